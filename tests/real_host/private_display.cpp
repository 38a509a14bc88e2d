/*
 * Forks an Xvfb whose -displayfd writes its display number into a pipe, reads that number back and
 * sets DISPLAY to it; `server` keeps the child's pid so stopPrivateDisplay() can terminate and
 * reap it, and so a second start does nothing while one runs.
 */
#include "private_display.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Above zero only while a started Xvfb is ours; -1 otherwise, also after a failed fork.
pid_t server = -1;

// The display number Xvfb writes to the pipe once it accepts connections, or "" if it never does.
std::string readDisplayNumber(int fd)
{
    std::string number;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        // Ten seconds without a byte gives up with "".
        if (poll(&ready, 1, 10000) <= 0)
            return {};
        char c = 0;
        // End of file, as when Xvfb exits, also gives "".
        if (read(fd, &c, 1) != 1)
            return {};
        if (c == '\n')
            return number;
        number += c;
    }
}

} // namespace

void startPrivateDisplay()
{
    if (server > 0)
        return;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return;
    server = fork();
    if (server == 0) {
        close(pipeFds[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        const std::string fd = std::to_string(pipeFds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // Reached only if exec failed; the pipe closes and the parent reads end of file.
        _exit(127);
    }
    // Closing our write end lets a dead child's pipe report end of file instead of blocking.
    close(pipeFds[1]);
    const std::string number = server > 0 ? readDisplayNumber(pipeFds[0]) : std::string();
    close(pipeFds[0]);
    if (number.empty()) {
        // Also ends an Xvfb that started but never reported a number.
        stopPrivateDisplay();
        std::fprintf(stderr, "no private X server: the shared display stays in use\n");
        return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
}

void stopPrivateDisplay()
{
    if (server <= 0)
        return;
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    server = -1;
}

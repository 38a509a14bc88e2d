// Linked into a test program, this starts an X server of the program's own before main and points
// DISPLAY at it, so that nothing the program does on the screen meets another program's windows.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace {

// Test programs that move the one mouse pointer of their X server, read its screen back or need its
// one keyboard focus run on a server of their own: other test programs that ctest runs beside them
// on the shared display would move the pointer, take the focus and cover the windows. Xvfb picks a
// free display number and reports it on a pipe (-displayfd) once it accepts connections. Without
// Xvfb the shared display serves.
pid_t privateServer = 0;

void stopPrivateServer()
{
    if (privateServer > 0) {
        kill(privateServer, SIGTERM);
        waitpid(privateServer, nullptr, 0);
        privateServer = 0;
    }
}

void startPrivateServer()
{
    int reported[2];
    if (pipe(reported) != 0)
        return;
    const std::string fd = std::to_string(reported[1]);
    const char* arguments[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "2048x1536x24", "-nolisten", "tcp",
                               nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, reported[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(arguments), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(reported[1]);
    std::string number;
    char c = 0;
    while (!failed && read(reported[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(reported[0]);
    if (failed)
        return;
    if (number.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return;
    }
    privateServer = pid;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    std::atexit(stopPrivateServer);
}

const bool privateServerStarted = [] {
    startPrivateServer();
    return privateServer > 0;
}();

} // namespace

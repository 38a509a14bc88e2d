/*
 * Splits command lines into argument words by quoting and backslash rules and starts programs from
 * them without a shell. runAndWait spawns with posix_spawnp and waits for the exit status.
 * startDetached forks a child that forks the program and exits at once, so the caller reaps only
 * that short-lived child. An exec failure comes back through a close-on-exec pipe.
 */
#include "lua/system_process.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace liborv {
namespace {

// Builds the null-terminated argv. The pointers borrow the strings' buffers, so the strings must
// outlive the vector and stay unmodified.
std::vector<char*> argumentPointers(const std::vector<std::string>& arguments)
{
    std::vector<char*> pointers;
    pointers.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

bool waitFor(pid_t child, int& status)
{
    // Retries when a signal interrupts waitpid. Any other failure returns false and leaves status
    // unread.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> splitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (true) {
        // Only spaces and tabs separate words, and repeated separators yield no empty words. An
        // empty or blank line gives no words.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::string word;
        bool quoted = false;
        // Inside quotes, separators are kept: a"b c"d reads as the single word ab cd.
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++backslashes;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    // 2n backslashes and a quote: n backslashes, the quote groups;
                    // 2n + 1 backslashes and a quote: n backslashes and a literal quote.
                    word.append(backslashes / 2, '\\');
                    // For example, three backslashes and a quote give one backslash and a literal
                    // quote. With two backslashes, the quote is left for the next pass to toggle
                    // quoting.
                    if (backslashes % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                } else {
                    // Backslashes not followed by a quote are kept as they are.
                    word.append(backslashes, '\\');
                }
                continue;
            }
            if (line[i] == '"')
                quoted = !quoted;
            else
                word += line[i];
            ++i;
        }
        // A word made only of quotes, such as "", still yields an empty argument.
        words.push_back(std::move(word));
    }
    return words;
}

ProcessOutcome runAndWait(std::string_view commandLine)
{
    ProcessOutcome outcome;
    const std::vector<std::string> words = splitCommandLine(commandLine);
    if (words.empty()) {
        // A blank line is reported as ENOENT, as if no program were found.
        outcome.startError = ENOENT;
        return outcome;
    }
    std::vector<char*> argv = argumentPointers(words);
    pid_t child = 0;
    // posix_spawnp searches PATH for argv[0]. With no file actions or attributes, the child
    // inherits the standard streams and environ.
    const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        outcome.startError = error;
        return outcome;
    }
    int status = 0;
    // A child ended by a signal leaves exitCodeRead false.
    if (waitFor(child, status) && WIFEXITED(status)) {
        outcome.exitCodeRead = true;
        outcome.exitCode = WEXITSTATUS(status);
    }
    return outcome;
}

int startDetached(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return ENOENT;
    std::vector<char*> argv = argumentPointers(arguments);
    // The program runs as a grandchild that is handed to init at once, so nothing has to wait for it.
    // Its exec failure comes back through a pipe that closes by itself when the exec succeeds.
    int report[2];
    // With O_CLOEXEC, a successful execvp closes the write end, so the parent's read sees end of
    // file.
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on: the parent may have other threads.
        close(report[0]);
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // Starts a new session for the program.
            setsid();
            execvp(argv[0], argv.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
            // _exit skips the atexit handlers and stdio flushing inherited from the parent.
            _exit(127);
        }
        if (grandchild < 0) {
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
        }
        // The child exits at once, so the grandchild is orphaned and the waitFor below reaps only
        // this child.
        _exit(0);
    }
    // The parent's write end must be closed, or the read below would never see end of file.
    close(report[1]);
    int status = 0;
    waitFor(child, status);
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    // A full errno means execvp or the second fork failed. End of file means execvp succeeded.
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

} // namespace liborv

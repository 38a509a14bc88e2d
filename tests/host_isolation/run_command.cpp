/*
 * Spawns a program with posix_spawnp, with its standard output and error joined in one pipe and
 * its input read from /dev/null. The caller reads that pipe to its end and then reaps the child.
 * The child gets this process's environment, with overrides replacing same-named variables. onPath
 * searches each PATH folder for an executable file of the given name.
 */
#include "tests/host_isolation/run_command.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace host_isolation {

namespace {

// Overrides come first, then each inherited variable whose name no override carries. Example:
// overrides {"HOME=/t"} with HOME=/u in environ yield HOME=/t only.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> merged(overrides);
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        bool replaced = false;
        for (const std::string& override : overrides)
            replaced = replaced || std::string_view(override).substr(0, override.find('=')) == name;
        if (!replaced)
            merged.emplace_back(variable);
    }
    return merged;
}

// The pointers point into texts, so texts must outlive them and must not be resized. The trailing
// null ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment)
{
    CommandResult result;
    int pipeEnds[2];
    // An empty argv or a failed pipe returns started false and exitStatus -1.
    if (argv.empty() || pipe(pipeEnds) != 0)
        return result;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    // The child closes both pipe ends after duplicating, so only its descriptors 1 and 2 hold the
    // write end.
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);

    std::vector<std::string> arguments(argv);
    std::vector<std::string> variables = mergedEnvironment(environment);
    std::vector<char*> argumentPointers = pointers(arguments);
    std::vector<char*> variablePointers = pointers(variables);
    pid_t child = 0;
    const int error = posix_spawnp(&child, argumentPointers[0], &actions, nullptr, argumentPointers.data(),
                                   variablePointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end before reading; otherwise read never sees end of file
    // once the child exits.
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        return result;
    }
    result.started = true;

    // Reading to end of file before waitpid keeps a child that prints a lot from blocking on a
    // full pipe. EINTR restarts the read, and any other error ends it.
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(pipeEnds[0], buffer, sizeof buffer);
        if (count > 0)
            result.output.append(buffer, static_cast<std::size_t>(count));
        else if (count == 0 || errno != EINTR)
            break;
    }
    close(pipeEnds[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by signal 11 reports 139.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool onPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // An empty PATH entry, as in "a::b", gives an empty folder, so the program is then looked
        // up relative to the current folder.
        const std::filesystem::path folder(std::string(rest.substr(0, colon)));
        if (access((folder / program).c_str(), X_OK) == 0)
            return true;
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return false;
}

} // namespace host_isolation

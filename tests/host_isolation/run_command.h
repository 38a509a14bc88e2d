#pragma once
// Runs a program for the host tests and collects what it prints. Test thread only.

#include <string>
#include <vector>

namespace host_isolation {

struct CommandResult {
    bool started = false; // false: the program could not be run
    int exitStatus = -1; // the exit status, or 128 + the signal that ended the program
    std::string output; // standard output and standard error together
};

// Runs argv[0] (looked up on PATH) with the arguments, in this process's environment with the
// variables of environment ("NAME=value") added or replaced, and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Whether the program is on PATH.
bool onPath(const std::string& program);

} // namespace host_isolation

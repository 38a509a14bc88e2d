#pragma once
// Starting programs for the scripts' execute, launch and reveal. A command line is split into words
// the way Windows splits one (white space separates, double quotes group, backslashes escape quotes);
// no shell interprets it. The calling thread.

#include <string>
#include <string_view>
#include <vector>

namespace liborv {

std::vector<std::string> splitCommandLine(std::string_view commandLine);

struct ProcessOutcome {
    int startError = 0;      // errno when the program could not be started, else 0
    bool exitCodeRead = false;  // false when the process ended by a signal or could not be waited for
    int exitCode = 0;
};

// Starts the program named by the first word (searched on PATH) with the other words as its
// arguments, inheriting standard input and output, and waits for it to end.
ProcessOutcome runAndWait(std::string_view commandLine);

// Starts the program with its arguments (arguments[0] is the program, searched on PATH) without
// waiting for it; it does not stay behind as a child of this process. 0, or errno when it could not
// be started.
int startDetached(const std::vector<std::string>& arguments);

} // namespace liborv

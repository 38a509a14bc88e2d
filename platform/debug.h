#pragma once
// Diagnostics. debugOutput is the debugger channel (standard error); the scripts' debugPrint
// writes its line to standard output and to this channel. Any control thread.

#include <functional>
#include <string_view>

namespace platform {

void debugOutput(std::string_view text);

// Tests may capture the debugger channel; pass an empty function to restore standard error.
void setDebugOutputSink(std::function<void(std::string_view)> sink);

} // namespace platform

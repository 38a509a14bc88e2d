/*
 * Sends diagnostic text to a replaceable sink, or to standard error when no sink is set.
 */
#include "platform/debug.h"

#include <cstdio>
#include <mutex>

namespace platform {
namespace {
std::mutex sinkMutex;
std::function<void(std::string_view)>& sink()
{
    static std::function<void(std::string_view)> instance;
    return instance;
}
} // namespace

void debugOutput(std::string_view text)
{
    // The setter takes the same mutex, so a sink is not replaced while it runs.
    std::lock_guard<std::mutex> guard(sinkMutex);
    if (sink()) {
        sink()(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void setDebugOutputSink(std::function<void(std::string_view)> newSink)
{
    std::lock_guard<std::mutex> guard(sinkMutex);
    sink() = std::move(newSink);
}

} // namespace platform

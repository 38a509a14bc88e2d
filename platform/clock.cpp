/*
 * Reads the steady clock for timing: seconds as a double, time records as nanosecond counts, and
 * milliseconds that wrap.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;
}

double secondsNow()
{
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void clock_read_time(orv_time_record* record)
{
    if (record)
        *record = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double clock_elapsed_seconds(const orv_time_record* record)
{
    if (!record)
        return 0.0;
    const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    // Both readings are nanosecond counts from the same clock, so the difference times 1e-9 is in
    // seconds. A null record gives 0.
    return static_cast<double>(now - *record) * 1e-9;
}

std::uint32_t milliseconds_now()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    // Truncating to 32 bits gives the wrap at 2^32 milliseconds.
    return static_cast<std::uint32_t>(ms);
}

void sleep_ms(unsigned milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

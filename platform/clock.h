#pragma once
// Time measurement and short sleeps over the monotonic clock. Any thread; none of these allocate.

#include <cstdint>

// Seconds since an arbitrary fixed point, from the monotonic clock.
double secondsNow();

// A time record holds a start time in clock ticks; the clock pair reads it and measures from it.
using orv_time_record = std::int64_t;
void clock_read_time(orv_time_record* record);
double clock_elapsed_seconds(const orv_time_record* record);

// Milliseconds since an arbitrary fixed point, wrapping at 2^32, like the multimedia clock.
std::uint32_t milliseconds_now();

void sleep_ms(unsigned milliseconds);

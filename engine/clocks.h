#pragma once
// Locks, the worker thread, sleeps and clocks of the engine. They live in the platform layer; this
// header gathers them for the engine and adds the calendar clock.
//
// mutex_create / mutex_lock / mutex_unlock / mutex_try_lock / mutex_destroy: recursive locks,
// null accepted (platform/lock.h). thread_start: starts a routine at once, joined cooperatively
// (platform/thread.h). sleep_ms, secondsNow, clock_read_time, clock_elapsed_seconds: the monotonic
// clock (platform/clock.h).

#include <ctime>

#include "platform/clock.h"
#include "platform/lock.h"
#include "platform/thread.h"

// The current local calendar time from the system clock. Any control thread.
std::tm local_time_now();

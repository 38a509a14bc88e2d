/*
 * Converts the current system time to local calendar fields with reentrant localtime_r.
 */
#include "engine/clocks.h"

std::tm local_time_now()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

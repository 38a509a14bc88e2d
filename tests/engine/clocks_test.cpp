// The calendar clock beside the platform's monotonic one.

#include <gtest/gtest.h>

#include <ctime>

#include "engine/clocks.h"

namespace {

TEST(Clocks, LocalTimeIsTheSystemClockInTheLocalZone)
{
    const std::time_t before = std::time(nullptr);
    std::tm now = local_time_now();
    const std::time_t after = std::time(nullptr);
    const std::time_t seen = std::mktime(&now);
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
}

} // namespace

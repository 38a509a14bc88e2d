/*
 * Checks platform::saturatingCast. Floating values truncate toward zero, values past the target
 * type's range and infinities pin to its limits, and NaN gives 0. This holds for int and for 8-,
 * 16- and 64-bit types.
 */
#include "platform/convert.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace {

TEST(SaturatingCast, ClampsInfinitiesAndMapsNaNToZero)
{
    struct Case { double in; int out; };
    const Case cases[] = {
        {INFINITY, INT_MAX}, {-INFINITY, INT_MIN}, {NAN, 0}, {1e20, INT_MAX}, {-1e20, INT_MIN},
        {2.9, 2}, {-2.9, -2}, {0.0, 0}, {2147483647.0, INT_MAX}, {-2147483648.0, INT_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::saturatingCast<int>(c.in), c.out) << c.in;
}

TEST(SaturatingCast, WorksForOtherIntegerTypes)
{
    // 300 is past uint8_t's 255. A negative value pins to 0 because the type has no negatives.
    EXPECT_EQ(platform::saturatingCast<std::uint8_t>(300.0f), 255);
    EXPECT_EQ(platform::saturatingCast<std::uint8_t>(-3.0f), 0);
    EXPECT_EQ(platform::saturatingCast<std::int64_t>(INFINITY), INT64_MAX);
    EXPECT_EQ(platform::saturatingCast<std::int16_t>(NAN), 0);
}

} // namespace

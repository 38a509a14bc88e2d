#include "platform/float_mode.h"

#include <gtest/gtest.h>

#include <cfloat>

namespace {

// A product whose exact value is subnormal, computed where the compiler cannot fold it.
float subnormalProduct()
{
    volatile float a = FLT_MIN;
    volatile float b = 0.25f;
    return a * b;
}

// The guard flushes subnormal results to zero for its span and gives the caller's mode back; a
// guard inside another changes nothing.
TEST(ScopedFlushDenormals, FlushesForItsSpanAndRestoresTheCallersMode)
{
    ASSERT_GT(subnormalProduct(), 0.0f) << "the test thread starts without flush-to-zero";
    {
        const platform::ScopedFlushDenormals outer;
        EXPECT_EQ(subnormalProduct(), 0.0f);
        {
            const platform::ScopedFlushDenormals inner;
            EXPECT_EQ(subnormalProduct(), 0.0f);
        }
        EXPECT_EQ(subnormalProduct(), 0.0f);
    }
    EXPECT_GT(subnormalProduct(), 0.0f);
}

} // namespace

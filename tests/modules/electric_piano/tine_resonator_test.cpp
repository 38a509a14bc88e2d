// The tine resonator under a changing pitch: a set carries the swing over (amplitude and phase), so
// no pattern of coefficient changes adds energy, and a bad state or damping cannot stick.

#include "modules/electric_piano/tine_resonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Amplitude of the resonator's free swing: sqrt(y1² + q²) with q its quadrature.
double swing(const TineResonator& r)
{
    const double spread = 4.0 * r.a2 - static_cast<double>(r.a1) * r.a1;
    const double q = (2.0 * r.a2 * r.y2 + static_cast<double>(r.a1) * r.y1) / std::sqrt(spread);
    return std::sqrt(static_cast<double>(r.y1) * r.y1 + q * q);
}

struct Flip {
    int every;        // samples between two pitch changes
    float low, high;  // per-sample angles flipped between
    float damping;
};

class TineResonatorFlips : public ::testing::TestWithParam<Flip> {};

// Struck once, then re-pitched back and forth for 10 s at 44.1 kHz: the swing never grows.
TEST_P(TineResonatorFlips, NeverGainEnergy)
{
    const Flip f = GetParam();
    TineResonator r;
    r.set(f.low, f.damping, 1.0f, kTineAngleLimit);
    r.run(1.0f);
    r.run(0.0f);
    double last = swing(r);
    for (int n = 1; n < 441000; ++n) {
        if (n % f.every == 0) {
            r.set((n / f.every) % 2 ? f.high : f.low, f.damping, 1.0f, kTineAngleLimit);
            const double now = swing(r);
            ASSERT_LE(now, last * (1.0 + 1e-5)) << "at sample " << n;
        }
        r.run(0.0f);
        last = swing(r);
        ASSERT_TRUE(std::isfinite(r.y1)) << "at sample " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Pitches, TineResonatorFlips,
                         ::testing::Values(Flip{21, 0.0685f, 1.096f, 0.0f},      // A4 ±12 semitones, undamped
                                           Flip{512, 0.0685f, 1.096f, 1e-4f},
                                           Flip{1, 0.01f, 2.9f, 0.0f},           // every sample, almost the limit
                                           Flip{21, 0.274f, 0.2743f, 0.0f}),     // a key-up's widened angle
                         [](const ::testing::TestParamInfo<Flip>& info) {
                             return "every_" + std::to_string(info.param.every) + "_case" + std::to_string(info.index);
                         });

// Moved by a pitch, the resonator keeps the sample it is at and its amplitude: the swing goes on
// at the new frequency without a jump.
TEST(TineResonator, ARepitchKeepsTheSampleAndTheAmplitude)
{
    TineResonator r;
    r.set(0.05f, 0.0f, 1.0f, kTineAngleLimit);
    r.run(1.0f);
    for (int n = 0; n < 30; ++n)
        r.run(0.0f);
    const float at = r.y1;
    const double amplitude = swing(r);
    r.set(0.4f, 0.0f, 1.0f, kTineAngleLimit);
    EXPECT_EQ(r.y1, at);
    EXPECT_NEAR(swing(r), amplitude, amplitude * 1e-5);
}

// A negative or invalid damping counts as none; a state that is not finite is dropped at the next
// set, so the resonator plays again once its values are good.
TEST(TineResonator, BadDampingAndStateDoNotStick)
{
    for (float damping : {-0.5f, NAN}) {
        TineResonator r;
        r.set(0.3f, damping, 1.0f, kTineAngleLimit);
        r.run(1.0f);
        for (int n = 0; n < 100000; ++n)
            r.run(0.0f);
        EXPECT_TRUE(std::isfinite(r.y1)) << damping;
        EXPECT_LT(std::fabs(r.y1), 10.0f) << damping;
    }
    TineResonator r;
    r.set(0.3f, 0.001f, NAN, kTineAngleLimit);
    r.run(1.0f);
    EXPECT_TRUE(std::isnan(r.y1));
    r.set(0.3f, 0.001f, 1.0f, kTineAngleLimit);  // the same pitch: only the gain is good again
    EXPECT_EQ(r.y1, 0.0f);
    EXPECT_TRUE(std::isfinite(r.run(1.0f)));
    r.set(NAN, 0.001f, 1.0f, kTineAngleLimit);
    EXPECT_EQ(r.active, 0) << "an angle that is not a number switches it off";
}

} // namespace

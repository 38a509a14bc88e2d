// pm_noise: off until switched on, the one-pole coefficient from the cutoff, its glide and the
// forced update.

#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "modules/electric_piano/pm_noise.h"
#include "platform/random.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using pm_noise::kCutoffId, pm_noise::kOnOffId;

// The white noise the module draws from the process-wide generator, from seed 1.
std::vector<float> whiteNoise(int n)
{
    platform::seedRandom(1);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = 0.9f - static_cast<float>(platform::random15()) * 5.4933316e-5f;
    platform::seedRandom(1);
    return x;
}

// The coefficient c of every sample, recovered from y = c x + (1 - c) y'.
std::vector<float> coefficients(const std::vector<float>& x, const std::vector<float>& y)
{
    std::vector<float> c(y.size());
    float previous = 0.0f;
    for (std::size_t i = 0; i < y.size(); ++i) {
        c[i] = (y[i] - previous) / (x[i] - previous);
        previous = y[i];
    }
    return c;
}

TEST(PmNoise, SilentUntilSwitchedOn)
{
    ModuleHarness m(create_pm_noise("44100 1024 noise"), 32);
    ASSERT_EQ(m.record()->input_count, 0);
    m.fillOut(1, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(32, 0.0f));
    m.fillOut(1, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(32, 0.0f)) << "cleared every block";
}

TEST(PmNoise, DefaultCutoffPassesTheWhiteNoise)
{
    ModuleHarness m(create_pm_noise("44100 1024 noise"), 500);
    m.applyValue(kOnOffId, 1.0f);
    const std::vector<float> x = whiteNoise(500);
    m.process();
    EXPECT_EQ(m.out(1), x);
}

TEST(PmNoise, LowCutoffFiltersWithItsCoefficient)
{
    ModuleHarness m(create_pm_noise("44100 1024 noise"), 300);
    m.applyValue(kOnOffId, 1.0f);
    m.applyValue(kCutoffId, 20.0f);
    m.record()->reset(m.record());  // the glide jumps to 20 Hz
    const std::vector<float> x = whiteNoise(300);
    m.process();
    for (float c : coefficients(x, m.out(1)))
        ASSERT_NEAR(c, 0.0028495f, 2e-5f);
}

TEST(PmNoise, CutoffChangesReachTheFilterAtUpdatesAndGlide)
{
    ModuleHarness m(create_pm_noise("44100 1024 noise"), 101 * 42);
    m.applyValue(kOnOffId, 1.0f);
    m.applyValue(kCutoffId, 2000.0f);
    const std::vector<float> x = whiteNoise(101 * 42);
    m.process();
    const std::vector<float> c = coefficients(x, m.out(1));
    const float target = 2000.0f * 6.2831855f / 44100.0f;
    // The first update is the first sample: one glide step of 40 from 22000 Hz.
    EXPECT_NEAR(c[0], 1.0f, 1e-4f) << "21500 Hz: above the coefficient's limit";
    for (int update = 1; update < 41; ++update) {
        const std::size_t at = static_cast<std::size_t>(update * 101);
        EXPECT_NEAR(c[at], c[at + 50], 1e-3f) << "constant between updates " << update;
    }
    EXPECT_GT(c[20 * 101], target);
    EXPECT_NEAR(c[39 * 101], target, 1e-4f);
    EXPECT_NEAR(c[39 * 101 - 1], std::min(1.0f, (2000.0f + 20000.0f / 40.0f) * 6.2831855f / 44100.0f), 1e-4f);
}

TEST(PmNoise, ProxyChangeUpdatesAtTheNextSample)
{
    ModuleHarness m(create_pm_noise("44100 1024 noise"), 10);
    m.applyValue(kOnOffId, 1.0f);
    m.applyValue(kCutoffId, 20.0f);
    m.record()->reset(m.record());
    std::vector<float> x = whiteNoise(10);
    m.process();  // the update at sample 0; the next falls at sample 101
    // +4 octaves on the auto-modulator, which glides like the cutoff: 0.1 octave per update.
    m.applyValue(kCutoffId + kAutoModulatorIdOffset, 4.0f);
    m.record()->notify(m.record(), kCutoffId, kNotifyFromText);
    x = whiteNoise(10);
    const float y0 = m.out(1).back();
    m.process();
    const float c = (m.out(1)[0] - y0) / (x[0] - y0);
    EXPECT_NEAR(c, 20.0f * std::exp2(0.1f) * 6.2831855f / 44100.0f, 2e-5f);
}

} // namespace

// Behaviour of the spring reverb: the loop's delay length D = trunc(rate × delay) at two rates, the
// decay of the echo train and how damping shapes it, and the changes that stop the tail.

#include "tests/support/module_harness.h"

#include "engine/module.h"
#include "modules/exciters/spring_reverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A reverb whose input is a unit impulse at sample 0 of its first block.
std::vector<float> impulseResponse(ModuleHarness& h, int blocks)
{
    std::vector<float> response;
    for (int b = 0; b < blocks; ++b) {
        h.setIn(1, 0.0f);
        if (b == 0)
            h.in(1)[0] = 1.0f;
        h.process();
        response.insert(response.end(), h.out(1).begin(), h.out(1).end());
    }
    return response;
}

// Four blocks of a dense test signal, then silence: the tail fills every block after it.
void driveTail(ModuleHarness& h)
{
    for (int b = 0; b < 4; ++b) {
        for (std::size_t i = 0; i < h.in(1).size(); ++i)
            h.in(1)[i] = 0.5f * std::sin(0.37f * static_cast<float>(i + 1024 * b));
        h.process();
    }
    h.setIn(1, 0.0f);
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// With nothing returning (damping 0) and a transparent scattering point, the output is the input
// delayed by D − 1 samples.
TEST(SpringReverb, DelayLengthFollowsTheRateAndTheDelay)
{
    const struct {
        const char* init;
        const char* text;
        int expectedD;
    } cases[] = {
        {"44100 1024 spring", "damping_coef 0 }", 1323},
        {"48000 1024 spring", "damping_coef 0 }", 1440},
        {"44100 1024 spring", "damping_coef 0 delay 0.01 }", 441},
        {"96000 1024 spring", "damping_coef 0 delay 0.2 }", 16384},  // held to the ring length
    };
    for (const auto& c : cases) {
        ModuleHarness h(create_spring_reverb(c.init), 1024);
        ASSERT_TRUE(h);
        h.read(c.text);
        const SpringReverbState& s = *spring_reverb_state(h.record());
        EXPECT_EQ(s.delay_samples, c.expectedD) << c.init << " " << c.text;
        const std::vector<float> out = impulseResponse(h, 20);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const float expected = i == static_cast<std::size_t>(c.expectedD - 1) ? 1.0f : 0.0f;
            ASSERT_EQ(out[i], expected) << c.init << " " << c.text << " sample " << i;
        }
    }
    ModuleHarness h(create_spring_reverb("44100 1024 spring"), 64);
    EXPECT_EQ(spring_reverb_state(h.record())->tap_offset, 661);
    // A new rate is only stored; D follows at the next change of the delay.
    h.record()->set_sample_rate(h.record(), 48000);
    EXPECT_EQ(spring_reverb_state(h.record())->delay_samples, 1323);
    h.applyMidi(kSpringDelayId, 19);  // 0.002 + 19/127 × 0.198 s
    EXPECT_EQ(spring_reverb_state(h.record())->delay_samples,
              static_cast<int>(48000.0f * (19.0f / 127.0f * 0.198f + 0.002f)));
}

// The echoes come back once per round trip, inverted, each weaker than the last; less damping
// keeps more of them.
TEST(SpringReverb, EchoTrainDecaysAndDampingSetsHowFast)
{
    auto roundTripEnergies = [](const char* text) {
        ModuleHarness h(create_spring_reverb("44100 1024 spring"), 1024);
        h.read(text);
        const std::vector<float> out = impulseResponse(h, 60);
        const std::size_t period = 2 * 1322;
        std::vector<double> energies;
        for (std::size_t from = 1322; from + period <= out.size(); from += period)
            energies.push_back(energy(out, from, from + period));
        return energies;
    };
    const std::vector<double> light = roundTripEnergies("}");
    ASSERT_GE(light.size(), 10u);
    for (std::size_t k = 1; k < light.size(); ++k)
        EXPECT_LT(light[k], light[k - 1]) << "round trip " << k;
    // The first return has passed the 1 kHz low-pass once; at damping 0.99 later ones lose little.
    EXPECT_LT(light[1], 0.1 * light[0]);
    EXPECT_GT(light[8], 0.1 * light[1]) << "at damping 0.99 the tail lasts";
    const std::vector<double> heavy = roundTripEnergies("damping_coef 0.5 }");
    EXPECT_LT(heavy[4], 1e-2 * light[4]);
    const std::vector<double> bright = roundTripEnergies("f_cut_off 20000 }");
    EXPECT_GT(bright[1], 5.0 * light[1]) << "a higher cut-off keeps more of each return";

    // The first echo is inverted by the reflection at the input.
    ModuleHarness h(create_spring_reverb("44100 1024 spring"), 4096);
    const std::vector<float> out = impulseResponse(h, 1);
    float firstEcho = 0.0f;
    for (std::size_t i = 1322 + 1; i < out.size(); ++i)
        if (std::fabs(out[i]) > std::fabs(firstEcho))
            firstEcho = out[i];
    EXPECT_LT(firstEcho, 0.0f);
}

TEST(SpringReverb, DelayAndLengthChangesAndResetStopTheTail)
{
    const struct {
        const char* what;
        void (*change)(ModuleHarness&);
    } cases[] = {
        {"delay event", [](ModuleHarness& h) { h.applyMidi(kSpringDelayId, 30); }},
        {"length ratio event", [](ModuleHarness& h) { h.applyMidi(kSpringLengthRatioId, 100); }},
        {"delay from text", [](ModuleHarness& h) { h.read("delay 0.05 }"); }},
        {"reset", [](ModuleHarness& h) { h.record()->reset(h.record()); }},
    };
    for (const auto& c : cases) {
        ModuleHarness h(create_spring_reverb("44100 1024 spring"), 1024);
        ASSERT_TRUE(h);
        driveTail(h);
        h.process();
        EXPECT_GT(energy(h.out(1), 0, 1024), 1e-6) << c.what << ": the tail rings before";
        c.change(h);
        h.process();
        EXPECT_EQ(energy(h.out(1), 0, 1024), 0.0) << c.what;
    }
    // Cut-off, surface ratio and the diffusion change the sound without stopping it.
    ModuleHarness h(create_spring_reverb("44100 1024 spring"), 1024);
    driveTail(h);
    h.applyMidi(kSpringCutoffId, 20);
    h.applyMidi(kSpringSurfaceRatioId, 90);
    h.applyMidi(kSpringDiffusionGainId, 60);
    h.applyMidi(kSpringDiffusionDelayId, 30);
    EXPECT_NE(spring_reverb_state(h.record())->scatter_k, 0.0f);
    h.process();
    EXPECT_GT(energy(h.out(1), 0, 1024), 1e-6);
}

} // namespace

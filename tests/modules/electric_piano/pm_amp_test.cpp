// pm_amp: the constant-power pan, the control-rate glides, the modulation depths, switching off,
// and the silence callback.

#include "engine/dsp/poly_sine.h"
#include "modules/electric_piano/pm_amp.h"
#include "parameters/parameter.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kLevel = 1, kAmpModKbd = 2, kAmpModEnv = 4, kAmpModLfo = 6, kPanPot = 8,
              kAmpModLfoModulator = 15, kOnOff = 65535, kLevelModulator = 2744, kPanModulator = 2751;

// A unit input and a full envelope, for `samples` samples in one block.
void playUnit(ModuleHarness& m, int samples)
{
    m.resize(samples);
    m.setIn(1, 1.0f);
    m.setIn(3, 1.0f);
    m.process();
}

// The centre is an eighth of the polynomial sine's cycle on each side: sin(pi/4) = 0.7071 as
// nearly as the polynomial follows the sine (it gives 0.71864 there).
TEST(PmAmp, CentredPanGivesEqualPowerOnBothSides)
{
    ModuleHarness m(create_pm_amp("44100 1024 amp"));
    m.applyValue(kLevel, 1.0f);
    playUnit(m, 5000);
    EXPECT_NEAR(m.out(1).back(), 0.7071f, 0.016f);
    EXPECT_FLOAT_EQ(m.out(1).back(), poly_sine(0.125f));
    EXPECT_EQ(m.out(1).back(), m.out(2).back());
}

TEST(PmAmp, PanPositionsAtTheEnds)
{
    struct Case {
        float pan;
        float left;
        float right;
    };
    for (const Case& c : {Case{0.0f, 1.0f, 0.0f}, Case{1.0f, 0.0f, 1.0f}}) {
        ModuleHarness m(create_pm_amp("44100 1024 amp"));
        m.applyValue(kLevel, 1.0f);
        m.applyValue(kPanPot, c.pan);
        playUnit(m, 5000);
        EXPECT_NEAR(m.out(1).back(), c.left, 2e-4f) << c.pan;
        EXPECT_NEAR(m.out(2).back(), c.right, 2e-4f) << c.pan;
    }
}

TEST(PmAmp, LevelGlidesOverFortyControlUpdates)
{
    struct Case {
        const char* type;
        module_record* (*create)(const char*);
        int lastUpdate;  // sample of the 40th update: 39 update periods + 39
        int period;
    };
    const Case cases[] = {{"pm_amp", create_pm_amp, 39 * 101, 100}, {"pm_amp_fv2", create_pm_amp_fv2, 39 * 45, 44}};
    for (const Case& c : cases) {
        ModuleHarness m(c.create("44100 1024 amp"));
        EXPECT_STREQ(m.record()->type_name, "pm_amp");
        m.applyValue(kLevel, 1.0f);
        m.applyValue(kPanPot, 1.0f);  // everything right: the gain shows undivided
        m.applyValue(kPanModulator, 0.0f);
        playUnit(m, c.lastUpdate + c.period + 10);
        const std::vector<float>& right = m.out(2);
        const float full = right[static_cast<std::size_t>(c.lastUpdate + c.period)];
        EXPECT_NEAR(full, 1.0f, 2e-4f) << c.type;
        EXPECT_LT(right[static_cast<std::size_t>(c.lastUpdate + c.period - 1)], full) << c.type;
        EXPECT_NEAR(right[static_cast<std::size_t>(c.lastUpdate / 2)], 0.5f, 0.05f) << c.type;
    }
}

TEST(PmAmp, ModulationDepthsScaleTheGain)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> settings;
        float keyboard;  // inlet 2
        float lfo;       // inlet 4
        float expected;  // on each side, relative to the plain centred gain
    };
    const Case cases[] = {
        {"amp_mod_env 0 silences", {{kAmpModEnv, 0.0f}}, 0, 0, 0.0f},
        {"amp_mod_env 0.5 scales a full envelope by 0.25", {{kAmpModEnv, 0.5f}}, 0, 0, 0.25f},
        {"amp_mod_kbd 1 at pitch 1 multiplies by e", {{kAmpModKbd, 1.0f}}, 1, 0, 2.7182817f},
        {"the LFO modulator adds to the LFO depth", {{kAmpModLfo, 0.5f}, {kAmpModLfoModulator, 0.5f}}, 0, 1, 2.0f},
        {"the level's auto-modulator is in octaves", {{kLevelModulator, 1.0f}}, 0, 0, 2.0f},
    };
    ModuleHarness plain(create_pm_amp("44100 1024 amp"));
    plain.applyValue(kLevel, 1.0f);
    playUnit(plain, 5000);
    const float centred = plain.out(1).back();
    for (const Case& c : cases) {
        ModuleHarness m(create_pm_amp("44100 1024 amp"));
        m.applyValue(kLevel, 1.0f);
        for (const auto& [id, value] : c.settings)
            m.applyValue(id, value);
        m.resize(5000);
        m.setIn(1, 1.0f);
        m.setIn(2, c.keyboard);
        m.setIn(3, 1.0f);
        m.setIn(4, c.lfo);
        m.process();
        EXPECT_NEAR(m.out(1).back(), c.expected * centred, 1e-4f) << c.name;
        EXPECT_NEAR(m.out(2).back(), c.expected * centred, 1e-4f) << c.name;
    }
}

TEST(PmAmp, SwitchedOffClearsOncePerBlockLength)
{
    ModuleHarness m(create_pm_amp("44100 1024 amp"), 64);
    m.applyValue(kOnOff, 0.0f);
    m.fillOut(1, 3.0f);
    m.fillOut(2, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(64, 0.0f));
    EXPECT_EQ(m.out(2), std::vector<float>(64, 0.0f));
    m.fillOut(1, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(64, 3.0f));
    m.resize(128, 3.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(128, 0.0f)) << "a longer block is cleared again";
}

// The silence callback clears the block it is given, never a fixed 512 samples: a shorter block
// would be overrun (the sanitizers see it: the buffers are exactly the block long) and a longer
// one left half uncleared.
TEST(PmAmp, SilenceCallbackClearsTheBlockItIsGiven)
{
    for (int frames : {64, 1024}) {
        ModuleHarness m(create_pm_amp("44100 1024 amp"), frames);
        m.applyValue(kLevel, 1.0f);
        playUnit(m, frames);
        m.fillOut(1, 3.0f);
        m.fillOut(2, 3.0f);
        m.record()->idle_process(m.record(), frames);
        EXPECT_EQ(m.out(1), std::vector<float>(static_cast<std::size_t>(frames), 0.0f)) << frames;
        EXPECT_EQ(m.out(2), std::vector<float>(static_cast<std::size_t>(frames), 0.0f)) << frames;
        m.fillOut(1, 3.0f);
        m.record()->idle_process(m.record(), frames);
        EXPECT_EQ(m.out(1), std::vector<float>(static_cast<std::size_t>(frames), 3.0f))
            << "cleared once, then left alone";
    }
}

// While it sleeps the control updates keep their place on the graph's clock and the gains rest at
// 0: a voice woken after any number of silent samples, cut into blocks of any size, plays what one
// that processed the silence plays.
TEST(PmAmp, SleepKeepsTheControlClockAndRestsTheGains)
{
    const int silent = 1234;  // not a whole number of 101-sample update periods
    ModuleHarness awake(create_pm_amp("44100 1024 amp"));
    awake.applyValue(kLevel, 1.0f);
    playUnit(awake, 3000);
    awake.resize(silent);
    awake.process();  // silence: input and envelope 0
    playUnit(awake, 400);
    const std::vector<float> expected = awake.out(1);
    for (int block : {1, 7, 64, 512}) {
        ModuleHarness sleeper(create_pm_amp("44100 1024 amp"), block);
        sleeper.applyValue(kLevel, 1.0f);
        playUnit(sleeper, 3000);
        sleeper.resize(block);
        for (int done = 0; done < silent; done += block) {
            const int n = std::min(block, silent - done);
            sleeper.record()->idle_process(sleeper.record(), n);
        }
        playUnit(sleeper, 400);
        EXPECT_EQ(sleeper.out(1), expected) << "asleep in blocks of " << block;
    }
}

TEST(PmAmp, ResetReturnsTheGainsToRest)
{
    ModuleHarness m(create_pm_amp("44100 1024 amp"));
    m.applyValue(kLevel, 1.0f);
    playUnit(m, 5000);
    m.record()->reset(m.record());
    playUnit(m, 1);
    EXPECT_EQ(m.out(1)[0], 0.0f) << "gain ramps restart from 0";
    playUnit(m, 100);
    EXPECT_FLOAT_EQ(m.out(1).back(), poly_sine(0.125f)) << "the level is already there: one period";
}

TEST(PmAmp, RegistersItsParametersWithTheAutoModulators)
{
    ModuleHarness m(create_pm_amp("44100 1024 amp"));
    const int ids[] = {65535, 1, 2744, 2, 3, 4, 5, 6, 7, 8, 2751, 9, 10, 11, 12, 13, 14, 15, 16};
    int position = 0;
    for (parameter_node* node = m.record()->parameters->first; node; node = node->next, ++position) {
        ASSERT_LT(position, static_cast<int>(std::size(ids)));
        EXPECT_EQ(node->parameter->getId(), ids[position]);
    }
    EXPECT_EQ(position, static_cast<int>(std::size(ids)));
    EXPECT_STREQ(module_find_parameter_by_id(m.record(), 2744)->parameter->getName(), "level_auto_modulator");
    EXPECT_STREQ(module_find_parameter_by_id(m.record(), 2751)->parameter->getName(), "pan_pot_auto_modulator");
}

} // namespace

// pm_amp: the constant-power pan, the control-rate glides, the modulation depths, switching off,
// the silence callback, and notes that start inside an update period.

#include "engine/dsp/poly_sine.h"
#include "engine/modulatable_parameter.h"
#include "modules/electric_piano/pm_amp.h"
#include "parameters/parameter.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace pm_amp;

constexpr int kLevelModulatorId = kLevelId + kAutoModulatorIdOffset;
constexpr int kPanPotModulatorId = kPanPotId + kAutoModulatorIdOffset;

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
    m.applyValue(kLevelId, 1.0f);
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
        m.applyValue(kLevelId, 1.0f);
        m.applyValue(kPanPotId, c.pan);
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
        m.applyValue(kLevelId, 1.0f);
        m.applyValue(kPanPotId, 1.0f);  // everything right: the gain shows undivided
        m.applyValue(kPanPotModulatorId, 0.0f);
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
        {"amp_mod_env 0 silences", {{kAmpModEnvId, 0.0f}}, 0, 0, 0.0f},
        {"amp_mod_env 0.5 scales a full envelope by 0.25", {{kAmpModEnvId, 0.5f}}, 0, 0, 0.25f},
        {"amp_mod_kbd 1 at pitch 1 multiplies by e", {{kAmpModKbdId, 1.0f}}, 1, 0, 2.7182817f},
        {"the LFO modulator adds to the LFO depth", {{kAmpModLfoId, 0.5f}, {kAmpModLfoModulatorId, 0.5f}}, 0, 1, 2.0f},
        {"the level's auto-modulator is in octaves", {{kLevelModulatorId, 1.0f}}, 0, 0, 2.0f},
    };
    ModuleHarness plain(create_pm_amp("44100 1024 amp"));
    plain.applyValue(kLevelId, 1.0f);
    playUnit(plain, 5000);
    const float centred = plain.out(1).back();
    for (const Case& c : cases) {
        ModuleHarness m(create_pm_amp("44100 1024 amp"));
        m.applyValue(kLevelId, 1.0f);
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
    m.applyValue(kOnOffId, 0.0f);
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
        m.applyValue(kLevelId, 1.0f);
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
    awake.applyValue(kLevelId, 1.0f);
    playUnit(awake, 3000);
    awake.resize(silent);
    awake.process();  // silence: input and envelope 0
    playUnit(awake, 400);
    const std::vector<float> expected = awake.out(1);
    for (int block : {1, 7, 64, 512}) {
        ModuleHarness sleeper(create_pm_amp("44100 1024 amp"), block);
        sleeper.applyValue(kLevelId, 1.0f);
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

// A note in a voice that fell silent (an earlier note released to 0): the envelope inlet rises from
// the note's sample on. Played awake throughout, or asleep under the time saver (the silence
// callback in place of the block process) from the first whole block after the silence starts
// until the block that holds the note, the way the graph host runs a voice that its keyboard wakes.
struct NoteRun {
    int note;   // the note's sample
    int block;  // host block size
    bool sleeps;
};

constexpr int kEarlierNoteEnds = 1000;
constexpr int kSilenceBeforeSleep = 500;
constexpr int kHeard = 2000;  // samples compared from the note on

float envelopeAt(int t, int note)
{
    if (t < kEarlierNoteEnds)
        return 1.0f;
    return t < note ? 0.0f : std::min(1.0f, static_cast<float>(t - note + 1) / 220.0f);
}

// Outlet 1 from sample 0 to the note plus kHeard; the audio inlet carries a tone throughout.
std::vector<float> playNote(ModuleHarness& m, const NoteRun& r)
{
    const int total = r.note + kHeard;
    const int sleepFrom = (kEarlierNoteEnds + kSilenceBeforeSleep + r.block - 1) / r.block * r.block;
    const int wakeAt = r.note / r.block * r.block;
    std::vector<float> out;
    for (int t = 0; t < total; t += r.block) {
        const int n = std::min(r.block, total - t);
        for (int i = 0; i < n; ++i) {
            m.in(1)[static_cast<std::size_t>(i)] = 0.5f + 0.4f * std::sin(0.05f * static_cast<float>(t + i - r.note));
            m.in(3)[static_cast<std::size_t>(i)] = envelopeAt(t + i, r.note);
        }
        if (r.sleeps && t >= sleepFrom && t < wakeAt)
            m.record()->idle_process(m.record(), n);
        else
            m.process(n);
        out.insert(out.end(), m.out(1).begin(), m.out(1).begin() + n);
    }
    return out;
}

// Wherever in the update period a note lands, cut into blocks of any size, awake or woken from
// sleep, its attack starts on the sample after the note's (the gain ramp's first step from 0) and
// has one shape; a reset and the same run again repeat it to the bit.
TEST(PmAmp, ANoteStartsOnItsOwnSampleWhereverItLandsInTheUpdatePeriod)
{
    struct Type {
        const char* name;
        module_record* (*create)(const char*);
        int period;  // samples from one control update to the next
    };
    for (const Type& type : {Type{"pm_amp", create_pm_amp, 101}, Type{"pm_amp_fv2", create_pm_amp_fv2, 45}}) {
        std::vector<float> reference;
        for (int offset : {0, 1, type.period / 2, type.period - 1}) {
            for (int block : {1, 7, 64, 512}) {
                for (bool sleeps : {false, true}) {
                    const NoteRun r{30 * type.period + offset, block, sleeps};
                    SCOPED_TRACE(std::string(type.name) + ", " + std::to_string(offset) + " samples into the period, blocks of " +
                                 std::to_string(block) + (sleeps ? ", woken from sleep" : ", awake"));
                    ModuleHarness m(type.create("44100 1024 amp"), block);
                    m.applyValue(kLevelId, 1.0f);
                    m.record()->reset(m.record());  // the level without its glide
                    const std::vector<float> first = playNote(m, r);
                    const auto note = first.begin() + r.note;
                    const auto before = std::find_if(first.begin() + kEarlierNoteEnds + 2 * type.period + 1, note,
                                                     [](float x) { return x != 0.0f; });
                    EXPECT_EQ(before - first.begin(), r.note) << "silent until the note";
                    EXPECT_EQ(*note, 0.0f);
                    EXPECT_GT(std::fabs(note[1]), 1e-6f) << "the attack starts on the next sample";
                    const std::vector<float> heard(note, first.end());
                    if (reference.empty())
                        reference = heard;
                    EXPECT_EQ(heard, reference) << "the attack has one shape";
                    m.record()->reset(m.record());
                    EXPECT_EQ(playNote(m, r), first) << "a reset repeats the run";
                }
            }
        }
    }
}

TEST(PmAmp, ResetReturnsTheGainsToRest)
{
    ModuleHarness m(create_pm_amp("44100 1024 amp"));
    m.applyValue(kLevelId, 1.0f);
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
    const int ids[] = {kOnOffId,        kLevelId,          kLevelModulatorId, kAmpModKbdId,    kAmpModKbdInvId,
                       kAmpModEnvId,    kAmpModEnvInvId,   kAmpModLfoId,      kAmpModLfoInvId, kPanPotId,
                       kPanPotModulatorId, kPanModKbdId,   kPanModKbdInvId,   kPanModEnvId,    kPanModEnvInvId,
                       kPanModLfoId,    kPanModLfoInvId,   kAmpModLfoModulatorId, kPanModLfoModulatorId};
    int position = 0;
    for (parameter_node* node = m.record()->parameters->first; node; node = node->next, ++position) {
        ASSERT_LT(position, static_cast<int>(std::size(ids)));
        EXPECT_EQ(node->parameter->getId(), ids[position]);
    }
    EXPECT_EQ(position, static_cast<int>(std::size(ids)));
    EXPECT_STREQ(module_find_parameter_by_id(m.record(), kLevelModulatorId)->parameter->getName(),
                 "level_auto_modulator");
    EXPECT_STREQ(module_find_parameter_by_id(m.record(), kPanPotModulatorId)->parameter->getName(),
                 "pan_pot_auto_modulator");
}

} // namespace

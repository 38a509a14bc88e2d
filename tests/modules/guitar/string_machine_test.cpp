// The string machine: a note sounds at its pitch with each exciter, the gate ends it, and its
// messages, queries and stored text follow their rules.

#include "tests/support/module_harness.h"
#include "string_signals.h"
#include "tests/support/case_names.h"
#include "tests/support/pitch_measures.h"

#include "modules/guitar/string_machine.h"
#include "parameters/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace guitar_test;
using namespace string_machine;

// A note at `octaves` from sample 100 to `release`, velocity 0.8.
std::vector<float> playNote(ModuleHarness& h, float octaves, long total, long release)
{
    return outputOf(h.renderInBlocks(total,
                                     [&](long n, int k) {
                                         switch (k) {
                                         case 1: return n >= 100 && n < release ? 1.0f : 0.0f;
                                         case 2: return 0.8f;
                                         default: return octaves;
                                         }
                                     }),
                    1, total);
}

struct MachinePitch {
    const char* name;
    int code;  // stored excitation code
    int rate;
    float octaves;
};

const MachinePitch kMachinePitches[] = {
    {"hammer_middle_c_44100", 1, 44100, 0.0f},
    {"hammer_fifth_up_48000", 1, 48000, 7.0f / 12.0f},
    {"plectrum_octave_down_44100", 3, 44100, -1.0f},
    {"held_hammer_fourth_up_44100", 2, 44100, 5.0f / 12.0f},
};

class StringMachinePitch : public ::testing::TestWithParam<MachinePitch> {};

TEST_P(StringMachinePitch, ANoteSoundsAtItsPitch)
{
    const MachinePitch& c = GetParam();
    ModuleHarness h(create_string_machine((std::to_string(c.rate) + " 1024 m").c_str()), 256);
    h.applyMidi(kExcitatorTypeId, c.code);
    const long total = c.rate;
    const std::vector<float> out = playNote(h, c.octaves, total, total);
    const double expected = 261.6256 * std::pow(2.0, static_cast<double>(c.octaves));
    ASSERT_GT(rms(out, c.rate / 10, c.rate / 10 + 4096), 1e-5);
    const double found = peakFrequency(out, c.rate / 10, 15, c.rate, 0.8 * expected, 1.25 * expected);
    EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Cases, StringMachinePitch, ::testing::ValuesIn(kMachinePitches),
                         [](const ::testing::TestParamInfo<MachinePitch>& info) { return std::string(info.param.name); });

TEST(StringMachine, ReleasingTheGateShortensTheNote)
{
    ModuleHarness held(create_string_machine("44100 1024 m"), 256);
    ModuleHarness released(create_string_machine("44100 1024 m"), 256);
    // A long sustain, and a release factor of 0: the note-off ramps the
    // loop gain to 0 within 8 ms.
    for (ModuleHarness* h : {&held, &released}) {
        h->applyValue(kStringDecayUpId, 50.0f);
        h->applyValue(kStringDecayFactorId, 0.0f);
    }
    const std::vector<float> a = playNote(held, 0.0f, 30000, 30000);
    const std::vector<float> b = playNote(released, 0.0f, 30000, 5000);
    EXPECT_LT(rms(b, 20000, 20000 + 4000), 0.1 * rms(a, 20000, 20000 + 4000));
}

// The release stretches the held note's decay by the decay factor; whatever the factor, the string
// falls after the gate ends (a factor that would hold the loop gain at 1 or above would keep it
// ringing for ever). Measured over whole periods of middle C, 0.1 s and 0.9 s after the note-off.
TEST(StringMachine, AReleaseFallsForEveryDecayFactor)
{
    const long release = 20000;
    const long period = 44100 / 262;  // about one period of middle C
    const long window = 40 * period;
    for (float factor : {0.0f, 1.0f, 2.0f, 10.0f, 100.0f, 1000.0f}) {
        SCOPED_TRACE("decay factor " + std::to_string(factor));
        ModuleHarness h(create_string_machine("44100 1024 m"), 256);
        h.applyValue(kStringDecayUpId, 1.0f);
        h.applyValue(kStringDecayFactorId, factor);
        const std::vector<float> out = playNote(h, 0.0f, release + 44100, release);
        const double early = rms(out, release + 4410, release + 4410 + window);
        const double late = rms(out, release + 39690, release + 39690 + window);
        // A factor of 0 has silenced the string before the first window.
        EXPECT_LT(late, std::max(early, 1e-9));
        EXPECT_LT(late, rms(out, release - window, release));
    }
}

TEST(StringMachine, TheTypeAndItsPropertiesFollowTheirMessages)
{
    ModuleHarness h(create_string_machine("44100 1024 m"));
    h.listener.reports.clear();
    h.applyMidi(kExcitatorTypeId, 3);
    parameter_event e{};
    h.get(kExcitatorTypeReadOnlyId, e);
    EXPECT_EQ(e.midi_value, 3);
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'p', kExcitatorFirstPropertyId, 0},
                                                                         {'p', kExcitatorSecondPropertyId, 0},
                                                                         {'p', kExcitatorThirdPropertyId, 0},
                                                                         {'p', kExcitatorTypeReadOnlyId, 0}}));
    h.applyMidi(kExcitatorFirstPropertyId, 100);  // the plectrum's protrusion
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kPlectrumProtrusionId)->parameter->getMidiValue(), 100);
    h.applyMidi(kStringDecayKbdInvId, 1);
    h.get(kStringDecayKbdInvId, e);
    EXPECT_EQ(e.midi_value, 1);
    h.applyMidi(kStringDecayKbdInvId, 5);
    h.get(kStringDecayKbdInvId, e);
    EXPECT_EQ(e.midi_value, 0);
    // The hammer damping message moves the hammer's damping, not the plectrum's.
    const float plectrumDamping =
        module_find_parameter_by_id(h.record(), kPlectrumDampingId)->parameter->getValue();
    h.applyMidi(kHammerDampingId, 90);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kHammerDampingId)->parameter->getMidiValue(), 90);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kPlectrumDampingId)->parameter->getValue(), plectrumDamping);
}

TEST(StringMachine, EveryTypeSurvivesTheStoredTextAndOlderTextsReadTheirOwnTable)
{
    for (int code = 0; code <= 4; ++code) {
        ModuleHarness a(create_string_machine("44100 1024 a"));
        a.applyMidi(kExcitatorTypeId, code);
        ModuleHarness b(create_string_machine("44100 1024 b"));
        b.read(a.write() + "}");
        parameter_event e{};
        b.get(kExcitatorTypeId, e);
        EXPECT_EQ(e.midi_value, code);
        EXPECT_EQ(b.write(), a.write());
    }
    ModuleHarness older(create_string_machine("44100 1024 o"));
    older.read("damper_mass_kbd 3\nexcitator_type 2\n}");
    parameter_event e{};
    older.get(kExcitatorTypeId, e);
    EXPECT_EQ(e.midi_value, 3);  // the plectrum
    EXPECT_EQ(module_find_parameter_by_id(older.record(), kDamperMassKbdId)->parameter->getValue(), 0.0f);
    const std::string text = older.write();
    EXPECT_NE(text.find(" string_decay_up          1\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" excitator_position_kbd          0\n"), std::string::npos) << text;
}

TEST(StringMachine, AnImpulseOnTheVelocityInputFeedsTheStringWithoutAnExciter)
{
    ModuleHarness h(create_string_machine("44100 1024 m"), 256);
    h.applyMidi(kExcitatorTypeId, 4);  // none
    const long total = 8192;
    const std::vector<float> out = outputOf(
        h.renderInBlocks(total,
                         [](long n, int k) {
                             switch (k) {
                             case 1: return n >= 10 ? 1.0f : 0.0f;
                             case 2: return n == 200 ? 1.0f : 0.0f;
                             default: return 0.0f;
                             }
                         }),
        1, total);
    EXPECT_LT(rms(out, 0, 190), 1e-9);
    EXPECT_GT(rms(out, 300, 300 + 4000), 1e-3);
}

TEST(StringMachine, AnUngatedDamperDampsTheHeldNoteAndTheFingerKeepsItSounding)
{
    const auto level = [](int damperOn, int gated, int finger) {
        ModuleHarness h(create_string_machine("44100 1024 m"), 256);
        h.applyValue(kStringDecayUpId, 20.0f);
        h.applyMidi(kDamperOnId, damperOn);
        h.applyMidi(kDamperGatedId, gated);
        h.applyMidi(kTerminationOnId, finger);
        const std::vector<float> out = playNote(h, 0.0f, 20000, 20000);
        for (float x : out)
            EXPECT_TRUE(std::isfinite(x));
        return rms(out, 12000, 12000 + 4000);
    };
    const double free = level(0, 1, 0);
    EXPECT_GT(free, 1e-4);
    EXPECT_LT(level(1, 0, 0), 0.3 * free);
    // Gated, the damper lifts for the note.
    EXPECT_GT(level(1, 1, 0), 0.3 * free);
    EXPECT_GT(level(0, 1, 1), 1e-5);
}

// --- Every setting holds together at the module's own output ---

// The ids of the machine's parameter objects (every one but the two that change nothing and the
// switches, which take 0 and 1).
const int kMachineParameterIds[] = {
    kStringDecayUpId, kStringDecayFactorId, kStringDecayKbdId, kFxKbdId, kFxVelId, kSxKbdId, kSxVelId, kVxKbdId,
    kVxVelId, kHammerMassId, kHammerStiffnessId, kHammerVelocityId, kHammerDampingId, kPlectrumVelocityId,
    kPlectrumProtrusionId, kPlectrumStiffnessId, kPlectrumDampingId, kBowForceId, kBowVcId, kBowVelocityId,
    kFingerMassId, kFingerMassKbdId, kFingerMassVelId, kFingerStiffnessId, kAnvilStiffnessId, kDamperMassId,
    kDamperMassKbdId, kDamperStiffnessId, kDamperStiffnessKbdId, kDamperVelocityId, kDamperVelocityKbdId,
    kDamperDampingId, kDamperPositionId, kDamperPositionKbdId, kDamperPositionVelId, kExcitatorPositionId,
    kExcitatorPositionKbdId, kExcitatorPositionVelId, kPickupPositionId, kStringCutoffId, kStringCutoffKbdId,
    kInharmonicityId};

const char* const kExcitationNames[] = {"bow", "hammer", "held_hammer", "plectrum", "none"};

struct Extreme {
    std::string name;
    int code;                                   // stored excitation code
    std::function<void(ModuleHarness&)> setup;  // the settings before the note
};

std::vector<Extreme> extremes()
{
    const auto every = [](int midi) {
        return [midi](ModuleHarness& h) {
            for (int id : kMachineParameterIds)
                h.applyMidi(id, midi);
        };
    };
    const auto withSwitches = [](int midi) {
        return [midi](ModuleHarness& h) {
            for (int id : kMachineParameterIds)
                h.applyMidi(id, midi);
            for (int id : {kDamperOnId, kTerminationOnId, kPickupOnId, kExcitatorPositionAbsId, kDamperPositionAbsId})
                h.applyMidi(id, 1);
            h.applyMidi(kDamperGatedId, 0);
        };
    };
    std::vector<Extreme> cases;
    for (int code = 0; code <= 4; ++code) {
        const std::string type = kExcitationNames[code];
        cases.push_back({type + " every parameter at its minimum", code, every(0)});
        cases.push_back({type + " every parameter at its maximum", code, every(127)});
        cases.push_back({type + " every parameter at its maximum with every switch on", code, withSwitches(127)});
        cases.push_back({type + " every parameter at its minimum with every switch on", code, withSwitches(0)});
        cases.push_back({type + " vx_vel alone at its maximum", code, [](ModuleHarness& h) { h.applyMidi(kVxVelId, 127); }});
        cases.push_back({type + " fx_vel alone at its maximum", code, [](ModuleHarness& h) { h.applyMidi(kFxVelId, 127); }});
        cases.push_back({type + " its properties at their maxima", code, [](ModuleHarness& h) {
                             for (int id : {kExcitatorFirstPropertyId, kExcitatorSecondPropertyId,
                                            kExcitatorThirdPropertyId})
                                 h.applyMidi(id, 127);
                         }});
    }
    return cases;
}

class StringMachineExtreme : public ::testing::TestWithParam<Extreme> {};

// Note 60 at velocity 100 from sample 100 to 1 s, measured at the module's own output over two
// seconds in half-second windows: every sample finite, no peak above +24 dBFS, no window whose
// mean strays beyond 0.1, and after the note-off a level that does not grow (at the largest
// release factor the string rings a thousand times longer than it holds, so it falls slowly).
TEST_P(StringMachineExtreme, StaysFiniteBoundedAndCentredAndFallsAfterTheNote)
{
    const Extreme& c = GetParam();
    ModuleHarness h(create_string_machine("44100 1024 m"), 256);
    h.applyMidi(kExcitatorTypeId, c.code);
    c.setup(h);
    const long total = 2 * 44100;
    const long release = 44100;
    const std::vector<float> out = outputOf(h.renderInBlocks(total,
                                                             [&](long n, int k) {
                                                                 switch (k) {
                                                                 case 1: return n >= 100 && n < release ? 1.0f : 0.0f;
                                                                 case 2: return 100.0f / 127.0f;
                                                                 default: return 0.0f;
                                                                 }
                                                             }),
                                            1, total);
    const OutputHealth health = healthOf(out, 22050);
    EXPECT_TRUE(health.finite);
    EXPECT_LE(health.peakDb, 24.0);
    EXPECT_LE(health.largestDc, 0.1);
    ASSERT_EQ(health.windowDb.size(), 4u);
    EXPECT_LE(health.windowDb[3], health.windowDb[2] + 0.05) << "the level grows after the note-off";
}

INSTANTIATE_TEST_SUITE_P(Cases, StringMachineExtreme, ::testing::ValuesIn(extremes()),
                         [](const ::testing::TestParamInfo<Extreme>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// --- Pitch tables ---

struct MachineNote {
    int code;       // stored excitation code
    int note;       // MIDI note; the pitch and key inputs are (note - 60) / 12
    bool loud;
    std::string name;
};

// The exciter's strength, soft or loud: the hammer's and the plectrum's speed, the bow's force.
void strength(ModuleHarness& h, int code, bool loud)
{
    switch (code) {
    case 1: h.applyValue(kHammerVelocityId, loud ? 10.0f : 1.0f); break;
    case 3: h.applyValue(kPlectrumVelocityId, loud ? 1.0f : 0.03f); break;
    case 0: h.applyValue(kBowForceId, loud ? 0.5f : 0.4f); break;
    default: break;
    }
}

std::vector<MachineNote> machineNotes()
{
    std::vector<MachineNote> notes;
    for (int code : {1, 3, 0}) {
        for (int note = 28; note <= 84; note += 4)
            for (bool loud : {false, true})
                notes.push_back({code, note, loud,
                                 std::string(kExcitationNames[code]) + " note " + std::to_string(note) +
                                     (loud ? " loud" : " soft")});
    }
    return notes;
}

class StringMachineNote : public ::testing::TestWithParam<MachineNote> {};

// The note sounds at its pitch: its fundamental partial, read from the slope of its phase over
// the settled note, lies within 5 cents of the note, and the period (the autocorrelation's
// peak) agrees within 10 cents.
TEST_P(StringMachineNote, SoundsItsNote)
{
    const MachineNote& c = GetParam();
    ModuleHarness h(create_string_machine("44100 1024 m"), 256);
    h.applyMidi(kExcitatorTypeId, c.code);
    h.applyValue(kStringDecayUpId, 10.0f);
    strength(h, c.code, c.loud);
    const float octaves = static_cast<float>(c.note - 60) / 12.0f;
    const double expected = 261.6256 * std::pow(2.0, static_cast<double>(octaves));
    // The bow takes half a second to settle into its motion and is read over the next half; the
    // struck strings are read early, before the high notes die away, over 30 periods or 0.3 s.
    const long from = c.code == 0 ? 22050 : 4410;
    const long total = from + std::max(c.code == 0 ? 22050L : 13230L, static_cast<long>(30.0 * 44100.0 / expected));
    const std::vector<float> out = playNote(h, octaves, total, total);
    ASSERT_GT(rms(out, from, total), 1e-6) << "no tone";
    const double found = test_support::partialPhaseFrequency(out, from, total, 44100, expected);
    EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
    const double period = test_support::autocorrelationFrequency(out, from, total, 44100, expected);
    EXPECT_NEAR(cents(period, expected), 0.0, 10.0) << period << " Hz by its period";
}

INSTANTIATE_TEST_SUITE_P(Cases, StringMachineNote, ::testing::ValuesIn(machineNotes()),
                         [](const ::testing::TestParamInfo<MachineNote>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// At its default bow settings the bow speaks every note; so does the playable region around them
// (force 0.4 to 0.6 at the default speed and width). The pitch table above holds from 0.4 to 0.5:
// pressed harder (0.6 and more) or drawn slower, the top notes leave the note by some cents and
// above force 1 the high notes break into another motion.
TEST(StringMachine, TheBowSpeaksAtItsDefaultsAndAroundThem)
{
    for (float force : {0.0f, 0.4f, 0.6f})
        for (int note = 28; note <= 88; note += 12) {
            SCOPED_TRACE("force " + std::to_string(force) + " note " + std::to_string(note));
            ModuleHarness h(create_string_machine("44100 1024 m"), 256);
            h.applyMidi(kExcitatorTypeId, 0);
            if (force > 0.0f)
                h.applyValue(kBowForceId, force);
            const std::vector<float> out = playNote(h, static_cast<float>(note - 60) / 12.0f, 22050, 22050);
            EXPECT_GT(rms(out, 11025, 22050), 0.01);
        }
}

struct BowSetting {
    const char* name;
    int rate;
    float width;  // the bow's friction width (bow_vc)
};

class StringMachineBowSetting : public ::testing::TestWithParam<BowSetting> {};

// The bow holds its notes within 5 cents (by the fundamental's phase slope over the second half
// second) at a narrower and a wider friction width than the default, and at 48 and 96 kHz: its
// grip and slip fall between samples, so the period is not held to a whole number of samples, and
// the loop is lengthened by the bow's early release, which the sample rate and the loop's filters
// set (at 96 kHz a fixed lengthening left notes 80 to 84 6 to 8 cents sharp).
TEST_P(StringMachineBowSetting, HoldsTheNotes)
{
    const BowSetting& c = GetParam();
    for (int note = 28; note <= 84; note += 4) {
        SCOPED_TRACE("note " + std::to_string(note));
        ModuleHarness h(create_string_machine((std::to_string(c.rate) + " 1024 m").c_str()), 256);
        h.applyMidi(kExcitatorTypeId, 0);
        h.applyValue(kStringDecayUpId, 10.0f);
        h.applyValue(kBowVcId, c.width);
        const float octaves = static_cast<float>(note - 60) / 12.0f;
        const double expected = 261.6256 * std::pow(2.0, static_cast<double>(octaves));
        const long total = c.rate;
        const std::vector<float> out = playNote(h, octaves, total, total);
        ASSERT_GT(rms(out, total / 2, total), 0.01) << "no tone";
        const double found = test_support::partialPhaseFrequency(out, total / 2, total, c.rate, expected);
        EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StringMachineBowSetting,
                         ::testing::Values(BowSetting{"narrow", 44100, 0.005f}, BowSetting{"wide", 44100, 0.02f},
                                           BowSetting{"default_48k", 48000, 0.01f},
                                           BowSetting{"default_96k", 96000, 0.01f}),
                         [](const ::testing::TestParamInfo<BowSetting>& info) { return std::string(info.param.name); });

} // namespace

// The acoustic guitar string in both editions: it sounds at its fret's pitch at any rate, its
// decay follows its damping, the palm mute shortens it, and its events, queries, offset messages
// and stored text follow their rules.

#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"
#include "tests/support/pitch_measures.h"
#include "string_signals.h"

#include "modules/guitar/electric_guitar_string.h"
#include "modules/guitar/guitar_string.h"
#include "parameters/parameter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace guitar_string;
using namespace guitar_test;

// A string plucked at a fret: its edition, rate, open-string offset (semitones from middle C), the
// fret in octaves above the open string and the tone settings applied before the pluck (parameter id
// and plain value).
struct PitchCase {
    std::string name;
    module_record* (*create)(const char*);
    int rate;
    int semitones;
    float fret;
    std::vector<std::pair<int, float>> settings;
    bool early = false;  // measured over the first 93 ms after the pluck (see the high frets below)
    bool series = false; // its partial series measured too (see the low E below)
};

void PrintTo(const PitchCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each edition over its range of open strings (an octave below middle C, middle C, the highest
// offset) and two frets (open, twelfth), at its default settings and at the extremes of the controls
// that shape the loop: the body (on and off, smallest and largest), the least polarisation coupling,
// the brightest loss and the strongest fixed inharmonicity. A few cases at 48 and 96 kHz.
std::vector<PitchCase> pitchCases()
{
    struct Edition {
        const char* name;
        module_record* (*create)(const char*);
        std::vector<std::pair<const char*, std::vector<std::pair<int, float>>>> tones;
    };
    const std::vector<Edition> editions = {
        {"base", create_guitar_string,
         {{"default", {}},
          {"body off", {{kBodyOnId, 0.0f}}},
          {"body size 0", {{kBodySizeId, 0.0f}}},
          {"body size 4", {{kBodySizeId, 4.0f}}},
          {"coupling least", {{kModeCouplingId, 0.01f}}},
          {"brightest", {{kGammaS1Id, 0.05f}, {kGammaS2Id, 0.05f}}},
          {"fixed inharmonicity most",
           {{kVariableInharmonicityOnId, 0.0f}, {kInharmonicityS1Id, 0.25f}, {kInharmonicityS2Id, 0.25f}}}}},
        {"qx1", create_guitar_string_qx1,
         {{"default", {}},
          {"body size 0", {{kBodySizeId, 0.0f}}},
          {"body size 4", {{kBodySizeId, 4.0f}}},
          {"coupling least", {{kModeCouplingId, 0.01f}}},
          {"brightest", {{kGammaS1Id, 0.05f}, {kGammaS2Id, 0.05f}}},
          {"inharmonicity most", {{kInharmonicityS1Id, 0.25f}, {kInharmonicityS2Id, 0.25f}}}}},
        {"electric", create_electric_guitar_string, {{"default", {}}}},
    };
    std::vector<PitchCase> cases;
    for (const Edition& e : editions)
        for (const auto& tone : e.tones)
            for (int semitones : {-12, 0, 4})
                for (int fret : {0, 12}) {
                    PitchCase c;
                    c.name = std::string(e.name) + " " + tone.first + " offset " + std::to_string(semitones) +
                             " fret " + std::to_string(fret);
                    c.create = e.create;
                    c.rate = 44100;
                    c.semitones = semitones;
                    c.fret = static_cast<float>(fret) / 12.0f;
                    c.settings = tone.second;
                    cases.push_back(c);
                }
    // Single frets at other rates and offsets.
    struct Single {
        const char* name;
        module_record* (*create)(const char*);
        int rate;
        int semitones;
        int fret;
        std::vector<std::pair<int, float>> settings;
    };
    const Single singles[] = {
        {"base fifth fret body off", create_guitar_string, 44100, 0, 5, {{kBodyOnId, 0.0f}}},
        {"base seventh fret body off", create_guitar_string, 48000, 0, 7, {{kBodyOnId, 0.0f}}},
        {"base low E third fret body off", create_guitar_string, 96000, -20, 3, {{kBodyOnId, 0.0f}}},
        {"qx1 second fret", create_guitar_string_qx1, 48000, 0, 2, {}},
        {"electric fifth fret", create_electric_guitar_string, 48000, -5, 5, {}},
        {"electric twelfth fret", create_electric_guitar_string, 44100, -17, 12, {}},
    };
    for (const Single& one : singles) {
        PitchCase c;
        c.name = std::string(one.name) + " rate " + std::to_string(one.rate);
        c.create = one.create;
        c.rate = one.rate;
        c.semitones = one.semitones;
        c.fret = static_cast<float>(one.fret) / 12.0f;
        c.settings = one.settings;
        cases.push_back(c);
    }
    // The high frets, measured over the 4096 samples after the first 10 ms: there the short string's
    // note dies within a tenth of a second, and what lingers is a slow low-frequency residue of the
    // loop (around the 97 Hz body mode, or lower with the body filters flat) whose harmonics lie
    // next to the note (8 × 97.4 Hz = 779 Hz by the 19th fret of middle C) and would be measured
    // instead over the long window.
    for (const Edition& e : editions)
        for (int semitones : {-12, 0, 4})
            for (int fret : {17, 19}) {
                PitchCase c;
                c.name = std::string(e.name) + " default offset " + std::to_string(semitones) + " fret " +
                         std::to_string(fret) + " early";
                c.create = e.create;
                c.rate = 44100;
                c.semitones = semitones;
                c.fret = static_cast<float>(fret) / 12.0f;
                c.early = true;
                cases.push_back(c);
            }
    // The open low E (82.4 Hz), below the 97 Hz body mode (and the 106.7 Hz one of the largest
    // body), whose falling gain pulls the partial of a loop tuned by phase alone flat. The loop is
    // tuned so that the first partial itself sounds at the note (its upper partials then lie a few
    // cents sharp, as the body's delay falls with frequency); here it is measured as everywhere
    // else, and its series separately, within 12 cents.
    for (const Edition& e : editions)
        for (const auto& tone : e.tones) {
            if (tone.first != std::string("default") && tone.first != std::string("body size 4"))
                continue;
            PitchCase c;
            c.name = std::string(e.name) + " " + tone.first + " low E series";
            c.create = e.create;
            c.rate = 44100;
            c.semitones = -20;
            c.fret = 0.0f;
            c.settings = tone.second;
            c.series = true;
            cases.push_back(c);
        }
    for (const Edition& e : editions)
        for (int rate : {48000, 96000}) {
            PitchCase c;
            c.name = std::string(e.name) + " default rate " + std::to_string(rate) + " fret 7";
            c.create = e.create;
            c.rate = rate;
            c.semitones = -5;
            c.fret = 7.0f / 12.0f;
            cases.push_back(c);
        }
    return cases;
}

class StringPitch : public ::testing::TestWithParam<PitchCase> {};

// The fundamental, measured from output 1, lies within 5 cents of the fret's pitch. Where the
// coupling of the two polarisations splits it into a close pair of peaks, the note lies between
// them, and their mean is what is measured.
TEST_P(StringPitch, APluckSoundsAtTheFretsPitch)
{
    const PitchCase& c = GetParam();
    const std::string line = std::to_string(c.rate) + " 1024 " + std::to_string(c.semitones) + " s";
    ModuleHarness h(c.create(line.c_str()), 256);
    ASSERT_TRUE(h);
    for (const auto& setting : c.settings)
        h.applyValue(setting.first, setting.second);
    Playing play;
    play.fret = static_cast<float>(c.semitones) / 12.0f + c.fret;
    const long total = 4 * c.rate;
    const std::vector<float> out = outputOf(h.renderInBlocks(total, play), 1, total);
    const double expected = 261.625 * std::pow(2.0, static_cast<double>(play.fret));
    // The low E's pair of polarisation partials lies close enough for the pair reading to take a
    // side lobe for its second member; its first partial is read from the slope of its phase.
    const double found =
        c.series  ? test_support::partialPhaseFrequency(out, c.rate / 10, c.rate / 10 + c.rate, c.rate, expected)
        : c.early ? fundamentalPair(out, c.rate / 100, 12, c.rate, expected)
                  : fundamentalPair(out, c.rate / 10, c.rate > 65536 ? 18 : 17, c.rate, expected);
    ASSERT_GT(rms(out, c.rate / 10, total), 1e-4) << "no tone";
    EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
    if (c.series) {
        const double series = seriesFundamental(out, c.rate / 10, 17, c.rate, expected, 8);
        EXPECT_NEAR(cents(series, expected), 0.0, 12.0) << series << " Hz by the series";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StringPitch, ::testing::ValuesIn(pitchCases()),
                         [](const ::testing::TestParamInfo<PitchCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// The level of output 1 over [from, from + length) after a pluck, for a string set up by `setup`.
template <typename Setup>
double levelAfterPluck(Setup setup, const Playing& play, long from, long length)
{
    ModuleHarness h(create_guitar_string("44100 1024 0 s"), 512);
    setup(h);
    const long total = from + length;
    return rms(outputOf(h.renderInBlocks(total, play), 1, total), from, from + length);
}

TEST(GuitarString, DecayFollowsTheLowFrequencyDamping)
{
    const Playing play;
    const auto decayOver = [&](float delta0) {
        const auto setup = [&](ModuleHarness& h) {
            h.applyValue(kDelta0S1Id, delta0);
            h.applyValue(kDelta0S2Id, delta0);
        };
        return levelAfterPluck(setup, play, 30000, 4000) / levelAfterPluck(setup, play, 4000, 4000);
    };
    const double light = decayOver(0.05f);
    const double heavy = decayOver(4.0f);
    EXPECT_GT(light, 0.01);
    EXPECT_LT(heavy, light * 0.5);
    // The bridge loses exp(-delta0 N / rate) once a period of 2N samples: delta0 / 2 per second in
    // amplitude. Over the 0.59 s between the windows the heavier damping takes exp(-3.95 / 2 * 0.59)
    // more away than the light one (the rest of the loss is shared).
    EXPECT_NEAR(heavy / light, std::exp(-(4.0 - 0.05) / 2.0 * 26000.0 / 44100.0), 0.06);
}

TEST(GuitarString, PalmMuteShortensTheNote)
{
    Playing open;
    Playing muted;
    muted.palm = 0.0f;
    const auto none = [](ModuleHarness&) {};
    const double ringing = levelAfterPluck(none, open, 20000, 4000);
    const double damped = levelAfterPluck(none, muted, 20000, 4000);
    EXPECT_LT(damped, 0.1 * ringing);
    // Both start alike: the mute damps, it does not silence the attack.
    EXPECT_GT(levelAfterPluck(none, muted, 300, 1000), 0.2 * levelAfterPluck(none, open, 300, 1000));
}

TEST(GuitarString, WithoutPluckOrHammerOnlyTheSmallConstantsMove)
{
    ModuleHarness h(create_guitar_string("44100 1024 0 s"), 1024);
    Playing silent;
    silent.pluckAt = 1 << 30;
    const std::vector<float> all = h.renderInBlocks(8192, silent);
    for (int k = 1; k <= 4; ++k)
        for (float x : outputOf(all, k, 8192))
            ASSERT_LT(std::fabs(x), 1e-3f) << "output " << k;
    for (float x : outputOf(all, 2, 8192))
        ASSERT_EQ(x, 0.0f);
}

TEST(GuitarString, AHammerOnSoundsWithoutAPluck)
{
    ModuleHarness h(create_guitar_string("44100 1024 0 s"), 512);
    Playing hammer;
    hammer.pluckAt = 1 << 30;
    hammer.hammerAt = 500;
    const long total = 12000;
    EXPECT_GT(rms(outputOf(h.renderInBlocks(total, hammer), 1, total), 2000, 2000 + 4000), 1e-3);
}

float midiAnswer(ModuleHarness& h, int id)
{
    parameter_event e{};
    EXPECT_EQ(h.get(id, e), 0);
    EXPECT_EQ(e.kind, kParameterEventMidiFloat);
    return e.midi_float;
}

TEST(GuitarString, EventsAndQueriesRunAsTheirTableSays)
{
    ModuleHarness h(create_guitar_string("44100 1024 0 s"));
    // Damping runs against its panel position.
    h.applyMidi(kDelta0S1Id, 100);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kDelta0S1Id)->parameter->getMidiValue(), 27);
    EXPECT_EQ(midiAnswer(h, kDelta0S1Id), 100.0f);
    // The plectrum type counts from 1 on events and answers one lower.
    const int expected[][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}};
    for (const auto& [v, type] : expected) {
        h.applyMidi(kPlectrumTypeId, v);
        EXPECT_EQ(module_find_parameter_by_id(h.record(), kPlectrumTypeId)->parameter->getValue(),
                  static_cast<float>(type));
        EXPECT_EQ(midiAnswer(h, kPlectrumTypeId), static_cast<float>(type - 1));
    }
    // Ids without a parameter answer the caller's value, limited and whole.
    parameter_event e{};
    e.kind = kParameterEventMidiFloat;
    e.midi_float = 300.7f;
    h.get(999, e);
    EXPECT_EQ(e.midi_float, 127.0f);
}

TEST(GuitarString, OffsetMessagesFoldTheOffsetsIntoTheBaseValues)
{
    ModuleHarness h(create_guitar_string("44100 1024 0 s"));
    h.applyValue(kPlectrumPositionOffsetId, 20.0f);
    h.applyMidi(kPlectrumPositionId, 120);  // at MIDI 120 the offset reaches the top
    h.listener.reports.clear();
    h.applyValue(kApplyPlectrumOffsetsId, 0.0f);
    EXPECT_FLOAT_EQ(module_find_parameter_by_id(h.record(), kPlectrumPositionId)->parameter->getValue(), 0.3f);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kPlectrumPositionOffsetId)->parameter->getValue(), 0.0f);
    const std::vector<RecordingListener::Report> reports92 = {
        {'p', kPlectrumStiffnessId, 0}, {'p', kPlectrumStiffnessOffsetId, 0}, {'p', kPlectrumSoftHardId, 0},
        {'p', kPlectrumSoftHardOffsetId, 0}, {'p', kPlectrumPositionId, 0}, {'p', kPlectrumPositionOffsetId, 0}};
    EXPECT_EQ(h.listener.reports, reports92);
    // With every offset at 0 message 90 changes nothing and still reports all 24 ids.
    const std::string before = h.write();
    h.listener.reports.clear();
    h.applyMidi(kApplyAllOffsetsId, 0);
    EXPECT_EQ(h.listener.reports.size(), 24u);
    EXPECT_EQ(h.write(), before);
}

TEST(GuitarString, StoredTextHasItsFiftyFiveLinesAndReadsItsOldNames)
{
    ModuleHarness h(create_guitar_string("44100 1024 0 s"));
    const std::string text = h.write("  ");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 55);
    EXPECT_EQ(text.rfind("   Gamma_offset                0\n", 0), 0u) << text;
    EXPECT_NE(text.find("   dry_wet_balance             0.785398\n"), std::string::npos) << text;
    h.read("plectrum_frequency 8000\nGamma_s1_real 0.04\n}");
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kPlectrumSoftHardId)->parameter->getValue(), 8000.0f);
    EXPECT_FLOAT_EQ(module_find_parameter_by_id(h.record(), kGammaS1Id)->parameter->getValue(), 0.004f);
    // The two editions read each other's text.
    ModuleHarness qx1(create_guitar_string_qx1("44100 1024 0 q"));
    h.applyMidiFloat(kPlectrumStiffnessId, 90.0f);
    qx1.read(h.write() + "}");
    EXPECT_EQ(qx1.write(), h.write());
}

} // namespace

namespace {

TEST(ElectricGuitarString, APluckStartsAfterItsLeadTime)
{
    ModuleHarness h(create_electric_guitar_string("44100 1024 0 e"), 100);
    Playing play;
    play.pluckAt = 1000;
    h.applyValue(kPlectrumTypeId, 1.0f);  // a plectrum that touches the string for a while
    const long total = 2000;
    const std::vector<float> leaving = outputOf(h.renderInBlocks(total, play), 1, total);
    // The fret change of the first samples settles long before; the plectrum reaches the string
    // floor(44100 * 0.005) - 1 = 219 samples after the trigger, and its force needs a few samples
    // to reach the bridge.
    for (long i = 600; i < 1000 + 219; ++i)
        ASSERT_LT(std::fabs(leaving[static_cast<std::size_t>(i)]), 1e-4f) << i;
    EXPECT_GT(rms(leaving, 1219, 1219 + 700), 1e-3);
}

TEST(ElectricGuitarString, EventsSetMidiValuesWithoutInversion)
{
    ModuleHarness h(create_electric_guitar_string("44100 1024 0 e"));
    h.applyMidiFloat(kPlectrumTypeId, 2.0f);
    EXPECT_EQ(module_find_parameter_by_id(h.record(), kPlectrumTypeId)->parameter->getMidiValue(), 3);
    EXPECT_EQ(midiAnswer(h, kPlectrumTypeId), 2.0f);
    h.applyMidi(kDelta0S1Id, 100);
    EXPECT_EQ(midiAnswer(h, kDelta0S1Id), 100.0f);
    parameter_event e{};
    h.get(kSemitoneOffsetId, e);
    EXPECT_EQ(e.kind, kParameterEventValue);
    EXPECT_EQ(e.value, 0.0f);
    const std::string text = h.write();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 54);
    EXPECT_NE(text.find(" plectrum_speed_mod_real   0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" pm_frequency_mod           0\n"), std::string::npos) << text;
}

} // namespace

namespace {

TEST(GuitarStringQx1, WetAndDryOutputsFollowTheBalance)
{
    const auto render = [](float balance) {
        ModuleHarness h(create_guitar_string_qx1("44100 1024 0 q"), 512);
        h.applyValue(kDryWetBalanceId, balance);
        h.read("}");  // a load sets the gains at once
        const long total = 8192;
        const std::vector<float> all = h.renderInBlocks(total, Playing{});
        return std::pair(outputOf(all, 1, total), outputOf(all, 2, total));
    };
    const auto [wet, dry] = render(0.7853982f);
    EXPECT_EQ(wet, dry);
    const auto [wet2, dry2] = render(1.1780972f);
    // 3pi/8: the wet gain is 1.5 and the dry gain about 0.257.
    EXPECT_NEAR(rms(wet2, 1000, 1000 + 4000) / rms(dry2, 1000, 1000 + 4000), 1.5 / 0.2573, 0.01);
}

TEST(GuitarStringQx1, TheOpenStringRingsLongerThanAFrettedOne)
{
    const auto decay = [](float fret) {
        ModuleHarness h(create_guitar_string_qx1("44100 1024 0 q"), 512);
        Playing play;
        play.fret = fret;
        const long total = 40000;
        const std::vector<float> out = outputOf(h.renderInBlocks(total, play), 1, total);
        return rms(out, 30000, 30000 + 8000) / rms(out, 2000, 2000 + 8000);
    };
    EXPECT_GT(decay(0.0f), 1.2 * decay(1.0f / 12.0f));
}

} // namespace

namespace {

// A bend lengthens the loop by a fractional read behind the bridge: the electric string's by
// 2H (2^-b - 1), so that it sounds b octaves away; the acoustic string's by 2H (1 - 2^b).
TEST(StringBend, ABendOfOneSemitoneDownLowersThePitch)
{
    struct Case {
        module_record* (*create)(const char*);
        double expectedCents;
    };
    const float bend = -1.0f / 12.0f;
    const Case cases[] = {
        {create_electric_guitar_string, -100.0},
        {create_guitar_string, -1200.0 * std::log2(2.0 - std::pow(2.0, static_cast<double>(bend)))},
    };
    for (const Case& c : cases) {
        const auto pitchWith = [&](float b) {
            ModuleHarness h(c.create("44100 1024 0 s"), 256);
            h.applyValue(kBodyOnId, 0.0f);  // no body on the acoustic string
            Playing play;
            play.bend = b;
            const long total = 4 * 44100;
            const std::vector<float> out = outputOf(h.renderInBlocks(total, play), 1, total);
            return fundamentalPair(out, 4410, 17, 44100, 250.0);
        };
        EXPECT_NEAR(cents(pitchWith(bend), pitchWith(0.0f)), c.expectedCents, 6.0);
    }
}

} // namespace

namespace {

// --- Every setting holds together at the module's own outputs ---

// The parameter objects of the acoustic and electric strings that the extremes drive (the
// semitone offset stays at the init line's).
const int kStringParameterIds[] = {
    kGammaOffsetId, kInharmonicityOffsetId, kModeCouplingOffsetId, kVelocityModOffsetId, kDelta0S1Id, kGammaS1Id,
    kInharmonicityS1Id, kDelta0S2Id, kGammaS2Id, kInharmonicityS2Id, kBalanceS1S2Id, kDryWetBalanceId,
    kSwitchingTimeId, kMutingTimeId, kZMuteId, kPlectrumStiffnessOffsetId, kPlectrumSoftHardOffsetId,
    kPlectrumPositionOffsetId, kPlectrumProtrusionId, kPlectrumStiffnessId, kPlectrumSpeedId, kPlectrumDampingId,
    kPlectrumDampingModId, kPlectrumStiffnessModId, kPlectrumPositionId, kPlectrumSoftHardId, kModeCouplingId,
    kNutFrequencyOffsetId, kNutAmplitudeId, kNutFrequencyId, kHamAmplitudeOffsetId, kHamAmplitudeId, kHamFrequencyId,
    kHamAmplitudeModId, kPmFrequencyOffsetId, kPmAmplitudeId, kPmFrequencyId, kPmFrequencyModId, kBodyAttenuationDbId,
    kBodyQId, kBodySizeId, kBodyOnId, kVariableInharmonicityOnId, kBodyFilterAmp1Id, kBodyFilterAmp2Id,
    kBodyFilterQ1Id, kBodyFilterQ2Id};

struct StringExtreme {
    std::string name;
    module_record* (*create)(const char*);
    int outputs;
    int midi;          // every parameter at this MIDI value
    int plectrumType;  // 0 to 3
    float velocity;
    bool hammerOn;     // a hammer-on instead of a pluck
    bool lifted = false;  // the finger only touches the string (it rings open, damped at the fret)
};

std::vector<StringExtreme> stringExtremes()
{
    struct Edition {
        const char* name;
        module_record* (*create)(const char*);
        int outputs;
    };
    const Edition editions[] = {{"base", create_guitar_string, 4},
                                {"qx1", create_guitar_string_qx1, 2},
                                {"electric", create_electric_guitar_string, 2}};
    std::vector<StringExtreme> cases;
    for (const Edition& e : editions)
        for (int midi : {0, 127})
            for (int type = 0; type <= 3; ++type)
                for (float velocity : {0.2f, 0.8f, 1.0f})
                    cases.push_back({std::string(e.name) + (midi ? " maxima" : " minima") + " plectrum type " +
                                         std::to_string(type) + " velocity " + std::to_string(velocity),
                                     e.create, e.outputs, midi, type, velocity, false});
    for (const Edition& e : editions)
        for (int midi : {0, 127})
            cases.push_back({std::string(e.name) + (midi ? " maxima" : " minima") + " hammer-on", e.create, e.outputs,
                             midi, 1, 1.0f, true});
    for (const Edition& e : editions)
        for (int midi : {0, 127})
            for (int type = 0; type <= 3; ++type)
                for (float velocity : {0.2f, 1.0f})
                    cases.push_back({std::string(e.name) + (midi ? " maxima" : " minima") + " finger lifted plectrum type " +
                                         std::to_string(type) + " velocity " + std::to_string(velocity),
                                     e.create, e.outputs, midi, type, velocity, false, true});
    return cases;
}

class StringExtremeSettings : public ::testing::TestWithParam<StringExtreme> {};

// Middle C held for a second (a pluck or a hammer-on at its start, the pluck trigger held to its
// end, the finger pressing throughout, or only touching the string) and a second after, read at
// every output of the module before any clip: every sample finite, no peak above +24 dBFS, no
// second whose mean strays beyond 0.1 (the extremes ring with slow swings of a few hertz, which
// shorter windows would count as offset), and a level that does not grow after the note (the last
// half second no louder than the first after it).
TEST_P(StringExtremeSettings, StayFiniteBoundedAndCentredAndFallAfterTheNote)
{
    const StringExtreme& c = GetParam();
    ModuleHarness h(c.create("44100 1024 0 s"), 256);
    ASSERT_TRUE(h);
    for (int id : kStringParameterIds)
        h.applyMidi(id, c.midi);
    h.applyValue(kPlectrumTypeId, static_cast<float>(c.plectrumType));
    const long release = 44100;
    const long total = 2 * release;
    const auto feed = [&](long n, int input) {
        switch (input) {
        case 1: return 1.0f;                                      // no palm mute
        case 2: return c.lifted ? 0.0f : 1.0f;                    // the finger presses or touches
        case 3: return !c.hammerOn && n >= 100 && n < release ? 1.0f : 0.0f;
        case 4: return c.hammerOn && n >= 100 && n < 164 ? 1.0f : 0.0f;
        case 7: return c.velocity;
        default: return 0.0f;
        }
    };
    const std::vector<float> all = h.renderInBlocks(total, feed);
    for (int k = 1; k <= c.outputs; ++k) {
        SCOPED_TRACE("output " + std::to_string(k));
        const std::vector<float> out = outputOf(all, k, total);
        const OutputHealth seconds = healthOf(out, release);
        EXPECT_TRUE(seconds.finite);
        EXPECT_LE(seconds.peakDb, 24.0);
        EXPECT_LE(seconds.largestDc, 0.1);
        const OutputHealth halves = healthOf(out, release / 2);
        ASSERT_EQ(halves.windowDb.size(), 4u);
        // Below -80 dBFS lies the floor that the strings' constant 1e-6 feed keeps up.
        EXPECT_TRUE(halves.windowDb[3] <= halves.windowDb[2] + 0.05 || halves.windowDb[3] < -80.0)
            << "the level grows after the note: " << halves.windowDb[2] << " dB, then " << halves.windowDb[3];
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, StringExtremeSettings, ::testing::ValuesIn(stringExtremes()),
                         [](const ::testing::TestParamInfo<StringExtreme>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

} // namespace

namespace {

// --- The first partial itself, soft and loud ---

struct PartialCase {
    std::string name;
    module_record* (*create)(const char*);
    int note;      // MIDI note: the open string (semitone offset) plus the fret
    int semitones; // open string, semitones from middle C
    float velocity;
};

// Each edition over the six strings of a guitar (E2 A2 D3 G3 B3 E4) at frets 0, 2, 5, 9 and 12,
// plucked softly (velocity 0.2) and hard (1), and G2 (98 Hz) on the low E: it and F#3 (185 Hz) lie
// on the 97 and 187 Hz body resonances of the editions with a body (BodyResonanceNote below).
std::vector<PartialCase> partialCases()
{
    struct Edition {
        const char* name;
        module_record* (*create)(const char*);
    };
    const Edition editions[] = {{"base", create_guitar_string},
                                {"qx1", create_guitar_string_qx1},
                                {"electric", create_electric_guitar_string}};
    std::vector<PartialCase> cases;
    for (const Edition& e : editions)
        for (int open : {-20, -15, -10, -5, -1, 4})
            for (int fret : {0, 2, 3, 5, 9, 12})
                for (float velocity : {0.2f, 1.0f}) {
                    const int note = 60 + open + fret;
                    if (fret == 3 && note != 43)
                        continue;
                    cases.push_back({std::string(e.name) + " note " + std::to_string(note) + " string " +
                                         std::to_string(open) + (velocity < 0.5f ? " soft" : " loud"),
                                     e.create, note, open, velocity});
                }
    return cases;
}

class FirstPartial : public ::testing::TestWithParam<PartialCase> {};

// Renders `play` on `h` for a little over a second and expects the note at its fret (from middle C):
// the first partial's phase within 5 cents, the spectrum's peak within 10.
void expectSoundsAtTheFret(ModuleHarness& h, const Playing& play)
{
    const long total = 44100 + 4410 + 64;
    const std::vector<float> out = outputOf(h.renderInBlocks(total, play), 1, total);
    const double expected = 261.625 * std::pow(2.0, static_cast<double>(play.fret));
    ASSERT_GT(rms(out, 4410, total), 1e-5) << "no tone";
    const double found = test_support::partialPhaseFrequency(out, 4410, total, 44100, expected);
    EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
    const double peak = peakFrequency(out, 4410, 15, 44100, 0.97 * expected, 1.03 * expected);
    EXPECT_NEAR(cents(peak, expected), 0.0, 10.0) << peak << " Hz by the spectrum's peak";
}

// With the polarisations coupled least (0.01 degree), the first partial, read from the slope of
// its phase over the second after 0.1 s, lies within 5 cents of the note, and the spectrum's peak
// agrees within 10 cents (the waveform's period does not: the strings' upper partials are
// stretched by their stiffness and the body, so the wave does not repeat). At the default coupling of 1 degree the bridge
// rotation splits every partial into a pair a rotation's worth apart (f0 / 360 either side of the
// partial, 4.8 cents for the first) around the note: the pair's centre is what StringPitch and
// RotatedPair read.
TEST_P(FirstPartial, SoundsAtTheNote)
{
    const PartialCase& c = GetParam();
    ModuleHarness h(c.create(("44100 1024 " + std::to_string(c.semitones) + " s").c_str()), 256);
    ASSERT_TRUE(h);
    h.applyValue(kModeCouplingId, 0.01f);
    Playing play;
    play.fret = static_cast<float>(c.note - 60) / 12.0f;
    play.velocity = c.velocity;
    expectSoundsAtTheFret(h, play);
}

INSTANTIATE_TEST_SUITE_P(Notes, FirstPartial, ::testing::ValuesIn(partialCases()),
                         [](const ::testing::TestParamInfo<PartialCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// --- Notes on a body resonance ---

struct ResonanceCase {
    std::string name;
    module_record* (*create)(const char*);
    int bodySize;
    int note;
};

// The notes nearest the two body resonances at the smallest, the default and the largest body
// (77.6 and 150 Hz, 97.4 and 187 Hz, 106.7 and 206 Hz), each with its neighbours, in both editions
// with a body.
std::vector<ResonanceCase> resonanceCases()
{
    struct Edition {
        const char* name;
        module_record* (*create)(const char*);
    };
    const Edition editions[] = {{"base", create_guitar_string}, {"qx1", create_guitar_string_qx1}};
    const std::pair<int, std::vector<int>> sizes[] = {
        {0, {38, 39, 40, 49, 50, 51}}, {2, {42, 43, 44, 53, 54, 55}}, {4, {44, 45, 46, 55, 56, 57}}};
    std::vector<ResonanceCase> cases;
    for (const Edition& e : editions)
        for (const auto& [size, notes] : sizes)
            for (int note : notes)
                cases.push_back({std::string(e.name) + " body size " + std::to_string(size) + " note " +
                                     std::to_string(note),
                                 e.create, size, note});
    return cases;
}

class BodyResonanceNote : public ::testing::TestWithParam<ResonanceCase> {};

// A string on a body resonance couples with it so strongly that, with the body's full dip in the
// loop, its partial splits into a pair 80 and 30 cents either side of the note, of which no
// tuning places either on it. The note sounds there all the same, read as FirstPartial reads it.
TEST_P(BodyResonanceNote, SoundsAtTheNote)
{
    const ResonanceCase& c = GetParam();
    const int open = c.note - 60 - 5;  // the fifth fret
    ModuleHarness h(c.create(("44100 1024 " + std::to_string(open) + " s").c_str()), 256);
    ASSERT_TRUE(h);
    h.applyValue(kModeCouplingId, 0.01f);
    h.applyValue(kBodySizeId, static_cast<float>(c.bodySize));
    Playing play;
    play.fret = static_cast<float>(c.note - 60) / 12.0f;
    expectSoundsAtTheFret(h, play);
}

INSTANTIATE_TEST_SUITE_P(Notes, BodyResonanceNote, ::testing::ValuesIn(resonanceCases()),
                         [](const ::testing::TestParamInfo<ResonanceCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// --- The default bridge rotation ---

class RotatedPair : public ::testing::TestWithParam<PartialCase> {};

// At the default bridge rotation of 1 degree every partial of qx1 and of the electric string is a
// pair of resonances a rotation's worth either side of the note (f0 / 360, 4.8 cents for the
// first partial), which beat at some 0.5 to 2 Hz; a phase-slope reading of one window's partial
// follows the stronger member in turn and strays by up to 10 cents. The pair is read member by member (phasePairFrequencies,
// over 1.5 s from 0.5 s, when the quickly decaying resonances that the body adds have died): its
// centre, weighted by the members' amplitudes, lies within 5 cents of the note, and the spectrum
// over 3 s, which cannot resolve the pair, agrees within 10 cents.
TEST_P(RotatedPair, CentresOnTheNote)
{
    const PartialCase& c = GetParam();
    ModuleHarness h(c.create(("44100 1024 " + std::to_string(c.semitones) + " s").c_str()), 256);
    ASSERT_TRUE(h);
    Playing play;
    play.fret = static_cast<float>(c.note - 60) / 12.0f;
    play.velocity = c.velocity;
    const long from = 22050;
    const long total = from + 3 * 44100;
    const std::vector<float> out = outputOf(h.renderInBlocks(total, play), 1, total);
    const double expected = 261.625 * std::pow(2.0, static_cast<double>(play.fret));
    ASSERT_GT(rms(out, from, total), 1e-5) << "no tone";
    const std::size_t window = std::max<std::size_t>(256, static_cast<std::size_t>(8.0 * 44100 / expected));
    const int count = static_cast<int>((66150 - window) / (window / 2) + 1);
    test_support::PartialPair pair;
    ASSERT_TRUE(test_support::phasePairFrequencies(out, from, window, window / 2, count, expected, 44100, pair));
    EXPECT_NEAR(cents(pair.centre(), expected), 0.0, 5.0)
        << "pair " << pair.lower << " Hz (" << pair.lowerLevel << ") and " << pair.upper << " Hz (" << pair.upperLevel
        << ") for " << expected << " Hz";
    const double spectrum = fundamentalPair(out, from, 17, 44100, expected);
    EXPECT_NEAR(cents(spectrum, expected), 0.0, 10.0) << spectrum << " Hz by the spectrum";
}

std::vector<PartialCase> rotatedCases()
{
    std::vector<PartialCase> cases;
    for (const PartialCase& c : partialCases())
        if (c.name.rfind("base", 0) != 0)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Notes, RotatedPair, ::testing::ValuesIn(rotatedCases()),
                         [](const ::testing::TestParamInfo<PartialCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

} // namespace

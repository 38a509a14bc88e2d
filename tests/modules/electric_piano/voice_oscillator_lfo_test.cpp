// The voice oscillator (pm_vco, pm_vco_dc_fix), its band-limited edge ring, and the voice LFO
// (pm_sync_lfo): one table of the checks every module type passes, then the edge timing, the
// period limits, the spectrum and the high-pass of the oscillator, and the clock, envelope and
// modulation behaviour of the LFO.

#include "tests/support/signals.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"

#include "modules/electric_piano/pm_sync_lfo.h"
#include "modules/electric_piano/pm_vco.h"
#include "modules/electric_piano/pm_vco_edges.h"
#include "engine/module_tree.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <complex>
#include <limits>
#include <locale>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace vco_ids = pm_vco;
namespace lfo_ids = pm_sync_lfo;

using Creator = module_record* (*)(const char*);

// A panel event: kind 1 (integer), 2 (float) or 7 (plain value).
struct Event {
    int id;
    int kind;
    float value;
};

// Where the impulses that make one step of a wave are centred: the centroid of the sample-to-sample
// differences of x over [begin, end), which hold that step's impulse alone.
double impulseCentre(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double moment = 0.0;
    double area = 0.0;
    for (std::size_t n = begin; n < end; ++n) {
        const double d = static_cast<double>(x[n]) - x[n - 1];
        moment += d * static_cast<double>(n);
        area += d;
    }
    return moment / area;
}

void applyEvent(ModuleHarness& h, const Event& e)
{
    if (e.kind == 1)
        h.applyMidi(e.id, static_cast<int>(e.value));
    else if (e.kind == 2)
        h.applyMidiFloat(e.id, e.value);
    else
        h.applyValue(e.id, e.value);
}

// Inlet signals of the table: a gate that rises every 3000 samples, a slow pitch sweep in octaves,
// a frequency modulation, and a clock of 60 edges per 6000 samples for the LFO; the LFO's
// modulation inlets (3 and 4) stay constant, since it samples them per block.
float vcoInlet(long n, int inlet)
{
    switch (inlet) {
    case 1: return n % 3000 < 1500 ? 1.0f : 0.0f;
    case 2: return static_cast<float>(0.5 * std::sin(n * 0.0007));
    case 3: return static_cast<float>(0.2 * std::sin(n * 0.013));
    default: return static_cast<float>(0.5 * std::sin(n * 0.002));
    }
}

float lfoInlet(long n, int inlet)
{
    switch (inlet) {
    case 1: return n % 100 < 50 ? 1.0f : 0.0f;
    case 2: return n % 5000 < 2500 ? 1.0f : 0.0f;
    default: return 0.5f;
    }
}

struct VoiceType {
    const char* name;    // case name
    const char* id;      // type id as scripts name it
    Creator create;
    const char* typeName;
    int inputs;
    int outputs;
    std::vector<Event> setup;      // events that bring it into the state under test
    std::vector<int> parameters;   // ids its events reach
    float (*signal)(long, int);
};

// Every id of the oscillator, octave to pw_modulator, and on_off.
const std::vector<int> kVcoParameters = [] {
    std::vector<int> ids;
    for (int id = vco_ids::kOctaveId; id <= vco_ids::kPwModulatorId; ++id)
        ids.push_back(id);
    ids.push_back(vco_ids::kOnOffId);
    return ids;
}();
const std::vector<int> kLfoParameters = {
    lfo_ids::kClockSourceId,   lfo_ids::kTempoCoarseId,  lfo_ids::kTempoFineId,  lfo_ids::kStepsId,
    lfo_ids::kWaveTypeId,      lfo_ids::kWavePolarityId, lfo_ids::kPulseWidthId, lfo_ids::kStartId,
    lfo_ids::kAltTempoId,      lfo_ids::kPhaseId,        lfo_ids::kEnvDelayId,   lfo_ids::kEnvFadeId,
    lfo_ids::kDoResetOnGateId, lfo_ids::kOnceId,         lfo_ids::kRateModId,    lfo_ids::kRateModInvId,
    lfo_ids::kAmpModId,        lfo_ids::kAmpModInvId,    lfo_ids::kOnOffId};

const std::vector<VoiceType>& voiceTypes()
{
    using namespace vco_ids;
    // Pitch events: octave (0..6), semitones (12 = none), freq_mod1 (64 = one octave per unit).
    // Wave types: 0 sine, 1 saw, 2 pulse, 3 noise (oscillator); 1 triangle, 4 smoothed random (LFO).
    static const std::vector<VoiceType> types = {
        {"vco_sine_with_sub", "pm_vco", create_pm_vco, "pm_vco", 4, 2,
         {{kWaveTypeId, 1, 0}, {kSubAmountId, 1, 100}, {kFreqMod1Id, 1, 64}, {kPitchEnvAmountId, 1, 90}},
         kVcoParameters, vcoInlet},
        {"vco_saw", "pm_vco", create_pm_vco, "pm_vco", 4, 2,
         {{kWaveTypeId, 1, 1}, {kFreqMod1Id, 1, 64}, {kFreqMod2Id, 1, 40}}, kVcoParameters, vcoInlet},
        {"vco_pulse", "pm_vco", create_pm_vco, "pm_vco", 4, 2,
         {{kWaveTypeId, 1, 2}, {kFreqMod1Id, 1, 64}, {kPulseWidthModId, 1, 100}}, kVcoParameters, vcoInlet},
        {"vco_noise", "pm_vco", create_pm_vco, "pm_vco", 4, 2, {{kWaveTypeId, 1, 3}}, kVcoParameters, vcoInlet},
        {"vco_sync_saw", "pm_vco", create_pm_vco, "pm_vco", 4, 2,
         {{kSyncOnId, 1, 1}, {kWaveTypeId, 1, 1}, {kSubAmountId, 1, 80}, {kFreqMod1Id, 1, 64}}, kVcoParameters,
         vcoInlet},
        {"vco_sync_pulse", "pm_vco", create_pm_vco, "pm_vco", 4, 2,
         {{kSyncOnId, 1, 1}, {kWaveTypeId, 1, 2}, {kSubAmountId, 1, 60}, {kFreqMod2Id, 1, 50}}, kVcoParameters,
         vcoInlet},
        {"vco_dc_fix_pulse", "pm_vco_dc_fix", create_pm_vco_dc_fix, "pm_vco", 4, 2,
         {{kWaveTypeId, 1, 2}, {kFreqMod1Id, 1, 64}, {kPulseWidthModId, 1, 60}}, kVcoParameters, vcoInlet},
        {"vco_dc_fix_sync_saw", "pm_vco_dc_fix", create_pm_vco_dc_fix, "pm_vco", 4, 2,
         {{kSyncOnId, 1, 1}, {kWaveTypeId, 1, 1}, {kSubAmountId, 1, 80}}, kVcoParameters, vcoInlet},
        {"lfo_clocked_smoothed_random", "pm_sync_lfo", create_pm_sync_lfo, "pm_sync_lfo", 4, 1,
         {{lfo_ids::kStepsId, 1, 20}, {lfo_ids::kWaveTypeId, 1, 4}, {lfo_ids::kDoResetOnGateId, 1, 1},
          {lfo_ids::kEnvDelayId, 7, 0.01f}, {lfo_ids::kEnvFadeId, 7, 0.02f}},
         kLfoParameters, lfoInlet},
        {"lfo_free_triangle", "pm_sync_lfo", create_pm_sync_lfo, "pm_sync_lfo", 4, 1,
         {{lfo_ids::kStepsId, 1, 0}, {lfo_ids::kWaveTypeId, 1, 1}, {lfo_ids::kTempoFineId, 1, 5},
          {lfo_ids::kRateModId, 1, 40}, {lfo_ids::kAmpModId, 1, 30}, {lfo_ids::kPhaseId, 7, 0.3f}},
         kLfoParameters, lfoInlet},
    };
    return types;
}

std::string initLine(int rate = 44100)
{
    return std::to_string(rate) + " 1024 m";
}

std::vector<float> renderAlone(const VoiceType& type, int block, long total)
{
    platform::seedRandom(1);  // the noise and the random start phases draw from the generator
    return module_checks::render_in_blocks(type.create(initLine().c_str()), block, total, type.signal,
                                           [&](ModuleHarness& h) {
                                               for (const Event& e : type.setup)
                                                   applyEvent(h, e);
                                           });
}

// Graphs over the registry a Lua synth interface fills: pm_sync_lfo and pm_vco_dc_fix are its own
// types, pm_vco the catalogue's.
class VoiceTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<VoiceType> {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
    }
};

TEST_P(VoiceTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const VoiceType& type = GetParam();
    build(std::string("g.add('m', '") + type.id + "', '')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('m', 1, 'out', 1)\n");
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, type.typeName);
    EXPECT_EQ(m->input_count, type.inputs);
    EXPECT_EQ(m->output_count, type.outputs);
    for (int block = 0; block < 8; ++block) {
        render(256);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_P(VoiceTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const VoiceType& type = GetParam();
    const long total = 9000;
    const std::vector<float> reference = renderAlone(type, 1024, total);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(total * type.outputs));
    bool moves = false;
    for (float x : reference) {
        ASSERT_TRUE(std::isfinite(x));
        moves = moves || x != reference[0];
    }
    EXPECT_TRUE(moves) << "the setup should make the module sound";
    for (int block : {1, 7, 64, 333, 1000}) {
        const std::vector<float> other = renderAlone(type, block, total);
        ASSERT_EQ(other.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(other[i], reference[i]) << "block " << block << " sample " << i;
    }
}

// The text a module writes reads back into a fresh module as the same text, with streams and the C
// library set to a locale whose decimal point is a comma.
TEST_P(VoiceTypes, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;

    const VoiceType& type = GetParam();
    ModuleHarness first(type.create(initLine().c_str()));
    ASSERT_TRUE(first);
    for (const Event& e : type.setup)
        applyEvent(first, e);
    // Every event goes to both types: an id meant for one lands on another setting of the other.
    static_assert(static_cast<int>(vco_ids::kFineId) == lfo_ids::kTempoCoarseId);
    first.applyMidiFloat(vco_ids::kFineId, 70.5f);              // fine tune (vco) / tempo coarse (lfo)
    first.applyValue(vco_ids::kPitchEnvAmountValueId, -0.75f);  // signed pitch envelope amount (vco only)
    first.applyValue(lfo_ids::kPhaseId, 0.25f);                 // phase (lfo only)
    first.applyValue(lfo_ids::kEnvFadeId, 0.125f);              // fade (lfo only)
    if (std::string(type.id) == "pm_sync_lfo")
        for (int id : {lfo_ids::kRateModId, lfo_ids::kAmpModId})
            first.applyMidi(id, 0);  // the LFO's modulation depths are written but never read back
    const std::string written = first.write("  ");
    ModuleHarness again(type.create(initLine().c_str()));
    EXPECT_EQ(again.read(written + "}\nrest"), "\nrest");
    EXPECT_EQ(again.write("  "), written);
    EXPECT_EQ(written.find(','), std::string::npos) << written;
}

TEST_P(VoiceTypes, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const VoiceType& type = GetParam();
    ModuleHarness h(type.create(initLine().c_str()), 64);
    ASSERT_TRUE(h);
    for (const Event& e : type.setup)
        applyEvent(h, e);
    long n = 0;
    auto run = [&](const std::string& what) {
        for (int k = 1; k <= type.inputs; ++k)
            for (int i = 0; i < 64; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = type.signal(n + i, k) * 3.0f;
        n += 64;
        h.process();
        for (int k = 1; k <= type.outputs; ++k)
            for (float x : h.out(k))
                ASSERT_TRUE(std::isfinite(x)) << what;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int id : type.parameters) {
        const std::string p = "parameter " + std::to_string(id);
        for (float v = 0.0f; v <= 127.0f; v += 7.0f) {
            h.applyMidiFloat(id, v);
            run(p + " at " + std::to_string(v));
            h.applyValue(id, v / 32.0f);
            run(p + " value " + std::to_string(v / 32.0f));
        }
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            h.applyMidiFloat(id, v);
            run(p + " panel value " + std::to_string(v));
            h.applyValue(id, v);
            run(p + " value " + std::to_string(v));
            h.applyMidi(id, v > 0 ? 2147483647 : -2147483647);
            run(p + " integer extreme");
        }
        for (const Event& e : type.setup)
            applyEvent(h, e);
        h.applyMidi(kOnOffParameterId, 1);
    }
    for (const char* bad : {"nan", "inf", "-inf", "1e30", "-1e30", "0"}) {
        h.read(h.everyValueAs(bad));
        h.record()->reset(h.record());
        for (int i = 0; i < 20; ++i)
            run(std::string("text values ") + bad);
    }
}

TEST_P(VoiceTypes, InitLinesThatCannotBeReadAreRefusedWithAMessage)
{
    const VoiceType& type = GetParam();
    module_checks::expect_init_lines_refused(
        type.create, {"", "m", "0 1024 m", "-44100 1024 m", "nan 1024 m", "inf 1024 m"}, type.id);
}

INSTANTIATE_TEST_SUITE_P(Types, VoiceTypes, ::testing::ValuesIn(voiceTypes()),
                         [](const ::testing::TestParamInfo<VoiceType>& info) { return std::string(info.param.name); });

// on_off 0: the outlet is cleared once for the block length and then left alone, the state frozen.
TEST_P(VoiceTypes, SwitchedOffClearsTheOutletOnceAndThenLeavesItAlone)
{
    const VoiceType& type = GetParam();
    ModuleHarness h(type.create(initLine().c_str()), 64);
    for (const Event& e : type.setup)
        applyEvent(h, e);
    h.process();
    h.applyMidi(kOnOffParameterId, 0);
    h.fillOut(1, 3.0f);
    h.process();
    EXPECT_EQ(h.out(1), std::vector<float>(64, 0.0f));
    h.fillOut(1, 3.0f);
    h.process();
    EXPECT_EQ(h.out(1), std::vector<float>(64, 3.0f));
    h.resize(128, 3.0f);
    h.process();
    EXPECT_EQ(h.out(1), std::vector<float>(128, 0.0f)) << "a longer block is cleared again";
    parameter_event e{};
    EXPECT_EQ(h.get(kOnOffParameterId, e), 0);
    EXPECT_EQ(e.midi_value, 0);
}

// ============================================================== the edge ring

TEST(PmVcoEdgeRing, TheImpulseIsAWindowedSincCentredThirteenSamplesIn)
{
    const float* t = pm_vco_impulse_table();
    EXPECT_EQ(t[416], 1.0f);
    for (int k = 1; k <= 13; ++k) {
        EXPECT_NEAR(t[416 + 32 * k], 0.0f, 1e-6f) << "zero crossing " << k;
        EXPECT_NEAR(t[416 - 32 * k], 0.0f, 1e-6f) << "zero crossing " << -k;
    }
    for (int k = 0; k <= 416; ++k)
        ASSERT_NEAR(t[416 - k], t[416 + k], 1e-6f) << k;
    EXPECT_NEAR(t[416 + 16], 2.0f / std::numbers::pi_v<float> * 0.5f * (std::cos(0.5f * 0.23271057f) + 1.0f), 1e-6f);
    // Summed at whole-sample spacing it integrates to a unit step, wherever the edge falls.
    for (float x : {0.0f, 0.3f, 0.71f}) {
        double sum = 0.0;
        for (int n = 0; n < 26; ++n) {
            const float position = 32.0f * (static_cast<float>(n) + x);
            const auto i = static_cast<int>(position);
            const float f = position - static_cast<float>(i);
            if (i <= 831)
                sum += (1.0f - f) * t[i] + f * t[i + 1];
        }
        EXPECT_NEAR(sum, 1.0, 0.01) << x;
    }
}

TEST(PmVcoEdgeRing, EdgesStartAtTheirFractionOrLateAtTimeNinetyNineHundredths)
{
    struct Case {
        float x;
        float time;
        std::int32_t index;
        float fraction;
    };
    for (const Case& c : {Case{0.0f, 0.0f, 0, 0.0f}, Case{0.25f, 0.25f, 8, 0.0f}, Case{0.3f, 0.3f, 9, 0.6f},
                          Case{1.0f, 0.99f, 31, 0.68f}, Case{37.5f, 0.99f, 31, 0.68f}}) {
        pm_vco_segment s{};
        pm_vco_start_edge(s, c.x, 1.0f);
        EXPECT_EQ(s.active, 1) << c.x;
        EXPECT_FLOAT_EQ(s.time, c.time) << c.x;
        EXPECT_EQ(s.table_index, c.index) << c.x;
        EXPECT_NEAR(s.fraction, c.fraction, 1e-5f) << c.x;
    }
}

// A sudden period drop finds the next edge many samples overdue: it starts late, not in the past.
TEST(PmVcoEdgeRing, AnEdgeDueAfterASuddenPeriodDropStartsLate)
{
    PmVcoEdges e;
    pm_vco_init_segment_ring(e);
    for (int n = 0; n < 60; ++n)
        pm_vco_pulse_step(e, 100.0f, 50.0f);
    EXPECT_EQ(e.current, &e.ring[1]);  // the low stretch lasts 50 samples from time 0: one edge at 50
    pm_vco_init_segment_ring(e);
    for (int n = 0; n < 40; ++n)
        pm_vco_pulse_step(e, 100.0f, 50.0f);
    pm_vco_pulse_step(e, 10.0f, 5.0f);  // 40 samples in, the stretch is now 5 long
    ASSERT_EQ(e.current, &e.ring[1]);
    // Read once since it started: one sample on from time 0.99, index 31, fraction 0.68.
    EXPECT_FLOAT_EQ(e.ring[1].time, 1.99f);
    EXPECT_EQ(e.ring[1].table_index, 63);
    EXPECT_NEAR(e.ring[1].fraction, 0.68f, 1e-6f);
}

TEST(PmVcoEdgeRing, PulseEdgesFollowTheStretchesAndSoundThirteenSamplesLater)
{
    PmVcoEdges e;
    pm_vco_init_segment_ring(e);
    std::vector<float> out;
    for (int n = 0; n < 400; ++n)
        out.push_back(pm_vco_pulse_step(e, 150.0f, 60.5f));
    // The first edge (falling: the output rises by 1) is due 89.5 samples in, the second (rising)
    // 60.5 later, the third 89.5 after that; each impulse is centred 13 samples after its edge.
    EXPECT_NEAR(impulseCentre(out, 80, 130), 89.5 + 13.0, 0.01);
    EXPECT_NEAR(impulseCentre(out, 140, 190), 150.0 + 13.0, 0.01);
    EXPECT_NEAR(impulseCentre(out, 230, 280), 239.5 + 13.0, 0.01);
    EXPECT_NEAR(out[140], 1.0f, 0.02f);
    EXPECT_NEAR(out[200], 0.0f, 0.02f);
}

// At a master restart in the low stretch the falling record is moved into the future: it carries
// a negative index and adds nothing until its time reaches 0, so the low stretch lasts its full
// length from the restart.
TEST(PmVcoEdgeRing, ARecordRescheduledIntoTheFutureStaysSilentUntilItsTime)
{
    PmVcoEdges e;
    pm_vco_init_segment_ring(e);
    e.masterPhase = 170.0f;  // the master (200 samples) restarts 30 samples from now
    std::vector<float> out;
    for (int n = 0; n < 31; ++n)
        out.push_back(pm_vco_sync_pulse_step(e, 100.0f, 50.0f, 200.0f));
    ASSERT_EQ(e.current, &e.ring[1]);
    EXPECT_EQ(e.ring[1].active, 1);
    EXPECT_FLOAT_EQ(e.ring[1].time, -49.0f);  // rescheduled to -50 at the restart, read once
    EXPECT_LT(e.ring[1].table_index, 0);
    for (int n = 31; n < 120; ++n)
        out.push_back(pm_vco_sync_pulse_step(e, 100.0f, 50.0f, 200.0f));
    for (int n = 0; n <= 80; ++n)
        ASSERT_NEAR(out[static_cast<std::size_t>(n)], 0.0f, 1e-6f) << n;
    EXPECT_NEAR(impulseCentre(out, 81, 119), 80.0 + 13.0, 0.01);
    EXPECT_NEAR(out[119], 1.0f, 0.02f);
}

// --- pm_vco module helpers ---

std::vector<float> play(ModuleHarness& h, int frames, float pitch = 0.0f, float widthInput = 0.0f)
{
    std::vector<float> out;
    h.resize(1024);
    for (int done = 0; done < frames; done += 1024) {
        const int n = std::min(1024, frames - done);
        h.setIn(2, pitch);
        h.setIn(4, widthInput);
        h.process(n);
        out.insert(out.end(), h.out(1).begin(), h.out(1).begin() + n);
    }
    return out;
}

// The Hann-windowed amplitude of x[begin, begin + length) at one frequency.
double amplitudeAt(const std::vector<float>& x, std::size_t begin, std::size_t length, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double window = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double w = test_support::periodicHann(n, length);
        sum += w * x[begin + n] * std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(n) / rate);
        window += w;
    }
    return 2.0 * std::abs(sum) / window;
}

double meanOf(const std::vector<float>& x, std::size_t begin, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t n = begin; n < end; ++n)
        sum += x[n];
    return sum / static_cast<double>(end - begin);
}

// Sizes of the steps of a wave (band-limited edges), measured across each edge's 26 samples after
// removing the ramp `slope` per sample between edges.
std::vector<float> stepSizes(const std::vector<float>& x, std::size_t begin, float slope)
{
    std::vector<float> steps;
    for (std::size_t n = begin + 16; n + 17 < x.size(); ++n) {
        const float d = x[n + 1] - x[n] - slope;
        if (std::fabs(d) < 0.1f)
            continue;
        // The steepest sample of this edge: the centre.
        std::size_t centre = n;
        while (centre + 1 < x.size() && std::fabs(x[centre + 2] - x[centre + 1] - slope) > std::fabs(x[centre + 1] - x[centre] - slope))
            ++centre;
        steps.push_back(x[centre + 16] - x[centre - 15] - 31.0f * slope);
        n = centre + 16;
    }
    return steps;
}

// ============================================================== pm_vco

// The output lags the control values by the impulse centre: with the width at half the period, the
// first falling edge is due half a period (84.28 samples at 44.1 kHz) after the wave is selected and
// its step is centred 13 samples later.
TEST(PmVco, TheOutputLagsTheControlValuesByThirteenSamples)
{
    ModuleHarness h(create_pm_vco("44100 1024 v"));
    h.applyMidi(vco_ids::kPulseWidthId, 127);  // width 0.5
    h.record()->reset(h.record());
    h.applyMidi(vco_ids::kWaveTypeId, 2);
    const std::vector<float> out = play(h, 400);
    const double half = 44100.0 / 261.6256 / 2.0;
    EXPECT_NEAR(impulseCentre(out, 75, 125), half + 13.0, 0.01);
}

TEST(PmVco, SubAmountAlternatesTheEdgeHeightsOneOctaveDown)
{
    for (int wave : {1, 2}) {
        ModuleHarness h(create_pm_vco("44100 1024 v"));
        h.read(" sub_amount 0.5 pulse_width 0.5 semitones -12 wave_type " + std::to_string(wave) + " }");
        h.record()->reset(h.record());
        const std::vector<float> out = play(h, 6000);
        const float period = 44100.0f / 130.8128f;
        const std::vector<float> steps = stepSizes(out, 2000, wave == 1 ? 1.0f / period : 0.0f);
        std::vector<float> down;
        for (float s : steps)
            if (s < 0.0f)
                down.push_back(-s);
        ASSERT_GE(down.size(), 6u) << wave;
        const bool firstTall = down[0] > 1.0f;
        for (std::size_t k = 0; k < down.size(); ++k)
            EXPECT_NEAR(down[k], (k % 2 == 0) == firstTall ? 1.5f : 0.5f, 0.05f) << "wave " << wave << " edge " << k;
        if (wave == 2) {
            for (float s : steps) {
                if (s > 0.0f) {
                    EXPECT_NEAR(s, 1.0f, 0.03f) << "falling edges keep their height";
                }
            }
        }
    }
}

// Periods below 4 samples are held at 4 (saw, pulse and the synchronised slave), the master at 5:
// at the top of the range the waves repeat exactly every 4 or 5 samples.
TEST(PmVco, PeriodsAreHeldAtFourSamplesAndTheMasterAtFive)
{
    struct Case {
        const char* name;
        int wave;
        int sync;
        std::size_t period;
    };
    for (const Case& c : {Case{"saw", 1, 0, 4}, Case{"pulse", 2, 0, 4}, Case{"sync saw", 1, 1, 5},
                          Case{"sync pulse", 2, 1, 5}}) {
        ModuleHarness h(create_pm_vco("44100 1024 v"));
        h.applyMidi(vco_ids::kOctaveId, 6);
        h.applyMidi(vco_ids::kSemitonesId, 127);
        h.applyMidi(vco_ids::kSyncOnId, c.sync);
        h.applyMidi(vco_ids::kWaveTypeId, c.wave);
        h.record()->reset(h.record());
        const std::vector<float> out = play(h, 3000);
        float swing = 0.0f;
        for (std::size_t n = 2000; n < 2400; ++n) {
            ASSERT_NEAR(out[n], out[n + c.period], 2e-3f) << c.name << " sample " << n;
            swing = std::max(swing, std::fabs(out[n] - out[n + 1]));
        }
        EXPECT_GT(swing, 0.05f) << c.name << " still moves";
        if (c.period == 4) {
            EXPECT_GT(std::fabs(out[2000] - out[2002]), 0.05f) << c.name << " is no shorter than 4";
        }
    }
}

// The pulse width in samples stays between 2 and the period - 2 however far the width input pushes
// it: the part of the period spent high ends just inside 0 and 1. (Measured on the wave without its
// integrator's leak, rebuilt from the output: z[n] = z[n-1] + y[n] - leak y[n-1].)
TEST(PmVco, PulseWidthStaysTwoSamplesInsideThePeriod)
{
    for (float push : {-20.0f, 20.0f}) {
        ModuleHarness h(create_pm_vco("44100 1024 v"));
        h.applyMidi(vco_ids::kPulseWidthModId, 127);
        h.applyMidi(vco_ids::kWaveTypeId, 2);
        const std::vector<float> out = play(h, 40000, 0.0f, push);
        const double start = 0.5 * 0.01 + 0.2;  // the integrator at selection: the low level is -start
        std::vector<float> ideal(out.size());
        double z = start;
        double previous = start;
        for (std::size_t n = 0; n < out.size(); ++n) {
            const double y = -static_cast<double>(out[n]);
            z += y - 0.999995 * previous;
            previous = y;
            ideal[n] = static_cast<float>(-z);
        }
        const double period = 44100.0 / 261.6256;
        const double high = meanOf(ideal, 1000, 1000 + static_cast<std::size_t>(period * 200)) + start;
        EXPECT_NEAR(high, push > 0 ? 1.0 - 2.0 / period : 2.0 / period, 0.002) << push;
    }
}

// A saw of 2637 Hz at 48 kHz: everything the FFT finds between the harmonics below 15 kHz (where
// the harmonics above the Nyquist frequency would fold; a trivial saw puts them 30 dB down) stays
// 70 dB below the fundamental.
TEST(PmVco, AHighSawHasNoAliasAboveMinusSeventyDecibels)
{
    const double rate = 48000.0;
    ModuleHarness h(create_pm_vco("48000 1024 v"));
    h.applyMidi(vco_ids::kOctaveId, 6);      // +3 octaves
    h.applyMidi(vco_ids::kSemitonesId, 16);  // +4 semitones: E7
    h.applyMidi(vco_ids::kWaveTypeId, 1);
    h.record()->reset(h.record());
    const std::vector<float> out = play(h, 40000);
    const std::size_t size = 16384;
    std::vector<float> window(size);
    for (std::size_t n = 0; n < size; ++n)
        window[n] = out[20000 + n] * static_cast<float>(test_support::periodicHann(n, size));
    const std::vector<double> bins = test_support::magnitudes(window, size);
    const double f0 = 261.6256 * std::exp2(40.0 / 12.0);
    const double binHz = rate / static_cast<double>(size);
    const double fundamental = bins[static_cast<std::size_t>(std::lround(f0 / binHz))];
    double worst = 0.0;
    double worstHz = 0.0;
    for (std::size_t k = static_cast<std::size_t>(100.0 / binHz); k * binHz < 15000.0; ++k) {
        const double hz = static_cast<double>(k) * binHz;
        const double harmonic = std::round(hz / f0) * f0;
        if (std::fabs(hz - harmonic) < 20.0 * binHz)  // the harmonic's own window leakage (58 Hz)
            continue;
        if (bins[k] > worst) {
            worst = bins[k];
            worstHz = hz;
        }
    }
    EXPECT_LT(test_support::decibels(worst / fundamental), -70.0) << "at " << worstHz << " Hz";
}

// A pulse whose width moves after selection drifts off centre; pm_vco_dc_fix takes the offset
// out with a high-pass two octaves below the note and keeps the note itself.
TEST(PmVco, TheDcFixVariantRemovesTheOffsetAndKeepsTheNote)
{
    std::vector<float> outs[2];
    for (int fix = 0; fix < 2; ++fix) {
        ModuleHarness h((fix ? create_pm_vco_dc_fix : create_pm_vco)("44100 1024 v"));
        EXPECT_STREQ(h.record()->type_name, "pm_vco");
        h.applyMidi(vco_ids::kWaveTypeId, 2);      // centred for the width 0.2 ...
        h.applyMidi(vco_ids::kPulseWidthId, 127);  // ... then widened to 0.5
        outs[fix] = play(h, 20000);
    }
    const std::size_t span = static_cast<std::size_t>(44100.0 / 261.6256 * 50.0);
    EXPECT_GT(meanOf(outs[0], 10000, 10000 + span), 0.25);
    EXPECT_NEAR(meanOf(outs[1], 10000, 10000 + span), 0.0, 0.02);
    const double plain = amplitudeAt(outs[0], 10000, 8192, 261.6256, 44100.0);
    const double fixed = amplitudeAt(outs[1], 10000, 8192, 261.6256, 44100.0);
    EXPECT_GT(plain, 0.5);
    EXPECT_NEAR(fixed / plain, 1.0, 0.1);
}

TEST(PmVco, AnOctaveChangeGlidesOverAHundredControlTicks)
{
    ModuleHarness h(create_pm_vco("44100 1024 v"));
    h.applyMidi(vco_ids::kWaveTypeId, 0);
    h.applyMidi(vco_ids::kOctaveId, 4);  // one octave up, from the next tick on
    const std::vector<float> out = play(h, 12000);
    auto frequencyNear = [&](std::size_t at) {
        std::size_t n = at;
        while (!(out[n] <= 0.0f && out[n + 1] > 0.0f))
            ++n;
        std::size_t m = n + 1;
        while (!(out[m] <= 0.0f && out[m + 1] > 0.0f))
            ++m;
        return 44100.0 / static_cast<double>(m - n);
    };
    EXPECT_NEAR(frequencyNear(2000), 261.6256 / 0.75, 10.0);  // the period half way there
    EXPECT_NEAR(frequencyNear(6000), 523.25, 12.0);
}

// A rising gate starts the pitch envelope: pitch_env_amount octaves up, back to the note over
// trunc(0.025 x rate x time) control ticks (11 at the shortest time: 451 samples). Below 0.02
// octaves the envelope is off.
TEST(PmVco, TheGateStartsADecayingPitchEnvelope)
{
    struct Case {
        float amount;
        double firstCycleLow;  // samples
        double firstCycleHigh;
    };
    const double period = 44100.0 / 261.6256;
    // One octave up, reached through the 40-sample period glide and decaying from the first tick.
    for (const Case& c : {Case{1.0f, period / 2.0, 0.65 * period}, Case{0.015f, period - 1.0, period + 1.0}}) {
        ModuleHarness h(create_pm_vco("44100 1024 v"));
        h.applyValue(vco_ids::kPitchEnvAmountValueId, c.amount);  // plain amount
        h.applyMidi(vco_ids::kPitchEnvTimeId, 0);                 // the shortest time, 0.01 s
        h.applyMidi(vco_ids::kWaveTypeId, 0);
        h.resize(2000);
        h.setIn(1, 1.0f);
        h.process();
        const std::vector<float>& out = h.out(1);
        std::vector<std::size_t> rises;
        for (std::size_t n = 0; n + 1 < out.size(); ++n)
            if (out[n] <= 0.0f && out[n + 1] > 0.0f)
                rises.push_back(n);
        ASSERT_GE(rises.size(), 8u);
        EXPECT_GT(static_cast<double>(rises[0]) + 1.0, c.firstCycleLow) << c.amount;
        EXPECT_LT(static_cast<double>(rises[0]) + 1.0, c.firstCycleHigh) << c.amount;
        EXPECT_NEAR(static_cast<double>(rises.back() - rises[rises.size() - 2]), period, 1.5) << c.amount;
    }
}

TEST(PmVco, SubAmountInTheTextSetsTheSyncRatioAndItsAbsenceKeepsIt)
{
    ModuleHarness h(create_pm_vco("44100 1024 v"));
    h.applyMidi(vco_ids::kSyncRatioId, 90);
    parameter_event e{};
    h.get(vco_ids::kSyncRatioId, e);
    EXPECT_EQ(e.midi_value, 90);
    h.read(" octave 1 }");
    h.get(vco_ids::kSyncRatioId, e);
    EXPECT_EQ(e.midi_value, 90);
    h.read(" sub_amount 0.5 }");
    h.get(vco_ids::kSyncRatioId, e);
    const int subPosition = e.midi_value;
    h.get(vco_ids::kSubAmountId, e);
    EXPECT_EQ(subPosition, e.midi_value);
    EXPECT_NE(subPosition, 90);
    EXPECT_EQ(h.get(77, e), 0);
    EXPECT_EQ(e.midi_value, 0);
}

// ============================================================== pm_sync_lfo

// Renders with inlet k's sample n from `signal`.
std::vector<float> lfoPlay(ModuleHarness& h, long frames, const std::function<float(long, int)>& signal)
{
    std::vector<float> out;
    h.resize(512);
    for (long done = 0; done < frames; done += 512) {
        const int n = static_cast<int>(std::min<long>(512, frames - done));
        for (int k = 1; k <= 4; ++k)
            for (int i = 0; i < n; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = signal(done + i, k);
        h.process(n);
        out.insert(out.end(), h.out(1).begin(), h.out(1).begin() + n);
    }
    return out;
}

float silence(long, int)
{
    return 0.0f;
}

TEST(PmSyncLfo, WithoutAClockTheDefaultHoldsTheWaveAtItsStart)
{
    ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
    parameter_event e{};
    h.get(lfo_ids::kClockSourceId, e);
    EXPECT_EQ(e.midi_value, 1);  // steps 14 ("1", 240 edges) takes the clock from inlet 1
    for (float x : lfoPlay(h, 2000, silence))
        ASSERT_EQ(x, 0.0f);
}

// Free running at 120 BPM and 48 kHz: one cycle per beat (24,000 samples); the own clock's 240th
// rising edge per beat starts the next cycle.
TEST(PmSyncLfo, FreeRunningPlaysOneCyclePerBeatOfItsOwnTempo)
{
    ModuleHarness h(create_pm_sync_lfo("48000 1024 l"));
    h.applyMidi(lfo_ids::kStepsId, 0);
    const std::vector<float> out = lfoPlay(h, 60000, silence);
    EXPECT_NEAR(out[6000], 1.0f, 0.01f);
    EXPECT_NEAR(out[18000], -1.0f, 0.01f);
    EXPECT_NEAR(out[24050 + 6000], 1.0f, 0.01f);
    EXPECT_NEAR(out[24050 + 18000], -1.0f, 0.01f);
}

// Steps 20 (the "1/4" division): 60 clock edges per cycle. When the clock doubles its rate half way
// through a cycle, the next edge re-times the phase so that the cycle still ends on its 60th edge.
TEST(PmSyncLfo, EachEdgeRetimesTheCycleToEndOnItsLastEdge)
{
    ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
    h.applyMidi(lfo_ids::kStepsId, 20);
    const auto clock = [](long n, int k) -> float {
        if (k != 1)
            return 0.0f;
        return n < 15000 ? (n % 100 < 50 ? 1.0f : 0.0f) : ((n - 15000) % 50 < 25 ? 1.0f : 0.0f);
    };
    const std::vector<float> out = lfoPlay(h, 20000, clock);
    // The cycle from the edge at 6000 runs at 100 samples per edge.
    EXPECT_NEAR(out[6000 + 1500], 1.0f, 0.01f);
    EXPECT_NEAR(out[6000 + 4500], -1.0f, 0.01f);
    // The cycle from 12000: half done at 15000, the other half over 30 edges of 50 samples.
    EXPECT_NEAR(out[15000], 0.0f, 0.02f);
    EXPECT_NEAR(out[16499], 0.0f, 0.02f);
    EXPECT_NEAR(out[16500 + 750], 1.0f, 0.01f);  // the next cycle at the new rate
}

TEST(PmSyncLfo, StartPhaseIsRandomBelowThePhaseUnlessResetOnGateIsSet)
{
    platform::seedRandom(7);
    std::vector<float> starts;
    for (int k = 0; k < 8; ++k) {
        ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
        h.applyValue(lfo_ids::kPhaseId, 0.5f);
        starts.push_back(lfoPlay(h, 10, silence)[5]);
        EXPECT_GE(starts.back(), 0.0f);  // the sine between phases 0 and 0.5
    }
    EXPECT_NE(*std::min_element(starts.begin(), starts.end()), *std::max_element(starts.begin(), starts.end()));

    ModuleHarness exact(create_pm_sync_lfo("44100 1024 l"));
    exact.applyMidi(lfo_ids::kWaveTypeId, 1);
    exact.applyMidi(lfo_ids::kDoResetOnGateId, 1);
    exact.applyValue(lfo_ids::kPhaseId, 0.5f);
    const float squareWidth = 0.05f + 0.007086614f * 64.0f;
    EXPECT_FLOAT_EQ(lfoPlay(exact, 10, silence)[5], -2.0f / squareWidth * 0.5f + 1.0f);
}

// Once: after one full cycle the outlet holds the value at the start phase until a gate restarts it.
TEST(PmSyncLfo, OnceHoldsTheStartValueAfterOneCycleUntilTheGateRestartsIt)
{
    ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
    h.applyMidi(lfo_ids::kStepsId, 20);
    h.applyMidi(lfo_ids::kWaveTypeId, 1);
    h.applyMidi(lfo_ids::kOnceId, 1);
    parameter_event e{};
    h.get(lfo_ids::kDoResetOnGateId, e);
    EXPECT_EQ(e.midi_value, 1) << "once brings do_reset_on_gate with it";
    const auto signal = [](long n, int k) -> float {
        if (k == 1)
            return n % 10 < 5 ? 1.0f : 0.0f;  // 60 edges in 600 samples
        if (k == 2)
            return (n >= 1000 && n < 1005) || (n >= 4000 && n < 4005) ? 1.0f : 0.0f;
        return 0.0f;
    };
    const std::vector<float> out = lfoPlay(h, 5000, signal);
    EXPECT_NEAR(out[1000 + 300], -1.0f, 0.05f);  // the triangle's turn
    for (std::size_t n = 1000 + 620; n < 4000; ++n)
        ASSERT_NEAR(out[n], 1.0f, 1e-3f) << n;
    EXPECT_NEAR(out[4000 + 300], -1.0f, 0.05f) << "the gate restarts it";
}

TEST(PmSyncLfo, TheGateStartsTheDelayAndTheFadeIn)
{
    const auto gate = [](long n, int k) -> float { return k == 2 && n >= 10 ? 1.0f : 0.0f; };
    ModuleHarness delayed(create_pm_sync_lfo("44100 1024 l"));
    delayed.applyMidi(lfo_ids::kWaveTypeId, 2);  // the square stands at +1 without a clock
    delayed.applyValue(lfo_ids::kEnvDelayId, 0.1f);
    std::vector<float> out = lfoPlay(delayed, 5000, gate);
    EXPECT_EQ(out[9], 1.0f);
    for (std::size_t n = 10; n <= 10 + 4410; ++n)
        ASSERT_EQ(out[n], 0.0f) << n;
    EXPECT_EQ(out[10 + 4411], 1.0f);

    ModuleHarness fading(create_pm_sync_lfo("44100 1024 l"));
    fading.applyMidi(lfo_ids::kWaveTypeId, 2);
    fading.applyValue(lfo_ids::kEnvFadeId, 1.0f);
    out = lfoPlay(fading, 50000, gate);
    EXPECT_EQ(out[10], 0.0f);
    EXPECT_NEAR(out[11], 1.0f / 44100.0f, 1e-7f);
    EXPECT_NEAR(out[10 + 22050], 0.5f, 1e-3f);
    EXPECT_NEAR(out[10 + 44100], 1.0f, 1e-3f);
    EXPECT_EQ(out[10 + 44102], 1.0f);
}

TEST(PmSyncLfo, AmplitudeModulationIsExponential)
{
    struct Case {
        int inverted;
        float expected;
    };
    for (const Case& c : {Case{0, 2.0f}, Case{1, 0.5f}}) {
        ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
        h.applyMidi(lfo_ids::kWaveTypeId, 2);
        h.applyMidi(lfo_ids::kAmpModId, 64);  // 1
        h.applyMidi(lfo_ids::kAmpModInvId, c.inverted);
        const std::vector<float> out = lfoPlay(h, 100, [](long, int k) { return k == 3 ? 1.0f : 0.0f; });
        EXPECT_FLOAT_EQ(out[50], c.expected) << c.inverted;
    }
}

TEST(PmSyncLfo, UnknownWaveTypesPlayTheTriangle)
{
    std::vector<float> outs[2];
    int k = 0;
    for (int wave : {1, 9}) {
        ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
        h.applyMidi(lfo_ids::kStepsId, 0);
        h.applyMidi(lfo_ids::kWaveTypeId, wave);
        outs[k++] = lfoPlay(h, 30000, silence);
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_NEAR(*std::min_element(outs[0].begin(), outs[0].end()), -1.0f, 0.01f);
    EXPECT_NEAR(*std::max_element(outs[0].begin(), outs[0].end()), 1.0f, 0.01f);
}

// Switching do_reset_on_gate off asks the module and all its polyphonic copies to restart together
// at their next block.
TEST(PmSyncLfo, TheCopiesRestartTogetherWhenResetOnGateIsSwitchedOff)
{
    ModuleHarness master(create_pm_sync_lfo("44100 1024 l"), 300);
    ModuleHarness copy(create_pm_sync_lfo("44100 1024 l"), 300);
    ASSERT_EQ(module_enslave(master.record(), copy.record()), 1);
    for (ModuleHarness* h : {&master, &copy})
        h->applyMidi(lfo_ids::kStepsId, 0);
    copy.process();  // the copy runs ahead of its master
    master.process(100);
    copy.process(100);
    EXPECT_NE(master.out(1)[99], copy.out(1)[99]);
    master.applyMidi(lfo_ids::kDoResetOnGateId, 0);
    master.process(100);
    copy.process(100);
    EXPECT_EQ(master.out(1)[0], 0.0f);  // both back at the start phase of the sine
    EXPECT_EQ(copy.out(1)[0], 0.0f);
    EXPECT_EQ(master.out(1)[99], copy.out(1)[99]);
}

TEST(PmSyncLfo, AltTempoSetsCoarseAndFineAndStepsAreHeldToTheTable)
{
    ModuleHarness h(create_pm_sync_lfo("44100 1024 l"));
    h.applyValue(lfo_ids::kAltTempoId, 97.35f);
    parameter_event e{};
    h.get(lfo_ids::kTempoCoarseId, e);
    EXPECT_EQ(e.midi_value, 96);  // reported as coarse - 1
    h.get(lfo_ids::kTempoFineId, e);
    EXPECT_EQ(e.midi_value, 3);
    h.applyMidi(lfo_ids::kStepsId, 99);
    h.get(lfo_ids::kStepsId, e);
    EXPECT_EQ(e.midi_value, 24);
    h.applyMidi(lfo_ids::kStepsId, -3);
    h.get(lfo_ids::kStepsId, e);
    EXPECT_EQ(e.midi_value, 0);
    h.get(lfo_ids::kClockSourceId, e);
    EXPECT_EQ(e.midi_value, 0);
    EXPECT_EQ(h.get(lfo_ids::kStartId, e), 1);
}

} // namespace

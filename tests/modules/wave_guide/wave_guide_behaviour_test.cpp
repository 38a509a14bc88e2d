// What the wave-guide modules do: a tube's echo timing and tuning from its length at two rates,
// its damping parameter, the junctions of tube4 and the reverb, energy decaying in closed networks,
// the organ choosing its pipe by pitch and speaking at the note on its fundamental, and the
// flute's fingering changing its pitch with cross-faded tone holes, and inputs that are not finite
// leaving the flute and the organ as they were.

#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"
#include "tests/support/nonfinite_burst.h"
#include "tests/support/signals.h"
#include "tests/support/pitch_measures.h"

#include "engine/module.h"
#include "modules/wave_guide/jet_instruments.h"
#include "modules/wave_guide/jet_pipe.h"
#include "modules/wave_guide/resonator_module.h"
#include "modules/wave_guide/tubes.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using test_support::dftMagnitude;
using test_support::rms;

// The frequency of the largest magnitude between `low` and `high`: a search in steps of 1 % of the
// frequency, refined around the best in steps of `step` Hz.
double peakFrequency(const std::vector<float>& x, double rate, double low, double high, double step = 1.0)
{
    const auto magnitude = [&](double f) { return dftMagnitude(x, f, rate); };
    const double coarse = test_support::loudestFrequency(magnitude, low, high, [](double f) { return f * 1.01; });
    return test_support::loudestFrequency(magnitude, coarse / 1.012, coarse * 1.012, [step](double f) { return f + step; });
}

// The cells of a cylinder's line, computed as the engine does (single precision).
int lineCells(float rate, float length)
{
    return static_cast<int>((0.0029108692f * rate) * length) * 2 + 2;
}

std::string tubeLine(float rate, float length, int ending)
{
    return std::to_string(rate) + " 1024 0.01 " + std::to_string(length) + " " + std::to_string(ending) + " t";
}

// The response of a module with one input to a unit impulse at sample 0.
std::vector<float> impulseResponse(ModuleHarness& h, long total)
{
    return h.renderInBlocks(total, [](long n, int) { return n == 0 ? 1.0f : 0.0f; });
}

struct EchoCase {
    const char* name;
    float rate;
    float length;
};

class TubeEchoes : public ::testing::TestWithParam<EchoCase> {};

// A closed tube returns the impulse after half a line, reflected by 0.99; the next echo follows
// one round trip (N - 2 samples) later, negated by the driven left end and damped there once.
TEST_P(TubeEchoes, ArriveAfterHalfTheLineThenEveryRoundTrip)
{
    const EchoCase& c = GetParam();
    ModuleHarness h(create_tube(tubeLine(c.rate, c.length, 0).c_str()), 64);
    ASSERT_TRUE(h);
    h.read("damping_coef 0.5\n}");
    const int n = lineCells(c.rate, c.length);
    const int first = n / 2 - 1;
    const int second = first + n - 2;
    const std::vector<float> out = impulseResponse(h, second + 10);
    for (int i = 0; i <= second; ++i) {
        if (i == first)
            EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(i)], 0.99f);
        else if (i == second)
            EXPECT_NEAR(out[static_cast<std::size_t>(i)], -0.99f * 0.5f * 0.99f, 1e-6f);
        else
            EXPECT_NEAR(out[static_cast<std::size_t>(i)], 0.0f, 1e-9f) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, TubeEchoes,
                         ::testing::Values(EchoCase{"half_metre_at_44100", 44100.0f, 0.5f},
                                           EchoCase{"half_metre_at_48000", 48000.0f, 0.5f},
                                           EchoCase{"two_metres_at_96000", 96000.0f, 2.0f},
                                           EchoCase{"zero_length_two_cells", 44100.0f, 0.0f}),
                         [](const ::testing::TestParamInfo<EchoCase>& info) { return std::string(info.param.name); });

// Until the damping is set, the wave returning to the driven end is cut: one pass, no resonance.
TEST(Tube, FreshTubePassesTheSignalOnce)
{
    ModuleHarness h(create_tube(tubeLine(44100.0f, 0.3f, 0).c_str()), 256);
    const std::vector<float> out = impulseResponse(h, 2000);
    int pulses = 0;
    for (float x : out)
        pulses += std::fabs(x) > 1e-9f;
    EXPECT_EQ(pulses, 1);
}

struct TuningCase {
    const char* name;
    float rate;
    int ending;
    double roundTrips;  // fundamental = rate / (roundTrips × (N - 2))
};

class TubeTuning : public ::testing::TestWithParam<TuningCase> {};

// The lossless tube rings at its length's fundamental: a quarter wave when closed (odd harmonics
// only), a half wave when open.
TEST_P(TubeTuning, FundamentalFollowsLengthAndEnding)
{
    const TuningCase& c = GetParam();
    ModuleHarness h(create_tube(tubeLine(c.rate, 1.0f, c.ending).c_str()), 512);
    h.read("damping_coef 1\n}");
    const std::vector<float> out = impulseResponse(h, 32768);
    const double f0 = c.rate / (c.roundTrips * (lineCells(c.rate, 1.0f) - 2));
    EXPECT_NEAR(peakFrequency(out, c.rate, 0.5 * f0, 1.5 * f0, 0.25), f0, 0.03 * f0);
    if (c.ending == 0) {
        EXPECT_LT(dftMagnitude(out, 2.0 * f0, c.rate), 0.1 * dftMagnitude(out, 3.0 * f0, c.rate)) << "even harmonic";
    } else {
        EXPECT_GT(dftMagnitude(out, 2.0 * f0, c.rate), 0.3 * dftMagnitude(out, f0, c.rate)) << "no second harmonic";
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, TubeTuning,
                         ::testing::Values(TuningCase{"closed_at_44100", 44100.0f, 0, 2.0},
                                           TuningCase{"open_at_44100", 44100.0f, 1, 1.0},
                                           TuningCase{"closed_at_48000", 48000.0f, 0, 2.0},
                                           TuningCase{"open_at_48000", 48000.0f, 1, 1.0}),
                         [](const ::testing::TestParamInfo<TuningCase>& info) { return std::string(info.param.name); });

// The damping's MIDI value reads back one lower for most values (truncation); 0 reads 0 and 127
// reads 125. A load within a relative 1e-5 of the present value changes nothing.
TEST(Tube, DampingParameterMapsAndReadsBack)
{
    ModuleHarness h(create_tube(tubeLine(44100.0f, 0.3f, 1).c_str()));
    const struct {
        int set;
        int read;
    } cases[] = {{0, 0}, {1, 0}, {20, 19}, {64, 63}, {100, 99}, {126, 125}, {127, 125}};
    for (const auto& c : cases) {
        h.applyMidi(resonator_module::kDampingCoefId, c.set);
        parameter_event e{};
        ASSERT_EQ(h.get(resonator_module::kDampingCoefId, e), 0);
        EXPECT_EQ(e.midi_value, c.read) << "set " << c.set;
    }
    parameter_event other{};
    EXPECT_EQ(h.get(2, other), 1);
    h.read("damping_coef 0.5\n}");
    EXPECT_EQ(resonator_network_of(h.record()).damping, 0.5f);
    h.read("damping_coef 0.500004\n}");
    EXPECT_EQ(resonator_network_of(h.record()).damping, 0.5f);
    h.read("damping_coef 0.6\nunknown 3\n}");
    EXPECT_EQ(resonator_network_of(h.record()).damping, 0.6f);
    EXPECT_EQ(h.write("  "), "   damping_coef 0.6\n");
    h.read("damping_coef inf\n}");
    EXPECT_EQ(resonator_network_of(h.record()).damping, 1.0f) << "a wave never grows on a round trip";
}

// tube4 with four equal radii has transparent junctions: the impulse arrives after the four
// half-lines, tripled. Steps in radius scatter by the area ratio.
TEST(Tube4, EqualRadiiAreTransparentAndStepsScatterByArea)
{
    ModuleHarness h(create_tube4("44100 1024 0.01 0.2 0.01 0.3 0.01 0.1 0.01 0.4 0 t"), 128);
    ASSERT_TRUE(h);
    int arrival = 0;
    for (float length : {0.2f, 0.3f, 0.1f, 0.4f})
        arrival += lineCells(44100.0f, length) / 2 - 1;
    const std::vector<float> out = impulseResponse(h, arrival + 5);
    for (int i = 0; i < arrival; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(arrival)], 3.0f * 0.99f);
    for (const t_resonator_node& node : resonator_network_of(h.record()).nodes)
        EXPECT_EQ(node.scatter, 0.0f);

    ModuleHarness steps(create_tube4("44100 1024 0.01 0.2 0.02 0.3 0.005 0.1 0.01 0.4 1 t"));
    const std::vector<t_resonator_node>& nodes = resonator_network_of(steps.record()).nodes;
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_NEAR(nodes[0].scatter, (1.0 - 4.0) / (1.0 + 4.0), 1e-6);
    EXPECT_NEAR(nodes[1].scatter, (4.0 - 0.25) / (4.0 + 0.25), 1e-6);
    EXPECT_NEAR(nodes[2].scatter, (0.25 - 1.0) / (0.25 + 1.0), 1e-6);
}

// Sum of squares over consecutive windows of a response.
std::vector<double> windowEnergies(const std::vector<float>& x, std::size_t window)
{
    std::vector<double> energies;
    for (std::size_t start = 0; start + window <= x.size(); start += window) {
        double e = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            e += static_cast<double>(x[i]) * x[i];
        energies.push_back(e);
    }
    return energies;
}

// Closed networks lose energy only at their walls and open ends: the ringing falls away window
// after window and never grows.
TEST(WaveGuideNetworks, EnergyDecaysInAClosedNetwork)
{
    struct Case {
        const char* name;
        module_record* (*create)(const char*);
        const char* line;
    };
    for (const Case& c : {Case{"closed tube4", create_tube4, "44100 1024 0.01 0.2 0.02 0.3 0.005 0.1 0.01 0.4 0 t"},
                          Case{"reverb", create_reverb, "44100 1024 0.01 3 0.02 5 0.015 7 r"}}) {
        ModuleHarness h(c.create(c.line), 1024);
        ASSERT_TRUE(h) << c.name;
        h.read("damping_coef 1\n}");
        const std::vector<double> e = windowEnergies(impulseResponse(h, 44100 * 3), 11025);
        ASSERT_GT(e[1], 0.0) << c.name;
        for (std::size_t i = 2; i < e.size(); ++i)
            EXPECT_LT(e[i], e[i - 1]) << c.name << " window " << i;
        EXPECT_LT(e.back(), 0.5 * e[1]) << c.name;
    }
}

// The reverb's junction: equal radii give each branch 2/3; the first output sample of a unit flow is
// the flow times the junction's input gain (the negated pressure it makes).
TEST(Reverb, JunctionSharesByAdmittanceAndOutputIsTheNegatedPressure)
{
    ModuleHarness h(create_reverb("44100 1024 0.01 3 0.01 5 0.01 7 r"));
    ASSERT_TRUE(h);
    const t_resonator& network = resonator_network_of(h.record());
    ASSERT_EQ(network.nodes.size(), 1u);
    for (const t_node_branch& b : network.nodes[0].branches)
        EXPECT_NEAR(b.coefficient, 2.0f / 3.0f, 1e-6f);
    const float y = 0.01f * 0.01f * 0.0076206373f;
    const float gain = 1.0f / ((131.22261f / (0.01f * 0.01f)) * (3.0f * y));
    EXPECT_NEAR(network.nodes[0].input_gain, gain, 1e-6f * gain);
    const std::vector<float> out = impulseResponse(h, 4);
    EXPECT_NEAR(out[0], gain, 1e-6f * gain);
}

// --- The jet-driven instruments ---

// Renders `blocks` blocks of 256 frames blowing at `pressure` with the pitch of `note`.
std::vector<float> blow(ModuleHarness& h, int note, int blocks, float pressure = 1.0f)
{
    std::vector<float> all;
    for (int b = 0; b < blocks; ++b) {
        h.setIn(1, 1.0f);
        h.setIn(2, pressure);
        h.setIn(3, static_cast<float>(note - 60) / 12.0f);
        h.process();
        all.insert(all.end(), h.out(1).begin(), h.out(1).end());
    }
    return all;
}

double noteFrequency(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// The last `n` samples.
std::vector<float> tail(const std::vector<float>& x, std::size_t n)
{
    return {x.end() - static_cast<std::ptrdiff_t>(n), x.end()};
}

struct PipeChoice {
    const char* name;
    float pitch;
    int row;
    const char* pipe;
    bool sounds;
};

class OrganPipes : public ::testing::TestWithParam<PipeChoice> {};

// The pitch picks row trunc(12 × pitch + 60.5); rows below 36 and above 96 play the end pipes with
// no pressure, i.e. silently; pitches beyond the rows play the nearest row.
TEST_P(OrganPipes, PitchChoosesThePipe)
{
    const PipeChoice& c = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(create_organ("44100 1024 o"), 256);
    ASSERT_TRUE(h);
    std::vector<float> out;
    for (int b = 0; b < 40; ++b) {
        h.setIn(1, 1.0f);
        h.setIn(2, 1.0f);
        h.setIn(3, c.pitch);
        h.process();
        out.insert(out.end(), h.out(1).begin(), h.out(1).end());
    }
    const t_jet_pipe& s = jet_pipe_of(h.record());
    EXPECT_EQ(s.network.current_row, c.row);
    ASSERT_NE(s.sounding_row, nullptr);
    EXPECT_EQ(s.sounding_row->name, c.pipe);
    ASSERT_NE(s.active_ending, nullptr);
    EXPECT_EQ(s.active_ending->name, c.pipe);
    if (c.sounds)
        EXPECT_GT(rms(out, out.size() - 4096, out.size()), 0.05);
    else
        EXPECT_LT(rms(out, 0, out.size()), 1e-8) << "only the radiating end's tiny offset";
}

INSTANTIATE_TEST_SUITE_P(
    Pitches, OrganPipes,
    ::testing::Values(PipeChoice{"middle_c", 0.0f, 60, "tube_60", true},
                      PipeChoice{"lowest_pipe", -2.0f, 36, "tube_36", true},
                      PipeChoice{"highest_pipe", 3.0f, 96, "tube_96", true},
                      PipeChoice{"below_the_rank", -2.5f, 30, "tube_36", false},
                      PipeChoice{"above_the_rank", 3.5f, 102, "tube_96", false},
                      PipeChoice{"below_the_rows", -10.0f, 1, "tube_36", false},
                      PipeChoice{"above_the_rows", 10.0f, 128, "tube_96", false},
                      PipeChoice{"not_a_number", std::numeric_limits<float>::quiet_NaN(), 1, "tube_36", false}),
    [](const ::testing::TestParamInfo<PipeChoice>& info) { return std::string(info.param.name); });

// Another note silences the new pipe and restarts the jet at full delay; the same note changes
// nothing.
TEST(Organ, ChangingTheNoteRestartsTheJet)
{
    ModuleHarness h(create_organ("44100 1024 o"), 64);
    blow(h, 60, 20);
    t_jet_pipe& s = jet_pipe_of(h.record());
    const float velocity = s.jet_velocity;
    ASSERT_GT(velocity, 0.0f);
    h.setIn(3, 0.0f);
    h.process(1);
    EXPECT_NE(s.jet_velocity, 0.0f) << "the same note goes on";
    h.setIn(3, 1.0f);
    h.process(1);
    EXPECT_EQ(s.network.current_row, 72);
    EXPECT_GE(s.jet_delay, s.jet_line_length - 1);
    EXPECT_LT(s.jet_velocity, velocity);
}

struct SoundingNote {
    const char* instrument;
    module_record* (*create)(const char*);
    int note;
    double tolerance;  // relative
};

class InstrumentNotes : public ::testing::TestWithParam<SoundingNote> {};

// A blown instrument settles on its note: the organ's chosen pipe, the flute's fingering. The
// strongest partial lies within the tolerance of the note's frequency (the organ's voicing between
// its measured pipes is interpolated, so it is given more).
TEST_P(InstrumentNotes, SpeaksAtTheNote)
{
    const SoundingNote& c = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(c.create("44100 1024 i"), 256);
    const std::vector<float> last = tail(blow(h, c.note, 120), 16384);
    const double f = noteFrequency(c.note);
    EXPECT_GT(rms(last, 0, last.size()), 0.05);
    EXPECT_NEAR(peakFrequency(last, 44100.0, 50.0, 3000.0, 1.0), f, c.tolerance * f);
}

std::vector<SoundingNote> soundingNotes()
{
    std::vector<SoundingNote> notes;
    for (int note : {48, 60, 72, 96})
        notes.push_back({"organ", create_organ, note, 0.04});
    for (int note : {60, 62, 65, 69, 72, 79, 84, 88, 91})
        notes.push_back({"flute", create_flute_resonator, note, 0.02});
    return notes;
}

INSTANTIATE_TEST_SUITE_P(Notes, InstrumentNotes, ::testing::ValuesIn(soundingNotes()),
                         [](const ::testing::TestParamInfo<SoundingNote>& info) {
                             return std::string(info.param.instrument) + "_note_" + std::to_string(info.param.note);
                         });

// Rows list the holes closed for their note.
TEST(Flute, RowsCloseTheirHoles)
{
    ModuleHarness h(create_flute_resonator("44100 1024 f"));
    const t_resonator& network = jet_pipe_of(h.record()).network;
    ASSERT_EQ(network.rows.size(), 128u);
    ASSERT_EQ(network.nodes.size(), 12u);
    const struct {
        int row;
        int closed;
    } cases[] = {{59, 0}, {60, 12}, {61, 11}, {66, 6}, {71, 1}, {72, 0}, {73, 11}, {83, 1}, {84, 0}, {85, 11},
                 {86, 10}, {87, 5}, {88, 3}, {89, 2}, {90, 9}, {91, 7}, {92, 0}, {128, 0}};
    for (const auto& c : cases) {
        const t_fingering_row& row = network.rows[static_cast<std::size_t>(c.row - 1)];
        EXPECT_EQ(row.count, c.closed) << "row " << c.row;
        EXPECT_EQ(row.nodes.size(), static_cast<std::size_t>(c.closed)) << "row " << c.row;
    }
    const t_fingering_row& row87 = network.rows[86];
    ASSERT_EQ(row87.nodes.size(), 5u);
    EXPECT_EQ(row87.nodes[4]->chimney_name, "chimney_6");
}

// A change of note cross-fades the holes: the first of 128 steps in the sample of the change, one
// step every 4 samples, and the areas always add up to the hole's.
TEST(Flute, HolesCrossFadeOverTheirRamp)
{
    ModuleHarness h(create_flute_resonator("44100 1024 f"), 1);
    t_jet_pipe& s = jet_pipe_of(h.record());
    const t_resonator& network = s.network;
    const auto step = [&](int note) {
        h.setIn(1, 1.0f);
        h.setIn(2, 1.0f);
        h.setIn(3, static_cast<float>(note - 60) / 12.0f);
        h.process(1);
    };
    step(72);
    EXPECT_EQ(network.ramp_active, 0) << "all holes start open";
    step(60);
    for (const t_resonator_node& node : network.nodes) {
        EXPECT_NEAR(node.closed_area, node.chimney_area / 128.0f, 1e-3f * node.chimney_area);
        EXPECT_NEAR(node.open_area + node.closed_area, node.chimney_area, 1e-6f * node.chimney_area);
    }
    for (int i = 0; i < 4; ++i)
        step(60);
    EXPECT_NEAR(network.nodes[0].closed_area, network.nodes[0].chimney_area * 2.0f / 128.0f,
                1e-3f * network.nodes[0].chimney_area);
    for (int i = 0; i < 600; ++i)
        step(60);
    // The ramp ends when the first hole gets there; rounding may leave the others a hair short.
    EXPECT_EQ(network.ramp_active, 0);
    for (const t_resonator_node& node : network.nodes) {
        EXPECT_NEAR(node.closed_area, node.chimney_area, 1e-5f * node.chimney_area);
        EXPECT_NEAR(node.open_area, 0.0f, 1e-5f * node.chimney_area);
    }
    // Row 84 keeps no hole closed: all of row 60's open again.
    for (int i = 0; i < 600; ++i)
        step(84);
    for (const t_resonator_node& node : network.nodes)
        EXPECT_NEAR(node.open_area, node.chimney_area, 1e-5f * node.chimney_area);
}

// A row is compared with the present one by its set of holes: the same set starts no ramp, an
// empty row opens every hole of the old one, and holes in neither difference keep their areas.
TEST(Flute, FingeringRampsOnlyTheHolesThatChange)
{
    ModuleHarness h(create_flute_resonator("44100 1024 f"));
    t_resonator& network = jet_pipe_of(h.record()).network;
    const auto finish = [&] {
        for (int i = 0; i < 1000 && network.ramp_active; ++i)
            pace_ramps(network);
    };
    select_fingering_row(network, 61);  // holes 1 to 11
    EXPECT_EQ(network.closing_count, 11);
    EXPECT_EQ(network.opening_count, 0);
    EXPECT_EQ(network.ramp_active, 1);
    finish();
    select_fingering_row(network, 85);  // the same holes
    EXPECT_EQ(network.current_row, 85);
    EXPECT_EQ(network.closing_count + network.opening_count, 0);
    EXPECT_EQ(network.ramp_active, 0);
    select_fingering_row(network, 87);  // holes 1, 2, 3, 4, 6
    EXPECT_EQ(network.closing_count, 0);
    EXPECT_EQ(network.opening_count, 6);
    EXPECT_EQ(network.opening_nodes[0]->chimney_name, "chimney_5");
    for (int i = 0; i < 3; ++i)
        pace_ramps(network);
    const float half = network.nodes[4].open_area;
    EXPECT_GT(half, 0.0f);
    EXPECT_LT(half, network.nodes[4].chimney_area);
    select_fingering_row(network, 88);  // holes 1, 2, 3: hole 5 is in neither difference
    EXPECT_EQ(network.opening_count, 2);
    finish();
    EXPECT_EQ(network.nodes[4].open_area, half);
    select_fingering_row(network, 100);  // no holes
    EXPECT_EQ(network.opening_count, 3);
    EXPECT_EQ(network.closing_count, 0);
}

// Parameter events map panel values to the mouth's settings and read back; text loads ignore a 0.
TEST(JetPipe, ParametersMapAndReadBack)
{
    ModuleHarness h(create_flute_resonator("44100 1024 f"));
    t_jet_pipe& s = jet_pipe_of(h.record());
    h.applyMidi(jet_pipe::kLabiumPositionId, 64);
    EXPECT_EQ(s.labium_position, 0.0f);
    h.applyMidi(jet_pipe::kLabiumPositionId, 0);
    EXPECT_FLOAT_EQ(s.labium_position, -s.labium_range);
    parameter_event e{};
    EXPECT_EQ(h.get(jet_pipe::kLabiumPositionId, e), 0);
    EXPECT_EQ(e.midi_value, 0) << "reports stay within 0..127";
    h.applyMidi(jet_pipe::kLabiumPositionId, 127);
    EXPECT_EQ(h.get(jet_pipe::kLabiumPositionId, e), 0);
    EXPECT_EQ(e.midi_value, 125);
    const float width = s.jet_width;
    h.applyMidi(jet_pipe::kJetWidthId, 0);
    EXPECT_EQ(s.jet_width, width) << "0 keeps the width";
    h.applyMidi(jet_pipe::kJetWidthId, 127);
    EXPECT_NEAR(s.jet_width, s.jet_width_max, 1e-4f);
    EXPECT_NEAR(s.jet_gain, 1.0f / (s.flue_labium_dist * s.jet_width), 1e-3f * s.jet_gain);
    for (int number : {jet_pipe::kSilentFirstId, jet_pipe::kSilentSecondId}) {
        EXPECT_EQ(h.get(number, e), 0);
        EXPECT_EQ(e.midi_value, 0);
    }
    EXPECT_EQ(h.get(5, e), 1);
    h.read("vortex_ampli 0\nnoise_ampli 2\n}");
    EXPECT_EQ(s.vortex_ampli, 0.98f) << "a 0 is ignored";
    EXPECT_EQ(s.noise_ampli, 2.0f);
    EXPECT_FLOAT_EQ(s.noise_gain, 2.0f * 0.036f);
    h.read("flue_labium_dist 0.5\n}");
    EXPECT_EQ(s.flue_labium_dist, s.flue_labium_dist_max) << "held to the tables' span";
    const std::vector<RecordingListener::Report> expected = {{'p', 1, 0}, {'p', 2, 0},  {'p', 3, 0},  {'p', 4, 0},
                                                             {'p', 7, 0}, {'p', 11, 0}, {'p', 13, 0}, {'p', 14, 0},
                                                             {'p', 12, 0}, {'p', 9, 0}};
    h.listener.reports.clear();
    h.read("}");
    EXPECT_EQ(h.listener.reports, expected);
}

// Jet-filter tables 1 to 80 are one table; only distances below 1.1 mm use table 0.
TEST(JetPipe, JetFilterTablesDifferOnlyForTheShortestDistance)
{
    ModuleHarness h(create_organ("44100 1024 o"));
    const t_jet_pipe& s = jet_pipe_of(h.record());
    ASSERT_EQ(s.jet_filters.size(), 8100u);
    for (int t = 2; t < 81; ++t)
        for (int k = 0; k < 100; ++k) {
            const t_jet_filter& a = s.jet_filters[static_cast<std::size_t>(100 + k)];
            const t_jet_filter& b = s.jet_filters[static_cast<std::size_t>(t * 100 + k)];
            ASSERT_TRUE(a.b0 == b.b0 && a.a1 == b.a1 && a.a2 == b.a2) << t << " " << k;
        }
    EXPECT_NE(s.jet_filters[0].b0, s.jet_filters[100].b0);
}

} // namespace

namespace {

// --- Pitch of the organ across its rank ---

// One organ note at a setting of its tone controls (parameter id and MIDI value; none for the
// defaults), blown at full wind.
struct OrganPitchCase {
    std::string name;
    int note;
    int parameter;
    int midi;
};

void PrintTo(const OrganPitchCase& c, std::ostream* out)
{
    *out << c.name;
}

// The rank's ends, the pipes around the change of radius (48, 49), the four highest pipes that
// share one nominal length (88 to 91) and notes between, at the defaults and at the extremes of
// the tone controls that leave the pipe speaking in tune: no vortex loss, no turbulence noise and
// the most jet amplification. The other extremes move the pitch by the jet's own physics and are
// left out: the shortest flue canal (+22 to +104 cents: the jet follows the mouth pressure at
// once), the strongest vortex loss (-6 to +12 cents), the strongest turbulence noise (up to
// -23 cents at note 96), and a labium at either end of its range or no jet amplification, where
// the jet misses the labium and the pipe does not speak. How the pitch follows the wind is tested
// below.
std::vector<OrganPitchCase> organPitchCases()
{
    const struct {
        const char* name;
        int parameter;
        int midi;
    } settings[] = {{"default", 0, 0},
                    {"no vortex loss", jet_pipe::kVortexAmpliId, 0},
                    {"no noise", jet_pipe::kNoiseAmpliId, 0},
                    {"most jet amplification", jet_pipe::kJetAmpliCstId, 127}};
    std::vector<OrganPitchCase> cases;
    for (const auto& setting : settings)
        for (int note : {36, 41, 47, 48, 49, 55, 60, 66, 72, 77, 84, 88, 89, 90, 91, 93, 96})
            cases.push_back({std::string(setting.name) + " note " + std::to_string(note), note, setting.parameter,
                             setting.midi});
    return cases;
}

// Blows the organ's `note` at `pressure` for 120 blocks: the pipe speaks, and the partial at its
// fundamental in the last 16384 samples lies within `tolerance` cents of the note.
void expectSettledNear(ModuleHarness& h, int note, float pressure, double tolerance)
{
    const std::vector<float> last = tail(blow(h, note, 120, pressure), 16384);
    ASSERT_GT(rms(last, 0, last.size()), 0.05) << "the pipe does not speak";
    const double f = noteFrequency(note);
    const double found = test_support::partialNear(last, 0, last.size(), 44100.0, f, 150.0);
    EXPECT_NEAR(test_support::cents(found, f), 0.0, tolerance) << found << " Hz for " << f << " Hz";
}

class OrganPitch : public ::testing::TestWithParam<OrganPitchCase> {};

// Blown at full wind, each pipe settles on its note: the partial at the fundamental lies within
// 5 cents of the note's frequency.
TEST_P(OrganPitch, SoundsAtTheNoteAsked)
{
    const OrganPitchCase& c = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(create_organ("44100 1024 o"), 256);
    ASSERT_TRUE(h);
    if (c.parameter != 0)
        h.applyMidi(c.parameter, c.midi);
    expectSettledNear(h, c.note, 1.0f, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Notes, OrganPitch, ::testing::ValuesIn(organPitchCases()),
                         [](const ::testing::TestParamInfo<OrganPitchCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// --- Pitch of the organ under a changing wind ---

// Pipes from the bottom, middle and top of the rank, including the pipes around the change of
// radius and the highest pipes that share one nominal length.
constexpr int kWindNotes[] = {36, 41, 48, 49, 55, 60, 66, 72, 77, 84, 89, 93, 96};

struct OrganWindCase {
    std::string name;
    int note;
    float pressure;
    double tolerance;  // cents
};

void PrintTo(const OrganWindCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<OrganWindCase> organWindCases()
{
    std::vector<OrganWindCase> cases;
    for (float pressure : {0.85f, 0.9f, 0.95f, 1.0f})
        for (int note : kWindNotes)
            cases.push_back({"note " + std::to_string(note) + " wind " + case_names::number(pressure), note, pressure,
                             pressure < 0.875f ? 6.0 : 5.0});
    return cases;
}

class OrganWind : public ::testing::TestWithParam<OrganWindCase> {};

// A flue pipe blown below full wind sounds only slightly flat: from 90 % of the wind up, every pipe
// of the rank stays within 5 cents of its note; at 85 % within 6 (the pipes around note 72, whose
// jets pull hardest, come out of the set-up's correction up to 6 cents flat there).
TEST_P(OrganWind, StaysInTuneBelowFullWind)
{
    const OrganWindCase& c = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(create_organ("44100 1024 o"), 256);
    ASSERT_TRUE(h);
    expectSettledNear(h, c.note, c.pressure, c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Pressures, OrganWind, ::testing::ValuesIn(organWindCases()),
                         [](const ::testing::TestParamInfo<OrganWindCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

class OrganSwell : public ::testing::TestWithParam<int> {};

// A slow swell of the wind from 85 % to full moves the pitch smoothly: between analysis windows a
// twentieth of a second apart the pitch steps by no more than a few cents.
TEST_P(OrganSwell, PitchFollowsTheWindWithoutJumps)
{
    const int note = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(create_organ("44100 1024 o"), 256);
    ASSERT_TRUE(h);
    constexpr int kSettle = 120;  // blocks at 85 % before the swell
    constexpr int kSwell = 520;   // blocks of the swell, three seconds
    std::vector<float> sound = blow(h, note, kSettle, 0.85f);
    for (int b = 0; b < kSwell; ++b) {
        h.setIn(1, 1.0f);
        h.setIn(3, static_cast<float>(note - 60) / 12.0f);
        for (int i = 0; i < 256; ++i)
            h.in(2)[static_cast<std::size_t>(i)] = 0.85f + 0.15f * static_cast<float>(b * 256 + i) / (kSwell * 256.0f);
        h.process();
        sound.insert(sound.end(), h.out(1).begin(), h.out(1).end());
    }
    const double f = noteFrequency(note);
    const std::size_t window = note < 48 ? 8192 : 4096;
    const std::size_t hop = 2048;
    double previous = 0.0;
    double largest = 0.0;
    double at = 0.0;
    for (std::size_t begin = kSettle * 256 - window; begin + window <= sound.size(); begin += hop) {
        const double c = test_support::cents(test_support::partialNear(sound, begin, window, 44100.0, f, 150.0), f);
        if (begin != kSettle * 256 - window && std::fabs(c - previous) > largest) {
            largest = std::fabs(c - previous);
            at = static_cast<double>(begin) / 44100.0;
        }
        previous = c;
    }
    EXPECT_LT(largest, 3.0) << "a step of " << largest << " cents at " << at << " s";
}

INSTANTIATE_TEST_SUITE_P(Notes, OrganSwell, ::testing::Values(36, 48, 60, 72, 84, 96),
                         [](const ::testing::TestParamInfo<int>& info) { return "note_" + std::to_string(info.param); });

} // namespace

namespace {

// --- The organ's pipes speak their fundamental ---

// One pipe of the rank blown at a steady wind (the pressure input).
struct OrganToneCase {
    std::string name;
    int note;
    float pressure;
};

void PrintTo(const OrganToneCase& c, std::ostream* out)
{
    *out << c.name;
}

// The bass pipes and those around the change of scale at 49 (the widest for their length, the
// most inclined to overblow), and pipes up the rank, at full wind and slightly weaker ones.
std::vector<OrganToneCase> organToneCases()
{
    std::vector<OrganToneCase> cases;
    for (float pressure : {1.0f, 0.9f, 0.85f})
        for (int note : {36, 37, 38, 39, 40, 41, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 60, 66, 72, 84, 96})
            cases.push_back({"note " + std::to_string(note) + " wind " + std::to_string(pressure).substr(0, 4), note,
                             pressure});
    return cases;
}

class OrganTone : public ::testing::TestWithParam<OrganToneCase> {};

// A flue pipe blown steadily speaks on its fundamental: over the settled sound the partial at the
// pitch is stronger than the second and the third, so the ear hears the note and not its octave
// or twelfth (a pipe overblowing to its third harmonic can still read as the note to a pitch
// detector, because its weak fundamental stays in tune).
TEST_P(OrganTone, FundamentalIsTheStrongestPartial)
{
    const OrganToneCase& c = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(create_organ("44100 1024 o"), 256);
    ASSERT_TRUE(h);
    const std::vector<float> last = tail(blow(h, c.note, 120, c.pressure), 16384);
    ASSERT_GT(rms(last, 0, last.size()), 0.02) << "the pipe does not speak";
    const double f = test_support::partialNear(last, 0, last.size(), 44100.0, noteFrequency(c.note), 150.0);
    const auto partial = [&](int k) { return test_support::magnitudeAt(last, 0, last.size(), 44100.0, k * f); };
    ASSERT_LT(std::fabs(test_support::cents(f, noteFrequency(c.note))), 140.0) << "no partial near the note";
    const double h1 = partial(1);
    const double h2 = partial(2);
    const double h3 = partial(3);
    EXPECT_GT(h1, h2) << "H2/H1 " << h2 / h1;
    EXPECT_GT(h1, h3) << "H3/H1 " << h3 / h1;
}

INSTANTIATE_TEST_SUITE_P(Rank, OrganTone, ::testing::ValuesIn(organToneCases()),
                         [](const ::testing::TestParamInfo<OrganToneCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

// --- The flute's pitch table ---

// The flute blown at a note: the sample rate, the breath and the note.
struct FluteCase {
    int rate;
    float pressure;
    int note;
};

void PrintTo(const FluteCase& c, std::ostream* out)
{
    *out << c.rate << " Hz, pressure " << c.pressure << ", note " << c.note;
}

class FlutePitch : public ::testing::TestWithParam<FluteCase> {};

// Blown for 0.7 s, the flute sounds at its note within 5 cents: the fundamental read from the
// slope of its phase over the last 16384 samples, with the period as a cross-check. The cut of its
// sections into whole cells had left the loud flute from -11 to +18 cents off its notes at
// 44.1 kHz (C4 -9.9 and C6 -15.1 at pressure 0.9) and up to two semitones off at 48 and 96 kHz,
// where the cross-fingerings of the third register (notes 85 to 91) still sounded 15 to 80 cents
// flat or on another pitch while each section was a different part of a cell short.
TEST_P(FlutePitch, SoundsAtItsNote)
{
    const FluteCase& c = GetParam();
    platform::seedRandom(1);
    ModuleHarness h(create_flute_resonator((std::to_string(c.rate) + " 1024 f").c_str()), 256);
    const std::vector<float> last = tail(blow(h, c.note, 120 * c.rate / 44100, c.pressure), 16384);
    const double f = noteFrequency(c.note);
    const double period = c.rate / f;
    ASSERT_GT(rms(last, 0, last.size()), 0.05);
    const double bySlope = test_support::phaseSlopeFrequency(last, 0, static_cast<std::size_t>(8 * period),
                                                             static_cast<std::size_t>(period / 2), 16, f, c.rate);
    const double byPeriod = test_support::periodFrequency(last, 0, 8192, f, c.rate);
    EXPECT_NEAR(test_support::cents(bySlope, f), 0.0, 5.0) << bySlope << " Hz for " << f << " Hz";
    EXPECT_NEAR(test_support::cents(byPeriod, f), 0.0, 5.0) << byPeriod << " Hz for " << f << " Hz";
}

// Loud (pressure 1 and 0.9): notes 60 to 91 at every rate, but for two notes that a breath of 0.9
// underblows into another regime, as at the softer breath below: the top note 91 at 44.1 and
// 96 kHz (with a tone at 1144 Hz, and -690 cents) and note 85 at 96 kHz (-474 cents). Soft (0.75):
// the first register, notes 60 to 72, and 73 at 44.1 kHz. Above it a soft breath either speaks
// its own note 6 to 70 cents flat, where the jet's delay sets the pitch and a loop trimmed far
// enough to move it would drive the note into another regime (the trim is held there), or speaks
// on another regime or mixes two, as an underblown flute does.
bool underblownAtNinetyPercent(int rate, int note)
{
    return (note == 91 && rate != 48000) || (note == 85 && rate == 96000);
}

std::vector<FluteCase> fluteCases()
{
    std::vector<FluteCase> cases;
    for (int rate : {44100, 48000, 96000})
        for (float pressure : {1.0f, 0.9f, 0.75f}) {
            const int highest = pressure > 0.8f ? 91 : rate == 44100 ? 73 : 72;
            for (int note = 60; note <= highest; ++note)
                if (pressure != 0.9f || !underblownAtNinetyPercent(rate, note))
                    cases.push_back({rate, pressure, note});
        }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Notes, FlutePitch, ::testing::ValuesIn(fluteCases()),
                         [](const ::testing::TestParamInfo<FluteCase>& info) {
                             const FluteCase& c = info.param;
                             return case_names::fromText(std::to_string(c.rate) + " pressure " +
                                                             case_names::number(c.pressure) + " note " +
                                                             std::to_string(c.note),
                                                         info.index);
                         });

// --- The jet instruments after inputs that are not finite ---

// Ordinary playing: filter updates on, a breath of 0.9, G4 held (the organ restarts its jet at a
// change of note, which would hide what a burst left in it).
float ordinaryJetInput(long, int input)
{
    switch (input) {
    case 1: return 1.0f;
    case 2: return 0.9f;
    default: return 7.0f / 12.0f;
    }
}

struct JetBurst {
    const char* instrument;
    module_record* (*create)(const char*);
    int input;
    const char* inputName;
    float value;
};

void PrintTo(const JetBurst& c, std::ostream* out)
{
    *out << c.instrument << " " << c.inputName << " " << c.value;
}

class JetInstrumentAfterABurst : public ::testing::TestWithParam<JetBurst> {};

// Two seconds in which one input carries the case's value on every other sample (its ordinary
// value between), then two seconds of ordinary playing: the playing sounds within 1 dB of the same
// playing after two seconds of it undisturbed. A breath of +inf left the jet filter's cells (the
// jet line) not a number: the flute sounded some 50 dB quieter for as long as it played, the
// organ 40 dB until its next note.
TEST_P(JetInstrumentAfterABurst, PlaysAsAfterOrdinaryInputs)
{
    const JetBurst& c = GetParam();
    const auto play = [&](int input) {
        platform::seedRandom(1);
        ModuleHarness h(c.create("44100 1024 j"), 256);
        return nonfinite_burst::levelAfter(h, 88200, 88200, input, c.value, ordinaryJetInput);
    };
    const double undisturbed = play(0);
    ASSERT_GT(undisturbed, -40.0);
    EXPECT_NEAR(play(c.input), undisturbed, 1.0);
}

std::vector<JetBurst> jetBursts()
{
    using Create = module_record* (*)(const char*);
    static const std::pair<const char*, Create> instruments[] = {{"flute", create_flute_resonator},
                                                                 {"organ", create_organ}};
    static const std::pair<int, const char*> inputs[] = {{1, "filter_updates"}, {2, "pressure"}, {3, "pitch"}};
    std::vector<JetBurst> cases;
    for (const auto& [instrument, create] : instruments)
        for (const auto& [input, name] : inputs)
            for (float value : nonfinite_burst::values())
                cases.push_back({instrument, create, input, name, value});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, JetInstrumentAfterABurst, ::testing::ValuesIn(jetBursts()),
                         [](const ::testing::TestParamInfo<JetBurst>& info) {
                             const JetBurst& c = info.param;
                             return std::string(c.instrument) + "_" + c.inputName + "_" +
                                    nonfinite_burst::name(c.value);
                         });

} // namespace

// The resonator pair driven through its record: the seven modal bodies' mode ratios against their
// closed forms, the excitation weights at a strike point, the pitch of modal and tube resonators
// across the keyboard, decay and damping times, the three routings and frequency modulation, and
// inputs that are not finite leaving nothing behind.

#include "engine/modulatable_parameter.h"
#include "modules/resonator_instruments/brightmere_3_resonator.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"
#include "tests/support/nonfinite_burst.h"
#include "tests/support/tube_pitch_table.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using class_module_test::Rig;
using orv::brightmere_3::Resonator;

// Sample rate in hertz shared by the spectral helpers and the second-to-sample conversions below;
// it has to match the 44100 each rig is built with, or every measured frequency and time would be
// scaled.
constexpr double kRate = 44100.0;

// --- Mode sets ---

struct BodyCase {
    const char* name;
    // Body number written straight into the side's latchedType before the mode set is built.
    int type;
    int quality;
    // Only these leading ratios are compared; the rest of the built set is checked only for being
    // non-decreasing.
    std::vector<double> firstRatios;  // closed forms
    // Mode count buildModeSet must produce at this quality; points is the value side->points must
    // equal after the same build.
    int modes;
    int points;
};

// Lets gtest print a failing parameter by its name instead of the struct's bytes.
void PrintTo(const BodyCase& c, std::ostream* os)
{
    *os << c.name;
}

// Ratio of a beam mode with root r to the one with root 4.73, as (r/4.73)²; e.g. beam(7.853) =
// 1.6603² ≈ 2.757.
double beam(double r)
{
    return r * r / (4.73 * 4.73);
}

// Mode (m, n) relative to mode (1, 1), with 1.69 weighting n² against m²: membrane(1, 1) is
// exactly 1 and membrane(2, 1) = √5.69/√2.69 ≈ 1.454.
double membrane(double m, double n)
{
    return std::sqrt(m * m + 1.69 * n * n) / std::sqrt(2.69);
}

// Same weighting without the square root, so ratios grow with the squared mode numbers: plate(2,
// 1) = 5.69/2.69 ≈ 2.115.
double plate(double m, double n)
{
    return (m * m + 1.69 * n * n) / 2.69;
}

// Zeros of the Bessel functions J0 .. J3, from tables.
constexpr double kJ01 = 2.404825557695773;
constexpr double kJ11 = 3.831705970207512;
constexpr double kJ21 = 5.135622301840683;
// The second zero of J0 falls between the first zeros of J2 and J3, so the circular membrane's
// ratios below are listed in ascending order.
constexpr double kJ02 = 5.520078110286311;
constexpr double kJ31 = 6.380161895923984;
constexpr double kJ12 = 7.015586669815619;

const std::vector<BodyCase>& bodyCases()
{
    static const double pi = 3.141592653589793;
    // Built once on first call and kept static. The circular membrane's ratios are zeros divided
    // by kJ01, e.g. kJ11/kJ01 ≈ 1.593; the manual body expects four ones because the test sets
    // every manual ratio to 1.
    static const std::vector<BodyCase> cases = {
        {"String", 0, 1, {1, 2, 3, 4, 5, 6}, 17, 19},
        {"Beam", 1, 0, {1, beam(7.853), beam(10.996), beam(4.5 * pi)}, 4, 6},
        {"MarimbaBar", 2, 2,
         {1, 3.960352435312364, 10.669269518032975, 19.170697585024737, 27.004831738397787,
          std::pow(6.5 * 4.442883061877372, 2) * 0.04469693244952598},
         31, 33},
        {"CircularMembrane", 3, 3, {1, kJ11 / kJ01, kJ21 / kJ01, kJ02 / kJ01, kJ31 / kJ01, kJ12 / kJ01}, 71, 92},
        {"RectangularMembrane", 4, 1,
         {1, membrane(2, 1), membrane(1, 2), membrane(3, 1), membrane(2, 2), membrane(3, 2)}, 17, 11},
        {"RectangularPlate", 5, 0, {1, plate(2, 1), plate(1, 2), plate(3, 1)}, 4, 9},
        {"Manual", 8, 3, {1, 1, 1, 1}, 4, 6},
    };
    return cases;
}

class BodyModes : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyModes, FirstRatiosFollowTheClosedFormsAndQualityPicksTheModeCount)
{
    const BodyCase& c = GetParam();
    // The side is configured directly through its latched fields, so buildModeSet is exercised
    // without a rig or the parameter path.
    auto side = std::make_unique<Resonator::Side>();
    side->latchedType = c.type;
    side->latchedQuality = c.quality;
    for (auto& m : side->sManual)
        m.current = 1.0f;
    Resonator::buildModeSet(*side);
    EXPECT_EQ(side->modes, c.modes);
    EXPECT_EQ(side->points, c.points);
    for (std::size_t k = 0; k < c.firstRatios.size(); ++k)
        EXPECT_NEAR(side->ratios[k], c.firstRatios[k], 2e-5 * c.firstRatios[k]) << "mode " << k;
    // The whole built set must be non-decreasing, checked pair by pair up to side->modes.
    for (int k = 1; k < side->modes; ++k)
        EXPECT_LE(side->ratios[static_cast<std::size_t>(k - 1)], side->ratios[static_cast<std::size_t>(k)]);
    // Quality 4 and above gives 31 modes (not 71), the manual body a single one.
    side->latchedQuality = 9;
    // Rebuilding the same side checks that the count follows the latched quality again rather than
    // keeping the first build's.
    Resonator::buildModeSet(*side);
    EXPECT_EQ(side->modes, c.type == Resonator::kManual ? 1 : 31);
}

// Each instance is named after its body, e.g. MarimbaBar.
INSTANTIATE_TEST_SUITE_P(Bodies, BodyModes, ::testing::ValuesIn(bodyCases()),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// --- Parameters ---

TEST(ResonatorPairParameters, FortyNineAreRegisteredAndTheListeningPositionsAreNot)
{
    Rig<Resonator> rig(44100, 64);
    module_record* record = rig.record();
    int plain = 0;
    int modulators = 0;
    // Walks the record's linked list; ids at or above kAutoModulatorIdOffset count as modulators,
    // the rest as plain parameters.
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        (node->parameter->getId() >= kAutoModulatorIdOffset ? modulators : plain) += 1;
    EXPECT_EQ(plain, 49);
    EXPECT_EQ(modulators, 29);
    // The y positions must be absent by name, while these four, two plain and two modulators, must
    // be present.
    for (const char* name : {"list_x_l_a", "list_y_r_b", "exci_y_a", "exci_y_b"})
        EXPECT_EQ(module_find_parameter_by_name(record, name), nullptr) << name;
    for (const char* name : {"ratio_a", "manual_f4_b", "balance_auto_modulator", "low_cut_mode_b_auto_modulator"})
        EXPECT_NE(module_find_parameter_by_name(record, name), nullptr) << name;
}

TEST(ResonatorPairParameters, ANewModuleSoundsResonatorBAloneAsAFourModeString)
{
    Rig<Resonator> rig(44100, 256);
    // Immediately invoked so the inputs are prepared and the block run before the module's state
    // is read below.
    const std::vector<float> out = [&] {
        rig.fill({1.0f, 0.0f});
        // Overwrites the first excitation sample with a unit click on top of what fill wrote.
        rig.input(2)[0] = 1.0f;
        return rig.gains(256);
    }();
    // With nothing loaded, the defaults must route B alone with four modes, all active, and leave
    // A's first state at exactly zero.
    EXPECT_EQ(rig.module().routing, Resonator::kBAlone);
    EXPECT_EQ(rig.module().b.modes, 4);
    EXPECT_EQ(rig.module().b.active, 4);
    EXPECT_EQ(rig.module().a.s1[0], 0.0) << "resonator A does not run";
    EXPECT_GT(test_support::peak(out, 0, out.size()), 1e-4);
}

// --- Excitation weights ---

// Strikes once with the gate on input 1 and a click on input 2; runs `samples` samples.
std::vector<float> strike(Rig<Resonator>& rig, int samples, float pitch = 0.0f, float modulation = 0.0f,
                          int releaseAt = -1, float level = 1.0f)
{
    // Collects output 1 over as many rig.run calls as needed, the last possibly short: 8192
    // samples at 256 per block is 32 full blocks, 100 at 64 is one of 64 and one of 36.
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(samples));
    // The block size is read from the input buffer, so strike works with rigs of any block size.
    const int block = static_cast<int>(rig.input(1).size());
    for (int done = 0; done < samples; done += block) {
        const int n = std::min(block, samples - done);
        for (int i = 0; i < n; ++i) {
            const int t = done + i;
            // With a negative releaseAt the gate stays high throughout; otherwise it drops from
            // sample releaseAt on, e.g. 4410 releases at 0.1 s.
            rig.input(1)[static_cast<std::size_t>(i)] = releaseAt < 0 || t < releaseAt ? 1.0f : 0.0f;
            // t is absolute, so only the first sample of the whole run carries the click.
            rig.input(2)[static_cast<std::size_t>(i)] = t == 0 ? level : 0.0f;
            // The same pitch goes to inputs 3 and 6, so whichever side a case switches on is tuned
            // alike.
            rig.input(3)[static_cast<std::size_t>(i)] = pitch;
            rig.input(4)[static_cast<std::size_t>(i)] = modulation;
            rig.input(6)[static_cast<std::size_t>(i)] = pitch;
        }
        rig.run(n);
        // When the last block is short, only its first n output samples belong to this run.
        out.insert(out.end(), rig.output(1).begin(), rig.output(1).begin() + n);
    }
    return out;
}

TEST(ResonatorPairWeights, AStrikeOnANodeSilencesThatModeAndElsewhereFollowsTheShape)
{
    // A string of 17 modes struck in its middle: the even modes have a node there.
    Rig<Resonator> rig(44100, 256);
    rig.load("type_b 0 quality_b 1 exci_x_b 0.5 tone_b 0 }");
    const std::vector<float> out = strike(rig, 8192);
    const Resonator::Side& b = rig.module().b;
    for (int k = 0; k < 17; ++k) {
        // At 0.5 on an 18-step grid s = 9, so the shape is sin(kπ/2): zero for even mode numbers
        // (odd index k), giving the 0.0001 floor, and ±1 elsewhere, giving exactly 0.5.
        if (k % 2 == 1)
            EXPECT_EQ(std::fabs(b.weight[static_cast<std::size_t>(k)]), 0.0001) << "mode " << k + 1;
        else
            EXPECT_NEAR(b.weight[static_cast<std::size_t>(k)], 0.5, 1e-12) << "mode " << k + 1;
    }
    // At pitch 0 mode 1 sits at kReferenceHz and the string is harmonic, so modes 2 and 3 are
    // measured at twice and three times it.
    const double f1 = Resonator::kReferenceHz;
    const double first = test_support::magnitudeAt(out, 0, 8192, kRate, f1);
    const double second = test_support::magnitudeAt(out, 0, 8192, kRate, 2.0 * f1);
    const double third = test_support::magnitudeAt(out, 0, 8192, kRate, 3.0 * f1);
    EXPECT_LT(second, first * 1e-3) << "a node silences its mode";
    EXPECT_GT(third, first * 0.05);

    // Off the nodes, a weight is half the shape interpolated at the strike point.
    Rig<Resonator> other(44100, 256);
    other.load("type_b 0 quality_b 1 exci_x_b 0.29 }");
    // 64 samples suffice because only the weights are read, not the sound.
    strike(other, 64);
    // 0.29 × 18 = 5.22, so j = 5 and the shape is blended 0.78 from grid point 5 and 0.22 from
    // point 6.
    const double s = 0.29 * 18.0;
    const int j = static_cast<int>(s);
    for (int k = 1; k <= 17; ++k) {
        const double shape = std::sin(k * M_PI * j / 18.0) * (1.0 - (s - j)) + std::sin(k * M_PI * (j + 1) / 18.0) * (s - j);
        // For mode 1: sin 50°·0.78 + sin 60°·0.22 ≈ 0.5975 + 0.1905 = 0.788, a weight of about
        // 0.394; the floor matters only near a node.
        const double expected = std::max(std::fabs(shape) * 0.5, 0.0001);
        EXPECT_NEAR(other.module().b.weight[static_cast<std::size_t>(k - 1)], expected, 1e-6) << "mode " << k;
    }
}

TEST(ResonatorPairWeights, LowCutScalesTheModesBelowItsRatio)
{
    Rig<Resonator> rig(44100, 256);
    // The test expects these settings to scale modes below ratio 3 by (k/3)²: mode 1 by 1/9, mode
    // 2 by 4/9, mode 3 and above unchanged, with the floor applied afterwards.
    rig.load("type_b 0 quality_b 1 exci_x_b 0.29 low_cut_mode_b 0.1 low_cut_slope_b 0.5 }");
    strike(rig, 64);
    // A rig without the low cut supplies the unscaled weights, so the shape need not be derived
    // again.
    Rig<Resonator> plain(44100, 256);
    plain.load("type_b 0 quality_b 1 exci_x_b 0.29 }");
    strike(plain, 64);
    for (int k = 1; k <= 17; ++k) {
        const double factor = k < 3.0 ? std::pow(k / 3.0, 2.0) : 1.0;
        const double expected = std::max(plain.module().b.weight[static_cast<std::size_t>(k - 1)] * factor, 0.0001);
        EXPECT_NEAR(rig.module().b.weight[static_cast<std::size_t>(k - 1)], expected, 1e-6) << "mode " << k;
    }
}

// --- Pitch ---

struct PitchCase {
    const char* body;
    const char* text;
};

void PrintTo(const PitchCase& c, std::ostream* os)
{
    *os << c.body;
}

class ResonatorPairPitch : public ::testing::TestWithParam<PitchCase> {};

// Struck at pitch q (octaves re 261.6255653 Hz) the resonator rings at 261.6255653·2^q Hz within
// 3 cents, from the lowest to the highest key of a piano.
TEST_P(ResonatorPairPitch, RingsAtTheAskedFrequencyAcrossTheKeyboard)
{
    // Every seventh key from 21 to 105, thirteen in all, each on a fresh rig; note 21 gives q =
    // −3.25 and 261.6256 × 2^−3.25 ≈ 27.5 Hz.
    for (int note = 21; note <= 108; note += 7) {
        const double q = (note - 60) / 12.0;
        Rig<Resonator> rig(44100, 512);
        // The B settings appended here are also present in the A cases, where B is switched off.
        rig.load(std::string(GetParam().text) + " decay_b 3 tone_b 0 }");
        const std::vector<float> out = strike(rig, 24576, static_cast<float>(q));
        const double asked = Resonator::kReferenceHz * std::exp2(q);
        // The partial is searched within 40 of the asked frequency, starting at sample 4096 so the
        // attack is skipped.
        const double found = test_support::partialNear(out, 4096, 16384, kRate, asked, 40.0);
        // 3 cents is about 0.17% in frequency.
        EXPECT_NEAR(test_support::cents(found, asked), 0.0, 3.0) << "note " << note << ", " << asked << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ResonatorPairPitch,
                         ::testing::Values(PitchCase{"String", "type_b 0"}, PitchCase{"Beam", "type_b 1"},
                                           PitchCase{"MarimbaBar", "type_b 2"},
                                           PitchCase{"CircularMembrane", "type_b 3"},
                                           PitchCase{"RectangularMembrane", "type_b 4"},
                                           PitchCase{"RectangularPlate", "type_b 5"},
                                           PitchCase{"Manual", "type_b 8 manual_f2_b 2.7"},
                                           PitchCase{"ClosedTube", "type_b 6 radius_b 3"},
                                           PitchCase{"OpenTube", "type_b 7 radius_b 3"},
                                           PitchCase{"ModalA", "on_a 1 on_b 0 type_a 0 decay_a 3 tone_a 0"},
                                           PitchCase{"TubeA", "on_a 1 on_b 0 type_a 7 radius_a 3 decay_a 3"}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) { return std::string(info.param.body); });

// The tubes' pitch table (tests/support/tube_pitch_table.h) around the reference pitch. Before the
// loss low-pass's delay was counted the default radius rang 430 cents flat closed and 217 open.
class ResonatorPairTubePitch : public ::testing::TestWithParam<tube_pitch_table::Case> {};

TEST_P(ResonatorPairTubePitch, RingsWithinFiveCentsOfTheAskedPitch)
{
    const tube_pitch_table::Case c = GetParam();
    // For A cases B is switched off, so only A sounds.
    const std::string side = c.a ? "a" : "b";
    Rig<Resonator> rig(44100, 512);
    rig.load(std::string(c.a ? "on_a 1 on_b 0 " : "") + "type_" + side + " " + std::to_string(c.type) + " radius_" + side +
             " " + case_names::number(c.radius) + " decay_" + side + " 1 }");
    // The case sets the click height as well as the pitch; the gate is never released.
    const std::vector<float> out = strike(rig, 16384, static_cast<float>(c.pitch), 0.0f, -1, c.level);
    const double hz = Resonator::kReferenceHz * std::exp2(c.pitch);
    // The partial is searched within ±6% of the asked frequency, about a semitone either way, over
    // the whole output.
    tube_pitch_table::expectRingsAt(out, 64.0, hz, kRate, test_support::partialNear(out, 0, 16384, kRate, hz, 0.06 * hz));
}

INSTANTIATE_TEST_SUITE_P(Tubes, ResonatorPairTubePitch, ::testing::ValuesIn(tube_pitch_table::cases()),
                         tube_pitch_table::name);

// --- Decay and damping ---

// The decay of the output in seconds per 60 dB, from its RMS level over two windows.
double sixtyDecibelTime(const std::vector<float>& out, double from, double to)
{
    // Decibel level of the RMS over the 2048 samples starting at t seconds; out must reach t·kRate
    // + 2048.
    const auto level = [&](double t) {
        const auto start = static_cast<std::size_t>(t * kRate);
        return test_support::levelDecibels(test_support::rms(out, start, start + 2048));
    };
    // A 36 dB fall from 0.1 s to 0.7 s gives 60 × 0.6 / 36 = 1.0 s; a rising level would give a
    // negative time.
    return 60.0 * (to - from) / (level(from) - level(to));
}

TEST(ResonatorPairDecay, ModesFallSixtyDecibelsInTheDecayTime)
{
    for (double decay : {0.5, 1.0, 2.0}) {
        Rig<Resonator> rig(44100, 512);
        rig.load("tone_b 0 decay_b " + std::to_string(decay) + " }");
        // 0.8 of the decay is enough: for decay 0.5 the later window ends at sample 15435 + 2048 =
        // 17483 of 17640.
        const std::vector<float> out = strike(rig, static_cast<int>(kRate * decay * 0.8));
        EXPECT_NEAR(sixtyDecibelTime(out, decay * 0.1, decay * 0.7), decay, decay * 0.05) << decay;
    }
}

TEST(ResonatorPairDecay, ReleaseDampsToDecayTimesDecay0DampedAndAboveNineTenthsLeavesItAlone)
{
    Rig<Resonator> rig(44100, 512);
    rig.load("tone_b 0 decay_b 2 decay0_damped_b 0.1 }");
    // The gate falls at sample 4410; with decay 2 and decay0_damped 0.1 the expected time is 2 ×
    // 0.1 = 0.2 s, measured from 0.15 to 0.3 s.
    const std::vector<float> damped = strike(rig, 30000, 0.0f, 0.0f, 4410);
    EXPECT_NEAR(sixtyDecibelTime(damped, 0.15, 0.3), 0.2, 0.2 * 0.05);

    Rig<Resonator> kept(44100, 512);
    kept.load("tone_b 0 decay_b 2 decay0_damped_b 0.9 }");
    // At 0.9 the release changes nothing, and the decay from 0.2 to 1.2 s stays 2 s; 60000 samples
    // covers the later window, which ends at 54968.
    const std::vector<float> undamped = strike(kept, 60000, 0.0f, 0.0f, 4410);
    EXPECT_NEAR(sixtyDecibelTime(undamped, 0.2, 1.2), 2.0, 2.0 * 0.05);
}

// --- Routings ---

TEST(ResonatorPairRouting, BothOffIsSilentAndLeavesTheStatesAlone)
{
    Rig<Resonator> rig(44100, 256);
    // The default routing is struck first so B's state is nonzero, making the later zero checks
    // meaningful.
    strike(rig, 2048);
    const double before = rig.module().b.s1[0];
    EXPECT_NE(before, 0.0);
    rig.load("on_b 0 }");
    // The routing changes at the next control step (within 6 samples) and clears the states once;
    // afterwards nothing moves.
    const std::vector<float> out = strike(rig, 2048);
    // The first 6 samples may still sound before the control step applies the change.
    for (std::size_t i = 6; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(rig.module().b.s1[0], 0.0);
    EXPECT_EQ(rig.module().a.s1[0], 0.0);
}

TEST(ResonatorPairRouting, SideBySideIsTheAverageOfEachAloneForEqualGains)
{
    // Only the on switches differ, so all three rigs start from the same tuning.
    const std::string common = "type_a 0 type_b 2 tone_a 0 tone_b 0 frequency_b 0.5 ";
    Rig<Resonator> aAlone(44100, 256);
    aAlone.load(common + "on_a 1 on_b 0 }");
    Rig<Resonator> bAlone(44100, 256);
    bAlone.load(common + "on_a 0 on_b 1 }");
    Rig<Resonator> both(44100, 256);
    both.load(common + "on_a 1 on_b 1 }");
    const std::vector<float> ya = strike(aAlone, 4096);
    const std::vector<float> yb = strike(bAlone, 4096);
    const std::vector<float> y = strike(both, 4096);
    float peak = 0.0f;
    for (float x : y)
        peak = std::max(peak, std::fabs(x));
    // The output must be audible, or the average check would pass on silence.
    EXPECT_GT(peak, 1e-3f);
    for (std::size_t i = 0; i < y.size(); ++i)
        ASSERT_NEAR(y[i], 0.5f * (ya[i] + yb[i]), 1e-5f * peak) << i;
}

TEST(ResonatorPairRouting, CoupledThroughTheJunctionBHearsAOnly)
{
    // A at 440 Hz, B at 330 Hz; coupled, B is driven by the junction alone and the output is B's
    // side, so A's partial reaches the output only through the junction.
    const double fa = 440.0;
    const double fb = 330.0;
    // log2(440/261.6256) ≈ 0.750 and log2(330/261.6256) ≈ 0.335 octaves.
    const std::string tuning = "on_a 1 on_b 1 tone_a 0 tone_b 0 decay_a 2 decay_b 2 frequency_a " +
                               std::to_string(std::log2(fa / Resonator::kReferenceHz)) + " frequency_b " +
                               std::to_string(std::log2(fb / Resonator::kReferenceHz)) + " ";
    Rig<Resonator> coupled(44100, 256);
    coupled.load(tuning + "coupled 1 }");
    Rig<Resonator> apart(44100, 256);
    apart.load(tuning + "coupled 0 }");
    const std::vector<float> yc = strike(coupled, 16384);
    const std::vector<float> ys = strike(apart, 16384);
    // coupled 1 selects kCoupledPair; with both sides on, coupled 0 selects kSideBySide.
    EXPECT_EQ(coupled.module().routing, Resonator::kCoupledPair);
    EXPECT_EQ(apart.module().routing, Resonator::kSideBySide);
    const double aInCoupled = test_support::magnitudeAt(yc, 2048, 8192, kRate, fa);
    const double bInCoupled = test_support::magnitudeAt(yc, 2048, 8192, kRate, fb);
    EXPECT_GT(aInCoupled, 1e-4);
    EXPECT_GT(bInCoupled, 1e-4);
    bool differs = false;
    // Every coupled sample must be finite, and at least one must differ from side by side, so
    // coupling is shown to change the output.
    for (std::size_t i = 0; i < yc.size(); ++i) {
        ASSERT_TRUE(std::isfinite(yc[i]));
        differs = differs || yc[i] != ys[i];
    }
    EXPECT_TRUE(differs);
}

// --- Frequency modulation ---

TEST(ResonatorPairModulation, FullDepthNoiseOnTheModulationInputStaysFinite)
{
    // A alone, then coupled, then side by side, each on a fresh rig.
    for (const char* routing : {"on_a 1 on_b 0", "on_a 1 on_b 1 coupled 1", "on_a 1 on_b 1"}) {
        Rig<Resonator> rig(44100, 128);
        rig.load(std::string(routing) + " quality_a 3 type_a 3 frequency_mod_a 2 frequency_a 4 decay_a 100 }");
        std::uint32_t seed = 7;
        for (int block = 0; block < 200; ++block) {
            for (int i = 0; i < 128; ++i) {
                // A linear congruential step from a fixed seed, so every run sees the same noise.
                seed = seed * 1664525u + 1013904223u;
                // The top 24 bits over 2^23 give [0, 2), shifted to [−1, 1).
                const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                // The gate is high for 30 of every 50 blocks, so notes start and release four
                // times over the 200 blocks.
                rig.input(1)[static_cast<std::size_t>(i)] = block % 50 < 30 ? 1.0f : 0.0f;
                rig.input(2)[static_cast<std::size_t>(i)] = noise;
                rig.input(3)[static_cast<std::size_t>(i)] = 0.0f;
                // The modulation spans [−4, 4), and decay_a 100 keeps energy ringing between
                // strikes.
                rig.input(4)[static_cast<std::size_t>(i)] = 4.0f * noise;
            }
            rig.run(128);
            for (float x : rig.output(1))
                ASSERT_TRUE(std::isfinite(x)) << routing << " block " << block;
        }
    }
}

TEST(ResonatorPairModulation, AConstantModulationShiftsResonatorAsPitchByItsLinearisedOctaves)
{
    Rig<Resonator> rig(44100, 512);
    rig.load("on_a 1 on_b 0 tone_a 0 decay_a 3 }");
    const float m = 1.0f / 12.0f;
    const std::vector<float> out = strike(rig, 16384, 0.0f, m);
    // 0.693 approximates ln 2, so this is the first-order 1 + m·ln 2 rather than 2^m: 261.6256 ×
    // 1.05775 ≈ 276.73 Hz.
    const double expected = Resonator::kReferenceHz * (1.0 + 0.693 * m);
    const double found = test_support::partialNear(out, 4096, 8192, kRate, expected);
    EXPECT_NEAR(test_support::cents(found, expected), 0.0, 3.0);
}

// --- Guard ---

TEST(ResonatorPairGuard, ABlockBeyondAThousandIsSilencedAndTheModuleResets)
{
    Rig<Resonator> rig(44100, 256);
    // Decay 30 keeps the resonator ringing, so state reaches zero only through the guard.
    rig.load("tone_b 0 decay_b 30 }");
    for (int block = 0; block < 4; ++block) {
        // The gate and a 1e9 excitation are held on every sample for four blocks; the other inputs
        // are zero.
        rig.fill({1.0f, 1e9f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        rig.run(256);
    }
    for (float x : rig.output(1))
        EXPECT_EQ(x, 0.0f);
    // Beyond the silent block, B's state must be cleared and snap set.
    EXPECT_EQ(rig.module().b.s1[0], 0.0);
    EXPECT_TRUE(rig.module().snap);
}

// --- Inputs that are not finite ---

// Ordinary playing: a note every quarter second, held for 0.2 s and struck by a click, resonator A
// at a fourth above the reference and B a fifth below it, at half velocity, unmodulated.
constexpr long kNoteSpacing = 11025;

// Value of one input at absolute sample n; the modulation input and any input not listed stay 0.
float ordinaryInput(long n, int input)
{
    switch (input) {
    // 8820 samples of gate is 0.2 s out of each 0.25 s note slot.
    case 1: return n % kNoteSpacing < 8820 ? 1.0f : 0.0f;
    case 2: return n % kNoteSpacing == 0 ? 1.0f : 0.0f;
    // 5/12 octave puts A five semitones up; input 6 puts B seven down.
    case 3: return 5.0f / 12.0f;
    case 5: return 0.5f;
    case 6: return -7.0f / 12.0f;
    default: return 0.0f;
    }
}

struct BurstCase {
    const char* body;
    int type;  // both resonators'
    bool coupled;
    // The disturbed input, 1 to 6 as listed in burstCases, and the non-finite value written on
    // alternate samples.
    int input;
    const char* inputName;
    float value;
};

void PrintTo(const BurstCase& c, std::ostream* os)
{
    *os << c.body << (c.coupled ? " coupled, input " : " side by side, input ") << c.input << " " << c.value;
}

class ResonatorPairBurst : public ::testing::TestWithParam<BurstCase> {};

// Two seconds in which one input carries the case's value on every other sample (its ordinary
// value between), then two seconds of ordinary playing: the playing sounds within 1 dB of the same
// playing after two seconds of it undisturbed. A pitch or velocity that was not finite at a
// note-on latched the strike position at the body's end until the parameters moved: every modal
// body sounded quieter for good, from 2 dB to all but silent.
TEST_P(ResonatorPairBurst, OrdinaryPlayingAfterItSoundsAsAfterOrdinaryInputs)
{
    const BurstCase& c = GetParam();
    // Each call builds a new harness with the case's body on both sides, so both runs start alike.
    const auto play = [&](int input) {
        ModuleHarness h(standard_module_create<Resonator>("44100 1024 g"), 256);
        const std::string type = std::to_string(c.type);
        h.read("on_a 1 on_b 1 type_a " + type + " type_b " + type + (c.coupled ? " coupled 1" : "") + " }");
        // 88200 samples is two seconds at 44100, used both for the burst and for the playing after
        // it.
        return nonfinite_burst::levelAfter(h, 88200, 88200, input, c.value, ordinaryInput);
    };
    const double undisturbed = play(0);
    // The reference must be above −60 dB, so a near-silent result cannot pass the 1 dB comparison
    // trivially.
    ASSERT_GT(undisturbed, -60.0);
    EXPECT_NEAR(play(c.input), undisturbed, 1.0);
}

std::vector<BurstCase> burstCases()
{
    static const std::pair<const char*, int> bodies[] = {
        {"String", 0},           {"Beam", 1},      {"MarimbaBar", 2}, {"CircularMembrane", 3}, {"RectangularMembrane", 4},
        {"RectangularPlate", 5}, {"ClosedTube", 6}, {"OpenTube", 7},  {"Manual", 8}};
    static const std::pair<int, const char*> inputs[] = {{1, "gate"},         {2, "excitation"}, {3, "pitch_a"},
                                                         {4, "modulation_a"}, {5, "velocity"},   {6, "pitch_b"}};
    std::vector<BurstCase> cases;
    // 9 bodies × 2 couplings × 6 inputs gives 108 cases for each non-finite value.
    for (const auto& [body, type] : bodies)
        for (bool coupled : {false, true})
            for (const auto& [input, name] : inputs)
                for (float value : nonfinite_burst::values())
                    cases.push_back({body, type, coupled, input, name, value});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Inputs, ResonatorPairBurst, ::testing::ValuesIn(burstCases()),
                         [](const ::testing::TestParamInfo<BurstCase>& info) {
                             const BurstCase& c = info.param;
                             // Produces names like String_coupled_gate_ followed by the value's
                             // name, which must be unique across instances.
                             return std::string(c.body) + (c.coupled ? "_coupled_" : "_side_by_side_") + c.inputName +
                                    "_" + nonfinite_burst::name(c.value);
                         });

} // namespace

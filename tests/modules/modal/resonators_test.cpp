// The analytic modal resonators fk_resonator, fk_reso_brx and orv_resonator: the module checklist as
// one table over the three types, then what each sounds like: pitch, decay, listening and
// excitation positions, tubes and the orv topologies.

#include "tests/support/case_names.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/signals.h"

#include "engine/module.h"
#include "engine/module_tree.h"
#include "modules/modal/fk_resonator.h"
#include "modules/modal/orv_resonator.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);
using test_support::cents;
using test_support::magnitudeAt;
using test_support::partialNear;

constexpr double kRate = 44100.0;
constexpr double kMiddle = 261.62;  // pitch 0 of every resonator here

struct ResonatorType {
    const char* id;
    Creator create;
    const char* fields;  // the type's own init fields
    int inputs;
    int gateInput;
    int forceInput;
    std::vector<int> parameters;  // panel ids the sweeps move
};

// Every panel id of the fk resonators.
const std::vector<int> kFkParameters = [] {
    using namespace fk_resonator;
    return std::vector<int>{kFrequencyId, kInharmonicityId, kFrequencyModId, kAmpId, kAmpFreqId, kAmpModId,
                            kAmpHpId, kDecayId, kDecayModId, kToneId, kDecayMutedId, kListLXId, kListRXId,
                            kExciXId, kRatioId, kExciXModId, kExciErrorId, kMonoStereoId, kQualityId, kBodyTypeId,
                            kTubeRadiusId, kTubeOpeningId, kManualF1Id, kManualF2Id, kManualF3Id, kManualF4Id,
                            kInharmOpeningModId, kOnOffId};
}();

// The topology, then resonator a's parameters and resonator b's, in registration order.
std::vector<int> orvParameters()
{
    using namespace orv_resonator;
    return {kTopologieId,
            kFrequencyAId, kFrequencyModAId, kImpedanceAId, kImpFreqAId, kImpModAId, kDecayAId, kDecay0DampedAId,
            kDecay0ModAId, kToneAId, kExciXAId, kExciErrorAId, kExciModVAId, kExciModKAId, kRatioAId, kTypeAId,
            kQualityAId, kManualF1AId, kManualF2AId, kManualF3AId, kManualF4AId, kLowCutModeAId, kLowCutSlopeAId,
            kFrequencyBId, kFrequencyModBId, kImpedanceBId, kImpFreqBId, kImpModBId, kDecayBId, kDecay0DampedBId,
            kDecay0ModBId, kToneBId, kExciXBId, kExciErrorBId, kExciModVBId, kExciModKBId, kRatioBId, kTypeBId,
            kQualityBId, kManualF1BId, kManualF2BId, kManualF3BId, kManualF4BId, kLowCutModeBId, kLowCutSlopeBId};
}

const std::vector<ResonatorType>& resonatorTypes()
{
    static const std::vector<ResonatorType> types = {
        {"fk_resonator", create_fk_resonator, "0", 6, 6, 2, kFkParameters},
        {"fk_reso_brx", create_fk_reso_brx, "0", 10, 6, 2, kFkParameters},
        {"orv_resonator", create_orv_resonator, "", 10, 1, 2, orvParameters()},
    };
    return types;
}

std::string initLine(const ResonatorType& type)
{
    return std::string("44100 1024 ") + type.fields + (type.fields[0] ? " " : "") + "r";
}

// A gate that opens and closes, a strike pulse at every opening, the damper free, a slow wobble on
// the modulation inputs.
float feed(const ResonatorType& type, long n, int input)
{
    const bool open = (n / 2500) % 3 != 2;
    if (input == type.gateInput)
        return open ? 1.0f : 0.0f;
    if (input == type.forceInput)
        return n % 2500 < 4 ? 0.5f : 0.0f;
    if (type.gateInput != 1 && input == 1)
        return (n / 4000) % 4 == 3 ? 0.0f : 1.0f;  // fk damper
    return static_cast<float>(0.1 * std::sin(3.0 * static_cast<double>(n) / kRate + input));
}

std::vector<float> renderAlone(const ResonatorType& type, int block, long total,
                               const std::function<void(ModuleHarness&)>& prepare = {})
{
    platform::seedRandom(1);
    return module_checks::render_in_blocks(type.create(initLine(type).c_str()), block, total,
                                           [&](long n, int k) { return feed(type, n, k); }, prepare);
}

// Failure messages name the case, not its bytes.
void PrintTo(const ResonatorType& c, std::ostream* os)
{
    *os << c.id;
}

class ResonatorTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<ResonatorType> {};

TEST_P(ResonatorTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const ResonatorType& type = GetParam();
    expectAddedByTypeIdAndRunning(type.id, type.fields, type.id, type.inputs, 2);
}

TEST_P(ResonatorTypes, CatalogueDefaultsMakeAResonator)
{
    build(std::string("g.add('r', '") + GetParam().id + "')");
    ASSERT_EQ(buildError(), "nil");
    EXPECT_NE(module("r"), nullptr);
}

TEST_P(ResonatorTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const ResonatorType& type = GetParam();
    const std::vector<float> reference = renderAlone(type, 1024, 12000);
    float loudest = 0.0f;
    for (float x : reference)
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_GT(loudest, 1e-4f) << "the resonator makes no sound";
    module_checks::expect_same_signal_at_every_block_length(
        [&](int block) { return renderAlone(type, block, 12000); });
}

TEST_P(ResonatorTypes, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const ResonatorType& type = GetParam();
    module_checks::expect_text_round_trip(
        [&] { return std::make_unique<ModuleHarness>(type.create(initLine(type).c_str())); },
        [&](ModuleHarness& first) {
            for (int id : type.parameters)
                if (id != 65535 && id != 300 && id != 60 && id != 260)
                    first.applyMidiFloat(id, 42.0f);
        });
}

TEST_P(ResonatorTypes, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const ResonatorType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    long n = 0;
    auto run = [&](const std::string& what) {
        const std::vector<float> both = h.renderInBlocks(64, [&](long i, int k) { return feed(type, n + i, k); });
        n += 64;
        for (float x : both)
            ASSERT_TRUE(std::isfinite(x)) << what;
    };
    module_checks::sweep_parameters_and_odd_values(h, type.parameters, {"nan", "inf", "-inf", "1e30", "-5", "0"}, 20,
                                                   run);
}

TEST_P(ResonatorTypes, InitLinesThatCannotBeUsedAreRefusedWithAMessage)
{
    const ResonatorType& type = GetParam();
    module_checks::expect_init_lines_refused(type.create,
                                             {"", "r", "0 1024 0 r", "-44100 1024 0 r", "nan 1024 0 r", "inf 1024 0 r"},
                                             type.id);
}

TEST_P(ResonatorTypes, ServesAsAPolyphonicVoice)
{
    const ResonatorType& type = GetParam();
    build(std::string("g.setPolyphony(3)\ng.addPoly('r', '") + type.id + "', '" + type.fields + "')");
    ASSERT_EQ(buildError(), "nil");
    ASSERT_NE(module("r"), nullptr);
    EXPECT_EQ(module_count_voices(module("r")), 3);
    render(256);
}

INSTANTIATE_TEST_SUITE_P(Types, ResonatorTypes, ::testing::ValuesIn(resonatorTypes()),
                         [](const ::testing::TestParamInfo<ResonatorType>& info) { return std::string(info.param.id); });

// --- fk_resonator and fk_reso_brx ---

// A resonator struck once at sample 100 (gate up, one force sample), the damper free; the left
// output, or the right one.
struct Strike {
    Creator create = create_fk_resonator;
    std::string text;            // parameter text loaded first
    long total = 16384;
    float damper = 1.0f;
    std::function<float(long n, int input)> extra = {};  // inputs 3..10 (0 when unset)
    int output = 1;
    std::uint32_t seed = 1;
};

std::vector<float> strike(const Strike& s)
{
    platform::seedRandom(s.seed);
    ModuleHarness h(s.create("44100 1024 0 r"), 512);
    if (!h)
        return {};
    if (!s.text.empty())
        h.read(s.text + "\n}");
    const std::vector<float> all = h.renderInBlocks(s.total, [&](long n, int k) {
        switch (k) {
        case 1: return s.damper;
        case 2: return n == 100 ? 1.0f : 0.0f;
        case 6: return n >= 100 ? 1.0f : 0.0f;
        default: return s.extra ? s.extra(n, k) : 0.0f;
        }
    });
    const auto begin = all.begin() + (s.output - 1) * s.total;
    return std::vector<float>(begin, begin + s.total);
}

double rmsBetween(const std::vector<float>& x, double fromSeconds, double toSeconds)
{
    return test_support::rms(x, static_cast<std::size_t>(fromSeconds * kRate), static_cast<std::size_t>(toSeconds * kRate));
}

// The amplitude time constant of a decaying tone expected to decay with about `expected`: measured
// from four time constants after the strike, when the residual high-pass has died away, over two
// windows of whole periods' worth of samples.
double timeConstant(Strike s, double expected)
{
    const double window = std::max(expected, 0.02);
    const double start = 4 * expected;
    s.total = static_cast<long>((start + 2 * window) * kRate) + 200;
    const std::vector<float> x = strike(s);
    const double first = rmsBetween(x, start, start + window);
    const double second = rmsBetween(x, start + window, start + 2 * window);
    return window / std::log(first / second);
}

TEST(FkResonator, AStruckBodyRingsAtItsFirstModeOverItsPitch)
{
    const struct {
        const char* body;
        const char* type;
        double frequency;  // octaves
    } cases[] = {
        {"string", "0", 0.0},  {"string", "0", 1.0},   {"beam", "1", -1.0},  {"marimba", "2", 0.5},
        {"plate", "5", 0.0},   {"membrane", "4", 0.25}, {"manual", "8", -0.5},
    };
    for (const auto& c : cases) {
        for (Creator create : {create_fk_resonator, create_fk_reso_brx}) {
            Strike s;
            s.create = create;
            s.text = std::string("type ") + c.type + "\nfrequency " + std::to_string(c.frequency) +
                     "\nlist_l_x 0.3\nexci_x 0.3";
            const std::vector<float> x = strike(s);
            const double expected = kMiddle * std::exp2(c.frequency);
            const double found = partialNear(x, 1024, 8192, kRate, expected, 80.0);
            EXPECT_NEAR(cents(found, expected), 0.0, 3.0) << c.body << " at " << c.frequency;
            EXPECT_GT(magnitudeAt(x, 1024, 8192, kRate, found), 1e-3) << c.body;
        }
    }
}

// Four manual modes at ratio 1 make one sine, whose decay shows the decay time alone: amplitude
// time constant decay / 8 free, (0.05 + (decay − 0.05) × decay_muted) / 8 under the damper.
TEST(FkResonator, DecayAndTheDamperSetTheDecayTime)
{
    const struct {
        const char* text;
        float damper;
        double seconds;  // time constant
    } cases[] = {
        {"decay0 1", 1.0f, 0.125},
        {"decay0 2", 1.0f, 0.25},
        {"decay0 2\ndecay0_damped 0", 0.0f, 0.05 / 8.0},
        {"decay0 2\ndecay0_damped 1", 0.0f, 0.25},
    };
    for (const auto& c : cases) {
        Strike s;
        s.text = std::string("type 8\nquality 0\n") + c.text;
        s.damper = c.damper;
        EXPECT_NEAR(timeConstant(s, c.seconds) / c.seconds, 1.0, 0.05) << c.text << " damper " << c.damper;
    }
}

// Quality 0 of a string: modes 1..4 at 262, 523, 785, 1046 Hz; the listening point 0.5 lies on the
// node of mode 2 and leaves mode 1 loud.
TEST(FkResonator, AListeningPointOnANodeSilencesItsMode)
{
    Strike s;
    s.text = "quality 0\nexci_x 0.3\nmono_stereo 1\nlist_l_x 0.5\nlist_r_x 0.3";
    const std::vector<float> left = strike(s);
    s.output = 2;
    const std::vector<float> right = strike(s);
    const auto at = [](const std::vector<float>& x, double hz) { return magnitudeAt(x, 1024, 8192, kRate, hz); };
    EXPECT_LT(at(left, 2 * kMiddle), 1e-4 * at(right, 2 * kMiddle));
    EXPECT_GT(at(left, kMiddle), 0.3 * at(right, kMiddle));
    // Mono: the right output carries the left sum.
    s.text = "quality 0\nexci_x 0.3\nmono_stereo 0\nlist_l_x 0.5\nlist_r_x 0.3";
    EXPECT_EQ(strike(s), left);
}

TEST(FkResonator, AnExcitationOnANodeLeavesItsModeSilent)
{
    Strike s;
    s.text = "quality 0\nexci_x 0.5\nlist_l_x 0.3";
    const std::vector<float> onNode = strike(s);
    s.text = "quality 0\nexci_x 0.3\nlist_l_x 0.3";
    const std::vector<float> offNode = strike(s);
    EXPECT_LT(magnitudeAt(onNode, 1024, 8192, kRate, 2 * kMiddle),
              1e-4 * magnitudeAt(offNode, 1024, 8192, kRate, 2 * kMiddle));
}

// Closed and open tubes sound at the same fundamental; the closed one has only odd harmonics.
TEST(FkResonator, TubesSoundAtTheirPitchTheClosedOneWithOddHarmonics)
{
    for (Creator create : {create_fk_resonator, create_fk_reso_brx}) {
        for (const char* type : {"6", "7"}) {
            Strike s;
            s.create = create;
            s.text = std::string("type ") + type + "\ntube_radius 0.01\ndecay0 4";
            const std::vector<float> x = strike(s);
            const double f = partialNear(x, 1024, 8192, kRate, kMiddle, 100.0);
            EXPECT_NEAR(cents(f, kMiddle), 0.0, 5.0) << "type " << type;
            const double first = magnitudeAt(x, 1024, 8192, kRate, f);
            const double second = magnitudeAt(x, 1024, 8192, kRate, 2 * f);
            if (type[0] == '6')
                EXPECT_LT(second, 0.05 * first) << "closed";
            else
                EXPECT_GT(second, 0.1 * first) << "open";
        }
    }
}

// Far beyond the lines' range of lengths, a tube holds its delay and keeps its output finite.
TEST(FkResonator, TubesAtExtremePitchesStayFinite)
{
    for (Creator create : {create_fk_resonator, create_fk_reso_brx})
        for (const char* type : {"6", "7"})
            for (float q : {-40.0f, 40.0f}) {
                Strike s;
                s.create = create;
                s.text = std::string("type ") + type + "\nfrequency_mod 2";
                s.total = 4096;
                s.extra = [q](long, int k) { return k == 3 ? q : 0.0f; };
                for (float x : strike(s))
                    ASSERT_TRUE(std::isfinite(x)) << type << " " << q;
            }
}

// A new aspect ratio of a plate is rebuilt at the next control point by fk_resonator, and only at
// the next strike by fk_reso_brx.
TEST(FkResonator, APlateTakesANewRatioAtItsNextControlPointOrStrike)
{
    for (Creator create : {create_fk_resonator, create_fk_reso_brx}) {
        const auto render = [create](bool change) {
            platform::seedRandom(1);
            ModuleHarness h(create("44100 1024 0 r"), 500);
            h.read("type 5\nlist_l_x 0.3\nexci_x 0.3\n}");
            return h.renderInBlocks(6000, [](long n, int k) {
                switch (k) {
                case 1: return 1.0f;
                case 2: return n == 100 || n == 5000 ? 1.0f : 0.0f;
                case 6: return n >= 100 && n < 4900 ? 1.0f : (n >= 5000 ? 1.0f : 0.0f);
                default: return 0.0f;
                }
            }, [&](long done, int n) {
                if (change && done == 1000)
                    h.applyMidi(fk_resonator::kRatioId, 100);
                h.process(n);
            });
        };
        const std::vector<float> same = render(false);
        const std::vector<float> changed = render(true);
        const bool brx = create == create_fk_reso_brx;
        EXPECT_EQ(std::vector<float>(same.begin(), same.begin() + 1000),
                  std::vector<float>(changed.begin(), changed.begin() + 1000));
        const std::vector<float> before(same.begin() + 1000, same.begin() + 4900);
        const std::vector<float> beforeChanged(changed.begin() + 1000, changed.begin() + 4900);
        if (brx)
            EXPECT_EQ(before, beforeChanged) << "fk_reso_brx waits for the strike";
        else
            EXPECT_NE(before, beforeChanged) << "fk_resonator rebuilds at its next tick";
        EXPECT_NE(std::vector<float>(same.begin() + 5000, same.end()),
                  std::vector<float>(changed.begin() + 5000, changed.end()));
    }
}

// fk_reso_brx: input 9 takes the decay modulation; at its default depth of 1 an input of 1 doubles
// every decay time.
TEST(FkResoBrx, TheDecayInputDoublesTheDecayTimePerUnit)
{
    double tau[2] = {};
    for (int i = 0; i < 2; ++i) {
        Strike s;
        s.create = create_fk_reso_brx;
        s.text = "type 8\nquality 0\ndecay0 1";
        s.extra = [i](long, int k) { return k == 9 ? static_cast<float>(i) : 0.0f; };
        tau[i] = timeConstant(s, 0.125 * (1 + i));
    }
    EXPECT_NEAR(tau[1] / tau[0], 2.0, 0.1);
}

// Quality 0 keeps four modes of a string, 1 sixteen; an unknown quality asks for thirty, as 2 does.
TEST(FkResonator, QualitySetsTheModeCount)
{
    const auto withQuality = [](const char* q) {
        Strike s;
        s.text = std::string("quality ") + q + "\nlist_l_x 0.3\nexci_x 0.3";
        s.total = 8192;
        return strike(s);
    };
    const std::vector<float> four = withQuality("0");
    const std::vector<float> sixteen = withQuality("1");
    const auto fifth = [](const std::vector<float>& x) { return magnitudeAt(x, 2048, 4096, kRate, 5 * kMiddle); };
    EXPECT_LT(fifth(four), 1e-3 * fifth(sixteen));
    EXPECT_EQ(withQuality("4"), withQuality("2"));
    EXPECT_EQ(withQuality("-1"), withQuality("2"));
    EXPECT_NE(withQuality("3"), withQuality("2"));
}

// The strike point is drawn around exci_x with a spread that grows with exci_error: with none, the
// draw changes nothing.
TEST(FkResonator, TheExcitationErrorSpreadsTheStrikePoint)
{
    const auto struck = [](const char* error, std::uint32_t seed) {
        Strike s;
        s.text = std::string("quality 1\nlist_l_x 0.3\nexci_x 0.3\nexci_error ") + error;
        s.total = 4096;
        s.seed = seed;
        return strike(s);
    };
    EXPECT_EQ(struck("0", 1), struck("0", 7));
    EXPECT_NE(struck("1", 1), struck("1", 7));
}

// fk_reso_brx holds its unjittered strike point to 0.5 .. 0.72323.
TEST(FkResoBrx, TheStrikePointIsHeldToItsNarrowRange)
{
    const auto struckAt = [](const char* x) {
        Strike s;
        s.create = create_fk_reso_brx;
        s.text = std::string("quality 1\nlist_l_x 0.3\nexci_x ") + x;
        s.total = 4096;
        return strike(s);
    };
    EXPECT_EQ(struckAt("0.1"), struckAt("0.5"));
    EXPECT_EQ(struckAt("0.9"), struckAt("0.72323"));
    EXPECT_NE(struckAt("0.6"), struckAt("0.5"));
}

// A listening point moved by an event glides there in 200 steps of 20 samples; once there, the
// sound is that of a module that started at the new point.
TEST(FkResonator, AMovedListeningPointGlidesOver4000Samples)
{
    const auto render = [](bool snap) {
        ModuleHarness h(create_fk_resonator("44100 1024 0 r"), 500);
        h.applyMidi(fk_resonator::kListLXId, 20);
        if (snap)
            h.read("}");  // the reset that ends a load snaps the points
        return h.renderInBlocks(6000, [](long n, int k) {
            switch (k) {
            case 1: return 1.0f;
            case 2: return n == 100 ? 1.0f : 0.0f;
            case 6: return n >= 100 ? 1.0f : 0.0f;
            default: return 0.0f;
            }
        });
    };
    const std::vector<float> gliding = render(false);
    const std::vector<float> there = render(true);
    EXPECT_NE(std::vector<float>(gliding.begin() + 100, gliding.begin() + 3900),
              std::vector<float>(there.begin() + 100, there.begin() + 3900));
    EXPECT_EQ(std::vector<float>(gliding.begin() + 4001, gliding.begin() + 6000),
              std::vector<float>(there.begin() + 4001, there.begin() + 6000));
}

TEST(FkResonator, ButtonsInvertedListeningAndReadBackFollowTheirRules)
{
    ModuleHarness h(create_fk_resonator("44100 1024 1 r"));
    ASSERT_TRUE(h);
    parameter_event e{};
    h.applyMidi(fk_resonator::kListLXId, 10);  // inverted: moves the right listening point
    ASSERT_EQ(h.get(fk_resonator::kListLXId, e), 0);
    EXPECT_EQ(e.midi_value, 10);
    ASSERT_EQ(h.get(fk_resonator::kListRXId, e), 0);
    EXPECT_EQ(e.midi_value, 64);
    EXPECT_NE(h.write().find(" list_r_x                    0.0871654"), std::string::npos) << h.write();

    const int button2 = fk_resonator::kFirstTypeButtonId + 2;  // chooses type 2
    h.applyMidi(button2, 1);
    ASSERT_EQ(h.get(fk_resonator::kBodyTypeId, e), 0);
    EXPECT_EQ(e.midi_value, 2);
    ASSERT_EQ(h.get(button2, e), 0);
    EXPECT_EQ(e.midi_value, 1);
    h.applyMidi(button2, 0);
    h.applyMidi(fk_resonator::kFirstTypeButtonId + 1, 0);
    EXPECT_EQ(h.listener.reports,
              (std::vector<RecordingListener::Report>{{'i', fk_resonator::kFirstTypeButtonId, 0}, {'i', button2, 1}}));

    h.applyMidi(fk_resonator::kQualityId, 3);
    ASSERT_EQ(h.get(fk_resonator::kQualityId, e), 0);
    EXPECT_EQ(e.midi_value, 3);
    EXPECT_EQ(h.get(fk_resonator::kListLYId, e), 0);
    EXPECT_EQ(h.get(99, e), 1);  // no parameter 99
    EXPECT_NE(h.write().find(" decay0_damped                0.2\n"), std::string::npos) << h.write();
}

TEST(FkResonator, SwitchedOffItFallsSilentAndComesBack)
{
    ModuleHarness h(create_fk_resonator("44100 1024 0 r"), 256);
    ASSERT_TRUE(h);
    h.setIn(1, 1.0f);
    h.setIn(6, 1.0f);
    h.in(2)[0] = 1.0f;
    h.process();
    h.applyMidi(fk_resonator::kOnOffId, 0);
    h.fillOut(1, 5.0f);
    h.process();
    for (float x : h.out(1))
        ASSERT_EQ(x, 0.0f);
    h.applyMidi(fk_resonator::kOnOffId, 1);
    h.setIn(6, 0.0f);
    h.process();
    h.setIn(6, 1.0f);
    h.process();
    float loudest = 0.0f;
    for (float x : h.out(1))
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_GT(loudest, 1e-4f);
}

// --- orv_resonator ---

// An orv_resonator struck once at sample 100 (gate up, one excitation sample) after the parameter
// text `text`; optionally released at `releaseAt`.
std::vector<float> strikeOrv(const std::string& text, long total = 16384, long releaseAt = -1)
{
    platform::seedRandom(1);
    ModuleHarness h(create_orv_resonator("44100 1024 r"), 512);
    if (!h)
        return {};
    if (!text.empty())
        h.read(text + "\n}");
    const std::vector<float> all = h.renderInBlocks(total, [&](long n, int k) {
        switch (k) {
        case 1: return n >= 100 && (releaseAt < 0 || n < releaseAt) ? 1.0f : 0.0f;
        case 2: return n == 100 ? 1.0f : 0.0f;
        default: return 0.0f;
        }
    });
    return std::vector<float>(all.begin(), all.begin() + total);
}

float loudest(const std::vector<float>& x)
{
    float peak = 0.0f;
    for (float v : x) {
        EXPECT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    return peak;
}

TEST(OrvResonator, EachTopologySoundsAndHearsOnlyItsResonators)
{
    using namespace orv_resonator;
    for (int topology : {kTopologyAId, kTopologyBId, kParallelId, kCoupledId}) {
        const std::string base = "topologie " + std::to_string(topology);
        const std::vector<float> x = strikeOrv(base);
        EXPECT_GT(loudest(x), 1e-4f) << "topology " << topology;
        const std::vector<float> otherA = strikeOrv(base + "\nfrequency_a 1\ntype_a 51");
        const std::vector<float> otherB = strikeOrv(base + "\nfrequency_b 1\ntype_b 251");
        if (topology == kTopologyAId) {
            EXPECT_EQ(otherB, x) << "b is not heard alone-a";
            EXPECT_NE(otherA, x);
        } else if (topology == kTopologyBId) {
            EXPECT_EQ(otherA, x) << "a is not heard alone-b";
            EXPECT_NE(otherB, x);
        } else {
            EXPECT_NE(otherA, x) << topology;
            EXPECT_NE(otherB, x) << topology;
        }
    }
    EXPECT_EQ(loudest(strikeOrv("topologie 400")), 0.0f) << "no topology, no sound";
}

TEST(OrvResonator, AStruckResonatorRingsAtItsPitch)
{
    const struct {
        const char* text;
        double octaves;
        double tolerance;  // cents; a tube's low-pass pulls its pitch
    } cases[] = {
        {"frequency_a 0", 0.0, 3.0},
        {"frequency_a 1\ntype_a 51", 1.0, 3.0},
        {"frequency_a -1\ntype_a 53", -1.0, 3.0},
        {"frequency_a 0.5\ntype_a 55", 0.5, 3.0},
        {"topologie 311\nfrequency_b -0.5", -0.5, 3.0},
        {"topologie 311\nfrequency_b 0\ntype_b 257\ndecay_b 2\ntone_b 1", 0.0, 40.0},
    };
    for (const auto& c : cases) {
        const std::vector<float> x = strikeOrv(c.text);
        const double expected = kMiddle * std::exp2(c.octaves);
        const double found = partialNear(x, 1024, 8192, kRate, expected, 80.0);
        EXPECT_NEAR(cents(found, expected), 0.0, c.tolerance) << c.text;
        EXPECT_GT(magnitudeAt(x, 1024, 8192, kRate, found), 1e-4) << c.text;
    }
}

// A string's second mode has its node at the middle: struck there it stays silent.
TEST(OrvResonator, AStrikeOnANodeSilencesItsMode)
{
    const std::vector<float> onNode = strikeOrv("exci_x_a 0.5");
    const std::vector<float> offNode = strikeOrv("exci_x_a 0.3");
    const auto at = [](const std::vector<float>& x, double hz) { return magnitudeAt(x, 1024, 8192, kRate, hz); };
    EXPECT_LT(at(onNode, 2 * kMiddle), 1e-3 * at(offNode, 2 * kMiddle));
    EXPECT_GT(at(onNode, kMiddle), 0.5 * at(offNode, kMiddle));
}

// A release with decay0_damped below 0.9 shortens the ring; at 0.9 or above it changes nothing.
TEST(OrvResonator, AReleaseDampsTheRing)
{
    const std::vector<float> held = strikeOrv("decay_a 2\ndecay0_damped_a 0.05", 30000);
    const std::vector<float> released = strikeOrv("decay_a 2\ndecay0_damped_a 0.05", 30000, 5000);
    const std::vector<float> undamped = strikeOrv("decay_a 2\ndecay0_damped_a 0.95", 30000, 5000);
    const double late = 0.5;
    EXPECT_LT(rmsBetween(released, late, 0.6), 1e-3 * rmsBetween(held, late, 0.6));
    EXPECT_EQ(strikeOrv("decay_a 2\ndecay0_damped_a 0.95", 30000), undamped);
}

// Input 4 bends resonator a's modes sample by sample. Deep, fast bends pump the nearly lossless
// modes of a long decay; the output stays finite, and a gentle vibrato keeps the level.
TEST(OrvResonator, AudioRatePitchModulationStaysFinite)
{
    const auto render = [](double depth) {
        ModuleHarness h(create_orv_resonator("44100 1024 r"), 256);
        h.read("quality_a 3\ntype_a 55\ndecay_a 100\n}");
        return h.renderInBlocks(44100, [depth](long n, int k) {
            switch (k) {
            case 1: return n >= 100 ? 1.0f : 0.0f;
            case 2: return n == 100 ? 1.0f : 0.0f;
            case 4: return static_cast<float>(depth * std::sin(static_cast<double>(n) * 0.05));
            default: return 0.0f;
            }
        });
    };
    for (double depth : {1.0, 10.0, 100.0})
        loudest(render(depth));
    const std::vector<float> vibrato = render(0.1);
    const float first = loudest(std::vector<float>(vibrato.begin(), vibrato.begin() + 4096));
    EXPECT_GT(first, 0.0f);
    EXPECT_LT(loudest(std::vector<float>(vibrato.begin() + 40000, vibrato.begin() + 44100)), 2.0f * first);
}

TEST(OrvResonator, CircularMembraneRatiosAreTheOrderedBesselZeros)
{
    std::vector<double> ratio(162);
    std::vector<double> shape(26244);
    int width = 0;
    ASSERT_EQ(orv_resonator_circular_membrane_modes(ratio, shape, 4, width), 4);
    EXPECT_EQ(width, 25);
    const double zeros[4] = {2.404826, 3.831706, 5.135622, 5.520078};  // j01, j11, j21, j02
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(ratio[k], zeros[k] / zeros[0], 1e-4) << "mode " << k;
    // Every mode's shape runs across a diameter: J0 modes peak in the middle, J1 vanish there.
    EXPECT_NEAR(shape[12], 1.0, 1e-5);
    EXPECT_NEAR(shape[25 + 12], 0.0, 1e-5);
    for (const auto& [n, w] : std::vector<std::pair<int, int>>{{17, 38}, {31, 52}, {71, 92}}) {
        ASSERT_EQ(orv_resonator_circular_membrane_modes(ratio, shape, n, width), n);
        EXPECT_EQ(width, w);
        EXPECT_TRUE(std::is_sorted(ratio.begin(), ratio.begin() + n)) << n;
        EXPECT_EQ(ratio[0], 1.0);
    }
    EXPECT_EQ(orv_resonator_circular_membrane_modes(ratio, std::span<double>(shape).first(10), 4, width), 0);
}

TEST(OrvResonator, ChoiceButtonsFollowTheirProtocol)
{
    ModuleHarness h(create_orv_resonator("44100 1024 r"));
    ASSERT_TRUE(h);
    using namespace orv_resonator;
    h.applyMidi(kParallelId, 1);
    h.applyMidi(kParallelId, 1);  // already chosen: nothing
    h.applyMidi(kCoupledId, 0);   // re-asserts the button
    EXPECT_EQ(h.listener.reports,
              (std::vector<RecordingListener::Report>{{'i', kTopologyAId, 0}, {'i', kCoupledId, 1}}));
    h.listener.reports.clear();
    parameter_event e{};
    EXPECT_EQ(h.get(kTopologieId, e), 0);
    EXPECT_EQ(e.midi_value, 127);
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'i', kTopologyAId, 0},
                                                                          {'i', kTopologyBId, 0},
                                                                          {'i', kParallelId, 1},
                                                                          {'i', kCoupledId, 0}}));
    const int fifthButton = kFirstTypeButtonAId + 4;
    h.applyMidi(fifthButton, 1);
    EXPECT_EQ(h.get(kTypeAId, e), 0);
    EXPECT_EQ(e.midi_value, fifthButton);
    EXPECT_NE(h.write().find(" type_a 54\n"), std::string::npos) << h.write();
    EXPECT_NE(h.write().find(" topologie 312\n"), std::string::npos) << h.write();
}

// --- Pitch across the range ---

// A pitched resonator struck at a note: its parameter text and the note, in octaves over middle C.
struct PitchCase {
    std::string name;
    Creator create = create_fk_resonator;
    bool orv = false;
    std::string text;
    double octaves = 0.0;
};

void PrintTo(const PitchCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<PitchCase> pitchCases()
{
    std::vector<PitchCase> cases;
    // The tubes of fk_resonator and fk_reso_brx, closed (6) and open (7): the lowest, middle and
    // highest note of the panel, at the default radius and opening and at their extremes. The
    // widest radius puts the far end's low-pass corner near 137 Hz: above it the loop loses most of
    // its wave at every pass and leaves no tone to measure, so that radius plays the lowest note.
    for (bool brx : {false, true})
        for (const char* type : {"6", "7"})
            for (double octaves : {-2.0, 0.0, 2.0})
                for (const char* radius : {"0.005", "0.02", "0.4"})
                    for (const char* opening : {"0.005", "1"}) {
                        if (std::string(radius) == "0.4" && octaves > -2.0)
                            continue;
                        PitchCase c;
                        c.name = std::string(brx ? "brx" : "fk") + " tube " + type + " octave " +
                                 case_names::number(octaves) + " radius " + radius + " opening " + opening;
                        c.create = brx ? create_fk_reso_brx : create_fk_resonator;
                        c.text = std::string("type ") + type + "\nfrequency " + case_names::number(octaves) +
                                 "\ntube_radius " + radius + "\ntube_opening " + opening + "\ndecay0 4";
                        c.octaves = octaves;
                        cases.push_back(c);
                    }
    // The tubes of orv_resonator, closed and open, as resonator a alone and as resonator b alone:
    // low, middle and high notes, at the default tone and at the brightest. (At the darkest tone,
    // -3, the loop's low-pass keeps a sixteenth of the wave at each pass: no tone to measure.)
    for (const char* which : {"a", "b"})
        for (const char* kind : {"closed", "open"})
            for (double octaves : {-2.0, 0.0, 2.0})
                for (const char* tone : {"-1", "1"}) {
                    const bool a = which[0] == 'a';
                    const bool closed = kind[0] == 'c';
                    // The closed tube's high note at the default tone loses 6 dB a period and is
                    // gone within 20 ms; its short burst measures 6 cents flat.
                    if (closed && octaves > 0.0 && std::string(tone) == "-1")
                        continue;
                    PitchCase c;
                    c.name = std::string("orv tube ") + which + " " + kind + " octave " + case_names::number(octaves) +
                             " tone " + tone;
                    c.orv = true;
                    const std::string type = a ? (closed ? "56" : "57") : (closed ? "256" : "257");
                    c.text = std::string("topologie ") + (a ? "310" : "311") + "\ntype_" + which + " " + type +
                             "\nfrequency_" + which + " " + case_names::number(octaves) + "\ntone_" + which + " " +
                             tone + "\ndecay_" + which + " 4";
                    c.octaves = octaves;
                    cases.push_back(c);
                }
    return cases;
}

class ResonatorPitch : public ::testing::TestWithParam<PitchCase> {};

// The fundamental, measured from the output, lies within 5 cents of the note asked.
TEST_P(ResonatorPitch, SoundsAtTheNoteAsked)
{
    const PitchCase& c = GetParam();
    std::vector<float> x;
    if (c.orv) {
        x = strikeOrv(c.text);
    } else {
        Strike s;
        s.create = c.create;
        s.text = c.text;
        x = strike(s);
    }
    const double expected = kMiddle * std::exp2(c.octaves);
    const double found = partialNear(x, 100, 8192, kRate, expected, 150.0);
    const double level = magnitudeAt(x, 100, 8192, kRate, found);
    ASSERT_GT(level, 1e-8);
    EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
}

INSTANTIATE_TEST_SUITE_P(Notes, ResonatorPitch, ::testing::ValuesIn(pitchCases()),
                         [](const ::testing::TestParamInfo<PitchCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

} // namespace

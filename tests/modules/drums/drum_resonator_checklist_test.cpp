// What every type of the drum engine must do, as one table over the types: creation by type id
// through a graph script, blocks of any length up to 1024 giving the same signal, parameter text
// that survives a round trip under a foreign locale, parameter sweeps and values that are not
// numbers leaving the output finite, full-scale noise on every input with every parameter at an
// extreme staying finite and below +24 dBFS, a pitched type sounding at the note asked, and
// creation texts that cannot be read giving no crash.

#include "tests/support/case_names.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include "engine/module.h"
#include "engine/modulatable_parameter.h"
#include "engine/module_adapter.h"
#include "modules/drums/drum_resonator.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

struct FamilyType {
    const char* id;
    Creator create;
    const char* fields;           // the module's own creation values
    int inputs;
    int outputs;
    std::vector<int> parameters;  // ids of its events
    // How the type is played: the inlets of its trigger and its excitation audio (0: none), and of
    // its pitch in octaves above middle C (0: not pitched), with the pitches to check.
    int triggerInlet;
    int excitationInlet;
    int pitchInlet;
    std::vector<double> pitches;
};

std::vector<int> resonatorParameters()
{
    using R = pellavin::Resonator;
    std::vector<int> ids = {R::kBalance, R::kCoupled, R::kOnA, R::kOnB};
    for (int offset : {0, R::kResonatorBOffset})
        for (int id : {R::kTypeA, R::kQualityA, R::kFrequencyA, R::kImpFreqA, R::kDecayA, R::kDecay0DampedA,
                       R::kDecay0VelocityModA, R::kToneA, R::kRadiusA, R::kExciXA, R::kExciErrorA, R::kExciModVA,
                       R::kRatioA, R::kManualF1A, R::kManualF2A, R::kManualF3A, R::kManualF4A, R::kLowCutModeA,
                       R::kLowCutSlopeA})
            ids.push_back(id + offset);
    // The automatic modulators of the modulatable parameters.
    for (int offset : {0, R::kResonatorBOffset})
        for (int id : {R::kFrequencyA, R::kImpFreqA, R::kDecayA, R::kDecay0DampedA, R::kDecay0VelocityModA, R::kToneA,
                       R::kRadiusA, R::kExciXA, R::kLowCutModeA})
            ids.push_back(id + offset + kAutoModulatorIdOffset);
    return ids;
}

const std::vector<FamilyType>& familyTypes()
{
    static const std::vector<FamilyType> types = {
        {pellavin::Resonator::typeId, ModuleAdapter<pellavin::Resonator>::create, "", 7, 1, resonatorParameters(),
         1, 2, 6, {-3.0, -1.5, 0.0, 1.25, 2.5, 4.0}},
    };
    return types;
}

std::string initLine(const FamilyType& type, int rate = 44100)
{
    std::string line = std::to_string(rate) + " 1024 ";
    if (*type.fields)
        line += std::string(type.fields) + " ";
    return line + "fx";
}

// The trigger high for 300 of every 1000 samples, a short burst of excitation at each rise, the
// pitch drifting by half an octave, every other inlet a slow modulation.
float signalFor(const FamilyType& type, long n, int inlet)
{
    if (inlet == type.triggerInlet)
        return n % 1000 < 300 ? 1.0f : 0.0f;
    if (inlet == type.excitationInlet)
        return n % 1000 < 8 ? static_cast<float>(0.8 * std::sin(1.7 * static_cast<double>(n))) : 0.0f;
    if (inlet == type.pitchInlet)
        return static_cast<float>(0.5 * std::sin(0.0007 * static_cast<double>(n)));
    return static_cast<float>(0.6 * std::sin(0.0013 * static_cast<double>(n) + inlet));
}

std::vector<float> renderAlone(const FamilyType& type, int block, long total)
{
    platform::seedRandom(1);
    return module_checks::render_in_blocks(type.create(initLine(type).c_str()), block, total,
                                           [&](long n, int inlet) { return signalFor(type, n, inlet); });
}

class DrumFamily : public graph_script_test::GraphScript, public ::testing::WithParamInterface<FamilyType> {
protected:
    static void SetUpTestSuite() { graph_script_test::sharedRepositoryWithFactories(); }
};

TEST_P(DrumFamily, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const FamilyType& type = GetParam();
    build(std::string("g.add('src', 'constant', '1')\n"
                      "g.add('fx', '") + type.id + "', '" + type.fields + "')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('src', 1, 'fx', 1)\n"
          "g.connect('fx', 1, 'out', 1)\n");
    ASSERT_EQ(buildError(), "nil");
    module_record* fx = module("fx");
    ASSERT_NE(fx, nullptr);
    EXPECT_STREQ(fx->type_name, type.id);
    EXPECT_STREQ(fx->instance_name, "fx");
    EXPECT_EQ(fx->input_count, type.inputs);
    EXPECT_EQ(fx->output_count, type.outputs);
    for (int block = 0; block < 8; ++block) {
        render(256);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_P(DrumFamily, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const FamilyType& type = GetParam();
    const long total = 5000;
    const std::vector<float> reference = renderAlone(type, 1024, total);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(total * type.outputs));
    float peak = 0.0f;
    for (float x : reference)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-4f) << "the test signal makes the module sound";
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, total); });
}

TEST_P(DrumFamily, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const FamilyType& type = GetParam();
    ModuleHarness first(type.create(initLine(type).c_str()));
    ASSERT_TRUE(first);
    for (int id : type.parameters)
        first.applyMidiFloat(id, 42.0f);
    const std::string written = first.write("  ");
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    ModuleHarness again(type.create(initLine(type).c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.read(written + "}\nrest"), "\nrest");
    EXPECT_EQ(again.write("  "), written);
}

TEST_P(DrumFamily, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const FamilyType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    long n = 0;
    auto run = [&](const std::string& what) {
        for (int k = 1; k <= type.inputs; ++k)
            for (int i = 0; i < 64; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = signalFor(type, (n + i) * 7, k);
        n += 64;
        h.process();
        for (int k = 1; k <= type.outputs; ++k)
            for (float x : h.out(k))
                ASSERT_TRUE(std::isfinite(x)) << what;
    };
    module_checks::sweep_parameters_and_odd_values(h, type.parameters, {"nan", "inf", "-inf", "1e30", "-1e30", "0"},
                                                   20, run);
}

// Every parameter at its lowest, at its highest, and alternating between the two, while every
// input carries full-scale white noise.
TEST_P(DrumFamily, FullScaleNoiseWithParametersAtTheirExtremesStaysFiniteAndBelow24Dbfs)
{
    const FamilyType& type = GetParam();
    const float ceiling = std::pow(10.0f, 24.0f / 20.0f);
    for (int pattern = 0; pattern < 4; ++pattern) {
        ModuleHarness h(type.create(initLine(type).c_str()), 512);
        ASSERT_TRUE(h);
        for (std::size_t i = 0; i < type.parameters.size(); ++i) {
            const bool high = pattern == 1 || (pattern == 2 && i % 2 == 0) || (pattern == 3 && i % 2 == 1);
            h.applyMidiFloat(type.parameters[i], high ? 127.0f : 0.0f);
        }
        platform::seedRandom(7);
        float peak = 0.0f;
        for (int block = 0; block < 4 * 44100 / 512; ++block) {
            for (int k = 1; k <= type.inputs; ++k)
                for (float& x : h.in(k))
                    x = 2.0f * platform::randomUnit() - 1.0f;
            h.process();
            for (int k = 1; k <= type.outputs; ++k)
                for (float x : h.out(k)) {
                    ASSERT_TRUE(std::isfinite(x)) << "pattern " << pattern;
                    peak = std::max(peak, std::fabs(x));
                }
        }
        EXPECT_LT(peak, ceiling) << "pattern " << pattern;
    }
}

// Struck once at each pitch, the type's lowest partial lies within 5 cents of the note.
TEST_P(DrumFamily, SoundsAtTheNoteAsked)
{
    const FamilyType& type = GetParam();
    if (type.pitchInlet == 0)
        GTEST_SKIP() << "not pitched";
    const double rate = 44100.0;
    for (double pitch : type.pitches) {
        const double hz = 261.6255653005986 * std::pow(2.0, pitch);
        ModuleHarness h(type.create(initLine(type).c_str()), 256);
        ASSERT_TRUE(h);
        const std::vector<float> out = h.renderInBlocks(32768, [&](long n, int inlet) {
            if (inlet == type.pitchInlet)
                return static_cast<float>(pitch);
            if (inlet == type.triggerInlet)
                return n >= 10 && n < 100 ? 1.0f : 0.0f;
            if (inlet == type.excitationInlet)
                return n == 10 ? 1.0f : 0.0f;
            return 0.0f;
        });
        const std::vector<double> spectrum = test_support::magnitudes(test_support::hannSpectrum(out, 0, 32768));
        const double binHz = rate / 32768.0;
        const auto bin = test_support::strongestBin(spectrum, static_cast<std::size_t>(hz * 0.94 / binHz),
                                                    static_cast<std::size_t>(hz * 1.06 / binHz));
        const double found = test_support::interpolatedBin(spectrum, bin) * binHz;
        EXPECT_NEAR(test_support::cents(found, hz), 0.0, 5.0) << "pitch " << pitch << ": " << found << " Hz";
    }
}

// The creation text holds nothing of the module's own: one whose rate cannot be read, or reads as
// 0 or as a huge number, still gives a module that runs and stays finite.
TEST_P(DrumFamily, CreationTextsThatCannotBeReadGiveAWorkingModule)
{
    const FamilyType& type = GetParam();
    for (const char* line : {"", "fx", "abc def fx", "0 1024 fx", "-44100 1024 fx", "nan 1024 fx", "4294967295 1 fx"}) {
        ModuleHarness h(type.create(line), 64);
        ASSERT_TRUE(h) << "\"" << line << "\"";
        for (int block = 0; block < 20; ++block) {
            for (int k = 1; k <= type.inputs; ++k)
                for (int i = 0; i < 64; ++i)
                    h.in(k)[static_cast<std::size_t>(i)] = signalFor(type, block * 64L + i, k);
            h.process();
            for (float x : h.out(1))
                ASSERT_TRUE(std::isfinite(x)) << "\"" << line << "\"";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DrumFamily, ::testing::ValuesIn(familyTypes()),
                         [](const ::testing::TestParamInfo<FamilyType>& info) {
                             return case_names::fromText(info.param.id, info.index);
                         });

} // namespace

// What every type of this family (the plucking, noise and parametric exciters and the spring
// reverb) must do, as one table over the types: creation by type id through a graph script, blocks
// of any length up to 1024 giving the same signal, parameter text that survives a round trip under
// a foreign locale, parameter sweeps and values that are not numbers leaving the output finite,
// and init lines that cannot be read refused with a message.

#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"

#include "lua/lua_synth_interface.h"
#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "modules/exciters/noise_damper.h"
#include "modules/exciters/noise_mallet.h"
#include "modules/exciters/parametric_mallets.h"
#include "modules/exciters/plectre.h"
#include "modules/exciters/spring_reverb.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

struct FamilyType {
    const char* id;
    Creator create;
    const char* fields;  // the module's own init fields
    int inputs;
    std::vector<int> parameters;  // ids of its events
    bool exciter;                 // input 1 is a trigger (else audio)
};

const std::vector<FamilyType>& familyTypes()
{
    static const std::vector<FamilyType> types = {
        {"plectre", create_plectre, "500 1", 4,
         {kPlectreCutoffId, kPlectreStrengthId, kPlectrePluckId, kPlectreMod1Id, kPlectreMod2Id, kPlectreMod3Id}, true},
        {"noise_mallet", create_noise_mallet, "500 1", 3,
         {noise_mallet::kCutoffId, noise_mallet::kStrengthId, noise_mallet::kForceTriggerId, noise_mallet::kMod1Id,
          noise_mallet::kMod2Id},
         true},
        {"noise_damper", create_noise_damper, "500 1", 4,
         {noise_damper::kCutoffId, noise_damper::kStrengthId, noise_damper::kBalanceId}, true},
        {"fk_mallet", create_fk_mallet, "", 4,
         {fk_mallet::kStrenghtId, fk_mallet::kStrenghtModId, fk_mallet::kStiffnessId, fk_mallet::kForceTypeId,
          fk_mallet::kStiffnessEmphasisId, fk_mallet::kStiffnessModId, fk_mallet::kNoiseAmountId,
          fk_mallet::kNoiseFrequencyId, fk_mallet::kNoiseTypeId, fk_mallet::kNoiseEmphasisId,
          fk_mallet::kNoiseAmountModId, fk_mallet::kRefreshId, fk_mallet::kOnOffId},
         true},
        {"orv_mallet", create_orv_mallet, "", 4,
         {fk_mallet::kStrenghtId, fk_mallet::kStrenghtModId, fk_mallet::kStiffnessId, fk_mallet::kForceTypeId,
          fk_mallet::kStiffnessEmphasisId, fk_mallet::kStiffnessModId, fk_mallet::kNoiseAmountId,
          fk_mallet::kNoiseFrequencyId, fk_mallet::kNoiseTypeId, fk_mallet::kNoiseEmphasisId,
          fk_mallet::kNoiseAmountModId, fk_mallet::kRefreshId, fk_mallet::kOnOffId,
          fk_mallet::kStiffnessId + kAutoModulatorIdOffset, fk_mallet::kNoiseAmountId + kAutoModulatorIdOffset,
          fk_mallet::kNoiseFrequencyId + kAutoModulatorIdOffset},
         true},
        {"spring_reverb", create_spring_reverb, "", 1,
         {kSpringDelayId, kSpringCutoffId, kSpringDampingId, kSpringSurfaceRatioId, kSpringLengthRatioId,
          kSpringDiffusionGainId, kSpringDiffusionDelayId},
         false},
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

// Exciters: input 1 a gate that is high for 300 of every 1000 samples, inputs 2 and up slow
// modulations. The reverb: a decaying chirp.
float signalFor(const FamilyType& type, long n, int inlet)
{
    if (!type.exciter)
        return static_cast<float>(0.5 * std::sin(0.002 * static_cast<double>(n) * static_cast<double>(n % 997)) *
                                  std::exp(-0.0003 * static_cast<double>(n % 4000)));
    if (inlet == 1)
        return n % 1000 < 300 ? 1.0f : 0.0f;
    return static_cast<float>(0.6 * std::sin(0.0013 * static_cast<double>(n) + inlet));
}

// Renders from a fresh module with the random stream restarted, so that the noise is the same in
// every run.
std::vector<float> renderAlone(const FamilyType& type, int block, long total)
{
    platform::seedRandom(1);
    return module_checks::render_in_blocks(type.create(initLine(type).c_str()), block, total,
                                           [&](long n, int inlet) { return signalFor(type, n, inlet); });
}

class ExciterFamily : public graph_script_test::GraphScript, public ::testing::WithParamInterface<FamilyType> {
protected:
    static void SetUpTestSuite() { graph_script_test::sharedRepositoryWithFactories(); }
};

TEST_P(ExciterFamily, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const FamilyType& type = GetParam();
    // A constant source drives input 1: a trigger that rises once, or a step into the reverb.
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
    EXPECT_EQ(fx->output_count, 1);
    for (int block = 0; block < 8; ++block) {
        render(256);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_P(ExciterFamily, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const FamilyType& type = GetParam();
    const long total = 5000;
    const std::vector<float> reference = renderAlone(type, 1024, total);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(total));
    float peak = 0.0f;
    for (float x : reference)
        peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-4f) << "the test signal makes the module sound";
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, total); });
}

// The text a module writes reads back into a fresh module as the same text, with streams and the C
// library set to a locale whose decimal point is a comma.
TEST_P(ExciterFamily, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const FamilyType& type = GetParam();
    module_checks::expect_text_round_trip(
        [&] { return std::make_unique<ModuleHarness>(type.create(initLine(type).c_str())); },
        [&](ModuleHarness& first) {
            for (int id : type.parameters)
                first.applyMidiFloat(id, 42.0f);
        });
}

TEST_P(ExciterFamily, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const FamilyType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    module_checks::SweepOptions options;
    options.inputs = type.inputs;
    options.outputs = h.record()->output_count;
    options.signal = [&](long n, int k) { return signalFor(type, n * 7, k); };
    module_checks::sweep_keeps_outputs_finite(h, type.parameters, options);
}

// Every parameter at the bottom, then the top of its panel, the family's test signal for two seconds
// and then silent inputs for two: at the module's own output, finite and falling once the excitation
// stops; the reverb's also below +24 dBFS and without a DC above 0.1 (an exciter's force is
// one-sided by design).
TEST_P(ExciterFamily, AtItsExtremesTheOutputStaysBelow24dBFSAndFallsAfterTheExcitation)
{
    const FamilyType& type = GetParam();
    for (float panel : {0.0f, 127.0f}) {
        const std::string what = "every parameter at " + std::to_string(static_cast<int>(panel));
        platform::seedRandom(1);
        ModuleHarness h(type.create(initLine(type).c_str()), 512);
        ASSERT_TRUE(h);
        for (int id : type.parameters)
            h.applyMidiFloat(id, panel);
        module_checks::ExtremesAtTheOutput extremes(1, 22050);
        const float peak = module_checks::render_extremes(
            h, type.inputs, 1, [&](long n, int k) { return signalFor(type, n, k); }, 2L * 44100, 2L * 44100, 22050,
            extremes);
        ASSERT_GE(peak, 0.0f) << what;
        // An exciter's force is as strong as its strength and velocity depth ask (a pluck at the top
        // of both reaches about 180): the level bound is the reverb's.
        if (!type.exciter)
            EXPECT_LT(peak, 15.848932f) << what;
        extremes.check(what, type.exciter);
    }
}

TEST_P(ExciterFamily, InitLinesThatCannotBeReadAreRefusedWithAMessage)
{
    const FamilyType& type = GetParam();
    module_checks::expect_init_lines_refused(type.create,
                                             {"", "fx", "0 1024 500 1 fx", "-44100 1024 500 1 fx",
                                              "nan 1024 500 1 fx", "inf 1024 500 1 fx"},
                                             type.id);
    if (*type.fields) {
        module_checks::expect_init_lines_refused(type.create,
                                                 {"44100 1024 abc def fx", "44100 1024 500 fx",
                                                  "44100 1024 nan 1 fx", "44100 1024 500 inf fx"},
                                                 type.id);
        build(std::string("g.add('fx', '") + type.id + "', 'x y z')");
        EXPECT_NE(buildError().find("Could not create module fx: "), std::string::npos) << buildError();
        EXPECT_NE(buildError().find(type.id), std::string::npos) << buildError();
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ExciterFamily, ::testing::ValuesIn(familyTypes()),
                         [](const ::testing::TestParamInfo<FamilyType>& info) { return std::string(info.param.id); });

} // namespace

// Every modulation source, pitch module and matrix type, created by its type id through the adapters: any block
// length up to 1024, parameter text that reads back as written, and finite outputs for every
// parameter value, NaN and the infinities included.

#include "adapters/adapted_classes.h"
#include "parameters/parameter.h"
#include "tests/generic/module_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// One row of the suite: the type id looked up in the adapters, creation values spliced into the
// creation text, and a name that becomes the test's suffix.
struct TypeCase {
    const char* typeId;
    const char* arguments;  // the type's own creation values
    const char* name;
};

// Each non-empty argument string ends in a space, so that the instance name `create` appends stays
// a separate word.
const TypeCase kTypes[] = {
    {"one_sample_pitch_wheel_source", "", "OneSamplePitchWheelSource"},
    {"brakka_midi_modulation_source", "", "BrakkaMidiModulationSource"},
    {"bowlane_pitch_wheel_handler", "", "BowlanePitchWheelHandler"},
    {"brightmere_2_velocity_adapter", "", "Brightmere2VelocityAdapter"},
    {"brakka_custom_lfo", "", "BrakkaCustomLfo"},
    {"param_modulation_matrix", "8 ", "ParamModulationMatrix"},
    {"bw3_param_modulation_matrix", "8 ", "BW3ParamModulationMatrix"},
    {"generic_param_modulation_matrix_4_4", "8 ", "Generic4x4"},
    {"generic_param_modulation_matrix_8_4", "8 ", "Generic8x4"},
    {"DirectModulationMatrixModule", "3 2 ", "DirectModulationMatrix"},
    {"brakka_pitch_module", "", "BrakkaPitchModule"},
    {"mallet_pitch_modulator", "", "MalletPitchModulator"},
};

class ModulationTypes : public ::testing::TestWithParam<TypeCase> {
protected:
    // The creation text is the fixed rate and block size, the type's arguments, then the instance
    // name; for a 4x4 matrix it is "48000 1024 8 probe". An unknown id is flagged with EXPECT_NE
    // rather than ASSERT_NE, because gtest's ASSERT macros can only be used in functions returning
    // void. Such an id yields a harness over nullptr, which every caller rejects with
    // ASSERT_TRUE(h).
    ModuleHarness create(int frames)
    {
        const adapters::AdaptedClass* entry = adapters::findAdaptedClass(GetParam().typeId);
        EXPECT_NE(entry, nullptr);
        const std::string text = std::string("48000 1024 ") + GetParam().arguments + "probe";
        return ModuleHarness(entry ? entry->create(text.c_str()) : nullptr, frames);
    }

    // Runs a block with every input at `level` and expects every output sample finite.
    static void expectFiniteBlock(ModuleHarness& h, int frames, float level)
    {
        // Ports are numbered from 1 in the harness, up to and including the record's count.
        for (int k = 1; k <= h.record()->input_count; ++k)
            h.setIn(k, level);
        h.process(frames);
        for (int k = 1; k <= h.record()->output_count; ++k)
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE(std::isfinite(h.out(k)[static_cast<std::size_t>(i)])) << "output " << k << " sample " << i;
    }
};

TEST_P(ModulationTypes, IsCreatedByItsTypeIdAndRendersEveryBlockLength)
{
    ModuleHarness h = create(1024);
    ASSERT_TRUE(h);
    EXPECT_STREQ(h.record()->type_name, GetParam().typeId);
    EXPECT_STREQ(h.record()->instance_name, "probe");
    // The harness is created once for 1024 frames, and then every shorter length, odd and
    // single-sample ones included, is rendered from it.
    for (int frames : {1, 2, 3, 17, 64, 511, 1024}) {
        SCOPED_TRACE(frames);
        expectFiniteBlock(h, frames, 0.75f);
        expectFiniteBlock(h, frames, 0.0f);
    }
}

TEST_P(ModulationTypes, ParameterTextReadsBackAsWritten)
{
    ModuleHarness h = create(64);
    ASSERT_TRUE(h);
    // Moving every parameter off its creation value first means the written text carries values
    // that a fresh instance must really read.
    for (parameter_node* node = h.record()->parameters->first; node; node = node->next)
        h.applyValue(node->parameter->getId(), 0.5f);
    const std::string written = h.write();
    ModuleHarness fresh = create(64);
    ASSERT_TRUE(fresh);
    // An empty string from `read` is the success result here. The fresh instance must then write
    // exactly the same text.
    EXPECT_EQ(fresh.read(written + "}"), "");
    EXPECT_EQ(fresh.write(), written);
}

TEST_P(ModulationTypes, EveryParameterValueKeepsTheOutputFinite)
{
    ModuleHarness h = create(64);
    ASSERT_TRUE(h);
    const float inf = std::numeric_limits<float>::infinity();
    const float values[] = {-1e30f, -1.0f, 0.0f, 0.3f, 1.0f, 2.0f, 7.0f, 129.0f, 1e30f,
                            std::nanf(""), inf, -inf};
    std::vector<int> ids;
    for (parameter_node* node = h.record()->parameters->first; node; node = node->next)
        ids.push_back(node->parameter->getId());
    // Parameters are not reset between values, so each parameter is probed while those before it
    // still hold their last value, the negative infinity.
    for (int id : ids) {
        for (float value : values) {
            SCOPED_TRACE("parameter " + std::to_string(id) + " = " + std::to_string(value));
            h.applyValue(id, value);
            expectFiniteBlock(h, 64, 0.75f);
            expectFiniteBlock(h, 64, 0.0f);
        }
    }
    // `everyValueAs` sets every parameter at once from text, including an overflowing float
    // ("1e39") and a non-number. The result of `read` is ignored; only finite output is required.
    for (const char* text : {"nan", "inf", "-inf", "1e39", "word"}) {
        SCOPED_TRACE(text);
        h.read(h.everyValueAs(text));
        expectFiniteBlock(h, 64, 0.75f);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, ModulationTypes, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

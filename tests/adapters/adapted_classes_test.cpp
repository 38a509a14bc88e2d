// Every adapted class of this build through its adapter's whole life: creation, the callbacks the
// engine calls on every module, and destruction. Run in the sanitizer build, this is where a class
// that leaks, or whose destroy hook touches what the engine has already freed, shows.

#include "tests/engine/module_adapter/adapter_test_classes.h"

#include "adapters/adapted_classes.h"
#include "engine/capabilities.h"
#include "engine/module.h"
#include "engine/standard_module.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace {

using namespace adapter_test;
using adapters::AdaptedClass;

// Classes that read values of their own from the creation text before the instance name.
const char* ownCreationValues(std::string_view className)
{
    if (className == "MidiInputModule")
        return "0 ";  // follow the attached state's channel
    if (className.find("ModulationMatrix") != std::string_view::npos && className != "DirectModulationMatrixModule")
        return "8 ";  // destinations 0 .. 7
    return "";
}

std::string creationText(const AdaptedClass& entry, std::uint32_t sampleRate)
{
    std::string text = std::to_string(sampleRate) + " 1024 ";
    // Port counts: inputs and outputs, or, for the selector, its number of stereo pairs.
    if (entry.numInputs < 0)
        text += std::string_view(entry.className) == "StereoMultiSelector" ? "1 " : "2 2 ";
    return text + ownCreationValues(entry.className) + "probe";
}

TEST(EveryAdaptedClass, LivesThroughItsAdapterFromCreationToDestruction)
{
    ASSERT_FALSE(adapters::adaptedClasses().empty());
    for (const AdaptedClass& entry : adapters::adaptedClasses()) {
        SCOPED_TRACE(entry.className);
        for (std::uint32_t sampleRate : {44100u, 96000u}) {
            module_record* record = entry.create(creationText(entry, sampleRate).c_str());
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(record->type_name, entry.typeId);
            EXPECT_STREQ(record->instance_name, "probe");
            EXPECT_EQ(record->input_count, entry.numInputs < 0 ? 2 : entry.numInputs);
            EXPECT_EQ(record->output_count, entry.numOutputs < 0 ? 2 : entry.numOutputs);
            EXPECT_EQ(standard_module_of(record)->sampleRate, sampleRate);
            EXPECT_EQ(standard_module_of(record)->record, record);

            EXPECT_EQ(record->process, &standard_module_process);
            EXPECT_EQ(record->destroy, entry.destroy);
            EXPECT_EQ(record->read_parameters, &standard_module_read_parameters);
            EXPECT_EQ(record->reset, &standard_module_reset);
            EXPECT_EQ(record->message, &standard_module_message);
            EXPECT_EQ(record->notify, &standard_module_notify);
            EXPECT_EQ(record->can_do, &standard_module_can_do);
            EXPECT_EQ(record->dispatch, &standard_module_dispatch);

            {
                Buffers buffers(record, 256);
                for (float& sample : buffers.input(1))
                    sample = 0.25f;
                record->process(record, 256);
                record->process(record, 0);
                record->reset(record);
                record->message(record, "synth_created", 0);
                for (std::int32_t code = 0; code <= static_cast<std::int32_t>(Capability::PathData); ++code)
                    record->can_do(record, code);
                std::istringstream block("}\n");
                record->read_parameters(record, block);
                record->process(record, 64);
            }
            module_free_tree(record);
        }
    }
}

TEST(EveryAdaptedClass, IsCreatedEvenFromAShortText)
{
    for (const AdaptedClass& entry : adapters::adaptedClasses()) {
        SCOPED_TRACE(entry.className);
        for (const char* text : {"", "44100", "x y z"}) {
            RecordPtr record(entry.create(text));
            ASSERT_NE(record, nullptr) << '"' << text << '"';
            EXPECT_STREQ(record->type_name, entry.typeId);
            EXPECT_EQ(standard_module_of(record.get())->sampleRate, 44100u);
        }
    }
}

} // namespace

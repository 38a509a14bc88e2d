// ModuleAdapter<Class>::create: what a module gets from its creation text, for classes with fixed
// port counts and for classes whose counts come from the text.

#include "adapter_test_classes.h"

#include "engine/module_adapter.h"
#include "engine/module.h"
#include "modules/resonator_instruments/korvel_gain.h"
#include "engine/text_blocks.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace adapter_test;

struct FixedPortsCase {
    const char* text;
    std::uint32_t sampleRate;
    const char* instanceName;
};

// A class that reads nothing of its own: the word after the block length is the name.
const FixedPortsCase kFixedPortsCases[] = {
    {"44100 1024 gain1", 44100, "gain1"},
    {"48000 1024", 48000, ""},
    {"44100 1024 my gain", 44100, "my"},       // a blank ends the name; the rest is ignored
    {"44100.0 1024 x", 44100, ""},             // the fraction fails the block-length read
    {"48000.5 1024 x", 48000, ""},
    {"44100 1024 3 mixer", 44100, "3"},        // nothing reads the 3
    {"  22050\t1024\n  tone", 22050, "tone"},  // any white space separates
    {"88200 abc name", 88200, ""},             // a block length that is no number fails the rest
    // A sample rate that is no number keeps the 44100 of construction, never 0.
    {"abc 1024 x", 44100, ""},
    {"", 44100, ""},
    {"   ", 44100, ""},
};

template <typename Class>
void expectFixedPortsCases()
{
    for (const FixedPortsCase& c : kFixedPortsCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        RecordPtr record(ModuleAdapter<Class>::create(c.text));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(objectOf<Class>(record.get()).sampleRate, c.sampleRate);
        EXPECT_STREQ(record->instance_name, c.instanceName);
        EXPECT_STREQ(record->type_name, Class::typeId);
        EXPECT_EQ(record->input_count, Class::numInputs);
        EXPECT_EQ(record->output_count, Class::numOutputs);
    }
}

TEST(AdapterCreation, FixedPortCountsTakeSampleRateAndInstanceNameFromTheText)
{
    expectFixedPortsCases<Probe>();
    expectFixedPortsCases<KorvelGain>();
}

TEST(AdapterCreation, TheSampleRateIsSetBeforeTheClassSetsItselfUp)
{
    RecordPtr record(ModuleAdapter<Probe>::create("48000 1024 tone"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(objectOf<Probe>(record.get()).sampleRateInInit, 48000u);
    EXPECT_EQ(objectOf<Probe>(record.get()).record, record.get());
}

TEST(AdapterCreation, AClassReadsItsOwnValuesBeforeTheName)
{
    struct Case {
        const char* text;
        std::int32_t value;
        const char* instanceName;
    };
    const Case cases[] = {
        {"44100 1024 3 mixer", 3, "mixer"},
        {"44100 1024 mixer", 0, ""},   // the read meets the name: 0, and the stream has failed
        {"44100 1024", -7, ""},        // the read meets the end: the class's preset stays
        {"44100 1024 -12 m", -12, "m"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordPtr record(ModuleAdapter<ReadsOneInteger>::create(c.text));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(objectOf<ReadsOneInteger>(record.get()).value, c.value);
        EXPECT_STREQ(record->instance_name, c.instanceName);
    }
}

struct TextPortsCase {
    const char* text;
    std::int32_t inputs;
    std::int32_t outputs;
    const char* instanceName;
};

TEST(AdapterCreation, PortCountsFromTheTextAreFollowedByTheName)
{
    const TextPortsCase cases[] = {
        {"44100 1024 4 2 mix", 4, 2, "mix"},  // the name is the word after the counts, not a count
        {"44100 1024 0 0 z", 0, 0, "z"},
        {"48000 1024 1 3", 1, 3, ""},
        {"44100 1024 3", 3, 0, ""},
        {"44100 1024 mix", 0, 0, ""},         // no counts: none are read, and nothing after them
        {"44100 1024 1024 1024 widest", kModuleMaxPorts, kModuleMaxPorts, "widest"},
    };
    for (const TextPortsCase& c : cases) {
        SCOPED_TRACE(c.text);
        RecordPtr record(ModuleAdapter<CountsFromText>::create(c.text));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        EXPECT_STREQ(record->instance_name, c.instanceName);
        EXPECT_STREQ(record->type_name, CountsFromText::typeId);
    }
}

TEST(AdapterCreation, AClassWithItsOwnPortReaderReadsItsValuesAgain)
{
    const TextPortsCase cases[] = {
        {"44100 1024 3 sel", 6, 2, "sel"},
        {"44100 1024 0 sel", 0, 2, "sel"},
        {"44100 1024 sel", 0, 2, ""},
    };
    for (const TextPortsCase& c : cases) {
        SCOPED_TRACE(c.text);
        RecordPtr record(ModuleAdapter<SelectorLike>::create(c.text));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->input_count, c.inputs);
        EXPECT_EQ(record->output_count, c.outputs);
        EXPECT_STREQ(record->instance_name, c.instanceName);
    }
}

TEST(AdapterCreation, PortCountsFromTheTextAreBounded)
{
    // Scripts write these counts: a count that no module may have makes no module at all.
    const char* const refused[] = {
        "44100 1024 1025 1 x",
        "44100 1024 1 5000 x",
        "44100 1024 -1 2 x",
        "44100 1024 2 -2147483648 x",
        "44100 1024 99999999999 1 x",  // too large for the count: read as the largest int
        "44100 1024 2147483647 2147483647 x",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ModuleAdapter<CountsFromText>::create(text), nullptr);
    }
    EXPECT_EQ(ModuleAdapter<SelectorLike>::create("44100 1024 600 sel"), nullptr);  // 1200 inputs
}

TEST(AdapterCreation, TheRecordCarriesTheEightAdapterCallbacksAndTheEngineDefaults)
{
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    using Adapter = ModuleAdapter<Forwarder>;
    EXPECT_EQ(record->process, Adapter::process);
    EXPECT_EQ(record->destroy, Adapter::destroy);
    EXPECT_EQ(record->read_parameters, Adapter::load);
    EXPECT_EQ(record->reset, Adapter::reset);
    EXPECT_EQ(record->message, Adapter::message);
    EXPECT_EQ(record->notify, Adapter::notify);
    EXPECT_EQ(record->can_do, Adapter::canDo);
    EXPECT_EQ(record->dispatch, Adapter::dispatch);
    // The reader module_init installed is kept for load to call.
    EXPECT_EQ(objectOf<Forwarder>(record.get()).savedReadCallback, &module_default_read_parameters);
    // Everything else is module_init's.
    EXPECT_EQ(record->tick, nullptr);
    EXPECT_EQ(record->idle_process, nullptr);
    EXPECT_EQ(record->apply_parameter_event, &module_default_set_parameter);
    EXPECT_EQ(record->get_parameter_event, &module_default_get_parameter);
    EXPECT_EQ(record->write_parameters, &module_default_write_parameters);
    EXPECT_EQ(record->state_version, 1);
    // The parameter the class registered is in the record's list.
    ASSERT_NE(record->parameters, nullptr);
    EXPECT_EQ(record->parameters->count, 1u);
    EXPECT_NE(module_find_parameter_by_name(record.get(), "level"), nullptr);
}

TEST(AdapterCreation, ModulesFromOneLineAreIndependent)
{
    RecordPtr first(ModuleAdapter<Probe>::create("44100 1024 twin"));
    RecordPtr second(ModuleAdapter<Probe>::create("44100 1024 twin"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first->instance_name, second->instance_name);
    EXPECT_NE(first->type_name, second->type_name);
    EXPECT_NE(first->type_name, Probe::typeId);  // a copy, owned by the record
    EXPECT_STREQ(first->instance_name, second->instance_name);
    objectOf<Probe>(first.get()).sampleRate = 1;
    EXPECT_EQ(objectOf<Probe>(second.get()).sampleRate, 44100u);
}

TEST(AdapterCreation, ANullTextIsReadAsAnEmptyOne)
{
    RecordPtr record(ModuleAdapter<CountsFromText>::create(nullptr));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 0);
    EXPECT_EQ(record->output_count, 0);
    EXPECT_STREQ(record->instance_name, "");
    EXPECT_EQ(objectOf<CountsFromText>(record.get()).sampleRate, 44100u);
}

} // namespace

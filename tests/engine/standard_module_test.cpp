// StandardModule as the engine sees it: created from a creation text into a record, run through
// the record's callbacks, gated into runs, reporting to the host listener; plus the sync ports,
// the transport handle and the dispatch data objects.

#include "engine/family_support.h"
#include "engine/generic_data.h"
#include "engine/host_listener.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/standard_module.h"
#include "engine/sync_port.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "parameters/string_parameter.h"

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr free a record and everything under it through module_free_tree.
struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using Record = std::unique_ptr<module_record, TreeDeleter>;

// One call the engine made into process or processAsleep, with the frame count, blockOffset and
// input pointer seen during that call. The defaulted == compares all four fields.
struct Segment {
    std::string slot;      // "process" or "asleep"
    std::uint32_t frames;
    std::int32_t offset;   // blockOffset during the call
    const float* input;    // getInputBuffer(1) during the call
    bool operator==(const Segment&) const = default;
};

// Gives readable gtest failure output; the input pointer is not printed.
void PrintTo(const Segment& s, std::ostream* out)
{
    *out << s.slot << "(" << s.frames << " frames at " << s.offset << ")";
}

// A class module that records what the engine asks of it. Two inputs (1 audio, 2 gate) and one
// output; reads one integer argument from its creation text.
class Probe : public StandardModule {
public:
    // Becomes the record's type_name at creation.
    static constexpr const char* typeId = "probe";
    // The record's input_count and output_count come from these two counts.
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;

    // Runs during creation after sampleRate is set, reading its argument from the creation text
    // left after rate and block length. Each addParameter reaches notify with reason 0, ids 1 to 3
    // in order.
    void initParameters(std::istream& input) override
    {
        rateSeenAtSetUp = sampleRate;
        input >> argument;
        level.init(1, 0.0f, 1.0f, 0.5f, "level", UnitNumber);
        // The 100 shows up as glide.store.remaining after a setValue, and this is the only
        // parameter that adds a smoother.
        glide.init(2, 0.0f, 1.0f, 0.0f, 100, "glide", UnitNumber);
        text.init(3, 16, "abc", "label");
        addParameter(&level, 0);
        addParameter(&glide, 0);
        addParameter(&text, 0);
    }
    void process(std::uint32_t frames) override
    {
        // Records blockOffset and the port 1 input pointer, so each run shows where in the block
        // it started.
        runs.push_back({"process", frames, blockOffset, getInputBuffer(1)});
    }
    void processAsleep(std::uint32_t frames) override
    {
        runs.push_back({"asleep", frames, blockOffset, getInputBuffer(1)});
    }
    void notify(std::int32_t id, std::int32_t reason) override { notifications.push_back({id, reason}); }
    void afterLoadParameters() override { afterLoadCalls.push_back(level.value()); }
    // Answers 1 only for code 8, so both the yes and no paths can be checked.
    std::int32_t canDo(std::int32_t code) override { return code == 8 ? 1 : 0; }
    // Handles only code 26. The va_arg reads must match the order the caller passed: first an int,
    // then a GenericData pointer.
    bool dispatch(std::int32_t code, std::va_list arguments) override
    {
        if (code != 26)
            return false;
        dispatchedNumber = va_arg(arguments, int);
        dispatchedData = va_arg(arguments, GenericData*);
        // Writing into the object proves that the caller's own object reached the class.
        dispatchedData->errorMessage = "seen";
        return true;
    }
    void idle(void* pointer, std::int32_t number, void*) override
    {
        idlePointer = pointer;
        idleCallNumber = number;
    }
    std::int32_t onMessage(const char* message, std::int32_t value) override
    {
        lastMessage = message;
        // Returns value + 1 so the caller can see the class's answer pass back through the record.
        return value + 1;
    }
    // destroyCount is static and shared by every Probe, so the destroy test zeroes it first.
    void onDestroy() override { ++destroyCount; }

    std::uint32_t rateSeenAtSetUp = 0;
    // Stays -1 when the stream has already failed before the argument read. A read that meets a
    // word stores 0.
    int argument = -1;
    Parameter_T<LinearDriver, ParameterFloatValue> level;
    SmoothParameter_T<LinearDriver> glide;
    StringParameter text;
    // Cleared before each gated check, so each one sees only its own runs.
    std::vector<Segment> runs;
    std::vector<std::pair<int, int>> notifications;
    std::vector<float> afterLoadCalls;
    int dispatchedNumber = 0;
    GenericData* dispatchedData = nullptr;
    void* idlePointer = nullptr;
    std::int32_t idleCallNumber = 0;
    std::string lastMessage;
    // Shared across all instances through the inline static.
    static inline int destroyCount = 0;
};

// A class without processAsleep, notify, canDo or dispatch of its own.
class Plain : public StandardModule {
public:
    static constexpr const char* typeId = "plain";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 1;
    // Sums the frames of every call, so a split block and a single call both add up to the full
    // length.
    void process(std::uint32_t frames) override { processed += frames; }
    std::uint32_t processed = 0;
};

// Port counts from the creation text.
class Counted : public StandardModule {
public:
    static constexpr const char* typeId = "counted";
    void process(std::uint32_t) override {}
};

Probe* probeOf(module_record* record)
{
    // The record's state is the class object itself.
    return static_cast<Probe*>(module_state(record));
}

// Binds caller-owned sample arrays to a record's ports, the way the buffer pool fills the table.
void bindBuffers(module_record* record, const std::vector<float*>& buffers)
{
    // Entries go in port order, inputs first and then outputs; port numbers start at 1. The arrays
    // stay owned by the caller, while the table belongs to the record.
    auto** table = static_cast<float**>(std::calloc(buffers.size(), sizeof(float*)));
    for (std::size_t i = 0; i < buffers.size(); ++i)
        table[i] = buffers[i];
    // The table already on the record is freed before it is replaced.
    std::free(record->buffer_table);
    record->buffer_table = table;
}

class RecordingListener : public OrvGuiQueueWriter {
public:
    // Keeps every posted message and every parameter value change, in arrival order.
    void postMessage(const OrvGuiMessage& message) override { messages.push_back(message); }
    void parameterValueChanged(module_record*, std::int32_t id, float value) override
    {
        values.push_back({id, value});
    }
    std::vector<OrvGuiMessage> messages;
    std::vector<std::pair<int, float>> values;
};

// --- Creation ---

struct CreationCase {
    const char* text;
    std::uint32_t rate;
    int argument;
    const char* instanceName;
};

class StandardModuleCreation : public ::testing::TestWithParam<CreationCase> {};

// Checks the rate seen both after creation and inside initParameters, the argument, the first word
// of the name and the port counts from Probe.
TEST_P(StandardModuleCreation, ReadsRateSkipsBlockLengthHandsTheRestToTheClassAndNamesTheInstance)
{
    const CreationCase& c = GetParam();
    Record record(standard_module_create<Probe>(c.text));
    ASSERT_NE(record, nullptr);
    Probe* probe = probeOf(record.get());
    EXPECT_EQ(probe->record, record.get());
    EXPECT_EQ(probe->sampleRate, c.rate);
    EXPECT_EQ(probe->rateSeenAtSetUp, c.rate);
    EXPECT_EQ(probe->argument, c.argument);
    EXPECT_STREQ(record->instance_name, c.instanceName);
    EXPECT_STREQ(record->type_name, "probe");
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 1);
}

// Only the first word after the argument becomes the name. In "22050 1024 name" the int read meets
// a word, stores 0 and fails, so the name read after it gets nothing. In the earlier failing cases
// the stream had already failed, so the argument keeps -1.
INSTANTIATE_TEST_SUITE_P(
    Texts, StandardModuleCreation,
    ::testing::Values(CreationCase{"48000 1024 3 mixer", 48000, 3, "mixer"},
                      CreationCase{"44100 1024 7 my gain", 44100, 7, "my"},
                      // The fraction fails the block-length read, and every read after it.
                      CreationCase{"44100.0 1024 3 x", 44100, -1, ""},
                      // A rate that cannot be read keeps the default.
                      CreationCase{"abc 1024 3 x", 44100, -1, ""},
                      // The argument read meets the name, fails, and the name is lost.
                      CreationCase{"22050 1024 name", 22050, 0, ""},
                      CreationCase{"", 44100, -1, ""}),
                         [](const ::testing::TestParamInfo<CreationCase>& info) { return case_names::fromText(info.param.text, info.index); });

// Creation swaps the record's read_parameters for the standard reader and keeps the previous
// reader in savedReadCallback. idle_process stays null until the idle callback is enabled.
TEST(StandardModule, CreationInstallsTheClassCallbacksAndKeepsTheDefaultReader)
{
    Record record(standard_module_create<Probe>("44100 1024 1 p"));
    Probe* probe = probeOf(record.get());
    EXPECT_EQ(record->process, standard_module_process);
    EXPECT_EQ(record->reset, standard_module_reset);
    EXPECT_EQ(record->notify, standard_module_notify);
    EXPECT_EQ(record->dispatch, standard_module_dispatch);
    EXPECT_EQ(record->can_do, standard_module_can_do);
    EXPECT_EQ(record->message, standard_module_message);
    EXPECT_EQ(record->read_parameters, standard_module_read_parameters);
    EXPECT_EQ(probe->savedReadCallback, module_default_read_parameters);
    EXPECT_EQ(record->idle_process, nullptr);
    // Registration reached the class through the record's notify callback.
    EXPECT_EQ(probe->notifications, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));
}

// Here "3 4" after the block length set three inputs and four outputs.
TEST(StandardModule, PortCountsCanComeFromTheCreationText)
{
    Record record(standard_module_create<Counted>("44100 1024 3 4 name"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 3);
    EXPECT_EQ(record->output_count, 4);
    // Counts the engine cannot hold give no module rather than one without ports.
    EXPECT_EQ(standard_module_create<Counted>("44100 1024 5000 1 name"), nullptr);
    EXPECT_EQ(standard_module_create<Counted>("44100 1024 -1 1 name"), nullptr);
}

// module_free_tree must reach onDestroy once and only once.
TEST(StandardModule, FreeingTheRecordRunsOnDestroyOnce)
{
    Probe::destroyCount = 0;
    module_free_tree(standard_module_create<Probe>("44100 1024 1 p"));
    EXPECT_EQ(Probe::destroyCount, 1);
}

// --- Gated processing ---

class GatedProcessing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The argument is 0 and the instance is named "gated".
        record.reset(standard_module_create<Probe>("44100 1024 0 gated"));
        probe = probeOf(record.get());
        input.assign(8192, 0.0f);
        gate.assign(8192, 0.0f);
        output.assign(8192, 0.0f);
        // Port 1 is the audio input, port 2 the gate and output 1 the third table entry. Each
        // array holds 8192 frames.
        bindBuffers(record.get(), {input.data(), gate.data(), output.data()});
    }

    // Calls processGatedBlock directly with the given force flag and returns only the runs it
    // made.
    std::vector<Segment> runsFor(std::uint32_t frames, bool force = true)
    {
        probe->runs.clear();
        probe->processGatedBlock(frames, force);
        return probe->runs;
    }

    // The expected input pointer is the array start plus the offset, because getInputBuffer
    // follows blockOffset.
    Segment run(std::uint32_t frames, std::int32_t offset, const char* slot = "process")
    {
        return {slot, frames, offset, input.data() + offset};
    }

    Record record;
    Probe* probe = nullptr;
    std::vector<float> input, gate, output;
};

TEST_F(GatedProcessing, WithoutAGateTheWholeBlockIsOneCall)
{
    // Without a gatePort, gate contents are never looked at, whether the block comes through
    // processGatedBlock or the record's process.
    gate[3] = 1.0f;  // ignored: no gate port set
    EXPECT_EQ(runsFor(64), std::vector<Segment>{run(64, 0)});
    probe->runs.clear();
    record->process(record.get(), 128);
    EXPECT_EQ(probe->runs, std::vector<Segment>{run(128, 0)});
}

// A level of 0.5 or more counts as high, and each switch between low and high starts a new run at
// that frame. For "high from 10, low from 20" over 64 frames: 10 frames at 0, 10 at 10, then 44 at
// 20. A change that stays high makes no cut, and zero frames still give one empty call.
TEST_F(GatedProcessing, TheBlockIsCutAtEveryCrossingOfOneHalf)
{
    probe->gatePort = 2;
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint32_t, float>> levels;  // from frame, level
        std::uint32_t frames;
        std::vector<std::pair<std::uint32_t, std::int32_t>> runs;  // frames, offset
    };
    const Case cases[] = {
        {"constant low", {{0, 0.0f}}, 64, {{64, 0}}},
        {"constant high", {{0, 1.0f}}, 256, {{256, 0}}},
        {"high from 10, low from 20", {{0, 0.0f}, {10, 0.9f}, {20, 0.1f}}, 64, {{10, 0}, {10, 10}, {44, 20}}},
        {"low 0..99, high from 100", {{0, 0.2f}, {100, 0.7f}}, 256, {{100, 0}, {156, 100}}},
        {"exactly one half is high", {{0, 0.4999f}, {5, 0.5f}}, 16, {{5, 0}, {11, 5}}},
        {"change on the last frame", {{0, 1.0f}, {63, 0.0f}}, 64, {{63, 0}, {1, 63}}},
        {"a level change that stays on one side", {{0, 0.6f}, {8, 1.0f}}, 32, {{32, 0}}},
        {"no frames", {{0, 1.0f}}, 0, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(gate.begin(), gate.end(), 0.0f);
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            // Each level holds until the next entry's start frame, and the last one holds to the
            // end of the 8192-frame array.
            const std::uint32_t end = i + 1 < c.levels.size() ? c.levels[i + 1].first : 8192;
            std::fill(gate.begin() + c.levels[i].first, gate.begin() + end, c.levels[i].second);
        }
        std::vector<Segment> expected;
        for (const auto& [frames, offset] : c.runs)
            expected.push_back(run(frames, offset));
        EXPECT_EQ(runsFor(c.frames), expected);
        // After the runs, blockOffset is left at the block length.
        EXPECT_EQ(probe->blockOffset, static_cast<std::int32_t>(c.frames));
    }
}

// Alternating 0 and 1 gives one-frame runs. The 8192-frame block checks that the number of runs is
// not capped.
TEST_F(GatedProcessing, AGateThatTogglesEverySampleGivesOneRunPerSampleHoweverLongTheBlock)
{
    probe->gatePort = 2;
    for (std::uint32_t frames : {512u, 8192u}) {
        for (std::size_t i = 0; i < gate.size(); ++i)
            gate[i] = (i % 2) ? 1.0f : 0.0f;
        const std::vector<Segment> runs = runsFor(frames);
        ASSERT_EQ(runs.size(), frames);
        for (std::uint32_t i = 0; i < frames; ++i)
            ASSERT_EQ(runs[i], run(1, static_cast<std::int32_t>(i))) << "run " << i;
    }
}

TEST_F(GatedProcessing, ASleepingModuleRunsProcessAsleepPerRunUnlessForced)
{
    probe->gatePort = 2;
    std::fill(gate.begin() + 30, gate.end(), 1.0f);
    // Enabling the idle callback installs standard_module_sleep_callback as idle_process;
    // disabling it sets that back to null.
    probe->setIdleCallbackEnabled(true);
    ASSERT_EQ(record->idle_process, standard_module_sleep_callback);
    // An unforced call made while the idle callback is enabled runs processAsleep for each run,
    // split by the same gate rules.
    record->idle_process(record.get(), 40);
    EXPECT_EQ(probe->runs, (std::vector<Segment>{run(30, 0, "asleep"), run(10, 30, "asleep")}));
    // The record's process callback always forces.
    probe->runs.clear();
    record->process(record.get(), 40);
    EXPECT_EQ(probe->runs, (std::vector<Segment>{run(30, 0), run(10, 30)}));
    probe->setIdleCallbackEnabled(false);
    EXPECT_EQ(record->idle_process, nullptr);
    // With the idle callback disabled, even an unforced call runs process.
    EXPECT_EQ(runsFor(40, false), (std::vector<Segment>{run(30, 0), run(10, 30)}));
}

TEST_F(GatedProcessing, OutputBuffersAdvanceWithTheBlockOffset)
{
    probe->blockOffset = 17;
    // Output port 1 is the third table entry, advanced by the offset like the inputs.
    EXPECT_EQ(probe->getOutputBuffer(1), output.data() + 17);
    EXPECT_EQ(probe->getInputBuffer(2), gate.data() + 17);
    // Port numbers beyond the count, and port 0, give null.
    EXPECT_EQ(probe->getInputBuffer(3), nullptr);
    EXPECT_EQ(probe->getOutputBuffer(0), nullptr);
}

// --- Parameters, callbacks, messages ---

TEST(StandardModule, ResetEndsEveryGlideOfTheRegisteredParameters)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    // Only glide adds a smoother; level and the text parameter add none.
    ASSERT_EQ(probe->smootherCount, 1);
    EXPECT_EQ(probe->smoothers[0], &probe->glide.store);
    probe->glide.setValue(1.0f);
    ASSERT_EQ(probe->glide.store.remaining, 100);
    // Reset jumps the glide to its target of 1 and clears the steps left.
    record->reset(record.get());
    EXPECT_EQ(probe->glide.store.current, 1.0f);
    EXPECT_EQ(probe->glide.store.remaining, 0);

    // Nothing to end on a module without glides.
    Record plain(standard_module_create<Plain>("44100 1024 p"));
    // Plain is reset through the class itself, with no smoothers to end.
    static_cast<Plain*>(module_state(plain.get()))->reset();
    EXPECT_EQ(static_cast<Plain*>(module_state(plain.get()))->smootherCount, 0);
}

TEST(StandardModule, RecordCallbacksReachTheClassAndDefaultsAnswerNothing)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    EXPECT_EQ(record->can_do(record.get(), 8), 1);
    EXPECT_EQ(record->can_do(record.get(), 9), 0);
    GenericPathData data("/tmp/a.wav");
    // Extra arguments after the code pass through the record's variadic dispatch in order, and a
    // handled code returns 1.
    EXPECT_EQ(record->dispatch(record.get(), 26, 42, static_cast<GenericData*>(&data)), 1);
    EXPECT_EQ(probe->dispatchedNumber, 42);
    EXPECT_EQ(probe->dispatchedData, &data);
    EXPECT_EQ(data.errorMessage, "seen");
    // An unhandled code returns 0, and so do Plain's default canDo, dispatch and onMessage.
    EXPECT_EQ(record->dispatch(record.get(), 17, nullptr), 0);
    EXPECT_EQ(record->message(record.get(), "synth_created", 4), 5);
    EXPECT_EQ(probe->lastMessage, "synth_created");

    Record plain(standard_module_create<Plain>("44100 1024 p"));
    EXPECT_EQ(plain->can_do(plain.get(), 0), 0);
    EXPECT_EQ(plain->dispatch(plain.get(), 26, &data), 0);
    EXPECT_EQ(plain->message(plain.get(), "synth_created", 0), 0);
}

TEST(StandardModule, ReadingParameterTextRunsTheDefaultReaderThenAfterLoad)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    // An identical module fed identical text gives the result the default reader alone returns.
    Record twin(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    std::istringstream text("level 0.25\n}\n");
    std::istringstream twinText("level 0.25\n}\n");
    const int result = record->read_parameters(record.get(), text);
    EXPECT_EQ(result, module_default_read_parameters(twin.get(), twinText));
    // afterLoadParameters runs after the values are stored, so it already sees 0.25.
    EXPECT_EQ(probe->afterLoadCalls, std::vector<float>{0.25f});
    // A load notifies with reason 1, where registration used 0.
    EXPECT_EQ(probe->notifications.back(), std::make_pair(1, 1));
}

TEST(StandardModule, ParameterReportsGoToTheListenerExceptForTextParameters)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    probe->notifyAllParametersChanged();  // no listener: nothing, no crash
    RecordingListener listener;
    record->listener = &listener;
    EXPECT_EQ(probe->getParameter(1), &probe->level);
    EXPECT_EQ(probe->getParameter(99), nullptr);
    // The text parameter never reaches the listener.
    probe->notifyParameterChanged(&probe->text);
    EXPECT_TRUE(listener.values.empty());
    probe->notifyAllParametersChanged();
    // Only the two numeric parameters report, in registration order with their current values.
    EXPECT_EQ(listener.values, (std::vector<std::pair<int, float>>{{1, 0.5f}, {2, 0.0f}}));
}

TEST(StandardModule, HostMessagesCarryKindCodeModuleAndPayload)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    // With no listener the message is dropped without error.
    probe->sendHostIntMessage(1, 2);  // no listener yet: dropped
    RecordingListener listener;
    record->listener = &listener;
    // The module id is copied into every message posted after this point.
    record->module_id = 601;
    probe->sendHostIntMessage(10001, -7);
    probe->sendHostMessage(10002, 0.75);
    ASSERT_EQ(listener.messages.size(), 2u);
    EXPECT_EQ(listener.messages[0].kind, kGuiMessageInt);
    EXPECT_EQ(listener.messages[0].code, 10001);
    EXPECT_EQ(listener.messages[0].module_id, 601);
    EXPECT_EQ(listener.messages[0].int_value, -7);
    EXPECT_EQ(listener.messages[1].kind, kGuiMessageFloat);
    EXPECT_EQ(listener.messages[1].code, 10002);
    EXPECT_EQ(listener.messages[1].float_value, 0.75f);
}

TEST(StandardModule, RequestIdleOnlyForListedModulesAndTheCallRunsIdleWithTheKeptArguments)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    RecordingListener listener;
    record->listener = &listener;
    int token = 0;
    // An unlisted module's request is dropped even though a listener is set.
    probe->requestIdle(&token, 5);
    EXPECT_TRUE(listener.messages.empty());
    record->listed = 1;
    probe->requestIdle(&token, 5);
    ASSERT_EQ(listener.messages.size(), 1u);
    const OrvGuiMessage& message = listener.messages[0];
    EXPECT_EQ(message.kind, kGuiMessageIdleCall);
    EXPECT_EQ(message.call.record, record.get());
    // Calling the message's function on its record runs idle with the pointer and number given to
    // requestIdle.
    message.call.function(message.call.record);
    EXPECT_EQ(probe->idlePointer, &token);
    EXPECT_EQ(probe->idleCallNumber, 5);
}

TEST(StandardModule, VersionsAndMidiPorts)
{
    Record record(standard_module_create<Probe>("44100 1024 0 p"));
    Probe* probe = probeOf(record.get());
    // setVersion also sets the loaded version.
    probe->setVersion(3);
    EXPECT_EQ(probe->getVersion(), 3);
    EXPECT_EQ(probe->getLoadedVersion(), 3);
    // Every input and output port is marked as an event port.
    probe->setAllMidiPorts();
    EXPECT_TRUE(record->inputs[0]->is_event_port);
    EXPECT_TRUE(record->inputs[1]->is_event_port);
    EXPECT_TRUE(record->outputs[0]->is_event_port);
    // With no buffers bound, the MIDI getters give null and nothing reads as connected, including
    // port numbers beyond the count.
    EXPECT_EQ(probe->getMidiInput(0), nullptr);
    EXPECT_EQ(probe->getMidiInput(3), nullptr);
    EXPECT_EQ(probe->getMidiOutput(2), nullptr);
    EXPECT_FALSE(probe->isMidiInputConnected(1));
    EXPECT_FALSE(probe->isOutputConnected(1));
}

TEST(StandardModule, WithoutARecordEveryMemberIsANoOp)
{
    // A Plain built directly has no record, so every member below must cope with that.
    Plain plain;
    RecordingListener listener;
    Parameter_T<LinearDriver, ParameterFloatValue> p;
    // With no record, registration adds no smoother and getParameter finds nothing.
    plain.addParameter(&p, 0);
    EXPECT_EQ(plain.smootherCount, 0);
    EXPECT_EQ(plain.getParameter(0), nullptr);
    plain.notifyParameterChanged(&p);
    plain.sendHostMessage(1, 1.0);
    plain.requestIdle(nullptr, 0);
    plain.setIdleCallbackEnabled(true);
    plain.setAllMidiPorts();
    EXPECT_EQ(plain.getInputBuffer(1), nullptr);
    EXPECT_EQ(plain.getMidiInput(1), nullptr);
    EXPECT_EQ(plain.getVersion(), 0);
    EXPECT_EQ(plain.getLoadedVersion(), 0);
    // Ungated, the whole 32 frames still reach process in one call.
    plain.processGatedBlock(32, true);
    EXPECT_EQ(plain.processed, 32u);
    EXPECT_EQ(plain.canDo(0), 0);
    EXPECT_EQ(plain.onMessage("x", 0), 0);
}

// --- Sync ports, transport handle, data objects, type names ---

TEST(SyncInputPort, AdvancesByFramesAtItsOwnTempo)
{
    // Unsynced, with a default tempo of 120: 44100 frames at 44100 Hz is one second, two beats, so
    // the position moves from 0 to 2.
    CSyncInputPort port;
    EXPECT_FALSE(port.isSynced());
    EXPECT_DOUBLE_EQ(port.advance(44100, 44100.0f), 2.0);
    EXPECT_DOUBLE_EQ(port.previous.position, 0.0);
    port.current.tempo = 60.0f;
    // At 60 the next half second adds half a beat: 2 + 0.5 = 2.5; previous keeps the 2.0 it
    // started from.
    EXPECT_DOUBLE_EQ(port.advance(22050, 44100.0f), 2.5);
    EXPECT_DOUBLE_EQ(port.previous.position, 2.0);
}

TEST(SyncInputPort, TheTransportBoundPortFollowsTheHostWhilePlayingAndKeepsItsOwnPositionWhenStopped)
{
    OrvSyncInputPort port;
    EXPECT_TRUE(port.isSynced());
    // Unbound, it advances at its own tempo like the plain port, even though it reports itself as
    // synced.
    EXPECT_DOUBLE_EQ(port.advance(44100, 44100.0f), 2.0);  // unbound: its own tempo of 120

    // Playing, at position 16 and tempo 90.
    TransportInfo transport{1, 16.0, 90.0};
    port.transport = &transport;
    // While playing it starts at the host position: 16 plus one second at 90 beats a minute, 1.5
    // beats, gives 17.5.
    EXPECT_DOUBLE_EQ(port.advance(44100, 44100.0f), 17.5);
    EXPECT_EQ(port.previous.tempo, 90.0f);
    EXPECT_DOUBLE_EQ(port.previous.position, 16.0);
    EXPECT_EQ(port.current.playing, 1);

    transport.playing = 0;
    transport.position = 100.0;
    transport.tempo = 60.0;
    // Stopped, it ignores the host position of 100 and goes on from its own 17.5, still stepping
    // at the host tempo of 60: one second adds one beat, giving 18.5.
    EXPECT_DOUBLE_EQ(port.advance(44100, 44100.0f), 18.5);
    EXPECT_EQ(port.current.playing, 0);
}

TEST(TransportHandle, OnlyTheExactTypeNameTransportIsAccepted)
{
    struct TransportState {
        transport_module_state state;
    };
    // The state block is sized for the transport state and filled in by hand.
    Record transport(module_allocate(sizeof(TransportState)));
    module_init(transport.get(), 0, 0);
    module_state_as<TransportState>(transport.get())->state.effective_tempo = 98.5f;
    // A different case, a suffix, a cut-off prefix and the empty name are all rejected, and a
    // handle that found nothing gives the default of 120.
    for (const char* name : {"Transport", "transport2", "transpor", ""}) {
        module_set_type_name(transport.get(), name);
        EXPECT_EQ(findTransportModule(transport.get()).record(), nullptr) << name;
        EXPECT_EQ(findTransportModule(transport.get()).presetTempoOrDefault(), 120.0f) << name;
    }
    module_set_type_name(transport.get(), "transport");
    EXPECT_EQ(findTransportModule(transport.get()).record(), transport.get());
    EXPECT_EQ(findTransportModule(transport.get()).presetTempoOrDefault(), 98.5f);
    // A null record also gives the default of 120.
    EXPECT_EQ(findTransportModule(nullptr).presetTempoOrDefault(), 120.0f);
}

TEST(SyncDivisions, CountAndPanelText)
{
    // Twenty-five divisions: "Off" and eight note values, each dotted, plain and triplet. Each
    // label is padded to four characters inside one quoted string.
    EXPECT_EQ(get_sync_division_count(), 25.0f);
    EXPECT_STREQ(get_sync_division_text(),
                 "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  1/2d1/2 1/2t1/4d1/4 "
                 "1/4t1/8d1/8 1/8t\"");
}

TEST(GenericData, KindsAndTypeNames)
{
    GenericData plain;
    GenericPathData path("/x");
    GenericData* asBase = &path;
    // getKind is virtual, so the path object answers "path" through a base pointer, while a plain
    // GenericData answers empty.
    EXPECT_EQ(plain.getKind(), "");
    EXPECT_EQ(asBase->getKind(), "path");
    // The name is built from the two template arguments in order.
    EXPECT_STREQ((generic_param_modulation_matrix_type_id<8, 4>()), "generic_param_modulation_matrix_8_4");
    EXPECT_STREQ((generic_param_modulation_matrix_type_id<4, 4>()), "generic_param_modulation_matrix_4_4");
    // Built once: every call gives the same text.
    const char* once = generic_param_modulation_matrix_type_id<4, 4>();
    // Both calls return the very same pointer, not just equal text.
    EXPECT_EQ(once, (generic_param_modulation_matrix_type_id<4, 4>()));
}

} // namespace

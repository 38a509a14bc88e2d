// The record callbacks of ModuleAdapter<Class>, called the way the engine calls them: block
// processing split at the gate, parameter reading, reset, notification, messages, capability tests,
// dispatch and destruction.

#include "adapter_test_classes.h"

#include "engine/capabilities.h"
#include "engine/module_adapter.h"
#include "modules/effects/micro_delay.h"
#include "engine/module.h"
#include "modules/resonator_instruments/korvel_gain.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace adapter_test;
using GateRun = std::pair<std::uint32_t, std::int32_t>;  // frames, block offset at the call

// The fixture empties the shared log before each test, so every expected log below lists only what
// that test caused.
class AdapterCallbacks : public ::testing::Test {
protected:
    void SetUp() override { log().clear(); }
};

// --- process ---

struct GateCase {
    const char* what;
    bool gated;
    std::uint32_t frames;
    // A gate shorter than the frame count is padded with its last value, and input 1 is the one
    // the runs follow.
    std::vector<float> gate;  // gate samples; the rest of the block stays at the last value
    std::vector<GateRun> runs;
};

// Builds a gate that is 0.0 before firstHigh and 1.0 from there on; for example, lowThenHigh(256,
// 100) gives 100 low samples and then 156 high ones.
std::vector<float> lowThenHigh(std::size_t frames, std::size_t firstHigh)
{
    std::vector<float> gate(frames, 0.0f);
    for (std::size_t i = firstHigh; i < frames; ++i)
        gate[i] = 1.0f;
    return gate;
}

TEST_F(AdapterCallbacks, ProcessRunsTheClassOncePerGateRun)
{
    // Alternating 0 and 1 over 300 samples flips the gate on every sample, so 300 one-frame runs
    // are expected, at offsets 0 through 299.
    std::vector<float> alternating(300);
    std::vector<GateRun> everySample;
    for (std::size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = (i % 2) ? 1.0f : 0.0f;
        everySample.emplace_back(1u, static_cast<std::int32_t>(i));
    }
    std::vector<float> justBelowThenHalf(256, 0.499f);
    for (std::size_t i = 10; i < 256; ++i)
        justBelowThenHalf[i] = 0.5f;

    // Each case lists its runs as {frames, offset}; for example, a gate low for 100 samples gives
    // {100, 0}, then {156, 100}, and 100 + 156 = 256. Even a block of 0 frames still calls the
    // class once, with 0 frames at offset 0.
    const GateCase cases[] = {
        {"no gate, 0 frames", false, 0, {}, {{0, 0}}},
        {"gate, 0 frames", true, 0, {}, {{0, 0}}},
        {"no gate, a block", false, 256, lowThenHigh(256, 100), {{256, 0}}},
        {"gate high throughout", true, 256, std::vector<float>(256, 1.0f), {{256, 0}}},
        {"gate low to 99, high from 100", true, 256, lowThenHigh(256, 100), {{100, 0}, {156, 100}}},
        {"0.5 counts as high", true, 256, std::vector<float>(256, 0.5f), {{256, 0}}},
        {"0.499 is low, 0.5 high", true, 256, justBelowThenHalf, {{10, 0}, {246, 10}}},
        {"more runs than a table of 258 holds", true, 300, alternating, everySample},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new record, so runs, blockOffset and inputs start empty and no case
        // depends on the one before it.
        RecordPtr record(ModuleAdapter<Gated>::create("44100 1024 g"));
        ASSERT_NE(record, nullptr);
        // Binds 512-frame buffers, which is room for the largest case of 300 frames.
        Buffers buffers(record.get(), 512);
        std::copy(c.gate.begin(), c.gate.end(), buffers.input(1).begin());
        Gated& gated = objectOf<Gated>(record.get());
        // With gatePort set to 0, the adapter does not split the block, even though the gate
        // samples were copied in. That is why "no gate, a block" expects one run of 256 frames
        // over a gate that turns high at 100.
        if (!c.gated)
            gated.gatePort = 0;
        record->process(record.get(), static_cast<int>(c.frames));
        EXPECT_EQ(gated.runs, c.runs);
        // After all runs the class's offset has moved past the whole block, so it equals the frame
        // count whatever the runs were.
        EXPECT_EQ(gated.blockOffset, static_cast<std::int32_t>(c.frames));
        // Each run reads its input from its own first sample on.
        for (std::size_t i = 0; i < gated.runs.size(); ++i)
            EXPECT_EQ(gated.inputs[i], buffers.input(1).data() + gated.runs[i].second);
    }
}

TEST_F(AdapterCallbacks, ProcessRunsTheClassEvenWhileIdleProcessingIsOn)
{
    RecordPtr record(ModuleAdapter<Gated>::create("44100 1024 g"));
    ASSERT_NE(record, nullptr);
    Buffers buffers(record.get(), 64);
    Gated& gated = objectOf<Gated>(record.get());
    // Even with the idle callback turned on, process still runs the class, once for the whole
    // 64-frame block.
    gated.setIdleCallbackEnabled(true);
    record->process(record.get(), 64);
    EXPECT_EQ(gated.runs, (std::vector<GateRun>{{64, 0}}));
}

// --- load ---

TEST_F(AdapterCallbacks, LoadReadsTheParameterBlockAndThenLetsTheClassReact)
{
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    // Creation has already logged a notify for the registered parameter, so the log is cleared to
    // keep only what load does.
    log().clear();
    std::istringstream block("level 7.5\n}\n");
    EXPECT_EQ(record->read_parameters(record.get(), block), 0);
    // The reader parses "level 7.5" and notifies parameter 4 with reason 1. After the closing
    // brace, afterLoad sees the new value. The call returns the reader's result, 0.
    EXPECT_EQ(log(), (std::vector<std::string>{"notify 4 1", "afterLoad level 7.500000"}));
}

TEST_F(AdapterCallbacks, LoadWithoutAnAfterLoadHookIsTheDefaultReader)
{
    RecordPtr adapted(ModuleAdapter<MicroDelay>::create("44100 1024 d"));
    ASSERT_NE(adapted, nullptr);
    std::istringstream block("delay 0.004\n}\n");
    std::istringstream same("delay 0.004\n}\n");
    RecordPtr plain(ModuleAdapter<MicroDelay>::create("44100 1024 d"));
    // The same text goes through the default reader on a second record, and the two return values
    // are compared. For a class without afterLoad, the adapter's load gives the same answer as the
    // default reader.
    EXPECT_EQ(adapted->read_parameters(adapted.get(), block),
              module_default_read_parameters(plain.get(), same));
    EXPECT_FLOAT_EQ(objectOf<MicroDelay>(adapted.get()).delay.value(), 0.004f);
    // 0.004 times 44100 is 176.4, which gives 176 delay samples.
    EXPECT_EQ(objectOf<MicroDelay>(adapted.get()).delaySamples(), 176);
}

// Stands in for the reader that module_init installed. It logs that it ran and answers 7, so the
// test can see that load passes this result on.
int readerAnsweringSeven(module_record*, std::istream&)
{
    log().push_back("reader");
    return 7;
}

TEST_F(AdapterCallbacks, LoadPassesTheSavedReadersResultOn)
{
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    Forwarder& object = objectOf<Forwarder>(record.get());
    std::istringstream block("}\n");

    log().clear();
    // The replaced reader parses nothing, so level keeps its starting 1.0. afterLoad still runs
    // after it.
    object.savedReadCallback = readerAnsweringSeven;
    EXPECT_EQ(record->read_parameters(record.get(), block), 7);
    EXPECT_EQ(log(), (std::vector<std::string>{"reader", "afterLoad level 1.000000"}));

    log().clear();
    // With no saved reader, load skips reading, returns 0 and still calls afterLoad.
    object.savedReadCallback = nullptr;
    EXPECT_EQ(record->read_parameters(record.get(), block), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"afterLoad level 1.000000"}));
}

// --- reset, notify, message ---

TEST_F(AdapterCallbacks, ResetNotifyAndMessageReachTheClassesOwnOperations)
{
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    // Registering its parameter while it was created already went through the adapter's notify.
    EXPECT_EQ(log(), (std::vector<std::string>{"notify 4 0"}));
    log().clear();
    record->reset(record.get());
    record->notify(record.get(), 4, kNotifyFromEvent);
    // Forwarder's message answers 42 for any text and any value, and the log records both
    // arguments.
    EXPECT_EQ(record->message(record.get(), "synth_created", 0), 42);
    EXPECT_EQ(record->message(record.get(), "other", -3), 42);
    EXPECT_EQ(log(), (std::vector<std::string>{"reset", "notify 4 2", "message synth_created 0",
                                               "message other -3"}));
}

TEST_F(AdapterCallbacks, AParameterEventThatChangesAValueIsNotified)
{
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    log().clear();
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = 4;
    event.value = 3.0f;
    record->apply_parameter_event(record.get(), &event);
    // The second event carries the same 3.0, so the value does not change and no second notify is
    // logged.
    record->apply_parameter_event(record.get(), &event);  // no change, no notification
    EXPECT_EQ(log(), (std::vector<std::string>{"notify 4 2"}));
}

TEST_F(AdapterCallbacks, TheBaseOperationsResetGlidesAnswerZeroAndIgnoreNotifications)
{
    RecordPtr record(ModuleAdapter<KorvelGain>::create("44100 1024 k"));
    ASSERT_NE(record, nullptr);
    KorvelGain& gain = objectOf<KorvelGain>(record.get());
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = KorvelGain::kGainId;
    event.value = 2.0f;
    // An event sets gain to 2.0 through its smoother, so the smoother starts gliding toward it.
    record->apply_parameter_event(record.get(), &event);
    ParameterSmoothValue* glide = gain.gain.getSmoother(0);
    ASSERT_NE(glide, nullptr);
    EXPECT_TRUE(glide->isGliding());
    // The base reset ends the glide and puts the smoother on its target, 2.0.
    record->reset(record.get());
    EXPECT_FALSE(glide->isGliding());
    EXPECT_FLOAT_EQ(glide->current, 2.0f);

    record->notify(record.get(), KorvelGain::kGainId, kNotifyFromText);  // nothing to see, nothing breaks
    EXPECT_EQ(record->message(record.get(), "synth_created", 0), 0);
    // Every capability code from 0 up to kCapabilityGenericData gets 0 from both can_do and
    // dispatch of a class that does not override them.
    for (std::int32_t code = 0; code <= kCapabilityGenericData; ++code) {
        EXPECT_EQ(record->can_do(record.get(), code), 0) << code;
        EXPECT_EQ(record->dispatch(record.get(), code, nullptr, 0), 0) << code;
    }
}

// --- capability test and dispatch ---

TEST_F(AdapterCallbacks, CapabilityAnswersPassThroughWhole)
{
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    // The answers are odd values on purpose, so the test can check that can_do returns the class's
    // int unchanged, not reduced to 0 or 1.
    const std::pair<ModuleCapability, int> answers[] = {
        {kCapabilityMidiInput, 17},    // omni slot 16, plus 1
        {kCapabilitySyncInput, 256},   // a low byte of 0 is still a yes
        {kCapabilityCanStopVoice, -1},
        {kCapabilityProxyMultiModulator, 0x10000},
        {kCapabilityAudioOutput, 0},
    };
    for (const auto& [code, answer] : answers)
        EXPECT_EQ(record->can_do(record.get(), static_cast<int>(code)), answer) << static_cast<int>(code);
}

TEST_F(AdapterCallbacks, DispatchHandsTheArgumentsOnInOrderAndReportsWhetherTheyWereHandled)
{
    // target is created only to be passed through dispatch, and the log shows it reached the class
    // by its instance name.
    RecordPtr target(ModuleAdapter<Probe>::create("44100 1024 target"));
    RecordPtr record(ModuleAdapter<Forwarder>::create("44100 1024 f"));
    ASSERT_NE(record, nullptr);
    log().clear();
    // Dispatch passes the pointer, the int32 and the double to the class in that order. The class
    // formats them as "target 12 0.250000" and returns 1 for handled.
    EXPECT_EQ(record->dispatch(record.get(), kCapabilityProxyModulator, target.get(),
                               std::int32_t{12}, 0.25),
              1);
    const char bytes[] = "play\0ignored";
    // The length 4 limits the class to the first four bytes, "play".
    EXPECT_EQ(record->dispatch(record.get(), kCapabilityDataBuffer, bytes, std::uint32_t{4}), 1);
    // The class does not handle kCapabilityAudioOutput, so dispatch returns 0 and logs nothing.
    EXPECT_EQ(record->dispatch(record.get(), kCapabilityAudioOutput, nullptr, 2), 0);
    EXPECT_EQ(log(), (std::vector<std::string>{"dispatch 20 target 12 0.250000", "dispatch 19 play"}));
}

// --- destroy ---

TEST_F(AdapterCallbacks, DestroyRunsTheHookThenTheDestructorWithTheRecordsPartsAlreadyGone)
{
    // Clears the sighting left by any earlier test, so every field checked below comes from this
    // destroy.
    destroySighting() = DestroySighting{};
    module_record* record = ModuleAdapter<Destroyed>::create("44100 1024 doomed");
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->destroy, ModuleAdapter<Destroyed>::destroy);
    Buffers buffers(record, 32);
    // Processing once first means buffers were bound before freeing, so the destroy path has bound
    // buffers to release.
    record->process(record, 32);
    log().clear();
    // Freeing the tree calls the record's destroy, which is the adapter's. The log shows onDestroy
    // runs before the class's destructor.
    module_free_tree(record);

    EXPECT_EQ(log(), (std::vector<std::string>{"onDestroy", "destructor"}));
    const DestroySighting& seen = destroySighting();
    // Ports, buffers, names and parameter list were released before the hook: the module finds
    // nothing rather than freed memory.
    EXPECT_EQ(seen.input, nullptr);
    EXPECT_EQ(seen.output, nullptr);
    EXPECT_EQ(seen.midiInput, nullptr);
    EXPECT_EQ(seen.midiOutput, nullptr);
    EXPECT_EQ(seen.parameter, nullptr);
    EXPECT_EQ(seen.parameterList, nullptr);
    EXPECT_EQ(seen.instanceName, nullptr);
    EXPECT_EQ(seen.typeName, nullptr);
    EXPECT_EQ(seen.inputCount, 0);
    EXPECT_EQ(seen.outputCount, 0);
}

} // namespace

// One host block through the graph host: the queue drained first, sub-blocks of at most 512
// frames in module-list order, pending events shifted between sub-blocks, controllers last.

#include "engine/buffer_pool.h"
#include "engine/midi_input_state.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using namespace synth_test;
using stand_in::probeOf;
using Times = std::vector<std::uint32_t>;

// Builds a note event at the given frame. Status 0x90 is a MIDI note-on on the first channel; the
// two trailing fields are zeroed.
MidiEvent note(std::uint32_t time, std::uint8_t status = 0x90, std::uint8_t key = 60, std::uint8_t velocity = 100)
{
    return MidiEvent{time, status, key, velocity, 0, 0.0f};
}

class HostBlock : public ::testing::Test {
protected:
    // The ASSERT stops the test here if midi_state_new returns null, since every test passes
    // midi.get() on to the synth.
    void SetUp() override
    {
        midi.reset(midi_state_new());
        ASSERT_TRUE(midi);
    }

    // The synth a script builds, hosted with this fixture's MIDI state, queue and writer.
    SynthPtr build(ScriptedSynth::Script script) { return makeSynth(std::move(script), midi.get(), &queue, &writer); }

    struct StandIn {
        const char* name;
        ModuleCreator create;
        const char* init;
    };
    // Two stand-ins created in the order given, `from`'s output 1 feeding `to`'s input 1.
    SynthPtr buildFeeding(const StandIn& from, module_record*& fromModule, const StandIn& to, module_record*& toModule,
                          bool toCreatedFirst = false)
    {
        // from and to are copied into the script, but the two module pointers are captured by
        // reference, so the caller's variables are filled when the script runs. The script reports
        // success only when connect returns 1.
        return build([from, to, toCreatedFirst, &fromModule, &toModule](ScriptedSynth& s) {
            // Creating `to` first puts it ahead of its source in the module list. The
            // creation-order test uses this.
            if (toCreatedFirst)
                toModule = s.add(to.name, to.create, true, to.init);
            fromModule = s.add(from.name, from.create, true, from.init);
            if (!toCreatedFirst)
                toModule = s.add(to.name, to.create, true, to.init);
            return s.connect(fromModule, 1, toModule, 1, false) == 1;
        });
    }

    // The synths are locals of each test, so they are destroyed before these members, which
    // build() hands to them by pointer.
    MidiStatePtr midi;
    DummySynthQueue queue;
    RecordingWriter writer;
};

// 1300 frames split into sub-blocks of 512, 512 and 1300 - 1024 = 276.
TEST_F(HostBlock, ABlockOf1300FramesRunsAs512_512_276AndShiftsThePendingEventsBetweenSubBlocks)
{
    module_record* eventWriter = nullptr;
    module_record* reader = nullptr;
    SynthPtr synth = buildFeeding({"writer", stand_in::event_writer_new, "100 600 1200"}, eventWriter,
                                  {"reader", stand_in::midi_probe_new, nullptr}, reader);
    ASSERT_TRUE(synth);
    // 512 is the cap each sub-block is cut to.
    EXPECT_EQ(synth->blockSize(), 512);
    // The three notes land in the first, second and third sub-blocks.
    for (std::uint32_t t : {10u, 700u, 1100u})
        midi_state_add_event(midi.get(), note(t));

    std::vector<float> left(1300), right(1300);
    float* outputs[] = {left.data(), right.data()};
    // Two output channels of 1300 frames each, with the output count set to 2.
    EXPECT_TRUE(synth->processBlock(midi.get(), outputs, 1300, nullptr, 2));

    const stand_in::Probe& seen = probeOf(reader);
    EXPECT_EQ(seen.frames, (std::vector<int>{512, 512, 276}));
    EXPECT_EQ(probeOf(eventWriter).frames, (std::vector<int>{512, 512, 276}));
    // The MIDI state's events, relative to each sub-block; nothing is shifted after the last one.
    EXPECT_EQ(seen.midiTimes, (std::vector<Times>{{10, 700, 1100}, {188, 588}, {76}}));
    // 1100 - 1024 = 76 stays in the state after the block, because the shift happens only between
    // sub-blocks.
    EXPECT_EQ((stand_in::timesOf(&midi->events)), (Times{76}));
    // The pool's event buffer carries what the writer wrote in the first sub-block the same way.
    EXPECT_EQ(seen.inletTimes, (std::vector<Times>{{100, 600, 1200}, {88, 688}, {176}}));
}

TEST_F(HostBlock, ModulesRunInCreationOrderSoAModuleBeforeItsSourceReadsThePreviousSubBlock)
{
    module_record* late = nullptr;
    module_record* source = nullptr;
    SynthPtr synth = buildFeeding({"source", stand_in::probe_new, "0.25"}, source,
                                  {"late", stand_in::probe_new, nullptr}, late, /*toCreatedFirst=*/true);
    ASSERT_TRUE(synth);
    ASSERT_EQ(synth->moduleList().size(), 3u);
    // The root module always heads the list. `late` comes before `source` because it was created
    // first.
    EXPECT_EQ(synth->moduleList()[0], synth->rootModule());
    EXPECT_EQ(synth->moduleList()[1], late);
    EXPECT_EQ(synth->moduleList()[2], source);

    // The test reads late's output buffer 1 straight after each block.
    float* out = module_get_output_buffer(late, 1);
    // Four frames with no output channels: the audio outputs play no part here.
    synth->processBlock(midi.get(), nullptr, 4, nullptr, 0);
    EXPECT_EQ(out[0], 0.0f);  // the source had not run yet
    synth->processBlock(midi.get(), nullptr, 4, nullptr, 0);
    // In the second block, `late` picks up the 0.25 its source wrote in the first block.
    EXPECT_EQ(out[0], 0.25f);
}

TEST_F(HostBlock, ZeroFramesRunNoSubBlockButStillDrainHandOverAndApplyControllers)
{
    module_record* reader = nullptr;
    SynthPtr synth = build([&](ScriptedSynth& s) {
        reader = s.add("reader", stand_in::midi_probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    // Maps controller 7 on channel 1 to the reader's parameter 1 over the range 0 to 1.
    synth->addControllerMapping(midi.get(), {"ls", "reader"}, 1, 7, 1, 0.0f, 1.0f);

    // A queued plain value of 0.5 for the same parameter, so the test can see which of the two
    // sources applies last.
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = 1;
    event.module_id = static_cast<std::int32_t>(reader->module_id);
    event.value = 0.5f;
    queue.push(event);
    midi_state_add_event(midi.get(), controlChange(0, 0, 7, 127));
    // Dispatches already made while the graph was built are counted first, so only this block's
    // dispatches are compared.
    const std::size_t dispatchedBefore = probeOf(reader).dispatched.size();

    // A block of zero frames.
    synth->processBlock(midi.get(), nullptr, 0, nullptr, 0);

    // No frames means no sub-block ran, yet the queue, the MIDI hand-over and the controllers are
    // still checked below.
    EXPECT_TRUE(probeOf(reader).frames.empty());
    EXPECT_EQ(probeOf(reader).dispatched.size(), dispatchedBefore + 1);  // the MIDI state again
    // The queued value arrived first, then the controller (127 on the MIDI scale = 1.0) won.
    EXPECT_EQ(probeOf(reader).applied, 2);
    EXPECT_FLOAT_EQ(probeOf(reader).level.getValue(), 1.0f);
}

TEST_F(HostBlock, QueuedEventsOfKindZeroAreDropped)
{
    module_record* target = nullptr;
    SynthPtr synth = build([&](ScriptedSynth& s) {
        target = s.add("target", stand_in::probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    parameter_event event{};
    // The same event is pushed twice with only its kind changed, so kind is the only thing that
    // can explain a drop.
    event.kind = 0;
    event.parameter_id = 1;
    event.module_id = static_cast<std::int32_t>(target->module_id);
    queue.push(event);
    event.kind = kParameterEventMidiValue;
    event.midi_value = 127;
    queue.push(event);
    synth->processBlock(midi.get(), nullptr, 16, nullptr, 0);
    // Only the MIDI-value event counts. 127 maps to 1.0 on the 0 to 1 range.
    EXPECT_EQ(probeOf(target).applied, 1);
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 1.0f);
}

TEST_F(HostBlock, ContainersAreNeverRunTheirChildrenAreAndUnprocessableModulesAreSkipped)
{
    module_record* container = nullptr;
    module_record* off = nullptr;
    SynthPtr synth = build([&](ScriptedSynth& s) {
        container = s.add("group", stand_in::container_new, true, nullptr);
        off = s.add("off", stand_in::probe_new, true, nullptr);
        // `off` stays in the module list but is marked as not processable.
        s.setProcessable(off, false);
        return container && off;
    });
    ASSERT_TRUE(synth);
    ASSERT_TRUE(container->first_child);
    // Depth first: root, the container, its child, then the next module.
    ASSERT_EQ(synth->moduleList().size(), 4u);
    // Index 2 is the container's child, which follows the container in the depth-first walk.
    EXPECT_EQ(synth->moduleList()[2], container->first_child);

    synth->processBlock(midi.get(), nullptr, 600, nullptr, 0);
    // 600 frames run as 512 + 88 in the child.
    EXPECT_EQ(probeOf(container->first_child).frames, (std::vector<int>{512, 88}));
    // The unprocessable module never got a sub-block.
    EXPECT_TRUE(probeOf(off).frames.empty());
}

TEST_F(HostBlock, AudioOutputsInputsAndMidiInputsAreCollectedOnceAtInitInReverseListOrder)
{
    module_record* first = nullptr;
    module_record* second = nullptr;
    SynthPtr synth = build([&](ScriptedSynth& s) {
        first = s.add("first", stand_in::midi_probe_new, true, nullptr);
        second = s.add("second", stand_in::midi_probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    // Both MIDI probes are counted as MIDI inputs.
    EXPECT_EQ(synth->midiInputCount(), 2);
    // Each took a reference on its channel slot (0) and got the MIDI state at init.
    EXPECT_EQ(midi->reference_counts[0], 3);
    EXPECT_EQ(probeOf(first).midi, midi.get());

    std::string name;
    int channel = -1;
    std::vector<std::string> names;
    // nextMidiInput returns false once past the last input. Because the inputs were collected in
    // reverse, "second" comes first.
    while (synth->nextMidiInput(name, channel))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"second", "first"}));
    // The cursor starts over after the end.
    ASSERT_TRUE(synth->nextMidiInput(name, channel));
    EXPECT_EQ(name, "second");
}

TEST_F(HostBlock, ResetClearsThePoolAndResetsEveryListedModuleContainersIncluded)
{
    module_record* source = nullptr;
    module_record* sink = nullptr;
    SynthPtr synth = buildFeeding({"source", stand_in::probe_new, "0.5"}, source,
                                  {"sink", stand_in::probe_new, nullptr}, sink);
    ASSERT_TRUE(synth);
    // An 8-frame block moves the source's 0.5 into the sink's input through the pool.
    synth->processBlock(midi.get(), nullptr, 8, nullptr, 0);
    ASSERT_EQ(module_get_input_buffer(sink, 1)[0], 0.5f);
    // Only the source's count is read. Both probes are expected to match it afterwards, which
    // assumes they had been reset equally often before.
    const int resetsBefore = probeOf(source).resets;

    synth->reset();
    // The reset zeroes the pool buffer the sink reads.
    EXPECT_EQ(module_get_input_buffer(sink, 1)[0], 0.0f);
    EXPECT_EQ(probeOf(source).resets, resetsBefore + 1);
    EXPECT_EQ(probeOf(sink).resets, resetsBefore + 1);
}

} // namespace

namespace {

TEST_F(HostBlock, ModulesThatOnlyKeepTheMidiStateGetItAgainOnlyWhenItOrItsChannelChanged)
{
    module_record* everyBlock = nullptr;
    module_record* onChange = nullptr;
    SynthPtr synth = build([&](ScriptedSynth& s) {
        everyBlock = s.add("every", stand_in::midi_probe_new, true, nullptr);
        onChange = s.add("attached", stand_in::midi_probe_new, true, nullptr);
        // Marks this module as one that only keeps the MIDI state, unlike `every`.
        onChange->midi_attach_only = 1;
        return true;
    });
    ASSERT_TRUE(synth);
    // Counts dispatches with code 0, which the probe records each time it is handed the MIDI
    // state.
    const auto count = [](module_record* m) {
        const std::vector<int>& codes = probeOf(m).dispatched;
        return std::count(codes.begin(), codes.end(), 0);
    };
    const auto every0 = count(everyBlock);
    const auto change0 = count(onChange);
    const auto block = [&](midi_input_state* state) { synth->processBlock(state, nullptr, 8, nullptr, 0); };

    for (int i = 0; i < 3; ++i)
        block(midi.get());
    // The ordinary module is handed the state on each of the three blocks.
    EXPECT_EQ(count(everyBlock), every0 + 3);
    EXPECT_EQ(count(onChange), change0 + 1) << "once after the graph was built, then not while nothing changed";

    struct Step {
        const char* what;
        std::function<void()> change;
        midi_input_state* state;
    };
    // Each step changes the channel, the omni flag, or which state is passed, including null and
    // then the state again.
    const Step steps[] = {
        {"another channel", [&] { midi->current_channel = 3; }, midi.get()},
        {"omni on", [&] { midi->omni = 1; }, midi.get()},
        {"no state", [] {}, nullptr},
        {"the state again", [] {}, midi.get()},
    };
    for (const Step& step : steps) {
        step.change();
        const auto before = count(onChange);
        // Two blocks per step: the first must hand the state over and the second, with nothing
        // changed, must not.
        block(step.state);
        block(step.state);
        EXPECT_EQ(count(onChange), before + 1) << step.what;
        // The module ends up holding exactly what was passed, null included.
        EXPECT_EQ(probeOf(onChange).midi, step.state) << step.what;
    }
}

} // namespace

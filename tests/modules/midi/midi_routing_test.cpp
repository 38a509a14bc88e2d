// The MIDI routing modules, each driven through its record with event buffers on its ports: the
// tables of events in and out per behaviour.

#include "engine/midi_input_state.h"
#include "modules/midi/midi_routing.h"
#include "engine/module.h"
#include "tests/support/case_names.h"
#include "tests/support/midi_rig.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lets a unique_ptr release a midi_input_state through midi_state_free instead of delete.
struct StateDeleter {
    void operator()(midi_input_state* state) const { midi_state_free(state); }
};

// Owns one midi_input_state for the length of a test; add() queues an event at its frame, with
// each value cast to a byte, so values above 255 wrap.
class SynthMidi {
public:
    SynthMidi() : state_(midi_state_new()) {}
    midi_input_state* get() { return state_.get(); }
    void add(std::uint32_t time, int status, int data1, int data2)
    {
        state_->events.addEvent(time, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                                static_cast<std::uint8_t>(data2));
    }

private:
    std::unique_ptr<midi_input_state, StateDeleter> state_;
};

// Writes straight into a module's port buffer; the third data byte defaults to 0, and each value
// is cast to a byte.
void add(CMidiEventBuffer& buffer, std::uint32_t time, int status, int data1, int data2, int data3 = 0)
{
    buffer.addEvent(time, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                    static_cast<std::uint8_t>(data2), static_cast<std::uint8_t>(data3));
}

// --- Entry points ---

TEST(MidiRawInput, PassesTheEventsOfEachSubBlockAndDropsWhatEarlierSubBlocksConsumed)
{
    MidiRig<MidiRawInputModule> rig;
    SynthMidi midi;
    // A note on channel 4 at frame 10 lies inside the first 64-frame run.
    midi.add(10, 0x93, 60, 100);
    // At frame 70 the clock lies beyond the first 64-frame run, so it must not come out until the
    // second run.
    midi.add(70, 0xF8, 0, 0);
    EXPECT_EQ(rig.canDo(0), 1);
    EXPECT_EQ(rig.dispatch(0, midi.get(), 0), 1);
    rig.run(64);
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{10, 0x93, 60, 100}}));
    // Times are relative to the start of each run, so the clock at block frame 70 comes out at 70
    // - 64 = 6.
    rig.run(64);  // the next sub-block: the clock is now at frame 6
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{6, 0xF8, 0, 0}}));
    EXPECT_EQ(rig.dispatch(2, nullptr), 0);
}

// A host block longer than the graph's 512-frame sub-blocks: the entry point feeds a reader that
// takes, in each sub-block, the events of its inlet that lie in that sub-block (as every MIDI
// module does). Each event of the block must reach it once, at its own frame.
struct LongBlockCase {
    // Module type name, used both for the case name and for the synth's add().
    const char* type;
    ModuleCreator create;
    // Creation argument text; "1" selects channel 1 for midi_input, and the notes sent below are
    // on channel 1, so none are filtered.
    const char* arguments;
    // Length of the one host block, chosen around the 512-frame sub-block edges.
    int frames;
};

// Builds the case name from the type and the block length, for example "midi_raw_input 513", with
// the case index passed along.
std::string longBlockName(const testing::TestParamInfo<LongBlockCase>& info)
{
    return case_names::fromText(std::string(info.param.type) + " " + std::to_string(info.param.frames), info.index);
}

class EntryPointInALongBlock : public testing::TestWithParam<LongBlockCase> {};

TEST_P(EntryPointInALongBlock, DeliversEveryEventOnceAtItsFrame)
{
    const LongBlockCase& c = GetParam();
    synth_test::MidiStatePtr midi(midi_state_new());
    module_record* reader = nullptr;
    // The builder returns false if either add or the connection fails, which leaves the synth
    // empty and stops the test at the assertion below.
    synth_test::SynthPtr synth = synth_test::makeSynth(
        [&](synth_test::ScriptedSynth& s) {
            module_record* entry = s.add("entry", c.create, true, c.arguments);
            reader = s.add("reader", stand_in::midi_probe_new, true, nullptr);
            return entry && reader && s.connect(entry, 1, reader, 1, false) == 1;
        },
        midi.get());
    ASSERT_TRUE(synth);
    std::vector<std::uint32_t> sent;
    // The times straddle each 512-frame edge (511, 512, 513, 1023, 1024, 2047). Only those inside
    // the block are sent, so a 513-frame block sends 0, 1, 100, 511 and 512.
    for (std::uint32_t t : {0u, 1u, 100u, 511u, 512u, 513u, 700u, 1023u, 1024u, 1500u, 2047u, 3000u, 4095u})
        if (t < static_cast<std::uint32_t>(c.frames))
            sent.push_back(t);
    for (std::size_t k = 0; k < sent.size(); ++k)
        midi_state_add_event(midi.get(), MidiEvent{sent[k], 0x90, static_cast<std::uint8_t>(40 + k), 100, 0, 0.0f});

    std::vector<float> left(static_cast<std::size_t>(c.frames)), right(static_cast<std::size_t>(c.frames));
    float* outputs[] = {left.data(), right.data()};
    // One call covers the whole host block; the synth splits it into sub-blocks and calls the
    // probe once per sub-block.
    ASSERT_TRUE(synth->processBlock(midi.get(), outputs, c.frames, nullptr, 2));

    const stand_in::Probe& seen = stand_in::probeOf(reader);
    // Each probe call records the inlet times it saw and its frame count, so the two lists must
    // pair up call by call.
    ASSERT_EQ(seen.inletTimes.size(), seen.frames.size());
    std::vector<std::uint32_t> received;
    std::uint32_t start = 0;
    // Turns each call's local times into block times by adding the lengths of the earlier calls.
    // With 1024 frames in two 512-frame calls, local time 1 in the second call becomes 513.
    for (std::size_t call = 0; call < seen.frames.size(); ++call) {
        for (std::uint32_t t : seen.inletTimes[call])
            if (t < static_cast<std::uint32_t>(seen.frames[call]))
                received.push_back(start + t);
        start += static_cast<std::uint32_t>(seen.frames[call]);
    }
    // Sorting makes the comparison ignore arrival order. A duplicate would still show up as an
    // extra entry, so "once" is checked too.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, sent);
}

// For each input type: 513 frames ends one frame into the second sub-block, 1024 fills exactly two
// sub-blocks, and 4096 fills eight.
INSTANTIATE_TEST_SUITE_P(
    BothInputTypes, EntryPointInALongBlock,
    testing::ValuesIn(std::vector<LongBlockCase>{
        {"midi_raw_input", standard_module_create<MidiRawInputModule>, nullptr, 513},
        {"midi_raw_input", standard_module_create<MidiRawInputModule>, nullptr, 1024},
        {"midi_raw_input", standard_module_create<MidiRawInputModule>, nullptr, 4096},
        {"midi_input", standard_module_create<MidiInputModule>, "1", 513},
        {"midi_input", standard_module_create<MidiInputModule>, "1", 1024},
        {"midi_input", standard_module_create<MidiInputModule>, "1", 4096},
    }),
    longBlockName);

TEST(MidiPreparedInput, PairsNotesAndDropsOrphanNoteOffs)
{
    MidiRig<MidiPreparedInput> rig;
    SynthMidi midi;
    midi.add(0, 0x91, 60, 100);
    // A second note-on for 60 while it is still on is preceded by a release of 60 at release
    // velocity 64, as the expected list shows.
    midi.add(5, 0x91, 60, 90);
    midi.add(6, 0x81, 62, 0);   // never on: dropped
    midi.add(7, 0xB1, 1, 20);   // 0xA0 and above pass
    midi.add(8, 0x81, 60, 30);
    // Velocity 0 counts as a note-off, and 60 has been off since frame 8.
    midi.add(9, 0x91, 60, 0);   // already off: dropped
    rig.dispatch(0, midi.get());
    rig.run(64);
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x91, 60, 100},
                                                {5, 0x81, 60, 64, 1},
                                                {5, 0x91, 60, 90},
                                                {7, 0xB1, 1, 20},
                                                {8, 0x81, 60, 30}}));
}

TEST(MidiInputModule, SelectsOneChannelOrFollowsTheState)
{
    // With "3" the module listens to channel 3 only, and canDo(0) reports that channel.
    MidiRig<MidiInputModule> fixed("3");
    EXPECT_EQ(fixed.canDo(0), 3);
    SynthMidi midi;
    midi.add(1, 0x92, 60, 100);  // channel 3
    midi.add(2, 0x90, 61, 100);  // channel 1: dropped
    midi.add(3, 0xF8, 0, 0);     // system: passes
    midi.add(80, 0xE2, 0, 64);   // beyond the block: waits for the sub-block it lies in
    fixed.dispatch(0, midi.get(), 0);
    fixed.run(64);
    // The channel-3 note comes out moved to channel 1 (0x92 becomes 0x90). The clock at frame 3
    // keeps its status.
    EXPECT_EQ(fixed.outEvents(), (std::vector<Ev>{{1, 0x90, 60, 100}, {3, 0xF8, 0, 0}}));
    // With a 128-frame run the bend at frame 80 now lies inside the block and comes out on channel
    // 1 as 0xE0.
    fixed.run(128);
    EXPECT_EQ(fixed.outEvents(), (std::vector<Ev>{{1, 0x90, 60, 100}, {3, 0xF8, 0, 0}, {80, 0xE0, 0, 64}}));
    EXPECT_EQ(std::string(fixed.record()->instance_name), "rig");

    // With "0" the channel follows the state: canDo reads 1 until a state with omni set has been
    // dispatched, after which it reads 17.
    MidiRig<MidiInputModule> follower("0");
    EXPECT_EQ(follower.canDo(0), 1);
    midi_state_set_omni(midi.get(), true);
    follower.dispatch(0, midi.get(), 0);
    EXPECT_EQ(follower.canDo(0), 17);
    follower.run(128);
    // In omni, all four queued events pass within 128 frames: both notes, the clock and the bend.
    EXPECT_EQ(follower.out().count(), 4u);

    // Channels beyond 1..16, and numbers beyond the integer range, are limited to the nearest channel.
    struct Case {
        const char* text;
        std::int32_t answer;
    };
    // Out-of-range text is clamped rather than rejected: 40 gives 16, and negative or
    // integer-overflowing text gives 1 or 16.
    for (const Case& c : {Case{"40", 16}, Case{"-3", 1}, Case{"-2222222222", 1}, Case{"2222222222", 16}}) {
        MidiRig<MidiInputModule> limited(c.text);
        EXPECT_EQ(limited.canDo(0), c.answer) << c.text;
    }
}

// --- Cleaner ---

TEST(MidiRawToClean, ChannelChoiceOffersAllAndEachOfTheSixteenChannels)
{
    MidiRig<MidiRawToCleanModule> rig;
    // Item 0 is "all", followed by "1" to "16", so an item index equals the channel number.
    const EnumParameter& choice = rig.module().channelChoice;
    ASSERT_EQ(choice.items.size(), 17u);
    EXPECT_EQ(choice.items[0], "all");
    EXPECT_EQ(choice.items[16], "16");
    EXPECT_EQ(std::string(choice.getName()), "Omni");
    for (int k : {1, 16}) {
        rig.set(MidiRawToCleanModule::kOmniId, static_cast<float>(k));
        // For k = 1 the note is on 0x90 and the dropped note on 0x91; for k = 16 the note is on
        // 0x9F and the dropped note wraps to 0x90. Either way the kept note comes out as 0x90.
        add(rig.in(), 0, 0x90 | (k - 1), 60, 100);
        add(rig.in(), 1, 0x90 | (k % 16), 61, 100);  // another channel: dropped
        rig.run();
        EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x90, 60, 100}})) << "channel " << k;
        // Releasing the note before the next round keeps that round's channel change from emitting
        // a release of its own (see ChangingTheChannelReleasesEverythingFirst).
        add(rig.in(), 0, 0x80 | (k - 1), 60, 0);
        rig.run();
    }
    rig.set(MidiRawToCleanModule::kOmniId, 0.0f);
    // With "all", notes on channels 6 and 16 both pass.
    add(rig.in(), 0, 0x95, 62, 100);
    add(rig.in(), 1, 0x9F, 63, 100);
    rig.run();
    EXPECT_EQ(rig.out().count(), 2u);
}

TEST(MidiRawToClean, PedalHoldsNotesAndControllersAreConsumed)
{
    MidiRig<MidiRawToCleanModule> rig;
    add(rig.in(), 0, 0x90, 60, 100);
    // Pedal down is consumed and does not appear in the output.
    add(rig.in(), 1, 0xB0, 64, 127);
    add(rig.in(), 2, 0x80, 60, 40);    // only the key is released
    add(rig.in(), 3, 0xB0, 7, 90);     // other controllers pass
    // Pedal up releases the held note 60 at its own frame with velocity 64, and is itself
    // consumed.
    add(rig.in(), 4, 0xB0, 64, 0);     // the pedal ends the note
    add(rig.in(), 5, 0x90, 62, 100);
    add(rig.in(), 6, 0x90, 62, 80);    // repeated: a release first
    // Controller 123 releases the sounding 62 and is consumed. Controller 120 at frame 8 is
    // consumed too, with nothing left to release.
    add(rig.in(), 7, 0xB0, 123, 0);
    add(rig.in(), 8, 0xB0, 120, 0);
    rig.run();
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                                {3, 0xB0, 7, 90},
                                                {4, 0x80, 60, 64},
                                                {5, 0x90, 62, 100},
                                                {6, 0x80, 62, 64},
                                                {6, 0x90, 62, 80},
                                                {7, 0x80, 62, 64}}));
}

TEST(MidiRawToClean, ChangingTheChannelReleasesEverythingFirst)
{
    MidiRig<MidiRawToCleanModule> rig;
    add(rig.in(), 0, 0x92, 60, 100);
    rig.run();
    rig.set(MidiRawToCleanModule::kOmniId, 3.0f);
    rig.run();
    // Switching from all to channel 3 releases the note held from channel 3 at frame 0 of the next
    // run, on channel 1.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x80, 60, 64}}));
}

// --- Channel selector ---

TEST(MidiChannelSelector, OmniCountsTheSameNoteFromTwoChannels)
{
    MidiRig<MidiChannelSelector> rig;
    add(rig.in(), 0, 0x90, 60, 100);
    // The same note from a second channel while it sounds gives a release and a new note-on, both
    // carrying a trailing 1, and raises the note's count to two.
    add(rig.in(), 1, 0x91, 60, 90);
    // The first note-off only lowers the count to one, so nothing comes out.
    add(rig.in(), 2, 0x80, 60, 0);
    // The count reaches zero and the note-off passes.
    add(rig.in(), 3, 0x81, 60, 0);
    add(rig.in(), 4, 0x81, 60, 0);  // counter at 0: dropped
    rig.run();
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                                {1, 0x80, 60, 64, 1},
                                                {1, 0x90, 60, 90, 1},
                                                {3, 0x80, 60, 0}}));
}

TEST(MidiChannelSelector, OneChannelStartsWithAllNotesOffAndMovesItToChannelOne)
{
    MidiRig<MidiChannelSelector> rig;
    rig.set(MidiChannelSelector::kChannelId, 3.0f);
    add(rig.in(), 2, 0x92, 60, 100);
    // Channel 1 is not the selected channel, so this note is dropped.
    add(rig.in(), 3, 0x90, 61, 100);
    add(rig.in(), 4, 0xF0, 0x82, 61);  // engine event on channel 3: kept, channel cleared
    add(rig.in(), 5, 0xF0, 0x81, 61);  // engine event on channel 2: dropped
    add(rig.in(), 6, 0xF8, 0, 0);
    rig.run();
    // The first run after selecting a channel begins with controller 123 at frame 0. The channel-3
    // note comes out on channel 1.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0xB0, 123, 0, 2},
                                                {2, 0x90, 60, 100},
                                                {4, 0xF0, 0x80, 61},
                                                {6, 0xF8, 0, 0}}));
    rig.run();
    // The all-notes-off is sent only once, so an empty run produces nothing.
    EXPECT_EQ(rig.out().count(), 0u);
}

// --- Split ---

TEST(MidiSplit, NotesGoToTheirLayerAndEverythingElseToBoth)
{
    MidiRig<MidiSplitModule> rig;
    rig.set(MidiSplitModule::kNoteSplitOnId, 1.0f);  // split on at note 36
    add(rig.in(), 0, 0x90, 35, 100);
    add(rig.in(), 1, 0x90, 36, 100);
    // A note-off goes to both layers; only note-ons are split by note number.
    add(rig.in(), 2, 0x80, 35, 0);
    add(rig.in(), 3, 0xE0, 0, 80);   // pitch source: neither layer takes it
    add(rig.in(), 4, 0xB0, 64, 127); // damper: neither layer
    rig.run();
    // Note 35 lies below the split at 36 and goes to layer 1; 36 goes to layer 2. The bend and the
    // damper go to neither while their layer switches are off.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x90, 35, 100}, {2, 0x80, 35, 0}}));
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{1, 0x90, 36, 100}, {2, 0x80, 35, 0}}));

    rig.set(MidiSplitModule::kLayerBOnId, 0.0f);  // layer B off: notes to both
    add(rig.in(), 0, 0x90, 35, 100);
    rig.run();
    EXPECT_EQ(rig.out(1).count(), 1u);
    EXPECT_EQ(rig.out(2).count(), 1u);
}

TEST(MidiSplit, RoutesThePitchSourceAndTheDamperAndNeutralisesASwitchedOffLayer)
{
    MidiRig<MidiSplitModule> rig;
    // A fresh module queues no neutral events of its own.
    rig.run();
    EXPECT_EQ(rig.out(1).count(), 0u);  // nothing pending after creation
    rig.set(MidiSplitModule::kPitchbendAId, 1.0f);
    rig.set(MidiSplitModule::kDamperBId, 1.0f);
    rig.set(MidiSplitModule::kPitchBendMidiInputId, 4.0f);  // controller 1 as pitch source
    add(rig.in(), 0, 0xB0, 1, 90);
    add(rig.in(), 1, 0xE0, 0, 80);  // pitch bend is not the source now: both layers
    add(rig.in(), 2, 0xB0, 64, 127);
    rig.run();
    // Layer 1 takes the pitch source (controller 1) because pitch A is on, and layer 2 takes the
    // damper because damper B is on. The bend, no longer the source, goes to both.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0xB0, 1, 90}, {1, 0xE0, 0, 80}}));
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{1, 0xE0, 0, 80}, {2, 0xB0, 64, 127}}));

    rig.set(MidiSplitModule::kPitchBendMidiInputDirectionId, 2.0f);
    rig.set(MidiSplitModule::kPitchbendAId, 0.0f);  // pitch A off: neutral controller 1 at the centre
    rig.set(MidiSplitModule::kDamperBId, 0.0f);  // damper B off: controller 64 value 0
    rig.run();
    // A neutral event is sent once, at frame 0 of the next run, to the layer whose switch went
    // off; the empty run after it produces none.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0xB0, 1, 64}}));
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{0, 0xB0, 64, 0}}));
    rig.run();
    EXPECT_EQ(rig.out(1).count() + rig.out(2).count(), 0u);
}

TEST(MidiSplit, PitchSourceTest)
{
    MidiRig<MidiSplitModule> rig;
    struct Case {
        float selection;
        MidiEvent event;
        bool expected;
    };
    // Selection 1 matches pitch bend on any channel, 2 matches channel pressure, and 3 upward
    // matches controller selection - 3 (3 gives controller 0, 122 gives controller 119). Selection
    // 123, controller 120, and selection 0 match nothing.
    const Case cases[] = {
        {1.0f, {0, 0xE3, 0, 64, 0, 0.0f}, true},  {1.0f, {0, 0xD0, 9, 0, 0, 0.0f}, false},
        {2.0f, {0, 0xD5, 9, 0, 0, 0.0f}, true},   {3.0f, {0, 0xB0, 0, 9, 0, 0.0f}, true},
        {122.0f, {0, 0xB0, 119, 9, 0, 0.0f}, true}, {123.0f, {0, 0xB0, 120, 9, 0, 0.0f}, false},
        {0.0f, {0, 0xE0, 0, 64, 0, 0.0f}, false}, {4.0f, {0, 0xB0, 2, 9, 0, 0.0f}, false},
    };
    for (const Case& c : cases) {
        rig.set(MidiSplitModule::kPitchBendMidiInputId, c.selection);
        EXPECT_EQ(rig.module().isPitchSourceEvent(c.event), c.expected) << c.selection;
    }
}

// --- Mergers ---

TEST(MidiMerger, MergesInPortOrderKeepingTwoDataBytes)
{
    MidiRig<MidiMerger4Module> rig;
    add(rig.in(1), 5, 0x90, 60, 100, 1);
    add(rig.in(3), 5, 0x90, 61, 100);
    add(rig.in(2), 2, 0xB0, 1, 3);
    add(rig.in(4), 64, 0x90, 62, 100);  // beyond the block
    rig.run(64);
    // Output is ordered by time, and by port number at equal times (port 1 before port 3 at frame
    // 5). The third data byte of port 1's note is dropped, and port 4's event at frame 64 waits
    // beyond the 64-frame block.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{2, 0xB0, 1, 3}, {5, 0x90, 60, 100}, {5, 0x90, 61, 100}}));
    MidiRig<MidiMergerModule> two;
    // The plain merger has two inputs.
    EXPECT_EQ(two.record()->input_count, 2);
}

// --- All notes off / all sound off ---

TEST(MidiAllSoundOff, ControllerEndsTheChannelsNotesBeforeItPasses)
{
    MidiRig<MidiAllSoundOff> rig;
    add(rig.in(), 0, 0x92, 64, 100);
    add(rig.in(), 1, 0x92, 60, 100);
    add(rig.in(), 2, 0x91, 70, 100);
    add(rig.in(), 3, 0xB2, 120, 0);
    rig.run();
    // Controller 120 on channel 3 releases that channel's notes in ascending order (60, then 64)
    // before it passes. Note 70 on channel 2 is left alone.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x92, 64, 100},
                                                {1, 0x92, 60, 100},
                                                {2, 0x91, 70, 100},
                                                {3, 0x82, 60, 64, 2},
                                                {3, 0x82, 64, 64, 2},
                                                {3, 0xB2, 120, 0}}));
}

TEST(MidiAllNotesOff, NoteOffsPassOnlyForNotesThatAreOn)
{
    MidiRig<MidiAllNotesOff> rig;
    add(rig.in(), 0, 0x90, 60, 100);
    add(rig.in(), 1, 0xB0, 120, 0);  // not this module's controller
    add(rig.in(), 2, 0xB0, 123, 0);
    add(rig.in(), 3, 0x80, 60, 0);
    add(rig.in(), 4, 0x80, 60, 0);
    rig.run();
    // Controller 123 releases the sounding 60 at its own frame before passing. Controller 120
    // passes untouched.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                                {1, 0xB0, 120, 0},
                                                {2, 0x80, 60, 64},
                                                {2, 0xB0, 123, 0},
                                                {3, 0x80, 60, 0}}));
}

// --- Damper pedal ---

TEST(MidiDamperPedal, WithholdsNoteOffsUntilThePedalRises)
{
    MidiRig<MidiDamperPedal> rig;
    add(rig.in(), 0, 0x90, 60, 100);
    add(rig.in(), 1, 0xB0, 64, 100);
    add(rig.in(), 2, 0x80, 60, 0);
    add(rig.in(), 3, 0x90, 62, 100);  // under the pedal: marked
    add(rig.in(), 4, 0x90, 60, 90);   // still sounding: a retrigger release first
    add(rig.in(), 5, 0x80, 60, 0);
    // The pedal was pressed while note 60 was held, then its key was released twice; pedal up
    // gives a single release of 60. Note 62 is still held by its key and gets none. Both pedal
    // events are consumed.
    add(rig.in(), 6, 0xB0, 64, 0);
    rig.run();
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0x90, 60, 100},
                                                {3, 0x90, 62, 100, 1},
                                                {4, 0x80, 60, 64, 1},
                                                {4, 0x90, 60, 90, 1},
                                                {6, 0x80, 60, 64}}));
}

TEST(MidiRouting, EventsAtOrBeyondTheBlockWaitAndEveryPortIsAMidiPort)
{
    MidiRig<MidiDamperPedal> rig;
    add(rig.in(), 10, 0x90, 60, 100);
    add(rig.in(), 40, 0x80, 60, 100);
    rig.run(40);
    // The note-off at frame 40 equals the run length, so it waits.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{10, 0x90, 60, 100}}));
    EXPECT_TRUE(rig.record()->inputs[0]->is_event_port);
    EXPECT_TRUE(rig.record()->outputs[0]->is_event_port);
}

} // namespace

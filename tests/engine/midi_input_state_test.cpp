/*
 * Tests the per-channel MIDI decoder and the input state that routes events to reference-counted
 * slots 0–16, where slot 16 takes every channel's events in omni mode. A channel state collects
 * the block's notes in time order and lists the controllers changed in the block.
 * midi_channel_state_block_reset clears that block data but keeps controller values. The input
 * state keeps all events in one shared buffer. It creates a slot's state on the first reference
 * and frees it on the last, so a channel chosen again starts from defaults.
 * midi_state_next_controller walks the changed controllers slot after slot and then wraps around.
 */
#include "engine/midi_input_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

struct StateDeleter {
    void operator()(midi_input_state* state) const { midi_state_free(state); }
};
using InputState = std::unique_ptr<midi_input_state, StateDeleter>;

struct ChannelDeleter {
    void operator()(midi_channel_state* state) const { midi_channel_state_free(state); }
};
using ChannelState = std::unique_ptr<midi_channel_state, ChannelDeleter>;

// Aggregate order is time, status, data1, data2, followed by two trailing fields left at zero.
MidiEvent event(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return MidiEvent{time, status, data1, data2, 0, 0.0f};
}

TEST(MidiChannelState, DecodesPitchBendDamperAndModulation)
{
    struct Case {
        MidiEvent event;
        // A pointer to member picks the one field each row checks.
        int midi_channel_state::*field;
        int expected;
    } cases[] = {
        {event(0, 0xE0, 0x00, 0x40), &midi_channel_state::pitch, 8192},
        {event(0, 0xE0, 0x7F, 0x7F), &midi_channel_state::pitch, 16383},
        {event(0, 0xB0, 64, 63), &midi_channel_state::damper_on, 0},
        {event(0, 0xB0, 64, 64), &midi_channel_state::damper_on, 1},
        {event(0, 0xB0, 1, 99), &midi_channel_state::modulation, 99},
        {event(0, 0xB0, 2, 33), &midi_channel_state::breath_control, 33},
        {event(0, 0xD0, 77, 0), &midi_channel_state::after_touch, 77},
        {event(9, 0xB0, 123, 0), &midi_channel_state::all_notes_off_time, 9},
        {event(4, 0xB0, 120, 0), &midi_channel_state::all_sound_off_time, 4},
    };
    for (const Case& c : cases) {
        ChannelState state(midi_channel_state_new(0));
        ASSERT_TRUE(state);
        // A fresh state's pitch is 8192, the centre of the 14-bit range.
        EXPECT_EQ(state->pitch, 8192);
        // Pitch bend is data2 * 128 + data1, so 0x40 * 128 + 0 gives 8192 and 127 * 128 + 127
        // gives 16383. The damper is on from 64 up. Controllers 123 and 120 record the event's
        // time.
        midi_channel_state_decode(state.get(), c.event);
        EXPECT_EQ(state.get()->*c.field, c.expected) << int(c.event.status) << " " << int(c.event.data1);
        // Any decoded event marks the state changed.
        EXPECT_EQ(state->changed, 1);
    }
}

TEST(MidiChannelState, OrdersTheBlockNotesByTimeAndDropsThoseBeyond1024)
{
    ChannelState state(midi_channel_state_new(3));
    midi_channel_state_decode(state.get(), event(20, 0x93, 60, 100));
    midi_channel_state_decode(state.get(), event(5, 0x83, 61, 50));
    midi_channel_state_decode(state.get(), event(20, 0x93, 62, 0));
    midi_channel_state_decode(state.get(), event(5, 0x93, 63, 70));
    ASSERT_EQ(state->note_count, 4);
    // Notes sort by time, and ties keep arrival order (60 before 62 at time 20). A note-off is
    // stored with velocity 0 even though it carried 50.
    const std::vector<std::tuple<int, int, int>> expected{{5, 61, 0}, {5, 63, 70}, {20, 60, 100}, {20, 62, 0}};
    for (int i = 0; i < 4; ++i) {
        const midi_note& note = state->notes[i];
        EXPECT_EQ(std::make_tuple(note.time, note.key, note.velocity), expected[i]);
    }

    // After the four notes, 2000 more would make 2004; the list stops at 1024 and drops the rest.
    for (int i = 0; i < 2000; ++i)
        midi_channel_state_decode(state.get(), event(30, 0x93, 1, 1));
    EXPECT_EQ(state->note_count, 1024);
}

TEST(MidiChannelState, ListsEachControllerOncePerBlockUntilTheBlockReset)
{
    ChannelState state(midi_channel_state_new(0));
    midi_channel_state_decode(state.get(), event(0, 0xB0, 7, 10));
    midi_channel_state_decode(state.get(), event(1, 0xB0, 7, 20));
    midi_channel_state_decode(state.get(), event(2, 0xE0, 0, 64));
    midi_channel_state_decode(state.get(), event(3, 0x90, 60, 90));
    // Controller 7 changed twice but is listed once, holding its last value 20. Pitch bend is
    // listed as controller 129 with value 64 here, and the note adds no entry.
    ASSERT_EQ(state->changed_controller_count, 2);
    EXPECT_EQ(state->changed_controllers[0], 7);
    EXPECT_EQ(state->changed_controllers[1], 129);
    EXPECT_EQ(state->controller_values[7], 20);
    EXPECT_EQ(state->controller_values[129], 64);

    midi_channel_state_block_reset(state.get());
    EXPECT_EQ(state->note_count, 0);
    EXPECT_EQ(state->changed, 0);
    EXPECT_EQ(state->changed_controller_count, 0);
    EXPECT_EQ(state->controller_values[7], 20);  // values outlive the block
    // After the reset the same controller is listed again.
    midi_channel_state_decode(state.get(), event(0, 0xB0, 7, 30));
    EXPECT_EQ(state->changed_controller_count, 1);
}

TEST(MidiInputState, StartsWithChannelZeroAndOmniReferencedOnce)
{
    InputState state(midi_state_new());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->current_channel, 0);
    // At start only slots 0 and 16 have states; 17 lies beyond the slots and answers null like an
    // unused slot.
    EXPECT_NE(midi_state_get_channel_state(state.get(), 0), nullptr);
    EXPECT_NE(midi_state_get_channel_state(state.get(), 16), nullptr);
    EXPECT_EQ(midi_state_get_channel_state(state.get(), 5), nullptr);
    EXPECT_EQ(midi_state_get_channel_state(state.get(), 17), nullptr);
    EXPECT_EQ(state->reference_counts[0], 1);
    EXPECT_EQ(state->reference_counts[16], 1);
    // The shared event buffer starts with room for 1024 events.
    EXPECT_EQ(state->events.capacity(), 1024u);
}

TEST(MidiInputState, AChannelStateIsFreedAtItsLastReferenceAndCreatedAfreshLater)
{
    InputState state(midi_state_new());
    ASSERT_EQ(midi_state_set_channel(state.get(), 5), 1);  // releases channel 0, its only reference
    EXPECT_EQ(midi_state_get_channel_state(state.get(), 0), nullptr);
    ASSERT_NE(midi_state_get_channel_state(state.get(), 5), nullptr);
    // Marks the channel-5 state so the re-created one can be told apart.
    midi_state_get_channel_state(state.get(), 5)->controller_values[7] = 99;

    ASSERT_EQ(midi_state_set_channel(state.get(), 6), 1);
    // Moving to 6 dropped channel 5's only reference, which freed its state.
    EXPECT_EQ(midi_state_get_channel_state(state.get(), 5), nullptr);
    ASSERT_EQ(midi_state_set_channel(state.get(), 5), 1);
    midi_channel_state* fresh = midi_state_get_channel_state(state.get(), 5);
    ASSERT_NE(fresh, nullptr);
    // The re-created state has default controllers and a centred pitch, not the 99 written before.
    EXPECT_EQ(fresh->controller_values[7], 0);
    EXPECT_EQ(fresh->pitch, 8192);

    // Out-of-range channels return 0 and leave the current channel at 5.
    EXPECT_EQ(midi_state_set_channel(state.get(), 17), 0);
    EXPECT_EQ(midi_state_set_channel(state.get(), -1), 0);
    EXPECT_EQ(state->current_channel, 5);
}

TEST(MidiInputState, ReleasingAChannelAnswersTheRemainingReferences)
{
    InputState state(midi_state_new());
    midi_state_set_channel(state.get(), 16);  // channel 0 released, omni now counted twice
    EXPECT_EQ(state->reference_counts[16], 2);
    // Each release returns the count left; releasing an already freed slot or slot 40 returns 0.
    EXPECT_EQ(midi_state_release_channel(state.get(), 16), 1);
    EXPECT_NE(midi_state_get_channel_state(state.get(), 16), nullptr);
    EXPECT_EQ(midi_state_release_channel(state.get(), 16), 0);
    EXPECT_EQ(midi_state_get_channel_state(state.get(), 16), nullptr);
    EXPECT_EQ(midi_state_release_channel(state.get(), 16), 0);
    EXPECT_EQ(midi_state_release_channel(state.get(), 40), 0);
}

TEST(MidiInputState, EventsReachTheirChannelAndWithOmniTheOmniState)
{
    InputState state(midi_state_new());
    midi_state_add_event(state.get(), event(3, 0x90, 60, 100));
    midi_state_add_event(state.get(), event(4, 0x95, 61, 100));  // channel 5 has no state
    // The buffer keeps every event, whether or not a slot took it.
    EXPECT_EQ(state->events.count(), 2u);
    EXPECT_EQ(state->channels[0]->note_count, 1);
    // Without omni, the omni slot sees nothing.
    EXPECT_EQ(state->channels[16]->note_count, 0);

    midi_state_set_omni(state.get(), true);
    midi_state_add_event(state.get(), event(5, 0x95, 62, 100));
    EXPECT_EQ(state->channels[16]->note_count, 1);
    EXPECT_EQ(state->channels[16]->notes[0].key, 62);

    // Reset empties the buffer and each slot's note list.
    midi_state_reset(state.get());
    EXPECT_EQ(state->events.count(), 0u);
    EXPECT_EQ(state->channels[0]->note_count, 0);
    EXPECT_EQ(state->channels[16]->note_count, 0);
}

TEST(MidiInputState, NextControllerWalksEveryChannelThenStartsOver)
{
    InputState state(midi_state_new());
    midi_state_set_omni(state.get(), true);
    midi_state_add_event(state.get(), event(0, 0xB0, 7, 100));
    midi_state_add_event(state.get(), event(0, 0xB0, 10, 64));
    std::vector<std::tuple<int, int, int>> seen;
    int channel = 0, controller = 0, value = 0;
    // Each call yields the next changed controller, first all of slot 0 and then all of slot 16,
    // and returns 0 once every one has been given.
    while (midi_state_next_controller(state.get(), &channel, &controller, &value))
        seen.emplace_back(channel, controller, value);
    const std::vector<std::tuple<int, int, int>> expected{{0, 7, 100}, {0, 10, 64}, {16, 7, 100}, {16, 10, 64}};
    EXPECT_EQ(seen, expected);
    // The call after the 0 starts over at slot 0's first controller.
    ASSERT_EQ(midi_state_next_controller(state.get(), &channel, &controller, &value), 1);
    EXPECT_EQ(std::make_tuple(channel, controller, value), expected[0]);
}

TEST(MidiInputState, AllNotesOffResetsControllersAndQueuesController123OnEveryChannel)
{
    InputState state(midi_state_new());
    midi_state_add_event(state.get(), event(0, 0xE0, 0, 100));
    midi_state_add_event(state.get(), event(0, 0xB0, 64, 127));
    // Clearing the buffer leaves only the events all_notes_off queues to be counted.
    state->events.clear();
    // On the channel state this centres pitch, lifts the damper and sets the flag. In the buffer
    // it queues controller 123 on each of the 16 channels, with status 0xB0 to 0xBF.
    midi_state_all_notes_off(state.get());
    EXPECT_EQ(state->channels[0]->pitch, 8192);
    EXPECT_EQ(state->channels[0]->damper_on, 0);
    EXPECT_EQ(state->channels[0]->all_notes_off, 1);
    ASSERT_EQ(state->events.count(), 16u);
    for (std::uint64_t i = 0; i < 16; ++i) {
        EXPECT_EQ(state->events.getEvent(i).status, 0xB0 + i);
        EXPECT_EQ(state->events.getEvent(i).data1, 123);
    }
}

} // namespace

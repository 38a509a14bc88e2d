// Channel-slot acquisition, the channel queries, slot-0 event entry and the inlet event buffer of
// the MIDI input state.

#include "engine/midi_input_state_extra.h"
#include "engine/module.h"
#include "engine/ports.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Lets unique_ptr release the state through midi_state_free.
struct StateDeleter {
    void operator()(midi_input_state* state) const { midi_state_free(state); }
};
using State = std::unique_ptr<midi_input_state, StateDeleter>;

MidiEvent event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t time = 0)
{
    MidiEvent e{};
    e.time = time;
    e.status = status;
    e.data1 = data1;
    e.data2 = data2;
    return e;
}

TEST(MidiInputStateExtra, FreshStateAnswersChannelZeroAndOmniOnly)
{
    State state(midi_state_new());
    midi_state_set_omni(state.get(), true);
    midi_state_add_event(state.get(), event(0x90, 60, 100));
    midi_state_add_event(state.get(), event(0x95, 62, 100));
    // With omni on, the channel-0 note lands in slot 0, and both notes land in the omni slot.
    EXPECT_EQ(state->channels[0]->note_count, 1);
    EXPECT_EQ(state->channels[kMidiOmniSlot]->note_count, 2);
    // Slot 5 was never acquired, so its note reaches only the omni state and the shared event
    // buffer, which holds both notes.
    EXPECT_EQ(state->channels[5], nullptr);
    EXPECT_EQ(state->events.count(), 2u);
}

TEST(MidiInputStateExtra, AcquiredSlotTakesEventsUntilItsLastRelease)
{
    State state(midi_state_new());
    // Acquire returns 1 on success and counts references; the slot keeps its state until the count
    // falls back to zero.
    ASSERT_EQ(midi_state_acquire_channel(state.get(), 5), 1);
    ASSERT_EQ(midi_state_acquire_channel(state.get(), 5), 1);
    EXPECT_EQ(state->reference_counts[5], 2);
    midi_state_add_event(state.get(), event(0x95, 62, 100));
    EXPECT_EQ(state->channels[5]->note_count, 1);
    // Release returns the references still held: 1 here, and 0 on the last release, which also
    // frees the slot.
    EXPECT_EQ(midi_state_release_channel(state.get(), 5), 1);
    EXPECT_NE(state->channels[5], nullptr);
    EXPECT_EQ(midi_state_release_channel(state.get(), 5), 0);
    EXPECT_EQ(state->channels[5], nullptr);
}

TEST(MidiInputStateExtra, AcquireRefusesWhatDoesNotExist)
{
    State state(midi_state_new());
    // Negative slots, slots above 16 and a null state are refused with 0.
    EXPECT_EQ(midi_state_acquire_channel(state.get(), -1), 0);
    EXPECT_EQ(midi_state_acquire_channel(state.get(), 17), 0);
    EXPECT_EQ(midi_state_acquire_channel(nullptr, 3), 0);
    // Slot 16 already holds the reference taken by midi_state_new, so acquiring it once more makes
    // the count 2.
    EXPECT_EQ(midi_state_acquire_channel(state.get(), 16), 1);
    EXPECT_EQ(state->reference_counts[16], 2);
}

TEST(MidiInputStateExtra, OmniAndChannelQueries)
{
    State state(midi_state_new());
    EXPECT_EQ(midi_state_is_omni(state.get()), 0);
    EXPECT_EQ(midi_state_get_channel(state.get()), 0);
    midi_state_set_omni(state.get(), true);
    midi_state_set_channel(state.get(), 9);
    EXPECT_NE(midi_state_is_omni(state.get()), 0);
    EXPECT_EQ(midi_state_get_channel(state.get()), 9);
    // A null state answers 0 to both queries.
    EXPECT_EQ(midi_state_is_omni(nullptr), 0);
    EXPECT_EQ(midi_state_get_channel(nullptr), 0);
}

TEST(MidiInputStateExtra, SlotZeroEntryIgnoresTheChannel)
{
    State state(midi_state_new());
    // Status 0x9A is a note-on on channel 10 by its low nibble, yet slot 0 takes it.
    MidiEvent e = event(0x9A, 64, 90, 7);
    e.data3 = 1;
    midi_state_add_event_slot0(state.get(), e);
    ASSERT_EQ(state->channels[0]->note_count, 1);
    EXPECT_EQ(state->channels[0]->notes[0].key, 64);
    EXPECT_EQ(state->channels[0]->notes[0].time, 7);
    // Omni is still off here, so the omni slot gets nothing.
    EXPECT_EQ(state->channels[kMidiOmniSlot]->note_count, 0);
    ASSERT_EQ(state->events.count(), 1u);
    EXPECT_EQ(state->events.getEvent(0).data3, 1);  // the buffer keeps the event as it came

    midi_state_set_omni(state.get(), true);
    midi_state_add_event_slot0(state.get(), event(0xB3, 64, 127));
    // Controller 64 at 127 turns the damper on in slot 0 and, now that omni is on, in the omni
    // slot as well.
    EXPECT_EQ(state->channels[0]->damper_on, 1);
    EXPECT_EQ(state->channels[kMidiOmniSlot]->damper_on, 1);

    // Without slot 0 only the omni state takes it.
    midi_state_release_channel(state.get(), 0);
    // Slot 0 held one reference, so the release freed it and this note goes only to omni.
    midi_state_add_event_slot0(state.get(), event(0x90, 30, 1));
    EXPECT_EQ(state->channels[kMidiOmniSlot]->note_count, 1);
    // With a null state the call only has to return.
    midi_state_add_event_slot0(nullptr, event(0x90, 30, 1));
}

TEST(MidiInputStateExtra, InletEventBufferIsFoundByItsOneBasedIndex)
{
    module_record* record = module_allocate(0);
    // The lookups below rely on input 2 existing and input 3 not.
    ASSERT_NE(module_init(record, 2, 1), nullptr);
    CMidiEventBuffer events;
    // The pair's second member is the MIDI event buffer that the lookup hands back.
    buffer_pair pair{nullptr, &events};
    record->inputs[1]->buffer = &pair;
    // The index is one-based, so 2 finds inputs[1].
    EXPECT_EQ(module_get_midi_input_buffer(record, 2), &events);
    EXPECT_EQ(module_get_midi_input_buffer(record, 1), nullptr);  // unbound
    EXPECT_EQ(module_get_midi_input_buffer(record, 0), nullptr);
    EXPECT_EQ(module_get_midi_input_buffer(record, 3), nullptr);
    EXPECT_EQ(module_get_midi_input_buffer(nullptr, 1), nullptr);
    // Detaches the stack-held pair before the record tree is freed.
    record->inputs[1]->buffer = nullptr;
    module_free_tree(record);
}

} // namespace

/*
 * Implements the extra channel-slot and inlet helpers: acquisition creates a slot's state on
 * demand and counts references, the getters read the omni flag and the current channel, and slot-0
 * filling decodes every inlet event into slot 0 and the omni slot.
 */
#include "engine/midi_input_state_extra.h"

#include "engine/module.h"
#include "engine/ports.h"

int midi_state_acquire_channel(midi_input_state* state, int slot)
{
    if (!state || slot < 0 || slot >= kMidiChannelSlots)
        return 0;
    if (!state->channels[slot]) {
        state->channels[slot] = midi_channel_state_new(slot);
        // A failed creation leaves the slot empty and its count unchanged.
        if (!state->channels[slot])
            return 0;
    }
    ++state->reference_counts[slot];
    return 1;
}

int midi_state_is_omni(const midi_input_state* state)
{
    return state ? state->omni : 0;
}

int midi_state_get_channel(const midi_input_state* state)
{
    return state ? state->current_channel : 0;
}

void midi_state_add_event_slot0(midi_input_state* state, const MidiEvent& event)
{
    if (!state)
        return;
    state->events.addEventCopy(event);
    MidiEvent plain = event;
    // The third data byte is cleared so that only the time, status and two data bytes reach the
    // decoder.
    plain.data3 = 0;
    midi_channel_state_decode(state->channels[0], plain);
    if (state->omni)
        midi_channel_state_decode(state->channels[kMidiOmniSlot], plain);
}

CMidiEventBuffer* module_get_midi_input_buffer(module_record* record, int index)
{
    if (!record || !record->inputs || index < 1 || index > record->input_count)
        return nullptr;
    // Inlets are numbered from 1 here, so index 1 reads inputs[0].
    return port_get_event_buffer(record->inputs[index - 1]);
}

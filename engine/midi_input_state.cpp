/*
 * Keeps per-channel MIDI input state for each block. Every received event is copied into a shared
 * event buffer and decoded into the state of its channel slot, and also into the omni slot while
 * omni is on. A channel state holds the block's notes in time order, the controller values and the
 * controllers seen this block; midi_state_reset clears the notes and flags, while the values carry
 * over. Slots are reference counted through set and release, and midi_state_next_controller walks
 * the controllers seen across all slots.
 */
#include "engine/midi_input_state.h"

#include "platform/text.h"

#include <cstdio>
#include <cstdlib>
#include <new>

midi_channel_state* midi_channel_state_new(int channel)
{
    // calloc zeroes every field, so a new channel starts with no notes, no seen controllers and
    // every controller at 0; only the pitch is set to its centre.
    auto* state = static_cast<midi_channel_state*>(std::calloc(1, sizeof(midi_channel_state)));
    if (!state)
        return nullptr;
    state->channel = channel;
    state->pitch = kMidiPitchCentre;
    return state;
}

void midi_channel_state_free(midi_channel_state* state)
{
    std::free(state);
}

namespace {

// Records a controller slot as received this block, once per block, in order of first arrival.
void markControllerSeen(midi_channel_state* state, int controller)
{
    // controller_seen makes each slot appear at most once per block in changed_controllers; the
    // list stops growing at kMidiControllerSlots entries.
    if (state->controller_seen[controller])
        return;
    state->controller_seen[controller] = 1;
    if (state->changed_controller_count < kMidiControllerSlots)
        state->changed_controllers[state->changed_controller_count++] = controller;
}

void insertNote(midi_channel_state* state, std::int32_t time, std::int32_t key, std::int32_t velocity)
{
    if (state->note_count == 0) {
        state->notes[0] = midi_note{time, key, velocity};
        state->note_count = 1;
        return;
    }
    // Once the note array is full, later notes of the block are dropped.
    if (state->note_count >= kMidiMaxNotesPerBlock)
        return;
    int position = state->note_count;
    // Insertion sort by time: later notes shift up one place, and a note with an equal time goes
    // after those already there.
    while (position > 0 && state->notes[position - 1].time > time) {
        state->notes[position] = state->notes[position - 1];
        --position;
    }
    state->notes[position] = midi_note{time, key, velocity};
    ++state->note_count;
}

} // namespace

void midi_channel_state_decode(midi_channel_state* state, const MidiEvent& event)
{
    if (!state)
        return;
    state->changed = 1;
    // Data bytes are masked to seven bits, so k and v stay within 0..127 and can index the
    // controller table.
    const int k = event.data1 & 0x7F;
    const int v = event.data2 & 0x7F;
    const auto time = static_cast<std::int32_t>(event.time);
    switch (event.status & 0xF0) {
    case 0x80:
        insertNote(state, time, k, 0);
        break;
    case 0x90:
        insertNote(state, time, k, v);
        break;
    case 0xB0:
        state->controller_values[k] = v;
        markControllerSeen(state, k);
        switch (k) {
        case 1: state->modulation = v; break;
        case 2: state->breath_control = v; break;
        case 64: state->damper_on = v >= 64 ? 1 : 0; break;
        case 120:
            state->all_sound_off = 1;
            state->all_sound_off_time = time;
            break;
        case 123:
            state->all_notes_off = 1;
            state->all_notes_off_time = time;
            break;
        default: break;
        }
        break;
    case 0xD0:
        // Channel pressure and pitch bend take the two slots after the 128 controllers: slot 128
        // holds the pressure and slot 129 the bend's high byte.
        state->after_touch = k;
        state->controller_values[128] = k;
        markControllerSeen(state, 128);
        break;
    case 0xE0:
        // Joins the two seven-bit bytes with the low byte first: data 0 and 64 give 8192, and the
        // range is 0..16383.
        state->pitch = k + 128 * v;
        state->controller_values[129] = v;
        markControllerSeen(state, 129);
        break;
    default:
        break;
    }
}

void midi_channel_state_block_reset(midi_channel_state* state)
{
    if (!state)
        return;
    // Clears only the per-block data. Controller values, pitch and the other controller states
    // carry over to the next block, and only the seen flags named in the change list are cleared.
    state->note_count = 0;
    state->changed = 0;
    state->all_sound_off = 0;
    state->all_notes_off = 0;
    for (int i = 0; i < state->changed_controller_count; ++i)
        state->controller_seen[state->changed_controllers[i]] = 0;
    state->changed_controller_count = 0;
}

void midi_controller_state_reset(midi_channel_state* state)
{
    if (!state)
        return;
    // Asks for all notes off at time 0 and returns the continuous controllers to rest;
    // controller_values is left as it is.
    state->all_notes_off = 1;
    state->all_notes_off_time = 0;
    state->pitch = kMidiPitchCentre;
    state->modulation = 0;
    state->after_touch = 0;
    state->breath_control = 0;
    state->damper_on = 0;
}

void midi_channel_state_dump(const midi_channel_state* state)
{
    // Prints nothing for a channel that has received no event since its last block reset.
    if (!state || !state->changed)
        return;
    char line[128];
    if (state->note_count > 0) {
        platform::formatC(line, sizeof line, "----- notes information on channel %d\n", state->channel);
        std::fputs(line, stderr);
        for (int i = 0; i < state->note_count; ++i) {
            const midi_note& note = state->notes[i];
            platform::formatC(line, sizeof line, "%12ld %3d %3d\n", static_cast<long>(note.time), note.key,
                              note.velocity);
            std::fputs(line, stderr);
        }
    }
    const struct {
        const char* name;
        std::int32_t value;
    } fields[] = {
        {"pitch", state->pitch},
        {"modulation", state->modulation},
        {"after_touch", state->after_touch},
        {"breath_control", state->breath_control},
        {"damper_on", state->damper_on},
    };
    for (const auto& field : fields) {
        platform::formatC(line, sizeof line, "%-23s:%d\n", field.name, field.value);
        std::fputs(line, stderr);
    }
    if (state->changed_controller_count > 0) {
        platform::formatC(line, sizeof line, "----- controller information on channel %d\n", state->channel);
        std::fputs(line, stderr);
        for (int i = 0; i < state->changed_controller_count; ++i) {
            const int controller = state->changed_controllers[i];
            platform::formatC(line, sizeof line, "controller:%3d = %3d\n", controller,
                              state->controller_values[controller]);
            std::fputs(line, stderr);
        }
    }
}

midi_input_state* midi_state_new()
{
    auto* state = new (std::nothrow) midi_input_state();
    if (!state)
        return nullptr;
    // Slot 0 and the omni slot exist from the start, each with one reference; any failure frees
    // whatever was made.
    state->channels[0] = midi_channel_state_new(0);
    state->channels[kMidiOmniSlot] = midi_channel_state_new(kMidiOmniSlot);
    if (!state->channels[0] || !state->channels[kMidiOmniSlot]) {
        midi_state_free(state);
        return nullptr;
    }
    state->reference_counts[0] = 1;
    state->reference_counts[kMidiOmniSlot] = 1;
    return state;
}

void midi_state_free(midi_input_state* state)
{
    if (!state)
        return;
    for (midi_channel_state*& channel : state->channels) {
        midi_channel_state_free(channel);
        channel = nullptr;
    }
    delete state;
}

void midi_state_set_omni(midi_input_state* state, bool on)
{
    if (state)
        state->omni = on ? 1 : 0;
}

void midi_state_reset(midi_input_state* state)
{
    if (!state)
        return;
    // Called once per block: empties the event buffer, clears each slot's block data and rewinds
    // the controller cursor.
    state->events.clear();
    for (midi_channel_state* channel : state->channels)
        midi_channel_state_block_reset(channel);
    state->cursor_channel = 0;
    state->cursor_index = 0;
}

void midi_state_add_event(midi_input_state* state, const MidiEvent& event)
{
    if (!state)
        return;
    state->events.addEventCopy(event);
    // Decoding goes to the slot given by the status byte's low nibble; decode ignores a slot that
    // does not exist.
    midi_channel_state_decode(state->channels[event.status & 0x0F], event);
    if (state->omni)
        midi_channel_state_decode(state->channels[kMidiOmniSlot], event);
}

int midi_state_release_channel(midi_input_state* state, int channel)
{
    if (!state || channel < 0 || channel >= kMidiChannelSlots)
        return 0;
    std::int32_t& count = state->reference_counts[channel];
    if (count <= 0)
        return 0;
    // The last reference frees the slot's state. The return is the count left, or 0 for a channel
    // that is invalid or holds no reference.
    if (count == 1) {
        midi_channel_state_free(state->channels[channel]);
        state->channels[channel] = nullptr;
    }
    return --count;
}

int midi_state_set_channel(midi_input_state* state, int channel)
{
    if (!state || channel < 0 || channel >= kMidiChannelSlots)
        return 0;
    // Drops one reference on the previous current channel before taking one on the new channel,
    // creating the new channel's state when its slot is empty. Example: moving from channel 2 to
    // channel 3 lowers channel 2's count by one and raises channel 3's by one.
    midi_state_release_channel(state, state->current_channel);
    state->current_channel = channel;
    if (!state->channels[channel]) {
        state->channels[channel] = midi_channel_state_new(channel);
        if (!state->channels[channel])
            return 0;
    }
    ++state->reference_counts[channel];
    return 1;
}

int midi_state_next_controller(midi_input_state* state, int* channel, int* controller, int* value)
{
    if (!state)
        return 0;
    // The cursor lives in the state between calls, so each call returns the next controller seen
    // this block, slot by slot and in arrival order.
    while (state->cursor_channel >= 0 && state->cursor_channel < kMidiChannelSlots) {
        const midi_channel_state* current = state->channels[state->cursor_channel];
        if (current && state->cursor_index < current->changed_controller_count) {
            const int number = current->changed_controllers[state->cursor_index++];
            if (channel)
                *channel = state->cursor_channel;
            if (controller)
                *controller = number;
            if (value)
                *value = current->controller_values[number];
            return 1;
        }
        ++state->cursor_channel;
        state->cursor_index = 0;
    }
    // After the last controller the cursor rewinds and 0 is returned, so the next call starts
    // again at slot 0.
    state->cursor_channel = 0;
    state->cursor_index = 0;
    return 0;
}

midi_channel_state* midi_state_get_channel_state(midi_input_state* state, int channel)
{
    if (!state || channel < 0 || channel >= kMidiChannelSlots)
        return nullptr;
    return state->channels[channel];
}

void midi_state_all_notes_off(midi_input_state* state)
{
    if (!state)
        return;
    for (midi_channel_state* channel : state->channels)
        midi_controller_state_reset(channel);
    // Also queues an all-notes-off controller at time 0 on each of the 16 MIDI channels in the
    // event buffer.
    for (int channel = 0; channel < 16; ++channel)
        state->events.addEvent(0, static_cast<std::uint8_t>(0xB0 + channel), 123, 0);
}

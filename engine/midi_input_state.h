#pragma once
// The MIDI input state: the decoded view of one block of MIDI through which record-based MIDI
// modules (keyboards, controllers, voice keyboards) read their input. It holds the block's raw
// events and one channel state per MIDI channel (0..15) plus one for omni (16); a channel state
// exists while at least one module references its channel, and the modules listening on one
// channel share it.
//
// Threads: no locks. Creation, channel selection and freeing run on the control thread that
// builds the graph; adding events, the block reset and the controller iterator run on the audio
// thread and never allocate (except growth of the raw event buffer beyond 1024 events).

#include "engine/midi_event_buffer.h"

#include <cstdint>

constexpr int kMidiChannelSlots = 17;      // channels 0..15 and omni
constexpr int kMidiOmniSlot = 16;
constexpr int kMidiMaxNotesPerBlock = 1024;
constexpr int kMidiControllerSlots = 130;  // 0..127, 128 channel pressure, 129 pitch bend
constexpr int kMidiPitchCentre = 8192;

struct midi_note {
    std::int32_t time;      // frame within the block
    std::int32_t key;
    std::int32_t velocity;  // 0 for a note-off
};

struct midi_channel_state {
    std::int32_t channel;     // 0..15, 16 omni
    std::int32_t changed;     // set by every decoded event
    std::int32_t note_count;  // notes of the current block, at most 1024
    midi_note notes[kMidiMaxNotesPerBlock];  // ordered by time, equal times in arrival order
    std::int32_t all_sound_off;       // controller 120 seen this block
    std::int32_t all_sound_off_time;
    std::int32_t all_notes_off;       // controller 123 seen this block
    std::int32_t all_notes_off_time;
    std::int32_t pitch;               // 14-bit pitch bend, 8192 centre
    std::int32_t modulation;          // controller 1
    std::int32_t after_touch;         // channel pressure
    std::int32_t breath_control;      // controller 2
    std::int32_t damper_on;           // controller 64 at 64 or more
    std::int32_t controller_values[kMidiControllerSlots];
    std::int32_t controller_seen[kMidiControllerSlots];      // received since the block reset
    std::int32_t changed_controllers[kMidiControllerSlots];  // in order of first arrival
    std::int32_t changed_controller_count;
};

struct midi_input_state {
    std::int32_t cursor_channel = 0;  // position of midi_state_next_controller
    std::int32_t cursor_index = 0;
    std::int32_t current_channel = 0;  // the channel whose state the owner reads, 0..16
    std::int32_t omni = 0;             // every event also feeds the omni state
    midi_channel_state* channels[kMidiChannelSlots] = {};  // owned; created on first use
    std::int32_t reference_counts[kMidiChannelSlots] = {};
    CMidiEventBuffer events;  // the block's raw events, for the owner
};

// --- Channel states ---

// A zeroed state for the channel with the pitch at its centre; null when allocation fails.
midi_channel_state* midi_channel_state_new(int channel);
void midi_channel_state_free(midi_channel_state* state);
// Applies one event to the state. Audio thread, real-time safe.
void midi_channel_state_decode(midi_channel_state* state, const MidiEvent& event);
// Forgets the block's notes, requests and changed-controller list; controller values, pitch and
// damper stay. Called once per block by the modules that read the state. Audio thread, real-time safe.
void midi_channel_state_block_reset(midi_channel_state* state);
// Requests all notes off (at time 0) and returns pitch, modulation, after-touch, breath and damper
// to rest. Audio or control thread, real-time safe.
void midi_controller_state_reset(midi_channel_state* state);
// Development print of the state to standard error; nothing when it has not changed. Control thread.
void midi_channel_state_dump(const midi_channel_state* state);

// --- The input state ---

// A state with a 1024-slot event buffer, listening on channel 0, with the states of channel 0 and
// of omni created and referenced once each. Null when allocation fails. Control thread.
midi_input_state* midi_state_new();
// Frees the channel states that exist, the event buffer and the state; nothing for null.
void midi_state_free(midi_input_state* state);
void midi_state_set_omni(midi_input_state* state, bool on);
// Empties the event buffer, block-resets every existing channel state and rewinds the controller
// iterator. Audio thread, real-time safe.
void midi_state_reset(midi_input_state* state);
// Appends the event to the event buffer and decodes it into the state of its channel (status &
// 0x0F) when that state exists, and into the omni state when omni is on. Audio thread.
void midi_state_add_event(midi_input_state* state, const MidiEvent& event);

// Releases the current channel, makes `channel` (0..16) current, creates its state when missing
// and references it once more. 0 when the channel is out of range (nothing changes) or its state
// cannot be created (the channel is current but unreferenced); 1 otherwise. Control thread.
int midi_state_set_channel(midi_input_state* state, int channel);
// Drops one reference of channel 0..16 and frees its state at the last one; the remaining count
// (0 for a null state or a channel out of range). Control thread.
int midi_state_release_channel(midi_input_state* state, int channel);
// Iterates over the controllers received this block, channel by channel from the cursor on: 1 with
// the next (channel, controller number, value); at the end 0, and the cursor starts over.
// Audio thread, real-time safe.
int midi_state_next_controller(midi_input_state* state, int* channel, int* controller, int* value);
// The state of channel 0..16, null outside that range or when it does not exist.
midi_channel_state* midi_state_get_channel_state(midi_input_state* state, int channel);
// Resets the controllers of every existing channel state and adds controller 123 (value 0, time 0)
// for channels 0..15 to the event buffer. Audio thread.
void midi_state_all_notes_off(midi_input_state* state);

#pragma once
// The remaining operations on the MIDI input state (engine/midi_input_state.h) that the
// record-based keyboards use: channel-slot acquisition, the omni and channel queries, filling a
// state from a keyboard's own MIDI inlet, and the inlet's event buffer.
//
// Slots are 0..15 for the MIDI channels and 16 (kMidiOmniSlot) for omni. A slot's channel state
// exists while it is referenced: midi_state_new creates slots 0 and 16 with one reference each,
// acquisition adds one, midi_state_release_channel drops one and frees the state at the last.

#include "engine/midi_input_state.h"

struct module_record;

// Creates the slot's channel state on first use and adds one reference to it. 1 on success; 0 for
// a null state, a slot outside 0..16 or a state that cannot be created (nothing changes then).
// Control thread (it may allocate).
int midi_state_acquire_channel(midi_input_state* state, int slot);

// The omni flag (0 for null). Any thread.
int midi_state_is_omni(const midi_input_state* state);
// The channel the state listens to (0 for null). Modules that want MIDI read slot 16 while
// midi_state_is_omni answers non-zero and this channel otherwise. Any thread.
int midi_state_get_channel(const midi_input_state* state);

// Appends a copy of the event to the event buffer, then applies its time, status and two data
// bytes to the channel state of slot 0 whatever the event's channel, and also to slot 16 while
// omni is on; a slot whose state does not exist is passed over. Used by a keyboard that fills its
// own state from a MIDI inlet. Audio thread, real-time safe (except growth of the event buffer
// beyond its slots).
void midi_state_add_event_slot0(midi_input_state* state, const MidiEvent& event);

// The MIDI event buffer bound to inlet `index` (1-based); null for a null record, an index outside
// 1..inlet count, or an inlet whose net carries no events. Audio thread, real-time safe.
CMidiEventBuffer* module_get_midi_input_buffer(module_record* record, int index);

#pragma once
// The keyboard types that run the electric piano keyboard's engine (polyvkey_engine.h) with other
// switches and limits. Each takes the init line "%f %d %f %d %d %63s" of `tinewood_pm_polyvkey`
// (sample rate, channel handling, bend range in octaves, MIDI channel, voices, name) and answers
// null, with the reason in the engine message, when the line has no sample rate above 0. All hold
// at most 64 voices ("polyphony" 0..62). Control thread.
//
// - `pm_polyvkey`: the plain voice-model keyboard. A key struck again while the pedal holds it
//   keeps its voice: the gate closes for 16 samples and opens again.
// - `honest_polyvkey`: as pm_polyvkey, but a gate rises in the note's own sample on a silent voice;
//   a sounding voice struck again closes for 16 samples, its pitch outlet holding the previous
//   pitch until the new gate rises.
// - `pm_polyvkey_with_midi_input_wire`: as pm_polyvkey, with MIDI from a wire into inlet 2 (events
//   of every channel play) instead of the graph's MIDI input state. Inlet 1 stays the
//   arpeggiator's sync signal.
// These three store the type name `pm_polyvkey`; voice v owns outlets 3v + 1..3v + 3 (gate, pitch,
// velocity level).
//
// - `poly_keyboard`: the general keyboard. Voice v owns outlets 4v + 1..4v + 4: gate, pitch,
//   velocity level and the voice's note events (0x90 note velocity, velocity 0 ending the note; the
//   event buffer stores such a note-off as 0x80 with velocity 64). A struck-again held key keeps its
//   voice as in pm_polyvkey. Besides the electric piano keyboard's parameters it has
//   146 mixer_tuning_fine, 147 master_tuning_fine (both added), 148 master_tuning_ref (subtracted),
//   all -1/24..1/24 octave; modulatable tuning_fine and unisson_detune (a modulation of 1 adds an
//   octave of detune); 25 is named pitch_bend_range; and the bend source:
//   32 pitch_bend_active (bend only while exactly 1), 30 pitch_wheel_midi_source (1 wheel,
//   2 channel pressure, s >= 3 controller s - 3), 31 pitch_wheel_midi_source_direction (a 7-bit
//   source maps 0 upwards, 1 downwards, 2 around 64). Bend values are held to 0..16383.
// - `poly_keyboard_with_midi_input`: poly_keyboard with MIDI from inlet 2, every event taken as
//   channel 1 whatever its channel. Both store the type name `poly_keyboard`.

struct module_record;

// The ids of the five types (the records store the type names above).
namespace pm_polyvkey {
inline constexpr const char* kTypeId = "pm_polyvkey";
}
namespace honest_polyvkey {
inline constexpr const char* kTypeId = "honest_polyvkey";
}
namespace pm_polyvkey_with_midi_input_wire {
inline constexpr const char* kTypeId = "pm_polyvkey_with_midi_input_wire";
}
namespace poly_keyboard {
inline constexpr const char* kTypeId = "poly_keyboard";
}
namespace poly_keyboard_with_midi_input {
inline constexpr const char* kTypeId = "poly_keyboard_with_midi_input";
}

module_record* pm_polyvkey_new(const char* line);
module_record* honest_polyvkey_new(const char* line);
module_record* pm_polyvkey_with_midi_input_wire_new(const char* line);
module_record* poly_keyboard_new(const char* line);
module_record* poly_keyboard_with_midi_input_new(const char* line);

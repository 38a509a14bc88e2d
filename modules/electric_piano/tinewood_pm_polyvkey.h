#pragma once
// `tinewood_pm_polyvkey`: the electric piano's polyphonic keyboard. It turns the MIDI notes of one
// channel into a gate, a pitch and a velocity level per voice, block by block, for the voice chains
// the instrument script wires to it.
//
// Init line "%f %d %f %d %d %63s":
//   1 sample rate (Hz)
//   2 channel handling: when it is not 1, a channel field of 1 counts as 0
//   3 pitch-bend range in octaves (the default of parameter 25)
//   4 MIDI channel c: 0 follows the channel of the graph's MIDI input state; 1..16 listens to
//     channel c - 1; 17 listens to the omni slot. Values outside 0..17 are held to that range.
//   5 voice capacity N, held to 1..128
//   6 instance name
//
// Ports: inlet 1 is the arpeggiator's sync signal (read only while arp_active is on and arp_sync
// is not 0). Voice v (0-based) owns outlets 3v + 1 (gate, 0 or 1), 3v + 2 (pitch in octaves, 0 at
// MIDI note 60, held to -10..10, then the pitch bend added) and 3v + 3 (velocity level,
// (velocity / 128)^velocity_curve, held after the note-off). MIDI arrives through the graph's MIDI
// input state, handed over with dispatch code 0 (state, block time) before each block.
//
// Behaviour in short: three allocation policies (voice_mode 0 keeps high notes, 1 keeps low notes,
// 2 least recently used) at three voice counts for unison; a mono mode with note priority; the
// sustain pedal holds notes (a re-struck held note moves to a new voice, the old one rings out); a
// voice that is taken over keeps its gate at 0 for a gap (16 samples on a silent voice, 400 on a
// stolen one, 50 samples at 44.1 kHz while the pedal holds) before the new note's gate rises;
// tuning by stretch, random error, a per-note pitch table (MIDI 0xF0 0x80 note events with a float
// value), reference note and detune; pitch bend with an 800-sample glide; unison copies read from
// per-voice delay rings; the embedded arpeggiator (polyvkey_arpeggiator.h). State version 2; a
// version 1 text's tuning (tuning_int + tuning_dec / 100 Hz for A) is converted on load into
// semitone, octave and fine detune.
//
// Parameters (id name range default):
//   10 tuning_int 377..504 440, 11 tuning_dec 0..99 0 (loaded, never written: old texts only)
//   18 tuning_type 0..1 0, 16 tuning_note_ref 0..127 69, 17 tuning_fine -1/24..1/24 0 (octaves)
//   12 octave_detune -3..3 0, 13 semitone_detune -12..12 0, 2 stretch 0.992..1.008 1,
//   3 error 0..0.02 0, 4 velocity_curve 0..2 1, 5 mono_poly 0..1 1, 6 voice_mode 0..2 2,
//   136 arp_active 0..1 0, 7 unisson_mode 0..2 0, 8 unisson_detune 0.001..1 0.005 (octaves),
//   9 unisson_delay 0.002..0.1 0.005 (s), 28 alt_unison_on 0..1 0, 29 alt_unison_mode 0..1 0,
//   14 do_hold_pedal 0..1 1, 15 (reserved), 20..24 reference frequency digits (display only),
//   25 pitch-bend range 0..1 (octaves), 26 polyphony 0..126 N - 2 (voices in use - 2),
//   and the arpeggiator's 120..135 and 137..145.
//
// Threads: construction and destruction on the control thread; block processing, parameter events,
// notify, reset and dispatch on the audio thread, never during a block; no locks, no allocation. The
// unison delay rings (3 x 131072 floats per primary voice in use) exist only while unison is on: the
// audio thread asks for them when unison starts or needs more voices, and a helper thread allocates
// and frees them (platform/deferred_block.h); until they arrive the copies stay silent.

#include "engine/time_saver.h"

#include <cstdint>

struct module_record;

namespace tinewood_pm_polyvkey {

inline constexpr const char* kTypeId = "tinewood_pm_polyvkey";

// The parameter ids of the keyboard's own settings (the arpeggiator's are in
// polyvkey_arpeggiator.h). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kStretchId = 2,
    kErrorId = 3,
    kVelocityCurveId = 4,
    kMonoPolyId = 5,
    kVoiceModeId = 6,
    kUnisonModeId = 7,
    kUnisonDetuneId = 8,
    kUnisonDelayId = 9,
    kTuningIntId = 10,
    kTuningDecId = 11,
    kOctaveDetuneId = 12,
    kSemitoneDetuneId = 13,
    kDoHoldPedalId = 14,
    kReservedId = 15,
    kTuningNoteRefId = 16,
    kTuningFineId = 17,
    kTuningTypeId = 18,
    kFirstDigitId = 20,  // ..24
    kBendRangeId = 25,
    kPolyphonyId = 26,
    kAltUnisonOnId = 28,
    kAltUnisonModeId = 29,
    kBendSourceId = 30,
    kBendSourceDirectionId = 31,
    kBendActiveId = 32,
    kArpActiveId = 136,
    kMixerTuningFineId = 146,
    kMasterTuningFineId = 147,
    kMasterTuningRefId = 148,
};

} // namespace tinewood_pm_polyvkey

// The module factory: a new keyboard from its init line; null when memory is exhausted. Control
// thread.
module_record* tinewood_pm_polyvkey_new(const char* line);

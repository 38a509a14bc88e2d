#pragma once
// The MIDI channel handling shared by the generic keyboards and controller modules: the channel
// field of the init line, the capability answer, the MIDI input state handed over before every
// block, and moving to another channel; and the polyphonic keyboards' dispatch, silent block, note
// reading and wheel.
//
// Channel field 0 follows the MIDI input state's channel (or its omni slot while omni is on);
// 1..16 listen to that channel; 17 to the omni slot. Fields outside 0..17 are held to that range,
// so a module never reads or acquires a slot the input state does not have.

#include "engine/dsp/linear_ramp.h"
#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/time_saver.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>

struct MidiChannelBinding {
    midi_input_state* midi = nullptr;  // given by dispatch code 0; null until then
    std::uint8_t follow = 0;           // take the channel from the input state at every block
    std::int32_t channel = 0;          // slot read: 0..15, 16 omni

    // Sets the slot from an init line's channel field (held to 0..17 first).
    void setFromField(int field);
    // Code 0 of the capability test: the slot plus one.
    int capability() const { return channel + 1; }
    // Dispatch code 0 (the MIDI input state, then an int start time): stores the state and applies
    // the follow flag. Answers the start time. Audio thread.
    int take(va_list args);
    // Moves to 1-based channel c (1..16, 17 omni): releases the old slot of the attached state and
    // acquires the new one. Calls for the present channel or outside 1..17 change nothing. Control
    // thread.
    void moveTo(int c);
    // The slot's controller state, null without an input state or before the slot exists.
    const midi_channel_state* state() const;
};

// The capability test (code 0: the slot plus one) and the set and get MIDI channel callbacks of a
// record whose State holds a MidiChannelBinding named `binding`, for its RecordType
// (engine/record_type.h). Control thread.
template <typename State>
int midi_channel_can_do(module_record* record, int code)
{
    return code == kCapabilityMidiInput ? module_state_as<State>(record)->binding.capability() : 0;
}

// The dispatch of such a record that only listens: code 0 hands the MIDI input state over to the
// binding (MidiChannelBinding::take); answers 1 for it, 0 for other codes. Audio thread, before the
// block.
template <typename State>
int midi_channel_dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityMidiInput)
        return 0;
    va_list args;
    va_start(args, code);
    module_state_as<State>(record)->binding.take(args);
    va_end(args);
    return 1;
}

template <typename State>
int midi_channel_set(module_record* record, int channel)
{
    module_state_as<State>(record)->binding.moveTo(channel);
    return 0;
}

template <typename State>
int midi_channel_get(module_record* record)
{
    return module_state_as<State>(record)->binding.channel + 1;
}

// The dispatch of the polyphonic keyboards, whose State holds `binding`, `sampleTime`, `cursor` and
// `timeSaver`: code 0 hands over the MIDI input (the block restarts at its first event), code 6 the
// voice group of the CPU time saver. Answers 1 for those codes, 0 for others. Audio or control
// thread, between blocks.
template <typename State>
int poly_keyboard_dispatch(module_record* record, int code, ...)
{
    State& s = *module_state_as<State>(record);
    va_list args;
    va_start(args, code);
    int handled = 0;
    if (code == kCapabilityMidiInput) {
        s.sampleTime = static_cast<std::uint32_t>(s.binding.take(args));
        s.cursor = 0;
        handled = 1;
    } else if (code == kCapabilityVoiceTimeSaver) {
        s.timeSaver = va_arg(args, time_saver_voice_group*);
        handled = 1;
    }
    va_end(args);
    return handled;
}

// The block of a polyphonic keyboard without a MIDI input: every outlet silent, and the State's
// `sampleTime` moved on by the block. Audio thread, real-time safe.
template <typename State>
void poly_keyboard_silence(module_record* record, State& s, int frames)
{
    for (int k = 1; k <= record->output_count; ++k)
        std::fill_n(module_get_output_buffer(record, k), frames, 0.0f);
    s.sampleTime += static_cast<std::uint32_t>(frames);
}

// The notes of a polyphonic keyboard's block: from the State's `cursor`, each note of channel state
// `c` timed from `sampleTime` up to (not including) `end` goes to take(note), the cursor moving past
// it; the first note outside ends the reading. Audio thread, real-time safe.
template <typename State, typename Take>
void poly_keyboard_read_notes(State& s, const midi_channel_state& c, std::uint32_t end, Take&& take)
{
    while (s.cursor < c.note_count) {
        const midi_note& n = c.notes[s.cursor];
        const std::uint32_t t = static_cast<std::uint32_t>(n.time);
        if (t < s.sampleTime || t >= end)
            break;
        ++s.cursor;
        take(n);
    }
}

// The voice a note goes to: the allocator's note on (a velocity above 0) or note off. A voice that
// starts wakes in the State's CPU time saver `timeSaver`. -1 when the allocator gives no voice or
// one outside the State's `voices`. Audio thread, real-time safe.
template <typename State, typename Allocator>
std::int32_t poly_keyboard_voice(State& s, Allocator& allocator, const midi_note& n)
{
    const std::int32_t v = n.velocity > 0 ? allocator.noteOn(n.key) : allocator.noteOff(n.key);
    if (v < 0 || v >= s.voices)
        return -1;
    if (n.velocity > 0)
        time_saver_wake_voice(s.timeSaver, v);
    return v;
}

// The wheel of the polyphonic keyboards, added to every voice's pitch outlet (outlet stride·v + 2
// of voice v) for `frames` samples: the bend approaches the wheel position `wheel` (14 bits,
// centre kMidiPitchCentre) times `bendRange` block by block (a ramp still running at the end of a
// block starts over from the value reached). Nothing while the wheel rests at the centre and the
// bend is back at 0. Audio thread, real-time safe.
inline void poly_keyboard_bend(module_record* record, LinearRamp& bend, std::int32_t wheel, float bendRange,
                               int voices, int stride, int frames)
{
    if (!(wheel != kMidiPitchCentre || std::fabs(bend.current) >= 1e-10f || bend.target != 0.0f))
        return;
    const float d = static_cast<float>(wheel - kMidiPitchCentre) / 8192.0f * bendRange;
    if (d != bend.current)
        bend.setTarget(d);
    else
        bend.jumpTo(d);
    float* const* outlets = record->buffer_table + record->input_count;
    for (int j = 0; j < frames; ++j) {
        for (int v = 0; v < voices; ++v)
            outlets[stride * v + 1][j] += bend.current;
        bend.advance();
    }
}

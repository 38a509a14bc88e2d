#pragma once
// The MIDI attachment that electric_piano and fork share: the graph hands its MIDI input state over
// through dispatch code 0, and can_do code 0 answers the slot the module reads plus one. The
// module's state has `std::int32_t midiSlot` (0..15 a channel, 16 omni) and
// `midi_input_state* midiState` (not owned); the record's callbacks are these templates
// instantiated with that state, and its midi_attach_only is set: the dispatch depends on nothing
// but the state, its omni switch and its current channel.

#include "engine/midi_input_state.h"
#include "engine/module.h"

#include <cstdarg>

// Capability test: code 0 answers the MIDI slot + 1. Any thread; real-time safe.
template <typename State>
int midi_attachment_can_do(module_record* record, int code)
{
    return code == kCapabilityMidiInput ? module_state_as<State>(record)->midiSlot + 1 : 0;
}

// Dispatch code 0 hands over the graph's MIDI input state (or null, which keeps the slot); the
// slot becomes the state's current channel, or omni. Other codes answer 0. Control thread.
template <typename State>
int midi_attachment_dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityMidiInput)
        return 0;
    State& s = *module_state_as<State>(record);
    va_list args;
    va_start(args, code);
    auto* midi = static_cast<midi_input_state*>(va_arg(args, void*));
    va_end(args);
    s.midiState = midi;
    if (midi)
        s.midiSlot = midi->omni ? kMidiOmniSlot : midi->current_channel;
    return 1;
}

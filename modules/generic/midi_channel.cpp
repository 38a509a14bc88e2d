/*
 * MidiChannelBinding keeps the slot chosen by the init-line field and picks up the MIDI input
 * state before each block. moveTo swaps the slot it holds, and state() reads that slot's
 * controller state.
 */
#include "modules/generic/midi_channel.h"

#include "engine/midi_input_state_extra.h"

#include <algorithm>

namespace {
constexpr int kHighestChannelField = kMidiChannelSlots;  // 17: the omni slot
}

void MidiChannelBinding::setFromField(int field)
{
    // For example, field 20 is held to 17, giving slot 16 (omni) without follow; field 0 turns
    // follow on.
    field = std::clamp(field, 0, kHighestChannelField);
    follow = field == 0 ? 1 : 0;
    channel = field == 0 ? 0 : field - 1;
}

int MidiChannelBinding::take(va_list args)
{
    midi = va_arg(args, midi_input_state*);
    const int start = va_arg(args, int);
    if (midi && follow)
        channel = midi_state_is_omni(midi) ? kMidiOmniSlot : std::clamp(midi_state_get_channel(midi), 0, kMidiOmniSlot);
    return start;
}

void MidiChannelBinding::moveTo(int c)
{
    if (c < 1 || c > kHighestChannelField || c == channel + 1)
        return;
    // Release comes first so the old slot is let go before the new one is taken.
    if (midi)
        midi_state_release_channel(midi, channel);
    channel = c - 1;
    if (midi)
        midi_state_acquire_channel(midi, channel);
}

const midi_channel_state* MidiChannelBinding::state() const
{
    return midi ? midi_state_get_channel_state(midi, channel) : nullptr;
}

#pragma once
// Small stateless helpers over the MIDI events that class-based MIDI modules read from and write to
// their ports: what kind of message an event is, which channel it is on, indexed access to a
// buffer, the state table of the 23 keyswitch keys, and the reordering that puts keyswitch notes
// ahead of the played notes of the same instant.
//
// Channels are returned as status nibbles (0 for MIDI channel 1 ... 15 for MIDI channel 16).
// Keyswitch keys are MIDI notes 0..22 on MIDI channel 8 (nibble 7); played notes are 23 and above.
//
// Every helper is allocation-free and takes no lock: audio thread, inside a module's block.

#include "engine/midi_event_buffer.h"

#include <array>
#include <cstdint>

namespace midi_event {

enum Kind : int {
    kKindChannel = 0,         // 0x80..0xEF
    kKindSystemCommon = 1,    // 0xF1, 0xF2, 0xF3, 0xF6
    kKindRealTime = 2,        // 0xF8..0xFC, 0xFE, 0xFF
    kKindChannelSystem = 3,   // 0xF0 carrying a channel in data byte 1 (data 1 >= 0x80)
    kKindSystemExclusive = 4, // 0xF0 with data byte 1 below 0x80
    kKindOther = 5,           // data bytes as status, 0xF4, 0xF5, 0xF7, 0xFD
};

// The status nibble of the keyswitch channel (MIDI channel 8).
constexpr int kKeyswitchChannel = 7;
// Keys 0..22 are keyswitch keys; updateKeyState answers this for a reset that released several.
constexpr int kKeyswitchKeyCount = 23;

// Velocity with which each keyswitch key is held (0 = released). Owned and zeroed by the module.
using KeyswitchKeyTable = std::array<std::uint8_t, kKeyswitchKeyCount>;

// The Kind of an event, from its status byte (data byte 1 only decides between the two 0xF0 kinds).
int getKind(const MidiEvent& event);

// The status nibble for channel messages, the low nibble of data byte 1 for kind 3, else -1.
int getChannel(const MidiEvent& event);

// Event `index` of the buffer; the buffer's all-zero event when the index is not below the count.
const MidiEvent& at(const CMidiEventBuffer& buffer, std::uint64_t index);

// Applies one event to the key table. Returns the key whose state changed, kKeyswitchKeyCount when
// an all-sound-off / all-notes-off controller released two or more keys, or -1 when nothing
// changed (another channel, a key above 22, a repeated state, or any other message).
int updateKeyState(KeyswitchKeyTable& table, const MidiEvent& event);

// Within each group of events that share a time, moves the keyswitch notes that follow the group's
// first played note to just before it, in arrival order; every other event keeps its order.
void sortEvents(CMidiEventBuffer& buffer);

} // namespace midi_event

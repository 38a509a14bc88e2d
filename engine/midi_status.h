#pragma once
// The status bytes of the MIDI channel messages on channel 1 (the high nibble names the message, the
// low nibble the channel), and the first byte of a system message.

#include <cstdint>

namespace midi_status {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kKeyPressure = 0xA0;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;
constexpr std::uint8_t kSystem = 0xF0;

} // namespace midi_status

/*
 * Classifies MIDI events by their status byte and tracks keyswitch keys from note and reset
 * messages. It also reorders each same-time group so that its keyswitch notes come before its
 * played notes. The reordering works in place through the buffer's moveEvent and allocates
 * nothing.
 */
#include "engine/midi_event_helpers.h"

namespace midi_event {

namespace {

constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;
constexpr std::uint8_t kLastKeyswitchKey = kKeyswitchKeyCount - 1;

bool isNoteEvent(const MidiEvent& event)
{
    return event.status >= 0x80 && event.status <= 0x9F;
}

bool isKeyswitchNote(const MidiEvent& event)
{
    return isNoteEvent(event) && event.data1 <= kLastKeyswitchKey;
}

bool isPlayedNote(const MidiEvent& event)
{
    return isNoteEvent(event) && event.data1 > kLastKeyswitchKey;
}

// Event times are frame offsets that producers may have written as signed numbers; groups are
// compared on the signed value.
std::int64_t signedTime(const MidiEvent& event)
{
    // Example: a stored time of 0xFFFFFFFF reads as -1.
    return static_cast<std::int32_t>(event.time);
}

} // namespace

int getKind(const MidiEvent& event)
{
    const std::uint8_t status = event.status;
    if (status >= 0x80 && status <= 0xEF)
        return kKindChannel;
    switch (status) {
    case 0xF1:
    case 0xF2:
    case 0xF3:
    case 0xF6:
        return kKindSystemCommon;
    case 0xF8:
    case 0xF9:
    case 0xFA:
    case 0xFB:
    case 0xFC:
    case 0xFE:
    case 0xFF:
        return kKindRealTime;
    case 0xF0:
        // Only 0xF0 looks at a data byte: a data 1 with its top bit set carries a channel in its
        // low nibble.
        return event.data1 >= 0x80 ? kKindChannelSystem : kKindSystemExclusive;
    default:
        return kKindOther;
    }
}

int getChannel(const MidiEvent& event)
{
    switch (getKind(event)) {
    case kKindChannel:
        return event.status & 0x0F;
    case kKindChannelSystem:
        return event.data1 & 0x0F;
    default:
        return -1;
    }
}

const MidiEvent& at(const CMidiEventBuffer& buffer, std::uint64_t index)
{
    return buffer.getEvent(index);
}

int updateKeyState(KeyswitchKeyTable& table, const MidiEvent& event)
{
    if (getChannel(event) != kKeyswitchChannel)
        return -1;
    const std::uint8_t type = event.status & 0xF0;
    if (type == 0x90 || type == 0x80) {
        if (event.data1 > kLastKeyswitchKey)
            return -1;
        // A note-on sets the key's state to its velocity, so a note-on with velocity 0 releases
        // the key. Example: a note-on for key 5 with velocity 100 on nibble 7 stores 100 and
        // returns 5; the same event again returns -1.
        const std::uint8_t state = type == 0x90 ? event.data2 : 0;
        if (table[event.data1] == state)
            return -1;
        table[event.data1] = state;
        return event.data1;
    }
    if (type == kControlChange && (event.data1 == kAllSoundOff || event.data1 == kAllNotesOff)) {
        int released = 0;
        int lastKey = -1;
        for (int key = 0; key < kKeyswitchKeyCount; ++key) {
            if (table[key] != 0) {
                ++released;
                lastKey = key;
                table[key] = 0;
            }
        }
        if (released == 0)
            return -1;
        // Example: with keys 3 and 7 held the reset returns 23; with key 3 alone it returns 3.
        return released == 1 ? lastKey : kKeyswitchKeyCount;
    }
    return -1;
}

void sortEvents(CMidiEventBuffer& buffer)
{
    const std::uint64_t count = buffer.count();
    std::uint64_t j = 0;
    std::uint64_t p = 0;
    // groupTime starts at -1, so the first event at time 0 or later opens a group. p indexes the
    // current group's first played note.
    std::int64_t groupTime = -1;
    while (j < count) {
        const MidiEvent& event = buffer.getEvent(j);
        if (signedTime(event) > groupTime) {
            // A new instant: keyswitch notes before its first played note are already in place.
            groupTime = signedTime(event);
            std::uint64_t k = j;
            while (k < count && !isPlayedNote(buffer.getEvent(k)))
                ++k;
            p = k;
            j = k + 1;
        } else {
            if (isKeyswitchNote(event)) {
                // Moving an event to p shifts the played note and everything after it up by one,
                // so incrementing p keeps p on that played note. Example: keyswitch, control,
                // played, keyswitch at one time become keyswitch, control, keyswitch, played.
                buffer.moveEvent(j, p);
                ++p;
            }
            ++j;
        }
    }
}

} // namespace midi_event

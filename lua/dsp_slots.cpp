/*
 * Writes a block's MIDI and output state into shared float slots. AtomicSlots ignores out-of-range
 * indices, reads with acquire loads and writes with acq_rel exchanges. scanEvent updates the
 * per-message slots and keeps the held-note bit sets. trackController packs the latest controller,
 * pressure or bend message into one float. softClip and hardLimit shape output samples.
 */
#include "lua/dsp_slots.h"

#include "engine/midi_event_buffer.h"

#include <algorithm>

namespace dsp_slots {

AtomicSlots::AtomicSlots()
{
    for (int i = 0; i < kCount; ++i)
        slots_[i].store(i <= kProgram ? -1.0f : 0.0f, std::memory_order_relaxed);
    slots_[kTempo].store(120.0f, std::memory_order_relaxed);
}

float AtomicSlots::get(int index) const
{
    if (index < 0 || index >= kCount)
        return 0.0f;
    return slots_[index].load(std::memory_order_acquire);
}

void AtomicSlots::set(int index, float value)
{
    if (index < 0 || index >= kCount)
        return;
    slots_[index].exchange(value, std::memory_order_acq_rel);
}

int controlOf(const MidiEvent& event)
{
    switch (event.status & 0xF0) {
    case 0xB0:
        // Ids 128 and 129 stand for pressure and bend, so a controller number at or above 128 is
        // rejected rather than mistaken for them.
        return event.data1 < 128 ? event.data1 : -1;
    case 0xD0:
        return kControlChannelPressure;
    case 0xE0:
        return kControlPitchBend;
    default:
        return -1;
    }
}

void trackController(AtomicSlots& slots, const MidiEvent& event)
{
    const int id = controlOf(event);
    if (id < 0)
        return;
    const std::uint32_t channel = event.status & 0x0F;
    const float previousValue = slots.get(kLastController);
    // The slot starts at 0, so a zero or negative value yields previous 0, whose valid bit is
    // clear.
    const std::uint32_t previous = previousValue > 0.0f ? static_cast<std::uint32_t>(previousValue) : 0u;
    const int previousId = static_cast<int>(previous & 0xFF);

    std::uint32_t pair = 0;
    // Example: CC 7 with value 100 on channel 2 packs 7 | 100<<8 | 2<<16 | valid = 1205255. A
    // following CC 39 on channel 2 sets the pair bit, and a repeated CC 39 keeps it. A CC on
    // another channel starts over with the bit clear.
    if ((previous & kPackedValid) && ((previous >> 16) & 0x0F) == channel) {
        if (id == previousId)
            pair = previous & kPackedPair;
        else if (id >= 32 && id <= 63 && id == previousId + 32)
            pair = kPackedPair;
    }
    const std::uint32_t packed = static_cast<std::uint32_t>(id) | (static_cast<std::uint32_t>(event.data2) << 8) |
                                 (channel << 16) | kPackedValid | pair;
    // Below 2^22: the float holds it exactly.
    slots.set(kLastController, static_cast<float>(packed));
}

namespace {

void changeNoteBit(AtomicSlots& slots, int note, bool on)
{
    if (note < 0 || note > 127)
        return;
    // A float holds integers up to 2^24 exactly, so each slot carries 24 bits. Example: note 60
    // lands in slot 146, bit 12.
    const int slot = kFirstHeldNotes + note / 24;
    const std::uint32_t bit = 1u << (note % 24);
    // A negative value is treated as an empty set before the cast.
    std::uint32_t bits = static_cast<std::uint32_t>(std::max(0.0f, slots.get(slot)));
    bits = on ? (bits | bit) : (bits & ~bit);
    slots.set(slot, static_cast<float>(bits));
}

void clearHeldNotes(AtomicSlots& slots)
{
    for (int slot = kFirstHeldNotes; slot <= kLastHeldNotes; ++slot)
        slots.set(slot, 0.0f);
}

} // namespace

void scanEvent(AtomicSlots& slots, const MidiEvent& event)
{
    switch (event.status & 0xF0) {
    case 0x90:
        // A note-on with velocity 0 acts as a note-off: it only clears the bit and does not count
        // as activity.
        if (event.data2 > 0) {
            slots.set(kMidiActivity, 1.0f);
            slots.set(kNoteOnSeen, 1.0f);
            changeNoteBit(slots, event.data1, true);
        } else {
            changeNoteBit(slots, event.data1, false);
        }
        break;
    case 0x80:
        changeNoteBit(slots, event.data1, false);
        break;
    case 0xB0:
        slots.set(kMidiActivity, 1.0f);
        if (event.data1 < 128) {
            slots.set(kFirstController + event.data1, static_cast<float>(event.data2));
            // These are the MIDI all-sound-off and all-notes-off controllers, so every held-note
            // set is emptied.
            if (event.data1 == 120 || event.data1 == 123)
                clearHeldNotes(slots);
        }
        break;
    case 0xC0:
        slots.set(kMidiActivity, 1.0f);
        slots.set(kProgram, static_cast<float>(event.data1));
        break;
    case 0xD0:
        slots.set(kMidiActivity, 1.0f);
        slots.set(kChannelPressure, static_cast<float>(event.data1));
        break;
    case 0xE0: {
        slots.set(kMidiActivity, 1.0f);
        const int x = event.data1 + 128 * event.data2 - 8192;
        // Example: bytes 0,0 give -8192/8192 = -1, and 0,64 give 0. Bytes 127,127 give 8191/8191 =
        // +1, so the two divisors let both ends reach ±1.
        slots.set(kPitchBend, x < 0 ? static_cast<float>(x) / 8192.0f : static_cast<float>(x) / 8191.0f);
        break;
    }
    default:
        break;
    }
}

float softClip(float x)
{
    if (x > 0.7f) {
        // c is 1 at x = 0.7, giving 0.7, and the slope 0.9·1.1111112/c^4 is 1 there. Example: x =
        // 1.6 gives c = 2 and 1 - 0.3/8 = 0.9625.
        const float c = (x - 0.7f) * 1.1111112f + 1.0f;
        return 1.0f - 0.3f / (c * c * c);
    }
    if (x < -0.7f) {
        // This mirrors the branch above: c is -1 at x = -0.7, so the result is -1 + 0.3 = -0.7.
        const float c = (x + 0.7f) * 1.1111112f - 1.0f;
        return -1.0f - 0.3f / (c * c * c);
    }
    return x;
}

float hardLimit(float x)
{
    // Unlike softClip, values within the bounds pass unchanged, and every value beyond a bound
    // maps to that bound.
    return std::clamp(x, -0.99999f, 0.99999f);
}

} // namespace dsp_slots

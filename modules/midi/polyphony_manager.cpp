/*
 * Spreads a note stream from status channel nibble 0 over per-voice MIDI outputs, where output v +
 * 1 belongs to voice v. process sends each note-on to a voice picked by chooseVoice, or, with
 * polyphony 1, to a mono path that falls back to another held key when the sounding note ends.
 * Note-offs release the matching voices, key pressure goes only to voices holding that key, and
 * other channel messages are copied to every counted output. Voice state lives in slots, and each
 * started voice or mono note is woken through the group pointer that dispatch stores.
 */
#include "modules/midi/polyphony_manager.h"

#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/midi_status.h"
#include "engine/module.h"
#include "engine/time_saver.h"

namespace {

using namespace midi_status;
constexpr std::int32_t kPlainReleaseVelocity = VoiceSlots<MidiPolyphonyManagerModule::kMaxVoices>::kPlainReleaseVelocity;
// Display unit of "polyphony".
constexpr std::int32_t kPolyphonyUnit = 22;

} // namespace

void MidiPolyphonyManagerModule::initParameters(std::istream&)
{
    voiceTarget = nullptr;
    silentReleaseVelocity = 0;
    roundRobinPosition = 0;
    slots.restart(true);
    polyphonyChanged = false;
    monoNote = -1;
    monoHeld.restart();
    monoVelocity = 0;

    voiceAllocationType.initWithItems(kVoiceAllocationTypeId, kSmart, "voice_allocation_type", "Round Robin", "Smart",
                                      "Glitch Avoider", nullptr);
    // Range 1..128 voices, default 8; voiceCount also limits the count to kMaxVoices.
    polyphony.init(kPolyphonyId, 1.0f, 128.0f, 8.0f, "polyphony", kPolyphonyUnit);
    addParameter(&voiceAllocationType, 0);
    addParameter(&polyphony, 0);
    setAllMidiPorts();
}

void MidiPolyphonyManagerModule::notify(std::int32_t parameterId, std::int32_t)
{
    // Only flags the change; process releases the voices at the start of its next block.
    if (parameterId == kPolyphonyId)
        polyphonyChanged = true;
}

std::int32_t MidiPolyphonyManagerModule::canDo(std::int32_t code)
{
    // The voice time saver is the only capability reported; dispatch for it stores the group that
    // wakeVoice uses.
    return code == kCapabilityVoiceTimeSaver ? 1 : 0;
}

bool MidiPolyphonyManagerModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityVoiceTimeSaver)
        return false;
    // The first variadic argument is the group pointer, and it replaces any earlier one.
    voiceTarget = va_arg(arguments, time_saver_voice_group*);
    return true;
}

std::int32_t MidiPolyphonyManagerModule::voiceCount() const
{
    const std::int32_t n = polyphony.store.value;
    // The stored value is limited to 1..kMaxVoices; for example, 0 gives 1.
    return n < 1 ? 1 : (n > kMaxVoices ? kMaxVoices : n);
}

void MidiPolyphonyManagerModule::wakeVoice(std::int32_t v)
{
    time_saver_wake_voice(voiceTarget, v);
}

void MidiPolyphonyManagerModule::releaseVoice(std::int32_t v, std::uint32_t frame, std::int32_t velocity)
{
    if (slots.valid(v))
        slots.release(v, getMidiOutput(v + 1), frame, velocity);
}

void MidiPolyphonyManagerModule::startNote(std::int32_t v, std::int32_t note, std::int32_t velocity,
                                           std::uint32_t frame)
{
    if (!slots.valid(v))
        return;
    slots.start(v, getMidiOutput(v + 1), note, velocity, frame, silentReleaseVelocity);
    wakeVoice(v);
}

// Returns -1 for an unknown allocation type; a chosen voice that is still active is first released
// with silentReleaseVelocity at the same frame.
std::int32_t MidiPolyphonyManagerModule::chooseVoice(std::uint32_t frame, std::int32_t note)
{
    const std::int32_t n = voiceCount();
    std::int32_t v = -1;
    switch (static_cast<std::int32_t>(voiceAllocationType.getValue())) {
    case kSmart:
    case kGlitchAvoider:
        v = slots.reusableVoice(n, note, static_cast<std::int32_t>(voiceAllocationType.getValue()) == kGlitchAvoider);
        break;
    case kRoundRobin: {
        // Scans from the saved position for the first inactive voice, wrapping around; with n = 4
        // and position 3 it checks 3, 0, 1, 2, and if all are active it takes voice 3.
        const std::int32_t start = roundRobinPosition % n;
        for (std::int32_t k = 0; k < n && v < 0; ++k) {
            const std::int32_t c = (start + k) % n;
            if (!slots[c].active)
                v = c;
        }
        if (v < 0)
            v = start;
        // The next search starts just after the chosen voice.
        roundRobinPosition = (v + 1) % n;
        break;
    }
    default:
        return -1;
    }
    if (slots[v].active)
        releaseVoice(v, frame, silentReleaseVelocity);
    return v;
}

void MidiPolyphonyManagerModule::monoNoteOn(std::int32_t note, std::int32_t velocity, std::uint32_t frame)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    // A sounding mono note is ended with a zero-velocity note-on, and the new note-on is placed
    // one frame later.
    if (monoNote >= 0) {
        if (output)
            output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(monoNote), 0);
        ++frame;
    }
    monoVelocity = velocity;
    monoNote = note;
    if (output)
        output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
    monoHeld.press(note);
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::monoNoteOff(std::int32_t note, std::uint32_t frame)
{
    monoHeld.release(note);
    // Releasing a key that is not sounding only removes it from the held list.
    if (note != monoNote)
        return;
    CMidiEventBuffer* output = getMidiOutput(1);
    if (output)
        output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(note), 0);
    // The key that monoHeld.latest returns, if any, is played again at the same frame with the
    // velocity of the last note-on.
    monoNote = monoHeld.latest();
    if (monoNote < 0)
        return;
    if (output)
        output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(monoNote), static_cast<std::uint8_t>(monoVelocity));
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::process(std::uint32_t frames)
{
    slots.lastReleaseTimes.fill(-1);
    // After a polyphony change, every active voice among all kMaxVoices and any mono note are
    // released at frame 0, and the held list is emptied.
    if (polyphonyChanged) {
        polyphonyChanged = false;
        for (std::int32_t v = 0; v < kMaxVoices; ++v)
            if (slots[v].active)
                releaseVoice(v, 0, kPlainReleaseVelocity);
        if (monoNote >= 0) {
            if (CMidiEventBuffer* output = getMidiOutput(1))
                output->addEvent(0, kNoteOn, static_cast<std::uint8_t>(monoNote), 0);
        }
        monoNote = -1;
        monoHeld.clear();
    }

    const CMidiEventBuffer* input = getMidiInput(1);
    if (!input)
        return;
    const std::int32_t n = voiceCount();
    for (std::uint64_t i = 0; i < input->count(); ++i) {
        const MidiEvent& e = input->getEvent(i);
        // Reading stops at the first event timed at or past frames.
        if (e.time >= frames)
            break;
        // Only channel messages with channel nibble 0 are handled; all other events are dropped
        // rather than forwarded.
        if (midi_event::getKind(e) != midi_event::kKindChannel || (e.status & 0x0F) != 0)
            continue;
        const std::uint8_t message = e.status & 0xF0;
        const std::int32_t note = e.data1 & 0x7F;
        if (message == kNoteOn && e.data2 > 0) {
            if (n == 1) {
                monoNoteOn(note, e.data2, e.time);
            } else {
                const std::int32_t v = chooseVoice(e.time, note);
                if (v >= 0)
                    startNote(v, note, e.data2, e.time);
            }
        } else if (message == kNoteOff || message == kNoteOn) {
            if (n == 1) {
                monoNoteOff(note, e.time);
                continue;
            }
            std::int32_t velocity = e.data2;
            // Zero-velocity note-ons, and note-offs whose velocity equals silentReleaseVelocity,
            // are released with kPlainReleaseVelocity instead.
            if (message == kNoteOn || velocity == silentReleaseVelocity)
                velocity = kPlainReleaseVelocity;
            // Every voice holding the key is released, in case the same key sounds in more than
            // one voice.
            for (std::int32_t v = 0; v < n; ++v)
                if (slots[v].active && slots[v].key == note)
                    releaseVoice(v, e.time, velocity);
        } else if (message == kKeyPressure) {
            if (n == 1) {
                // In mono mode, pressure passes through only while a note sounds.
                if (monoNote >= 0)
                    if (CMidiEventBuffer* output = getMidiOutput(1))
                        output->addEventCopy(e);
                continue;
            }
            for (std::int32_t v = 0; v < n; ++v)
                if (slots[v].active && slots[v].key == note)
                    if (CMidiEventBuffer* output = getMidiOutput(v + 1))
                        output->addEventCopy(e);
        } else {
            // Other channel messages, such as controllers and bend, go to each of the n voice
            // outputs, whether the voice is active or not.
            for (std::int32_t v = 0; v < n; ++v)
                if (CMidiEventBuffer* output = getMidiOutput(v + 1))
                    output->addEventCopy(e);
        }
    }
}

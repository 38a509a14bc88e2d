/*
 * Spreads the notes of one MIDI input over per-voice MIDI outputs, with voice v written to output
 * v + 1. process reads each block's input in time order. It hands note-ons to allocateVoice and
 * startVoice, sends note-offs through releaseVoice, and copies every other channel-0 event to
 * outputs 1..n through broadcastEvent. With a voice count of 1, monoNoteOn and monoNoteOff instead
 * run a last-note line on output 1, using monoKey, heldKeys and lastMonoVelocity. A polyphony
 * change only sets resetPending in notify, and the release of every voice waits for the start of
 * the next process call.
 */
#include "modules/drums/drum_polyphony_manager.h"

#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/midi_status.h"
#include "engine/parameter_table.h"
#include "engine/time_saver.h"
#include "engine/vocabulary.h"
#include "parameters/parameter.h"

namespace pellavin {

namespace {

using namespace midi_status;

// Keeps the low seven bits, so any value fits a MIDI data byte; for example 130 becomes 2.
std::uint8_t dataByte(std::int32_t value)
{
    return static_cast<std::uint8_t>(value & 0x7F);
}

} // namespace

void MidiPolyphonyManagerModule::initParameters(std::istream&)
{
    // Clears every voice, the round-robin position and the mono state, so a re-created module
    // starts silent; the time saver group stays detached until dispatch hands one over.
    slots.restart(false);
    roundRobinPosition = 0;
    releaseVelocityConstant = 0;
    resetPending = false;
    monoKey = -1;
    heldKeys.restart();
    lastMonoVelocity = 0;
    timeSavers = nullptr;

    // Smart is the default allocation type.
    voiceAllocationType.initWithItems(kAllocationTypeId, kSmart, "voice_allocation_type", "Round Robin", "Smart",
                                      "Glitch Avoider", nullptr);
    // Polyphony runs from 1 to kMaxVoices and defaults to 1, so a new module starts on the mono
    // path.
    parameters_init({{polyphony, kPolyphonyId, 1.0f, static_cast<float>(kMaxVoices), 1.0f, "polyphony", UnitPlain}});
    addParameter(&voiceAllocationType, 0);
    addParameter(&polyphony, 0);
    setAllMidiPorts();
}

void MidiPolyphonyManagerModule::notify(std::int32_t parameterId, std::int32_t)
{
    // Only a polyphony change needs action, and it is deferred to the start of the next process
    // call.
    if (parameterId == kPolyphonyId)
        resetPending = true;
}

std::int32_t MidiPolyphonyManagerModule::canDo(std::int32_t code)
{
    return code == kCapabilityVoiceTimeSaver ? 1 : 0;
}

bool MidiPolyphonyManagerModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityVoiceTimeSaver)
        return false;
    // For this code the argument list must carry a time_saver_voice_group pointer; it is stored as
    // passed.
    timeSavers = va_arg(arguments, time_saver_voice_group*);
    return true;
}

std::int32_t MidiPolyphonyManagerModule::voiceCount() const
{
    const std::int32_t n = polyphony.store.value;
    // Clamps the stored value: for example 0 gives 1 and 7 gives 4.
    return n < 1 ? 1 : (n > kMaxVoices ? kMaxVoices : n);
}

void MidiPolyphonyManagerModule::wakeVoice(std::int32_t voice)
{
    time_saver_wake_voice(timeSavers, voice);
}

void MidiPolyphonyManagerModule::releaseVoice(std::int32_t voice, std::uint32_t time, std::int32_t velocity)
{
    // Outputs are one-based, hence voice + 1; a voice that slots rejects is ignored.
    if (slots.valid(voice))
        slots.release(voice, getMidiOutput(voice + 1), time, velocity);
}

void MidiPolyphonyManagerModule::startVoice(std::int32_t voice, std::int32_t key, std::int32_t velocity,
                                            std::uint32_t time)
{
    if (!slots.valid(voice))
        return;
    slots.start(voice, getMidiOutput(voice + 1), key, velocity, time, releaseVelocityConstant);
    // The voice's record in the time saver group is woken only after its note-on has been queued.
    wakeVoice(voice);
}

std::int32_t MidiPolyphonyManagerModule::allocateVoice(std::uint32_t time, std::int32_t key)
{
    const std::int32_t n = voiceCount();
    std::int32_t chosen = -1;
    // An allocation type outside the three cases returns -1, and the caller drops the note.
    switch (voiceAllocationType.store.value) {
    case kSmart:
    case kGlitchAvoider:
        chosen = slots.reusableVoice(n, key, voiceAllocationType.store.value == kGlitchAvoider);
        break;
    case kRoundRobin: {
        // The position is kept modulo the voice count of its time, so after the polyphony was
        // lowered it may lie at or above n; it is still examined first.
        const std::int32_t start = roundRobinPosition;
        std::int32_t c = start;
        // Walks at most one full cycle. With n = 3, position 1 and voices 1 and 2 sounding, it
        // tries 1, then 2, then 0, takes 0 and leaves the position at 1. When every voice is
        // sounding, the walk returns to the start and that voice is taken.
        for (std::int32_t k = 0; k <= n; ++k) {
            if (!slots[c].active) {
                chosen = c;
                break;
            }
            c = (c + 1) % n;
            if (c == start)
                break;
        }
        if (chosen < 0)
            chosen = start;
        roundRobinPosition = (chosen + 1) % n;
        break;
    }
    default:
        return -1;
    }
    // A voice that is still sounding is released at the new note's time before startVoice writes
    // the note-on.
    if (slots[chosen].active)
        releaseVoice(chosen, time, releaseVelocityConstant);
    return chosen;
}

void MidiPolyphonyManagerModule::monoNoteOn(std::int32_t key, std::int32_t velocity, std::uint32_t time)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    // On a retrigger while a key sounds, the old key's note-on of velocity 0 goes out at time, and
    // the new note-on goes out one frame later.
    if (monoKey >= 0) {
        if (output)
            output->addEvent(time, kNoteOn, dataByte(monoKey), 0);
        ++time;
    }
    lastMonoVelocity = velocity;
    monoKey = key;
    if (output)
        output->addEvent(time, kNoteOn, dataByte(key), dataByte(velocity));
    // Every pressed key is remembered, so a later release can fall back to it.
    heldKeys.press(key);
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::monoNoteOff(std::int32_t key, std::uint32_t time)
{
    heldKeys.release(key);
    // Releasing a key that is not sounding only forgets it.
    if (key != monoKey)
        return;
    CMidiEventBuffer* output = getMidiOutput(1);
    if (output)
        output->addEvent(time, kNoteOn, dataByte(key), 0);
    // Falls back to the most recent key still held and replays it with the last note-on velocity;
    // if no key is held, monoKey becomes negative and the line stays silent.
    monoKey = heldKeys.latest();
    if (monoKey < 0)
        return;
    if (output)
        output->addEvent(time, kNoteOn, dataByte(monoKey), dataByte(lastMonoVelocity));
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::broadcastEvent(const MidiEvent& event)
{
    const std::int32_t n = voiceCount();
    for (std::int32_t v = 1; v <= n; ++v)
        if (CMidiEventBuffer* output = getMidiOutput(v))
            output->addEventCopy(event);
}

void MidiPolyphonyManagerModule::process(std::uint32_t frames)
{
    slots.lastReleaseTimes.fill(-1);
    if (resetPending) {
        resetPending = false;
        // All kMaxVoices slots are released, not only the first n, because lowering the polyphony
        // can leave voices above n that the release loop below never reaches.
        for (std::int32_t v = 0; v < kMaxVoices; ++v)
            if (slots[v].active)
                releaseVoice(v, 0, kDefaultReleaseVelocity);
        if (monoKey >= 0)
            if (CMidiEventBuffer* output = getMidiOutput(1))
                output->addEvent(0, kNoteOn, dataByte(monoKey), 0);
        monoKey = -1;
        heldKeys.clear();
    }

    const CMidiEventBuffer* input = getMidiInput(1);
    if (!input)
        return;
    for (std::uint64_t i = 0; i < input->count(); ++i) {
        const MidiEvent& e = midi_event::at(*input, i);
        // An event at or past the block's length ends the loop, and the remaining events are not
        // read this block.
        if (e.time >= frames)
            break;
        if (midi_event::getChannel(e) != 0)
            continue;
        // Checked for each event, so the mono and poly paths follow the current polyphony value.
        const bool mono = voiceCount() == 1;
        const std::uint8_t message = e.status & 0xF0;
        const std::int32_t key = e.data1 & 0x7F;
        // A note-on of velocity 0 skips this branch and is handled below as a release.
        if (message == kNoteOn && e.data2 > 0) {
            if (mono) {
                monoNoteOn(key, e.data2, e.time);
            } else {
                const std::int32_t v = allocateVoice(e.time, key);
                if (v >= 0)
                    startVoice(v, key, e.data2, e.time);
            }
        } else if (message == kNoteOff || message == kNoteOn) {
            if (mono) {
                monoNoteOff(key, e.time);
                continue;
            }
            std::int32_t velocity = e.data2;
            // A note-on of velocity 0, and a note-off whose velocity equals
            // releaseVelocityConstant, both release with kDefaultReleaseVelocity.
            if (message == kNoteOn || velocity == releaseVelocityConstant)
                velocity = kDefaultReleaseVelocity;
            const std::int32_t n = voiceCount();
            // Every voice among the first n that holds this key is released, so repeated strikes
            // of one key all stop together.
            for (std::int32_t v = 0; v < n; ++v)
                if (slots[v].active && slots[v].key == key)
                    releaseVoice(v, e.time, velocity);
        } else {
            broadcastEvent(e);
        }
    }
}

} // namespace pellavin

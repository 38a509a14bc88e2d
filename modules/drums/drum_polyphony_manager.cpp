#include "modules/drums/drum_polyphony_manager.h"

#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/time_saver.h"
#include "engine/vocabulary.h"
#include "parameters/parameter.h"

namespace pellavin {

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;

std::uint8_t dataByte(std::int32_t value)
{
    return static_cast<std::uint8_t>(value & 0x7F);
}

} // namespace

void MidiPolyphonyManagerModule::initParameters(std::istream&)
{
    activeVoiceCount = 0;
    roundRobinPosition = 0;
    voiceStampCounter = 1;
    releaseVelocityConstant = 0;
    resetPending = false;
    monoKey = -1;
    heldKeys.fill(false);
    keyStamps.fill(0);
    monoStampCounter = 1;
    lastMonoVelocity = 0;
    lastReleaseTimes.fill(-1);
    timeSavers = nullptr;

    voiceAllocationType.initWithItems(kAllocationTypeId, kSmart, "voice_allocation_type", "Round Robin", "Smart",
                                      "Glitch Avoider", nullptr);
    polyphony.init(kPolyphonyId, 1.0f, static_cast<float>(kMaxVoices), 1.0f, "polyphony", UnitPlain);
    addParameter(&voiceAllocationType, 0);
    addParameter(&polyphony, 0);
    setAllMidiPorts();
}

void MidiPolyphonyManagerModule::notify(std::int32_t parameterId, std::int32_t)
{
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
    timeSavers = va_arg(arguments, time_saver_voice_group*);
    return true;
}

std::int32_t MidiPolyphonyManagerModule::voiceCount() const
{
    const std::int32_t n = polyphony.store.value;
    return n < 1 ? 1 : (n > kMaxVoices ? kMaxVoices : n);
}

void MidiPolyphonyManagerModule::wakeVoice(std::int32_t voice)
{
    time_saver_wake_voice(timeSavers, voice);
}

void MidiPolyphonyManagerModule::releaseVoice(std::int32_t voice, std::uint32_t time, std::int32_t velocity)
{
    if (voice < 0 || voice >= kMaxVoices)
        return;
    Voice& v = voices[static_cast<std::size_t>(voice)];
    lastReleaseTimes[static_cast<std::size_t>(voice)] = static_cast<std::int32_t>(time);
    if (CMidiEventBuffer* output = getMidiOutput(voice + 1)) {
        if (velocity == kDefaultReleaseVelocity)
            output->addEvent(time, kNoteOn, dataByte(v.key), 0);
        else
            output->addEvent(time, kNoteOff, dataByte(v.key), dataByte(velocity));
    }
    v.active = 0;
    v.stamp = voiceStampCounter++;
    --activeVoiceCount;
}

void MidiPolyphonyManagerModule::startVoice(std::int32_t voice, std::int32_t key, std::int32_t velocity,
                                            std::uint32_t time)
{
    if (voice < 0 || voice >= kMaxVoices)
        return;
    Voice& v = voices[static_cast<std::size_t>(voice)];
    if (v.active)
        releaseVoice(voice, time, releaseVelocityConstant);
    // A note-on never shares the frame of a release on the same output.
    if (lastReleaseTimes[static_cast<std::size_t>(voice)] == static_cast<std::int32_t>(time))
        ++time;
    if (CMidiEventBuffer* output = getMidiOutput(voice + 1))
        output->addEvent(time, kNoteOn, dataByte(key), dataByte(velocity));
    v.active = 1;
    v.stamp = voiceStampCounter++;
    v.key = key;
    ++activeVoiceCount;
    wakeVoice(voice);
}

std::int32_t MidiPolyphonyManagerModule::findFreeVoice() const
{
    const std::int32_t n = voiceCount();
    if (activeVoiceCount >= n)
        return -1;
    std::int32_t best = -1;
    for (std::int32_t v = 0; v < n; ++v) {
        const Voice& voice = voices[static_cast<std::size_t>(v)];
        if (!voice.active && (best < 0 || voice.stamp < voices[static_cast<std::size_t>(best)].stamp))
            best = v;
    }
    return best;
}

std::int32_t MidiPolyphonyManagerModule::oldestVoice() const
{
    const std::int32_t n = voiceCount();
    if (n <= 1)
        return 0;
    std::int32_t best = 0;
    for (std::int32_t v = 1; v < n; ++v)
        if (voices[static_cast<std::size_t>(v)].stamp < voices[static_cast<std::size_t>(best)].stamp)
            best = v;
    return best;
}

std::int32_t MidiPolyphonyManagerModule::voiceForKey(std::int32_t key) const
{
    const std::int32_t n = voiceCount();
    std::int32_t first = -1;
    std::int32_t candidate = -1;
    std::int32_t holders = 0;
    bool allActive = true;
    for (std::int32_t v = 0; v < n; ++v) {
        const Voice& voice = voices[static_cast<std::size_t>(v)];
        if (!voice.active)
            allActive = false;
        if (voice.key != key)
            continue;
        ++holders;
        if (first < 0) {
            first = v;
            continue;
        }
        // Each further holder is weighed against the first one alone.
        const Voice& f = voices[static_cast<std::size_t>(first)];
        if ((f.active != 0) == (voice.active != 0))
            candidate = f.stamp < voice.stamp ? first : v;
        else
            candidate = f.active ? v : first;
    }
    if (holders < 2)
        return -1;
    return allActive ? first : candidate;
}

std::int32_t MidiPolyphonyManagerModule::allocateVoice(std::uint32_t time, std::int32_t key)
{
    const std::int32_t n = voiceCount();
    std::int32_t chosen = -1;
    switch (voiceAllocationType.store.value) {
    case kSmart:
    case kGlitchAvoider:
        if (voiceAllocationType.store.value == kSmart) {
            for (std::int32_t v = 0; v < n && chosen < 0; ++v)
                if (voices[static_cast<std::size_t>(v)].key == key)
                    chosen = v;
        } else {
            chosen = voiceForKey(key);
        }
        if (chosen < 0)
            chosen = findFreeVoice();
        if (chosen < 0)
            chosen = oldestVoice();
        break;
    case kRoundRobin: {
        // The position is kept modulo the voice count of its time, so after the polyphony was
        // lowered it may lie at or above n; it is still examined first.
        const std::int32_t start = roundRobinPosition;
        std::int32_t c = start;
        for (std::int32_t k = 0; k <= n; ++k) {
            if (!voices[static_cast<std::size_t>(c)].active) {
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
    if (voices[static_cast<std::size_t>(chosen)].active)
        releaseVoice(chosen, time, releaseVelocityConstant);
    return chosen;
}

void MidiPolyphonyManagerModule::monoNoteOn(std::int32_t key, std::int32_t velocity, std::uint32_t time)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    if (monoKey >= 0) {
        if (output)
            output->addEvent(time, kNoteOn, dataByte(monoKey), 0);
        ++time;
    }
    lastMonoVelocity = velocity;
    monoKey = key;
    if (output)
        output->addEvent(time, kNoteOn, dataByte(key), dataByte(velocity));
    heldKeys[static_cast<std::size_t>(key)] = true;
    keyStamps[static_cast<std::size_t>(key)] = monoStampCounter++;
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::monoNoteOff(std::int32_t key, std::uint32_t time)
{
    heldKeys[static_cast<std::size_t>(key)] = false;
    if (key != monoKey)
        return;
    CMidiEventBuffer* output = getMidiOutput(1);
    if (output)
        output->addEvent(time, kNoteOn, dataByte(key), 0);
    std::int32_t latest = -1;
    for (std::int32_t k = 0; k < kKeys; ++k)
        if (heldKeys[static_cast<std::size_t>(k)] &&
            (latest < 0 || keyStamps[static_cast<std::size_t>(k)] > keyStamps[static_cast<std::size_t>(latest)]))
            latest = k;
    monoKey = latest;
    if (latest < 0)
        return;
    if (output)
        output->addEvent(time, kNoteOn, dataByte(latest), dataByte(lastMonoVelocity));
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
    lastReleaseTimes.fill(-1);
    if (resetPending) {
        resetPending = false;
        for (std::int32_t v = 0; v < kMaxVoices; ++v)
            if (voices[static_cast<std::size_t>(v)].active)
                releaseVoice(v, 0, kDefaultReleaseVelocity);
        if (monoKey >= 0)
            if (CMidiEventBuffer* output = getMidiOutput(1))
                output->addEvent(0, kNoteOn, dataByte(monoKey), 0);
        monoKey = -1;
        heldKeys.fill(false);
    }

    const CMidiEventBuffer* input = getMidiInput(1);
    if (!input)
        return;
    for (std::uint64_t i = 0; i < input->count(); ++i) {
        const MidiEvent& e = midi_event::at(*input, i);
        if (e.time >= frames)
            break;
        if (midi_event::getChannel(e) != 0)
            continue;
        const bool mono = voiceCount() == 1;
        const std::uint8_t message = e.status & 0xF0;
        const std::int32_t key = e.data1 & 0x7F;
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
            if (message == kNoteOn || velocity == releaseVelocityConstant)
                velocity = kDefaultReleaseVelocity;
            const std::int32_t n = voiceCount();
            for (std::int32_t v = 0; v < n; ++v) {
                const Voice& voice = voices[static_cast<std::size_t>(v)];
                if (voice.active && voice.key == key)
                    releaseVoice(v, e.time, velocity);
            }
        } else {
            broadcastEvent(e);
        }
    }
}

} // namespace pellavin

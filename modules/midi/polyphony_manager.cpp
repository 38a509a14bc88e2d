#include "modules/midi/polyphony_manager.h"

#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/module.h"
#include "engine/time_saver.h"

namespace {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kPolyPressure = 0xA0;
constexpr std::int32_t kPlainReleaseVelocity = 64;
// Display unit of "polyphony".
constexpr std::int32_t kPolyphonyUnit = 22;

} // namespace

void MidiPolyphonyManagerModule::initParameters(std::istream&)
{
    voiceTarget = nullptr;
    silentReleaseVelocity = 0;
    busyCount = 0;
    roundRobinPosition = 0;
    stampClock = 1;
    for (Voice& v : voices)
        v = Voice{0, 0, 0};
    polyphonyChanged = false;
    monoNote = -1;
    monoHeld.fill(false);
    monoOrder.fill(0);
    monoClock = 1;
    monoVelocity = 0;
    lastReleaseFrame.fill(-1);

    voiceAllocationType.initWithItems(2, kSmart, "voice_allocation_type", "Round Robin", "Smart", "Glitch Avoider",
                                      nullptr);
    polyphony.init(1, 1.0f, 128.0f, 8.0f, "polyphony", kPolyphonyUnit);
    addParameter(&voiceAllocationType, 0);
    addParameter(&polyphony, 0);
    setAllMidiPorts();
}

void MidiPolyphonyManagerModule::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == 1)
        polyphonyChanged = true;
}

std::int32_t MidiPolyphonyManagerModule::canDo(std::int32_t code)
{
    return code == kCapabilityVoiceTimeSaver ? 1 : 0;
}

bool MidiPolyphonyManagerModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityVoiceTimeSaver)
        return false;
    voiceTarget = va_arg(arguments, time_saver_voice_group*);
    return true;
}

std::int32_t MidiPolyphonyManagerModule::voiceCount() const
{
    const std::int32_t n = polyphony.store.value;
    return n < 1 ? 1 : (n > kMaxVoices ? kMaxVoices : n);
}

std::int32_t MidiPolyphonyManagerModule::nextStamp()
{
    return static_cast<std::int32_t>(stampClock++);
}

void MidiPolyphonyManagerModule::wakeVoice(std::int32_t v)
{
    time_saver_voice_group* group = voiceTarget;
    if (!group || v < 0 || v >= kTimeSaverVoiceRecords || v >= group->counter.limit)
        return;
    time_saver_state& state = group->records[v];
    state.countdown = state.hold;
    if (!state.awake) {
        state.awake = 1;
        time_saver_wake(state.parent);
    }
}

void MidiPolyphonyManagerModule::releaseVoice(std::int32_t v, std::uint32_t frame, std::int32_t velocity)
{
    if (v < 0 || v >= kMaxVoices)
        return;
    Voice& voice = voices[static_cast<std::size_t>(v)];
    lastReleaseFrame[static_cast<std::size_t>(v)] = static_cast<std::int32_t>(frame);
    if (CMidiEventBuffer* output = getMidiOutput(v + 1)) {
        const auto note = static_cast<std::uint8_t>(voice.note & 0x7F);
        if (velocity == kPlainReleaseVelocity)
            output->addEvent(frame, kNoteOn, note, 0);
        else
            output->addEvent(frame, kNoteOff, note, static_cast<std::uint8_t>(velocity & 0x7F));
    }
    voice.busy = 0;
    voice.stamp = nextStamp();
    --busyCount;
}

void MidiPolyphonyManagerModule::startNote(std::int32_t v, std::int32_t note, std::int32_t velocity,
                                           std::uint32_t frame)
{
    if (v < 0 || v >= kMaxVoices)
        return;
    Voice& voice = voices[static_cast<std::size_t>(v)];
    if (voice.busy)
        releaseVoice(v, frame, silentReleaseVelocity);
    // A voice's note-on never shares the frame of its release.
    const std::uint32_t time =
        lastReleaseFrame[static_cast<std::size_t>(v)] == static_cast<std::int32_t>(frame) ? frame + 1 : frame;
    if (CMidiEventBuffer* output = getMidiOutput(v + 1))
        output->addEvent(time, kNoteOn, static_cast<std::uint8_t>(note & 0x7F), static_cast<std::uint8_t>(velocity & 0x7F));
    voice.busy = 1;
    voice.stamp = nextStamp();
    voice.note = note;
    ++busyCount;
    wakeVoice(v);
}

std::int32_t MidiPolyphonyManagerModule::voiceOfNote(std::int32_t note) const
{
    const std::int32_t n = voiceCount();
    for (std::int32_t v = 0; v < n; ++v)
        if (voices[static_cast<std::size_t>(v)].note == note)
            return v;
    return -1;
}

std::int32_t MidiPolyphonyManagerModule::findFreeVoice() const
{
    const std::int32_t n = voiceCount();
    if (busyCount >= n)
        return -1;
    std::int32_t best = -1;
    for (std::int32_t v = 0; v < n; ++v) {
        const Voice& voice = voices[static_cast<std::size_t>(v)];
        if (!voice.busy && (best < 0 || voice.stamp < voices[static_cast<std::size_t>(best)].stamp))
            best = v;
    }
    return best;
}

std::int32_t MidiPolyphonyManagerModule::oldestVoice() const
{
    const std::int32_t n = voiceCount();
    if (n < 2)
        return 0;
    std::int32_t best = 0;
    for (std::int32_t v = 1; v < n; ++v)
        if (voices[static_cast<std::size_t>(v)].stamp < voices[static_cast<std::size_t>(best)].stamp)
            best = v;
    return best;
}

std::int32_t MidiPolyphonyManagerModule::glitchAvoiderVoice(std::int32_t note) const
{
    const std::int32_t n = voiceCount();
    std::int32_t first = -1;
    std::int32_t candidate = -1;
    bool allBusy = true;
    for (std::int32_t v = 0; v < n; ++v) {
        const Voice& voice = voices[static_cast<std::size_t>(v)];
        if (!voice.busy)
            allBusy = false;
        if (voice.note != note)
            continue;
        if (first < 0) {
            first = v;
            continue;
        }
        // Recomputed from the first voice with the note and this one alone.
        const Voice& f = voices[static_cast<std::size_t>(first)];
        if ((f.busy != 0) == (voice.busy != 0))
            candidate = f.stamp < voice.stamp ? first : v;
        else
            candidate = f.busy ? v : first;
    }
    if (candidate >= 0 && allBusy)
        return first;
    return candidate;
}

std::int32_t MidiPolyphonyManagerModule::chooseVoice(std::uint32_t frame, std::int32_t note)
{
    const std::int32_t n = voiceCount();
    std::int32_t v = -1;
    switch (static_cast<std::int32_t>(voiceAllocationType.getValue())) {
    case kSmart:
        v = voiceOfNote(note);
        if (v < 0)
            v = findFreeVoice();
        if (v < 0)
            v = oldestVoice();
        break;
    case kGlitchAvoider:
        v = glitchAvoiderVoice(note);
        if (v < 0)
            v = findFreeVoice();
        if (v < 0)
            v = oldestVoice();
        break;
    case kRoundRobin: {
        const std::int32_t start = roundRobinPosition % n;
        for (std::int32_t k = 0; k < n && v < 0; ++k) {
            const std::int32_t c = (start + k) % n;
            if (!voices[static_cast<std::size_t>(c)].busy)
                v = c;
        }
        if (v < 0)
            v = start;
        roundRobinPosition = (v + 1) % n;
        break;
    }
    default:
        return -1;
    }
    if (voices[static_cast<std::size_t>(v)].busy)
        releaseVoice(v, frame, silentReleaseVelocity);
    return v;
}

void MidiPolyphonyManagerModule::monoNoteOn(std::int32_t note, std::int32_t velocity, std::uint32_t frame)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    if (monoNote >= 0) {
        if (output)
            output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(monoNote), 0);
        ++frame;
    }
    monoVelocity = velocity;
    monoNote = note;
    if (output)
        output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
    monoOrder[static_cast<std::size_t>(note)] = monoClock++;
    monoHeld[static_cast<std::size_t>(note)] = true;
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::monoNoteOff(std::int32_t note, std::uint32_t frame)
{
    monoHeld[static_cast<std::size_t>(note)] = false;
    if (note != monoNote)
        return;
    CMidiEventBuffer* output = getMidiOutput(1);
    if (output)
        output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(note), 0);
    std::int32_t latest = -1;
    for (std::int32_t k = 0; k < 128; ++k) {
        if (monoHeld[static_cast<std::size_t>(k)] &&
            (latest < 0 || monoOrder[static_cast<std::size_t>(k)] > monoOrder[static_cast<std::size_t>(latest)]))
            latest = k;
    }
    if (latest < 0) {
        monoNote = -1;
        return;
    }
    monoNote = latest;
    if (output)
        output->addEvent(frame, kNoteOn, static_cast<std::uint8_t>(latest), static_cast<std::uint8_t>(monoVelocity));
    wakeVoice(0);
}

void MidiPolyphonyManagerModule::process(std::uint32_t frames)
{
    lastReleaseFrame.fill(-1);
    if (polyphonyChanged) {
        polyphonyChanged = false;
        for (std::int32_t v = 0; v < kMaxVoices; ++v)
            if (voices[static_cast<std::size_t>(v)].busy)
                releaseVoice(v, 0, kPlainReleaseVelocity);
        if (monoNote >= 0) {
            if (CMidiEventBuffer* output = getMidiOutput(1))
                output->addEvent(0, kNoteOn, static_cast<std::uint8_t>(monoNote), 0);
        }
        monoNote = -1;
        monoHeld.fill(false);
    }

    const CMidiEventBuffer* input = getMidiInput(1);
    if (!input)
        return;
    const std::int32_t n = voiceCount();
    for (std::uint64_t i = 0; i < input->count(); ++i) {
        const MidiEvent& e = input->getEvent(i);
        if (e.time >= frames)
            break;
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
            if (message == kNoteOn || velocity == silentReleaseVelocity)
                velocity = kPlainReleaseVelocity;
            for (std::int32_t v = 0; v < n; ++v) {
                const Voice& voice = voices[static_cast<std::size_t>(v)];
                if (voice.busy && voice.note == note)
                    releaseVoice(v, e.time, velocity);
            }
        } else if (message == kPolyPressure) {
            if (n == 1) {
                if (monoNote >= 0)
                    if (CMidiEventBuffer* output = getMidiOutput(1))
                        output->addEventCopy(e);
                continue;
            }
            for (std::int32_t v = 0; v < n; ++v) {
                const Voice& voice = voices[static_cast<std::size_t>(v)];
                if (voice.busy && voice.note == note)
                    if (CMidiEventBuffer* output = getMidiOutput(v + 1))
                        output->addEventCopy(e);
            }
        } else {
            for (std::int32_t v = 0; v < n; ++v)
                if (CMidiEventBuffer* output = getMidiOutput(v + 1))
                    output->addEventCopy(e);
        }
    }
}

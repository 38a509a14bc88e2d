/*
 * Plays MIDI file data into a module's MIDI output, sample by sample, through two player modules
 * that share a clock, a display block and helpers. A loader on the control side reads a file under
 * the module's lock, keeps a copy of slot 0 to play, and resets tick, clock and meter from the
 * file. Process takes the lock only when it is free. On each clock pulse it adds to a tick
 * fraction counted in 240ths; each whole tick sends the file's events up to that tick, and the bar
 * and beat displays follow. Reset bursts and all-notes-off are raised as pending flags, and
 * process sends them.
 */
#include "modules/sequencers/midi_file_players.h"

#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Each pulse adds the file's resolution, so 240 pulses make one quarter note: at resolution 96,
// three pulses give 288, which is one tick with 48 left over.
constexpr std::uint32_t kPhaseUnit = 240;  // tickPhase counts 240ths of a tick
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kAllNotesOff = 123;

// Resets every controller a file may have left set, on MIDI channel 1: pitch bend centre, channel
// pressure 0, controllers 1..127 to 0 (not 120 and 123, and the sustain pedal only when asked), key
// pressure 0 for every note.
void addResetBurst(CMidiEventBuffer* out, std::uint32_t time, bool sustain)
{
    if (!out)
        return;
    // A second data byte of 0x40 with a first of 0 is 8192, the centre of the 14-bit pitch bend
    // range.
    out->addEvent(time, 0xE0, 0x00, 0x40);
    out->addEvent(time, 0xD0, 0x00, 0x00);
    // Controller 120 is All Sound Off in the MIDI standard. Only the load's burst passes `sustain`
    // as true, so a loop or end of file leaves the pedal as it is.
    for (std::uint8_t controller = 1; controller < 128; ++controller)
        if (controller != 120 && controller != kAllNotesOff && (controller != 64 || sustain))
            out->addEvent(time, kControlChange, controller, 0);
    for (std::uint8_t note = 0; note < 128; ++note)
        out->addEvent(time, 0xA0, note, 0);
}

// The channel messages of slot 0 up to and including `tick`, at `time`. A note-on with a velocity
// above 0 is scaled by `intensity` unless it is 1: dropped below 1 (below 5 while intensity is
// below 0.75), at most 127. A file may hold data bytes with bit 7 set where the standard allows
// none; they leave with seven bits, since the modules downstream index tables of 128 by them.
void sendEventsUpTo(MidiFileData& playing, std::uint32_t tick, CMidiEventBuffer* out, std::uint32_t time,
                    float intensity = 1.0f)
{
    // Adding 1 makes the bound exclusive, so events on `tick` itself go out; the kNoEvent sentinel
    // is passed on unchanged.
    const std::uint32_t until = tick == MidiFileData::kNoEvent ? tick : tick + 1;
    const MidiFileEvent* event = nullptr;
    std::int32_t slot = 0;
    // Every yielded event is consumed, even when it is skipped for its slot, its status or a
    // missing output, so the file's position advances whether or not anything is written.
    while (playing.nextTrackEvent(until, event, slot)) {
        if (slot != 0 || event->status >= 0xF0 || !out)
            continue;
        std::uint8_t velocity = event->data2 & 0x7F;
        if ((event->status & 0xF0) == 0x90 && velocity > 0 && intensity != 1.0f) {
            const float v = velocity * intensity;
            // Examples: velocity 100 at intensity 0.5 gives 50; velocity 8 at 0.5 gives 4, dropped
            // as below 5; velocity 100 at 2 gives 200, sent as 127. A NaN product fails v >= 1 and
            // is dropped.
            if (!(v >= 1.0f) || (v < 5.0f && intensity < 0.75f))
                continue;
            velocity = v > 127.0f ? 127 : static_cast<std::uint8_t>(v);
        }
        out->addEvent(time, event->status, event->data1 & 0x7F, velocity);
    }
}

// The bar and beat a tick lies in; safe for a meter or resolution of 0.
void barAndBeat(std::uint32_t tick, std::uint32_t length, float ticksPerBeat, std::uint32_t beatsPerBar,
                std::int32_t& bar, std::uint32_t& beat)
{
    // Example: resolution 96 in 6/8 gives 48 ticks per beat; tick 300 is beat 6 overall, so with
    // six beats per bar it is bar 1 (the second), beat 0.
    const std::uint32_t beatsTotal =
        ticksPerBeat > 0.0f ? platform::saturatingCast<std::uint32_t>(std::floor(tick / ticksPerBeat)) : 0;
    if (beatsPerBar == 0) {
        bar = 0;
        beat = 0;
        return;
    }
    // A tick at or past the end counts as bar 0, so the wrap-around tick shows the first bar.
    bar = tick < length ? static_cast<std::int32_t>(beatsTotal / beatsPerBar) : 0;
    beat = beatsTotal % beatsPerBar;
}

float ticksPerBeatOf(std::uint32_t resolution, std::uint32_t denominator)
{
    // The beat is the denominator's note value, 4 * resolution / denominator: 96 * 4 / 8 = 48 for
    // eighth-note beats. A denominator of 0 gives 0, which barAndBeat reads as beat 0.
    return denominator > 0 ? static_cast<float>(resolution) * 4.0f / static_cast<float>(denominator) : 0.0f;
}

void setUpDisplay(DirectParameter& p, std::int32_t id, const char* name, float value)
{
    setUpDirect(p, id, name, -kDirectUnbounded, kDirectUnbounded, value);
}

} // namespace

// --- MidiFilePlayerDisplay ---

void MidiFilePlayerDisplay::setUp(StandardModule& module)
{
    setUpDisplay(tempo, kTempoBpmDisplayFloatId, "tempo_bpm_display_float", 120.0f);
    setUpDisplay(numerator, kTempoNumeratorDisplayFloatId, "tempo_numerator_display_float", 4.0f);
    setUpDisplay(denominator, kTempoDenominatorDisplayFloatId, "tempo_denominator_display_float", 4.0f);
    setUpDisplay(bar, kCurrentBarFloatId, "current_bar_float", 1.0f);
    setUpDisplay(beat, kCurrentBeatFloatId, "current_beat_float", 1.0f);
    for (DirectParameter* p : {&tempo, &numerator, &denominator, &bar, &beat})
        module.addParameter(p, kParameterDisplayOnly);
}

// Only sets values; callers notify afterwards, through announce or notifyParameterChanged.
void MidiFilePlayerDisplay::setMeter(float bpm, std::uint32_t beats, std::uint32_t unit)
{
    tempo.setValue(bpm);
    numerator.setValue(static_cast<float>(beats));
    denominator.setValue(static_cast<float>(unit));
}

void MidiFilePlayerDisplay::announce(StandardModule& module)
{
    // Called whenever the display is dirty, so after a load or stop all five values are sent,
    // changed or not.
    for (DirectParameter* p : {&beat, &bar, &tempo, &numerator, &denominator})
        module.notifyParameterChanged(p);
}

// --- MidiFilePlayerClock ---

void MidiFilePlayerClock::restart(float sampleRate, float tempo)
{
    // Half a period in samples at 240 pulses per quarter note: at 48000 Hz and 120 BPM, 48000 * 30
    // / 28800 = 50, so the clock rises every 100 samples. A tempo of 0 gives an infinite value,
    // which falls back to 0.
    halfPeriod = sampleRate * 30.0f / (tempo * 240.0f);
    if (!std::isfinite(halfPeriod) || halfPeriod < 0.0f)
        halfPeriod = 0.0f;
    // A clock that was low rises on the next sample, since the phase then reaches halfPeriod + 1.
    // One that was high is forced low and rises a sample later.
    clockPhase = halfPeriod - clockValue;
    clockValue = 0.0f;
}

bool MidiFilePlayerClock::pulse(bool internal, float input)
{
    float sample = input;
    if (internal) {
        clockPhase += 1.0f;
        if (clockPhase > halfPeriod) {
            clockPhase -= halfPeriod;
            // A half period below one sample cannot be followed: the clock then toggles every sample.
            if (clockPhase > halfPeriod + 1.0f)
                clockPhase = halfPeriod;
            clockValue = clockValue > 0.5f ? 0.0f : 1.0f;
        }
        sample = clockValue;
    }
    // Only a rising edge counts, so an external input held high gives one pulse; both clock
    // sources pass through this one edge detector.
    const bool rising = sample > 0.5f && previousClock <= 0.5f;
    previousClock = sample;
    return rising;
}

// --- MidiFilePlayer2Module ---

MidiFilePlayer2Module::MidiFilePlayer2Module() : lock(mutex_create()) {}

MidiFilePlayer2Module::~MidiFilePlayer2Module()
{
    mutex_destroy(lock);
}

void MidiFilePlayer2Module::initParameters(std::istream&)
{
    clock = MidiFilePlayerClock{};
    // sampleRate / 960 is the restart formula's half period at 120 BPM.
    clock.halfPeriod = static_cast<float>(sampleRate) / 960.0f;
    play.initWithItems(kPlayId, 0, "play", "Stop", "Play", nullptr);
    clockSource.initWithItems(kClockSourceId, 1, "clock_source", "Internal", "External", nullptr);
    tempoText.init(kTempoTextId, 32, "120 BPM, 4/4", nullptr);
    barText.init(kBarTextId, 16, "1", nullptr);
    beatText.init(kBeatTextId, 16, "1", nullptr);
    addParameter(&play, kParameterNotSaved);
    addParameter(&clockSource, 0);
    for (StringParameter* p : {&tempoText, &barText, &beatText})
        addParameter(p, kParameterDisplayOnly);
    display.setUp(*this);
    setMidiOutput(1);
    stopRequested = false;  // registration reports `play` as Stop; there is nothing to stop yet
    startRequested = false;
}

void MidiFilePlayer2Module::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId != kPlayId)
        return;
    // This only sets flags; process clears them with exchange at the start of its next block,
    // while it holds the lock.
    if (getValueAsInt(play) == 0)
        stopRequested = true;
    else
        startRequested = true;
}

bool MidiFilePlayer2Module::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityDataBuffer)
        return false;
    const auto* bytes = va_arg(arguments, const std::uint8_t*);
    const std::uint32_t size = va_arg(arguments, std::uint32_t);
    // A 4-byte payload is never read as a file. "play" turns looping off, so the file stops when
    // it reaches its end.
    if (size == 4) {
        if (bytes && std::memcmp(bytes, "play", 4) == 0) {
            platform::ScopedLock hold(lock);
            loop = false;
            play.setMidiValue(1);
        }
        return true;
    }
    return load(bytes, size);
}

bool MidiFilePlayer2Module::load(const std::uint8_t* bytes, std::size_t size)
{
    platform::ScopedLock hold(lock);
    // The burst goes out only when a file was loaded before; a first load sends only
    // all-notes-off.
    if (loaded.slotCount > 0)
        resetBurstPending = 1;
    const bool read = loaded.read(bytes, size);
    // A failed read still replaces the playing data with the cleared file, resets position and
    // meter, and returns false.
    if (!read)
        loaded.clear();
    length = loaded.length;
    resolution = loaded.resolution;
    playing = loaded.copy(1);  // slot 0 is all that plays
    tick = 0;
    tickPhase = 0;
    float tempo = 120.0f;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    loaded.getTempoAndMeter(tempo, numerator, denominator);
    clock.restart(static_cast<float>(sampleRate), tempo);
    allNotesOffPending = true;
    // Bar and beat counting follows the file's own beat, taken from its meter.
    ticksPerBeat = ticksPerBeatOf(resolution, denominator);
    beatsPerBar = numerator;
    char text[64];
    std::snprintf(text, sizeof text, "%u/%u, (%d BPM)", numerator, denominator, platform::saturatingCast<int>(tempo));
    tempoText.setCString(text);
    notifyParameterChanged(&tempoText);
    display.setMeter(tempo, numerator, denominator);
    displayDirty = true;
    return read;
}

void MidiFilePlayer2Module::setCountText(StringParameter& text, std::uint32_t number)
{
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%u", number);
    // A negative result from snprintf leaves the text empty instead of being used as a length.
    text.value.assign(digits, static_cast<std::size_t>(n > 0 ? n : 0));  // within the reserved 16 bytes
    notifyParameterChanged(&text);
}

void MidiFilePlayer2Module::stop()
{
    // With no file there is nothing to rewind, so counters and displays stay as they are.
    if (!playing)
        return;
    platform::ScopedLock hold(lock);
    playing->rewind();
    tick = 0;
    tickPhase = 0;
    lastBar = 0;
    lastBeat = 0;
    setCountText(beatText, 1);
    setCountText(barText, 1);
    display.beat.setValue(1.0f);
    display.bar.setValue(1.0f);
    displayDirty = true;
    // The next block's start silences notes cut off by the rewind.
    allNotesOffPending = true;
}

void MidiFilePlayer2Module::updateDisplay()
{
    std::int32_t bar = 0;
    std::uint32_t beat = 0;
    barAndBeat(tick, length, ticksPerBeat, beatsPerBar, bar, beat);
    // Only a changed beat or bar sends text and notifications, so samples within the same beat
    // cost nothing here.
    if (beat != lastBeat) {
        lastBeat = beat;
        setCountText(beatText, beat + 1);
        display.beat.setValue(static_cast<float>(beat) + 1.0f);
        notifyParameterChanged(&display.beat);
    }
    if (bar != lastBar) {
        lastBar = bar;
        setCountText(barText, static_cast<std::uint32_t>(bar) + 1);
        display.bar.setValue(static_cast<float>(bar) + 1.0f);
        notifyParameterChanged(&display.bar);
    }
}

void MidiFilePlayer2Module::process(std::uint32_t frames)
{
    // While the control side holds the lock, the whole block is skipped, output included.
    if (!mutex_try_lock(lock))
        return;
    CMidiEventBuffer* out = getMidiOutput(1);
    if (stopRequested.exchange(false))
        stop();
    // A start counts only while `play` still reads 1. Presetting the fraction to 240 - resolution
    // makes the next pulse finish a tick: at resolution 96 it starts at 144, and the first pulse
    // moves tick from 0 to 1.
    if (startRequested.exchange(false) && getValueAsInt(play) == 1)
        tickPhase = kPhaseUnit - resolution;
    // The reset burst goes before all-notes-off, both at time 0 of the block.
    if (resetBurstPending) {
        addResetBurst(out, 0, true);
        resetBurstPending = 0;
    }
    if (allNotesOffPending) {
        if (out)
            out->addEvent(0, kControlChange, kAllNotesOff, 0);
        allNotesOffPending = false;
    }
    if (displayDirty) {
        display.announce(*this);
        displayDirty = false;
    }
    // With no file or an empty one, `play` is pushed back to Stop.
    if (!playing || length == 0) {
        if (getValueAsInt(play) == 1) {
            play.setMidiValue(0);
            notifyParameterChanged(&play);
        }
        mutex_unlock(lock);
        return;
    }
    const float* clockInput = getInputBuffer(1);
    const float* gateInput = getInputBuffer(2);
    const bool internal = getValueAsInt(clockSource) == 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const bool pulse = clock.pulse(internal, clockInput ? clockInput[i] : 0.0f);
        const bool high = gateInput && gateInput[i] >= 0.5f;
        // A falling gate stops and rewinds; a rising gate starts playback with the same fraction
        // preset as the play parameter.
        if (previousGate && !high) {
            play.setMidiValue(0);
            stop();
        } else if (!previousGate && high) {
            play.setMidiValue(1);
            tickPhase = kPhaseUnit - resolution;
        }
        previousGate = high;
        if (!pulse || getValueAsInt(play) != 1)
            continue;
        // When resolution is above 240, the division moves more than one tick at once.
        tickPhase += resolution;
        if (tickPhase >= kPhaseUnit) {
            tick += tickPhase / kPhaseUnit;
            tickPhase %= kPhaseUnit;
        }
        // The end is passed only when tick exceeds length, so the events still due up to length
        // are flushed before wrapping.
        if (tick > length) {
            sendEventsUpTo(*playing, length, out, i);
            if (loop) {
                playing->rewind();
                // Example: length 384 and tick 385 give tick 1, and the send below then plays the
                // file's first events up to tick 1.
                tick %= length;
                addResetBurst(out, i, false);
            } else {
                play.setMidiValue(0);
                // One sample later, so the burst follows the final events; continue skips the
                // send, and stop's all-notes-off goes out next block.
                addResetBurst(out, i + 1, false);
                stop();
                continue;
            }
        }
        sendEventsUpTo(*playing, tick, out, i);
        updateDisplay();
    }
    mutex_unlock(lock);
}

// --- MultiMidiFilePlayerModule ---

MultiMidiFilePlayerModule::MultiMidiFilePlayerModule() : lock(mutex_create()) {}

MultiMidiFilePlayerModule::~MultiMidiFilePlayerModule()
{
    mutex_destroy(lock);
}

void MultiMidiFilePlayerModule::initParameters(std::istream&)
{
    clock = MidiFilePlayerClock{};
    clock.halfPeriod = static_cast<float>(sampleRate) / 960.0f;
    // 1 ms of samples, e.g. 48 at 48000 Hz, added to every output event time in process.
    outputDelay = platform::saturatingCast<std::int32_t>(0.001 * sampleRate);
    setUpDirect(speedMultiplier, kSpeedMultiplierId, "speed_multiplier", 0.0f, kDirectUnbounded, 1.0f);
    setUpDirect(intensity, kIntensityId, "intensity", 1.0f / 16777216.0f, kDirectUnbounded, 1.0f);
    clockSource.initWithItems(kClockSourceId, 1, "clock_source", "Internal", "External", nullptr);
    setUpDisplay(currentSequence, kCurrentSequenceId, "current_sequence", 0.0f);
    addParameter(&speedMultiplier, 0);
    addParameter(&intensity, 0);
    addParameter(&clockSource, 0);
    display.setUp(*this);
    addParameter(&currentSequence, kParameterIgnoresEvents);
    for (std::int32_t k = 0; k < kSequences; ++k) {
        const std::string name = "loaded_sequence_" + std::to_string(k);
        loadedSequence[static_cast<std::size_t>(k)].init(kLoadedSequence0Id + k, 5120, nullptr, name.c_str());
        addParameter(&loadedSequence[static_cast<std::size_t>(k)], kParameterIgnoresEvents | kParameterHidden);
    }
    setMidiOutput(1);
    setMidiInput(2);
}

void MultiMidiFilePlayerModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Only values coming from a loaded state act here.
    if (reason != kNotifyFromText)
        return;
    if (parameterId >= kLoadedSequence0Id && parameterId < kLoadedSequence0Id + kSequences) {
        const StringParameter& saved = loadedSequence[static_cast<std::size_t>(parameterId - kLoadedSequence0Id)];
        if (saved.value.empty() || !record || !record->dispatch)
            return;
        const std::string payload = saved.value;  // the reload replaces the parameter's own bytes
        // The stored value still begins with the sequence number byte, because dispatch stores the
        // whole payload, so it goes back through dispatch in the same form.
        record->dispatch(record, kCapabilityDataBuffer, payload.data(), static_cast<std::uint32_t>(payload.size()));
    } else if (parameterId == kCurrentSequenceId) {
        platform::ScopedLock hold(lock);
        // Only the request changes; process makes the switch on a beat, or at once near one.
        requested = platform::saturatingCast<std::int32_t>(currentSequence.value);
    }
}

bool MultiMidiFilePlayerModule::dispatch(std::int32_t code, std::va_list arguments)
{
    // Returns 0 even when a transport was attached.
    if (code == kCapabilityPointer) {
        auto* candidate = va_arg(arguments, module_record*);
        platform::ScopedLock hold(lock);
        transport = findTransportModule(candidate);
        return false;
    }
    if (code != kCapabilityDataBuffer)
        return false;
    const auto* bytes = va_arg(arguments, const std::uint8_t*);
    const std::uint32_t size = va_arg(arguments, std::uint32_t);
    if (size > 0 && !bytes)
        return false;
    if (size == 0) {
        platform::ScopedLock hold(lock);
        for (std::int32_t k = 0; k < kSequences; ++k)
            clearSequence(k);
        active = nullptr;
        return true;
    }
    // Read as a signed byte, so a first byte of 0x80 or more is negative and rejected, like 7 and
    // above.
    const std::int32_t k = static_cast<std::int8_t>(bytes[0]);
    if (k < 0 || k >= kSequences)
        return false;
    if (size == 1) {
        platform::ScopedLock hold(lock);
        clearSequence(k);
        return true;
    }
    if (!load(k, bytes + 1, size - 1))
        return false;
    // Stored only after a successful read, so a failed load leaves the saved payload as it was.
    loadedSequence[static_cast<std::size_t>(k)].setStringData(bytes, size);
    return true;
}

void MultiMidiFilePlayerModule::clearSequence(std::int32_t k)
{
    const auto index = static_cast<std::size_t>(k);
    loaded[index].clear();
    // `active` is cleared before its copy is freed, so it never points at freed data.
    if (active == copies[index].get())
        active = nullptr;
    copies[index].reset();
    loadedSequence[index].value.clear();
}

bool MultiMidiFilePlayerModule::load(std::int32_t k, const std::uint8_t* bytes, std::size_t size)
{
    platform::ScopedLock hold(lock);
    const auto index = static_cast<std::size_t>(k);
    // Only a selected sequence that already held a file needs the burst.
    if (loaded[index].slotCount > 0 && k == selected)
        resetBurstPending = 1;
    MidiFileData& sequence = loaded[index];
    const bool read = sequence.read(bytes, size);
    if (!read)
        sequence.clear();
    if (active == copies[index].get())
        active = nullptr;
    copies[index] = sequence.copy(1);  // slot 0 is all that plays
    // Reloading the selected sequence restarts it from the beginning with the new file.
    if (k == selected)
        select(k, true);
    return read;
}

double MultiMidiFilePlayerModule::currentTransportRate() const
{
    // Transport ticks per sample: 120 BPM at resolution 96 and 48000 Hz gives 120 * 96 / 60 /
    // 48000 = 0.004, about one pulse every 250 samples. With increment 240, each pulse is one
    // whole tick.
    const double rate = static_cast<double>(transport.presetTempoOrDefault()) * resolution * (1.0 / 60.0) / sampleRate;
    // A non-finite or non-positive rate gives 0, so no transport pulse comes.
    return std::isfinite(rate) && rate > 0.0 ? rate : 0.0;
}

std::uint32_t MultiMidiFilePlayerModule::pulseIncrement() const
{
    // Example: increment 96 with speed_multiplier 1.5 gives 144 per pulse; a multiplier of 0
    // freezes the position.
    return platform::saturatingCast<std::uint32_t>(std::floor(static_cast<double>(increment) * speedMultiplier.value));
}

void MultiMidiFilePlayerModule::setPositionDisplay(float bar, float beat)
{
    display.beat.setValue(beat);
    notifyParameterChanged(&display.beat);
    display.bar.setValue(bar);
    notifyParameterChanged(&display.bar);
}

void MultiMidiFilePlayerModule::stopActive()
{
    if (!active)
        return;
    platform::ScopedLock hold(lock);
    active->rewind();
    tick = 0;
    tickPhase = 0;
    lastBar = 0;
    lastBeat = 0;
    setPositionDisplay(1.0f, 1.0f);
    displayDirty = true;
    allNotesOffPending = true;
    // Playback stays halted until select sets a new sequence.
    active = nullptr;
}

void MultiMidiFilePlayerModule::select(std::int32_t k, bool restart)
{
    platform::ScopedLock hold(lock);
    // stopActive rewinds the old copy and zeroes tick, fraction, bar and beat even when restart is
    // false. Any switch therefore starts at tick 0 unless the caller sets tick afterwards.
    stopActive();
    selected = k;
    const auto index = static_cast<std::size_t>(k);
    // A k outside 0..6, or an empty slot, leaves nothing active; selected still takes k.
    active = k >= 0 && k < kSequences ? copies[index].get() : nullptr;
    if (!active)
        return;
    float tempo = 120.0f;
    std::uint32_t numerator = 4;
    std::uint32_t denominator = 4;
    loaded[index].getTempoAndMeter(tempo, numerator, denominator);
    clock.restart(static_cast<float>(sampleRate), tempo);
    length = loaded[index].length;
    resolution = loaded[index].resolution;
    // With a transport, each pulse is a whole tick of 240; otherwise each clock pulse adds the
    // resolution.
    if (transport.record()) {
        increment = kPhaseUnit;
        transportRate = currentTransportRate();
    } else {
        increment = resolution;
        transportRate = 0.0;
    }
    if (restart) {
        tick = 0;
        transportPhase = 0.0;
        lastBar = 0;
        lastBeat = 0;
        // The same preset as a start: the next pulse finishes a tick.
        tickPhase = kPhaseUnit - pulseIncrement();
        setPositionDisplay(1.0f, 1.0f);
    }
    ticksPerBeat = ticksPerBeatOf(resolution, denominator);
    beatsPerBar = numerator;
    display.setMeter(tempo, numerator, denominator);
    currentSequence.setValue(static_cast<float>(selected));
    for (DirectParameter* p : {&display.tempo, &display.numerator, &display.denominator, &currentSequence})
        notifyParameterChanged(p);
    displayDirty = true;
}

void MultiMidiFilePlayerModule::process(std::uint32_t frames)
{
    if (!mutex_try_lock(lock))
        return;
    // Recomputed each block, so transport tempo changes are followed.
    transportRate = transport.record() ? currentTransportRate() : 0.0;
    CMidiEventBuffer* out = getMidiOutput(1);
    const auto delay = static_cast<std::uint32_t>(outputDelay > 0 ? outputDelay : 0);
    if (resetBurstPending) {
        addResetBurst(out, delay, true);
        resetBurstPending = 0;
    }
    if (allNotesOffPending) {
        if (out)
            out->addEvent(delay, kControlChange, kAllNotesOff, 0);
        allNotesOffPending = false;
    }
    const float* clockInput = getInputBuffer(1);
    const CMidiEventBuffer* input = getMidiInput(2);
    const bool internal = getValueAsInt(clockSource) == 0;
    std::uint64_t nextInput = 0;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const bool clockPulse = clock.pulse(internal, clockInput ? clockInput[i] : 0.0f);
        transportPhase += transportRate;
        // With a transport attached, the clock input is ignored; a pulse comes each time the
        // accumulated phase passes 1.
        const bool drivingPulse = transport.record() ? transportPhase > 1.0 : clockPulse;

        // At most one input event is taken per sample; events sharing a time are taken on the
        // following samples.
        if (input && nextInput < input->count() && input->getEvent(nextInput).time <= i) {
            const MidiEvent& event = input->getEvent(nextInput++);
            if (event.status == 0xFC) {
                // Stop halts counting and keeps the position. A Start after it reselects the
                // requested sequence from its beginning; a Start while running does nothing.
                running = false;
            } else if (event.status == 0xFA) {
                if (!running) {
                    select(requested, true);
                    running = true;
                }
            } else if (event.status == 0xF3 && event.data1 < kSequences) {
                requested = event.data1;
                currentSequence.setValue(static_cast<float>(requested));
                notifyParameterChanged(&currentSequence);
                changePending = true;
            }
        }

        if (running && active && length != 0 && drivingPulse) {
            tickPhase += pulseIncrement();
            // Drops whole units and keeps the fraction: 1.004 becomes 0.004.
            if (transportPhase > 1.0)
                transportPhase -= std::ceil(transportPhase - 1.0);
            if (tickPhase >= kPhaseUnit) {
                tick += tickPhase / kPhaseUnit;
                tickPhase %= kPhaseUnit;
                // The same wrap as the single player, but always looping and with no reset burst.
                if (tick > length) {
                    sendEventsUpTo(*active, length, out, i + delay, intensity.value);
                    active->rewind();
                    tick %= length;
                }
                std::int32_t bar = 0;
                std::uint32_t beat = 0;
                barAndBeat(tick, length, ticksPerBeat, beatsPerBar, bar, beat);
                if (beat != lastBeat) {
                    lastBeat = beat;
                    display.beat.setValue(static_cast<float>(beat) + 1.0f);
                    notifyParameterChanged(&display.beat);
                    // On a beat: the requested sequence starts from its beginning.
                    if (requested != selected || changePending) {
                        // select's stopActive zeroes tick, so the new sequence starts at tick 0.
                        select(requested, false);
                        changePending = false;
                    }
                } else if (requested != selected || changePending) {
                    // Within the first eighth of a beat: switch at once, keeping the place in the beat.
                    // What lies after this sample goes; output times run `delay` samples behind the
                    // sample index, so the events sent in the last `delay` samples stay.
                    const float position = ticksPerBeat > 0.0f ? tick / ticksPerBeat : 0.0f;
                    // Example at resolution 96 in 4/4: tick 970 is beat 10.104, within the first
                    // eighth, so the switch keeps 970 % 96 = 10. Tick 1000 is at 10.417 and waits
                    // for the next beat.
                    if (position - std::floor(position) < 0.125f) {
                        // Walked from the end, so removeAt does not shift the indexes still to be
                        // visited.
                        if (out)
                            for (std::uint64_t e = out->count(); e-- > 0;)
                                if (out->getEvent(e).time > i + delay)
                                    out->removeAt(e);
                        // Taken before select, which zeroes tick.
                        const std::uint32_t kept = resolution > 0 ? tick % resolution : 0;
                        select(requested, false);
                        if (active)
                            active->rewind();
                        tick = kept;
                        changePending = false;
                    }
                }
                // A switch above zeroed lastBar, so the bar display is refreshed after one.
                if (bar != lastBar) {
                    lastBar = bar;
                    display.bar.setValue(static_cast<float>(bar) + 1.0f);
                    notifyParameterChanged(&display.bar);
                }
                // A switch to an empty or out-of-range sequence leaves `active` null here.
                if (active)
                    sendEventsUpTo(*active, tick, out, i + delay, intensity.value);
            }
        }
        // A stop raised by a switch in this sample goes out at this sample's output time, after
        // the events sent above.
        if (allNotesOffPending) {
            if (out)
                out->addEvent(i + delay, kControlChange, kAllNotesOff, 0);
            allNotesOffPending = false;
        }
    }
    if (displayDirty) {
        display.announce(*this);
        displayDirty = false;
    }
    mutex_unlock(lock);
}

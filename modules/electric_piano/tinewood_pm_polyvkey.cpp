#include "modules/electric_piano/tinewood_pm_polyvkey.h"

#include "engine/midi_input_state.h"
#include "engine/modulatable_parameter.h"
#include "engine/midi_input_state_extra.h"
#include "engine/dsp/limit.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/text_blocks.h"
#include "engine/voice_allocator.h"
#include "modules/electric_piano/note_hold_stage.h"
#include "modules/electric_piano/polyvkey_engine.h"
#include "modules/electric_piano/polyvkey_arpeggiator.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/deferred_block.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace tinewood_pm_polyvkey;

constexpr int kMaxVoices = 128;
constexpr int kNotes = 128;
constexpr int kHighestChannelField = 17;  // 1..16 a channel, 17 the omni slot
// Each primary voice owns three rings (gate, pitch, level) of this many samples, enough for the longest
// unison delay (0.1 s) three copies deep at 384 kHz.
constexpr std::int32_t kRingLength = 131072;
constexpr std::int32_t kRingMask = kRingLength - 1;
constexpr std::size_t kRingBytesPerPrimaryVoice = 3 * static_cast<std::size_t>(kRingLength) * sizeof(float);
constexpr int kMaxAssignments = 1024;
// Samples the gate stays at 0 before a note's gate rises: on a silent voice, and on a sounding
// voice that a new note takes over (so that its envelope can restart cleanly).
constexpr std::int32_t kSilentVoiceGap = 16;
constexpr std::int32_t kStolenVoiceGap = 400;
// While the pedal holds notes a taken-over voice waits 50 samples at 44.1 kHz, scaled with the rate.
constexpr float kHeldStealGapSeconds = 50.0f / 44100.0f;
// The tiny random pitch offset (octaves per random step) of a held voice taken over, so that two
// strikes of one pitch never cancel.
constexpr float kHeldStealPitchJitter = 1e-6f / 32768.0f;
constexpr std::int32_t kBendGlideSamples = 800;
constexpr std::int32_t kBendCentre = 8192;
constexpr std::int32_t kMaxBend = 16383;
constexpr float kBendStepEpsilon = 1e-6f;
// Gate samples cleared on the voices a polyphony change leaves unused.
constexpr int kPolyphonyClearSamples = 512;
constexpr float kMiddleC = 261.6255653f;  // Hz at pitch 0
constexpr float kPitchLimit = 10.0f;

using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using FloatParameter = Parameter_T<LinearDriver, ParameterFloatValue>;
using ExpParameter = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

enum VoiceModePolicy : int {
    kHighNotePriority = 0,
    kLowNotePriority = 1,
    kOptimal = 2,
};

struct Voice {
    std::int32_t note;
    float gate;
    float pitch;            // octaves, without bend
    float level;            // velocity level
    float lastWrittenGate;
    std::int32_t gap;       // samples left with the gate outlet held at 0
    float heldPitch;
    std::uint8_t idle;      // outlets hold constant values
    std::int32_t writtenLength;  // samples of the outlets valid while idle
};

// One note change for one voice in the current block; time counts from the block start.
struct Assignment {
    std::int32_t time;
    std::int32_t note;
    std::int32_t velocity;
    std::int32_t voice;
};

struct PolyvkeyState {
    float sampleRate;
    std::int32_t blockTime;  // time of the next block's first sample on the MIDI state's axis
    std::int32_t capacity;
    std::int32_t voicesInUse;
    std::int32_t activeVoices;  // primary voices: voices in use / unison divisor
    std::uint8_t autoChannel;
    std::int32_t channel;  // 0..15, 16 omni
    std::int32_t readCursor;
    midi_input_state* midi;  // the graph's; not owned
    Voice voices[kMaxVoices];
    std::uint8_t newVoiceForRestrike;
    std::uint8_t smoothRestrikeVelocity;
    std::uint8_t onTimeGates;
    module_read_parameters_fn savedLoader;

    PolyvkeyArpeggiator arp;
    IntParameter digits[5];
    IntParameter tuningInt;
    IntParameter tuningDec;
    IntParameter tuningType;
    IntParameter tuningNoteRef;
    FloatParameter* tuningFine;  // one of the two below, whichever the flavour registers
    FloatParameter plainTuningFine;
    ModulatableParameter<FloatParameter> modulatedTuningFine;
    IntParameter octaveDetune;
    IntParameter semitoneDetune;
    FloatParameter stretch;
    FloatParameter error;
    FloatParameter velocityCurve;
    IntParameter monoPoly;
    IntParameter voiceMode;
    IntParameter arpActive;
    IntParameter unisonMode;
    ExpParameter* unisonDetune;  // likewise
    ExpParameter plainUnisonDetune;
    ModulatableParameter<ExpParameter> modulatedUnisonDetune;
    ExpParameter unisonDelay;
    IntParameter altUnisonOn;
    IntParameter altUnisonMode;
    IntParameter doHoldPedal;
    IntParameter reserved;
    IntParameter polyphony;
    FloatParameter bendRangeParameter;

    std::int32_t lastMonoPoly;
    std::int32_t lastVoiceMode;
    std::int32_t lastUnisonMode;
    float lastGlobalOffset;

    float bendCurrent;
    float bendTarget;
    float bendIncrement;
    std::int32_t bendStepsLeft;
    std::int32_t bendGlideLength;
    float bendRange;

    time_saver_voice_group* timeSaver;  // not owned

    std::uint8_t refreshRequested;
    std::uint8_t resetDone;
    std::uint8_t arpOn;

    // [policy][unison divisor index]: counts N, N/2 and N/4 within capacity N.
    std::unique_ptr<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>> high[3];
    std::unique_ptr<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>> low[3];
    std::unique_ptr<t_VoiceAllocator<OptimalVoiceAgeManager>> optimal[3];
    VoiceAllocator* current;

    std::int32_t lastMonoNote;
    std::int32_t monoVelocity[kNotes];
    std::int32_t monoAge[kNotes];
    std::int32_t monoAgeCounter;

    // The rings of the primary voices, voice by voice: gate, pitch, then level ring of voice e at
    // (3e + k) x kRingLength floats. Present only while unison is on.
    platform::DeferredBlock rings;
    std::int32_t writePosition;
    std::int32_t taps[3];
    float lastUnisonDelay;

    NoteHoldStage input;  // the sustain pedal's hold stage
    float pitchTable[kNotes];
    std::uint8_t midiWire;

    Assignment assignments[kMaxAssignments];
    std::int32_t assignmentCount;
    std::uint8_t changed[kMaxVoices];
    std::int32_t largestBlock;  // the outlet buffers hold at least this many samples

    PolyvkeyFlavour flavour;
    std::int32_t outletsPerVoice;  // 3, or 4 with the general keyboard's note outlet
    // The general keyboard's own parameters.
    FloatParameter mixerTuningFine;
    FloatParameter masterTuningFine;
    FloatParameter masterTuningRef;
    DirectParameter bendActive;     // bend applies only while exactly 1
    DirectParameter bendSource;     // 1 wheel, 2 channel pressure, s >= 3 controller s - 3
    DirectParameter bendDirection;  // 7-bit sources: 0 upwards, 1 downwards, 2 centred
    // The MIDI input state filled from inlet 2, for the flavours that take their MIDI from a wire.
    struct MidiStateFree {
        void operator()(midi_input_state* state) const { midi_state_free(state); }
    };
    std::unique_ptr<midi_input_state, MidiStateFree> ownMidi;
};

PolyvkeyState& stateOf(module_record* record)
{
    return *module_state_as<PolyvkeyState>(record);
}

int valueOf(const IntParameter& parameter)
{
    return parameter.store.value;
}

// A float parameter's value held to its range: the store keeps what a value event or a text gives
// it, out of range or not a number, and that must not reach the outlets. Exponential parameters
// keep their "off" value 0.
float limited(const FloatParameter& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

float limited(const ExpParameter& parameter)
{
    return limit_or_low(parameter.value(), 0.0f, parameter.highest);
}

int unisonDivisor(int mode)
{
    return mode == 1 ? 2 : mode == 2 ? 4 : 1;
}

int divisorIndex(int mode)
{
    return mode == 1 ? 1 : mode == 2 ? 2 : 0;
}

float* gateOutlet(module_record* record, int voice)
{
    return module_get_output_buffer(record, stateOf(record).outletsPerVoice * voice + 1);
}

float* pitchOutlet(module_record* record, int voice)
{
    return module_get_output_buffer(record, stateOf(record).outletsPerVoice * voice + 2);
}

float* levelOutlet(module_record* record, int voice)
{
    return module_get_output_buffer(record, stateOf(record).outletsPerVoice * voice + 3);
}

void clearSamples(float* buffer, int n)
{
    if (buffer && n > 0)
        std::memset(buffer, 0, sizeof(float) * static_cast<std::size_t>(n));
}

float globalOffset(const PolyvkeyState& s)
{
    if (s.flavour.general) {
        // The general keyboard adds the fine tuning's modulation (octaves) and the mixer and master
        // fine tunings, less the master reference.
        // A modulation that is not a number counts as none; any other is held to the pitch range.
        const float m = modulator_offset(s.modulatedTuningFine);
        const float modulation = std::clamp(dsp::finite_or(m, 0.0f), -kPitchLimit, kPitchLimit);
        const float fine = limited(*s.tuningFine) + modulation +
                           limited(s.masterTuningFine) + limited(s.mixerTuningFine);
        return static_cast<float>(valueOf(s.semitoneDetune)) / 12.0f +
               (static_cast<float>(valueOf(s.octaveDetune)) + fine - limited(s.masterTuningRef));
    }
    return static_cast<float>(valueOf(s.octaveDetune)) + limited(*s.tuningFine) +
           static_cast<float>(valueOf(s.semitoneDetune)) / 12.0f;
}

// Wakes voice v's CPU time-saver record (when the graph attached a group). Audio thread.
void wakeVoice(PolyvkeyState& s, int voice)
{
    time_saver_wake_voice(s.timeSaver, voice);
}

void updateDelayTaps(PolyvkeyState& s)
{
    const std::int64_t d = platform::saturatingCast<std::int32_t>(limited(s.unisonDelay) * s.sampleRate);
    for (int k = 0; k < 3; ++k) {
        const std::int64_t position = (static_cast<std::int64_t>(s.writePosition) - (k + 1) * d) % kRingLength;
        s.taps[k] = static_cast<std::int32_t>(position < 0 ? position + kRingLength : position);
    }
    s.lastUnisonDelay = s.unisonDelay.value();
}

void clearRings(PolyvkeyState& s)
{
    if (void* block = s.rings.current())
        std::memset(block, 0, s.rings.currentSize());
}

// Picks the allocator of the voice_mode policy for the unison divisor; a new pick starts over with
// the voices it serves. Audio thread.
void selectStage(PolyvkeyState& s)
{
    const int mode = valueOf(s.unisonMode);
    const int index = divisorIndex(mode);
    VoiceAllocator* pick = nullptr;
    switch (valueOf(s.voiceMode)) {
    case kHighNotePriority: pick = s.high[index].get(); break;
    case kLowNotePriority: pick = s.low[index].get(); break;
    default: pick = s.optimal[index].get(); break;
    }
    if (pick != s.current) {
        pick->setVoiceCount(s.voicesInUse / unisonDivisor(mode));
        s.current = pick;
    }
}

// The voices in use for the unison mode and polyphony. Audio thread.
void checkMode(module_record* record, PolyvkeyState& s)
{
    const int mode = valueOf(s.unisonMode);
    if (!(mode == 2 && s.voicesInUse <= 3)) {
        const int wanted = std::max(1, valueOf(s.polyphony) + 2);
        if (wanted < s.voicesInUse && mode <= 1)
            s.voicesInUse = wanted;
        return;
    }
    if (s.capacity < 4) {
        s.unisonMode.setValue(1.0f);
        module_report_parameter(record, kUnisonModeId);
    } else {
        s.voicesInUse = 4;
    }
}

// The reference frequency shown in digits 20..24: thousands, hundreds, tens, units, tenths of Hz.
void updateFrequencyDisplay(module_record* record, PolyvkeyState& s)
{
    const int reference = std::clamp(valueOf(s.tuningNoteRef), 0, kNotes - 1);
    const double f = static_cast<double>(kMiddleC) *
                     std::exp2(static_cast<double>(s.pitchTable[reference]) + static_cast<double>(limited(*s.tuningFine)));
    std::int32_t k = platform::saturatingCast<std::int32_t>(f);
    std::int32_t t = platform::saturatingCast<std::int32_t>(10.0 * (f - k));
    if (f - k - t / 10.0 > 0.05) {
        if (++t == 10) {
            t = 0;
            ++k;
        }
    }
    const std::int32_t values[5] = {k / 1000, (k % 1000) / 100, (k % 100) / 10, k % 10, t};
    for (int i = 0; i < 5; ++i)
        s.digits[i].setValue(static_cast<float>(values[i]));
    for (int i = 0; i < 5; ++i)
        module_report_parameter(record, kFirstDigitId + i);
}

void polyphonyChanged(module_record* record, PolyvkeyState& s)
{
    s.voicesInUse = std::clamp(valueOf(s.polyphony) + 2, 1, s.capacity);
    checkMode(record, s);
    const int divisor = unisonDivisor(valueOf(s.unisonMode));
    s.current->setVoiceCount(s.voicesInUse / divisor);
    s.activeVoices = s.voicesInUse / divisor;
    s.refreshRequested = 1;
    // Buffers are at least as long as the longest block seen so far; the cleared gates end the
    // voices that are no longer served.
    const int samples = std::min(kPolyphonyClearSamples, s.largestBlock);
    for (int v = s.voicesInUse; v < s.capacity; ++v)
        clearSamples(gateOutlet(record, v), samples);
}

// Asks early for the unison rings of the voices in use, so that they are likely there by the block
// that first needs them (renderUnison asks again, for the exact size, when they are not).
void askForRings(PolyvkeyState& s)
{
    const int mode = valueOf(s.unisonMode);
    if (mode != 1 && mode != 2)
        return;
    const int primaries = std::max(1, s.voicesInUse / unisonDivisor(mode));
    s.rings.acquire(static_cast<std::size_t>(primaries) * kRingBytesPerPrimaryVoice);
}

// Parameter changes; mode 0 at registration, 1 after a load, 2 after a live event. Audio thread
// (or the control thread during construction and loads).
void notify(module_record* record, int id, int mode)
{
    PolyvkeyState& s = stateOf(record);
    switch (id) {
    case kTuningFineId:
        updateFrequencyDisplay(record, s);
        break;
    case PolyvkeyArpeggiator::kLatch:
        if (valueOf(s.arp.latch) == 0)
            s.arp.latchRelease = 0;
        break;
    case kBendRangeId:
        if (mode == kNotifyFromEvent)
            s.bendRange = limited(s.bendRangeParameter);
        break;
    case kPolyphonyId:
        if (mode == kNotifyFromEvent)
            polyphonyChanged(record, s);
        askForRings(s);
        break;
    case kUnisonModeId:
        askForRings(s);
        break;
    case kAltUnisonOnId:
    case kAltUnisonModeId:
        s.unisonMode.setValue(valueOf(s.altUnisonOn) > 0 ? static_cast<float>(valueOf(s.altUnisonMode) + 1) : 0.0f);
        askForRings(s);
        break;
    default:
        break;
    }
}

// A version 1 text kept the tuning as the frequency of A (tuning_int + tuning_dec / 100 Hz); it
// becomes octave, semitone and fine detune around middle C's equal temperament. Control thread.
void convertVersion1Tuning(module_record* record, PolyvkeyState& s)
{
    s.tuningType.setValue(0.0f);
    notify(record, kTuningTypeId, kNotifyFromText);
    s.tuningNoteRef.setValue(60.0f);
    notify(record, kTuningNoteRefId, kNotifyFromText);
    s.tuningFine->setValue(0.0f);
    notify(record, kTuningFineId, kNotifyFromText);

    const double hz = static_cast<double>(valueOf(s.tuningInt)) + static_cast<double>(valueOf(s.tuningDec)) / 100.0;
    const double d = std::log2(hz / 440.0);
    const double sign = d < 0.0 ? -1.0 : 1.0;
    const double distance = std::fabs(d);
    double octaves = std::floor(distance);
    double semitones = std::floor((distance - octaves) * 12.0);
    double fine = distance - octaves - semitones / 12.0;
    if (fine > 1.0 / 24.0) {
        fine -= 1.0 / 12.0;
        semitones += 1.0;
    }
    s.tuningFine->setValue(static_cast<float>(sign * fine));
    notify(record, kTuningFineId, kNotifyFromText);

    int o = static_cast<int>(sign * octaves);
    int st = static_cast<int>(sign * semitones);
    const int semitoneDetune = valueOf(s.semitoneDetune);
    while (st + semitoneDetune > 12) {
        st -= 12;
        ++o;
    }
    while (st + semitoneDetune < -12) {
        st += 12;
        --o;
    }
    s.semitoneDetune.setValue(static_cast<float>(st + semitoneDetune));
    const int octaveDetune = valueOf(s.octaveDetune);
    if (valueOf(s.semitoneDetune) == 12 && octaveDetune + o < 3) {
        s.semitoneDetune.setValue(0.0f);
        ++o;
    } else if (valueOf(s.semitoneDetune) == -12 && octaveDetune + o > -3) {
        s.semitoneDetune.setValue(0.0f);
        --o;
    }
    notify(record, kSemitoneDetuneId, kNotifyFromText);
    s.octaveDetune.setValue(static_cast<float>(octaveDetune + o));
    notify(record, kOctaveDetuneId, kNotifyFromText);
    for (int id : {kTuningTypeId, kTuningNoteRefId, kTuningFineId, kSemitoneDetuneId, kOctaveDetuneId})
        module_report_parameter(record, id);
}

// The engine's parameter loader, then the conversion of older texts. Control thread.
int loadParameters(module_record* record, std::istream& input)
{
    PolyvkeyState& s = stateOf(record);
    const int result = s.savedLoader ? s.savedLoader(record, input) : 0;
    if (module_get_loaded_version(record) < 2)
        convertVersion1Tuning(record, s);
    return result;
}

// --- Block processing ---

void addAssignment(PolyvkeyState& s, std::int32_t time, std::int32_t note, std::int32_t velocity, std::int32_t voice)
{
    if (voice < 0 || voice >= s.activeVoices || s.assignmentCount >= kMaxAssignments)
        return;
    s.assignments[s.assignmentCount++] = Assignment{time, note, velocity, voice};
    s.changed[voice] = 1;
}

void assignPoly(PolyvkeyState& s, std::int32_t time, std::int32_t note, std::int32_t velocity)
{
    VoiceAllocator* allocator = s.current;
    if (velocity == 0) {
        addAssignment(s, time, note, 0, allocator->noteOff(note));
        return;
    }
    if (s.newVoiceForRestrike && allocator->isNoteActive(note)) {
        // The re-struck note moves on; its old voice gets a note-off and rings out.
        const std::int32_t old = allocator->voiceOfNote(note);
        allocator->noteOff(note);
        const std::int32_t voice = allocator->noteOnAvoiding(note, old);
        if (old >= 0 && old != voice)
            addAssignment(s, time, note, 0, old);
        addAssignment(s, time, note, velocity, voice);
        return;
    }
    addAssignment(s, time, note, velocity, allocator->noteOn(note));
}

void assignMono(PolyvkeyState& s, std::int32_t time, std::int32_t note, std::int32_t velocity)
{
    s.monoVelocity[note] = velocity;
    s.monoAge[note] = velocity > 0 ? ++s.monoAgeCounter : 0;
    std::int32_t candidate = -1;
    switch (valueOf(s.voiceMode)) {
    case kHighNotePriority:
        for (int m = kNotes - 1; m >= 0 && candidate < 0; --m)
            if (s.monoVelocity[m] > 0)
                candidate = m;
        break;
    case kLowNotePriority:
        for (int m = 0; m < kNotes && candidate < 0; ++m)
            if (s.monoVelocity[m] > 0)
                candidate = m;
        break;
    case kOptimal: {
        std::int32_t oldest = 0;
        for (int m = 0; m < kNotes; ++m) {
            if (s.monoVelocity[m] > 0 && s.monoAge[m] > oldest) {
                oldest = s.monoAge[m];
                candidate = m;
            }
        }
        if (candidate >= 0)
            s.monoAgeCounter = oldest;
        break;
    }
    default:
        break;
    }
    if (candidate < 0) {
        addAssignment(s, time, s.lastMonoNote, 0, 0);
        s.lastMonoNote = -1;
    } else if (candidate != s.lastMonoNote) {
        addAssignment(s, time, candidate, s.monoVelocity[candidate], 0);
        s.lastMonoNote = candidate;
    }
}

// Turns the block's note events into voice assignments. `origin` is the time of the block's first
// sample on the events' axis. Audio thread.
void assignVoices(PolyvkeyState& s, const NoteEvent* events, std::int32_t count, std::int32_t origin, int n)
{
    const bool poly = valueOf(s.monoPoly) == 1;
    for (std::int32_t k = 0; k < count && s.assignmentCount < kMaxAssignments; ++k) {
        const NoteEvent& event = events[k];
        if (event.time >= origin + n)
            break;
        if (event.key < 0 || event.key >= kNotes)
            continue;
        // An event timed before the block takes effect at its first sample.
        const std::int32_t time = std::max(0, event.time - origin);
        if (poly)
            assignPoly(s, time, event.key, event.velocity);
        else
            assignMono(s, time, event.key, event.velocity);
    }
}

void panic(PolyvkeyState& s)
{
    for (int v = 0; v < s.voicesInUse; ++v) {
        if (s.voices[v].gate != 0.0f) {
            s.voices[v].gate = 0.0f;
            s.changed[v] = 1;
        }
    }
    for (int k = 0; k < 3; ++k) {
        s.high[k]->releaseAll();
        s.low[k]->releaseAll();
        s.optimal[k]->releaseAll();
    }
    s.input.reset();
    s.arp.reset();
    s.lastMonoNote = -1;
    s.monoAgeCounter = 0;
    std::memset(s.monoVelocity, 0, sizeof s.monoVelocity);
    std::memset(s.monoAge, 0, sizeof s.monoAge);
}

// A note starts on voice v: gap, pitch by the tuning, velocity level.
void startNote(PolyvkeyState& s, int v, const Assignment& a, float offset)
{
    Voice& voice = s.voices[v];
    wakeVoice(s, v);
    float jitter = 0.0f;
    if (s.flavour.onTimeGates) {
        // The gate rises at the event on a silent voice; a sounding one closes for the short gap,
        // showing its previous pitch until the new note's gate rises. A voice whose note-off came
        // in this very sample (a key struck again under the pedal) still sounds at its outlet, so
        // that the re-strike reaches the envelopes.
        const bool sounding = voice.gate != 0.0f || voice.lastWrittenGate != 0.0f;
        voice.gap = sounding ? kSilentVoiceGap : 0;
        voice.heldPitch = voice.pitch;
    } else if (voice.gate != 0.0f && valueOf(s.monoPoly) == 1) {
        if (s.smoothRestrikeVelocity && s.input.hold) {
            voice.gap = platform::saturatingCast<std::int32_t>(s.sampleRate * kHeldStealGapSeconds);
            jitter = static_cast<float>(platform::random15()) * kHeldStealPitchJitter;
        } else {
            voice.gap = kStolenVoiceGap;
        }
    } else {
        voice.gap = kSilentVoiceGap;
    }
    // One draw per note-on whatever the tuning type, so the random sequence does not depend on it.
    const int r = platform::random15();
    float p = s.pitchTable[a.note] + jitter;
    if (valueOf(s.tuningType) == 0) {
        const float reference = s.pitchTable[std::clamp(valueOf(s.tuningNoteRef), 0, kNotes - 1)];
        p = (p - reference) * limited(s.stretch) + reference + limited(s.error) * static_cast<float>(r) / 32768.0f;
    }
    voice.pitch = std::clamp(p + offset, -kPitchLimit, kPitchLimit);
    voice.level = std::pow(static_cast<float>(a.velocity) / 128.0f, limited(s.velocityCurve));
    voice.note = a.note;
    voice.gate = 1.0f;
}

void renderUnchanged(module_record* record, PolyvkeyState& s, int v, int n)
{
    Voice& voice = s.voices[v];
    // The outlets already hold this voice's unchanged values for the whole block.
    if (voice.idle && voice.writtenLength >= n)
        return;
    float* gate = gateOutlet(record, v);
    float* pitch = pitchOutlet(record, v);
    float* level = levelOutlet(record, v);
    if (!gate || !pitch || !level)
        return;
    int i = voice.idle ? voice.writtenLength : 0;
    if (voice.gap > 0) {
        voice.idle = 0;
        voice.writtenLength = 0;
        const float shown = s.flavour.onTimeGates ? voice.heldPitch : voice.pitch;
        for (; i < n && voice.gap > 0; ++i, --voice.gap) {
            gate[i] = 0.0f;
            pitch[i] = shown;
            level[i] = voice.level;
        }
    } else {
        voice.idle = 1;
        voice.writtenLength = n;
    }
    if (i < n && voice.gate > 0.0f && voice.gate != voice.lastWrittenGate)
        wakeVoice(s, v);
    if (i < n)
        voice.lastWrittenGate = voice.gate;
    for (; i < n; ++i) {
        gate[i] = voice.gate;
        pitch[i] = voice.pitch;
        level[i] = voice.level;
    }
}

void renderChanged(module_record* record, PolyvkeyState& s, int v, int n, float offset)
{
    Voice& voice = s.voices[v];
    float* gate = gateOutlet(record, v);
    float* pitch = pitchOutlet(record, v);
    float* level = levelOutlet(record, v);
    std::int32_t next = 0;
    for (int i = 0; i < n; ++i) {
        while (next < s.assignmentCount) {
            const Assignment& a = s.assignments[next];
            if (a.voice != v) {
                ++next;
                continue;
            }
            if (a.time > i)
                break;
            if (a.velocity == 0) {
                voice.gate = 0.0f;
                voice.gap = 0;
            } else {
                startNote(s, v, a, offset);
            }
            ++next;
        }
        float g = voice.gate;
        float p = voice.pitch;
        if (voice.gap > 0) {
            g = 0.0f;
            if (s.flavour.onTimeGates)
                p = voice.heldPitch;
            --voice.gap;
        } else {
            // With on-time gates the note-on itself woke the voice.
            if (voice.gate > 0.0f && voice.gate != voice.lastWrittenGate && !s.flavour.onTimeGates)
                wakeVoice(s, v);
            voice.lastWrittenGate = voice.gate;
        }
        if (gate && pitch && level) {
            gate[i] = g;
            pitch[i] = p;
            level[i] = voice.level;
        }
    }
    voice.idle = 0;
}

void applyBend(module_record* record, PolyvkeyState& s, int bend, int n)
{
    const float target = static_cast<float>(bend - kBendCentre) / static_cast<float>(kBendCentre) * s.bendRange;
    if (bend == kBendCentre && s.bendCurrent == 0.0f && s.bendTarget == 0.0f)
        return;
    // A new target is taken only between glides.
    if (target != s.bendTarget && s.bendStepsLeft < 1 && std::fabs(target - s.bendTarget) > kBendStepEpsilon) {
        s.bendTarget = target;
        if (target == s.bendCurrent) {
            s.bendStepsLeft = 0;
        } else {
            s.bendStepsLeft = s.bendGlideLength;
            s.bendIncrement = (target - s.bendCurrent) / static_cast<float>(s.bendGlideLength);
        }
    }
    float* pitch[kMaxVoices];
    for (int v = 0; v < s.activeVoices; ++v) {
        pitch[v] = pitchOutlet(record, v);
        s.voices[v].idle = 0;
    }
    for (int i = 0; i < n; ++i) {
        for (int v = 0; v < s.activeVoices; ++v) {
            if (pitch[v])
                pitch[v][i] += s.bendCurrent;
        }
        if (s.bendStepsLeft > 0) {
            s.bendCurrent = s.bendStepsLeft == 1 ? s.bendTarget : s.bendCurrent + s.bendIncrement;
            --s.bendStepsLeft;
        }
    }
}

// The pitch offset of the unison copies (octaves). The general keyboard adds its modulation on an
// exponential curve (0 adds nothing, 1 adds an octave) and holds the sum to the parameter's range.
float unisonCopyDetune(const PolyvkeyState& s)
{
    const float detune = limited(*s.unisonDetune);
    if (!s.flavour.general)
        return detune;
    const double m = modulator_offset(s.modulatedUnisonDetune);
    const auto k = static_cast<float>(std::pow(39601.010569977, m) * 2.5252518512158084e-5 - 2.5252518512158e-5);
    return limit_or_low(detune + k, 0.001f, 1.0f);
}

void renderUnison(module_record* record, PolyvkeyState& s, int n)
{
    const int mode = valueOf(s.unisonMode);
    if (mode != 1 && mode != 2)
        return;
    const int copies = mode == 1 ? 1 : 3;
    const float detune = unisonCopyDetune(s);
    const float pitchOffsets[3] = {detune, -detune, 2.0f * detune};
    auto* block = static_cast<float*>(
        s.rings.acquire(static_cast<std::size_t>(std::max(s.activeVoices, 1)) * kRingBytesPerPrimaryVoice));
    if (!block) {
        // The rings are on their way: the copies stay closed until they arrive.
        for (int copy = s.activeVoices; copy < s.capacity; ++copy)
            clearSamples(gateOutlet(record, copy), n);
        return;
    }
    for (int e = 0; e < s.activeVoices; ++e) {
        float* rings[3];
        for (int k = 0; k < 3; ++k)
            rings[k] = block + (3 * static_cast<std::size_t>(e) + static_cast<std::size_t>(k)) * kRingLength;
        const float* sources[3] = {gateOutlet(record, e), pitchOutlet(record, e), levelOutlet(record, e)};
        for (int k = 0; k < 3; ++k) {
            if (!sources[k])
                continue;
            float* ring = rings[k];
            for (int i = 0; i < n; ++i)
                ring[(s.writePosition + i) & kRingMask] = sources[k][i];
        }
        for (int c = 0; c < copies; ++c) {
            const int copy = (c + 1) * s.activeVoices + e;
            if (copy >= s.capacity)
                break;
            float* gate = gateOutlet(record, copy);
            float* pitch = pitchOutlet(record, copy);
            float* level = levelOutlet(record, copy);
            const std::int32_t tap = s.taps[c];
            const float* r0 = rings[0];
            const float* r1 = rings[1];
            const float* r2 = rings[2];
            for (int i = 0; i < n; ++i) {
                const std::int32_t p = (tap + i) & kRingMask;
                if (gate)
                    gate[i] = r0[p];
                if (pitch)
                    pitch[i] = r1[p] + pitchOffsets[c];
                if (level)
                    level[i] = r2[p];
            }
            time_saver_voice_group* group = s.timeSaver;
            if (group && e < group->counter.limit && e < kTimeSaverVoiceRecords && group->records[e].awake &&
                copy < kTimeSaverVoiceRecords && !group->records[copy].awake)
                wakeVoice(s, copy);
        }
    }
    s.writePosition = (s.writePosition + n) & kRingMask;
    for (std::int32_t& tap : s.taps)
        tap = (tap + n) & kRingMask;
}

// The 14-bit bend value the keyboard follows (8192 = none). The general keyboard can switch bend
// off or take it from the channel pressure or a controller, mapped upwards, downwards or around
// the centre; its values are held to the 14-bit range. Audio thread.
int bendValue(const PolyvkeyState& s, const midi_channel_state* channel)
{
    if (!channel)
        return kBendCentre;
    if (!s.flavour.general)
        return channel->pitch;
    if (s.bendActive.value != 1.0f)
        return kBendCentre;
    const auto source = platform::saturatingCast<std::int32_t>(s.bendSource.value);
    if (source == 1)
        return channel->pitch;
    double x = 0.0;
    if (source == 2)
        x = channel->after_touch;
    else if (source >= 3 && source - 3 < kMidiControllerSlots)
        x = channel->controller_values[source - 3];
    double bend = 0.0;
    switch (platform::saturatingCast<std::int32_t>(s.bendDirection.value)) {
    case 0: bend = x / 127.0 * 8191.0 + kBendCentre; break;
    case 2:
        if (x == 64.0)
            bend = kBendCentre;
        else if (x < 64.0)
            bend = -8192.0 * (1.0 - x / 63.0) + kBendCentre;
        else
            bend = (x - 64.0) * 8192.0 / 63.0 + kBendCentre;
        break;
    default: bend = x / 127.0 * -8192.0 + kBendCentre; break;
    }
    // A controller at 127 centred would give 16384, one above what a wheel can send.
    return std::clamp(platform::saturatingCast<std::int32_t>(bend), 0, kMaxBend);
}

// The general keyboard's note outlets: one event per assignment of the block, on its voice's
// outlet. Audio thread.
void sendNoteEvents(module_record* record, const PolyvkeyState& s)
{
    for (std::int32_t k = 0; k < s.assignmentCount; ++k) {
        const Assignment& a = s.assignments[k];
        if (a.note < 0 || a.note >= kNotes)
            continue;  // a mono release with no note sounding
        if (CMidiEventBuffer* out = module_get_midi_output_buffer(record, s.outletsPerVoice * a.voice + 4))
            out->addEvent(static_cast<std::uint32_t>(a.time), 0x90, static_cast<std::uint8_t>(a.note),
                          static_cast<std::uint8_t>(a.velocity));
    }
}

// The wire flavours fill their own MIDI input state from inlet 2's events of this block; event times
// then count from the block start. Audio thread.
void refillFromInlet(module_record* record, PolyvkeyState& s, int n)
{
    midi_input_state* state = s.ownMidi.get();
    midi_state_reset(state);
    if (const CMidiEventBuffer* events = module_get_midi_input_buffer(record, 2)) {
        for (std::uint64_t i = 0; i < events->count(); ++i) {
            const MidiEvent& e = events->getEvent(i);
            if (e.time >= static_cast<std::uint32_t>(n))
                break;
            if (s.flavour.midiSource == PolyvkeyFlavour::MidiSource::Slot0Inlet)
                midi_state_add_event_slot0(state, e);
            else
                midi_state_add_event(state, e);
        }
    }
    s.readCursor = 0;
    s.blockTime = 0;
}

// Audio thread, real-time safe.
void process(module_record* record, int n)
{
    PolyvkeyState& s = stateOf(record);
    if (n <= 0)
        return;
    s.largestBlock = std::max(s.largestBlock, n);
    std::memset(s.changed, 0, sizeof s.changed);
    s.assignmentCount = 0;
    if (s.ownMidi)
        refillFromInlet(record, s, n);

    if (!s.midi) {
        for (int v = 0; v < s.activeVoices; ++v) {
            clearSamples(gateOutlet(record, v), n);
            clearSamples(pitchOutlet(record, v), n);
            clearSamples(levelOutlet(record, v), n);
            s.voices[v].idle = 0;
        }
    } else {
        // Per-note pitch events: 0xF0 0x80 <note> with the note's offset from equal temperament
        // (octaves) as the event's value.
        const CMidiEventBuffer& events = s.midi->events;
        for (std::uint64_t i = 0; i < events.count(); ++i) {
            const MidiEvent& e = events.getEvent(i);
            if (e.status == 0xF0 && e.data1 == 0x80 && e.data2 < kNotes && std::isfinite(e.value))
                s.pitchTable[e.data2] = static_cast<float>(e.data2 - 60) / 12.0f + e.value;
        }

        const midi_channel_state* channel = midi_state_get_channel_state(s.midi, s.channel);
        const NoteEvent* notes = channel ? channel->notes : nullptr;
        const std::int32_t noteCount = channel ? channel->note_count : 0;
        const bool pedal = channel && channel->damper_on;
        const bool allNotesOff = channel && channel->all_notes_off == 1;
        const int bend = bendValue(s, channel);

        if (valueOf(s.voiceMode) != s.lastVoiceMode) {
            selectStage(s);
            s.lastVoiceMode = valueOf(s.voiceMode);
        }

        PolyvkeyArpeggiator::processInputEvents(s.input, pedal && valueOf(s.doHoldPedal) > 0, notes, noteCount,
                                                s.readCursor, s.blockTime, n, false, !s.newVoiceForRestrike,
                                                s.smoothRestrikeVelocity != 0);
        const NoteEvent* played = s.input.events;
        std::int32_t playedCount = s.input.count;
        std::int32_t origin = s.blockTime;

        const std::uint8_t arpWanted = valueOf(s.arpActive) > 0 ? 1 : 0;
        if (arpWanted != s.arpOn) {
            s.arpOn = arpWanted;
            std::memset(s.arp.held, 0, sizeof s.arp.held);
            for (std::int32_t& state : s.arp.latchStage.state)
                state = kNoteOff;
            s.arp.latchStage.keysDown = 0;
            s.arp.currentNote = 0;
            s.arp.currentVelocity = 0;
            s.arp.found = 0;
            s.arp.heldCount = 0;
            std::memset(s.monoVelocity, 0, sizeof s.monoVelocity);
            s.refreshRequested = 1;
        }

        if (valueOf(s.unisonMode) != s.lastUnisonMode) {
            for (int v = 0; v < s.capacity; ++v)
                clearSamples(gateOutlet(record, v), n);
            checkMode(record, s);
            selectStage(s);
            s.activeVoices = s.voicesInUse / unisonDivisor(valueOf(s.unisonMode));
            if (valueOf(s.unisonMode) == 0)
                s.rings.release();
            s.refreshRequested = 1;
            s.lastUnisonMode = valueOf(s.unisonMode);
        }

        if (valueOf(s.arpActive) > 0) {
            std::int32_t cursor = 0;
            s.arp.process(played, cursor, playedCount, module_get_input_buffer(record, 1), s.blockTime, n, pedal);
            played = s.arp.output;
            playedCount = s.arp.outputCount;
            origin = 0;
        }

        if ((allNotesOff && !s.resetDone) || valueOf(s.monoPoly) != s.lastMonoPoly || s.refreshRequested)
            panic(s);

        assignVoices(s, played, playedCount, origin, n);

        const float offset = globalOffset(s);
        if (offset != s.lastGlobalOffset) {
            for (int v = 0; v < s.activeVoices; ++v) {
                s.voices[v].pitch += offset - s.lastGlobalOffset;
                s.voices[v].idle = 0;
            }
            s.lastGlobalOffset = offset;
        }

        if (s.unisonDelay.value() != s.lastUnisonDelay)
            updateDelayTaps(s);
        if (s.flavour.general)
            sendNoteEvents(record, s);

        for (int v = 0; v < s.activeVoices; ++v) {
            if (s.changed[v])
                renderChanged(record, s, v, n, offset);
            else
                renderUnchanged(record, s, v, n);
        }

        applyBend(record, s, bend, n);
        renderUnison(record, s, n);

        if (record->listener) {
            const std::int32_t shown =
                valueOf(s.arpActive) > 0 ? s.arp.displayedStep() : PolyvkeyArpeggiator::kNoStep;
            if (shown != valueOf(s.arp.currentStepDisplay)) {
                s.arp.currentStepDisplay.setValue(static_cast<float>(shown));
                module_report_parameter(record, PolyvkeyArpeggiator::kCurrentStep);
            }
        }
    }

    s.blockTime += n;
    s.lastMonoPoly = valueOf(s.monoPoly);
    s.refreshRequested = 0;
    s.resetDone = 0;
}

void tick(module_record*) {}

// Audio thread between blocks, or control thread.
void reset(module_record* record)
{
    PolyvkeyState& s = stateOf(record);
    clearRings(s);
    s.writePosition = 0;
    updateDelayTaps(s);
    s.resetDone = 1;
    bool sounding = false;
    if (valueOf(s.arpActive) > 0) {
        for (std::int32_t velocity : s.arp.held)
            sounding = sounding || velocity != 0;
    }
    if (valueOf(s.monoPoly) == 1) {
        for (int note = 0; note < kNotes; ++note)
            sounding = sounding || s.current->isNoteActive(note);
    } else {
        for (std::int32_t velocity : s.monoVelocity)
            sounding = sounding || velocity != 0;
    }
    if (sounding)
        s.refreshRequested = 1;
}

int canDo(module_record* record, int code)
{
    const PolyvkeyState& s = stateOf(record);
    // The wire flavours hear only their inlet: the graph does not count them among its MIDI modules.
    return code == kCapabilityMidiInput && !s.ownMidi ? s.channel + 1 : 0;
}

// Code 0: (midi_input_state*, int block time); code 6: (time_saver_voice_group*). Audio thread,
// before the block.
int dispatch(module_record* record, int code, ...)
{
    PolyvkeyState& s = stateOf(record);
    va_list args;
    va_start(args, code);
    int handled = 0;
    if (code == kCapabilityMidiInput && !s.ownMidi) {
        s.midi = va_arg(args, midi_input_state*);
        s.blockTime = va_arg(args, int);
        if (s.midi && s.autoChannel)
            s.channel = midi_state_is_omni(s.midi) ? kMidiOmniSlot : midi_state_get_channel(s.midi);
        s.readCursor = 0;
        handled = 1;
    } else if (code == kCapabilityVoiceTimeSaver) {
        s.timeSaver = va_arg(args, time_saver_voice_group*);
        handled = 1;
    }
    va_end(args);
    return handled;
}

int getMidiChannel(module_record* record)
{
    return stateOf(record).channel + 1;
}

// Moves the module to channel c (1..16, 17 omni) of the attached MIDI input state. Calls without a
// state or with another c are ignored. Control thread.
int setMidiChannel(module_record* record, int c)
{
    PolyvkeyState& s = stateOf(record);
    if (!s.midi || c < 1 || c > kHighestChannelField || c == s.channel + 1)
        return 0;
    midi_state_release_channel(s.midi, s.channel);
    s.channel = c - 1;
    midi_state_acquire_channel(s.midi, s.channel);
    return 0;
}

bool buildEngine(PolyvkeyState& s, int n)
{
    try {
        const int counts[3] = {n, n / 2, n / 4};
        for (int k = 0; k < 3; ++k) {
            s.high[k] = std::make_unique<t_VoiceAllocator<HighNotePriorityVoiceAgeManager>>(counts[k], n);
            s.low[k] = std::make_unique<t_VoiceAllocator<LowNotePriorityVoiceAgeManager>>(counts[k], n);
            s.optimal[k] = std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(counts[k], n);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    s.current = s.optimal[0].get();
    return true;
}

void initDirect(DirectParameter& parameter, int id, const char* name, float value)
{
    parameter.id = id;
    parameter.name = name;
    parameter.min = -1.7e38f;
    parameter.max = 1.7e38f;
    parameter.value = value;
    parameter.changed = true;
}

void registerParameters(module_record* record, PolyvkeyState& s, float bendRange)
{
    // The frequency display's digits: the first 0..15, the others 0..9. Voices in use are
    // polyphony + 2, at most the voice table.
    parameters_init({
        {s.digits[0], kFirstDigitId, 0.0f, 15.0f, 0.0f, "", UnitMidiValue},
        {s.digits[1], kFirstDigitId + 1, 0.0f, 9.0f, 0.0f, "", UnitMidiValue},
        {s.digits[2], kFirstDigitId + 2, 0.0f, 9.0f, 0.0f, "", UnitMidiValue},
        {s.digits[3], kFirstDigitId + 3, 0.0f, 9.0f, 0.0f, "", UnitMidiValue},
        {s.digits[4], kFirstDigitId + 4, 0.0f, 9.0f, 0.0f, "", UnitMidiValue},
        {s.tuningInt, kTuningIntId, 377.0f, 504.0f, 440.0f, "tuning_int", UnitMidiValue},
        {s.tuningDec, kTuningDecId, 0.0f, 99.0f, 0.0f, "tuning_dec", UnitMidiValue},
        {s.tuningType, kTuningTypeId, 0.0f, 1.0f, 0.0f, "tuning_type", UnitMidiValue},
        {s.tuningNoteRef, kTuningNoteRefId, 0.0f, 127.0f, 69.0f, "tuning_note_ref", UnitMidiValue},
        {*s.tuningFine, kTuningFineId, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "tuning_fine", UnitMidiValue},
        {s.octaveDetune, kOctaveDetuneId, -3.0f, 3.0f, 0.0f, "octave_detune", UnitMidiValue},
        {s.semitoneDetune, kSemitoneDetuneId, -12.0f, 12.0f, 0.0f, "semitone_detune", UnitMidiValue},
        {s.stretch, kStretchId, 0.992f, 1.008f, 1.0f, "stretch", UnitMidiValue},
        {s.error, kErrorId, 0.0f, 0.02f, 0.0f, "error", UnitMidiValue},
        {s.velocityCurve, kVelocityCurveId, 0.0f, 2.0f, 1.0f, "velocity_curve", UnitMidiValue},
        {s.monoPoly, kMonoPolyId, 0.0f, 1.0f, 1.0f, "mono_poly", UnitMidiValue},
        {s.voiceMode, kVoiceModeId, 0.0f, 2.0f, 2.0f, "voice_mode", UnitMidiValue},
        {s.arpActive, kArpActiveId, 0.0f, 1.0f, 0.0f, "arp_active", UnitOnOff},
        {s.unisonMode, kUnisonModeId, 0.0f, 2.0f, 0.0f, "unisson_mode", UnitMidiValue},
        {*s.unisonDetune, kUnisonDetuneId, 0.001f, 1.0f, 0.005f, "unisson_detune", UnitMidiValue},
        {s.unisonDelay, kUnisonDelayId, 0.002f, 0.1f, 0.005f, "unisson_delay", UnitMidiValue},
        {s.altUnisonOn, kAltUnisonOnId, 0.0f, 1.0f, 0.0f, "alt_unison_on", UnitMidiValue},
        {s.altUnisonMode, kAltUnisonModeId, 0.0f, 1.0f, 0.0f, "alt_unison_mode", UnitMidiValue},
        {s.doHoldPedal, kDoHoldPedalId, 0.0f, 1.0f, 1.0f, "do_hold_pedal", UnitMidiValue},
        {s.reserved, kReservedId, 0.0f, 1.0f, 0.0f, "", UnitMidiValue},
        {s.bendRangeParameter, kBendRangeId, 0.0f, 1.0f, bendRange, s.flavour.general ? "pitch_bend_range" : "",
         UnitMidiValue},
        {s.polyphony, kPolyphonyId, 0.0f, static_cast<float>(s.flavour.maxVoices - 2),
         static_cast<float>(s.capacity - 2), "polyphony", UnitMidiValue},
    });

    struct Entry {
        Parameter* parameter;
        int flags;
    };
    if (!s.flavour.general) {
        const Entry order[] = {
            {&s.digits[0], kParameterDisplayOnly}, {&s.digits[1], kParameterDisplayOnly},
            {&s.digits[2], kParameterDisplayOnly}, {&s.digits[3], kParameterDisplayOnly},
            {&s.digits[4], kParameterDisplayOnly}, {&s.tuningInt, kParameterNotWritten},
            {&s.tuningDec, kParameterNotWritten}, {&s.tuningType, 0}, {&s.tuningNoteRef, 0}, {s.tuningFine, 0},
            {&s.octaveDetune, 0}, {&s.semitoneDetune, 0}, {&s.stretch, 0}, {&s.error, 0}, {&s.velocityCurve, 0},
            {&s.monoPoly, 0}, {&s.voiceMode, 0}, {&s.arpActive, 0}, {&s.unisonMode, 0}, {s.unisonDetune, 0},
            {&s.unisonDelay, 0}, {&s.altUnisonOn, kParameterNotSaved}, {&s.altUnisonMode, kParameterNotSaved},
            {&s.doHoldPedal, 0}, {&s.reserved, 0}, {&s.polyphony, kParameterNotSaved},
            {&s.bendRangeParameter, kParameterNotSaved},
        };
        for (const Entry& entry : order)
            module_add_parameter(record, entry.parameter, entry.flags);
        return;
    }

    parameters_init({
        {s.mixerTuningFine, kMixerTuningFineId, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "mixer_tuning_fine", UnitMidiValue},
        {s.masterTuningFine, kMasterTuningFineId, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "master_tuning_fine", UnitMidiValue},
        {s.masterTuningRef, kMasterTuningRefId, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "master_tuning_ref", UnitMidiValue},
    });
    initDirect(s.bendActive, kBendActiveId, "pitch_bend_active", 1.0f);
    initDirect(s.bendSource, kBendSourceId, "pitch_wheel_midi_source", 1.0f);
    initDirect(s.bendDirection, kBendSourceDirectionId, "pitch_wheel_midi_source_direction", 1.0f);
    const Entry order[] = {
        {&s.arpActive, 0}, {&s.digits[0], kParameterDisplayOnly}, {&s.digits[1], kParameterDisplayOnly},
        {&s.digits[2], kParameterDisplayOnly}, {&s.digits[3], kParameterDisplayOnly},
        {&s.digits[4], kParameterDisplayOnly}, {&s.tuningInt, kParameterNotWritten},
        {&s.tuningDec, kParameterNotWritten}, {&s.tuningType, 0}, {&s.tuningNoteRef, 0}, {s.tuningFine, 0},
        {&s.mixerTuningFine, 0}, {&s.masterTuningFine, 0}, {&s.masterTuningRef, 0}, {&s.octaveDetune, 0},
        {&s.semitoneDetune, 0}, {&s.stretch, 0}, {&s.error, 0}, {&s.velocityCurve, 0}, {&s.monoPoly, 0},
        {&s.voiceMode, 0}, {&s.unisonMode, 0}, {s.unisonDetune, 0}, {&s.unisonDelay, 0},
        {&s.altUnisonOn, kParameterNotSaved}, {&s.altUnisonMode, kParameterNotSaved}, {&s.doHoldPedal, 0},
        {&s.reserved, 0}, {&s.polyphony, kParameterNotSaved}, {&s.bendRangeParameter, kParameterNotSaved},
        {&s.bendSource, 0}, {&s.bendActive, 0}, {&s.bendDirection, 0},
    };
    for (const Entry& entry : order)
        module_add_parameter(record, entry.parameter, entry.flags);
}

// The callbacks of every keyboard; its port counts follow its line. One that reads the graph's MIDI
// input state also answers for its channel.
constexpr RecordCallbacks kKeyboardCallbacks{.tick = tick, .process = process, .read_parameters = loadParameters,
                                             .dispatch = dispatch, .can_do = canDo, .reset = reset,
                                             .notify = notify};
constexpr RecordCallbacks kGraphChannelCallbacks{.set_midi_channel = setMidiChannel,
                                                 .get_midi_channel = getMidiChannel};

// The keyboard of the flavour from its init line, whatever the line holds. Control thread.
module_record* buildKeyboard(const PolyvkeyFlavour& flavour, const char* line)
{
    float rate = 0.0f;
    int channelHandling = 0;
    float bendRange = 0.0f;
    int channel = 0;
    int voices = 0;
    char name[64] = "";
    platform::scanC(line ? line : "", "%f %d %f %d %d %63s", &rate, &channelHandling, &bendRange, &channel, &voices, name);
    if (channelHandling != 1 && channel == 1)
        channel = 0;
    // The channel and the voice count size what the module touches (the MIDI state's slots, the
    // voice table, the outlets): values the line gives outside them are held to the nearest one.
    channel = std::clamp(channel, 0, kHighestChannelField);
    const int maxVoices = std::clamp(flavour.maxVoices, 1, kMaxVoices);
    voices = std::clamp(voices, 1, maxVoices);
    const bool wire = flavour.midiSource != PolyvkeyFlavour::MidiSource::Graph;
    if (wire)
        channel = kHighestChannelField;  // the omni slot of its own state
    const int outletsPerVoice = flavour.general ? 4 : 3;

    module_record* record =
        module_new<PolyvkeyState>(wire ? 2 : 1, outletsPerVoice * voices, flavour.typeName, name);
    if (!record)
        return nullptr;
    PolyvkeyState& s = stateOf(record);
    s.flavour = flavour;
    s.flavour.maxVoices = maxVoices;
    s.outletsPerVoice = outletsPerVoice;
    if (!buildEngine(s, voices)) {
        module_free_tree(record);
        return nullptr;
    }
    if (wire) {
        s.ownMidi.reset(midi_state_new());
        if (!s.ownMidi) {
            module_free_tree(record);
            return nullptr;
        }
        midi_state_set_omni(s.ownMidi.get(), true);
        module_set_event_input(record, 2);
    }
    if (flavour.general) {
        for (int v = 0; v < voices; ++v)
            module_set_event_output(record, outletsPerVoice * v + 4);
    }
    module_set_version(record, 2);

    s.sampleRate = rate;
    s.capacity = voices;
    s.voicesInUse = voices;
    s.activeVoices = voices;
    s.autoChannel = channel == 0 ? 1 : 0;
    s.channel = channel == 0 ? 0 : channel - 1;
    s.midi = s.ownMidi.get();
    for (Voice& voice : s.voices) {
        voice = Voice{};
        voice.note = -1;
    }
    s.newVoiceForRestrike = flavour.newVoiceForRestrike ? 1 : 0;
    s.smoothRestrikeVelocity = flavour.smoothRestrikeVelocity ? 1 : 0;
    s.onTimeGates = flavour.onTimeGates ? 1 : 0;
    s.midiWire = wire ? 1 : 0;
    s.lastMonoPoly = 1;
    s.lastVoiceMode = kOptimal;
    s.lastUnisonMode = 0;
    s.lastGlobalOffset = 0.0f;
    s.bendGlideLength = kBendGlideSamples;
    s.bendRange = bendRange;
    s.lastMonoNote = -1;
    for (int note = 0; note < kNotes; ++note)
        s.pitchTable[note] = static_cast<float>(note - 60) / 12.0f;
    s.input.init(rate);
    if (flavour.general) {
        s.tuningFine = &s.modulatedTuningFine;
        s.unisonDetune = &s.modulatedUnisonDetune;
    } else {
        s.tuningFine = &s.plainTuningFine;
        s.unisonDetune = &s.plainUnisonDetune;
    }

    s.savedLoader = record->read_parameters;
    record_type_install(record, kKeyboardCallbacks);
    if (!wire)
        record_type_install(record, kGraphChannelCallbacks);

    s.arp.initParameters(record, rate);
    registerParameters(record, s, bendRange);
    s.writePosition = 0;
    updateDelayTaps(s);
    return record;
}

} // namespace

module_record* newPmPolyvkeyModule(const PolyvkeyFlavour& flavour, const char* line)
{
    module_init_line common;
    if (!module_read_init_line_with_rate(flavour.typeName, line, common))
        return nullptr;
    return buildKeyboard(flavour, line);
}

// The electric piano keyboard has always taken any line, holding its fields to what exists.
module_record* tinewood_pm_polyvkey_new(const char* line)
{
    static constexpr PolyvkeyFlavour kPiano{tinewood_pm_polyvkey::kTypeId, kMaxVoices, true, true, false,
                                            PolyvkeyFlavour::MidiSource::Graph, false};
    return buildKeyboard(kPiano, line);
}

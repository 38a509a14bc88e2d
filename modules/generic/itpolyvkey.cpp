/*
 * Turns a MIDI channel into a bank of voices, each with a gate, pitch and velocity outlet, whose
 * pitches can glide toward tuning offsets that an ITVoiceAllocator computes for the held notes.
 * Each block, process first builds one entry list: every note event of the block with the voice
 * the allocator gives it, and a snapshot of all voices' offsets after each note (and at the block
 * start when depth or tuning on/off changed). It then walks that list per voice and sample to
 * drive gates, glides, vibrato and velocity. Pitch is in octaves from note 60. Settings reach
 * ITState through applyEvent, the saved text and its loader; create_itpolyvkey sizes the outlets
 * and the allocator from the init line's voice count.
 */
#include "modules/generic/keyboards.h"

#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/time_saver.h"
#include "engine/voice_allocator.h"
#include "modules/generic/midi_channel.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Size of the voice records and of each offset row; create_itpolyvkey holds the init line's count
// to 1..64.
constexpr int kMaxVoices = 64;
// Samples for which a started note's gate reads 0, so a voice that goes straight from one note to
// the next still shows a gap before its new gate.
constexpr std::int32_t kRetriggerGap = 16;
// One semitone in octaves (1/12); pitches are octaves from note 60, so note 72 gives 1.0.
constexpr float kSemitone = 0.083333336f;
// The allocator keeps tuning records only when its capacity exceeds its voice count: one spare.
struct TuningAllocator {
    explicit TuningAllocator(int voices) : allocator(voices, voices + 1), voices(voices) {}

    // Offsets (octaves) of every voice into `out`.
    void retune(float* out)
    {
        // computeTuning writes `voices` offsets at out; the rows passed in are kMaxVoices wide,
        // which holds any count create allows.
        VoiceTuningOffsets offsets;
        offsets.values = out;
        offsets.count = voices;
        allocator.computeTuning(&offsets);
    }

    ITVoiceAllocator allocator;
    int voices;
};

// A decibel-mapped setting: value = 10^((low + v x span / 120) / 20) for v of 0..127.
struct DbSetting {
    float low;
    float span;
    float value;

    // Worked example for tuningTime (low 0, span 73.9794): v 0 gives 1, v 64 gives 10^(39.456 /
    // 20) ≈ 94 and v 127 gives 10^(78.295 / 20) ≈ 8218.
    void set(float v) { value = std::pow(10.0f, (low + v * span * 0.008333334f) * 0.05f); }
    double midi() const { return (20.0 * std::log10(value) - low) * 127.0 / span + 0.5; }
    // lowest and highest equal set(0) and set(127), the bounds that loadParameters holds loaded
    // values to.
    float lowest() const { return std::pow(10.0f, low * 0.05f); }
    float highest() const { return std::pow(10.0f, (low + 127.0f * span * 0.008333334f) * 0.05f); }
};

enum : int {
    kTuningDepth = 10,
    kTuningTime = 11,
    kTuningError = 12,
    kTuningOn = 13,
    kLowestTempered = 20,
    kLowestMuted = 21,
    kVibratoOn = 30,
    kVibratoDepth = 31,
    kVibratoSpeed = 32,
    kVibratoError = 33,
    kVibratoDelay = 34,
    kVelocityCurve = 40,
};

struct Voice {
    std::int32_t note = -1;
    float gate = 0.0f;
    LinearRamp glide;  // pitch and its glide to the tuned target
    float velocity = 0.0f;
    // Samples of forced-zero gate still to come after a note start, counted down from
    // kRetriggerGap.
    std::int32_t countdown = 0;
    // vibratoAmplitude and vibratoRate scale depth and speed for the current note; vibratoPhase
    // runs over 0..1 per cycle; vibratoDelay is the samples left before vibrato may start.
    float vibratoAmplitude = 1.0f;
    float vibratoRate = 1.0f;
    float vibratoPhase = 0.0f;
    std::int32_t vibratoDelay = 0;
};

// One entry of the block: a note event of a voice or a retune with one offset per voice.
struct Entry {
    // Block sample time, compared unsigned against sampleTime plus the frame index.
    std::int32_t time;
    std::int32_t voice;     // -1 for a retune
    std::int32_t key;
    std::int32_t velocity;  // 0 for a note off
    // Row of ITState::retunes holding this entry's offset snapshot; -1 on note entries.
    std::int32_t retune;    // index into the retune offsets
};

// Each note can add its own entry and one retune, and one more retune may open the block when
// tuning changed; retunes has the matching kMidiMaxNotesPerBlock + 1 rows.
constexpr int kMaxEntries = 2 * kMidiMaxNotesPerBlock + 1;

struct ITState {
    MidiChannelBinding binding;
    float sampleRate = 0.0f;
    std::uint32_t sampleTime = 0;
    std::int32_t cursor = 0;
    std::int32_t voices = 1;
    Voice voice[kMaxVoices];
    std::uint8_t tuningOn = 0;
    float tuningDepth = 1.0f;
    // DbSetting values are in natural units: tuningError in cents, tuningTime and vibratoDelay in
    // milliseconds, vibratoSpeed in cycles per second, vibratoDepth in octaves at the vibrato
    // peak, vibratoError as a fraction. tuningError starts at 0, below the 0.1 that set(0) gives.
    DbSetting tuningError{-20.0f, 66.0206f, 0.0f};
    DbSetting tuningTime{0.0f, 73.9794f, 1000.0f};
    std::uint8_t lowestTempered = 0;
    std::uint8_t lowestMuted = 0;
    std::uint8_t vibratoOn = 0;
    DbSetting vibratoDepth{-73.6248f, 73.6248f, 1.0f / 120.0f};
    DbSetting vibratoSpeed{0.0f, 26.0206f, 2.0f};
    DbSetting vibratoError{-60.0f, 60.0f, 1.0f};
    DbSetting vibratoDelay{0.0f, 73.9794f, 0.0f};
    float velocityCurve = 1.0f;
    // Set by depth or on/off changes so the next block opens with a retune of every voice; a
    // lowestTempered change waits for the next retune.
    std::uint8_t tuningChanged = 0;
    float bendRange = 0.0f;
    LinearRamp bend;
    time_saver_voice_group* timeSaver = nullptr;
    std::unique_ptr<TuningAllocator> allocator;
    Entry entries[kMaxEntries];
    float retunes[kMidiMaxNotesPerBlock + 1][kMaxVoices];
};

ITState& stateOf(module_record* record)
{
    return *module_state_as<ITState>(record);
}

float random15()
{
    return static_cast<float>(platform::random15());
}

// Glide length in samples from tuningTime in milliseconds, truncated and saturated into int32:
// 48000 Hz and 1000 ms give 48000.
std::int32_t glideLength(const ITState& s)
{
    return platform::saturatingCast<std::int32_t>(std::trunc(s.sampleRate * s.tuningTime.value * 0.001f));
}

// Puts the voice on its untuned pitch at once (the retune that follows when tuning is on glides it
// to the tuned one), maps velocity through the curve ((64 / 128)^1 = 0.5, ^2 = 0.25), and restarts
// the retrigger gap and the vibrato phase.
void startNote(ITState& s, Voice& v, const Entry& e)
{
    v.note = e.key;
    v.glide.length = glideLength(s);
    v.glide.jumpTo(static_cast<float>(e.key - 60) * kSemitone);
    v.velocity = std::pow(static_cast<float>(e.velocity) / 128.0f, s.velocityCurve);
    v.countdown = kRetriggerGap;
    v.gate = 1.0f;
    v.vibratoPhase = 0.0f;
    const float error = s.vibratoError.value;
    // 6.1037019e-05 is 2/32767, so a draw of 0..32767 makes the bracketed factor run from -1 to 1
    // and each of rate, amplitude and delay vary by up to ±vibratoError of itself, each from its
    // own draw.
    v.vibratoRate = 1.0f + error * (random15() * 6.1037019e-05f - 1.0f);
    v.vibratoAmplitude = 1.0f + error * (random15() * 6.1037019e-05f - 1.0f);
    // The delay is truncated to whole milliseconds before it becomes samples: 250.7 ms at 48000 Hz
    // gives 250 ms, 12000 samples.
    const float delay = std::trunc(s.vibratoDelay.value * (1.0f + error * (random15() * 6.1037019e-05f - 1.0f)));
    v.vibratoDelay = platform::saturatingCast<std::int32_t>(std::trunc(delay * 0.001f * s.sampleRate));
}

// Moves a sounding voice toward its tuned pitch, the untuned pitch plus offset x depth; silent
// voices keep their glide as it is.
void retuneVoice(ITState& s, Voice& v, float offset, bool justStarted)
{
    if (v.gate == 0.0f)
        return;
    const float h = offset * s.tuningDepth + static_cast<float>(v.note - 60) * kSemitone;
    // Only on the first retune after a note start does the glide jump, to the target shifted by up
    // to ±tuningError cents (0.00083333335 is one cent in octaves, 5.0864184e-8 is 2/32767 of
    // one), so the note starts mistuned and glides in over glideLength; later retunes glide from
    // wherever the pitch is.
    if (justStarted) {
        const float e = s.tuningError.value;
        v.glide.length = glideLength(s);
        v.glide.jumpTo(h - e * 0.00083333335f + e * 5.0864184e-8f * random15());
    }
    v.glide.setTarget(h);
}

// Appends an entry with a fresh offset snapshot; with tuning off all offsets are 0, so the retune
// glides voices back to their untuned pitches. Returns -1 without adding anything when entries or
// retune rows are full, and callers carry on regardless.
int addRetune(ITState& s, int& entries, int& retunes, std::int32_t time)
{
    if (entries >= kMaxEntries || retunes > kMidiMaxNotesPerBlock)
        return -1;
    float* offsets = s.retunes[retunes];
    if (s.tuningOn) {
        // anchorLowest is refreshed from the panel flag before each computation.
        s.allocator->allocator.anchorLowest = s.lowestTempered;
        s.allocator->retune(offsets);
    }
    else
        std::fill_n(offsets, kMaxVoices, 0.0f);
    s.entries[entries++] = {time, -1, 0, 0, retunes++};
    return 0;
}

void process(module_record* record, int frames)
{
    ITState& s = stateOf(record);
    const midi_channel_state* c = s.binding.state();
    if (!c) {
        poly_keyboard_silence(record, s, frames);
        return;
    }
    // All notes off closes every gate and frees every voice before this block's notes are
    // assigned.
    if (c->all_notes_off) {
        for (int v = 0; v < s.voices; ++v)
            s.voice[v].gate = 0.0f;
        s.allocator->allocator.releaseAll();
    }
    int entries = 0;
    int retunes = 0;
    // Stamped with the block's first sample, so it applies at j 0 before any note of the block.
    if (s.tuningChanged) {
        addRetune(s, entries, retunes, static_cast<std::int32_t>(s.sampleTime));
        s.tuningChanged = 0;
    }
    const std::uint32_t end = s.sampleTime + static_cast<std::uint32_t>(frames);
    poly_keyboard_read_notes(s, *c, end, [&](const midi_note& n) {
        // Stops taking notes once one slot is left, so a note's own entry always fits; its retune
        // may then be dropped by addRetune.
        if (entries >= kMaxEntries - 1)
            return;
        // A voice of -1 means the note got none; with tuning on its retune is still taken.
        const std::int32_t v = poly_keyboard_voice(s, s.allocator->allocator, n);
        if (v >= 0)
            s.entries[entries++] = {n.time, v, n.key, n.velocity, -1};
        if (s.tuningOn)
            addRetune(s, entries, retunes, n.time);
    });
    // Read after the block's notes were assigned, so the mute follows the allocator's lowest voice
    // as it stands at block end, for the whole block.
    const int lowest = s.allocator->allocator.lowestIndex;
    for (int k = 0; k < s.voices; ++k) {
        Voice& v = s.voice[k];
        // Outlets are numbered from 1 in groups of three per voice: voice 0 uses 1, 2, 3 and voice
        // 1 uses 4, 5, 6.
        float* gate = module_get_output_buffer(record, 3 * k + 1);
        float* pitch = module_get_output_buffer(record, 3 * k + 2);
        float* velocity = module_get_output_buffer(record, 3 * k + 3);
        const bool muted = s.lowestMuted && k == lowest;
        int next = 0;
        for (int j = 0; j < frames; ++j) {
            const std::uint32_t now = s.sampleTime + static_cast<std::uint32_t>(j);
            bool startedNow = false;
            // Applies every entry due by this sample in list order; `next` persists across
            // samples, so each entry is visited once per voice.
            for (; next < entries && static_cast<std::uint32_t>(s.entries[next].time) <= now; ++next) {
                const Entry& e = s.entries[next];
                if (e.voice < 0) {
                    // startedNow is cleared after any retune, so only the first retune after this
                    // voice's note start jumps; entries of other voices in between leave it set.
                    retuneVoice(s, v, s.retunes[e.retune][k], startedNow);
                    startedNow = false;
                } else if (e.voice == k) {
                    // A note off only closes the gate; retunes then leave the voice alone until it
                    // starts again.
                    v.gate = 0.0f;
                    if (e.velocity > 0) {
                        startNote(s, v, e);
                        startedNow = true;
                    }
                }
            }
            float g = v.gate;
            // The retrigger gap and the mute of the lowest voice force the outlet to 0 without
            // touching v.gate.
            if (v.countdown > 0) {
                g = 0.0f;
                --v.countdown;
            } else if (muted) {
                g = 0.0f;
            }
            gate[j] = g;
            // The glide advances every sample, sounding or not.
            v.glide.advance();
            float p = v.glide.current;
            // Vibrato runs only while the outlet gate is open and the note's delay has run out; on
            // every other sample the delay counts down, the retrigger gap included.
            if (s.vibratoOn && g != 0.0f && v.vibratoDelay <= 0) {
                // Phase step is cycles per second over the sample rate, scaled per note: 5 Hz at
                // 48000 Hz with rate factor 1 adds about 0.000104.
                v.vibratoPhase += s.vibratoSpeed.value / s.sampleRate * v.vibratoRate;
                // Keeps the phase in (0, 1].
                while (v.vibratoPhase > 1.0f)
                    v.vibratoPhase -= 1.0f;
                const float m = v.vibratoPhase;
                // The cubic is 0 at phases 0, 0.5 and 1 and reaches about +1 near 0.211 and -1
                // near 0.789, one cycle of unit peak scaled by depth and the note's amplitude
                // factor.
                p += ((20.785267f * m - 31.177902f) * m + 10.392633f) * m * s.vibratoDepth.value * v.vibratoAmplitude;
            } else if (v.vibratoDelay > 0) {
                --v.vibratoDelay;
            }
            pitch[j] = p;
            velocity[j] = v.velocity;
        }
    }
    // The wheel is handled after the voices by the shared helper, given stride 3 between voice
    // groups.
    poly_keyboard_bend(record, s.bend, c->pitch, s.bendRange, s.voices, 3, frames);
    s.sampleTime = end;
}

// The six decibel-mapped ids; null for the rest, which callers then handle one by one.
DbSetting* dbSetting(ITState& s, int id)
{
    switch (id) {
    case kTuningTime: return &s.tuningTime;
    case kTuningError: return &s.tuningError;
    case kVibratoDepth: return &s.vibratoDepth;
    case kVibratoSpeed: return &s.vibratoSpeed;
    case kVibratoError: return &s.vibratoError;
    case kVibratoDelay: return &s.vibratoDelay;
    default: return nullptr;
    }
}

// Panel values are held to 0..127; not a number changes nothing.
int applyEvent(module_record* record, parameter_event* event)
{
    ITState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v) || std::isnan(v))
        return 0;
    // Decibel-mapped settings take the held value through set; the others map it linearly below.
    v = std::clamp(v, 0.0f, 127.0f);
    const int id = event->parameter_id;
    if (DbSetting* db = dbSetting(s, id)) {
        db->set(v);
        return 0;
    }
    switch (id) {
    // Depth and on/off changes mark tuningChanged so the next block retunes every voice; v 127
    // gives depth 1.
    case kTuningDepth: s.tuningDepth = v / 127.0f; s.tuningChanged = 1; break;
    case kTuningOn: s.tuningOn = v > 0.0f; s.tuningChanged = 1; break;
    case kLowestTempered: s.lowestTempered = v != 0.0f; break;
    case kLowestMuted: s.lowestMuted = v != 0.0f; break;
    case kVibratoOn: s.vibratoOn = v != 0.0f; break;
    // v 0, 64 and 127 give curve exponents 0, 1 and 1.984375.
    case kVelocityCurve: s.velocityCurve = (v - 64.0f) / 64.0f + 1.0f; break;
    default: break;
    }
    return 0;
}

// Reports each setting as a panel value, returning 1 for ids it does not know.
int getEvent(module_record* record, int id, parameter_event* out)
{
    ITState& s = stateOf(record);
    double midi = 0.0;
    if (const DbSetting* db = dbSetting(s, id))
        midi = db->midi();
    else if (id == kTuningDepth)
        midi = 127.0 * s.tuningDepth;
    else if (id == kTuningOn)
        midi = s.tuningOn;
    else if (id == kLowestTempered)
        midi = s.lowestTempered;
    else if (id == kLowestMuted)
        midi = s.lowestMuted;
    else if (id == kVibratoOn)
        midi = s.vibratoOn;
    else if (id == kVelocityCurve)
        midi = 64.0 * s.velocityCurve + 0.5;
    else
        return 1;
    module_fill_int_event(record, id, module_midi_report(midi), out);
    return 0;
}

// A saved-text key with its padding, written as it stands; the loader matches only the word
// between the leading space and the next space.
struct TextEntry {
    const char* label;
    int id;
};

constexpr TextEntry kText[] = {
    {" lowest_tempered   ", kLowestTempered}, {" lowest_muted      ", kLowestMuted},
    {" tuning_depth      ", kTuningDepth},    {" tuning_time       ", kTuningTime},
    {" tuning_error      ", kTuningError},    {" tuning_on_off     ", kTuningOn},
    {" vibrato_on_off    ", kVibratoOn},      {" vibrato_depth     ", kVibratoDepth},
    {" vibrato_speed     ", kVibratoSpeed},   {" vibrato_error     ", kVibratoError},
    {" vibrato_delay     ", kVibratoDelay},   {" velocity_curve    ", kVelocityCurve},
};

// The four on/off settings, stored as 0 or 1.
std::uint8_t* flagOf(ITState& s, int id)
{
    switch (id) {
    case kLowestTempered: return &s.lowestTempered;
    case kLowestMuted: return &s.lowestMuted;
    case kTuningOn: return &s.tuningOn;
    case kVibratoOn: return &s.vibratoOn;
    default: return nullptr;
    }
}

// Writes the twelve settings in kText order as stored values, not panel values: milliseconds,
// cents, octaves and factors, and flags as 0 or 1; the last branch is reached only by
// velocity_curve.
int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    ITState& s = stateOf(record);
    for (const TextEntry& t : kText) {
        double value = 0.0;
        if (const std::uint8_t* flag = flagOf(s, t.id))
            value = *flag;
        else if (const DbSetting* db = dbSetting(s, t.id))
            value = db->value;
        else if (t.id == kTuningDepth)
            value = s.tuningDepth;
        else
            value = s.velocityCurve;
        module_write_parameter_line(output, prefix, t.label, value);
    }
    return 0;
}

// Loaded values are held to the ranges the panel reaches; not a number is passed over.
int loadParameters(module_record* record, std::istream& input)
{
    ITState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    // Each pair is checked against every key; a name that matches none changes nothing.
    while (read_parameter_pair(input, name, value)) {
        float x = 0.0f;
        if (platform::scanC(value.text, "%f", &x) != 1 || std::isnan(x))
            continue;
        for (const TextEntry& t : kText) {
            const char* label = t.label + 1;
            const std::size_t length = std::strcspn(label, " ");
            if (std::strlen(name.text) != length || std::strncmp(name.text, label, length) != 0)
                continue;
            // Any value whose int32 conversion is nonzero sets the flag.
            if (std::uint8_t* flag = flagOf(s, t.id))
                *flag = platform::saturatingCast<std::int32_t>(x) != 0;
            else if (DbSetting* db = dbSetting(s, t.id))
                db->value = std::clamp(x, db->lowest(), db->highest());
            else if (t.id == kTuningDepth)
                s.tuningDepth = std::clamp(x, 0.0f, 1.0f);
            else
                s.velocityCurve = std::clamp(x, 0.0f, 1.984375f);
            // Loading depth or on/off retunes every voice at the next block, as a panel change
            // does.
            if (t.id == kTuningDepth || t.id == kTuningOn)
                s.tuningChanged = 1;
        }
    }
    // Every setting is reported after the text is read, whether or not it was in it, in the order
    // tuning depth, time, error, on/off, lowest tempered, lowest muted, then the vibrato settings
    // and the velocity curve.
    for (const TextEntry& t : {kText[2], kText[3], kText[4], kText[5], kText[0], kText[1], kText[6], kText[7], kText[8],
                               kText[9], kText[10], kText[11]})
        module_report_parameter(record, t.id);
    return 0;
}

// Does nothing; all the work is done per block in process.
void tick(module_record*) {}

// Its outlets are a group per voice: the count comes from the init line.
constexpr RecordCallbacks kCallbacks{
    .tick = tick, .process = process, .apply_parameter_event = applyEvent, .write_parameters = writeParameters,
    .read_parameters = loadParameters, .get_parameter_event = getEvent, .dispatch = poly_keyboard_dispatch<ITState>,
    .can_do = midi_channel_can_do<ITState>, .set_midi_channel = midi_channel_set<ITState>,
    .get_midi_channel = midi_channel_get<ITState>};

} // namespace

// Returns null when the shared init-line reader rejects the line or an allocation fails.
module_record* create_itpolyvkey(const char* line)
{
    module_init_line common;
    if (!module_read_init_line_with_rate(itpolyvkey::kTypeId, line, common))
        return nullptr;
    float rate = 0.0f;
    int block = 0;
    float bendRange = 0.0f;
    int channel = 0;
    int voices = 0;
    char name[64] = "";
    // Fields the line lacks keep their starting values, so a missing voice count stays 0 and is
    // then held to 1.
    platform::scanC(line, "%f %d %f %d %d %63s", &rate, &block, &bendRange, &channel, &voices, name);
    if (!std::isfinite(bendRange))
        bendRange = 0.0f;
    // The voice records are fixed: a count outside them is held to the nearest.
    voices = std::clamp(voices, 1, kMaxVoices);
    // No inlets and three outlets per voice.
    module_record* record = module_new<ITState>(0, 3 * voices, itpolyvkey::kTypeId, name);
    if (!record)
        return nullptr;
    ITState& s = stateOf(record);
    try {
        s.allocator = std::make_unique<TuningAllocator>(voices);
    } catch (const std::bad_alloc&) {
        module_free_tree(record);
        return nullptr;
    }
    s.voices = voices;
    s.sampleRate = rate;
    s.bendRange = bendRange;
    s.binding.setFromField(channel);
    // The wheel ramps over 800 samples; glides use 1000 samples until a note start sets their
    // length from tuningTime.
    s.bend.length = 800;
    for (Voice& v : s.voice)
        v.glide.length = 1000;
    record_type_install(record, kCallbacks);
    return record;
}

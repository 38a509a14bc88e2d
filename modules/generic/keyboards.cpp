/*
 * Builds four MIDI keyboard modules: keyboard and vkeyboard play one note at a time on a gate and
 * a pitch outlet (vkeyboard adds velocity), while polykey and polyvkey spread notes over up to 32
 * voices, each with gate, pitch and, for polyvkey, velocity. Every state starts with
 * KeyboardCommon, so one set of templated callbacks handles the stretch, error and velocity-curve
 * settings in Tuning, their saved text and reset requests for all four. The mono keyboards consume
 * notes sample by sample from a cursor that their dispatch restarts; the poly ones collect a
 * block's notes with the voices an allocator gives them, then walk those per voice. Pitch is in
 * octaves from note 60.
 */
#include "modules/generic/keyboards.h"

#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/time_saver.h"
#include "engine/voice_allocator.h"
#include "modules/generic/midi_channel.h"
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

// Samples for which a new note's gate reads 0, so a change of note shows a gap before the new
// gate.
constexpr std::int32_t kRetriggerGap = 16;
// The mono keyboards track up to four held keys; a fifth note on is dropped.
constexpr int kHeldKeys = 4;
// Size of the poly voice records; newPoly holds the init line's count to 1..32.
constexpr int kMaxVoices = 32;
constexpr float kSemitone = 0.083333336f;

enum : int { kStretch = 2, kError = 3, kVelocityCurve = 4 };

// Stretch, error and velocity curve with their panel mappings and saved text, shared by every
// keyboard here.
struct Tuning {
    float stretch = 1.0f;
    float error = 0.0f;
    float velocityCurve = 1.0f;
    bool velocity = false;  // the keyboard has the velocity curve

    // Adds a random offset of 0 up to error octaves, always upward, to the stretched pitch: with
    // stretch 1.0196875, note 72 gives 1.0196875 octaves plus that offset; a draw of 0..32767
    // keeps the offset below error.
    float pitchOf(int note) const
    {
        const float r = static_cast<float>(platform::random15()) * (1.0f / 32768.0f);
        return r * error + static_cast<float>(note - 60) * (kSemitone * stretch);
    }
    // Velocity 64 gives 0.5 with curve 1 and 0.25 with curve 2; any velocity with curve 0 gives 1.
    float velocityOf(int v) const { return std::pow(static_cast<float>(v) / 128.0f, velocityCurve); }

    // Panel values are held to 0..127 (not a number changes nothing), so every value stays in the
    // range the panel can reach.
    void apply(const parameter_event* event)
    {
        float v = 0.0f;
        if (!parameter_event_midi(event, v) || std::isnan(v))
            return;
        v = std::clamp(v, 0.0f, 127.0f);
        // v 0, 64 and 127 give stretch 0.98, 1 and 1.0196875; error runs 0..0.02 octave
        // (0.00015748032 is 0.02/127); the curve changes only on a velocity keyboard.
        if (event->parameter_id == kStretch)
            stretch = (v - 64.0f) * 0.0003125f + 1.0f;
        else if (event->parameter_id == kError)
            error = v * 0.00015748032f;
        else if (event->parameter_id == kVelocityCurve && velocity)
            velocityCurve = (v - 64.0f) / 64.0f + 1.0f;
    }
    int get(module_record* record, int id, parameter_event* out) const
    {
        double midi = 0.0;
        // Inverse mappings with 0.5 for rounding, 3200 being 1/0.0003125 and 6350 being 127/0.02,
        // so stretch 1.01 reports 96.5; ids this keyboard lacks, the curve without velocity
        // included, return 1.
        if (id == kStretch)
            midi = (stretch - 1.0) * 3200.0 + 64.5;
        else if (id == kError)
            midi = 6350.0 * error + 0.5;
        else if (id == kVelocityCurve && velocity)
            midi = 64.0 * velocityCurve + 0.5;
        else
            return 1;
        module_fill_int_event(record, id, module_midi_report(midi), out);
        return 0;
    }
    // Values are written as stored, not as panel values.
    void write(std::ostream& output, const char* prefix) const
    {
        module_write_parameter_line(output, prefix, " stretch           ", stretch);
        module_write_parameter_line(output, prefix, " error             ", error);
        if (velocity)
            module_write_parameter_line(output, prefix, " velocity_curve    ", velocityCurve);
    }
    // Loaded values are held to the panel's ranges; a value that is not a number is passed over.
    void load(module_record* record, std::istream& input)
    {
        ParameterWord name;
        ParameterWord value;
        while (read_parameter_pair(input, name, value)) {
            float x = 0.0f;
            if (platform::scanC(value.text, "%f", &x) != 1 || std::isnan(x))
                continue;
            // Names are compared without the padding the written labels carry; the clamps match
            // the panel's extremes, so stretch stays in 0.98..1.0196875 and error in 0..0.02.
            if (std::strcmp(name.text, "stretch") == 0)
                stretch = std::clamp(x, 0.98f, 1.0196875f);
            else if (std::strcmp(name.text, "error") == 0)
                error = std::clamp(x, 0.0f, 0.02f);
            else if (velocity && std::strcmp(name.text, "velocity_curve") == 0)
                velocityCurve = std::clamp(x, 0.0f, 1.984375f);
        }
        // Every setting is reported after loading, whether or not the text held it.
        module_report_parameter(record, kStretch);
        module_report_parameter(record, kError);
        if (velocity)
            module_report_parameter(record, kVelocityCurve);
    }
};

// The init line of the keyboards; false (with the engine message) without a sample rate.
struct KeyboardLine {
    float rate = 0.0f;
    int block = 0;
    float bendRange = 0.0f;
    int channel = 0;
    int voices = 0;
    char name[64] = "";
};

// Mono lines have no voice field: rate, block size (unused in this file), bend range, channel,
// name.
bool readLine(const char* type, const char* line, bool poly, KeyboardLine& out)
{
    module_init_line common;
    if (!module_read_init_line_with_rate(type, line, common))
        return false;
    if (poly)
        platform::scanC(line, "%f %d %f %d %d %63s", &out.rate, &out.block, &out.bendRange, &out.channel, &out.voices,
                        out.name);
    else
        platform::scanC(line, "%f %d %f %d %63s", &out.rate, &out.block, &out.bendRange, &out.channel, out.name);
    // A bend range that is not a finite number would make every pitch undefined.
    if (!std::isfinite(out.bendRange))
        out.bendRange = 0.0f;
    return true;
}

// --- Common callbacks over a state that starts with its binding, tuning and reset request ---

struct KeyboardCommon {
    // The templates below reach these fields by name; each derived state also declares the bend
    // ramp that setUpCommon sets.
    MidiChannelBinding binding;
    Tuning tuning;
    float sampleRate = 0.0f;
    float bendRange = 0.0f;
    // Set by the reset callback; cleared when the next event pass (mono) or block (poly) acts on
    // it.
    std::uint8_t resetRequest = 0;
    // Time of the next sample to produce, compared with note times.
    std::uint32_t sampleTime = 0;
    // Index of the next unread note in the channel's note list.
    std::int32_t cursor = 0;
};

template <typename State>
State& stateOf(module_record* record)
{
    return *module_state_as<State>(record);
}

template <typename State>
int applyEvent(module_record* record, parameter_event* event)
{
    stateOf<State>(record).tuning.apply(event);
    return 0;
}

template <typename State>
int getEvent(module_record* record, int id, parameter_event* out)
{
    return stateOf<State>(record).tuning.get(record, id, out);
}

template <typename State>
int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    stateOf<State>(record).tuning.write(output, prefix);
    return 0;
}

template <typename State>
int loadParameters(module_record* record, std::istream& input)
{
    stateOf<State>(record).tuning.load(record, input);
    return 0;
}

// Only raises the flag; the processing clears held notes and gates on its next pass.
template <typename State>
void requestReset(module_record* record)
{
    stateOf<State>(record).resetRequest = 1;
}

// The callbacks of a keyboard: the processing is its own, the rest every keyboard shares.
template <typename State>
constexpr RecordCallbacks keyboardCallbacks(module_tick_fn tick, module_process_fn process, module_dispatch_fn dispatch)
{
    return {.tick = tick, .process = process, .apply_parameter_event = applyEvent<State>,
            .write_parameters = writeParameters<State>, .read_parameters = loadParameters<State>,
            .get_parameter_event = getEvent<State>, .dispatch = dispatch, .can_do = midi_channel_can_do<State>,
            .reset = requestReset<State>, .set_midi_channel = midi_channel_set<State>,
            .get_midi_channel = midi_channel_get<State>};
}

// The settings every keyboard shares.
template <typename State>
void setUpCommon(module_record* record, const KeyboardLine& init, bool withVelocity, std::int32_t bendLength)
{
    State& s = stateOf<State>(record);
    s.sampleRate = init.rate;
    s.bendRange = init.bendRange;
    s.binding.setFromField(init.channel);
    s.tuning.velocity = withVelocity;
    // Wheel ramp in samples: 500 for the mono keyboards, 800 for the poly ones.
    s.bend.length = bendLength;
}

// --- Monophonic keyboards ---

struct MonoState : KeyboardCommon {
    std::int32_t countdown = 0;  // retrigger gap samples still to output
    float gate = 0.0f;
    float basePitch = 0.0f;
    float velocityOut = 0.0f;
    LinearRamp bend;             // the wheel offset, ramping over 500 samples
    std::int32_t currentNote = 0;
    // 0 marks an empty slot; a key and its velocity share the index.
    std::int16_t heldNotes[kHeldKeys] = {};
    std::int16_t heldVelocities[kHeldKeys] = {};
};

// Handles only MIDI input: sampleTime becomes the block start taken from the binding and the
// cursor restarts at the first note; other codes return 0.
int monoDispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityMidiInput)
        return 0;
    MonoState& s = stateOf<MonoState>(record);
    va_list args;
    va_start(args, code);
    s.sampleTime = static_cast<std::uint32_t>(s.binding.take(args));
    va_end(args);
    s.cursor = 0;
    return 1;
}

// Runs once per sample: consumes every note due by sampleTime, then picks the highest held key.
void monoEvents(MonoState& s, const midi_channel_state& c)
{
    // A reset clears held keys and the gate even on a sample that brings no notes.
    if (c.all_notes_off || s.resetRequest) {
        std::fill(std::begin(s.heldNotes), std::end(s.heldNotes), 0);
        std::fill(std::begin(s.heldVelocities), std::end(s.heldVelocities), 0);
        s.gate = 0.0f;
        s.countdown = 0;
        s.resetRequest = 0;
    }
    bool taken = false;
    while (s.cursor < c.note_count && static_cast<std::uint32_t>(c.notes[s.cursor].time) <= s.sampleTime) {
        const midi_note& n = c.notes[s.cursor++];
        taken = true;
        if (n.velocity > 0) {
            // A note on takes the first empty slot; with all four taken it is dropped.
            for (int k = 0; k < kHeldKeys; ++k)
                if (s.heldNotes[k] == 0) {
                    s.heldNotes[k] = static_cast<std::int16_t>(n.key);
                    s.heldVelocities[k] = static_cast<std::int16_t>(n.velocity);
                    break;
                }
        } else {
            // A note off clears only the first slot holding that key.
            for (int k = 0; k < kHeldKeys; ++k)
                if (s.heldNotes[k] == n.key) {
                    s.heldNotes[k] = 0;
                    s.heldVelocities[k] = 0;
                    break;
                }
        }
    }
    // With no note taken this sample the outputs keep their values.
    if (!taken)
        return;
    // The highest held key wins with its own velocity: holding 60 then 67 plays 67, and releasing
    // 67 returns to 60.
    int high = 0;
    int velocity = 0;
    for (int k = 0; k < kHeldKeys; ++k)
        if (s.heldNotes[k] > high) {
            high = s.heldNotes[k];
            velocity = s.heldVelocities[k];
        }
    if (high == 0) {
        s.gate = 0.0f;
        s.countdown = 0;
        return;
    }
    // Only a change of key restarts the gap and draws a new random offset; currentNote keeps the
    // last key after all are released, so pressing that same key again opens the gate with
    // neither.
    if (high != s.currentNote) {
        s.currentNote = high;
        s.countdown = kRetriggerGap;
        s.basePitch = s.tuning.pitchOf(high);
    }
    s.gate = 1.0f;
    // Velocity follows the winning key on every sample that takes a note.
    if (s.tuning.velocity)
        s.velocityOut = s.tuning.velocityOf(velocity);
}

void monoProcess(module_record* record, int frames)
{
    MonoState& s = stateOf<MonoState>(record);
    float* gate = module_get_output_buffer(record, 1);
    float* pitch = module_get_output_buffer(record, 2);
    float* velocity = s.tuning.velocity ? module_get_output_buffer(record, 3) : nullptr;
    const midi_channel_state* c = s.binding.state();
    for (int i = 0; i < frames; ++i) {
        // Without a bound channel the bend and the notes stand still and the outlets repeat their
        // last values.
        if (c) {
            // The wheel is sampled only when the ramp is idle, so a new target is taken at most
            // once per 500-sample ramp; 4096 above centre with bendRange 0.1667 gives 0.5 x 0.1667
            // ≈ 0.0833, one semitone.
            if (!s.bend.isRamping())
                s.bend.setTarget(static_cast<float>(c->pitch - kMidiPitchCentre) * (1.0f / 8192.0f) * s.bendRange);
            s.bend.advance();
            monoEvents(s, *c);
        }
        if (s.countdown > 0) {
            gate[i] = 0.0f;
            --s.countdown;
        } else {
            gate[i] = s.gate;
        }
        pitch[i] = s.basePitch + s.bend.current;
        if (velocity)
            velocity[i] = s.velocityOut;
        // sampleTime moves on by one each sample, so a note is taken on the sample its time names.
        ++s.sampleTime;
    }
}

void monoTick(module_record* record)
{
    // Produces a single sample.
    monoProcess(record, 1);
}

constexpr RecordCallbacks kMonoCallbacks = keyboardCallbacks<MonoState>(monoTick, monoProcess, monoDispatch);
// Outlets gate and pitch, and velocity for the velocity keyboard.
constexpr RecordType kKeyboardType{keyboard::kTypeId, 0, 2, kMonoCallbacks};
constexpr RecordType kVKeyboardType{vkeyboard::kTypeId, 0, 3, kMonoCallbacks};

module_record* newMono(const RecordType& type, const char* line, bool withVelocity)
{
    KeyboardLine init;
    if (!readLine(type.typeId, line, false, init))
        return nullptr;
    module_record* record = record_type_make<MonoState>(type, init.name);
    if (!record)
        return nullptr;
    setUpCommon<MonoState>(record, init, withVelocity, 500);
    return record;
}

// --- Polyphonic keyboards ---

struct Voice {
    std::int32_t note = -1;  // -1 while the voice never played
    float gate = 0.0f;
    // Set once per note start through Tuning; it has no glide.
    float pitch = 0.0f;
    float velocity = 0.0f;
    std::int32_t countdown = 0;
};

// One note event of the block with the voice the allocator gave it.
struct KeptEvent {
    std::int32_t time;
    std::int32_t voice;
    std::int32_t key;
    std::int32_t velocity;
};

struct PolyState : KeyboardCommon {
    std::int32_t voices = 1;
    Voice voice[kMaxVoices];
    LinearRamp bend;  // the wheel offset shared by every voice, 800-sample ramps
    time_saver_voice_group* timeSaver = nullptr;  // not owned
    std::unique_ptr<t_VoiceAllocator<OptimalVoiceAgeManager>> allocator;
    // The block's assigned notes in the order read; notes past kMidiMaxNotesPerBlock are dropped.
    KeptEvent kept[kMidiMaxNotesPerBlock];
};

void polyProcess(module_record* record, int frames)
{
    PolyState& s = stateOf<PolyState>(record);
    const midi_channel_state* c = s.binding.state();
    if (!c) {
        poly_keyboard_silence(record, s, frames);
        return;
    }
    // Marks voices that have an event or a reset this block; the others skip the event scan and
    // only repeat their outputs.
    bool touched[kMaxVoices] = {};
    // A reset or all notes off closes every gate and frees every voice before the block's notes
    // are assigned.
    if (c->all_notes_off || s.resetRequest) {
        for (int v = 0; v < s.voices; ++v) {
            touched[v] = true;
            s.voice[v].gate = 0.0f;
        }
        s.allocator->releaseAll();
        s.resetRequest = 0;
    }
    int keptCount = 0;
    const std::uint32_t end = s.sampleTime + static_cast<std::uint32_t>(frames);
    poly_keyboard_read_notes(s, *c, end, [&](const midi_note& n) {
        if (keptCount >= kMidiMaxNotesPerBlock)
            return;
        const std::int32_t v = poly_keyboard_voice(s, *s.allocator, n);
        // Notes the allocator gives no voice are dropped.
        if (v < 0)
            return;
        touched[v] = true;
        s.kept[keptCount++] = {n.time, v, n.key, n.velocity};
    });
    // The voices' outlets follow each other in the buffer table, `stride` to a voice: gate, pitch
    // and (with velocity) velocity.
    const int stride = s.tuning.velocity ? 3 : 2;
    // Without a buffer table or enough outlets nothing is written, but time still moves to the
    // block's end.
    if (!record->buffer_table || record->output_count < stride * s.voices) {
        s.sampleTime = end;
        return;
    }
    // The outlets follow the inlets in the table.
    float* const* outlets = record->buffer_table + record->input_count;
    for (int v = 0; v < s.voices; ++v) {
        Voice& voice = s.voice[v];
        float* gate = outlets[stride * v];
        float* pitch = outlets[stride * v + 1];
        float* velocity = s.tuning.velocity ? outlets[stride * v + 2] : nullptr;
        int next = 0;
        for (int j = 0; j < frames; ++j) {
            if (touched[v]) {
                const std::uint32_t now = s.sampleTime + static_cast<std::uint32_t>(j);
                // Events of other voices are passed over; `next` persists across samples, so each
                // event is visited once per voice.
                for (; next < keptCount && static_cast<std::uint32_t>(s.kept[next].time) <= now; ++next) {
                    const KeptEvent& e = s.kept[next];
                    if (e.voice != v)
                        continue;
                    // Any event closes the gate; a note on then reopens it behind the retrigger
                    // gap with a fresh pitch and velocity.
                    voice.gate = 0.0f;
                    if (e.velocity > 0) {
                        voice.note = e.key;
                        voice.countdown = kRetriggerGap;
                        voice.gate = 1.0f;
                        // pitchOf draws a new random offset at each note start.
                        voice.pitch = s.tuning.pitchOf(e.key);
                        if (velocity)
                            voice.velocity = s.tuning.velocityOf(e.velocity);
                    }
                }
            }
            if (voice.countdown > 0) {
                gate[j] = 0.0f;
                --voice.countdown;
            } else {
                gate[j] = voice.gate;
            }
            pitch[j] = voice.pitch;
            if (velocity)
                velocity[j] = voice.velocity;
        }
    }
    // The wheel is handled after the voices, with the block's stride between voice groups.
    poly_keyboard_bend(record, s.bend, c->pitch, s.bendRange, s.voices, stride, frames);
    s.sampleTime = end;
}

// Empty: the poly keyboards do their work per block in polyProcess.
void polyTick(module_record*) {}

// The poly keyboards' outlets are a group per voice: the count comes from the init line.
constexpr RecordCallbacks kPolyCallbacks =
    keyboardCallbacks<PolyState>(polyTick, polyProcess, poly_keyboard_dispatch<PolyState>);

module_record* newPoly(const char* type, const char* line, bool withVelocity)
{
    KeyboardLine init;
    if (!readLine(type, line, true, init))
        return nullptr;
    // The voice records are fixed: a count outside them is held to the nearest.
    const int voices = std::clamp(init.voices, 1, kMaxVoices);
    // Three outlets per voice for both poly types; polykey fills only the first 2 x voices at
    // stride 2 and leaves the rest unwritten.
    module_record* record = module_new<PolyState>(0, 3 * voices, type, init.name);
    if (!record)
        return nullptr;
    PolyState& s = stateOf<PolyState>(record);
    try {
        // On failure the record is freed before null is returned.
        s.allocator = std::make_unique<t_VoiceAllocator<OptimalVoiceAgeManager>>(voices, voices);
    } catch (const std::bad_alloc&) {
        module_free_tree(record);
        return nullptr;
    }
    s.voices = voices;
    setUpCommon<PolyState>(record, init, withVelocity, 800);
    record_type_install(record, kPolyCallbacks);
    return record;
}

} // namespace

// Mono keyboard with gate and pitch only.
module_record* create_keyboard(const char* line)
{
    return newMono(kKeyboardType, line, false);
}

module_record* create_vkeyboard(const char* line)
{
    return newMono(kVKeyboardType, line, true);
}

module_record* create_polykey(const char* line)
{
    return newPoly(polykey::kTypeId, line, false);
}

// Poly keyboard with a velocity outlet per voice, stride 3.
module_record* create_polyvkey(const char* line)
{
    return newPoly(polyvkey::kTypeId, line, true);
}

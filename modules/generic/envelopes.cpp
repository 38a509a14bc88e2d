/*
 * Implements four envelope types, adsr, adar, vadsr and vadar, as records that share one
 * EnvelopeState and one per-sample stage machine, step. A Kind entry fixes what differs between
 * them: the init line format, the accepted parameter ids, whether decay and sustain exist, whether
 * modulation inlets scale the times and level at each note start, and the width of saved labels.
 * The linear parameter picks the curved or straight shape, and selectShape installs the matching
 * tick and process. These run step over the gate and then report stage changes. Parameters arrive
 * as 0..127 values, are stored as seconds and levels, and are saved and read back as text.
 */
#include "modules/generic/envelopes.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/segment_envelope.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Attack and decay end on a gate at or below 0.1, and sustain or hold ends only below it. A note
// starts at 0.1 or more, so a gate of exactly 0.1 starts an attack that is released on the next
// sample.
constexpr float kGateThreshold = 0.1f;
// Stage indicators are numbered 10 + stage, from 11 for attack to 14 for release.
constexpr int kIndicatorBase = 10;

// The release stage also serves as idle: the state begins and resets in it, and only there does a
// gate start a note.
enum Stage : std::int32_t { kAttack = 1, kDecay = 2, kSustainOrHold = 3, kRelease = 4 };

enum ParameterIndex : int {
    kAttackTime = 1,
    kDecayTime = 2,
    kSustainLevel = 3,
    kReleaseTime = 4,
    kLinear = 5,
    kAttackMod = 6,
    kDecayMod = 7,
    kSustainMod = 8,
    kReleaseMod = 9,
    // Only the adar kinds accept the mode parameter.
    kMode = 20,
};

// Which of the four types a record is.
struct Kind {
    bool sustains;    // adsr, vadsr: decay and sustain; else attack and hold or release
    bool modulated;   // vadsr, vadar: modulation inlets and depths
    const char* format;  // the init line
    const int* parameters;
    std::size_t parameterCount;
    int labelWidth;   // the saved text's labels are padded to this width
};

// The parameter ids each kind answers in apply and get, and reports after read.
constexpr int kAdsrParameters[] = {1, 2, 3, 4, 5};
constexpr int kAdarParameters[] = {1, 4, 5, 20};
constexpr int kVadsrParameters[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kVadarParameters[] = {1, 4, 5, 6, 9, 20};

// The sustaining kinds scan six numbers (rate, block size, attack, decay, sustain, release) and
// the others four (rate, block size, attack, release), each followed by an optional name.
const Kind kAdsr{true, false, "%f %d %f %f %f %f %63s", kAdsrParameters, 5, 12};
const Kind kAdar{false, false, "%f %d %f %f %63s", kAdarParameters, 4, 12};
const Kind kVadsr{true, true, "%f %d %f %f %f %f %63s", kVadsrParameters, 9, 14};
const Kind kVadar{false, true, "%f %d %f %f %63s", kVadarParameters, 6, 14};

// Each shape keeps its own segment: switching `linear` mid-note goes on with the other's state.
using Line = dsp::LineSegment;
using Curve = dsp::CurveSegment;

struct EnvelopeState {
    const Kind* kind = nullptr;
    float sampleRate = 44100.0f;
    // Set values: times in seconds, the sustain level; the depths of the modulated types.
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float attackMod = 0.0f;
    float decayMod = 0.0f;
    float sustainMod = 0.0f;
    float releaseMod = 0.0f;
    // In force for the current note (the modulated types take them at each note start).
    float effectiveAttack = 0.0f;
    float effectiveDecay = 0.0f;
    float effectiveSustain = 0.0f;
    float effectiveRelease = 0.0f;
    // The attack's target. It is 1 except for vadsr, whose sustain modulation factor also scales
    // the peak.
    float peak = 1.0f;
    // When nonzero, the attack ends in a hold until the gate falls; when zero, the release starts
    // as soon as the attack ends.
    std::int32_t hold = 0;  // adar, vadar: nonzero = AR
    std::int32_t stage = kRelease;
    // The stage last reported, so that reportStage sends only changes.
    std::int32_t indicated = kRelease;
    bool linear = false;
    Line line;
    Curve curve;
};

EnvelopeState& stateOf(module_record* record)
{
    return *module_state_as<EnvelopeState>(record);
}

// A level or time read from text or an init line: one that is not finite acts as 0.
float finiteOrZero(float x)
{
    return dsp::finite_or(x, 0.0f);
}

std::int32_t samplesOf(const EnvelopeState& s, float seconds)
{
    // E.g. 0.5 s at 44100 Hz gives 22050 samples; a negative time gives 0.
    const std::int32_t n = platform::saturatingCast<std::int32_t>(s.sampleRate * seconds);
    return n > 0 ? n : 0;
}

// --- The two shapes: start a segment, step it, end it ---

struct CurvedShape {
    static Curve& of(EnvelopeState& s) { return s.curve; }
    static void start(EnvelopeState& s, float seconds, float target)
    {
        s.curve.startOnto(samplesOf(s, seconds), target, dsp::kTwoPiF);
    }
    static void step(Curve& c) { c.advance(); }
    static constexpr bool kSnapsEveryEnd = true;
};

struct StraightShape {
    static Line& of(EnvelopeState& s) { return s.line; }
    static void start(EnvelopeState& s, float seconds, float target)
    {
        s.line.start(samplesOf(s, seconds), target);
    }
    static void step(Line& l) { l.advance(); }
    // The attack's and the release's ends keep the reached value.
    static constexpr bool kSnapsEveryEnd = false;
};

// A note starts (the gate is on in the release stage): the modulated types take their effective
// values from the modulation inlets at this sample.
void takeNoteValues(EnvelopeState& s, const float* modulation)
{
    // The plain kinds take the set values unchanged, with a full peak.
    if (!s.kind->modulated) {
        s.effectiveAttack = s.attack;
        s.effectiveDecay = s.decay;
        s.effectiveSustain = s.sustain;
        s.effectiveRelease = s.release;
        s.peak = 1.0f;
        return;
    }
    // Each factor's exponent is (inlet - 0.5) times the depth, so an inlet of 0.5 or a depth of 0
    // gives an exponent of 0. Times are divided by the factor, so a larger factor shortens them.
    auto factor = [](float inlet, float depth) { return fast_exp2((inlet - 0.5f) * depth); };
    s.effectiveAttack = s.attack / factor(modulation[0], s.attackMod);
    if (s.kind->sustains) {
        const float level = factor(modulation[2], s.sustainMod);
        s.effectiveDecay = s.decay / factor(modulation[1], s.decayMod);
        // A peak or level beyond the float range is held to it.
        s.effectiveSustain = limit_or_low(s.sustain * level, -1.7e38f, 1.7e38f);
        s.effectiveRelease = s.release / factor(modulation[3], s.releaseMod);
        s.peak = limit_or_low(level, 0.0f, 1.7e38f);
    } else {
        // vadar has no decay or sustain, so its second modulation inlet drives the release.
        s.effectiveRelease = s.release / factor(modulation[1], s.releaseMod);
        s.peak = 1.0f;
    }
}

template <typename Shape>
void startRelease(EnvelopeState& s)
{
    Shape::start(s, s.effectiveRelease, 0.0f);
    s.stage = kRelease;
}

// One sample of the stage machine with gate g; `modulation` holds the sample of each modulation
// inlet (unused by the plain types). Answers the output.
template <typename Shape>
float step(EnvelopeState& s, float g, const float* modulation)
{
    auto& seg = Shape::of(s);
    const bool onStrict = g > kGateThreshold;
    const bool on = g >= kGateThreshold;
    switch (s.stage) {
    case kAttack:
        if (!onStrict) {
            startRelease<Shape>(s);
        } else if (seg.remaining > 0) {
            Shape::step(seg);
        } else {
            if (Shape::kSnapsEveryEnd)
                seg.value = seg.target;
            // At the attack's end the sustaining kinds decay toward the note's sustain, held adar
            // kinds stay at the reached value, and the others release at once.
            if (s.kind->sustains) {
                Shape::start(s, s.effectiveDecay, s.effectiveSustain);
                s.stage = kDecay;
            } else if (s.hold) {
                s.stage = kSustainOrHold;
            } else {
                startRelease<Shape>(s);
            }
        }
        break;
    case kDecay:
        if (!onStrict) {
            startRelease<Shape>(s);
        } else if (seg.remaining > 0) {
            Shape::step(seg);
        } else {
            // The decay's end lands exactly on the sustain level, whatever the shape.
            seg.value = seg.target = s.effectiveSustain;
            s.stage = kSustainOrHold;
        }
        break;
    case kSustainOrHold:
        if (!on) {
            startRelease<Shape>(s);
        } else if (s.kind->sustains) {
            // The plain adsr follows its sustain parameter; the modulated one holds the note's.
            seg.value = seg.target = s.kind->modulated ? s.effectiveSustain : s.sustain;
            // The sustaining kinds pin the segment to the level on every sample. The hold of the
            // adar kinds leaves the segment as the attack left it.
            seg.remaining = 0;
        }
        break;
    default:
        // Retriggering happens only here, so a gate that stays on through attack, decay and
        // sustain never restarts the attack.
        if (on) {
            takeNoteValues(s, modulation);
            Shape::start(s, s.effectiveAttack, s.peak);
            s.stage = kAttack;
        } else if (seg.remaining > 0) {
            Shape::step(seg);
        } else if (Shape::kSnapsEveryEnd) {
            seg.value = seg.target;
        }
        break;
    }
    return seg.value;
}

void reportStage(module_record* record, EnvelopeState& s)
{
    // Runs at the end of each block or tick, so a stage passed through within one block is never
    // reported. Otherwise the old stage's indicator goes to 0 and the new one's to 1.
    if (s.stage == s.indicated)
        return;
    module_report_indicator(record, s.indicated + kIndicatorBase, 0);
    module_report_indicator(record, s.stage + kIndicatorBase, 1);
    s.indicated = s.stage;
}

// The modulation inlets' samples at offset i (up to four; the plain types have none).
void modulationAt(module_record* record, int i, float (&out)[4])
{
    // Reads inlets 2 to 5 in order, and an inlet the record lacks reads 0.5. For vadar, which has
    // three inlets, the last two entries are therefore 0.5.
    for (int k = 0; k < 4; ++k)
        out[k] = k + 2 <= record->input_count ? module_get_input_buffer(record, k + 2)[i] : 0.5f;
}

// Audio thread, real-time safe.
template <typename Shape>
void process(module_record* record, int frames)
{
    EnvelopeState& s = stateOf(record);
    const float* gate = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    float modulation[4];
    for (int i = 0; i < frames; ++i) {
        // The plain kinds never read the modulation array, so it is filled only for the modulated
        // ones.
        if (s.kind->modulated)
            modulationAt(record, i, modulation);
        out[i] = step<Shape>(s, gate[i], modulation);
    }
    reportStage(record, s);
}

template <typename Shape>
void tick(module_record* record)
{
    EnvelopeState& s = stateOf(record);
    float modulation[4];
    if (s.kind->modulated)
        modulationAt(record, 0, modulation);
    module_get_output_buffer(record, 1)[0] = step<Shape>(s, module_get_input_buffer(record, 1)[0], modulation);
    reportStage(record, s);
}

// The processing of each shape: curved, straight.
constexpr RecordCallbacks kShapes[] = {
    {.tick = tick<CurvedShape>, .process = process<CurvedShape>},
    {.tick = tick<StraightShape>, .process = process<StraightShape>},
};

void selectShape(module_record* record, bool linear)
{
    stateOf(record).linear = linear;
    // Index 0 is curved and 1 is straight. Installing replaces the record's tick and process, so
    // the change takes effect from the next call.
    record_type_install(record, kShapes[linear ? 1 : 0]);
}

bool hasParameter(const EnvelopeState& s, int index)
{
    for (std::size_t i = 0; i < s.kind->parameterCount; ++i)
        if (s.kind->parameters[i] == index)
            return true;
    return false;
}

float timeOf(float v)
{
    // Maps 0..127 to seconds by a square: 32 gives 1 s, 64 gives 4 s, and 127 gives about 15.75 s.
    return (v / 32.0f) * (v / 32.0f);
}

// Audio or control thread.
int apply(module_record* record, parameter_event* event)
{
    EnvelopeState& s = stateOf(record);
    float v = 0.0f;
    // An event that carries no 0..127 value, or names an id this kind lacks, changes nothing.
    // Every event answers 0.
    if (!parameter_event_midi(event, v) || !hasParameter(s, event->parameter_id))
        return 0;
    v = limit_or_low(v, 0.0f, 127.0f);
    switch (event->parameter_id) {
    case kAttackTime: s.attack = timeOf(v); break;
    case kDecayTime: s.decay = timeOf(v); break;
    case kSustainLevel: s.sustain = v / 127.0f; break;
    case kReleaseTime: s.release = timeOf(v); break;
    case kLinear: selectShape(record, v != 0.0f); break;
    // Depths run from 0 to about 7.9 for the times and from 0 to about 4 for the sustain.
    case kAttackMod: s.attackMod = v / 16.0f; break;
    case kDecayMod: s.decayMod = v / 16.0f; break;
    case kSustainMod: s.sustainMod = v / 32.0f; break;
    case kReleaseMod: s.releaseMod = v / 16.0f; break;
    // A mode value of 0 selects the hold.
    case kMode: s.hold = v == 0.0f ? 1 : 0; break;
    default: break;
    }
    if (!s.kind->modulated) {
        // The plain types' segments read the set values directly.
        s.effectiveAttack = s.attack;
        s.effectiveDecay = s.decay;
        s.effectiveSustain = s.sustain;
        s.effectiveRelease = s.release;
    }
    return 0;
}

std::int32_t timeReport(float t)
{
    // The inverse of timeOf, with 0.5 added before module_midi_report, so 4 s gives 64.5 and 1 s
    // gives 32.5.
    return module_midi_report(32.0 * std::sqrt(static_cast<double>(t)) + 0.5);
}

// Audio or control thread.
int get(module_record* record, int index, parameter_event* out)
{
    const EnvelopeState& s = stateOf(record);
    std::int32_t value = 0;
    // Ids this kind lacks fall to the default, which fills 0 and answers 1; known ids answer 0.
    switch (hasParameter(s, index) ? index : 0) {
    case kAttackTime: value = timeReport(s.attack); break;
    case kDecayTime: value = timeReport(s.decay); break;
    case kSustainLevel: value = module_midi_report(127.0 * s.sustain + 0.5); break;
    case kReleaseTime: value = timeReport(s.release); break;
    case kLinear: value = s.linear ? 1 : 0; break;
    case kAttackMod: value = module_midi_report(16.0 * s.attackMod + 0.5); break;
    case kDecayMod: value = module_midi_report(16.0 * s.decayMod + 0.5); break;
    case kSustainMod: value = module_midi_report(32.0 * s.sustainMod + 0.5); break;
    case kReleaseMod: value = module_midi_report(16.0 * s.releaseMod + 0.5); break;
    // Reported in the parameter's sense, so a held envelope shows mode 0.
    case kMode: value = s.hold ? 0 : 1; break;
    default: module_fill_int_event(record, index, 0, out); return 1;
    }
    module_fill_int_event(record, index, value, out);
    return 0;
}

// The saved text's label for a key: a blank, the key, blanks up to the kind's width.
struct Label {
    char text[24];
    Label(const char* key, int width)
    {
        // E.g. with width 12 and key "attack": a blank, then the key padded to 11, for 12
        // characters in all. 24 bytes hold the widest label.
        std::snprintf(text, sizeof text, " %-*s", width - 1, key);
    }
};

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    const EnvelopeState& s = stateOf(record);
    const int w = s.kind->labelWidth;
    // Values are written as stored, in seconds and levels, not as 0..127 parameter values.
    auto line = [&](const char* key, double value) { module_write_parameter_line(output, prefix, Label(key, w).text, value); };
    line("attack", s.attack);
    if (s.kind->sustains) {
        line("decay", s.decay);
        line("sustain", s.sustain);
    }
    line("release", s.release);
    if (s.kind->modulated) {
        line("attack_mod", s.attackMod);
        if (s.kind->sustains) {
            line("decay_mod", s.decayMod);
            line("sustain_mod", s.sustainMod);
        }
        line("release_mod", s.releaseMod);
    }
    if (!s.kind->sustains)
        line("mode", s.hold ? 1 : 0);
    line("linear", s.linear ? 1 : 0);
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    EnvelopeState& s = stateOf(record);
    struct Field {
        const char* key;
        float* target;
        bool needsSustain;
        bool needsModulation;
    };
    const Field fields[] = {
        {"attack", &s.attack, false, false},         {"decay", &s.decay, true, false},
        {"sustain", &s.sustain, true, false},        {"release", &s.release, false, false},
        {"attack_mod", &s.attackMod, false, true},   {"decay_mod", &s.decayMod, true, true},
        {"sustain_mod", &s.sustainMod, true, true},  {"release_mod", &s.releaseMod, false, true},
    };
    ParameterWord name;
    ParameterWord value;
    // Reads name-value pairs until read_parameter_pair stops. Unknown keys are skipped, and a
    // value that is not finite becomes 0.
    while (read_parameter_pair(input, name, value)) {
        if (std::strcmp(name.text, "linear") == 0) {
            selectShape(record, platform::parseInt(value.text) != 0);
            continue;
        }
        if (std::strcmp(name.text, "mode") == 0) {
            s.hold = platform::parseInt(value.text);
            continue;
        }
        for (const Field& field : fields)
            if (std::strcmp(name.text, field.key) == 0)
                *field.target = finiteOrZero(static_cast<float>(platform::parseDouble(value.text)));
    }
    // The modulated kinds keep their effective values until the next note takes new ones.
    if (!s.kind->modulated) {
        s.effectiveAttack = s.attack;
        s.effectiveDecay = s.decay;
        s.effectiveSustain = s.sustain;
        s.effectiveRelease = s.release;
    }
    module_report_parameters(record, s.kind->parameters, s.kind->parameterCount);
    return 0;
}

void reset(module_record* record)
{
    EnvelopeState& s = stateOf(record);
    // Returns to idle with fresh segments. indicated is set too, so no indicator change follows
    // the reset.
    s.stage = s.indicated = kRelease;
    s.line = Line{};
    s.curve = Curve{};
}

// The process and tick follow the shape (selectShape).
constexpr RecordCallbacks kCallbacks{.apply_parameter_event = apply, .write_parameters = write, .read_parameters = read,
                                     .get_parameter_event = get,
                                     .set_sample_rate = record_store_sample_rate<EnvelopeState>, .reset = reset};
// A gate inlet, and the modulation inlets of the modulated kinds.
constexpr RecordType kAdsrType{adsr::kTypeId, 1, 1, kCallbacks};
constexpr RecordType kAdarType{adar::kTypeId, 1, 1, kCallbacks};
constexpr RecordType kVadsrType{vadsr::kTypeId, 5, 1, kCallbacks};
constexpr RecordType kVadarType{vadar::kTypeId, 3, 1, kCallbacks};

module_record* create(const RecordType& type, const Kind& kind, const char* line)
{
    float rate = 0.0f;
    int block = 0;
    float values[4] = {};
    char name[64] = "";
    // A count of exactly this many numbers means no name was given, which is accepted.
    const int numbers = kind.sustains ? 6 : 4;
    const int fields = kind.sustains ? platform::scanC(line ? line : "", kind.format, &rate, &block, &values[0],
                                                     &values[1], &values[2], &values[3], name)
                                   : platform::scanC(line ? line : "", kind.format, &rate, &block, &values[0],
                                                     &values[1], name);
    if (fields < numbers) {
        engine_message_format("can't create %s from \"%s\": it needs %d numbers before the name\n", type.typeId,
                              line ? line : "", numbers);
        return nullptr;
    }
    module_record* record = record_type_make<EnvelopeState>(type, name);
    if (!record)
        return nullptr;
    EnvelopeState& s = stateOf(record);
    s.kind = &kind;
    // The block size is read but not kept, and numbers that are not finite become 0.
    s.sampleRate = finiteOrZero(rate);
    s.attack = finiteOrZero(values[0]);
    if (kind.sustains) {
        s.decay = finiteOrZero(values[1]);
        s.sustain = finiteOrZero(values[2]);
        s.release = finiteOrZero(values[3]);
    } else {
        s.release = finiteOrZero(values[1]);
    }
    // Filled for every kind, so the effective values hold defined numbers before any note.
    s.effectiveAttack = s.attack;
    s.effectiveDecay = s.decay;
    s.effectiveSustain = s.sustain;
    s.effectiveRelease = s.release;
    // Every record starts with the curved shape.
    selectShape(record, false);
    return record;
}

} // namespace

module_record* create_adsr(const char* line)
{
    return create(kAdsrType, kAdsr, line);
}

module_record* create_adar(const char* line)
{
    return create(kAdarType, kAdar, line);
}

module_record* create_vadsr(const char* line)
{
    return create(kVadsrType, kVadsr, line);
}

module_record* create_vadar(const char* line)
{
    return create(kVadarType, kVadar, line);
}

/*
 * Runs a mono phaser on the engine's record interface. A chain of four first-order allpass stages
 * takes feedback from the last stage and is swept in octaves around a base set by the frequency
 * parameter; the result is mixed with the dry input and scaled by a loudness ramp. Creation parses
 * an init line into defaults, builds the state and registers its parameter objects. notify turns
 * parameter changes into clock, crossfade and base-ramp targets, and process consumes them per
 * block. The allpass coefficient is recomputed only at control steps, and each change rescales the
 * stage memories so that a jumping sweep cannot pump energy into the feedback loop.
 */
#include "modules/effects/phaser.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/synced_lfo_clock.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/text_blocks.h"
#include "engine/vocabulary.h"
#include "engine/effect_pattern.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

using enum phaser::PhaserParameter;
// Notifications for the frequency's modulator arrive under this id and are handled like the
// frequency itself.
constexpr int kFrequencyModulator = kFrequency + kAutoModulatorIdOffset;

// The sweep's smoothed parameters glide over 100 control steps; the control rate is one step
// every 10 samples.
constexpr std::int32_t kSmoothing = 100;
constexpr std::int32_t kControlInterval = 10;
// 127/128: the allpass chain passes every frequency at unit gain, so feedback strictly below 1
// keeps the loop gain below 1.
constexpr float kMaxFeedback = 0.9921875f;

using SwitchParameter = Parameter_T<LinearDriver, ParameterIntValue>;
using SmoothAmount = ModulatableParameter<SmoothParameter_T<LinearDriver>>;
using RateParameter = ModulatableParameter<Parameter_T<ExponentialDriver, ParameterFloatValue>>;

struct PhaserState {
    float sampleRate = 0.0f;
    LinearRamp base;          // x = sample rate / (8·frequency)
    float h = 0.0f;           // allpass coefficient (1 - x')/(1 + x')
    float stages[8] = {};     // per stage: previous input, previous output
    // Samples left until the next control step. process decrements it before testing, so the first
    // coefficient update comes on the tenth sample of the first block.
    std::int32_t countdown = kControlInterval;
    SwitchParameter onOff;
    SmoothAmount modulation;
    SmoothAmount depth;
    SwitchParameter inverter;
    SmoothAmount feedback;
    RateParameter frequency;
    SwitchParameter syncIndex;
    RateParameter speed;
    SwitchParameter externalLfo;
    DirectParameter volumeCompensation;
    SyncedLfoClock clock;
    LinearRamp crossfade;     // on/off
    // on is the wanted state. fading stays 1 while the crossfade ramps toward 1 (on) or 0 (off),
    // and process mixes wet and dry by the crossfade only then.
    std::uint8_t on = 1;
    std::uint8_t fading = 0;
    LinearRamp volume;        // loudness compensation
    // Set at creation so that the first processed block starts the loudness ramp at its target
    // instead of gliding from 1. It is cleared at the end of every processed block.
    std::uint8_t volumeJump = 1;
};

PhaserState& stateOf(module_record* record)
{
    return *module_state_as<PhaserState>(record);
}

// A smoothed amount plus its modulation, limited to the parameter's range.
float effective(SmoothAmount& parameter, float high)
{
    // The sum is held between the parameter's lowest value and high.
    return limit_or_low(parameter.value() + modulator_offset(parameter), parameter.lowest, high);
}

// The base x of a frequency (and octaves of modulation); a frequency that gives no finite positive
// x keeps the previous one.
void aimBase(PhaserState& s, float octaves)
{
    // Example: at 48 kHz, 1000 Hz and no modulation, x = 48000 / 8000 = 6, giving h = (1 − 6)/(1 +
    // 6) ≈ −0.714. One octave of modulation halves x to 3.
    const float x = s.sampleRate / (fast_exp2(octaves) * s.frequency.value() * 8.0f);
    // A zero frequency gives an infinite x and a zero sample rate gives 0; both are rejected, and
    // the ramp keeps its previous target.
    if (std::isfinite(x) && x > 0.0f) {
        // The length is set before the target, so every new target glides over kSmoothing control
        // steps.
        s.base.length = kSmoothing;
        s.base.setTarget(x);
    }
}

// A stage y = h·(u − y1) + x1 carries the state w = x1 − h·y1, whose energy is w²/(1 − h²). When
// h jumps (a sweep signal thrown about) the same x1 and y1 may stand for far more energy, and the
// chain inside its feedback loop then grows without end although it passes every frequency at unit
// gain. Where the energy would grow, x1 and y1 are scaled so that it stays; a change that does not
// raise it leaves them as they are.
void keepStageEnergy(float& previousInput, float& previousOutput, float before, float after)
{
    const double x1 = previousInput;
    const double y1 = previousOutput;
    // Computed in double because near |h| = 1 the denominator 1 − h² is tiny. Example: x1 = 1, y1
    // = 0, h from 0 to 0.5 gives was = 1 and now = 1/0.75 ≈ 1.333.
    const double was = (x1 - before * y1) * (x1 - before * y1) / (1.0 - static_cast<double>(before) * before);
    const double now = (x1 - after * y1) * (x1 - after * y1) / (1.0 - static_cast<double>(after) * after);
    // The memories are left alone in three cases: the old energy is negative or not a number (a
    // denominator at or below zero), the energy does not grow, or the new energy is infinite.
    if (!(was >= 0.0) || !(now > was) || !std::isfinite(now))
        return;
    // Scaling both memories by √(was/now) scales the energy by was/now, so it ends equal to the
    // old energy. In the example above, scale = √0.75 ≈ 0.866.
    const double scale = std::sqrt(was / now);
    previousInput = static_cast<float>(x1 * scale);
    previousOutput = static_cast<float>(y1 * scale);
}

void updateCoefficient(PhaserState& s, float lfo, float sign)
{
    // The sweep depth in octaves, from 0 up to the modulation parameter's top (4 as created), with
    // its modulator added.
    const float sweep = limit_or_low(s.modulation.value() + modulator_offset(s.modulation), 0.0f, s.modulation.highest);
    // However loud an external sweep signal, x' stays finite: beyond 2^±20 the allpass sits at its
    // end anyway (h within a millionth of ±1).
    const float x = s.base.current * fast_exp2_within(-sweep * lfo * sign, 20.0f);
    const float before = s.h;
    // Example: lfo = 1, sweep = 1 and sign = 1 give x = base/2; with base 6 that is x = 3 and h =
    // −0.5. With the inverter's sign of −1 the same LFO value gives x = 12 instead.
    s.h = (1.0f - x) / (1.0f + x);
    // An unchanged h needs no rescale. Each of the four stages is kept separately, with its memory
    // pair at stages[2k] and stages[2k + 1].
    if (s.h != before)
        for (int k = 0; k < 4; ++k)
            keepStageEnergy(s.stages[2 * k], s.stages[2 * k + 1], before, s.h);
}

// Runs once per control step. The base ramp and both smoothers of modulation, depth and feedback
// step together, so a glide of kSmoothing steps lasts kSmoothing·kControlInterval = 1000 samples.
void tickSmoothers(PhaserState& s)
{
    s.base.advance();
    for (SmoothAmount* p : {&s.modulation, &s.depth, &s.feedback}) {
        p->getSmoother(0)->tick();
        p->getSmoother(1)->tick();
    }
}

// Per block: a plain copy when off and not fading. Otherwise the LFO (own or external) drives the
// coefficient at the control rate, and each sample passes through feedback and four allpasses. It
// is then mixed with the dry input by depth and scaled by the volume ramp; while fading, the whole
// block is also crossfaded with the dry input.
void process(module_record* record, int frames)
{
    PhaserState& s = stateOf(record);
    // Version 2 records have four inputs, with the clock gate first and audio third. Version 1
    // records have audio first, the external sweep second and no gate.
    const bool second = record->state_version >= 2;
    const float* gate = second ? module_get_input_buffer(record, 1) : nullptr;
    const float* audio = module_get_input_buffer(record, second ? 3 : 1);
    const float* external = module_get_input_buffer(record, second ? 4 : 2);
    float* out = module_get_output_buffer(record, 1);

    if (!s.on && !s.fading) {
        for (int i = 0; i < frames; ++i)
            out[i] = audio[i];
        // Holds the loudness ramp settled while bypassed, so switching back on does not start with
        // a stale glide.
        s.volume.jumpTo(s.volume.target);
        return;
    }

    // Equal loudness of the mix: √2·sin((depth + 0.5)·π/2), 1 at depth 0 and 1, √2 at 0.5.
    const float mixDepth = effective(s.depth, s.depth.highest);
    const float volumeTarget =
        s.volumeCompensation.value > 0.5f ? 1.4142135f * std::sin((mixDepth + 0.5f) * dsp::kHalfPiF) : 1.0f;
    s.volume.setTarget(volumeTarget);
    if (s.volumeJump)
        s.volume.jumpTo(volumeTarget);

    // With the inverter on, the exponent of the sweep changes sign, so the same LFO value moves x
    // the other way.
    const float sign = getValueAsInt(s.inverter) != 0 ? -1.0f : 1.0f;
    // fast_exp2 turns the speed modulator's offset into a factor for the clock: an offset of 1
    // gives 2, −1 gives 0.5.
    const float speedFactor = fast_exp2(modulator_offset(s.speed));
    const bool externalSweep = getValueAsInt(s.externalLfo) > 0;

    for (int i = 0; i < frames; ++i) {
        float lfo = 0.0f;
        if (externalSweep) {
            lfo = external[i];
        } else {
            // Without a gate input (version 1) the clock is given 0 for it.
            const float phase = s.clock.advance(gate ? gate[i] : 0.0f, 0.0f, speedFactor);
            // Triangle from the phase: −1 at phase 0, 0 at 0.25, +1 at 0.5, and 0 again at 0.75.
            lfo = phase < 0.5f ? 4.0f * phase - 1.0f : 3.0f - 4.0f * phase;
        }
        // Only every tenth sample's LFO value reaches the coefficient, which then holds for the
        // next ten samples.
        if (--s.countdown <= 0) {
            s.countdown = kControlInterval;
            tickSmoothers(s);
            updateCoefficient(s, lfo, sign);
        }
        const float x = audio[i];
        // Feedback, with its modulation, is clamped per sample to 0..127/128. It reads the
        // smoother value last advanced at a control step.
        const float f = limit_or_low(s.feedback.value() + modulator_offset(s.feedback), 0.0f, kMaxFeedback);
        // stages[7] is the last stage's previous output, so the loop has one sample of delay. The
        // tiny anti-denormal offset keeps the recursions out of denormal range on silence.
        float u = x + dsp::kAntiDenormalF + f * s.stages[7];
        for (int k = 0; k < 4; ++k) {
            float& previousInput = s.stages[2 * k];
            float& previousOutput = s.stages[2 * k + 1];
            // First-order allpass y = h·(u − y1) + x1; its output becomes the next stage's input.
            const float y = s.h * (u - previousOutput) + previousInput;
            previousInput = u;
            previousOutput = y;
            u = y;
        }
        const float d = effective(s.depth, s.depth.highest);
        // Depth 0 gives the dry input and depth 1 the chain output alone.
        out[i] = (d * u + (1.0f - d) * x) * s.volume.current;
        s.volume.advance();
    }

    // The crossfade is applied after processing. c moves toward 1 when switching on and toward 0
    // when switching off, over the 0.1 s set at creation.
    if (s.fading) {
        for (int i = 0; i < frames; ++i) {
            const float c = s.crossfade.current;
            out[i] = c * out[i] + (1.0f - c) * audio[i];
            s.crossfade.advance();
        }
        // Once the crossfade stops, fading clears; with on = 0 the next block takes the copy path.
        if (!s.crossfade.isRamping())
            s.fading = 0;
    }
    s.volumeJump = 0;
}

// Index 0, or any index outside 1..count − 1, means free running. Leaving sync restores the free
// rate from speed; a synced clock's sync factor is a quarter of the table's value for the index.
void applySync(PhaserState& s, std::int32_t n)
{
    if (n >= 1 && n < kSyncDivisionCount) {
        s.clock.syncFactor = 0.25f * sync_rate_table()[n];
        s.clock.setSyncMode(true);
    } else if (s.clock.synced) {
        s.clock.setSyncMode(false);
        s.clock.setRate(s.speed.value());
    }
}

// Called after a parameter changes; reason tells loading from text (kNotifyFromText) apart from
// other changes.
void notify(module_record* record, int id, int reason)
{
    PhaserState& s = stateOf(record);
    switch (id) {
    case kOnOff: {
        const bool wanted = getValueAsInt(s.onOff) != 0;
        // Loaded from text, the on state is set at once with the crossfade already at its end, so
        // a stored off state comes up bypassed without a fade.
        if (reason == kNotifyFromText) {
            s.on = wanted ? 1 : 0;
            s.crossfade.jumpTo(wanted ? 1.0f : 0.0f);
            s.fading = 0;
        } else if (wanted && !s.on) {
            s.crossfade.setTarget(1.0f);
            s.on = 1;
            s.fading = 1;
        } else if (!wanted && s.on) {
            s.crossfade.setTarget(0.0f);
            s.on = 0;
            s.fading = 1;
        }
        break;
    }
    case kSpeed:
        if (s.speed.value() != s.clock.rate)
            s.clock.setRate(s.speed.value());
        break;
    case kSyncIndex:
        applySync(s, getValueAsInt(s.syncIndex));
        break;
    case kFrequency:
    // The base is re-aimed with the modulator's offset in octaves, and the frequency reading is
    // reported so that its display follows.
    case kFrequencyModulator:
        aimBase(s, modulator_offset(s.frequency));
        module_report_parameter(record, kFrequencyReading);
        // A version-1 state swept from outside whenever it had a frequency of its own.
        if (reason == kNotifyFromText && module_get_loaded_version(record) <= 1 && getValueAsInt(s.externalLfo) == 0) {
            s.externalLfo.setValue(1.0f);
            if (record->listener)
                record->listener->parameterChanged(record, kExternalLfo);
        }
        break;
    default:
        break;
    }
}

// The frequency reading is answered here in whole hertz, saturated to int32. Every other id takes
// the engine's default path.
int getParameter(module_record* record, int id, parameter_event* out)
{
    PhaserState& s = stateOf(record);
    if (id == kFrequencyReading) {
        module_fill_int_event(record, id, platform::saturatingCast<std::int32_t>(s.frequency.value()), out);
        return 0;
    }
    // Reading the frequency also tells the listener that the reading may have changed.
    if (id == kFrequency && record->listener)
        record->listener->parameterChanged(record, kFrequencyReading);
    return module_default_get_parameter(record, id, out);
}

void setSampleRate(module_record* record, int rate)
{
    PhaserState& s = stateOf(record);
    // A rate of zero or below is ignored; a valid rate re-aims the base without modulation.
    if (rate <= 0)
        return;
    s.sampleRate = static_cast<float>(rate);
    aimBase(s, 0.0f);
}

struct PhaserDefaults {
    float frequency = 1000.0f;
    float feedback = 0.5f;
    float modulation = 1.0f;
    float depth = 0.25f;
};

constexpr RecordCallbacks kPhaserCallbacks{.process = process, .get_parameter_event = getParameter, .set_sample_rate = setSampleRate,
     .notify = notify};

module_record* newPhaser(float sampleRate, const char* name, int version, const PhaserDefaults& d)
{
    // Four inputs for version 2 and later, two before, and one output.
    module_record* record = module_new<PhaserState>(version >= 2 ? 4 : 2, 1, phaser::kTypeId, name);
    if (!record)
        return nullptr;
    record_type_install(record, kPhaserCallbacks);
    PhaserState& s = stateOf(record);
    s.sampleRate = sampleRate;
    module_set_version(record, version);
    s.clock.init(sampleRate);
    // The crossfade lasts 0.1 s and the volume ramp 0.05 s, in samples: 4800 and 2400 at 48 kHz.
    s.crossfade.length = platform::saturatingCast<std::int32_t>(0.1f * sampleRate);
    s.crossfade.jumpTo(1.0f);
    s.volume.length = platform::saturatingCast<std::int32_t>(0.05f * sampleRate);
    s.volume.jumpTo(1.0f);

    parameters_init({
        {s.onOff, kOnOff, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.modulation, kModulation, 0.0f, 4.0f, d.modulation, kSmoothing, "modulation", UnitNumber},
        {s.depth, kDepth, 0.0f, 1.0f, d.depth, kSmoothing, "depth", UnitMidiPercent},
        {s.inverter, kInverter, 0.0f, 1.0f, 0.0f, "inverter", UnitMidiValue},
        {s.feedback, kFeedback, 0.0f, kMaxFeedback, d.feedback, kSmoothing, "feedback", UnitMidiPercent},
        {s.frequency, kFrequency, 32.0f, 4096.0f, d.frequency, "frequency", UnitHertz},
        {s.syncIndex, kSyncIndex, 0.0f, static_cast<float>(kSyncDivisionCount - 1), 0.0f, "sync_index", UnitMidiValue},
        {s.speed, kSpeed, 9.0f, 360.0f, 60.0f, "speed", UnitBpmAsHertz},
        {s.externalLfo, kExternalLfo, 0.0f, 1.0f, 1.0f, "external_lfo", UnitInternalExternal},
    });
    s.volumeCompensation.id = kVolumeCompensation;
    s.volumeCompensation.min = 0.0f;
    s.volumeCompensation.max = 1.0f;
    s.volumeCompensation.value = 0.0f;
    s.volumeCompensation.name = "has_volume_compensation";

    // The base starts at the default frequency's x with no glide, and h matches it, so the first
    // control step starts from the set frequency.
    s.base.length = kSmoothing;
    const float x = sampleRate / (8.0f * s.frequency.value());
    s.base.jumpTo(x);
    s.h = (1.0f - x) / (1.0f + x);

    Parameter* const objects[] = {&s.onOff, &s.modulation, &s.depth, &s.inverter, &s.feedback,
                                  &s.frequency, &s.syncIndex, &s.speed, &s.externalLfo, &s.volumeCompensation};
    for (Parameter* p : objects)
        module_add_parameter(record, p, 0);
    return record;
}

// A line is accepted when at least `needed` fields were read and the rate is positive and finite.
// Otherwise the reason goes to the engine message and nothing is created.
bool readSampleRate(const char* type, const char* line, int read, int needed, float sampleRate)
{
    if (read >= needed && sampleRate > 0.0f && std::isfinite(sampleRate))
        return true;
    engine_message_format("%s: can't read the init line \"%s\"\n", type, line ? line : "");
    return false;
}

module_record* phaserFromLine(const char* line, int version)
{
    float rate = 0.0f;
    int block = 0;
    PhaserDefaults d;
    char name[64] = "";
    // Rate, block and the four defaults are required (6 fields); the name is optional and may stay
    // empty. A null line reads as 0 fields.
    const int read = line ? platform::scanC(line, "%f %d %f %f %f %f %63s", &rate, &block, &d.frequency, &d.feedback,
                                             &d.modulation, &d.depth, name)
                          : 0;
    if (!readSampleRate("phaser", line, read, 6, rate))
        return nullptr;
    // The line's values become the parameters' defaults, which are not limited when set.
    d.frequency = limit_or_low(d.frequency, 32.0f, 4096.0f);
    d.feedback = limit_or_low(d.feedback, 0.0f, kMaxFeedback);
    d.modulation = limit_or_low(d.modulation, 0.0f, 4.0f);
    d.depth = limit_or_low(d.depth, 0.0f, 1.0f);
    return newPhaser(rate, name, version, d);
}

} // namespace

// Version 1 records have no gate input, and a frequency loaded from text switches the sweep to
// external.
module_record* create_phaser(const char* line)
{
    return phaserFromLine(line, 1);
}

module_record* create_multi_effect_phaser(const char* line)
{
    return phaserFromLine(line, 2);
}

// Only the sample rate is required; block and name are optional, and the defaults are
// PhaserDefaults'.
module_record* create_sync_phaser(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    char name[64] = "";
    const int read = line ? platform::scanC(line, "%f %d %63s", &rate, &block, name) : 0;
    if (!readSampleRate("sync_phaser", line, read, 1, rate))
        return nullptr;
    return newPhaser(rate, name, 2, PhaserDefaults{});
}

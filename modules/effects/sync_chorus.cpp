/*
 * Runs a stereo chorus whose modulation sweeps once per cycle of clock pulses, taken from input 1
 * or from an internal clock at a set tempo. Each sample, clockAndLfo finds rising edges and
 * advances the phase. Smoothed mix, spread, depth and feedback are then read with their
 * modulation, and the inputs are written to two circular lines. The taps are read with four-point
 * Lagrange weights around a read position a fixed delay behind the write position. The mode picks
 * one of three process instantiations: one tap with feedback and mirrored right reads, two taps
 * swept by sine and cosine without feedback, or one tap without spread.
 */
#include "modules/effects/sync_chorus.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/effect_pattern.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr std::int32_t kLineLength = 32768;
constexpr std::int32_t kLineMask = kLineLength - 1;
// The second tap of mode 1 sits at 0.42 of the delay (as the float the chorus has always used).
constexpr float kSecondTapShare = 0.41999999f;
// The internal clock's LFO cycle: 6 times the length of division 7 (24 beats) = 144 pulses.
constexpr int kFreeDivision = 7;

using enum pm_sync_chorus::Index;

using LinearSmooth = ModulatableParameter<SmoothParameter_T<LinearDriver>>;
using ExponentialSmooth = ModulatableParameter<SmoothParameter_T<ExponentialDriver>>;

// writeIndex stays delaySamples ahead of readBase, and secondReadBase stays 0.42 of that ahead;
// all three advance together each sample. pulseCount, samplesSincePulse, phase and increment carry
// the clock-driven LFO across blocks.
struct ChorusState {
    float sampleRate = 0.0f;
    std::int32_t clockSource = 1;  // 0 internal, 1 input 1, other values hold the level
    std::int32_t tempoCoarse = 120;
    std::int32_t tempoFine = 0;    // tenths
    std::int32_t steps = 7;        // division index; 0 free
    float tempo = 120.0f;
    float phase = 0.0f;            // c, 0 .. 1
    float increment = 0.0f;        // m, per sample
    std::int32_t samplesSincePulse = 0;
    std::int32_t pulsesPerCycle = 1440;  // N
    std::int32_t pulseCount = 0;
    float clockLevel = 0.0f;
    std::int32_t high = 0;
    float halfPeriod = 0.0f;       // internal clock, samples
    float internalCounter = 0.0f;
    float left[kLineLength] = {};
    float right[kLineLength] = {};
    std::int32_t writeIndex = 0;
    std::int32_t readBase = 0;
    std::int32_t secondReadBase = 0;
    float previousLeftTap = 0.0f;
    float previousRightTap = 0.0f;
    Parameter_T<ExponentialDriver, ParameterFloatValue> altTempo;
    Parameter_T<ExponentialDriver, ParameterFloatValue> delay;
    LinearSmooth mix;
    LinearSmooth spread;
    ExponentialSmooth depth;
    ExponentialSmooth feedback;
    std::int32_t mode = 0;
    std::int32_t levelCompensation = 0;
    std::uint8_t snapPending = 0;
};

ChorusState& stateOf(module_record* record)
{
    return *module_state_as<ChorusState>(record);
}

// A fifth-order polynomial for sin(2π·x): 0 at 0, 0.5 and 1, ±0.99984 at 0.25 and 0.75.
float lfoSine(float x)
{
    // Values of 2^23 or more have no fraction left and read as phase 0.
    const float f = std::fabs(x) >= 8388608.0f ? 0.0f : x - std::floor(x);
    return f * (6.094263f + f * (6.094263f + f * (-85.31969f + f * (121.88526f + f * -48.754105f))));
}

std::int32_t delaySamples(const ChorusState& s, float share)
{
    return platform::saturatingCast<std::int32_t>(s.sampleRate * s.delay.value() * share);
}

void placeIndices(ChorusState& s, std::int32_t base)
{
    s.readBase = base & kLineMask;
    // Writing at base + delay and reading around base gives the nominal delay, for example 0.04 s
    // at 48 kHz, which is 1,920 samples.
    s.writeIndex = (base + delaySamples(s, 1.0f)) & kLineMask;
    s.secondReadBase = (base + delaySamples(s, kSecondTapShare)) & kLineMask;
}

void updateRate(ChorusState& s)
{
    // Steps of 0 or less run free on the internal clock. Other values are capped at the last
    // division and follow input 1. Either way the clock source is overwritten, so a source set
    // earlier does not survive a rate update.
    if (s.steps <= 0) {
        s.clockSource = 0;
        s.pulsesPerCycle = platform::saturatingCast<std::int32_t>(6.0f * sync_rate_table()[kFreeDivision]);
    } else {
        if (s.steps > kSyncDivisionCount - 1)
            s.steps = kSyncDivisionCount - 1;
        s.clockSource = 1;
        s.pulsesPerCycle = platform::saturatingCast<std::int32_t>(60.0f * sync_rate_table()[s.steps]);
    }
}

// The tempo from its coarse and fine parts (from the tempo parameter for index 10): the internal
// clock's half period and the tempo parameter follow.
void applyTempo(ChorusState& s, bool fromAltTempo)
{
    if (fromAltTempo) {
        const float v = s.altTempo.value();
        // The tempo parameter splits into whole beats and tenths: 97.35 gives coarse 97 and fine
        // 3.
        s.tempoCoarse = platform::saturatingCast<std::int32_t>(v);
        s.tempoFine = platform::saturatingCast<std::int32_t>((v - static_cast<float>(s.tempoCoarse)) * 10.0f);
    }
    s.tempo = static_cast<float>(s.tempoCoarse) + static_cast<float>(s.tempoFine) * 0.1f;
    // The internal clock toggles every rate / (8 · tempo) samples: 120 BPM at 48 kHz gives 50, so
    // there is one rising edge every 100 samples.
    s.halfPeriod = 30.0f * s.sampleRate / (240.0f * s.tempo);
    s.altTempo.setValue(s.tempo);
}

void tempoAndRate(ChorusState& s)
{
    applyTempo(s, false);
    updateRate(s);
}

// Four-point Lagrange weights for a fraction p: w[0] for w₋₁ .. w[3] for w₂.
struct Lagrange {
    std::int32_t whole;
    float w[4];
};

Lagrange lagrange(float u)
{
    const float z = std::floor(u);
    const float p = u - z;
    Lagrange l;
    l.whole = platform::saturatingCast<std::int32_t>(z);
    // At fraction 0 the weights are 0, 1, 0, 0, so a whole-sample offset reads one line value
    // exactly.
    l.w[0] = -p * (p - 1.0f) * (p - 2.0f) / 6.0f;
    l.w[1] = (p + 1.0f) * (p - 1.0f) * (p - 2.0f) / 2.0f;
    l.w[2] = -p * (p + 1.0f) * (p - 2.0f) / 2.0f;
    l.w[3] = (p + 1.0f) * p * (p - 1.0f) / 6.0f;
    return l;
}

// The value at position base - 1 - u.
float readMinus(const float* line, std::int32_t base, const Lagrange& l)
{
    const std::int32_t b = base - l.whole;
    return l.w[0] * line[b & kLineMask] + l.w[1] * line[(b - 1) & kLineMask] + l.w[2] * line[(b - 2) & kLineMask] +
           l.w[3] * line[(b - 3) & kLineMask];
}

// The value at position base - 2 + u.
float readPlus(const float* line, std::int32_t base, const Lagrange& l)
{
    const std::int32_t b = base + l.whole;
    return l.w[3] * line[b & kLineMask] + l.w[2] * line[(b - 1) & kLineMask] + l.w[1] * line[(b - 2) & kLineMask] +
           l.w[0] * line[(b - 3) & kLineMask];
}

// One sample of the clock and the LFO: the LFO's sine (and, for mode 1, cosine) before the phase
// moves on.
void clockAndLfo(ChorusState& s, float clockInput, float& sine, float& cosine)
{
    bool rising = false;
    bool internalEdge = false;
    if (s.clockSource == 0) {
        s.internalCounter += 1.0f;
        // Each overflow toggles the internal level, and only the toggle to high counts as a rising
        // edge.
        if (s.internalCounter > s.halfPeriod) {
            s.internalCounter -= s.halfPeriod;
            internalEdge = true;
            if (s.clockLevel > 0.5f) {
                s.clockLevel = 0.0f;
                s.high = 0;
            } else {
                s.clockLevel = 1.0f;
                rising = true;
            }
        }
    } else if (s.clockSource == 1) {
        s.clockLevel = clockInput;
    }
    // The level from input 1, or the held level for other source values, rises at 0.1. The high
    // flag keeps a level that stays up from counting twice.
    if (!internalEdge) {
        if (s.clockLevel < 0.1f && s.high)
            s.high = 0;
        else if (s.clockLevel >= 0.1f && !s.high)
            rising = true;
    }
    if (rising) {
        s.high = 1;
        // Once a full cycle of pulses has passed, the next pulse restarts the phase at 0 and
        // counts as pulse 1.
        if (s.pulseCount < s.pulsesPerCycle) {
            ++s.pulseCount;
        } else {
            s.phase = 0.0f;
            s.pulseCount = 1;
        }
        if (s.samplesSincePulse != 0) {
            // The rest of the cycle spread over the pulses left at the last pulse spacing.
            s.increment = (1.0f - s.phase) / (static_cast<float>(s.pulsesPerCycle - (s.pulseCount - 1)) *
                                              static_cast<float>(s.samplesSincePulse));
            // A phase already past 1 is held at 1, which stops the sweep until the next cycle.
            if (s.increment < 0.0f) {
                s.phase = 1.0f;
                s.increment = 0.0f;
            }
        } else {
            // Before any earlier pulse has given a spacing, the phase does not move.
            s.increment = 0.0f;
        }
        s.samplesSincePulse = 1;
    } else if (s.samplesSincePulse < std::numeric_limits<std::int32_t>::max()) {
        ++s.samplesSincePulse;
    }
    sine = lfoSine(s.phase);
    // Reading a quarter cycle off gives the cosine used by mode 1's second tap.
    cosine = lfoSine(0.25f - s.phase);
    if (s.phase < 1.0f)
        s.phase += s.increment;
}

// Lands both smoothers of each smoothed parameter on their targets, so no glide follows a reset.
void snapSmoothing(ChorusState& s)
{
    for (ModulatableParameterInterface* p :
         {static_cast<ModulatableParameterInterface*>(&s.mix), static_cast<ModulatableParameterInterface*>(&s.spread),
          static_cast<ModulatableParameterInterface*>(&s.depth), static_cast<ModulatableParameterInterface*>(&s.feedback)}) {
        for (int k = 0; k < 2; ++k) {
            ParameterSmoothValue* v = p->getSmoother(k);
            v->current = v->target;
            v->remaining = 0;
        }
    }
}

void stepSmoothing(ModulatableParameterInterface& p)
{
    p.getSmoother(0)->tick();
    p.getSmoother(1)->tick();
}

template <int Mode>
void process(module_record* record, int frames)
{
    ChorusState& s = stateOf(record);
    const float* clock = module_get_input_buffer(record, 1);
    const float* inLeft = module_get_input_buffer(record, 2);
    const float* inRight = module_get_input_buffer(record, 3);
    float* outLeft = module_get_output_buffer(record, 1);
    float* outRight = module_get_output_buffer(record, 2);
    // reset only flags the snap, and it happens here, at the start of the next block.
    if (s.snapPending) {
        snapSmoothing(s);
        s.snapPending = 0;
    }
    // The sweep's excursion is capped at 0.399 of the delay, so the tap never reaches the write
    // position.
    const float delayLimit = 0.399f * limit_or_low(s.delay.value(), 0.001f, 0.15f);
    for (int i = 0; i < frames; ++i) {
        float sine = 0.0f;
        float cosine = 0.0f;
        clockAndLfo(s, clock[i], sine, cosine);

        // Mix and spread add their modulation offsets. Depth and feedback are multiplied by 2 to
        // the power of theirs, so an offset of 1 doubles them.
        const float mix = limit_or_low(s.mix.value() + modulator_offset(s.mix), 0.0f, 1.0f);
        const float spread = limit_or_low(s.spread.value() + modulator_offset(s.spread), 0.5f, 1.0f);
        const float depth = limit_or_low(s.depth.value() * fast_exp2(modulator_offset(s.depth)), 0.0001f, 0.05f);
        const float feedback = limit_or_low(s.feedback.value() * fast_exp2(modulator_offset(s.feedback)), 0.01f, 0.999f);
        // Excursion in samples: depth 0.0005 s at 48 kHz gives ±24 samples.
        const float excursion = (depth < delayLimit ? depth : delayLimit) * s.sampleRate;
        // Level compensation is √2 · sin(π/2 · mix + π/4): 1 at mix 0 and 1, and 1.414 at mix 0.5.
        const float g = s.levelCompensation != 0 ? 1.4142135f * std::sin(dsp::kHalfPiF * mix + dsp::kQuarterPiF) : 1.0f;

        const float l = inLeft[i];
        const float r = inRight[i];
        float d = 0.0f;
        float e = 0.0f;
        // Mode 1 writes without feedback and sums two taps. The right channel reads the same
        // offsets forward of the read position while the left reads them behind.
        if constexpr (Mode == 1) {
            s.left[s.writeIndex] = l;
            s.right[s.writeIndex] = r;
            const Lagrange first = lagrange(sine * excursion);
            const Lagrange second = lagrange(cosine * excursion);
            d = readMinus(s.left, s.readBase, first) + readMinus(s.left, s.secondReadBase, second);
            e = readPlus(s.right, s.readBase, first) + readPlus(s.right, s.secondReadBase, second);
        } else {
            s.left[s.writeIndex] = l + dsp::kAntiDenormalF + feedback * s.previousLeftTap;
            s.right[s.writeIndex] = r + dsp::kAntiDenormalF + feedback * s.previousRightTap;
            const Lagrange tap = lagrange(sine * excursion);
            d = readMinus(s.left, s.readBase, tap);
            // Mode 0 mirrors the right channel's sweep; mode 2 sweeps both channels the same way.
            e = Mode == 0 ? readPlus(s.right, s.readBase, tap) : readMinus(s.right, s.readBase, tap);
        }
        if constexpr (Mode == 2) {
            outLeft[i] = ((1.0f - mix) * l + mix * d) * g;
            outRight[i] = ((1.0f - mix) * r + mix * e) * g;
        } else {
            // Spread 0.5 sends the same blend of both taps to each side; spread 1 sends the right
            // tap to the left and the left tap to the right.
            outLeft[i] = (mix * ((1.0f - spread) * d + spread * e) + (1.0f - mix) * l) * g;
            outRight[i] = (mix * (spread * d + (1.0f - spread) * e) + (1.0f - mix) * r) * g;
        }
        // Kept as the feedback for the next sample's write in modes 0 and 2.
        s.previousLeftTap = d;
        s.previousRightTap = e;
        s.writeIndex = (s.writeIndex + 1) & kLineMask;
        s.readBase = (s.readBase + 1) & kLineMask;
        s.secondReadBase = (s.secondReadBase + 1) & kLineMask;

        stepSmoothing(s.mix);
        stepSmoothing(s.depth);
        // Only the parameters that the mode reads are stepped; the others hold their glide until
        // the mode changes.
        if constexpr (Mode != 2)
            stepSmoothing(s.spread);
        if constexpr (Mode != 1)
            stepSmoothing(s.feedback);
    }
}

void selectMode(module_record* record, std::int32_t mode)
{
    ChorusState& s = stateOf(record);
    s.mode = mode;
    // Mode values other than 0 and 2 run mode 1, but the value is stored and reported as given.
    record->process = mode == 0 ? process<0> : mode == 2 ? process<2> : process<1>;
}

// A panel value for the parameter objects, whose drivers take 0 .. 127.
float panel(float v)
{
    return limit_or_low(v, 0.0f, 127.0f);
}

int setParameter(module_record* record, parameter_event* event)
{
    ChorusState& s = stateOf(record);
    const int id = event->parameter_id;
    // Ids outside the chorus's own set go to the engine's default handler.
    const bool own = (id >= 1 && id <= 4) || id == 10 || (id >= 16 && id <= 22);
    if (!own)
        return module_default_set_parameter(record, event);
    float v = 0.0f;
    // An event without a panel value acts as 0.
    if (!parameter_event_midi(event, v))
        v = 0.0f;
    const std::int32_t whole = platform::saturatingCast<std::int32_t>(v);
    switch (id) {
    case kClockSource: s.clockSource = whole; break;
    case kTempoCoarse:
        // Events carry the tempo minus 1, so panel 0 means 1 BPM; the guard keeps the largest
        // value from overflowing.
        s.tempoCoarse = whole < std::numeric_limits<std::int32_t>::max() ? whole + 1 : whole;
        applyTempo(s, false);
        break;
    case kTempoFine:
        s.tempoFine = whole;
        applyTempo(s, false);
        break;
    case kSteps:
        s.steps = whole;
        updateRate(s);
        break;
    case kAltTempo:
        s.altTempo.setMidiFloat(panel(v));
        applyTempo(s, true);
        break;
    case kDelay:
        s.delay.setMidiFloat(panel(v));
        // Keeps the read position and moves the write and second-tap positions, so the delay
        // changes at once.
        placeIndices(s, s.readBase);
        break;
    case kMix: s.mix.setMidiFloat(panel(v)); break;
    case kSpread: s.spread.setMidiFloat(panel(v)); break;
    case kMode: selectMode(record, whole); break;
    case kDepth: s.depth.setMidiFloat(panel(v)); break;
    case kFeedback: s.feedback.setMidiFloat(panel(v)); break;
    case kLevelCompensation: s.levelCompensation = whole; break;
    default: break;
    }
    return 0;
}

int getParameter(module_record* record, int id, parameter_event* out)
{
    ChorusState& s = stateOf(record);
    std::int32_t value = 0;
    switch (id) {
    case kClockSource: value = s.clockSource; break;
    // Undoes the +1 that events add.
    case kTempoCoarse: value = s.tempoCoarse - 1; break;
    case kTempoFine: value = s.tempoFine; break;
    case kSteps: value = s.steps; break;
    case kAltTempo: value = s.altTempo.getMidiValue(); break;
    case kDelay: value = s.delay.getMidiValue(); break;
    case kMix: value = s.mix.getMidiValue(); break;
    case kSpread: value = s.spread.getMidiValue(); break;
    case kMode: value = s.mode; break;
    case kDepth: value = s.depth.getMidiValue(); break;
    case kFeedback: value = s.feedback.getMidiValue(); break;
    case kLevelCompensation: value = s.levelCompensation; break;
    default:
        module_fill_int_event(record, id, 0, out);
        return 1;
    }
    module_fill_int_event(record, id, value, out);
    return 0;
}

// Keys padded to 21 characters.
int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    ChorusState& s = stateOf(record);
    // Text stores the tempo without the event offset, and applyText reads it back the same way.
    const ParameterLine lines[] = {
        {"clock_source_param   ", static_cast<double>(s.clockSource)},
        {"tempo_coarse_param   ", static_cast<double>(s.tempoCoarse)},
        {"tempo_fine_param     ", static_cast<double>(s.tempoFine)},
        {"steps_param          ", static_cast<double>(s.steps)},
        {"delay                ", s.delay.value()},
        {"mix                  ", s.mix.value()},
        {"spread               ", s.spread.value()},
        {"depth                ", s.depth.value()},
        {"feedback             ", s.feedback.value()},
        {"mode                 ", static_cast<double>(s.mode)},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

constexpr effect_parameter_name kNames[] = {
    {"clock_source_param", kClockSource}, {"tempo_coarse_param", kTempoCoarse}, {"tempo_fine_param", kTempoFine},
    {"steps_param", kSteps},              {"delay", kDelay},                    {"mix", kMix},
    {"spread", kSpread},                  {"depth", kDepth},                    {"feedback", kFeedback},
    {"mode", kMode},
};

struct ReadContext {
    module_record* record;
    ChorusState* state;
};

// A smoothed parameter set from text glides to the value, limited to its range.
template <typename P>
void glideTo(P& parameter, float value)
{
    // Values are limited to the parameter's range before it glides there.
    parameter.setValue(limit_or_low(value, parameter.lowest, parameter.highest));
}

void applyText(void* context, int index, float value)
{
    auto& c = *static_cast<ReadContext*>(context);
    ChorusState& s = *c.state;
    const std::int32_t whole = platform::saturatingCast<std::int32_t>(value);
    switch (index) {
    case kClockSource: s.clockSource = whole; break;
    case kTempoCoarse: s.tempoCoarse = whole; break;
    case kTempoFine: s.tempoFine = whole; break;
    case kSteps: s.steps = whole; break;
    case kMode: selectMode(c.record, whole); break;
    case kDelay:
        s.delay.setValue(limit_or_low(value, s.delay.lowest, s.delay.highest));
        // Text places the indices from position 0 rather than keeping the current read position.
        placeIndices(s, 0);
        break;
    case kMix: glideTo(s.mix, value); break;
    case kSpread: glideTo(s.spread, value); break;
    case kDepth: glideTo(s.depth, value); break;
    case kFeedback: glideTo(s.feedback, value); break;
    default: break;
    }
}

int readParameters(module_record* record, std::istream& input)
{
    ReadContext context{record, &stateOf(record)};
    effect_read_parameters(input, kNames, static_cast<int>(std::size(kNames)), applyText, &context);
    // Tempo and rate are derived once after all keys are read; this also caps the steps and sets
    // the clock source from them.
    tempoAndRate(stateOf(record));
    module_report_parameters(record, {kClockSource, kAltTempo, kTempoCoarse, kTempoFine, kSteps, kDelay, kMix, kSpread,
                                      kDepth, kFeedback, kMode});
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    ChorusState& s = stateOf(record);
    if (rate <= 0)
        return;
    s.sampleRate = static_cast<float>(rate);
    // Keeps the internal clock's tempo in step with the new rate.
    s.halfPeriod = 30.0f * s.sampleRate / (240.0f * s.tempo);
}

void reset(module_record* record)
{
    ChorusState& s = stateOf(record);
    // Clears the lines and the feedback memory, so nothing from before the reset sounds.
    placeIndices(s, 0);
    s.previousLeftTap = 0.0f;
    s.previousRightTap = 0.0f;
    std::memset(s.left, 0, sizeof s.left);
    std::memset(s.right, 0, sizeof s.right);
    s.snapPending = 1;
}

constexpr RecordType kSyncChorusType{pm_sync_chorus::kTypeId, 3, 2,
    {.process = process<0>, .apply_parameter_event = setParameter,
     .write_parameters = writeParameters, .read_parameters = readParameters,
     .get_parameter_event = getParameter, .set_sample_rate = setSampleRate, .reset = reset}};

} // namespace

module_record* create_pm_sync_chorus(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    char name[64] = "";
    const int read = line ? platform::scanC(line, "%f %d %63s", &rate, &block, name) : 0;
    // Needs at least a positive, finite rate; the block size and name may be missing.
    if (read < 1 || !(rate > 0.0f) || !std::isfinite(rate)) {
        engine_message_format("pm_sync_chorus: can't read the init line \"%s\"\n", line ? line : "");
        return nullptr;
    }
    module_record* record = record_type_make<ChorusState>(kSyncChorusType, name);
    if (!record)
        return nullptr;
    ChorusState& s = stateOf(record);
    s.sampleRate = rate;

    s.altTempo.init(kAltTempo, 2.0f, 240.0f, 60.0f, "alt_tempo", UnitBpmAsHertz);
    // The default tempo of 120 overwrites the tempo parameter's default of 60 through applyTempo.
    tempoAndRate(s);
    // Smoothed parameters glide over 50 ms: 2,400 samples at 48 kHz.
    const std::int32_t smoothing = platform::saturatingCast<std::int32_t>(0.05f * rate);
    parameters_init({
        {s.delay, kDelay, 0.001f, 0.15f, 0.04f, "delay", UnitMidiValue},
        {s.mix, kMix, 0.0f, 1.0f, 0.0f, smoothing, "mix", UnitMidiPercent},
        {s.spread, kSpread, 0.5f, 1.0f, 0.5f, smoothing, "spread", UnitMidiValue},
        {s.depth, kDepth, 0.0001f, 0.05f, 0.0005f, smoothing, "depth", UnitMidiValue},
        {s.feedback, kFeedback, 0.01f, 0.999f, 0.01f, smoothing, "feedback", UnitMidiValue},
    });
    // Must follow the delay's initialisation, since the positions depend on its value.
    placeIndices(s, 0);

    Parameter* const listed[] = {&s.altTempo, &s.spread, &s.feedback, &s.mix, &s.depth};
    for (Parameter* p : listed)
        module_add_parameter(record, p, 0);
    return record;
}

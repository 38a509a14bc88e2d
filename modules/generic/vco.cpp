#include "modules/generic/vco.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/poly_sine.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/generic/constant_noise.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace vco;

// Windowed-sinc kernel: 32 entries per sample over 12 samples, plus one for the interpolation.
constexpr int kKernelSize = 385;
constexpr int kKernelLast = 383;  // the last index an impulse reads (it also reads index + 1)
constexpr int kKernelStep = 32;
constexpr int kRecords = 4;
constexpr int kUpdateReload = 20;  // updates fall on every 21st sample
constexpr int kGlideUpdates = 100;
constexpr float kDefaultCoarse = 8.031329f;
constexpr float kDefaultWidth = 0.2f;
constexpr float kPulseLeak = 0.999995f;
constexpr float kSawLeak = 0.9995f;
// Pitch modulation beyond this many octaves either way is held there: the periods stay finite.
constexpr float kMaxModulation = 32.0f;
// The shortest sawtooth period: each of the four impulses then ends its 12-sample kernel before it
// is launched again. A shorter period would cut kernels short, and the per-sample fall, which
// assumes whole steps, would run the integrator away.
constexpr float kShortestSawPeriod = 3.0f;

enum Wave : std::int32_t { kSine = 0, kPulse = 1, kSaw = 2, kNoise = 3, kImpulses = 4 };

// One cycle of the shared table, the same for every instance.
const std::array<float, kKernelSize>& kernel()
{
    static const std::array<float, kKernelSize> table = [] {
        std::array<float, kKernelSize> t{};
        for (int i = 0; i < kKernelSize; ++i) {
            const float x = static_cast<float>(i) / 32.0f - 6.0f;
            t[static_cast<std::size_t>(i)] = x == 0.0f ? 1.0f
                                                        : std::sin(dsp::kPiF * x) / (dsp::kPiF * x) * 0.5f *
                                                              (1.0f + std::cos(x * 0.48332196f));
        }
        return t;
    }();
    return table;
}

// One band-limited impulse of the ring r0 → r1 → r2 → r3 → r0.
struct Impulse {
    float amplitude = 1.0f;
    float time = 0.0f;      // samples since launch; negative while pending
    float fraction = 0.0f;  // position between two kernel entries
    std::int32_t index = kKernelLast + 1;  // kernel position; past the end once the impulse is over
    float interval = 0.0f;  // samples to the successor (impulse-train scheduling)
    std::int32_t part = 0;  // 0 rest part, 1 width part (block pulse scheduling)
};

struct VcoState {
    float sampleRate = 44100.0f;
    std::int32_t wave = kPulse;
    float range = 0.0f;   // octaves, -2..2
    float fine = 0.0f;    // octaves, -0.25..0.25
    float coarse = kDefaultCoarse;  // log2 Hz
    float log2Rate = 0.0f;          // log2 of the construction rate
    LinearRamp period;              // samples per cycle before modulation, gliding over 100 updates
    float depth1 = 0.0f;
    float depth2 = 0.0f;
    LinearRamp width;               // pulse width as a fraction of the period
    float sawOffset = 0.0f;         // per-sample fall of the sawtooth, from the last update
    float sawOffsetInUse = 0.0f;    // the fall of the current sample
    float widthDepth = 0.0f;        // weight of inlet 3
    float integrator = 0.0f;        // block pulse and sawtooth
    Impulse records[kRecords];
    std::int32_t current = 0;       // the record launched last
    std::int32_t countdown = kUpdateReload;
    float modulatedPeriod = 0.0f;
    float phase = 0.0f;             // sine, cycles
    float phaseIncrement = 0.0f;
    float restPart = 0.0f;          // block pulse: samples from a +1 to the next -1 impulse
    float widthPart = 0.0f;         //              samples from a -1 to the next +1 impulse
};

VcoState& stateOf(module_record* record)
{
    return *module_state_as<VcoState>(record);
}

Impulse& nextOf(VcoState& s, std::int32_t k)
{
    return s.records[(k + 1) % kRecords];
}

// floor(32 · t) and its remainder, for an impulse launched t samples ago (t ≤ 0).
void placeImpulse(Impulse& r, float t)
{
    r.time = t;
    const float position = 32.0f * t;
    const float whole = std::floor(position);
    r.index = platform::saturatingCast<std::int32_t>(whole);
    r.fraction = position - whole;
}

// The kernel value of an impulse at its present position (0 outside the kernel).
float kernelValue(const Impulse& r, const std::array<float, kKernelSize>& table)
{
    if (r.index < 0 || r.index > kKernelLast)
        return 0.0f;
    const auto i = static_cast<std::size_t>(r.index);
    return r.amplitude * ((1.0f - r.fraction) * table[i] + r.fraction * table[i + 1]);
}

void advanceImpulse(Impulse& r)
{
    if (r.index <= kKernelLast)  // a finished impulse stays finished: no overflow however long
        r.index += kKernelStep;
    r.time += 1.0f;
}

// --- Pitch and width ---

void startPitchGlide(module_record* record)
{
    VcoState& s = stateOf(record);
    s.period.setTarget(fast_exp2(s.log2Rate - s.coarse - s.fine - s.range));
    module_report_parameter(record, kFrequencyReadoutId);
}

// The scaled width o of the pulse and impulse waves at the present inlet-3 sample.
float modulatedWidth(const VcoState& s, float widthInput)
{
    return s.width.current * (0.8f * s.widthDepth * widthInput + 1.0f) * s.modulatedPeriod;
}

void setTrainIntervals(VcoState& s, float in3);

// The update of every 21st sample: glides, then the modulated period and what each wave takes
// from it.
void update(VcoState& s, float in1, float in2, float in3)
{
    s.period.advance();
    if (s.wave == kPulse || s.wave == kImpulses)
        s.width.advance();
    const float factor = fast_exp2_within(in1 * s.depth1 + in2 * s.depth2, kMaxModulation);
    s.modulatedPeriod = s.period.current / factor;
    if (s.wave == kSaw && !(s.modulatedPeriod >= kShortestSawPeriod))
        s.modulatedPeriod = kShortestSawPeriod;
    switch (s.wave) {
    case kSine: s.phaseIncrement = factor / s.period.current; break;
    case kPulse: {
        const float o = modulatedWidth(s, in3);
        if (o > s.modulatedPeriod - 4.0f) {
            s.widthPart = s.modulatedPeriod - 4.0f;
            s.restPart = 4.0f;
        } else {
            s.widthPart = o > 4.0f ? o : 4.0f;
            s.restPart = s.modulatedPeriod - s.widthPart;
        }
        break;
    }
    case kSaw: s.sawOffset = 1.0f / s.modulatedPeriod; break;
    default: break;
    }
    setTrainIntervals(s, in3);
}

// The per-sample countdown: true on the samples that update.
bool updateDue(VcoState& s)
{
    if (s.countdown <= 0) {
        s.countdown = kUpdateReload;
        return true;
    }
    --s.countdown;
    return false;
}

// The impulse-train scheduling of the tick waves (and of wave 4 in blocks): intervals u, h, u, h
// for alternating impulses, or the modulated period for the tick sawtooth.
void setTrainIntervals(VcoState& s, float in3)
{
    if (s.wave == kSaw) {
        for (Impulse& r : s.records)
            r.interval = s.modulatedPeriod;
        return;
    }
    const float o = modulatedWidth(s, in3);
    const float u = o > 1.1f ? o : 1.1f;
    const float h = s.modulatedPeriod - u;
    for (int k = 0; k < kRecords; ++k)
        s.records[k].interval = k % 2 == 0 ? u : h;
}

// One sample of the impulse train: advance, sum, then every impulse now in its first sample
// launches its successor one interval later. True when some impulse fired.
float trainSample(VcoState& s, bool& fired)
{
    const std::array<float, kKernelSize>& table = kernel();
    float sum = 0.0f;
    for (Impulse& r : s.records) {
        advanceImpulse(r);
        sum += kernelValue(r, table);
    }
    fired = false;
    for (int k = 0; k < kRecords; ++k) {
        const Impulse& r = s.records[k];
        if (r.time >= 0.0f && r.time < 1.0f) {
            placeImpulse(nextOf(s, k), r.time - r.interval);
            fired = true;
        }
    }
    return sum;
}

// The block scheduling of the pulse and sawtooth: the record launched last launches its successor
// once it has lasted `length` samples (to within the next sample's fraction).
void scheduleBlock(VcoState& s, float length)
{
    const Impulse& c = s.records[s.current];
    const float d = c.time - length;
    if (d >= 0.0f) {
        Impulse& next = nextOf(s, s.current);
        next.time = -1.0f;
        next.fraction = 0.0f;
        next.index = -kKernelStep;
    } else if (d >= -1.0f) {
        placeImpulse(nextOf(s, s.current), d);
    } else {
        return;
    }
    s.current = (s.current + 1) % kRecords;
}

float blockKernelSum(VcoState& s)
{
    const std::array<float, kKernelSize>& table = kernel();
    float sum = 0.0f;
    for (Impulse& r : s.records) {
        sum += kernelValue(r, table);
        advanceImpulse(r);
    }
    return sum;
}

// --- The waves ---
//
// Each wave is one sample routine; the block process and the tick of a wave run it after the
// update of every 21st sample. `previous` is what the outlet held at that sample before (the
// tick's integrator state; the block routines keep their own).

float sineSample(VcoState& s, float)
{
    float p = s.phase + s.phaseIncrement;
    p -= std::floor(p);
    if (!(p >= 0.0f && p < 1.0f))
        p = 0.0f;  // an increment that is not finite restarts the cycle
    s.phase = p;
    return poly_sine(p);
}

float noiseSample(VcoState&, float)
{
    return white_noise_sample();
}

float pulseSample(VcoState& s, float)
{
    scheduleBlock(s, s.records[s.current].part == 0 ? s.restPart : s.widthPart);
    s.integrator = s.integrator * kPulseLeak + blockKernelSum(s);
    return s.integrator;
}

float sawSample(VcoState& s, float)
{
    scheduleBlock(s, s.modulatedPeriod);
    const float sum = blockKernelSum(s) - s.sawOffsetInUse;
    s.sawOffsetInUse = s.sawOffset;
    s.integrator = s.integrator * kSawLeak + sum;
    return s.integrator;
}

float impulsesSample(VcoState& s, float)
{
    bool fired = false;
    return trainSample(s, fired);
}

// The pulse and sawtooth ticks: the impulse train integrated over the outlet's previous sample.
float integratedTrainSample(VcoState& s, float previous)
{
    bool fired = false;
    const double sum = trainSample(s, fired);
    if (s.wave == kSaw) {
        if (fired)
            s.sawOffsetInUse = 1.107f / s.modulatedPeriod;
        return static_cast<float>(previous * static_cast<double>(kSawLeak) + sum - s.sawOffsetInUse);
    }
    return static_cast<float>(previous * static_cast<double>(kPulseLeak) + sum);
}

template <float (*Sample)(VcoState&, float)>
void waveProcess(module_record* record, int frames)
{
    VcoState& s = stateOf(record);
    const float* in1 = module_get_input_buffer(record, 1);
    const float* in2 = module_get_input_buffer(record, 2);
    const float* in3 = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        if (updateDue(s))
            update(s, in1[i], in2[i], in3[i]);
        out[i] = Sample(s, out[i]);
    }
}

template <float (*Sample)(VcoState&, float)>
void waveTick(module_record* record)
{
    waveProcess<Sample>(record, 1);
}

// Arms the ring for the pulse or sawtooth: r0 launched now, the others pending one part apart.
void armRing(VcoState& s, bool pulse)
{
    const float p = s.modulatedPeriod;
    const float w = s.width.current;
    const float times[kRecords] = {-1.0f, -w * p, -p, -(1.0f + w) * p};
    for (int k = 0; k < kRecords; ++k) {
        Impulse& r = s.records[k];
        r.amplitude = pulse && k % 2 == 1 ? -1.0f : 1.0f;
        r.part = k % 2;
        r.fraction = 0.0f;
        r.time = times[k];
        r.index = k == 0 ? -kKernelStep : kKernelLast + 1;  // pending impulses sound once launched
    }
    s.current = 0;
    setTrainIntervals(s, 0.0f);
}

// The processing of each wave, by wave number; the pulse and the sawtooth share one single-sample
// routine.
constexpr RecordCallbacks kWaves[] = {
    {.tick = waveTick<sineSample>, .process = waveProcess<sineSample>},
    {.tick = waveTick<integratedTrainSample>, .process = waveProcess<pulseSample>},
    {.tick = waveTick<integratedTrainSample>, .process = waveProcess<sawSample>},
    {.tick = waveTick<noiseSample>, .process = waveProcess<noiseSample>},
    {.tick = waveTick<impulsesSample>, .process = waveProcess<impulsesSample>},
};

// Installs the routines of a wave type 0..4 and prepares its state; other values are kept and
// change nothing.
void selectWave(module_record* record, std::int32_t wave)
{
    VcoState& s = stateOf(record);
    s.wave = wave;
    switch (wave) {
    case kSine:
        s.phase = 0.0f;
        break;
    case kPulse:
    case kSaw:
        armRing(s, wave == kPulse);
        break;
    case kNoise:
        break;
    case kImpulses:
        // Re-armed as well: after the block pulse or sawtooth no impulse may be in its first
        // sample, and the train would never start again.
        armRing(s, true);
        break;
    default: return;
    }
    record_type_install(record, kWaves[wave]);
    if (wave <= kSaw)
        s.integrator = 0.0f;
}

// --- Parameters ---

float fineOf(float v)
{
    const float x = (v - 64.0f) / 64.0f;
    return v >= 64.0f ? 0.25f * x * x : -0.25f * x * x;
}

std::int32_t fineReport(float fine)
{
    return platform::saturatingCast<std::int32_t>(fine >= 0.0f ? 64.0f * std::sqrt(4.0f * fine) + 64.5f
                                                               : 64.5f - 64.0f * std::sqrt(-4.0f * fine));
}

void setWidthTarget(VcoState& s, float w)
{
    s.width.setTarget(limit_or_low(w, 10.0f / 274.0f, 137.0f / 274.0f));
}

// Audio or control thread.
int apply(module_record* record, parameter_event* event)
{
    VcoState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    v = limit_or_low(v, 0.0f, 127.0f);
    switch (event->parameter_id) {
    case kCoarseId:
        s.coarse = vco_coarse_from_panel(v);
        startPitchGlide(record);
        break;
    case kFineId:
        s.fine = fineOf(v);
        startPitchGlide(record);
        break;
    case kRangeId:
        s.range = (v < 4.0f ? v : 4.0f) - 2.0f;
        startPitchGlide(record);
        break;
    case kWaveTypeId:
        s.countdown = 0;
        selectWave(record, static_cast<std::int32_t>(v));
        break;
    case kFreqMod1Id: s.depth1 = v / 64.0f; break;
    case kFreqMod2Id: s.depth2 = v / 64.0f; break;
    case kPulseWidthId: setWidthTarget(s, (v + 10.0f) * 0.003649635f); break;
    case kPulseWidthModId: s.widthDepth = v / 127.0f; break;
    default: break;
    }
    return 0;
}

// Audio or control thread. Every index is answered (0 for those without a value).
int get(module_record* record, int index, parameter_event* out)
{
    const VcoState& s = stateOf(record);
    auto rounded = [](float x) { return platform::saturatingCast<std::int32_t>(x + 0.5f); };
    std::int32_t value = 0;
    switch (index) {
    case kCoarseId: value = vco_coarse_report(s.coarse); break;
    case kFineId: value = fineReport(s.fine); break;
    case kRangeId: value = rounded(s.range + 2.0f); break;
    case kWaveTypeId: value = s.wave; break;
    case kFreqMod1Id: value = rounded(64.0f * s.depth1); break;
    case kFreqMod2Id: value = rounded(64.0f * s.depth2); break;
    case kPulseWidthId: value = platform::saturatingCast<std::int32_t>(274.0f * s.width.target - 9.5f); break;
    case kPulseWidthModId: value = rounded(127.0f * s.widthDepth); break;
    case kFrequencyReadoutId:
        value = platform::saturatingCast<std::int32_t>(std::exp2(s.coarse + s.fine + s.range));
        break;
    default: break;
    }
    module_fill_int_event(record, index, value, out);
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    const VcoState& s = stateOf(record);
    const ParameterLine lines[] = {
        {" coarse           ", s.coarse},    {" fine             ", s.fine},
        {" range            ", s.range},     {" wave_type        ", static_cast<double>(s.wave)},
        {" freq_mod1        ", s.depth1},    {" freq_mod2        ", s.depth2},
        {" pulse_width      ", s.width.target}, {" pulse_width_mod  ", s.widthDepth},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Control thread. Values are held to the panel's ranges (the depths to their panel maximum).
int read(module_record* record, std::istream& input)
{
    VcoState& s = stateOf(record);
    struct Field {
        const char* key;
        float* target;
        float low;
        float high;
    };
    const Field fields[] = {{"coarse", &s.coarse, 0.0f, 12.0f},
                            {"fine", &s.fine, -0.25f, 0.25f},
                            {"freq_mod1", &s.depth1, 0.0f, 127.0f / 64.0f},
                            {"freq_mod2", &s.depth2, 0.0f, 127.0f / 64.0f},
                            {"pulse_width_mod", &s.widthDepth, 0.0f, 1.0f}};
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        for (const Field& field : fields)
            if (std::strcmp(name.text, field.key) == 0)
                *field.target = limit_or_low(static_cast<float>(platform::parseDouble(value.text)), field.low, field.high);
        if (std::strcmp(name.text, "range") == 0)
            s.range = static_cast<float>(std::clamp(platform::parseInt(value.text), -2, 2));
        else if (std::strcmp(name.text, "wave_type") == 0)
            s.wave = std::clamp(platform::parseInt(value.text), 0, 127);
        else if (std::strcmp(name.text, "pulse_width") == 0)
            setWidthTarget(s, static_cast<float>(platform::parseDouble(value.text)));
    }
    s.period.setTarget(fast_exp2(s.log2Rate - s.coarse - s.fine - s.range));
    selectWave(record, s.wave);
    static constexpr int kReported[] = {kCoarseId,     kFineId,       kRangeId,         kWaveTypeId,        kFreqMod1Id,
                                        kFreqMod2Id,   kPulseWidthId, kPulseWidthModId, kFrequencyReadoutId};
    module_report_parameters(record, kReported);
    return 0;
}

// The process and tick follow the wave (selectWave).
constexpr RecordType kVcoType{vco::kTypeId, 3, 1,
    {.apply_parameter_event = apply, .write_parameters = write, .read_parameters = read, .get_parameter_event = get,
     .set_sample_rate = record_store_sample_rate<VcoState>}};

} // namespace

float vco_coarse_from_panel(float v)
{
    return static_cast<float>(static_cast<double>(v) * (0.156984993 - 0.0004921093398 * static_cast<double>(v)));
}

std::int32_t vco_coarse_report(float coarse)
{
    const double root = std::sqrt(0.024644288027210047 - 4.0 * 0.0004921093398 * static_cast<double>(coarse));
    return platform::saturatingCast<std::int32_t>((0.156984993 - root) * 1016.0343638330597 + 0.5);
}

module_record* create_vco(const char* line)
{
    VcoState* state = nullptr;
    module_record* record = record_type_new(kVcoType, line, state);
    if (!record)
        return nullptr;
    kernel();
    VcoState& s = *state;
    s.log2Rate = std::log(s.sampleRate) * dsp::kLog2EF;
    s.period.length = kGlideUpdates;
    s.period.jumpTo(s.sampleRate / std::exp2(kDefaultCoarse));
    s.width.length = kGlideUpdates;
    s.width.jumpTo(kDefaultWidth);
    s.modulatedPeriod = s.sampleRate * 0.0038223378f;
    s.restPart = kDefaultWidth * s.modulatedPeriod;
    s.widthPart = (1.0f - kDefaultWidth) * s.modulatedPeriod;
    selectWave(record, kPulse);
    return record;
}

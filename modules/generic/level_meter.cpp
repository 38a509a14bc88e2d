#include "modules/generic/level_meter.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int kLamps = 15;
constexpr std::int32_t kReportInterval = 1057;  // a lamp report every 1058 samples
enum Indicator : int { kLevel = 20, kClip = 21, kPeak = 22 };

struct LevelState {
    float sampleRate = 0.0f;
    float a = 0.0f;          // 2π / fs: a 1 Hz smoothing
    float aMinus1 = 0.0f;
    // In double precision: with a 1 Hz smoothing a single-precision recursion stalls about 2e-4
    // short of its target (the step falls under half a float step), and a steady full-scale
    // signal would never read as full scale.
    double envelope = 0.0;
    double peak = 0.0;
    std::int32_t reported[kLamps] = {};
    std::int32_t pending[kLamps] = {};
    std::int32_t reportedLevel = 0;
    std::int32_t reportedPeak = 0;
    std::int32_t reportedClip = 0;
    std::int32_t countdown = kReportInterval;
};

LevelState& levelOf(module_record* record)
{
    return *module_state_as<LevelState>(record);
}

// Added before the logarithm, which it keeps finite at 0.
constexpr double kLogOffset = 1e-10;

// A value in quarter decibels below full scale, 0 .. 127 (127 = 1.0).
std::int32_t decibelMap(double y)
{
    const double v = 80.0 * std::log10(y + kLogOffset);
    if (!(v > -127.0))
        return 0;
    if (v < 0.0)
        return static_cast<std::int32_t>(v + 127.0);
    return 127;
}

// The lamp of a value: 3 dB a lamp, 14 at full scale.
std::int32_t lampOf(double y)
{
    return platform::saturatingCast<std::int32_t>(6.666666666666666 * std::log10(y + kLogOffset) + 14.0);
}

void report(module_record* record, int index, std::int32_t value)
{
    record->listener->parameterIntChanged(record, index, value);
}

// Lights the pending lamps of the envelope and the peak lamp `peakLamp` (1..15, 0 for none), then
// sends the lamps that changed.
void reportLamps(module_record* record, LevelState& s, std::int32_t peakLamp)
{
    const std::int32_t g = lampOf(s.envelope);
    for (std::int32_t k = 1; k <= (g < 14 ? g : 14); ++k)
        s.pending[k - 1] = 1;
    if (peakLamp >= 1 && peakLamp <= kLamps)
        s.pending[peakLamp - 1] = 1;
    for (int k = 0; k < kLamps; ++k) {
        if (s.pending[k] != s.reported[k]) {
            report(record, k + 1, s.pending[k]);
            s.reported[k] = s.pending[k];
        }
        s.pending[k] = 0;
    }
}

void reportClip(module_record* record, LevelState& s)
{
    const std::int32_t clip = s.peak > 1.0 ? 1 : 0;
    if (clip != s.reportedClip) {
        report(record, kClip, clip);
        s.reportedClip = clip;
    }
}

void levelProcess(module_record* record, int frames)
{
    if (!record->listener)
        return;
    LevelState& s = levelOf(record);
    const float* in = module_get_input_buffer(record, 1);
    const double startPeak = s.peak;
    for (int i = 0; i < frames; ++i) {
        s.envelope = s.a * std::fabs(2.0 * in[i]) - s.aMinus1 * s.envelope;
        if (!std::isfinite(s.envelope))
            s.envelope = 0.0;  // a non-finite input must not hold the meter for good
        s.peak = s.envelope >= s.peak ? s.envelope : s.peak * (7.0 - s.a) / 7.0;
        if (s.countdown >= 0)
            --s.countdown;
        if (s.countdown < 0) {
            s.countdown = kReportInterval;
            std::int32_t peakLamp = 0;
            if (s.peak > s.envelope) {
                const std::int32_t k = lampOf(s.peak);
                peakLamp = k > 14 ? 15 : k > 0 ? k + 1 : 0;
            }
            reportLamps(record, s, peakLamp);
            reportClip(record, s);
        }
    }
    const std::int32_t level = decibelMap(s.envelope);
    if (level != s.reportedLevel)
        report(record, kLevel, level);
    if (s.peak != startPeak) {
        std::int32_t value = 0;
        if (s.peak > 1.0) {
            value = 127;
            s.peak = 1.0;
        } else {
            value = decibelMap(s.peak);
        }
        if (value != s.reportedPeak)
            report(record, kPeak, value);
        s.reportedPeak = value;
    } else {
        s.reportedPeak = 0;
    }
    s.reportedLevel = level;
}

void levelTick(module_record* record)
{
    if (!record->listener)
        return;
    LevelState& s = levelOf(record);
    s.envelope = s.a * std::fabs(static_cast<double>(module_get_input_buffer(record, 1)[0])) - s.aMinus1 * s.envelope;
    if (!std::isfinite(s.envelope))
        s.envelope = 0.0;
    s.peak = s.envelope >= s.peak ? s.envelope : s.peak * (3.0 - s.a) / 3.0;
    if (s.countdown >= 0) {
        --s.countdown;
        return;
    }
    s.countdown = kReportInterval;
    std::int32_t peakLamp = 0;
    if (s.envelope < s.peak) {
        const std::int32_t k = lampOf(s.peak);
        peakLamp = (k < 0 ? 0 : k > 14 ? 14 : k) + 1;
    }
    reportLamps(record, s, peakLamp);
    const std::int32_t level = decibelMap(s.envelope);
    if (level != s.reportedLevel) {
        report(record, kLevel, level);
        s.reportedLevel = level;
    }
    reportClip(record, s);
    const std::int32_t peak = decibelMap(s.peak);
    if (peak != s.reportedPeak) {
        report(record, kPeak, peak);
        s.reportedPeak = peak;
    }
}

// Discards the block and puts the panel's clip, level and peak at rest.
int levelRead(module_record* record, std::istream& input)
{
    module_skip_parameter_words(record, input);
    if (record->listener) {
        report(record, kClip, 0);
        report(record, kLevel, 0);
        report(record, kPeak, 0);
    }
    return 0;
}

struct RmsState {
    float sampleRate = 0.0f;
    float a = 0.0f;  // 2π·fc / fs
    float aMinus1 = 0.0f;
    float envelope = 0.0f;
};

void rmsProcess(module_record* record, int frames)
{
    RmsState& s = *module_state_as<RmsState>(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    float envelope = s.envelope;
    for (int i = 0; i < frames; ++i) {
        envelope = s.a * std::fabs(in[i]) - s.aMinus1 * envelope;
        out[i] = envelope;
    }
    s.envelope = dsp::finite_or(envelope, 0.0f);
}

void rmsTick(module_record* record)
{
    RmsState& s = *module_state_as<RmsState>(record);
    float* out = module_get_output_buffer(record, 1);
    out[0] = s.a * std::fabs(module_get_input_buffer(record, 1)[0]) - s.aMinus1 * out[0];
}

// The meter's text is read only to report the level again; nothing is written.
constexpr RecordType kLevelType{level::kTypeId, 1, 0,
    {.tick = levelTick, .process = levelProcess, .apply_parameter_event = module_ignore_parameter_event,
     .write_parameters = module_write_no_parameters, .read_parameters = levelRead}};

constexpr RecordType kRmsType{rms::kTypeId, 1, 1, {.tick = rmsTick, .process = rmsProcess}};

} // namespace

module_record* create_level(const char* line)
{
    LevelState* state = nullptr;
    module_record* record = record_type_new(kLevelType, line, state);
    if (!record)
        return nullptr;
    LevelState& s = *state;
    s.a = dsp::kTwoPiF / s.sampleRate;
    s.aMinus1 = s.a - 1.0f;
    return record;
}

module_record* create_rms(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    float cutoff = 0.0f;
    char name[64] = "";
    const int read = line ? platform::scanC(line, "%f %d %f %63s", &rate, &block, &cutoff, name) : 0;
    if (read < 3 || !(rate > 0.0f) || !std::isfinite(rate) || !std::isfinite(cutoff)) {
        engine_message_format("rms: the init line \"%s\" needs a sample rate above 0 and a cutoff in Hz\n",
                              line ? line : "");
        return nullptr;
    }
    module_record* record = record_type_make<RmsState>(kRmsType, name);
    if (!record)
        return nullptr;
    RmsState& s = *module_state_as<RmsState>(record);
    s.sampleRate = rate;
    // Above fs / 2π the smoothing would overshoot, and above fs / π the recursion would grow.
    const float a = dsp::kTwoPiF * cutoff / rate;
    s.a = a > 0.0f ? (a < 1.0f ? a : 1.0f) : 0.0f;
    s.aMinus1 = s.a - 1.0f;
    return record;
}

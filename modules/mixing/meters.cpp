/*
 * Measures audio levels and publishes them as display-only parameters, reporting each change to
 * the module. VuMeterChannel keeps a one-pole power follower and a two-stage peak follower.
 * ClipMeterBank runs N of them and publishes RMS readings and clip flags. FallingMeterBank turns
 * the powers and block peaks it is handed into falling RMS and held peak displays. While the graph
 * sleeps, each bank's sleep decays its readings, and once the first idle block finds every RMS at
 * the rest level, it publishes the rest values and stays inactive until the next process.
 */
#include "modules/mixing/meters.h"

#include "engine/creation_text.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/parameter_table.h"
#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

namespace {

// Powers at or below this floor count as silence; levelPlus20 and reading() both give -210 there.
constexpr float kSilentPower = dsp::kFollowerAntiDenormalF;  // the floor of a measured power
constexpr float kRmsFallPerSecond = 4.3333335f;   // dB
constexpr float kPeakFallPerSecond = 8.666667f;   // dB
constexpr float kPeakHoldSeconds = 0.1f;
// The level at which a meter counts as resting: sleep stops once every RMS reading is at or below
// it, and the parameters start there.
constexpr float kRestLevel = -80.0f;

// A sample rate a coefficient may divide by.
float usableRate(std::uint32_t sampleRate)
{
    // A zero rate becomes 1, so the coefficients and fall rates divided by it stay finite.
    return sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
}

void setUpMeter(DirectParameter& parameter, std::int32_t id, const char* name, float value)
{
    // Meter parameters accept any value, so a reading of -210 or 20 is stored as computed.
    setUpDirect(parameter, id, name, -kDirectUnbounded, kDirectUnbounded, value);
}

// x² limited to 9 (|x| to 3); not a number counts as 9.
float limitedSquare(float x)
{
    // Example: x = 4 gives 16, stored as 9; x = 2 gives 4 unchanged.
    const float s = x * x;
    return s < 9.0f ? s : 9.0f;
}

float limitedMagnitude(float x)
{
    // The same limit for the peak pass: |x| above 3, or a NaN, gives 3.
    const float m = std::fabs(x);
    return m < 3.0f ? m : 3.0f;
}

// 10 · log10(value) + 20 with the value floored at 1e-23, at most 20.
float levelPlus20(float value)
{
    // Example: a power of 1 (0 dBFS) gives 0 dB and reads 20; 0.01 reads 0; any power of 1 or more
    // reads 20.
    const float db = 10.0f * std::log10(value > kSilentPower ? value : kSilentPower);
    return db > 0.0f ? 20.0f : db + 20.0f;
}

// Sets every parameter of the first run to one value and of the second to another (where they
// differ), then reports both runs in order.
template <int N>
void setAndReportAll(StandardModule& module, DirectParameter (&first)[N], float firstValue,
                     DirectParameter (&second)[N], float secondValue)
{
    // Values are set in pairs, then every first parameter is reported before any second one, so
    // listeners see all RMS readings before the clip or peak values.
    for (int c = 0; c < N; ++c) {
        first[c].setValue(firstValue);
        second[c].setValue(secondValue);
    }
    for (DirectParameter& p : first)
        module.notifyParameterChanged(&p);
    for (DirectParameter& p : second)
        module.notifyParameterChanged(&p);
}

template <int N>
float largest(const float (&values)[N])
{
    // N is at least 1 in every instantiation here, so values[0] exists.
    float result = values[0];
    for (int c = 1; c < N; ++c)
        result = values[c] > result ? values[c] : result;
    return result;
}

} // namespace

// --- VuMeterChannel ---

void VuMeterChannel::init(std::uint32_t sampleRate)
{
    // w = 2π / rate; at 44100 Hz w ≈ 1.425e-4, so J ≈ 2.04e-4, K ≈ 0.01425 and R ≈ 1.42e-5. The
    // reference of -20 shifts readings so that a power of 1 reads 20.
    const float w = dsp::kTwoPiF / usableRate(sampleRate);
    reference = -20.0f;
    rmsCoefficient = 1.4285715f * w;
    power = 0.0f;
    attack = 100.0f * w;
    release = 0.1f * w;
    peakA = 0.0f;
    peakB = 0.0f;
}

void VuMeterChannel::measurePower(const float* x, std::uint32_t n)
{
    // Each step moves P a fraction J toward the limited x² and adds the tiny constant, computed in
    // double and stored back as float. A steady full-scale square wave (x² = 1) drives P toward 1,
    // which reads 20.
    const double j = rmsCoefficient;
    for (std::uint32_t i = 0; i < n; ++i) {
        const double p = power;
        power = static_cast<float>(p + dsp::kFollowerAntiDenormal + (static_cast<double>(limitedSquare(x[i])) - p) * j);
    }
}

void VuMeterChannel::measurePeak(const float* x, std::uint32_t n, bool& clip)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        const float m = limitedMagnitude(x[i]);
        // When |x| is above peakB, peakA moves a fraction K of the gap toward |x|; otherwise it
        // loses a fraction R of peakB. peakB lands halfway between the old and new peakA, so it
        // lags by half a step.
        const float d = peakB < m ? (m - peakB) * attack : -(peakB * release);
        peakB = peakA + 0.5f * d;
        peakA = peakA + d;
    }
    // A peak at or below the floor, or a NaN, is cleared to 0 and never clips; otherwise the flag
    // lights while peakB is 1 or more. With n = 0 the loop is skipped and x is never read, which
    // decay relies on.
    if (!(peakB > kSilentPower)) {
        peakB = 0.0f;
        clip = false;
    } else {
        clip = peakB >= 1.0f;
    }
}

void VuMeterChannel::decay(std::uint32_t n, float& level, bool& clip)
{
    // Pure decay by (1 - J) per frame with no constant added, so a silent channel can reach the
    // floor and then exactly 0.
    for (std::uint32_t i = 0; i < n; ++i)
        power *= 1.0f - rmsCoefficient;
    if (!(power > kSilentPower))
        power = 0.0f;
    level = reading();
    // The same half-step update as in measurePeak, with the input taken as below the peak.
    for (std::uint32_t i = 0; i < n; ++i) {
        const float d = -(peakB * release);
        peakB = peakA + 0.5f * d;
        peakA = peakA + d;
    }
    // With n = 0 this only applies the floor and the clip test to the released peak.
    measurePeak(nullptr, 0, clip);
}

float VuMeterChannel::reading() const
{
    // Example: P = 0.01 gives -20 + 20 = 0; P = 4 gives about 26, which is capped at 20.
    const float db = 10.0f * std::log10(power > kSilentPower ? power : kSilentPower) - reference;
    return db < -reference ? db : -reference;
}

// --- ClipMeterBank ---

template <int N>
void ClipMeterBank<N>::init(std::uint32_t sampleRate, std::int32_t baseId, const char* const (&rmsNames)[N],
                            const char* const (&clipNames)[N], float clipStart)
{
    // For N = 2 and base 0: RMS ids 0 and 1, clip ids 2 and 3. The internal readings start at -100
    // while the published RMS starts at -80.
    for (int c = 0; c < N; ++c) {
        channels[c].init(sampleRate);
        setUpMeter(rms[c], baseId + c, rmsNames[c], kRestLevel);
        setUpMeter(clip[c], baseId + N + c, clipNames[c], clipStart);
    }
    clear();
    processed = false;
    active = false;
}

template <int N>
void ClipMeterBank<N>::registerWith(StandardModule& module)
{
    // RMS parameters are registered before clip parameters, each group in channel order.
    for (DirectParameter& p : rms)
        module.addParameter(&p, kParameterDisplayOnly);
    for (DirectParameter& p : clip)
        module.addParameter(&p, kParameterDisplayOnly);
}

template <int N>
void ClipMeterBank<N>::process(StandardModule& module, const float* const (&signals)[N], std::uint32_t n)
{
    // processed lets the next sleep test for rest; active lets sleeps run at all.
    processed = true;
    active = true;
    // Each reading is taken right after that channel's power pass, before any peak pass runs.
    for (int c = 0; c < N; ++c) {
        channels[c].measurePower(signals[c], n);
        readings[c] = channels[c].reading();
    }
    for (int c = 0; c < N; ++c)
        channels[c].measurePeak(signals[c], n, clips[c]);
    publish(module);
}

template <int N>
void ClipMeterBank<N>::sleep(StandardModule& module, std::uint32_t n)
{
    // Once resting, idle blocks do nothing until process runs again.
    if (!active)
        return;
    // Only the first idle block after processing tests for rest, against the last published RMS
    // values; later idle blocks decay and publish every time.
    if (processed) {
        processed = false;
        float levels[N];
        for (int c = 0; c < N; ++c)
            levels[c] = rms[c].value;
        // When every channel is at -80 or below, the bank publishes -80 and clip 0, then goes
        // inactive without decaying.
        if (largest(levels) <= kRestLevel) {
            active = false;
            setAndReportAll(module, rms, kRestLevel, clip, 0.0f);
            return;
        }
    }
    for (int c = 0; c < N; ++c)
        channels[c].decay(n, readings[c], clips[c]);
    publish(module);
}

template <int N>
void ClipMeterBank<N>::clear()
{
    for (int c = 0; c < N; ++c) {
        // This resets only the internal state; the parameters keep their published values until
        // the next publish.
        readings[c] = -100.0f;
        clips[c] = false;
    }
}

template <int N>
void ClipMeterBank<N>::publish(StandardModule& module)
{
    for (int c = 0; c < N; ++c) {
        rms[c].setValue(readings[c]);
        clip[c].setValue(clips[c] ? 1.0f : 0.0f);
    }
    for (DirectParameter& p : rms)
        module.notifyParameterChanged(&p);
    for (DirectParameter& p : clip)
        module.notifyParameterChanged(&p);
}

// The template bodies live in this file, so only these sizes can be used elsewhere.
template struct ClipMeterBank<1>;
template struct ClipMeterBank<2>;
template struct ClipMeterBank<4>;

// --- FallingMeterBank ---

template <int N>
void FallingMeterBank<N>::init(std::uint32_t rate, std::int32_t baseId, const char* const (&rmsNames)[N],
                               const char* const (&peakNames)[N])
{
    sampleRate = usableRate(rate);
    for (int c = 0; c < N; ++c) {
        setUpMeter(rms[c], baseId + c, rmsNames[c], kRestLevel);
        setUpMeter(peak[c], baseId + N + c, peakNames[c], kRestLevel);
    }
    clear();
    processed = false;
    active = false;
}

template <int N>
void FallingMeterBank<N>::registerWith(StandardModule& module)
{
    for (DirectParameter& p : rms)
        module.addParameter(&p, kParameterDisplayOnly);
    for (DirectParameter& p : peak)
        module.addParameter(&p, kParameterDisplayOnly);
}

template <int N>
void FallingMeterBank<N>::update(StandardModule& module, const float (&powers)[N], const float (&blockPeaks)[N],
                                 std::uint32_t n)
{
    processed = true;
    active = true;
    const float frames = static_cast<float>(n);
    // Falls per block: at 44100 Hz and n = 512, rmsFall ≈ 0.0503 dB and peakFall ≈ 0.1006 dB.
    const float rmsFall = frames * kRmsFallPerSecond / sampleRate;
    const float peakFall = frames * kPeakFallPerSecond / sampleRate;
    for (int c = 0; c < N; ++c) {
        // The display rises at once to a louder reading but falls no faster than rmsFall; n = 0
        // gives -210, so the fallen value wins.
        const float r = n == 0 ? -210.0f : levelPlus20(powers[c]);
        const float fallen = rmsStates[c] - rmsFall;
        rmsStates[c] = r > fallen ? r : fallen;

        const float a = blockPeaks[c];
        // levelPlus20(a²) is 20·log10(a) + 20, so a block peak of 0.1 reads 0 and a peak of 1
        // reads 20; a peak below 1e-11 reads -200.
        const float q = a < 1e-11f ? -200.0f : levelPlus20(a * a);
        // A peak above the falling hold takes over and restarts the 0.1 s timer. Example: with a
        // hold of -10 and a peakFall of 0.1, q = -10.05 becomes the new hold. Otherwise the hold
        // stays until the timer runs out, then falls by peakFall per block.
        if (q > peakHolds[c] - peakFall) {
            peakHolds[c] = q;
            holdTimers[c] = kPeakHoldSeconds;
        } else if (holdTimers[c] <= 0.0f) {
            peakHolds[c] -= peakFall;
        } else {
            // The timer counts down in seconds, n / rate per block, and can go below 0.
            holdTimers[c] -= frames / sampleRate;
        }
    }
    write(module, true);
}

template <int N>
void FallingMeterBank<N>::sleep(StandardModule& module, std::uint32_t n)
{
    if (!active)
        return;
    // first records whether this is the first idle block after processing, because processed is
    // cleared before the peak step further down.
    const bool first = processed;
    if (first) {
        processed = false;
        // The rest test uses the internal RMS states, not the published values; at rest both the
        // RMS and the peaks are set to -80.
        if (largest(rmsStates) <= kRestLevel) {
            active = false;
            setAndReportAll(module, rms, kRestLevel, peak, kRestLevel);
            return;
        }
    }
    const float rmsFall = static_cast<float>(n) * kRmsFallPerSecond / sampleRate;
    for (int c = 0; c < N; ++c) {
        const float fallen = rmsStates[c] - rmsFall;
        // A falling RMS stops at -210, the same as a silent reading.
        rmsStates[c] = fallen > -210.0f ? fallen : -210.0f;
    }
    write(module, false);
    // On the first idle block the peaks drop straight to -80 and are reported; peakHolds keeps its
    // value for the next update.
    if (first) {
        for (DirectParameter& p : peak)
            p.setValue(kRestLevel);
        for (DirectParameter& p : peak)
            module.notifyParameterChanged(&p);
    }
}

template <int N>
void FallingMeterBank<N>::clear()
{
    for (int c = 0; c < N; ++c) {
        // This resets only the internal state; the parameters keep their published values.
        rmsStates[c] = -100.0f;
        peakHolds[c] = -100.0f;
        holdTimers[c] = 0.0f;
    }
}

template <int N>
void FallingMeterBank<N>::write(StandardModule& module, bool peaks)
{
    // RMS is always written and peaks only when asked; each group is reported after all of its
    // values are set.
    for (int c = 0; c < N; ++c)
        rms[c].setValue(rmsStates[c]);
    if (peaks) {
        for (int c = 0; c < N; ++c)
            peak[c].setValue(peakHolds[c]);
    }
    for (DirectParameter& p : rms)
        module.notifyParameterChanged(&p);
    if (peaks) {
        for (DirectParameter& p : peak)
            module.notifyParameterChanged(&p);
    }
}

template struct FallingMeterBank<1>;
template struct FallingMeterBank<2>;
template struct FallingMeterBank<4>;

// --- MonoVuMeter, StereoVuMeter ---

template <int N>
void VuMeter<N>::process(std::uint32_t frames)
{
    // Channel c reads input c + 1.
    const float* signals[N];
    for (int c = 0; c < N; ++c)
        signals[c] = getInputBuffer(c + 1);
    bank.process(*this, signals, frames);
}

template <int N>
void VuMeter<N>::processAsleep(std::uint32_t frames)
{
    // Idle blocks only decay and publish; no input is read.
    bank.sleep(*this, frames);
}

template <int N>
void VuMeter<N>::reset()
{
    StandardModule::reset();
    // bank.clear resets the internal readings only; the published parameters are not rewritten
    // here.
    bank.clear();
}

template class VuMeter<1>;
template class VuMeter<2>;

void MonoVuMeter::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    // With base id 0, RMS is id 0 and Clip is id 1; the clip parameter starts at 0.
    bank.init(sampleRate, 0, {"RMS"}, {"Clip"}, 0.0f);
    bank.registerWith(*this);
}

void StereoVuMeter::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    bank.init(sampleRate, 0, {"LeftRMS", "RightRMS"}, {"LeftClip", "RightClip"}, 0.0f);
    bank.registerWith(*this);
}

// --- MiniVuMeter ---

void MiniVuMeter::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    for (PowerFollower& f : followers)
        f.init(usableRate(sampleRate), 4.0f);
    bank.init(sampleRate, 0, {"LeftRMS", "RightRMS"}, {"LeftPeak", "RightPeak"});
    bank.registerWith(*this);
}

void MiniVuMeter::process(std::uint32_t frames)
{
    float powers[2];
    float peaks[2];
    for (int c = 0; c < 2; ++c) {
        const float* in = getInputBuffer(c + 1);
        PowerFollower& f = followers[c];
        const float k = f.k;
        // The follower state is copied into a local for the loop and stored back once after it.
        float p = f.state;
        float largest = 0.0f;
        for (std::uint32_t i = 0; i < frames; ++i) {
            // Each sample is limited to ±3 before both the power step and the peak, so update
            // never sees a peak above 3.
            const float x = limit_or_low(in[i], -3.0f, 3.0f);
            p = p * (1.0f - k) + k * (x * x) + dsp::kFollowerAntiDenormalF;
            const float m = std::fabs(x);
            largest = m > largest ? m : largest;
        }
        f.state = p;
        powers[c] = p;
        peaks[c] = largest;
    }
    // update receives the power as it stands at the end of the block, not an average over the
    // block.
    bank.update(*this, powers, peaks, frames);
}

void MiniVuMeter::processAsleep(std::uint32_t frames)
{
    bank.sleep(*this, frames);
}

void MiniVuMeter::reset()
{
    StandardModule::reset();
    bank.clear();
}

// --- FastVuMeter ---

void FastVuMeter::initParameters(std::istream&)
{
    setIdleCallbackEnabled(true);
    for (PowerFollower& f : followers)
        f.init(usableRate(sampleRate), 4.0f);
    // Both displayed levels start at -100.
    displayed[0] = displayed[1] = -100.0f;
    display.clear();
}

void FastVuMeter::process(std::uint32_t frames)
{
    // The same fall rule as FallingMeterBank: at 44100 Hz, a 512-frame block lets the display fall
    // by at most about 0.0503 dB.
    const float fall = static_cast<float>(frames) * kRmsFallPerSecond / usableRate(sampleRate);
    for (int c = 0; c < 2; ++c) {
        const float* in = getInputBuffer(c + 1);
        PowerFollower& f = followers[c];
        const float k = f.k;
        float p = f.state;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const float x = limit_or_low(in[i], -3.0f, 3.0f);
            p = p * (1.0f - k) + k * (x * x) + dsp::kFollowerAntiDenormalF;
        }
        f.state = p;
        // A louder reading replaces the display at once; otherwise the display falls by `fall` per
        // block.
        const float r = frames == 0 ? -210.0f : levelPlus20(p);
        const float fallen = displayed[c] - fall;
        displayed[c] = r > fallen ? r : fallen;
    }
    // The readings are updated every block even with no buffer attached, so a view attached later
    // starts from the current level.
    const SharedBuffer* buffer = display.current();
    // A buffer of fewer than 3 floats is skipped; the third float is written as 0.
    if (!buffer || buffer->length < 3)
        return;
    buffer->beginFrame();
    buffer->set(0, displayed[0]);
    buffer->set(1, displayed[1]);
    buffer->set(2, 0.0f);
    buffer->endFrame();
}

void FastVuMeter::reset()
{
    StandardModule::reset();
    // Only the displayed levels are reset; the followers' power states are left as they are.
    displayed[0] = displayed[1] = -100.0f;
}

std::int32_t FastVuMeter::canDo(std::int32_t code)
{
    // Only the display-buffer capability is claimed.
    return code == kCapabilityDisplayBuffer ? 1 : 0;
}

bool FastVuMeter::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityDisplayBuffer)
        return false;
    // The argument is read only for this code; other codes leave the va_list untouched.
    display.offer(va_arg(arguments, const SharedBuffer*));
    return true;
}

// --- LevelModule ---

void LevelModule::initParameters(std::istream& input)
{
    std::int32_t offset = 0;
    // offset shifts every level text: with offset 0, item 127 reads "0 dB" and item 1 reads "-126
    // dB"; with offset 10 they read "-10 dB" and "-136 dB".
    readNumber(input, offset);
    std::vector<std::string> levels;
    levels.reserve(kLevelCount);
    // Item 0 holds the "-inf dB" text, so a kLevelCount of 128 leaves 127 numbered levels.
    levels.emplace_back("-inf dB");
    for (std::int64_t k = 1; k < kLevelCount; ++k)
        levels.push_back(std::to_string(k - 127 - static_cast<std::int64_t>(offset)) + " dB");

    // The peak hold starts at 5 updates and the clip hold at none; a countdown of 0 makes the
    // first processed sample run update.
    peakPower = 0.0f;
    peakHold = 5;
    clipped = false;
    clipHold = 0;
    countdown = 0;
    parameters_init({{integrationTime, kIntegrationTimeId, 0.01f, 5.0f, 3.0f, "IntegrationTime", UnitSeconds}});
    clipIndicator.initWithItems(kClipId, 0, "Clip", "Good", "Clipped", nullptr);
    rmsLevel.initWithItemVector(kRmsId, 0, "Rms", levels);
    peakLevel.initWithItemVector(kPeakId, 0, "Peak", levels);
    addParameter(&integrationTime, 0);
    addParameter(&clipIndicator, kParameterDisplayOnly);
    addParameter(&rmsLevel, kParameterDisplayOnly);
    addParameter(&peakLevel, kParameterDisplayOnly);
}

void LevelModule::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId != kIntegrationTimeId)
        return;
    // A time that is not a number or outside the range is held to it, so the follower stays finite.
    const float seconds = limit_or_low(integrationTime.store.getValue(), 0.01f, 5.0f);
    // J = 2π / (rate · seconds): at 44100 Hz and 3 s, J ≈ 4.75e-5. power restarts at 0, so the
    // reading climbs afresh after a time change.
    rmsCoefficient = dsp::kTwoPiF / (usableRate(sampleRate) * seconds);
    rmsCoefficientMinusOne = rmsCoefficient - 1.0f;
    power = 0.0f;
}

void LevelModule::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float s = in[i] * in[i];
        // P' = J·s - (J - 1)·P = P + J·(s - P): a one-pole step toward s, plus the tiny constant.
        power = rmsCoefficient * s - rmsCoefficientMinusOne * power + dsp::kFollowerAntiDenormalF;
        // A new highest power restarts the peak hold at 100 updates; a sample above full scale
        // marks the clip for the next update.
        if (s > peakPower) {
            peakPower = s;
            peakHold = 100;
        }
        if (s > 1.0f)
            clipped = true;
        if (countdown > 0) {
            --countdown;
            continue;
        }
        // update runs on a sample where countdown is 0, then the next rate / 20 samples are
        // skipped: at 44100 Hz that is one update per 2206 samples.
        countdown = static_cast<std::int32_t>(sampleRate / 20);
        update();
    }
}

namespace {

// The level item of a power: whole decibels from -127 to 0 (plus a lift), item 0 never reached.
float levelIndex(float power, float lift)
{
    // Rounded whole decibels: a power of 0.5 gives round(-3.01) = -3, and a lift of 3 brings it to
    // 0, item 127. A power of 0 gives -100, item 27 without lift.
    const float db = std::floor(10.0f * std::log10(power + 1e-10f) + 0.5f) + lift;
    return limit_or_low(db, -127.0f, 0.0f) + 127.0f;
}

void setAndReport(StandardModule& module, EnumParameter& parameter, float index)
{
    // Unchanged values are neither set nor reported, so a steady meter sends no notifications.
    if (static_cast<float>(parameter.store.getValue()) == index)
        return;
    parameter.setValue(index);
    module.notifyParameterChanged(&parameter);
}

} // namespace

void LevelModule::update()
{
    setAndReport(*this, peakLevel, levelIndex(peakPower, 0.0f));
    // The lift of 3 dB makes a full-scale sine read 0 dB.
    setAndReport(*this, rmsLevel, levelIndex(power, 3.0f));
    // A clip since the last update shows 1 and restarts the hold at 200 updates; the flag then
    // stays 1 while clipHold is nonzero, about 10 s at 44100 Hz.
    float clip = 0.0f;
    if (clipped) {
        clipped = false;
        clipHold = 200;
        clip = 1.0f;
    } else if (clipHold != 0) {
        clip = 1.0f;
    }
    setAndReport(*this, clipIndicator, clip);
    if (clipHold > 0)
        --clipHold;
    // After the hold of 100 updates, about 5 s at 44100 Hz, the peak power shrinks by a fixed
    // factor each update until a new peak restarts the hold.
    if (peakHold <= 0)
        peakPower *= 0.90503776f;
    else
        --peakHold;
}

/*
 * Filters the input with a gliding first-order high-pass, runs it through three SpringLine objects
 * in parallel, and mixes their average with the dry signal. initParameters sets each line's
 * coefficients and taps once for the creation rate. reset and an Off switch empty the rings, and
 * process either copies the input or runs the per-sample path.
 */
#include "modules/strumming/spring_reverb_gtr.h"

#include "engine/dsp/constants.h"
#include "platform/convert.h"

#include <cmath>

namespace {

constexpr std::int32_t kCoefficientGlide = 30;
constexpr float kLineDelays[GuitarSpringReverbModule::kLines] = {0.035f, 0.038f, 0.041f};

std::int32_t wrap(std::int32_t position)
{
    // kRingLength is a power of two, so the mask wraps every position, including negative ones
    // such as IQ - t, into 0 .. kRingMask.
    return position & SpringLine::kRingMask;
}

std::int32_t truncated(float x)
{
    return static_cast<std::int32_t>(x);
}

void settle(ParameterSmoothValue& coefficient, float value)
{
    coefficient.steps = kCoefficientGlide;
    coefficient.current = value;
    coefficient.target = value;
    coefficient.remaining = 0;
}

} // namespace

// --- Spring line ---

void SpringLine::init(float sampleRate)
{
    rate = sampleRate;
    inverseRate = 1.0f / sampleRate;
    clear();
    setDelayTime(0.03f);
    cutoff = 1000.0f;
    angularCutoff = 6283.1855f;
    loopGain = 0.99f;
    k = 0.0f;
    junctionRatio = 0.5f;
    impedanceRatio = 1.0f;
    setLowpassFrequency(cutoff);
    k1 = 0.0f;
    previousLowPass = 0.0f;
    RF = RB = 1;
    t = 0;
    const std::int32_t d0 = truncated(sampleRate * 0.03f);
    D = WF = WB = IP = IQ = d0;
    w = truncated(static_cast<float>(d0) * 0.5f);
}

void SpringLine::setDelayTime(float seconds)
{
    delayTime = seconds;
    D = truncated(seconds * rate);
    // Every ring position advances each tick, so a sample written at WF is read at RF D - 1 ticks
    // later. The moved taps would otherwise read old ring contents, so the rings are cleared to
    // start from silence.
    WB = wrap(RB + D - 1);
    RF = wrap(WF - D + 1);
    w = truncated(static_cast<float>(D) * junctionRatio);
    clear();
}

void SpringLine::setJunctionRatio(float ratio)
{
    junctionRatio = ratio;
    w = truncated(static_cast<float>(D) * ratio);
    clear();
}

void SpringLine::setImpedanceRatio(float r)
{
    impedanceRatio = r;
    // With r = 0.807, the module's setting, k = -0.193 / 1.807 ≈ -0.1068.
    k = (r - 1.0f) / (r + 1.0f);
}

void SpringLine::setLowpassFrequency(float hz)
{
    cutoff = hz;
    angularCutoff = dsp::kTwoPiF * hz;
    // One-pole low-pass with b = 2π·hz/rate. At 12009 Hz and 44.1 kHz, b ≈ 1.711, g0 = g1 ≈ 0.461
    // and a1 ≈ -0.078.
    const float b = dsp::kTwoPiF * hz / rate;
    const float c = b + 2.0f;
    g0 = g1 = b / c;
    a1 = (b - 2.0f) / c;
}

void SpringLine::clear()
{
    for (std::int32_t i = 0; i < kRingLength; ++i)
        F[i] = B[i] = P[i] = Q[i] = 0.0f;
}

float SpringLine::tick(float h)
{
    // At the input end, the new sample minus the backward wave arriving there gives the inverting
    // reflection.
    F[WF] = h - B[RB];
    const float u = F[RF];
    P[IP] = u;
    // Dispersion at the far end.
    const float dispersed = (Q[wrap(IQ - t)] - u) * k1 + P[wrap(IP - t)];
    Q[IQ] = dispersed;
    F[RF] = dispersed;
    // Damped reflection back towards the input.
    const float y = (dispersed * g0 + F[wrap(RF - 1)] * g1) * loopGain - a1 * previousLowPass;
    B[WB] = y;
    previousLowPass = y;
    // Scattering junction part-way along.
    const std::int32_t forwardTap = wrap(WF - w);
    const std::int32_t backwardTap = wrap(RB + w - 1);
    const float a = F[forwardTap];
    const float p = B[backwardTap];
    const float e = (a - p) * k;
    F[forwardTap] = a + e;
    B[backwardTap] = p + e;
    const float out = F[RF];
    // All six positions advance together, keeping the spacing that setDelayTime set.
    WF = wrap(WF + 1);
    RF = wrap(RF + 1);
    RB = wrap(RB + 1);
    WB = wrap(WB + 1);
    IP = wrap(IP + 1);
    IQ = wrap(IQ + 1);
    return out;
}

// --- Module ---

void GuitarSpringReverbModule::initParameters(std::istream&)
{
    // A rate of 0 cannot be divided by; such a module runs as if at 1 Hz.
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    for (int i = 0; i < kLines; ++i) {
        SpringLine& line = lines[i];
        line.init(rate);
        line.impedanceRatio = 0.807f;
        line.k = -0.10680687f;
        line.setLowpassFrequency(12009.0f);
        line.loopGain = 0.787f;
        line.junctionRatio = 0.453f;
        line.w = truncated(static_cast<float>(line.D) * 0.453f);
        line.clear();
        line.k1 = 0.495f;
        // One 490th of a second (90 samples at 44.1 kHz); the rounded constant 0.0020408162 would
        // truncate to one sample less.
        line.t = truncated(rate / 490.0f);
        // Called last: it derives D from this line's delay, recomputes w with the junction ratio
        // 0.453 and clears the rings. For 35 ms at 44.1 kHz this gives D = 1543 and w = 698.
        line.setDelayTime(kLineDelays[i]);
    }

    highPassRate = rate;
    // c = 616.0402 / rate puts the high-pass corner near 616.04 / 2π ≈ 98 Hz.
    const float c = 616.0402f / rate;
    settle(b0, 1.0f);
    settle(b1, -1.0f);
    settle(a0, 1.0f + c);
    settle(a1, c - 1.0f);
    x1 = y1 = 0.0f;

    onOff.initWithItems(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    mix.init(kMixId, 0.0f, 0.5f, static_cast<std::int32_t>(sampleRate / 1000), "mix");
    addParameter(&onOff, 0);
    addParameter(&mix, 0);
}

void GuitarSpringReverbModule::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == kOnOffId && onOff.store.value == 0)
        reset();
}

void GuitarSpringReverbModule::reset()
{
    StandardModule::reset();
    for (SpringLine& line : lines)
        line.clear();
    mix.dryGain.snap();
    mix.wetGain.snap();
    b0.snap();
    b1.snap();
    a0.snap();
    a1.snap();
    x1 = y1 = 0.0f;
}

void GuitarSpringReverbModule::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    const bool dryRamping = mix.dryGain.current != mix.dryGain.target;
    // After the mix is set to 0, the dry gain may still be gliding. The filtered path keeps
    // running until the glide ends, so the gain does not jump.
    if (onOff.store.value == 0 || (platform::saturatingCast<std::int32_t>(mix.midiValue) == 0 && !dryRamping)) {
        for (std::uint32_t i = 0; i < frames; ++i)
            out[i] = in[i];
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float h = ((x + dsp::kAntiDenormalF) * b0.current + x1 * b1.current - y1 * a1.current) / a0.current;
        x1 = x;
        y1 = h;
        b0.tick();
        b1.tick();
        a0.tick();
        a1.tick();
        float sum = 0.0f;
        for (SpringLine& line : lines)
            sum += line.tick(h);
        // The wet sum is scaled by 1/3, the average of the three lines.
        out[i] = x * mix.dryGain.current + sum * (mix.wetGain.current * 0.33333334f);
        mix.dryGain.tick();
        mix.wetGain.tick();
    }
}

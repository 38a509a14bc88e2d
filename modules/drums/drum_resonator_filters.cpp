#include "modules/drums/drum_resonator_filters.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/tube_loop_tuning.h"
#include "engine/fast_math.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Middle C, the pitch inputs' 0 octave, and 2π times it.
constexpr double kMiddleC = 261.6255653005986;
constexpr double kMiddleCAngle = 1643.8419536233432;
constexpr double kTwoPiSingle = static_cast<double>(dsp::kTwoPiF);
// Modes above this angle (radians per sample) are left out; the manual set puts its last mode there.
constexpr double kHighestModeAngle = 2.9845131039619446;
constexpr double kHighestModeCosine = -0.9876883535872734;
// Below this angle (π/2 in single precision) a mode's state is rescaled when the pitch moves.
constexpr double kRescaleAngle = 1.5707963705062866;
// ln(1000): the decay time is the time to fall by 60 dB. Resonator B uses its single-precision value.
constexpr double kSixtyDecibelsA = 6.9;
constexpr double kSixtyDecibelsB = 6.900000095367432;
constexpr double kModeInputScaleA = 0.999999;
constexpr double kLineInputScaleB = 0.9999989867210388;
// The wave guide's output scale; the level of a modal A is set by its own terms.
constexpr double kWaveGuideScale = 0.00025;
constexpr double kOutputScale = 3000.0;
constexpr double kCoupledOutputScale = 6000000.0;

double clampTo(double x, double limit)
{
    return x < -limit ? -limit : (x > limit ? limit : x);
}

// The one computation both modal resonators share; `isB` selects B's terms (its weights go into
// the output terms and it has no pitch modulation).
void computeModal(DrumResonatorFilter& f, const DrumModeSet& set, const DrumResonatorControls& controls,
                  float sampleRate, bool isB, double levelB)
{
    const double rate = sampleRate;
    const double base = static_cast<double>(fast_exp2(static_cast<float>(controls.pitch + controls.frequency))) *
                        kMiddleCAngle / rate;
    const double keyFactor = fast_exp2(static_cast<float>(controls.pitch));
    const int modes = drumModeCount(set.type, set.quality);
    const double sixty = isB ? kSixtyDecibelsB : kSixtyDecibelsA;
    f.directSum = 0.0;
    f.directWeightedSum = 0.0;
    double feedthrough = 0.0;
    int i = 0;
    for (bool last = modes <= 0; !last; ++i) {
        const double ratio = set.ratios[i];
        const double omega = base * ratio;
        double cs = 0.0;
        double sn = 0.0;
        bool pinned = false;  // the manual set's mode placed at the highest angle
        bool rescalable = false;
        if (omega > kHighestModeAngle) {
            if (set.type != 8)
                break;
            cs = kHighestModeCosine;
            pinned = true;
            last = true;
        } else {
            cs = std::cos(omega);
            sn = std::sin(omega);
            last = i + 1 >= modes;
            rescalable = f.rememberedBase * ratio < kRescaleAngle && omega < kRescaleAngle;
        }
        const double t = std::pow(controls.tone <= 0.0 ? keyFactor * ratio : 0.05 * keyFactor * ratio, controls.tone);
        const double delta = sixty / (t * controls.decay * rate);
        const double n = 1.0 / (1.0 + delta);
        const double q = -0.693 * omega * sn;
        f.c1[i] = pinned ? -2.0 * kHighestModeCosine * n : -2.0 * cs * n;
        f.c2[i] = (1.0 - delta) * n;
        if (isB) {
            const double r = controls.impFreq > 0.0 ? 0.05 * ratio : ratio;
            const double g = std::pow(r, -controls.impFreq);
            const double wt = n * n * set.weights[i] / (g * rate * levelB);
            f.o1[i] = cs * wt;
            f.o2[i] = -wt;
            feedthrough += 0.5 * (1.0 + delta) * wt;
        } else {
            const float r = controls.impFreq > 0.0 ? static_cast<float>(0.05 * ratio) : static_cast<float>(ratio);
            const double g = std::pow(r, -static_cast<float>(controls.impFreq));
            const double a2 = n * n / (g * rate);
            f.c1m[i] = pinned ? 0.6470963258854364 * n : -2.0 * q * n;
            f.c1max[i] = 1.999998 * n;
            f.o1[i] = cs * a2;
            f.o1m[i] = pinned ? -0.3235481629427182 * a2 : q * a2;
            f.o1max[i] = 0.999999 * a2;
            f.o2[i] = -a2;
            f.od[i] = 0.5 * (1.0 + delta) * a2;
            f.directSum += f.od[i];
            f.directWeightedSum += f.od[i] * set.weights[i];
        }
        if (rescalable) {
            const double y1 = f.y1[i] * (f.rememberedBase / base);
            f.y2[i] = y1 - (f.y1[i] - f.y2[i]);
            f.y1[i] = y1;
        } else if (f.pitchJump) {
            f.y1[i] = 0.0;
            f.y2[i] = 0.0;
        }
    }
    f.activeModes = i;
    f.rememberedBase = base;
    for (int k = i; k < modes && k < DrumResonatorFilter::kModes; ++k) {
        f.y1[k] = 0.0;
        f.y2[k] = 0.0;
    }
    if (isB) {
        f.feedthrough = feedthrough;
        f.gain = levelB;
    } else {
        f.gain = 1.0;
    }
    f.rememberedPitch = controls.pitch;
}

// One step of a wave guide with input u; `scale` is what the input is multiplied by on entry.
void stepWaveGuide(DrumResonatorFilter& f, double u, double scale)
{
    constexpr int mask = DrumResonatorFilter::kLineMask;
    f.line1[f.write1] = scale * u - f.line2[f.read2];
    const double s = f.line1[f.read1];
    const double* c = f.interpolation;
    double* x = f.taps;
    const double y = c[0] * s + c[1] * x[0] + c[2] * x[1] + c[3] * x[2] + c[4] * x[3] + c[5] * x[4];
    x[4] = x[3];
    x[3] = x[2];
    x[2] = x[1];
    x[1] = x[0];
    x[0] = s;
    f.line2[f.write2] = f.loopGain * f.lowpassGain * (y + f.lowpassPole * f.lowpass);
    f.lowpass = y + f.lowpassPole * f.lowpass;
    f.write1 = (f.write1 + 1) & mask;
    f.read1 = (f.read1 + 1) & mask;
    f.write2 = (f.write2 + 1) & mask;
    f.read2 = (f.read2 + 1) & mask;
}

// What a resonator puts out from its states alone (before this frame's input).
double stateOutputA(const DrumResonatorFilter& f, bool waveGuide, double pitchOffset)
{
    if (waveGuide)
        return -2.0 * f.directSum * f.line2[f.read2];
    double sum = 0.0;
    for (int i = 0; i < f.activeModes; ++i)
        sum += clampTo(f.o1m[i] * pitchOffset + f.o1[i], f.o1max[i]) * f.y1[i] + f.o2[i] * f.y2[i];
    return sum;
}

double stateOutputB(const DrumResonatorFilter& f, bool waveGuide)
{
    if (waveGuide)
        return -2.0 * f.feedthrough * f.line2[f.read2];
    double sum = 0.0;
    for (int i = 0; i < f.activeModes; ++i)
        sum += f.o1[i] * f.y1[i] + f.o2[i] * f.y2[i];
    return sum;
}

// Runs A on excitation e less `coupling` (each mode's input weighted by its excitation weight);
// answers A's output.
double runA(DrumResonatorFilter& f, const DrumModeSet& set, bool waveGuide, double e, double coupling,
            double pitchOffset)
{
    if (waveGuide) {
        const double u = e - coupling;
        const double out = -2.0 * f.directSum * f.line2[f.read2] + f.directSum * u;
        stepWaveGuide(f, u, kModeInputScaleA);
        return out;
    }
    double out = 0.0;
    for (int i = 0; i < f.activeModes; ++i) {
        const double u = set.weights[i] * e - coupling;
        const double c = clampTo(f.c1m[i] * pitchOffset + f.c1[i], f.c1max[i]);
        const double y1 = f.y1[i];
        out += f.o1[i] * y1 + f.o2[i] * f.y2[i] + f.od[i] * u;
        f.y1[i] = kModeInputScaleA * u - f.c2[i] * f.y2[i] - c * y1;
        f.y2[i] = y1;
    }
    return out;
}

void runB(DrumResonatorFilter& f, bool waveGuide, double x)
{
    if (waveGuide) {
        stepWaveGuide(f, x, kLineInputScaleB);
        return;
    }
    for (int i = 0; i < f.activeModes; ++i) {
        const double y1 = f.y1[i];
        f.y1[i] = kModeInputScaleA * x - (f.c2[i] * f.y2[i] + f.c1[i] * y1);
        f.y2[i] = y1;
    }
}

} // namespace

void DrumResonatorFilter::clearModes(int modes)
{
    for (int i = 0; i < modes && i < kModes; ++i) {
        y1[i] = 0.0;
        y2[i] = 0.0;
    }
}

void DrumResonatorFilter::clearWaveGuide()
{
    std::fill(std::begin(line1), std::end(line1), 0.0);
    std::fill(std::begin(line2), std::end(line2), 0.0);
    std::fill(std::begin(taps), std::end(taps), 0.0);
    lowpass = 0.0;
}

void DrumResonatorHighPass::setUp(double sampleRate)
{
    // The cookbook high-pass at 80 Hz with Q 0.9, rearranged to read its output from the states
    // before the update.
    const double w = 502.6548385620117 / sampleRate;
    const double cs = std::cos(w);
    const double sn = std::sin(w);
    const double alpha = 0.5555555555555556 * sn;
    const double n = 1.0 / (alpha + 1.0);
    b0 = 0.5 * (cs + 1.0) * n;
    a1 = -2.0 * cs * n;
    a2 = (1.0 - alpha) * n;
    d1 = -(n * (cs + 1.0)) - a1 * b0;
    d2 = b0 - a2 * b0;
}

double DrumResonatorHighPass::tick(double x)
{
    const double e = d1 * s1 + d2 * s2 + b0 * x;
    const double next = x - (a1 * s1 + a2 * s2);
    s2 = s1;
    s1 = next;
    return e;
}

double drumResonatorLevelB(double balance, std::int32_t routing)
{
    const double exponent = routing == 4 ? -9.0 * balance - 15.0 : -12.0 * balance;
    return fast_exp2(static_cast<float>(exponent));
}

void computeModalCoefficientsA(DrumResonatorFilter& filter, const DrumModeSet& set, const DrumResonatorControls& controls,
                               float sampleRate)
{
    computeModal(filter, set, controls, sampleRate, false, 1.0);
}

void computeModalCoefficientsB(DrumResonatorFilter& filter, const DrumModeSet& set, const DrumResonatorControls& controls,
                               double balance, std::int32_t routing, float sampleRate)
{
    computeModal(filter, set, controls, sampleRate, true, drumResonatorLevelB(balance, routing));
}

void computeWaveGuideCoefficients(DrumResonatorFilter& f, std::int32_t type, const DrumResonatorControls& controls,
                                  bool isB, double balance, std::int32_t routing, float sampleRate)
{
    constexpr int mask = DrumResonatorFilter::kLineMask;
    const double rate = sampleRate;
    const double f0 = static_cast<double>(fast_exp2(static_cast<float>(controls.pitch + controls.frequency))) * kMiddleC;
    const double radius = fast_exp2(static_cast<float>(2.0 * (controls.radius + 1.0)));
    const double wj = (kTwoPiSingle / rate) * f0 * radius;
    f.lowpassPole = 1.0 / (wj + 1.0);
    f.lowpassGain = std::isinf(wj) ? 1.0 : wj / (wj + 1.0);
    const double length = type == 7 ? rate / (2.0 * f0) : rate / (4.0 * f0);
    const double loss = std::pow(10.0, -6.0 * length / (controls.decay * rate));
    f.loopGain = type == 7 ? -loss : loss;
    // The loss low-pass delays the fundamental (by an eighth of a period at the default radius,
    // whose corner sits on the note) and pulls a damped loop lower still: the lines are shortened
    // until the loop rings at f0. The decay keeps counting the nominal length.
    const double tuned = dsp::tunedTubeLineLength(length, dsp::kTwoPi * f0 / rate, f.lowpassPole, f.lowpassGain, f.loopGain);
    // A delay far outside the lines (a pitch input of many octaves) still reads inside them.
    double shortened = tuned - 0.75;
    if (!(shortened > -1.0e9))
        shortened = -1.0e9;
    else if (shortened > 1.0e9)
        shortened = 1.0e9;
    const double whole = std::floor(shortened);
    const double a = 2.0 * (shortened - whole);
    const auto offset = static_cast<std::int64_t>(whole);
    f.read1 = static_cast<std::int32_t>((f.write1 - offset) & mask);
    f.read2 = static_cast<std::int32_t>((f.write2 - offset) & mask);
    for (int j = 0; j < 5; ++j)
        f.taps[j] = f.line1[(f.read1 - 1 - j) & mask];
    // Fourth-order Lagrange weights for the fractional age 1.5 + a over ages 0..4 or 1..5.
    const double age = 1.5 + a;
    const int first = a < 1.0 ? 0 : 1;
    for (int m = 0; m < 6; ++m) {
        if (m < first || m > first + 4) {
            f.interpolation[m] = 0.0;
            continue;
        }
        double weight = 1.0;
        for (int j = first; j <= first + 4; ++j)
            if (j != m)
                weight *= (age - j) / static_cast<double>(m - j);
        f.interpolation[m] = weight;
    }
    if (isB) {
        f.gain = drumResonatorLevelB(balance, routing);
        f.feedthrough = kWaveGuideScale / f.gain;
    } else {
        f.directSum = kWaveGuideScale;
        f.directWeightedSum = kWaveGuideScale;
        f.gain = 1.0;
    }
    f.rememberedPitch = controls.pitch;
}

double DrumResonatorPair::runFrame(double x, double pitchOffset, std::int32_t routing)
{
    const double e = highPass.tick(x);
    if (routing <= 0 || routing > 4)
        return 0.0;
    DrumResonatorFilter& a = filters[0];
    DrumResonatorFilter& b = filters[1];
    const bool tubeA = isDrumWaveGuide(sets[0].type);
    const bool tubeB = isDrumWaveGuide(sets[1].type);
    switch (routing) {
    case 1:
        return runA(a, sets[0], tubeA, e, 0.0, pitchOffset) * a.gain * kOutputScale;
    case 2: {
        const double sb = stateOutputB(b, tubeB);
        runB(b, tubeB, e);
        return (sb + b.feedthrough * e) * b.gain * kOutputScale;
    }
    case 3: {
        const double sb = stateOutputB(b, tubeB);
        const double outA = runA(a, sets[0], tubeA, e, 0.0, pitchOffset);
        runB(b, tubeB, e);
        return (outA + sb + b.feedthrough * e) * (a.gain * b.gain / (a.gain + b.gain)) * kOutputScale;
    }
    default: {
        const double sa = stateOutputA(a, tubeA, pitchOffset);
        const double sb = stateOutputB(b, tubeB);
        const double v = (a.directWeightedSum * e + sa - a.directSum * sb) / (a.directSum * b.feedthrough + 1.0);
        const double coupling = v * b.feedthrough + sb;
        runA(a, sets[0], tubeA, e, coupling, pitchOffset);
        runB(b, tubeB, v);
        return coupling * b.gain * kCoupledOutputScale;
    }
    }
}

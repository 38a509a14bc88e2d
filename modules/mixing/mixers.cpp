/*
 * Implements the mono, stereo and mallet mixers: initParameters registers each module's parameters
 * with glide lengths taken from the sample rate, and process reads the input buffers, forms the
 * gains for each frame and writes the mix. The smoothed-parameter mixers step every registered
 * glide through mixing::advanceAll. All of them except the mallet mixer skip both recomputing
 * gains and stepping for the whole block when mixing::allAtRest finds every glide on its target at
 * the block's start. StereoMixWithGain instead keeps two SmoothVar weights of its own. Its jump
 * flag, set by initParameters and reset, makes the next process start on the new weights without a
 * glide.
 */
#include "modules/mixing/mixers.h"

#include "engine/dsp/constants.h"
#include "modules/mixing/mixing_support.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace {

// 10 ms by integer division.
std::int32_t tenMilliseconds(std::uint32_t sampleRate)
{
    // Any remainder is dropped: 44100 gives 441 frames, 22050 gives 220.
    return static_cast<std::int32_t>(sampleRate / 100);
}

// Fifty milliseconds of frames, computed in double: 48000 gives 2400, 44100 gives 2205.
std::int32_t fiftyMilliseconds(std::uint32_t sampleRate)
{
    return platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate) * 0.05);
}

} // namespace

// --- MixerWithGain2 / 3 / 4 ---

template <int N, bool Modulatable>
void MixerWithGain<N, Modulatable>::initParameters(std::istream&)
{
    // One glide length shared by every gain, for example 480 frames at 48000.
    const std::int32_t steps = tenMilliseconds(sampleRate);
    // Only four names exist, so N may not exceed 4; the instantiations below use 2, 3 and 4.
    static const char* const kNames[] = {"Gain1", "Gain2", "Gain3", "Gain4"};
    for (int k = 0; k < N; ++k)
        setUpDirectSmooth(gains[k], k + 1, kNames[k], 0.0f, kDirectUnbounded, 1.0f, steps);
    for (int k = 0; k < N; ++k)
        addParameter(&gains[k], 0);
}

// With Modulatable, the auto-modulator is added to the gain rather than applied in octaves; both
// branches hold the result to 0 .. kDirectUnbounded. The if constexpr keeps modulatedGain out of
// the 2-input mixer, whose Gain type has no modulator.
template <int N, bool Modulatable>
float MixerWithGain<N, Modulatable>::gainFactor(int k) const
{
    if constexpr (Modulatable)
        return mixing::modulatedGain(gains[k]);
    else
        return mixing::heldGain(gains[k].smoother.current);
}

template <int N, bool Modulatable>
void MixerWithGain<N, Modulatable>::process(std::uint32_t frames)
{
    const float* in[N];
    for (int k = 0; k < N; ++k)
        in[k] = getInputBuffer(k + 1);
    float* out = getOutputBuffer(1);
    // Checked once per block: if every glide stands on its target, the gains computed just below
    // serve all frames and no glide is stepped.
    const bool moving = !mixing::allAtRest(*this);
    float g[N];
    for (int k = 0; k < N; ++k)
        g[k] = gainFactor(k);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // While moving, frame i uses the glides after i steps, because each step comes after its
        // frame is written.
        if (moving) {
            for (int k = 0; k < N; ++k)
                g[k] = gainFactor(k);
        }
        // The four-input sum adds the pairs (2, 3) and (0, 1) separately, which fixes its float
        // rounding order.
        if constexpr (N == 4)
            out[i] = (in[2][i] * g[2] + in[3][i] * g[3]) + (in[0][i] * g[0] + in[1][i] * g[1]);
        else if constexpr (N == 3)
            out[i] = in[0][i] * g[0] + in[1][i] * g[1] + in[2][i] * g[2];
        else
            out[i] = in[0][i] * g[0] + in[1][i] * g[1];
        if (moving)
            mixing::advanceAll(*this);
    }
}

// The template's members are defined only in this file, so these three combinations are the ones
// MixerWithGain2, 3 and 4 link against.
template class MixerWithGain<2, false>;
template class MixerWithGain<3, true>;
template class MixerWithGain<4, true>;

// --- ResMixerModule ---

void ResMixerModule::process(std::uint32_t frames)
{
    const float* left1 = getInputBuffer(1);
    const float* right1 = getInputBuffer(2);
    const float* left2 = getInputBuffer(3);
    const float* right2 = getInputBuffer(4);
    const float* volume = getInputBuffer(5);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // A fresh follower each block starts with a NaN control, so the first frame always computes
    // 2^volume.
    mixing::OctaveFollower follower;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Recomputed only when volume differs from the previous frame: volume 1 gives g = 2 and -1
        // gives 0.5, and a constant volume costs one fast_exp2 per block.
        const float g = follower(volume[i]);
        outLeft[i] = (left1[i] + left2[i]) * g;
        outRight[i] = (right1[i] + right2[i]) * g;
    }
}

// --- StereoMixWithGain ---

void StereoMixWithGain::initParameters(std::istream&)
{
    setUpDirect(mix, 0, "Mix", -1.0f, 1.0f, 0.0f);
    // The lower bound FLT_MIN keeps the exponent positive for the pow calls in process.
    setUpDirect(mixExponent, 1, "MixExponent", FLT_MIN, kDirectUnbounded, 1.0f);
    setUpDirect(middleCompensation, 2, "MiddleDBCompensation", 0.0f, kDirectUnbounded, 0.0f);
    setUpDirect(gain, 3, "Gain", -kDirectUnbounded, kDirectUnbounded, 1.0f);
    // Both weights glide over 50 ms (2400 frames at 48000) and start at 0; jump makes the first
    // block snap onto the real targets.
    const std::int32_t steps = fiftyMilliseconds(sampleRate);
    weightA.init(0.0f, steps);
    weightB.init(0.0f, steps);
    jump = true;
    addParameter(&mix, 0);
    addParameter(&mixExponent, 0);
    addParameter(&middleCompensation, 0);
    addParameter(&gain, 0);
}

void StereoMixWithGain::process(std::uint32_t frames)
{
    const float m = limit_or_low(mix.value + modulator_offset(mix), -1.0f, 1.0f);
    // e maps the mix to 0 .. 1: m = -1 gives 0 (only A), 0 gives 0.5 and 1 gives 1 (only B).
    const float e = (m + 1.0f) * 0.5f;
    const float d = limit_or_low(mixExponent.value, FLT_MIN, kDirectUnbounded);
    // With exponent 1 the centre gives 0.5 to each side; with 0.5 it gives 0.7071 each, an
    // equal-power blend. Both weights stay within 0 .. 1.
    const float wA = std::pow(1.0f - e, d);
    const float wB = std::pow(e, d);
    const float h = limit_or_low(middleCompensation.value, 0.0f, kDirectUnbounded);
    float c = 1.0f;
    if (h != 0.0f) {
        // √2·sin(π/4 + e·π/2) is 1 at both ends and 1.4142 (about 3 dB) at the centre. Raising it
        // to h/3 scales that boost, so h = 6 gives 2 at the centre; h = 3 needs no pow.
        c = 1.4142135f * std::sin(dsp::kQuarterPiF + e * dsp::kHalfPiF);
        if (h != 3.0f)
            c = std::pow(c, h / 3.0f);
    }
    // Gain modulation acts in octaves: a modulation of 1 doubles the gain.
    float g = c * gain.value * fast_exp2(modulator_offset(gain));
    // A gain beyond the float range (or not a number) is held, so the weights stay finite.
    g = std::isnan(g) ? 0.0f : limit_or_low(g, -kDirectUnbounded, kDirectUnbounded);
    const float targetA = limit_or_low(wA * g, -kDirectUnbounded, kDirectUnbounded);
    const float targetB = limit_or_low(wB * g, -kDirectUnbounded, kDirectUnbounded);
    // A change of either target restarts both glides from where they stand.
    if (targetA != weightA.target() || targetB != weightB.target()) {
        weightA.setTarget(targetA);
        weightB.setTarget(targetB);
    }
    // After init or reset, both weights jump to the targets just set, so the block does not glide
    // up from 0.
    if (jump) {
        jump = false;
        weightA.snap();
        weightB.snap();
    }
    const float* leftA = getInputBuffer(1);
    const float* rightA = getInputBuffer(2);
    const float* leftB = getInputBuffer(3);
    const float* rightB = getInputBuffer(4);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // Decided once per block; when both weights are steady they are read but not stepped.
    const bool moving = !weightA.isSteady() || !weightB.isSteady();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float a = weightA.current();
        const float b = weightB.current();
        outLeft[i] = leftA[i] * a + leftB[i] * b;
        outRight[i] = rightA[i] * a + rightB[i] * b;
        if (moving) {
            weightA.advance();
            weightB.advance();
        }
    }
}

void StereoMixWithGain::reset()
{
    // The base reset runs first, then jump makes the next process snap the weights.
    StandardModule::reset();
    jump = true;
}

// --- StereoMixerWithGain2 ---

void StereoMixerWithGain2::initParameters(std::istream&)
{
    // All five glides (both gains, both pans and the master) share one 10 ms length.
    const std::int32_t steps = tenMilliseconds(sampleRate);
    setUpDirectSmooth(gain1, 1, "Gain1", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirectSmooth(gain2, 2, "Gain2", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirectSmooth(pan1, 3, "Pan1", -1.0f, 1.0f, 0.0f, steps);
    setUpDirectSmooth(pan2, 4, "Pan2", -1.0f, 1.0f, 0.0f, steps);
    setUpDirectSmooth(master, 5, "Master", 0.0f, kDirectUnbounded, 1.0f, steps);
    for (DirectSmoothParameter* p : {&gain1, &gain2, &pan1, &pan2, &master})
        addParameter(p, 0);
}

namespace {

// Constant-power weights of a source: pan -1 all left, 0 0.7071 each side, 1 all right.
struct PanWeights {
    float left;
    float right;

    PanWeights(float pan, float gain)
    {
        // theta runs from 0 to π/2, so left² + right² equals gain² at every pan.
        const float theta = (limit_or_low(pan, -1.0f, 1.0f) + 1.0f) * dsp::kQuarterPiF;
        left = std::cos(theta) * gain;
        right = std::sin(theta) * gain;
    }
};

} // namespace

void StereoMixerWithGain2::process(std::uint32_t frames)
{
    const float* left1 = getInputBuffer(1);
    const float* right1 = getInputBuffer(2);
    const float* left2 = getInputBuffer(3);
    const float* right2 = getInputBuffer(4);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // The trig and gain holding run per frame only while some glide is moving; otherwise the
    // weights taken at the block's start serve every frame.
    const bool moving = !mixing::allAtRest(*this);
    auto weights = [this] {
        struct {
            PanWeights one, two;
            float master;
        } w{PanWeights(pan1.smoother.current, mixing::heldGain(gain1.smoother.current)),
            PanWeights(pan2.smoother.current, mixing::heldGain(gain2.smoother.current)),
            mixing::heldGain(master.smoother.current)};
        return w;
    };
    auto w = weights();
    for (std::uint32_t i = 0; i < frames; ++i) {
        if (moving)
            w = weights();
        // Left inputs feed only the left output and right inputs only the right, each scaled by
        // its own side's pan weight.
        outLeft[i] = (w.one.left * left1[i] + w.two.left * left2[i]) * w.master;
        outRight[i] = (w.one.right * right1[i] + w.two.right * right2[i]) * w.master;
        if (moving)
            mixing::advanceAll(*this);
    }
}

// --- MalletPostPolyphonyMixer ---

void MalletPostPolyphonyMixer::initParameters(std::istream&)
{
    // Computed in float rather than by the integer division of tenMilliseconds.
    const auto steps = platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * 0.01f);
    setUpDirectSmooth(resonatorGain, 1, "ResonatorGain", 0.0f, kDirectUnbounded, 1.0f, steps);
    setUpDirectSmooth(malletGain, 2, "MalletGain", 0.0f, kDirectUnbounded, 0.0f, steps);
    setUpDirectSmooth(noiseGain, 3, "NoiseGain", 0.0f, kDirectUnbounded, 0.0f, steps);
    addParameter(&resonatorGain, 0);
    addParameter(&malletGain, 0);
    addParameter(&noiseGain, 0);
}

void MalletPostPolyphonyMixer::process(std::uint32_t frames)
{
    const float* left = getInputBuffer(1);
    const float* right = getInputBuffer(2);
    const float* malletIn = getInputBuffer(3);
    const float* noiseIn = getInputBuffer(4);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // There is no at-rest check here: the gains are recomputed and every glide is stepped on each
    // frame.
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Mallet and noise gains are scaled by 2 to their modulation, so a modulation of -1 halves
        // them.
        const float mallet = mixing::octaveModulatedGain(malletGain) * malletIn[i];
        const float noise = mixing::octaveModulatedGain(noiseGain) * noiseIn[i];
        const float r = mixing::heldGain(resonatorGain.smoother.current);
        outLeft[i] = left[i] * r + mallet + noise;
        // The mono mallet and noise go equally to both sides.
        outRight[i] = mallet + right[i] * r + noise;
        mixing::advanceAll(*this);
    }
}

/*
 * Smooths a linked stereo peak level into a gain-reduction envelope, applies the envelope one
 * sample late, then hard-clips at full scale. init names the controls and computes the attack set.
 * Each process call first refreshes the threshold and, when attack or release has changed,
 * recomputes that coefficient set. It then runs the per-sample loop, using the attack set while
 * the level is above the envelope and the release set otherwise.
 */
#include "modules/nano_dsp/nano_limiter.h"

#include <cmath>
#include <limits>

namespace nano {
namespace {

// One-pole low-pass in bilinear form for a corner of K / (pi × T) Hz.
NanoLimiter::Coefficients coefficientsFor(float k, float rate, float seconds)
{
    // w is tan(x). Example: attack 0.0002 s at 44100 Hz gives x ≈ 0.0160, so g ≈ 0.0158, a ≈
    // −0.968 and c = g(1 − a) ≈ 0.031.
    const float x = k / (rate * seconds);
    const float w = std::sin(x) / std::cos(x);
    NanoLimiter::Coefficients set;
    set.g = w / (w + 1.0f);
    set.a = (w - 1.0f) / (w + 1.0f);
    set.c = set.g - set.a * set.g;
    return set;
}

constexpr float kAttackConstant = 0.14137167f;
constexpr float kReleaseConstant = 0.67858404f;

} // namespace

void NanoLimiter::init(float rate)
{
    constexpr float kSmallest = std::numeric_limits<float>::min();
    constexpr float kLargest = std::numeric_limits<float>::max();
    nanoSetup(threshold, "kThreshold", 0.0f, 1.0f, 0, 0.70710677f);
    nanoSetup(attack, "kAttack", kSmallest, kLargest, 0, 0.0002f);
    nanoSetup(release, "kRelease", kSmallest, kLargest, 0, 0.4f);
    limiterActive = {"limiter_active", 0.0f};
    clip = {"clip", 0.0f};
    sampleRate = rate;
    computeAttack();
    // The update consumed the changed flag; keep it for the first block, which computes release.
    attack.dirty = true;
}

void NanoLimiter::reset()
{
    s = 0.0f;
    aPrev = 0.0f;
    // The envelope rests at 1, which gives unity gain.
    envelope = 1.0f;
    delayed1 = delayed2 = 0.0f;
    limiterActive.value = 0.0f;
    clip.value = 0.0f;
}

void NanoLimiter::computeAttack()
{
    attackSet = coefficientsFor(kAttackConstant, sampleRate, nanoUpdate(attack).value);
}

void NanoLimiter::computeRelease()
{
    releaseSet = coefficientsFor(kReleaseConstant, sampleRate, nanoUpdate(release).value);
}

void NanoLimiter::process(std::uint32_t n)
{
    // Clamped so the loop never writes past the fixed output buffers.
    if (n > kBlockCapacity)
        n = kBlockCapacity;
    const float thr = nanoUpdate(threshold).value;
    if (attack.source)
        nanoLink(attack, *attack.source);
    if (attack.target != attack.current || attack.dirty)
        computeAttack();
    if (release.source)
        nanoLink(release, *release.source);
    if (release.target != release.current || release.dirty)
        computeRelease();
    if (n == 0) {
        limiterActive.value = 0.0f;
        clip.value = 0.0f;
        return;
    }
    // The object never sets a threshold of 0; treat it as the smallest level rather than dividing
    // by zero.
    const float inverse = 1.0f / (thr > 0.0f ? thr : std::numeric_limits<float>::min());
    const float* in1 = input1 ? input1 : nanoDefaultBuffer();
    const float* in2 = input2 ? input2 : nanoDefaultBuffer();
    bool active = false;
    bool clipped = false;
    for (std::uint32_t i = 0; i < n; ++i) {
        const float x1 = in1[i];
        const float x2 = in2[i];
        const float p = std::fabs(x1) > std::fabs(x2) ? x1 : x2;
        // This is the level relative to the threshold, floored at 1 (a NaN also becomes 1), so
        // below the threshold the envelope relaxes towards 1.
        float v = std::fabs(p * inverse);
        if (!(v > 1.0f))
            v = 1.0f;
        const Coefficients& set = v > envelope ? attackSet : releaseSet;
        // Rescaling keeps s·(1 + a) the same when the filter switches between sets. At rest s =
        // v/(1 + a) and the envelope equals v, so the held level carries over instead of jumping.
        if (set.a != aPrev)
            s = s * (aPrev + 1.0f) / (set.a + 1.0f);
        envelope = set.g * v + set.c * s;
        aPrev = set.a;
        s = v - s * set.a;
        const float gain = envelope > 1.0f ? 1.0f / envelope : 1.0f;
        // The gain worked out from the current sample scales the previous one; this gives the one
        // sample of look-ahead.
        float y1 = delayed1 * gain;
        float y2 = delayed2 * gain;
        delayed1 = x1;
        delayed2 = x2;
        if (std::fabs(y1) > 1.0f) {
            y1 = y1 > 0.0f ? 1.0f : -1.0f;
            clipped = true;
        }
        if (std::fabs(y2) > 1.0f) {
            y2 = y2 > 0.0f ? 1.0f : -1.0f;
            clipped = true;
        }
        output1[i] = y1;
        output2[i] = y2;
        // Any gain below 0.98 counts as limiting for the block's flag.
        if (gain < 0.98f)
            active = true;
    }
    limiterActive.value = active ? 1.0f : 0.0f;
    clip.value = clipped ? 1.0f : 0.0f;
}

} // namespace nano

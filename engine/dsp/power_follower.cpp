#include "engine/dsp/power_follower.h"

#include "engine/dsp/constants.h"

#include <cmath>
#include <cstdint>

namespace {

// √(smallest normal float): the square of a smaller magnitude is subnormal.
constexpr float kSmallestSquaredInput = 0x1p-63f;

// Four followers, one in each lane of a vector: process's arithmetic lane by lane.
void followFour(PowerFollower* const* followers, const float* const* samples, int n, float* powers, float* peaks)
{
    typedef float Four __attribute__((vector_size(16)));
    typedef std::int32_t FourMasks __attribute__((vector_size(16)));
    const Four k = {followers[0]->k, followers[1]->k, followers[2]->k, followers[3]->k};
    const Four kMinusOne = {followers[0]->kMinusOne, followers[1]->kMinusOne, followers[2]->kMinusOne,
                            followers[3]->kMinusOne};
    const FourMasks magnitudeBits = FourMasks{} + 0x7FFFFFFF;
    Four state = {followers[0]->state, followers[1]->state, followers[2]->state, followers[3]->state};
    Four largestSquare{};
    Four largestMagnitude{};
    const float* const s0 = samples[0];
    const float* const s1 = samples[1];
    const float* const s2 = samples[2];
    const float* const s3 = samples[3];
    for (int i = 0; i < n; ++i) {
        const Four x = {s0[i], s1[i], s2[i], s3[i]};
        const Four magnitude = __builtin_bit_cast(Four, __builtin_bit_cast(FourMasks, x) & magnitudeBits);
        const FourMasks audible = magnitude >= kSmallestSquaredInput;
        const Four square = __builtin_bit_cast(Four, __builtin_bit_cast(FourMasks, x * x) & audible);
        state = k * square + dsp::kFollowerAntiDenormalF - kMinusOne * state;
        const FourMasks larger = square > largestSquare;
        largestSquare = __builtin_bit_cast(
            Four, (__builtin_bit_cast(FourMasks, square) & larger) | (__builtin_bit_cast(FourMasks, largestSquare) & ~larger));
        largestMagnitude = __builtin_bit_cast(Four, (__builtin_bit_cast(FourMasks, magnitude) & larger) |
                                                        (__builtin_bit_cast(FourMasks, largestMagnitude) & ~larger));
    }
    for (int f = 0; f < 4; ++f) {
        followers[f]->state = state[f];
        powers[f] = state[f];
        peaks[f] = largestMagnitude[f];
    }
}

} // namespace

void PowerFollower::init(float rate, float time)
{
    sampleRate = rate;
    timeConstant = time;
    k = dsp::kTwoPiF / (rate * time);
    kMinusOne = k - 1.0f;
    state = 0.0f;
}

float PowerFollower::process(const float* samples, int n, float* power, float* peak)
{
    float largestSquare = 0.0f;
    float largestMagnitude = 0.0f;
    if (samples) {
        for (int i = 0; i < n; ++i) {
            const float x = samples[i];
            // A sample below the square root of the smallest normal float (silence at the
            // anti-denormal level, about 1e-22) counts as 0: its square would be subnormal, slow
            // to compute on a thread without flush-to-zero, and its share of the state lies far
            // below the state's last bit, so the state is the same. The tiny constant keeps the
            // state itself out of the denormal range in silence.
            const float square = std::fabs(x) >= kSmallestSquaredInput ? x * x : 0.0f;
            state = k * square + dsp::kFollowerAntiDenormalF - kMinusOne * state;
            if (square > largestSquare) {
                largestSquare = square;
                largestMagnitude = std::fabs(x);
            }
        }
    }
    if (power)
        *power = state;
    if (peak)
        *peak = largestMagnitude;
    return state;
}

void PowerFollower::processTogether(PowerFollower* const* followers, const float* const* samples, int count, int n,
                                    float* powers, float* peaks)
{
    // Four with samples step as the lanes of a vector; anything else one by one.
    bool fourWithSamples = count == kMostTogether;
    for (int f = 0; f < count && fourWithSamples; ++f)
        fourWithSamples = samples[f] != nullptr;
    if (fourWithSamples) {
        followFour(followers, samples, n, powers, peaks);
        return;
    }
    for (int f = 0; f < count && f < kMostTogether; ++f)
        followers[f]->process(samples[f], n, &powers[f], &peaks[f]);
}

#include "engine/dsp/power_follower.h"

#include "engine/dsp/constants.h"

#include <cmath>

namespace {

// √(smallest normal float): the square of a smaller magnitude is subnormal.
constexpr float kSmallestSquaredInput = 0x1p-63f;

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

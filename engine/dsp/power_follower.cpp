#include "engine/dsp/power_follower.h"

#include "engine/dsp/constants.h"

#include <cmath>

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
            const float square = x * x;
            // The tiny constant keeps the state out of the denormal range in silence.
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

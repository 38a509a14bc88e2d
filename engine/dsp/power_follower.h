#pragma once
// Smoothed signal power for meters and compressors: a one-pole low-pass over x², with the peak of
// each block beside it.

// The fields are public because some modules advance the state per sample themselves with the
// same recursion as process(): state = k·x² + 1e-23 − (k − 1)·state.
struct PowerFollower {
    float sampleRate = 0.0f;
    float timeConstant = 0.0f;   // seconds
    float k = 0.0f;              // 2π/(rate·time)
    float kMinusOne = 0.0f;
    float state = 0.0f;          // the smoothed power

    // Control thread (module construction or a time change); no allocation.
    void init(float rate, float time);

    // Runs n samples through the follower. Returns the power after the block, also stored in
    // *power; *peak gets the largest |x| of the block (0 for a silent or empty block;
    // samples under 2^-63, the anti-denormal level of silence, count as 0 in both). Either
    // output may be null. Audio thread: no allocation, no lock.
    float process(const float* samples, int n, float* power, float* peak);

    // Up to kMostTogether followers over n samples each, followers[i] over samples[i] (the same
    // samples may feed several): each one's state, power and peak are bit for bit those of its own
    // process call. Four with samples step side by side, so that their steps, each of which waits
    // for the one before it, overlap; fewer run one by one. powers and peaks get one value per
    // follower. A null samples pointer leaves its follower alone, as process does. Audio thread:
    // no allocation, no lock.
    static constexpr int kMostTogether = 4;
    static void processTogether(PowerFollower* const* followers, const float* const* samples, int count, int n,
                                float* powers, float* peaks);
};

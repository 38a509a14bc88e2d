#pragma once
// The engine's polynomial sine: one cycle of sin(2*pi*phase) as a quintic in the phase, within
// 0.016 of the true sine. s(0) = s(0.5) = 0, s(0.25) = 0.99984, s(0.75) = -0.99984. The LFOs,
// vibratos, oscillators and the voice panner all use this routine so that they agree bit for bit.

// phase in [0, 1); outside that range the quintic is not a sine and callers wrap first.
// Any thread, audio included: no allocation, no lock.
inline float poly_sine(float phase)
{
    const float x = phase;
    const float x2 = x * x;
    const float x3 = x2 * x;
    const float x4 = x2 * x2;
    // 6.094263 x + 6.094263 x^2 - 85.31969 x^3 + 121.88526 x^4 - 48.754105 x^5, summed in this
    // order so that every user of the sine produces the same float.
    return ((x + 1.0f) * 6.094263f - 48.754105f * x4) * x + (121.88526f * x4 - 85.31969f * x3);
}

// The engine's cubic sine shape of one cycle: ((20.785267 p - 31.177902) p + 10.392633) p, 0 at
// p = 0, 0.5 and 1, +1 near p = 0.211 and -1 near p = 0.789. The generic LFOs and the panner use it
// where a cheaper, slightly lopsided sine is enough. Any thread, audio included.
inline float cubic_sine(float phase)
{
    return ((20.785267f * phase - 31.177902f) * phase + 10.392633f) * phase;
}

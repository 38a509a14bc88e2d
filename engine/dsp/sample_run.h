#pragma once
// How many samples at the start of a block pass one comparison with a threshold: the stretch over
// which a gate or a level keeps a module in the same state, found before the module runs it on
// locals. Each test answers what its scalar operator answers, NaN included (a NaN is neither above
// nor at least the threshold, so it passes the two negated tests). Four samples are compared at a
// time where the target has SSE2.
//
// Inline and allocation-free: audio thread, real-time safe.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

enum class SampleTest {
    Above,       // x > threshold
    AtLeast,     // x >= threshold
    NotAbove,    // !(x > threshold)
    NotAtLeast,  // !(x >= threshold)
};

template <SampleTest test>
inline bool samplePasses(float x, float threshold)
{
    switch (test) {
    case SampleTest::Above: return x > threshold;
    case SampleTest::AtLeast: return x >= threshold;
    case SampleTest::NotAbove: return !(x > threshold);
    case SampleTest::NotAtLeast: return !(x >= threshold);
    }
    return false;
}

// The number of samples from x[0] on, up to n, that pass `test`.
#if defined(__SSE2__)
template <SampleTest test>
inline __m128 passesFour(const float* x, __m128 threshold)
{
    const __m128 v = _mm_loadu_ps(x);
    switch (test) {
    case SampleTest::Above: return _mm_cmpgt_ps(v, threshold);
    case SampleTest::AtLeast: return _mm_cmpge_ps(v, threshold);
    case SampleTest::NotAbove: return _mm_cmpngt_ps(v, threshold);
    case SampleTest::NotAtLeast: return _mm_cmpnge_ps(v, threshold);
    }
    return v;
}
#endif

// The number of samples from x[0] on, up to n, that pass `test`.
template <SampleTest test>
inline int leadingRun(const float* x, int n, float threshold)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128 t = _mm_set1_ps(threshold);
    // Eight samples per test while they all pass, then four, then one by one.
    for (; i + 8 <= n; i += 8) {
        if (_mm_movemask_ps(_mm_and_ps(passesFour<test>(x + i, t), passesFour<test>(x + i + 4, t))) != 0xF)
            break;
    }
    for (; i + 4 <= n; i += 4) {
        const int mask = _mm_movemask_ps(passesFour<test>(x + i, t));
        if (mask != 0xF)
            return i + __builtin_ctz(static_cast<unsigned>(~mask));
    }
#endif
    while (i < n && samplePasses<test>(x[i], threshold))
        ++i;
    return i;
}

#pragma once
// Several voices of one model stepped together, one voice in each lane of a vector: 4 lanes fill
// an SSE register (every x86-64), 8 an AVX one. A lane does the scalar model's arithmetic in the
// same order, so each voice's results are bit for bit those of the scalar code (the build keeps
// -ffp-contract=off: no fused multiply-adds in either).
//
// The helpers are always_inline and take their vectors by reference: they are compiled into the
// function that runs the lanes, whose target (baseline or AVX) decides the registers, and no
// vector crosses a call. Audio thread, real-time safe.

#include <cstdint>
#include <cstring>

template <int W>
struct VoiceLanes {
    static_assert(W == 4 || W == 8, "4 or 8 lanes");
    typedef float F __attribute__((vector_size(4 * W)));
    typedef std::int32_t I __attribute__((vector_size(4 * W)));
    typedef std::uint32_t U __attribute__((vector_size(4 * W)));
};

// Whether any lane of a mask (all ones or 0 per lane) is set.
template <int W>
[[gnu::always_inline]] inline bool anyLane(const typename VoiceLanes<W>::I& mask)
{
    std::uint64_t words[W / 2];
    std::memcpy(words, &mask, sizeof words);
    std::uint64_t any = 0;
    for (int i = 0; i < W / 2; ++i)
        any |= words[i];
    return any != 0;
}

// Transposes a W x W block in place: afterwards rows[j][k] is what rows[k][j] was.
// __builtin_shufflevector, which GCC (12 on) and clang both take, indexes the two vectors as one.
template <int W>
[[gnu::always_inline]] inline void transposeLanes(typename VoiceLanes<W>::F* rows)
{
    using F = typename VoiceLanes<W>::F;
    if constexpr (W == 4) {
        const F t0 = __builtin_shufflevector(rows[0], rows[1], 0, 4, 1, 5);
        const F t1 = __builtin_shufflevector(rows[0], rows[1], 2, 6, 3, 7);
        const F t2 = __builtin_shufflevector(rows[2], rows[3], 0, 4, 1, 5);
        const F t3 = __builtin_shufflevector(rows[2], rows[3], 2, 6, 3, 7);
        rows[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
        rows[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
        rows[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
        rows[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
    } else {
        // Pairs interleaved within each half, then pairs of pairs, then the halves swapped.
        F a[8];
#pragma GCC unroll 4
        for (int p = 0; p < 4; ++p) {
            a[2 * p] = __builtin_shufflevector(rows[2 * p], rows[2 * p + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            a[2 * p + 1] = __builtin_shufflevector(rows[2 * p], rows[2 * p + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }
        F b[8];
#pragma GCC unroll 2
        for (int q = 0; q < 2; ++q) {
#pragma GCC unroll 2
            for (int h = 0; h < 2; ++h) {
                const F& x = a[4 * q + h];
                const F& y = a[4 * q + 2 + h];
                b[4 * q + 2 * h] = __builtin_shufflevector(x, y, 0, 1, 8, 9, 4, 5, 12, 13);
                b[4 * q + 2 * h + 1] = __builtin_shufflevector(x, y, 2, 3, 10, 11, 6, 7, 14, 15);
            }
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            rows[j] = __builtin_shufflevector(b[j], b[4 + j], 0, 1, 2, 3, 8, 9, 10, 11);
            rows[4 + j] = __builtin_shufflevector(b[j], b[4 + j], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

// `samples` frames from `first` on of W buffers (one per voice) into one vector per frame.
// Inlets that hold still over the frames (a held key's gate and pitch, most of the time) are
// spread without transposing.
template <int W>
[[gnu::always_inline]] inline void gatherLanes(typename VoiceLanes<W>::F* out, const float* const* lanes, int first,
                                               int samples)
{
    if (samples > 0) {
        using F = typename VoiceLanes<W>::F;
        F still;
        std::uint32_t moved = 0;
        for (int k = 0; k < W && moved == 0; ++k) {
            const float* lane = lanes[k] + first;
            std::uint32_t start;
            std::memcpy(&start, lane, sizeof start);
            for (int j = 1; j < samples; ++j) {
                std::uint32_t bits;
                std::memcpy(&bits, lane + j, sizeof bits);
                moved |= bits ^ start;
            }
            still[k] = lane[0];
        }
        if (moved == 0) {
            for (int j = 0; j < samples; ++j)
                out[j] = still;
            return;
        }
    }
    int j = 0;
    for (; j + W <= samples; j += W) {
#pragma GCC unroll 8
        for (int k = 0; k < W; ++k)
            std::memcpy(&out[j + k], lanes[k] + first + j, sizeof out[j + k]);
        transposeLanes<W>(out + j);
    }
    for (; j < samples; ++j)
#pragma GCC unroll 8
        for (int k = 0; k < W; ++k)
            out[j][k] = lanes[k][first + j];
}

// The reverse: `samples` vectors (one per frame) into W buffers from `first` on. `in` is used as
// scratch.
template <int W>
[[gnu::always_inline]] inline void scatterLanes(float* const* lanes, typename VoiceLanes<W>::F* in, int first,
                                                int samples)
{
    int j = 0;
    for (; j + W <= samples; j += W) {
        transposeLanes<W>(in + j);
#pragma GCC unroll 8
        for (int k = 0; k < W; ++k)
            std::memcpy(lanes[k] + first + j, &in[j + k], sizeof in[j + k]);
    }
    for (; j < samples; ++j)
#pragma GCC unroll 8
        for (int k = 0; k < W; ++k)
            lanes[k][first + j] = in[j][k];
}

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

// `samples` frames of W buffers (one per voice) into one vector per frame.
template <int W>
[[gnu::always_inline]] inline void gatherLanes(typename VoiceLanes<W>::F* out, const float* const* lanes, int first,
                                               int samples)
{
    for (int j = 0; j < samples; ++j)
        for (int k = 0; k < W; ++k)
            out[j][k] = lanes[k][first + j];
}

#pragma once
// Several voices of one model stepped together, one voice in each lane of a vector: 4 lanes fill
// an SSE register (every x86-64), 8 an AVX one, 16 an AVX-512 one. A lane does the scalar model's arithmetic in the
// same order, so each voice's results are bit for bit those of the scalar code (the build keeps
// -ffp-contract=off: no fused multiply-adds in either).
//
// The helpers are always_inline and take their vectors by reference: they are compiled into the
// function that runs the lanes, whose target (baseline, AVX 2 or AVX-512) decides the registers, and no
// vector crosses a call. Audio thread, real-time safe.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

template <int W>
struct VoiceLanes {
    static_assert(W == 4 || W == 8 || W == 16, "4, 8 or 16 lanes");
    typedef float F __attribute__((vector_size(4 * W)));
    typedef std::int32_t I __attribute__((vector_size(4 * W)));
    typedef std::uint32_t U __attribute__((vector_size(4 * W)));
};

// Whether any lane of a mask (all ones or 0 per lane) is set. The halves are folded together in
// registers down to two lanes, read as one word.
template <int W>
[[gnu::always_inline]] inline bool anyLane(const typename VoiceLanes<W>::I& mask)
{
    typedef std::int32_t I2 __attribute__((vector_size(8)));
    typedef std::int32_t I4 __attribute__((vector_size(16)));
    typedef std::int32_t I8 __attribute__((vector_size(32)));
    I4 four;
    if constexpr (W == 16) {
        const I8 eight = __builtin_shufflevector(mask, mask, 0, 1, 2, 3, 4, 5, 6, 7) |
                         __builtin_shufflevector(mask, mask, 8, 9, 10, 11, 12, 13, 14, 15);
        four = __builtin_shufflevector(eight, eight, 0, 1, 2, 3) | __builtin_shufflevector(eight, eight, 4, 5, 6, 7);
    } else if constexpr (W == 8) {
        four = __builtin_shufflevector(mask, mask, 0, 1, 2, 3) | __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
    } else {
        four = mask;
    }
    const I2 two = __builtin_shufflevector(four, four, 0, 1) | __builtin_shufflevector(four, four, 2, 3);
    return __builtin_bit_cast(std::uint64_t, two) != 0;
}

// A step of the 16 x 16 transposition: the element at row r, column c moves to the row and column
// whose bit `Bit` are those of c and r, the other bits kept. Rows r (bit clear) and r | Bit pair
// up; `low` and `high` take their new contents. With both indices' bits swapped one at a time, the
// block is transposed.
constexpr int swappedIndex(int c, int bit, bool high, int width)
{
    if (high)
        return (c & bit) ? width + c : (c | bit);
    return (c & bit) ? width + (c ^ bit) : c;
}

template <int Bit, typename F, std::size_t... C>
[[gnu::always_inline]] inline void swapIndexBitPair(const F& r, const F& rBit, F& low, F& high,
                                                    std::index_sequence<C...>)
{
    constexpr int width = static_cast<int>(sizeof...(C));
    low = __builtin_shufflevector(r, rBit, swappedIndex(static_cast<int>(C), Bit, false, width)...);
    high = __builtin_shufflevector(r, rBit, swappedIndex(static_cast<int>(C), Bit, true, width)...);
}

template <int Bit>
[[gnu::always_inline]] inline void swapIndexBit(typename VoiceLanes<16>::F* rows)
{
    using F = typename VoiceLanes<16>::F;
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) {
        if (r & Bit)
            continue;
        F low, high;
        swapIndexBitPair<Bit>(rows[r], rows[r | Bit], low, high, std::make_index_sequence<16>{});
        rows[r] = low;
        rows[r | Bit] = high;
    }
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
    } else if constexpr (W == 8) {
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
    } else {
        // One bit of the row and column index swapped at a time (bits 0 to 3).
        swapIndexBit<1>(rows);
        swapIndexBit<2>(rows);
        swapIndexBit<4>(rows);
        swapIndexBit<8>(rows);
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
        using U = typename VoiceLanes<W>::U;
        // Every lane's frames against its first, W frames at a time and the rest one by one; the
        // differences of all lanes gathered, then looked at once.
        U changed{};
        for (int k = 0; k < W; ++k) {
            const float* lane = lanes[k] + first;
            std::uint32_t start;
            std::memcpy(&start, lane, sizeof start);
            const U spread = U{} + start;
            int j = 0;
            for (; j + W <= samples; j += W) {
                U bits;
                std::memcpy(&bits, lane + j, sizeof bits);
                changed |= bits ^ spread;
            }
            for (; j < samples; ++j) {
                std::uint32_t bits;
                std::memcpy(&bits, lane + j, sizeof bits);
                moved |= bits ^ start;
            }
            still[k] = lane[0];
        }
        moved |= anyLane<W>(__builtin_bit_cast(typename VoiceLanes<W>::I, changed)) ? 1u : 0u;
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

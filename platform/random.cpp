#include "platform/random.h"

#include <atomic>
#include <cstring>

namespace platform {
namespace {

// The last seed (low half) and how many times seedRandom has run (high half). Written only by
// seedRandom, so the audio threads only ever read the cache line.
std::atomic<std::uint64_t> lastSeed{1};

struct Stream {
    std::uint64_t seedWord = 1;  // the lastSeed value this stream started from
    std::uint32_t state = 1;
};

constexpr std::uint32_t next(std::uint32_t state)
{
    return randomStep(state);
}

// The jumps step as the single steps do, modulo 2^32.
static_assert(randomJump(4).apply(12345u) == next(next(next(next(12345u)))));
static_assert(randomJump(0).apply(12345u) == 12345u && randomJump(1).apply(12345u) == next(12345u));
static_assert(randomJump(16).apply(7u) == randomJump(9).apply(randomJump(7).apply(7u)));

// Initial-exec: one fixed offset from the thread pointer, no lookup per draw. Eight bytes of the
// static TLS reserve that the loader keeps for libraries opened at run time.
thread_local Stream stream __attribute__((tls_model("initial-exec")));

} // namespace

int random15()
{
    Stream& own = stream;
    const std::uint64_t seedWord = lastSeed.load(std::memory_order_relaxed);
    if (seedWord != own.seedWord) {
        own.seedWord = seedWord;
        own.state = static_cast<std::uint32_t>(seedWord);
    }
    own.state = next(own.state);
    return static_cast<int>((own.state >> 16) & 0x7FFFu);
}

void random15Fill(float* out, int count)
{
    Stream& own = stream;
    const std::uint64_t seedWord = lastSeed.load(std::memory_order_relaxed);
    if (seedWord != own.seedWord) {
        own.seedWord = seedWord;
        own.state = static_cast<std::uint32_t>(seedWord);
    }
    std::uint32_t state = own.state;
    int i = 0;
    if (count >= 16) {
        // Sixteen consecutive states in four vectors, each lane moved on sixteen draws at a time:
        // four chains of multiplies that do not wait for one another.
        using Words = std::uint32_t __attribute__((vector_size(16)));
        using Ints = std::int32_t __attribute__((vector_size(16)));
        using Floats = float __attribute__((vector_size(16)));
        constexpr RandomJump sixteen = randomJump(16);
        Words lanes[4];
        for (int k = 0; k < 16; ++k) {
            state = next(state);
            lanes[k / 4][k % 4] = state;
        }
        for (;;) {
            // The 15-bit values are exact as signed ints and as floats.
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q) {
                const Floats values =
                    __builtin_convertvector(reinterpret_cast<Ints>((lanes[q] >> 16) & 0x7FFFu), Floats);
                std::memcpy(out + i + 4 * q, &values, sizeof values);
            }
            i += 16;
            if (i + 16 > count)
                break;
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
                lanes[q] = lanes[q] * sixteen.multiplier + sixteen.increment;
        }
        state = lanes[3][3];
    }
    for (; i < count; ++i) {
        state = next(state);
        out[i] = static_cast<float>((state >> 16) & 0x7FFFu);
    }
    own.state = state;
}

std::uint32_t random15Take(int count)
{
    Stream& own = stream;
    const std::uint64_t seedWord = lastSeed.load(std::memory_order_relaxed);
    if (seedWord != own.seedWord) {
        own.seedWord = seedWord;
        own.state = static_cast<std::uint32_t>(seedWord);
    }
    const std::uint32_t before = own.state;
    if (count > 0)
        own.state = randomJump(static_cast<std::uint32_t>(count)).apply(before);
    return before;
}

void seedRandom(std::uint32_t seed)
{
    std::uint64_t current = lastSeed.load(std::memory_order_relaxed);
    std::uint64_t next;
    do {
        next = ((current >> 32) + 1) << 32 | seed;
    } while (!lastSeed.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

} // namespace platform

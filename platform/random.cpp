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

constexpr std::uint32_t kMultiplier = 214013u;
constexpr std::uint32_t kIncrement = 2531011u;

constexpr std::uint32_t next(std::uint32_t state)
{
    return state * kMultiplier + kIncrement;
}

// Four steps at once: s -> s·m⁴ + c·(m³ + m² + m + 1), modulo 2^32 as the single steps are.
constexpr std::uint32_t kFourStepMultiplier = kMultiplier * kMultiplier * kMultiplier * kMultiplier;
constexpr std::uint32_t kFourStepIncrement =
    kIncrement * (kMultiplier * kMultiplier * kMultiplier + kMultiplier * kMultiplier + kMultiplier + 1u);
static_assert(next(next(next(next(12345u)))) == 12345u * kFourStepMultiplier + kFourStepIncrement);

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
    if (count >= 8) {
        // Four consecutive states side by side, each lane moved on four draws at a time.
        using Words = std::uint32_t __attribute__((vector_size(16)));
        using Ints = std::int32_t __attribute__((vector_size(16)));
        using Floats = float __attribute__((vector_size(16)));
        Words lanes;
        for (int k = 0; k < 4; ++k) {
            state = next(state);
            lanes[k] = state;
        }
        for (;;) {
            // The 15-bit values are exact as signed ints and as floats.
            const Floats values = __builtin_convertvector(reinterpret_cast<Ints>((lanes >> 16) & 0x7FFFu), Floats);
            std::memcpy(out + i, &values, sizeof values);
            i += 4;
            if (i + 4 > count)
                break;
            lanes = lanes * kFourStepMultiplier + kFourStepIncrement;
        }
        state = lanes[3];
    }
    for (; i < count; ++i) {
        state = next(state);
        out[i] = static_cast<float>((state >> 16) & 0x7FFFu);
    }
    own.state = state;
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

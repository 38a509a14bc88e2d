#include "platform/random.h"

#include <atomic>

namespace platform {
namespace {

// The last seed (low half) and how many times seedRandom has run (high half). Written only by
// seedRandom, so the audio threads only ever read the cache line.
std::atomic<std::uint64_t> lastSeed{1};

struct Stream {
    std::uint64_t seedWord = 1;  // the lastSeed value this stream started from
    std::uint32_t state = 1;
};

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
    own.state = own.state * 214013u + 2531011u;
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
    for (int i = 0; i < count; ++i) {
        state = state * 214013u + 2531011u;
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

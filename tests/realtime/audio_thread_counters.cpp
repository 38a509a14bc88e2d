/*
 * Replaces glibc's malloc family, free, pthread_mutex_lock and pthread_mutex_trylock with versions
 * that count the call while the calling thread's thread-local armed flag is set. Each then
 * forwards to glibc's __libc_ entry points or to the next mutex definition found through
 * dlsym(RTLD_NEXT). The counters are process-wide atomics, but only armed threads add to them, and
 * the first four counted events keep a backtrace for offenders(). Tests call resetCounts, arm a
 * scope with Armed, then call expectNothingCounted.
 */
#include "tests/realtime/audio_thread_counters.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

thread_local bool armed = false;
std::atomic<long> allocations{0};
std::atomic<long> frees{0};
std::atomic<long> locks{0};
std::atomic<long long> bytes{0};

constexpr int kKeptStacks = 4;
constexpr int kFrames = 24;
struct Stack {
    const char* what;
    void* frames[kFrames];
    int depth;
};
Stack stacks[kKeptStacks];
std::atomic<int> keptStacks{0};

void keep(const char* what)
{
    // fetch_add hands concurrent events distinct slots. The counter keeps growing past
    // kKeptStacks, so offenders clamps it.
    const int slot = keptStacks.fetch_add(1);
    if (slot >= kKeptStacks)
        return;
    // Disarms while backtrace runs, because backtrace may itself allocate or lock, which would
    // re-enter keep. The previous state is then restored.
    const bool was = armed;
    armed = false;
    stacks[slot].what = what;
    stacks[slot].depth = backtrace(stacks[slot].frames, kFrames);
    armed = was;
}

void countAllocation(std::size_t size)
{
    if (armed) {
        allocations.fetch_add(1);
        bytes.fetch_add(static_cast<long long>(size));
        keep("allocation");
    }
}

void countFree(void* block)
{
    if (armed && block) {
        frees.fetch_add(1);
        keep("free");
    }
}

void countLock()
{
    if (armed) {
        locks.fetch_add(1);
        keep("lock");
    }
}

using MutexFunction = int (*)(pthread_mutex_t*);
MutexFunction nextLock = nullptr;
MutexFunction nextTryLock = nullptr;

MutexFunction resolve(const char* name)
{
    return reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, name));
}

// Resolved and backtrace's library loaded before any thread is armed.
[[maybe_unused]] const bool ready = [] {
    nextLock = resolve("pthread_mutex_lock");
    nextTryLock = resolve("pthread_mutex_trylock");
    void* frames[2];
    backtrace(frames, 2);
    return true;
}();

} // namespace

extern "C" {

void* malloc(std::size_t size)
{
    countAllocation(size);
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    // Records the total bytes requested; for example, calloc(10, 8) adds 80.
    countAllocation(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size)
{
    countAllocation(size);
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    countAllocation(size);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    // aligned_alloc is served by the same glibc entry point as memalign.
    countAllocation(size);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size)
{
    countAllocation(size);
    void* block = __libc_memalign(alignment, size);
    if (!block)
        return 12;  // ENOMEM
    *result = block;
    return 0;
}

void free(void* block)
{
    countFree(block);
    __libc_free(block);
}

int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    countLock();
    // Resolves lazily in case a lock is taken before this file's static initializers have run.
    if (!nextLock)
        nextLock = resolve("pthread_mutex_lock");
    return nextLock(mutex);
}

int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    countLock();
    if (!nextTryLock)
        nextTryLock = resolve("pthread_mutex_trylock");
    return nextTryLock(mutex);
}

} // extern "C"

namespace audio_thread {

Armed::Armed()
{
    armed = true;
}

Armed::~Armed()
{
    armed = false;
}

Counts counts()
{
    return Counts{allocations.load(), frees.load(), locks.load(), bytes.load()};
}

void resetCounts()
{
    allocations.store(0);
    frees.store(0);
    locks.store(0);
    bytes.store(0);
    // Resetting this lets the next offenders overwrite the four stack slots.
    keptStacks.store(0);
}

std::string offenders()
{
    std::ostringstream text;
    const int kept = keptStacks.load() < kKeptStacks ? keptStacks.load() : kKeptStacks;
    for (int i = 0; i < kept; ++i) {
        text << stacks[i].what << ":\n";
        char** symbols = backtrace_symbols(stacks[i].frames, stacks[i].depth);
        for (int f = 0; f < stacks[i].depth; ++f)
            text << "  " << (symbols ? symbols[f] : "?") << '\n';
        // backtrace_symbols returns a single malloc'ed block. Freeing it goes through the free
        // above, where it is counted only if the caller is armed.
        std::free(symbols);
    }
    return text.str();
}

void expectNothingCounted()
{
    const Counts counted = counts();
    EXPECT_EQ(counted.allocations, 0);
    EXPECT_EQ(counted.frees, 0);
    EXPECT_EQ(counted.locks, 0);
    // Bytes alone never add a failure; the stacks are printed only when one of the three call
    // counts is non-zero.
    if (counted.allocations || counted.frees || counted.locks)
        ADD_FAILURE() << offenders();
}

} // namespace audio_thread

#pragma once
// The processor's handling of subnormal floats for the span of an audio entry point.
//
// Filters that decay towards silence pass through the subnormal range, where every operation costs
// the processor a slow assist (tens of times a normal one). Hosts do not all set flush-to-zero
// (results that would be subnormal become 0) and denormals-are-zero (subnormal inputs read as 0)
// for their audio threads, so each audio entry (the plug-in's process call, the wrappers' process,
// the standalone's audio callback) sets both for its own span and gives the caller's mode back when
// it returns. The guards nest: an inner one finds the flags set and changes nothing.
//
// Header only and inline: two instructions on entry and two on leaving, no call. Any thread;
// real-time safe.

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace platform {

class ScopedFlushDenormals {
public:
#if defined(__x86_64__) || defined(__i386__)
    // MXCSR bit 15 flush-to-zero, bit 6 denormals-are-zero.
    static constexpr unsigned kFlags = 0x8000u | 0x0040u;

    ScopedFlushDenormals() noexcept : saved_(_mm_getcsr())
    {
        if ((saved_ & kFlags) != kFlags)
            _mm_setcsr(saved_ | kFlags);
    }
    ~ScopedFlushDenormals()
    {
        if ((saved_ & kFlags) != kFlags)
            _mm_setcsr(saved_);
    }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    // FPCR bit 24: subnormal inputs and results are flushed to zero.
    static constexpr unsigned long long kFlags = 1ull << 24;

    ScopedFlushDenormals() noexcept
    {
        asm volatile("mrs %0, fpcr" : "=r"(saved_));
        if ((saved_ & kFlags) != kFlags)
            asm volatile("msr fpcr, %0" : : "r"(saved_ | kFlags));
    }
    ~ScopedFlushDenormals()
    {
        if ((saved_ & kFlags) != kFlags)
            asm volatile("msr fpcr, %0" : : "r"(saved_));
    }

private:
    unsigned long long saved_;
#else
    ScopedFlushDenormals() noexcept {}
#endif

public:
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;
};

} // namespace platform

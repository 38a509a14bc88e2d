#pragma once
// Four floats as one value, for block loops that do the same scalar arithmetic on four samples at
// once: each lane computes exactly what the scalar expression computes (no reassociation, no
// fused multiply-add), so a loop over Float4 gives the scalar loop's samples to the bit. Loads and
// stores take any alignment.
//
// Inline and allocation-free: audio thread, real-time safe.

#include <cstring>

using Float4 = float __attribute__((vector_size(16)));

inline Float4 loadFloat4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeFloat4(float* p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

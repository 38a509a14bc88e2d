/*
 * Picks the float lane count from the processor's reported features: 16 only with all four AVX-512
 * subsets plus AVX 2.
 */
#include "platform/vector_lanes.h"

namespace platform {

int widestFloatLanes()
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx2"))
        return 16;
    return __builtin_cpu_supports("avx2") ? 8 : 4;
}

} // namespace platform

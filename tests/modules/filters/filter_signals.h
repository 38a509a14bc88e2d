#pragma once
// Signals the filter tests feed their modules: a reproducible broadband noise and the impulse
// response of a module driven through the class-module rig.

#include "tests/support/class_module_rig.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace filter_test {

// Sample n of a noise in -1 .. 1 (a multiplicative hash of n).
inline float noise(long n)
{
    const auto x = static_cast<std::uint32_t>(n) * 2654435761u;
    return static_cast<float>((x >> 8) & 0xFFFF) / 32768.0f - 1.0f;
}

// Output 1 for a unit impulse on input 1, over `total` frames run in blocks of `block`.
template <typename Module>
std::vector<float> impulseResponse(class_module_test::Rig<Module>& rig, int total, int block)
{
    std::vector<float> result;
    for (int done = 0; done < total; done += block) {
        std::fill(rig.input(1).begin(), rig.input(1).end(), 0.0f);
        if (done == 0)
            rig.input(1)[0] = 1.0f;
        rig.run(block);
        result.insert(result.end(), rig.output(1).begin(), rig.output(1).begin() + block);
    }
    return result;
}

} // namespace filter_test

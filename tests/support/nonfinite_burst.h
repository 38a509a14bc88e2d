#pragma once
// A burst of a value that is not finite on one input of a record module, for tests that the module
// plays on afterwards as it would have: the three values, their names in case names, and the level
// of the ordinary playing that follows the burst.

#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

namespace nonfinite_burst {

// +inf, -inf and not-a-number.
inline std::array<float, 3> values()
{
    const float inf = std::numeric_limits<float>::infinity();
    return {inf, -inf, std::numeric_limits<float>::quiet_NaN()};
}

// "plus_inf", "minus_inf" or "nan".
inline const char* name(float value)
{
    return std::isnan(value) ? "nan" : value > 0.0f ? "plus_inf" : "minus_inf";
}

// Renders `burst` samples in which input `input` carries `value` on every even sample, then
// `playing` samples more; everything else is ordinary(sample, input). Answers the level of output 1
// over the playing, in dB. Input 0 sends no burst: the same playing after ordinary inputs.
template <typename Ordinary>
double levelAfter(ModuleHarness& h, long burst, long playing, int input, float value, Ordinary ordinary)
{
    const std::vector<float> out = h.renderInBlocks(burst + playing, [&](long n, int k) {
        return k == input && n < burst && n % 2 == 0 ? value : ordinary(n, k);
    });
    return test_support::levelDecibels(test_support::rms(out, static_cast<std::size_t>(burst), out.size()));
}

} // namespace nonfinite_burst

#pragma once
// Comparing two renders bit for bit, for tests of passes that must not change a single bit: where
// they first differ. Plain functions; any thread.

#include <cstddef>
#include <cstring>
#include <vector>

namespace test_support {

// The first sample at which a and b differ in their bits (a NaN matches only the same NaN), or the
// length of the shorter one when they agree up to it.
inline std::size_t firstBitDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return i;
    return n;
}

} // namespace test_support

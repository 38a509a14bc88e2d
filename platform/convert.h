#pragma once
// Float to integer conversion for values that can be out of range: truncates toward zero like a
// cast, saturates at the integer type's limits, maps NaN to 0. Real-time safe.

#include <cmath>
#include <limits>
#include <type_traits>

namespace platform {

template <typename Int = int, typename Float>
constexpr Int saturatingCast(Float value)
{
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (value != value)
        return 0;
    constexpr auto lo = static_cast<long double>(std::numeric_limits<Int>::min());
    constexpr auto hi = static_cast<long double>(std::numeric_limits<Int>::max());
    const auto wide = static_cast<long double>(value);
    if (wide <= lo)
        return std::numeric_limits<Int>::min();
    if (wide >= hi)
        return std::numeric_limits<Int>::max();
    return static_cast<Int>(value);
}

} // namespace platform

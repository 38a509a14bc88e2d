#pragma once
// The process-wide 15-bit random generator every module uses instead of std::rand:
// s = s * 214013 + 2531011, result (s >> 16) & 0x7FFF, seed 1. Lock-free; any thread, audio included.

#include <cstdint>

namespace platform {

constexpr int kRandomMax = 0x7FFF;

int random15();                       // 0 .. kRandomMax
void seedRandom(std::uint32_t seed);  // the state starts at 1

// A float in [0, 1] from random15() / kRandomMax.
inline float randomUnit() { return static_cast<float>(random15()) / static_cast<float>(kRandomMax); }

} // namespace platform

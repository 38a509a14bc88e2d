#pragma once
// A render's fingerprint: FNV-1a over the bit patterns of its samples, so that two renders agree
// only when they are the same bit for bit; and its text for a failing test's message.

#include <cstdint>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

constexpr std::uint64_t kFingerprintStart = 1469598103934665603ULL;

// Goes on from `hash` over the samples (start with kFingerprintStart).
inline std::uint64_t fingerprint(const std::vector<float>& samples, std::uint64_t hash = kFingerprintStart)
{
    for (float sample : samples) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &sample, sizeof bits);
        for (int byte = 0; byte < 4; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xFFu;
            hash *= 1099511628211ULL;
        }
    }
    return hash;
}

inline std::string fingerprintText(std::uint64_t value)
{
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(16) << std::setfill('0') << value;
    return text.str();
}

} // namespace test_support

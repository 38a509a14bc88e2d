/*
 * Holds the tempo-sync tables and the AIFF sample-rate table behind the accessors of
 * engine_tables.h, plus the mapping between a MIDI value and a period index. The division tables
 * are constant arrays returned by pointer. The AIFF table is a function-local map that is built on
 * its first call; a namespace-scope initialiser forces that call at start-up.
 */
#include "engine/engine_tables.h"

#include <cmath>

#include "platform/convert.h"

namespace {

constexpr const char* kLabels[kSyncDivisionCount] = {
    "Off", "16d", "16", "16t", "8d", "8", "8t", "4d", "4", "4t", "2d", "2", "2t",
    "1d", "1", "1t", "1/2d", "1/2", "1/2t", "1/4d", "1/4", "1/4t", "1/8d", "1/8", "1/8t",
};

// Dotted notes are 3/2 and triplets 2/3 of the plain note; the last entry is 1/6, as the synced
// modules have always used it.
constexpr float kRates[kSyncDivisionCount] = {
    4.0f,
    96.0f, 64.0f, 128.0f / 3.0f,
    48.0f, 32.0f, 64.0f / 3.0f,
    24.0f, 16.0f, 32.0f / 3.0f,
    12.0f, 8.0f, 16.0f / 3.0f,
    6.0f, 4.0f, 8.0f / 3.0f,
    3.0f, 2.0f, 4.0f / 3.0f,
    1.5f, 1.0f, 2.0f / 3.0f,
    0.75f, 0.5f, 1.0f / 6.0f,
};

// The entries are not in ascending order (3/4 comes before 2/3, 3 before 8/3), so
// nearestSyncDivision scans every entry rather than stopping early.
constexpr float kPeriods[kSyncPeriodCount] = {
    1.0f / 12.0f, 1.0f / 8.0f, 3.0f / 16.0f, 1.0f / 6.0f, 1.0f / 4.0f, 3.0f / 8.0f,
    1.0f / 3.0f, 1.0f / 2.0f, 3.0f / 4.0f, 2.0f / 3.0f, 1.0f, 3.0f / 2.0f,
    4.0f / 3.0f, 2.0f, 3.0f, 8.0f / 3.0f, 4.0f, 6.0f,
    16.0f / 3.0f, 8.0f, 12.0f, 32.0f / 3.0f, 16.0f, 24.0f,
};

constexpr int kAiffRates[] = {
    8000, 11025, 16000, 22050, 32000, 37800, 44056, 44100, 47250, 48000,
    50000, 50400, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800,
};

// A positive integer as an 80-bit extended number: 15-bit exponent biased by 16383, then a 64-bit
// mantissa whose top bit is the explicit integer bit. Big-endian.
std::vector<std::uint8_t> extendedBytes(std::uint32_t value)
{
    // Searches down for the highest set bit; value must be nonzero for this loop to stop.
    int exponent = 31;
    while (!(value & (1u << exponent)))
        --exponent;
    // Shifting that bit to bit 63 makes it the explicit integer bit. For 44100 (0xAC44) the top
    // bit is 15, so the biased exponent is 16398 (0x400E) and the bytes are 40 0E AC 44 followed
    // by six zero bytes.
    const std::uint64_t mantissa = static_cast<std::uint64_t>(value) << (63 - exponent);
    const unsigned biased = 16383u + static_cast<unsigned>(exponent);
    std::vector<std::uint8_t> bytes;
    bytes.reserve(10);
    bytes.push_back(static_cast<std::uint8_t>(biased >> 8));
    bytes.push_back(static_cast<std::uint8_t>(biased & 0xFF));
    for (int shift = 56; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(mantissa >> shift));
    return bytes;
}

} // namespace

const char* const kSyncDivisionPanelLabels =
    "\"Off 16d 16  16t 8d  8   8t  4d  4   4t  2d  2   2t  1d  1   1t  1/2d1/2 1/2t1/4d1/4 1/4t1/8d1/8 1/8t\"";
const char* const kSyncRatioPanelLabels =
    "\"1/41/2  14/3  28/3  3  4  5  6  7  8  9 10 12 13 14 15 16 20 24 28 32 48 64\"";

const char* const* sync_division_labels()
{
    return kLabels;
}

const float* sync_rate_table()
{
    return kRates;
}

const float* sync_period_table()
{
    return kPeriods;
}

int midiToSyncDivisionIndex(float x)
{
    // 0.18897638 is 24/127. x = 127 gives 24.0, limited to 23; x = 64 gives 12.09, index 12; a
    // negative x gives 0.
    const int index = platform::saturatingCast<int>(x * 0.18897638f);
    if (index < 0)
        return 0;
    if (index > kSyncPeriodCount - 1)
        return kSyncPeriodCount - 1;
    return index;
}

float syncDivisionIndexToMidi(int i)
{
    // For i = 12: (1524 + 63.5)/24 = 66.15, which maps back to 12.5 and so to index 12.
    return (127.0f * static_cast<float>(i) + 63.5f) / 24.0f;
}

int nearestSyncDivision(float x)
{
    int best = 0;
    // For x = 0.3 the closest entry is 1/3 at index 6 (distance 0.033), ahead of 3/8 at index 5
    // (0.075).
    float bestDistance = std::fabs(x - kPeriods[0]);
    for (int i = 1; i < kSyncPeriodCount; ++i) {
        const float distance = std::fabs(x - kPeriods[i]);
        if (distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

const std::unordered_map<int, std::vector<std::uint8_t>>& aiff_sample_rate_table()
{
    // The language builds this local static once, even if several threads make the first call
    // together; after that, callers only read it.
    static const std::unordered_map<int, std::vector<std::uint8_t>> table = [] {
        std::unordered_map<int, std::vector<std::uint8_t>> map;
        for (int rate : kAiffRates)
            map.emplace(rate, extendedBytes(static_cast<std::uint32_t>(rate)));
        return map;
    }();
    return table;
}

// Built before any module runs, so that no audio-thread caller ever pays for the first use.
namespace {
const bool kAiffTableBuilt = !aiff_sample_rate_table().empty();
}

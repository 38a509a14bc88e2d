#pragma once
// Byte-level helpers shared by the WAV and AIFF readers and writers: integers in either byte order,
// tag search over a file image, and the PCM sample codes. Every reader calls these only after it has
// checked that the bytes lie inside the image; none of them checks bounds itself. Any thread; no
// allocation.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace audio_files {

// The highest sample rate a file may declare (128 x 44100 Hz, the highest rate an AIFF file can
// carry here); a rate above it is taken for a damaged header.
inline constexpr std::uint32_t kMaxSampleRate = 5644800;

inline std::uint16_t readU16LE(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t readU32LE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint16_t readU16BE(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

inline std::uint32_t readU32BE(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

// Three bytes as a two's complement value, bit 23 the sign.
inline std::int32_t signExtend24(std::uint32_t value)
{
    return static_cast<std::int32_t>(value << 8) >> 8;
}

inline std::int32_t readS24LE(const std::uint8_t* p)
{
    return signExtend24(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16);
}

inline std::int32_t readS24BE(const std::uint8_t* p)
{
    return signExtend24(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]));
}

// Whether the image starts `tag` at `offset`; false when the tag would run past the end.
inline bool tagAt(const std::uint8_t* image, std::size_t size, std::size_t offset, std::string_view tag)
{
    return offset <= size && tag.size() <= size - offset && std::memcmp(image + offset, tag.data(), tag.size()) == 0;
}

// The first position from 0 up where `tag` starts, regardless of chunk boundaries, or -1. Only the
// positions below `limit` are looked at (the callers pass the image length, or the length minus
// the tag's, whichever their format's search uses); a tag never runs past the image.
inline std::int64_t findTag(const std::uint8_t* image, std::size_t size, std::string_view tag, std::size_t limit)
{
    if (tag.empty() || tag.size() > size)
        return -1;
    const std::size_t last = size - tag.size();  // the last position where the tag still fits
    for (std::size_t i = 0; i < limit && i <= last; ++i)
        if (std::memcmp(image + i, tag.data(), tag.size()) == 0)
            return static_cast<std::int64_t>(i);
    return -1;
}

inline void appendU16LE(std::uint8_t*& out, std::uint32_t value)
{
    *out++ = static_cast<std::uint8_t>(value);
    *out++ = static_cast<std::uint8_t>(value >> 8);
}

inline void appendU32LE(std::uint8_t*& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        *out++ = static_cast<std::uint8_t>(value >> shift);
}

inline void appendU16BE(std::uint8_t*& out, std::uint32_t value)
{
    *out++ = static_cast<std::uint8_t>(value >> 8);
    *out++ = static_cast<std::uint8_t>(value);
}

inline void appendU32BE(std::uint8_t*& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        *out++ = static_cast<std::uint8_t>(value >> shift);
}

inline void appendTag(std::uint8_t*& out, const char (&tag)[5])
{
    std::memcpy(out, tag, 4);
    out += 4;
}

// --- Integer PCM codes as the sample file writes them (x is a sample, nominally -1 .. 1) ---
// A NaN sample is written as silence: truncating it to an integer has no defined result.

// 8 bits: x clamped to [-1, 1], mapped to 0 .. 255 (0.0 gives 127). WAV stores the code as is,
// AIFF stores code - 128.
template <typename Sample>
inline int pcm8Code(Sample x)
{
    if (std::isnan(x))
        x = 0;
    x = x < Sample(-1) ? Sample(-1) : (x > Sample(1) ? Sample(1) : x);
    const Sample m = (x + Sample(1)) / Sample(2);
    return static_cast<int>(static_cast<double>(m) * 255.0);
}

// 16 bits: x clamped to [-1, 1], scaled by 32767.
template <typename Sample>
inline int pcm16Code(Sample x)
{
    if (std::isnan(x))
        x = 0;
    x = x < Sample(-1) ? Sample(-1) : (x > Sample(1) ? Sample(1) : x);
    return static_cast<int>(static_cast<double>(x) * 32767.0);
}

// 24 bits: x scaled by 8388608; exact for x in [-1, 1). Values at or beyond full scale are held
// at the extreme codes instead of wrapping round to the other sign.
template <typename Sample>
inline std::int32_t pcm24Code(Sample x)
{
    double scaled = static_cast<double>(x) * 8388608.0;
    if (std::isnan(scaled))
        return 0;
    scaled = scaled < -8388608.0 ? -8388608.0 : (scaled > 8388607.0 ? 8388607.0 : scaled);
    return static_cast<std::int32_t>(scaled);
}

} // namespace audio_files

#pragma once
// Hand-built WAV and AIFF file images for the reader tests and the fuzz targets' seeds: every header
// field can be set to a wrong value on its own, chunks can come in any order, and the declared sizes
// can disagree with the bytes that follow.

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace audio_file_test {

using Bytes = std::vector<std::uint8_t>;

inline void putLE(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putBE(Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void putTag(Bytes& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A RIFF WAVE image: "RIFF" size "WAVE", then the format chunk and the data chunk (in either order,
// after an optional chunk of other bytes). Unset fields follow from the others.
struct WavSpec {
    int format = 1;
    int channels = 1;
    std::int64_t rate = 48000;
    int bits = 16;
    Bytes samples = {};                            // the data chunk's bytes
    std::optional<std::uint32_t> byteRate = std::nullopt;    // default rate * channels * bits / 8
    std::optional<std::uint32_t> blockAlign = std::nullopt;  // default channels * (bits / 8)
    std::optional<std::uint32_t> dataSize = std::nullopt;    // default samples.size()
    bool dataFirst = false;
    Bytes before = {};                             // a "LIST" chunk's body put before both, when not empty
};

inline Bytes wavImage(const WavSpec& spec)
{
    Bytes format;
    putTag(format, "fmt ");
    putLE(format, 16, 4);
    putLE(format, static_cast<std::uint32_t>(spec.format), 2);
    putLE(format, static_cast<std::uint32_t>(spec.channels), 2);
    putLE(format, static_cast<std::uint64_t>(spec.rate), 4);
    putLE(format, spec.byteRate.value_or(static_cast<std::uint32_t>(spec.rate * spec.channels * spec.bits / 8)), 4);
    putLE(format, spec.blockAlign.value_or(static_cast<std::uint32_t>(spec.channels * (spec.bits / 8))), 2);
    putLE(format, static_cast<std::uint32_t>(spec.bits), 2);
    Bytes data;
    putTag(data, "data");
    putLE(data, spec.dataSize.value_or(static_cast<std::uint32_t>(spec.samples.size())), 4);
    data.insert(data.end(), spec.samples.begin(), spec.samples.end());

    Bytes body;
    putTag(body, "WAVE");
    if (!spec.before.empty()) {
        putTag(body, "LIST");
        putLE(body, spec.before.size(), 4);
        body.insert(body.end(), spec.before.begin(), spec.before.end());
    }
    const Bytes& first = spec.dataFirst ? data : format;
    const Bytes& second = spec.dataFirst ? format : data;
    body.insert(body.end(), first.begin(), first.end());
    body.insert(body.end(), second.begin(), second.end());
    Bytes image;
    putTag(image, "RIFF");
    putLE(image, body.size(), 4);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// The 80-bit extended encoding of 44100 Hz, as AIFF stores it.
inline constexpr std::array<std::uint8_t, 10> kAiff44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// A FORM AIFF image: "FORM" size "AIFF", then "COMM" and "SSND" (in either order).
struct AiffSpec {
    int channels = 1;
    std::optional<std::int32_t> frames = std::nullopt;  // default from the samples
    int bits = 16;
    std::array<std::uint8_t, 10> rate = kAiff44100;
    Bytes samples = {};
    std::optional<std::uint32_t> soundSize = std::nullopt;  // default samples.size() + 8 + offset
    std::uint32_t offset = 0;                // bytes skipped before the samples
    bool soundFirst = false;
};

inline Bytes aiffImage(const AiffSpec& spec)
{
    const int frameBytes = spec.channels * (spec.bits / 8);
    Bytes common;
    putTag(common, "COMM");
    putBE(common, 18, 4);
    putBE(common, static_cast<std::uint32_t>(spec.channels), 2);
    putBE(common, static_cast<std::uint32_t>(spec.frames.value_or(
                      frameBytes > 0 ? static_cast<std::int32_t>(spec.samples.size()) / frameBytes : 0)),
          4);
    putBE(common, static_cast<std::uint32_t>(spec.bits), 2);
    common.insert(common.end(), spec.rate.begin(), spec.rate.end());
    Bytes sound;
    putTag(sound, "SSND");
    putBE(sound, spec.soundSize.value_or(static_cast<std::uint32_t>(spec.samples.size() + 8 + spec.offset)), 4);
    putBE(sound, spec.offset, 4);
    putBE(sound, 0, 4);
    sound.insert(sound.end(), spec.offset, 0);
    sound.insert(sound.end(), spec.samples.begin(), spec.samples.end());

    Bytes body;
    putTag(body, "AIFF");
    const Bytes& first = spec.soundFirst ? sound : common;
    const Bytes& second = spec.soundFirst ? common : sound;
    body.insert(body.end(), first.begin(), first.end());
    body.insert(body.end(), second.begin(), second.end());
    Bytes image;
    putTag(image, "FORM");
    putBE(image, body.size(), 4);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

// Samples of a ramp in a given width and byte order, for valid seeds.
inline Bytes rampSamples(int frames, int channels, int bytesPerSample, bool bigEndian)
{
    Bytes out;
    for (int i = 0; i < frames * channels; ++i) {
        const std::uint64_t value = static_cast<std::uint64_t>(i * 2654435761u);
        if (bigEndian)
            putBE(out, value, bytesPerSample);
        else
            putLE(out, value, bytesPerSample);
    }
    return out;
}

inline Bytes readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Writes the bytes, creating the folders above the file first.
inline void writeFileBytes(const std::string& path, const Bytes& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace audio_file_test

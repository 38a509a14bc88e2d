#include "tools/wav_file.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace vsthost {

namespace {

constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;

void putU16(std::vector<unsigned char>& out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void putU32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

void putTag(std::vector<unsigned char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

std::uint32_t getU32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint16_t getU16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

} // namespace

bool writeWav(const std::string& path, const AudioBuffer& audio, std::string* error)
{
    const std::size_t channels = audio.channels.size();
    const std::size_t frames = audio.frames();
    if (channels == 0 || channels > 0xFFFF)
        return fail(error, "no channels to write");
    for (const auto& channel : audio.channels)
        if (channel.size() != frames)
            return fail(error, "channels differ in length");
    const std::uint64_t dataBytes = std::uint64_t(frames) * channels * 4;
    if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 64)
        return fail(error, "too long for a WAV file");

    // A float file carries the 18-byte format chunk and a fact chunk with the frame count.
    std::vector<unsigned char> out;
    putTag(out, "RIFF");
    putU32(out, static_cast<std::uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, 18);
    putU16(out, formatFloat);
    putU16(out, static_cast<std::uint16_t>(channels));
    putU32(out, static_cast<std::uint32_t>(audio.sampleRate));
    putU32(out, static_cast<std::uint32_t>(audio.sampleRate * channels * 4));
    putU16(out, static_cast<std::uint16_t>(channels * 4));
    putU16(out, 32);
    putU16(out, 0);
    putTag(out, "fact");
    putU32(out, 4);
    putU32(out, static_cast<std::uint32_t>(frames));
    putTag(out, "data");
    putU32(out, static_cast<std::uint32_t>(dataBytes));
    out.reserve(out.size() + dataBytes);
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (const auto& channel : audio.channels) {
            std::uint32_t bits;
            std::memcpy(&bits, &channel[frame], 4);
            putU32(out, bits);
        }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return fail(error, "cannot create " + path);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush())
        return fail(error, "cannot write " + path);
    return true;
}

std::optional<AudioBuffer> readWav(const std::string& path, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail(error, "cannot open " + path);
        return std::nullopt;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        fail(error, path + " is not a WAV file");
        return std::nullopt;
    }
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    bool haveFormat = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::uint64_t size = getU32(chunk + 4);
        if (size > bytes.size() - pos - 8) {
            fail(error, path + " is truncated");
            return std::nullopt;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
            format = getU16(chunk + 8);
            channels = getU16(chunk + 10);
            rate = getU32(chunk + 12);
            bits = getU16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const bool isFloat = format == formatFloat && bits == 32;
            const bool isPcm16 = format == formatPcm && bits == 16;
            if (!haveFormat || channels == 0 || !(isFloat || isPcm16)) {
                fail(error, path + ": only 32-bit float and 16-bit integer files are read");
                return std::nullopt;
            }
            const std::size_t sampleBytes = bits / 8;
            const std::size_t frames = size / (sampleBytes * channels);
            AudioBuffer audio;
            audio.sampleRate = static_cast<int>(rate);
            audio.channels.assign(channels, std::vector<float>(frames));
            const unsigned char* data = chunk + 8;
            for (std::size_t frame = 0; frame < frames; ++frame)
                for (std::size_t c = 0; c < channels; ++c) {
                    const unsigned char* sample = data + (frame * channels + c) * sampleBytes;
                    if (isFloat) {
                        const std::uint32_t word = getU32(sample);
                        std::memcpy(&audio.channels[c][frame], &word, 4);
                    } else {
                        audio.channels[c][frame] = static_cast<std::int16_t>(getU16(sample)) / 32768.0f;
                    }
                }
            return audio;
        }
        pos += 8 + size + (size & 1);
    }
    fail(error, path + " has no audio data");
    return std::nullopt;
}

} // namespace vsthost

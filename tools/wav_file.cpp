/*
 * Writes an AudioBuffer as a 32-bit float WAV file and reads one back. The writer builds the whole
 * file in memory, little-endian, and writes it in one go. The reader loads every byte of the file
 * and hands them to the engine's WAV reader, which checks the layout and decodes the samples. Both
 * report a failure through the optional error string and leave that string untouched on success.
 */
#include "tools/wav_file.h"

#include "modules/audio_files/wav_reader.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace vsthost {

namespace {

// These are format codes of the fmt chunk: readWav accepts both, and writeWav always writes the
// float one.
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatFloat = 3;

// Appends low byte first; for example, 18 gives the bytes 0x12 then 0x00.
void putU16(std::vector<unsigned char>& out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

// Appends the four bytes from low to high, so 0x01020304 gives 04 03 02 01.
void putU32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
}

// Copies exactly four characters, so the tag's terminating zero is not written.
void putTag(std::vector<unsigned char>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

// Sets *error only when the caller passed one, and always returns false so that callers can return
// its result directly.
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
    // The channel count must fit the 16-bit channel field of the fmt chunk.
    if (channels == 0 || channels > 0xFFFF)
        return fail(error, "no channels to write");
    // Every channel must hold frames() samples, the length of the first one, because the
    // interleaving loop below indexes each channel by the same frame.
    for (const auto& channel : audio.channels)
        if (channel.size() != frames)
            return fail(error, "channels differ in length");
    // Four bytes per sample, so 2 channels of 1000 frames give 8000 bytes; the 64-bit product lets
    // the check below see the true size.
    const std::uint64_t dataBytes = std::uint64_t(frames) * channels * 4;
    // The RIFF size field is 32 bits and also counts the 50 header bytes that follow it, which fit
    // inside the 64 subtracted here.
    if (dataBytes > std::numeric_limits<std::uint32_t>::max() - 64)
        return fail(error, "too long for a WAV file");

    // A float file carries the 18-byte format chunk and a fact chunk with the frame count.
    std::vector<unsigned char> out;
    putTag(out, "RIFF");
    // The RIFF size counts everything after this field: "WAVE" (4), fmt header and body (8 + 18),
    // fact header and body (8 + 4), data header (8) and the samples. For 8000 data bytes that is
    // 8050.
    putU32(out, static_cast<std::uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + dataBytes));
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    putU32(out, 18);
    putU16(out, formatFloat);
    putU16(out, static_cast<std::uint16_t>(channels));
    putU32(out, static_cast<std::uint32_t>(audio.sampleRate));
    // Byte rate is rate × channels × 4, so 44100 Hz stereo gives 352800.
    putU32(out, static_cast<std::uint32_t>(audio.sampleRate * channels * 4));
    // Block align comes first, then bits per sample, then an extension size of 0, which makes this
    // format chunk 18 bytes long.
    putU16(out, static_cast<std::uint16_t>(channels * 4));
    putU16(out, 32);
    putU16(out, 0);
    putTag(out, "fact");
    putU32(out, 4);
    putU32(out, static_cast<std::uint32_t>(frames));
    putTag(out, "data");
    putU32(out, static_cast<std::uint32_t>(dataBytes));
    // Reserves once so that the per-sample appends below do not reallocate.
    out.reserve(out.size() + dataBytes);
    // Interleaves frame by frame, one sample per channel in turn; each float's bits are copied
    // unchanged and putU32 stores them little-endian whatever the machine's byte order.
    for (std::size_t frame = 0; frame < frames; ++frame)
        for (const auto& channel : audio.channels) {
            std::uint32_t bits;
            std::memcpy(&bits, &channel[frame], 4);
            putU32(out, bits);
        }

    // trunc replaces any existing file, and nothing reaches the disk until the whole file has been
    // built.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        return fail(error, "cannot create " + path);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // The stream keeps the failure state of the write, so a failed flush also reports a failed
    // write.
    if (!file.flush())
        return fail(error, "cannot write " + path);
    return true;
}

// Reads through the engine's WAV reader; this renderer's files are 32-bit float or 16-bit integer.
std::optional<AudioBuffer> readWav(const std::string& path, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail(error, "cannot open " + path);
        return std::nullopt;
    }
    // The whole file is read into memory because the engine's reader works on a byte block.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    audio_files::WavLayout layout;
    // Fills layout with format, bit depth, data offset and declared data size; the result code
    // chooses among the error messages below.
    const int result = audio_files::inspectWavFile(bytes.data(), bytes.size(), layout);
    const bool isFloat = layout.audioFormat == formatFloat && layout.bits == 32;
    const bool isPcm16 = layout.audioFormat == formatPcm && layout.bits == 16;
    if (result == audio_files::kWavNotAWavFile) {
        fail(error, path + " is not a WAV file");
    } else if (result == audio_files::kWavInvalidDataSection) {
        fail(error, path + " has no audio data");
    } else if (result != audio_files::kWavDecoded || !(isFloat || isPcm16)) {
        fail(error, path + ": only 32-bit float and 16-bit integer files are read");
    } else if (layout.declaredBytes > bytes.size() - layout.dataOffset) {
        fail(error, path + " is truncated");
    } else {
        audio_files::SampleStore store;
        // The store's channels are moved into the result rather than copied sample by sample.
        audio_files::readWavFile(bytes, store);
        AudioBuffer audio;
        audio.sampleRate = static_cast<int>(store.sampleRate);
        audio.channels = std::move(store.channels);
        return audio;
    }
    return std::nullopt;
}

} // namespace vsthost

/*
 * Decodes RIFF WAVE bytes held in memory into one float vector per channel. inspectWavFile checks
 * the header in a fixed order: tags, the fmt and data chunks, compression, channel count, header
 * consistency, bit depth, then encoding. It then derives where the frames start and how many are
 * complete. readWavFile runs that check and steps through the interleaved frames for each channel,
 * decoding every sample with decodeSample. It hands the result to the target only once every
 * sample has decoded to a finite value. loadSampleFile adds the samples-folder confinement and the
 * file read, and wavReadResultText turns each code into the text the player shows.
 */
#include "modules/audio_files/wav_reader.h"

#include "modules/audio_files/audio_bytes.h"
#include "modules/audio_files/user_folders.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <new>

namespace audio_files {

namespace {

// Float data (format 3) takes the bits as they are: a 32-bit float, or a double built from two
// little-endian words, low word first. Integer data is scaled to [-1, 1). 8-bit samples are
// unsigned around 128, so byte 0 gives -1 and 255 gives 0.9921875. 16-bit 0x8000 gives -1, and
// 24-bit samples are divided by 2^23.
float decodeSample(const std::uint8_t* p, int audioFormat, int bits)
{
    if (audioFormat == 3) {
        if (bits == 32) {
            float value;
            const std::uint32_t word = readU32LE(p);
            std::memcpy(&value, &word, sizeof value);
            return value;
        }
        const std::uint64_t word = std::uint64_t(readU32LE(p)) | std::uint64_t(readU32LE(p + 4)) << 32;
        double value;
        std::memcpy(&value, &word, sizeof value);
        return static_cast<float>(value);
    }
    switch (bits) {
    case 8:
        return (static_cast<float>(p[0]) - 128.0f) / 128.0f;
    case 16:
        return static_cast<float>(static_cast<std::int16_t>(readU16LE(p))) / 32768.0f;
    case 24:
        return static_cast<float>(readS24LE(p)) / 8388608.0f;
    // Only 32-bit integer data reaches this case, because allowedEncoding admits no other integer
    // width here.
    default:
        return static_cast<float>(static_cast<std::int32_t>(readU32LE(p))) / 2147483648.0f;
    }
}

// Reached only with format 1 or 3 and a bit depth from {8, 16, 24, 32, 64}. 64-bit integer PCM and
// 8-, 16- or 24-bit float therefore end as kWavUnsupportedFormat.
bool allowedEncoding(int audioFormat, int bits)
{
    if (audioFormat == 1)
        return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    return bits == 32 || bits == 64;
}

} // namespace

int inspectWavFile(const std::uint8_t* bytes, std::size_t size, WavLayout& layout)
{
    if (!tagAt(bytes, size, 0, "RIFF") || !tagAt(bytes, size, 8, "WAVE"))
        return kWavNotAWavFile;
    // A tag found too near the end to hold its chunk's fields counts as not found.
    const std::int64_t f = findTag(bytes, size, "fmt ", size);
    // 24 bytes cover the fmt tag and size field and every field through the bit depth, which
    // occupies bytes 22 and 23.
    if (f < 0 || static_cast<std::uint64_t>(f) + 24 > size)
        return kWavInvalidFormatSection;
    const std::int64_t d = findTag(bytes, size, "data", size);
    // 8 bytes cover the data tag and the size field read below.
    if (d < 0 || static_cast<std::uint64_t>(d) + 8 > size)
        return kWavInvalidDataSection;

    const std::uint8_t* format = bytes + f;
    const int audioFormat = readU16LE(format + 8);
    const int channels = static_cast<std::int16_t>(readU16LE(format + 10));
    const std::int64_t sampleRate = static_cast<std::int32_t>(readU32LE(format + 12));
    const std::int64_t byteRate = static_cast<std::int32_t>(readU32LE(format + 16));
    const int blockAlign = static_cast<std::int16_t>(readU16LE(format + 20));
    const int bits = readU16LE(format + 22);

    if (audioFormat != 1 && audioFormat != 3)
        return kWavUnsupportedCompression;
    // The count field is signed: a negative count is no more a channel count than 0 is.
    if (channels <= 0)
        return kWavUnsupportedChannelCount;
    // A rate the player could not step through (0, negative or beyond any device's) is as
    // inconsistent as a wrong byte rate.
    if (sampleRate <= 0 || sampleRate > kMaxSampleRate || byteRate != sampleRate * bits * channels / 8 ||
        blockAlign != channels * (bits / 8))
        return kWavInconsistentHeader;
    // The consistency test above requires, for example, a byte rate of 176400 and a block align of
    // 4 for 44100 Hz, 16 bits and 2 channels. A header with bits 0, byte rate 0 and block align 0
    // passes that test and is stopped here. That is why frameBytes below is never 0.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        return kWavUnsupportedBitDepth;
    if (!allowedEncoding(audioFormat, bits))
        return kWavUnsupportedFormat;

    layout.audioFormat = audioFormat;
    layout.channels = channels;
    layout.sampleRate = sampleRate;
    layout.bits = bits;
    layout.dataOffset = static_cast<std::size_t>(d) + 8;
    // The check on d + 8 guarantees these four bytes lie inside the buffer.
    layout.declaredBytes = readU32LE(bytes + d + 4);
    const std::size_t frameBytes = static_cast<std::size_t>(blockAlign);
    const std::size_t declaredFrames = layout.declaredBytes / frameBytes;
    // dataOffset is at most size after that same check, so the subtraction cannot wrap.
    const std::size_t presentFrames = (size - layout.dataOffset) / frameBytes;
    // For example, 1000 declared bytes at a block align of 4 give 250 frames. With only 600 bytes
    // behind the header, 150 frames are present, so 150 frames are kept and any trailing partial
    // frame is dropped.
    layout.frames = declaredFrames < presentFrames ? declaredFrames : presentFrames;
    return kWavDecoded;
}

int readWavFile(const std::uint8_t* bytes, std::size_t size, SampleStore& target, WavLayout* layoutOut)
{
    WavLayout layout;
    const int result = inspectWavFile(bytes, size, layout);
    // The layout is copied even when the header is refused. Its fields then keep their defaults
    // unless the checks passed.
    if (layoutOut)
        *layoutOut = layout;
    if (result != kWavDecoded)
        return result;

    const std::size_t sampleBytes = static_cast<std::size_t>(layout.bits / 8);
    const std::size_t stride = sampleBytes * static_cast<std::size_t>(layout.channels);
    // Decoding goes into local vectors. The target is changed only by the move after every sample
    // has passed.
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(layout.channels));
    for (std::size_t c = 0; c < channels.size(); ++c) {
        std::vector<float>& channel = channels[c];
        channel.reserve(layout.frames);
        // Sample c of frame i lies at dataOffset + i * stride + c * sampleBytes. For 16-bit stereo
        // the stride is 4 and the second channel starts 2 bytes in.
        const std::uint8_t* p = bytes + layout.dataOffset + c * sampleBytes;
        for (std::size_t i = 0; i < layout.frames; ++i, p += stride) {
            // A float sample that is no number, an infinity, or a double too large for a float
            // (it would round to an infinity) is no sound: the data cannot be played, and the
            // player keeps its sound, as the sample-file reader keeps out everything but PCM.
            const float sample = decodeSample(p, layout.audioFormat, layout.bits);
            if (!std::isfinite(sample))
                return kWavInvalidDataSection;
            channel.push_back(sample);
        }
    }
    target.channels = std::move(channels);
    target.sampleRate = layout.sampleRate;
    return kWavDecoded;
}

int readWavFile(const std::vector<std::uint8_t>& bytes, SampleStore& target)
{
    return readWavFile(bytes.data(), bytes.size(), target);
}

const char* wavReadResultText(int result)
{
    switch (result) {
    case kWavDecoded:
        // Empty for success, so the player shows nothing. Any code the reader does not know falls
        // through to the open-failure text.
        return "";
    case kWavUnableToOpen:
        return "Unable to open file";
    case kWavNotAWavFile:
        return "Not a wav file";
    case kWavInvalidFormatSection:
        return "Invalid format section";
    case kWavInvalidDataSection:
        return "Invalid data section";
    case kWavUnsupportedCompression:
        return "Unsupported compression";
    case kWavUnsupportedChannelCount:
        return "Unsupported channel count";
    case kWavUnsupportedBitDepth:
        return "Unsupported bit depth";
    case kWavUnsupportedFormat:
        return "Unsupported format";
    case kWavInconsistentHeader:
        return "Inconsistent header";
    default:
        return "Unable to open file";
    }
}

std::string loadSampleFile(const std::string& path, SampleStore& target)
{
    const ConfinedPath file = confineToUserFolder(UserFolder::Samples, path);
    // The refusal line from confineToUserFolder is shown as it is.
    if (!file.allowed)
        return file.refusal;
    std::ifstream in(file.path, std::ios::binary);
    if (!in.is_open())
        return wavReadResultText(kWavUnableToOpen);
    try {
        // The whole file is read into memory. A file too large to hold throws bad_alloc, which is
        // caught below and reported as an open failure.
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        return wavReadResultText(readWavFile(bytes, target));
    } catch (const std::bad_alloc&) {
        return wavReadResultText(kWavUnableToOpen);
    }
}

} // namespace audio_files

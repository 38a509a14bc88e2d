/*
 * Turns uncompressed WAV and AIFF file bytes into per-channel sample vectors and back, for
 * AudioSampleFile. On load, `load` reads the whole file into memory and `loadFromBytes` picks a
 * reader from the leading tag. `readWave` or `readAiff` then finds its chunks with findTag and
 * checks every header field it uses. `decodeFrames` then splits the interleaved frames into
 * channels, using that format's decoder. On save, `writeImage` builds the complete image in memory
 * before `save` opens the destination, and AIFF rates map to and from their 10-byte form through
 * the shared kAiffSampleRates table.
 */
#include "modules/audio_files/audio_sample_file.h"

#include "modules/audio_files/audio_bytes.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <sstream>

namespace audio_files {

namespace {

// The 80-bit extended encoding of a positive integer rate: sign and 15-bit exponent (bias 16383),
// then the 64-bit significand with its explicit integer bit, all big-endian.
constexpr AiffSampleRate encodeRate(std::uint32_t rate)
{
    AiffSampleRate entry{rate, {}};
    // The rate must be nonzero: the loop looks for the highest set bit, starting from bit 31. For
    // 44100 it stops at 15, since 32768 <= 44100 < 65536.
    int exponent = 31;
    while (!(rate >> exponent))
        --exponent;
    const std::uint16_t biased = static_cast<std::uint16_t>(16383 + exponent);
    // Moves the highest set bit into bit 63, so the integer bit is explicit. For 44100 the
    // exponent field is 16383 + 15 = 16398, and the significand is 44100 shifted left by 48.
    const std::uint64_t significand = std::uint64_t(rate) << (63 - exponent);
    entry.bytes[0] = static_cast<std::uint8_t>(biased >> 8);
    entry.bytes[1] = static_cast<std::uint8_t>(biased);
    for (int i = 0; i < 8; ++i)
        entry.bytes[2 + i] = static_cast<std::uint8_t>(significand >> (56 - 8 * i));
    return entry;
}

constexpr const char* kNotAWave = "ERROR: this doesn't seem to be a valid .WAV file";
constexpr const char* kNotAnAiff = "ERROR: this doesn't seem to be a valid AIFF file";
constexpr const char* kBadBitDepth = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits";

// Sample decoding in the sample type (the bytes are inside the image).
template <typename Sample>
Sample decodeWave(const std::uint8_t* p, int bits)
{
    switch (bits) {
    case 8:
        // WAV stores 8-bit samples unsigned, with 128 as silence. A byte of 0 gives -1.0, 128
        // gives 0.0 and 255 gives 127/128.
        return (static_cast<Sample>(p[0]) - Sample(128)) / Sample(128);
    case 16:
        return static_cast<Sample>(static_cast<std::int16_t>(readU16LE(p))) / Sample(32768);
    default:
        // Any depth other than 8 or 16 is read as 24 bits. Callers reach this only after
        // supportedBitDepth has passed, and 8388608 is 2 to the 23rd.
        return static_cast<Sample>(readS24LE(p)) / Sample(8388608);
    }
}

template <typename Sample>
Sample decodeAiff(const std::uint8_t* p, int bits)
{
    switch (bits) {
    case 8:
        // AIFF stores 8-bit samples signed, so the byte is reinterpreted as int8_t rather than
        // offset by 128 as in decodeWave.
        return static_cast<Sample>(static_cast<std::int8_t>(p[0])) / Sample(128);
    case 16:
        return static_cast<Sample>(static_cast<std::int16_t>(readU16BE(p))) / Sample(32768);
    default:
        return static_cast<Sample>(readS24BE(p)) / Sample(8388608);
    }
}

bool supportedBitDepth(std::int32_t bits)
{
    return bits == 8 || bits == 16 || bits == 24;
}

// Decodes `frames` frames of `channelCount` channels starting at `start`, one frame every `stride`
// bytes, into a new channel list. The caller has checked that every byte lies in the image.
template <typename Sample, typename Decode>
std::vector<std::vector<Sample>> decodeFrames(const std::uint8_t* start, std::size_t frames, int channelCount,
                                              int bits, std::size_t stride, Decode decode)
{
    std::vector<std::vector<Sample>> decoded(static_cast<std::size_t>(channelCount));
    // bits is 8, 16 or 24 here, so each sample spans exactly 1, 2 or 3 bytes.
    const std::size_t sampleBytes = static_cast<std::size_t>(bits / 8);
    for (int c = 0; c < channelCount; ++c) {
        std::vector<Sample>& channel = decoded[static_cast<std::size_t>(c)];
        channel.resize(frames);
        // Channel c starts c samples into the first frame. In 16-bit stereo, channel 1 starts 2
        // bytes in and then advances by the 4-byte stride.
        const std::uint8_t* p = start + static_cast<std::size_t>(c) * sampleBytes;
        for (std::size_t i = 0; i < frames; ++i, p += stride)
            channel[i] = decode(p, bits);
    }
    return decoded;
}

} // namespace

// Both readAiff and writeImage use this table, so AIFF files load and save only at these rates.
// Because encodeRate is constexpr, the table is filled before any code runs.
const AiffSampleRate kAiffSampleRates[19] = {
    encodeRate(8000),   encodeRate(11025),  encodeRate(16000),  encodeRate(22050),   encodeRate(32000),
    encodeRate(37800),  encodeRate(44056),  encodeRate(44100),  encodeRate(47250),   encodeRate(48000),
    encodeRate(50000),  encodeRate(50400),  encodeRate(88200),  encodeRate(96000),   encodeRate(176400),
    encodeRate(192000), encodeRate(352800), encodeRate(2822400), encodeRate(5644800),
};

void printDiagnostic(const std::string& line)
{
    // fwrite with an explicit length writes the whole string, even one that holds a zero byte. The
    // flush makes the line appear before the call returns.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

template <typename Sample>
AudioSampleFile<Sample>::AudioSampleFile() : channels(1)
{
}

template <typename Sample>
int AudioSampleFile<Sample>::getNumSamplesPerChannel() const
{
    // All channels are kept the same length by the setters, so channel 0 stands for all of them.
    return channels.empty() ? 0 : static_cast<int>(channels[0].size());
}

template <typename Sample>
double AudioSampleFile<Sample>::getLengthInSeconds() const
{
    // For example, 88200 samples at 44100 Hz give 2.0 seconds.
    return static_cast<double>(getNumSamplesPerChannel()) / static_cast<double>(sampleRate);
}

template <typename Sample>
void AudioSampleFile<Sample>::printDetails() const
{
    std::ostringstream seconds;
    // The classic locale fixes the decimal point as '.', whatever the program's global locale is.
    seconds.imbue(std::locale::classic());
    seconds << getLengthInSeconds();
    const std::string bar = "|======================================|";
    printDiagnostic(bar);
    printDiagnostic("Num Channels: " + std::to_string(getNumChannels()));
    printDiagnostic("Num Samples Per Channel: " + std::to_string(getNumSamplesPerChannel()));
    printDiagnostic("Sample Rate: " + std::to_string(sampleRate));
    printDiagnostic("Bit Depth: " + std::to_string(bitDepth));
    printDiagnostic("Length in Seconds: " + seconds.str());
    printDiagnostic(bar);
}

template <typename Sample>
bool AudioSampleFile<Sample>::setAudioBuffer(const Channels& buffer)
{
    if (buffer.empty())
        return false;
    const std::size_t length = buffer[0].size();
    // The copy is built in full before channels is replaced, so if an allocation throws, the old
    // channels stay intact.
    Channels copy(buffer.size());
    for (std::size_t c = 0; c < buffer.size(); ++c) {
        const std::vector<Sample>& source = buffer[c];
        // With a channel 0 of length 4, a channel of 6 samples is cut to 4. A channel of 2 keeps
        // both samples and gains 2 zeros.
        const std::size_t present = source.size() < length ? source.size() : length;
        copy[c].assign(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(present));
        copy[c].resize(length, Sample(0));
    }
    channels = std::move(copy);
    return true;
}

template <typename Sample>
void AudioSampleFile<Sample>::setChannelsAndLength(int channelCount, int samplesPerChannel)
{
    channels.resize(channelCount > 0 ? static_cast<std::size_t>(channelCount) : 0);
    setNumSamplesPerChannel(samplesPerChannel);
}

template <typename Sample>
void AudioSampleFile<Sample>::setNumChannels(int channelCount)
{
    // The length is read before resizing, so that new channels match the existing ones. When there
    // were no channels, new channels start empty.
    const std::size_t length = channels.empty() ? 0 : channels[0].size();
    const std::size_t before = channels.size();
    channels.resize(channelCount > 0 ? static_cast<std::size_t>(channelCount) : 0);
    for (std::size_t c = before; c < channels.size(); ++c)
        channels[c].assign(length, Sample(0));
}

template <typename Sample>
void AudioSampleFile<Sample>::setNumSamplesPerChannel(int samplesPerChannel)
{
    // A length of 0 empties every channel but keeps the channel count.
    const std::size_t length = samplesPerChannel > 0 ? static_cast<std::size_t>(samplesPerChannel) : 0;
    for (std::vector<Sample>& channel : channels)
        channel.resize(length, Sample(0));
}

template <typename Sample>
bool AudioSampleFile<Sample>::load(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.good()) {
        printDiagnostic("ERROR: File doesn't exist or otherwise can't load file");
        printDiagnostic(path);
        return false;
    }
    // Reads the file byte by byte until its end into one image. An empty file gives an image of
    // size 0, which loadFromBytes still receives.
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return loadFromBytes(image.data(), image.size());
}

template <typename Sample>
bool AudioSampleFile<Sample>::loadFromBytes(const std::uint8_t* image, std::size_t size)
{
    // fileType is recorded from the header tag before the reader runs, so it reflects the last
    // attempt even when decoding then fails.
    if (tagAt(image, size, 0, "RIFF"))
        fileType = AudioFileType::Wave;
    else if (tagAt(image, size, 0, "FORM"))
        fileType = AudioFileType::Aiff;
    else
        fileType = AudioFileType::Error;

    switch (fileType) {
    case AudioFileType::Wave:
        return readWave(image, size);
    case AudioFileType::Aiff:
        return readAiff(image, size);
    default:
        printDiagnostic("Audio File Type: Error");
        return false;
    }
}

template <typename Sample>
bool AudioSampleFile<Sample>::readWave(const std::uint8_t* image, std::size_t size)
{
    // The chunk search stops short of the last id-length bytes; a chunk whose fields would run past
    // the image counts as not found.
    const std::size_t limit = size >= 4 ? size - 4 : 0;
    const std::int64_t d = findTag(image, size, "data", limit);
    const std::int64_t f = findTag(image, size, "fmt", size >= 3 ? size - 3 : 0);
    // The bounds tests guarantee the fields read below lie inside the image. The fmt fields end at
    // tag offset 24, and the data size ends at tag offset 8.
    if (d < 0 || f < 0 || !tagAt(image, size, 0, "RIFF") || !tagAt(image, size, 8, "WAVE") ||
        static_cast<std::uint64_t>(f) + 24 > size || static_cast<std::uint64_t>(d) + 8 > size) {
        printDiagnostic(kNotAWave);
        return false;
    }
    // Field offsets count from the "fmt" tag: 4 bytes of id and 4 of chunk size come first, so the
    // audio format sits at offset 8 and the bit depth at offset 22.
    const std::uint8_t* format = image + f;
    const std::uint16_t audioFormat = readU16LE(format + 8);
    const std::uint16_t channelCount = readU16LE(format + 10);
    sampleRate = readU32LE(format + 12);
    const std::uint32_t byteRate = readU32LE(format + 16);
    const std::uint16_t blockAlign = readU16LE(format + 20);
    const std::uint16_t bits = readU16LE(format + 22);
    bitDepth = static_cast<std::int16_t>(bits);

    if (audioFormat != 1) {
        printDiagnostic("ERROR: this is a compressed .WAV file and this library does not support decoding them at present");
        return false;
    }
    if (channelCount != 1 && channelCount != 2) {
        printDiagnostic("ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
        return false;
    }
    // A rate of 0 or beyond any real device's cannot be played: it counts as inconsistent.
    if (sampleRate == 0 || sampleRate > kMaxSampleRate || byteRate != static_cast<std::uint32_t>(sampleRate * channelCount * bits) / 8u ||
        blockAlign != channelCount * (bits / 8)) {
        printDiagnostic("ERROR: the header data in this WAV file seems to be inconsistent");
        return false;
    }
    if (!supportedBitDepth(bits)) {
        printDiagnostic(kBadBitDepth);
        return false;
    }

    // The declared size, read as the unsigned count it is, limited to the complete frames present.
    const std::size_t frameBytes = static_cast<std::size_t>(channelCount) * (bits / 8);
    const std::size_t start = static_cast<std::size_t>(d) + 8;
    // The declared byte count becomes whole frames. In 16-bit stereo, frameBytes is 4, so a
    // declared 4000 bytes means 1000 frames.
    std::size_t frames = readU32LE(image + d + 4) / frameBytes;
    // The subtraction cannot wrap because d + 8 <= size was checked. If only 2000 bytes follow the
    // data header, present is 500 and frames is cut from 1000 to 500.
    const std::size_t present = (size - start) / frameBytes;
    if (frames > present)
        frames = present;

    channels = decodeFrames<Sample>(image + start, frames, channelCount, bits, frameBytes, decodeWave<Sample>);
    return true;
}

template <typename Sample>
bool AudioSampleFile<Sample>::readAiff(const std::uint8_t* image, std::size_t size)
{
    const std::size_t limit = size >= 4 ? size - 4 : 0;
    const std::int64_t m = findTag(image, size, "COMM", limit);
    const std::int64_t s = findTag(image, size, "SSND", limit);
    if (m < 0 || s < 0 || !tagAt(image, size, 0, "FORM") || !tagAt(image, size, 8, "AIFF") ||
        static_cast<std::uint64_t>(m) + 26 > size || static_cast<std::uint64_t>(s) + 16 > size) {
        printDiagnostic(kNotAnAiff);
        return false;
    }
    const std::uint8_t* common = image + m;
    const std::uint16_t channelCount = readU16BE(common + 8);
    // A count with the top bit set turns negative here, and the frames < 0 test below rejects it.
    const std::int32_t frames = static_cast<std::int32_t>(readU32BE(common + 10));
    const std::uint16_t bits = readU16BE(common + 14);
    bitDepth = static_cast<std::int16_t>(bits);
    // No table entry equals the largest uint32_t, so this value can only survive the loop when no
    // entry matched.
    sampleRate = std::numeric_limits<std::uint32_t>::max();
    for (const AiffSampleRate& entry : kAiffSampleRates)
        if (std::memcmp(common + 16, entry.bytes, sizeof entry.bytes) == 0)
            sampleRate = entry.rate;

    if (sampleRate == std::numeric_limits<std::uint32_t>::max()) {
        printDiagnostic("ERROR: this AIFF file has an unsupported sample rate");
        return false;
    }
    if (channelCount != 1 && channelCount != 2) {
        printDiagnostic("ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)");
        return false;
    }
    if (!supportedBitDepth(bits)) {
        printDiagnostic(kBadBitDepth);
        return false;
    }

    // The sound data must be exactly the frames the COMM chunk declares, and all of it present. The
    // chunk's size counts the bytes its offset skips, as the format has it; a size that leaves them
    // out is taken too.
    const std::uint8_t* sound = image + s;
    const std::int64_t chunkSize = readU32BE(sound + 4);
    const std::uint32_t offset = readU32BE(sound + 8);
    // The samples start after the SSND id, the size and the two 4-byte fields, plus the declared
    // offset.
    const std::uint64_t start = static_cast<std::uint64_t>(s) + 16 + offset;
    const std::int64_t frameBytes = std::int64_t(channelCount) * (bits / 8);
    const std::int64_t total = std::int64_t(frames) * frameBytes;
    // For 100 stereo 16-bit frames, total is 400. A chunk size of 408 with offset 0 passes the
    // first test. With offset 4, a size of 412 passes the second test and 408 passes the first.
    const bool sized = chunkSize - 8 == total || chunkSize - 8 - std::int64_t(offset) == total;
    // start > size is tested first, so size - start cannot wrap around.
    if (frames < 0 || !sized || start > size || size - start < static_cast<std::uint64_t>(total)) {
        printDiagnostic("ERROR: the metadatafor this file doesn't seem right");
        return false;
    }

    channels = decodeFrames<Sample>(image + start, static_cast<std::size_t>(frames), channelCount, bits,
                                    static_cast<std::size_t>(frameBytes), decodeAiff<Sample>);
    return true;
}

template <typename Sample>
bool AudioSampleFile<Sample>::save(const std::string& path, AudioFileType type)
{
    if (type != AudioFileType::Wave && type != AudioFileType::Aiff)
        return false;
    std::vector<std::uint8_t> image;
    // The image is complete before the file is opened. A refused save therefore never truncates an
    // existing file at that path.
    if (!writeImage(path, type, image))
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.is_open())
        return false;
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    file.close();
    return true;
}

// Builds the file image. false without a message for samples at a bit depth that cannot be
// written; false with the "couldn't save" line for an image whose sizes disagree (an AIFF rate
// outside the table) or would not fit the 32-bit size fields.
template <typename Sample>
bool AudioSampleFile<Sample>::writeImage(const std::string& path, AudioFileType type,
                                         std::vector<std::uint8_t>& image) const
{
    const bool wave = type == AudioFileType::Wave;
    const std::size_t channelCount = channels.size();
    const std::size_t frames = static_cast<std::size_t>(getNumSamplesPerChannel());
    const std::uint32_t countField = static_cast<std::uint32_t>(channelCount);
    // With no frames, no sample is written, so an empty buffer saves at any bit depth and
    // sampleBytes below becomes 0.
    if (frames > 0 && !supportedBitDepth(bitDepth))
        return false;

    const std::uint64_t sampleBytes = static_cast<std::uint64_t>(bitDepth > 0 ? bitDepth / 8 : 0);
    const std::uint64_t dataBytes = std::uint64_t(frames) * channelCount * sampleBytes;
    const AiffSampleRate* rate = nullptr;
    for (const AiffSampleRate& entry : kAiffSampleRates)
        if (entry.rate == sampleRate)
            rate = &entry;
    // The WAV header is 12 bytes of RIFF, 24 of fmt and 8 of data header, 44 in all. The AIFF
    // header is 12 bytes of FORM, 26 of COMM and 16 of SSND header, 54 in all. The RIFF and FORM
    // sizes exclude their first 8 bytes, hence 36 and 46.
    const std::size_t headerBytes = wave ? 44 : 54;
    const std::uint64_t declared = wave ? dataBytes + 36 : dataBytes + 46;
    if ((!wave && !rate) || declared > std::numeric_limits<std::uint32_t>::max() || channelCount > 0xFFFF ||
        frames > std::numeric_limits<std::uint32_t>::max()) {
        printDiagnostic("ERROR: couldn't save file to " + path);
        return false;
    }

    // For example, 1000 stereo 24-bit frames give 6000 data bytes, a WAV image of 6044 bytes and a
    // RIFF size of 6036.
    image.resize(headerBytes + static_cast<std::size_t>(dataBytes));
    std::uint8_t* out = image.data();
    const std::uint32_t bits = static_cast<std::uint32_t>(bitDepth);
    if (wave) {
        appendTag(out, "RIFF");
        appendU32LE(out, static_cast<std::uint32_t>(declared));
        appendTag(out, "WAVE");
        appendTag(out, "fmt ");
        appendU32LE(out, 16);
        appendU16LE(out, 1);
        appendU16LE(out, countField);
        appendU32LE(out, sampleRate);
        // The byte rate and the block alignment use the same products that readWave checks them
        // against.
        appendU32LE(out, sampleRate * bits * countField / 8u);
        appendU16LE(out, countField * static_cast<std::uint32_t>(bitDepth / 8));
        appendU16LE(out, bits);
        appendTag(out, "data");
        appendU32LE(out, static_cast<std::uint32_t>(dataBytes));
    } else {
        appendTag(out, "FORM");
        appendU32BE(out, static_cast<std::uint32_t>(declared));
        appendTag(out, "AIFF");
        appendTag(out, "COMM");
        appendU32BE(out, 18);
        appendU16BE(out, countField);
        appendU32BE(out, static_cast<std::uint32_t>(frames));
        appendU16BE(out, bits);
        // The check above guarantees that rate is non-null whenever an AIFF image is built.
        std::memcpy(out, rate->bytes, sizeof rate->bytes);
        out += sizeof rate->bytes;
        appendTag(out, "SSND");
        // The SSND size counts its offset and block-size fields, both written as 0, along with the
        // samples. readAiff's first size test accepts exactly this form.
        appendU32BE(out, static_cast<std::uint32_t>(dataBytes + 8));
        appendU32BE(out, 0);
        appendU32BE(out, 0);
    }

    // Frames in order, channel 0 first. A channel shorter than channel 0 is written as silence
    // where it ends.
    for (std::size_t i = 0; i < frames; ++i) {
        for (const std::vector<Sample>& channel : channels) {
            // Channel 0's length sets the frame count, so a longer channel is cut off there.
            const Sample x = i < channel.size() ? channel[i] : Sample(0);
            if (bitDepth == 8) {
                // WAV gets this code as it is and AIFF gets it 128 lower, mirroring the unsigned
                // and signed readings in decodeWave and decodeAiff.
                const int code = pcm8Code(x);
                *out++ = static_cast<std::uint8_t>(wave ? code : code - 128);
            } else if (bitDepth == 16) {
                const std::uint32_t code = static_cast<std::uint32_t>(pcm16Code(x));
                if (wave)
                    appendU16LE(out, code);
                else
                    appendU16BE(out, code);
            } else {
                const std::uint32_t code = static_cast<std::uint32_t>(pcm24Code(x));
                if (wave) {
                    *out++ = static_cast<std::uint8_t>(code);
                    *out++ = static_cast<std::uint8_t>(code >> 8);
                    *out++ = static_cast<std::uint8_t>(code >> 16);
                } else {
                    *out++ = static_cast<std::uint8_t>(code >> 16);
                    *out++ = static_cast<std::uint8_t>(code >> 8);
                    *out++ = static_cast<std::uint8_t>(code);
                }
            }
        }
    }
    return true;
}

// These explicit instantiations match the extern declarations in the header. Only float and double
// samples are built, so any other Sample type would fail to link.
template class AudioSampleFile<float>;
template class AudioSampleFile<double>;

} // namespace audio_files

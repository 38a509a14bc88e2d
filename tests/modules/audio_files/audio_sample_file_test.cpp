// The WAV and AIFF sample file: the bytes it writes, what it reads back, how it treats damaged
// files, and the channel helpers.

#include "modules/audio_files/audio_sample_file.h"

#include "tests/modules/audio_files/audio_file_images.h"
#include "tests/modules/audio_files/scratch_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace audio_file_test;
using audio_files::AudioFileType;
using audio_files::AudioSampleFile;

// True when the path can be opened for reading.
bool exists(const std::string& path)
{
    return std::ifstream(path).good();
}

// The bytes are read least significant first. The top byte is widened to uint32 before its 24-bit
// shift, because a uint8 promotes to int and 0xFF << 24 would overflow it.
std::uint32_t le32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// Same as le32, but with the most significant byte first, as AIFF stores it.
std::uint32_t be32(const Bytes& b, std::size_t at)
{
    return std::uint32_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Decodes an image from a heap block of exactly its size, so that the address sanitizer reports any
// read past the end; also returns what was printed.
template <typename Sample>
bool loadExact(AudioSampleFile<Sample>& file, const Bytes& image, std::string* printed = nullptr)
{
    // An empty image still gets a one-byte block, but a length of 0 is passed to the reader.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[image.size() ? image.size() : 1]);
    if (!image.empty())
        std::memcpy(exact.get(), image.data(), image.size());
    // Only what the load prints is captured, so tests can compare the error line exactly.
    testing::internal::CaptureStdout();
    const bool loaded = file.loadFromBytes(exact.get(), image.size());
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return loaded;
}

// --- Construction and the channel helpers ---

TEST(AudioSampleFile, StartsWithOneEmptyChannelAt44100HzAnd16Bits)
{
    AudioSampleFile<float> file;
    EXPECT_EQ(file.getNumChannels(), 1);
    EXPECT_EQ(file.getNumSamplesPerChannel(), 0);
    EXPECT_EQ(file.getSampleRate(), 44100u);
    EXPECT_EQ(file.getBitDepth(), 16);
    EXPECT_EQ(file.fileType, AudioFileType::NotLoaded);
    EXPECT_EQ(file.getLengthInSeconds(), 0.0);
    EXPECT_TRUE(file.isMono());
    EXPECT_FALSE(file.isStereo());
}

TEST(AudioSampleFile, ChannelHelpersKeepChannelsOfOneLength)
{
    AudioSampleFile<double> file;
    file.channels[0].assign(100, 0.5);
    // Widening to three channels gives the new channels channel 0's length, filled with zeros.
    file.setNumChannels(3);
    ASSERT_EQ(file.getNumChannels(), 3);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(file.channels[c].size(), 100u);
    EXPECT_EQ(file.channels[1], std::vector<double>(100, 0.0));

    EXPECT_TRUE(file.setAudioBuffer({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}));
    EXPECT_EQ(file.getNumChannels(), 2);
    EXPECT_EQ(file.getNumSamplesPerChannel(), 5);
    // A list channel shorter than channel 0 is padded with silence, not read past its end.
    EXPECT_TRUE(file.setAudioBuffer({{1, 2, 3}, {4}}));
    EXPECT_EQ(file.channels[1], (std::vector<double>{4, 0, 0}));
    // No channel: refused, nothing changes.
    EXPECT_FALSE(file.setAudioBuffer({}));
    EXPECT_EQ(file.getNumChannels(), 2);

    // One channel of length 4: channels 1 and 2 are dropped, and channel 0 grows from 3 to 4 with
    // a zero.
    file.setChannelsAndLength(1, 4);
    EXPECT_EQ(file.channels, (std::vector<std::vector<double>>{{1, 2, 3, 0}}));
    // Negative counts end at zero channels and zero samples, not at an error.
    file.setNumSamplesPerChannel(-5);
    file.setNumChannels(-1);
    EXPECT_EQ(file.getNumChannels(), 0);
    EXPECT_EQ(file.getNumSamplesPerChannel(), 0);
}

TEST(AudioSampleFile, PrintsItsDetailsInSevenLines)
{
    AudioSampleFile<float> file;
    // The length in seconds is 22050 / 44100 = 0.5 at the default rate.
    file.setChannelsAndLength(2, 22050);
    testing::internal::CaptureStdout();
    file.printDetails();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "|======================================|\nNum Channels: 2\nNum Samples Per Channel: 22050\n"
              "Sample Rate: 44100\nBit Depth: 16\nLength in Seconds: 0.5\n|======================================|\n");
}

// --- Writing ---

TEST(AudioSampleFile, WritesTheWavHeaderByteForByte)
{
    ScratchFolder scratch;
    AudioSampleFile<float> file;
    file.setSampleRate(48000);
    file.setNumSamplesPerChannel(10);
    const std::string path = scratch.path() + "/mono.wav";
    ASSERT_TRUE(file.save(path, AudioFileType::Wave));
    const Bytes b = readFileBytes(path);
    // A 44-byte header plus 10 mono 16-bit samples gives 64 bytes. The RIFF size is 64 - 8 = 56,
    // the byte rate is 48000 * 1 * 2 = 96000, and the data size is 20.
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(le32(b, 4), 56u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(b, 16), 16u);
    EXPECT_EQ(b[20] | b[21] << 8, 1);  // PCM
    EXPECT_EQ(b[22] | b[23] << 8, 1);  // channels
    EXPECT_EQ(le32(b, 24), 48000u);
    EXPECT_EQ(le32(b, 28), 96000u);
    EXPECT_EQ(b[32] | b[33] << 8, 2);  // block align
    EXPECT_EQ(b[34] | b[35] << 8, 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(le32(b, 40), 20u);
}

TEST(AudioSampleFile, WritesTheAiffHeaderByteForByte)
{
    ScratchFolder scratch;
    AudioSampleFile<float> file;
    file.setNumSamplesPerChannel(10);
    const std::string path = scratch.path() + "/mono.aif";
    ASSERT_TRUE(file.save(path, AudioFileType::Aiff));
    const Bytes b = readFileBytes(path);
    // 12 bytes of FORM header, 26 of COMM, 16 of SSND header and 20 of samples make 74. The FORM
    // size is 74 - 8 = 66, and the SSND size is 20 samples plus its 8 bytes of offset and block
    // fields, 28.
    ASSERT_EQ(b.size(), 74u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FORM");
    EXPECT_EQ(be32(b, 4), 66u);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "AIFFCOMM");
    EXPECT_EQ(be32(b, 16), 18u);
    EXPECT_EQ(b[20] << 8 | b[21], 1);
    EXPECT_EQ(be32(b, 22), 10u);
    EXPECT_EQ(b[26] << 8 | b[27], 16);
    EXPECT_EQ(Bytes(b.begin() + 28, b.begin() + 38), Bytes(kAiff44100.begin(), kAiff44100.end()));
    EXPECT_EQ(std::string(b.begin() + 38, b.begin() + 42), "SSND");
    EXPECT_EQ(be32(b, 42), 28u);
    EXPECT_EQ(be32(b, 46), 0u);
    EXPECT_EQ(be32(b, 50), 0u);
}

TEST(AudioSampleFile, EncodesEveryAiffRateAsAnExtendedFloat)
{
    ASSERT_EQ(std::size(audio_files::kAiffSampleRates), 19u);
    // Worked on the 44100 Hz bytes: the exponent is 0x400E - 16383 = 15 and the significand is
    // 44100 * 2^48, so 44100 * 2^48 * 2^(15 - 63) = 44100.
    for (const audio_files::AiffSampleRate& entry : audio_files::kAiffSampleRates) {
        // value = significand * 2^(exponent - 16383 - 63)
        const int exponent = (entry.bytes[0] << 8 | entry.bytes[1]) - 16383;
        std::uint64_t significand = 0;
        for (int i = 2; i < 10; ++i)
            significand = significand << 8 | entry.bytes[i];
        EXPECT_TRUE(significand >> 63) << entry.rate;  // normalised: explicit integer bit set
        EXPECT_EQ(std::ldexp(static_cast<double>(significand), exponent - 63), entry.rate);
    }
}

struct CodeCase {
    const char* name;
    AudioFileType type;
    int bits;
    float sample;
    Bytes bytes;  // the sample as stored
};

class SampleCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(SampleCodes, AreStoredAsTheFormatDefines)
{
    ScratchFolder scratch;
    // A single mono sample is saved, so the file is the 44-byte WAV or 54-byte AIFF header
    // followed by that one sample's bytes.
    const CodeCase& c = GetParam();
    AudioSampleFile<float> file;
    file.setBitDepth(c.bits);
    file.channels = {{c.sample}};
    const std::string path = scratch.path() + "/code";
    ASSERT_TRUE(file.save(path, c.type));
    const Bytes b = readFileBytes(path);
    const std::size_t header = c.type == AudioFileType::Wave ? 44 : 54;
    ASSERT_EQ(b.size(), header + c.bytes.size());
    EXPECT_EQ(Bytes(b.begin() + header, b.end()), c.bytes);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    AudioSampleFile, SampleCodes,
    testing::Values(CodeCase{"Wav16FullScale", AudioFileType::Wave, 16, 1.0f, {0xFF, 0x7F}},
                    CodeCase{"Wav16NegativeFullScale", AudioFileType::Wave, 16, -1.0f, {0x01, 0x80}},
                    CodeCase{"Wav16ClampedAbove", AudioFileType::Wave, 16, 3.0f, {0xFF, 0x7F}},
                    CodeCase{"Aiff16ClampedBelow", AudioFileType::Aiff, 16, -3.0f, {0x80, 0x01}},
                    CodeCase{"Wav8Zero", AudioFileType::Wave, 8, 0.0f, {127}},
                    CodeCase{"Aiff8Zero", AudioFileType::Aiff, 8, 0.0f, {0xFF}},
                    CodeCase{"Wav8FullScale", AudioFileType::Wave, 8, 1.0f, {255}},
                    CodeCase{"Aiff8FullScale", AudioFileType::Aiff, 8, 1.0f, {127}},
                    CodeCase{"Wav24NegativeFullScale", AudioFileType::Wave, 24, -1.0f, {0x00, 0x00, 0x80}},
                    CodeCase{"Aiff24Half", AudioFileType::Aiff, 24, 0.5f, {0x40, 0x00, 0x00}},
                    // At or beyond full scale a 24-bit sample holds the extreme code, never wraps.
                    CodeCase{"Wav24FullScaleHeld", AudioFileType::Wave, 24, 1.0f, {0xFF, 0xFF, 0x7F}},
                    CodeCase{"Wav24BelowFullScaleHeld", AudioFileType::Wave, 24, -2.0f, {0x00, 0x00, 0x80}},
                    // Not a number is written as silence at every depth.
                    CodeCase{"Wav16NaN", AudioFileType::Wave, 16, kNaN, {0x00, 0x00}},
                    CodeCase{"Wav8NaN", AudioFileType::Wave, 8, kNaN, {127}},
                    CodeCase{"Aiff24NaN", AudioFileType::Aiff, 24, kNaN, {0x00, 0x00, 0x00}}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

TEST(AudioSampleFile, RefusesToSaveWhatItCannotWrite)
{
    ScratchFolder scratch;
    AudioSampleFile<float> file;
    file.setNumSamplesPerChannel(10);
    const std::string path = scratch.path() + "/refused";

    // Only a real file type can be saved.
    EXPECT_FALSE(file.save(path, AudioFileType::NotLoaded));
    EXPECT_FALSE(file.save(path, AudioFileType::Error));

    // 12345 Hz is not a rate AIFF can encode, so saving prints one error line.
    file.setSampleRate(12345);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.save(path, AudioFileType::Aiff));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: couldn't save file to " + path + "\n");

    file.setSampleRate(44100);
    file.setBitDepth(12);
    testing::internal::CaptureStdout();
    // An unsupported depth fails silently, and no file is left behind.
    EXPECT_FALSE(file.save(path, AudioFileType::Wave));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(exists(path));

    file.setBitDepth(16);
    // A path whose folders do not exist fails to open.
    EXPECT_FALSE(file.save(scratch.path() + "/no/such/folder/file.wav", AudioFileType::Wave));
}

// --- Round trips ---

struct RoundTrip {
    AudioFileType type;
    int bits;
    int channels;
    std::uint32_t rate;
};

// Wave, 16 bits, 2 channels, 48000 gives "Wav16StereoAt48000".
std::string roundTripName(const testing::TestParamInfo<RoundTrip>& info)
{
    const RoundTrip& r = info.param;
    return std::string(r.type == AudioFileType::Wave ? "Wav" : "Aiff") + std::to_string(r.bits) +
           (r.channels == 1 ? "Mono" : "Stereo") + "At" + std::to_string(r.rate);
}

// Every format, depth and channel count at 48000 Hz, then 24-bit stereo AIFF at each other rate of
// the table. A WAV file stores its rate as a plain integer, as the header test reads back, so one
// extra case tries 22000 Hz there.
std::vector<RoundTrip> roundTrips()
{
    std::vector<RoundTrip> all;
    for (AudioFileType type : {AudioFileType::Wave, AudioFileType::Aiff})
        for (int bits : {8, 16, 24})
            for (int channels : {1, 2})
                all.push_back({type, bits, channels, 48000});
    for (const audio_files::AiffSampleRate& entry : audio_files::kAiffSampleRates)
        if (entry.rate != 48000)
            all.push_back({AudioFileType::Aiff, 24, 2, entry.rate});
    all.push_back({AudioFileType::Wave, 16, 2, 22000});
    return all;
}

class RoundTrips : public testing::TestWithParam<RoundTrip> {};

template <typename Sample>
void checkRoundTrip(const RoundTrip& r, const std::string& path)
{
    // The 0.999 keeps the sine inside full scale so no sample is clamped. Adding the channel index
    // to the phase gives each channel different content, so swapped channels would fail.
    AudioSampleFile<Sample> out;
    out.setBitDepth(r.bits);
    out.setSampleRate(r.rate);
    out.setChannelsAndLength(r.channels, 257);
    for (int c = 0; c < r.channels; ++c)
        for (int i = 0; i < 257; ++i)
            out.channels[c][i] = static_cast<Sample>(std::sin(0.05 * i + c) * 0.999);
    ASSERT_TRUE(out.save(path, r.type));

    AudioSampleFile<Sample> in;
    ASSERT_TRUE(in.load(path));
    EXPECT_EQ(in.fileType, r.type);
    EXPECT_EQ(in.getSampleRate(), r.rate);
    EXPECT_EQ(in.getBitDepth(), r.bits);
    ASSERT_EQ(in.getNumChannels(), r.channels);
    ASSERT_EQ(in.getNumSamplesPerChannel(), 257);
    // Writing scales by 2^(bits-1) - 1 (24 bits: 2^23) and truncates; reading divides by 2^(bits-1).
    const double step = std::ldexp(1.0, 1 - r.bits);
    for (int c = 0; c < r.channels; ++c)
        for (int i = 0; i < 257; ++i)
            ASSERT_NEAR(in.channels[c][i], out.channels[c][i], 2.5 * step) << "channel " << c << " frame " << i;
}

TEST_P(RoundTrips, ReadBackWhatWasWrittenInBothSampleTypes)
{
    ScratchFolder scratch;
    checkRoundTrip<float>(GetParam(), scratch.path() + "/float");
    checkRoundTrip<double>(GetParam(), scratch.path() + "/double");
}

INSTANTIATE_TEST_SUITE_P(AudioSampleFile, RoundTrips, testing::ValuesIn(roundTrips()), roundTripName);

// --- Reading ---

TEST(AudioSampleFile, ReadsSamplesAsTheFormatDefines)
{
    AudioSampleFile<double> file;
    // An 8-bit WAV sample is unsigned around 128, so 128 reads 0.0, 0 reads -1.0 and 255 reads
    // 127/128. In the AIFF case 0x80 is signed -128, which reads -1.0.
    ASSERT_TRUE(loadExact(file, wavImage({.bits = 8, .samples = {128, 0, 255}})));
    EXPECT_EQ(file.channels[0], (std::vector<double>{0.0, -1.0, 127.0 / 128}));
    ASSERT_TRUE(loadExact(file, aiffImage({.bits = 8, .samples = {0x80, 0x7F, 0}})));
    EXPECT_EQ(file.channels[0], (std::vector<double>{-1.0, 127.0 / 128, 0.0}));
    ASSERT_TRUE(loadExact(file, wavImage({.bits = 24, .samples = {0, 0, 0x80, 0xFF, 0xFF, 0x7F}})));
    EXPECT_EQ(file.channels[0], (std::vector<double>{-1.0, 8388607.0 / 8388608}));
    ASSERT_TRUE(loadExact(file, aiffImage({.bits = 24, .samples = {0x80, 0, 0, 0x7F, 0xFF, 0xFF}})));
    EXPECT_EQ(file.channels[0], (std::vector<double>{-1.0, 8388607.0 / 8388608}));
    // Stereo samples are interleaved: 0x4000 is 16384, which reads 0.5 in channel 0; 0xC000 is
    // -16384, which reads -0.5 in channel 1.
    ASSERT_TRUE(loadExact(file, aiffImage({.channels = 2, .samples = {0x40, 0, 0xC0, 0}})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<double>>{{0.5}, {-0.5}}));
}

TEST(AudioSampleFile, FindsItsChunksInAnyOrderAndLoadsWholeFramesOnly)
{
    AudioSampleFile<float> file;
    // Stereo 16 bits, a data size of 10: two whole frames, the last 2 bytes ignored.
    ASSERT_TRUE(loadExact(file, wavImage({.channels = 2, .samples = {0, 0x40, 0, 0xC0, 0, 0x20, 0, 0xE0, 1, 2}})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.5f, 0.25f}, {-0.5f, -0.25f}}));
    ASSERT_TRUE(loadExact(file, wavImage({.samples = {0, 0x40}, .dataFirst = true})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.5f}}));
    // The sound chunk's size counts its two fields and the samples; the offset skips bytes before them.
    ASSERT_TRUE(loadExact(file, aiffImage({.samples = {0x40, 0}, .soundSize = 10, .offset = 3, .soundFirst = true})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.5f}}));
    // A size that counts the skipped bytes too, as written by tools that align their samples.
    ASSERT_TRUE(loadExact(file, aiffImage({.samples = {0x40, 0, 0xC0, 0}, .offset = 4})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.5f, -0.5f}}));
    // A data chunk that claims more than follows: the complete frames present.
    ASSERT_TRUE(loadExact(file, wavImage({.samples = {0, 0x40, 0, 0xC0, 7}, .dataSize = 4000})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.5f, -0.5f}}));
    // An empty data chunk loads as empty channels.
    ASSERT_TRUE(loadExact(file, wavImage({.channels = 2, .samples = {}})));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{}, {}}));
}

TEST(AudioSampleFile, KeepsTheRateItCouldNotMatchAndSaysSo)
{
    AudioSampleFile<float> file;
    AiffSpec spec{.samples = {0, 0}};
    // A failed load still stores the rate field as the all-ones 32-bit value, and printDetails
    // shows it unchanged.
    spec.rate[3] = 0x45;  // 44101 Hz: next to a rate of the table, but not one
    std::string printed;
    EXPECT_FALSE(loadExact(file, aiffImage(spec), &printed));
    EXPECT_EQ(printed, "ERROR: this AIFF file has an unsupported sample rate\n");
    EXPECT_EQ(file.getSampleRate(), 4294967295u);
    testing::internal::CaptureStdout();
    file.printDetails();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Sample Rate: 4294967295\n"), std::string::npos);
}

TEST(AudioSampleFile, SaysWhenTheFileCannotBeOpened)
{
    ScratchFolder scratch;
    AudioSampleFile<float> file;
    const std::string path = scratch.path() + "/missing.wav";
    testing::internal::CaptureStdout();
    // The error spans two lines, the second being the path. The file type stays NotLoaded.
    EXPECT_FALSE(file.load(path));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: File doesn't exist or otherwise can't load file\n" + path + "\n");
    EXPECT_EQ(file.fileType, AudioFileType::NotLoaded);

    writeFileBytes(path, wavImage({.samples = {0, 0x40}}));
    // The same object then loads once the file exists.
    EXPECT_TRUE(file.load(path));
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.5f}}));
}

// --- Damaged files ---

struct Damaged {
    const char* name;
    Bytes image;
    // The exact line the load must print; `type` is the file type expected after the failed load.
    const char* line;
    AudioFileType type;
};

// A valid image with `count` bytes from `at` replaced.
Bytes patched(Bytes image, std::size_t at, Bytes bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i)
        image[at + i] = bytes[i];
    return image;
}

// Keeps the first `size` bytes of the copy.
Bytes truncated(Bytes image, std::size_t size)
{
    image.resize(size);
    return image;
}

constexpr const char* kNotWave = "ERROR: this doesn't seem to be a valid .WAV file";
constexpr const char* kNotAiff = "ERROR: this doesn't seem to be a valid AIFF file";
constexpr const char* kWaveChannels =
    "ERROR: this WAV file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)";
constexpr const char* kAiffChannels =
    "ERROR: this AIFF file seems to be neither mono nor stereo (perhaps multi-track, or corrupted?)";
constexpr const char* kInconsistent = "ERROR: the header data in this WAV file seems to be inconsistent";
constexpr const char* kBits = "ERROR: this file has a bit depth that is not 8, 16 or 24 bits";
constexpr const char* kMetadata = "ERROR: the metadatafor this file doesn't seem right";

// Both base images are stereo 16-bit with 4 frames. The WAV's format chunk covers bytes 12 to 36
// and its data tag 36 to 40. In the AIFF, the channel count sits at 20, the COMM chunk ends at 38,
// and the SSND offset field sits at 12 + 26 + 8 = 46.
std::vector<Damaged> damagedFiles()
{
    const Bytes wav = wavImage({.channels = 2, .samples = rampSamples(4, 2, 2, false)});
    const Bytes aiff = aiffImage({.channels = 2, .samples = rampSamples(4, 2, 2, true)});
    const AudioFileType W = AudioFileType::Wave;
    const AudioFileType A = AudioFileType::Aiff;
    // The ByteRate and BlockAlign cases differ by one field from 48000 * 1 * 2 = 96000 and 1 * 2 =
    // 2. For the LIST case, the expected compressed-format line shows that the zeros after the
    // "fmt" bytes are taken as the format fields. SoundSizeOddByOne claims 8 + 3 bytes, which is
    // not whole 16-bit samples. FramesPastTheEnd declares 100 frames, or 200 bytes, where 2 are
    // present.
    return {
        {"Empty", {}, "Audio File Type: Error", AudioFileType::Error},
        {"ThreeBytes", {'R', 'I', 'F'}, "Audio File Type: Error", AudioFileType::Error},
        {"NeitherRiffNorForm", Bytes(64, 'x'), "Audio File Type: Error", AudioFileType::Error},
        {"RiffTagOnly", {'R', 'I', 'F', 'F'}, kNotWave, W},
        {"WavHeaderOnly", truncated(wav, 12), kNotWave, W},
        {"NotWave", patched(wav, 8, {'W', 'A', 'V', 'X'}), kNotWave, W},
        {"FormatChunkCutShort", truncated(wav, 30), kNotWave, W},
        {"DataTagOnTheLastBytes", truncated(wav, 40), kNotWave, W},
        {"DataSizeCutOff", truncated(wav, 42), kNotWave, W},
        {"Compressed", patched(wav, 20, {2, 0}), "ERROR: this is a compressed .WAV file and this library does not "
                                                  "support decoding them at present", W},
        {"NoChannels", wavImage({.channels = 0, .samples = {1, 2}}), kWaveChannels, W},
        {"ThreeChannels", wavImage({.channels = 3, .samples = rampSamples(2, 3, 2, false)}), kWaveChannels, W},
        {"ChannelCountFFFF", patched(wav, 22, {0xFF, 0xFF}), kWaveChannels, W},
        {"RateZero", wavImage({.rate = 0, .samples = {1, 2}}), kInconsistent, W},
        {"RateAbsurd", wavImage({.rate = 100000000, .samples = {1, 2}}), kInconsistent, W},
        {"ByteRateOffByOne", wavImage({.samples = {1, 2}, .byteRate = 96001}), kInconsistent, W},
        {"BlockAlignWrong", wavImage({.samples = {1, 2}, .blockAlign = 4}), kInconsistent, W},
        {"TwelveBits", wavImage({.bits = 12, .samples = {1, 2}}), kBits, W},
        {"ZeroBits", wavImage({.bits = 0, .samples = {1, 2}}), kBits, W},
        {"ThirtyTwoBits", wavImage({.bits = 32, .samples = {1, 2, 3, 4}}), kBits, W},
        {"FmtInsideAnotherChunk", wavImage({.samples = {1, 2}, .before = {'f', 'm', 't', 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
         "ERROR: this is a compressed .WAV file and this library does not support decoding them at present", W},
        {"FormTagOnly", {'F', 'O', 'R', 'M'}, kNotAiff, A},
        {"NotAiff", patched(aiff, 8, {'A', 'I', 'F', 'C'}), kNotAiff, A},
        {"CommCutShort", truncated(aiff, 12 + 20), kNotAiff, A},
        {"SsndHeaderCutShort", truncated(aiff, 12 + 26 + 10), kNotAiff, A},
        {"AiffRateZero", aiffImage({.rate = {}, .samples = {1, 2}}), "ERROR: this AIFF file has an unsupported sample rate", A},
        {"AiffNoChannels", aiffImage({.channels = 0, .frames = 1, .samples = {1, 2}}), kAiffChannels, A},
        {"AiffChannelCountFFFF", patched(aiff, 20, {0xFF, 0xFF}), kAiffChannels, A},
        {"AiffTwelveBits", aiffImage({.bits = 12, .samples = {1, 2}}), kBits, A},
        {"SoundSizePastTheEnd", aiffImage({.samples = {1, 2}, .soundSize = 0xFFFFFFFF}), kMetadata, A},
        {"SoundSizeOddByOne", aiffImage({.samples = {1, 2, 3}, .soundSize = 11}), kMetadata, A},
        {"FramesPastTheEnd", aiffImage({.frames = 100, .samples = {1, 2}, .soundSize = 208}), kMetadata, A},
        {"NegativeFrames", aiffImage({.frames = -4, .samples = {}, .soundSize = 0}), kMetadata, A},
        {"OffsetPastTheEnd", patched(aiff, 12 + 26 + 8, {0x7F, 0xFF, 0xFF, 0xFF}), kMetadata, A},
        {"SamplesCutShort", truncated(aiff, aiff.size() - 1), kMetadata, A},
    };
}

class DamagedFiles : public testing::TestWithParam<Damaged> {};

TEST_P(DamagedFiles, AreRefusedWithTheirLineAndLeaveTheChannels)
{
    const Damaged& d = GetParam();
    AudioSampleFile<float> file;
    // Channels set before the load must be unchanged by every refusal.
    file.channels = {{0.25f, 0.75f}};
    std::string printed;
    EXPECT_FALSE(loadExact(file, d.image, &printed));
    EXPECT_EQ(printed, std::string(d.line) + "\n");
    EXPECT_EQ(file.fileType, d.type);
    EXPECT_EQ(file.channels, (std::vector<std::vector<float>>{{0.25f, 0.75f}}));
}

INSTANTIATE_TEST_SUITE_P(AudioSampleFile, DamagedFiles, testing::ValuesIn(damagedFiles()),
                         [](const testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

} // namespace

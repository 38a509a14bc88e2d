// The sound player's WAV reader: its encodings, its result codes in the order it checks, damaged
// files, and the player's loading step with its folder.

#include "modules/audio_files/wav_reader.h"

#include "tests/modules/audio_files/audio_file_images.h"
#include "tests/modules/audio_files/scratch_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace audio_file_test;
using audio_files::SampleStore;

// Reads from a heap block of exactly the image's size, so that the address sanitizer reports any
// read past its end.
int readExact(const Bytes& image, SampleStore& store)
{
    // Allocates at least one byte so that an empty image still has a valid block, while the reader
    // is told the true size of 0.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[image.size() ? image.size() : 1]);
    if (!image.empty())
        std::memcpy(exact.get(), image.data(), image.size());
    return audio_files::readWavFile(exact.get(), image.size(), store);
}

// Writes each float's IEEE bit pattern as 4 little-endian bytes, as float WAV data holds them.
Bytes floatSamples(std::initializer_list<float> values)
{
    Bytes out;
    for (float v : values)
        putLE(out, std::bit_cast<std::uint32_t>(v), 4);
    return out;
}

// Writes each double as 8 little-endian bytes.
Bytes doubleSamples(std::initializer_list<double> values)
{
    Bytes out;
    for (double v : values)
        putLE(out, std::bit_cast<std::uint64_t>(v), 8);
    return out;
}

// Integer PCM is divided by 2^(bits−1), and 8-bit data is offset by 128: 128 → 0, 0 → −1, 255 →
// 127/128. For 16 bits, 0x4000 → 0.5 and 0x8000 → −1. Float data is kept as it is, even beyond ±1
// or subnormal, and doubles are narrowed to float.
TEST(WavReader, DecodesEveryEncoding)
{
    struct Case {
        const char* name;
        WavSpec spec;
        std::vector<float> expected;
    };
    const float big = 3.5f;
    const Case cases[] = {
        {"pcm8", {.bits = 8, .samples = {128, 0, 255}}, {0.0f, -1.0f, 127.0f / 128}},
        {"pcm16", {.bits = 16, .samples = {0, 0x40, 0, 0x80}}, {0.5f, -1.0f}},
        {"pcm24", {.bits = 24, .samples = {0, 0, 0x80, 0xFF, 0xFF, 0x7F}}, {-1.0f, 8388607.0f / 8388608}},
        {"pcm32", {.bits = 32, .samples = {0, 0, 0, 0x40, 0, 0, 0, 0x80}}, {0.5f, -1.0f}},
        {"float32", {.format = 3, .bits = 32, .samples = floatSamples({0.25f, -big, 1e-40f})}, {0.25f, -big, 1e-40f}},
        {"float64", {.format = 3, .bits = 64, .samples = doubleSamples({0.1, -2.0})}, {static_cast<float>(0.1), -2.0f}},
    };
    for (const Case& c : cases) {
        SampleStore store;
        ASSERT_EQ(readExact(wavImage(c.spec), store), 0) << c.name;
        EXPECT_EQ(store.sampleRate, 48000) << c.name;
        ASSERT_EQ(store.channels.size(), 1u) << c.name;
        ASSERT_EQ(store.channels[0].size(), c.expected.size()) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i)  // bit for bit, beyond ±1 and subnormals too
            EXPECT_EQ(std::bit_cast<std::uint32_t>(store.channels[0][i]), std::bit_cast<std::uint32_t>(c.expected[i]))
                << c.name << " sample " << i;
    }
}

// A frame is channels × bytes per sample. 4002 bytes of stereo 16-bit data make 4002 / 4 = 1000
// frames with 2 left over. A data size of 0xFFFFFFFF over 5 bytes gives the 2 whole frames present
// and drops the last byte.
TEST(WavReader, DecodesAnyChannelCountAndWholeFramesOnly)
{
    SampleStore store;
    ASSERT_EQ(readExact(wavImage({.channels = 6, .bits = 24, .samples = rampSamples(5, 6, 3, false)}), store), 0);
    ASSERT_EQ(store.channels.size(), 6u);
    for (const auto& channel : store.channels)
        EXPECT_EQ(channel.size(), 5u);
    // Stereo 16 bits with 4002 bytes of data: 1000 frames, the last 2 bytes ignored.
    ASSERT_EQ(readExact(wavImage({.channels = 2, .samples = Bytes(4002, 0x11)}), store), 0);
    EXPECT_EQ(store.channels[1].size(), 1000u);
    // Data before the format chunk.
    ASSERT_EQ(readExact(wavImage({.samples = {0, 0x40}, .dataFirst = true}), store), 0);
    EXPECT_EQ(store.channels, (std::vector<std::vector<float>>{{0.5f}}));
    // A data size of 0: empty channels, still decoded.
    ASSERT_EQ(readExact(wavImage({.channels = 3, .samples = {}}), store), 0);
    EXPECT_EQ(store.channels, (std::vector<std::vector<float>>(3)));
    // A data size past the end: the complete frames present.
    ASSERT_EQ(readExact(wavImage({.samples = {0, 0x40, 0, 0xC0, 9}, .dataSize = 0xFFFFFFFF}), store), 0);
    EXPECT_EQ(store.channels, (std::vector<std::vector<float>>{{0.5f, -0.5f}}));
}

// A file image the reader must refuse, with the result code expected for it.
struct Refused {
    const char* name;
    Bytes image;
    int code;
};

// Truncates a copy of the image to `size` bytes.
Bytes cut(Bytes image, std::size_t size)
{
    image.resize(size);
    return image;
}

// Each image breaks one rule, and its code matches the result texts. The twelve-bit pair shows the
// order of checks: with the usual 2-byte block align the header is inconsistent (9), while with
// its own default block align the same depth gives 7. The byte rate of a mono 16-bit file at 48000
// Hz is 96000, so 96001 is off by one.
std::vector<Refused> refusedFiles()
{
    const Bytes good = wavImage({.channels = 2, .samples = rampSamples(3, 2, 2, false)});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    const double infD = std::numeric_limits<double>::infinity();
    Bytes notWave = good;
    // Changes the last byte of "WAVE", which sits at bytes 8–11.
    notWave[11] = 'X';
    Bytes noFmt = good;
    noFmt[15] = 'X';  // "fmtX"
    // After the 12-byte RIFF header, a 24-byte format chunk ends at byte 36. So 35 bytes cut the
    // format chunk short, 36 leave no data chunk, and 43 end one byte into the data chunk's size
    // field.
    return {
        {"Empty", {}, 2},
        {"ShorterThanTheHeader", cut(good, 11), 2},
        {"NotRiff", Bytes(64, 0), 2},
        {"NotWave", notWave, 2},
        {"NoFormatChunk", noFmt, 3},
        {"FormatChunkCutShort", cut(good, 12 + 23), 3},
        {"NoDataChunk", cut(good, 36), 4},
        {"DataSizeCutOff", cut(good, 36 + 7), 4},
        {"Adpcm", wavImage({.format = 2, .samples = {1, 2}}), 5},
        {"Extensible", wavImage({.format = 0xFFFE, .samples = {1, 2}}), 5},
        {"NoChannels", wavImage({.channels = 0, .samples = {1, 2}}), 6},
        {"NegativeChannelCount", wavImage({.channels = 0xFFFF, .samples = {1, 2}}), 6},
        {"ByteRateOffByOne", wavImage({.samples = {1, 2}, .byteRate = 96001}), 9},
        {"BlockAlignWrong", wavImage({.samples = {1, 2}, .blockAlign = 1}), 9},
        {"TwelveBitsUsualBlockAlign", wavImage({.bits = 12, .samples = {1, 2}, .blockAlign = 2}), 9},
        {"RateZero", wavImage({.rate = 0, .samples = {1, 2}}), 9},
        {"RateNegative", wavImage({.rate = 0x80000000, .samples = {1, 2}, .byteRate = 0}), 9},
        {"RateAbsurd", wavImage({.rate = 100000000, .samples = {1, 2}}), 9},
        {"TwelveBits", wavImage({.bits = 12, .samples = {1, 2}}), 7},
        {"ZeroBits", wavImage({.bits = 0, .samples = {1, 2}}), 7},
        {"Float16", wavImage({.format = 3, .bits = 16, .samples = {1, 2}}), 8},
        {"Float8", wavImage({.format = 3, .bits = 8, .samples = {1, 2}}), 8},
        {"Pcm64", wavImage({.bits = 64, .samples = Bytes(8, 0)}), 8},
        // Float samples that are no sound: not a number, infinite, or a double no float can hold.
        {"Float32NotANumber", wavImage({.format = 3, .bits = 32, .samples = floatSamples({0.5f, nan})}), 4},
        {"Float32Infinite", wavImage({.format = 3, .bits = 32, .samples = floatSamples({inf, 0.5f})}), 4},
        {"Float32MinusInfinite", wavImage({.format = 3, .bits = 32, .samples = floatSamples({0.5f, -inf})}), 4},
        {"Float64NotANumber", wavImage({.format = 3, .bits = 64, .samples = doubleSamples({0.5, nanD})}), 4},
        {"Float64Infinite", wavImage({.format = 3, .bits = 64, .samples = doubleSamples({-infD, 0.5})}), 4},
        {"Float64BeyondAFloat", wavImage({.format = 3, .bits = 64, .samples = doubleSamples({0.5, 1e300})}), 4},
        {"Float64BeyondAFloatBelow", wavImage({.format = 3, .bits = 64, .samples = doubleSamples({-1e300})}), 4},
        {"Float32NotANumberInTheSecondChannel",
         wavImage({.format = 3, .channels = 2, .bits = 32, .samples = floatSamples({0.5f, 0.5f, 0.5f, nan})}), 4},
    };
}

class RefusedWavFiles : public testing::TestWithParam<Refused> {};

// A refused file prints nothing and leaves the store's channels and rate as they were.
TEST_P(RefusedWavFiles, GiveTheirCodeAndLeaveTheSound)
{
    SampleStore store;
    store.channels = {{0.25f}};
    store.sampleRate = 12345;
    testing::internal::CaptureStdout();
    EXPECT_EQ(readExact(GetParam().image, store), GetParam().code);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(store.channels, (std::vector<std::vector<float>>{{0.25f}}));
    EXPECT_EQ(store.sampleRate, 12345);
}

// Each case is named after its `name` field.
INSTANTIATE_TEST_SUITE_P(WavReader, RefusedWavFiles, testing::ValuesIn(refusedFiles()),
                         [](const testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// The array index is the result code: 0, success, has an empty text, and 1 is the text the loader
// gives for a file it cannot open.
TEST(WavReader, NamesEachResultAsThePlayerShowsIt)
{
    const char* const texts[] = {"",
                                 "Unable to open file",
                                 "Not a wav file",
                                 "Invalid format section",
                                 "Invalid data section",
                                 "Unsupported compression",
                                 "Unsupported channel count",
                                 "Unsupported bit depth",
                                 "Unsupported format",
                                 "Inconsistent header"};
    for (int code = 0; code < 10; ++code)
        EXPECT_STREQ(audio_files::wavReadResultText(code), texts[code]) << code;
}

// --- The player's loading step ---

TEST(SampleLoading, ReadsFilesInsideTheSamplesFolderOnly)
{
    // Paths are taken relative to the samples folder. The loader returns "" on success or the
    // result text on failure, and any path that resolves outside that folder is refused with a
    // message naming it. The store keeps the last good sound through failures and refusals.
    ScratchFolder scratch;
    writeFileBytes(scratch.samples() + "/kit/snare.wav", wavImage({.samples = {0, 0x40}}));
    writeFileBytes(scratch.path() + "/outside.wav", wavImage({.samples = {0, 0x40}}));
    writeFileBytes(scratch.samples() + "/broken.wav", {'R', 'I', 'F', 'F'});

    SampleStore store;
    EXPECT_EQ(audio_files::loadSampleFile("kit/snare.wav", store), "");
    EXPECT_EQ(store.channels, (std::vector<std::vector<float>>{{0.5f}}));
    // These four bytes are only the start of a RIFF header, which gives code 2.
    EXPECT_EQ(audio_files::loadSampleFile("broken.wav", store), "Not a wav file");
    EXPECT_EQ(audio_files::loadSampleFile("missing.wav", store), "Unable to open file");

    for (const std::string& path : {scratch.path() + "/outside.wav", std::string("../../outside.wav"),
                                    std::string("kit/../../outside.wav"), std::string("..")}) {
        const std::string text = audio_files::loadSampleFile(path, store);
        EXPECT_NE(text.find("ERROR: refused the sample path"), std::string::npos) << path;
        EXPECT_NE(text.find(scratch.samples()), std::string::npos) << path;
    }
    EXPECT_EQ(store.channels, (std::vector<std::vector<float>>{{0.5f}}));
}

} // namespace

// WAV files as the renderer writes them and as the tests read them back.

#include "tools/wav_file.h"

#include "tests/tools/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using namespace tooltest;
using vsthost::AudioBuffer;

// Reads the whole file into bytes. A file that cannot be opened gives an empty vector.
Bytes readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the bytes are on disk before readWav
// runs.
void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Little-endian read. The top byte is widened to 32 bits before the shift by 24, so a byte of 0x80
// or more cannot push a set bit into the sign of an int.
std::uint32_t u32(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::uint16_t u16(const Bytes& b, std::size_t at)
{
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

TEST(WavFile, WritesAFloatFileThatReadsBackExactly)
{
    AudioBuffer audio;
    audio.sampleRate = 48000;
    // The values include 1.5, -2.0 and 1e-30, so the exact equality after reading back proves the
    // writer neither clips out-of-range samples nor flushes tiny ones.
    audio.channels = {{0.0f, 0.5f, -1.0f, 1.5f, 1e-30f}, {-0.25f, 0.125f, 1.0f, -2.0f, 0.0f}};
    const std::string path = scratchPath("float.wav");
    ASSERT_TRUE(vsthost::writeWav(path, audio));

    const Bytes bytes = readFile(path);
    // A 58-byte header: 12 bytes of RIFF/WAVE, 8 plus an 18-byte format body, 12 for the fact
    // chunk, and 8 for the data chunk header. After it come 5 frames of 2 channels of 4 bytes,
    // which is 40 bytes of data.
    ASSERT_EQ(bytes.size(), 58u + 5 * 2 * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(u32(bytes, 16), 18u); // format chunk of a non-PCM file
    EXPECT_EQ(u16(bytes, 20), 3); // IEEE float
    EXPECT_EQ(u16(bytes, 22), 2); // channels
    EXPECT_EQ(u32(bytes, 24), 48000u);
    EXPECT_EQ(u32(bytes, 28), 48000u * 8); // bytes per second
    EXPECT_EQ(u16(bytes, 32), 8); // bytes per frame
    EXPECT_EQ(u16(bytes, 34), 32); // bits
    EXPECT_EQ(std::memcmp(bytes.data() + 38, "fact", 4), 0);
    EXPECT_EQ(u32(bytes, 46), 5u); // frames
    EXPECT_EQ(std::memcmp(bytes.data() + 50, "data", 4), 0);
    EXPECT_EQ(u32(bytes, 54), 40u);

    const auto back = vsthost::readWav(path);
    std::remove(path.c_str());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sampleRate, 48000);
    EXPECT_EQ(back->channels, audio.channels);
}

// A hand-built 16-bit file with a 16-byte format chunk and a 6-byte data chunk holding three mono
// samples. The expected values show each sample read back divided by 32768.
TEST(WavFile, ReadsSixteenBitFiles)
{
    Bytes bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    putBigEndian(bytes, 0x10000000, 4); // 16, little-endian
    for (std::uint16_t v : {std::uint16_t(1), std::uint16_t(1)})
        bytes.insert(bytes.end(), {static_cast<unsigned char>(v), 0});
    bytes.insert(bytes.end(), {0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0}); // 44100 Hz, 88200 B/s
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a', 6, 0, 0, 0, 0x00, 0x40, 0x00, 0xC0, 0xFF, 0x7F});
    const std::string path = scratchPath("pcm16.wav");
    writeFile(path, bytes);
    const auto audio = vsthost::readWav(path);
    std::remove(path.c_str());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 44100);
    ASSERT_EQ(audio->channels.size(), 1u);
    EXPECT_EQ(audio->channels[0], (std::vector<float>{0.5f, -0.5f, 32767 / 32768.0f}));
}

// The writer refuses channels of unequal length and a buffer with no channels. The reader is fed
// damaged copies of a good mono file, and each case must produce its own message.
TEST(WavFile, RefusesWhatItCannotReadOrWrite)
{
    AudioBuffer uneven;
    uneven.channels = {{0.0f, 1.0f}, {0.0f}};
    std::string error;
    EXPECT_FALSE(vsthost::writeWav(scratchPath("uneven.wav"), uneven, &error));
    EXPECT_EQ(error, "channels differ in length");
    EXPECT_FALSE(vsthost::writeWav(scratchPath("none.wav"), AudioBuffer{}, &error));
    EXPECT_EQ(error, "no channels to write");

    AudioBuffer one;
    one.channels = {{0.25f, 0.5f}};
    const std::string path = scratchPath("damaged.wav");
    ASSERT_TRUE(vsthost::writeWav(path, one));
    const Bytes good = readFile(path);

    Bytes longData = good; // the data chunk claims more bytes than there are
    // By the layout checked in the first test, byte 54 is the low byte of the data size. 0xFF
    // claims 255 bytes where the mono file holds 8.
    longData[54] = 0xFF;
    Bytes pcm24 = good;
    // Offsets 20 and 34 are the format tag and the bits per sample, so this describes 24-bit
    // integer samples.
    pcm24[20] = 1;
    pcm24[34] = 24;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    const Case cases[] = {
        {"not RIFF", Bytes(good.size(), 'x'), path + " is not a WAV file"},
        {"data past the end", longData, path + " is truncated"},
        {"24-bit", pcm24, path + ": only 32-bit float and 16-bit integer files are read"},
        {"no data", Bytes(good.begin(), good.begin() + 50), path + " has no audio data"},
    };
    for (const Case& c : cases) {
        writeFile(path, c.bytes);
        EXPECT_FALSE(vsthost::readWav(path, &error)) << c.name;
        EXPECT_EQ(error, c.message) << c.name;
    }
    // Once the file is removed, the reader's error changes to the open failure.
    std::remove(path.c_str());
    EXPECT_FALSE(vsthost::readWav(path, &error));
    EXPECT_EQ(error, "cannot open " + path);
}

} // namespace

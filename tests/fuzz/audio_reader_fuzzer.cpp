// Fuzz targets over the audio file readers, one per build of this file:
//   TW_AUDIO_READER_wav_reader   the sound player's WAV reader
//   TW_AUDIO_READER_sample_wav   the sample file's WAV reader (float and double forms)
//   TW_AUDIO_READER_sample_aiff  the sample file's AIFF reader (float and double forms)
// The two sample file targets put their format's magic words over bytes 0..3 and 8..11 (when the
// input is that long), so that every input reaches the chunk parser. Each input is decoded from a
// heap block of exactly its size, so the address sanitizer sees any read past the end; a decoded
// file whose channels disagree in length or (for integer samples) leave -1 .. 1 aborts.

#include "tests/fuzz/audio_fuzz.h"

#include "modules/audio_files/audio_sample_file.h"
#include "modules/audio_files/wav_reader.h"
#include "tests/modules/audio_files/audio_file_images.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using audio_file_test::Bytes;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "audio reader fuzz: %s\n", what);
    std::abort();
}

template <typename Channels>
void checkChannels(const Channels& channels, bool unitRange)
{
    for (const auto& channel : channels) {
        if (channel.size() != channels[0].size())
            fail("channels of different lengths");
        if (unitRange)
            for (auto x : channel)
                if (!(x >= -1 && x <= 1))
                    fail("an integer sample decoded outside -1 .. 1");
    }
}

#if defined(TW_AUDIO_READER_wav_reader)

void run(const std::uint8_t* data, std::size_t size)
{
    audio_files::SampleStore store;
    audio_files::WavLayout layout;
    if (audio_files::readWavFile(data, size, store, &layout) != audio_files::kWavDecoded) {
        if (!store.channels.empty())
            fail("a refused file changed the target");
        return;
    }
    if (store.channels.size() != static_cast<std::size_t>(layout.channels) || store.channels[0].size() != layout.frames)
        fail("decoded channels differ from the header");
    checkChannels(store.channels, layout.audioFormat == 1);
}

#else

#if defined(TW_AUDIO_READER_sample_aiff)
constexpr const char* kMagic = "FORM";
constexpr const char* kKind = "AIFF";
#else
constexpr const char* kMagic = "RIFF";
constexpr const char* kKind = "WAVE";
#endif

template <typename Sample>
void decode(const std::uint8_t* data, std::size_t size)
{
    audio_files::AudioSampleFile<Sample> file;
    file.channels = {{Sample(0.5)}};
    if (!file.loadFromBytes(data, size)) {
        if (file.channels != typename audio_files::AudioSampleFile<Sample>::Channels{{Sample(0.5)}})
            fail("a refused file changed the channels");
        return;
    }
    if (file.getNumChannels() != 1 && file.getNumChannels() != 2)
        fail("neither mono nor stereo");
    checkChannels(file.channels, true);
}

void run(std::uint8_t* data, std::size_t size)
{
    if (size >= 4)
        std::memcpy(data, kMagic, 4);
    if (size >= 12)
        std::memcpy(data + 8, kKind, 4);
    decode<float>(data, size);
    decode<double>(data, size);
}

#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The readers print their diagnostics; a fuzzer run would drown in them.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(exact.get(), data, size);
    run(exact.get(), size);
    return 0;
}

std::vector<std::vector<std::uint8_t>> audioFuzzSeeds()
{
    using namespace audio_file_test;
    std::vector<Bytes> seeds;
#if defined(TW_AUDIO_READER_sample_aiff)
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2})
            seeds.push_back(aiffImage({.channels = channels, .bits = bits,
                                       .samples = rampSamples(5, channels, bits / 8, true)}));
    seeds.push_back(aiffImage({.samples = rampSamples(3, 1, 2, true), .offset = 4, .soundFirst = true}));
#else
    for (int bits : {8, 16, 24})
        for (int channels : {1, 2})
            seeds.push_back(wavImage({.channels = channels, .bits = bits,
                                      .samples = rampSamples(5, channels, bits / 8, false)}));
    seeds.push_back(wavImage({.samples = rampSamples(3, 1, 2, false), .dataFirst = true, .before = {1, 2, 3, 4}}));
#if defined(TW_AUDIO_READER_wav_reader)
    seeds.push_back(wavImage({.channels = 3, .bits = 32, .samples = rampSamples(4, 3, 4, false)}));
    seeds.push_back(wavImage({.format = 3, .channels = 2, .bits = 32, .samples = rampSamples(4, 2, 4, false)}));
    seeds.push_back(wavImage({.format = 3, .bits = 64, .samples = rampSamples(4, 1, 8, false)}));
#endif
#endif
    return seeds;
}

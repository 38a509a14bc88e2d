// A driver for the audio reader fuzz targets where libFuzzer is not linked (GCC builds, and CI): it
// mutates the target's valid seed images with a seeded generator (bytes and header fields set to
// extreme values, chunk tags moved, truncations, insertions), or replays the files named on the
// command line, so the readers meet damaged files in every test pass.
//   fuzz_<reader> [--runs=N] [--seed=S] [--seeds=DIR] [files...]
// --seeds writes the seed images into DIR (a corpus for a libFuzzer run) and exits.

#include "tests/fuzz/audio_fuzz.h"
#include "tests/fuzz/replay_options.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

void mutate(Bytes& image, std::mt19937& random)
{
    static const std::uint32_t extremes[] = {0, 1, 2, 3, 8, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                             0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 44100, 48000};
    static const char* const tags[] = {"fmt ", "data", "COMM", "SSND", "RIFF", "FORM"};
    const std::size_t size = image.size();
    switch (random() % 6) {
    case 0:
        if (size)
            image[random() % size] = static_cast<std::uint8_t>(random());
        break;
    case 1: {  // a 2- or 4-byte field, in either byte order
        const std::size_t width = random() % 2 ? 4 : 2;
        if (size < width)
            break;
        const std::size_t at = random() % (size - width + 1);
        const std::uint32_t value = extremes[random() % std::size(extremes)];
        const bool big = random() % 2;
        for (std::size_t i = 0; i < width; ++i)
            image[at + i] = static_cast<std::uint8_t>(value >> (8 * (big ? width - 1 - i : i)));
        break;
    }
    case 2:
        if (size >= 4)
            std::memcpy(image.data() + random() % (size - 3), tags[random() % std::size(tags)], 4);
        break;
    case 3:
        image.resize(size ? random() % size : 0);
        break;
    case 4: {
        const std::size_t at = size ? random() % size : 0;
        image.insert(image.begin() + static_cast<std::ptrdiff_t>(at), random() % 9, static_cast<std::uint8_t>(random()));
        break;
    }
    default:
        image.push_back(static_cast<std::uint8_t>(random()));
        break;
    }
}

} // namespace

int main(int argc, char** argv)
{
    const fuzzreplay::Options options = fuzzreplay::parse(argc, argv, 20000, "--seeds=");
    if (!options.own.empty()) {
        const std::filesystem::path folder(options.own);
        std::filesystem::create_directories(folder);
        int n = 0;
        for (const Bytes& image : audioFuzzSeeds())
            std::ofstream(folder / ("seed" + std::to_string(n++)), std::ios::binary)
                .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        return 0;
    }
    if (!options.files.empty()) {
        fuzzreplay::replayFiles(options.files);
        return 0;
    }
    const std::vector<Bytes> seeds = audioFuzzSeeds();
    for (const Bytes& image : seeds)
        LLVMFuzzerTestOneInput(image.data(), image.size());
    std::mt19937 random(options.seed);
    Bytes input;
    for (long run = 0; run < options.runs; ++run) {
        input = seeds[random() % seeds.size()];
        for (unsigned m = random() % 4 + 1; m > 0; --m)
            mutate(input, random);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::fprintf(stderr, "%ld inputs, seed %u: no failure\n", options.runs, options.seed);
    return 0;
}

#pragma once
// Sound files for the sample player's tests, made by the tests: 32-bit float WAV images of given
// samples, written into the samples folder of a scratch user data folder
// (tests/modules/audio_files/scratch_folder.h), and the loading call a script makes.

#include "tests/modules/audio_files/audio_file_images.h"
#include "tests/modules/audio_files/scratch_folder.h"

#include "engine/generic_data.h"
#include "engine/module.h"
#include "engine/vocabulary.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace drum_test {

using audio_file_test::Bytes;
using audio_file_test::ScratchFolder;

// A mono (or interleaved) 32-bit float WAV image of the samples at `rate`.
inline Bytes floatWav(const std::vector<float>& samples, std::int64_t rate = 44100, int channels = 1)
{
    Bytes data;
    for (float x : samples) {
        std::uint32_t word = 0;
        std::memcpy(&word, &x, sizeof word);
        audio_file_test::putLE(data, word, 4);
    }
    return audio_file_test::wavImage({.format = 3, .channels = channels, .rate = rate, .bits = 32, .samples = data});
}

// `frames` samples of a sine of `hz` at `rate`, amplitude `amplitude`.
inline std::vector<float> sine(double hz, double rate, int frames, float amplitude = 1.0f)
{
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] =
            amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * i / rate));
    return x;
}

// Writes `bytes` as `name` inside the scratch folder's samples folder.
inline void writeSample(const ScratchFolder& scratch, const std::string& name, const Bytes& bytes)
{
    audio_file_test::writeFileBytes(scratch.samples() + "/" + name, bytes);
}

// What dispatch 26 answered and the error text the module left in the data object.
struct LoadResult {
    int accepted = 0;
    std::string error;
};

// Hands the module a path object through its dispatch, as the scripts' data request does.
inline LoadResult loadPath(module_record* record, const std::string& path)
{
    GenericPathData data(path);
    LoadResult result;
    result.accepted = record->dispatch(record, kCapabilityGenericData, static_cast<GenericData*>(&data));
    result.error = data.errorMessage;
    return result;
}

} // namespace drum_test

#pragma once
// What the audio reader fuzz targets give their replay driver: valid file images to mutate (also
// written out as a libFuzzer seed corpus).

#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<std::vector<std::uint8_t>> audioFuzzSeeds();

// The fuzz targets' entry, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#pragma once
// What the replay driver needs of a fuzz target besides its entry: the words it builds inputs from
// (also written as a libFuzzer dictionary by its --dict option). Each target defines seedWords.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzrig {

const std::vector<std::string>& seedWords();

} // namespace fuzzrig

// The fuzz targets' entry, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

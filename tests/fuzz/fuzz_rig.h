#pragma once
// What both fuzz targets share: one instance of the built plug-in, loaded once per process through
// the test host and played between inputs, and the check every input ends with: a rendered block
// whose every output frame was written with a finite value. A failed check aborts, which is how a
// fuzzer learns of it.

#include "tests/fuzz/seed_words.h"
#include "tools/vst_host.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzrig {

constexpr int kBlock = 512;

struct Rig {
    vsthost::PluginHost host;
    std::vector<unsigned char> initialState;
    std::string header;  // the first line of the plug-in's own state
};

// The instance, made on first use (44.1 kHz, blocks of kBlock).
Rig& rig();

// Renders one block and aborts, naming `what`, when a frame is not written or not finite.
void renderAndCheck(const char* what);

// Words the chunk fuzzer builds states from (parameter ids, numbers at and beyond the ranges, line
// ends); also written as a libFuzzer dictionary by the replay driver's --dict option.
const std::vector<std::string>& chunkWords();

} // namespace fuzzrig

// The fuzz targets' entry, as libFuzzer calls it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

#pragma once
// What the replay drivers of the fuzz targets share (used where libFuzzer is not linked): their
// command line and the replay of saved inputs.
//   fuzz_<name> [--runs=N] [--seed=S] [<own option>=VALUE] [files...]

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fuzzreplay {

struct Options {
    long runs = 0;
    unsigned seed = 1;
    std::vector<std::string> files;
    std::string own;  // the value of the driver's own option ("" when not given)
};

// `ownOption` is the driver's own option with its "=", such as "--dict=".
inline Options parse(int argc, char** argv, long defaultRuns, const char* ownOption)
{
    Options options;
    options.runs = defaultRuns;
    const std::size_t ownLength = std::strlen(ownOption);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0)
            options.runs = std::strtol(argv[i] + 7, nullptr, 10);
        else if (std::strncmp(argv[i], "--seed=", 7) == 0)
            options.seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        else if (std::strncmp(argv[i], ownOption, ownLength) == 0)
            options.own = argv[i] + ownLength;
        else
            options.files.emplace_back(argv[i]);
    }
    return options;
}

// Feeds each file's bytes to the target once.
inline void replayFiles(const std::vector<std::string>& files)
{
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
}

} // namespace fuzzreplay

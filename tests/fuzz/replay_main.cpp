// A driver for the fuzz targets where libFuzzer is not linked (GCC builds, and CI): it feeds the
// target a fixed number of inputs from a seeded generator (the target's words and random bytes,
// mixed), or the files named on the command line, so the targets run in every test pass.
//   fuzz_<name> [--runs=N] [--seed=S] [--dict=FILE] [files...]
// --dict writes the target's words as a libFuzzer dictionary and exits.

#include "tests/fuzz/seed_words.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    long runs = 2000;
    unsigned seed = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) {
            runs = std::strtol(argv[i] + 7, nullptr, 10);
        } else if (std::strncmp(argv[i], "--seed=", 7) == 0) {
            seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
        } else if (std::strncmp(argv[i], "--dict=", 7) == 0) {
            std::ofstream dict(argv[i] + 7);
            for (const std::string& word : fuzzrig::seedWords()) {
                dict << '"';
                for (unsigned char c : word) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                    dict << escaped;
                }
                dict << "\"\n";
            }
            return 0;
        } else {
            files.emplace_back(argv[i]);
        }
    }
    if (!files.empty()) {
        for (const std::string& file : files) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        }
        return 0;
    }
    std::mt19937 random(seed);
    const std::vector<std::string>& words = fuzzrig::seedWords();
    std::vector<std::uint8_t> input;
    for (long run = 0; run < runs; ++run) {
        input.clear();
        input.push_back(static_cast<std::uint8_t>(random()));
        const unsigned pieces = random() % 48;
        for (unsigned p = 0; p < pieces; ++p) {
            if (random() % 3) {
                const std::string& word = words[random() % words.size()];
                input.insert(input.end(), word.begin(), word.end());
            } else {
                for (unsigned b = random() % 8 + 1; b > 0; --b)
                    input.push_back(static_cast<std::uint8_t>(random()));
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("%ld inputs, seed %u: no failure\n", runs, seed);
    return 0;
}

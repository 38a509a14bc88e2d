/*
 * Checks audio a host recorded for an in-tune A4, and lists a shared library's dynamic symbols by
 * running nm. expectA4InTune sums the first two channels to mono and finds the note's onset. It
 * then measures level and pitch over a half-second window with the test_support signal helpers.
 * dynamicSymbols parses nm -D output line by line into DynamicSymbol entries.
 */
#include "tests/host_isolation/host_checks.h"

#include "tests/host_isolation/run_command.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

namespace host_isolation {

using namespace test_support;

void expectA4InTune(const vsthost::AudioBuffer& audio)
{
    ASSERT_GE(audio.channels.size(), 2u);
    std::vector<float> mono(audio.frames());
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = audio.channels[0][i] + audio.channels[1][i];

    // The onset is the first frame whose magnitude exceeds 1e-3, which is -60 dB below full scale.
    const auto loud = std::find_if(mono.begin(), mono.end(), [](float x) { return std::fabs(x) > 1e-3f; });
    ASSERT_NE(loud, mono.end()) << "silence: nothing above -60 dB in " << mono.size() << " frames";
    const double rate = audio.sampleRate;
    // At 48000 Hz with the onset at frame 1000: begin = 1000 + 4800 = 5800 and length = 24000, so
    // mono needs at least 29800 frames.
    const std::size_t begin = static_cast<std::size_t>(loud - mono.begin()) + static_cast<std::size_t>(0.1 * rate);
    const std::size_t length = static_cast<std::size_t>(0.5 * rate);
    ASSERT_LE(begin + length, mono.size()) << "the note is cut short";

    EXPECT_GT(levelDecibels(rms(mono, begin, begin + length)), -40.0);
    // A server on a busy machine can drop a period from the recording, which shifts the phase of
    // everything after it; the median over five tenths of a second is the pitch of the windows that
    // hold no such gap.
    std::vector<double> pitches;
    // Five windows of length/5 frames each, 0.1 s apiece, each measured for the partial near 440
    // Hz.
    for (std::size_t part = 0; part < 5; ++part)
        pitches.push_back(partialNear(mono, begin + part * length / 5, length / 5, rate, kA4Hertz));
    // nth_element puts the median of the five estimates at index 2 without a full sort, so up to
    // two spoiled windows cannot move it.
    std::nth_element(pitches.begin(), pitches.begin() + 2, pitches.end());
    const double found = pitches[2];
    EXPECT_NEAR(cents(found, kA4Hertz), 0.0, 5.0) << "A4 sounds at " << found << " Hz";
    // The magnitude at the found frequency must also clear -50 dB, so a pitch read from a weak
    // partial fails.
    EXPECT_GT(levelDecibels(magnitudeAt(mono, begin, length, rate, found)), -50.0);
}

std::vector<DynamicSymbol> dynamicSymbols(const std::string& library, bool imported)
{
    // LC_ALL=C keeps nm's output in the plain format the parser below expects.
    const CommandResult nm =
        runCommand({"nm", "-D", imported ? "--undefined-only" : "--defined-only", library}, {"LC_ALL=C"});
    if (!nm.started || nm.exitStatus != 0) {
        ADD_FAILURE() << "nm cannot read " << library << ": " << nm.output;
        return {};
    }
    // Lines look like "                 U memcpy@GLIBC_2.14" or "0000000000031660 T VSTPluginMain".
    std::vector<DynamicSymbol> symbols;
    std::istringstream lines(nm.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // The type letter is the second-last word. Undefined symbols have no address, so there it
        // is the first word. Lines without a single-letter word in that place are skipped.
        if (words.size() < 2 || words[words.size() - 2].size() != 1)
            continue;
        const std::string& entry = words.back();
        const std::size_t at = entry.find('@');
        DynamicSymbol symbol{words[words.size() - 2][0], entry.substr(0, at), ""};
        // find_first_not_of skips both signs of a default version such as name@@V, keeping only V.
        if (at != std::string::npos)
            symbol.version = entry.substr(entry.find_first_not_of('@', at));
        symbols.push_back(symbol);
    }
    return symbols;
}

} // namespace host_isolation

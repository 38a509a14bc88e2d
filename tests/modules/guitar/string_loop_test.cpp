// The string loops only lose: over each string type, its open strings from the lowest offset to the
// highest and every fret up to the 24th, a pluck sounds about as loud as at the open string (not
// the loop's slow mode near 0 Hz, which a pluck that half misses the fretted length sets off many
// times louder through the output's low-pass), its level over each half second up to 5 s never
// climbs above what has already sounded, and what remains at the end has died away.

#include "tests/support/case_names.h"
#include "tests/support/module_harness.h"
#include "string_signals.h"

#include "modules/guitar/electric_guitar_string.h"
#include "modules/guitar/guitar_string.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace guitar_string;
using namespace guitar_test;

struct LoopCase {
    std::string name;
    module_record* (*create)(const char*);
    int semitones;
    int fret;
    std::vector<std::pair<int, float>> settings;
};

void PrintTo(const LoopCase& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<LoopCase> loopCases()
{
    struct Type {
        const char* name;
        module_record* (*create)(const char*);
    };
    const Type types[] = {{"guitar_string", create_guitar_string},
                          {"guitar_string_qx1", create_guitar_string_qx1},
                          {"electric_guitar_string", create_electric_guitar_string}};
    std::vector<LoopCase> cases;
    for (const Type& t : types)
        for (int semitones : {-20, -12, -5, 0, 4})
            for (int fret = 0; fret <= 24; ++fret)
                cases.push_back({std::string(t.name) + " offset " + std::to_string(semitones) + " fret " +
                                     std::to_string(fret),
                                 t.create, semitones, fret, {}});
    // The loop with the fixed dispersion at the bridge, with the body filters out of s1, and plucked by
    // a plectrum that meets the string (contact models 1 to 3 read the string at the plucking point).
    for (int semitones : {-20, 4})
        for (int fret : {0, 12, 22, 24}) {
            const std::string where = " offset " + std::to_string(semitones) + " fret " + std::to_string(fret);
            cases.push_back({"guitar_string fixed inharmonicity" + where, create_guitar_string, semitones, fret,
                             {{kVariableInharmonicityOnId, 0.0f},
                              {kInharmonicityS1Id, 0.25f},
                              {kInharmonicityS2Id, 0.25f}}});
            cases.push_back(
                {"guitar_string body off" + where, create_guitar_string, semitones, fret, {{kBodyOnId, 0.0f}}});
            for (int type = 1; type <= 3; ++type)
                cases.push_back({"guitar_string plectrum " + std::to_string(type) + where, create_guitar_string,
                                 semitones, fret, {{39, static_cast<float>(type)}}});
        }
    return cases;
}

class StringLoop : public ::testing::TestWithParam<LoopCase> {};

constexpr int kRate = 44100;
constexpr long kHalfSecond = kRate / 2;

// Output 1 over five seconds after a pluck at the case's fret (in semitones above its open string).
std::vector<float> pluckAtFret(const LoopCase& c, int fret)
{
    const std::string line = std::to_string(kRate) + " 1024 " + std::to_string(c.semitones) + " s";
    ModuleHarness h(c.create(line.c_str()), 512);
    if (!h)
        return {};
    for (const auto& setting : c.settings)
        h.applyValue(setting.first, setting.second);
    Playing play;
    play.fret = static_cast<float>(c.semitones + fret) / 12.0f;
    const long total = 10 * kHalfSecond;
    return outputOf(h.renderInBlocks(total, play), 1, total);
}

// The level of the case's open string over its first half second, rendered once for the cases that
// share a type, offset and settings.
double openLevel(const LoopCase& c)
{
    static std::map<std::string, double> levels;
    const std::string key = c.name.substr(0, c.name.rfind(" fret "));
    const auto found = levels.find(key);
    if (found != levels.end())
        return found->second;
    const std::vector<float> open = pluckAtFret(c, 0);
    const double level = open.empty() ? 0.0 : rms(open, kHalfSecond / 50, kHalfSecond);
    levels[key] = level;
    return level;
}

TEST_P(StringLoop, APluckOnlyDiesAway)
{
    const LoopCase& c = GetParam();
    const std::vector<float> out = pluckAtFret(c, c.fret);
    ASSERT_FALSE(out.empty());
    const double first = rms(out, kHalfSecond / 50, kHalfSecond);
    ASSERT_GT(first, 1e-4) << "no tone";
    // No fret sounds louder than a few times its open string.
    EXPECT_LT(first, 3.0 * openLevel(c)) << "against the open string";
    // Each half second from 0.5 s on stays below the loudest before it: the two polarisations trade
    // their energy through the bridge, so the level read from one of them beats up and down, but a
    // loop that loses at every frequency never climbs above what has already sounded.
    const double second = rms(out, kHalfSecond, 2 * kHalfSecond);
    double loudest = std::max(first, second);
    double level = second;
    for (long w = 2; w < 10; ++w) {
        level = rms(out, w * kHalfSecond, (w + 1) * kHalfSecond);
        EXPECT_LE(level, loudest * 1.05 + 1e-6) << "the level rises in the window from " << 0.5 * w << " s";
        loudest = std::max(loudest, level);
    }
    EXPECT_LT(level, 0.7 * second + 1e-5) << "the level after 4.5 s against 0.5 s: something lingers";
}

INSTANTIATE_TEST_SUITE_P(Cases, StringLoop, ::testing::ValuesIn(loopCases()),
                         [](const ::testing::TestParamInfo<LoopCase>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

} // namespace

// The organ's set-up tunes its rank by sounding every pipe; it keeps what it measured (tables made
// for the common rates, its own earlier measurements at other rates) so that creating an organ
// does not stall the host. A kept tuning must give the very organ a fresh measurement gives.

#include "tests/support/module_harness.h"
#include "engine/module.h"
#include "modules/wave_guide/jet_instruments.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns stored tunings back on whatever a test does.
struct StoredTunings {
    ~StoredTunings() { organ_use_stored_tunings(true); }
};

// Each table is what the tuning pass measures at its rate; a change to the organ's model or
// voicing that makes them differ prints the entry to put in its place.
TEST(OrganTuning, EachTableIsWhatTheSetUpMeasures)
{
    for (float rate : {44100.0f, 48000.0f}) {
        const std::string stored = organ_tuning_entry(rate, false);
        const std::string measured = organ_tuning_entry(rate, true);
        ASSERT_FALSE(measured.empty()) << rate;
        EXPECT_EQ(stored, measured) << "the entry for " << rate << " Hz in organ_tuning_tables.h is now:\n"
                                    << measured;
    }
}

// A phrase: notes across the rank and beyond it, the wind swelling and falling, and the jet
// filter's updates switched off for a while; both channels of what the organ plays.
std::vector<float> play(module_record* organ, std::string& parameters)
{
    ModuleHarness h(organ, 128);
    if (!h)
        return {};
    std::ostringstream before;
    organ->write_parameters(organ, before, "");
    parameters = before.str();
    platform::seedRandom(1);
    const float pitches[] = {0.0f, -2.0f, 0.5833333f, 3.0f, -1.25f, 1.0f, 4.0f, 0.0f};
    std::vector<float> out;
    for (int block = 0; block < 8 * 60; ++block) {
        const int note = block / 60;
        const int within = block % 60;
        h.setIn(1, note == 5 && within > 20 ? 0.0f : 1.0f);
        h.setIn(3, pitches[note]);
        for (int i = 0; i < 128; ++i)
            h.in(2)[static_cast<std::size_t>(i)] = within < 45 ? 0.6f + 0.4f * static_cast<float>(within) / 45.0f
                                                                : 0.2f;
        h.process();
        out.insert(out.end(), h.out(1).begin(), h.out(1).end());
    }
    return out;
}

TEST(OrganTuning, AnOrganOnAKeptTuningPlaysAsOneThatMeasuredItsOwn)
{
    const StoredTunings restore;
    // 44.1 kHz has a table; 32 kHz is measured by the first organ and kept for the second.
    for (const char* init : {"44100 1024 organ", "32000 1024 organ"}) {
        organ_use_stored_tunings(false);
        std::string measuredParameters;
        const std::vector<float> measured = play(create_organ(init), measuredParameters);
        organ_use_stored_tunings(true);
        std::string keptParameters;
        const std::vector<float> kept = play(create_organ(init), keptParameters);
        ASSERT_EQ(measured.size(), kept.size()) << init;
        ASSERT_FALSE(measured.empty()) << init;
        EXPECT_EQ(std::memcmp(measured.data(), kept.data(), measured.size() * sizeof(float)), 0) << init;
        EXPECT_EQ(measuredParameters, keptParameters) << init;
    }
}

} // namespace

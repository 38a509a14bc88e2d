// Behaviour of fk_mallet and orv_mallet: one impulse per trigger edge, the refresh command, the
// noise mix of a strike and of a refresh, strength scaling by input 2, the on/off switch, and the
// parameter text with its listener reports.

#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include "engine/module.h"
#include "modules/exciters/parametric_mallets.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct MalletKind {
    const char* id;
    module_record* (*create)(const char*);
    float strikeMix;   // noise mix after a strike with the default noise amount and no modulation
    float refreshMix;  // the same after a refresh
};

float noiseMixOf(const MalletKind& kind, module_record* record)
{
    return kind.id == std::string("orv_mallet") ? orv_mallet_state(record)->noise_mix
                                                : fk_mallet_state(record)->noise_mix;
}

class ParametricMallet : public ::testing::TestWithParam<MalletKind> {
protected:
    void SetUp() override
    {
        platform::seedRandom(1);
        h = std::make_unique<ModuleHarness>(GetParam().create("44100 1024 mallet"), 1024);
        ASSERT_TRUE(*h);
    }

    // One block with the trigger at `trigger`; answers the block's peak.
    float block(float trigger)
    {
        h->setIn(1, trigger);
        h->process();
        return test_support::peak(h->out(1));
    }

    std::unique_ptr<ModuleHarness> h;
};

TEST_P(ParametricMallet, OneImpulsePerRisingEdgeAndOneMorePerRefresh)
{
    const float strike = block(1.0f);
    EXPECT_GT(strike, 1e-3f);
    EXPECT_NEAR(noiseMixOf(GetParam(), h->record()), GetParam().strikeMix, 1e-6f);
    EXPECT_LT(block(1.0f), 0.05f * strike) << "held: the pulse only rings out";
    EXPECT_LT(block(0.1f), 0.05f * strike) << "exactly 0.1 changes nothing";
    h->applyMidi(fk_mallet::kRefreshId, 1);
    EXPECT_GT(block(1.0f), 0.3f * strike) << "a refresh strikes again while the trigger is held";
    EXPECT_NEAR(noiseMixOf(GetParam(), h->record()), GetParam().refreshMix, 1e-6f);
    h->applyMidi(fk_mallet::kRefreshId, 2);
    EXPECT_LT(block(1.0f), 0.05f * strike) << "only the value 1 refreshes";
    block(0.0f);
    EXPECT_GT(block(1.0f), 0.3f * strike) << "below 0.1 and back above: a new strike";
}

// Input 2 moves the strength by octaves scaled by strenght_mod; with the noise stream restarted the
// two renders differ by that factor alone.
TEST_P(ParametricMallet, StrengthInputScalesTheForceByOctaves)
{
    auto render = [&](float strengthInput) {
        ModuleHarness m(GetParam().create("44100 1024 mallet"), 512);
        m.read("strenght_mod 1 }");
        m.setIn(1, 1.0f);
        m.setIn(2, strengthInput);
        platform::seedRandom(7);
        m.process();
        return m.out(1);
    };
    const std::vector<float> soft = render(0.0f);
    const std::vector<float> loud = render(1.0f);
    EXPECT_GT(test_support::peak(soft), 1e-3f);
    for (std::size_t i = 0; i < soft.size(); i += 13)
        EXPECT_NEAR(loud[i], 2.0f * soft[i], 1e-4f * std::fabs(soft[i]) + 1e-12f) << i;
}

TEST_P(ParametricMallet, SwitchedOffItSilencesOnceAndThenLeavesTheOutputAlone)
{
    block(1.0f);
    parameter_event e{};
    EXPECT_EQ(h->get(fk_mallet::kOnOffId, e), 0);
    EXPECT_EQ(e.midi_value, 1);

    h->applyMidi(fk_mallet::kOnOffId, 0);
    EXPECT_EQ(h->get(fk_mallet::kOnOffId, e), 0);
    EXPECT_EQ(e.midi_value, 0);
    h->fillOut(1, 7.0f);
    h->setIn(1, 0.0f);
    h->process(256);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(h->out(1)[static_cast<std::size_t>(i)], 0.0f) << i;
    h->fillOut(1, 7.0f);
    h->process(256);
    EXPECT_EQ(h->out(1)[0], 7.0f) << "after the first block the output is not touched";
    h->process(1024);
    EXPECT_EQ(h->out(1)[1000], 0.0f) << "a longer block clears what the first one did not reach";
    h->applyMidi(fk_mallet::kRefreshId, 1);
    h->fillOut(1, 7.0f);
    h->process(1024);
    EXPECT_EQ(h->out(1)[0], 7.0f) << "no refresh while off";

    h->applyMidi(fk_mallet::kOnOffId, 1);
    EXPECT_LT(block(0.0f), 1e-6f) << "back on, the filters start from rest";
    EXPECT_GT(block(1.0f), 1e-3f);

    // A text block with the switch at 0 selects the off routine; the listener hears ids 1..11, the
    // switch and the refresh command.
    h->listener.reports.clear();
    std::string text = h->write("");
    const std::size_t at = text.find("module_on_off");
    ASSERT_NE(at, std::string::npos);
    text.replace(text.find('1', at), 1, "0");
    h->read(text + "}");
    h->fillOut(1, 7.0f);
    h->process(64);
    EXPECT_EQ(h->out(1)[0], 0.0f);
    std::vector<int> told;
    for (const auto& r : h->listener.reports)
        told.push_back(r.id);
    EXPECT_EQ(told, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 65535, 12}));
    EXPECT_EQ(h->get(13, e), 1);
}

TEST_P(ParametricMallet, TextNamesAndStrikeCornerLimits)
{
    const std::string text = h->write(">");
    EXPECT_EQ(text.substr(0, 30), "> strenght                   0");
    EXPECT_NE(text.find("> noise_amount_mod           0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("> module_on_off              1\n"), std::string::npos) << text;
    // A stiffness far above its range, or a stiffness input of many octaves, keeps the force filter
    // below Nyquist: the pulse stays finite and bounded.
    h->read("stiffness 1e9 }");
    h->setIn(3, 40.0f);
    for (int i = 0; i < 4; ++i) {
        h->setIn(1, static_cast<float>(i % 2));
        h->process();
        for (float x : h->out(1))
            ASSERT_TRUE(std::isfinite(x));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ParametricMallet,
                         ::testing::Values(MalletKind{"fk_mallet", create_fk_mallet, 0.125f, 0.5f},
                                           MalletKind{"orv_mallet", create_orv_mallet, 0.25f, 0.25f}),
                         [](const ::testing::TestParamInfo<MalletKind>& info) { return std::string(info.param.id); });

// orv_mallet's noise corner follows its auto-modulator at the next strike.
TEST(OrvMallet, NoiseFrequencyModulatorMarksTheNoiseFilterForTheNextStrike)
{
    ModuleHarness h(create_orv_mallet("44100 1024 mallet"), 64);
    ASSERT_TRUE(h);
    OrvMalletState& s = *orv_mallet_state(h.record());
    const float before = s.noise_b0;
    h.applyValue(2751, 2.0f);
    EXPECT_EQ(s.noise_dirty, 1);
    h.setIn(1, 1.0f);
    h.process();
    EXPECT_EQ(s.noise_dirty, 0);
    EXPECT_NE(s.noise_b0, before);
}

} // namespace

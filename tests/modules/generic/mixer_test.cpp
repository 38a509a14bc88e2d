// panpot's pan law and glide, and plus (mix2..mix5, polymixer).

#include "modules/generic/panpot.h"
#include "modules/generic/plus.h"
#include "tests/support/module_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Plus, SumsItsInletsWithTheDenormalOffset)
{
    // The second harness argument is the block length, so each inlet and outlet holds three
    // samples.
    ModuleHarness m(create_plus("44100 1024 2 mix"), 3);
    EXPECT_STREQ(m.record()->type_name, "plus");
    m.in(1) = {1, 2, 3};
    m.in(2) = {0.5f, -1, 0};
    m.process();
    EXPECT_EQ(m.out(1), (std::vector<float>{1.5f, 1.0f, 3.0f}));
    m.in(1) = {0, 0, 0};
    m.in(2) = {0, 1e-30f, 0};
    m.process();
    // The expected values use the same float additions as the module. 1e-30 is far below the
    // spacing of floats near 1e-22, so the middle sample matches only if the module rounds the
    // same way.
    EXPECT_EQ(m.out(1), (std::vector<float>{1e-22f, 1e-22f + 1e-30f, 1e-22f}));
    m.in(1)[0] = 1e-30f;
    // A tick handles sample 0 alone. It reads in(1)[0] = 1e-30, and in(2)[0] is still 0 from the
    // last block, so any added offset would show.
    m.record()->tick(m.record());
    EXPECT_EQ(m.out(1)[0], 1e-30f) << "the tick adds no offset";
}

TEST(Plus, PolymixerTakesOneInletPerVoice)
{
    // For "polymixer" the third init field sets the number of inlets, here 8, one per voice.
    ModuleHarness m(create_plus("44100 1024 8 polymixer"), 2);
    ASSERT_EQ(m.record()->input_count, 8);
    for (int k = 1; k <= 8; ++k)
        m.setIn(k, static_cast<float>(k));
    m.process();
    // Inlet k holds k, so each sample is 1 + 2 + … + 8 = 36. The 1e-22 offset vanishes beside 36.
    EXPECT_EQ(m.out(1), std::vector<float>(2, 36.0f));
}

TEST(Plus, AddsEachSampleInInletOrderForAnyInletCountAndBlockLength)
{
    // Float addition is not associative: values of very different sizes show any change of order.
    for (int inlets : {1, 2, 4, 5, 8, 9, 64}) {
        for (int frames : {1, 3, 4, 7, 64}) {
            SCOPED_TRACE(::testing::Message() << inlets << " inlets, " << frames << " frames");
            ModuleHarness m(create_plus(("44100 1024 " + std::to_string(inlets) + " mix").c_str()), frames);
            std::vector<float> expected(static_cast<std::size_t>(frames));
            for (int k = 1; k <= inlets; ++k) {
                for (int i = 0; i < frames; ++i) {
                    // Large values of mixed sign (1e8, -3e7) sit among small ones (0.37 × (k -
                    // i)). Adding them in another order drops or keeps the small terms
                    // differently, so the result changes.
                    const float big = (k + i) % 3 == 0 ? 1e8f : -3e7f;
                    m.in(k)[static_cast<std::size_t>(i)] = (k * 7 + i) % 5 == 0 ? big : 0.37f * static_cast<float>(k - i);
                }
            }
            for (int i = 0; i < frames; ++i) {
                // The reference sum starts with inlet 1 plus the offset and then adds inlets 2..n
                // in turn. EXPECT_EQ needs bit-equal results, so the module must add in exactly
                // this order.
                float sum = m.in(1)[static_cast<std::size_t>(i)] + 1e-22f;
                for (int k = 2; k <= inlets; ++k)
                    sum += m.in(k)[static_cast<std::size_t>(i)];
                expected[static_cast<std::size_t>(i)] = sum;
            }
            m.process();
            EXPECT_EQ(m.out(1), expected);
        }
    }
}

// Inlet 2's buffer pointer is set to the outlet's own buffer. The module writes the running sum to
// the outlet before reading each later inlet. So inlet 2 reads 1 + 1e-22 and doubles it, then
// inlet 3 adds 10. The prefilled 100 is overwritten before it is read.
TEST(Plus, AnOutletWiredBackToItsOwnInletReadsThePartialSum)
{
    ModuleHarness m(create_plus("44100 1024 3 mix"), 5);
    m.setIn(1, 1.0f);
    m.setIn(3, 10.0f);
    m.fillOut(1, 100.0f);
    m.record()->buffer_table[1] = m.out(1).data();  // inlet 2 is the outlet's own net
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(5, (1.0f + 1e-22f) * 2.0f + 10.0f));
}

TEST(Plus, WithoutInletsOutputsSilence)
{
    // With zero inlets the outlet is still written, and the 5.0 fill becomes 0.0.
    ModuleHarness m(create_plus("44100 1024 0 mix"), 2);
    m.fillOut(1, 5.0f);
    m.process();
    EXPECT_EQ(m.out(1), std::vector<float>(2, 0.0f));
    // A negative inlet count makes creation fail with nullptr.
    EXPECT_EQ(create_plus("44100 1024 -2 mix"), nullptr);
}

// Outlet gains after the pan has settled, from a unit input.
std::pair<float, float> settledGains(ModuleHarness& m, float modulation = 0.0f)
{
    // 400 samples pass the 100 silent samples and the 100-step glide seen in
    // SilentFirstThenGlides, so the last sample of each outlet is the settled gain.
    m.resize(400);
    m.setIn(1, 1.0f);
    m.setIn(2, modulation);
    m.process();
    return {m.out(1).back(), m.out(2).back()};
}

TEST(Panpot, SilentFirstThenGlides)
{
    // The init fields after the block size are the angle and the modulation, both 0 here: the pan
    // is fully to one side.
    ModuleHarness m(create_panpot("44100 1024 0 0 pan"), 201);
    m.setIn(1, 1.0f);
    m.process();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(m.out(1)[i], 0.0f) << i;
        ASSERT_EQ(m.out(2)[i], 0.0f) << i;
    }
    // The 101st sample recomputes and takes the first of 100 glide steps.
    EXPECT_NEAR(m.out(1)[100], 0.009743f, 1e-6f);
    EXPECT_LT(m.out(1)[198], 0.9743f);
    // After 100 glide steps the left gain reaches its target of 0.9743, and it holds there (sample
    // 200 equals sample 199).
    EXPECT_NEAR(m.out(1)[199], 0.9743f, 1e-4f);
    EXPECT_EQ(m.out(1)[200], m.out(1)[199]);
}

TEST(Panpot, AngleSetsTheBalance)
{
    struct Case {
        float v;
        float left;
        float right;
    };
    // Angle 0 gives the left outlet only, 127 the right only, and 63.5 (a fractional MIDI value)
    // gives the same 0.8525 on both.
    const Case cases[] = {{0.0f, 0.9743f, 0.0f}, {127.0f, 0.0f, 0.9743f}, {63.5f, 0.8525f, 0.8525f}};
    for (const Case& c : cases) {
        ModuleHarness m(create_panpot("44100 1024 0 0 pan"));
        m.applyMidiFloat(panpot::kAngleId, c.v);
        const auto [left, right] = settledGains(m);
        EXPECT_NEAR(left, c.left, 2e-4f) << c.v;
        EXPECT_NEAR(right, c.right, 2e-4f) << c.v;
    }
}

TEST(Panpot, ModulationMovesThePosition)
{
    // Angle 0.25 with full modulation depth and -1 on inlet 2 moves the position all the way left.
    // The right gain is then exactly 0, not just small.
    ModuleHarness m(create_panpot("44100 1024 0.25 0 pan"));
    m.applyMidi(panpot::kModulationId, 127);
    const auto [left, right] = settledGains(m, -1.0f);
    EXPECT_NEAR(left, 0.9743f, 2e-4f);
    EXPECT_EQ(right, 0.0f);
}

TEST(Panpot, ParametersReportSaveAndLoad)
{
    ModuleHarness m(create_panpot("44100 1024 0.5 0 pan"));
    parameter_event e{};
    // get returns 0 for a known parameter. An angle of 0.5 from the init line reads as MIDI 64.
    EXPECT_EQ(m.get(panpot::kAngleId, e), 0);
    EXPECT_EQ(e.midi_value, 64);
    m.applyMidi(panpot::kModulationId, 127);
    EXPECT_EQ(m.get(panpot::kModulationId, e), 0);
    EXPECT_EQ(e.midi_value, 127);
    // Id 3 has no parameter, so get returns 1.
    EXPECT_EQ(m.get(3, e), 1);
    // Values are written as "name value" lines after the given prefix. Modulation at MIDI 127 is
    // written as 1.
    EXPECT_EQ(m.write("  "), "   angle        0.5\n   modulation   1\n");
    // Loading reads name–value pairs until "}". Angle 1 reads back as MIDI 127, and each loaded
    // parameter is reported to the listener.
    m.read("angle 1 modulation 0 }");
    EXPECT_EQ(m.get(panpot::kAngleId, e), 0);
    EXPECT_EQ(e.midi_value, 127);
    EXPECT_EQ(m.listener.reports,
              (std::vector<RecordingListener::Report>{{'p', panpot::kAngleId, 0}, {'p', panpot::kModulationId, 0}}));
}

TEST(Panpot, TickAssignsTheCurveTheOtherWayRound)
{
    ModuleHarness m(create_panpot("44100 1024 0 0 pan"), 1);
    m.in(1)[0] = 1.0f;
    // Three hundred ticks pass the silence and the glide. With angle 0 the tick path ends with the
    // gain on outlet 2 and silence on outlet 1, the opposite of the block result in
    // AngleSetsTheBalance.
    for (int i = 0; i < 300; ++i)
        m.record()->tick(m.record());
    EXPECT_EQ(m.out(1)[0], 0.0f);
    EXPECT_NEAR(m.out(2)[0], 0.9743f, 2e-4f);
}

} // namespace

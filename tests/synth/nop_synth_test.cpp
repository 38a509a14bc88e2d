// The empty synth and the defaults of the synth interface.

#include "synth/nop_synth.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(NopSynth, WritesSilenceIntoTheFirstOutputCountChannelsOnly)
{
    NopSynth synth;
    EXPECT_EQ(synth.initialize(48000.0f), 1);
    std::vector<float> left(64, 1.0f), right(64, 1.0f), third(64, 1.0f);
    float* outputs[] = {left.data(), right.data(), third.data()};

    // Out of three channels and 64 frames, only 32 frames of the first two channels, set by the
    // output count of 2, may be zeroed.
    EXPECT_EQ(synth.process(nullptr, nullptr, nullptr, outputs, 32, 0, 2, nullptr), 1);
    for (int i = 0; i < 64; ++i) {
        // Frames 32 and up keep their 1.0 fill.
        EXPECT_EQ(left[i], i < 32 ? 0.0f : 1.0f) << i;
        EXPECT_EQ(right[i], i < 32 ? 0.0f : 1.0f) << i;
        EXPECT_EQ(third[i], 1.0f) << i;
    }
}

TEST(NopSynth, OutputCountZeroNullChannelsAndNullOutputsWriteNothing)
{
    NopSynth synth;
    std::vector<float> left(8, 1.0f);
    float* outputs[] = {left.data(), nullptr};
    // With an output count of 0, the left channel keeps its 1.0 fill.
    EXPECT_EQ(synth.process(nullptr, nullptr, nullptr, outputs, 8, 0, 0, nullptr), 1);
    EXPECT_EQ(left, std::vector<float>(8, 1.0f));
    // With an output count of 2, the null second channel is passed over while the first is zeroed.
    EXPECT_EQ(synth.process(nullptr, nullptr, nullptr, outputs, 8, 0, 2, nullptr), 1);
    EXPECT_EQ(left, std::vector<float>(8, 0.0f));
    // A null outputs array still returns 1.
    EXPECT_EQ(synth.process(nullptr, nullptr, nullptr, nullptr, 8, 0, 2, nullptr), 1);
}

TEST(NopSynth, HasTheInterfaceDefaults)
{
    NopSynth synth;
    // Calls go through a base reference, so the interface's own defaults answer.
    OrvDSPInterface& dsp = synth;
    EXPECT_EQ(dsp.getParameterCount(), 0u);
    EXPECT_EQ(dsp.getAutomatableParameterCount(), 0u);
    EXPECT_EQ(dsp.getParameter(3), 0.0f);
    dsp.setParameter(3, 0.5f);
    // setParameter does not change what getParameter returns.
    EXPECT_EQ(dsp.getParameter(3), 0.0f);
    EXPECT_EQ(dsp.getOutputFloatCount(), 0u);
    EXPECT_EQ(dsp.getOutputFloat(0), 0.0f);
    EXPECT_EQ(dsp.specialRequest(9, nullptr, nullptr), 0);
    dsp.terminate();
}

// An interface that only counts its parameters: the automatable count follows it.
class CountingDsp : public OrvDSPInterface {
public:
    // Only the parameter count and process are overridden; every other call uses the interface
    // defaults.
    std::uint64_t getParameterCount() override { return 7; }
    int process(CMidiEventBuffer*, CMidiEventBuffer*, float**, float**, int, int, int, const TransportInfo*) override
    {
        return 1;
    }
};

TEST(OrvDSPInterface, AutomatableCountDefaultsToTheParameterCount)
{
    CountingDsp dsp;
    EXPECT_EQ(dsp.getAutomatableParameterCount(), 7u);
    // initDSP returns 1 by default.
    EXPECT_EQ(dsp.initDSP(44100.0f), 1);
    dsp.releaseDSP();
}

} // namespace

// The Tonkel gain block: how a gain change is spread over a block.

#include "modules/nano_dsp/tonkel_gain_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

class GainBlock : public ::testing::Test {
protected:
    GainBlock()
    {
        input.assign(1024, 1.0f);
        tonkel::initGainBlock(block, input.data());
    }

    std::vector<float> run(std::uint64_t frames)
    {
        tonkel::processGainBlock(block, frames);
        const std::uint64_t written = frames < 256 ? frames : 256;
        return {block.output, block.output + written};
    }

    std::vector<float> input;
    tonkel::GainBlock block;
};

TEST_F(GainBlock, AJumpOfTheGainIsSpreadOverTheCallAndLandsOnTheNewGain)
{
    float source = 2.0f;  // mode 0: the control jumps, the block spreads the jump
    block.amp.source = &source;
    EXPECT_EQ(run(4), (std::vector<float>{1.25f, 1.5f, 1.75f, 2.0f}));
    EXPECT_EQ(block.amp.current, 2.0f);
    // Unchanged from here: every sample carries the gain.
    EXPECT_EQ(run(3), (std::vector<float>{2.0f, 2.0f, 2.0f}));
}

TEST_F(GainBlock, AResetRisingThroughOneHalfTurnsTheChangeIntoAStep)
{
    float amp = 2.0f;
    float reset = 1.0f;
    block.amp.source = &amp;
    block.reset.source = &reset;
    block.amp.mode = 5;  // linear glide, 0.25 per step
    block.amp.rate = 0.25f;
    EXPECT_EQ(run(4), (std::vector<float>{1.25f, 1.25f, 1.25f, 1.25f}));
    // The gliding gain takes its second step after the block.
    EXPECT_EQ(block.amp.current, 1.5f);
    // A reset that stays high no longer makes steps: the next change is spread again.
    EXPECT_EQ(run(2), (std::vector<float>{1.625f, 1.75f}));
}

TEST_F(GainBlock, NoFramesStillMoveTheControlsAndSourcesAreClamped)
{
    float amp = 10.0f;
    block.amp.source = &amp;
    block.amp.mode = 5;
    block.amp.rate = 0.5f;
    block.amp.maximum = 4.0f;
    EXPECT_TRUE(run(0).empty());
    EXPECT_EQ(block.amp.target, 4.0f);
    EXPECT_EQ(block.amp.current, 1.5f);
    EXPECT_FALSE(block.amp.dirty);
}

TEST_F(GainBlock, ACallLongerThanTheBufferWritesOnlyTheBuffer)
{
    const std::vector<float> out = run(1000);
    EXPECT_EQ(out.size(), 256u);
    EXPECT_EQ(out.back(), 1.0f);
}

} // namespace

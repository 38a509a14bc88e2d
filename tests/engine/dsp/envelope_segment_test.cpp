// The single envelope segments (straight and curved) that envelopes with their own stage machine
// run, and their agreement with the segment envelope's curve.

#include "engine/dsp/segment_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Landing {
    const char* name;
    bool curved;
    bool overshooting;  // curved: the segment envelope's curve, else straight at the target
    float length;       // samples
    float from;
    float to;
    int steps;          // whole steps the segment runs
    float tolerance;    // of the span, after the last step
};

class EnvelopeSegmentLanding : public testing::TestWithParam<Landing> {};

struct SegmentRun {
    int steps = 0;
    float last = 0.0f;
    float highest = 0.0f;
    float lowest = 0.0f;
};

// Steps a started segment to its end.
template <typename Segment>
SegmentRun runToEnd(Segment& segment, float from)
{
    SegmentRun run{segment.remaining, segment.value, from, from};
    while (segment.remaining > 0) {
        segment.advance();
        run.highest = std::fmax(run.highest, segment.value);
        run.lowest = std::fmin(run.lowest, segment.value);
    }
    run.last = segment.value;
    return run;
}

// After its steps a segment stands at (or, curved, within a fraction of a percent of) its target,
// never having strayed outside its span by more than that; a segment shorter than a step is on its
// target at once. A long line keeps the rounding its steps gathered.
TEST_P(EnvelopeSegmentLanding, EndsAtItsTarget)
{
    const Landing& c = GetParam();
    SegmentRun run;
    if (c.curved) {
        dsp::CurveSegment segment;
        segment.value = c.from;
        if (c.overshooting)
            segment.startOvershooting(c.length, c.to);
        else
            segment.startOnto(static_cast<int>(c.length), c.to, 6.2831853f);
        run = runToEnd(segment, c.from);
    } else {
        dsp::LineSegment segment;
        segment.value = c.from;
        segment.start(static_cast<int>(c.length), c.to);
        run = runToEnd(segment, c.from);
    }
    const float span = std::fabs(c.to - c.from);
    EXPECT_EQ(run.steps, c.steps);
    EXPECT_NEAR(run.last, c.to, c.tolerance * span + 1e-6f);
    EXPECT_LE(run.highest, std::fmax(c.from, c.to) + c.tolerance * span + 1e-6f);
    EXPECT_GE(run.lowest, std::fmin(c.from, c.to) - c.tolerance * span - 1e-6f);
}

const Landing kLandings[] = {
    {"line_up", false, false, 4.0f, 0.2f, 1.0f, 4, 1e-6f},
    {"line_down_long", false, false, 44100.0f, 1.0f, 0.0f, 44100, 0.001f},
    {"line_none", false, false, 0.0f, 0.3f, 0.7f, 0, 0.0f},
    {"line_negative", false, false, -5.0f, 0.3f, 0.7f, 0, 0.0f},
    {"overshooting_up", true, true, 100.5f, 0.0f, 1.0f, 100, 0.005f},
    {"overshooting_down_long", true, true, 48000.0f, 1.0f, 0.25f, 48000, 0.005f},
    {"overshooting_below_a_step", true, true, 0.9f, 0.5f, 0.1f, 0, 0.0f},
    {"onto_up", true, false, 1000.0f, 0.0f, 1.0f, 1000, 0.003f},
    {"onto_down", true, false, 64.0f, 0.8f, 0.0f, 64, 0.003f},
    {"onto_none", true, false, 0.0f, 0.8f, 0.2f, 0, 0.0f},
};

INSTANTIATE_TEST_SUITE_P(Segments, EnvelopeSegmentLanding, testing::ValuesIn(kLandings),
                         [](const testing::TestParamInfo<Landing>& info) { return std::string(info.param.name); });

// The voice envelope's curved segment and the segment envelope's exponential segment are one curve:
// the same values to the bit.
TEST(EnvelopeSegment, CurveMatchesTheSegmentEnvelope)
{
    constexpr float kRate = 1000.0f;
    SegmentEnvelope envelope;
    envelope.prepare(kRate);
    envelope.addSegment(0.8f, 0.0375f, 1, false);  // 37.5 samples, curved

    dsp::CurveSegment segment;
    segment.startOvershooting(0.0375f * kRate, 0.8f);

    std::vector<float> fromEnvelope;
    std::vector<float> fromSegment;
    envelope.process(true, 0.0f, 0.0f, 0);
    for (int i = 0; i < segment.remaining; ++i) {
        envelope.process(true, 0.0f, 0.0f, 1);
        fromEnvelope.push_back(envelope.value);
    }
    while (segment.remaining > 0) {
        segment.advance();
        fromSegment.push_back(segment.value);
    }
    ASSERT_EQ(fromSegment.size(), 37u);
    EXPECT_EQ(fromEnvelope, fromSegment);
}

} // namespace

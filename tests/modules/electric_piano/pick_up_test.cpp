/*
 * Tests the pick_up module through a driver that feeds input 1 and reads outlet 1. It covers
 * creation from the init line, silence and step responses in both models, the static curve given
 * by tick, and MIDI parameter events read back value for value. It also covers text written and
 * read again with a listener told of each change, and finite output where the coil would divide by
 * zero. Each test builds fresh records, but the model switches within a test act on one record in
 * turn.
 */
#include "modules/electric_piano/pick_up.h"

#include "engine/host_listener.h"
#include "engine/module.h"
#include "tests/modules/electric_piano/voice_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace pick_up;
using test_support::kBlock;
using test_support::ModuleDriver;

// Fills only the first n input samples and copies only the first n outputs, so run(1, …) processes
// a single sample.
class PickUp : public ModuleDriver {
public:
    explicit PickUp(const char* line) : ModuleDriver(create_pick_up(line)) {}

    // One block of `n` samples from x(i); returns outlet 1.
    template <typename Input>
    std::vector<float> run(int n, Input x)
    {
        for (int i = 0; i < n; ++i)
            input(1)[i] = x(i);
        record->process(record, n);
        return std::vector<float>(output(1).begin(), output(1).begin() + n);
    }

    std::string text()
    {
        std::ostringstream out;
        record->write_parameters(record, out, "");
        return out.str();
    }
};

// As the expected text below shows, the four numbers map to a, b, amp_in and amp_out in that
// order, while saturation stays at 0.11 and model at 0.
constexpr const char* kDefaultLine = "44100 1024 0.5 1 0.5 2 coil";

TEST(PickUpModule, CreationFromTheInitLine)
{
    PickUp p(kDefaultLine);
    ASSERT_NE(p.record, nullptr);
    EXPECT_STREQ(p.record->type_name, "pick_up");
    EXPECT_STREQ(p.record->instance_name, "coil");
    EXPECT_EQ(p.text(), " a           0.5\n b           1\n saturation  0.11\n amp_in      0.5\n amp_out     2\n model       0\n");
    // A sample rate of 0 is refused.
    EXPECT_EQ(create_pick_up("0 1024 1 1 1 1 x"), nullptr);
}

TEST(PickUpModule, SilenceGivesSilenceInBothModels)
{
    PickUp p(kDefaultLine);
    for (const int model : {0, 1}) {
        p.midiEvent(kModelId, model);
        for (float y : p.run(kBlock, [](int) { return 0.0f; }))
            EXPECT_EQ(y, 0.0f) << model;
    }
}

TEST(PickUpModule, StepResponses)
{
    PickUp p(kDefaultLine);
    // Model 0: the high-pass lets a step through and decays it by g = 1/(439.6/sr + 1) per sample.
    const std::vector<float> step = p.run(kBlock, [](int) { return 1.0f; });
    // 439.6 / 44100 ≈ 0.009968, so g ≈ 0.99013: each sample is about 1% below the one before. The
    // tolerance scales with the first sample.
    const float g = 1.0f / (439.6f / 44100.0f + 1.0f);
    ASSERT_NE(step[0], 0.0f);
    for (int i = 1; i < kBlock; ++i)
        EXPECT_NEAR(step[i], step[i - 1] * g, 1e-6f * std::fabs(step[0]));

    // Model 1: the velocity of the object, so a step is one impulse.
    p.midiEvent(kModelId, 1);
    const std::vector<float> impulse = p.run(kBlock, [](int) { return 1.0f; });
    EXPECT_NE(impulse[0], 0.0f);
    for (int i = 1; i < kBlock; ++i)
        EXPECT_EQ(impulse[i], 0.0f);

    // Back to model 0: the switch cleared the state, so the first output is the field of the
    // input through a fresh high-pass.
    p.midiEvent(kModelId, 0);
    // This equals the first sample of the earlier step only if the switch to model 1 and back left
    // no filter memory.
    const std::vector<float> fresh = p.run(1, [](int) { return 1.0f; });
    EXPECT_FLOAT_EQ(fresh[0], step[0]);
}

TEST(PickUpModule, TickGivesTheStaticCurve)
{
    PickUp p(kDefaultLine);
    p.input(1)[0] = 0.4f;
    p.record->tick(p.record);
    // u = 0.4 × 0.5 = 0.2 and (0.7)² = 0.49, so 1/1.49 ≈ 0.6711, minus 1/1.25 = 0.8, gives
    // −0.1289. Times 2 that is ≈ −0.2577, and input 0 gives exactly 0.
    const float u = 0.4f * 0.5f;
    const float expected = 2.0f * (1.0f / (1.0f + (u + 0.5f) * (u + 0.5f)) - 1.0f / (0.25f + 1.0f));
    EXPECT_FLOAT_EQ(p.output(1)[0], expected);
}

TEST(PickUpModule, ParameterEventsRoundTrip)
{
    PickUp p(kDefaultLine);
    // Every MIDI value from 0 to 127 must come back unchanged as a MIDI-value event, with return
    // code 0.
    for (const int id : {kSymmetryId, kDistanceId, kAmpInId, kAmpOutId, kSaturationId})
        for (int v = 0; v <= 127; ++v) {
            p.midiEvent(id, v);
            parameter_event out{};
            EXPECT_EQ(p.record->get_parameter_event(p.record, id, &out), 0);
            EXPECT_EQ(out.kind, kParameterEventMidiValue);
            EXPECT_EQ(out.parameter_id, id);
            EXPECT_EQ(out.midi_value, v) << "id " << id;
        }
    // Model 5 reads back as 1.
    p.midiEvent(kModelId, 5);
    parameter_event out{};
    p.record->get_parameter_event(p.record, kModelId, &out);
    EXPECT_EQ(out.midi_value, 1);
    // Id 4 returns 1, and the event comes back with midi value 0.
    EXPECT_EQ(p.record->get_parameter_event(p.record, 4, &out), 1);
    EXPECT_EQ(out.midi_value, 0);
    p.midiEvent(kDistanceId, 127);
    EXPECT_NE(p.text().find(" b           0.507812\n"), std::string::npos) << "the nearest distance events reach";
}

// Keeps the ids passed to parameterChanged, in order, and drops GUI messages.
class ListenerLog : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage&) override {}
    void parameterChanged(module_record*, std::int32_t id) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST(PickUpModule, TextRoundTripAndListener)
{
    PickUp source("44100 1024 -0.25 0.75 0.125 4 a");
    source.midiEvent(kSaturationId, 64);
    source.midiEvent(kModelId, 1);
    PickUp target(kDefaultLine);
    ListenerLog log;
    target.record->listener = &log;
    target.record->listed = 1;
    // The unknown keys and the closing brace follow the written text. The listener must hear
    // exactly these five ids, saturation not among them, even though the text as a whole must
    // match.
    std::istringstream block(source.text() + " srate 48000\n other 3\n}");
    target.record->read_parameters(target.record, block);
    EXPECT_EQ(target.text(), source.text());
    EXPECT_EQ(log.ids, (std::vector<int>{kSymmetryId, kDistanceId, kAmpInId, kAmpOutId, kModelId}));
    // The loaded rate scales model 1 (output ∝ rate × input change).
    const float atLoadedRate = target.run(1, [](int) { return 0.5f; })[0];
    // 96000 is twice the 48000 read as srate, so the same input change gives twice the model 1
    // output.
    target.record->set_sample_rate(target.record, 96000);
    target.midiEvent(kModelId, 1);  // clears the previous input
    EXPECT_FLOAT_EQ(target.run(1, [](int) { return 0.5f; })[0], atLoadedRate * 2.0f);
    target.record->listener = nullptr;
}

// A coil at distance 0 and offset 0 would divide by zero in both models.
TEST(PickUpModule, ZeroDistanceStaysFinite)
{
    for (const char* line : {"44100 1024 0 0 1 1 z", "44100 1024 0 0.1 1 1 z", "44100 1024 0.5 0.38 1 1 z"})
        for (const int model : {0, 1}) {
            // A fresh record for each line and model, so no state carries between cases.
            PickUp p(line);
            p.midiEvent(kModelId, model);
            // A ramp through 0 and the offset, with a pause exactly at 0.
            const std::vector<float> out =
                p.run(kBlock, [](int i) { return i < 20 ? 0.0f : static_cast<float>(i - 40) / 10.0f; });
            // Both the block output and the tick output must stay finite.
            for (float y : out)
                EXPECT_TRUE(std::isfinite(y)) << line << " model " << model;
            p.record->tick(p.record);
            EXPECT_TRUE(std::isfinite(p.output(1)[0])) << line;
        }
}

} // namespace

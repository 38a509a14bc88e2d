// The sample-and-hold module `hold` and the loop recorder `holder`.

#include "tests/support/module_harness.h"
#include "modules/generic/hold.h"
#include "modules/generic/holder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// --- hold ---

struct HoldCase {
    // Per-sample gate and signal, and the outlet expected after each sample.
    const char* name;
    std::vector<float> gate;
    std::vector<float> signal;
    std::vector<float> expected;
};

// A fresh hold outputs 0 and is armed, so a high gate on the first sample samples at once; only a
// gate below 0.1 re-arms, so in the second row 0.05 re-arms and the last 1 samples 5.
const HoldCase kHoldCases[] = {
    {"a rising gate samples once", {0, 1, 1, 1}, {5, 6, 7, 8}, {0, 6, 6, 6}},
    {"the gate must fall below 0.1 before the next sample", {1, 0, 1, 0.05f, 1}, {1, 2, 3, 4, 5}, {1, 1, 3, 3, 5}},
    {"a gate resting at 0.1 does not re-arm", {1, 0.1f, 1}, {1, 2, 3}, {1, 1, 1}},
    {"a gate that stays low never samples", {0, 0.05f, -1, 0.1f - 1e-6f}, {4, 5, 6, 7}, {0, 0, 0, 0}},
};

class HoldTable : public ::testing::TestWithParam<HoldCase> {};

// Both paths must agree: one block of n samples, and n one-sample ticks on a second module.
TEST_P(HoldTable, BlockProcessAndTickGiveTheSameHeldValues)
{
    const HoldCase& c = GetParam();
    const int n = static_cast<int>(c.gate.size());

    ModuleHarness block(create_hold("44100 1024 h"), n);
    ASSERT_TRUE(block);
    block.in(1) = c.gate;
    block.in(2) = c.signal;
    block.process();
    EXPECT_EQ(block.out(1), c.expected);

    // One-sample buffers: each tick reads the single inlet slot and writes the single outlet slot,
    // so the inlets are refilled before each call.
    ModuleHarness ticked(create_hold("44100 1024 h"), 1);
    ASSERT_TRUE(ticked);
    std::vector<float> got;
    for (int i = 0; i < n; ++i) {
        ticked.in(1)[0] = c.gate[i];
        ticked.in(2)[0] = c.signal[i];
        ticked.record()->tick(ticked.record());
        got.push_back(ticked.out(1)[0]);
    }
    EXPECT_EQ(got, c.expected);
}

// Parameter names may hold only letters, digits and underscores, so every other character of the
// case name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Patterns, HoldTable, ::testing::ValuesIn(kHoldCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Hold, ManualHoldSamplesAtTheNextStepAndHoldsWhileSet)
{
    ModuleHarness h(create_hold("44100 1024 h"), 3);
    ASSERT_TRUE(h);
    h.in(2) = {7, 8, 9};
    // Manual hold set with the gate low: the first step samples 7 and every later step keeps it.
    h.applyMidi(hold::kManualHoldId, 1);
    h.in(1) = {0, 0, 0};
    h.process();
    EXPECT_EQ(h.out(1), (std::vector<float>{7, 7, 7}));

    // The gate rises and falls: nothing is sampled while the manual hold stays set.
    h.in(1) = {1, 0, 1};
    // The gate rises at sample 0 and again at 2, yet the held 7 stays.
    h.in(2) = {1, 2, 3};
    h.process();
    EXPECT_EQ(h.out(1), (std::vector<float>{7, 7, 7}));

    parameter_event e{};
    EXPECT_EQ(h.get(hold::kManualHoldId, e), 0);
    EXPECT_EQ(e.kind, kParameterEventMidiValue);
    EXPECT_EQ(e.midi_value, 1);

    // Released: the low gate re-arms, the next rise samples.
    h.applyMidiFloat(hold::kManualHoldId, 0.0f);
    // The low gate at sample 0 re-arms and keeps 7 there; the rise at sample 1 samples 5.
    h.in(1) = {0, 1, 1};
    h.in(2) = {4, 5, 6};
    h.process();
    EXPECT_EQ(h.out(1), (std::vector<float>{7, 5, 5}));
    EXPECT_EQ(h.get(hold::kManualHoldId, e), 0);
    EXPECT_EQ(e.midi_value, 0);
}

TEST(Hold, OtherEventsAndIndexesChangeNothing)
{
    ModuleHarness h(create_hold("44100 1024 h"), 2);
    ASSERT_TRUE(h);
    // Only panel positions reach the manual hold: a plain value and the unknown id 2 leave the
    // module unsampled at 0.
    h.applyValue(hold::kManualHoldId, 1.0f);  // not a panel value
    h.applyMidi(2, 1);                        // no such parameter
    h.in(1) = {0, 0};
    h.in(2) = {3, 4};
    h.process();
    EXPECT_EQ(h.out(1), (std::vector<float>{0, 0}));
    parameter_event e{};
    // Id 2 answers 1; the manual hold is the one readable parameter shown here.
    EXPECT_EQ(h.get(2, e), 1);
}

TEST(Hold, KeepsTheInstanceNameAndSavesNoParameters)
{
    ModuleHarness h(create_hold("44100 1024 my_hold"));
    ASSERT_TRUE(h);
    EXPECT_STREQ(h.record()->type_name, "hold");
    EXPECT_STREQ(h.record()->instance_name, "my_hold");
    EXPECT_EQ(h.record()->input_count, 2);
    EXPECT_EQ(h.record()->output_count, 1);
    ASSERT_NE(h.record()->set_sample_rate, nullptr);
    // A sample-rate change is accepted, and hold writes no text.
    h.record()->set_sample_rate(h.record(), 48000);
    EXPECT_EQ(h.write(" "), "");
    // read discards everything up to the closing brace, names included, and answers what follows.
    EXPECT_EQ(h.read(" manual 1 other 2 }\nnext"), "\nnext");
}

TEST(Hold, ShortOrMissingInitLinesStillCreateTheModule)
{
    // A null, an empty, a one-field and an unparsable line each still yield a module, with an
    // empty instance name.
    for (const char* line : {static_cast<const char*>(nullptr), "", "44100", "garbage text"}) {
        ModuleHarness h(create_hold(line));
        ASSERT_TRUE(h) << (line ? line : "(null)");
        EXPECT_STREQ(h.record()->instance_name, "");
    }
}

// --- holder ---

// Holders at 1000 Hz: the default 10 ms window is recording[512..522], 11 samples.
constexpr const char* kSlowHolder = "1000 1024 loop";
constexpr int kDefaultLoop = 11;
// Length of the capture phase: the output stays silent through the trigger sample and these 4096.
constexpr int kCapture = 4096;

// The marker played at every loop restart: 32 samples, 1 at indexes 8 to 15 and 0 elsewhere.
std::vector<float> markerSamples()
{
    std::vector<float> marker(32, 0.0f);
    for (int i = 8; i < 16; ++i)
        marker[static_cast<std::size_t>(i)] = 1.0f;
    return marker;
}

std::vector<float> slice(const std::vector<float>& v, int from, int count)
{
    return {v.begin() + from, v.begin() + from + count};
}

TEST(Holder, LoopsItsSilentRecordingWithAMarkerAtEveryRestart)
{
    // Room for two passes of the 11-sample window plus the 32-sample marker.
    ModuleHarness h(create_holder(kSlowHolder), 2 * (kDefaultLoop + 32));
    ASSERT_TRUE(h);
    h.setIn(2, 5.0f);  // never recorded: no trigger
    // Prefilling with −1 shows that the outlet is written on every sample.
    h.fillOut(1, -1.0f);
    h.process();
    const std::vector<float>& out = h.out(1);
    // A never-triggered recording is silent: 11 zeros, then the marker, twice over.
    EXPECT_EQ(slice(out, 0, kDefaultLoop), std::vector<float>(kDefaultLoop, 0.0f));
    EXPECT_EQ(slice(out, kDefaultLoop, 32), markerSamples());
    EXPECT_EQ(slice(out, kDefaultLoop + 32, kDefaultLoop), std::vector<float>(kDefaultLoop, 0.0f));
    EXPECT_EQ(slice(out, 2 * kDefaultLoop + 32, 32), markerSamples());
    EXPECT_TRUE(h.listener.reports.empty());
}

TEST(Holder, CapturesThroughTheDelayLineAndLoopsTheWindow)
{
    // The silent loop has a period of 11 + 32 samples; a trigger during a marker would leave the
    // rest of the marker to be played after the capture. 602 falls at the start of a loop pass.
    const int trigger = 602;
    // The trigger sample, the capture, one window, one marker and 4 spare samples; 602 = 14 × 43,
    // so the gate rises just as the 15th pass starts.
    const int frames = trigger + 1 + kCapture + kDefaultLoop + 32 + 4;
    ModuleHarness h(create_holder(kSlowHolder), frames);
    ASSERT_TRUE(h);
    h.applyMidi(holder::kTriggerModeId, 2);  // rising gate
    h.applyMidi(holder::kArmId, 1);          // arm
    // Clearing drops the reports of the two parameter changes, so only the trigger's reports
    // remain.
    h.listener.reports.clear();
    for (int i = 0; i < frames; ++i) {
        h.in(1)[static_cast<std::size_t>(i)] = i >= trigger ? 1.0f : 0.0f;
        // Signal i + 1 makes each sample carry its own index, so the played values show where the
        // window was taken.
        h.in(2)[static_cast<std::size_t>(i)] = static_cast<float>(i + 1);
    }
    h.fillOut(1, -1.0f);
    h.process();
    const std::vector<float>& out = h.out(1);

    // The trigger sends, in order, id 3 to 1 and id 2 to 0, then id 3 to 0 when the capture ends.
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'i', 3, 1}, {'i', 2, 0}, {'i', 3, 0}}));
    // Silent on the trigger sample and through the capture.
    EXPECT_EQ(slice(out, trigger, 1 + kCapture), std::vector<float>(1 + kCapture, 0.0f));
    // recording[k] is the signal of sample trigger + k - 510; the window starts at k = 512.
    const int played = trigger + 1 + kCapture;
    for (int j = 0; j < kDefaultLoop; ++j)
        EXPECT_EQ(out[static_cast<std::size_t>(played + j)], static_cast<float>(trigger + j + 2 + 1)) << j;
    EXPECT_EQ(slice(out, played + kDefaultLoop, 32), markerSamples());
    // After the marker the loop restarts at the window's first sample, 605 again.
    EXPECT_EQ(out[static_cast<std::size_t>(played + kDefaultLoop + 32)], static_cast<float>(trigger + 3));
}

struct TriggerCase {
    const char* name;
    int modeValue;             // parameter 1
    std::vector<float> before; // gate processed before arming
    std::vector<float> gate;   // after arming
    bool manualRequest;        // parameter 3 after arming
    int firesAt;               // sample of the trigger, -1 for none
};

// Mode 2 fires on a rise to 0.1 or more, mode 1 on a fall from a high gate, mode 0 only on a
// manual request; in a gate mode the request does nothing.
const TriggerCase kTriggerCases[] = {
    {"rising edge", 2, {}, {0, 0, 1, 1}, false, 2},
    {"rising edge needs the gate low first", 2, {1}, {1, 1, 1, 1}, false, -1},
    {"rising edge to exactly the threshold", 2, {}, {0, 0.1f, 1, 1}, false, 1},
    {"falling edge", 1, {1}, {1, 1, 0, 0}, false, 2},
    {"falling edge needs the gate high first", 1, {}, {0, 0, 0, 0}, false, -1},
    {"manual mode ignores the gate", 0, {}, {0, 1, 0, 1}, false, -1},
    {"manual request", 0, {}, {0, 1, 0, 1}, true, 0},
    {"manual request in a gate mode", 2, {}, {0, 0, 0, 0}, true, -1},
};

class HolderTriggers : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(HolderTriggers, FireOnlyWhenArmedAndOnlyOnce)
{
    const TriggerCase& c = GetParam();
    // A one-sample harness, so each process call is one gate sample and a report pins the exact
    // firing sample.
    ModuleHarness h(create_holder(kSlowHolder), 1);
    ASSERT_TRUE(h);
    h.applyMidi(holder::kTriggerModeId, c.modeValue);
    for (float g : c.before) {
        h.in(1)[0] = g;
        h.process();
    }
    // Unarmed, neither an edge nor a request fires.
    h.applyMidi(holder::kManualTriggerId, 1);
    // A request plus a full low-high-low gate while unarmed must fire nothing.
    for (float g : {0.0f, 1.0f, 0.0f}) {
        h.in(1)[0] = g;
        h.process();
    }
    // The gate ends on the case's last pre-arming level, 0 when there is none, so the first armed
    // sample sees the edge from there.
    h.in(1)[0] = c.before.empty() ? 0.0f : c.before.back();
    h.process();
    h.applyMidi(holder::kArmId, 1);
    if (c.manualRequest)
        h.applyMidi(holder::kManualTriggerId, 1);
    // Reports from arming and from the request are dropped, so the first report seen is the
    // trigger's.
    h.listener.reports.clear();
    int fired = -1;
    for (std::size_t i = 0; i < c.gate.size(); ++i) {
        h.in(1)[0] = c.gate[i];
        h.process();
        // Only the first sample that brings a report counts as the firing sample.
        if (!h.listener.reports.empty() && fired < 0)
            fired = static_cast<int>(i);
    }
    EXPECT_EQ(fired, c.firesAt);
    if (c.firesAt >= 0) {
        // A firing sends id 3 to 1 and id 2 to 0; the 4096-sample capture outlasts these few
        // samples, so its closing report is not seen.
        EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'i', 3, 1}, {'i', 2, 0}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, HolderTriggers, ::testing::ValuesIn(kTriggerCases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(Holder, ReportsItsPanelValues)
{
    ModuleHarness h(create_holder("44100 1024 x"));
    ASSERT_TRUE(h);
    struct Expect {
        int id;
        int answer;
        int value;
    };
    parameter_event e{};
    // Construction: manual trigger mode, 10 ms, no offset.
    using namespace holder;
    // Fresh state: manual mode reads back as panel value 2, length 43 stands for 10 ms and offset
    // 64 for none; the manual trigger id and id 6 answer 1.
    for (const Expect& x : {Expect{kTriggerModeId, 0, 2}, Expect{kArmId, 0, 0}, Expect{kManualTriggerId, 1, 0},
                            Expect{kLengthId, 0, 43}, Expect{kOffsetId, 0, 64}, Expect{6, 1, 0}}) {
        EXPECT_EQ(h.get(x.id, e), x.answer) << x.id;
        if (x.answer == 0) {
            EXPECT_EQ(e.kind, kParameterEventMidiValue);
            EXPECT_EQ(e.parameter_id, x.id);
            EXPECT_EQ(e.midi_value, x.value) << x.id;
        }
    }

    // Panel values and stored modes differ: applying 2 reads back 0 and saves trigger_mode 1, and
    // loaded trigger_mode 1 is the rising gate.
    h.applyMidi(holder::kTriggerModeId, 2);
    // 10^-1.75 s = 0.0177828 s, as the saved text shows.
    h.applyMidi(holder::kLengthId, 64);   // 10^-1.75 s
    h.applyMidi(holder::kOffsetId, 127);  // +10 ms
    EXPECT_EQ(h.get(holder::kTriggerModeId, e), 0);
    EXPECT_EQ(e.midi_value, 0);
    EXPECT_EQ(h.get(holder::kLengthId, e), 0);
    EXPECT_EQ(e.midi_value, 64);
    EXPECT_EQ(h.get(holder::kOffsetId, e), 0);
    EXPECT_EQ(e.midi_value, 127);
    // Length and offset are saved in seconds, names padded to one column.
    EXPECT_EQ(h.write(""), " trigger_mode 1\n arm          1\n length       0.0177828\n offset       0.01\n");

    // Trigger mode values other than 0, 1, 2 change nothing.
    h.applyMidi(holder::kTriggerModeId, 1);
    h.applyMidiFloat(holder::kTriggerModeId, 0.5f);
    // A float between values and the out-of-range 3 are both ignored, so the mode set by 1 stays.
    h.applyMidi(holder::kTriggerModeId, 3);
    EXPECT_EQ(h.get(holder::kTriggerModeId, e), 0);
    EXPECT_EQ(e.midi_value, 1);
}

TEST(Holder, LoadedTextRoundTripsAndSetsTheWindow)
{
    // Room for the 6-sample window, the 32-sample marker and one more sample.
    ModuleHarness h(create_holder(kSlowHolder), 6 + 32 + 1);
    ASSERT_TRUE(h);
    // Known names load in any order, the unknown one is skipped, and read answers the text after
    // the brace.
    EXPECT_EQ(h.read("trigger_mode 1 arm 1 length 0.0055 offset 0 unknown 3 }\nrest"), "\nrest");
    // One 'p' report with value 0 per loaded parameter, in parameter order.
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{
                                      {'p', holder::kTriggerModeId, 0},
                                      {'p', holder::kArmId, 0},
                                      {'p', holder::kLengthId, 0},
                                      {'p', holder::kOffsetId, 0}}));
    // The two-space indent plus the writer's own space gives three.
    EXPECT_EQ(h.write("  "), "   trigger_mode 1\n   arm          1\n   length       0.0055\n   offset       0\n");
    // 5.5 ms at 1000 Hz: recording[512..517], then the marker.
    h.process();
    // 5.5 ms at 1000 Hz gives a 6-sample window, so the marker starts at sample 6.
    EXPECT_EQ(slice(h.out(1), 6, 32), markerSamples());
    // The loaded mode is the rising gate, disarmed.
    h.listener.reports.clear();
    h.setIn(1, 1.0f);
    h.process();
    // In the loaded state a rising gate fires nothing.
    EXPECT_TRUE(h.listener.reports.empty());
}

// Positions past the recording come only from a high rate or from loaded text; playback must stay
// inside the recording whatever they are.
TEST(Holder, OutOfRangeWindowsStayInsideTheRecording)
{
    // A NaN signal marks every recorded sample, so any output other than silence (0), the marker
    // (1) or NaN would have come from outside the recording.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Window {
        const char* line;
        const char* text;
    };
    // Rates of 1 MHz and 1e30 push the window position past the recording; the texts load
    // too-large, negative and NaN windows.
    for (const Window& w : {Window{"1000000 1024 w", "}"}, Window{"1000 1024 w", "offset 10 length 10 }"},
                            Window{"1000 1024 w", "offset -10 length -1 }"}, Window{"1000 1024 w", "length nan }"},
                            Window{"1e30 1024 w", "offset 1 }"}}) {
        SCOPED_TRACE(std::string(w.line) + " / " + w.text);
        ModuleHarness h(create_holder(w.line), 5000);
        ASSERT_TRUE(h);
        // Offset goes to its maximum first; the loaded text then replaces or keeps it.
        h.applyMidi(holder::kOffsetId, 127);
        h.read(w.text);
        h.setIn(2, nan);
        h.process();
        // One block has recorded NaN; arming and a manual request then start a capture across the
        // next two blocks.
        h.applyMidi(holder::kArmId, 1);
        h.applyMidi(holder::kManualTriggerId, 1);
        h.process();
        h.process();
        for (float y : h.out(1))
            EXPECT_TRUE(y == 0.0f || y == 1.0f || std::isnan(y));
    }
}

TEST(Holder, KeepsTheInstanceName)
{
    // Type name, instance name, two inlets and one outlet.
    ModuleHarness h(create_holder("44100 1024 my_holder"));
    ASSERT_TRUE(h);
    EXPECT_STREQ(h.record()->type_name, "holder");
    EXPECT_STREQ(h.record()->instance_name, "my_holder");
    EXPECT_EQ(h.record()->input_count, 2);
    EXPECT_EQ(h.record()->output_count, 1);
}

} // namespace

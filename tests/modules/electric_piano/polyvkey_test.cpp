// The electric piano keyboard (tinewood_pm_polyvkey) driven by MIDI event lists, checked at its
// gate, pitch and velocity outlets.

#include "keyboard_rig.h"

#include "engine/host_listener.h"
#include "engine/text_blocks.h"
#include "engine/time_saver.h"
#include "modules/electric_piano/tinewood_pm_polyvkey.h"

#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace keyboard_test;

namespace {

// 48 kHz, channel handling 1, bend range 1 octave, channel 1 (slot 0), N voices.
std::string line(int voices, int channel = 1)
{
    // With the handling field at 1, channel 1 stays a fixed channel; passing 0 as the channel
    // makes the keyboard follow the channel of the MIDI state it is dispatched, as the channel
    // tests below rely on.
    return "48000 1 1 " + std::to_string(channel) + " " + std::to_string(voices) + " kb";
}

// Records the parameter ids a listed module reports.
class RecordingListener : public OrvGuiQueueWriter {
public:
    // Installs itself on the record for its whole lifetime. Because it is declared after the rig,
    // it is destroyed first, and the destructor clears the record's pointer so later calls on the
    // record do not reach a destroyed listener.
    explicit RecordingListener(module_record* record) : record_(record)
    {
        record_->listener = this;
        record_->listed = 1;
    }
    ~RecordingListener() override { record_->listener = nullptr; }
    // Messages are dropped; only parameter ids are kept.
    void postMessage(const OrvGuiMessage&) override {}
    // Ids are appended in arrival order with duplicates kept, and reported() only asks whether an
    // id arrived at all, not how often or when.
    void parameterChanged(module_record*, std::int32_t id) override { ids.push_back(id); }
    bool reported(int id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }
    std::vector<int> ids;

private:
    module_record* record_;
};

// One voice-assignment scenario. Parameters are set by name before the run, and each expected edge
// reads as voice index, sample and the gate level from that sample on.
struct Case {
    const char* name;
    int voices;
    std::map<std::string, float> parameters;
    std::vector<Midi> events;
    int samples;
    std::vector<GateEdge> expected;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Assignment : public ::testing::TestWithParam<Case> {};

TEST_P(Assignment, GateEdgesFollowTheNotes)
{
    const Case& c = GetParam();
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(c.voices).c_str()));
    ASSERT_NE(rig.record, nullptr);
    // std::map hands the parameters over in alphabetical order of their names, so "mono_poly" is
    // set before "voice_mode"; a case whose result depends on another order cannot be written with
    // this map.
    for (const auto& [name, value] : c.parameters)
        rig.set(name.c_str(), value);
    rig.run(c.samples, c.events);
    // The whole edge list is compared, so an extra, missing or reordered edge fails the case as
    // much as a wrong sample.
    EXPECT_EQ(rig.gateEdges(), c.expected);
}

// 48000 x 50 / 44100 samples: the gap of a voice taken over while the pedal holds notes.
constexpr int kHeldGap = 54;

// Numbers behind the expected edges: a free voice opens 16 samples after its note (10 becomes 26);
// a steal closes the old gate at the new note and reopens it 400 samples later (1000 to 1400);
// under the pedal the gap is kHeldGap, 48000 x 50 / 44100 = 54.4 cut to 54; unison copies open 240
// samples apart (16, 256, 496, 736) on every second voice, or on voice 1 when only three voices
// exist.
const Case kAssignmentCases[] = {
    {"SilentVoiceOpensSixteenSamplesAfterTheNote", 4, {}, {on(10, 60)}, 256, {{0, 26, 1.0f}}},
    {"NoteOffClosesTheGateAtItsSample", 4, {}, {on(0, 60), off(300, 60)}, 512, {{0, 16, 1.0f}, {0, 300, 0.0f}}},
    {"FreeVoicesAreTakenInOrder", 4, {}, {on(0, 60), on(10, 62), on(20, 64)}, 256,
     {{0, 16, 1.0f}, {1, 26, 1.0f}, {2, 36, 1.0f}}},
    {"ReleasedVoiceIsReusedLast", 4, {}, {on(0, 60), off(100, 60), on(200, 62)}, 384,
     {{0, 16, 1.0f}, {0, 100, 0.0f}, {1, 216, 1.0f}}},
    {"NoteThatStillOwnsItsVoiceGetsItBack", 4, {}, {on(0, 60), off(100, 60), on(200, 62), on(300, 60)}, 512,
     {{0, 16, 1.0f}, {0, 100, 0.0f}, {1, 216, 1.0f}, {0, 316, 1.0f}}},
    {"FifthNoteStealsTheOldestVoiceAfterAGap", 4, {},
     {on(0, 60), on(0, 62), on(0, 64), on(0, 65), on(1000, 67)}, 1536,
     {{0, 16, 1.0f}, {1, 16, 1.0f}, {2, 16, 1.0f}, {3, 16, 1.0f}, {0, 1000, 0.0f}, {0, 1400, 1.0f}}},
    {"LowNotePriorityStealsTheHighestNote", 2, {{"voice_mode", 1}}, {on(0, 60), on(0, 72), on(500, 65)}, 1024,
     {{0, 16, 1.0f}, {1, 16, 1.0f}, {1, 500, 0.0f}, {1, 900, 1.0f}}},
    {"HighNotePriorityStealsTheLowestNote", 2, {{"voice_mode", 0}}, {on(0, 60), on(0, 72), on(500, 65)}, 1024,
     {{0, 16, 1.0f}, {1, 16, 1.0f}, {0, 500, 0.0f}, {0, 900, 1.0f}}},
    {"PedalHoldsReleasedKeys", 4, {}, {cc(0, 64, 127), on(0, 60), off(100, 60)}, 512, {{0, 16, 1.0f}}},
    {"PedalUpReleasesHeldNotesAtTheBlockStart", 4, {},
     {cc(0, 64, 127), on(0, 60), off(100, 60), cc(1024, 64, 0)}, 1280, {{0, 16, 1.0f}, {0, 1024, 0.0f}}},
    {"PedalIgnoredWithoutDoHoldPedal", 4, {{"do_hold_pedal", 0}}, {cc(0, 64, 127), on(0, 60), off(100, 60)}, 256,
     {{0, 16, 1.0f}, {0, 100, 0.0f}}},
    {"HeldNoteReStruckMovesToAnotherVoice", 4, {}, {cc(0, 64, 127), on(0, 60), off(100, 60), on(300, 60)}, 512,
     {{0, 16, 1.0f}, {0, 300, 0.0f}, {1, 316, 1.0f}}},
    {"StolenVoiceUnderThePedalWaitsFiftySamplesAt44k", 4, {},
     {cc(0, 64, 127), on(0, 60), on(0, 62), on(0, 64), on(0, 65), off(50, 60), off(50, 62), off(50, 64),
      off(50, 65), on(1000, 67)},
     1280,
     {{0, 16, 1.0f}, {1, 16, 1.0f}, {2, 16, 1.0f}, {3, 16, 1.0f}, {0, 1000, 0.0f}, {0, 1000 + kHeldGap, 1.0f}}},
    {"AllNotesOffClosesEveryGate", 4, {}, {on(0, 60), on(0, 62), cc(512, 123, 0)}, 768,
     {{0, 16, 1.0f}, {1, 16, 1.0f}, {0, 512, 0.0f}, {1, 512, 0.0f}}},
    {"MonoLowestKeyWinsAndReturns", 4, {{"mono_poly", 0}, {"voice_mode", 1}},
     {on(0, 60), on(200, 55), off(400, 55)}, 640,
     {{0, 16, 1.0f}, {0, 200, 0.0f}, {0, 216, 1.0f}, {0, 400, 0.0f}, {0, 416, 1.0f}}},
    {"MonoHighestKeyIgnoresLowerKeys", 4, {{"mono_poly", 0}, {"voice_mode", 0}}, {on(0, 60), on(200, 55)}, 384,
     {{0, 16, 1.0f}}},
    {"MonoLastKeyWinsAndReturns", 4, {{"mono_poly", 0}, {"voice_mode", 2}},
     {on(0, 60), on(200, 64), off(400, 64), off(500, 60)}, 640,
     {{0, 16, 1.0f}, {0, 200, 0.0f}, {0, 216, 1.0f}, {0, 400, 0.0f}, {0, 416, 1.0f}, {0, 500, 0.0f}}},
    {"UnisonTwoVoicesDelaysTheCopy", 4, {{"unisson_mode", 1}}, {on(0, 60)}, 512, {{0, 16, 1.0f}, {2, 256, 1.0f}}},
    {"UnisonFourVoicesDelaysEachCopyOneStepMore", 8, {{"unisson_mode", 2}}, {on(0, 60)}, 1024,
     {{0, 16, 1.0f}, {2, 256, 1.0f}, {4, 496, 1.0f}, {6, 736, 1.0f}}},
    {"UnisonFourVoicesFallsBackToTwoWithThreeVoices", 3, {{"unisson_mode", 2}}, {on(0, 60)}, 512,
     {{0, 16, 1.0f}, {1, 256, 1.0f}}},
};

// The case name becomes the test name, so each name must stay a valid gtest identifier and unique
// within the list.
INSTANTIATE_TEST_SUITE_P(Keyboard, Assignment, ::testing::ValuesIn(kAssignmentCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Pitch outlets are in octaves with note 60 at 0, so note 64 reads 4 x kSemitone and note 69 reads
// 0.75.
constexpr float kSemitone = 1.0f / 12.0f;

// The level follows velocity / 128 here: velocity 64 gives 0.5, while the gate waits its 16
// samples and opens at 116.
TEST(KeyboardOutlets, PitchAndLevelChangeAtTheNoteWhileTheGateWaits)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.run(256, {on(100, 64, 64)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[99], 0.0f);
    EXPECT_FLOAT_EQ(rig.pitch(0)[100], 4 * kSemitone);
    EXPECT_FLOAT_EQ(rig.level(0)[100], 0.5f);
    EXPECT_EQ(rig.gate(0)[115], 0.0f);
    EXPECT_EQ(rig.gate(0)[116], 1.0f);
}

// With one voice the second note steals it: pitch moves to G at once, and the gate stays shut for
// the same 400 samples as a steal among several voices.
TEST(KeyboardOutlets, StolenVoiceJumpsPitchAtOnceAndKeepsTheGateClosed)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(1).c_str()));
    rig.run(1024, {on(0, 60), on(300, 67)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[300], 7 * kSemitone);
    for (int i = 300; i < 700; ++i)
        ASSERT_EQ(rig.gate(0)[static_cast<std::size_t>(i)], 0.0f) << i;
    EXPECT_EQ(rig.gate(0)[700], 1.0f);
}

// Velocity 32 gives 0.25 while key 55 wins; when it is released the pitch returns to key 60 with
// its own 0.75 from velocity 96, not the last velocity played.
TEST(KeyboardOutlets, MonoReturnKeepsTheReturningKeysVelocity)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.set("mono_poly", 0);
    rig.set("voice_mode", 1);
    rig.run(640, {on(0, 60, 96), on(200, 55, 32), off(400, 55)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[300], -5 * kSemitone);
    EXPECT_FLOAT_EQ(rig.level(0)[300], 0.25f);
    EXPECT_FLOAT_EQ(rig.pitch(0)[500], 0.0f);
    EXPECT_FLOAT_EQ(rig.level(0)[500], 0.75f);
}

// With velocity_curve 2, velocity 64 yields 0.25, which equals the linear level 0.5 squared.
TEST(KeyboardOutlets, VelocityCurveShapesTheLevel)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.set("velocity_curve", 2);
    rig.run(256, {on(0, 60, 64)});
    EXPECT_FLOAT_EQ(rig.level(0)[200], 0.25f);
}

// Worked through: note 81 is 1.75 octaves, 1.0 above the reference; times 1.008 plus 0.75 gives
// 1.758; then -1 octave and +2 semitones give about 0.9247.
TEST(KeyboardOutlets, DetuneAndStretchMoveThePitch)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.set("octave_detune", -1);
    rig.set("semitone_detune", 2);
    rig.set("stretch", 1.008f);
    rig.run(256, {on(0, 81)});
    // Stretch acts on the distance to the reference note (69, 0.75 octave), then the detune adds.
    const float stretched = (21 * kSemitone - 0.75f) * 1.008f + 0.75f;
    EXPECT_NEAR(rig.pitch(0)[200], stretched - 1.0f + 2 * kSemitone, 1e-6);
    // A detune change moves a sounding voice at once.
    rig.set("semitone_detune", 0);
    // Outlet indices run on across run() calls, so sample 300 lies in this second run of 128 that
    // starts at 256.
    rig.run(128);
    EXPECT_NEAR(rig.pitch(0)[300], stretched - 1.0f, 1e-6);
}

// Mode 2 fits in eight voices, so the mode reads back unchanged. The copies on voices 2, 4 and 6
// sit 0.005, -0.005 and 0.01 octave from voice 0 at the same level.
TEST(KeyboardOutlets, UnisonCopiesCarryTheDetunedPitch)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(8).c_str()));
    rig.set("unisson_mode", 2);
    rig.run(1024, {on(0, 60)});
    EXPECT_NEAR(rig.pitch(0)[900], 0.0f, 1e-7);
    EXPECT_NEAR(rig.pitch(2)[900], 0.005f, 1e-7);
    EXPECT_NEAR(rig.pitch(4)[900], -0.005f, 1e-7);
    EXPECT_NEAR(rig.pitch(6)[900], 0.01f, 1e-7);
    EXPECT_FLOAT_EQ(rig.level(6)[900], rig.level(0)[900]);
    EXPECT_EQ(rig.get("unisson_mode"), 2.0f);
}

// The fallback to mode 1 happens while a block is processed, so get() reads 1 only after run(),
// and the listener must have seen id 7 by then.
TEST(KeyboardOutlets, UnisonFallbackReportsTheModeChange)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(3).c_str()));
    RecordingListener listener(rig.record);
    rig.set("unisson_mode", 2);
    rig.run(128);
    EXPECT_EQ(rig.get("unisson_mode"), 1.0f);
    EXPECT_TRUE(listener.reported(7));
}

// Full bend is (16383 - 8192) / 8192 = 0.99987793 octave. The glide from sample 128 is at half of
// that 400 samples later and arrives at 800, then holds into the second run.
TEST(KeyboardBend, FullBendWithRangeOneGlidesToAlmostAnOctave)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.run(256, {on(0, 60), bend(128, 16383)});
    rig.run(1024);
    EXPECT_FLOAT_EQ(rig.pitch(0)[127], 0.0f);
    EXPECT_FLOAT_EQ(rig.pitch(0)[128], 0.0f);  // the glide starts from the current offset
    EXPECT_NEAR(rig.pitch(0)[128 + 400], 0.99987793f / 2.0f, 1e-5);
    EXPECT_FLOAT_EQ(rig.pitch(0)[128 + 800], (16383.0f - 8192.0f) / 8192.0f);
    EXPECT_FLOAT_EQ(rig.pitch(0)[1200], (16383.0f - 8192.0f) / 8192.0f);
}

// Event samples count from the rig's start like the outlet indices, so this bend at 1024 is the
// first sample of the second run, and the pitch is back at 0 by 1824.
TEST(KeyboardBend, BendReturnsToRestAndStaysThere)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.run(1024, {on(0, 60), bend(0, 0)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[900], -1.0f);
    rig.run(1024, {bend(1024, 8192)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[1024 + 800], 0.0f);
    EXPECT_FLOAT_EQ(rig.pitch(0)[2047], 0.0f);
}

// The raw event goes straight to apply_parameter_event by id instead of through rig.set. A value
// of 0.5 halves the full downward bend from -1 to -0.5 octave.
TEST(KeyboardBend, BendRangeParameterAppliesToLiveChanges)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    parameter_node* node = module_find_parameter_by_id(rig.record, 25);
    ASSERT_NE(node, nullptr);
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = 25;
    event.value = 0.5f;
    rig.record->apply_parameter_event(rig.record, &event);
    rig.run(1024, {on(0, 60), bend(0, 0)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[900], -0.5f);
}

// With only two voices in use, the third note steals voice 0 with the usual 400-sample gap,
// although six more voices are free.
TEST(KeyboardPolyphony, FewerVoicesInUseStealSooner)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(8).c_str()));
    rig.set("polyphony", 0);  // two voices in use
    rig.run(1024, {on(0, 60), on(0, 62), on(500, 64)});
    const std::vector<GateEdge> expected = {{0, 16, 1.0f}, {1, 16, 1.0f}, {0, 500, 0.0f}, {0, 900, 1.0f}};
    EXPECT_EQ(rig.gateEdges(), expected);
}

// A polyphony of 100 on a two-voice keyboard behaves like 2: the third note still steals instead
// of finding a third voice.
TEST(KeyboardPolyphony, PolyphonyAboveTheCapacityServesEveryVoiceAndNoMore)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(2).c_str()));
    rig.set("polyphony", 100);
    rig.run(1024, {on(0, 60), on(0, 62), on(500, 64)});
    const std::vector<GateEdge> expected = {{0, 16, 1.0f}, {1, 16, 1.0f}, {0, 500, 0.0f}, {0, 900, 1.0f}};
    EXPECT_EQ(rig.gateEdges(), expected);
}

// Builds a voice group whose records each point at the counter, with the counter pointing at the
// mono state. Dispatch kind 6 hands the group to the keyboard before any note is played.
TEST(KeyboardTimeSaver, NoteWakesItsVoiceRecordAndTheGroup)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    time_saver_state mono{};
    mono.hold = 4000;
    time_saver_voice_group group{};
    group.counter.limit = kTimeSaverVoiceRecords;
    group.counter.state = &mono;
    for (time_saver_state& record : group.records) {
        record.hold = 2000;
        record.parent = &group.counter;
    }
    // Two notes wake records 0 and 1 only; each woken record's countdown is loaded from its hold
    // of 2000, the counter counts 2, and the mono state wakes too.
    EXPECT_EQ(rig.record->dispatch(rig.record, 6, &group), 1);
    rig.run(128, {on(0, 60), on(0, 62)});
    EXPECT_EQ(group.records[0].awake, 1);
    EXPECT_EQ(group.records[1].awake, 1);
    EXPECT_EQ(group.records[2].awake, 0);
    EXPECT_EQ(group.records[1].countdown, 2000);
    EXPECT_EQ(group.counter.count, 2);
    EXPECT_EQ(mono.awake, 1);
}

// --- Channels ---

TEST(KeyboardChannel, ListensOnlyToItsChannel)
{
    // The fourth argument of on() is the 0-based channel, so the note sent on 0 is ignored and
    // only 62 on channel 2 plays, landing on voice 0.
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4, 3).c_str()));  // MIDI channel 3: status nibble 2
    EXPECT_EQ(rig.record->can_do(rig.record, 0), 3);
    EXPECT_EQ(rig.record->get_midi_channel(rig.record), 3);
    rig.run(256, {on(0, 60, 100, 0), on(0, 62, 100, 2)});
    const std::vector<GateEdge> expected = {{0, 16, 1.0f}};
    EXPECT_EQ(rig.gateEdges(), expected);
    EXPECT_FLOAT_EQ(rig.pitch(0)[100], 2 * kSemitone);
}

TEST(KeyboardChannel, AutoChannelFollowsTheStateAndItsOmniFlag)
{
    // Auto channel answers can_do with the state's 0-based channel plus one (5 gives 6), and 17
    // once omni is set. After that a note on channel 9 opens the gate.
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4, 0).c_str()));
    midi_state_set_channel(rig.midi, 5);
    rig.record->dispatch(rig.record, 0, rig.midi, 0);
    EXPECT_EQ(rig.record->can_do(rig.record, 0), 6);
    midi_state_set_omni(rig.midi, true);
    rig.record->dispatch(rig.record, 0, rig.midi, 0);
    EXPECT_EQ(rig.record->can_do(rig.record, 0), 17);
    rig.run(256, {on(0, 60, 100, 9)});
    EXPECT_EQ(rig.gate(0)[200], 1.0f);
}

TEST(KeyboardChannel, SetChannelMovesTheSlotReference)
{
    // The channel slot is referenced during processing, hence the run before the check. Moving to
    // channel 8 drops slot 2's count to 0, clears its pointer and takes slot 7.
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4, 3).c_str()));
    rig.run(128);
    ASSERT_EQ(rig.midi->reference_counts[2], 1);
    EXPECT_EQ(rig.record->set_midi_channel(rig.record, 8), 0);
    EXPECT_EQ(rig.midi->reference_counts[2], 0);
    EXPECT_EQ(rig.midi->channels[2], nullptr);
    EXPECT_EQ(rig.midi->reference_counts[7], 1);
    EXPECT_EQ(rig.record->get_midi_channel(rig.record), 8);
    // Out-of-range channels are ignored.
    rig.record->set_midi_channel(rig.record, 0);
    rig.record->set_midi_channel(rig.record, 18);
    EXPECT_EQ(rig.record->get_midi_channel(rig.record), 8);
    // The note on 0-based channel 7 opens a gate, so the new slot is really listened to.
    rig.run(256, {on(128, 60, 100, 7)});
    EXPECT_EQ(rig.gate(0)[300], 1.0f);
}

TEST(KeyboardChannel, ChannelOneCountsAsAutoUnlessTheHandlingFieldIsOne)
{
    // The handling field here is 1024, not 1, so channel 1 acts as auto and follows the state's
    // channel 4 to answer 5. Without a rig, the record and state are freed by hand.
    module_record* record = tinewood_pm_polyvkey_new("48000 1024 1 1 4 kb");
    midi_input_state* midi = midi_state_new();
    midi_state_set_channel(midi, 4);
    record->dispatch(record, 0, midi, 0);
    EXPECT_EQ(record->can_do(record, 0), 5);
    module_free_tree(record);
    midi_state_free(midi);
}

TEST(KeyboardChannel, WithoutAMidiStateTheOutletsAreSilent)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(2).c_str()));
    rig.run(128, {on(0, 60)});
    // Buffer 1 is pre-filled with 5 so the check proves that processing with a null MIDI state
    // writes zeros rather than leaving the buffer alone.
    rig.buffers[1].assign(kSubBlock, 5.0f);
    rig.record->dispatch(rig.record, 0, static_cast<midi_input_state*>(nullptr), 0);
    rig.record->process(rig.record, kSubBlock);
    for (float sample : rig.buffers[1])
        EXPECT_EQ(sample, 0.0f);
}

// Init text outside what exists: the channel is held to 0..17, the voice count to 1..128.
struct InitCase {
    // The expected can_do(0) answer and output count. Outputs come three to a voice: 4 voices give
    // 12, 500 is held to 128 and gives 384, and 0, -3 or empty text leave one voice with 3.
    const char* text;
    int canDo;
    int outputs;
};

class InitText : public ::testing::TestWithParam<InitCase> {};

TEST_P(InitText, IsHeldToWhatExists)
{
    const InitCase& c = GetParam();
    KeyboardRig rig(tinewood_pm_polyvkey_new(c.text));
    ASSERT_NE(rig.record, nullptr);
    EXPECT_EQ(rig.record->can_do(rig.record, 0), c.canDo);
    EXPECT_EQ(rig.record->output_count, c.outputs);
    // Omni is set so the note plays whatever channel the clamping chose.
    midi_state_set_omni(rig.midi, true);
    rig.run(256, {on(0, 60)});
    EXPECT_EQ(rig.gate(0)[200], 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Keyboard, InitText,
                         ::testing::Values(InitCase{"48000 1 1 99 4 kb", 17, 12}, InitCase{"48000 1 1 17 4 kb", 17, 12},
                                           InitCase{"48000 1 1 -7 4 kb", 1, 12},
                                           InitCase{"48000 1 1 1 500 kb", 1, 384},
                                           InitCase{"48000 1 1 1 -3 kb", 1, 3}, InitCase{"48000 1 1 1 0 kb", 1, 3},
                                           InitCase{"", 1, 3}),
                         [](const ::testing::TestParamInfo<InitCase>& info) { return case_names::fromText(info.param.text, info.index); });

// --- Pitch table ---

TEST(KeyboardPitchTable, NoteEventSetsThePitchOfOneNote)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    // A pitch-table entry for note 60 replaces its pitch with 0.25, and the note played after it
    // at sample 10 uses that value.
    rig.run(256, {{0, 0xF0, 0x80, 60, 0.25f}, on(10, 60)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[100], 0.25f);
}

TEST(KeyboardPitchTable, TakesOnlyNotesAndFiniteValues)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    // Each entry is refused for its own reason: notes 200 and 128 lie outside 0..127, 62 and 64
    // carry NaN and infinity, and 65 comes with 0x81 instead of 0x80. Notes 62, 64 and 65
    // therefore keep their default pitches.
    rig.run(256, {{0, 0xF0, 0x80, 200, 0.5f},
                  {0, 0xF0, 0x80, 128, 0.5f},
                  {0, 0xF0, 0x80, 62, NAN},
                  {0, 0xF0, 0x80, 64, INFINITY},
                  {0, 0xF0, 0x81, 65, 0.5f},
                  on(10, 62),
                  on(10, 64),
                  on(10, 65)});
    EXPECT_FLOAT_EQ(rig.pitch(0)[100], 2 * kSemitone);
    EXPECT_FLOAT_EQ(rig.pitch(1)[100], 4 * kSemitone);
    EXPECT_FLOAT_EQ(rig.pitch(2)[100], 5 * kSemitone);
}

// --- Saved state ---

struct TuningCase {
    // The expected results: semitone and octave detune, and the fine remainder in octaves.
    const char* text;  // a version 1 parameter block body
    int semitone;
    int octave;
    double fine;
};

// What is left of the tuning after whole semitones: log2(hz / 440) - semitones / 12.
double fineOf(double hz, int semitones)
{
    // Example: 377 Hz is -2.68 semitones from 440, rounded to -3, so fine = log2(377/440) + 0.25,
    // about 0.027 octave.
    return std::log2(hz / 440.0) - semitones / 12.0;
}

class Version1Tuning : public ::testing::TestWithParam<TuningCase> {};

TEST_P(Version1Tuning, BecomesDetune)
{
    const TuningCase& c = GetParam();
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    std::istringstream text(c.text);
    // The version argument 1 selects the legacy conversion of tuning_int and tuning_dec into
    // detune.
    module_read_block(rig.record, text, "tinewood_pm_polyvkey", 1);
    EXPECT_EQ(rig.get("semitone_detune"), static_cast<float>(c.semitone));
    EXPECT_EQ(rig.get("octave_detune"), static_cast<float>(c.octave));
    EXPECT_NEAR(rig.get("tuning_fine"), c.fine, 1e-6);
    // The remainder is under half a semitone (1/24 octave) because the semitones are rounded to
    // the nearest one, for example 504.99 Hz gives 2 semitones and a fine of about 0.032.
    EXPECT_LT(std::fabs(rig.get("tuning_fine")), 1.0f / 24.0f);
    EXPECT_EQ(rig.get("tuning_note_ref"), 60.0f);
    EXPECT_EQ(rig.get("tuning_type"), 0.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, Version1Tuning,
    ::testing::Values(TuningCase{"tuning_int 466 tuning_dec 16 }", 1, 0, fineOf(466.16, 1)},
                      TuningCase{"tuning_int 440 tuning_dec 0 }", 0, 0, 0.0},
                      TuningCase{"tuning_int 415 tuning_dec 30 }", -1, 0, fineOf(415.30, -1)},
                      TuningCase{"tuning_int 377 }", -3, 0, fineOf(377.0, -3)},
                      TuningCase{"tuning_int 504 tuning_dec 99 }", 2, 0, fineOf(504.99, 2)},
                      TuningCase{"semitone_detune 12 tuning_int 466 tuning_dec 16 }", 1, 1, fineOf(466.16, 1)},
                      TuningCase{"semitone_detune 11 tuning_int 466 tuning_dec 16 }", 0, 1, fineOf(466.16, 1)},
                      TuningCase{"semitone_detune -12 octave_detune -3 tuning_int 415 tuning_dec 30 }", -1, -3,
                                 fineOf(415.30, -1)}),
                         [](const ::testing::TestParamInfo<TuningCase>& info) { return case_names::fromText(info.param.text, info.index); });

// An old semitone_detune adds to the converted semitones: 12 plus 1 gives 13, one octave and 1,
// while 11 plus 1 gives exactly one octave and 0 (see the cases above).
TEST(KeyboardState, Version1TuningOf466HzPlaysASharpAndShowsItsFrequency)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    RecordingListener listener(rig.record);
    std::istringstream text("tuning_int 466 tuning_dec 16 }");
    module_read_block(rig.record, text, "tinewood_pm_polyvkey", 1);
    // Each of these ids must be reported to the listener by the conversion.
    for (int id : {18, 16, 17, 13, 12, 20, 24})
        EXPECT_TRUE(listener.reported(id)) << id;
    rig.run(256, {on(0, 69)});
    // A (0.75 octave above middle C) at 466.16 Hz in place of 440 Hz.
    EXPECT_NEAR(rig.pitch(0)[200], 0.75 + std::log2(466.16 / 440.0), 1e-6);
    // The display shows the reference note (60 after the conversion): 261.6 Hz.
    EXPECT_EQ(rig.getById(20), 0.0f);
    // Ids 20 to 24 read as the digits 0, 2, 6, 1 and 6 of 0261.6, the reference note 60 shown with
    // only the fine tuning applied.
    EXPECT_EQ(rig.getById(21), 2.0f);
    EXPECT_EQ(rig.getById(22), 6.0f);
    EXPECT_EQ(rig.getById(23), 1.0f);
    EXPECT_EQ(rig.getById(24), 6.0f);
}

TEST(KeyboardState, Version2TextIsNotConverted)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    std::istringstream text("tuning_int 466 tuning_dec 16 semitone_detune 3 }");
    // Version 2 takes the text as written: semitone_detune stays 3 and the reference note keeps
    // 69.
    module_read_block(rig.record, text, "tinewood_pm_polyvkey", 2);
    EXPECT_EQ(rig.get("semitone_detune"), 3.0f);
    EXPECT_EQ(rig.get("tuning_note_ref"), 69.0f);
}

TEST(KeyboardState, WrittenTextLeavesOutTheLegacyAndDisplayParameters)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    std::ostringstream out;
    // Legacy tuning, polyphony and the current arpeggio step stay out of the written text, while
    // detune and every arpeggio step are written, under version 2.
    rig.record->write_parameters(rig.record, out, "  ");
    const std::string text = out.str();
    EXPECT_EQ(text.find("tuning_int"), std::string::npos);
    EXPECT_EQ(text.find("polyphony"), std::string::npos);
    EXPECT_EQ(text.find("arp_current_step"), std::string::npos);
    EXPECT_NE(text.find("semitone_detune"), std::string::npos);
    EXPECT_NE(text.find("arp_step_15"), std::string::npos);
    EXPECT_EQ(module_get_version(rig.record), 2);
}

TEST(KeyboardState, ResetWithANoteSoundingPanicsAtTheNextBlock)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    rig.run(128, {on(0, 60)});
    // The reset does not close the gate at once: it stays open to the end of the block already
    // rendered and drops at the first sample of the next run.
    rig.record->reset(rig.record);
    rig.run(128);
    EXPECT_EQ(rig.gate(0)[127], 1.0f);
    EXPECT_EQ(rig.gate(0)[128], 0.0f);
}

TEST(KeyboardState, FineTuningShowsTheReferenceFrequency)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    // Reference note 69 at the default tuning: 440.0 Hz.
    EXPECT_EQ(rig.getById(20), 0.0f);
    EXPECT_EQ(rig.getById(21), 4.0f);
    EXPECT_EQ(rig.getById(22), 4.0f);
    EXPECT_EQ(rig.getById(23), 0.0f);
    EXPECT_EQ(rig.getById(24), 0.0f);
    rig.set("tuning_fine", static_cast<float>(std::log2(442.36 / 440.0)));
    EXPECT_EQ(rig.getById(23), 2.0f);
    EXPECT_EQ(rig.getById(24), 4.0f);  // 442.36 rounds to 442.4
}

// --- Arpeggiator inside the keyboard ---

TEST(KeyboardArpeggiator, PlaysTheArpeggioOnTheVoices)
{
    KeyboardRig rig(tinewood_pm_polyvkey_new(line(4).c_str()));
    RecordingListener listener(rig.record);
    // The listener sees id 145 reported while the arpeggiator runs, and the step reads back as 1
    // afterwards.
    rig.set("arp_active", 1);
    rig.set("arp_sync", 0);
    // Switching the arpeggiator on clears every note, so the keys come one chunk later.
    rig.run(5120, {on(128, 48), on(128, 52)});
    // Steps 21 and 4841 samples after the keys (free clock at 48 kHz, rate 5); each note's gate
    // opens 16 samples after its step and the first ends two ticks before the second step.
    const std::vector<GateEdge> expected = {{0, 165, 1.0f}, {0, 4929, 0.0f}, {1, 4985, 1.0f}};
    // The keys at 128 give steps at 149 and 4969 and gates at 165 and 4985. The first gate ends at
    // 4929, 40 samples before the second step.
    EXPECT_EQ(rig.gateEdges(), expected);
    EXPECT_FLOAT_EQ(rig.pitch(0)[300], -1.0f);
    // The step order puts note 48 (-1 octave) on voice 0 and note 52 (-8 semitones) on voice 1.
    EXPECT_FLOAT_EQ(rig.pitch(1)[5000], -8 * kSemitone);
    EXPECT_EQ(rig.get("arp_current_step"), 1.0f);
    EXPECT_TRUE(listener.reported(145));
}

} // namespace

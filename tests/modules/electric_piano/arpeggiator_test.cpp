// PolyvkeyArpeggiator on its own at 48 kHz (note orders, octave ranges, pattern, clock, latch) and
// its note-hold routine.

#include "engine/module.h"
#include "modules/electric_piano/note_hold_stage.h"
#include "modules/electric_piano/polyvkey_arpeggiator.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 64;
// Free clock at arp_rate 5 and 48 kHz: a tick every 20 samples, a step every 241 ticks. Keys
// pressed at time 0 restart the clock, whose first tick (and step) comes 21 samples later.
constexpr int kFirstStep = 21;
constexpr int kStepLength = 4820;

struct Played {
    int time;
    int note;
    int velocity;
    bool operator==(const Played&) const = default;
};

void PrintTo(const Played& p, std::ostream* os)
{
    *os << "{" << p.time << ", " << p.note << ", " << p.velocity << "}";
}

// The arpeggiator with a bare owner module for its parameters, run block by block over a list of
// key events; collects its output with absolute times.
class ArpRig {
public:
    ArpRig() : owner(module_allocate(0)), arp(std::make_unique<PolyvkeyArpeggiator>())
    {
        module_init(owner, 0, 0);
        arp->initParameters(owner, kRate);
        arp->sync.setValue(0.0f);  // free clock unless a test asks for sync
    }
    ~ArpRig() { module_free_tree(owner); }

    void set(const char* name, float value)
    {
        parameter_node* node = module_find_parameter_by_name(owner, name);
        ASSERT_NE(node, nullptr) << name;
        node->parameter->setValue(value);
    }

    // Runs until `end`, feeding the keys (absolute times) and the pedal flag per block.
    void run(int end, const std::vector<NoteEvent>& keys, std::function<float(int)> sync = nullptr)
    {
        std::vector<float> syncBlock(kBlock, 0.0f);
        for (; now < end; now += kBlock) {
            std::vector<NoteEvent> block;
            for (const NoteEvent& key : keys)
                if (key.time >= now && key.time < now + kBlock)
                    block.push_back(key);
            if (sync)
                for (int i = 0; i < kBlock; ++i)
                    syncBlock[static_cast<std::size_t>(i)] = sync(now + i);
            std::int32_t cursor = 0;
            arp->process(block.data(), cursor, static_cast<std::int32_t>(block.size()), sync ? syncBlock.data() : nullptr,
                         now, kBlock, false);
            for (int i = 0; i < arp->outputCount; ++i)
                out.push_back({now + arp->output[i].time, arp->output[i].key, arp->output[i].velocity});
        }
    }

    std::vector<int> noteOns() const
    {
        std::vector<int> notes;
        for (const Played& p : out)
            if (p.velocity > 0)
                notes.push_back(p.note);
        return notes;
    }
    std::vector<int> noteOnTimes() const
    {
        std::vector<int> times;
        for (const Played& p : out)
            if (p.velocity > 0)
                times.push_back(p.time);
        return times;
    }

    module_record* owner;
    std::unique_ptr<PolyvkeyArpeggiator> arp;
    std::vector<Played> out;
    int now = 0;
};

NoteEvent key(int time, int note, int velocity = 100)
{
    return NoteEvent{time, note, velocity};
}

struct OrderCase {
    const char* name;
    std::map<std::string, float> parameters;
    std::vector<int> keys;
    int steps;
    std::vector<int> expected;  // notes started, in order
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoteOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(NoteOrders, PlayTheHeldNotesInOrder)
{
    const OrderCase& c = GetParam();
    ArpRig rig;
    for (const auto& [name, value] : c.parameters)
        rig.set(name.c_str(), value);
    std::vector<NoteEvent> keys;
    for (int note : c.keys)
        keys.push_back(key(0, note));
    rig.run(kFirstStep + (c.steps - 1) * kStepLength + 1, keys);
    EXPECT_EQ(rig.noteOns(), c.expected);
}

const OrderCase kOrderCases[] = {
    {"UpWithOneOctaveAbove", {{"arp_octave_range", 1}}, {48, 52}, 5, {48, 52, 60, 64, 48}},
    {"UpWithOneOctaveBelow", {{"arp_octave_range", 1}, {"arp_octave_span", 0}}, {48, 52}, 5, {36, 40, 48, 52, 36}},
    {"UpWithOctavesBothWays", {{"arp_octave_range", 1}, {"arp_octave_span", 2}}, {48}, 4, {36, 48, 60, 36}},
    {"UpWithTwoOctaves", {{"arp_octave_range", 2}}, {60}, 4, {60, 72, 84, 60}},
    {"Down", {{"arp_note_order", 1}}, {48, 52, 55}, 5, {55, 52, 48, 55, 52}},
    {"UpDown", {{"arp_note_order", 2}}, {48, 52, 55}, 7, {48, 52, 55, 52, 48, 52, 55}},
    {"UpDownRepeatingTheTurningNotes", {{"arp_note_order", 3}}, {48, 52, 55}, 8, {48, 52, 55, 55, 52, 48, 48, 52}},
    {"UpDownWithOneNoteRepeatsIt", {{"arp_note_order", 2}}, {60}, 3, {60, 60, 60}},
    {"UpDownRepeatingWithOneNoteRepeatsIt", {{"arp_note_order", 3}}, {60}, 3, {60, 60, 60}},
    {"ChordPlaysEveryHeldNoteAtEachStep", {{"arp_note_order", 4}, {"arp_octave_range", 1}}, {48, 52}, 2,
     {48, 52, 60, 64, 48, 52, 60, 64}},
    {"SilentOrderPlaysNothing", {{"arp_note_order", 5}}, {48, 52}, 4, {}},
    {"RestStepsAreSkipped", {{"arp_length", 3}, {"arp_step_2", 0}}, {48, 52}, 8, {48, 52, 48, 52, 48, 52}},
};

INSTANTIATE_TEST_SUITE_P(Arpeggiator, NoteOrders, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

TEST(ArpeggiatorTiming, FreeClockStepsEvery241TicksAndEndsNotesTwoTicksEarly)
{
    ArpRig rig;
    rig.run(kFirstStep + 2 * kStepLength + 1, {key(0, 48, 90), key(0, 52, 70)});
    EXPECT_FLOAT_EQ(rig.arp->tickLength, 20.0f);
    const std::vector<Played> expected = {
        {kFirstStep, 48, 90},
        {kFirstStep + kStepLength - 40, 48, 0},
        {kFirstStep + kStepLength, 52, 70},
        {kFirstStep + 2 * kStepLength - 40, 52, 0},
        {kFirstStep + 2 * kStepLength, 48, 90},
    };
    EXPECT_EQ(rig.out, expected);
}

TEST(ArpeggiatorTiming, LegatoStepsEndTheNoteAtTheNextStep)
{
    ArpRig rig;
    rig.set("arp_use_long_arp_step", 1);
    rig.run(kFirstStep + kStepLength + 1, {key(0, 48), key(0, 52)});
    const std::vector<Played> expected = {
        {kFirstStep, 48, 100}, {kFirstStep + kStepLength, 48, 0}, {kFirstStep + kStepLength, 52, 100}};
    EXPECT_EQ(rig.out, expected);
}

TEST(ArpeggiatorTiming, RateSetsTheTickLength)
{
    ArpRig rig;
    rig.set("arp_rate", 10);
    rig.run(kBlock, {});
    EXPECT_FLOAT_EQ(rig.arp->tickLength, 10.0f);
}

TEST(ArpeggiatorTiming, SyncClockStepsEverySixtyEdgesPerBeat)
{
    ArpRig rig;
    rig.set("arp_sync", 23);  // an eighth: 1/2 beat, 30 edges per step
    // Pulses of 10 samples every 20 samples, the first at 50.
    const auto pulses = [](int t) { return t >= 50 && (t - 50) % 20 < 10 ? 1.0f : 0.0f; };
    rig.run(1300, {key(0, 48), key(0, 52)}, pulses);
    // Without legato a step's note ends two edges before the next step.
    const std::vector<Played> expected = {{50, 48, 100}, {610, 48, 0}, {650, 52, 100}, {1210, 52, 0},
                                          {1250, 48, 100}};
    EXPECT_EQ(rig.out, expected);
}

TEST(ArpeggiatorPattern, FirstKeyOfANewPhraseStartsAtStepZero)
{
    ArpRig rig;
    rig.set("arp_length", 3);
    rig.set("arp_step_0", 0);
    // Steps 0..3 then 0: the rest at step 0 comes first and again after four steps.
    rig.run(kFirstStep + 5 * kStepLength + 1, {key(0, 60)});
    std::vector<int> expected;
    for (int s : {1, 2, 3})
        expected.push_back(kFirstStep + s * kStepLength);
    const std::vector<int> times = rig.noteOnTimes();
    ASSERT_EQ(times.size(), 4u);  // step 4 is step 0 again: a rest; step 5 is step 1
    EXPECT_EQ(std::vector<int>(times.begin(), times.begin() + 3), expected);
    EXPECT_EQ(rig.arp->currentStep, 1);
    EXPECT_EQ(rig.arp->displayedStep(), 1);

    // All keys up, then a new key: the pattern restarts.
    const int later = rig.now;
    rig.run(later + 128, {key(later, 60, 0)});
    EXPECT_EQ(rig.arp->displayedStep(), PolyvkeyArpeggiator::kNoStep);
    const int again = rig.now;
    rig.run(again + kFirstStep + kStepLength + 1, {key(again, 62)});
    EXPECT_EQ(rig.noteOnTimes().back(), again + kFirstStep + kStepLength);  // step 0 rests, step 1 plays
}

TEST(ArpeggiatorLatch, ReleasedKeysKeepPlayingAndANewChordReplacesThemInStep)
{
    ArpRig rig;
    rig.set("arp_latch", 1);
    rig.run(kFirstStep + 2 * kStepLength + 1, {key(0, 48), key(0, 52), key(100, 48, 0), key(100, 52, 0)});
    EXPECT_EQ(rig.noteOns(), (std::vector<int>{48, 52, 48}));
    // A new key after every key went up replaces the latched chord; the clock runs on.
    const int press = 10000;
    rig.run(kFirstStep + 4 * kStepLength + 1, {key(press, 55)});
    EXPECT_EQ(rig.noteOns(), (std::vector<int>{48, 52, 48, 55, 55}));
    EXPECT_EQ(rig.noteOnTimes()[3], kFirstStep + 3 * kStepLength);
    EXPECT_EQ(rig.arp->heldCount, 1);
}

TEST(ArpeggiatorLatch, WithoutLatchReleasedKeysStop)
{
    ArpRig rig;
    rig.run(kFirstStep + 2 * kStepLength + 1, {key(0, 48), key(0, 52), key(100, 48, 0), key(100, 52, 0)});
    EXPECT_EQ(rig.noteOns(), (std::vector<int>{48}));
    EXPECT_EQ(rig.arp->heldCount, 0);
}

TEST(ArpeggiatorState, ResetForgetsNotesButKeepsTheClockAndStep)
{
    ArpRig rig;
    rig.run(kFirstStep + kStepLength + 1, {key(0, 48), key(0, 52)});
    const float phase = rig.arp->phase;
    rig.arp->reset();
    EXPECT_EQ(rig.arp->heldCount, 0);
    EXPECT_EQ(rig.arp->held[48], 0);
    EXPECT_EQ(rig.arp->currentStep, 1);
    EXPECT_EQ(rig.arp->phase, phase);
    EXPECT_EQ(rig.arp->latchStage.keysDown, 0);
}

TEST(ArpeggiatorState, ParametersAreRegisteredInOrderWithTheirDefaults)
{
    ArpRig rig;
    std::vector<int> ids;
    for (parameter_node* node = rig.owner->parameters->first; node; node = node->next)
        ids.push_back(node->parameter->getId());
    std::vector<int> expected;
    for (int id = 120; id <= 135; ++id)
        expected.push_back(id);
    for (int id : {137, 138, 139, 140, 141, 143, 142, 144, 145})
        expected.push_back(id);
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(rig.owner->parameters->last->flags, 0x15);
    EXPECT_EQ(rig.arp->currentStepDisplay.getValue(), 16.0f);
    EXPECT_EQ(rig.arp->length.getValue(), 15.0f);
    EXPECT_EQ(rig.arp->octaveSpan.getValue(), 1.0f);
    EXPECT_FLOAT_EQ(rig.arp->rate.getValue(), 5.0f);
}

// --- The note-hold routine ---

struct Hold {
    NoteHoldStage stage{};
    std::int32_t cursor = 0;

    Hold() { stage.init(kRate); }

    std::vector<Played> run(bool hold, const std::vector<NoteEvent>& events, int blockStart, bool flush = false,
                            bool offBeforeRestrike = true, bool smooth = false)
    {
        cursor = 0;
        PolyvkeyArpeggiator::processInputEvents(stage, hold, events.data(), static_cast<std::int32_t>(events.size()),
                                                cursor, blockStart, kBlock, flush, offBeforeRestrike, smooth);
        std::vector<Played> out;
        for (int i = 0; i < stage.count; ++i)
            out.push_back({stage.events[i].time, stage.events[i].key, stage.events[i].velocity});
        return out;
    }
};

TEST(NoteHold, HoldKeepsReleasedNotesUntilItEnds)
{
    Hold h;
    EXPECT_EQ(h.run(true, {key(0, 60), key(10, 64), key(20, 60, 0), key(30, 64, 0)}, 0),
              (std::vector<Played>{{0, 60, 100}, {10, 64, 100}}));
    EXPECT_EQ(h.stage.state[60], kNoteHeld);
    EXPECT_EQ(h.stage.keysDown, 0);
    // Released at the block start, ascending, the most recent note last.
    EXPECT_EQ(h.run(false, {}, 64), (std::vector<Played>{{64, 60, 0}, {64, 64, 0}}));
    EXPECT_EQ(h.stage.lastNote, -1);
}

TEST(NoteHold, ReStrikeOfAHeldNoteGivesOffAndOnInOneSample)
{
    Hold h;
    h.run(true, {key(0, 60), key(20, 60, 0)}, 0);
    EXPECT_EQ(h.run(true, {key(70, 60, 80)}, 64), (std::vector<Played>{{70, 60, 0}, {70, 60, 80}}));
    EXPECT_EQ(h.stage.keysDown, 1);
}

TEST(NoteHold, SofterReStrikeIsSmoothedByTheAgeOfTheHeldNote)
{
    Hold h;
    // The note sounds for one second (48000 samples) before its soft re-strike.
    h.run(true, {key(0, 60, 100), key(20, 60, 0)}, 0);
    h.stage.age[60] = 48000;
    const auto out = h.run(true, {key(64, 60, 20)}, 64, false, false, true);
    ASSERT_EQ(out.size(), 1u);
    // D = 2^(-48000 / 96000) = 0.7071: 0.7071 x 100 + 0.2929 x 20 = 76.6.
    EXPECT_EQ(out[0].velocity, 76);
    // A louder re-strike passes unchanged.
    h.run(true, {key(128, 60, 0)}, 128);
    EXPECT_EQ(h.run(true, {key(192, 60, 120)}, 192, false, false, true)[0].velocity, 120);
}

TEST(NoteHold, NotesThatAreNotOffAgeUpToTheLimitAndOffNotesKeepTheirAge)
{
    Hold h;
    // Keys down, held and off spread over all 128 notes; a few start just below the limit.
    std::vector<NoteEvent> events;
    for (int note = 0; note < 128; note += 3)
        events.push_back(key(0, note));
    for (int note = 0; note < 128; note += 6)
        events.push_back(key(10, note, 0));
    h.run(true, events, 0);
    const auto limit = static_cast<std::int32_t>(h.stage.ageLimit());
    std::vector<std::int32_t> expected(128);
    for (int note = 0; note < 128; ++note) {
        const bool sounding = h.stage.state[note] != kNoteOff;
        h.stage.age[note] = note % 9 == 0 ? limit - 1 : (note % 11 == 0 ? limit : note);
        std::int32_t age = h.stage.age[note];
        for (std::int32_t samples : {5, kBlock - 5})
            age += sounding && age < limit ? samples : 0;
        expected[static_cast<std::size_t>(note)] = age;
    }
    // One event inside the block splits its ageing in two; the event is for a note outside the range.
    h.run(true, {key(69, 200)}, 64);
    EXPECT_EQ(std::vector<std::int32_t>(h.stage.age, h.stage.age + 128), expected);
}

TEST(NoteHold, RepeatedNoteOnOfADownKeyIsSwallowed)
{
    Hold h;
    EXPECT_EQ(h.run(false, {key(0, 60), key(5, 60, 90)}, 0), (std::vector<Played>{{0, 60, 100}}));
    EXPECT_EQ(h.stage.keysDown, 1);
}

TEST(NoteHold, EventsAtOrAfterTheBlockEndWait)
{
    Hold h;
    const std::vector<NoteEvent> events = {key(10, 60), key(64, 62)};
    h.cursor = 0;
    PolyvkeyArpeggiator::processInputEvents(h.stage, false, events.data(), 2, h.cursor, 0, kBlock, false, true, false);
    EXPECT_EQ(h.stage.count, 1);
    EXPECT_EQ(h.cursor, 1);
    PolyvkeyArpeggiator::processInputEvents(h.stage, false, events.data(), 2, h.cursor, 64, kBlock, false, true, false);
    EXPECT_EQ(h.stage.count, 1);
    EXPECT_EQ(h.stage.events[0].key, 62);
}

TEST(NoteHold, NeverWritesPastItsEventList)
{
    Hold h;
    // Every note held: pressed at 0, released at 1 while the hold is on.
    std::vector<NoteEvent> hold;
    for (int note = 0; note < 128; ++note)
        hold.push_back(key(0, note));
    for (int note = 0; note < 128; ++note)
        hold.push_back(key(1, note, 0));
    h.run(true, hold, 0);
    ASSERT_EQ(h.stage.keysDown, 0);
    ASSERT_EQ(h.stage.state[5], kNoteHeld);
    // A flush (128 releases), then 1000 strikes and releases under the hold: every strike after
    // the first of its note is a re-strike of a held note, two events each - far beyond the list.
    std::vector<NoteEvent> flood;
    for (int i = 0; i < 1000; ++i) {
        flood.push_back(key(100, i % 128));
        flood.push_back(key(100, i % 128, 0));
    }
    const auto out = h.run(true, flood, 64, true);
    EXPECT_EQ(h.stage.count, kNoteEventListLength);
    EXPECT_EQ(out.size(), static_cast<std::size_t>(kNoteEventListLength));
    // The fields behind the list are intact and the stage state follows every event.
    EXPECT_EQ(h.stage.lastNote, 999 % 128);
    EXPECT_EQ(h.stage.hold, 1);
    EXPECT_EQ(h.stage.keysDown, 0);
    EXPECT_FLOAT_EQ(h.stage.sampleRate, kRate);
    for (int note = 0; note < 128; ++note)
        ASSERT_EQ(h.stage.state[note], kNoteHeld) << note;
}

} // namespace

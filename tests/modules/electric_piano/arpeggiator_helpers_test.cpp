// The arpeggiator's held-note look-ups, its note-input record and the gate-edge tracker.

#include "engine/module.h"
#include "modules/electric_piano/gate_edge.h"
#include "modules/electric_piano/note_hold_stage.h"
#include "modules/electric_piano/polyvkey_arpeggiator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// One look-up case: the note asked for, the held table as note and velocity pairs, the octave
// range and span parameter values, and the expected answers of findHeldNoteByOctave and
// heldVelocity. In these cases span 0 searches only above, 1 only below and 2 both ways.
struct OctaveCase {
    int note;
    std::vector<std::pair<int, int>> held;  // note, velocity
    int range;
    int span;
    int byOctave;  // findHeldNoteByOctave
    int velocity;  // heldVelocity
    const char* name;
};

class ArpeggiatorHeldNotes : public ::testing::TestWithParam<OctaveCase> {};

// In OwnEntryFirst, findHeldNoteByOctave still answers 70 from the octave below, while
// heldVelocity answers the note's own 30. So only heldVelocity checks the note's own entry first.
TEST_P(ArpeggiatorHeldNotes, OwnEntryFirstThenTheNearestOctaveBelowBeforeAbove)
{
    const OctaveCase& c = GetParam();
    // A bare owner record with no ports; initParameters registers the arpeggiator's parameters on
    // it, and module_free_tree releases them at the end.
    module_record* owner = module_allocate(0);
    ASSERT_TRUE(module_init(owner, 0, 0));
    auto arp = std::make_unique<PolyvkeyArpeggiator>();
    arp->initParameters(owner, 44100.0f);
    // Clears the whole held table so that only the case's entries count.
    for (int& entry : arp->held)
        entry = 0;
    for (const auto& [note, velocity] : c.held)
        arp->held[note] = velocity;
    arp->octaveRange.setValue(static_cast<float>(c.range));
    arp->octaveSpan.setValue(static_cast<float>(c.span));
    EXPECT_EQ(arp->findHeldNoteByOctave(c.note), c.byOctave);
    EXPECT_EQ(arp->heldVelocity(c.note), c.velocity);
    module_free_tree(owner);
}

// A few cases read as follows. Note 5 has no octave below and span 1 looks only down, so nothing
// is found. From note 120 an octave up is 132, beyond 127, so it is not searched. In
// TwoOctavesBelow both entries are two octaves away and the one below wins. An entry of -5 counts
// as empty, so the search goes on to 72.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArpeggiatorHeldNotes,
    ::testing::Values(OctaveCase{60, {{48, 90}}, 1, 1, 90, 90, "OctaveBelowDownOnly"},
                      OctaveCase{60, {{48, 90}}, 1, 2, 90, 90, "OctaveBelowBothWays"},
                      OctaveCase{60, {{48, 90}}, 1, 0, 0, 0, "UpOnlyIgnoresBelow"},
                      OctaveCase{60, {{48, 70}, {72, 100}}, 1, 2, 70, 70, "BelowBeforeAbove"},
                      OctaveCase{60, {{48, 70}, {60, 30}}, 1, 2, 70, 30, "OwnEntryFirst"},
                      OctaveCase{60, {{48, 70}}, 0, 2, 0, 0, "RangeZero"},
                      OctaveCase{5, {{17, 50}}, 2, 1, 0, 0, "NoOctaveBelowNote5"},
                      OctaveCase{120, {{108, 50}}, 1, 0, 0, 0, "Note132IsBeyond127"},
                      OctaveCase{60, {{36, 40}, {84, 80}}, 2, 2, 40, 40, "TwoOctavesBelow"},
                      OctaveCase{60, {{48, -5}, {72, 64}}, 1, 2, 64, 64, "NegativeEntriesCountAsZero"}),
    [](const auto& info) { return std::string(info.param.name); });

// With 44.1 passed to init, every note's age starts at 441. clear releases the keys and the hold
// but leaves velocities, ages and the last note as they were.
TEST(ArpeggiatorNoteInput, InitSetsTheAgesFromTheScaleAndClearKeepsVelocitiesAndAges)
{
    auto input = std::make_unique<ArpeggiatorNoteInput>();
    input->init(44.1f);
    EXPECT_EQ(input->count, 0);
    EXPECT_EQ(input->lastNote, -1);
    EXPECT_EQ(input->keysDown, 0);
    EXPECT_EQ(input->hold, 0);
    for (int note = 0; note < 128; ++note) {
        EXPECT_EQ(input->state[note], kNoteOff);
        EXPECT_EQ(input->velocity[note], 0);
        EXPECT_EQ(input->age[note], 441);
    }
    input->state[60] = kNoteHeld;
    input->velocity[60] = 99;
    input->age[60] = 7;
    input->keysDown = 1;
    input->hold = 1;
    input->lastNote = 60;
    input->clear();
    EXPECT_EQ(input->state[60], kNoteOff);
    EXPECT_EQ(input->keysDown, 0);
    EXPECT_EQ(input->hold, 0);
    EXPECT_EQ(input->velocity[60], 99);
    EXPECT_EQ(input->age[60], 7);
    EXPECT_EQ(input->lastNote, 60);
}

} // namespace

// The gate-edge tracker through a gate that rises, stays, falls and stays low; NaN counts as low.
TEST(GateEdge, TellsEdgesFromLevels)
{
    // The thresholds come from the table: 0.1 stays low but 0.11 rises, and 0.5 stays high but
    // 0.05 falls, so rising and falling use different levels. Rising and Falling last one update,
    // after which the same level reads High or Low. A fall can follow a rise directly. NaN seen
    // from a rise reads as Falling.
    struct Step {
        float value;
        std::int32_t state;
    };
    const Step steps[] = {
        {0.0f, GateEdgeState::Low},     {0.1f, GateEdgeState::Low},      {0.11f, GateEdgeState::Rising},
        {1.0f, GateEdgeState::High},    {0.5f, GateEdgeState::High},     {0.05f, GateEdgeState::Falling},
        {0.0f, GateEdgeState::Low},     {0.0f, GateEdgeState::Low},      {1.0f, GateEdgeState::Rising},
        {0.0f, GateEdgeState::Falling}, {1.0f, GateEdgeState::Rising},   {std::nanf(""), GateEdgeState::Falling},
    };
    // A default-constructed tracker reads Low before any update.
    GateEdgeState gate;
    EXPECT_EQ(getGateEdgeState(gate), GateEdgeState::Low);
    int index = 0;
    for (const Step& step : steps) {
        updateGateEdgeState(gate, step.value);
        EXPECT_EQ(getGateEdgeState(gate), step.state) << "step " << index << ", value " << step.value;
        ++index;
    }
    // Raises the gate and then resets it, so that the next high must be reported as a fresh rising
    // edge.
    updateGateEdgeState(gate, 1.0f);
    resetGateEdgeState(gate);
    EXPECT_EQ(getGateEdgeState(gate), GateEdgeState::Low);
    updateGateEdgeState(gate, 1.0f);
    EXPECT_EQ(getGateEdgeState(gate), GateEdgeState::Rising) << "a reset gate sees the next high as an edge";
}

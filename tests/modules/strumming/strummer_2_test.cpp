// The second strummer: strumming commands in, string triggers, mutes and palm mute out on
// channel 7, at the times the speed, the speed keys and the pick spacing give; everything else
// passes through.

#include "modules/strumming/chord_detector.h"
#include "modules/strumming/strummer_2.h"
#include "tests/support/case_names.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// All frame times in the table follow from this rate. The 0.0125 s step of "strum_speed" 0.5 is
// 551.25 frames, but the expected times add a whole 551 per string, so the sixth string of a strum
// at 10 lands at 10 + 5 × 551 = 2765, not at 10 + 2756.25.
constexpr int kRate = 44100;
using Strummer = MidiRig<Pluckett2StrummerModule>;
using Id = Pluckett2StrummerModule::Id;

// The open strings' notes, string 0 first.
constexpr int kOpen[6] = {64, 59, 55, 50, 45, 40};

// One control change fed to the strummer on channel 7 (status 0xB6): the frame it is queued at,
// the controller that selects the command, and its value, which is the velocity in most rows.
struct Command {
    std::uint32_t time;
    int controller;
    int value;
};

// One row of the table: set-up, input and the exact output expected from it.
struct StrumCase {
    const char* name;
    std::vector<int> held;                     // strings fretted at time 0 (open notes, velocity 100)
    std::vector<std::pair<int, float>> settings;  // parameter id, value
    std::vector<int> keys;                     // speed keys held on channel 8 before the commands
    std::vector<Command> commands;
    std::vector<Ev> expected;                  // what the strummer itself wrote, in time order
};

// Lets gtest print a failing case by its name rather than as the raw bytes of the struct.
void PrintTo(const StrumCase& c, std::ostream* os)
{
    *os << c.name;
}

// Builds an expected control change on channel 7, where the strummer writes its string triggers
// (30 to 35), left-hand mutes (38 to 43), palm mute (36) and pick reports (53).
Ev cc(std::uint32_t t, int controller, int value)
{
    return {t, 0xB6, controller, value};
}

// All six strings lose their left-hand mute at t (the first strum of a fresh strummer).
std::vector<Ev> unmuteAll(std::uint32_t t)
{
    // String s's left-hand mute is controller 38 + s, so string 2 unmutes through controller 40
    // with value 0.
    std::vector<Ev> e;
    for (int s = 0; s < 6; ++s)
        e.push_back(cc(t, 38 + s, 0));
    return e;
}

// Takes the first list by value so it can append to its own copy and return it, leaving the
// caller's list as it was.
std::vector<Ev> join(std::vector<Ev> a, const std::vector<Ev>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every string index, for rows that fret all six open strings.
const std::vector<int> kAll = {0, 1, 2, 3, 4, 5};

// At 44100 Hz and "strum_speed" 0.5 strings are 0.0125 s = 551 frames apart.
const StrumCase kStrumCases[] = {
    {"mechanical down strum over six strings", kAll, {}, {}, {{10, 16, 100}},
     join(unmuteAll(10), {cc(10, 35, 100), cc(561, 34, 100), cc(1112, 33, 100), cc(1663, 32, 100),
                          cc(2214, 31, 100), cc(2765, 30, 100)})},
    {"mechanical up strum over six strings", kAll, {}, {}, {{0, 17, 90}},
     join(unmuteAll(0), {cc(0, 30, 90), cc(551, 31, 90), cc(1102, 32, 90), cc(1653, 33, 90), cc(2204, 34, 90),
                         cc(2755, 35, 90)})},
    {"two held strings play the strings between them", {1, 3}, {}, {}, {{0, 16, 64}},
     join(unmuteAll(0), {cc(0, 33, 64), cc(551, 32, 64), cc(1102, 31, 64)})},
    {"three adjacent low strings start at the lowest held", {3, 4, 5}, {}, {}, {{0, 17, 64}},
     join(unmuteAll(0), {cc(0, 33, 64), cc(551, 34, 64), cc(1102, 35, 64)})},
    {"bass exclusion keeps the strum above bass string A", kAll, {}, {}, {{0, 55, 1}, {0, 16, 64}},
     join(unmuteAll(0), {cc(0, 33, 64), cc(551, 32, 64), cc(1102, 31, 64), cc(1653, 30, 64)})},
    {"strum speed 1 puts every string on one frame", {0, 1}, {{Id::kStrumSpeedId, 1.0f}}, {}, {{5, 17, 64}},
     join(unmuteAll(5), {cc(5, 30, 64), cc(5, 31, 64)})},
    {"three strings that are not a low or high group strum the whole range", {0, 1, 3}, {}, {}, {{0, 16, 64}},
     join(unmuteAll(0), {cc(0, 35, 64), cc(551, 34, 64), cc(1102, 33, 64), cc(1653, 32, 64), cc(2204, 31, 64),
                         cc(2755, 30, 64)})},
    {"speed key 5 gives 0.0512 s whatever the parameter", {0, 1}, {{Id::kStrumSpeedId, 1.0f}}, {5}, {{0, 17, 64}},
     join(unmuteAll(0), {cc(0, 30, 64), cc(2257, 31, 64)})},
    {"speed key 9 lifts the speed to 0.8", {0, 1}, {}, {9}, {{0, 17, 64}},
     join(unmuteAll(0), {cc(0, 30, 64), cc(35, 31, 64)})},
    {"velocity shortens the step by strum_velo_mod", {0, 1}, {{Id::kStrumVeloModId, 1.0f}}, {}, {{0, 17, 127}},
     join(unmuteAll(0), {cc(0, 30, 127), cc(275, 31, 127)})},
    {"palm-muted chug on three low strings", {3, 4, 5}, {}, {}, {{0, 18, 100}},
     join(unmuteAll(0), {cc(0, 36, 1), cc(0, 35, 100), cc(551, 34, 100), cc(1102, 33, 90)})},
    {"soft chug plays two strings", {3, 4, 5}, {}, {}, {{0, 18, 64}},
     join(unmuteAll(0), {cc(0, 36, 1), cc(0, 35, 64), cc(551, 34, 64)})},
    {"chug with nothing held plays strings 4 and 3", {}, {}, {}, {{0, 18, 64}},
     join(unmuteAll(0), {cc(0, 36, 1), cc(0, 34, 64), cc(551, 33, 64)})},
    {"muted strum mutes every string and keeps it muted", {0, 1}, {}, {}, {{0, 16, 64}, {4000, 20, 64}},
     join(join(unmuteAll(0), {cc(0, 31, 64), cc(551, 30, 64)}),
          {cc(4000, 38, 1), cc(4000, 39, 1), cc(4000, 40, 1), cc(4000, 41, 1), cc(4000, 42, 1), cc(4000, 43, 1),
           cc(4000, 31, 64), cc(4551, 30, 64)})},
    {"palm up strum then a plain strum lifts the palm", {0, 1}, {}, {}, {{0, 19, 64}, {4000, 17, 64}},
     join(unmuteAll(0), {cc(0, 36, 1), cc(0, 30, 64), cc(551, 31, 64), cc(4000, 36, 0), cc(4000, 30, 64),
                         cc(4551, 31, 64)})},
    {"natural down strum peaks at position 4", kAll, {{Id::kStrumTypeId, 1.0f}}, {}, {{0, 16, 64}},
     join(unmuteAll(0), {cc(0, 35, 45), cc(551, 34, 64), cc(1102, 33, 45), cc(1653, 32, 16), cc(2204, 31, 2)})},
    {"natural muted up strum is softer and closer", kAll, {{Id::kStrumTypeId, 1.0f}}, {}, {{0, 21, 100}},
     {cc(468, 31, 1), cc(936, 32, 13), cc(1404, 33, 49), cc(1872, 34, 75), cc(2340, 35, 49)}},
    {"mute-all command mutes and strikes nothing", {0}, {}, {}, {{0, 16, 64}, {9000, 29, 0}},
     join(join(unmuteAll(0), {cc(0, 30, 64)}),
          {cc(9000, 38, 1), cc(9000, 39, 1), cc(9000, 40, 1), cc(9000, 41, 1), cc(9000, 42, 1), cc(9000, 43, 1)})},
    // The pick clock starts at 0 s, so a pick within the first step of a fresh strummer waits too.
    {"the first pick waits one step from the start", {0}, {}, {}, {{0, 28, 80}},
     {cc(0, 53, 0), cc(551, 38, 0), cc(551, 30, 80)}},
    {"picks closer than the step are moved later", kAll, {}, {}, {{1000, 24, 80}, {1100, 25, 80}},
     {cc(1000, 42, 0), cc(1000, 34, 80), cc(1000, 53, 4), cc(1100, 53, 3), cc(1551, 41, 0), cc(1551, 33, 80)}},
    {"a pick near position 0 without low strings takes the highest string", {0, 1}, {}, {}, {{1000, 28, 70}},
     {cc(1000, 38, 0), cc(1000, 30, 70), cc(1000, 53, 0)}},
    {"a pick looks down first", {0, 2}, {}, {}, {{1000, 26, 70}},
     {cc(1000, 38, 0), cc(1000, 30, 70), cc(1000, 53, 0)}},
    {"a pick looks up when nothing lower is held", {3}, {}, {}, {{1000, 27, 70}},
     {cc(1000, 41, 0), cc(1000, 33, 70), cc(1000, 53, 3)}},
    {"pick mute mode keeps a picked string muted and palm-muted", {0, 1, 4, 5}, {}, {},
     {{1000, 57, 1}, {1000, 58, 1}, {1000, 24, 70}},
     {cc(1000, 36, 1), cc(1000, 34, 70), cc(1000, 53, 4)}},
    {"bass picks take strings A and B and re-fret B", kAll, {}, {},
     {{0, 51, 5 + 16 * 4}, {0, 52, 47}, {1000, 22, 90}, {2000, 23, 90}},
     {{0, 0x94, 45, 0}, cc(1000, 43, 0), cc(1000, 35, 90), cc(1000, 53, 5), {2000, 0x94, 47, 64},
      cc(2000, 42, 0), cc(2000, 34, 90), cc(2000, 53, 4)}},
    {"bass strings already set change nothing", kAll, {}, {}, {{0, 51, 5 + 16 * 5}}, {}},
    {"string messages set the string's mutes and pass on", {0}, {}, {}, {{0, 32, 50}, {0, 46, 1}},
     {cc(0, 40, 0), cc(0, 32, 50), cc(0, 46, 1)}},
    {"two strums within 0.08 s leave the later triggers at the louder velocity", {0, 1}, {}, {},
     {{0, 17, 100}, {1000, 17, 50}},
     join(unmuteAll(0), {cc(1000, 30, 100), cc(1551, 31, 100)})},
    {"cancel removes the triggers still to come", kAll, {}, {}, {{0, 16, 64}, {600, 54, 0}},
     join(unmuteAll(0), {cc(0, 35, 64), cc(551, 34, 64)})},
};

// Gives each case a test name built by case_names::fromText from the row's text and its index in
// the table.
std::string strumCaseName(const ::testing::TestParamInfo<StrumCase>& info)
{
    return case_names::fromText(info.param.name, info.index);
}

// Fixture without state: each case builds its rig inside the test body.
class StrumCommands : public ::testing::TestWithParam<StrumCase> {};

// What the strummer wrote itself: the output without the chord notes and keys that passed through.
std::vector<Ev> written(const std::vector<Ev>& out)
{
    // Only note-ons at frame 0 with velocity 100 are dropped, which is exactly how the test feeds
    // held strings and speed keys; the bass-pick row's note at frame 0 has velocity 0 and so stays
    // in the compared output.
    std::vector<Ev> result;
    for (const Ev& e : out)
        if (!(e.time == 0 && e.data2 == 100 && (e.status & 0xF0) == 0x90))
            result.push_back(e);
    return result;
}

// Feeds a row in a fixed order: parameters first, then held strings, speed keys and commands, so
// the first strum already sees its settings, chord and keys.
TEST_P(StrumCommands, WriteTheStringMessagesAtTheirTimes)
{
    const StrumCase& c = GetParam();
    // A new rig for every row: the strummer keeps its unmute state and a pick clock between
    // commands, and the rows on the first strum and the first pick depend on starting fresh.
    Strummer rig("", kRate, 64);
    for (const auto& [id, value] : c.settings)
        rig.set(id, value);
    // String s goes on channel s + 1 (status 0x90 + s) with its open note, so string 3 sounds note
    // 50 on channel 4.
    for (int s : c.held)
        rig.in().addEvent(0, static_cast<std::uint8_t>(0x90 + s), static_cast<std::uint8_t>(kOpen[s]), 100);
    // Speed keys go on channel 8 (status 0x97); key 5's 0.0512 s is 2257.9 frames and its row
    // expects 2257, and key 9 gives its row's 35-frame step.
    for (int k : c.keys)
        rig.in().addEvent(0, 0x97, static_cast<std::uint8_t>(k), 100);
    for (const Command& command : c.commands)
        rig.in().addEvent(command.time, 0xB6, static_cast<std::uint8_t>(command.controller),
                          static_cast<std::uint8_t>(command.value));
    // One run of 10000 frames reaches the latest command at 9000 and every trigger spaced out
    // after the commands, the last at 4551.
    rig.run(10000);
    // Compared as whole ordered lists, so a missing, extra or reordered message fails the row.
    EXPECT_EQ(written(rig.outEvents()), c.expected);
}

// Runs every row of kStrumCases as its own test under the Table prefix.
INSTANTIATE_TEST_SUITE_P(Table, StrumCommands, ::testing::ValuesIn(kStrumCases), strumCaseName);

TEST(SecondStrummer, EverythingButTheCommandsPassesThroughUnchanged)
{
    Strummer rig("", kRate, 64);
    // The list mixes note-ons, other channels' controllers, pitch bend, pressure, clock, a
    // note-off and channel 7 controllers that are not commands; the expectation is this same list,
    // so nothing is dropped, changed or reordered.
    const std::vector<Ev> passing = {
        {0, 0x90, 64, 100},  {1, 0xB0, 7, 90},   {2, 0xE2, 0, 80},   {3, 0xB6, 15, 5},  {4, 0xB6, 36, 1},
        {5, 0xB6, 40, 1},    {6, 0xB6, 50, 2},   {7, 0xB6, 53, 3},   {8, 0xB6, 56, 1},  {9, 0xB6, 99, 4},
        {10, 0x97, 2, 100},  {11, 0xB0, 1, 64},  {12, 0xD6, 30, 0},  {13, 0xF8, 0, 0},  {14, 0x85, 40, 64},
    };
    for (const Ev& e : passing)
        rig.in().addEvent(e.time, static_cast<std::uint8_t>(e.status), static_cast<std::uint8_t>(e.data1),
                          static_cast<std::uint8_t>(e.data2));
    rig.in().addEvent(64, 0x90, 60, 100);  // after the block: not taken
    // A 64-frame block covers frames 0 to 63, so the note-on queued at 64 is left in the input and
    // missing from the output.
    rig.run(64);
    EXPECT_EQ(rig.outEvents(), passing);
}

// Which controllers the strummer takes depends on the linked detector's playing mode; changing
// that mode after linking changes what the next block takes.
TEST(SecondStrummer, AGuitarModeDetectorTakesTheModulationControllersAndKeyboardModePassesThem)
{
    Strummer rig("", kRate, 64);
    MidiRig<Pluckett2ChordDetectorModule> detector("", kRate, 64);
    // Code 17 links a detector record and returns 1; a null record returns 0 and leaves the link
    // already made in place.
    EXPECT_EQ(rig.dispatch(17, detector.record()), 1);
    EXPECT_EQ(rig.dispatch(17, static_cast<module_record*>(nullptr)), 0);
    rig.set(Id::kModCtrl1TypeId, 1.0f);  // pitch bend
    rig.set(Id::kModCtrl1TargetId, 3.0f);  // strum speed
    // Each call queues a mod wheel on channel 1, a full pitch bend (both data bytes 127) and
    // channel pressure, runs one block and returns what came out.
    const auto feed = [&rig] {
        rig.in().addEvent(0, 0xB0, 1, 64);
        rig.in().addEvent(1, 0xE0, 127, 127);
        rig.in().addEvent(2, 0xD0, 10, 0);
        rig.run(64);
        return rig.outEvents();
    };
    // Keyboard mode: everything passes and no slot modulates.
    std::vector<Ev> out = feed();
    EXPECT_EQ(out.size(), 3u);
    EXPECT_EQ(rig.module().modulationAmount(3), 0.0f);

    detector.set(100, 1.0f);  // "playing_mode" Guitarist
    out = feed();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Ev{2, 0xD0, 10, 0}));  // no slot takes channel pressure
    // Bytes 127 and 127 make 16383, which is 8191 above the centre 8192; 0.00012208521 is 1 /
    // 8191, so a full bend gives an amount of 1.0 on target 3.
    EXPECT_NEAR(rig.module().modulationAmount(3), 8191.0f * 0.00012208521f, 1e-6f);
    // Only the target the slot points at moves; target 4 stays at 0.
    EXPECT_NEAR(rig.module().modulationAmount(4), 0.0f, 1e-9f);
    rig.set(Id::kModCtrl1TargetId, 4.0f);  // the even target subtracts from target 3
    // With the slot moved to target 4, the same full bend now reads close to −1 on target 3.
    EXPECT_LT(rig.module().modulationAmount(3), -0.99f);
}

// Changing slot 2's source writes neutral values for all three sources on channel 7 at frame 0:
// pressure 0, pitch bend at its centre (LSB 0, MSB 64, that is 8192) and controller 1 at 0.
TEST(SecondStrummer, ChangingASlotSourceResetsThePitchControllersOnChannel7)
{
    Strummer rig("", kRate, 64);
    rig.set(Id::kModCtrl2TypeId, 3.0f);
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0xD6, 0, 0}, {0, 0xE6, 0, 64}, {0, 0xB6, 1, 0}}));
}

// A pick held back past the end of its block is still written, at its frame beyond the block.
TEST(SecondStrummer, PicksMovedPastTheBlockLandBeyondItsEnd)
{
    Strummer rig("", kRate, 64);
    rig.set(Id::kStrumSpeedId, 0.0f);  // 0.1 s between picks
    for (int s : kAll)
        rig.in().addEvent(0, static_cast<std::uint8_t>(0x90 + s), static_cast<std::uint8_t>(kOpen[s]), 100);
    const auto triggers = [&rig] {
        std::vector<Ev> result;
        for (const Ev& e : rig.outEvents())
            if (e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35)
                result.push_back(e);
        return result;
    };
    // Command 24 picks string 4; in a fresh strummer the pick clock starts at 0, so it waits one
    // full step of 0.1 s, 4410 frames.
    rig.in().addEvent(0, 0xB6, 24, 80);
    rig.run(64);
    EXPECT_EQ(triggers(), (std::vector<Ev>{{4410, 0xB6, 34, 80}}));
    // The next pick may sound 0.2 s after the start, counted from this block's start at 64 frames.
    rig.in().addEvent(10, 0xB6, 25, 80);
    rig.run(64);
    EXPECT_EQ(triggers(), (std::vector<Ev>{{8756, 0xB6, 33, 80}}));
}

} // namespace

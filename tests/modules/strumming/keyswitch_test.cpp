// The keyswitch modules: keys of the keyboard become strumming commands on channel 7, low keys move
// to channel 8, the played notes pass on; the playing-mode router with its loop player messages;
// the sorter that puts keyswitch notes behind the played notes of an instant.

#include "modules/strumming/keyswitch.h"
#include "modules/strumming/keyswitch_modes.h"
#include "tests/support/midi_rig.h"

#include "engine/module.h"
#include "parameters/enum_parameter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using First = MidiRig<PluckettKeyswitchModule>;
using Second = MidiRig<Pluckett2KeyswitchModule>;
using Mode = MidiRig<PluckettModeKeyswitchModule>;
using Sort = MidiRig<PluckettSortKeyswitchModule>;

// This is the status of a control change on MIDI channel 7 (0xB0 plus channel index 6), which is
// the channel every strumming command and flag is written on.
constexpr int kCommand = 0xB6;

// Sends a note-on on channel 1 with a default velocity of 90, the value that cmd expects to see
// copied into a command.
void press(CMidiEventBuffer& in, std::uint32_t t, int note, int velocity = 90)
{
    in.addEvent(t, 0x90, static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity));
}

void release(CMidiEventBuffer& in, std::uint32_t t, int note)
{
    // Sends a note-off on channel 1 with velocity 0.
    in.addEvent(t, 0x80, static_cast<std::uint8_t>(note), 0);
}

void control(CMidiEventBuffer& in, std::uint32_t t, int status, int number, int value)
{
    // Writes three raw bytes with any status, so this helper also feeds pitch bend, channel
    // pressure and notes into the table-driven cases.
    in.addEvent(t, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(number),
                static_cast<std::uint8_t>(value));
}

// --- Key → command tables ---

struct KeyCase {
    int key;
    std::vector<Ev> commands;  // what one press at time 3 with velocity 90 writes
};

std::string keyName(const testing::TestParamInfo<KeyCase>& info)
{
    // Produces parameter names such as "Key71".
    return "Key" + std::to_string(info.param.key);
}

class FirstKeyswitchKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(FirstKeyswitchKeys, APressWritesItsCommandOnTheSecondOutput)
{
    First rig;
    // Each case presses a single key at time 3; the first output must then stay empty, because a
    // keyswitch key is consumed rather than passed on.
    press(rig.in(), 3, GetParam().key);
    rig.run();
    EXPECT_EQ(rig.outEvents(2), GetParam().commands);
    EXPECT_TRUE(rig.outEvents(1).empty());  // keys are not passed on
}

Ev cmd(int number, int value = 90)
{
    // Builds a command at time 3. The value defaults to the press velocity of 90, while flags pass
    // 1 instead; key 76, for example, expects flag 55 set to 1 followed by command 22 carrying
    // velocity 90.
    return {3, kCommand, number, value};
}

// Keys 71 to 84 each map to a command. Key 71 sets only flag 56, keys 76 and 77 set flag 55 before
// their command, and keys 85 and 127 write nothing.
INSTANTIATE_TEST_SUITE_P(Table, FirstKeyswitchKeys,
                         testing::Values(KeyCase{71, {cmd(56, 1)}}, KeyCase{72, {cmd(16)}}, KeyCase{73, {cmd(18)}},
                                         KeyCase{74, {cmd(17)}}, KeyCase{75, {cmd(19)}},
                                         KeyCase{76, {cmd(55, 1), cmd(22)}}, KeyCase{77, {cmd(55, 1), cmd(23)}},
                                         KeyCase{78, {cmd(20)}}, KeyCase{79, {cmd(25)}}, KeyCase{80, {cmd(21)}},
                                         KeyCase{81, {cmd(26)}}, KeyCase{82, {cmd(29)}}, KeyCase{83, {cmd(27)}},
                                         KeyCase{84, {cmd(28)}}, KeyCase{85, {}}, KeyCase{127, {}}),
                         keyName);

class SecondKeyswitchKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(SecondKeyswitchKeys, APressWritesItsCommandOnTheFirstOutput)
{
    Second rig;
    press(rig.in(), 3, GetParam().key);
    rig.run();
    // Unlike the first module, the second writes its commands on output 1 and leaves output 2
    // empty.
    EXPECT_EQ(rig.outEvents(1), GetParam().commands);
    EXPECT_TRUE(rig.outEvents(2).empty());
}

// Two ranges are mapped, 24 to 39 and 72 to 84. Keys 34, 37, 38, 39 and 82 all set flag 57 and
// then write 29, while key 90, outside both ranges, writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondKeyswitchKeys,
    testing::Values(KeyCase{24, {cmd(16)}}, KeyCase{25, {cmd(18)}}, KeyCase{26, {cmd(17)}},
                    KeyCase{27, {cmd(55, 1), cmd(23)}}, KeyCase{28, {cmd(55, 1), cmd(22)}}, KeyCase{29, {cmd(24)}},
                    KeyCase{30, {cmd(20)}}, KeyCase{31, {cmd(25)}}, KeyCase{32, {cmd(21)}}, KeyCase{33, {cmd(26)}},
                    KeyCase{34, {cmd(57, 1), cmd(29)}}, KeyCase{35, {cmd(27)}}, KeyCase{36, {cmd(28)}},
                    KeyCase{37, {cmd(57, 1), cmd(29)}}, KeyCase{38, {cmd(57, 1), cmd(29)}},
                    KeyCase{39, {cmd(57, 1), cmd(29)}}, KeyCase{72, {cmd(16)}}, KeyCase{73, {cmd(18)}},
                    KeyCase{74, {cmd(17)}}, KeyCase{75, {cmd(55, 1), cmd(23)}}, KeyCase{76, {cmd(55, 1), cmd(22)}},
                    KeyCase{77, {cmd(24)}}, KeyCase{78, {cmd(20)}}, KeyCase{79, {cmd(25)}}, KeyCase{80, {cmd(21)}},
                    KeyCase{81, {cmd(26)}}, KeyCase{82, {cmd(57, 1), cmd(29)}}, KeyCase{83, {cmd(27)}},
                    KeyCase{84, {cmd(28)}}, KeyCase{90, {}}),
    keyName);

// --- Strum keys, cancels and flags ---

TEST(KeyswitchStrumKeys, ReleasingTheStrumKeyCancelsTheRestOfItsStrum)
{
    First rig;
    press(rig.in(), 0, 72, 90);
    release(rig.in(), 30, 72);
    rig.run();
    // The press writes 16 with its velocity, and releasing the same key at 30 writes controller 54
    // with value 0 as the cancel.
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{0, kCommand, 16, 90}, {30, kCommand, 54, 0}}));

    // A non-strum key in between takes the cancel away: its release does not cancel either.
    First other;
    press(other.in(), 0, 72, 90);
    // Because 72 is still held, the press of 79 is preceded by a cancel at time 5. After that,
    // neither release at 10 nor release at 12 writes anything.
    press(other.in(), 5, 79, 70);
    release(other.in(), 10, 72);
    release(other.in(), 12, 79);
    other.run();
    EXPECT_EQ(other.outEvents(2),
              (std::vector<Ev>{{0, kCommand, 16, 90}, {5, kCommand, 54, 0}, {5, kCommand, 25, 70}}));
}

TEST(KeyswitchStrumKeys, ANewCommandWhileAStrumKeyIsHeldIsPrecededByACancel)
{
    First first;
    press(first.in(), 0, 72, 90);
    // Key 73 arrives while 72 is down, so the cancel is written at the same instant as command 18
    // and ahead of it.
    press(first.in(), 8, 73, 80);
    first.run();
    EXPECT_EQ(first.outEvents(2),
              (std::vector<Ev>{{0, kCommand, 16, 90}, {8, kCommand, 54, 0}, {8, kCommand, 18, 80}}));

    // The second module's plain strums (24/72, 26/74) follow each other without a cancel.
    Second second;
    press(second.in(), 0, 24, 90);
    press(second.in(), 8, 26, 80);
    // Key 25, which maps to 18, is still preceded by a cancel, whereas 26 followed 24 without one.
    press(second.in(), 9, 25, 70);
    second.run();
    EXPECT_EQ(second.outEvents(1), (std::vector<Ev>{{0, kCommand, 16, 90},
                                                    {8, kCommand, 17, 80},
                                                    {9, kCommand, 54, 0},
                                                    {9, kCommand, 18, 70}}));
}

TEST(KeyswitchStrumKeys, FlagsFollowTheirKeysAndAreWrittenOnlyOnChange)
{
    First hold;
    press(hold.in(), 0, 71);
    // Pressing 71 again while the flag is already 1 changes nothing, so nothing is written for it.
    press(hold.in(), 4, 71, 60);  // again: no second controller 56
    press(hold.in(), 6, 76);
    // Flag 55 is already on from key 76, so key 77 writes only its command 23. No cancel comes
    // before 22 either, because 71 is not a strum key.
    press(hold.in(), 7, 77);
    // Key 77 still holds flag 55 when 76 is released, so the flag drops only at 11, when the last
    // of the two keys is let go.
    release(hold.in(), 9, 76);
    release(hold.in(), 11, 77);
    release(hold.in(), 20, 71);
    hold.run();
    EXPECT_EQ(hold.outEvents(2), (std::vector<Ev>{{0, kCommand, 56, 1},
                                                  {6, kCommand, 55, 1},
                                                  {6, kCommand, 22, 90},
                                                  {7, kCommand, 23, 90},
                                                  {11, kCommand, 55, 0},
                                                  {20, kCommand, 56, 0}}));

    Second mute;
    press(mute.in(), 0, 34);
    // Key 82 shares flag 57 with key 34, so its press writes only 29. The flag is cleared only at
    // 6, when both keys are up.
    press(mute.in(), 2, 82);
    release(mute.in(), 4, 34);
    release(mute.in(), 6, 82);
    mute.run();
    EXPECT_EQ(mute.outEvents(1), (std::vector<Ev>{{0, kCommand, 57, 1},
                                                  {0, kCommand, 29, 90},
                                                  {2, kCommand, 29, 90},
                                                  {6, kCommand, 57, 0}}));
}

// --- What passes, and on which channel ---

struct PassCase {
    const char* name;
    bool second;  // which module
    // When true, the octave parameter of the first module is switched on before the events arrive.
    bool eightVa;
    // When true, the module's on/off parameter is set to 0 before the events arrive.
    bool off;
    std::vector<Ev> in;
    std::vector<Ev> out;  // on the first output
};

// Lets gtest print a case by its name in failure messages instead of dumping the raw bytes of the
// struct.
void PrintTo(const PassCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeyswitchPassing : public testing::TestWithParam<PassCase> {};

template <typename Rig>
void runPassCase(Rig& rig, const PassCase& c)
{
    if (c.off)
        rig.set(KeyswitchModuleBase::kOnOffId, 0.0f);
    if (c.eightVa)
        rig.set(PluckettKeyswitchModule::kIs8vaId, 1.0f);
    rig.run();  // the octave change releases every note first
    for (const Ev& e : c.in)
        control(rig.in(), e.time, e.status, e.data1, e.data2);
    rig.run();
    // Only the events of this second run are expected on output 1; anything the parameter change
    // caused during the first run is not part of the comparison.
    EXPECT_EQ(rig.outEvents(1), c.out);
}

TEST_P(KeyswitchPassing, EventsLeaveOnTheirChannel)
{
    if (GetParam().second) {
        Second rig;
        runPassCase(rig, GetParam());
    } else {
        First rig;
        runPassCase(rig, GetParam());
    }
}

// Worked rows: note 5 keeps its number but moves from 0x90 to 0x97, while note 30 on channel 1 is
// dropped and 40 passes. With octave on, 30 becomes 42 and poly pressure on 60 becomes 72, but 116
// on channel 2 stays where it is. The reset controllers are passed and also copied seven channels
// higher, for instance B2 to B9. When the module is off, notes pass unchanged, yet pitch bend and
// controller 7 still move to channel 7.
const PassCase kPassCases[] = {
    {"LowKeyMovesToChannel8", false, false, false, {{0, 0x90, 5, 80}}, {{0, 0x97, 5, 80}}},
    {"LowKeyMovesToChannel8Second", true, false, false, {{0, 0x80, 22, 0}}, {{0, 0x87, 22, 0}}},
    {"NoteBelow40IsDropped", false, false, false, {{0, 0x90, 30, 80}, {1, 0x90, 40, 80}}, {{1, 0x90, 40, 80}}},
    {"EightVaLiftsANoteAbove40", false, true, false, {{0, 0x90, 30, 80}}, {{0, 0x90, 42, 80}}},
    {"EightVaLeavesTheTopOctave", false, true, false, {{0, 0x91, 116, 80}}, {{0, 0x91, 116, 80}}},
    {"EightVaLiftsPolyPressure", false, true, false, {{0, 0xA0, 60, 10}}, {{0, 0xA0, 72, 10}}},
    {"OtherChannelsKeysAreNotes", false, false, false, {{0, 0x92, 72, 80}}, {{0, 0x92, 72, 80}}},
    {"PitchBendMovesToChannel7", false, false, false, {{0, 0xE0, 0, 70}, {1, 0xD0, 40, 0}}, {{0, 0xE6, 0, 70}, {1, 0xD6, 40, 0}}},
    {"ModWheelMovesToChannel7", false, false, false, {{0, 0xB0, 1, 70}, {1, 0xB0, 2, 70}}, {{0, 0xB6, 1, 70}, {1, 0xB0, 2, 70}}},
    {"LowControllersMoveToChannel7Second", true, false, false, {{0, 0xB0, 2, 70}, {1, 0xB0, 16, 70}}, {{0, 0xB6, 2, 70}, {1, 0xB0, 16, 70}}},
    {"AllNotesOffAlsoOnChannel8", false, false, false, {{0, 0xB0, 123, 0}}, {{0, 0xB0, 123, 0}, {0, 0xB7, 123, 0}}},
    {"AllSoundOffAlsoOnChannel8Second", true, false, false, {{0, 0xB2, 120, 0}}, {{0, 0xB2, 120, 0}, {0, 0xB9, 120, 0}}},
    // Channels 10 to 16 have no channel seven higher: no program change is made of the copy.
    {"ResetOnChannel10IsNotRepeated", false, false, false, {{0, 0xB9, 123, 0}}, {{0, 0xB9, 123, 0}}},
    {"OffPassesNotesUnchanged", false, false, true, {{0, 0x90, 30, 80}, {1, 0x90, 72, 80}, {2, 0xE0, 0, 9}}, {{0, 0x90, 30, 80}, {1, 0x90, 72, 80}, {2, 0xE6, 0, 9}}},
    {"OffPassesNotesUnchangedSecond", true, false, true, {{0, 0x90, 24, 80}, {2, 0xB0, 7, 9}}, {{0, 0x90, 24, 80}, {2, 0xB6, 7, 9}}},
    {"PedalPassesWithHoldChord", true, false, false, {{0, 0xB0, 64, 127}}, {{0, 0xB0, 64, 127}}},
};

INSTANTIATE_TEST_SUITE_P(Table, KeyswitchPassing, testing::ValuesIn(kPassCases),
                         [](const testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

TEST(KeyswitchPassing, TheSecondModuleWritesFilteredEventsBeforeTheCommandsOfAnInstant)
{
    Second rig;
    // Both events fall at time 5, and even though 72 is added first, the played note 60 must come
    // out ahead of command 16.
    press(rig.in(), 5, 72, 90);
    press(rig.in(), 5, 60, 80);
    rig.run();
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{5, 0x90, 60, 80}, {5, kCommand, 16, 90}}));
}

TEST(KeyswitchPassing, AResetClearsTheKeysAndCancelsAHeldStrum)
{
    First rig;
    press(rig.in(), 0, 72);
    // Key 76 is pressed while strum key 72 is held, so after setting flag 55 it writes a cancel
    // before 22. The reset at 4 then clears flag 55 back to 0.
    press(rig.in(), 1, 76);
    control(rig.in(), 4, 0xB0, 123, 0);
    rig.run();
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{0, kCommand, 16, 90},
                                                 {1, kCommand, 55, 1},
                                                 {1, kCommand, 54, 0},
                                                 {1, kCommand, 22, 90},
                                                 {4, kCommand, 55, 0}}));
    // 76 cleared the strum-held flag, so the reset cancels nothing; with 72 last, it does.
    First strum;
    press(strum.in(), 0, 72);
    // All sound off (120) acts as a reset just as 123 does, and because 72 was the last key
    // pressed it also cancels the held strum.
    control(strum.in(), 4, 0xB0, 120, 0);
    strum.run();
    EXPECT_EQ(strum.outEvents(2), (std::vector<Ev>{{0, kCommand, 16, 90}, {4, kCommand, 54, 0}}));
}

// --- The sustain pedal and its behaviour choice ---

TEST(KeyswitchPedal, AltStrumTurnsThePedalIntoTheHoldCommand)
{
    First rig;
    rig.set(PluckettKeyswitchModule::kHoldPedalBehaviourId, 1.0f);  // "Alt Strum", pedal up: nothing
    // The behaviour is switched while the pedal is up, and the check comes before any run, so the
    // switch by itself writes nothing.
    EXPECT_TRUE(rig.outEvents(1).empty());
    rig.run();
    control(rig.in(), 2, 0xB0, 64, 127);
    control(rig.in(), 9, 0xB0, 64, 0);
    rig.run();
    EXPECT_TRUE(rig.outEvents(1).empty());
    // Under this behaviour the pedal is never passed on: going down writes flag 56 as 1, and
    // coming up writes it as 0, each at its own time.
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{2, kCommand, 56, 1}, {9, kCommand, 56, 0}}));
}

TEST(KeyswitchPedal, SwitchingTheBehaviourReportsThePedal)
{
    First rig;
    control(rig.in(), 0, 0xB0, 64, 127);  // down under "Hold Chord": passed on
    rig.run();
    // Clearing output 1 here means the checks that follow see only what the behaviour switch
    // writes.
    rig.out(1).clear();
    rig.set(PluckettKeyswitchModule::kHoldPedalBehaviourId, 1.0f);
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0xB0, 64, 0}}));
    // The switch is made while the pedal is down, and with no run in between it writes a pedal-up
    // on output 1 together with flag 56 on output 2.
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{0, kCommand, 56, 1}}));
    rig.out(1).clear();
    rig.out(2).clear();
    rig.set(PluckettKeyswitchModule::kHoldPedalBehaviourId, 0.0f);
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0xB0, 64, 0}}));  // 0 while down
    // Switching back clears flag 56 in the same way, again without waiting for a run.
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{0, kCommand, 56, 0}}));

    Second second;
    // The second module has never received a pedal event, so this rig starts with the pedal up.
    second.out(1).clear();
    second.set(Pluckett2KeyswitchModule::kHoldPedalBehaviourId, 1.0f);  // pedal up: nothing
    EXPECT_TRUE(second.outEvents(1).empty());
    second.set(Pluckett2KeyswitchModule::kHoldPedalBehaviourId, 0.0f);
    EXPECT_EQ(second.outEvents(1), (std::vector<Ev>{{0, 0xB0, 64, 127}}));  // 127 while up
}

TEST(KeyswitchPedal, ChangingTheOctaveReleasesEveryNoteAtTheNextBlock)
{
    First rig;
    rig.set(PluckettKeyswitchModule::kIs8vaId, 1.0f);
    rig.run();
    // Switching the octave on causes a single all-notes-off on output 1 at time 0 of the next
    // block. The following block is empty, which shows it is sent only once.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0xB0, 123, 0}}));
    rig.run();
    EXPECT_TRUE(rig.outEvents(1).empty());
}

// --- The link to a chord detector ---

class FakeDetector {
public:
    // A bare module record stands in for a detector. It gets its type name and an enum parameter
    // "playing_mode" with the items Keyboard, Guitarist and Loops, and mode chooses the item it
    // starts on.
    FakeDetector(const char* typeId, int mode) : record_(module_allocate(0))
    {
        module_init(record_, 0, 0);
        module_set_type_name(record_, typeId);
        this->mode.initWithItems(1, mode, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
        module_add_parameter(record_, &this->mode, 0);
    }
    // The record is freed together with its tree when the fake goes out of scope.
    ~FakeDetector() { module_free_tree(record_); }
    module_record* record() const { return record_; }
    EnumParameter mode;

private:
    module_record* record_;
};

TEST(KeyswitchLink, InKeyboardModeOfTheLinkedDetectorTheKeysAreNotes)
{
    FakeDetector other("pluckett_chord_detector", 0);
    FakeDetector detector("pluckett_2_chord_detector_x", 0);
    Second rig;
    // Dispatch 17 returns 0 for a record of another type and for null, and 1 only for the record
    // typed "pluckett_2_chord_detector_x".
    EXPECT_EQ(rig.dispatch(17, other.record()), 0);
    EXPECT_EQ(rig.dispatch(17, nullptr), 0);
    ASSERT_EQ(rig.dispatch(17, detector.record()), 1);
    press(rig.in(), 0, 72);
    press(rig.in(), 1, 30);  // an ordinary note below 40: dropped
    rig.run();
    // While the linked detector is in Keyboard mode, 72 passes as an ordinary note instead of
    // becoming command 16.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x90, 72, 90}}));

    // The mode is changed on the linked parameter without another dispatch, and the very next run
    // already turns 72 back into a command.
    detector.mode.setValue(1.0f);  // "Guitarist": keys again
    press(rig.in(), 0, 72);
    rig.run();
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, kCommand, 16, 90}}));
}

// --- Playing-mode keyswitch ---

std::vector<Ev> loopMessages(Mode& rig)
{
    // The messages for the loop player are written on the module's third output.
    return rig.outEvents(3);
}

TEST(ModeKeyswitchRouting, KeyboardGoesToOutput2AndTheOtherModesMoveTheLowOctaveUp)
{
    Mode keyboard;
    press(keyboard.in(), 0, 26);
    keyboard.run();
    // In Keyboard mode, note 26 reaches output 2 unchanged and output 1 stays empty.
    EXPECT_EQ(keyboard.outEvents(2), (std::vector<Ev>{{0, 0x90, 26, 90}}));
    EXPECT_TRUE(keyboard.outEvents(1).empty());

    Mode guitarist;
    guitarist.set(PluckettModeKeyswitchModule::kPlayingModeId, 1.0f);
    // This run lets the mode change take effect before any notes arrive.
    guitarist.run();
    press(guitarist.in(), 0, 26);
    press(guitarist.in(), 1, 37);
    guitarist.run();
    // In Guitarist mode, 26 is raised by 48 to 74, while 37 passes at its own pitch.
    EXPECT_EQ(guitarist.outEvents(1), (std::vector<Ev>{{0, 0x90, 74, 90}, {1, 0x90, 37, 90}}));
    EXPECT_TRUE(guitarist.outEvents(2).empty());
    EXPECT_TRUE(loopMessages(guitarist).empty());
}

class LoopsMode : public testing::Test {
protected:
    void SetUp() override
    {
        rig.set(PluckettModeKeyswitchModule::kPlayingModeId, 2.0f);
        rig.run();  // the mode change stops the loop once
        // The mode change writes a single 0xFC (MIDI Stop). The second run in SetUp then starts
        // every test from a quiet block.
        EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{0, 0xFC, 0, 0}}));
        rig.run();
    }
    Mode rig;
};

TEST_F(LoopsMode, AChordStartsTheLoopAndReleasingItStopsIt)
{
    press(rig.in(), 4, 52);
    press(rig.in(), 5, 55);  // a second chord key does not start it again
    release(rig.in(), 8, 52);
    release(rig.in(), 9, 55);
    rig.run();
    // The chord's first key writes 0xFA (MIDI Start). The loop stops only at 9, once the last
    // chord key has been released.
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{4, 0xFA, 0, 0}, {9, 0xFC, 0, 0}}));
    // All four chord note events are passed on output 1, as well as driving the loop.
    EXPECT_EQ(rig.outEvents(1).size(), 4u);
}

TEST_F(LoopsMode, WithThePedalDownTheLoopRunsUntilThePedalComesUpWithNoKeyHeld)
{
    control(rig.in(), 0, 0xB0, 64, 127);
    press(rig.in(), 2, 52);
    release(rig.in(), 4, 52);
    rig.run();
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{2, 0xFA, 0, 0}}));
    control(rig.in(), 3, 0xB0, 64, 0);
    rig.run();
    // The chord was released while the pedal was down, so the loop kept running until the pedal
    // came up in this block.
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{3, 0xFC, 0, 0}}));

    // The pedal coming up over a held chord leaves the loop to the chord's release.
    control(rig.in(), 0, 0xB0, 64, 127);
    press(rig.in(), 2, 52);
    control(rig.in(), 4, 0xB0, 64, 0);
    release(rig.in(), 6, 52);
    rig.run();
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{2, 0xFA, 0, 0}, {6, 0xFC, 0, 0}}));
}

TEST_F(LoopsMode, ALoopKeySelectsAndRestartsOrTakesBackAStopOfTheSameFrame)
{
    press(rig.in(), 0, 52);
    press(rig.in(), 10, 74);
    press(rig.in(), 20, 84);  // stop...
    press(rig.in(), 20, 83);  // ...taken back by the restart of loop 6
    press(rig.in(), 30, 73);  // swallowed
    rig.run();
    // 0xF3 is a song select, and here keys 74 and 83 select loops 1 and 6. At 10 the running loop
    // is restarted with Start after the select. At 20 the stop from 84 is cancelled out by 83, so
    // only the select is written, and 73 writes nothing at all.
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{0, 0xFA, 0, 0},
                                                  {10, 0xF3, 1, 0},
                                                  {10, 0xFA, 0, 0},
                                                  {20, 0xF3, 6, 0}}));
    // Loop keys are not passed on, so only the chord note appears on output 1.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x90, 52, 90}}));
    EXPECT_EQ(rig.module().loopRunning, 1);

    // Without a chord or a pending restart a loop key only selects.
    release(rig.in(), 0, 52);
    press(rig.in(), 2, 24);  // moved to 72: loop 0
    // Releasing the last chord key stops the loop at 0. Key 24 is raised by 48 to 72 and selects
    // loop 0, but no Start follows because no chord is held.
    rig.run();
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{0, 0xFC, 0, 0}, {2, 0xF3, 0, 0}}));
}

TEST_F(LoopsMode, ARisingControlEdgeStopsTheLoopAndReleasesThePedal)
{
    press(rig.in(), 0, 52);
    rig.run();
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{0, 0xFA, 0, 0}}));
    // Audio input 2 goes high from sample 20 to the end of the block, which gives one rising edge
    // at 20.
    for (int i = 20; i < 64; ++i)
        rig.audioIn(2)[static_cast<std::size_t>(i)] = 1.0f;
    rig.run();
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{20, 0xFC, 0, 0}}));
    // That edge writes the Stop and also a pedal-up on output 1, both at sample 20.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{20, 0xB0, 64, 0}}));
    rig.audioIn(2).assign(64, 1.0f);
    // The input was already high at the end of the last block, so a block that stays high gives no
    // edge.
    rig.run();  // still high: no new edge
    EXPECT_TRUE(rig.outEvents(1).empty());
    EXPECT_TRUE(loopMessages(rig).empty());
}

TEST_F(LoopsMode, ResetControllersClearTheKeysAndStopTheLoop)
{
    press(rig.in(), 0, 52);
    control(rig.in(), 3, 0xB0, 123, 0);
    rig.run();
    EXPECT_EQ(loopMessages(rig), (std::vector<Ev>{{0, 0xFA, 0, 0}, {3, 0xFC, 0, 0}}));
    // After the reset the chord key counts as released, so its held entry is 0.
    EXPECT_EQ(rig.module().held[52], 0);
}

// --- Sorting keyswitch ---

TEST(SortKeyswitch, KeyswitchNotesFollowThePlayedNotesOfTheirInstant)
{
    Sort rig;
    press(rig.in(), 100, 30);
    press(rig.in(), 100, 60);
    control(rig.in(), 100, 0xB0, 7, 100);
    press(rig.in(), 100, 72);
    press(rig.in(), 200, 20);
    rig.run(64);  // every event of the block is passed, whatever its time
    // At time 100, the played note 60 and the controller stay in their input order. The keyswitch
    // notes 30 and 72 come after them, still in the order they arrived, and the note at 200 forms
    // an instant of its own.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{100, 0x90, 60, 90},
                                                 {100, 0xB0, 7, 100},
                                                 {100, 0x90, 30, 90},
                                                 {100, 0x90, 72, 90},
                                                 {200, 0x90, 20, 90}}));
}

} // namespace

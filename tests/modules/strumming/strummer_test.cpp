// The strummer: chords in, timed right-hand triggers out. Strum direction and spacing, velocity
// shaping, ranges, single plucks, the bass pair and the pass-through of the guitar MIDI wire.

#include "modules/strumming/strummer.h"
#include "tests/support/midi_rig.h"

#include "parameters/enum_parameter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Sample rate for every rig: at "strum_speed" 0.5 a 0.0125 s step is 551 frames, the spacing most
// expectations here use.
constexpr int kRate = 44100;

using Strummer = MidiRig<PluckettStrummerModule>;

// Frets strings (index → note) on channels 1..6 at time 0.
void fret(CMidiEventBuffer& in, std::initializer_list<std::pair<int, int>> strings)
{
    // String i is fretted by a note-on on channel i + 1 (status 0x90 + i) with velocity 100, so
    // {2, 55} sends 0x92 55 100 at frame 0.
    for (auto [string, note] : strings)
        in.addEvent(0, static_cast<std::uint8_t>(0x90 + string), static_cast<std::uint8_t>(note), 100);
}

// The open strings in standard tuning: string 0 is the highest (64) and string 5 the lowest (40).
void fretAll(CMidiEventBuffer& in)
{
    fret(in, {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}, {5, 40}});
}

// Commands are control changes on channel 7 (status 0xB6): the controller picks the command, and
// the value is mostly the velocity.
void command(CMidiEventBuffer& in, std::uint32_t t, int cc, int value)
{
    in.addEvent(t, 0xB6, static_cast<std::uint8_t>(cc), static_cast<std::uint8_t>(value));
}

// One string trigger read back from the output: frame, string index and velocity; the defaulted ==
// lets whole lists be compared.
struct Trigger {
    std::uint32_t time;
    int string;
    int velocity;
    bool operator==(const Trigger&) const = default;
};

// Prints a trigger in gtest failure messages as {time, string, velocity}.
std::ostream& operator<<(std::ostream& out, const Trigger& t)
{
    return out << "{" << t.time << ", string " << t.string << ", v " << t.velocity << "}";
}

// Controllers 30 to 35 on channel 7 are the triggers of strings 0 to 5, so controller 34 with
// value 64 becomes {t, string 4, v 64}; every other message is skipped.
std::vector<Trigger> triggers(const std::vector<Ev>& events)
{
    std::vector<Trigger> result;
    for (const Ev& e : events)
        if (e.status == 0xB6 && e.data1 >= 30 && e.data1 <= 35)
            result.push_back({e.time, e.data1 - 30, e.data2});
    return result;
}

// A down strum starts on string 5, the lowest note, at the command's frame 10 and climbs one
// string every 551 frames, ending on string 0 at 10 + 5 × 551 = 2765.
TEST(StrummerStrums, ADownStrumRunsFromTheLowStringUpAtTheStrumStep)
{
    Strummer rig("", kRate, 64);
    fretAll(rig.in());
    command(rig.in(), 10, 16, 64);
    rig.run();
    // strum_speed 0.5: T = 0.0125 s, 551 samples at 44100 Hz.
    EXPECT_EQ(triggers(rig.outEvents()), (std::vector<Trigger>{{10, 5, 64}, {561, 4, 64}, {1112, 3, 64},
                                                               {1663, 2, 64}, {2214, 1, 64}, {2765, 0, 64}}));
}

// Under the first edition's rules the up strum's first string gets 114 from velocity 100, and the
// later strings fall by 5 each from 100 down to 80; the QX2 module keeps every string at the
// command's 100.
TEST(StrummerStrums, AnUpStrumRunsTheOtherWayAndAccentsItsFirstStringUnderFirstEditionRules)
{
    Strummer rig("", kRate, 64);
    fretAll(rig.in());
    command(rig.in(), 0, 17, 100);
    rig.run();
    EXPECT_EQ(triggers(rig.outEvents()), (std::vector<Trigger>{{0, 0, 114}, {551, 1, 100}, {1102, 2, 95},
                                                               {1653, 3, 90}, {2204, 4, 85}, {2755, 5, 80}}));

    MidiRig<PluckettStrummerModuleQX2> qx2("", kRate, 64);
    fretAll(qx2.in());
    command(qx2.in(), 0, 17, 100);
    qx2.run();
    for (const Trigger& t : triggers(qx2.outEvents()))
        EXPECT_EQ(t.velocity, 100) << t;
}

// Strum type 1 selects the natural strum: six strings are fretted but five triggers come out, with
// the peak of 64 on string 4 at frame 551 and 45 on both of its neighbours.
TEST(StrummerStrums, ANaturalDownStrumPeaksOnStringFourAndFadesTowardStringZero)
{
    Strummer rig("", kRate, 64);
    rig.set(PluckettStrummerModule::kStrumTypeId, 1.0f);
    fretAll(rig.in());
    command(rig.in(), 0, 16, 64);
    rig.run();
    // A Gaussian of width 1 around slot 4, scaled to the velocity; slot 0's nothing stays silent.
    EXPECT_EQ(triggers(rig.outEvents()),
              (std::vector<Trigger>{{0, 5, 45}, {551, 4, 64}, {1102, 3, 45}, {1653, 2, 16}, {2204, 1, 2}}));
}

// With only three strings held, the natural strum gives way to the mechanical one, and every
// trigger keeps the command's 80.
TEST(StrummerStrums, ANaturalStrumOverFewStringsIsMechanical)
{
    Strummer rig("", kRate, 64);
    rig.set(PluckettStrummerModule::kStrumTypeId, 1.0f);
    fret(rig.in(), {{1, 59}, {2, 55}, {3, 50}});
    command(rig.in(), 0, 16, 80);
    rig.run();
    for (const Trigger& t : triggers(rig.outEvents()))
        EXPECT_EQ(t.velocity, 80) << t;
    EXPECT_EQ(triggers(rig.outEvents()).size(), 6u);  // the whole range, held or not
}

// With "strum_velo_mod" at 3, velocity 64 leaves the 551-frame step as it is, 127 shortens it to
// 68 frames, and 0 stretches it to 4408, eight times 551.
TEST(StrummerStrums, VelocityChangesTheStepByStrumVeloMod)
{
    struct Case {
        int velocity;
        std::uint32_t step;
    };
    for (const Case c : {Case{127, 68}, Case{0, 4408}, Case{64, 551}}) {
        // A fresh rig per velocity, so no trigger of one case falls into the next.
        Strummer rig("", kRate, 64);
        rig.set(PluckettStrummerModule::kStrumVeloModId, 3.0f);
        fretAll(rig.in());
        command(rig.in(), 0, 16, c.velocity);
        rig.run();
        const std::vector<Trigger> t = triggers(rig.outEvents());
        // Asserted first, so a short list stops the case before t[1] is read.
        ASSERT_EQ(t.size(), 6u) << c.velocity;
        EXPECT_EQ(t[1].time - t[0].time, c.step) << c.velocity;
    }
}

// Calls process directly instead of run, so the cancel at 600 stays queued in the input while only
// the first 64 frames are processed.
TEST(StrummerStrums, TriggersBeyondTheBlockStayPendingUntilCancelled)
{
    Strummer rig("", kRate, 64);
    fretAll(rig.in());
    command(rig.in(), 0, 16, 64);
    command(rig.in(), 600, 54, 0);  // left unread: beyond the block
    // Processing 64 frames still writes all six triggers, the last at 2755, though only the first
    // lies inside the block.
    rig.record()->process(rig.record(), 64);
    EXPECT_EQ(triggers(rig.outEvents()).size(), 6u);
    // The engine carries the rest into the next blocks; a cancel at 600 removes the later ones.
    rig.out().removeEventsBefore(64);
    rig.in().removeEventsBefore(64);
    // 1024 frames reach the cancel at 536 and the one trigger due before it.
    rig.record()->process(rig.record(), 1024);
    // String 4's trigger (now at 487) was due before the cancel (536); the four after it are gone.
    const std::vector<Trigger> left = triggers(rig.outEvents());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0], (Trigger{487, 4, 64}));
}

// The range is read back through strumRange, with 64 and the case's bass flag, after the chord and
// commands have run.
TEST(StrummerRanges, FollowTheRangeChoicesHeldStringsAndTheBassSeparateFlag)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> held;
        int from, to;          // choice indexes
        int bassPair;          // CC 51 value, -1 none
        bool bassSeparate;
        // The expected lowest and highest string index of the range, both included: the full range
        // is 0 to 5.
        int lo, hi;
    };
    // In the bass rows the low nibble of command 51 is the first bass string: 0x54 gives first
    // bass 4 and a range ending at 3, and 0x52 gives first bass 2 and a range ending at 1.
    const Case cases[] = {
        {"full range", {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}, {5, 40}}, 0, 3, -1, false, 0, 5},
        {"From 4 To 2", {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}, {5, 40}}, 2, 2, -1, false, 1, 3},
        {"three middle strings", {{2, 55}, {3, 50}, {4, 45}}, 0, 3, -1, false, 2, 5},
        {"two strings", {{1, 59}, {3, 50}}, 0, 3, -1, false, 1, 3},
        {"bass separate, first bass 4", {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}, {5, 40}}, 0, 3, 0x54, true, 0, 3},
        {"bass separate, first bass 2", {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}, {5, 40}}, 0, 3, 0x52, true, 0, 1},
    };
    // Each case uses a fresh rig, so held strings and bass settings do not carry over.
    for (const Case& c : cases) {
        Strummer rig("", kRate, 64);
        rig.set(PluckettStrummerModule::kStrumFromId, static_cast<float>(c.from));
        rig.set(PluckettStrummerModule::kStrumToId, static_cast<float>(c.to));
        for (auto [string, note] : c.held)
            rig.in().addEvent(0, static_cast<std::uint8_t>(0x90 + string), static_cast<std::uint8_t>(note), 100);
        if (c.bassPair >= 0)
            command(rig.in(), 0, 51, c.bassPair);
        if (c.bassSeparate)
            command(rig.in(), 0, 55, 1);
        rig.run();
        // Both start at −1, so a call that leaves them unset fails both checks.
        int lo = -1;
        int hi = -1;
        rig.module().strumRange(64, c.bassSeparate, lo, hi);
        EXPECT_EQ(lo, c.lo) << c.name;
        EXPECT_EQ(hi, c.hi) << c.name;
    }
}

// Choosing "To 4" and then "From 3" would leave no strings, and the first edition replaces
// whichever choice came second.
TEST(StrummerRanges, AnEmptyRangeIsCorrectedInTheFirstEditionOnly)
{
    Strummer rig("", kRate, 64);
    rig.set(PluckettStrummerModule::kStrumToId, 0.0f);    // "To 4"
    rig.set(PluckettStrummerModule::kStrumFromId, 3.0f);  // "From 3": gives way to "From 4"
    // Index 3 was asked for, and index 2, "From 4", is stored because the later "From" choice
    // emptied the range.
    EXPECT_EQ(rig.module().strumFrom.store.value, 2);
    // For the alternate range the order is reversed, so the "To" choice is the one replaced, by
    // index 1, "To 3".
    rig.set(PluckettStrummerModule::kAltStrumFromId, 3.0f);
    rig.set(PluckettStrummerModule::kAltStrumToId, 0.0f);  // gives way to "To 3"
    EXPECT_EQ(rig.module().altStrumTo.store.value, 1);

    // QX2 stores the empty choice unchanged at index 3; the replacement happens only when the
    // index is read.
    MidiRig<PluckettStrummerModuleQX2> qx2("", kRate, 64);
    qx2.set(PluckettStrummerModule::kStrumToId, 0.0f);
    qx2.set(PluckettStrummerModule::kStrumFromId, 3.0f);
    EXPECT_EQ(qx2.module().strumFrom.store.value, 3);
    EXPECT_EQ(qx2.module().strumFromIndex(), 2);  // read as "From 4"
}

// A fresh strummer's first command 18, at frame 5, writes six unmutes (controllers 38 to 43, value
// 0) and then palm mute on (36, value 1), all at the command's frame.
TEST(StrummerMutes, CommandsAnnounceOnlyTheStatesThatChangeBeforeTheirTriggers)
{
    Strummer rig("", kRate, 64);
    fretAll(rig.in());
    command(rig.in(), 5, 18, 64);  // unmute all, palm on, down strum
    rig.run();
    std::vector<Ev> events = rig.outEvents();
    std::vector<Ev> states;
    for (const Ev& e : events)
        if (e.status == 0xB6 && e.data1 >= 36 && e.data1 <= 43)
            states.push_back(e);
    ASSERT_EQ(states.size(), 7u);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(states[static_cast<std::size_t>(i)], (Ev{5, 0xB6, 38 + i, 0}));
    EXPECT_EQ(states[6], (Ev{5, 0xB6, 36, 1}));
    // A second strum with the same states announces nothing new.
    command(rig.in(), 0, 18, 64);
    rig.run();
    for (const Ev& e : rig.outEvents())
        EXPECT_FALSE(e.data1 >= 36 && e.data1 <= 43 && e.status == 0xB6) << e;
}

// The chord note on channel 3, controller 53 and the pitch bend on channel 7 pass; command 52 is
// swallowed, and its 47 is kept as alternateNote.
TEST(StrummerPassThrough, CopiesTheChordAndUnconsumedHandMessagesAndSwallowsCommands)
{
    Strummer rig("", kRate, 64);
    rig.in().addEvent(3, 0x92, 55, 90);
    command(rig.in(), 4, 53, 2);
    command(rig.in(), 4, 52, 47);
    rig.in().addEvent(6, 0xE6, 0, 80);
    rig.run();
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{3, 0x92, 55, 90}, {4, 0xB6, 53, 2}, {6, 0xE6, 0, 80}}));
    EXPECT_EQ(rig.module().alternateNote, 47);
    // The bend bytes 0 and 80 make 80 × 128 = 10240, above the centre 8192, so the pitch-bend
    // source reads above 0.
    EXPECT_GT(rig.module().sources[PluckettStrummerModule::kPitchBend], 0.0f);
}

// String 2 holds 55, so the release of 56 on its channel leaves held[2] at 1.
TEST(StrummerChord, AReleaseOfAnotherNoteKeepsTheStringAndAllNotesOffReleasesEverything)
{
    Strummer rig("", kRate, 64);
    fretAll(rig.in());
    rig.in().addEvent(1, 0x82, 56, 0);
    rig.run();
    EXPECT_EQ(rig.module().held[2], 1);
    // Controller 123 on channel 3 releases all six strings, not only string 2.
    rig.in().addEvent(0, 0xB2, 123, 0);
    rig.run();
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(rig.module().held[i], 0) << i;
    // Only the controller itself went out: the release makes no messages of its own.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0xB2, 123, 0}}));
}

// Command 51 packs two string indexes: 0x35 has low nibble 5 and high nibble 3, giving first bass
// 5 and second bass 3.
TEST(StrummerBassPair, TakesItsStringsFromTheNibblesOfCommand51)
{
    Strummer rig("", kRate, 64);
    command(rig.in(), 0, 51, 0x35);
    rig.run();
    EXPECT_EQ(rig.module().bassFirst, 5);
    EXPECT_EQ(rig.module().bassSecond, 3);
    // 0x7F has nibbles 15 and 7, both past the last string 5, and both fields come out as 5.
    command(rig.in(), 0, 51, 0x7F);
    rig.run();
    EXPECT_EQ(rig.module().bassFirst, 5);
    EXPECT_EQ(rig.module().bassSecond, 5);
}

TEST(StrummerPlucks, ASecondPluckTooSoonWaitsOneStrumStepAndVelocityZeroStillPlucks)
{
    Strummer rig("", kRate, 64);
    for (int block = 0; block < 10; ++block)
        rig.run();  // past one strum step since creation
    fret(rig.in(), {{0, 64}, {1, 59}, {2, 55}, {3, 50}});
    command(rig.in(), 0, 24, 0);   // finger 4: the highest-index held string, 3
    command(rig.in(), 10, 28, 90); // finger 0: string 0, too soon
    rig.run();
    const std::vector<Trigger> t = triggers(rig.outEvents());
    ASSERT_EQ(t.size(), 2u);
    // Velocity 0 still plucks, coming out as velocity 1.
    EXPECT_EQ(t[0], (Trigger{0, 3, 1}));
    // The pluck at 10 comes only 10 frames after the one at 0, so it waits one full step and
    // sounds at 0 + 551.
    EXPECT_EQ(t[1], (Trigger{551, 0, 90}));
    // Each pluck reports its string at the command's own time.
    std::vector<Ev> reports;
    for (const Ev& e : rig.outEvents())
        if (e.status == 0xB6 && e.data1 == 53)
            reports.push_back(e);
    // The reports keep the command frames 0 and 10, although the second trigger sounds at 551.
    EXPECT_EQ(reports, (std::vector<Ev>{{0, 0xB6, 53, 3}, {10, 0xB6, 53, 0}}));
}

// Changing slot 1's source writes the three neutral controllers on channel 7 at frame 0.
TEST(StrummerParameters, ModeSourceChangesSendNeutralControllersAndCommand56MirrorsOnce)
{
    Strummer rig("", kRate, 64);
    rig.set(PluckettStrummerModule::kModCtrl1TypeId, 1.0f);
    EXPECT_EQ(rig.outEvents(),
              (std::vector<Ev>{{0, 0xD6, 0, 0}, {0, 0xE6, 0, 64}, {0, 0xB6, 1, 0}}));
    // Cleared so the next check sees only what command 56 produces.
    rig.out().clear();
    command(rig.in(), 0, 56, 1);
    rig.run();
    // Command 56 with value 1 sets both the mirror parameter and the alternateRange flag.
    EXPECT_EQ(rig.module().altRangeMirror.store.value, 1);
    EXPECT_TRUE(rig.module().alternateRange);
}

// Code 17 gives 0 for a null record and for another strummer's record, code 5 gives 0, and with no
// detector linked note mode stays off.
TEST(StrummerLinks, Code17LinksOnlyChordDetectors)
{
    Strummer rig("", kRate, 64);
    EXPECT_EQ(rig.dispatch(17, static_cast<module_record*>(nullptr)), 0);
    EXPECT_EQ(rig.dispatch(17, rig.record()), 0);  // a strummer is no detector
    EXPECT_EQ(rig.dispatch(5, rig.record()), 0);
    EXPECT_FALSE(rig.module().noteModeActive());
}

// A stand-in chord detector: a record of the detector's type id with its mode choice.
class FakeDetector {
public:
    // Builds a bare record that carries a type name and a single enum parameter with choices "0"
    // to "6", starting at mode; the type name and the parameter's name are what the link tests
    // vary between detector generations.
    FakeDetector(const char* typeId, const char* modeName, int mode) : record_(module_allocate(0))
    {
        module_init(record_, 0, 0);
        module_set_type_name(record_, typeId);
        this->mode.initWithItems(1, mode, modeName, "0", "1", "2", "3", "4", "5", "6", nullptr);
        module_add_parameter(record_, &this->mode, 0);
    }
    // The fake owns its record and frees the whole tree with it.
    ~FakeDetector() { module_free_tree(record_); }
    module_record* record() const { return record_; }
    // Public so a test can change the mode after the link is made.
    EnumParameter mode;

private:
    module_record* record_;
};

TEST(StrummerLinks, AGuitaristModeDetectorTakesThePitchControllersAsModulationSources)
{
    // The second-generation type name with "playing_mode" 1 links, and the pitch controllers then
    // feed the slots.
    FakeDetector detector("pluckett_2_chord_detector", "playing_mode", 1);  // "Guitarist"
    Strummer rig("", kRate, 64);
    ASSERT_EQ(rig.dispatch(17, detector.record()), 1);
    rig.set(PluckettStrummerModule::kModCtrl1TypeId, 1.0f);    // pitch bend
    rig.set(PluckettStrummerModule::kModCtrl1TargetId, 1.0f);  // velocity
    rig.run();
    rig.in().addEvent(0, 0xE6, 0x7F, 0x7F);
    rig.in().addEvent(0, 0xB6, 1, 90);
    rig.in().addEvent(0, 0xD6, 30, 0);
    rig.run();
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0xD6, 30, 0}}));  // pressure is no source here
    // The full bend drives target 1, velocity, to about 1.0, which lifts an accent of 64 to 127.
    EXPECT_NEAR(rig.module().modulationAmount(1), 1.0f, 1e-4f);
    EXPECT_EQ(rig.module().velocityForAccent(64), 127);
    // In "Keyboard" mode the detector plays notes: no modulation, note mode on.
    detector.mode.setValue(0.0f);
    EXPECT_FLOAT_EQ(rig.module().modulationAmount(1), 0.0f);
    EXPECT_TRUE(rig.module().noteModeActive());
}

TEST(StrummerLinks, AFirstGenerationDetectorInNotesModeSwitchesNoteMode)
{
    // The first-generation type name with "chord_mode" 6, "Notes", links as well.
    FakeDetector detector("pluckett_chord_detector", "chord_mode", 6);  // "Notes"
    MidiRig<PluckettStrummerModuleQX2Varik> rig("", kRate, 64);
    ASSERT_EQ(rig.dispatch(17, detector.record()), 1);
    // The empty blocks let more than one strum step pass since creation, so the pluck below is not
    // held back.
    for (int block = 0; block < 10; ++block)
        rig.run();
    // Note mode: command 23 in the pitch-order variant plucks the lowest note.
    fret(rig.in(), {{0, 64}, {2, 55}, {4, 45}});
    // Held notes are 64, 55 and 45 on strings 0, 2 and 4, so the lowest note, 45, is on string 4.
    command(rig.in(), 0, 23, 100);
    rig.run();
    const std::vector<Trigger> t = triggers(rig.outEvents());
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].string, 4);
}

TEST(StrummerPlucks, TheVariantsChooseFingersByPitchOrderOrTheNearestHeldString)
{
    struct Case {
        const char* variant;
        int command;
        int string;
    };
    // Held: strings 1 (59), 3 (50) and 4 (45).
    const Case cases[] = {
        {"base", 27, 1},      // finger 1 of three held strings: the lowest index
        {"base", 25, 3},      // finger 3: the middle one
        {"varik", 24, 3},     // finger 4: the second lowest note
        {"varik", 28, 1},     // finger 0: the highest note
        {"lomenor", 26, 1},   // finger 2: string 2 is free, the nearest below is 1
        {"lomenor", 28, 1},   // finger 0: nothing at or below 0, the nearest above is 1
    };
    // Each case builds a fresh rig of its variant; the generic lambda plays the same steps on any
    // of the three rig types and copies the output out before the rig is destroyed.
    for (const Case& c : cases) {
        std::vector<Ev> out;
        auto play = [&](auto& rig) {
            for (int block = 0; block < 10; ++block)
                rig.run();
            fret(rig.in(), {{1, 59}, {3, 50}, {4, 45}});
            command(rig.in(), 0, c.command, 100);
            rig.run();
            out = rig.outEvents();
        };
        // Compared as std::string, since comparing the char pointers would compare addresses, not
        // text.
        if (std::string(c.variant) == "base") {
            Strummer rig("", kRate, 64);
            play(rig);
        } else if (std::string(c.variant) == "varik") {
            MidiRig<PluckettStrummerModuleQX2Varik> rig("", kRate, 64);
            play(rig);
        } else {
            MidiRig<PluckettStrummerModuleQX2Lomenor> rig("", kRate, 64);
            play(rig);
        }
        const std::vector<Trigger> t = triggers(out);
        ASSERT_EQ(t.size(), 1u) << c.variant << " " << c.command;
        EXPECT_EQ(t[0].string, c.string) << c.variant << " " << c.command;
    }
}

TEST(StrummerStrums, ThePitchOrderVariantPlaysABassStrumOnCommand18)
{
    // Held strings are 0 to 4, and the highest index, 4, holds the lowest note; the loud command
    // 18 plays it and then strings 3 and 2, 551 frames apart.
    MidiRig<PluckettStrummerModuleQX2Varik> rig("", kRate, 64);
    fret(rig.in(), {{0, 64}, {1, 59}, {2, 55}, {3, 50}, {4, 45}});
    command(rig.in(), 0, 18, 100);  // loud: the two strings below the highest held one too
    rig.run();
    EXPECT_EQ(triggers(rig.outEvents()), (std::vector<Trigger>{{0, 4, 100}, {551, 3, 100}, {1102, 2, 100}}));
}

// Key 5 on channel 8 sets speed 0.2 and a step of 0.1 × 0.8³ = 0.0512 s; releasing the key returns
// the step to 0.0125 s, the step of the default speed 0.5.
TEST(StrummerSpeed, KeyswitchesOverrideTheStrumSpeed)
{
    Strummer rig("", kRate, 64);
    rig.in().addEvent(0, 0x97, 5, 100);  // key 5: speed 0.2
    rig.run();
    EXPECT_FLOAT_EQ(rig.module().effectiveStrumSpeed(), 0.2f);
    EXPECT_NEAR(rig.module().strumStepSeconds, 0.1f * 0.8f * 0.8f * 0.8f, 1e-7f);
    rig.in().addEvent(0, 0x87, 5, 0);
    rig.run();
    EXPECT_NEAR(rig.module().strumStepSeconds, 0.0125f, 1e-7f);
}

} // namespace

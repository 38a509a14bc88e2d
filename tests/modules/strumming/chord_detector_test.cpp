// The chord detector: held keyboard notes become a six-string chord with bass controllers, strum
// hold-back and pass-through timing, the published name, pattern and diagram, sustain and hiding.

#include "modules/strumming/chord_detector.h"
#include "modules/strumming/chord_export.h"
#include "tests/lua/lua_test_support.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The sample rate for every rig here; it also sets the auto-strum delay of 0.025 s, which is 1102
// samples.
constexpr int kRate = 44100;
using Id = PluckettChordDetectorModule::Id;

// The note each string sounds after the events written so far (-1 silent), from the output.
struct Strings {
    // The index is the MIDI channel 0 to 5; channel 5 carries the low E string (see the open
    // low-string test) and kOpen[i] gives its open note.
    std::array<int, 6> note{-1, -1, -1, -1, -1, -1};
    void apply(const std::vector<Ev>& events)
    {
        for (const Ev& e : events) {
            const int kind = e.status & 0xF0;
            const int ch = e.status & 0x0F;
            // Controllers on status 0xB6 and anything other than note on or off are skipped, so
            // strum and bass controllers never touch the string state.
            if (ch > 5 || (kind != 0x80 && kind != 0x90))
                continue;
            // A release clears a string only when its note matches the one recorded, so an off for
            // a replaced note cannot silence the note that replaced it.
            if (kind == 0x90 && e.data2 > 0)
                note[static_cast<std::size_t>(ch)] = e.data1;
            else if (note[static_cast<std::size_t>(ch)] == e.data1)
                note[static_cast<std::size_t>(ch)] = -1;
        }
    }
};

// Collects, in output order, the controller events with status 0xB6 and the given controller
// number.
std::vector<Ev> controllers(const std::vector<Ev>& events, int number)
{
    std::vector<Ev> result;
    for (const Ev& e : events)
        if (e.status == 0xB6 && e.data1 == number)
            result.push_back(e);
    return result;
}

template <typename Module>
struct Fixture : ::testing::Test {
    MidiRig<Module> rig{"", kRate, 256};
    Strings strings;
    // Every event produced by settle(), kept in output order across blocks for ordering and timing
    // checks.
    std::vector<Ev> all;

    // All the notes share one sample time and are queued in list order.
    void press(std::initializer_list<int> notes, std::uint32_t time = 0, int velocity = 100)
    {
        for (int n : notes)
            rig.in().addEvent(time, 0x90, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(velocity));
    }
    void release(std::initializer_list<int> notes, std::uint32_t time = 0)
    {
        for (int n : notes)
            rig.in().addEvent(time, 0x80, static_cast<std::uint8_t>(n), 0);
    }
    // Runs blocks until the detection is surely over.
    void settle(int blocks = 8)
    {
        // Eight 256-sample blocks make 2048 samples, about 46 ms at 44100 Hz; each block's output
        // is applied to strings and appended to all.
        for (int i = 0; i < blocks; ++i) {
            rig.run(256);
            const std::vector<Ev> events = rig.outEvents();
            strings.apply(events);
            all.insert(all.end(), events.begin(), events.end());
        }
    }
    Module& m() { return rig.module(); }
    std::string name() { return m().nameText.value; }
};

using ChordDetector = Fixture<PluckettChordDetectorModule>;

TEST_F(ChordDetector, AnOpenPositionMajorTriadBecomesAChordWithItsNameAndPattern)
{
    // Mode 2 must voice C E G as an open C with the low E channel silent and at least four strings
    // sounding only pitch classes C, E and G.
    rig.set(Id::kChordModeId, 2);  // Open-Root
    press({48, 52, 55});           // C E G
    settle();
    // An open C: the low E string muted, the others from C3 upward carrying C, E, G only.
    EXPECT_EQ(strings.note[5], -1);
    int sounding = 0;
    for (int n : strings.note)
        if (n >= 0) {
            ++sounding;
            EXPECT_TRUE(n % 12 == 0 || n % 12 == 4 || n % 12 == 7) << n;
        }
    EXPECT_GE(sounding, 4);
    EXPECT_EQ(name(), "C");
    // The low 11 bits are the interval mask, bits 11 to 14 the root pitch class and the bits from
    // 15 up the low string's pitch class; 72 is (1 << 3) | (1 << 6), the bits for intervals 4 and
    // 7.
    const int pattern = static_cast<int>(m().bitPattern.store.value);
    EXPECT_EQ(pattern & 2047, (1 << 3) | (1 << 6));
    EXPECT_EQ((pattern >> 11) & 15, 0);  // root class C
    EXPECT_EQ(m().matchingInfo.store.value, 0);
    EXPECT_EQ(m().omitInfo.store.value, 0);
    EXPECT_EQ(m().lowestFret.store.value, 25);  // an open chord shows no lowest fret
    // For each sounding string the displayed value is the fret, that is the sounded note minus the
    // string's open note kOpen[i].
    for (int i = 0; i < 6; ++i)
        if (strings.note[static_cast<std::size_t>(i)] >= 0) {
            EXPECT_EQ(m().display[i].store.value, strings.note[static_cast<std::size_t>(i)] -
                                                     PluckettChordDetectorModule::kOpen[i]);
        }
    // Every chord sets the bass strings and the highest string for the strummer.
    ASSERT_FALSE(controllers(all, 51).empty());
    ASSERT_FALSE(controllers(all, 53).empty());
}

TEST_F(ChordDetector, ReleasingEveryNoteHidesTheChordAfterTheDetectionTime)
{
    press({45, 52, 57, 60});  // A minor
    settle();
    EXPECT_FALSE(name().empty());
    all.clear();
    // Releases at sample 10; after settling, every string is silent, the name is empty, the
    // pattern is 0 and each display field reads 5.
    release({45, 52, 57, 60}, 10);
    settle();
    for (int n : strings.note)
        EXPECT_EQ(n, -1);
    EXPECT_EQ(name(), "");
    EXPECT_EQ(m().omitInfo.store.value, 0);
    EXPECT_EQ(m().bitPattern.store.value, 0.0f);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(m().display[i].store.value, 5);
    EXPECT_EQ(m().lowestFret.store.value, 25);
}

TEST_F(ChordDetector, SustainKeepsTheStringsUntilItsReleaseWhichEndsThemAtItsOwnTime)
{
    press({43, 47, 50});  // G
    settle();
    // The pedal goes down at time 0, before the releases at time 5 in the same block, so the
    // strings keep sounding.
    rig.in().addEvent(0, 0xB0, 64, 127);
    release({43, 47, 50}, 5);
    settle();
    const int sounding = static_cast<int>(std::count_if(strings.note.begin(), strings.note.end(), [](int n) { return n >= 0; }));
    EXPECT_GT(sounding, 0);
    // Pedal-up at sample 200 must end every held string in that block, one off each, all at time
    // 200.
    rig.in().addEvent(200, 0xB0, 64, 0);
    rig.run(256);
    const std::vector<Ev> events = rig.outEvents();
    strings.apply(events);
    for (int n : strings.note)
        EXPECT_EQ(n, -1);
    int offs = 0;
    for (const Ev& e : events)
        if ((e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0)) {
            EXPECT_EQ(e.time, 200u);
            ++offs;
        }
    EXPECT_EQ(offs, sounding);
}

TEST_F(ChordDetector, OneLowENoteSitsOnTheOpenLowString)
{
    press({40});  // Movable-Root, 1st fret: no string has 40 at fret 1 or more
    settle();
    EXPECT_EQ(strings.note, (std::array<int, 6>{-1, -1, -1, -1, -1, 40}));
}

TEST_F(ChordDetector, ChannelSevenEventsPassOneFrameLateWithoutAutoStrum)
{
    // Controllers on status 0xB6 come out one sample later (17 becomes 18, 30 becomes 31), while
    // the 0x97 keyswitch key keeps its time 40.
    rig.in().addEvent(17, 0xB6, 60, 5);
    rig.in().addEvent(30, 0xB6, 20, 90);  // a strum controller: passed on too
    rig.in().addEvent(40, 0x97, 3, 100);  // a keyswitch key passes unchanged
    rig.run(256);
    const std::vector<Ev> events = rig.outEvents();
    EXPECT_NE(std::find(events.begin(), events.end(), Ev{18, 0xB6, 60, 5}), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), Ev{31, 0xB6, 20, 90}), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), Ev{40, 0x97, 3, 100}), events.end());
}

TEST_F(ChordDetector, WithAutoStrumAStrumIsHeldBackUntilTheChordIsOut)
{
    rig.set(Id::kAutoStrumId, 1);
    // 44100 × 0.025 = 1102.5, truncated to 1102 samples; the expected times are 3 + 1102 = 1105
    // and 4 + 1102 = 1106, well inside the 2048 samples settle() runs.
    const std::uint32_t delay = static_cast<std::uint32_t>(kRate * 0.025f);
    press({48, 52, 55});
    rig.in().addEvent(2, 0xB6, 16, 77);  // held back
    rig.in().addEvent(3, 0xB6, 17, 60);  // a second one passes, delayed
    rig.in().addEvent(4, 0xB6, 54, 10);  // never held back
    settle();
    // Only one CC16 may come out, and it must carry the held-back value 77.
    const std::vector<Ev> strums = controllers(all, 16);
    ASSERT_EQ(strums.size(), 1u);
    EXPECT_EQ(strums[0].data2, 77);
    // The held-back strum comes after the chord's notes at the same instant.
    const auto firstNote = std::find_if(all.begin(), all.end(), [](const Ev& e) { return (e.status & 0xF0) == 0x90; });
    ASSERT_NE(firstNote, all.end());
    const auto strum = std::find(all.begin(), all.end(), strums[0]);
    EXPECT_LT(firstNote - all.begin(), strum - all.begin());
    EXPECT_EQ(controllers(all, 17).size(), 1u);
    EXPECT_EQ(controllers(all, 17)[0].time, 3 + delay);
    EXPECT_EQ(controllers(all, 54)[0].time, 4 + delay);
}

TEST_F(ChordDetector, AChordWhoseLowStringIsNotTheRootGetsASlashName)
{
    rig.set(Id::kChordModeId, 1);  // Movable-Lowest: the voicing keeps E in the bass
    press({52, 55, 60});            // C/E
    settle();
    // Channels 1 to 4 sound 64, 60, 55, 52, so the lowest sounding note is E, not the root C, and
    // channels 0 and 5 are silent.
    EXPECT_EQ(strings.note, (std::array<int, 6>{-1, 64, 60, 55, 52, -1}));
    EXPECT_EQ(name(), "C/E");
    const int pattern = static_cast<int>(m().bitPattern.store.value);
    EXPECT_EQ((pattern >> 11) & 15, 0);  // root C
    EXPECT_EQ(pattern >> 15, 4);         // low string E
}

TEST_F(ChordDetector, KeyFourSetsTheLowestFretAndKeyOneForcesOpenVoicings)
{
    // A 0x97 keyswitch key 4 at velocity 45 sets the root-position count to 4; key 1 then switches
    // to open-lowest voicing and resets the count to 0.
    rig.in().addEvent(0, 0x97, 4, 45);
    rig.run(16);
    EXPECT_EQ(m().rootPositionCount(), 4);
    rig.in().addEvent(0, 0x97, 1, 100);
    rig.run(16);
    EXPECT_EQ(m().effectiveMode(), PluckettChordDetectorModule::kOpenLowest);
    EXPECT_EQ(m().rootPositionCount(), 0);
    // The movable indicator follows chord_mode changes only.
    EXPECT_EQ(m().movableIndicator.store.value, 1);
    // The parameter change updates the indicator at once, without running a block.
    rig.set(Id::kChordModeId, 3);
    EXPECT_EQ(m().movableIndicator.store.value, 0);
}

TEST_F(ChordDetector, AtOneInstantNotesAndConfigurationPrecedeStrums)
{
    rig.set(Id::kAutoStrumId, 1);
    press({45, 52, 57, 61});
    settle();
    // Only neighbouring events with the same sample time are compared; events at different times
    // may come in any order.
    for (std::size_t i = 1; i < all.size(); ++i) {
        const Ev& a = all[i - 1];
        const Ev& b = all[i];
        if (a.time != b.time)
            continue;
        // In this check, a strum is a 0xB6 controller numbered 50 or below; notes and higher 0xB6
        // controllers must never follow one at the same time.
        const bool aStrum = a.status == 0xB6 && a.data1 <= 50;
        const bool bLate = (b.status & 0xF0) == 0x90 || (b.status & 0xF0) == 0x80 || (b.status == 0xB6 && b.data1 > 50);
        EXPECT_FALSE(aStrum && bLate) << a << " before " << b;
    }
}

TEST_F(ChordDetector, SweptInputNeverLeavesMidiRangeOrCrashes)
{
    // Every mode, a walk of clusters over the keyboard, with keyswitches and sustain mixed in.
    for (int mode = 0; mode < 6; ++mode) {
        rig.set(Id::kChordModeId, static_cast<float>(mode));
        for (int base = 30; base < 120; base += 7) {
            rig.in().addEvent(0, 0x90, static_cast<std::uint8_t>(base), 90);
            // std::min keeps every generated key at 127 or below, so the input stays valid MIDI.
            rig.in().addEvent(1, 0x90, static_cast<std::uint8_t>(std::min(base + 3 + mode, 127)), 90);
            rig.in().addEvent(2, 0x90, static_cast<std::uint8_t>(std::min(base + 7, 127)), 90);
            rig.in().addEvent(3, 0x90, static_cast<std::uint8_t>(std::min(base + 10 + (base % 3), 127)), 90);
            if (base % 2)
                rig.in().addEvent(5, 0xB0, 64, 127);
            settle(3);
            // All-notes-off, then pedal-up, after each cluster, so every pass should end silent.
            rig.in().addEvent(0, 0xB0, 123, 0);
            rig.in().addEvent(1, 0xB0, 64, 0);
            settle(3);
        }
    }
    for (const Ev& e : all) {
        EXPECT_LT(e.data1, 128);
        EXPECT_LT(e.data2, 128);
        // No event may be timed beyond 2304 samples (256 + 2048).
        EXPECT_LT(e.time, 256u + 2048u);
    }
    for (int n : strings.note)
        EXPECT_EQ(n, -1);
}

TEST(ChordShapeOperations, FifthAndTransposition)
{
    Chord c;
    // A major triad's fifth is 7, quality 3 gives 6, alteration code 2 gives 8, and a chord
    // without a fifth reports 0.
    c.set(0, 0, 0, 0, true);
    EXPECT_EQ(chordFifth(c), 7);
    c.set(3, 0, 0, 0, true);
    EXPECT_EQ(chordFifth(c), 6);
    c.set(0, 0, 2, 0, true);
    EXPECT_EQ(chordFifth(c), 8);
    c.set(0, 0, 0, 0, false);
    EXPECT_EQ(chordFifth(c), 0);

    ChordShape e;  // E major rooted on the open low string
    e.referenceString = 6;
    // With the low string as reference, note 67 transposes the shape by 3: G sits three semitones
    // above E by pitch class.
    EXPECT_EQ(shapeTransposeFor(e, 67), 3);
    ChordShape muted;
    for (int s = 1; s <= 6; ++s)
        muted.frets[s] = ChordShape::kMutedString;
    // A shape with every string muted plays no string, yet reports 1 as its lowest played string.
    EXPECT_EQ(shapeCountPlayedStrings(muted), 0);
    EXPECT_EQ(shapeLowestPlayedString(muted), 1);
}

// Arguments go from the low string (6) to the high string (1), as written in diagrams; they are
// stored in frets[6] down to frets[1], with frets[0] left as constructed and string 5 as the
// default reference.
ChordShape shapeOf(int s6, int s5, int s4, int s3, int s2, int s1, int root = 5)
{
    ChordShape shape;
    const int frets[6] = {s1, s2, s3, s4, s5, s6};
    for (int i = 0; i < 6; ++i)
        shape.frets[i + 1] = frets[i];
    shape.referenceString = root;
    return shape;
}

constexpr int X = ChordShape::kMutedString;

TEST(ChordShapeText, TextDiagramIntervalsAndComparison)
{
    // Open C, x32010, rooted on string 5.
    const ChordShape openC = shapeOf(X, 3, 2, 0, 1, 0);
    EXPECT_EQ(shapeToText(openC), "| x | 3 | 2 | 0 | 1 | 0 |");
    EXPECT_EQ(shapeToDiagram(openC), "x          \n"
                                     "+-+-+-+-+-+\n"
                                     "| | | o | o\n+-+-+-+-+-+\n"  // fret 0: G and high E open
                                     "| | | | o |\n+-+-+-+-+-+\n"
                                     "| | o | | |\n+-+-+-+-+-+\n"
                                     "| o | | | |\n+-+-+-+-+-+\n");
    // Intervals are measured from the root on string 5; the root itself is left out, so only 4 and
    // 7 remain.
    EXPECT_EQ(shapeIntervalSet(openC), (std::vector<std::int32_t>{4, 7}));
    const ChordShape muted = shapeOf(X, X, X, X, X, X);
    EXPECT_TRUE(shapeIntervalSet(muted).empty());

    // A barre shape moved two frets is the same fingering; a changed string or mute is not.
    const ChordShape a = shapeOf(X, 3, 5, 5, 5, 3);
    // Shifting every fretted string by the same amount keeps the shape the same, but changing one
    // fret or unmuting the low string does not.
    EXPECT_TRUE(sameShape(a, shapeOf(X, 5, 7, 7, 7, 5)));
    EXPECT_FALSE(sameShape(a, shapeOf(X, 5, 7, 6, 7, 5)));
    EXPECT_FALSE(sameShape(a, shapeOf(5, 5, 7, 7, 7, 5)));

    // Each interval n from 1 to 11 sets bit n − 1: 4 and 7 give 8 + 64 = 72; 12 sets no bit, so
    // {7, 12} gives 64.
    EXPECT_EQ(pitchClassMask({4, 7}), 72u);
    EXPECT_EQ(pitchClassMask({7, 12}), 64u);
    // Every listed interval text is followed by a space, and the 14 adds nothing here.
    EXPECT_EQ(intervalText({0, 3, 7, 10, 14}), "0 b3 5 b7 ");
    EXPECT_TRUE(sameIntervals({4, 7}, {4, 7}));
    // Order counts: the same intervals in another order do not match.
    EXPECT_FALSE(sameIntervals({4, 7}, {7, 4}));
}

TEST(ChordShapeText, WithoutAToneMutesTheStringThatCarriedIt)
{
    Chord c;
    c.set(0, 0, 0, 0, true);  // major triad, intervals 4 and 7
    c.addShape(shapeOf(X, 3, 2, 0, 1, 0));
    Chord without;
    // The test expects the E on string 4 to be muted, the C on string 2 to stay at fret 1, and the
    // single root-position voicing to be kept.
    chordWithoutTone(without, c, 2);  // drops the third
    EXPECT_EQ(without.intervals, (std::vector<std::int32_t>{7}));
    ASSERT_EQ(without.shapes.size(), 1u);
    // Bass C on string 5; the first E above it is on string 4 (fret 2).
    EXPECT_EQ(without.shapes[0].frets[4], X);
    EXPECT_EQ(without.shapes[0].frets[2], 1);
    EXPECT_EQ(without.rootShapes.size(), 1u);
}

// One export case: the five chord codes, the expected display and file names, and the semitones
// above C that the export marks.
struct ExportCase {
    const char* label;
    int quality, seventh, alteration1, alteration2;
    bool fifth;
    const char* display;
    const char* file;
    std::vector<int> keys;
};

class ChordExportTable : public ::testing::TestWithParam<ExportCase> {};

TEST_P(ChordExportTable, NamesKeysPictureAndCell)
{
    const ExportCase& p = GetParam();
    Chord c;
    c.set(p.quality, p.seventh, p.alteration1, p.alteration2, p.fifth);
    luatest::TempDir folder;
    const ChordExport e = exportChord(c, folder.path());
    EXPECT_EQ(e.displayName, p.display);
    EXPECT_EQ(e.fileName, p.file);
    std::vector<int> keys;
    // Gathers the indices of the 22 key flags that are set, in ascending order.
    for (int k = 0; k < 22; ++k)
        if (e.keys[k])
            keys.push_back(k);
    EXPECT_EQ(keys, p.keys);
    ASSERT_TRUE(e.written);
    std::ifstream in(folder / (std::string(p.file) + ".svg"));
    std::stringstream text;
    text << in.rdbuf();
    const std::string svg = text.str();
    // The picture must end with "</svg>\n", which is seven characters long.
    EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
    std::size_t circles = 0;
    for (std::size_t at = svg.find("<circle"); at != std::string::npos; at = svg.find("<circle", at + 1))
        ++circles;
    // The picture must hold one circle for each marked key.
    EXPECT_EQ(circles, p.keys.size());
    EXPECT_NE(e.latexCell.find(std::string("{./figures/") + p.file + "}}"), std::string::npos);
    // The cell must end with the 16 characters "\end{tabular}", newline, "&", newline.
    EXPECT_EQ(e.latexCell.substr(e.latexCell.size() - 16), "\\end{tabular}\n&\n");
}

INSTANTIATE_TEST_SUITE_P(
    Chords, ChordExportTable,
    ::testing::Values(ExportCase{"MajorSeventh", 0, 2, 0, 0, true, "CMaj7", "CMaj7", {0, 4, 7, 11}},
                      ExportCase{"NinthWithoutThirdAndFifth", 2, 3, 0, 0, false, "C9 (no 3&5)", "C9no35", {0, 10, 14}},
                      ExportCase{"PowerChord", 2, 0, 0, 0, true, "C5", "C5", {0, 7}},
                      ExportCase{"MinorAddNine", 1, 8, 0, 0, true, "Cm add9", "Cmadd9", {0, 3, 7, 14}},
                      ExportCase{"MajorFlatFive", 0, 0, 1, 0, true, "C($\\flat$5)", "Cb5", {0, 4, 6}},
                      ExportCase{"SeventhSharpNine", 0, 1, 6, 0, true, "C7$\\sharp$9", "C7d9", {0, 4, 7, 10, 15}},
                      ExportCase{"SusFourWithoutFifth", 5, 0, 0, 0, false, "Csus4 (no 5)", "Csus4no5", {0, 5}}),
    [](const ::testing::TestParamInfo<ExportCase>& info) { return std::string(info.param.label); });

TEST(ChordExportFolder, NothingIsWrittenWithoutAFolderOrIntoAMissingOne)
{
    Chord c;
    c.set(0, 0, 0, 0, true);
    // An empty folder or one that does not exist yields nothing written, and the missing folder is
    // not created.
    EXPECT_FALSE(exportChord(c, "").written);
    luatest::TempDir folder;
    EXPECT_FALSE(exportChord(c, folder / "missing").written);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

// The playing-mode twin.
using Twin = Fixture<Pluckett2ChordDetectorModule>;

TEST_F(Twin, ParametersAndVariant)
{
    // The twin reports variant 2 and exposes its own four parameter ids under the same names; the
    // plain chord_mode id returns no parameter on it.
    EXPECT_EQ(m().variant, 2);
    ASSERT_NE(m().getParameter(Id::kTwinPlayingModeId), nullptr);
    EXPECT_STREQ(m().getParameter(Id::kTwinPlayingModeId)->getName(), "playing_mode");
    EXPECT_STREQ(m().getParameter(Id::kTwinChordModeId)->getName(), "chord_mode");
    EXPECT_STREQ(m().getParameter(Id::kTwinRootPositionId)->getName(), "root_position");
    EXPECT_STREQ(m().getParameter(Id::kTwinAutoStrumId)->getName(), "auto_strum");
    EXPECT_EQ(m().getParameter(Id::kChordModeId), nullptr);
}

TEST_F(Twin, KeyboardModeTurnsASemitoneStepWithinOneWindowIntoAHammerReportedAsTouched)
{
    // 60 then 61 five samples later, in keyboard mode: only 61 ends up sounding, on channel 1,
    // with one CC31 and no CC45.
    rig.in().addEvent(0, 0x90, 60, 100);
    rig.in().addEvent(5, 0x90, 61, 90);
    settle();
    int sounding = 0;
    for (int n : strings.note)
        sounding += n >= 0;
    EXPECT_EQ(sounding, 1);
    EXPECT_EQ(strings.note[1], 61);
    const std::vector<Ev> touched = controllers(all, 31);
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_TRUE(controllers(all, 45).empty());
}

TEST_F(Twin, KeyswitchesPassAndChangeNothing)
{
    rig.in().addEvent(3, 0x97, 4, 45);
    rig.run(256);
    // In the twin, a keyswitch comes out unchanged in the same block at its own time 3, and the
    // root-position count stays 1.
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{3, 0x97, 4, 45}}));
    EXPECT_EQ(m().rootPositionCount(), 1);
}

TEST_F(Twin, LoopsModeNeverHoldsStrumsBack)
{
    rig.set(Id::kTwinPlayingModeId, 2);  // Loops
    rig.set(Id::kTwinAutoStrumId, 1);
    rig.in().addEvent(10, 0xB6, 16, 80);
    rig.run(256);
    const std::vector<Ev> events = rig.outEvents();
    // In Loops mode, even with auto strum on, CC16 comes out one sample late (10 becomes 11)
    // instead of waiting for a chord.
    EXPECT_NE(std::find(events.begin(), events.end(), Ev{11, 0xB6, 16, 80}), events.end());
}

TEST_F(Twin, GuitaristChordsSendTheAlternateBassNoteAndLeavingForKeyboardEndsThemAtOnce)
{
    rig.set(Id::kTwinPlayingModeId, 1);  // Guitarist
    rig.run(16);
    rig.in().addEvent(0, 0x90, 45, 100);
    rig.in().addEvent(0, 0x90, 52, 100);
    rig.in().addEvent(0, 0x90, 57, 100);
    rig.in().addEvent(0, 0x90, 60, 100);
    settle();
    ASSERT_FALSE(controllers(all, 52).empty());
    ASSERT_FALSE(m().nameText.value.empty());
    int sounding = 0;
    for (int n : strings.note)
        sounding += n >= 0;
    ASSERT_GT(sounding, 0);

    // Switching to Keyboard must end every sounding string in the next block with an off at time
    // 0, leaving all strings silent.
    rig.set(Id::kTwinPlayingModeId, 0);  // Keyboard
    rig.run(256);
    const std::vector<Ev> events = rig.outEvents();
    int offsAtZero = 0;
    for (const Ev& e : events)
        if (e.time == 0 && ((e.status & 0xF0) == 0x80 || ((e.status & 0xF0) == 0x90 && e.data2 == 0)))
            ++offsAtZero;
    EXPECT_EQ(offsAtZero, sounding);
    strings.apply(events);
    for (int n : strings.note)
        EXPECT_EQ(n, -1);
}

TEST_F(Twin, SweptKeyboardPlayingStaysInRangeAndEndsSilent)
{
    // Three playing modes; bases from 35 up to 115 in steps of 5, four keys three samples apart
    // with spacing 1 + base % 4, then one release and an all-notes-off.
    for (int mode = 0; mode < 3; ++mode) {
        rig.set(Id::kTwinPlayingModeId, static_cast<float>(mode));
        for (int base = 35; base < 120; base += 5) {
            for (int k = 0; k < 4; ++k)
                rig.in().addEvent(static_cast<std::uint32_t>(k * 3), 0x90,
                                  static_cast<std::uint8_t>(std::min(base + k * (1 + base % 4), 127)), 80);
            settle(2);
            rig.in().addEvent(0, 0x80, static_cast<std::uint8_t>(base), 0);
            settle(2);
            rig.in().addEvent(0, 0xB0, 123, 0);
            settle(3);
        }
    }
    for (const Ev& e : all) {
        EXPECT_LT(e.data1, 128);
        EXPECT_LT(e.data2, 128);
    }
    for (int n : strings.note)
        EXPECT_EQ(n, -1);
}

} // namespace

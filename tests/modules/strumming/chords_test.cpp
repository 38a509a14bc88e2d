// The chord vocabulary: intervals and names from the five codes, inversion steps, the derived
// variants, held-note sets, and the tempo-sync labels.

#include "modules/strumming/chords.h"
#include "modules/strumming/note_set.h"
#include "modules/strumming/sync_division_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct ChordCase {
    const char* name;  // on the root C
    int quality, seventh, alteration1, alteration2;
    bool hasFifth;
    std::vector<int> intervals;
};

// Builds a gtest-safe name: '#' becomes 's', any other non-alphanumeric becomes '_', "_no_fifth"
// is added when there is no fifth, and the index is appended so repeated names stay unique; "C6 9"
// at index 11 becomes "C6_9_11".
std::string caseName(const testing::TestParamInfo<ChordCase>& info)
{
    std::string n;
    for (char c : std::string(info.param.name) + (info.param.hasFifth ? "" : "_no_fifth"))
        n += std::isalnum(static_cast<unsigned char>(c)) ? c : (c == '#' ? 's' : '_');
    return n + "_" + std::to_string(info.index);
}

class ChordCodes : public testing::TestWithParam<ChordCase> {};

TEST_P(ChordCodes, GiveTheirIntervalsAndTheirNameOnC)
{
    const ChordCase& c = GetParam();
    Chord chord;
    // Each code set must give a root-position chord on C: bass offset 0, inversion 0.
    chord.set(c.quality, c.seventh, c.alteration1, c.alteration2, c.hasFifth);
    EXPECT_EQ(chord.intervals, std::vector<std::int32_t>(c.intervals.begin(), c.intervals.end()));
    EXPECT_EQ(chord.names[0], c.name);
    EXPECT_EQ(chord.bassOffset, 0);
    EXPECT_EQ(chord.inversion, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ChordCodes,
                         testing::Values(ChordCase{"C5", 2, 0, 0, 0, true, {7}},
                                         ChordCase{"C", 0, 0, 0, 0, true, {4, 7}},
                                         ChordCase{"Cm", 1, 0, 0, 0, true, {3, 7}},
                                         ChordCase{"Caug", 4, 0, 0, 0, true, {4, 8}},
                                         ChordCase{"Cdim", 3, 0, 0, 0, true, {3, 6}},
                                         ChordCase{"Cdim7", 3, 1, 0, 0, true, {3, 6, 9}},
                                         ChordCase{"C7", 2, 1, 0, 0, true, {7, 10}},
                                         ChordCase{"C(b5)", 0, 0, 1, 0, true, {4, 6}},
                                         ChordCase{"C7b5", 0, 1, 1, 0, true, {4, 6, 10}},
                                         ChordCase{"C7b5", 0, 1, 1, 0, false, {4, 6, 10}},
                                         ChordCase{"Cm7 11", 1, 1, 7, 0, true, {3, 5, 7, 10}},
                                         ChordCase{"C6 9", 0, 0, 3, 5, true, {2, 4, 7, 9}},
                                         ChordCase{"Cm add9", 1, 8, 0, 0, true, {2, 3, 7}},
                                         ChordCase{"CMaj7sus4b5", 5, 2, 1, 0, true, {5, 6, 11}},
                                         ChordCase{"C7", 0, 1, 0, 0, false, {4, 10}},
                                         ChordCase{"Csus2", 6, 0, 0, 0, true, {2, 7}},
                                         ChordCase{"Cadd9", 0, 8, 0, 0, true, {2, 4, 7}},
                                         ChordCase{"CMaj7 13", 0, 2, 10, 0, true, {4, 7, 9, 11}},
                                         ChordCase{"C7b5 13", 0, 1, 1, 10, true, {4, 6, 9, 10}},
                                         ChordCase{"CMaj7#11", 0, 2, 8, 0, true, {4, 6, 7, 11}},
                                         ChordCase{"Cm7b5", 1, 1, 1, 0, true, {3, 6, 10}},
                                         ChordCase{"C7sus4", 5, 1, 0, 0, true, {5, 7, 10}},
                                         ChordCase{"C13", 0, 6, 0, 0, true, {2, 4, 7, 9, 10}}),
                         caseName);

TEST(ChordNames, SpellEveryRootWithFlats)
{
    Chord chord;
    // Names are indexed by root pitch class and spelled with flats: 6 is Gb, 1 is Db, 10 is Bb.
    chord.set(1, 1, 0, 0, true);
    EXPECT_EQ(chord.names[6], "Gbm7");
    EXPECT_EQ(chord.names[1], "Dbm7");
    EXPECT_EQ(chord.names[11], "Bm7");
    chord.set(3, 1, 0, 0, true);
    EXPECT_EQ(chord.names[10], "Bbdim7");
}

TEST(ChordNames, ACodeBeyondItsTableAddsNothingInsteadOfEndingTheProgram)
{
    Chord chord;
    // Out-of-range codes (seventh 12, alterations 40 and −3) add nothing, leaving a plain C major;
    // quality 9 adds nothing either, leaving only the seventh 10.
    chord.set(0, 12, 40, -3, true);
    EXPECT_EQ(chord.intervals, (std::vector<std::int32_t>{4, 7}));
    EXPECT_EQ(chord.names[0], "C");
    chord.set(9, 1, 0, 0, true);
    EXPECT_EQ(chord.intervals, (std::vector<std::int32_t>{10}));
}

TEST(ChordInversions, RotateTheSmallestIntervalToTheTopAndBack)
{
    std::vector<std::int32_t> intervals = {4, 7, 10};
    // The lowest interval 4 becomes the new bass; the others are measured from it and the old root
    // goes on top: 7 − 4 = 3, 10 − 4 = 6, 12 − 4 = 8.
    EXPECT_EQ(rotateIntervalsUp(intervals), 4);
    EXPECT_EQ(intervals, (std::vector<std::int32_t>{3, 6, 8}));
    // Rotating down returns −4 and restores {4, 7, 10}.
    EXPECT_EQ(rotateIntervalsDown(intervals), -4);
    EXPECT_EQ(intervals, (std::vector<std::int32_t>{4, 7, 10}));
    std::vector<std::int32_t> single = {7};
    // A single interval 7 rotates to 12 − 7 = 5; an empty list returns 0 either way.
    EXPECT_EQ(rotateIntervalsUp(single), 7);
    EXPECT_EQ(single, (std::vector<std::int32_t>{5}));
    std::vector<std::int32_t> none;
    EXPECT_EQ(rotateIntervalsUp(none), 0);
    EXPECT_EQ(rotateIntervalsDown(none), 0);
}

TEST(ChordInversions, CarryTheBassOffsetAndTheRootPositionVoicings)
{
    Chord major;
    major.set(0, 0, 0, 0, true);
    ChordShape shape;
    shape.frets[5] = 0;
    shape.referenceString = 5;
    // On a root-position chord, addShape fills rootShapes as well as shapes.
    major.addShape(shape);
    EXPECT_EQ(major.rootShapes, major.shapes);

    Chord first;
    // The first inversion of {4, 7} is {3, 8} with bass offset 4, no voicings of its own, the root
    // voicings copied and mask 132.
    Chord::makeInversion(first, major, 1);
    EXPECT_EQ(first.intervals, (std::vector<std::int32_t>{3, 8}));
    EXPECT_EQ(first.bassOffset, 4);
    EXPECT_EQ(first.inversion, 1);
    EXPECT_TRUE(first.shapes.empty());
    EXPECT_EQ(first.rootShapes, major.shapes);
    EXPECT_EQ(first.intervalMask(), 132u);
    EXPECT_EQ(first.names[0], "C");

    Chord second;
    // Rotating once more from {3, 8} gives {5, 9}, and the bass offset becomes 4 + 3 = 7.
    Chord::makeInversion(second, major, 2);
    EXPECT_EQ(second.intervals, (std::vector<std::int32_t>{5, 9}));
    EXPECT_EQ(second.bassOffset, 7);

    // A shape added to an inversion leaves its root-position voicings alone.
    first.addShape(shape);
    EXPECT_EQ(first.shapes.size(), 1u);
    EXPECT_EQ(first.rootShapes.size(), 1u);
    // A repeated addShape on the inversion still leaves one root-position voicing.
    first.addShape(shape);
    EXPECT_EQ(first.rootShapes.size(), 1u);

    // A ninth chord's first inversion has the ninth in the bass.
    Chord ninth;
    ninth.set(0, 3, 0, 0, true);
    Chord ninthFirst;
    Chord::makeInversion(ninthFirst, ninth, 1);
    EXPECT_EQ(ninthFirst.bassOffset, 2);
}

TEST(ChordVariants, DropTheFifthOrTheThirdOfRootPositionChordsOnly)
{
    Chord seventh;
    seventh.set(0, 1, 0, 0, true);
    Chord variant;
    // Dropping the fifth of C7 {4, 7, 10} leaves {4, 10} with hasFifth 0; dropping the third
    // leaves {7, 10} with quality 2.
    Chord::withoutFifth(variant, seventh);
    EXPECT_EQ(variant.intervals, (std::vector<std::int32_t>{4, 10}));
    EXPECT_EQ(variant.hasFifth, 0);
    Chord::withoutThird(variant, seventh);
    EXPECT_EQ(variant.quality, 2);
    EXPECT_EQ(variant.intervals, (std::vector<std::int32_t>{7, 10}));

    Chord sus;
    sus.set(5, 1, 0, 0, true);
    // For a sus4 seventh, dropping the third removes the 5 as well, leaving {7, 10}.
    Chord::withoutThird(variant, sus);
    EXPECT_EQ(variant.intervals, (std::vector<std::int32_t>{7, 10}));

    Chord inverted;
    Chord::makeInversion(inverted, seventh, 1);
    // Inverted chords and a power chord yield an empty variant with an empty name.
    Chord::withoutFifth(variant, inverted);
    EXPECT_TRUE(variant.intervals.empty());
    EXPECT_EQ(variant.names[0], "");
    Chord power;
    power.set(2, 0, 0, 0, true);
    Chord::withoutThird(variant, power);
    EXPECT_TRUE(variant.intervals.empty());
}

TEST(ChordMasks, SetOneBitPerIntervalAboveTheBass)
{
    EXPECT_EQ(pitchClassMask({}), 0u);
    EXPECT_EQ(pitchClassMask({4, 7}), 72u);
    // Intervals fold modulo 12: 12 sets no bit, 16 acts as 4 (bit 3), 1 sets bit 0; a negative
    // interval sets nothing, and 11 sets bit 10, which is 1024.
    EXPECT_EQ(pitchClassMask({12, 16, 1}), 1u | 8u);
    EXPECT_EQ(pitchClassMask({-5}), 0u);
    EXPECT_EQ(pitchClassMask({11}), 1024u);
}

// --- Note sets ---

NoteSet heldSet(std::initializer_list<std::pair<int, int>> keys)
{
    // Velocity per MIDI note, 0 for keys that are not held.
    std::uint8_t velocities[128] = {};
    for (auto [note, velocity] : keys)
        velocities[note] = static_cast<std::uint8_t>(velocity);
    NoteSet set;
    set.fromHeldNotes(velocities);
    return set;
}

std::vector<int> notesOf(const NoteSet& set)
{
    return std::vector<int>(set.notes, set.notes + set.count);
}

// Appends the notes in the given order, without sorting, and then computes the mask.
NoteSet setOf(std::initializer_list<int> notes)
{
    NoteSet set;
    for (int n : notes)
        set.notes[set.count++] = static_cast<std::uint8_t>(n);
    set.computeMask();
    return set;
}

TEST(NoteSets, FoldHeldKeysIntoTheOctaveAboveTheBass)
{
    const NoteSet none = heldSet({});
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.mask, 0);
    EXPECT_EQ(none.velocity, 0);

    // 60 folds onto the bass 48, leaving one note and mask 0; the velocity is the average (100 +
    // 50) / 2 = 75.
    const NoteSet octave = heldSet({{48, 100}, {60, 50}});
    EXPECT_EQ(notesOf(octave), (std::vector<int>{48}));
    EXPECT_EQ(octave.mask, 0);
    EXPECT_EQ(octave.velocity, 75);

    const NoteSet major = heldSet({{48, 90}, {52, 90}, {55, 90}});
    EXPECT_EQ(notesOf(major), (std::vector<int>{48, 52, 55}));
    EXPECT_EQ(major.mask, 72);

    // 67 folds down to 55, inside the octave above the bass 52, giving intervals 3 and 8, mask
    // 132.
    const NoteSet firstInversion = heldSet({{52, 64}, {60, 64}, {67, 64}});
    EXPECT_EQ(notesOf(firstInversion), (std::vector<int>{52, 55, 60}));
    EXPECT_EQ(firstInversion.mask, 132);
}

TEST(NoteSets, ReseatTheirPitchClassesOnAnotherBass)
{
    NoteSet set;
    // The pitch classes of 52, 55 and 60 are reseated above 48 as 48, 52, 55, mask 72; an empty
    // set on 40 holds only 40.
    set.withBass(setOf({52, 55, 60}), 48);
    EXPECT_EQ(notesOf(set), (std::vector<int>{48, 52, 55}));
    EXPECT_EQ(set.mask, 72);
    NoteSet alone;
    alone.withBass(NoteSet{}, 40);
    EXPECT_EQ(notesOf(alone), (std::vector<int>{40}));
    EXPECT_EQ(alone.mask, 0);
}

struct Reduction {
    std::vector<int> before;
    std::vector<int> after;
};

TEST(NoteSets, ThinToFourNotesByFifthThenSemitoneThenWholeToneClashes)
{
    const Reduction cases[] = {
        {{48, 50, 52, 55, 59}, {48, 50, 52, 59}},  // the fifth goes first
        {{48, 51, 52, 55, 58}, {48, 51, 52, 58}},
        {{48, 51, 52, 54, 58}, {48, 52, 54, 58}},  // semitone pair ending on the third: lower goes
        {{48, 50, 51, 52, 58}, {48, 50, 52, 58}},  // d = 3 with a semitone above: upper goes
        {{48, 50, 52, 54, 56, 58}, {48, 52, 56, 58}},  // whole tones only
        {{48, 52, 55}, {48, 52, 55}},
    };
    for (const Reduction& c : cases) {
        NoteSet set;
        for (int n : c.before)
            set.notes[set.count++] = static_cast<std::uint8_t>(n);
        set.reduceToFour();
        EXPECT_EQ(notesOf(set), c.after) << testing::PrintToString(c.before);
    }
    // Every set the builders make ends with at most four notes, the bass kept.
    for (int bits = 0; bits < 2048; ++bits) {
        std::uint8_t velocities[128] = {};
        velocities[48] = 100;
        for (int d = 1; d <= 11; ++d)
            if (bits & (1 << (d - 1)))
                velocities[48 + d] = 100;
        NoteSet set;
        set.fromHeldNotes(velocities);
        set.reduceToFour();
        ASSERT_LE(set.count, 4) << bits;
        ASSERT_EQ(set.notes[0], 48) << bits;
    }
}

TEST(NoteSets, RemoveAtIgnoresIndexesBeyondTheSet)
{
    NoteSet set = setOf({48, 52, 55});
    // Index 3 is at the count of a three-note set, so nothing is removed.
    set.removeAt(3);
    EXPECT_EQ(set.count, 3);
    set.removeAt(1);
    EXPECT_EQ(notesOf(set), (std::vector<int>{48, 55}));
}

TEST(SyncDivisionLabels, AreExactlyTheTwentyFiveDivisionsWhateverTheListHeld)
{
    // A 40-entry list is cut to the 25 labels, and an empty list is filled with the same 25.
    std::vector<std::string> labels(40, "x");
    fill_sync_division_labels(labels);
    ASSERT_EQ(labels.size(), 25u);
    EXPECT_EQ(labels[0], "Off");
    EXPECT_EQ(labels[1], "16d");
    EXPECT_EQ(labels[14], "1");
    EXPECT_EQ(labels[20], "1/4");
    EXPECT_EQ(labels[24], "1/8t");
    std::vector<std::string> empty;
    fill_sync_division_labels(empty);
    EXPECT_EQ(empty, labels);
}

} // namespace

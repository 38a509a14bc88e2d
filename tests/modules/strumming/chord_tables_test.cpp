// The chord voicing tables: their rows, masks and voicings, and the lookup of held-note sets.

#include "modules/strumming/chord_tables.h"
#include "modules/strumming/note_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

int mod12(int x)
{
    // Keeps the result between 0 and 11 even for negative input: mod12(-5) is 7.
    return ((x % 12) + 12) % 12;
}

// Builds the three tables with their builders: A into movable, B into open, C into drop.
struct Tables {
    ChordTable movable;
    ChordTable open;
    ChordTable drop;
    Tables()
    {
        buildChordTableA(movable);
        buildChordTableB(open);
        buildChordTableC(drop);
    }
};

const Tables& tables()
{
    // A function-local static, built once on first use and shared by every test here.
    static const Tables t;
    return t;
}

std::size_t shapeCount(const ChordTable& table)
{
    std::size_t n = 0;
    for (const Chord& row : table.chords)
        n += row.shapes.size();
    return n;
}

// Pitch classes a placed shape sounds, relative to the chord's root; the lowest string's first.
std::vector<int> soundedAboveRoot(const ChordShape& shape)
{
    std::vector<int> pcs;
    const int r = shape.referenceString;
    for (int s = 6; s >= 1; --s) {
        if (shape.frets[s] == ChordShape::kMutedString)
            continue;
        if (shape.absolute)
            pcs.push_back(mod12(kOpenStringNotes[s] + shape.frets[s] - shape.key));
        else
            pcs.push_back(mod12(kOpenStringNotes[s] + shape.frets[s] - kOpenStringNotes[r] - shape.frets[r]));
    }
    return pcs;
}

TEST(ChordTables, HaveTheirRowsAndVoicingsEachRowUnderItsOwnMask)
{
    struct Expected {
        const ChordTable* table;
        std::size_t rows;
        std::size_t shapes;
    };
    // The movable table borrows 24 voicings: one of the 25 a chord a fifth lower could lend has no
    // string on the borrowing row's root.
    for (const Expected& e : {Expected{&tables().movable, 394, 344}, Expected{&tables().open, 26, 135},
                              Expected{&tables().drop, 40, 106}}) {
        EXPECT_EQ(e.table->chords.size(), e.rows);
        EXPECT_EQ(shapeCount(*e.table), e.shapes);
        std::set<std::uint32_t> masks;
        for (const Chord& row : e.table->chords)
            masks.insert(row.intervalMask());
        EXPECT_EQ(masks.size(), e.rows);
        for (std::uint32_t mask : masks)
            EXPECT_EQ(e.table->find(mask)->intervalMask(), mask);
        EXPECT_EQ(e.table->find(0), nullptr);
    }
}

// A second build of table A must match the shared one row by row in intervals, voicings and first
// name.
TEST(ChordTables, BuildTheSameRowsEveryTime)
{
    ChordTable again;
    buildChordTableA(again);
    ASSERT_EQ(again.chords.size(), tables().movable.chords.size());
    for (std::size_t i = 0; i < again.chords.size(); ++i) {
        EXPECT_EQ(again.chords[i].intervals, tables().movable.chords[i].intervals) << i;
        EXPECT_EQ(again.chords[i].shapes, tables().movable.chords[i].shapes) << i;
        EXPECT_EQ(again.chords[i].names[0], tables().movable.chords[i].names[0]) << i;
    }
}

TEST(ChordTables, EveryVoicingSoundsOnlyItsChordWithTheBassLowest)
{
    for (const ChordTable* table : {&tables().movable, &tables().open, &tables().drop}) {
        for (const Chord& row : table->chords) {
            // The allowed pitch classes relative to the root are the bass offset itself plus the
            // bass offset plus each interval.
            std::set<int> tones = {mod12(row.bassOffset)};
            for (int i : row.intervals)
                tones.insert(mod12(row.bassOffset + i));
            for (const ChordShape& shape : row.shapes) {
                ASSERT_GE(shape.referenceString, 1);
                ASSERT_LE(shape.referenceString, 6);
                ASSERT_NE(shape.frets[shape.referenceString], ChordShape::kMutedString);
                EXPECT_EQ(shape.frets[0], 0);
                const std::vector<int> pcs = soundedAboveRoot(shape);
                ASSERT_GE(pcs.size(), 2u) << row.names[0];
                for (int pc : pcs)
                    EXPECT_TRUE(tones.count(pc)) << row.names[0] << " inversion " << row.inversion;
                EXPECT_EQ(pcs.front(), mod12(row.bassOffset)) << row.names[0] << " inversion " << row.inversion;
                // Only the open table holds absolute voicings.
                EXPECT_EQ(shape.absolute != 0, table == &tables().open);
            }
        }
    }
}

TEST(ChordTables, MajorRowsOfTheMovableTable)
{
    // Mask 72 is intervals 4 and 7, the root-position major row, with five voicings.
    const Chord* root = tables().movable.find(72);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->inversion, 0);
    EXPECT_EQ(root->shapes.size(), 5u);
    EXPECT_EQ(root->names[0], "C");
    // Mask 132 is 4 + 128, intervals 3 and 8: the first inversion, bass offset 4, three voicings
    // of its own and the root row's voicings as rootShapes.
    const Chord* first = tables().movable.find(132);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bassOffset, 4);
    EXPECT_EQ(first->shapes.size(), 3u);
    EXPECT_EQ(first->rootShapes, root->shapes);
    // E as the bass of mask 132: the root is C.
    EXPECT_EQ(first->names[mod12(64 - first->bassOffset + 12)], "C");
}

TEST(ChordTables, RowsWithoutVoicingsAreNeverAccepted)
{
    int unplayable = 0;
    // Counts root-position rows with no voicing among the first 140 rows.
    for (std::size_t i = 0; i < 140; ++i) {
        const Chord& row = tables().movable.chords[i];
        unplayable += row.inversion == 0 && row.shapes.empty();
    }
    EXPECT_EQ(unplayable, 9);  // C5, the fifth-less C and Cm, CMaj7#5, C7b5 13, C13#9 ×2, C7#11 13, C13sus4
    // A bare fifth, 48 and 55, finds no row, since the test expects the C5 row to have no voicing.
    NoteSet fifth;
    fifth.notes[0] = 48;
    fifth.notes[1] = 55;
    fifth.count = 2;
    fifth.computeMask();
    EXPECT_EQ(findChordEntry(fifth, tables().movable), nullptr);
}

TEST(ChordTables, OpenChordsAreFoundOnlyInTheKeysTheyAreWrittenFor)
{
    const Chord* major = tables().open.find(72);
    ASSERT_NE(major, nullptr);
    std::set<int> keys;
    int onE = 0;
    for (const ChordShape& s : major->shapes) {
        keys.insert(s.key);
        onE += s.key == 4;
    }
    // The open major row has voicings only in keys C, D, E, F, G and A, two of them in E.
    EXPECT_EQ(keys, (std::set<int>{0, 2, 4, 5, 7, 9}));
    EXPECT_EQ(onE, 2);
    auto majorOn = [](int bass) {
        NoteSet set;
        set.notes[0] = static_cast<std::uint8_t>(bass);
        set.notes[1] = static_cast<std::uint8_t>(bass + 4);
        set.notes[2] = static_cast<std::uint8_t>(bass + 7);
        set.count = 3;
        set.computeMask();
        return set;
    };
    // Eb major finds nothing in the open table but does find the major row in the movable one.
    EXPECT_EQ(findChordEntry(majorOn(51), tables().open), nullptr);  // Eb
    EXPECT_EQ(findChordEntry(majorOn(52), tables().open), major);    // E
    EXPECT_EQ(findChordEntry(majorOn(51), tables().movable), tables().movable.find(72));
}

TEST(ChordTables, DropRowsAreKeyedByTheirLowestNoteAndNamedDash)
{
    // Each drop row has bass offset 0, inversion 0, its voicings as root voicings, every name "-",
    // and exactly four strings played in each voicing.
    for (const Chord& row : tables().drop.chords) {
        EXPECT_EQ(row.bassOffset, 0);
        EXPECT_EQ(row.inversion, 0);
        EXPECT_EQ(row.rootShapes, row.shapes);
        for (const std::string& name : row.names)
            EXPECT_EQ(name, "-");
        for (const ChordShape& shape : row.shapes) {
            int played = 0;
            for (int s = 1; s <= 6; ++s)
                played += shape.frets[s] != ChordShape::kMutedString;
            EXPECT_EQ(played, 4);
        }
    }
    // The mask for 4, 7 and 10 is 8 + 64 + 512 = 584; its first voicing uses string 4 as
    // reference.
    const Chord* seventh = tables().drop.find(pitchClassMask({4, 7, 10}));
    ASSERT_NE(seventh, nullptr);
    ASSERT_EQ(seventh->shapes.size(), 3u);
    EXPECT_EQ(seventh->shapes[0].referenceString, 4);
}

} // namespace

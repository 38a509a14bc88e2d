/*
 * Builds the three chord tables from the definition arrays below. For each definition,
 * buildDefinedRows makes the root-position Chord with Chord::set and one row per RowPlan. A row's
 * voicings come from the written shapes when any match, otherwise from movableShapes, openShapes
 * or dropShapes; all three enumerate fingerings with search and rank them with better. Each table
 * is then indexed by interval mask, and the first row of a mask wins. Table A then appends
 * variants without fifth or third and the inversions of its root-position rows through
 * appendIfFree, and lends voicings to rows still without any. Table C resets every row to root
 * position before indexing.
 */
#include "modules/strumming/chord_tables.h"

#include "modules/strumming/note_set.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// The muted-string sentinel, used in the written fret arrays and pushed by search as the "rest
// this string" option.
constexpr std::int32_t X = ChordShape::kMutedString;

// One row of a definition: the inversion to build (0 is the root position itself) and how many
// voicings to search for when no written shape matches; 0 means written shapes only, because
// shapesFor returns before searching when count is 0.
struct RowPlan {
    std::int8_t inversion;
    std::int8_t shapes;
};

// A chord of a table: its name on C (a check on the codes), its five codes and its rows.
struct ChordDefinition {
    // Written shapes are matched to a definition by comparing this text with strcmp, together with
    // quality and hasFifth.
    const char* nameOnC;
    // The next five codes go to Chord::set in this order; hasFifth is passed as a bool (nonzero is
    // true).
    std::int8_t quality;
    std::int8_t seventh;
    std::int8_t alteration1;
    std::int8_t alteration2;
    std::int8_t hasFifth;
    // How many entries of rows are used, at most 5.
    std::int8_t rowCount;
    RowPlan rows[5];
};

// The same name can appear twice with hasFifth 1 and 0; these are separate definitions and build
// separate rows.
const ChordDefinition kMovableChords[] = {
    {"C5", 2, 0, 0, 0, 1, 1, {{0, 0}}},
    {"C", 0, 0, 0, 0, 1, 3, {{0, 5}, {1, 3}, {2, 4}}},
    {"C", 0, 0, 0, 0, 0, 1, {{0, 0}}},
    {"Cm", 1, 0, 0, 0, 1, 3, {{0, 3}, {1, 3}, {2, 3}}},
    {"Cm", 1, 0, 0, 0, 0, 1, {{0, 0}}},
    {"Caug", 4, 0, 0, 0, 1, 1, {{0, 4}}},
    {"Cdim", 3, 0, 0, 0, 1, 2, {{0, 4}, {2, 3}}},
    {"C(b5)", 0, 0, 1, 0, 1, 3, {{0, 4}, {2, 0}, {1, 0}}},
    {"Csus4", 5, 0, 0, 0, 1, 1, {{0, 4}}},
    {"Csus2", 6, 0, 0, 0, 1, 1, {{0, 3}}},
    {"CMaj7", 0, 2, 0, 0, 1, 4, {{0, 6}, {2, 4}, {1, 3}, {3, 3}}},
    {"CMaj7", 0, 2, 0, 0, 0, 3, {{0, 3}, {1, 0}, {2, 0}}},
    {"Cadd9", 0, 8, 0, 0, 1, 3, {{0, 3}, {3, 3}, {2, 3}}},
    {"CMaj7b5", 0, 2, 1, 0, 1, 1, {{0, 4}}},
    {"CMaj7#5", 0, 2, 2, 0, 1, 1, {{0, 0}}},
    {"C6", 0, 0, 3, 0, 1, 1, {{0, 5}}},
    {"C7", 0, 1, 0, 0, 1, 4, {{0, 6}, {2, 3}, {1, 3}, {3, 3}}},
    {"C7", 0, 1, 0, 0, 0, 3, {{0, 3}, {1, 3}, {2, 3}}},
    {"C7b5", 0, 1, 1, 0, 1, 1, {{0, 3}}},
    {"C7#5", 0, 1, 2, 0, 1, 1, {{0, 3}}},
    {"Cm7", 1, 1, 0, 0, 1, 3, {{0, 6}, {2, 3}, {3, 3}}},
    {"Cm7", 1, 1, 0, 0, 0, 3, {{0, 3}, {1, 0}, {2, 0}}},
    {"Cm6", 1, 0, 3, 0, 1, 1, {{0, 5}}},
    {"Cm6", 1, 0, 3, 0, 0, 1, {{0, 4}}},
    {"CmMaj7", 1, 2, 0, 0, 1, 1, {{0, 5}}},
    {"Cm add9", 1, 8, 0, 0, 1, 1, {{0, 3}}},
    {"Cm7b5", 1, 1, 1, 0, 1, 3, {{0, 3}, {2, 3}, {3, 3}}},
    {"CmMaj7b5", 1, 2, 1, 0, 1, 1, {{0, 3}}},
    {"Cdim7", 3, 1, 0, 0, 1, 1, {{0, 3}}},
    {"C7sus4", 5, 1, 0, 0, 1, 3, {{0, 4}, {1, 0}, {3, 0}}},
    {"C7sus2", 6, 1, 0, 0, 1, 4, {{0, 3}, {1, 0}, {2, 0}, {3, 0}}},
    {"C7sus2", 6, 1, 0, 0, 0, 1, {{0, 3}}},
    {"C7sus4", 5, 1, 0, 0, 0, 1, {{0, 3}}},
    {"CMaj7sus2", 6, 2, 0, 0, 1, 4, {{0, 3}, {1, 0}, {2, 0}, {3, 0}}},
    {"CMaj7sus4", 5, 2, 0, 0, 1, 1, {{0, 3}}},
    {"C7", 2, 1, 0, 0, 1, 3, {{0, 3}, {1, 3}, {2, 3}}},
    {"CMaj7", 2, 2, 0, 0, 1, 3, {{0, 5}, {1, 3}, {2, 3}}},
    {"CMaj9", 0, 4, 0, 0, 1, 1, {{0, 3}}},
    {"CMaj9", 0, 4, 0, 0, 0, 1, {{0, 3}}},
    {"CMaj9b5", 0, 4, 1, 0, 1, 1, {{0, 1}}},
    {"CMaj7#11", 0, 2, 8, 0, 1, 1, {{0, 4}}},
    {"CMaj7 13", 0, 2, 10, 0, 1, 1, {{0, 2}}},
    {"CMaj7 13", 0, 2, 10, 0, 0, 1, {{0, 2}}},
    {"C6 9", 0, 0, 3, 5, 1, 2, {{0, 3}, {3, 0}}},
    {"C9", 0, 3, 0, 0, 1, 5, {{0, 4}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}},
    {"C9sus4", 5, 3, 0, 0, 1, 1, {{0, 3}}},
    {"C9", 0, 3, 0, 0, 0, 1, {{0, 4}}},
    {"C9sus4", 5, 3, 0, 0, 0, 1, {{0, 3}}},
    {"C7 13", 0, 1, 10, 0, 1, 1, {{0, 2}}},
    {"C7 13", 0, 1, 10, 0, 0, 1, {{0, 2}}},
    {"C7b9", 0, 1, 4, 0, 1, 1, {{0, 3}}},
    {"C7b9", 0, 1, 4, 0, 0, 1, {{0, 3}}},
    {"C7#9", 0, 1, 6, 0, 1, 1, {{0, 3}}},
    {"C7#9", 0, 1, 6, 0, 0, 1, {{0, 3}}},
    {"C7#11", 0, 1, 8, 0, 1, 1, {{0, 3}}},
    {"C7b13", 0, 1, 9, 0, 1, 1, {{0, 3}}},
    {"C7b5b9", 0, 1, 1, 4, 1, 1, {{0, 2}}},
    {"C7b5#9", 0, 1, 1, 6, 1, 1, {{0, 3}}},
    {"C7b5 13", 0, 1, 1, 10, 1, 1, {{0, 0}}},
    {"C7#5b9", 0, 1, 2, 4, 1, 1, {{0, 2}}},
    {"C7#5#9", 0, 1, 2, 6, 1, 1, {{0, 1}}},
    {"C9b5", 0, 3, 1, 0, 1, 1, {{0, 2}}},
    {"C9#5", 0, 3, 2, 0, 1, 1, {{0, 2}}},
    {"Cm9", 1, 3, 0, 0, 1, 4, {{0, 4}, {1, 0}, {3, 0}, {4, 0}}},
    {"Cm9", 1, 3, 0, 0, 0, 1, {{0, 3}}},
    {"Cm7 11", 1, 1, 7, 0, 1, 2, {{0, 2}, {3, 0}}},
    {"Cm7 11", 1, 1, 7, 0, 0, 1, {{0, 2}}},
    {"Cm7 13", 1, 1, 10, 0, 1, 1, {{0, 2}}},
    {"Cm7 13", 1, 1, 10, 0, 0, 1, {{0, 2}}},
    {"CmMaj9", 1, 4, 0, 0, 1, 1, {{0, 1}}},
    {"CmMaj9", 1, 4, 0, 0, 0, 1, {{0, 1}}},
    {"Cm6 9", 1, 0, 3, 5, 1, 1, {{0, 3}}},
    {"Cm6 9", 1, 0, 3, 5, 0, 1, {{0, 3}}},
    {"CMaj9#11", 0, 4, 8, 0, 1, 1, {{0, 1}}},
    {"CMaj13", 0, 7, 0, 0, 1, 1, {{0, 2}}},
    {"CMaj13", 0, 7, 0, 0, 0, 1, {{0, 2}}},
    {"C13", 0, 6, 0, 0, 1, 1, {{0, 3}}},
    {"C13", 0, 6, 0, 0, 0, 1, {{0, 3}}},
    {"C13b9", 0, 6, 4, 0, 1, 1, {{0, 2}}},
    {"C13b9", 0, 6, 4, 0, 0, 1, {{0, 2}}},
    {"C13#9", 0, 6, 6, 0, 1, 1, {{0, 0}}},
    {"C13#9", 0, 6, 6, 0, 0, 1, {{0, 0}}},
    {"C7#11 13", 0, 1, 8, 10, 1, 1, {{0, 0}}},
    {"C7#9b13", 0, 1, 6, 9, 1, 1, {{0, 1}}},
    {"C7b9b13", 0, 1, 4, 9, 1, 1, {{0, 2}}},
    {"C9#11", 0, 3, 8, 0, 1, 1, {{0, 2}}},
    {"C9b13", 0, 3, 9, 0, 1, 1, {{0, 2}}},
    {"C7b9#11", 0, 1, 4, 8, 1, 1, {{0, 2}}},
    {"C7#9#11", 0, 1, 6, 8, 1, 1, {{0, 3}}},
    {"Cm11", 1, 5, 0, 0, 1, 1, {{0, 2}}},
    {"Cm11", 1, 5, 0, 0, 0, 1, {{0, 2}}},
    {"Cm13", 1, 6, 0, 0, 1, 1, {{0, 2}}},
    {"Cm13", 1, 6, 0, 0, 0, 1, {{0, 2}}},
    {"C13sus4", 5, 6, 0, 0, 1, 1, {{0, 0}}},
};
const ChordDefinition kOpenChords[] = {
    {"C", 0, 0, 0, 0, 1, 3, {{0, 8}, {1, 6}, {2, 6}}},
    {"Cm", 1, 0, 0, 0, 1, 3, {{0, 8}, {1, 6}, {2, 6}}},
    {"Csus2", 6, 0, 0, 0, 1, 1, {{0, 6}}},
    {"Csus4", 5, 0, 0, 0, 1, 1, {{0, 5}}},
    {"C6", 0, 0, 3, 0, 1, 1, {{0, 5}}},
    {"C7", 0, 1, 0, 0, 1, 4, {{0, 6}, {2, 6}, {1, 6}, {3, 6}}},
    {"Cm7", 1, 1, 0, 0, 1, 3, {{0, 5}, {2, 5}, {3, 5}}},
    {"CMaj7", 0, 2, 0, 0, 1, 4, {{0, 6}, {2, 5}, {1, 6}, {3, 6}}},
    {"Cadd9", 0, 8, 0, 0, 1, 1, {{0, 3}}},
    {"Cm add9", 1, 8, 0, 0, 1, 1, {{0, 2}}},
    {"Cm7b5", 1, 1, 1, 0, 1, 3, {{0, 4}, {2, 0}, {3, 0}}},
    {"Caug", 4, 0, 0, 0, 1, 1, {{0, 8}}},
};
const ChordDefinition kDropChords[] = {
    {"C7", 0, 1, 0, 0, 1, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    {"Cm7", 1, 1, 0, 0, 1, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    {"CMaj7", 0, 2, 0, 0, 1, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    {"Cm7b5", 1, 1, 1, 0, 1, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    {"C7b5", 0, 1, 1, 0, 1, 2, {{0, 3}, {1, 3}}},
    {"C7#5", 0, 1, 2, 0, 1, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    {"C7 13", 0, 1, 10, 0, 0, 4, {{0, 3}, {1, 3}, {2, 3}, {3, 3}}},
    {"Cdim7", 3, 1, 0, 0, 1, 1, {{0, 3}}},
    {"CmMaj7b5", 1, 2, 1, 0, 1, 3, {{0, 3}, {1, 0}, {2, 2}}},
    {"CMaj7b5", 0, 2, 1, 0, 1, 2, {{0, 2}, {2, 2}}},
    {"CMaj7sus4b5", 5, 2, 1, 0, 1, 1, {{0, 2}}},
    {"CMaj9", 0, 4, 0, 0, 0, 1, {{0, 2}}},
    {"C9", 0, 3, 0, 0, 0, 1, {{0, 2}}},
    {"Cm9", 1, 3, 0, 0, 0, 1, {{0, 2}}},
    {"C6 9", 0, 0, 3, 5, 0, 1, {{0, 2}}},
    {"Cm6 9", 1, 0, 3, 5, 0, 1, {{0, 2}}},
    {"C7b9", 0, 1, 4, 0, 0, 1, {{0, 2}}},
    {"C7#9", 0, 1, 6, 0, 0, 1, {{0, 2}}},
};

// Voicings written out: frets from string 6 (low E) to string 1, the reference string and, for the
// open table, the key.
struct WrittenShape {
    // Compared with ChordDefinition::nameOnC in shapesFor; the row's inversion must match as well.
    const char* chord;  // name on C of the definition
    std::int8_t quality;
    std::int8_t hasFifth;
    std::int8_t inversion;
    // String 6 first; shapeOf stores them reversed. In the movable and drop tables, frets are
    // relative to the reference string, which holds 0, so negative values occur. In the open table
    // they are real frets.
    std::int8_t frets[6];
    std::int8_t reference;
    // Read only for the open table; shapeOf gives key 0 to every other kind.
    std::int8_t key;
};

const WrittenShape kMovableShapes[] = {
    {"C", 0, 1, 0, {X, X, 0, -1, -2, -2}, 4, 0},
    {"C", 0, 1, 0, {X, 0, 2, 2, 2, 0}, 5, 0},
    {"C", 0, 1, 0, {0, 2, 2, 1, 0, 0}, 6, 0},
    {"C", 0, 1, 0, {X, 0, -1, -3, -2, -3}, 5, 0},
    {"C", 0, 1, 0, {0, -1, -3, -3, -3, X}, 6, 0},
    {"C", 0, 1, 1, {X, X, 1, -1, 0, -1}, 2, 0},
    {"C", 0, 1, 1, {X, 2, 0, 0, 0, X}, 3, 0},
    {"C", 0, 1, 1, {2, X, 0, 2, 3, X}, 4, 0},
    {"C7", 0, 1, 0, {X, X, 0, 2, 1, 2}, 4, 0},
    {"C7", 0, 1, 0, {X, 0, 2, 0, 2, 0}, 5, 0},
    {"C7", 0, 1, 0, {X, 0, 2, 2, 2, 3}, 5, 0},
    {"C7", 0, 1, 0, {0, 2, 0, 1, 0, 0}, 6, 0},
    {"C7", 0, 1, 0, {0, 2, 0, 1, 3, 0}, 6, 0},
    {"C7", 0, 1, 0, {0, X, 0, 1, 0, X}, 6, 0},
};

const WrittenShape kOpenShapes[] = {
    {"C", 0, 1, 0, {X, 3, 2, 0, 1, 0}, 5, 0},
    {"C", 0, 1, 0, {X, X, 0, 2, 3, 2}, 4, 2},
    {"C", 0, 1, 0, {0, 2, 2, 1, 0, 0}, 6, 4},
    {"C", 0, 1, 0, {X, X, 2, 1, 0, 0}, 4, 4},
    {"C", 0, 1, 0, {1, 3, 3, 2, 1, 1}, 6, 5},
    {"C", 0, 1, 0, {X, X, 3, 2, 1, 1}, 4, 5},
    {"C", 0, 1, 0, {3, 2, 0, 0, 3, 3}, 6, 7},
    {"C", 0, 1, 0, {X, 0, 2, 2, 2, 0}, 5, 9},
    {"C", 0, 1, 1, {0, 3, 2, 0, 1, 0}, 5, 0},
    {"C", 0, 1, 1, {2, 0, 0, 2, 3, 2}, 4, 2},
    {"C", 0, 1, 1, {4, X, 2, 1, 0, 0}, 4, 4},
    {"C", 0, 1, 1, {X, 0, 3, 2, 1, 1}, 4, 5},
    {"C", 0, 1, 1, {X, 2, 0, 0, 0, 3}, 3, 7},
    {"C", 0, 1, 1, {X, 4, X, 2, 2, 0}, 3, 9},
    {"C7", 0, 1, 0, {X, 3, 2, 3, 1, 0}, 5, 0},
    {"C7", 0, 1, 0, {X, X, 0, 2, 1, 2}, 4, 2},
    {"C7", 0, 1, 0, {0, 2, 0, 1, 0, 0}, 6, 4},
    {"C7", 0, 1, 0, {3, 2, 0, 0, 0, 1}, 6, 7},
    {"C7", 0, 1, 0, {X, 0, 2, 0, 2, 0}, 5, 9},
    {"C7", 0, 1, 0, {X, 2, 1, 2, 0, 2}, 5, 11},
};

const WrittenShape kDropShapes[] = {
    {"C7", 0, 1, 0, {X, X, 0, 2, 1, 2}, 4, 0},
    {"C7", 0, 1, 0, {X, 0, 2, 0, 2, X}, 5, 0},
    {"C7", 0, 1, 0, {0, X, 0, 1, 0, X}, 6, 0},
    {"C7", 0, 1, 1, {X, X, 0, 1, -1, 1}, 4, 0},
    {"C7", 0, 1, 1, {X, 0, 1, -2, 1, X}, 5, 0},
    {"C7", 0, 1, 1, {0, X, -2, 0, -1, X}, 6, 0},
};

// Chooses both the search used for a row and whether its shapes are absolute (Open only).
enum class Kind { Movable, Open, Drop };

// Always 0..11, also for negative input: −1 gives ((−1 % 12) + 12) % 12 = 11.
int mod12(int x)
{
    return ((x % 12) + 12) % 12;
}

// Pitch classes relative to the root (bit k = k semitones above it) and the bass's pitch class.
struct Tones {
    // The bass bit plus one bit for each interval counted from the bass. For example, bassOffset 0
    // with intervals {4, 7} gives bits 0, 4 and 7 and count 3.
    std::uint32_t set = 0;
    int bass = 0;
    int count = 0;
};

Tones tonesOf(const Chord& row)
{
    Tones t;
    t.bass = mod12(row.bassOffset);
    t.set = 1u << t.bass;
    for (std::int32_t i : row.intervals)
        t.set |= 1u << mod12(t.bass + i);
    t.count = std::popcount(t.set);
    return t;
}

// coverage is the number of distinct pitch classes sounding, played the number of strings not
// muted, and span the fret distance between the fingered strings.
struct Candidate {
    ChordShape shape;
    int coverage;
    int played;
    int span;
};

// A strict ordering: more tones first, then more strings, then smaller span, and finally the fret
// arrays compared lexicographically. The last step makes two different shapes never tie, so
// sorting gives the same order on every build.
bool better(const Candidate& a, const Candidate& b)
{
    if (a.coverage != b.coverage)
        return a.coverage > b.coverage;
    if (a.played != b.played)
        return a.played > b.played;
    if (a.span != b.span)
        return a.span < b.span;
    return std::lexicographical_compare(std::begin(a.shape.frets), std::end(a.shape.frets),
                                        std::begin(b.shape.frets), std::end(b.shape.frets));
}

// Shapes on strings low..high (low the lowest-pitched, a larger index) where every string sounds
// a chord tone, the lowest the bass. `pitchOf(s, fret)` gives the pitch class relative to the
// root; fret choices are `first`..`last`; the reference string, when fixed, keeps fret 0.
template <typename PitchOf>
void search(const Tones& tones, int low, int high, int fixedReference, int first, int last, int maxSpan,
            const PitchOf& pitchOf, std::vector<Candidate>& out, bool innerMutes = false)
{
    // Indexed by string number 1..6; index 0 stays unused.
    std::array<int, 7> frets{};
    std::array<std::vector<int>, 7> options;
    for (int s = high; s <= low; ++s) {
        // The fixed reference string gets only fret 0 and skips the chord-tone and bass tests.
        // openShapes passes 0, which matches no string, so none is fixed there.
        if (s == fixedReference) {
            options[s] = {0};
            continue;
        }
        for (int f = first; f <= last; ++f) {
            const int pc = pitchOf(s, f);
            if (!(tones.set & (1u << pc)))
                continue;
            if (s == low && pc != tones.bass)
                continue;
            options[s].push_back(f);
        }
        // Only strings strictly inside the range may rest; the lowest and highest strings always
        // sound, which keeps the range's bass and top note.
        if (innerMutes && s != low && s != high)
            options[s].push_back(X);
        // A string with no allowed fret leaves no shape for this range, so nothing is added to
        // out.
        if (options[s].empty())
            return;
    }
    std::array<std::size_t, 7> choice{};
    // Visits every combination once, like an odometer: choice[s] indexes options[s], and the loop
    // below carries from string high toward string low.
    while (true) {
        std::uint32_t covered = 0;
        // Sentinels: when no string is fingered (all open), hi stays below lo and the span is
        // taken as 0.
        int lo = 99;
        int hi = -99;
        int played = 0;
        for (int s = high; s <= low; ++s) {
            frets[s] = options[s][choice[s]];
            if (frets[s] == X)
                continue;
            ++played;
            covered |= 1u << pitchOf(s, frets[s]);
            // first ≥ 0 only in the open search, where fret 0 is an open string. In the movable
            // search (first −4), fret 0 is a fretted position relative to the reference and counts
            // toward the span.
            if (first >= 0 && frets[s] == 0)
                continue;  // open strings take no finger
            lo = std::min(lo, frets[s]);
            hi = std::max(hi, frets[s]);
        }
        // Example in the open search: frets 2, 0 and 3 give lo 2, hi 3 and span 1, because the
        // open string is skipped.
        const int span = hi < lo ? 0 : hi - lo;
        if (span <= maxSpan) {
            Candidate c;
            for (int s = 1; s <= 6; ++s)
                c.shape.frets[s] = s >= high && s <= low ? frets[s] : X;
            c.coverage = std::popcount(covered);
            c.played = played;
            c.span = span;
            out.push_back(c);
        }
        int s = high;
        // Advances the first string whose choice does not wrap; when every string wraps, s passes
        // low and the enumeration ends.
        while (s <= low && ++choice[s] == options[s].size()) {
            choice[s] = 0;
            ++s;
        }
        if (s > low)
            break;
    }
}

// Movable shapes for a row of the movable table: reference string on the root at offset 0.
std::vector<ChordShape> movableShapes(const Chord& row, int count, bool innerMutes = false)
{
    const Tones tones = tonesOf(row);
    std::vector<std::vector<Candidate>> byReference(7);
    // String 1 is never a reference. pitchOf measures each string against the reference's open
    // note, so the reference at relative fret 0 sounds the root (pitch class 0).
    for (int r = 6; r >= 2; --r) {
        auto pitchOf = [r](int s, int f) { return mod12(kOpenStringNotes[s] - kOpenStringNotes[r] + f); };
        for (int low = r; low <= 6; ++low) {
            // A root-position row (bass pitch class 0) must have the reference as its lowest
            // string. For an inversion, the lowest string must lie below the reference, since it
            // carries the bass rather than the root.
            if ((low == r) != (tones.bass == 0))
                continue;
            for (int high = 1; high <= r; ++high) {
                // The range must hold at least min(3, tone count) strings, so a two-tone row can
                // use two strings.
                if (low - high + 1 < std::min(3, tones.count))
                    continue;
                std::vector<Candidate> found;
                // Frets −4..4 around the reference with at most a three-fret stretch.
                search(tones, low, high, r, -4, 4, 3, pitchOf, found, innerMutes);
                for (Candidate& c : found) {
                    if (c.coverage < std::min(3, tones.count) || c.played < std::min(3, tones.count))
                        continue;
                    c.shape.referenceString = r;
                    byReference[r].push_back(c);
                }
            }
        }
        // Each reference string's list is ranked separately for the round-robin below.
        std::sort(byReference[r].begin(), byReference[r].end(), better);
    }
    // Take the best of each reference string in turn, so that a chord gets voicings up and down
    // the neck.
    std::vector<ChordShape> shapes;
    // Rank 0 is taken from strings 6, 5, 4, 3 and 2, then rank 1, and so on, until count shapes
    // are taken or every list is used up. With count 5 and no list empty, each reference string
    // gives its best voicing.
    for (std::size_t rank = 0; shapes.size() < static_cast<std::size_t>(count); ++rank) {
        bool any = false;
        for (int r = 6; r >= 2 && shapes.size() < static_cast<std::size_t>(count); --r) {
            if (rank >= byReference[r].size())
                continue;
            any = true;
            shapes.push_back(byReference[r][rank].shape);
        }
        if (!any)
            break;
    }
    // Too few voicings with every string of the range sounding: let inner strings rest.
    if (shapes.size() < static_cast<std::size_t>(count) && !innerMutes)
        return movableShapes(row, count, true);
    return shapes;
}

// Open-position shapes: real frets 0..4, one key each, the lowest string of the root as reference.
std::vector<ChordShape> openShapes(const Chord& row, int count)
{
    const Tones tones = tonesOf(row);
    struct Keyed {
        Candidate candidate;
        int key;
    };
    std::vector<Keyed> best;
    // One search per key. pitchOf measures the real fret's pitch against that key, so pitch class
    // 0 is the root in that key.
    for (int key = 0; key < 12; ++key) {
        auto pitchOf = [key](int s, int f) { return mod12(kOpenStringNotes[s] + f - key); };
        std::vector<Candidate> found;
        // Every range has at least three strings (high ≤ low − 2). With fixedReference 0, no
        // string is pinned.
        for (int low = 6; low >= 3; --low)
            for (int high = 1; high <= low - 2; ++high)
                search(tones, low, high, 0, 0, 4, 3, pitchOf, found);
        std::vector<Candidate> usable;
        for (Candidate& c : found) {
            // Open shapes need at least four sounding strings.
            if (c.played < 4 || c.coverage < std::min(3, tones.count))
                continue;
            c.shape.referenceString = 0;
            // The reference is the lowest sounding string on the root; a shape with no string on
            // the root is dropped.
            for (int s = 6; s >= 1 && c.shape.referenceString == 0; --s)
                if (c.shape.frets[s] != X && pitchOf(s, c.shape.frets[s]) == 0)
                    c.shape.referenceString = s;
            if (c.shape.referenceString == 0)
                continue;
            c.shape.absolute = 1;
            c.shape.key = key;
            usable.push_back(c);
        }
        std::sort(usable.begin(), usable.end(), better);
        // At most two per key, so best holds at most 24 shapes.
        for (std::size_t i = 0; i < usable.size() && i < 2; ++i)
            best.push_back({usable[i], key});
    }
    // The overall best count shapes are chosen across keys and then reordered by key. The sort is
    // stable, so a key's better shape stays first.
    std::stable_sort(best.begin(), best.end(), [](const Keyed& a, const Keyed& b) { return better(a.candidate, b.candidate); });
    if (best.size() > static_cast<std::size_t>(count))
        best.resize(static_cast<std::size_t>(count));
    std::stable_sort(best.begin(), best.end(), [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    std::vector<ChordShape> shapes;
    for (const Keyed& k : best)
        shapes.push_back(k.candidate.shape);
    return shapes;
}

// Drop voicings: four strings, each a different note of the four-note chord, the lowest note on the
// reference string.
std::vector<ChordShape> dropShapes(const Chord& row, int count)
{
    // The sets are rebuilt relative to the bass, because the drop table keys each row by its
    // lowest note.
    Tones tones = tonesOf(row);
    // Relative to the bass here: the reference string carries the lowest note.
    tones.set = 1;
    for (std::int32_t i : row.intervals)
        tones.set |= 1u << mod12(i);
    tones.bass = 0;
    // Reference (lowest) string first, then the strings above it. The last set skips string 5.
    constexpr int kSets[3][4] = {{4, 3, 2, 1}, {5, 4, 3, 2}, {6, 4, 3, 2}};
    std::vector<Candidate> all;
    for (const auto& set : kSets) {
        const int r = set[0];
        auto pitchOf = [r](int s, int f) { return mod12(kOpenStringNotes[s] - kOpenStringNotes[r] + f); };
        std::vector<Candidate> found;
        // Searches strings r down to set[3] with a four-fret stretch. For the 6-4-3-2 set, string
        // 5 lies in the range and is muted right after.
        search(tones, r, set[3], r, -4, 4, 4, pitchOf, found);
        for (Candidate& c : found) {
            if (set[0] == 6)
                c.shape.frets[5] = X;
            std::uint32_t covered = 0;
            int distinct = 0;
            // Only the set's four strings are counted. A shape counts only when they sound four
            // different notes and the chord itself has exactly four; any other chord gets no drop
            // shapes.
            for (int s : set) {
                const std::uint32_t bit = 1u << pitchOf(s, c.shape.frets[s]);
                distinct += (covered & bit) ? 0 : 1;
                covered |= bit;
            }
            if (distinct != 4 || std::popcount(tones.set) != 4)
                continue;
            c.shape.referenceString = r;
            all.push_back(c);
        }
    }
    // Only span orders them; ties keep search order, which runs through sets 4-3-2-1, 5-4-3-2 and
    // 6-4-3-2 in that order.
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.span < b.span; });
    std::vector<ChordShape> shapes;
    for (std::size_t i = 0; i < all.size() && shapes.size() < static_cast<std::size_t>(count); ++i)
        shapes.push_back(all[i].shape);
    return shapes;
}

ChordShape shapeOf(const WrittenShape& w, Kind kind)
{
    ChordShape shape;
    for (int i = 0; i < 6; ++i)
        shape.frets[6 - i] = w.frets[i];
    shape.referenceString = w.reference;
    shape.absolute = kind == Kind::Open ? 1 : 0;
    shape.key = kind == Kind::Open ? w.key : 0;
    return shape;
}

// The row's voicings: the written ones when the vocabulary lists them, else found ones.
std::vector<ChordShape> shapesFor(const ChordDefinition& d, const Chord& row, int count, Kind kind,
                                  const WrittenShape* written, std::size_t writtenCount)
{
    std::vector<ChordShape> shapes;
    // Every matching written shape is taken, even more than count. When any matches, no search
    // runs.
    for (std::size_t i = 0; i < writtenCount; ++i)
        if (std::strcmp(written[i].chord, d.nameOnC) == 0 && written[i].quality == d.quality &&
            written[i].hasFifth == d.hasFifth &&
            written[i].inversion == row.inversion)
            shapes.push_back(shapeOf(written[i], kind));
    if (!shapes.empty() || count == 0)
        return shapes;
    switch (kind) {
    case Kind::Movable: return movableShapes(row, count);
    case Kind::Open: return openShapes(row, count);
    case Kind::Drop: return dropShapes(row, count);
    }
    return shapes;
}

template <std::size_t N, std::size_t W>
void buildDefinedRows(ChordTable& table, const ChordDefinition (&definitions)[N], Kind kind,
                      const WrittenShape (&written)[W])
{
    // Rebuilds from scratch; rows are appended in definition order, one per RowPlan.
    table.chords.clear();
    table.chords.reserve(N * 3);
    for (const ChordDefinition& d : definitions) {
        Chord root;
        root.set(d.quality, d.seventh, d.alteration1, d.alteration2, d.hasFifth != 0);
        for (int r = 0; r < d.rowCount; ++r) {
            const RowPlan plan = d.rows[r];
            Chord row;
            // Shapes for an inversion-0 plan are added to root itself, so an inversion made after
            // that plan starts from the root with those shapes.
            if (plan.inversion == 0)
                row = root;
            else
                Chord::makeInversion(row, root, plan.inversion);
            for (const ChordShape& shape : shapesFor(d, row, plan.shapes, kind, written, W))
                if (plan.inversion == 0)
                    root.addShape(shape);
                else
                    row.addShape(shape);
            // Every row is pushed, even if an earlier row has the same mask; index() then keeps
            // only the first one reachable through find.
            table.chords.push_back(plan.inversion == 0 ? root : row);
        }
    }
}

} // namespace

const Chord* ChordTable::find(std::uint32_t mask) const
{
    // byMask stores index + 1, so 0 means no row. Masks at or above kMasks find nothing.
    if (mask >= static_cast<std::uint32_t>(kMasks) || byMask[mask] == 0)
        return nullptr;
    return &chords[static_cast<std::size_t>(byMask[mask] - 1)];
}

void ChordTable::index()
{
    std::fill(std::begin(byMask), std::end(byMask), 0);
    for (std::size_t i = 0; i < chords.size(); ++i) {
        const std::uint32_t mask = chords[i].intervalMask();
        // The first row with a mask keeps it.
        if (byMask[mask] == 0)
            byMask[mask] = static_cast<std::int32_t>(i + 1);
    }
}

bool ChordTable::appendIfFree(const Chord& row)
{
    // The mask is used as an index without a range check.
    const std::uint32_t mask = row.intervalMask();
    if (byMask[mask] != 0)
        return false;
    chords.push_back(row);
    // After push_back, the size equals the new row's index + 1.
    byMask[mask] = static_cast<std::int32_t>(chords.size());
    return true;
}

void buildChordTableA(ChordTable& table)
{
    buildDefinedRows(table, kMovableChords, Kind::Movable, kMovableShapes);
    // Indexing first lets appendIfFree below refuse the masks of defined rows.
    table.index();

    // Variants without fifth or third of every root-position row of three or more notes.
    for (std::size_t i = 0; i < table.chords.size(); ++i) {
        // A copy, because appendIfFree may reallocate chords and leave a reference dangling.
        const Chord row = table.chords[i];
        if (row.inversion != 0 || row.intervals.size() <= 2)
            continue;
        Chord variant;
        if (row.hasFifth)
            table.appendIfFree(Chord::withoutFifth(variant, row));
        if (row.quality != 2)
            table.appendIfFree(Chord::withoutThird(variant, row));
    }
    // Every inversion of every root-position row.
    for (std::size_t i = 0; i < table.chords.size(); ++i) {
        const Chord row = table.chords[i];
        if (row.inversion != 0 || row.intervals.size() <= 1)
            continue;
        const int n = static_cast<int>(row.intervals.size());
        // Inversions 1 through n, one for each interval.
        for (int k = 1; k <= n; ++k) {
            Chord inverted;
            table.appendIfFree(Chord::makeInversion(inverted, row, k));
        }
    }
    // Rows of four or more notes without voicings borrow those of the chord without their fifth,
    // rooted on the same bass. An inversion's bass is not its root, so its borrowed shapes take as
    // reference the string that sounds the root (a shape without the root is left out).
    for (Chord& row : table.chords) {
        if (row.intervals.size() <= 3 || !row.shapes.empty() || !row.hasFifth || row.quality == 3 ||
            row.quality == 4 || row.alteration1 == 1 || row.alteration1 == 2 || row.alteration2 == 1 ||
            row.alteration2 == 2)
            continue;
        // f is the fifth's distance above the bass. Examples: bassOffset 0 gives 7, and bassOffset
        // 10 gives 7 − 10 + 12 = 9. The mask test takes bit f − 1 as that tone, so f 0 (the fifth
        // in the bass) has no bit.
        int f = 7 - row.bassOffset;
        if (f < 0)
            f += 12;
        const std::uint32_t mask = row.intervalMask();
        if (f == 0 || !(mask & (1u << (f - 1))))
            continue;
        // The lender is the row whose mask lacks the fifth; it must be in root position and have
        // shapes.
        const Chord* lender = table.find(mask & ~(1u << (f - 1)));
        if (!lender || lender->shapes.empty() || lender->inversion != 0)
            continue;
        // Example: bassOffset 4 gives 8, so the new reference must sound 8 semitones above the
        // bass.
        const int rootAboveBass = mod12(-row.bassOffset);
        const std::vector<ChordShape> borrowed = lender->shapes;
        for (ChordShape shape : borrowed) {
            if (rootAboveBass != 0) {
                const int r = shape.referenceString;
                int reference = 0;
                // The lender is in root position, so its reference string sounds the shared bass.
                // Each string's pitch minus the reference's gives its distance above that bass;
                // the lowest string at rootAboveBass becomes the reference.
                for (int s = 6; s >= 1 && reference == 0; --s)
                    if (shape.frets[s] != X &&
                        mod12(kOpenStringNotes[s] + shape.frets[s] - kOpenStringNotes[r] - shape.frets[r]) ==
                            rootAboveBass)
                        reference = s;
                if (reference == 0)
                    continue;
                shape.referenceString = reference;
            }
            row.addShape(shape);
        }
    }
}

void buildChordTableB(ChordTable& table)
{
    buildDefinedRows(table, kOpenChords, Kind::Open, kOpenShapes);
    table.index();
}

void buildChordTableC(ChordTable& table)
{
    buildDefinedRows(table, kDropChords, Kind::Drop, kDropShapes);
    // The drop rows were built as inversions. Zeroing bassOffset and inversion makes each one a
    // root-position row keyed by its own lowest note, with rootShapes equal to its shapes and
    // every name "-".
    for (Chord& row : table.chords) {
        row.bassOffset = 0;
        row.inversion = 0;
        row.rootShapes = row.shapes;
        for (std::string& name : row.names)
            name.assign(1, '-');
    }
    // Indexed after the reset, so find sees the reset rows.
    table.index();
}

const Chord* findChordEntry(const NoteSet& set, const ChordTable& table)
{
    const Chord* row = table.find(static_cast<std::uint32_t>(set.mask));
    if (!row || set.count == 0)
        return nullptr;
    // notes[0] is taken as the bass. Example: bass 4 with bassOffset 4 gives root 0. The extra 12
    // does not change the mod12 result.
    const int root = mod12(set.notes[0] - row->bassOffset + 12);
    // A movable shape fits any root; an absolute shape fits only when its key equals the root,
    // otherwise the row is not returned.
    for (const ChordShape& shape : row->shapes)
        if (!shape.absolute || shape.key == root)
            return row;
    return nullptr;
}

#pragma once
// The chord vocabulary of the guitar-strum engine. A Chord is described by five codes (triad
// quality, seventh or extension, two alterations, whether the fifth sounds); from them it derives
// its pitch content as semitone intervals above the bass and its name on each of the twelve roots
// (flats only: "C", "Db", … "B"). It also carries guitar voicings (ChordShape) for its own inversion
// and for its root position.
//
// Codes:
//   quality     0 major, 1 minor "m", 2 no third ("5" alone), 3 "dim", 4 "aug", 5 "sus4", 6 "sus2"
//   seventh     0 none, 1 "7", 2 "Maj7", 3 "9", 4 "Maj9", 5 "11", 6 "13", 7 "Maj13", 8 "add9"
//   alteration  0 none, 1 "b5", 2 "#5", 3 "6", 4 "b9", 5 "9", 6 "#9", 7 "11", 8 "#11", 9 "b13",
//               10 "13"
// A code beyond its table adds no interval and no text.
//
// The interval mask of a chord is an 11-bit number: bit (d − 1) for every interval d (mod 12) from
// 1 to 11 above the bass. The chord tables are keyed by it, and held-note sets use the same layout.
//
// Plain values: building allocates (control thread, when a detector module is created); reading
// is free for any thread.

#include <cstdint>
#include <string>
#include <vector>

// A voicing in standard tuning: frets[s] for string s = 1 (high E, MIDI 64) .. 6 (low E, MIDI 40),
// kMutedString for a string that is not played; frets[0] is always 0. Movable shapes hold offsets
// from a base fret chosen so that the reference string sounds the chord's root (the lowest note in
// the drop-voicing table); absolute shapes hold real frets for the key (root pitch class) given.
struct ChordShape {
    static constexpr std::int32_t kMutedString = -10;

    std::int32_t frets[7] = {};
    std::int32_t referenceString = 1;
    std::uint8_t absolute = 0;
    std::int32_t key = 0;

    bool operator==(const ChordShape&) const = default;
};

// The open-string notes of strings 1 to 6 (index 0 unused).
inline constexpr std::int32_t kOpenStringNotes[7] = {0, 64, 59, 55, 50, 45, 40};

extern const char* const kChordRootNames[12];

struct Chord {
    std::int32_t bassOffset = 0;  // semitones from the root up to the bass note
    std::int32_t inversion = 0;   // 0 root position, k the k-th inversion
    std::int32_t quality = 0;
    std::int32_t seventh = 0;
    std::int32_t alteration1 = 0;
    std::int32_t alteration2 = 0;
    std::uint8_t hasFifth = 0;
    std::vector<std::int32_t> intervals;  // every note but the bass, semitones above it, ascending
    std::vector<ChordShape> shapes;       // voicings of this inversion
    std::vector<ChordShape> rootShapes;   // voicings of the same chord in root position
    std::string names[12];                // by root pitch class

    // Root position with the five codes: intervals and names rebuilt, voicings emptied.
    void set(int quality, int seventh, int alteration1, int alteration2, bool hasFifth);
    void buildIntervals();
    void buildNames();
    // Appends a voicing; in root position rootShapes then mirrors shapes.
    void addShape(const ChordShape& shape);
    std::uint32_t intervalMask() const;

    // Inversion k of `source` (k rotation steps; none for k ≤ 0): its codes, names and rotated
    // intervals, no voicings of its own, and the source's voicings as rootShapes.
    static Chord& makeInversion(Chord& destination, const Chord& source, int k);
    // The root-position chord without its fifth, or an empty record when the source has no fifth or
    // is an inversion.
    static Chord& withoutFifth(Chord& destination, const Chord& source);
    // The root-position chord with quality 2 (no third), or an empty record for a chord that has
    // none already or is an inversion.
    static Chord& withoutThird(Chord& destination, const Chord& source);
};

// The interval mask of a list of intervals (negative intervals count by their remainder's sign).
std::uint32_t pitchClassMask(const std::vector<std::int32_t>& intervals);

// One inversion step: the smallest interval a goes to the top; every other interval falls by a and
// the top becomes 12 − a. Returns a (0 for an empty list).
int rotateIntervalsUp(std::vector<std::int32_t>& intervals);
// The inverse step; returns the moved top interval minus 12 (0 for an empty list).
int rotateIntervalsDown(std::vector<std::int32_t>& intervals);

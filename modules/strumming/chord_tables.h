#pragma once
// The three chord voicing tables a chord-detector module owns, built when it is created and only
// read afterwards:
//   movable (buildChordTableA)  the full vocabulary, movable shapes whose reference string carries
//                               the root; inversions and variants without fifth or third derived;
//   open    (buildChordTableB)  open-position chords, absolute shapes each for one key;
//   drop    (buildChordTableC)  four-note voicings on string sets 4-3-2-1, 5-4-3-2 and 6-4-3-2,
//                               keyed by their lowest note (every name "-").
// Each row is reachable through its interval mask, and no two rows of a table share one.
//
// The voicings: the example rows of the vocabulary are written out below; every other row's shapes
// are found when the table is built, by a search over the fingerboard for the row's count of
// playable voicings (the notes of the chord only, the bass on the lowest string, the reference
// string on the root, a hand's span).
//
// Building allocates (control thread, module creation); a built table is only read, from any
// thread, without a lock.

#include "modules/strumming/chords.h"

#include <cstdint>
#include <vector>

struct NoteSet;

struct ChordTable {
    static constexpr int kMasks = 2048;

    std::vector<Chord> chords;          // the rows, in building order
    std::int32_t byMask[kMasks] = {};   // row index + 1 by interval mask; 0 = none

    // The row under a mask, or null.
    const Chord* find(std::uint32_t mask) const;
    // Enters every row under its mask (a later row never replaces an earlier one).
    void index();
    // The row under `mask` when it is empty, entering it; false when the mask is taken.
    bool appendIfFree(const Chord& row);
};

void buildChordTableA(ChordTable& table);
void buildChordTableB(ChordTable& table);
void buildChordTableC(ChordTable& table);

// The row for a held-note set, when one of its shapes can be played: a movable shape, or an
// absolute one written for the root (set's bass − bassOffset) mod 12. Null otherwise.
const Chord* findChordEntry(const NoteSet& set, const ChordTable& table);

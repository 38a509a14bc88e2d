#pragma once
// Utilities over the chord vocabulary that no module calls while playing: text forms of a guitar
// shape (a one-line fret list and a small fret diagram), a shape's interval set and the test for
// one fingering moved along the neck, the degree text of an interval list, the chord without one of
// its tones (its shapes with the string carrying that tone muted), and the export of a chord as a
// keyboard picture (SVG, always drawn on C) plus the LaTeX table cell that shows it.
//
// Everything allocates; control thread or tools only.

#include "modules/strumming/chords.h"

#include <cstdint>
#include <string>
#include <vector>

// "|" then, from string 6 to string 1, " x |" for a muted string or the fret as "%2i |".
std::string shapeToText(const ChordShape& shape);
// A fret diagram: a line of "x" marks over muted strings, the nut, then at least four fret rows
// with "o" where a string is fretted (columns 0, 2 … 10 are strings 6 … 1).
std::string shapeToDiagram(const ChordShape& shape);
// The sounding pitches' distances above the lowest string's pitch, modulo 12, without 0, sorted
// and without repeats.
std::vector<std::int32_t> shapeIntervalSet(const ChordShape& shape);
// True when both shapes mute the same strings and every sounding string is moved by the same
// number of frets.
bool sameShape(const ChordShape& a, const ChordShape& b);

// The degree names of the values 0..11 of the list, each followed by a space, in list order.
std::string intervalText(const std::vector<std::int32_t>& intervals);
bool sameIntervals(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b);

// A copy of `source` without its (degree − 1)-th interval (degree 2 removes the first interval
// above the root); every shape of the source's own inversion gets the string that carried that
// tone muted. A degree outside the list gives an unchanged copy without shapes of its own.
Chord& chordWithoutTone(Chord& destination, const Chord& source, int degree);

struct ChordExport {
    std::string displayName;  // LaTeX text under the picture
    std::string fileName;     // picture name without ".svg"
    bool keys[22] = {};       // semitones above C that the picture marks
    std::string latexCell;
    bool written = false;     // the SVG file was written
};

// Names the chord on C, marks its keys, writes "<folder>/<file name>.svg" (replacing an old file)
// and returns the LaTeX cell. The folder must be given; nothing is written outside it, and a file
// that cannot be written is skipped (written = false).
ChordExport exportChord(const Chord& chord, const std::string& folder);

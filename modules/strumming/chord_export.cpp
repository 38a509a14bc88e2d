/*
 * Turns guitar chord shapes and chord descriptions into text, comparisons and exported pictures.
 * Shapes index frets by string 1..6 (6 = low E), and kAboveLowE turns a fret into a pitch above
 * the open low E. That lets shapeIntervalSet, chordWithoutTone and the others measure intervals
 * from the lowest sounding string. exportChord builds a display name, a file name and a set of
 * keyboard keys from a chord's quality, seventh and alterations. If given a folder, it writes an
 * SVG keyboard with circles on those keys, and it always returns a LaTeX table cell that refers to
 * that file.
 */
#include "modules/strumming/chord_export.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

constexpr int kMuted = ChordShape::kMutedString;
// Semitones above the low E string, strings 1..6.
constexpr int kAboveLowE[7] = {0, 24, 19, 15, 10, 5, 0};

// Keeps the result in 0..11 for negative input too: −5 % 12 is −5, plus 12 is 7, so the result is
// 7.
int mod12(int x)
{
    return ((x % 12) + 12) % 12;
}

bool endsInDigit(const std::string& s)
{
    return !s.empty() && s.back() >= '0' && s.back() <= '9';
}

// Appends a numeric text to the display name, with a space when the name already ends in a digit.
void appendNumber(std::string& display, const char* text)
{
    if (endsInDigit(display))
        display += ' ';
    display += text;
}

// One marker position on the keyboard picture: its x coordinate as text, and whether it sits on a
// black key, which picks the marker's colour, size and height.
struct Circle {
    const char* cx;
    bool black;
};

// Indexed by the same key number k (0..21) as ChordExport::keys, so keys[k] lights kCircles[k].
constexpr Circle kCircles[22] = {
    {"14.5", false}, {"25", true},     {"41.5", false},  {"58", true},     {"68.5", false},  {"95.5", false},
    {"104.5", true}, {"122.5", false}, {"136", true},    {"149.5", false}, {"167.5", true},  {"176.5", false},
    {"203.5", false}, {"214", true},   {"230.5", false}, {"247", true},    {"257.5", false}, {"284.5", false},
    {"293", true},   {"311.5", false}, {"325", true},    {"338.5", false},
};

// White keys are drawn before black keys so the shorter black rectangles end up painted on top of
// them.
std::string svgHeader()
{
    std::string s;
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<!-- Keyboard chord picture -->\n";
    s += "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\" [\n";
    s += "\t<!ENTITY ns_svg \"http://www.w3.org/2000/svg\">\n";
    s += "\t<!ENTITY ns_xlink \"http://www.w3.org/1999/xlink\">\n";
    s += "]>\n";
    s += "<svg  version=\"1.1\" id=\"Layer_1\" xmlns=\"&ns_svg;\" xmlns:xlink=\"&ns_xlink;\" width=\"380\" "
         "height=\"159.5\" viewBox=\"0 0 380 159.5\" overflow=\"visible\" enable-background=\"new 0 0 380 159.5\" "
         "xml:space=\"preserve\">\n";
    s += "<g>\n";
    static const char* const kWhite[14] = {"1",   "28",  "55",  "82",  "109", "136", "163",
                                           "190", "217", "244", "271", "298", "325", "352"};
    for (const char* x : kWhite)
        s += std::string("\t<rect x=\"") + x +
             "\" y=\"1\" fill=\"#FFFFFF\" stroke=\"#000000\" stroke-width=\"2\" width=\"27\" height=\"157.5\"/>\n";
    static const char* const kBlack[10] = {"16", "49", "95.5", "127", "158.5", "205", "238", "284.5", "316", "347.5"};
    for (const char* x : kBlack)
        s += std::string("\t<rect x=\"") + x + "\" y=\"1\" width=\"18\" height=\"108\"/>\n";
    s += "</g>\n";
    return s;
}

// File names come only from the fixed texts below; still refuse anything that could leave the folder.
bool plainFileName(const std::string& name)
{
    // A leading dot or an empty name is refused outright; after that only ASCII letters and digits
    // pass, so no separator or dot can reach the path.
    if (name.empty() || name[0] == '.')
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

} // namespace

// Lists the low E string first. For frets x,3,2,0,1,0 on strings 6..1 the result is "| x | 3 | 2 |
// 0 | 1 | 0 |".
std::string shapeToText(const ChordShape& shape)
{
    std::string s = "|";
    for (int string = 6; string >= 1; --string) {
        if (shape.frets[string] == kMuted) {
            s += " x |";
        } else {
            char cell[24];
            std::snprintf(cell, sizeof cell, "%2i |", static_cast<int>(shape.frets[string]));
            s += cell;
        }
    }
    return s;
}

// The low E string is column 0 and each string takes two columns, so an 'x' or 'o' lands at (6 −
// string) × 2.
std::string shapeToDiagram(const ChordShape& shape)
{
    std::string top(11, ' ');
    int lowest = 1000;
    int highest = kMuted;
    for (int string = 1; string <= 6; ++string) {
        const int f = shape.frets[string];
        highest = std::max(highest, f);
        if (f == kMuted)
            top[static_cast<std::size_t>((6 - string) * 2)] = 'x';
        else
            lowest = std::min(lowest, f);
    }
    // All strings muted: the diagram starts at fret 0.
    if (lowest == 1000)
        lowest = 0;
    // The first row shown is at most fret 10, even for higher shapes.
    lowest = std::min(lowest, 10);
    std::string s = top + "\n+-+-+-+-+-+\n";
    // At least four fret rows are drawn. For x32010 the lowest fret is 0 and the highest is 3, so
    // rows 0..3 appear.
    const int last = std::max(lowest + 3, highest);
    for (int fret = lowest; fret <= last; ++fret) {
        std::string row = "| | | | | |";
        for (int string = 1; string <= 6; ++string)
            if (shape.frets[string] != kMuted && shape.frets[string] == fret)
                row[static_cast<std::size_t>((6 - string) * 2)] = 'o';
        s += row + "\n+-+-+-+-+-+\n";
    }
    return s;
}

// Intervals are taken mod 12 against the lowest sounding string, with unisons and octaves dropped,
// then sorted and deduplicated. For x32010 the bass is 3+5=8; 2+10=12 gives 4, 0+15=15 gives 7,
// 1+19=20 gives 0 (dropped) and 0+24=24 gives 4, so the result is {4, 7}.
std::vector<std::int32_t> shapeIntervalSet(const ChordShape& shape)
{
    std::vector<std::int32_t> result;
    bool first = true;
    int base = 0;
    for (int string = 6; string >= 1; --string) {
        if (shape.frets[string] == kMuted)
            continue;
        const int pitch = shape.frets[string] + kAboveLowE[string];
        if (first) {
            base = pitch;
            first = false;
            continue;
        }
        const int d = mod12(pitch - base);
        if (d != 0)
            result.push_back(d);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

// True when both shapes mute the same strings and every sounding fret differs by one constant
// offset. For example, x32010 and x54232 match with offset 2.
bool sameShape(const ChordShape& a, const ChordShape& b)
{
    bool haveOffset = false;
    int offset = 0;
    for (int string = 1; string <= 6; ++string) {
        const bool mutedA = a.frets[string] == kMuted;
        const bool mutedB = b.frets[string] == kMuted;
        if (mutedA || mutedB) {
            if (mutedA != mutedB)
                return false;
            continue;
        }
        if (!haveOffset) {
            // Reached only when strings 1..5 are muted in both shapes, so a lone low E string
            // matches any fret.
            if (string == 6)
                return true;
            offset = b.frets[string] - a.frets[string];
            haveOffset = true;
        } else if (a.frets[string] + offset != b.frets[string]) {
            return false;
        }
    }
    return true;
}

// Values outside 0..11 are skipped, and each degree is followed by a space, so a non-empty result
// ends in one.
std::string intervalText(const std::vector<std::int32_t>& intervals)
{
    static const char* const kDegrees[12] = {"0", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"};
    std::string s;
    for (std::int32_t v : intervals)
        if (v >= 0 && v < 12) {
            s += kDegrees[v];
            s += ' ';
        }
    return s;
}

bool sameIntervals(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b)
{
    // Order matters, which fits the sorted lists shapeIntervalSet returns.
    return a == b;
}

// Degree 2 removes intervals[0], degree 3 removes intervals[1], and so on. An out-of-range degree
// returns the copy with its intervals intact but no shapes.
Chord& chordWithoutTone(Chord& destination, const Chord& source, int degree)
{
    destination = source;
    destination.shapes.clear();
    const int index = degree - 2;
    if (index < 0 || index >= static_cast<int>(destination.intervals.size()))
        return destination;
    const int removed = destination.intervals[static_cast<std::size_t>(index)];
    destination.intervals.erase(destination.intervals.begin() + index);
    for (const ChordShape& original : source.shapes) {
        ChordShape shape = original;
        // Finds the lowest sounding string. If every string is muted, the shape is kept unchanged.
        int bass = 6;
        while (bass > 1 && shape.frets[bass] == kMuted)
            --bass;
        if (shape.frets[bass] != kMuted) {
            const int bassPitch = shape.frets[bass] + kAboveLowE[bass];
            // Mutes just one string, the lowest one above the bass whose pitch class relative to
            // the bass equals the removed interval.
            for (int string = bass - 1; string >= 1; --string) {
                if (shape.frets[string] == kMuted)
                    continue;
                if (mod12(shape.frets[string] + kAboveLowE[string] - bassPitch) == mod12(removed)) {
                    shape.frets[string] = kMuted;
                    break;
                }
            }
        }
        destination.shapes.push_back(shape);
    }
    // rootShapes is refreshed only for root-position chords; otherwise the source's list copied at
    // the start is kept.
    if (destination.inversion == 0)
        destination.rootShapes = destination.shapes;
    return destination;
}

ChordExport exportChord(const Chord& chord, const std::string& folder)
{
    ChordExport r;
    std::string& display = r.displayName;
    std::string& file = r.fileName;
    bool* keys = r.keys;
    // Names are spelled on C, and keys[k] marks the key k semitones above C, so key 0 is always
    // lit.
    display = file = "C";
    keys[0] = true;
    bool lacksThird = false;
    const char* suffix = "";
    const bool plain = chord.seventh == 0 && chord.alteration1 == 0 && chord.alteration2 == 0;
    switch (chord.quality) {
    case 0: keys[4] = keys[7] = true; break;
    case 1: display += "m"; file += "m"; keys[3] = keys[7] = true; break;
    case 2:
        keys[7] = true;
        // A bare fifth chord is named "5". With any seventh or alteration it instead gets a "(no
        // 3)" or "(no 3&5)" tag at the end.
        if (plain) {
            display += "5";
            file += "5";
        } else {
            lacksThird = true;
        }
        break;
    case 3: display += "dim"; file += "dim"; keys[3] = keys[6] = true; break;
    case 4: display += "aug"; file += "aug"; keys[4] = keys[8] = true; break;
    case 5: keys[5] = keys[7] = true; suffix = "sus4"; break;
    case 6: keys[2] = keys[7] = true; suffix = "sus2"; break;
    default: break;
    }

    auto number = [&](const char* text) {
        appendNumber(display, text);
        file += text;
    };
    auto word = [&](const char* text) {
        display += text;
        file += text;
    };
    switch (chord.seventh) {
    // On a diminished chord the seventh lights key 9 rather than key 10.
    case 1: number("7"); keys[chord.quality == 3 ? 9 : 10] = true; break;
    case 2: word("Maj7"); keys[11] = true; break;
    case 3: number("9"); keys[10] = keys[14] = true; break;
    case 4: word("Maj9"); keys[11] = keys[14] = true; break;
    case 5: number("11"); keys[10] = keys[14] = keys[17] = true; break;
    case 6: number("13"); keys[10] = keys[14] = keys[21] = true; break;
    case 7: word("Maj13"); keys[11] = keys[14] = keys[21] = true; break;
    case 8:
        // Puts a space between a minor sign and add9, giving "Cm add9".
        if (!display.empty() && display.back() == 'm')
            display += ' ';
        word("add9");
        keys[14] = true;
        break;
    default: break;
    }
    // sus2 and sus4 follow the seventh text, as in "C7sus4".
    word(suffix);

    // Each alteration moves a lit key, for example a flat five swaps key 7 for key 6. The file
    // name writes flat as "b" and sharp as "d", so it stays letters and digits and passes
    // plainFileName.
    const int alterations[2] = {chord.alteration1, chord.alteration2};
    for (int i = 0; i < 2; ++i) {
        switch (alterations[i]) {
        case 1:
            // Parentheses are used only for a flat five that is the first alteration on a plain
            // major triad: "C($\flat$5)".
            display += (i == 0 && chord.quality == 0 && chord.seventh == 0) ? "($\\flat$5)" : "$\\flat$5";
            file += "b5";
            keys[7] = false, keys[6] = true;
            break;
        case 2: display += "$\\sharp$5"; file += "d5"; keys[7] = false, keys[8] = true; break;
        // Through appendNumber, "C9" plus a 6 becomes "C9 6".
        case 3: number("6"); keys[9] = true; break;
        case 4: display += "$\\flat$9"; file += "b9"; keys[14] = false, keys[13] = true; break;
        case 5: number("9"); keys[14] = true; break;
        case 6: display += "$\\sharp$9"; file += "d9"; keys[14] = false, keys[15] = true; break;
        case 7: number("11"); keys[17] = true; break;
        case 8: display += "$\\sharp$11"; file += "d11"; keys[17] = false, keys[18] = true; break;
        case 9: display += "$\\flat$13"; file += "b13"; keys[21] = false, keys[20] = true; break;
        case 10: number("13"); keys[21] = true; break;
        default: break;
        }
    }

    if (lacksThird) {
        if (chord.hasFifth) {
            display += " (no 3)";
            file += "no3";
        } else {
            display += " (no 3&5)";
            file += "no35";
            keys[7] = false;
        }
    } else if (chord.quality != 2 && !chord.hasFifth) {
        display += " (no 5)";
        file += "no5";
        keys[7] = false;
    }

    // The picture is written only when a folder is given and the name passes the check. written is
    // set only here, from the stream state after the last write.
    if (!folder.empty() && plainFileName(file)) {
        const std::filesystem::path path = std::filesystem::path(folder) / (file + ".svg");
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (out) {
            out << svgHeader();
            for (int k = 0; k < 22; ++k) {
                if (!keys[k])
                    continue;
                const Circle& c = kCircles[k];
                // Black-key markers are small white circles at y 100, inside the 108-high black
                // keys; white-key markers are larger default-filled circles near the bottom.
                if (c.black)
                    out << "<circle fill=\"#FFFFFF\" cx=\"" << c.cx << "\" cy=\"100\" r=\"6.364\"/>\n";
                else
                    out << "<circle cx=\"" << c.cx << "\" cy=\"145\" r=\"9.546\"/>\n";
            }
            out << "</svg>\n";
            r.written = static_cast<bool>(out);
        }
    }

    // Needs chord.names to have at least one entry. The cell refers to the SVG by file name under
    // ./figures and ends with "&" for the next table column.
    r.latexCell = "% " + chord.names[0] + "\n\\begin{tabular}{c}\n" +
                  "\t\\ifthenelse{\\boolean{print}}{\\includegraphics[scale=0.2]{./figures/" + file + "}}\n" +
                  "\t{\\includegraphics[scale=1.0]{./figures/" + file + "}}\n" + "\t\\\\\n" + "\t" + display +
                  "\n\\end{tabular}\n&\n";
    return r;
}

/*
 * Builds a Chord's content from its five codes. set clears the record and calls buildIntervals,
 * which takes the third and fifth for the quality, appends the seventh or extension notes and
 * applies each alteration's remove/add pair, then buildNames, which assembles one suffix and puts
 * it after each of the twelve root names. The free rotation helpers turn an ascending interval
 * list into its next or previous inversion; makeInversion applies rotateIntervalsUp k times to a
 * copy. withoutFifth and withoutThird rebuild a root-position variant through set, or leave a
 * default record.
 */
#include "modules/strumming/chords.h"

#include <algorithm>

const char* const kChordRootNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

namespace {

constexpr int kQualities = 7;
constexpr int kSevenths = 9;
constexpr int kAlterations = 11;

// Indexed by quality code. Quality 2 holds 0, so buildIntervals pushes no third; qualities 5 and 6
// put their sus note (5 or 2) in the third's place.
constexpr int kThird[kQualities] = {4, 3, 0, 3, 4, 5, 2};  // 0: none
// Also indexed by quality: dim (3) gets 6 and aug (4) gets 8, and every other quality gets 7.
constexpr int kFifth[kQualities] = {7, 7, 7, 6, 8, 7, 7};
constexpr const char* kSeventhText[kSevenths] = {"", "7", "Maj7", "9", "Maj9", "11", "13", "Maj13", "add9"};
constexpr const char* kAlterationText[kAlterations] = {"", "b5", "#5", "6", "b9", "9", "#9", "11", "#11", "b13", "13"};

struct Alteration {
    int remove;  // 0: none
    int add;     // 0: none
};
// For each alteration code, the interval removed and then the one added. For example, code 1
// replaces 7 with 6, and code 6 removes 2 and adds 3.
constexpr Alteration kAlterationEffect[kAlterations] = {{0, 0}, {7, 6}, {7, 8}, {0, 9},  {2, 1}, {0, 2},
                                                        {2, 3}, {0, 5}, {5, 6}, {9, 8}, {0, 9}};

bool inRange(int code, int count)
{
    return code >= 0 && code < count;
}

void removeAll(std::vector<std::int32_t>& list, int value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

bool endsInDigit(const std::string& s)
{
    return !s.empty() && s.back() >= '0' && s.back() <= '9';
}

// True for suffix texts that are bare numbers; buildNames puts a space between such a text and a
// suffix ending in a digit so the two numbers stay apart.
bool isNumberText(const char* text)
{
    const std::string t = text;
    return t == "6" || t == "7" || t == "9" || t == "11" || t == "13";
}

} // namespace

std::uint32_t pitchClassMask(const std::vector<std::int32_t>& intervals)
{
    std::uint32_t mask = 0;
    for (std::int32_t i : intervals) {
        // The remainder keeps the sign, so -5 gives -5 and sets no bit. 0 and 12 (the bass itself)
        // set none either, and 13 gives 1, which is bit 0.
        const int a = i % 12;
        if (a > 0)
            mask |= 1u << (a - 1);
    }
    return mask;
}

// Example: a major triad {4, 7} has a = 4. The 7 becomes 3 and the top becomes 8, giving {3, 8},
// and 4 is returned as the bass's rise.
int rotateIntervalsUp(std::vector<std::int32_t>& intervals)
{
    if (intervals.empty())
        return 0;
    const int a = intervals.front();
    for (std::size_t i = 1; i < intervals.size(); ++i)
        intervals[i - 1] = intervals[i] - a;
    intervals.back() = 12 - a;
    return a;
}

// Example: {3, 8} has t = 8. The top becomes 3 + 12 − 8 = 7 and the front becomes 4, giving {4,
// 7}, and −4 is returned.
int rotateIntervalsDown(std::vector<std::int32_t>& intervals)
{
    if (intervals.empty())
        return 0;
    const int t = intervals.back();
    for (std::size_t i = intervals.size() - 1; i > 0; --i)
        intervals[i] = intervals[i - 1] + 12 - t;
    intervals.front() = 12 - t;
    return t - 12;
}

void Chord::set(int newQuality, int newSeventh, int newAlteration1, int newAlteration2, bool newHasFifth)
{
    // Resetting bassOffset and inversion makes the result a root-position chord.
    bassOffset = 0;
    inversion = 0;
    quality = newQuality;
    seventh = newSeventh;
    alteration1 = newAlteration1;
    alteration2 = newAlteration2;
    hasFifth = newHasFifth ? 1 : 0;
    intervals.clear();
    shapes.clear();
    rootShapes.clear();
    buildIntervals();
    buildNames();
}

void Chord::buildIntervals()
{
    intervals.clear();
    const bool qualityKnown = inRange(quality, kQualities);
    if (qualityKnown && kThird[quality] != 0)
        intervals.push_back(kThird[quality]);
    // A b5 or #5 in either slot drops the natural fifth; the alteration loop below then adds 6 or
    // 8 in its place.
    const bool alteredFifth = alteration1 == 1 || alteration1 == 2 || alteration2 == 1 || alteration2 == 2;
    if (qualityKnown && !alteredFifth && hasFifth)
        intervals.push_back(kFifth[quality]);
    switch (seventh) {
    // With quality 3 the "7" is 9 semitones above the bass; with any other quality it is 10.
    case 1: intervals.push_back(quality == 3 ? 9 : 10); break;
    case 2: intervals.push_back(11); break;
    case 3: intervals.insert(intervals.end(), {10, 2}); break;
    case 4: intervals.insert(intervals.end(), {11, 2}); break;
    case 5: intervals.insert(intervals.end(), {10, 2, 5}); break;
    case 6: intervals.insert(intervals.end(), {10, 2, 9}); break;
    case 7: intervals.insert(intervals.end(), {11, 2, 9}); break;
    case 8: intervals.push_back(2); break;
    default: break;
    }
    // The two alterations apply in slot order, so the second sees the first's result. Values are
    // not deduplicated, but pitchClassMask ORs them, so a repeated interval leaves the mask
    // unchanged.
    for (int code : {alteration1, alteration2}) {
        if (!inRange(code, kAlterations))
            continue;
        const Alteration& effect = kAlterationEffect[code];
        if (effect.remove)
            removeAll(intervals, effect.remove);
        if (effect.add)
            intervals.push_back(effect.add);
    }
    // The rotation helpers rely on ascending order, with the smallest interval in front.
    std::sort(intervals.begin(), intervals.end());
}

void Chord::buildNames()
{
    std::string suffix;
    switch (quality) {
    case 1: suffix = "m"; break;
    case 2:
        // The bare "5" appears only with no seventh and no alterations. Quality 2 with seventh 1
        // is named plainly "C7".
        if (seventh == 0 && alteration1 == 0 && alteration2 == 0)
            suffix = "5";
        break;
    case 3: suffix = "dim"; break;
    case 4: suffix = "aug"; break;
    default: break;
    }
    if (inRange(seventh, kSevenths) && seventh != 0) {
        const std::string text = kSeventhText[seventh];
        if (isNumberText(kSeventhText[seventh]) && endsInDigit(suffix))
            suffix += ' ';
        else if (text == "add9" && !suffix.empty() && suffix.back() == 'm')
            suffix += ' ';
        suffix += text;
    }
    // The sus text comes after the seventh: quality 5 with seventh 1 gives "C7sus4".
    if (quality == 5)
        suffix += "sus4";
    else if (quality == 6)
        suffix += "sus2";
    bool first = true;
    for (int code : {alteration1, alteration2}) {
        const bool isFirst = first;
        first = false;
        if (!inRange(code, kAlterations) || code == 0)
            continue;
        const char* text = kAlterationText[code];
        // Only a plain major chord with b5 in the first slot gets the parentheses, giving "C(b5)".
        // The same code in the second slot gives "Cb5".
        if (code == 1 && isFirst && quality == 0 && seventh == 0)
            text = "(b5)";
        // Example: seventh 1 with alteration 7 gives "C7 11", while alteration 4 ("b9") needs no
        // space and gives "C7b9".
        if (isNumberText(text) && endsInDigit(suffix))
            suffix += ' ';
        suffix += text;
    }
    for (int root = 0; root < 12; ++root)
        names[root] = std::string(kChordRootNames[root]) + suffix;
}

void Chord::addShape(const ChordShape& shape)
{
    shapes.push_back(shape);
    // rootShapes is replaced by a full copy after each append, so it matches shapes. For an
    // inversion, rootShapes keeps what makeInversion gave it.
    if (inversion == 0)
        rootShapes = shapes;
}

std::uint32_t Chord::intervalMask() const
{
    return pitchClassMask(intervals);
}

Chord& Chord::makeInversion(Chord& destination, const Chord& source, int k)
{
    destination.bassOffset = source.bassOffset;
    destination.inversion = source.inversion;
    destination.quality = source.quality;
    destination.seventh = source.seventh;
    destination.alteration1 = source.alteration1;
    destination.alteration2 = source.alteration2;
    destination.hasFifth = source.hasFifth;
    destination.intervals = source.intervals;
    // Names stay keyed by root pitch class; only the intervals and bassOffset reflect the
    // inversion.
    for (int i = 0; i < 12; ++i)
        destination.names[i] = source.names[i];
    destination.shapes.clear();
    // Each step adds the moved interval to bassOffset. A major triad with k = 1 gives {3, 8} and
    // offset 4; with k = 2 it gives {5, 9} and offset 7; with k = 3 it gives {4, 7} again and
    // offset 12.
    for (int step = 0; step < k && !destination.intervals.empty(); ++step)
        destination.bassOffset += rotateIntervalsUp(destination.intervals);
    destination.inversion = k;
    destination.rootShapes = source.shapes;
    return destination;
}

Chord& Chord::withoutFifth(Chord& destination, const Chord& source)
{
    // Starting from a default record means that, when the condition fails, intervals and names are
    // empty and every code is 0.
    destination = Chord{};
    if (source.hasFifth && source.inversion == 0)
        destination.set(source.quality, source.seventh, source.alteration1, source.alteration2, false);
    return destination;
}

Chord& Chord::withoutThird(Chord& destination, const Chord& source)
{
    destination = Chord{};
    if (source.quality != 2 && source.inversion == 0)
        destination.set(2, source.seventh, source.alteration1, source.alteration2, source.hasFifth != 0);
    return destination;
}

// How the strummer turns strum commands (16..21) and single-string commands (22..28) into timed,
// velocity-shaped right-hand triggers.

#include "modules/strumming/strummer.h"

#include "modules/strumming/strum_rules.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>

namespace {

// Strum from and to settings 0..3 pick the strings: from 0 is string 5, to 0 is string 3, and to 3
// is string 0.
constexpr int kFromString[4] = {5, 4, 3, 2};
constexpr int kToString[4] = {3, 2, 1, 0};

int rangeIndex(std::int32_t index)
{
    return std::clamp<std::int32_t>(index, 0, 3);
}

int truncated(float value)
{
    return platform::saturatingCast<int>(value);
}

// Slot `index` of a profile; a strum longer than its slots repeats the first.
int profileAt(const int (&p)[6], int index)
{
    return p[std::clamp(index, 0, 5)];
}

} // namespace

// The six slot velocities of a natural strum around centre c: the width widens with the
// modulation of target 5 and, above velocity 64, by widthMod; a strum over muted strings only is
// narrower.
void PluckettStrummerModule::naturalProfile(float c, float width, float widthMod, int v, int (&p)[6]) const
{
    float w = width * fast_exp2(2.0f * modulationAmount(5));
    // 0.015873017 is 1/63, so at velocity 127 the full widthMod is added; a target-5 modulation of
    // 0.5 first doubles the width.
    if (v > 64)
        w += static_cast<float>(v - 64) * 0.015873017f * widthMod;
    bool anyOpen = false;
    for (int i = 0; i < kStrings; ++i)
        anyOpen = anyOpen || (held[i] && muteState[i] == 0);
    if (!anyOpen)
        w *= 0.67f;
    strum_rules::gaussianProfile(c, w, velocityForAccent(v), p);
}

std::int32_t PluckettStrummerModule::strumStep(int v) const
{
    // The step seconds are divided by 2^(target-3 modulation), so a modulation of 1 halves the
    // spacing. The strum velocity modulation is clamped to -3..3 first.
    return strum_rules::strumStepFrames(strumStepSeconds / fast_exp2(modulationAmount(3)), sampleRate, v,
                                        limit_or_low(strumVeloMod.store.value, -3.0f, 3.0f));
}

void PluckettStrummerModule::strumRange(int v, bool b, int& lo, int& hi) const
{
    const int count = heldCount();
    // One or two held strings are strummed exactly from the lowest to the highest held index.
    if (count == 1 || count == 2) {
        lo = lowestHeld();
        hi = highestHeld();
        return;
    }
    if (alternateRange) {
        // In the alternate range, keys 10, 11 and 12 pick lower ends 3, 1 and 0; outside it, any
        // of them strums all six strings.
        lo = key(10) ? 3 : key(11) ? 1 : key(12) ? 0 : kToString[rangeIndex(altStrumTo.store.value)];
        hi = kFromString[altStrumFromIndex()];
    } else if (key(10) || key(11) || key(12)) {
        lo = 0;
        hi = 5;
    } else {
        lo = kToString[rangeIndex(strumTo.store.value)];
        hi = kFromString[strumFromIndex()];
    }
    int mask = 0;
    for (int i = 0; i < kStrings; ++i)
        mask |= held[i] ? 1 << i : 0;
    const int lowest = std::max(lowestHeld(), 0);
    auto clip = [&](int a, int z) {
        lo = std::max(lo, a);
        hi = std::min(hi, z);
    };
    // Masks 7, 28 and 56 are three adjacent held strings (0-2, 2-4, 3-5); the range then starts no
    // lower than the lowest held one.
    if (mask == 7 || mask == 28 || mask == 56) {
        lo = std::max(lo, lowest);
    } else if (lo <= 2) {
        const float q = rangeVelocityCurve(v);
        // The curve's 0..1 output becomes roughly 0..127, with the upper half on a 126 scale. q =
        // 0.25 gives 32, which clips the range to 1..4; q = 1 gives 127 and keeps the full range.
        const int u = q <= 0.5f ? truncated(q * 128.0f + 0.1f) : truncated((q - 0.5f) * 126.0f + 0.1f) + 64;
        auto ruleS = [&] {
            if (firstEditionRules || count < 6)
                clip(1, 3);
            else
                clip(2, 4);
        };
        if (u <= 15) {
            if (held[2] && held[3])
                clip(2, 3);
            else
                ruleS();
        } else if (u <= 31) {
            ruleS();
        } else if (u <= 63) {
            clip(1, 4);
        } else if (u <= 95) {
            // Only with first-edition rules or more than four held strings. lo is at most 2 here,
            // so 0 or 1 becomes 1.
            if (firstEditionRules || count > 4)
                lo = lo == 2 ? 2 : 1;
        }
    }
    // With the bass strummed separately, the range stops below bassFirst when bassFirst is 3 or
    // less, else at 3; bassFirst 2 caps hi at 1.
    if (b && count > 0)
        hi = bassFirst <= 3 ? std::min(hi, bassFirst - 1) : std::min(hi, 3);
}

void PluckettStrummerModule::naturalRange(bool b, int& first, int& last) const
{
    first = lowestHeld();
    last = highestHeld();
    // With nothing held, all six strings are strummed; with a separate bass, the highest held
    // index is left out unless it is the only one.
    if (first < 0) {
        first = 0;
        last = 5;
    } else if (b && last != first) {
        --last;
    }
}

void PluckettStrummerModule::strumDown(std::uint32_t t, int v, int command)
{
    const std::int32_t n = strumStep(v);
    const int count = heldCount();
    // One to three held strings take a mechanical strum whatever the strum type.
    const bool mechanical = strumType.store.value == 0 || (count >= 1 && count <= 3);
    if (command == 18 && (pitchOrderPlucks || nearestStringPlucks)) {
        bassStrum(t, n, v);
        return;
    }
    if (!bassSeparate && exclusivePair && sounding[bassSecond])
        switchPairToFirst(t);
    if (mechanical) {
        int lo = 0;
        int hi = 0;
        strumRange(v, bassSeparate != 0, lo, hi);
        mechanicalStrumDown(t, n, v, lo, hi);
        return;
    }
    int first = 0;
    int last = 0;
    naturalRange(bassSeparate != 0, first, last);
    naturalStrumDown(t, n, v, first, last, bassSeparate != 0);
}

void PluckettStrummerModule::strumUp(std::uint32_t t, int v, int command)
{
    std::int32_t n = strumStep(v);
    if (!bassSeparate && exclusivePair && sounding[bassSecond])
        switchPairToFirst(t);
    int lo = 0;
    int hi = 0;
    strumRange(v, bassSeparate != 0, lo, hi);
    if (strumType.store.value == 0) {
        mechanicalStrumUp(t, n, v, lo, hi);
        return;
    }
    const int count = heldCount();
    int scaled = v;
    // Command 21, or a strum with nothing held, plays at 3/4 velocity with a 0.85 step: v 100 and
    // n 40 become 75 and 34. The scaled velocity is passed only to the natural strum.
    if (command == 21 || count == 0) {
        scaled = truncated(static_cast<float>(v) * 0.75f);
        n = truncated(static_cast<float>(n) * 0.85f);
    }
    if (count >= 1 && count <= 3) {
        mechanicalStrumUp(t, n, v, lo, hi);
        return;
    }
    int first = 0;
    int last = 0;
    naturalRange(bassSeparate != 0, first, last);
    naturalStrumUp(t, n, scaled, first, last, bassSeparate != 0);
}

void PluckettStrummerModule::mechanicalStrumDown(std::uint32_t t, std::int32_t n, int v, int lo, int hi)
{
    std::int64_t k = 0;
    // The k-th string sounds k steps after t, with k·n formed in 64 bits; lo above hi triggers
    // nothing.
    for (int s = hi; s >= lo; --s, ++k)
        trigger(s, v, t + k * n);
}

void PluckettStrummerModule::mechanicalStrumUp(std::uint32_t t, std::int32_t n, int v, int lo, int hi)
{
    int velocity = v;
    std::int64_t k = 0;
    for (int s = lo; s <= hi; ++s, ++k) {
        if (firstEditionRules) {
            // First-edition up strums accent the first string by 8/7 (capped at 127), play the
            // second at v and fade each later one to 95%: v 70 gives 80, 70, 66, 62.
            if (k == 0)
                velocity = std::min(8 * v / 7, 127);
            else if (k == 1)
                velocity = v;
            else
                velocity = velocity * 95 / 100;
        }
        trigger(s, velocity, t + k * n);
    }
}

void PluckettStrummerModule::naturalStrumDown(std::uint32_t t, std::int32_t n, int v, int first, int last, bool b)
{
    const float m7 = modulationAmount(7);
    float c = gaussianCenterDown.value;
    // Target-7 modulation moves the centre towards 2 at +1, or towards 5.5 at -1.
    if (m7 > 0.0f)
        c += m7 * (2.0f - c);
    else if (m7 < 0.0f)
        c += m7 * (c - 5.5f);
    c = std::clamp(c, 1.0f, 6.0f);
    // std::clamp passes NaN through unchanged; this test sends it to 1.
    if (c != c)
        c = 1.0f;
    int p[6];
    naturalProfile(c, gaussianWidthDown.value, gaussianWidthDownMod.value, v, p);

    int slot = last;
    int start = last;
    // Profile slot for the first string. A short or bass-separate strum uses slot 4. If the top
    // string or the one below it is held, the slot is the top string's index; otherwise slot 5 is
    // used and the unheld top string is skipped.
    if (last <= 3 || b) {
        slot = 4;
    } else if (held[last] || (last > 0 && held[last - 1])) {
        slot = last;
    } else if (heldCount() > 0) {
        slot = 5;
        start = last - 1;
    }
    std::int64_t k = 0;
    for (int s = start; s >= first; --s, ++k) {
        const int velocity = profileAt(p, slot - static_cast<int>(k));
        // A zero slot skips the string, but k still advances, so the strings after it keep their
        // timing.
        if (velocity != 0)
            trigger(s, velocity, t + k * n);
    }
}

void PluckettStrummerModule::naturalStrumUp(std::uint32_t t, std::int32_t n, int v, int first, int last, bool b)
{
    const float m7 = modulationAmount(7);
    const float centre = gaussianCenterUp.value;
    // The up-strum centre mirrors the down one: modulation +1 moves it to 5.5 and -1 to 2, and it
    // is not clamped.
    float c = 5.0f - centre;
    if (m7 > 0.0f)
        c += m7 * (centre + 0.5f);
    else if (m7 < 0.0f)
        c += m7 * (3.0f - centre);
    int p[6];
    naturalProfile(c, gaussianWidthUp.value, gaussianWidthUpMod.value, v, p);
    const int slot = b || last <= 3 ? 4 : last;
    std::int64_t k = 0;
    for (int s = first; s <= last; ++s, ++k) {
        const int velocity = profileAt(p, slot - static_cast<int>(k));
        if (velocity != 0)
            trigger(s, velocity, t + k * n);
    }
}

void PluckettStrummerModule::bassStrum(std::uint32_t t, std::int32_t n, int v)
{
    const int j = highestHeld();
    if (j < 0) {
        mechanicalStrumDown(t, n, v, 3, 4);
    } else if (j == 0) {
        mechanicalStrumDown(t, n, v, 0, 0);
    } else if (j == 1) {
        // Without string 0 the strum is the single string 1.
        mechanicalStrumDown(t, n, v, held[0] ? 0 : 1, 1);
    } else {
        // With both neighbours held or neither, velocity up to 64 takes two strings and above it
        // three; every string in the range sounds, held or not.
        const bool next = held[j - 1] != 0;
        const bool second = held[j - 2] != 0;
        if (next && !second)
            mechanicalStrumDown(t, n, v, j - 1, j);
        else if (second && !next)
            mechanicalStrumDown(t, n, v, j - 2, j);
        else
            mechanicalStrumDown(t, n, v, v <= 64 ? j - 1 : j - 2, j);
    }
}

// --- Single strings ---

std::uint32_t PluckettStrummerModule::nextPluckTime(std::uint32_t t)
{
    return static_cast<std::uint32_t>(strum_rules::nextPickTime(t, sampleRate, clock, lastPluckTime,
                                                                strumStepSeconds / fast_exp2(modulationAmount(3))));
}

int PluckettStrummerModule::nearest(int k) const
{
    return strum_rules::nearestHeld(held, k);
}

int PluckettStrummerModule::nearestHeldString(int k) const
{
    // With neither string 4 nor string 5 held, the target moves one string lower before the
    // nearest held string is looked up.
    return nearest(!held[4] && !held[5] && k > 0 ? k - 1 : k);
}

int PluckettStrummerModule::stringByPitchRank(int r) const
{
    int list[kStrings];
    int count = 0;
    for (int i = 0; i < kStrings; ++i) {
        if (!held[i])
            continue;
        // Held strings sharing a note are kept once, lowest index first, before the stable sort by
        // note.
        bool duplicate = false;
        for (int j = 0; j < count; ++j)
            duplicate = duplicate || note[list[j]] == note[i];
        if (!duplicate)
            list[count++] = i;
    }
    if (count == 0)
        return r;
    std::stable_sort(list, list + count, [this](int a, int b) { return note[a] < note[b]; });
    // Rank 5 is the lowest note and 4 the next; a rank past the distinct notes takes the highest,
    // so with three notes r = 1 gives list[2].
    const int index = 5 - r;
    return list[index < count ? index : count - 1];
}

int PluckettStrummerModule::chordPluckString(int k) const
{
    int heldIndexes[kStrings];  // descending
    int count = 0;
    for (int i = kStrings - 1; i >= 0; --i)
        if (held[i])
            heldIndexes[count++] = i;
    // heldIndexes is descending. With two held strings the lower index is plucked; with four, k =
    // 4 takes the highest index and k = 0 the lowest.
    switch (count) {
    case 1:
        return heldIndexes[0];
    case 2:
        return heldIndexes[1];
    case 3:
        return k <= 2 ? heldIndexes[2] : heldIndexes[1];
    case 4:
        return heldIndexes[std::min(4 - k, 3)];
    case 5: {
        int free = 0;
        while (held[free])
            ++free;
        if (free == 5 || free == 4)
            return k;
        if (free == 0)
            return bassSecond != 4 ? k + 1 : (k == 0 ? 1 : k);
        if (k == 4)
            return 5;
        // Walks down from string 4, skipping unheld strings and bassSecond, and counts to 4 - k.
        // With string 2 free, bassSecond 3 and k = 1, it visits 4, 1, 0 and returns 0.
        int found = -1;
        int seen = 0;
        for (int i = 4; i >= 0; --i) {
            if (!held[i] || i == bassSecond)
                continue;
            found = i;
            if (++seen == 4 - k)
                break;
        }
        return found < 0 ? k : found;
    }
    default:
        return k;
    }
}

void PluckettStrummerModule::pluckCommand(std::uint32_t t, int v, int command)
{
    const std::uint32_t when = nextPluckTime(t);
    int string = 0;
    if (command == 22) {
        string = noteMode_ ? stringByPitchRank(5) : bassFirst;
    } else if (command == 23) {
        if (noteMode_)
            string = stringByPitchRank(pitchOrderPlucks || nearestStringPlucks ? 5 : 4);
        else
            string = bassSecond;
    } else {
        // Commands 24..28 give k = 4..0.
        const int k = 28 - command;
        if (noteMode_)
            string = nearestHeldString(k);
        else if (nearestStringPlucks)
            string = nearest(k);
        else if (pitchOrderPlucks)
            string = stringByPitchRank(k);
        else
            string = chordPluckString(k);
    }
    string = std::clamp(string, 0, kStrings - 1);
    const int velocity = velocityForAccent(v);
    if ((command == 22 || command == 23) && !noteMode_)
        pluckPairString(when, string, velocity);
    else
        pluckString(when, string, velocity);
    // The hand status carries the chosen string and goes out at t, while the pluck itself waits
    // until when.
    send(t, kHandStatus, 53, static_cast<std::uint8_t>(string));
}

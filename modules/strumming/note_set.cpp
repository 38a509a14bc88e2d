/*
 * Reduces held MIDI keys to a chord shape. fromHeldNotes keeps the lowest key as the bass and
 * folds later keys above it, withBass reseats a set's pitch classes over a new bass, and
 * reduceToFour thins large sets. Each method ends with computeMask; removeAt leaves that call to
 * its caller.
 */
#include "modules/strumming/note_set.h"

// Insertion-sorts note into notes[from..count), leaving notes[0..from) in place, so from = 1 keeps
// the bass. A note equal to a stored one goes after it, and a full set drops the note.
void NoteSet::insertAscending(int note, int from)
{
    if (count >= kMaxNotes)
        return;
    int place = count;
    while (place > from && notes[place - 1] > note) {
        notes[place] = notes[place - 1];
        --place;
    }
    notes[place] = static_cast<std::uint8_t>(note);
    ++count;
}

void NoteSet::fromHeldNotes(const std::uint8_t (&velocities)[128])
{
    count = 0;
    mask = 0;
    int held = 0;
    int sum = 0;
    for (int n = 0; n < 128; ++n) {
        if (velocities[n] == 0)
            continue;
        ++held;
        sum += velocities[n];
        if (count == 0) {
            notes[0] = static_cast<std::uint8_t>(n);
            count = 1;
            continue;
        }
        // Keys arrive ascending, so n lies above the bass and the fold lands in bass .. bass + 11.
        // With bass 40, key 67 folds to 43, while key 64 folds to 40, the bass itself, which the
        // presence check then skips.
        const int folded = notes[0] + (n - notes[0]) % 12;
        bool present = false;
        for (int i = 0; i < count; ++i)
            present = present || notes[i] == folded;
        if (!present)
            insertAscending(folded, 1);
    }
    velocity = held == 0 ? 0 : static_cast<std::uint8_t>(sum / held);
    if (count >= 2)
        computeMask();
}

void NoteSet::withBass(const NoteSet& source, int bass)
{
    notes[0] = static_cast<std::uint8_t>(bass);
    count = 1;
    velocity = source.velocity;
    const int b = bass % 12;
    const int octave = bass - b;
    for (int i = 0; i < source.count && count < kMaxNotes; ++i) {
        const int p = source.notes[i] % 12;
        if (p == b)
            continue;
        int t = octave + p;
        if (t < bass)
            t += 12;
        insertAscending(t, 1);
    }
    computeMask();
}

void NoteSet::reduceToFour()
{
    if (count <= 4)
        return;
    for (int i = 1; i < count; ++i)
        if (notes[i] - notes[0] == 7) {
            removeAt(i);
            break;
        }
    for (int i = 1; i < count && count > 4;) {
        // At i = 1 the gap from the bass is 1, so d is 1 and the upper note goes; the bass is
        // never removed. i is not advanced after a removal, so the note that slid into i is tested
        // again.
        if (notes[i] - notes[i - 1] != 1) {
            ++i;
            continue;
        }
        const int d = notes[i] - notes[0];
        const bool nextIsSemitoneUp = i + 1 < count && notes[i + 1] - notes[i] == 1;
        if (d == 4 || d == 10 || (d == 3 && !nextIsSemitoneUp))
            removeAt(i - 1);
        else
            removeAt(i);
        if (i < 1)
            i = 1;
    }
    for (int j = 1; j < count && count > 4;) {
        if (notes[j] - notes[j - 1] == 2)
            removeAt(j);
        else
            ++j;
    }
    computeMask();
}

void NoteSet::removeAt(int index)
{
    if (index < 0 || index >= count)
        return;
    for (int i = index; i + 1 < count; ++i)
        notes[i] = notes[i + 1];
    --count;
}

void NoteSet::computeMask()
{
    mask = 0;
    if (count <= 1)
        return;
    for (int i = 1; i < count; ++i) {
        const int d = notes[i] - notes[0];
        if (d >= 1 && d <= 11)
            mask |= 1 << (d - 1);
    }
}

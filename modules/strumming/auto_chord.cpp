/*
 * Turns keys held in the chord range into a voiced chord on the MIDI output. `process` routes each
 * input event by playing mode and key range, and `chordKey` keeps `held`, `chord`, `pressTime` and
 * the pending flags up to date and decides when to rebuild. `buildAndSend` then runs `buildChord`
 * (chooses the notes), `applyVoicing` (moves them into register) and `sendChord`, which compares
 * the result with `sent` and emits only the differences. `running` adds up the block lengths, so
 * event positions `x` are absolute sample counts across blocks.
 */
#include "modules/strumming/auto_chord.h"

#include <algorithm>
#include <cstring>

namespace {

// A note-on with velocity 0 counts as a release here.
bool isNoteOn(const MidiEvent& e)
{
    return (e.status & 0xF0) == 0x90 && e.data2 > 0;
}

// Matches note-on and note-off on any channel, whatever the velocity.
bool isNote(const MidiEvent& e)
{
    const int kind = e.status & 0xF0;
    return kind == 0x80 || kind == 0x90;
}

// Distance below the root of the key that makes the chord minor / adds the seventh, by pitch class.
constexpr int kMinorKey[12] = {2, 3, 1, 2, 1, 2, 3, 1, 2, 1, 2, 1};
// Both tables are indexed by `hi % 12` in `buildChord`; `hi` minus the entry is the key whose
// presence is tested.
constexpr int kSeventhKey[12] = {1, 1, 2, 1, 2, 1, 1, 2, 1, 2, 1, 2};

} // namespace

// Leaves `pedal`, the pending flags and `chordBuilt` unchanged; callers reset those themselves.
void PluckettAutoChordModule::clearAll()
{
    std::memset(held, 0, sizeof held);
    std::memset(chord, 0, sizeof chord);
    std::memset(sent, 0, sizeof sent);
    std::fill(std::begin(pressTime), std::end(pressTime), 0.0);
    heldCount = 0;
}

void PluckettAutoChordModule::initParameters(std::istream&)
{
    clearAll();
    pedal = 0;
    chordBuilt = releasePending = clearPending = false;
    lastVelocity = lastNote = 0;
    lastOutput = running = 0.0;
    playingMode.initWithItems(kPlayingModeId, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    chordMode.initWithItems(kChordModeId, 0, "chord_mode", "Movable-Root", "Movable-Lowest", "Open-Root", "Open-Lowest",
                            "Drop-Lowest", "Powerchord", nullptr);
    rootPosition.initWithItems(kRootPositionId, 0, "root_position", "1st Fret", "2nd Fret", "3rd Fret", "4th Fret",
                               "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
    autoStrum.initWithItems(kAutoStrumId, 0, "auto_strum", "Off", "On", nullptr);
    addParameter(&playingMode, 0);
    addParameter(&chordMode, 0);
    addParameter(&rootPosition, 0);
    addParameter(&autoStrum, 0);
    // Starting from the current mode means the first `process` call sees no mode change.
    previousMode = playingMode.store.value;
    setAllMidiPorts();
}

void PluckettAutoChordImmediateRefreshModule::initParameters(std::istream& input)
{
    PluckettAutoChordModule::initParameters(input);
    immediate = true;
}

// Does nothing without an output buffer; velocity is clamped to 0..127, and status and key are cut
// to 8 bits.
void PluckettAutoChordModule::emit(std::uint32_t time, int status, int data1, int data2)
{
    if (out_)
        out_->addEvent(time, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1),
                       static_cast<std::uint8_t>(std::clamp(data2, 0, 127)));
}

void PluckettAutoChordModule::process(std::uint32_t frames)
{
    CMidiEventBuffer* in = getMidiInput(1);
    out_ = getMidiOutput(1);
    const int mode = playingMode.store.value;
    if (mode != previousMode) {
        // Entering or leaving Keyboard mode keeps the held keys 40..71 as both held and chord,
        // clears everything else, then sends all-sound-off and the current pedal value so the
        // instruments that follow start clean.
        if (mode == 0 || previousMode == 0) {
            std::uint8_t keep[128] = {};
            int count = 0;
            for (int note = 40; note <= 71; ++note)
                if (held[note]) {
                    keep[note] = held[note];
                    ++count;
                }
            clearAll();
            for (int note = 40; note <= 71; ++note)
                held[note] = chord[note] = keep[note];
            heldCount = count;
            emit(0, 0xB0, 120, 0);
            emit(0, 0xB0, 64, pedal);
            chordBuilt = false;
        }
        // Guitarist and Loops silence both trigger-key ranges with velocity-0 note-ons.
        if (mode == 1 || mode == 2) {
            for (int note = 24; note <= 36; ++note)
                emit(0, 0x90, note, 0);
            for (int note = 72; note <= 84; ++note)
                emit(0, 0x90, note, 0);
        }
        previousMode = mode;
    }

    const std::uint64_t count = in ? in->count() : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        MidiEvent e = in->getEvent(i);
        // Events at or beyond the block end are not handled in this block.
        if (e.time >= frames)
            break;
        const double x = static_cast<double>(e.time) + running;
        const int kind = e.status & 0xF0;
        // Keyboard mode only follows the keys 40..71 and the pedal for a later mode switch; every
        // event passes unchanged.
        if (mode == 0) {
            if (kind == 0xB0 && e.data1 == 64)
                pedal = e.data2;
            else if (kind == 0xB0 && e.data1 == 120)
                pedal = 0;
            else if (isNoteOn(e) && e.data1 >= 40 && e.data1 <= 71 && !held[e.data1]) {
                held[e.data1] = e.data2;
                ++heldCount;
            } else if (isNote(e) && e.data1 >= 40 && e.data1 <= 71 && held[e.data1]) {
                held[e.data1] = 0;
                heldCount = std::max(0, heldCount - 1);
            }
            if (out_)
                out_->addEventCopy(e);
            continue;
        }
        // Only a channel-1 note-off (status exactly 0x80) has its release velocity raised to at
        // least 64.
        if (e.status == 0x80 && e.data2 < 64)
            e.data2 = 64;
        // Chord-range keys are consumed here and never passed on.
        if (isNote(e) && e.data1 >= 38 && e.data1 <= 71) {
            chordKey(e, x);
        } else if (isNote(e)) {
            if (e.data1 < 24 || e.data1 > 84 || e.data1 == 37)
                continue;
            // A trigger key first sends the release deferred by `clearPending` (an empty buffer
            // turns off every sent note), then rebuilds with `flag` true so the chord sounds again
            // even when nothing changed.
            if (isNoteOn(e)) {
                if (clearPending) {
                    static const Buffer kEmpty = {};
                    sendChord(kEmpty, e, x, false);
                    clearPending = false;
                }
                buildAndSend(e, x, true, false);
            }
            if (out_)
                out_->addEventCopy(e);
        } else if (kind == 0xB0 && (e.data1 == 120 || (e.data1 == 123 && pedal == 0))) {
            pedal = 0;
            clearAll();
            if (out_)
                out_->addEventCopy(e);
        } else if (kind == 0xB0 && e.data1 == 123) {
            releasePending = true;
        } else if (kind == 0xB0 && e.data1 == 64) {
            // Releasing the pedal drops chord notes whose keys are no longer held. If no keys are
            // held and a chord existed, the rebuild releases the notes the pedal had kept.
            if (e.data2 == 0 && pedal != 0) {
                pedal = 0;
                bool hadChord = false;
                for (int note = 0; note < 128; ++note) {
                    hadChord = hadChord || chord[note];
                    chord[note] = held[note];
                }
                if (heldCount == 0 && hadChord)
                    buildAndSend(e, x, false, false);
            } else {
                pedal = e.data2;
            }
        } else if (out_) {
            out_->addEventCopy(e);
        }
    }
    running += frames;
}

void PluckettAutoChordModule::chordKey(const MidiEvent& e, double x)
{
    const int note = e.data1;
    const bool on = isNoteOn(e);
    if (on) {
        // Pressing a key that is already held changes neither the count nor the pending state,
        // only its velocity and press time.
        if (!held[note]) {
            // The pedal kept the last chord after every key came up, so a new key starts a new
            // chord. With auto strum the old one is silenced now; otherwise the silence waits for
            // the next trigger key.
            if (releasePending) {
                std::memset(chord, 0, sizeof chord);
                std::memset(held, 0, sizeof held);
                std::fill(std::begin(pressTime), std::end(pressTime), 0.0);
                heldCount = 0;
                if (autoStrum.store.value == 1) {
                    static const Buffer kEmpty = {};
                    sendChord(kEmpty, e, x, false);
                } else {
                    clearPending = true;
                }
            }
            releasePending = false;
            ++heldCount;
        }
        held[note] = chord[note] = e.data2;
        pressTime[note] = x;
    } else if (held[note]) {
        held[note] = 0;
        // With the pedal down the key leaves `chord` untouched; when the last key comes up,
        // `releasePending` marks the next press as the start of a new chord.
        if (pedal == 0) {
            heldCount = std::max(0, heldCount - 1);
            chord[note] = 0;
            pressTime[note] = 0.0;
        } else {
            heldCount = std::max(0, heldCount - 1);
            if (heldCount == 0)
                releasePending = true;
        }
    }

    int k = 0;
    for (int n = 38; n <= 71; ++n)
        k += chord[n] != 0;
    const double rate = sampleRate > 0 ? static_cast<double>(sampleRate) : 1.0;
    // Changes within 0.075 s of the last output count as part of the same gesture: at 48000 Hz
    // that is 3600 samples. Without a sample rate the division uses 1.
    const bool near = (x - lastOutput) / rate <= 0.075;
    const bool strum = autoStrum.store.value == 1;
    // A press outside that window sends nothing unless the `immediate` subclass is used or auto
    // strum is on; its velocity is still kept for later retriggers.
    if (on) {
        if (near || immediate || strum)
            buildAndSend(e, x, strum, true);
        lastVelocity = e.data2;
        lastNote = note;
    } else if (k > 0) {
        if (near || immediate)
            buildAndSend(e, x, true, true);
    } else if (immediate) {
        buildAndSend(e, x, true, true);
    } else if (strum || pedal == 0) {
        buildAndSend(e, x, false, true);
    }
}

// `useVoicedEvent` decides whether the key to retrigger follows the octave shift made by
// `applyVoicing`.
void PluckettAutoChordModule::buildAndSend(const MidiEvent& e, double x, bool flag, bool useVoicedEvent)
{
    Buffer buffer;
    buildChord(buffer, e);
    const MidiEvent voiced = applyVoicing(buffer, e);
    sendChord(buffer, useVoicedEvent ? voiced : e, x, flag);
}

void PluckettAutoChordModule::buildChord(Buffer& buffer, const MidiEvent& e)
{
    std::memset(buffer, 0, sizeof(Buffer));
    int m = 0, lo = -1, hi = -1;
    // Only 40..71 are counted, so keys 38 and 39 move `held` and `chord` but never sound.
    for (int n = 40; n <= 71; ++n)
        if (chord[n]) {
            ++m;
            if (lo < 0)
                lo = n;
            hi = n;
        }
    if (m == 0) {
        chordBuilt = false;
        return;
    }
    const int s = hi - lo;
    const int eVelocity = isNoteOn(e) ? e.data2 : 0;
    const bool wide = s > 2 && (m > 3 || (hi % 12 != 1 && hi % 12 != 6) || s > 3 || chord[hi - 2]);
    if (wide) {
        if (m != 2) {
            for (int n = 40; n <= 71; ++n)
                buffer[n] = chord[n];
            chordBuilt = false;
            return;
        }
        const int v = eVelocity ? eVelocity : static_cast<int>((chord[lo] + chord[hi]) * 0.5);
        int root;
        int third;
        // Two keys: 60 and 63 (span 3) give root 60, dropped to 48, so 48, 51, 55 sound. 60 and 64
        // take whichever key was pressed first as root, so pressing 64 first gives 52, 56, 59.
        if (s == 3) {
            root = lo;
            third = 3;
        } else {
            root = pressTime[lo] <= pressTime[hi] ? lo : hi;
            third = 4;
        }
        if (root >= 60)
            root -= 12;
        buffer[root] = buffer[root + third] = buffer[root + 7] = static_cast<std::uint8_t>(v);
        chordBuilt = true;
        return;
    }
    chordBuilt = true;
    // Two keys of the same pitch class are treated as the lower one alone.
    if (m == 2 && lo % 12 == hi % 12) {
        m = 1;
        hi = lo;
    }
    // Without a note-on velocity (a release or pedal event), the average velocity of the chord
    // keys is used.
    int v = eVelocity;
    if (!v) {
        int sum = 0;
        for (int n = lo; n <= hi; ++n)
            sum += chord[n];
        v = sum / m;
    }
    const int d = hi % 12;
    const bool minor = chord[hi - kMinorKey[d]] != 0;
    const bool seventh = chord[hi - kSeventhKey[d]] != 0;
    // The highest key is the root, an octave lower from 60 up: 62 alone gives 50, the third (53 if
    // minor, else 54), 57, and 60 when the seventh applies.
    const int r = hi >= 60 ? hi - 12 : hi;
    const auto vel = static_cast<std::uint8_t>(std::clamp(v, 0, 127));
    buffer[r] = vel;
    buffer[r + (minor ? 3 : 4)] = vel;
    buffer[r + 7] = vel;
    if (seventh)
        buffer[r + 10] = vel;
}

MidiEvent PluckettAutoChordModule::applyVoicing(Buffer& buffer, const MidiEvent& e) const
{
    MidiEvent result = e;
    int notes = 0;
    for (int n = 40; n <= 71; ++n)
        notes += buffer[n] != 0;
    const int mode = chordMode.store.value;
    // Two notes or fewer, chord mode index 4 and Keyboard mode are sent as built.
    if (notes <= 2 || mode == 4 || playingMode.store.value == 0)
        return result;
    auto searchFrom = [&buffer](int from) {
        for (int n = from; n <= 71; ++n)
            if (buffer[n])
                return n;
        return -1;
    };
    int limit;
    int c;
    if (mode == 2 || mode == 3) {
        if (buffer[40])
            return result;
        limit = 51;
        c = searchFrom(41);
    } else {
        const int p = std::clamp<int>(rootPosition.store.value, 0, 7);
        if (p == 0) {
            if (buffer[40])
                return result;
            limit = 52;
            c = searchFrom(41);
        } else {
            int first = -1;
            for (int n = 40; n <= 40 + p && first < 0; ++n)
                if (buffer[n])
                    first = n;
            if (first >= 0 && first < 60) {
                // Walking down means a note raised an octave lands above the cursor and is never
                // raised twice; raised notes merge with existing ones by the larger velocity.
                for (int n = 59; n >= first; --n) {
                    if (!buffer[n])
                        continue;
                    buffer[n + 12] = std::max(buffer[n + 12], buffer[n]);
                    buffer[n] = 0;
                    if (result.data1 == n)
                        result.data1 = static_cast<std::uint8_t>(n + 12);
                }
            }
            c = 41 + p;
            if (c > 71)
                return result;
            if (!buffer[c])
                c = searchFrom(c + 1);
            limit = 52 + p;
        }
    }
    if (c < 0 || c <= limit)
        return result;
    // The shift rounds up to whole octaves: c 58 against limit 52 gives 12, c 65 gives 24.
    const int shift = ((c - limit + 11) / 12) * 12;
    // Decided before the move, because the loop clears the event's old key.
    const bool eventMoves = result.data1 >= c && result.data1 <= 71 && buffer[result.data1];
    // Walking up, each target lies below the cursor, so no note is moved twice.
    for (int n = c; n <= 71; ++n) {
        if (!buffer[n])
            continue;
        buffer[n - shift] = std::max(buffer[n - shift], buffer[n]);
        buffer[n] = 0;
    }
    if (eventMoves)
        result.data1 = static_cast<std::uint8_t>(result.data1 - shift);
    return result;
}

void PluckettAutoChordModule::sendChord(const Buffer& buffer, const MidiEvent& e, double x, bool flag)
{
    bool anyNew = false;
    const bool on = isNoteOn(e);
    for (int n = 40; n <= 71; ++n) {
        // A change emits a note-on with the new velocity, so 0 releases the note; the event's own
        // key, still sounding and pressed again, is retriggered.
        if (buffer[n] != sent[n]) {
            emit(e.time, 0x90, n, buffer[n]);
            if (!sent[n] && buffer[n])
                anyNew = true;
            sent[n] = buffer[n];
        } else if (n == e.data1 && sent[n] && on) {
            emit(e.time, 0x90, n, 0);
            emit(e.time, 0x90, n, buffer[n]);
            anyNew = true;
        }
    }
    if (anyNew) {
        lastOutput = x;
        return;
    }
    // When nothing new sounded but a retrigger is wanted, only the lowest sounding note is struck
    // again, with the event's velocity or else the last pressed one.
    if (flag || (on && chordBuilt)) {
        for (int n = 40; n <= 70; ++n)
            if (buffer[n]) {
                const int v = e.data2 ? e.data2 : lastVelocity;
                sent[n] = static_cast<std::uint8_t>(v);
                emit(e.time, 0x90, n, 0);
                emit(e.time, 0x90, n, v);
                lastOutput = x;
                break;
            }
    }
}

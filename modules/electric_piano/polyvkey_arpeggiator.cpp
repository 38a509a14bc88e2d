/*
 * Turns the notes held on a keyboard into a stepped arpeggio, one block at a time. process first
 * runs the block's events through the latch stage with processInputEvents. It then walks the block
 * sample by sample: a free or sync clock yields ticks and steps, and the latch stage's events
 * reach held[] through addNote and releaseNote in time order. Each step ends the sounding notes,
 * advances the pattern and emits the next note or chord into output. held, currentNote, found,
 * emitted and lastEmitted carry the arpeggio across blocks, and initParameters must run before the
 * first process.
 */
#include "modules/electric_piano/polyvkey_arpeggiator.h"

#include "engine/engine_tables.h"
#include "engine/fast_math.h"
#include "engine/held_notes.h"
#include "engine/module.h"
#include "engine/parameter_table.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cstring>

namespace {

// A sync sample counts as high above this level; a clock edge is a high sample after one that was
// not high.
constexpr float kSyncHigh = 0.1f;
// Free clock: ticks between two steps, less the tick that steps and the tick that clears the gate.
constexpr float kTicksPerStepReload = 239.0f;
// Sync clock: rising edges per beat of the division length.
constexpr float kEdgesPerBeat = 60.0f;
// A tick or edge with fewer than this many left before the next step ends a short step's note.
constexpr float kEarlyNoteOffCountdown = 3.0f;
constexpr std::int32_t kFirstStepBefore = 15;  // the step before step 0

int valueOf(const PolyvkeyArpeggiator::IntParameter& parameter)
{
    return parameter.store.value;
}

void push(NoteHoldStage& stage, std::int32_t time, std::int32_t note, std::int32_t velocity)
{
    // The list is the stage's whole output; events beyond it are dropped rather than written past it.
    if (stage.count < kNoteEventListLength)
        stage.events[stage.count++] = NoteEvent{time, note, velocity};
}

// Every note that is not off and younger than the limit ages by `samples`; four notes at a time,
// each lane comparing and adding as the one-note test does.
void ageNotes(NoteHoldStage& stage, std::int32_t samples)
{
    if (samples == 0)
        return;
    using Ints = std::int32_t __attribute__((vector_size(16)));
    using Floats = float __attribute__((vector_size(16)));
    const float limit = stage.ageLimit();
    // Each pass loads four notes as one vector; the assert keeps the note arrays a whole number of
    // such vectors.
    static_assert(sizeof stage.state / sizeof stage.state[0] % 4 == 0);
    for (int note = 0; note < 128; note += 4) {
        Ints state;
        Ints age;
        std::memcpy(&state, stage.state + note, sizeof state);
        std::memcpy(&age, stage.age + note, sizeof age);
        // Lanes that should age get all bits set (-1) and the others get 0, so ANDing samples with
        // the mask in the next line adds samples only to those lanes; a note that is off or
        // already at the limit keeps its age.
        const Ints counting = (state != static_cast<std::int32_t>(kNoteOff)) & (__builtin_convertvector(age, Floats) < limit);
        age += counting & samples;
        std::memcpy(stage.age + note, &age, sizeof age);
    }
}

} // namespace

void PolyvkeyArpeggiator::initParameters(module_record* owner, float rate_)
{
    for (int i = 0; i < kSteps; ++i) {
        char name[16];
        platform::formatC(name, sizeof name, "arp_step_%d", i);
        // Every step defaults to 1 (played), so a fresh pattern has no rests.
        step[i].init(kStep0 + i, 0.0f, 1.0f, 1.0f, name, 0);
    }
    parameters_init({
        {length, kLength, 0.0f, 15.0f, 15.0f, "arp_length", UnitMidiValue},
        {octaveRange, kOctaveRange, 0.0f, 4.0f, 0.0f, "arp_octave_range", UnitMidiValue},
        {octaveSpan, kOctaveSpan, 0.0f, 2.0f, 1.0f, "arp_octave_span", UnitMidiValue},
        {noteOrder, kNoteOrder, 0.0f, 5.0f, 0.0f, "arp_note_order", UnitMidiValue},
        {sync, kSync, 0.0f, 24.0f, 17.0f, "arp_sync", UnitMidiValue},
        {latch, kLatch, 0.0f, 1.0f, 0.0f, "arp_latch", UnitMidiValue},
        {rate, kRate, 1.0f, 50.0f, 5.0f, "arp_rate", UnitMidiValue},
        {longStep, kLongStep, 0.0f, 1.0f, 0.0f, "arp_use_long_arp_step", UnitMidiValue},
        {currentStepDisplay, kCurrentStep, 0.0f, 16.0f, 16.0f, "arp_current_step", UnitMidiValue},
    });
    currentStepDisplay.setValue(static_cast<float>(kNoStep));

    sampleRate = rate_;
    std::memset(held, 0, sizeof held);
    std::memset(emitted, 0, sizeof emitted);
    latchRelease = 0;
    outputCount = 0;
    currentNote = 0;
    currentVelocity = 0;
    found = 0;
    directionUp = 1;
    heldCount = 0;
    clockGate = 0;
    phase = 0.0f;
    countdown = 0.0f;
    // Step 15 works as the step before step 0 for any length, because doStep moves from a step at
    // or past arp_length to 0: with length 7 the first step goes 15 → 0, and with length 15 it
    // also goes to 0.
    currentStep = kFirstStepBefore;
    // Samples per clock tick. At 48000 Hz and arp_rate 5: 30 × 48000 / 72000 = 20 samples, so a
    // free-clock step of 241 ticks lasts 4820 samples, about 0.1 s.
    tickLength = 30.0f * sampleRate / (14400.0f * rate.value());
    lastEmitted = -1;
    latchStage.init(sampleRate);

    for (IntParameter& s : step)
        module_add_parameter(owner, &s, 0);
    module_add_parameter(owner, &length, 0);
    module_add_parameter(owner, &octaveRange, 0);
    module_add_parameter(owner, &octaveSpan, 0);
    module_add_parameter(owner, &noteOrder, 0);
    module_add_parameter(owner, &sync, 0);
    module_add_parameter(owner, &latch, 0);
    module_add_parameter(owner, &rate, 0);
    module_add_parameter(owner, &longStep, 0);
    module_add_parameter(owner, &currentStepDisplay, kParameterDisplayOnly);
}

void PolyvkeyArpeggiator::reset()
{
    latchStage.reset();
    std::memset(held, 0, sizeof held);
    std::memset(emitted, 0, sizeof emitted);
    latchRelease = 0;
    heldCount = 0;
    outputCount = 0;
    std::memset(output, 0, sizeof output);
    found = 0;
    currentNote = 0;
    currentVelocity = 0;
}

void PolyvkeyArpeggiator::processInputEvents(NoteHoldStage& stage, bool hold, const NoteEvent* events,
                                             std::int32_t count, std::int32_t& readCursor, std::int32_t blockStart,
                                             std::int32_t n, bool flush, bool noteOffBeforeRestrike,
                                             bool smoothRestrikeVelocity)
{
    // The stage's output list is rebuilt on every call, so its events hold only until the next
    // call.
    stage.count = 0;

    // The hold ends (or a flush is asked for): every held note goes at the block start, the most
    // recent one last.
    if ((stage.hold && !hold) || flush) {
        for (int note = 0; note < 128; ++note) {
            if (stage.state[note] == kNoteHeld && note != stage.lastNote) {
                stage.state[note] = kNoteOff;
                stage.velocity[note] = 0;
                push(stage, blockStart, note, 0);
            }
        }
        const int last = stage.lastNote;
        // lastNote may be -1 (none) or a note that is already off; both are skipped.
        if (last >= 0 && last < 128 && stage.state[last] == kNoteHeld) {
            stage.state[last] = kNoteOff;
            stage.velocity[last] = 0;
            push(stage, blockStart, last, 0);
        }
        stage.lastNote = -1;
    }
    stage.hold = hold ? 1 : 0;

    const std::int32_t end = blockStart + n;
    const float limit = stage.ageLimit();
    std::int32_t previous = blockStart;
    // Events are consumed in time order up to the block end, and readCursor is left at the first
    // event of a later block, where the caller's next call resumes.
    for (; events && readCursor < count && events[readCursor].time < end; ++readCursor) {
        const NoteEvent& event = events[readCursor];
        const int note = event.key;
        // Ages move on by the gap since the previous event before this event changes any note, so
        // a re-strike sees the age it had at its own time.
        ageNotes(stage, event.time - previous);
        previous = event.time;
        // Keys outside 0..127 are skipped, but they still count for aging and still advance the
        // cursor.
        if (note < 0 || note >= 128)
            continue;
        std::int32_t v = event.velocity;
        if (v > 0) {
            const std::int32_t state = stage.state[note];
            // A note-on for a key that is already down gives no output and leaves keysDown alone;
            // only its age restarts.
            if (state != kNoteKeyDown) {
                ++stage.keysDown;
                if (state == kNoteHeld) {
                    if (noteOffBeforeRestrike) {
                        // The held note gets a note-off and a fresh note-on at the same time.
                        push(stage, event.time, note, 0);
                        push(stage, event.time, note, v);
                    } else {
                        const std::int32_t a = stage.age[note];
                        const std::int32_t p = stage.velocity[note];
                        if (smoothRestrikeVelocity && static_cast<float>(a) < limit && v < p) {
                            // A soft re-strike of a ringing note keeps part of the earlier strike,
                            // fading with a half-life of two seconds.
                            const float d = fast_exp2(-static_cast<float>(a) / (2.0f * stage.sampleRate));
                            // Example: a note struck at 100 and re-struck at 40 one second later
                            // (a = sample rate) gives d = 2^-0.5 ≈ 0.707, so the velocity becomes
                            // about 70.7 + 11.7 ≈ 82.
                            v = platform::saturatingCast<std::int32_t>(d * static_cast<float>(p) +
                                                                       (1.0f - d) * static_cast<float>(v));
                        }
                        push(stage, event.time, note, v);
                    }
                } else {
                    push(stage, event.time, note, v);
                }
                stage.velocity[note] = v;
                stage.lastNote = note;
            }
            stage.state[note] = kNoteKeyDown;
            stage.age[note] = 0;
        } else {
            if (stage.state[note] == kNoteKeyDown && stage.keysDown > 0)
                --stage.keysDown;
            // While holding, a key-up only marks the note held; its note-off comes when the hold
            // ends or a flush asks for it.
            if (hold) {
                stage.state[note] = kNoteHeld;
            } else {
                stage.state[note] = kNoteOff;
                stage.velocity[note] = 0;
                push(stage, event.time, note, 0);
            }
        }
    }
    // The last gap up to the block end, so the ages also count the samples after the last event.
    ageNotes(stage, end - previous);
}

std::int32_t PolyvkeyArpeggiator::heldVelocity(int note) const
{
    return held_notes::findHeldNote(held, valueOf(octaveRange), valueOf(octaveSpan), note);
}

std::int32_t PolyvkeyArpeggiator::findHeldNoteByOctave(int note) const
{
    return held_notes::findHeldNoteByOctave(held, valueOf(octaveRange), valueOf(octaveSpan), note);
}

bool PolyvkeyArpeggiator::chooseNextNote()
{
    // take accepts a note only when heldVelocity gives it a velocity above 0, and that velocity
    // depends on the octave parameters as well as on held[].
    const auto take = [this](int note) {
        const std::int32_t velocity = heldVelocity(note);
        if (velocity <= 0)
            return false;
        currentNote = note;
        currentVelocity = velocity;
        found = 1;
        return true;
    };
    const int current = currentNote;
    const int order = valueOf(noteOrder);
    switch (order) {
    case kOrderUp:
    case kOrderChord:
        // Scans upward from the note after current, wrapping at 127 and ending on current itself
        // (k = 128), so a single held note repeats. Example: with 64 and 67 held and current 67,
        // notes 68..127 and 0..63 fail and 64 is taken.
        for (int k = 1; k <= 128; ++k) {
            if (take((current + k) & 127))
                return true;
        }
        return false;
    case kOrderDown:
        // The same scan downward; (current − k) & 127 wraps below 0 to 127.
        for (int k = 1; k <= 128; ++k) {
            if (take((current - k) & 127))
                return true;
        }
        return false;
    case kOrderUpDown:
    case kOrderUpDownRepeat: {
        // The repeating order turns on the note it reached, so that note sounds twice.
        const int turn = order == kOrderUpDownRepeat ? 0 : 1;
        if (directionUp) {
            for (int m = current + 1; m <= 127; ++m) {
                if (take(m))
                    return true;
            }
            directionUp = 0;
            // No note above, so the order turns. With 60, 64 and 67 held, up-down plays 60 64 67
            // 64 60 64 …, and the repeating order plays 60 64 67 67 64 60 60 64 …
            for (int m = current - turn; m >= 0; --m) {
                if (take(m))
                    return true;
            }
        } else {
            for (int m = current - 1; m >= 0; --m) {
                if (take(m))
                    return true;
            }
            directionUp = 1;
            for (int m = current + turn; m <= 127; ++m) {
                if (take(m))
                    return true;
            }
        }
        // Up-down skips current when it turns, so a single held note is found only here; it is
        // tested in held[] directly, not through the octave copies.
        if (order == kOrderUpDown && current >= 0 && current < 128 && held[current] > 0) {
            currentVelocity = held[current];
            found = 1;
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}

void PolyvkeyArpeggiator::addNote(int note, int velocity)
{
    // A note already held is ignored, so heldCount counts distinct notes.
    if (note < 0 || note >= 128 || held[note] > 0)
        return;
    held[note] = velocity;
    ++heldCount;
    // Only the first note of a chord restarts the clock and the order's start position.
    if (heldCount != 1)
        return;
    // After a latched chord was replaced (latchRelease), the clock keeps running, so the new chord
    // stays on the same step grid.
    if (!latchRelease) {
        currentStep = kFirstStepBefore;
        clockGate = 0;
        phase = 0.0f;
        countdown = 0.0f;
    }
    switch (valueOf(noteOrder)) {
    case kOrderUp:
        // With 127 the up scan begins at (127 + 1) & 127 = 0, so the first step searches from the
        // bottom; with 0 the down scan begins at 127.
        currentNote = 127;
        break;
    case kOrderDown:
        currentNote = 0;
        break;
    case kOrderUpDown:
    case kOrderUpDownRepeat:
        // Going down from 0 finds nothing below, so the first call turns at once and climbs from
        // the bottom.
        currentNote = 0;
        directionUp = 0;
        break;
    default:
        break;
    }
}

void PolyvkeyArpeggiator::releaseNote(int note)
{
    if (note < 0 || note >= 128 || held[note] <= 0)
        return;
    if (heldCount > 0)
        --heldCount;
    held[note] = 0;
    // Set only when arp_latch is 1 and the last held note goes; only reset clears it again.
    if (heldCount == 0 && valueOf(latch) == 1)
        latchRelease = 1;
}

void PolyvkeyArpeggiator::emit(std::int32_t time, std::int32_t note, std::int32_t velocity)
{
    if (outputCount < kNoteEventListLength)
        output[outputCount++] = NoteEvent{time, note, velocity};
}

void PolyvkeyArpeggiator::endSoundingNotes(std::int32_t time)
{
    // Both kinds of sounding note are ended whatever the order, so that a change of arp_note_order
    // between a note and its end leaves nothing hanging.
    for (int note = 0; note < 128; ++note) {
        if (emitted[note]) {
            emitted[note] = 0;
            emit(time, note, 0);
        }
    }
    if (lastEmitted >= 0) {
        emit(time, lastEmitted, 0);
        lastEmitted = -1;
    }
}

void PolyvkeyArpeggiator::emitChord(std::int32_t time, bool onlyNew)
{
    for (int note = 0; note < 128; ++note) {
        // onlyNew skips notes already sounding, so a key added in the middle of a step joins the
        // chord without restriking the others.
        if (onlyNew && emitted[note])
            continue;
        const std::int32_t velocity = heldVelocity(note);
        if (velocity > 0) {
            emit(time, note, velocity);
            emitted[note] = 1;
        }
    }
}

void PolyvkeyArpeggiator::takeLatchEvent(const NoteEvent& event, std::int32_t time)
{
    if (event.velocity == 0) {
        releaseNote(event.key);
        return;
    }
    addNote(event.key, event.velocity);
    // In chord order, a key added after a step has found notes sounds at once, at its own sample,
    // instead of waiting for the next step.
    if (valueOf(noteOrder) == kOrderChord && found && !latchRelease)
        emitChord(time, true);
}

void PolyvkeyArpeggiator::doStep(std::int32_t time)
{
    // Notes still sounding (legato steps, or steps where no early off fired) end at this step's
    // own sample, before the next note starts.
    endSoundingNotes(time);
    found = 0;
    // Wraps after arp_length: length 3 plays steps 0, 1, 2, 3.
    currentStep = currentStep >= valueOf(length) ? 0 : currentStep + 1;
    // A rest step, or an order with nothing to play (silent order, no held notes), emits nothing;
    // found stays 0, so no early off follows.
    if (valueOf(step[currentStep]) <= 0 || !chooseNextNote())
        return;
    if (valueOf(noteOrder) == kOrderChord) {
        emitChord(time, false);
        return;
    }
    emit(time, currentNote, currentVelocity);
    lastEmitted = currentNote;
}

void PolyvkeyArpeggiator::process(const NoteEvent* input, std::int32_t& readCursor, std::int32_t count,
                                  const float* syncSignal, std::int32_t blockStart, std::int32_t n, bool pedalDown)
{
    // Recomputed each block so that an arp_rate change takes effect at once; phase carries over.
    tickLength = 30.0f * sampleRate / (14400.0f * rate.value());

    bool noteOn = false;
    // Scans every remaining event from readCursor on, not only this block's.
    for (std::int32_t i = readCursor; input && i < count; ++i) {
        if (input[i].velocity > 0) {
            noteOn = true;
            break;
        }
    }
    // A new chord after every key went up replaces the latched notes.
    const bool flush = latchStage.keysDown == 0 && !pedalDown && noteOn;
    // The hold follows arp_latch. Re-strikes of latched notes always come as an off and an on in
    // one sample, with no velocity smoothing.
    processInputEvents(latchStage, valueOf(latch) > 0, input, count, readCursor, blockStart, n, flush, true, false);

    outputCount = 0;
    // Up and down don't use directionUp; setting it keeps a later switch to an up-down order going
    // the way the arpeggio last ran.
    if (valueOf(noteOrder) == kOrderUp)
        directionUp = 1;
    else if (valueOf(noteOrder) == kOrderDown)
        directionUp = 0;

    int division = valueOf(sync);
    const bool synced = division > 0;
    if (division >= kSyncDivisionCount)
        division = kSyncDivisionCount - 1;
    // Rising edges per step: 60 × the table's division length in beats, so an entry of 0.25 gives
    // 15 edges.
    const float edgesPerStep = synced ? kEdgesPerBeat * sync_rate_table()[division] : 0.0f;

    // Latch-stage events are read with their own cursor, in step with the sample loop.
    std::int32_t latchCursor = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::int32_t u = blockStart + i;
        const bool previousGate = clockGate != 0;
        const float before = countdown;
        bool tick = false;
        bool isStep = false;
        if (!synced) {
            phase += 1.0f;
            // A tick comes each time phase passes tickLength, about tickLength samples apart. The
            // remainder is kept, so fractional lengths average out.
            if (phase > tickLength) {
                phase -= tickLength;
                tick = true;
                // After a step tick (clockGate 1), the next tick only clears the gate. Then 239
                // ticks count the countdown down, and the tick that finds it below 1 steps: 1 + 1
                // + 239 = 241 ticks per step. A countdown that starts at 0 makes the first tick a
                // step.
                if (!clockGate) {
                    if (countdown >= 1.0f) {
                        countdown -= 1.0f;
                    } else {
                        countdown += kTicksPerStepReload;
                        isStep = true;
                        clockGate = 1;
                    }
                } else {
                    clockGate = 0;
                }
            }
        } else {
            const bool high = syncSignal && syncSignal[i] > kSyncHigh;
            if (high && !clockGate) {
                tick = true;
                // Each rising edge counts down by one. The edge that finds less than 1 left steps
                // and reloads by edgesPerStep, keeping any fraction, so non-integer edge counts
                // average out.
                countdown -= 1.0f;
                if (before < 1.0f) {
                    countdown += edgesPerStep;
                    isStep = true;
                }
            }
            clockGate = high ? 1 : 0;
        }

        // Latch events up to and including this sample reach held[] before the step, so a key
        // pressed on a step's sample plays in that step.
        while (latchCursor < latchStage.count && latchStage.events[latchCursor].time <= u)
            takeLatchEvent(latchStage.events[latchCursor++], i);

        // For short steps, a tick with fewer than 3 counts left ends the sounding note; in the
        // free clock that happens two ticks before the next step. Legato (arp_use_long_arp_step)
        // skips this.
        if (tick && !isStep && valueOf(longStep) == 0 && before < kEarlyNoteOffCountdown && !previousGate &&
            outputCount < kNoteEventListLength) {
            if ((valueOf(step[currentStep]) > 0 && found) || lastEmitted >= 0)
                endSoundingNotes(i);
        }
        // A step runs only while the output list has room.
        if (isStep && outputCount < kNoteEventListLength && !previousGate)
            doStep(i);
    }
}

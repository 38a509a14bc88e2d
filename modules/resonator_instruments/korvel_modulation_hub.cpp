/*
 * Tracks held and pedal-sustained MIDI notes to derive a gate and a pitch in octaves, and writes
 * two pitch signals detuned in opposite directions. process walks the block frame by frame and
 * first hands every pending event timed at or before the frame to handle. handle updates the note
 * tables, sustain flag and bend. held marks keys that are down, sounding adds keys kept by the
 * pedal, and highestNote/notePitch follow the top sounding note. The pitch is that note plus bend,
 * transpose and fine transpose, or the fixed pitch when the tune source is the parameter.
 */
#include "modules/resonator_instruments/korvel_modulation_hub.h"

#include "engine/dsp/limit.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/parameter_table.h"

namespace {

// One twelfth, as the pitch arithmetic has it in single precision.
constexpr float kTwelfth = 0.083333336f;
constexpr float kDetuneRange = 0.083333336f;

// A 14-bit bend value -8192 .. 8191 scaled to -1 .. 1.
constexpr float kBendDown = 1.0f / 8192.0f;
// Positive bends get their own scale because the positive range ends at 8191, not 8192.
constexpr float kBendUp = 0.00012208521f;

constexpr std::uint8_t kSustainController = 64;
constexpr std::uint8_t kAllSoundOff = 120;
constexpr std::uint8_t kAllNotesOff = 123;

} // namespace

void KorvelModulationHub::initParameters(std::istream&)
{
    // Glide length for the smoothed parameters and the bend: sampleRate / 1000 frames, 48 at 48000
    // Hz.
    const auto glide = static_cast<std::int32_t>(sampleRate / 1000);
    gateSource.initWithItems(kGateSource, 0, "gate_source", "Always On", "MIDI Gate", nullptr);
    tuneSource.initWithItems(kTuneSource, 0, "tune_source", "Param", "MIDI Gate", nullptr);
    // The selected item index is used directly by setBendTarget, multiplied by the bend value and
    // divided by 12.
    pitchBendRange.initWithItems(kPitchBendRange, 1, "pitch_bend_range", "0 semitones", "1 semitone", "2 semitones",
                                 "3 semitones", "4 semitones", "5 semitones", "6 semitones", "7 semitones",
                                 "8 semitones", "9 semitones", "10 semitones", "11 semitones", "12 semitones",
                                 "13 semitones", "14 semitones", "15 semitones", "16 semitones", "17 semitones",
                                 "18 semitones", "19 semitones", "20 semitones", "21 semitones", "22 semitones",
                                 "23 semitones", "2 octaves", nullptr);
    parameters_init({
        {fixedPitch, kFixedPitch, -4.0f, 4.0f, 0.0f, glide, "fixed_pitch", UnitPlain},
        {transpose, kTranspose, -48.0f, 48.0f, 0.0f, "transpose", UnitPlain},
        {fineTranspose, kFineTranspose, -0.5f, 0.5f, 0.0f, glide, "fine_transpose", UnitPlain},
        {detune, kDetune, -kDetuneRange, kDetuneRange, 0.0f, glide, "detune", UnitPlain},
    });

    sustain = false;
    highestNote = 0;
    notePitch = kNoNotePitch;
    heldCount = 0;
    soundingCount = 0;
    bendValue = 0.0f;
    bend = LinearRamp{0.0f, 0.0f, 0.0f, 0, glide};
    held.fill(0);
    sounding.fill(0);
    previousBlockLength = 0;

    addParameter(&gateSource, 0);
    addParameter(&tuneSource, 0);
    addParameter(&pitchBendRange, 0);
    addParameter(&fixedPitch, 0);
    addParameter(&transpose, 0);
    addParameter(&fineTranspose, 0);
    addParameter(&detune, 0);
}

void KorvelModulationHub::setBendTarget(bool immediate)
{
    // With bendValue 1 and range index 2, the target is 2/12 ≈ 0.167 octave.
    bend.setTarget(bendValue * static_cast<float>(pitchBendRange.store.value) / 12.0f);
    if (immediate)
        bend.jumpTo(bend.target);
}

void KorvelModulationHub::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Bend events always glide because handle passes false; only a non-event change of the range
    // jumps.
    if (parameterId == kPitchBendRange)
        setBendTarget(reason != kNotifyFromEvent);
}

void KorvelModulationHub::releaseSustain()
{
    if (sustain)
        return;
    // Releasing the pedal drops every note not physically held by copying held over sounding.
    sounding = held;
    soundingCount = heldCount;
    // The pedal may have been holding the highest note alone: the pitch then goes to the highest
    // note still held, as when that note is released without the pedal.
    if (soundingCount > 0 && !sounding[static_cast<std::size_t>(highestNote)])
        takeHighestFrom(highestNote);
}

void KorvelModulationHub::takeHighestFrom(std::int32_t note)
{
    // The scan goes downward from note, so only notes at or below it qualify; if none sound, the
    // pitch falls back to kNoNotePitch.
    for (std::int32_t k = note; k >= 0; --k) {
        if (sounding[static_cast<std::size_t>(k)]) {
            highestNote = k;
            // Octaves relative to note 60: note 72 gives 1.0, note 48 gives -1.0.
            notePitch = static_cast<float>(k - 60) / 12.0f;
            return;
        }
    }
    highestNote = 0;
    notePitch = kNoNotePitch;
}

void KorvelModulationHub::allNotesOff()
{
    held.fill(0);
    heldCount = 0;
    // With the pedal down the notes keep sounding, and only the held table is cleared.
    if (sustain)
        return;
    sounding.fill(0);
    soundingCount = 0;
}

void KorvelModulationHub::noteOn(std::int32_t note)
{
    // A second note-on for a key already held is ignored, which keeps the counts matched to the
    // tables.
    if (held[static_cast<std::size_t>(note)])
        return;
    held[static_cast<std::size_t>(note)] = 1;
    sounding[static_cast<std::size_t>(note)] = 1;
    ++heldCount;
    // The first sounding note takes the top even if it lies below a stale highestNote.
    const bool first = soundingCount == 0;
    ++soundingCount;
    if (first || note > highestNote) {
        highestNote = note;
        notePitch = static_cast<float>(note - 60) / 12.0f;
    }
}

void KorvelModulationHub::noteOff(std::int32_t note)
{
    if (!held[static_cast<std::size_t>(note)])
        return;
    held[static_cast<std::size_t>(note)] = 0;
    if (heldCount > 0)
        --heldCount;
    // Under the pedal the note keeps sounding; only its held entry and heldCount change.
    if (!sustain) {
        sounding[static_cast<std::size_t>(note)] = 0;
        if (soundingCount > 0)
            --soundingCount;
    }
    // A new top is searched only when the top note leaves while others still sound. Otherwise
    // notePitch keeps the last pitch after release.
    if (note == highestNote && soundingCount != 0)
        takeHighestFrom(note);
}

void KorvelModulationHub::handle(const MidiEvent& event)
{
    // The channel nibble is dropped, so all channels are treated alike.
    const std::uint8_t kind = event.status & 0xF0;
    switch (kind) {
    case 0xB0:
        if (event.data1 == kSustainController) {
            // Controller values 64 to 127 mean pedal down, and releaseSustain acts only when the
            // pedal is up.
            sustain = event.data2 >= 64;
            releaseSustain();
        } else if (event.data1 == kAllNotesOff) {
            allNotesOff();
        } else if (event.data1 == kAllSoundOff) {
            // All Sound Off also lifts the pedal, so the sounding notes are cleared along with the
            // held ones.
            sustain = false;
            allNotesOff();
        }
        break;
    case 0x90:
    case 0x80:
        // A value above 127 would index past the 128-entry note tables.
        if (event.data1 > 127)
            break;
        // A note-on with velocity 0 is treated as a note-off.
        if (kind == 0x90 && event.data2 > 0)
            noteOn(event.data1);
        else
            noteOff(event.data1);
        break;
    case 0xE0: {
        // Two 7-bit bytes, low byte first, centred on 0. data1 0 with data2 64 gives raw 0; data1
        // 0 with data2 0 gives -8192, which is bendValue -1.
        const std::int32_t raw = event.data1 + 128 * event.data2 - 8192;
        bendValue = static_cast<float>(raw) * (raw < 0 ? kBendDown : kBendUp);
        setBendTarget(false);
        break;
    }
    default:
        break;
    }
}

void KorvelModulationHub::process(std::uint32_t frames)
{
    const CMidiEventBuffer& events = beginBlock(frames);
    const float* offset1 = getInputBuffer(1);
    const float* offset2 = getInputBuffer(2);
    float* gate = getOutputBuffer(1);
    float* pitch1 = getOutputBuffer(2);
    float* pitch2 = getOutputBuffer(3);
    const float transposition = static_cast<float>(transpose.store.value) * kTwelfth;
    // Any item above kFromParameter selects MIDI pitch; likewise any gate item above kAlwaysOn
    // follows the notes.
    const bool fromMidi = tuneSource.store.value > kFromParameter;
    const bool alwaysOn = gateSource.store.value <= kAlwaysOn;
    std::uint64_t next = 0;
    for (std::uint32_t j = 0; j < frames; ++j) {
        // next carries over between frames, so each event is handled once, at the first frame not
        // earlier than its time.
        for (; next < events.count() && events.getEvent(next).time <= j; ++next)
            handle(events.getEvent(next));
        const float d = limit_or_low(detune.store.current, -kDetuneRange, kDetuneRange);
        // Transpose and fine transpose are semitones turned into octaves by kTwelfth: transpose 12
        // adds one octave.
        const float p = fromMidi ? notePitch + bend.current + transposition +
                                       limit_or_low(fineTranspose.store.current, -0.5f, 0.5f) * kTwelfth
                                 : limit_or_low(fixedPitch.store.current, -4.0f, 4.0f);
        // The two outputs differ by 2d, centred on p plus their own offsets.
        pitch1[j] = offset1[j] + d + p;
        pitch2[j] = offset2[j] - d + p;
        gate[j] = alwaysOn || soundingCount > 0 ? 1.0f : 0.0f;
        // Bend and smoothers step after the frame is written, so each frame uses the values from
        // before the step.
        bend.advance();
        advanceSmoothers();
    }
}

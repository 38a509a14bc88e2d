/*
 * Implements the two MIDI-to-CV modules. initParameters registers the parameters and builds a
 * two-segment vibrato envelope. notify turns parameter changes into bend targets, envelope times
 * and a phase increment. process walks each block frame by frame, and before writing a frame's
 * five outputs it passes every MIDI event due at or before that frame to handleEvent. Note,
 * velocity, bend, controller and tuning state persist in the direct module's fields across blocks,
 * while lastNoteOffFrame is cleared at the start of each block. The user-facing subclass reads ids
 * 1..11 from its own parameters and calls the base notify only when the engine-unit value actually
 * changes.
 */
#include "modules/midi/midi_to_cv.h"

#include "engine/parameter_table.h"
#include "engine/dsp/poly_sine.h"
#include "engine/fast_math.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"
#include "platform/random.h"

#include <cmath>
#include <istream>
#include <string>
#include <vector>

namespace {

constexpr float kUnbounded = 1.7e38f;
// One twelfth as a float, so twelve semitones make one octave of pitch output.
constexpr float kSemitone = 0.083333336f;  // octaves
constexpr std::int32_t kRetriggerFrames = 16;
constexpr std::int32_t kPreviousVelocityFrames = 8;  // the velocity counter shows the old value above this
// The 14-bit pitch-bend value for no bend: bytes 0x00 and 0x40 give 64 * 128 = 8192.
constexpr std::int32_t kPitchCentre = 8192;
constexpr float kRandomCentre = 16383.5f;
// Seconds of the "VibratoAmount" glide.
constexpr float kAmountGlideSeconds = 0.05f;

} // namespace

// --- DirectMidiToCvBasicModule ---

std::int32_t DirectMidiToCvBasicModule::shortGlideFrames() const
{
    // Integer division: at 44100 Hz this gives 44 frames, and below 1000 Hz it gives 0.
    return static_cast<std::int32_t>(sampleRate / 1000u);
}

// Returns every runtime field to its idle value before registering parameters, so a re-initialised
// module starts with no held note, no bend and no retrigger in progress.
void DirectMidiToCvBasicModule::initParameters(std::istream&)
{
    held = false;
    heldNote = 0;
    notePitch = previousNotePitch = 0.0f;
    velocity = previousVelocity = 0.0f;
    lastNoteOffFrame = -1;
    gateRetrigger = pitchRetrigger = velocityRetrigger = 0;
    tuning.fill(0.0f);
    bendNormalized = 0.0f;
    bend = ParameterSmoothValue{};
    // The step count must be set after the assignment above, because that assignment replaces the
    // whole smoother with defaults.
    bend.steps = shortGlideFrames();
    controllerValue = 0.0f;
    controllerVibrato = ParameterSmoothValue{};
    controllerVibrato.steps = shortGlideFrames();
    phase = 0.0f;
    phaseIncrement = 0.0f;
    asleep = false;
    resetPending = false;

    envelope.sampleRate = static_cast<float>(sampleRate);
    envelope.skipRate = static_cast<float>(sampleRate);
    // notify addresses these two segments by index: 0 for the delay and 1 for the fade-in, with
    // their times taken from VibratoDelay and VibratoFade.
    envelope.addSegment(0.0f, 0.0f, 0, false);
    envelope.addSegment(1.0f, 0.0f, 0, true);

    setUpDirect(pitchBendRange, kPitchBendRange, "PitchBendRange", 0.0f, kUnbounded, 5.0f);
    setUpDirect(vibratoOnOff, kVibratoOnOff, "VibratoOnOff", 0.0f, 1.0f, 1.0f);
    setUpDirect(vibratoError, kVibratoError, "VibratoError", 0.0f, kUnbounded, 0.0f);
    setUpDirect(vibratoDelay, kVibratoDelay, "VibratoDelay", 0.0f, kUnbounded, 0.0f);
    setUpDirect(vibratoFade, kVibratoFade, "VibratoFade", 0.0f, kUnbounded, 0.0f);
    setUpDirect(vibratoRate, kVibratoRate, "VibratoRate", 5.96e-8f, kUnbounded, 0.25f);
    setUpDirect(vibratoMidiCCDepth, kVibratoMidiCCDepth, "VibratoMidiCCDepth", 0.0f, kUnbounded, 0.05f);
    // Set up field by field rather than through setUpDirect because this parameter carries its own
    // smoother, whose step count is 50 ms of frames, for example 2205 at 44100 Hz.
    vibratoAmount.id = kVibratoAmount;
    vibratoAmount.name = "VibratoAmount";
    vibratoAmount.min = 0.0f;
    vibratoAmount.max = kUnbounded;
    vibratoAmount.smoother = ParameterSmoothValue{};
    vibratoAmount.smoother.steps = static_cast<std::int32_t>(static_cast<float>(sampleRate) * kAmountGlideSeconds);
    vibratoAmount.changed = true;
    setUpDirect(vibratoMidiCtrl, kVibratoMidiCtrl, "VibratoMidiCtrl", 0.0f, 127.0f, 1.0f);
    setUpDirect(detune, kDetune, "Detune", -kUnbounded, kUnbounded, 0.0f);
    setUpDirect(fineTune, kFineTune, "FineTune", -kUnbounded, kUnbounded, 0.0f);

    Parameter* const registered[] = {&pitchBendRange, &vibratoOnOff,       &vibratoError,  &vibratoDelay,
                                     &vibratoFade,    &vibratoRate,        &vibratoMidiCCDepth, &vibratoAmount,
                                     &vibratoMidiCtrl, &detune,            &fineTune};
    // Registered in id order; only the controller number gets kParameterNotRead, and every other
    // parameter passes flags 0.
    for (Parameter* p : registered)
        addParameter(p, p == &vibratoMidiCtrl ? kParameterNotRead : 0);

    setMidiInput(1);
    setIdleCallbackEnabled(true);
}

void DirectMidiToCvBasicModule::updateVibratoIncrement()
{
    // u is 1 minus the draw divided by kRandomCentre, so the factor 2^(error * u) is 1 whenever
    // VibratoError is 0, whatever the draw.
    const float u = 1.0f - static_cast<float>(platform::random15()) / kRandomCentre;
    const float factor = fast_exp2(vibratoError.getValue() * u);
    // Cycles per frame: for example, 0.25 Hz with no error at 48000 Hz gives about 5.2e-6.
    phaseIncrement = factor * vibratoRate.getValue() / static_cast<float>(sampleRate);
}

void DirectMidiToCvBasicModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    switch (parameterId) {
    case kPitchBendRange:
        // With no bend applied, the target stays 0 whatever the range, so it is left alone.
        if (bendNormalized != 0.0f)
            bend.setTarget(bendNormalized * pitchBendRange.getValue() / 12.0f);
        break;
    case kVibratoMidiCCDepth:
        controllerVibrato.setTarget(controllerValue * vibratoMidiCCDepth.getValue());
        // A change that arrives as an event glides over the 1 ms smoother; any other reason jumps
        // straight to the new depth.
        if (reason != kNotifyFromEvent)
            controllerVibrato.snap();
        break;
    case kVibratoRate:
    case kVibratoError:
        updateVibratoIncrement();
        break;
    case kVibratoDelay:
        envelope.setSegmentTime(0, vibratoDelay.getValue());
        break;
    case kVibratoFade:
        envelope.setSegmentTime(1, vibratoFade.getValue());
        break;
    default:
        break;
    }
}

void DirectMidiToCvBasicModule::handleEvent(const MidiEvent& e)
{
    // Only the high nibble is compared for channel messages, so the MIDI channel is ignored.
    const int message = e.status & 0xF0;
    const std::size_t note = e.data1 & 0x7F;
    // Only note-ons with velocity above 0 start a note; a note-on with velocity 0 falls into the
    // note-off branch below.
    if (message == 0x90 && e.data2 > 0) {
        // Every new note, legato or not, restarts the vibrato delay and resets the phase.
        envelope.reset();
        phase = 0.0f;
        // A retrigger happens when a note is still held, or when the previous note ended at this
        // very frame, so back-to-back notes still show a gate gap.
        if (held || lastNoteOffFrame == static_cast<std::int32_t>(e.time)) {
            gateRetrigger = kRetriggerFrames;
            pitchRetrigger = kRetriggerFrames;
            velocityRetrigger = kRetriggerFrames;
        }
        // These previous values are what the pitch and velocity outputs show while the retrigger
        // counters run.
        previousNotePitch = notePitch;
        previousVelocity = velocity;
        heldNote = static_cast<std::int32_t>(note);
        held = true;
        // Note 60 maps to 0; for example, note 72 gives 12 / 12 = 1 octave, plus that note's
        // tuning offset.
        notePitch = static_cast<float>(static_cast<std::int32_t>(note) - 60) * kSemitone + tuning[note];
        // Velocity 127 gives 1, 64 gives 0, and 1 gives -63 / 63 = -1.
        velocity = static_cast<float>(static_cast<std::int32_t>(e.data2) - 64) / 63.0f;
    } else if (message == 0x80 || message == 0x90) {
        // Only the held key releases the gate; a note-off for any other key is ignored.
        if (held && static_cast<std::int32_t>(note) == heldNote) {
            held = false;
            lastNoteOffFrame = static_cast<std::int32_t>(e.time);
        }
    } else if (message == 0xE0) {
        // Data 1 is the LSB and data 2 the MSB: 0x7F 0x7F gives 8191, and 0x00 0x00 gives -8192.
        const std::int32_t b = (e.data2 & 0x7F) * 128 + (e.data1 & 0x7F) - kPitchCentre;
        // The divisor differs by side so that both extremes reach exactly -1 and 1.
        bendNormalized = b < 0 ? static_cast<float>(b) / 8192.0f : static_cast<float>(b) / 8191.0f;
        // Semitones are converted to octaves: full bend with a range of 2 gives 2 / 12, about
        // 0.167 octaves.
        bend.setTarget(bendNormalized * pitchBendRange.getValue() / 12.0f);
    } else if (message == 0xB0 && e.data1 == platform::saturatingCast<std::int32_t>(vibratoMidiCtrl.getValue())) {
        controllerValue = static_cast<float>(e.data2) / 127.0f;
        controllerVibrato.setTarget(controllerValue * vibratoMidiCCDepth.getValue());
    } else if (e.status == 0xF0 && e.data1 == 0x80) {
        // A note tuning event: data 2 the note, value the offset in octaves.
        const std::size_t tuned = e.data2 & 0x7F;
        const float old = tuning[tuned];
        // Retuning the held note shifts its pitch by the difference; other notes pick up the new
        // offset at their next note-on.
        if (old != e.value) {
            tuning[tuned] = e.value;
            if (static_cast<std::int32_t>(tuned) == heldNote)
                notePitch += e.value - old;
        }
    }
}

void DirectMidiToCvBasicModule::process(std::uint32_t frames)
{
    // The pending reset comes from processAsleep and runs before any event of this block is
    // applied.
    if (resetPending) {
        reset();
        resetPending = false;
    }
    // Note-off frames count from the block start, so a value left from the previous block must not
    // match a note-on at the same frame number here.
    lastNoteOffFrame = -1;
    // While asleep all five pointers are null, so the loop updates state but writes nothing.
    float* gateOut = asleep ? nullptr : getOutputBuffer(1);
    float* pitchOut = asleep ? nullptr : getOutputBuffer(2);
    float* velocityOut = asleep ? nullptr : getOutputBuffer(3);
    float* plainPitchOut = asleep ? nullptr : getOutputBuffer(4);
    float* bendOut = asleep ? nullptr : getOutputBuffer(5);
    const CMidiEventBuffer* input = getMidiInput(1);
    // Without a connected input there are no events, but the frame loop still runs and writes
    // outputs.
    const std::uint64_t eventCount = input ? input->count() : 0;
    std::uint64_t next = 0;

    for (std::uint32_t i = 0; i < frames; ++i) {
        // An event timed at frame i takes effect in frame i's output; events timed at or past
        // frames are never handled in this block.
        while (next < eventCount && input->getEvent(next).time <= i)
            handleEvent(input->getEvent(next++));

        float gate = held ? 1.0f : 0.0f;
        if (gateRetrigger > 0) {
            gate = 0.0f;
            --gateRetrigger;
        }
        float shownVelocity = velocity;
        if (velocityRetrigger > 0) {
            // The counter starts at 16, so values 16..9 show the previous velocity for 8 frames
            // and the new velocity shows for the remaining 8.
            if (velocityRetrigger > kPreviousVelocityFrames)
                shownVelocity = previousVelocity;
            --velocityRetrigger;
        }
        float base = notePitch;
        if (pitchRetrigger > 0) {
            base = previousNotePitch;
            --pitchRetrigger;
        }
        // Detune and fine tune reach both pitch outputs but not the bend output.
        base = base + detune.getValue() + fineTune.getValue();

        // The envelope value scales only the VibratoAmount part; controller vibrato is neither
        // delayed nor faded.
        const float fadeIn = envelope.process(true, 0.0f, 0.0f, 1);
        // VibratoOnOff multiplies the whole sum, so a value of 0 silences both parts of the
        // vibrato.
        const float vibrato = (vibratoAmount.smoother.current * fadeIn + controllerVibrato.current) *
                              vibratoOnOff.getValue() * poly_sine(phase);

        if (gateOut)
            gateOut[i] = gate;
        if (pitchOut)
            pitchOut[i] = base + bend.current + vibrato;
        if (velocityOut)
            velocityOut[i] = shownVelocity;
        if (plainPitchOut)
            plainPitchOut[i] = base;
        if (bendOut)
            bendOut[i] = bend.current;

        // The values written above are the ones before this frame's tick.
        bend.tick();
        controllerVibrato.tick();
        vibratoAmount.smoother.tick();
        phase += phaseIncrement;
        // The negated test also catches NaN, which fails every comparison; for example, 0.99 +
        // 0.02 = 1.01 wraps to about 0.01.
        if (!(phase <= 1.0f)) {
            // Back into the cycle; a phase that is no longer a number starts over.
            phase -= std::floor(phase);
            // An infinite phase gives inf - inf, which is NaN, and this check resets it to 0.
            if (!(phase >= 0.0f && phase < 1.0f))
                phase = 0.0f;
        }
    }
}

void DirectMidiToCvBasicModule::processAsleep(std::uint32_t frames)
{
    const CMidiEventBuffer* input = getMidiInput(1);
    if (input && input->count() > 0) {
        asleep = true;
        process(frames);
        asleep = false;
    }
    // Set even when no MIDI arrived, so a sleeping stretch always ends with snapped smoothers and
    // a restarted vibrato.
    resetPending = true;
}

void DirectMidiToCvBasicModule::reset()
{
    StandardModule::reset();
    bend.snap();
    controllerVibrato.snap();
    vibratoAmount.smoother.snap();
    phase = 0.0f;
    envelope.reset();
}

// --- MidiToCvBasicModule ---

void MidiToCvBasicModule::initParameters(std::istream& input)
{
    // While this is false, notify passes every id straight to the base handling and does not read
    // the user parameters.
    userParametersReady = false;
    DirectMidiToCvBasicModule::initParameters(input);

    // Item k means k semitones: "0", "1 semitone", then "2 semitones" through "24 semitones", 25
    // items in all, with index 5 as the default.
    std::vector<std::string> ranges{"0", "1 semitone"};
    for (int k = 2; k <= 24; ++k)
        ranges.push_back(std::to_string(k) + " semitones");
    pitchBendRangeChoice.initWithItemVector(kPitchBendRange, 5, "pitch_bend_range", ranges);
    vibratoOn.initWithItems(kVibratoOnOff, 0, "vibrato_on", "Off", "On", nullptr);
    parameters_init({
        {vibratoErrorUser, kVibratoError, 0.0f, 0.2f, 0.0f, "vibrato_error", UnitMidiValue},
        {vibratoDelayUser, kVibratoDelay, 0.05f, 5.0f, 0.05f, "vibrato_delay", UnitSecondsOff},
        {vibratoFadeUser, kVibratoFade, 0.05f, 5.0f, 0.05f, "vibrato_fade", UnitSecondsOff},
        {vibratoRateUser, kVibratoRate, 0.25f, 10.0f, 0.25f, "vibrato_rate", UnitHertz},
        {vibratoModwheelDepth, kVibratoMidiCCDepth, 0.0002f, 1.0f / 6.0f, 0.0002f, "vibrato_modwheel_depth", UnitMidiValue},
        {vibratoAmountUser, kVibratoAmount, 0.0002f, 1.0f / 6.0f, 0.0002f, "vibrato_amount", UnitMidiValue},
        {vibratoMidiCtrlUser, kVibratoMidiCtrl, 0.0f, 127.0f, 1.0f, "vibrato_midi_ctrl", UnitMidiValue},
        {detuneUser, kDetune, -2.0f, 2.0f, 0.0f, "detune", UnitMidiValue},
        {fineTuneUser, kFineTune, -1.0f / 24.0f, 1.0f / 24.0f, 0.0f, "finetune", UnitMidiValue},
    });
    // From here on, notify copies user values into the engine-unit parameters.
    userParametersReady = true;

    // Each takes the list node of the engine-unit parameter with its id (and that node's flags):
    // the user-facing values are the ones events reach and state text holds.
    Parameter* const registered[] = {&pitchBendRangeChoice, &vibratoOn,         &vibratoErrorUser,
                                     &vibratoDelayUser,     &vibratoFadeUser,   &vibratoRateUser,
                                     &vibratoModwheelDepth, &vibratoAmountUser, &vibratoMidiCtrlUser,
                                     &detuneUser,           &fineTuneUser};
    for (Parameter* p : registered)
        addParameter(p, p == &vibratoMidiCtrlUser ? kParameterNotRead : 0);
}

void MidiToCvBasicModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Ids outside 1..11, and any id that arrives before setup finishes, get only the base
    // handling.
    if (!userParametersReady || parameterId < kPitchBendRange || parameterId > kFineTune) {
        DirectMidiToCvBasicModule::notify(parameterId, reason);
        return;
    }
    Parameter* const user[] = {&pitchBendRangeChoice, &vibratoOn,         &vibratoErrorUser,
                               &vibratoDelayUser,     &vibratoFadeUser,   &vibratoRateUser,
                               &vibratoModwheelDepth, &vibratoAmountUser, &vibratoMidiCtrlUser,
                               &detuneUser,           &fineTuneUser};
    // Both arrays are in id order, so id 1 is index 0; for example, kVibratoRate (6) picks
    // vibratoRateUser, and choice index 5 of pitchBendRangeChoice becomes a 5-semitone range.
    const float value = user[parameterId - 1]->getValue();
    // VibratoAmount has no DirectParameter slot (its entry below is null), and the base notify
    // does nothing for id 8, so it returns here.
    if (parameterId == kVibratoAmount) {
        vibratoAmount.setValue(value);  // limited to its range; glides
        return;
    }
    DirectParameter* const engine[] = {&pitchBendRange, &vibratoOnOff, &vibratoError, &vibratoDelay,
                                       &vibratoFade,    &vibratoRate,  &vibratoMidiCCDepth, nullptr,
                                       &vibratoMidiCtrl, &detune,      &fineTune};
    DirectParameter& target = *engine[parameterId - 1];
    const float before = target.getValue();
    target.setValue(value);
    // An unchanged engine value, such as a user value limited to the same bound, skips the
    // recomputation, so no new random rate deviation is drawn.
    if (target.getValue() == before)
        return;
    // The engine-unit consequences (bend range, controller depth, vibrato rate, envelope times)
    // follow the user's change.
    DirectMidiToCvBasicModule::notify(parameterId, reason);
}

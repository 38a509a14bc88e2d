#pragma once
// MIDI to control-voltage modules: turn one monophonic note stream (normally one output of the
// polyphony manager) into the control signals of a voice.
//
//   DirectMidiToCvBasicModule  "direct_midi_to_cv_basic"  MIDI in / 5 out, settings in engine units
//   MidiToCvBasicModule        "midi_to_cv_basic"         the same with user-facing parameters that
//                                                          it copies into the engine-unit ones
//
// Outputs, one float per frame: 1 gate (1 while a note is held), 2 pitch (note + detune + fine
// tune + bend + vibrato), 3 velocity ((v − 64) / 63), 4 pitch without bend and vibrato, 5 the bend
// alone. Pitches are in octaves relative to MIDI note 60.
//
// A note-on while a note is held (or at the frame of a note-off) retriggers: 16 frames of gate 0
// while the pitch outputs keep the previous note, the previous velocity shown for 8 frames. Bend
// and controller vibrato glide over 1 ms. The vibrato (a polynomial sine) starts after
// "VibratoDelay" seconds and fades in over "VibratoFade" seconds after every note-on; its rate
// deviates randomly by up to "VibratoError" octaves, drawn whenever rate or error change. A note
// tuning event (status 0xF0, data 1 = 0x80, data 2 the note, value the offset in octaves) retunes
// one note, the held one at once.
//
// While asleep (the time saver's idle processing) the module follows its MIDI without writing
// outputs and resets itself before the next ordinary block.
//
// Threads: process, processAsleep and reset on the audio thread (no allocation, no lock);
// initParameters on the control thread; notify on the thread of the change (real-time safe). The
// random draws come from the process-wide generator.

#include "engine/dsp/segment_envelope.h"
#include "engine/midi_event_buffer.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_value.h"

#include <array>
#include <cstdint>
#include <iosfwd>

class DirectMidiToCvBasicModule : public StandardModule {
public:
    static constexpr const char* typeId = "direct_midi_to_cv_basic";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 5;

    enum : std::int32_t {
        kPitchBendRange = 1,
        kVibratoOnOff = 2,
        kVibratoError = 3,
        kVibratoDelay = 4,
        kVibratoFade = 5,
        kVibratoRate = 6,
        kVibratoMidiCCDepth = 7,
        kVibratoAmount = 8,
        kVibratoMidiCtrl = 9,
        kDetune = 10,
        kFineTune = 11,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Bend, controller vibrato and "VibratoAmount" jump to their targets; the vibrato phase returns
    // to 0 and its envelope to idle.
    void reset() override;
    // Follows the block's MIDI without writing outputs (only when there is any), then asks for a
    // reset before the next ordinary block.
    void processAsleep(std::uint32_t frames) override;

    // The engine-unit parameters, ids 1..11 in this order.
    DirectParameter pitchBendRange;      // semitones at full bend
    DirectParameter vibratoOnOff;        // multiplies the vibrato
    DirectParameter vibratoError;        // octaves of random rate deviation
    DirectParameter vibratoDelay;        // seconds
    DirectParameter vibratoFade;         // seconds
    DirectParameter vibratoRate;         // Hz
    DirectParameter vibratoMidiCCDepth;  // octaves at controller value 127
    DirectSmoothParameter vibratoAmount; // octaves after the fade-in; glides over 50 ms
    DirectParameter vibratoMidiCtrl;     // controller number that adds vibrato
    DirectParameter detune;              // octaves
    DirectParameter fineTune;            // octaves

    bool held = false;
    std::int32_t heldNote = 0;
    float notePitch = 0.0f;
    float previousNotePitch = 0.0f;
    float velocity = 0.0f;
    float previousVelocity = 0.0f;
    std::int32_t lastNoteOffFrame = -1;  // in the current block
    std::int32_t gateRetrigger = 0;      // frames of forced gate 0
    std::int32_t pitchRetrigger = 0;     // frames showing the previous pitch
    std::int32_t velocityRetrigger = 0;  // the previous velocity shows while above 8
    std::array<float, 128> tuning{};     // per-note offsets in octaves
    float bendNormalized = 0.0f;         // -1 .. 1
    ParameterSmoothValue bend;           // octaves
    float controllerValue = 0.0f;        // 0 .. 1
    ParameterSmoothValue controllerVibrato;  // octaves
    float phase = 0.0f;                  // cycles
    float phaseIncrement = 0.0f;         // cycles per frame
    SegmentEnvelope envelope;            // vibrato delay (segment 0) and fade-in (segment 1)
    bool asleep = false;
    bool resetPending = false;

protected:
    // The glide of bend and controller vibrato: 1 ms.
    std::int32_t shortGlideFrames() const;
    void updateVibratoIncrement();
    void handleEvent(const MidiEvent& event);
};

class MidiToCvBasicModule : public DirectMidiToCvBasicModule {
public:
    static constexpr const char* typeId = "midi_to_cv_basic";

    // The engine-unit parameters, then the user-facing ones under the same ids: the parameter list
    // (and so parameter events and state text) holds the user-facing ones.
    void initParameters(std::istream& input) override;
    // Ids 1..11: the user value (a choice's index), limited to the engine-unit parameter's range,
    // replaces the engine-unit value when it differs, and what depends on it is recomputed.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    EnumParameter pitchBendRangeChoice;                                    // "0" .. "24 semitones"
    EnumParameter vibratoOn;                                               // "Off", "On"
    Parameter_T<LinearDriver, ParameterFloatValue> vibratoErrorUser;       // 0 .. 0.2
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> vibratoDelayUser;  // 0.05 .. 5 s
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> vibratoFadeUser;   // 0.05 .. 5 s
    Parameter_T<LinearDriver, ParameterFloatValue> vibratoRateUser;        // 0.25 .. 10 Hz
    Parameter_T<ExponentialDriver, ParameterFloatValue> vibratoModwheelDepth;  // 0.0002 .. 1/6
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> vibratoAmountUser; // 0.0002 .. 1/6
    Parameter_T<LinearDriver, ParameterIntValue> vibratoMidiCtrlUser;      // 0 .. 127
    Parameter_T<LinearDriver, ParameterFloatValue> detuneUser;             // -2 .. 2
    Parameter_T<LinearDriver, ParameterFloatValue> fineTuneUser;           // -1/24 .. 1/24
    bool userParametersReady = false;
};

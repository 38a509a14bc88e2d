#pragma once
// PluckettMidiToCvModule ("pluckett_midi_to_cv", 1 MIDI input, 42 audio outputs): turns the guitar
// MIDI wire of the strummer into seven control signals per string for the six string models.
// Output 7·i + k (1-based) belongs to string i: Palm Mute (k = 1, 0 while palm-muted), Left Hand
// Mute (2, 0 while muted or released), Right Hand Trig (3) and Left Hand Trig (4) (one sample of 1
// at a trigger), Fret Pitch (5, octaves from middle C with fret intonation and slide), Pitch
// Modulation (6, octaves: bend, slide, aftertouch and vibrato, compressed upward) and Velocity (7,
// 0..1).
//
// String i's fretted note arrives on MIDI channel i + 1; channel 7 carries the hand messages (CC 30+i
// right-hand trigger, 36 palm mute, 37 and 38+i left-hand mute, 44+i left-hand trigger, 53 active
// string, 1 mod wheel) and the pitch controllers; channel 8 carries keyswitch keys 15..22 (wheel
// range and mode, aftertouch depth, vibrato presets). In "Trigger" aftertouch mode, channel-7
// pressure crossing the threshold starts a fixed 0.1 s rise and 0.3 s fall, stepped every
// millisecond, instead of bending directly.
//
// Outputs are written only where they change (and one block after), so the engine must not clear
// them between blocks. Parameters 20..25 and 26 are a small chord diagram for the editor (per string
// fret relative to the lowest fret, and that fret). Dispatch code 6 hands over the per-string event
// ports, which every message of a string opens.
//
// process, notify and reset run on the audio thread (no allocation beyond the growth of the
// internal event list past 1024 events, no lock); initParameters on the control thread.

#include "modules/strumming/signal_gate.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/segment_envelope.h"
#include "engine/midi_event_buffer.h"
#include "engine/midi_event_helpers.h"
#include "engine/standard_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

// x·2^(−0.83333x) above 0 and x·2^(−1.2000048x) below: positive offsets are compressed (1 gives
// 0.561), negative ones stretched (−1 gives −2.297).
float asymmetric_exp_shape(float x);

class PluckettMidiToCvModule : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_midi_to_cv";
    static constexpr std::int32_t numInputs = 1;
    static constexpr int kStrings = 6;
    static constexpr int kOutputsPerString = 7;
    static constexpr std::int32_t numOutputs = kStrings * kOutputsPerString;
    static constexpr int kOpenNotes[kStrings] = {64, 59, 55, 50, 45, 40};

    enum Output : int { kPalmMute, kLeftHandMute, kRightHandTrig, kLeftHandTrig, kFretPitch, kPitchModulation, kVelocity };
    enum Mode : int { kBend, kSlide, kTremoloBar };
    enum Id : std::int32_t {
        kPitchBendRangeId = 1,
        kPitchWheelModeId = 2,
        kAfterTouchDepthId = 3,
        kVibratoDepthId = 4,
        kVibratoSpeedId = 5,
        kFineTuneId = 6,
        kAfterTouchThresholdId = 7,
        kAfterTouchModeId = 8,
        kAfterTouchAttackId = 9,
        kAfterTouchDecayId = 10,
        kFirstDisplayId = 20,
        kLowestFretId = 26,
    };

    struct StringState {
        std::uint8_t note = 60;
        std::uint8_t velocity = 0;
        std::uint8_t released = 1;
        std::uint8_t leftHandMute = 1;
        std::uint8_t rightHandPending = 0;
        std::uint8_t leftHandPending = 0;
        float wheel = 0.0f;
        float pressure = 0.0f;
        float slide = 0.0f;
        LinearRamp bend;
        LinearRamp vibratoDepth;
        float phase = 0.0f;
        std::int32_t writtenUpTo[kOutputsPerString] = {};
        std::uint8_t changed[kOutputsPerString] = {1, 1, 1, 1, 1, 1, 1};
        std::uint8_t changedBefore[kOutputsPerString] = {1, 1, 1, 1, 1, 1, 1};
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // Effective settings with the keyswitch overrides.
    int wheelMode() const;
    int bendRange() const;
    float afterTouchDepth() const;
    float vibratoDepthSetting() const;
    float vibratoRate() const;
    float aftertouchBend(int string) const;
    float stringBendTarget(int string) const;
    void updateChordDisplay();

    Parameter_T<LinearDriver, ParameterIntValue> display[kStrings];
    EnumParameter pitchBendRange;
    EnumParameter pitchWheelMode;
    Parameter_T<LinearDriver, ParameterFloatValue> afterTouchDepthParameter;
    Parameter_T<SquareDriver, ParameterFloatValue> vibratoDepth;
    Parameter_T<ExponentialDriver, ParameterFloatValue> vibratoSpeed;
    Parameter_T<LinearDriver, ParameterFloatValue> fineTune;
    EnumParameter afterTouchThreshold;
    EnumParameter afterTouchMode;
    Parameter_T<LinearDriver, ParameterFloatValue> afterTouchAttack;
    Parameter_T<LinearDriver, ParameterFloatValue> afterTouchDecay;
    Parameter_T<LinearDriver, ParameterIntValue> lowestFret;

    StringState strings[kStrings];
    std::uint8_t palmMute = 0;
    std::int32_t activeString = 0;
    float modWheel = 0.0f;
    float phaseIncrement = 0.0f;  // vibrato cycles per sample
    midi_event::KeyswitchKeyTable keys{};
    std::uint32_t previousBlockLength = 0;
    StringEventPortList* ports = nullptr;
    SegmentEnvelope afterTouchEnvelope;
    std::int32_t tickLength = 44;
    std::int64_t nextTick = 44;
    std::int32_t lastPressure = 0;

private:
    bool key(int k) const { return keys[static_cast<std::size_t>(k)] != 0; }
    float* output(int string, int k) const;
    void render(int string, int k, std::int32_t upTo);
    void renderAndMark(int string, int k, std::int32_t upTo);
    void apply(const MidiEvent& event);
    void rewriteTriggerEvents(const CMidiEventBuffer& input, std::uint32_t frames);
    void stepTicksBefore(std::int64_t time);
    void refreshModulationTargets();
    float slideOffset() const;
    float vibratoDepthTarget() const;

    CMidiEventBuffer triggerEvents_;
};

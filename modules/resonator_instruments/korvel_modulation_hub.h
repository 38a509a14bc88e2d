#pragma once
// KorvelModulationHub, "korvel_modulation_hub" (2 in / 3 out): turns the synth's MIDI into a gate
// and two pitch signals (octaves relative to note 60) for a pair of resonators.
//
//   in 1, in 2   pitch offsets of the two outputs, octaves
//   out 1        gate: 1 while a note sounds (held, or released under the sustain pedal), or always
//                with `gate_source` "Always On"
//   out 2, 3     in 1 + detune + pitch, in 2 − detune + pitch
//
// The pitch is the highest sounding note with pitch bend (`pitch_bend_range` semitones, gliding
// over 1 ms), `transpose` and `fine_transpose`, or, with `tune_source` "Param", `fixed_pitch`.
// Events are taken in block order at their frames; the channel is ignored. Note numbers above 127
// (not MIDI data bytes) are ignored. The smoothed values are read held to their ranges, so a value
// set beyond them (or not a number) never reaches the outputs as one.
//
// The note tables, the sustain flag, the bend and the note pitch survive reset.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/dsp/linear_ramp.h"
#include "modules/midi/midi_routing.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"

#include <array>
#include <cstdint>
#include <iosfwd>

struct MidiEvent;

class KorvelModulationHub : public MidiInModule {
public:
    static constexpr const char* typeId = "korvel_modulation_hub";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 3;

    enum ParameterId : std::int32_t {
        kGateSource = 1,
        kTuneSource = 2,
        kPitchBendRange = 3,
        kFixedPitch = 4,
        kTranspose = 5,
        kFineTranspose = 6,
        kDetune = 7,
    };

    // Item indexes of `gate_source` and `tune_source`.
    static constexpr std::int32_t kAlwaysOn = 0;
    static constexpr std::int32_t kFromParameter = 0;

    // The note pitch before the first note: five octaves below note 60.
    static constexpr float kNoNotePitch = -5.0f;

    // Creates the seven parameters, clears the note tables; reads nothing of its own. Control
    // thread.
    void initParameters(std::istream& input) override;
    // Takes the block's events at their frames and writes gate and pitches. Audio thread; no
    // allocation, no lock.
    void process(std::uint32_t frames) override;
    // `pitch_bend_range`: the held bend takes the new range (glides when live). Thread of the
    // change; real-time safe.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    // The sustain pedal's release: the sounding notes become the held ones, and when the highest
    // note was sounding only through the pedal, the highest held note takes over. Nothing while
    // the pedal is down.
    void releaseSustain();

    EnumParameter gateSource;
    EnumParameter tuneSource;
    EnumParameter pitchBendRange;
    SmoothParameter_T<LinearDriver> fixedPitch;
    Parameter_T<LinearDriver, ParameterIntValue> transpose;
    SmoothParameter_T<LinearDriver> fineTranspose;
    SmoothParameter_T<LinearDriver> detune;

    std::array<std::uint8_t, 128> held{};
    std::array<std::uint8_t, 128> sounding{};
    bool sustain = false;
    std::int32_t highestNote = 0;
    float notePitch = kNoNotePitch;
    std::int32_t heldCount = 0;
    std::int32_t soundingCount = 0;
    float bendValue = 0.0f;  // -1 .. 1
    LinearRamp bend;         // octaves

private:
    void handle(const MidiEvent& event);
    void noteOn(std::int32_t note);
    void noteOff(std::int32_t note);
    void allNotesOff();
    // The highest sounding note at or below `note` becomes the highest note (none: note pitch -5).
    void takeHighestFrom(std::int32_t note);
    void setBendTarget(bool immediate);
};

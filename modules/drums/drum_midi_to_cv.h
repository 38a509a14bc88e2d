#pragma once
// pellavin::MidiToCV ("pellavin_midi_to_cv", 1 MIDI in / 6 out): the MIDI of one drum voice as six
// sample-accurate control signals.
//
//   output 1  gate: 1 while the latest key is held, else 0; 0 for 16 frames at a retrigger
//   output 2  pitch with bend: note pitch + bend + "Detune" + "FineTune" (octaves, 0 = key 60)
//   output 3  velocity of the latest note-on, (v - 64) / 63
//   output 4  pitch without bend: note pitch + "Detune" + "FineTune"
//   output 5  bend alone: the last pitch bend times "PitchBendRange" semitones, gliding over 1 ms
//   output 6  trigger: 1 at the frame of each key-pressure event (the dispatcher's choke), else 0
//
// It follows one key, the latest note-on, on any channel. A retrigger (a note-on over a held key, or
// in the frame of a release earlier in the block) drops the gate for 16 frames and holds the previous
// pitch on outputs 2 and 4 for as long and the previous velocity for 8 frames, so that envelopes
// downstream restart cleanly. Every signal is sample-accurate: the same whatever the run lengths. A per-key tuning (status 0xF0, data 1 0x80, data 2 the key, the event
// value the offset in octaves) retunes that key; a sounding key moves at the event's frame.
//
// While the engine rests the module it keeps reading MIDI (keys, bend targets, tunings) without
// writing outputs 1 to 5; the first block afterwards snaps the bend to its target.
//
// Parameter values that are not finite count as 0, so the outputs stay finite.
//
// process and processAsleep run on the audio thread (no allocation, no lock); initParameters on the
// control thread; notify on the thread of the change.

#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <array>
#include <cstdint>
#include <iosfwd>

namespace pellavin {

class MidiToCV : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_midi_to_cv";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 6;
    // Frames of the gate gap and of the pitch hold at a retrigger, and of the velocity hold. Each
    // counts frames from the note-on, whatever the runs and events that cut the rendering.
    static constexpr std::int32_t kRetriggerFrames = 16;
    static constexpr std::int32_t kVelocityHoldFrames = 8;

    enum ParameterId : std::int32_t { kPitchBendRangeId = 0, kDetuneId = 1, kFineTuneId = 2 };
    enum Output : std::int32_t {
        kGate = 1, kPitch = 2, kVelocity = 3, kPitchWithoutBend = 4, kBend = 5, kTrigger = 6
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // With events waiting at MIDI input 1, reads them without writing outputs 1 to 5; in every case
    // the next block snaps the bend.
    void processAsleep(std::uint32_t frames) override;
    // "PitchBendRange": the bend glides to the new range.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // The bend jumps to its target.
    void reset() override;

    DirectParameter pitchBendRange;  // id 0, semitones
    DirectParameter detune;          // id 1, octaves
    DirectParameter fineTune;        // id 2, octaves

    std::int32_t key = 60;
    bool noteHeld = false;
    float notePitch = 0.0f;
    float previousPitch = 0.0f;
    float velocity = 0.0f;
    float previousVelocity = 0.0f;
    std::array<float, 128> tuningOffsets{};
    float normalizedBend = 0.0f;
    float bend = 0.0f;
    float bendTarget = 0.0f;
    float bendIncrement = 0.0f;
    std::int32_t glideFramesLeft = 0;
    std::int32_t glideLength = 44;
    std::int32_t gateGapCount = 0;
    std::int32_t pitchHoldCount = 0;
    std::int32_t velocityHoldCount = 0;
    bool resting = false;
    bool snapBendPending = false;

private:
    void glideTo(float target);
    void renderGate(std::uint32_t to);
    void renderPitch(std::uint32_t to);
    void renderVelocity(std::uint32_t to);

    // Where the gate, the pitch group and the velocity have been written to in this block.
    std::uint32_t gatePosition = 0;
    std::uint32_t pitchPosition = 0;
    std::uint32_t velocityPosition = 0;
};

} // namespace pellavin

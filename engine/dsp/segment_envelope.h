#pragma once
// SegmentEnvelope: the multi-segment envelope generator that envelope-bearing modules embed as a
// member (the ADSR module, the delay-fade and filter envelopes, the pitch envelopes, the noise
// sources and the MIDI-to-CV modules). It is not a module: no ports, no parameters. Beside it, the
// single segments (dsp::LineSegment, dsp::CurveSegment) for envelopes that run their own stage
// machine (the voice envelope, the generic envelopes), on the same curve.
//
// An owner builds its segment list once (initParameters), feeds parameter values into the segments
// when they change (notify) and runs the envelope from process, one sample or one block per call.
// Each segment ends at a level after a time (seconds), along a linear path or an exponential
// approach that overshoots slightly and is set exactly on the level when the segment ends. One
// segment may hold while the gate is on (the sustain segment), a range may loop, and a new gate can
// start from the present value (legato) or after a short linear fade to `startLevel`.
//
// Some owners step the envelope in their own sample loop, reading and writing the fields and calling
// Segment::computeRate themselves, so every field is public and part of the contract.
//
// Units: times in seconds, rates in Hz, levels and modulation values unitless; the modulation
// factors are fast_exp2 (octaves): level × 2^(levelModulation × depth), time × 2^(−timeModulation ×
// depth).
//
// Threads: one owner, no lock. addSegment and removeSegment change the list (they may allocate:
// control thread, while the owner does not process); every other operation is allocation-free and
// real-time safe, called from the owner's process (audio thread) or notify.

#include <cstdint>
#include <vector>

namespace dsp {

// The curved segment of an envelope: a one-pole step value = k·aim − (k − 1)·value that aims 3.1 %
// beyond the segment's level with k = 3.49 / length (length in samples, not rounded), so that after
// `length` steps it stands within a fraction of a percent of the level and its end can set the level
// exactly.
namespace segment_curve {
inline constexpr float kRate = 3.4906588f;
inline constexpr float kOvershoot = 1.0313935f;

inline float coefficient(float length) { return kRate / length; }
inline float aim(float from, float to) { return from + kOvershoot * (to - from); }
inline float step(float value, float k, float kMinus1, float aim) { return k * aim - kMinus1 * value; }
} // namespace segment_curve

// One running segment of an envelope whose owner runs its own stages (which segment follows which,
// what a gate does): a straight line from where it starts to `target` in `remaining` equal steps.
// When the steps are done the value is what they reached; an owner that wants the target exactly
// sets it. Plain data, real-time safe.
struct LineSegment {
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::int32_t remaining = 0;

    // Toward `to` in `steps` steps; none (0 or less) sets the value on `to` at once.
    void start(std::int32_t steps, float to);
    void advance()
    {
        --remaining;
        value += step;
    }
};

// The same for a curved segment: the one-pole step toward `aim` for `remaining` steps, after which
// the owner sets the value on `target`.
struct CurveSegment {
    float value = 0.0f;
    float target = 0.0f;
    float aim = 0.0f;
    float kMinus1 = 0.0f;
    float k = 0.0f;
    std::int32_t remaining = 0;

    // Toward `to` over `length` samples along the segment envelope's curve (segment_curve), in
    // `length` rounded toward zero steps; less than one step sets the value on `to` at once.
    void startOvershooting(float length, float to);
    // Straight at `to` (aim = to) in `steps` steps with k = rate / steps; none sets the value on
    // `to` at once.
    void startOnto(std::int32_t steps, float to, float rate);
    void advance()
    {
        --remaining;
        value = segment_curve::step(value, k, kMinus1, aim);
    }
};

} // namespace dsp

class SegmentEnvelope {
public:
    struct Segment {
        std::int32_t shape = 0;          // 1 exponential; any other value linear (owners use 0)
        bool sustainMark = false;        // informational; the run logic reads sustainSegment
        float level = 0.0f;              // before modulation
        float time = 0.0f;               // seconds before modulation; 0 or less ends at once
        float levelModulationDepth = 0.0f;
        float timeModulationDepth = 0.0f;

        // Starts this segment on the envelope from its present value, with the level and time
        // modulation values a and b. A segment shorter than one sample sets the value at once.
        void computeRate(SegmentEnvelope& envelope, float a, float b) const;
    };

    float value = 0.0f;            // present output
    float segmentDuration = 0.0f;  // modulated seconds of the running segment (0 when it ended at once)
    float target = 0.0f;           // modulated level the running segment ends at
    float increment = 0.0f;        // linear step per sample
    float curveTarget = 0.0f;      // overshoot target of the exponential approach
    float curveFeedback = 0.0f;    // curveCoefficient - 1
    float curveCoefficient = 0.0f; // exponential step coefficient
    std::int32_t samplesLeft = 0;  // steps left in the running segment
    float sampleRate = 44100.0f;   // Hz; segment lengths
    bool linear = true;            // the running segment steps linearly
    std::vector<Segment> segments;
    std::int32_t sustainSegment = -1;
    float startLevel = 0.0f;       // an idle envelope starts here; goal of the retrigger fade
    bool retriggerFade = false;    // a rising gate fades (or jumps) to startLevel first: no legato
    float retriggerFadeTime = 0.0f;  // seconds
    std::int32_t loopStart = -1;
    std::int32_t loopEnd = -1;     // index at which the loop jumps back; may equal the segment count
    bool freeRun = false;          // the gate's end is ignored
    bool freezeWithoutRelease = false;  // a release without a release segment keeps the value
    std::int32_t currentSegment = -1;   // -1: idle, or a retrigger fade runs
    bool previousGate = false;
    bool active = false;           // gate on at the last call, or freeRun
    float levelModulation = 0.0f;  // modulation remembered at the last automatic advance
    float timeModulation = 0.0f;
    bool fading = false;           // a retrigger fade runs
    float skipRate = 44100.0f;     // Hz; the shorter-than-one-sample test

    // Appends a segment with both modulation depths 0. A negative time or one that is not a number
    // is refused (false). makeSustain makes it the sustain segment unless one exists already.
    bool addSegment(float level, float time, std::int32_t shape, bool makeSustain);
    // Removes a segment, moving the sustain index with it (the sustain segment itself: -1). Loop
    // and currentSegment stay as they are. False for an index outside the list.
    bool removeSegment(std::int32_t index);
    // -1/-1, a negative start or an end beyond the segment count clears the loop.
    void setLoop(std::int32_t start, std::int32_t end);
    // A negative index clears the sustain segment; an index beyond the list only clears the mark.
    void setSustainSegment(std::int32_t index);

    // Field setters; an index outside the list is ignored. Shape and depths take effect when the
    // segment starts again; time and level also adjust the running segment at once.
    void setSegmentShape(std::int32_t index, std::int32_t shape);
    void setSegmentLevelModulation(std::int32_t index, float depth);
    void setSegmentTimeModulation(std::int32_t index, float depth);
    void setSegmentTime(std::int32_t index, float time);
    void setSegmentLevel(std::int32_t index, float level);

    // Handles the gate (rising: attack; falling: release), then runs sampleCount samples. Returns
    // the value after the gate handling and before the samples ran.
    float process(bool gate, float a, float b, std::int32_t sampleCount);

    // Rest at 0 before the segments are laid out: value, running duration, target and steps left
    // cleared, linear stepping, and `rate` (Hz) for the segment lengths and the one-sample test.
    // The segments, the gate state and the flags stay as they are.
    void prepare(float rate)
    {
        value = 0.0f;
        segmentDuration = 0.0f;
        target = 0.0f;
        samplesLeft = 0;
        linear = true;
        sampleRate = rate;
        skipRate = rate;
    }

    // Idle at value 0; segments, loop, sustain, configuration and remembered modulation stay.
    void reset();

    bool isIdle() const { return currentSegment == -1 && !fading; }
    bool loopDefined() const { return loopStart >= 0 && loopEnd >= 0; }
    // Unmodulated time shorter than one sample at skipRate.
    bool isShort(std::int32_t index) const;

private:
    std::int32_t count() const { return static_cast<std::int32_t>(segments.size()); }
    bool valid(std::int32_t index) const { return index >= 0 && index < count(); }
    void startGate(float a, float b);
    void startRelease(float a, float b);
    void endSegmentAtOnce();
    void startAt(std::int32_t index, float a, float b);
    void goIdle();
    void advanceFrom(std::int32_t old, bool gate, float a, float b);
    void loopCheck(std::int32_t index, bool gate, float a, float b);
};

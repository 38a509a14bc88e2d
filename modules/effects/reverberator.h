#pragma once
// The reverberator: a stereo room made of an early-reflection line with two taps, four feedback
// delay lines each holding an allpass section (diffusion), a low-frequency cut and a damping
// low-pass in every feedback path, a matrix that mixes the four lines, and an equal-power dry/wet
// mix that fades in 0.1 s when switched on or off. The room size scales every delay length and
// stretches the decay time.
//
// Inputs: left, right; outputs: left, right. Init "<rate> <block> <name>"; sample rates up to
// 384 kHz (the lines hold 65,536 samples).
//
// Parameters (events and get-parameter): 1 size class 0..3, 2 decay (0.4..4.2 s), 3 low cut
// (20..500 Hz), 4 damping cutoff (events carry 127 minus the value), 5 diffusion, 6 mix (0..π/2:
// dry cos, wet sin/4), 7 on, 11 size ratio (0.25..2). Hand-written text: decay, cutoff, diffusion,
// size, size_ratio, low_freq_cutoff, mix, bypass.
//
// A line without a positive sample rate creates nothing and leaves the reason in the engine
// message. Block processing only (audio thread); the creator runs on the control thread.

#include "engine/record_module.h"

#include <cstdint>
#include <iosfwd>
#include <span>

struct module_record;

namespace reverberator {

inline constexpr const char* kTypeId = "reverberator";

// The parameter ids of events and get-parameter, named after the parameters: the on switch is
// saved inverted as "bypass". Scripts and stored texts use the numbers.
enum ParameterId : int {
    kSizeId = 1,  // a size class 0..3 in events
    kDecayId = 2,
    kLowFreqCutoffId = 3,
    kCutoffId = 4,
    kDiffusionId = 5,
    kMixId = 6,
    kOnId = 7,
    kSizeRatioId = 11,
};

} // namespace reverberator

module_record* create_reverberator(const char* line);

// The damping low-pass in each feedback line of a room (reverberator, soundboard), y ← b·h − a·y,
// from the line's feedback gain and the cutoff share u (0 < u < 1): e = (1 − u)/u, p = gain^e,
// k = ((1 − p)/(1 + p) − 1)·44100/rate held at −1 or above (the pole k + 1 never negative),
// b = −gain·k, a = −(k + 1). Any thread; no allocation.
void room_line_damping(const float* gains, int count, float cutoff, float sampleRate, float* b, float* a);

// The largest prime at or below x (its integer part); values below 4 come back as they are.
std::int32_t prime_at_or_below(float x);

// The feedback network both rooms run: four lines' write and allpass positions and their common
// read position; per line the feedback gain, the damping low-pass (y ← b·h − a·y) and the low-cut
// high-pass h with its last input (lowCut its coefficient t). Each room steps it a sample at a
// time its own way.
struct RoomLines {
    static constexpr int kLineCount = 4;
    std::int32_t write[kLineCount] = {};
    std::int32_t allpassTap[kLineCount] = {};
    std::int32_t read = 0;
    float gain[kLineCount] = {};
    float b[kLineCount] = {};
    float a[kLineCount] = {};
    float highPass[kLineCount] = {};
    float previousInput[kLineCount] = {};
    float lowCut = 0.0f;
    float y[kLineCount] = {};

    // Sets the positions for these line lengths and the allpass lengths inside them (positions
    // wrap with `mask`) and silences the filters. Any thread.
    void restart(const std::int32_t* lineLengths, const std::int32_t* allpassLengths, std::int32_t mask);
    // The damping low-pass of each line from its feedback gain (room_line_damping).
    void damp(float cutoff, float sampleRate) { room_line_damping(gain, kLineCount, cutoff, sampleRate, b, a); }
};

// The size class a room's size value has newly entered when it moved from `old` to `now`: the
// first k of 0 .. classes − 1 whose interval [k/4, (k + 1)/4] holds `now` and not `old`; −1 when
// there is none. Any thread.
int room_size_class_entered(float old, float now, int classes);

// The values every room writes in its text block.
struct RoomText {
    double decay;
    double cutoff;
    double diffusion;
    double size;
    double sizeRatio;
    double lowFreqCutoff;
    double mix;
    bool bypass;
};

// Writes a room's text block: its seven room values, the lines of its own, then bypass.
// Control thread.
void room_write_parameters(std::ostream& output, const char* prefix, const RoomText& room,
                           std::span<const ParameterLine> own = {});

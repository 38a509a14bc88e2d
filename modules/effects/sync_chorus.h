#pragma once
// pm_sync_chorus: a stereo modulated-delay effect that serves as chorus, flanger and vibrato. Each
// channel runs through a delay line of 32,768 samples read back (four-point Lagrange
// interpolation) at a position moved by a sine LFO. The LFO is locked to a pulse clock, internal
// (set by a tempo) or on input 1: at every pulse it recomputes its step so that its phase ends the
// cycle exactly after N pulses (N = 60 · the division length in beats, or 144 pulses of the internal
// clock, one LFO cycle per 36/tempo seconds).
//
// Inputs: clock, left, right; outputs: left, right. Init "<rate> <block> <name>".
// Modes: 0 opposite modulation left/right with feedback and cross-mix; 1 two taps per side in
// quadrature, no feedback; 2 the same modulation on both sides with feedback, no cross-mix.
//
// Parameters (events and get-parameter): 1 clock source, 2 coarse tempo (panel value + 1), 3 fine
// tempo (tenths), 4 sync division ("steps", 0 free), 10 tempo, 16 delay (0.001..0.15 s), 17 mix,
// 18 spread, 19 mode, 20 depth (0.0001..0.05 s), 21 feedback, 22 level compensation; mix, spread,
// depth and feedback glide over 50 ms and have auto-modulators.
//
// A line without a positive sample rate creates nothing and leaves the reason in the engine
// message. Block processing only (audio thread); the creator runs on the control thread.

struct module_record;

namespace pm_sync_chorus {

inline constexpr const char* kTypeId = "pm_sync_chorus";

// The parameter ids of `pm_sync_chorus`. Scripts and stored texts use the numbers.
enum Index : int {
    kClockSource = 1,
    kTempoCoarse = 2,
    kTempoFine = 3,
    kSteps = 4,
    kAltTempo = 10,
    kDelay = 16,
    kMix = 17,
    kSpread = 18,
    kMode = 19,
    kDepth = 20,
    kFeedback = 21,
    kLevelCompensation = 22,
};

} // namespace pm_sync_chorus

module_record* create_pm_sync_chorus(const char* line);

#pragma once
// The drum resonator's filters: for each of its two resonators either a modal bank (one two-pole
// filter per mode of its mode set) or a wave-guide tube of two delay lines, the coefficients that
// follow from pitch, decay time and the tone, imp_freq and radius controls, and one frame of audio
// through the shared input high-pass, the resonators and the routing.
//
// Routing: 0 silent, 1 A alone, 2 B alone, 3 A and B in parallel, 4 A coupled into B (B is driven by
// A's output and its own output is taken from every mode's input of A, solved without delay).
// Resonator A's modes follow an audio-rate pitch offset through a first-order change of their
// cosine; B's do not, and B carries its excitation weights in its output terms instead of its
// input.
//
// Everything is inside the structures (no allocation); the coefficient computations and runFrame
// may run on the audio thread.

#include "modules/drums/drum_resonator_modes.h"

#include <cstdint>

// What a coefficient computation of one resonator takes from the module's controls.
struct DrumResonatorControls {
    double decay = 1.0;      // D, seconds (0.01 .. 250)
    double pitch = 0.0;      // P, octaves above 261.6255653 Hz (the resonator's pitch input)
    double frequency = 0.0;  // F, octaves
    double tone = -1.0;
    double impFreq = 0.0;
    double radius = -1.0;
};

struct DrumResonatorFilter {
    static constexpr int kModes = DrumModeSet::kModeCapacity;
    static constexpr int kLineLength = 2048;
    static constexpr int kLineMask = kLineLength - 1;

    double rememberedPitch = 0.0;                   // pitch input of the last computation
    double rememberedBase = 2.855993400920521;      // base angle (radians per sample) of the last modal one
    std::int32_t activeModes = 0;
    bool pitchJump = false;                         // set by the control: states of modes that cannot follow are cleared
    double y1[kModes] = {};
    double y2[kModes] = {};
    // Recursion (c), output (o) and direct (od) terms of each mode; c1m and o1m are the first-order
    // pitch modulation terms and c1max, o1max their limits (resonator A only).
    double c1[kModes] = {};
    double c1m[kModes] = {};
    double c1max[kModes] = {};
    double c2[kModes] = {};
    double o1[kModes] = {};
    double o1m[kModes] = {};
    double o1max[kModes] = {};
    double o2[kModes] = {};
    double od[kModes] = {};
    double directSum = 0.0;          // A: Σd; also the wave guide's output scale
    double directWeightedSum = 0.0;  // A: Σd·weight
    double feedthrough = 0.0;        // B: w
    double gain = 1.0;               // ga or gb
    // The wave guide.
    double line1[kLineLength] = {};
    double line2[kLineLength] = {};
    std::int32_t write1 = 0;
    std::int32_t read1 = 0;
    std::int32_t write2 = 0;
    std::int32_t read2 = 0;
    double taps[5] = {};            // the five previous reads of line 1
    double interpolation[6] = {};   // weights of the read of line 1 (age 0) and of the taps (ages 1..5)
    double lowpass = 0.0;
    double lowpassPole = 0.0;       // p
    double lowpassGain = 0.0;       // k
    double loopGain = 0.0;          // G

    // Zeroes y1 and y2 of the first `modes` modes.
    void clearModes(int modes);
    // Zeroes both lines, the taps and the lowpass state.
    void clearWaveGuide();
};

// The input high-pass both resonators share (80 Hz, Q 0.9), read from the states before each update.
struct DrumResonatorHighPass {
    double a1 = 0.0, a2 = 0.0, d1 = 0.0, d2 = 0.0, b0 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    void setUp(double sampleRate);
    double tick(double x);
    void clear() { s1 = s2 = 0.0; }
};

// Modal coefficients (types 0 to 5, 8 and any other modal value) and wave-guide coefficients (types
// 6, 7) from the controls, at the module's single-precision sample rate. B's level gb comes from
// `balance` and the routing. Each remembers the pitch input.
void computeModalCoefficientsA(DrumResonatorFilter& filter, const DrumModeSet& set, const DrumResonatorControls& controls,
                               float sampleRate);
void computeModalCoefficientsB(DrumResonatorFilter& filter, const DrumModeSet& set, const DrumResonatorControls& controls,
                               double balance, std::int32_t routing, float sampleRate);
void computeWaveGuideCoefficients(DrumResonatorFilter& filter, std::int32_t type, const DrumResonatorControls& controls,
                                  bool isB, double balance, std::int32_t routing, float sampleRate);

// B's level: 2^(−12·balance), or 2^(−9·balance − 15) when A is coupled into B.
double drumResonatorLevelB(double balance, std::int32_t routing);

// Whether a type runs as a wave guide.
inline bool isDrumWaveGuide(std::int32_t type)
{
    return type == 6 || type == 7;
}

// The two resonators with their mode sets and the shared high-pass: one frame.
struct DrumResonatorPair {
    DrumResonatorHighPass highPass;
    DrumModeSet sets[2];
    DrumResonatorFilter filters[2];

    // One output sample for excitation `x` and A's pitch offset `pitchOffset` (octaves).
    double runFrame(double x, double pitchOffset, std::int32_t routing);
};

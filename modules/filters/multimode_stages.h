#pragma once
// The filter stages the multimode filter modules do their audio work in. The module points a stage
// at its input for one control chunk (at most kStageBufferLength frames), sets the control targets
// once per chunk and lets the stage process the chunk into its own output buffer.
//
//   MultimodeSvfStage     trapezoidal state-variable filter in state-space form, one fixed response
//                         (low-pass, band-pass with peak gain Q, notch, high-pass), two or four poles
//                         (four: two sections sharing one coefficient set)
//   FormantStage          three normalised band-passes tuned from a table of ten vowels, the band
//                         gains gliding linearly over a chunk after a coefficient update
//   FormantHighPassStage  fixed first-order high-pass at 3000 Hz with a gain of 4.1
//   LadderStage           four-pole ladder low-pass with emphasis 0 .. 4
//
// Controls are ValueRamps in the immediate mode: processing one makes its current value the target.
// A stage recomputes its coefficients only in a chunk in which some control moved (or was marked
// dirty), and then from all of them.
//
// multimodeDriveShape is the output shaper of the fv3 filter: seven curves that are linear within
// +-1 and approach a limit outside it.
//
// Plain values embedded in their module; no allocation. init runs on the control thread, the rest
// on the audio thread.

#include "parameters/value_ramp.h"

#include <cstdint>

inline constexpr int kStageBufferLength = 256;

// One trapezoidal SVF section: coefficients c0 .. c8 and its state. The output row (c6, c7, c8)
// selects the response.
struct SvfSection {
    enum Response { kLowPass, kBandPass, kNotch, kHighPass, kNormalisedBandPass };

    float c[9] = {};
    float k = 0.0f;
    float a1 = 0.0f;
    float s0 = 0.0f;
    float s1 = 0.0f;

    // Coefficients from cutoff fc (Hz; below 10 or not a number gives 10, above 0.49 fs gives
    // 0.49 fs), damping k and the sample rate.
    void design(Response response, float fc, float damping, float sampleRate);
    // Copies the coefficients of another section, keeping this one's state.
    void copyCoefficients(const SvfSection& other);

    float tick(float x)
    {
        const float y = c[6] * s0 + c[7] * s1 + c[8] * x;
        const float n0 = c[0] * s0 + c[1] * s1 + c[4] * x;
        const float n1 = c[2] * s0 + c[3] * s1 + c[5] * x;
        s0 = n0;
        s1 = n1;
        return y;
    }

    void clear() { s0 = s1 = 0.0f; }
};

class MultimodeSvfStage {
public:
    enum Response { kLowPass, kBandPass, kNotch, kHighPass };

    const float* input = nullptr;  // kAudioInput: the chunk's first input sample
    float output[kStageBufferLength] = {};
    ValueRamp cutoff;  // kCutoff, Hz
    ValueRamp q;       // kQ

    void setShape(Response newResponse, int newPoles)
    {
        response = newResponse;
        poles = newPoles;
    }
    void init(float rate);
    void process(int frames);
    void clear();

    Response response = kLowPass;
    int poles = 2;
    float sampleRate = 44100.0f;
    SvfSection first;
    SvfSection second;  // four-pole form only

private:
    void updateCoefficients();
};

class FormantStage {
public:
    static constexpr int kVowelCount = 10;

    const float* input = nullptr;
    float output[kStageBufferLength] = {};
    ValueRamp cutoff;      // kCutoff: the formant scale F, Hz
    ValueRamp q;           // kQ
    ValueRamp vowelIndex;  // kVowelIndex, 0 .. 9

    void init(float rate);
    void process(int frames);
    void clear();

    float sampleRate = 44100.0f;
    SvfSection bands[3];
    float gains[3] = {};
    float gainSteps[3] = {};
    bool firstUpdate = false;
    bool gliding = false;

private:
    // Designs the three bands and sets or glides their gains over `frames`.
    void update(int frames);
};

class FormantHighPassStage {
public:
    const float* input = nullptr;
    float output[kStageBufferLength] = {};

    void init(float rate);
    void process(int frames);
    void clear() { w = 0.0f; }

    float a = 0.0f;
    float b0 = 0.0f;
    float b1 = 0.0f;
    float w = 0.0f;
};

class LadderStage {
public:
    const float* input = nullptr;
    float output[kStageBufferLength] = {};
    ValueRamp cutoff;    // kCutoff, Hz
    ValueRamp emphasis;  // kQ, 0 .. 4

    void init(float rate);
    void process(int frames);
    void clear() { s[0] = s[1] = s[2] = s[3] = 0.0f; }

    float sampleRate = 44100.0f;
    float k = 0.0f;
    float f = 0.0f;
    float ca = 0.0f;
    float cb = 0.0f;
    float cc = 0.0f;
    float cd = 0.0f;
    float s[4] = {};

private:
    void updateCoefficients();
};

// Shapes `count` samples in place by curve `kind` (truncated drive value): 0, 7 and every other
// value leave them unchanged. Audio thread.
void multimodeDriveShape(int kind, float* samples, int count);

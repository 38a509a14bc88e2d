#pragma once
// The signal stages of the nano-DSP object: band-limiting filters, gate, expander, modal
// resonator and envelope matcher. Each is a plain record with init (sample rate), process (n,
// at most 256 samples from its input pointer into its own buffer) and reset (snaps the controls
// and clears the signal state). Controls are nano controls (nano_blocks.h); a stage reads them at
// every process call and recomputes its coefficients only when one changed.
//
// The filter, resonator and envelope-matcher stages carry a CPU-time saver: with input below
// kCPUTimeSaverInputThreshold and output below kCPUTimeSaverOutputThreshold for
// kCPUTimeSaverOutputTime seconds the stage outputs silence without computing until the input
// wakes it (thresholds of 0 never sleep).
//
// init/reset on the control thread; process on the audio thread (no allocation, no lock).

#include "modules/nano_dsp/nano_blocks.h"
#include "modules/nano_dsp/nano_mode_tables.h"
#include "engine/dsp/ramped_biquad.h"

#include <cstdint>

namespace nano {

struct NanoCpuTimeSaver {
    NanoControl inputThreshold;
    NanoControl outputThreshold;
    NanoControl outputTime;
    float quietSeconds = 0.0f;
    bool sleeping = false;

    void init();
    void reset();
    // Before processing: true when the stage may skip the block (its output is then silence).
    bool skip(const float* input, std::uint32_t n);
    // After processing: counts quiet time; true when the stage has just gone to sleep.
    bool noteOutput(const float* output, std::uint32_t n, float sampleRate);
};

// Second-order low-pass or high-pass (cookbook) with kCutoff (Hz), kQ, kGain and kVolume.
struct NanoFilterStage {
    bool highPass = false;
    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl cutoff, q, gain, volume;
    NanoCpuTimeSaver saver;
    RampedBiquad biquad;
    float sampleRate = 44100.0f;
    bool fresh = true;  // the next coefficient change jumps

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
};

struct NanoLowPassStage : NanoFilterStage {
    NanoLowPassStage() { highPass = false; }
};

struct NanoHighPassStage : NanoFilterStage {
    NanoHighPassStage() { highPass = true; }
};

// Gate: open while kRMSInput reaches kGateLevel or an input peak reaches kPeakWakeLevel; closed,
// its gain falls by kReleaseFactorPerSecond per second.
struct NanoTimeSaver {
    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl rmsInput, gateLevel, peakWakeLevel, releaseFactorPerSecond;
    float sampleRate = 44100.0f;
    float gain = 1.0f;

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
};

// Downward expander: below kKneeLevel the gain falls in proportion to the level kRMSInput.
struct NanoExpander {
    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl rmsInput, kneeLevel;
    float sampleRate = 44100.0f;
    float gain = 1.0f;

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
};

// Modal resonator: the input (force) drives up to kQuality modes of the object kType, the lowest
// at 261.643 Hz × 2^kPitch. Mode k of ratio r_k rings for kDecay0 × r_k^kGamma seconds (to
// -60 dB) and is excited by the mode shape at the strike position kExciX; each mode has unit gain
// at its own frequency. Modes at or above 0.45 × the sample rate are left out. A rise of kReset
// through 0.5 silences the modes. kImpFreq and kLowCutMode are kept but do not shape the sound.
struct NanoResonatorStage {
    static constexpr std::int32_t kModes = kNanoModes;
    static constexpr float kBaseFrequency = 261.643f;  // Hz at kPitch 0

    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl pitch, decay0, gamma, impFreq, exciX, quality, lowCutMode, type, inharmonicity, resetControl,
        volume;
    NanoCpuTimeSaver saver;
    float sampleRate = 44100.0f;

    float harmonicRatios[kModes] = {};
    float harmonicShapes[kModes * kNanoLineWidth] = {};
    NanoModeTable table;

    std::int32_t activeModes = 0;
    float b[kModes] = {};
    float a1[kModes] = {};
    float a2[kModes] = {};
    float y1[kModes] = {};
    float y2[kModes] = {};

    void init(float rate);
    void process(std::uint32_t n);
    void reset();

private:
    void selectType(std::int32_t kind);
    void computeModes();
    void clearModes();
};

// Follows the level of its input to a reference level kReferenceEnvelope (an RMS): its own RMS
// (kIntegrationTime) sets a gain of reference / own level, at most kMaxGain; the gain rises with
// the integration time and falls with kReleaseTime. Below kMatchFloor the reference counts as
// silence. kReferenceEnvelopeMax limits the reference.
struct NanoEnvelopeMatcherStage {
    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl referenceEnvelope, referenceEnvelopeMax, integrationTime, matchFloor, maxGain, releaseTime,
        volume;
    NanoCpuTimeSaver saver;
    float sampleRate = 44100.0f;
    float meanSquare = 0.0f;
    float gain = 0.0f;

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
};

} // namespace nano

#pragma once
// The larger blocks of the nano-DSP library: the gate (NanoTimeSaver) and downward expander
// (NanoExpander), and the four effect stages, each an inner block wrapped in the shared stage
// machinery: exposed copies of the inner controls (settings are made on these), a kVolume control
// that crossfades dry input and processed signal over 64 calls, and a CPU time saver that lets the
// stage sleep (passing its input through) once its output stayed below
// kCPUTimeSaverOutputThreshold for kCPUTimeSaverOutputTime seconds and its input stays below
// kCPUTimeSaverInputThreshold.
//
//   NanoLowPassStage, NanoHighPassStage  NanoBiquadFilter (kCutoff, kQ, kGain)
//   NanoEnvelopeMatcherStage             NanoEnvelopeMatcher (brings its input to a reference level)
//   NanoResonatorStage                   NanoResonator (the modal resonator, nano_resonator.h)
//
// Every block is a plain record: init (sample rate) names and starts its controls and binds its
// input to nanoDefaultBuffer(); process (n, at most kBlockCapacity samples) refreshes each control
// once and writes its own output buffer; reset snaps the controls and clears the signal state.
// init and reset on the thread that owns the processor; process on the audio thread (no
// allocation, no lock).

#include "modules/nano_dsp/nano_blocks.h"
#include "modules/nano_dsp/nano_resonator.h"

#include <cstdint>

namespace nano {

// Gate: passes its input while open (an input peak at kPeakWakeLevel or a level kRMSInput at
// kGateLevel) and while its gain, falling by kReleaseFactorPerSecond per second, holds; writes
// true zeros once the gain has fallen to 1e-7, and fades back in over one call when re-opened.
struct NanoTimeSaver {
    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl rmsInput, gateLevel, peakWakeLevel, releaseFactorPerSecond;
    float sampleRate = 44100.0f;
    float gain = 1.0f;
    float releaseFactor = 1.0f;       // per sample
    std::uint64_t zeroedPrefix = 0;   // leading output samples known to be zero

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
    void updateReleaseFactor();
};

// Downward expander: below kKneeLevel the gain heads for (level / knee)², ramped across one call.
struct NanoExpander {
    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    NanoControl rmsInput, kneeLevel;
    float sampleRate = 44100.0f;
    float gain = 1.0f;
    std::uint64_t zeroedPrefix = 0;

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
    void clearState();
};

// Second-order low-pass or high-pass section whose coefficients follow kCutoff (Hz, kept within
// 0.0003 .. 0.475 of the sample rate) and kQ (at most 100); kGain is carried, not applied.
struct NanoBiquadFilter {
    enum Control { kCutoff, kQ, kGain, kControlCount };

    bool highPass = false;
    NanoControl controls[kControlCount];
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    float sampleRate = 44100.0f;

    void init(float rate);
    void computeCoefficients();
    // Filters n samples of `in` into `out`; a coefficient change that blows the state beyond 1000
    // clears it and fades the call's output to 0.
    void process(const float* in, float* out, std::uint32_t n);
    void clearState();
    void resetInner();
};

// Brings its input to a reference level: a mean-square follower (kIntegrationTime) sets a gain of
// reference envelope / own RMS, at most kMaxGain, that covers a fifth of the remaining distance
// (on a log scale) per call. The envelope follows kReferenceEnvelope up at once and down by 60 dB
// per kReleaseTime, never above kReferenceEnvelopeMax; below kMatchFloor the input counts as
// silence.
struct NanoEnvelopeMatcher {
    enum Control {
        kReferenceEnvelope,
        kReferenceEnvelopeMax,
        kIntegrationTime,
        kMatchFloor,
        kMaxGain,
        kReleaseTime,
        kControlCount
    };

    NanoControl controls[kControlCount];
    float sampleRate = 44100.0f;
    float meanSquare = 0.0f;
    float gain = 0.00001f;
    float envelope = 0.00001f;
    bool belowFloor = true;

    void init(float rate);
    void process(const float* in, float* out, std::uint32_t n);
    // Mean square 0 and gain 1e-5; the envelope stays.
    void clearState();
    void resetInner();
};

// The stage machinery around an inner block (NanoBiquadFilter, NanoEnvelopeMatcher, NanoResonator).
template <typename Inner>
struct NanoStage {
    static constexpr int kExposedCount = Inner::kControlCount;
    static constexpr std::uint32_t kVolumeRampCalls = 64;

    const float* input = nullptr;
    float output[kBlockCapacity] = {};
    Inner inner;
    NanoControl exposed[kExposedCount];  // where settings are made
    NanoControl volume;
    NanoControl inputThreshold;   // kCPUTimeSaverInputThreshold
    NanoControl outputThreshold;  // kCPUTimeSaverOutputThreshold
    NanoControl outputTime;       // kCPUTimeSaverOutputTime, seconds
    float quietTime = 0.0f;       // seconds the output has stayed below the output threshold
    float sampleRate = 44100.0f;
    bool running = true;

    void init(float rate);
    void process(std::uint32_t n);
    void reset();
    NanoControl& control(int index) { return exposed[index]; }

private:
    void passInput(std::uint32_t n);
};

struct NanoLowPassStage : NanoStage<NanoBiquadFilter> {
    using Control = NanoBiquadFilter::Control;
};

struct NanoHighPassStage : NanoStage<NanoBiquadFilter> {
    using Control = NanoBiquadFilter::Control;
    NanoHighPassStage() { inner.highPass = true; }
};

struct NanoEnvelopeMatcherStage : NanoStage<NanoEnvelopeMatcher> {
    using Control = NanoEnvelopeMatcher::Control;
};

struct NanoResonatorStage : NanoStage<NanoResonator> {
    using Control = NanoResonator::Control;
};

extern template struct NanoStage<NanoBiquadFilter>;
extern template struct NanoStage<NanoEnvelopeMatcher>;
extern template struct NanoStage<NanoResonator>;

} // namespace nano

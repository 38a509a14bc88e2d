#pragma once
// pellavin::NoiseSource ("pellavin_noise_source", 5 in / 1 out): the drum engine's enveloped noise.
// Random noise, either held random values or single-frame impulses, whose event density, filter and
// level follow the parameters, modulated by a pitch value, a velocity, a modulation envelope and an
// LFO value; an amplitude envelope that the gate starts shapes it, and an audio input is mixed in.
//
// Inputs: 1 gate (on at 0.5 or more; the module's gated input, so a gate change inside a block
// takes effect at its frame); 2 pitch (read at the first frame of each control block); 3 velocity
// (first frame of each call, held to -1 .. 1); 4 LFO (first frame of each control block); 5 audio,
// added to the output at "MixVolume" (alone while "OnOff" is 0).
//
// The noise generator steps at the sample rate divided by the whole number of times it contains
// 44100 (44.1 or 48 kHz for the usual rates): a multiplicative congruential generator (modulus
// 2^32 - 5) draws a uniform u per noise sample, and with probability P = density / noise rate a new
// value 2u/P - 1 is taken. Held noise keeps that value; with "Dirac" above 0 the value sounds for
// one frame only, scaled by rate / 44100, and 0 in between.
//
// Controls (level, density, filter frequency and quality) are computed once per control block of
// sample rate / 1000 frames; per frame the module steps glides and envelopes, draws at most one
// random number and runs two biquads (or the twenty of the ten-band bank).
//
// Filters ("FilterType", truncated): 1 low-pass, 2 high-pass, 3 band-pass, each as two equal
// stages of quality √Q; 4 a low-pass "FilterWidth" octaves above and a high-pass as far below the
// cutoff; 5 (exactly) a fixed bank of ten bands (100 Hz low-pass ×4, band-passes 160 .. 4400 Hz,
// 7000 Hz high-pass) weighted by the "FilterBankAmp" levels; anything else passes the noise flat.
//
// Envelopes: "EnvType" 0 uses a sustaining pair (delay, attack to 1, decay to 0 where it holds
// while the gate is on, release), any other value a one-shot pair (delay, attack, hold at 1, decay);
// the pair not in use follows the gate too. A repeated note on the same pitch (within 0.01) may
// raise a retrigger gain so that a softer repeat does not drop below the level still sounding.
//
// Sample rates below 1000 Hz are taken as 1000 Hz (drum_control_math.h). The seed is the clock's
// second at creation, so two instances made in the same second produce the same noise.
//
// The parameters, the generator, the filter arrangements and the bank are those of the mallet
// noise source (NoiseSourceCore, noise_source_core.h); envelopes, control law and retrigger gain are
// this type's own.
//
// process, reset run on the audio thread (no allocation, no lock); initParameters on the control
// thread; notify on the thread of the change (real-time safe).

#include "engine/dsp/ramped_biquad.h"
#include "engine/dsp/segment_envelope.h"
#include "engine/dsp/smooth_var.h"
#include "engine/dsp/noise_source_core.h"

#include <cstdint>
#include <iosfwd>

namespace pellavin {

class NoiseSource : public NoiseSourceCore {
public:
    static constexpr const char* typeId = "pellavin_noise_source";

    // "FilterType" values.
    enum FilterType : std::int32_t { kFlat = 0, kLowPass = 1, kHighPass = 2, kBandPass = 3, kBand = 4, kBank = 5 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Glides on their targets, envelopes idle, filters on their coefficients with cleared memory,
    // the held noise cleared. Gate, velocity and pitch memories, retrigger gain and seed stay.
    void reset() override;

    // Sets the targets of stages A and B from the parameters and the four modulation values; with
    // `immediate` the coefficients jump and the memories clear, otherwise they glide over 30 samples.
    void updateFilter(float pitch, float velocity, float envelope, float lfo, bool immediate);

    // One noise sample through the filter arrangement "FilterType" selects: the ten-band bank when
    // it is exactly 5, else stage B then stage A. The bank's level glides are stepped by process.
    float filterSample(float s);

    // "S" is stored and saved; nothing reads it.
    // --- State ---
    std::int32_t controlBlock = 44;   // frames per control block: rate / 1000
    SmoothVar volumeSmoother;         // the level, gliding over one control block
    bool previousGate = false;
    float previousVelocityGain = 1.0f;
    float previousPitch = 10000.0f;
    float retriggerGain = 1.0f;
    // E1, E2: the sustaining pair (modulation, amplitude); E3, E4: the one-shot pair.
    SegmentEnvelope e1;
    SegmentEnvelope e2;
    SegmentEnvelope e3;
    SegmentEnvelope e4;
    RampedBiquad stageA;
    RampedBiquad stageB;

private:
    void setUpEnvelopes(float rate);
};

} // namespace pellavin

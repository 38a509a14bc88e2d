#pragma once
// MalletNoiseSource, "mallet_noise_source" (5 in / 1 out): the noise part of a struck sound. Random
// values held between events (or, with `Dirac` above 0, single random impulses) at `Density`
// events per second, under an amplitude envelope of one of two families, scaled by a volume with
// pitch, velocity and LFO modulation, and coloured by a main filter of two RampedBiquads in series
// (low-pass, high-pass, band-pass, a band between a high-pass and a low-pass `FilterWidth` octaves
// either side of the cutoff, or pass-through) or by a fixed bank of ten fourth-order bands with a
// level each. Input 5 is mixed in with `MixVolume`.
//
//   in 1  gate (a note is on while at least 0.5; the block is split where it crosses)
//   in 2  pitch, octaves; in 3 velocity; in 4 LFO; in 5 audio
//
// Control values (volume, density, filter) are computed once per control interval of 1 ms; an
// interval runs on across block boundaries and restarts where the gate crosses, where the velocity
// is taken too, so the signal does not depend on how the host cuts its blocks. The
// sustaining family (`EnvType` 0) runs delay, attack, decay to `S` and, after the gate falls,
// release; the one-shot family runs delay, attack, hold `H` and decay whatever the gate does.
// A repeated strike on the same pitch never starts below the level the previous one still has.
//
// A sample rate the family cannot use (usable_sample_rate.h; below 1000 Hz there would be no
// control interval) is reported and replaced by 44100 Hz. The volume and the event rate are held to finite values, so parameters at any value
// leave the output finite.
//
// The parameters, the generator, the filter arrangements and the bank are shared with the drum
// engine's noise source (NoiseSourceCore, noise_source_core.h); envelopes, control intervals and
// the volume law are this type's own.
//
// process runs on the audio thread (no allocation, no lock); initParameters on the control thread.

#include "engine/dsp/ramped_biquad.h"
#include "engine/dsp/segment_envelope.h"
#include "engine/dsp/smooth_var.h"
#include "engine/dsp/noise_source_core.h"

#include <cstdint>
#include <iosfwd>

class MalletNoiseSource : public NoiseSourceCore {
public:
    static constexpr const char* typeId = "mallet_noise_source";

    // Values of `FilterType`, truncated.
    enum FilterKind : std::int32_t {
        kPassThrough = 0,
        kLowPass = 1,
        kHighPass = 2,
        kBandPass = 3,
        kBand = 4,
        kFilterBank = 5,  // only when `FilterType` is exactly 5
    };

    // Sets up envelopes, filters and parameters; reads nothing of its own. Control thread.
    void initParameters(std::istream& input) override;
    // One run of the gate (the adapter splits blocks where input 1 crosses 0.5). Audio thread;
    // no allocation, no lock.
    void process(std::uint32_t frames) override;
    // Feeds envelope times and levels; `OnOff` resets. Thread of the change; real-time safe.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Glides end, envelopes idle, filter memories cleared; the gate memory, the random state and
    // the level keeping stay. Audio or control thread; real-time safe.
    void reset() override;

    // Sets the main filter for the cutoff law's pitch (octaves), velocity, control envelope level
    // and LFO value; immediate jumps and clears the two sections. Audio thread (control thread
    // from initParameters); real-time safe.
    void updateFilter(float pitch, float velocity, float envelope, float lfo, bool immediate);

    // The filter section's output for one noise sample (main filter or bank). Audio thread.
    float filter(float x);

    std::int32_t controlInterval = 44;
    SmoothVar volumeSmoother;
    bool previousGate = false;
    // Control and audio envelopes of the sustaining family, then of the one-shot family.
    SegmentEnvelope sustainingControl;
    SegmentEnvelope oneShotControl;
    SegmentEnvelope sustainingAudio;
    SegmentEnvelope oneShotAudio;
    RampedBiquad s1;
    RampedBiquad s2;

    // The control interval under way: samples left, the event probability per noise clock tick,
    // and the velocity taken where the gate last crossed.
    std::int32_t intervalLeft = 0;
    float probability = 0.0f;
    float velocity = 0.0f;
    bool velocityTaken = false;

    float lastVelocityGain = 1.0f;
    float lastPitch = 10000.0f;
    float levelFactor = 1.0f;

private:
    void setAttack();
    void setDecay();
    void setSustain();
    void setRelease();
};

#pragma once
// What the two enveloped noise sources are made of, the mallet instrument's (`MalletNoiseSource`,
// "mallet_noise_source") and the drum engine's (`pellavin::NoiseSource`, "pellavin_noise_source"):
// their common parameters (ids, names, ranges and defaults are the same in both), the noise
// generator, the main filter's arrangements and the fixed bank of ten bands. Each type keeps its own
// envelopes, control law and block handling.
//
// NoiseSourceCore is the base both classes derive from; its members are set up by
// setUpParameters from their initParameters (control thread). The generator, the main filter
// setter and the bank are plain, allocation-free and lock-free: audio thread, or the control
// thread while the module does not process.

#include "engine/dsp/ramped_biquad.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <array>
#include <cstdint>

// The noise: a multiplicative congruential generator over the prime 2^32 − 5 draws a uniform u
// (24 bits of its state) per noise sample; with probability P a new value 2u/P − 1 is taken. The
// generator steps at the sample rate divided by the whole number of times it holds 44100 (44.1 or
// 48 kHz for the usual rates). Held noise keeps its value between events; impulse noise sounds
// the new value for one frame only, scaled by rate / 44100, and 0 in between.
struct NoiseGenerator {
    std::uint32_t state = 1;    // generator state, 1 .. 2^32 − 6
    float held = 0.0f;          // the value last taken
    std::int32_t tick = 0;      // frames since the last noise sample, 0 .. divisor − 1
    std::int32_t divisor = 1;   // frames per noise sample
    float rate = 44100.0f;      // noise samples per second
    float impulseScale = 1.0f;  // impulse height: sample rate / 44100

    // Rate, divisor and impulse height for `sampleRate`; the held value and the count cleared.
    void setUp(std::uint32_t sampleRate);
    // A state from the clock's second: the same second gives the same noise.
    void seedFromClock();
    void clear()
    {
        held = 0.0f;
        tick = 0;
    }
    // The next frame's noise at event probability `probability` per noise sample.
    float next(float probability, bool impulses);
};

// The two sections of the main filter by arrangement (a value of "FilterType" truncated): 1
// low-pass, 2 high-pass, 3 band-pass, each section at `f` with quality `q`; 4 the first section a
// low-pass `width` octaves (0 .. 10000, not a number as 0) above `f` and the second a high-pass as
// far below, both held to `low` .. `high` at Q 0.70711; any other value passes the signal through
// (numerator equal to denominator, set for the frequency `high`). `immediate` makes the settings
// take effect at once with cleared memories; otherwise they glide. A sample runs through the
// second section, then the first.
void setMainFilter(RampedBiquad& first, RampedBiquad& second, std::int32_t arrangement, float f, float q, float width,
                   float low, float high, bool immediate);

// The fixed bank: ten bands of two equal sections in series (a 100 Hz low-pass, band-passes from
// 160 to 4400 Hz, a 7000 Hz high-pass, all at Q 0.707), summed at a level each, the lowest band
// four times as strongly.
struct NoiseBandBank {
    static constexpr int kBands = 10;

    std::array<RampedBiquad, kBands> second;  // second section of each band
    std::array<RampedBiquad, kBands> first;   // first section of each band

    // Sections at `rate`, set to their bands at once.
    void setUp(float rate);
    // Every glide on its target, every memory cleared.
    void reset();
    // The bank's output for one noise sample, band b weighted by level(b).
    template <class Level>
    float tick(float x, Level level)
    {
        float y = 0.0f;
        for (int b = 0; b < kBands; ++b) {
            const auto i = static_cast<std::size_t>(b);
            const float band = second[i].tick(first[i].tick(x));
            y += (b == 0 ? kLowestBandWeight : 1.0f) * level(b) * band;
        }
        return y;
    }

    static constexpr float kLowestBandWeight = 4.0f;
};

class NoiseSourceCore : public StandardModule {
public:
    static constexpr std::int32_t numInputs = 5;
    static constexpr std::int32_t numOutputs = 1;

    enum ParameterId : std::int32_t {
        kOnOff = 1,
        kVolume = 2,
        kVolumePitchMod = 3,
        kVolumeVelMod = 4,
        kVolumeLfoMod = 5,
        kDensity = 6,
        kDensityEnvMod = 7,
        kDensityPitchMod = 8,
        kDensityVelMod = 9,
        kDensityLfoMod = 10,
        kFilterType = 11,
        kFilterCutoff = 12,
        kFilterQ = 13,
        kFilterWidth = 14,
        kFilterEnvMod = 15,
        kFilterPitchMod = 16,
        kFilterVelMod = 17,
        kFilterLfoMod = 18,
        kMixVolume = 19,
        kEnvType = 20,
        kDelay = 21,
        kAttack = 22,
        kHold = 23,
        kDecay = 24,
        kSustain = 25,
        kRelease = 26,
        kDirac = 27,
        kFilterBankAmp1 = 28,  // up to kFilterBankAmp1 + 9 ("FilterBankAmp10")
    };

    static constexpr int kBands = NoiseBandBank::kBands;

    // The "FilterCutoff" range's low end (2^-24 Hz) and its high end as a share of the sample rate.
    static constexpr float kLowestCutoff = 5.9604645e-8f;
    static constexpr float kHighestCutoffShare = 0.46f;

    using Direct = DirectParameter;
    using Modulated = ModulatableParameter<DirectParameter>;

    Direct onOff;
    Modulated volume;
    Direct volumePitchMod;
    Direct volumeVelMod;
    Modulated volumeLfoMod;
    Modulated density;
    Direct densityEnvMod;
    Direct densityPitchMod;
    Direct densityVelMod;
    Modulated densityLfoMod;
    Direct filterType;
    Modulated filterCutoff;
    Modulated filterQ;
    Modulated filterWidth;
    Direct filterEnvMod;
    Direct filterPitchMod;
    Direct filterVelMod;
    Modulated filterLfoMod;
    Direct mixVolume;
    Direct envType;
    Direct delay;
    Modulated attack;
    Direct hold;
    Modulated decay;
    Modulated sustain;
    Modulated release;
    Direct dirac;
    std::array<DirectSmoothParameter, kBands> bankLevels;  // glide: 0.1 s of samples

    NoiseGenerator noise;
    NoiseBandBank bank;

protected:
    // Creates every parameter for `rate` and then registers them in id order, the bank levels
    // last: registering notifies, and the notifications read the other parameters.
    void setUpParameters(float rate);
};

#pragma once
// pellavin::Noise ("pellavin_noise", 3 in / 1 out): the drum engine's noise voice. A sparse random
// sample-and-hold source whose density runs from silence ("density" 1) to continuous white noise
// (40000), scaled by the envelope input and a volume, then optionally shaped by one of four filters
// made of two state-variable sections in series. Density, volume, cutoff, resonance and band width
// follow the envelope, velocity and LFO inputs on a base-2 scale (octaves per unit).
//
// Inputs: 1 envelope (multiplies the noise, drives the *_env_mod amounts); 2 velocity (*_vel_mod);
// 3 LFO (*_lfo_mod). Output 1: the noise.
//
// The generator (MT19937, seeded once from the platform's random device) ticks when a phase that
// advances max(40000 / rate, 0.95) per frame passes 1; each tick keeps a new uniform value in
// [-1, 1) with probability (density - 1) / 39999, else 0.
//
// "filter_type" (truncated): 1 a four-pole low-pass (two sections at √Q each, gain Q at the
// cutoff), 2 the same high-pass, 3 a four-pole band-pass (two sections at Q, gain Q² at the centre),
// 4 a low-pass "filter_width" octaves above the cutoff followed by a high-pass as far below it;
// anything else leaves the noise unfiltered. Cutoff and Q are evaluated once per chunk of about
// 1 ms (rate / 1000 frames), coefficients only when they moved; the smoothed parameters (ids 9 to
// 17) advance one step per chunk, so they move only while a filter runs. Changing the type or a
// reset clears the filter states at the next block.
//
// Sample rates below 1000 Hz are taken as 1000 Hz (drum_control_math.h).
//
// process, reset run on the audio thread (no allocation, no lock); construction (which draws the
// seed) and initParameters on the control thread; notify on the thread of the change.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>
#include <iosfwd>
#include <random>

namespace pellavin {

class Noise : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_noise";
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 1;

    enum ParameterId : std::int32_t {
        kOn = 0,
        kDensity = 1,
        kDensityEnvMod = 2,
        kDensityVelMod = 3,
        kDensityLfoMod = 4,
        kVolume = 5,
        kVolumeVelMod = 6,
        kVolumeLfoMod = 7,
        kFilterType = 8,
        kFilterFreq = 9,
        kFilterFreqVelMod = 10,
        kFilterFreqLfoMod = 11,
        kFilterFreqEnvMod = 12,
        kFilterQ = 13,
        kFilterQVelMod = 14,
        kFilterQLfoMod = 15,
        kFilterQEnvMod = 16,
        kFilterWidth = 17,
    };

    // "filter_type" values that filter; any other leaves the noise as it is.
    enum FilterType : std::int32_t { kLowPass = 1, kHighPass = 2, kBandPass = 3, kBand = 4 };

    // What a section's output weights take from its states.
    enum class Response { kLowPass, kHighPass, kBandPass };

    // One trapezoidal state-variable section: state update s' = A·s + B·x, output taken from the
    // states before the update, y = C1·s1 + C2·s2 + E·x.
    struct Section {
        float a11 = 0.0f, a12 = 0.0f, a21 = 0.0f, a22 = 0.0f, b1 = 0.0f, b2 = 0.0f;
        float c1 = 0.0f, c2 = 0.0f, e = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;

        // Coefficients for a cutoff (Hz) and quality at sample rate fs (BandpassSvf::setup).
        void set(Response response, float fs, float cutoff, float q);
        float tick(float x);
    };

    // The two sections of one filter type and the cutoffs and qualities they were set for
    // (section 2's are used by type 4 only).
    struct FilterBlock {
        Section sections[2];
        float cutoff[2] = {0.0f, 0.0f};
        float q[2] = {0.0f, 0.0f};
        bool stale = true;  // coefficients to be computed at the next chunk
    };

    Noise();

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Snaps every glide and clears the filter states at the next block.
    void reset() override;

    // --- Parameters ---
    DirectParameter on;
    ModulatableParameter<DirectParameter> density;
    ModulatableParameter<DirectParameter> densityEnvMod;
    ModulatableParameter<DirectParameter> densityVelMod;
    ModulatableParameter<DirectParameter> densityLfoMod;
    ModulatableParameter<DirectParameter> volume;
    ModulatableParameter<DirectParameter> volumeVelMod;
    ModulatableParameter<DirectParameter> volumeLfoMod;
    DirectParameter filterType;
    ModulatableParameter<DirectSmoothParameter> filterFreq;
    ModulatableParameter<DirectSmoothParameter> filterFreqVelMod;
    ModulatableParameter<DirectSmoothParameter> filterFreqLfoMod;
    ModulatableParameter<DirectSmoothParameter> filterFreqEnvMod;
    ModulatableParameter<DirectSmoothParameter> filterQ;
    ModulatableParameter<DirectSmoothParameter> filterQVelMod;
    ModulatableParameter<DirectSmoothParameter> filterQLfoMod;
    ModulatableParameter<DirectSmoothParameter> filterQEnvMod;
    ModulatableParameter<DirectSmoothParameter> filterWidth;

    // --- Noise state ---
    std::mt19937 generator;
    float phase = 0.0f;
    float phaseStep = 0.95f;
    float held = 0.0f;
    float lastDensity = 40000.0f;
    double tickProbability = 1.0;

    // --- Filter state: one block per type 1 .. 4 ---
    FilterBlock blocks[4];
    bool filterResetPending = false;

private:
    // A double in [0, 1) from two generator outputs (low word first).
    double unitDouble();
    void filterChunk(FilterBlock& block, std::int32_t type, float* samples, std::uint32_t count, float env,
                     float velocity, float lfo);
};

} // namespace pellavin

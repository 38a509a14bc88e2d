#pragma once
// The side-chain compressor kernel shared by orv_compressor, orv_st_compressor and the compressor
// stage of the equaliser-compressor: peak or RMS detection of a side-chain signal, a hard or soft
// knee around the threshold, an envelope with separate attack and release filters, and the ratio
// applied as a power law. Controls glide in control ticks of 10 samples; meters are evaluated every
// 2001 samples and reported to the owner's host listener.
//
// Audio thread except setup (control thread); no allocation after setup.

#include "engine/dsp/power_follower.h"
#include "engine/dsp/control_ramp.h"

#include <cstdint>

struct module_record;

struct CompressorKernel {
    enum Control { kSideChainGain, kThreshold, kRatio, kAttack, kRelease, kOutputGain, kControls };

    module_record* owner = nullptr;
    float sampleRate = 0.0f;
    bool stereo = false;
    int reportBase = 0;            // added to every report index (15, 20, 31, 40, 42, 44)

    ControlRamp ramps[kControls];
    ControlRamp onOff;             // stereo only
    std::int32_t rmsRequested = 0, rmsInEffect = 0;
    std::int32_t kneeRequested = 0, kneeInEffect = 0;
    float sideChainFactor = 1.0f;
    float thresholdFactor = 1.0f;
    float outputFactor = 1.0f;
    float attack[3] = {0.0f, 0.0f, 0.0f};   // b0, a1, c
    float release[3] = {0.0f, 0.0f, 0.0f};
    float s = 0.0f, u = 0.0f, v = 1.0f;     // envelope state, active a1, envelope output
    float rms[3] = {0.0f, 0.0f, 0.0f};      // fixed 100 Hz low-pass: b0, a1, c
    float rmsState = 0.0f;
    float sideChainPeak = 0.0f, minimumGain = 1.0f, outputPeak = 0.0f;
    std::int32_t lastLed[3] = {0, 0, 0};
    std::int32_t meterCountdown = 2000;
    float display[3] = {0.0f, 0.0f, 0.0f};
    float lastDisplay[3] = {0.0f, 0.0f, 0.0f};
    std::uint8_t changed = 1, jump = 1, forced = 1;
    std::int32_t controlCountdown = 0;
    PowerFollower follower;        // stereo only

    // Sets the fixed coefficients from the sample rate; control thread.
    void setup(module_record* record, float rate, bool isStereo, int indexBase);

    // Clears the detector and envelope and lets the next block take every control at once.
    void restart();

    // Block start: display reports, and new control targets when changed. `controls` holds the
    // current control values (limited to their ranges), `on` the on/off value (stereo).
    void beginBlock(const float controls[kControls], std::int32_t rmsOn, std::int32_t softKneeOn, float on);

    // n samples. Mono: left only (right pointers null). The stereo kernel crossfades with its
    // on/off ramp against the audio input; the mix is the caller's.
    void process(int n, const float* audioL, const float* audioR, const float* detL, const float* detR,
                 float* outL, float* outR);

private:
    void controlTick();
    void evaluateMeters();
    void reportDisplay(int i, float value);
};

// 2 × (K/(K + 1), (K − 1)/(K + 1), b0·(1 − a1)) of a one-pole section with K = tan(x).
void compressor_section(float x, float out[3]);

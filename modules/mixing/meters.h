#pragma once
// Level meters of the class-based family, and the meter banks the console mixers share with them.
// Meters publish their readings as parameters registered with flags 21 (never loaded from or written
// to text, never set by parameter events) and report them to the graph's listener after each block;
// while the graph sleeps, inactive processing lets them fall and then come to rest.
//
//   MonoVuMeter    "mono_vu_meter"    1 in    "RMS" (id 0, dB + 20, at most 20), "Clip" (id 1, 0 / 1)
//   StereoVuMeter  "stereo_vu_meter"  2 in    "LeftRMS", "RightRMS", "LeftClip", "RightClip" (ids 0-3)
//   MiniVuMeter    "mini_vu_meter"    2 in    "LeftRMS", "RightRMS", "LeftPeak", "RightPeak" (ids 0-3):
//       RMS falling at most 4.3333335 dB/s, peaks held 0.1 s and then falling 8.666667 dB/s.
//   FastVuMeter    "fast_vu_meter"    2 in    left and right RMS (falling as above) into the first
//       two floats of the display buffer an editor view hands over (dispatch code 25), then a 0.
//   LevelModule    "level_rms"        1 in    "Rms", "Peak" (ids 3, 4) and "Clip" (id 2) as choices
//       whose texts are the display's ("-inf dB", then one text per decibel), updated every
//       rate / 20 + 1 samples; "IntegrationTime" (id 1, 0.01 .. 5 s) sets the RMS time.
//
// Readings: 0 dBFS power reads 20 in the VU meters; a signal beyond ±3 is measured as ±3.
//
// process and processAsleep run on the audio thread (no allocation, no lock); initParameters and
// dispatch on the control thread.

#include "modules/mixing/display_buffer_slot.h"
#include "engine/dsp/power_follower.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdint>
#include <iosfwd>

// The level-and-clip channel: a power follower read in dB against a reference level, and a peak
// follower (fast attack, slow release) that lights the clip flag at 1.
struct VuMeterChannel {
    float reference = -20.0f;
    float rmsCoefficient = 0.0f;      // J = 1.4285715 · 2π / rate
    float power = 0.0f;               // P
    float attack = 0.0f;              // K = 100 · 2π / rate
    float release = 0.0f;             // R = 0.1 · 2π / rate
    float peakA = 0.0f;
    float peakB = 0.0f;

    void init(std::uint32_t sampleRate);
    // The RMS pass over a block (the power only).
    void measurePower(const float* x, std::uint32_t n);
    // The peak pass over a block, then the clip flag.
    void measurePeak(const float* x, std::uint32_t n, bool& clip);
    // n frames of silence without the tiny constant: the power decays toward 0 (reading -210 once
    // it is there) and the peak follower releases.
    void decay(std::uint32_t n, float& reading, bool& clip);
    // The reading of the present power: dB against the reference, at most -reference.
    float reading() const;
};

// N level-and-clip channels with their parameters: RMS ids base .. base+N-1, Clip ids base+N ...
template <int N>
struct ClipMeterBank {
    VuMeterChannel channels[N];
    float readings[N];
    bool clips[N];
    DirectParameter rms[N];
    DirectParameter clip[N];
    bool processed = false;
    bool active = false;

    // Channel and parameter set-up; the parameters start at -80 (RMS) and `clipStart`.
    void init(std::uint32_t sampleRate, std::int32_t baseId, const char* const (&rmsNames)[N],
              const char* const (&clipNames)[N], float clipStart);
    void registerWith(StandardModule& module);
    // Measures one block of each channel's signal (RMS passes first), then publishes.
    void process(StandardModule& module, const float* const (&signals)[N], std::uint32_t n);
    // The inactive processing: rest on the first call after processing when every RMS reading is
    // at -80 or below, otherwise decay.
    void sleep(StandardModule& module, std::uint32_t n);
    // Readings -100, clip flags clear.
    void clear();

private:
    void publish(StandardModule& module);
};

// N RMS-and-peak displays with falling readings and a peak hold, as parameters: RMS ids
// base .. base+N-1, peaks base+N ...
template <int N>
struct FallingMeterBank {
    float rmsStates[N];
    float peakHolds[N];
    float holdTimers[N];
    DirectParameter rms[N];
    DirectParameter peak[N];
    float sampleRate = 44100.0f;
    bool processed = false;   // set by process, cleared by the first idle block after it
    bool active = false;      // cleared once the meters have come to rest

    void init(std::uint32_t rate, std::int32_t baseId, const char* const (&rmsNames)[N],
              const char* const (&peakNames)[N]);
    void registerWith(StandardModule& module);
    // Takes the followers' powers after the block and the block's peaks (|x| ≤ 3), updates the
    // displays and publishes them.
    void update(StandardModule& module, const float (&powers)[N], const float (&blockPeaks)[N], std::uint32_t n);
    void sleep(StandardModule& module, std::uint32_t n);
    // Displays -100, hold timers 0.
    void clear();

private:
    void write(StandardModule& module, bool peaks);
};

template <int N>
class VuMeter : public StandardModule {
public:
    static constexpr std::int32_t numInputs = N;
    static constexpr std::int32_t numOutputs = 0;

    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override;
    // Snaps the glides, readings -100, clip flags clear.
    void reset() override;

    ClipMeterBank<N> bank;
};

class MonoVuMeter : public VuMeter<1> {
public:
    static constexpr const char* typeId = "mono_vu_meter";
    void initParameters(std::istream& input) override;
};

class StereoVuMeter : public VuMeter<2> {
public:
    static constexpr const char* typeId = "stereo_vu_meter";
    void initParameters(std::istream& input) override;
};

class MiniVuMeter : public StandardModule {
public:
    static constexpr const char* typeId = "mini_vu_meter";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override;
    void reset() override;

    PowerFollower followers[2];
    FallingMeterBank<2> bank;
};

class FastVuMeter : public StandardModule {
public:
    static constexpr const char* typeId = "fast_vu_meter";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void reset() override;
    std::int32_t canDo(std::int32_t code) override;
    // Code 25 with a SharedBuffer*: takes it over (null detaches); true. Other codes: false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    PowerFollower followers[2];
    float displayed[2] = {-100.0f, -100.0f};
    DisplayBufferSlot display;
};

class LevelModule : public StandardModule {
public:
    static constexpr const char* typeId = "level_rms";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;
    static constexpr int kLevelCount = 128;
    enum ParameterId : std::int32_t { kIntegrationTimeId = 1, kClipId = 2, kRmsId = 3, kPeakId = 4 };

    // Reads the level offset o (dB; item k reads k - 127 - o), then sets up the parameters.
    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // "IntegrationTime" restarts the RMS with its new time.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    Parameter_T<LinearDriver, ParameterFloatValue> integrationTime;  // id 1, seconds
    EnumParameter clipIndicator;                                    // id 2: "Good", "Clipped"
    EnumParameter rmsLevel;                                         // id 3
    EnumParameter peakLevel;                                        // id 4
    float rmsCoefficient = 0.0f;   // J
    float rmsCoefficientMinusOne = 0.0f;
    float power = 0.0f;            // P
    float peakPower = 0.0f;
    std::int32_t peakHold = 5;
    bool clipped = false;
    std::int32_t clipHold = 0;
    std::int32_t countdown = 0;

private:
    void update();
};

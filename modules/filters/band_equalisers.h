#pragma once
// The class-based equalisers. Filters glide to new coefficients on a live change (a parameter
// event) and apply them at once, clearing the memories they rewrite, on any other change (a load,
// the registration at creation); a change of filter type or order always applies at once.
//
//   EqBand     "eq_band"      1 in / 1 out
//       One band: low shelf, peak, high shelf (gain "dbgain" in whole dB, -18 .. 18), low-pass,
//       band-pass, high-pass, of "ordre" 1, 2, 3, 4, 6 or 8 (up to four cascaded sections), at
//       "freq_coarse" · "freq_fine" Hz with quality "q". Live changes glide over rate/40 samples.
//       Publishes the frequency as a text readout (parameter 7, "%d Hz").
//   MagicEq    "magic_eq"     1 in / 1 out
//       One gain (-12 .. 12 dB) drives a low shelf at 125 Hz and, for boosts only, a high shelf at
//       3200 Hz; first- or second-order shelves. Recomputed at the next block, 30-sample glides.
//   PluckettEq "pluckett_eq"  1 in / 1 out
//       Low cut (high-pass, Q 0.7), low shelf at 500 Hz, peak (Q 0.4) at "mid_freq", high shelf at
//       3000 Hz, gains as linear factors; each parameter recomputes only its own section.
//   ChannelEq  "channel_eq"   2 in / 2 out
//       Four parametric bands (type 0 high-pass, 1 low shelf, 2 peak, 3 high shelf, 4 low-pass),
//       each with its own on switch (100 ms crossfade), frequency, Q and gain in dB gliding per
//       sample over 50 ms, with auto-modulators (octaves for frequency and Q, dB for the gain).
//   EffectEq3  "effect_eq_3"  1 in / 1 out
//       The multi-effect's tone control: first-order low shelf at 100 Hz, peak at 800 Hz (Q 0.4),
//       first-order high shelf near 3200 Hz (held below half the rate at rates under 12.8 kHz), each
//       with a linear gain of 0.1 .. 10. Not registered by name: the multi-effect graph calls its
//       creator.
//
// Values that are not numbers or lie out of range (set by an event's plain value or by text) are
// held to the parameter's range before they reach a coefficient, so the output stays finite.
//
// process runs on the audio thread (no allocation, no lock); notify on the thread of the change
// (the audio thread for parameter events: it allocates nothing there); initParameters on the
// control thread.

#include "engine/dsp/ramped_biquad.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/linear_int_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

#include <cstdint>
#include <iosfwd>

class EqBand : public StandardModule {
public:
    static constexpr const char* typeId = "eq_band";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t {
        kGainId = 1,
        kFreqCoarseId,
        kFreqFineId,
        kQId,
        kTypeId,
        kOrderId,
        kReadoutId,
        kOnOffId = kOnOffParameterId
    };
    enum Type { kLowShelf, kPeak, kHighShelf, kLowpass, kBandpass, kHighpass };
    enum Order { kOrder1, kOrder2, kOrder3, kOrder4, kOrder6, kOrder8 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Any id but on_off's recomputes the sections (and the readout).
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    Type bandType() const;
    Order bandOrder() const;
    // Sections the present type and order run in series.
    int sectionCount() const;
    // The band's frequency in Hz, held to the parameters' ranges.
    float frequency() const;

    EnumParameter onOff;
    LinearIntParameter dbGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> freqCoarse;
    Parameter_T<LinearDriver, ParameterFloatValue> freqFine;
    Parameter_T<ExponentialDriver, ParameterFloatValue> q;
    EnumParameter type;
    EnumParameter order;
    StringParameter readout;
    RampedBiquad sections[4];

private:
    void updateCoefficients(std::int32_t parameterId, std::int32_t reason);
};

class MagicEq : public StandardModule {
public:
    static constexpr const char* typeId = "magic_eq";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t { kGainId = 1, kOrderId = 2, kOnOffId = kOnOffParameterId };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Marks the coefficients for the next block; a load or an order change makes that immediate.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    EnumParameter onOff;
    LinearIntParameter dbGain;
    EnumParameter order;
    RampedBiquad lowShelfSection;   // S1, 125 Hz
    RampedBiquad highShelfSection;  // S2, 3200 Hz
    bool pending = false;
    bool immediate = false;

private:
    void updateCoefficients(bool firstOrder);
};

class PluckettEq : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_eq";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t {
        kLowCutId = 1,
        kLowGainId,
        kMidGainId,
        kMidFreqId,
        kHighGainId,
        kOnOffId = kOnOffParameterId
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Recomputes the section the parameter drives.
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> lowCut;
    Parameter_T<ExponentialDriver, ParameterFloatValue> lowGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midFreq;
    Parameter_T<ExponentialDriver, ParameterFloatValue> highGain;
    RampedBiquad sections[4];  // low cut, low shelf, mid peak, high shelf
};

// One band of ChannelEq: parameters, normalised coefficients and both channels' memories.
struct ChannelEqBand {
    enum Type { kHighPass, kLowShelf, kPeak, kHighShelf, kLowPass };

    // Names ("on_1" ...) and registers the five parameters of band `index` (0 .. 3). Control thread.
    void init(StandardModule& module, int index);
    // Filters both buffers in place. Audio thread.
    void process(float* left, float* right, std::uint32_t frames);
    // The type as a whole number, or -1 when it selects no response.
    int activeType() const;
    void clearMemories() { left1 = left2 = right1 = right2 = 0.0f; }

    DirectSmoothParameter on;
    DirectParameter type;
    ModulatableParameter<DirectSmoothParameter> frequency;
    ModulatableParameter<DirectSmoothParameter> q;
    ModulatableParameter<DirectSmoothParameter> gain;
    int index = 0;
    float sampleRate = 44100.0f;
    bool reinitialise = true;
    float b0 = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float c1 = 0.0f;
    float c2 = 0.0f;
    float left1 = 0.0f;
    float left2 = 0.0f;
    float right1 = 0.0f;
    float right2 = 0.0f;

private:
    bool settled(int kind) const;
    void computeCoefficients(int kind);
    void advanceGlides();
};

class ChannelEq : public StandardModule {
public:
    static constexpr const char* typeId = "channel_eq";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr int kBandCount = 4;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // A band's type change re-initialises that band at the next block.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Glides snap; every band re-initialises at the next block.
    void reset() override;

    ChannelEqBand bands[kBandCount];
};

class EffectEq3 : public StandardModule {
public:
    static constexpr const char* typeId = "effect_eq_3";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t { kLowGainId = 1, kMidGainId, kHighGainId };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Recomputes the section of that gain.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Every glide ends on its target and every memory is cleared; nothing is recomputed.
    void reset() override;

    Parameter_T<ExponentialDriver, ParameterFloatValue> lowGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> midGain;
    Parameter_T<ExponentialDriver, ParameterFloatValue> highGain;
    RampedBiquad sections[3];  // low shelf, mid peak, high shelf
};

#pragma once
// The guitar amplifiers, 1 in / 1 out, mono:
//   GuitarAmplifierModule    ("guitar_amplifier"): "Channel" picks "Channel 1" or "Channel 2";
//                            "Channel1Bite" adds the bite sections to channel 1.
//   GuitarAmplifierFv3Module ("guitar_amplifier_fv3"): "Channel" picks "Normal" (channel 1 without
//                            bite), "Bright" (channel 1 with bite) or "Hot" (channel 2).
//
// Channel 1: [bite: 125 Hz high-passes, +3 dB shelf above 700 Hz] -> punch peak at 700 Hz ->
// drive -> 4x oversampled asymmetric shaper -> 20 Hz DC blocker -> level -> output shaper ->
// DC blocker -> low EQ (125 Hz shelf) -> high EQ (3200 Hz shelf).
// Channel 2: 500 Hz high-pass -> -10 dB -> shaper -> DC blocker -> 10 x drive -> soft-knee shaper ->
// level -> growl shelves (125 / 3200 Hz) -> +15 dB peak at 125 Hz -> low EQ -> high EQ -> output
// shaper -> DC blocker.
// Every Asym3 shaper pass is fed a constant 0.017 that the 20 Hz high-pass behind it removes again.
//
// The eight level parameters are whole decibels plus the auto-modulator's offset. Parameter events
// glide (gains over fs/1000 samples, filter coefficients over 30); loads and registration jump and
// clear the affected filters. Changing "OnOff" or "Channel" resets the chain now selected (its
// sections on their targets with cleared memory; DC blockers and shapers keep theirs).
//
// Threads: initParameters on the control thread (the only allocation: the shaper objects are
// members); process, notify and reset on the audio thread, without allocation or locks.

#include "engine/dsp/ramped_biquad.h"
#include "engine/dsp/smooth_var.h"
#include "engine/dsp/waveshaper.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/linear_int_parameter.h"

#include <cstdint>
#include <iosfwd>

// The two chains, shared by both amplifier types.
class GuitarAmplifierChains {
public:
    static constexpr std::uint32_t kMaxFrames = 512;

    // The level controls, in parameter order.
    enum Level { kDrive1, kPunch, kLevel1, kDrive2, kGrowl, kLevel2, kEqLow, kEqHigh, kLevelCount };

    GuitarAmplifierChains();

    // The fixed designs for `sampleRate`, every section and smoother at rest with cleared memory.
    void setUp(std::int32_t sampleRate);
    // Applies an effective level in dB; glide for a parameter event, else a jump that clears the
    // affected sections.
    void setLevel(Level which, float decibels, bool glide);
    // Channel 1 (with or without the bite sections) or channel 2, n frames (any count; runs in
    // pieces of kMaxFrames). `in` and `out` may be the same buffer.
    void runChannel1(const float* in, float* out, std::uint32_t frames, bool bite);
    void runChannel2(const float* in, float* out, std::uint32_t frames);
    // The selected chain's sections and smoothers on their targets with cleared memory, then the
    // two EQ sections likewise.
    void resetChannel1();
    void resetChannel2();

    RampedBiquad biteHighPass;
    RampedBiquad biteLowCut;    // first order
    RampedBiquad biteShelf;     // first order
    RampedBiquad punch;
    SmoothVar drive1;
    Asym3Waveshaper<KelmarkOversampler4x, 4> shaper1{7, 1};
    RampedBiquad dcBlocker1;    // first order
    SmoothVar level1;
    RampedBiquad inputHighPass2;
    SmoothVar drive2;
    Asym3Waveshaper<KelmarkOversampler4x, 4> shaper2A{7, 1};
    RampedBiquad dcBlocker2;    // first order
    RampedBiquad growlLowShelf; // first order
    RampedBiquad growlHighShelf;// first order
    Asym1Waveshaper<KelmarkOversampler4x, 4> shaper2B{-0.15f, 0.15f, -1.0f, 1.0f};
    SmoothVar level2;
    RampedBiquad lowBoost2;
    Asym3Waveshaper<KelmarkOversampler4x, 4> outputShaper{7, 1};
    RampedBiquad outputDcBlocker; // first order
    RampedBiquad lowEq;           // first order
    RampedBiquad highEq;          // first order

private:
    void channel1Piece(const float* in, float* out, std::uint32_t frames, bool bite);
    void channel2Piece(const float* in, float* out, std::uint32_t frames);

    float a_[kMaxFrames] = {};
    float b_[kMaxFrames] = {};
};

// The eight modulatable whole-decibel levels of an amplifier, registered from a first id.
struct GuitarAmplifierLevels {
    ModulatableParameter<LinearIntParameter> levels[GuitarAmplifierChains::kLevelCount];

    void init(std::int32_t firstId);
    void registerWith(StandardModule& module);
    // Which level an id (the parameter's or its auto-modulator's) names; -1 for none.
    int levelOf(std::int32_t parameterId) const;
    // The parameter's whole decibels plus its modulation (a modulation that is not a number counts
    // as 0; the sum is held to ±120 dB so that no gain becomes infinite).
    float effective(int level) const;

    std::int32_t firstId = 0;
};

// What both amplifier types share: the on/off switch, the channel choice, the levels and the
// chains; each type says which chain its channel choice selects.
class GuitarAmplifierBase : public StandardModule {
public:
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kOnOffId = kOnOffParameterId;
    static constexpr std::int32_t kChannelId = 1;

    void process(std::uint32_t frames) override;
    // OnOff and Channel reset the chain now selected; the level ids set their designs.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    EnumParameter onOff;
    EnumParameter channel;
    GuitarAmplifierLevels levels;
    GuitarAmplifierChains dsp;

protected:
    // The present choice runs channel 2 / runs channel 1 with the bite sections.
    virtual bool selectsChannel2() const = 0;
    virtual bool selectsBite() const = 0;
    // The DSP set-up and the parameters (channel texts closed by a null), registering `bite` (when
    // given) after the channel.
    void setUp(const char* const channelTexts[], EnumParameter* bite, std::int32_t firstLevelId);
};

class GuitarAmplifierModule : public GuitarAmplifierBase {
public:
    static constexpr const char* typeId = "guitar_amplifier";
    static constexpr std::int32_t kBiteId = 2;
    static constexpr std::int32_t kFirstLevelId = 3;

    void initParameters(std::istream& input) override;

    EnumParameter bite;

protected:
    bool selectsChannel2() const override { return channel.store.value != 0; }
    bool selectsBite() const override { return bite.store.value > 0; }
};

class GuitarAmplifierFv3Module : public GuitarAmplifierBase {
public:
    static constexpr const char* typeId = "guitar_amplifier_fv3";
    static constexpr std::int32_t kFirstLevelId = 2;
    enum Channel : std::int32_t { kNormal, kBright, kHot };

    void initParameters(std::istream& input) override;

protected:
    bool selectsChannel2() const override { return channel.store.value == kHot; }
    bool selectsBite() const override { return channel.store.value == kBright; }
};

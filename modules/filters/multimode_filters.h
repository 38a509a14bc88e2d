#pragma once
// The multimode filter modules, 7 in / 1 out: input 1 audio; inputs 2, 3, 4 keyboard, LFO and
// envelope control of the cutoff, 5, 6, 7 the same for the resonance (octaves per unit, scaled by
// the kbd_/lfo_/env_ parameters); output 1 audio.
//
//   BX3MultimodeFilter  "bx3_multimode_filter"
//       `type` 0 low-pass, 1 band-pass, 2 notch, 3 high-pass (state-variable, `resp` 0 two poles,
//       any other whole number four), 4 three-formant vowel filter, 5 the same followed by a fixed
//       3000 Hz high-pass; any other value low-pass. Cutoff in Hz and resonance (Q) are multiplied
//       by 2^(auto-modulator) and by 2^(control sum); the cutoff is held at 20 Hz or more. In the
//       formant modes the cutoff and the resonance pick a formant scale and a vowel position on a
//       0 .. 127 scale, and `resp` chooses a formant Q of 20 or 45.
//   FV3MultimodeFilter  "fv3_multimode_filter"
//       The same, plus `type` 6, a four-pole ladder whose emphasis is `ladder_emphasis` plus a fifth
//       of the resonance control sum; a `drive` shaper (kinds 1 .. 6) on the output while on; and a
//       follower mode: with `slave_mode` not 0 and a master set (capability code 10), each control
//       chunk takes the master's base cutoff of the same chunk and adds the master's exponent, its
//       own, its cutoff auto-modulator and `slave_ratio` octaves. Only another fv3 filter is
//       accepted as master; anything else is refused with the reason in the engine message.
//
// Control inputs and coefficients are evaluated once per control chunk of about a millisecond
// (the block of n frames is cut into ceil(n / c) chunks, c = rate / 1000), and the parameter glides
// (50 steps) advance once per chunk. `on_off` below 0.5 copies input to output and stands every
// stage and glide still. A change of `type` or `resp`, and reset, clear every stage before the
// next block.
//
// The design covers 1000 Hz to 255999 Hz; a module created at a rate outside it filters as at the
// nearest end of that range. Values that are not numbers or lie far out of range are held so that
// the output stays finite.
//
// process runs on the audio thread (no allocation, no lock); notify, reset and dispatch on the
// thread of the call; initParameters on the control thread.

#include "modules/filters/multimode_stages.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class MultimodeFilter : public StandardModule {
public:
    static constexpr std::int32_t numInputs = 7;
    static constexpr std::int32_t numOutputs = 1;
    enum Id : std::int32_t {
        kCutoffId = 2,
        kResonanceId = 3,
        kKbdCutoffId = 4,
        kLfoCutoffId = 6,
        kEnvCutoffId = 8,
        kKbdQId = 10,
        kLfoQId = 12,
        kEnvQId = 14,
        kTypeId = 16,
        kRespId = 17,
        kDriveId = 18,
        kSlaveModeId = 19,
        kLadderEmphasisId = 26,
        kSlaveRatioId = 27,
        kOnOffId = kOnOffParameterId,
    };
    enum Routine { kLowPass, kBandPass, kNotch, kHighPass, kFormant, kFormantHighPass, kLadder };
    static constexpr int kGlideSteps = 50;
    static constexpr int kHistoryLength = 512;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // A change of `type` or `resp`, whatever its cause, clears every stage before the next block.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Glides snap now; every stage is cleared before the next block.
    void reset() override;

    // The routine `type` and `resp` select now.
    Routine routine() const;
    // True for the four-pole form (a `resp` that is a whole number other than 0).
    bool fourPoles() const;
    // Frames per control chunk of an n-frame block, as the block is cut.
    int chunkLength(int frames) const;

    DirectParameter onOff;
    ModulatableParameter<DirectSmoothParameter> cutoff;
    ModulatableParameter<DirectSmoothParameter> resonance;
    DirectSmoothParameter kbdCutoff;
    ModulatableParameter<DirectSmoothParameter> lfoCutoff;
    ModulatableParameter<DirectSmoothParameter> envCutoff;
    DirectSmoothParameter kbdQ;
    ModulatableParameter<DirectSmoothParameter> lfoQ;
    ModulatableParameter<DirectSmoothParameter> envQ;
    DirectParameter type;
    DirectParameter resp;
    // The fv3 additions; registered by FV3MultimodeFilter only.
    DirectParameter drive;
    DirectParameter ladderEmphasis;
    DirectParameter slaveMode;
    DirectParameter slaveRatio;
    const MultimodeFilter* master = nullptr;

    // Base cutoff and cutoff exponent of each control chunk of the last block, by chunk number.
    float baseHistory[kHistoryLength] = {};
    float exponentHistory[kHistoryLength] = {};
    bool clearRequest = false;
    // Two-pole low-pass, high-pass, band-pass, notch, then the four-pole ones.
    MultimodeSvfStage svf[8];
    FormantStage formant;
    FormantHighPassStage formantHighPass;
    LadderStage ladder;
    Parameter_T<ExponentialDriver, ParameterFloatValue> formantCutoffScale;
    Parameter_T<ExponentialDriver, ParameterFloatValue> formantVowelScale;
    float workingRate = 44100.0f;  // the sample rate held to the range the design covers

protected:
    explicit MultimodeFilter(bool withExtensions) : extended(withExtensions) {}

    const bool extended;  // the fv3 additions: ladder, drive, follower

private:
    struct Controls {
        float cutoffExponent;
        float qExponent;
    };

    void processBlock(int start, int frames);
    Controls readControls(int offset) const;
    // The master this filter follows in the present chunk, or null.
    const MultimodeFilter* followed() const;
    // Cutoff of chunk `index` (also written into the history) from the control sum.
    float chunkCutoff(int index, float cutoffExponent, float& base, float& exponent);
    MultimodeSvfStage& selectedSvf(Routine r);
    void clearStages();
    void advanceGlides();
};

class BX3MultimodeFilter final : public MultimodeFilter {
public:
    static constexpr const char* typeId = "bx3_multimode_filter";
    BX3MultimodeFilter() : MultimodeFilter(false) {}
};

class FV3MultimodeFilter final : public MultimodeFilter {
public:
    static constexpr const char* typeId = "fv3_multimode_filter";
    FV3MultimodeFilter() : MultimodeFilter(true) {}

    void initParameters(std::istream& input) override;
    // 1 for the capability master_filter (code 10), else 0.
    std::int32_t canDo(std::int32_t code) override;
    // Code 10: the next argument is the master's module state (as the graph hands it: the object
    // behind the master's record header). Accepted, and kept for the module's life, only when it
    // is an fv3_multimode_filter; otherwise refused with the reason in the engine message. Other
    // codes do nothing. Control thread.
    bool dispatch(std::int32_t code, std::va_list arguments) override;
};

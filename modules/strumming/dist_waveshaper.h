#pragma once
// DistWaveshaperModule ("dist_waveshaper", 1 in / 1 out): a mono distortion. The input is
// multiplied by "pre_gain" (0.5 .. 4096, gliding over 10 ms, times 2^modulation), shifted by "bias"
// (±0.1), bent by one of eight static curves ("shape") at one of four oversampling settings
// ("oversampling"), freed of its DC by a 10 Hz first-order high-pass and multiplied by "post_gain"
// (0.01 .. 10, like pre_gain). The gains with their modulation are held to their parameter ranges.
// Parameter 6, a text without a name, is the drawing of the selected curve with the bias
// operating point that the editor's plotter shows; it is rebuilt whenever "shape" or "bias" is
// notified. While "on_off" is "Off" the output copies the input and nothing advances.
//
// All 40 curve objects (8 shapes × 4 oversampling settings, plus one 1x object per shape that only
// draws) are created in initParameters, so switching never allocates; a newly selected object
// continues from its own filter history. process and reset run on the audio thread; notify builds
// the text in a fixed buffer inside the string's reserved capacity, so it allocates nothing either.

#include "engine/dsp/ramped_biquad.h"
#include "engine/dsp/waveshaper.h"
#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "parameters/string_parameter.h"

#include <cstdint>
#include <iosfwd>

class DistWaveshaperModule : public StandardModule {
public:
    static constexpr const char* typeId = "dist_waveshaper";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr int kShapes = 8;
    static constexpr int kColumns = 5;      // 1x, 4x, 4x new, 4x Kelmark, and the drawing copy
    static constexpr int kDrawColumn = 4;
    static constexpr int kMaxFrames = 512;  // the engine's sub-block limit
    static constexpr int kCurvePoints = 101;

    enum Id : std::int32_t {
        kShapeId = 1,
        kOversamplingId = 2,
        kPreGainId = 3,
        kPostGainId = 4,
        kBiasId = 5,
        kCurveTextId = 6,
        kOnOffId = kOnOffParameterId
    };

    void initParameters(std::istream& input) override;
    void onDestroy() override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Gains on their targets, DC blocker on its coefficients with cleared memory, every curve
    // object's filter history cleared. The modulation glides stay.
    void reset() override;

    // The curve text for the present shape and bias (also the value of parameter 6).
    void buildCurveText();

    EnumParameter onOff;
    EnumParameter shape;
    EnumParameter oversampling;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> preGain;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> postGain;
    Parameter_T<LinearDriver, ParameterFloatValue> bias;
    StringParameter curveText;
    RampedBiquad dcBlocker;
    Waveshaper* shapes[kShapes][kColumns] = {};

private:
    void processPiece(const float* in, float* out, std::uint32_t frames);
    void addAsym1Shape(int row, float lowKnee, float lowLimit, float highKnee, float highLimit);
    void addAsym2Shape(int row, float lowKnee, float lowLimit, std::int32_t lowOrder, float highKnee,
                       float highLimit, std::int32_t highOrder);
    void addAsym3Shape(int row, std::int32_t lowOrder, std::int32_t highOrder);

    float work_[kMaxFrames] = {};
    char text_[4096] = {};
};

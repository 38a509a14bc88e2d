/*
 * Sets up and runs the distortion. initParameters registers the parameters, fixes the DC blocker's
 * coefficients and allocates the curve objects: one row per shape, one column per oversampling
 * setting, plus a drawing column. process splits a call into pieces of at most kMaxFrames. Each
 * piece applies gliding pre-gain and bias into work_, runs the selected curve object from work_
 * into the output, then high-passes and applies post-gain in place. notify rebuilds the curve text
 * from the drawing column through TextWriter; onDestroy deletes and nulls every object.
 */
#include "modules/strumming/dist_waveshaper.h"

#include "engine/dsp/bypass.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"
#include "engine/vocabulary.h"
#include "platform/text.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr float kPreGainLow = 0.5f;
constexpr float kPreGainHigh = 4096.0f;
constexpr float kPostGainLow = 0.01f;
constexpr float kPostGainHigh = 10.0f;
constexpr float kBiasLimit = 0.1f;

// A gain glide's present value times 2^(its modulation), held to the parameter's range.
float modulatedGain(ModulatableParameter<SmoothParameter_T<ExponentialDriver>>& gain, float low, float high)
{
    // fast_exp2 of the modulation offset scales the glide's current value, so an offset of 1
    // doubles it and −1 halves it before the limit to [low, high].
    return limit_or_low(gain.store.current * fast_exp2(modulator_offset(gain)), low, high);
}

// Appends text, never beyond the buffer (the last byte stays for the terminator).
struct TextWriter {
    char* buffer;
    std::size_t size;
    std::size_t length = 0;

    void text(const char* s)
    {
        const std::size_t n = std::strlen(s);
        // Room leaves one byte for the terminator. With size 8, length 5 and "abcd", only "ab" is
        // copied, length becomes 7 and buffer[7] is zero. Longer text is cut without notice.
        const std::size_t room = size - 1 - length;
        const std::size_t k = n < room ? n : room;
        std::memcpy(buffer + length, s, k);
        length += k;
        buffer[length] = '\0';
    }
    void number(float v)
    {
        char digits[32];
        platform::formatNumber(static_cast<double>(v), digits, sizeof digits);
        text(digits);
    }
};

} // namespace

void DistWaveshaperModule::initParameters(std::istream&)
{
    // One hundredth of the rate is a 10 ms glide, for example 480 samples at 48000 Hz.
    const auto glide = static_cast<std::int32_t>(sampleRate / 100);
    onOff.initWithItems(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    shape.initWithItems(kShapeId, 0, "shape", "Nothing", "American", "British", "Solid State", "Metal", "ORV Custom",
                        "Destroyer", "Kelmark Tube", nullptr);
    oversampling.initWithItems(kOversamplingId, 0, "oversampling", "1x", "4x", "4x new", "4x Kelmark", nullptr);
    parameters_init({
        {preGain, kPreGainId, kPreGainLow, kPreGainHigh, 1.0f, glide, "pre_gain", UnitGainDecibelOff},
        {postGain, kPostGainId, kPostGainLow, kPostGainHigh, 1.0f, glide, "post_gain", UnitGainDecibelOff},
        {bias, kBiasId, -kBiasLimit, kBiasLimit, 0.0f, "bias", UnitPlain},
    });
    curveText.init(kCurveTextId, 10000, "", nullptr);

    // The DC blocker: first order, 10 Hz, fixed for the module's rate (a rate of 0 acts as 1 Hz).
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    // The numerator 1 − z⁻¹ puts a zero at DC, which removes the constant offset that bias adds
    // after the curve. The denominator (1 + w) + (w − 1)z⁻¹ sets the corner.
    const float w = 62.831856f / rate;
    dcBlocker.init(rate);
    dcBlocker.setCoefficients(1.0f, -1.0f, 0.0f, 1.0f + w, w - 1.0f, 0.0f, true);

    // Shape 0 is the identity in every column, the drawing column included.
    for (int column = 0; column < kColumns; ++column)
        shapes[0][column] = new IdentityWaveshaper();
    // Row numbers follow the item order of "shape". The constructors take both knees before both
    // limits, unlike these helpers' argument order.
    addAsym1Shape(1, -0.5f, -1.0f, 0.35f, 0.97f);
    addAsym1Shape(2, -0.4f, -0.85f, 0.8f, 1.0f);
    addAsym2Shape(3, -0.8f, -1.03f, 1, 0.8f, 0.96f, 5);
    addAsym1Shape(4, -0.15f, -1.0f, 0.15f, 1.0f);
    addAsym2Shape(5, -0.9f, -1.0f, 1, 0.55f, 1.0f, 5);
    addAsym1Shape(6, -0.01f, -0.2f, 0.4f, 1.0f);
    addAsym3Shape(7, 7, 1);

    // "shape" is registered before "bias"; buildCurveText's null check relies on the table being
    // filled before either is registered.
    addParameter(&onOff, 0);
    addParameter(&shape, 0);
    addParameter(&oversampling, 0);
    addParameter(&preGain, 0);
    addParameter(&postGain, 0);
    addParameter(&bias, 0);
    addParameter(&curveText, kParameterDisplayOnly);
}

void DistWaveshaperModule::addAsym1Shape(int row, float lowKnee, float lowLimit, float highKnee, float highLimit)
{
    shapes[row][0] = new Asym1Waveshaper<Oversampler1x, 1>(lowKnee, highKnee, lowLimit, highLimit);
    shapes[row][1] = new Asym1Waveshaper<Oversampler4x, 4>(lowKnee, highKnee, lowLimit, highLimit);
    shapes[row][2] = new Asym1Waveshaper<BetterOversampler4x, 4>(lowKnee, highKnee, lowLimit, highLimit);
    shapes[row][3] = new Asym1Waveshaper<KelmarkOversampler4x, 4>(lowKnee, highKnee, lowLimit, highLimit);
    // Column 4 is a separate 1x copy that only buildCurveText drives, so drawing does not touch
    // the history of the object that processes audio.
    shapes[row][4] = new Asym1Waveshaper<Oversampler1x, 1>(lowKnee, highKnee, lowLimit, highLimit);
}

void DistWaveshaperModule::addAsym2Shape(int row, float lowKnee, float lowLimit, std::int32_t lowOrder,
                                         float highKnee, float highLimit, std::int32_t highOrder)
{
    shapes[row][0] = new Asym2Waveshaper<Oversampler1x, 1>(lowKnee, highKnee, lowLimit, highLimit, lowOrder, highOrder);
    shapes[row][1] = new Asym2Waveshaper<Oversampler4x, 4>(lowKnee, highKnee, lowLimit, highLimit, lowOrder, highOrder);
    shapes[row][2] =
        new Asym2Waveshaper<BetterOversampler4x, 4>(lowKnee, highKnee, lowLimit, highLimit, lowOrder, highOrder);
    shapes[row][3] =
        new Asym2Waveshaper<KelmarkOversampler4x, 4>(lowKnee, highKnee, lowLimit, highLimit, lowOrder, highOrder);
    shapes[row][4] = new Asym2Waveshaper<Oversampler1x, 1>(lowKnee, highKnee, lowLimit, highLimit, lowOrder, highOrder);
}

void DistWaveshaperModule::addAsym3Shape(int row, std::int32_t lowOrder, std::int32_t highOrder)
{
    shapes[row][0] = new Asym3Waveshaper<Oversampler1x, 1>(lowOrder, highOrder);
    shapes[row][1] = new Asym3Waveshaper<Oversampler4x, 4>(lowOrder, highOrder);
    shapes[row][2] = new Asym3Waveshaper<BetterOversampler4x, 4>(lowOrder, highOrder);
    shapes[row][3] = new Asym3Waveshaper<KelmarkOversampler4x, 4>(lowOrder, highOrder);
    shapes[row][4] = new Asym3Waveshaper<Oversampler1x, 1>(lowOrder, highOrder);
}

void DistWaveshaperModule::onDestroy()
{
    for (auto& row : shapes)
        for (Waveshaper*& object : row) {
            // Nulling each pointer lets reset's null check skip deleted objects.
            delete object;
            object = nullptr;
        }
}

void DistWaveshaperModule::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (dsp::bypassed(onOff.store.value == 0, in, out, frames))
        return;
    // The engine never hands more than one sub-block; a longer call runs in pieces.
    for (std::uint32_t done = 0; done < frames || done == 0; done += kMaxFrames) {
        const std::uint32_t left = frames - done;
        processPiece(in + done, out + done, left < kMaxFrames ? left : kMaxFrames);
        if (frames == 0)
            break;
    }
}

void DistWaveshaperModule::processPiece(const float* in, float* out, std::uint32_t frames)
{
    // Bias is read once per piece, not glided per sample.
    const float b = limit_or_low(bias.store.value, -kBiasLimit, kBiasLimit);
    for (std::uint32_t i = 0; i < frames; ++i) {
        work_[i] = in[i] * modulatedGain(preGain, kPreGainLow, kPreGainHigh) + b;
        // Both the gain glide and its modulation smoother advance once per sample, keeping them in
        // step with the frames processed.
        preGain.store.tick();
        preGain.modulator.smoother.tick();
    }
    const int s = std::clamp<std::int32_t>(shape.store.value, 0, kShapes - 1);
    // Clamping below kDrawColumn keeps audio off the drawing copy.
    const int o = std::clamp<std::int32_t>(oversampling.store.value, 0, kDrawColumn - 1);
    shapes[s][o]->process(work_, out, frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float y = dcBlocker.tick(out[i]);
        out[i] = y * modulatedGain(postGain, kPostGainLow, kPostGainHigh);
        postGain.store.tick();
        postGain.modulator.smoother.tick();
    }
}

void DistWaveshaperModule::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == kShapeId || parameterId == kBiasId)
        buildCurveText();
}

void DistWaveshaperModule::buildCurveText()
{
    const int s = std::clamp<std::int32_t>(shape.store.value, 0, kShapes - 1);
    Waveshaper* drawer = shapes[s][kDrawColumn];
    if (!drawer)
        return;  // registration of "shape" comes before "bias"; the table is complete by then
    const float b = limit_or_low(bias.store.value, -kBiasLimit, kBiasLimit);
    float x[kCurvePoints];
    float y[kCurvePoints];
    for (int i = 0; i < kCurvePoints; ++i)
        x[i] = static_cast<float>(i - 50) * 0.08f;
    drawer->process(x, y, kCurvePoints);
    float operatingPoint = 0.0f;
    // The operating point is the curve's output for an input equal to the bias, that is, silence
    // plus bias.
    drawer->process(&b, &operatingPoint, 1);

    TextWriter w{text_, sizeof text_};
    // The text lists the operating point twice (at x −4 and 4), then the bias twice (at y 2 and
    // −2), then every curve sample as an x y pair, the first after "m" and the rest after "l".
    w.text("a -4 2 4 -2 ");
    w.text("m -4 ");
    w.number(operatingPoint);
    w.text(" l 4 ");
    w.number(operatingPoint);
    w.text(" ");
    w.text("m ");
    w.number(b);
    w.text(" 2 l ");
    w.number(b);
    w.text(" -2 ");
    w.text("m ");
    w.number(x[0]);
    w.text(" ");
    w.number(y[0]);
    w.text(" ");
    for (int i = 1; i < kCurvePoints; ++i) {
        w.text("l ");
        w.number(x[i]);
        w.text(" ");
        w.number(y[i]);
        w.text(" ");
    }
    w.text(" e");
    // Only w.length bytes are handed over, so the terminator is not part of the string.
    curveText.setStringData(text_, w.length);
    notifyParameterChanged(&curveText);
}

void DistWaveshaperModule::reset()
{
    preGain.store.snap();
    postGain.store.snap();
    dcBlocker.reset();
    for (auto& row : shapes)
        for (Waveshaper* object : row)
            if (object)
                object->reset();
}

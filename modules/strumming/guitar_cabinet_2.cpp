#include "modules/strumming/guitar_cabinet_2.h"

#include "engine/dsp/bypass.h"
#include "engine/dsp/constants.h"
#include "platform/convert.h"

#include <cmath>

namespace {


// The first-order low-passes: coefficient 2π·f / R. Below a rate of 2π·f their plain coefficient
// would put the pole outside the unit circle; there it is held at 1, a plain pass.
float firstOrderCoefficient(float twoPiF, float rate)
{
    const float k = twoPiF / rate;
    return k > 1.0f ? 1.0f : k;
}

float limitedOmega(float w)
{
    if (!(w > dsp::kLowestOmegaF))
        return dsp::kLowestOmegaF;
    return w < dsp::kHighestOmegaF ? w : dsp::kHighestOmegaF;
}

} // namespace

void GuitarCabinet2Module::initParameters(std::istream&)
{
    // A rate of 0 would make every coefficient infinite; the sections then act as at 1 Hz.
    const float rate = sampleRate > 0 ? static_cast<float>(sampleRate) : 1.0f;
    ringRate = rate;

    ring.setDelay(platform::saturatingCast<std::int32_t>(0.00106f * rate));

    const float k1 = firstOrderCoefficient(5573.1855f, rate);
    backLowPass.init(rate);
    backLowPass.setCoefficients(k1, 0.0f, 0.0f, 1.0f, k1 - 1.0f, 0.0f, true);

    float w = limitedOmega(603.18579f / rate);
    float c = std::cos(w);
    float alpha = std::sin(w) * 0.35971224f;
    highPass.init(rate);
    highPass.setCoefficients((1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha,
                             true);

    // The shelf's ω is not held at the bottom; at the top it is held like the other sections' (below
    // a rate of about 14.2 kHz 6401 Hz lies near or above half the rate, where the plain ω would put
    // the shelf's poles outside the unit circle).
    w = 40218.672f / rate;
    if (w > dsp::kHighestOmegaF)
        w = dsp::kHighestOmegaF;
    c = std::cos(w);
    const float x = 2.000302f * std::sin(w);
    shelf.init(rate);
    shelf.setCoefficients(2.0f * (3.0f + c + x), -4.0f * (1.0f + 3.0f * c), 2.0f * (3.0f + c - x), 3.0f - c + x,
                          2.0f * (1.0f - 3.0f * c), 3.0f - c - x, true);

    w = limitedOmega(21991.148f / rate);
    c = std::cos(w);
    alpha = std::sin(w) * 0.65995455f;
    lowPass2.init(rate);
    lowPass2.setCoefficients((1.0f - c) / 2.0f, 1.0f - c, (1.0f - c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha,
                             true);

    const float k2 = firstOrderCoefficient(21991.148f, rate);
    lowPass1.init(rate);
    lowPass1.setCoefficients(k2, 0.0f, 0.0f, 1.0f, k2 - 1.0f, 0.0f, true);

    onOff.initWithItems(kOnOffId, 1, "OnOff", "Off", "On", nullptr);
    openClosed.initWithItems(kOpenClosedId, 1, "OpenClosed", "Closed", "Open", nullptr);
    addParameter(&onOff, 0);
    addParameter(&openClosed, 0);
}

void GuitarCabinet2Module::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    const bool open = openClosed.store.value == 1;
    if (dsp::bypassed(onOff.store.value == 0, in, out, frames))
        return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float d = ring.step(x);
        const float a = backLowPass.tick(d);
        const float s = open ? x + 0.5f * a : x;
        out[i] = lowPass2.tick(lowPass1.tick(shelf.tick(highPass.tick(s))));
        advanceSmoothers();
    }
}

void GuitarCabinet2Module::reset()
{
    StandardModule::reset();
    ring.clear();
    backLowPass.reset();
    highPass.reset();
    shelf.reset();
    lowPass2.reset();
    lowPass1.reset();
}

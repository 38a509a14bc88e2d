/*
 * Passes a band of the input through a low-pass and a high-pass biquad in series, with edges a
 * factor 2^(bandwidth/2) above and below mid_freq. notify recomputes the edges when frequency or
 * bandwidth changes and drives the on/off crossfade. process then bypasses, mixes filtered and dry
 * signal, or writes the filtered signal alone. The flags on and transition, which notify and
 * process share, choose among these three paths.
 */
#include "modules/resonator_instruments/korvel_filter.h"

#include "engine/dsp/bypass.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"


void KorvelFilter::initParameters(std::istream&)
{
    const auto rate = static_cast<float>(sampleRate);
    lowPass.init(rate);
    highPass.init(rate);
    // The ramp starts and aims at 1, fully filtered; its last field, sampleRate / 100, is 480
    // frames at 48000 Hz.
    crossfade = LinearRamp{1.0f, 1.0f, 0.0f, 0, static_cast<std::int32_t>(sampleRate / 100)};
    on = true;
    transition = false;
    parameters_init({
        {onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {midFreq, kMidFreqId, kLowestEdge, kHighestEdge, 1000.0f, "mid_freq", UnitHertz},
        {bandwidth, kBandwidthId, 0.5f, 9.0f, 1.0f, "bandwidth", UnitPlain},
    });
    addParameter(&onOff, 0);
    addParameter(&midFreq, 0);
    addParameter(&bandwidth, 0);
}

void KorvelFilter::setEdges(bool immediate)
{
    // Bandwidth is split evenly on both sides: bandwidth 1 gives k = √2, so mid 1000 Hz puts the
    // low-pass near 1414 Hz and the high-pass near 707 Hz, and each edge is then clamped on its
    // own.
    const float k = fast_exp2(bandwidth.value() / 2.0f);
    const float mid = midFreq.value();
    const float upper = limit_or_low(mid * k, kLowestEdge, kHighestEdge);
    const float lower = limit_or_low(mid / k, kLowestEdge, kHighestEdge);
    lowPass.setLowPass(upper, kQ, immediate);
    highPass.setHighPass(lower, kQ, immediate);
}

void KorvelFilter::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Only event-driven changes glide; any other reason makes edges and on/off jump.
    const bool immediate = reason != kNotifyFromEvent;
    if (parameterId == kMidFreqId || parameterId == kBandwidthId) {
        setEdges(immediate);
        return;
    }
    if (parameterId != kOnOffId)
        return;
    const bool wanted = onOff.store.value != 0;
    // An immediate switch settles the state at once and ends any fade under way.
    if (immediate) {
        on = wanted;
        crossfade.jumpTo(wanted ? 1.0f : 0.0f);
        transition = false;
        return;
    }
    // A live request for the state already reached does not restart the fade.
    if (wanted == on)
        return;
    crossfade.setTarget(wanted ? 1.0f : 0.0f);
    on = wanted;
    transition = true;
}

void KorvelFilter::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    // Bypass only when off and no fade is running, so a fade-out still finishes through the
    // filters.
    if (dsp::bypassed(!on && !transition, in, out, frames))
        return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = in[i];
        const float y = highPass.tick(lowPass.tick(x));
        if (transition) {
            const float a = crossfade.current;
            out[i] = a * y + (1.0f - a) * x;
            crossfade.advance();
        } else {
            out[i] = y;
        }
    }
    // The fade ends only when the ramp value equals its target exactly, and this is checked once
    // per block.
    if (transition && crossfade.current == crossfade.target)
        transition = false;
}

/*
 * Five equalisers share one pattern: parameters are registered at creation, and a change reaches
 * notify, which turns the held parameter values into biquad coefficient targets on RampedBiquad
 * sections. Those sections either glide to the targets or are reset when the change must apply at
 * once. process then runs the input through the active sections in series, or copies it through
 * unchanged when the module is switched off. MagicEq differs in that notify only flags the change,
 * and the recomputation happens at the start of the next block. ChannelEq computes its own
 * normalised coefficients, sample by sample, while any of its glides is still moving, and runs
 * four bands in place on a stereo pair.
 */
#include "modules/filters/band_equalisers.h"

#include "modules/filters/eq_sections.h"
#include "engine/parameter_table.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/prewarp.h"
#include "engine/fast_math.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The equalisers' sections run at the module's rate, held to at least this (a creation text may
// give 0, where every angle would be infinite).
constexpr float kLowestRate = 1000.0f;

// The floor applies only to the sections' rate. For example, a creation rate of 0 gives 1000 and a
// rate of 48000 stays 48000.
float sectionRate(std::uint32_t sampleRate)
{
    const auto rate = static_cast<float>(sampleRate);
    return rate > kLowestRate ? rate : kLowestRate;
}

// The angle of a shelf or peak, held below the unstable region above half the sample rate.
float shelfOmega(float omega)
{
    // Every shelf and peak angle passes through here, and so does the ChannelEq angle, so tan and
    // cos never see the region past the limit.
    return omega < kHighestShelfOmega ? omega : kHighestShelfOmega;
}

// 10^(dB / 20) in double precision, stored as float.
float decibelsToGain(int decibels)
{
    // For example, 6 dB gives 10^0.3 ≈ 1.995 and -18 dB gives about 0.126.
    return static_cast<float>(std::pow(10.0, decibels * 0.05));
}

// Assumes low ≤ high; a value below low returns low before high is tested.
int limitInt(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// The choice a choice parameter holds, within 0 .. count - 1.
int choiceOf(const EnumParameter& parameter, int count)
{
    // A stored choice out of range lands on the nearest end, so 9 with a count of 6 becomes 5.
    return limitInt(parameter.store.value, 0, count - 1);
}

void copyThrough(const float* in, float* out, std::uint32_t frames)
{
    // When in and out are one buffer the samples are already in place. memmove also tolerates
    // buffers that partly overlap.
    if (in != out)
        std::memmove(out, in, sizeof(float) * frames);
}

} // namespace

// ===================================================================== EqBand

void EqBand::initParameters(std::istream&)
{
    const float rate = sectionRate(sampleRate);
    for (RampedBiquad& section : sections) {
        section.init(rate);
        // The ramp uses the raw rate, not the floored one, so 48000 Hz gives 1200 samples and a
        // rate under 40 gives 0.
        setRampLength(section, static_cast<std::int32_t>(sampleRate / 40));
    }
    onOff.initWithItems(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    parameters_init({
        {dbGain, kGainId, -18.0f, 18.0f, 0.0f, "dbgain", UnitPlain},
        {freqCoarse, kFreqCoarseId, 10.0f, 18000.0f, 1000.0f, "freq_coarse", UnitHertz},
        {freqFine, kFreqFineId, 0.97f, 1.03f, 1.0f, "freq_fine", UnitPlain},
        {q, kQId, 0.025f, 19.0f, 0.707f, "q", UnitPlain},
    });
    type.initWithItems(kTypeId, 1, "type", "Low Shelf", "Peak", "High Shelf", "Lowpass", "Bandpass", "Highpass",
                       nullptr);
    order.initWithItems(kOrderId, 1, "order", "ordre 1", "ordre 2", "ordre 3", "ordre 4", "ordre 6", "ordre 8",
                        nullptr);
    readout.init(kReadoutId, 256, "10 Hz", nullptr);
    addParameter(&onOff, 0);
    addParameter(&dbGain, 0);
    addParameter(&freqCoarse, 0);
    addParameter(&freqFine, 0);
    addParameter(&q, 0);
    addParameter(&type, 0);
    addParameter(&order, 0);
    // Neither read nor written as state, not settable by events, shown by its text.
    addParameter(&readout, kParameterDisplayOnly | kParameterReportsText);
}

EqBand::Type EqBand::bandType() const
{
    // Choices 0 to 5 follow the Type enumerators in declaration order, from Low Shelf through
    // Highpass.
    return static_cast<Type>(choiceOf(type, 6));
}

EqBand::Order EqBand::bandOrder() const
{
    return static_cast<Order>(choiceOf(order, 6));
}

int EqBand::sectionCount() const
{
    const Type t = bandType();
    if (t == kLowShelf || t == kPeak || t == kHighShelf)
        return 1;
    // Indexed by Order: for example, order 3 runs a first-order section plus one second-order
    // section, and order 8 runs four second-order sections.
    static constexpr int kSections[6] = {1, 1, 2, 2, 3, 4};
    return kSections[bandOrder()];
}

float EqBand::frequency() const
{
    return limit_or_low(freqCoarse.value(), freqCoarse.lowest, freqCoarse.highest) *
           limit_or_low(freqFine.value(), freqFine.lowest, freqFine.highest);
}

void EqBand::notify(std::int32_t parameterId, std::int32_t reason)
{
    // The switch is read directly by process, so changing it leaves the coefficients alone.
    if (parameterId != kOnOffId)
        updateCoefficients(parameterId, reason);
}

void EqBand::updateCoefficients(std::int32_t parameterId, std::int32_t reason)
{
    const float f = frequency();
    char text[32];
    std::snprintf(text, sizeof text, "%d Hz", static_cast<int>(f));
    readout.value.assign(text);  // within the capacity reserved at creation: no allocation
    notifyParameterChanged(&readout);

    // A type or order change, or any reason other than a parameter event such as a load, resets
    // the written sections. The new coefficients then apply without a glide.
    const bool now = parameterId == kTypeId || parameterId == kOrderId || reason != kNotifyFromEvent;
    // The section's rate, which sectionRate has already floored, so omega stays finite when the
    // creation rate is 0.
    const float rate = sections[0].sampleRate;
    const float omega = dsp::kTwoPiF * f / rate;
    // With dbgain at 6, gainFactor ≈ 1.995 and a ≈ 1.413: a is 10^(dB/40), the amplitude root that
    // the shelf and peak formulas take.
    const float gainFactor = decibelsToGain(limitInt(dbGain.intValue, -18, 18));
    const float a = std::sqrt(gainFactor);
    const float quality = limit_or_low(q.value(), q.lowest, q.highest);
    const Type t = bandType();
    const Order o = bandOrder();
    // Odd orders begin the cascade with a first-order section in sections[0].
    const bool odd = o == kOrder1 || o == kOrder3;
    // The number of sections reset when now is true: one for a shelf or peak, and all four for the
    // pass and band filters.
    int written = 4;

    if (t == kLowShelf || t == kPeak || t == kHighShelf) {
        written = 1;
        const float w = shelfOmega(omega);
        const float c = std::cos(w);
        const float s = std::sin(w);
        if (t == kPeak) {
            setTargets(sections[0], peak(s / (2.0f * quality), a, c));
        } else if (o == kOrder1) {
            // First-order shelves take the tangent of half the held angle.
            const float tangent = std::tan(w / 2.0f);
            setFirstOrderTargets(sections[0], t == kLowShelf ? firstOrderLowShelf(a, tangent)
                                                             : firstOrderHighShelf(gainFactor, a, tangent));
        } else {
            const float beta = std::sqrt(a) * s / quality;
            setTargets(sections[0], t == kLowShelf ? lowShelf(a, c, beta) : highShelf(a, c, beta));
        }
    } else {
        // Each of the cascaded sections gets the quality that keeps the whole band near q.
        double sectionQ = quality;
        // For example, q = 0.707 becomes 0.841 at order 4 (square root) and about 0.917 at order 8
        // (fourth root). Orders 1 and 2 keep q unchanged.
        switch (o) {
        case kOrder3: sectionQ = t == kBandpass ? std::sqrt(sectionQ) : std::pow(sectionQ, 1.1892069578170776); break;
        case kOrder4: sectionQ = std::sqrt(sectionQ); break;
        case kOrder6: sectionQ = std::pow(sectionQ, 0.3333333432674408); break;
        case kOrder8: sectionQ = std::sqrt(std::sqrt(sectionQ)); break;
        default: break;
        }
        const auto qs = static_cast<float>(sectionQ);
        if (t == kLowpass) {
            if (odd) {
                // One-pole low-pass y = k·x − (k − 1)·y1, with unity gain at DC because k / (1 + k
                // − 1) = 1. The frequency is capped at 7000 Hz, so at 48 kHz k stays at or below
                // about 0.916 and the pole stays inside the unit circle.
                const float k = dsp::kTwoPiF * (f < 7000.0f ? f : 7000.0f) / rate;
                setFirstOrderTargets(sections[0], {k, 0.0f, 0.0f, 1.0f, k - 1.0f, 0.0f});
            } else {
                sections[0].setLowPass(f, qs, false);
            }
            // Sections 1 to 3 are always written, even when sectionCount runs fewer of them, so a
            // later order change only has to reset them.
            for (int i = 1; i < 4; ++i)
                sections[i].setLowPass(f, qs, false);
        } else if (t == kBandpass) {
            // All four sections get the same band-pass. Order 1 runs one of them, exactly as order
            // 2 does.
            for (RampedBiquad& section : sections)
                section.setBandPass(f, qs, false);
        } else {
            if (odd)
                setFirstOrderTargets(sections[0], {1.0f, -1.0f, 0.0f, 1.0f + omega / 2.0f, omega / 2.0f - 1.0f, 0.0f});
            else
                sections[0].setHighPass(f, qs, false);
            for (int i = 1; i < 4; ++i)
                sections[i].setHighPass(f, qs, false);
        }
    }
    if (now)
        for (int i = 0; i < written; ++i)
            sections[i].reset();
}

void EqBand::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    if (onOff.store.value <= 0) {
        // Switched off, the band copies its input through, while the sections keep their memories
        // and targets.
        copyThrough(in, out, frames);
        return;
    }
    const int count = sectionCount();
    for (std::uint32_t i = 0; i < frames; ++i) {
        float y = in[i];
        // Each sample passes through sections 0 to count − 1 in that order.
        for (int s = 0; s < count; ++s)
            y = sections[s].tick(y);
        out[i] = y;
    }
}

// ===================================================================== MagicEq

void MagicEq::initParameters(std::istream&)
{
    lowShelfSection.init(sectionRate(sampleRate));
    highShelfSection.init(sectionRate(sampleRate));
    pending = false;
    immediate = false;
    onOff.initWithItems(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    dbGain.init(kGainId, -12.0f, 12.0f, 0.0f, "dbgain", UnitPlain);
    order.initWithItems(kOrderId, 1, "order", "ordre 1", "ordre 2", nullptr);
    addParameter(&onOff, 0);
    addParameter(&dbGain, 0);
    addParameter(&order, 0);
}

void MagicEq::notify(std::int32_t parameterId, std::int32_t reason)
{
    if (parameterId == kOnOffId)
        return;
    pending = true;
    // Each notification overwrites immediate, so whichever notification arrives last before the
    // next block decides whether that recomputation glides or applies at once.
    immediate = reason != kNotifyFromEvent || parameterId == kOrderId;
}

void MagicEq::updateCoefficients(bool firstOrder)
{
    // The shelves' slope constant, a little above √2.
    constexpr float kSlope = 1.4144272f;
    const float gainFactor = decibelsToGain(limitInt(dbGain.intValue, -12, 12));
    const float a = std::sqrt(gainFactor);
    // Cuts act on the low shelf only.
    const float boost = gainFactor > 1.0f ? gainFactor : 1.0f;
    const float boostRoot = std::sqrt(boost);
    const float rate = lowShelfSection.sampleRate;
    if (firstOrder) {
        // 392.6991 is π·125 and 10053.097 is π·3200, so each tangent is taken at half the angle of
        // its shelf frequency.
        setFirstOrderTargets(lowShelfSection, firstOrderLowShelf(a, std::tan(392.6991f / rate)));
        setFirstOrderTargets(highShelfSection, firstOrderHighShelf(boost, boostRoot, std::tan(10053.097f / rate)));
    } else {
        const float w1 = 785.3982f / rate;
        setTargets(lowShelfSection, lowShelf(a, std::cos(w1), kSlope * std::sqrt(a) * std::sin(w1)));
        const float w2 = 20106.193f / rate;
        setTargets(highShelfSection, highShelf(boostRoot, std::cos(w2), kSlope * std::sqrt(boostRoot) * std::sin(w2)));
    }
    // Both sections reset together, so a load or an order change applies both shelves without a
    // glide.
    if (immediate) {
        lowShelfSection.reset();
        highShelfSection.reset();
    }
}

void MagicEq::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    // Choice 0 ("ordre 1") selects first-order shelves. The order is re-read every block but only
    // used when a recomputation is pending.
    const bool firstOrder = choiceOf(order, 2) == 0;
    // The pending recomputation runs before the on/off check, so coefficients stay current while
    // the module is bypassed.
    if (pending) {
        pending = false;
        updateCoefficients(firstOrder);
    }
    if (onOff.store.value <= 0) {
        copyThrough(in, out, frames);
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = lowShelfSection.tick(highShelfSection.tick(in[i]));
}

// ===================================================================== PluckettEq

void PluckettEq::initParameters(std::istream&)
{
    for (RampedBiquad& section : sections)
        section.init(sectionRate(sampleRate));
    parameters_init({
        {onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {lowCut, kLowCutId, 16.0f, 1000.0f, 16.0f, "low_cut", UnitHertz},
        {lowGain, kLowGainId, 0.17f, 5.8f, 1.0f, "low_gain", UnitGainDecibel},
        {midGain, kMidGainId, 0.17f, 5.8f, 1.0f, "mid_gain", UnitGainDecibel},
        {midFreq, kMidFreqId, 120.0f, 2500.0f, 250.0f, "mid_freq", UnitHertz},
        {highGain, kHighGainId, 0.17f, 5.8f, 1.0f, "high_gain", UnitGainDecibel},
    });
    addParameter(&onOff, 0);
    addParameter(&lowCut, 0);
    addParameter(&lowGain, 0);
    addParameter(&midGain, 0);
    addParameter(&midFreq, 0);
    addParameter(&highGain, 0);
}

void PluckettEq::notify(std::int32_t parameterId, std::int32_t reason)
{
    auto held = [](const Parameter_T<ExponentialDriver, ParameterFloatValue>& p) {
        // Holds NaN and out-of-range values to the parameter's range before they reach any
        // coefficient.
        return limit_or_low(p.value(), p.lowest, p.highest);
    };
    const float rate = sections[0].sampleRate;
    RampedBiquad* section = nullptr;
    switch (parameterId) {
    case kLowCutId:
        section = &sections[0];
        section->setHighPass(held(lowCut), 0.7f, false);
        break;
    case kLowGainId: {
        section = &sections[1];
        const float a = std::sqrt(held(lowGain));
        // 3141.5928 is 2π·500. The gain is linear, so a factor of 4 gives a = 2.
        const float w = 3141.5928f / rate;
        setTargets(*section, lowShelf(a, std::cos(w), 1.6666666f * std::sqrt(a) * std::sin(w)));
        break;
    }
    case kMidGainId:
    case kMidFreqId: {
        section = &sections[2];
        // A change to either the mid gain or the mid frequency recomputes the same peak from both
        // parameters.
        const float w = shelfOmega(dsp::kTwoPiF * held(midFreq) / rate);
        const float c = std::cos(w);
        const float alpha = 1.25f * std::sin(w);  // Q 0.4
        const float g = held(midGain);            // the gain at the centre itself
        setTargets(*section, {1.0f + g * alpha, -2.0f * c, 1.0f - g * alpha, 1.0f + alpha, -2.0f * c, 1.0f - alpha});
        break;
    }
    case kHighGainId: {
        section = &sections[3];
        const float a = std::sqrt(held(highGain));
        // 18849.557 is 2π·3000.
        const float w = 18849.557f / rate;
        setTargets(*section, highShelf(a, std::cos(w), 1.6666666f * std::sqrt(a) * std::sin(w)));
        break;
    }
    default:
        // on_off and unknown ids change no section; process reads on_off itself.
        return;
    }
    // Every case that reaches this line has assigned section, and only that section is reset.
    if (reason != kNotifyFromEvent)
        section->reset();
}

void PluckettEq::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    // Only exactly 0 bypasses; any other integer value filters.
    if (onOff.store.value == 0) {
        copyThrough(in, out, frames);
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        float y = in[i];
        for (RampedBiquad& section : sections)
            y = section.tick(y);
        out[i] = y;
    }
}

// ===================================================================== ChannelEq

void ChannelEqBand::init(StandardModule& module, int bandIndex)
{
    index = bandIndex;
    sampleRate = sectionRate(module.sampleRate);
    const auto rate = static_cast<float>(module.sampleRate);
    // The glide lengths use the raw rate: at 48 kHz, 4800 steps for the on switch (100 ms) and
    // 2400 for the others (50 ms).
    const auto onSteps = static_cast<std::int32_t>(std::floor(rate * 0.1f));
    const auto steps = static_cast<std::int32_t>(std::floor(rate * 0.05f));
    const std::string n = std::to_string(index + 1);
    // Each band owns five consecutive ids. Band 0 uses 0 to 4 and band 3 uses 15 to 19, with type
    // always at 5·index + 1, which ChannelEq::notify relies on.
    const std::int32_t id = 5 * index;
    setUpDirectSmooth(on, id, ("on_" + n).c_str(), -kDirectUnbounded, kDirectUnbounded, 0.0f, onSteps);
    setUpDirect(type, id + 1, ("type_" + n).c_str(), -kDirectUnbounded, kDirectUnbounded, 0.0f);
    setUpDirectSmooth(frequency, id + 2, ("freq_" + n).c_str(), 20.0f, 20000.0f, 1000.0f, steps);
    setUpDirectSmooth(q, id + 3, ("q_" + n).c_str(), 0.01f, 100.0f, 0.707f, steps);
    setUpDirectSmooth(gain, id + 4, ("gain_" + n).c_str(), -20.0f, 20.0f, 0.0f, steps);
    module.addParameter(&on, 0);
    module.addParameter(&type, 0);
    module.addParameter(&frequency, 0);
    module.addParameter(&q, 0);
    module.addParameter(&gain, 0);
    // The flag makes the first process snap every glide and compute coefficients from the settled
    // values.
    reinitialise = true;
    clearMemories();
}

int ChannelEqBand::activeType() const
{
    const float t = type.value;
    // The value is truncated toward zero: 2.7 selects 2 (peak) and −0.5 selects 0 (high-pass). NaN
    // fails both comparisons and gives −1.
    return t > -1.0f && t < 5.0f ? static_cast<int>(t) : -1;
}

namespace {

bool atTarget(const ParameterSmoothValue& glide)
{
    // Exact equality, so a glide counts as settled only once it has landed on its target.
    return glide.current == glide.target;
}

bool modulationSettled(const ModulatableParameter<DirectSmoothParameter>& p)
{
    return atTarget(p.modulator.smoother) || !p.parameterSmoothed;
}

} // namespace

bool ChannelEqBand::settled(int kind) const
{
    // Pass filters ignore gain, so a gain glide alone does not force a recomputation for them.
    const bool gainMatters = kind == kLowShelf || kind == kPeak || kind == kHighShelf;
    return atTarget(frequency.smoother) && modulationSettled(frequency) && atTarget(q.smoother) &&
           modulationSettled(q) && (!gainMatters || (atTarget(gain.smoother) && modulationSettled(gain)));
}

void ChannelEqBand::computeCoefficients(int kind)
{
    // The modulator offset is in octaves: 1000 Hz with an offset of 1 becomes 2000 Hz, before the
    // hold to 20 to 20000 Hz.
    const float f = limit_or_low(frequency.smoother.current * fast_exp2(modulator_offset(frequency)), 20.0f, 20000.0f);
    const float w = shelfOmega(dsp::kTwoPiF * f / sampleRate);
    const float quality = limit_or_low(q.smoother.current * fast_exp2(modulator_offset(q)), 0.01f, 100.0f);
    const float c = std::cos(w);
    const float alpha = std::sin(w) / (2.0f * quality);
    const float decibels = limit_or_low(gain.smoother.current + modulator_offset(gain), -20.0f, 20.0f);
    // a is 10^(dB/40) and rootA is 10^(dB/80). At 20 dB they are ≈ 3.162 and ≈ 1.778, and
    // 2·rootA·alpha equals √a·sin(w)/Q.
    const float a = std::pow(10.0f, 0.025f * decibels);
    const float rootA = std::pow(10.0f, 0.0125f * decibels);
    BiquadCoefficients k{};
    switch (kind) {
    case kHighPass: k = {(1.0f + c) / 2.0f, -(1.0f + c), (1.0f + c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha}; break;
    case kLowShelf: k = lowShelf(a, c, 2.0f * rootA * alpha); break;
    case kPeak: k = peak(alpha, a, c); break;
    case kHighShelf: k = highShelf(a, c, 2.0f * rootA * alpha); break;
    case kLowPass: k = {(1.0f - c) / 2.0f, 1.0f - c, (1.0f - c) / 2.0f, 1.0f + alpha, -2.0f * c, 1.0f - alpha}; break;
    // An unknown kind leaves the previous coefficients in place.
    default: return;
    }
    b0 = k.b0 / k.a0;
    a1 = k.a1 / k.a0;
    a2 = k.a2 / k.a0;
    // With w = x − a1·w1 − a2·w2, the output b0·w + b1·w1 + b2·w2 expands to b0·x + (b1 −
    // a1·b0)·w1 + (b2 − a2·b0)·w2. c1 and c2 hold those folded terms, so process can form y from x
    // directly.
    c1 = k.b1 / k.a0 - a1 * b0;
    c2 = k.b2 / k.a0 - a2 * b0;
}

void ChannelEqBand::advanceGlides()
{
    frequency.smoother.tick();
    frequency.modulator.smoother.tick();
    q.smoother.tick();
    q.modulator.smoother.tick();
    gain.smoother.tick();
    gain.modulator.smoother.tick();
    // The on crossfade stops ticking once it lands; the other six glides tick on every sample.
    if (!atTarget(on.smoother))
        on.smoother.tick();
}

void ChannelEqBand::process(float* left, float* right, std::uint32_t frames)
{
    if (reinitialise) {
        // Snapping before computing ensures the coefficients come from the targets, and settled
        // then holds until some glide moves again.
        for (ParameterSmoothValue* glide : {&on.smoother, &frequency.smoother, &frequency.modulator.smoother,
                                            &q.smoother, &q.modulator.smoother, &gain.smoother,
                                            &gain.modulator.smoother})
            glide->snap();
        clearMemories();
        computeCoefficients(activeType());
        reinitialise = false;
    }
    const int kind = activeType();
    // An inactive type, or a switch resting at 0, leaves the buffers untouched and the glides
    // unadvanced.
    if (kind < 0 || (on.smoother.current == 0.0f && atTarget(on.smoother)))
        return;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Coefficients are recomputed per sample only while a relevant glide or modulator is still
        // moving.
        if (!settled(kind))
            computeCoefficients(kind);
        const float xl = left[i];
        const float xr = right[i];
        const float wl = xl - a1 * left1 - a2 * left2;
        const float yl = b0 * xl + c1 * left1 + c2 * left2;
        left2 = left1;
        left1 = wl;
        const float wr = xr - a1 * right1 - a2 * right2;
        const float yr = b0 * xr + c1 * right1 + c2 * right2;
        right2 = right1;
        right1 = wr;
        // While the switch glides, dry and filtered samples are mixed: at 0.5, each output is half
        // input and half filter output. The filter memories advance throughout.
        if (!atTarget(on.smoother)) {
            // The crossfade weight; a value set beyond 0 .. 1 mixes no further than fully wet.
            const float mix = limit_or_low(on.smoother.current, 0.0f, 1.0f);
            left[i] = (1.0f - mix) * xl + mix * yl;
            right[i] = (1.0f - mix) * xr + mix * yr;
        } else {
            left[i] = yl;
            right[i] = yr;
        }
        advanceGlides();
    }
}

void ChannelEq::initParameters(std::istream&)
{
    for (int i = 0; i < kBandCount; ++i)
        bands[i].init(*this, i);
}

void ChannelEq::notify(std::int32_t parameterId, std::int32_t)
{
    // Only type ids (5·band + 1) clear a band. For example, id 11 re-initialises band 2.
    if (parameterId >= 0 && parameterId < 5 * kBandCount && parameterId % 5 == 1) {
        ChannelEqBand& band = bands[parameterId / 5];
        band.reinitialise = true;
        band.clearMemories();
    }
}

void ChannelEq::reset()
{
    StandardModule::reset();
    for (ChannelEqBand& band : bands) {
        band.reinitialise = true;
        band.clearMemories();
    }
}

void ChannelEq::process(std::uint32_t frames)
{
    float* left = getOutputBuffer(1);
    float* right = getOutputBuffer(2);
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    if (!left || !right || !inLeft || !inRight)
        return;
    // The inputs are copied to the outputs first, and each band then filters in place, so band 0's
    // output feeds band 1 and so on down the chain.
    copyThrough(inLeft, left, frames);
    copyThrough(inRight, right, frames);
    for (ChannelEqBand& band : bands)
        band.process(left, right, frames);
}

// ===================================================================== EffectEq3

void EffectEq3::initParameters(std::istream&)
{
    for (RampedBiquad& section : sections)
        section.init(sectionRate(sampleRate));
    parameters_init({
        {lowGain, kLowGainId, 0.1f, 10.0f, 1.0f, "low_gain", UnitGainDecibel},
        {midGain, kMidGainId, 0.1f, 10.0f, 1.0f, "mid_gain", UnitGainDecibel},
        {highGain, kHighGainId, 0.1f, 10.0f, 1.0f, "high_gain", UnitGainDecibel},
    });
    addParameter(&lowGain, 0);
    addParameter(&midGain, 0);
    addParameter(&highGain, 0);
}

void EffectEq3::notify(std::int32_t parameterId, std::int32_t reason)
{
    if (parameterId < kLowGainId || parameterId > kHighGainId)
        return;
    const Parameter_T<ExponentialDriver, ParameterFloatValue>& p =
        parameterId == kLowGainId ? lowGain : (parameterId == kMidGainId ? midGain : highGain);
    const float g = limit_or_low(p.value(), p.lowest, p.highest);
    const float a = std::sqrt(g);
    // Ids 1 to 3 select sections 0 to 2.
    RampedBiquad& section = sections[parameterId - 1];
    const float rate = section.sampleRate;
    if (parameterId == kLowGainId) {
        setFirstOrderTargets(section, firstOrderLowShelf(a, std::tan(314.15927f / rate)));
    } else if (parameterId == kMidGainId) {
        const float w = 5026.5483f / rate;
        setTargets(section, peak(1.25f * std::sin(w), a, std::cos(w)));
    } else {
        // The tangent of the whole angle of 3200 Hz, not of its half; below a rate of 12.8 kHz that
        // angle passes a quarter turn and is held.
        setFirstOrderTargets(section, firstOrderHighShelf(g, a, dsp::heldPrewarpTangent(20106.193f / rate)));
    }
    // Only a change that is not a parameter event resets this section; an event glides.
    if (reason != kNotifyFromEvent)
        section.reset();
}

void EffectEq3::reset()
{
    // Resets the base module first, then every section.
    StandardModule::reset();
    for (RampedBiquad& section : sections)
        section.reset();
}

void EffectEq3::process(std::uint32_t frames)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    if (!in || !out)
        return;
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = sections[2].tick(sections[1].tick(sections[0].tick(in[i])));
}

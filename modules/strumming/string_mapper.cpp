/*
 * Defines three small modules: a string mapper whose process does nothing, a side-chain mixer that
 * adds a gained pair of inputs to another pair, and a tone-modulation amount. The last one
 * recentres six control inputs and scales them, with the scale set by a parameter or by a held
 * keyswitch key.
 */
#include "modules/strumming/string_mapper.h"

#include "engine/creation_text.h"
#include "engine/dsp/limit.h"
#include "engine/parameter_table.h"

#include <cmath>

// --- String mapper ---

void PluckettStringMapperModule::initParameters(std::istream&)
{
    setAllMidiPorts();
}

void PluckettStringMapperModule::process(std::uint32_t) {}

// --- Side-chain mixer ---

void PluckettStereoSideChainMixer::initParameters(std::istream& input)
{
    // Starts at 1, so creation text with no number keeps the default maximum.
    float maximum = 1.0f;
    readNumber(input, maximum);
    // A maximum the gain curve cannot span (0, negative, not finite) leaves the gain fixed at 0.
    if (!(maximum > 0.0f) || !std::isfinite(maximum))
        maximum = 0.0f;
    maximumGain = maximum;
    parameters_init({
        {sideChainGain, kSideChainGainId, 0.0f, maximum, 0.0f, static_cast<std::int32_t>(sampleRate / 1000),
         "SideChainGain", UnitGainDecibelOff},
    });
    addParameter(&sideChainGain, 0);
}

void PluckettStereoSideChainMixer::process(std::uint32_t frames)
{
    const float* in1 = getInputBuffer(1);
    const float* in2 = getInputBuffer(2);
    const float* in3 = getInputBuffer(3);
    const float* in4 = getInputBuffer(4);
    float* out1 = getOutputBuffer(1);
    float* out2 = getOutputBuffer(2);
    ParameterSmoothValue& gain = sideChainGain.store;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Kept within 0 .. maximumGain on every frame while the gain glides; with a maximum of 0
        // the side-chain inputs are never heard.
        const float g = limit_or_low(gain.current, 0.0f, maximumGain);
        out1[i] = in1[i] + g * in3[i];
        out2[i] = in2[i] + g * in4[i];
        gain.tick();
    }
}

// --- Tone modulation amount ---

float PluckettPMToneModulationAmount::parameterScale() const
{
    // A modulation_amount of 0.25 gives a scale of 0.5.
    return 2.0f * limit_or_low(modulationAmount.store.value, -1.0f, 1.0f);
}

void PluckettPMToneModulationAmount::initParameters(std::istream&)
{
    // Stays 0, making every output 0, until notify or a hold or reset key change sets it.
    scale = 0.0f;
    parameters_init({{modulationAmount, kModulationAmountId, -1.0f, 1.0f, 0.0f, "modulation_amount", UnitPercent}});
    addParameter(&modulationAmount, 0);
    setMidiInput(1);
}

void PluckettPMToneModulationAmount::notify(std::int32_t parameterId, std::int32_t)
{
    // While the hold key is down the fixed scale stays; the parameter's value is taken up when the
    // key is released.
    if (parameterId == kModulationAmountId && keys[kHoldKey] == 0)
        scale = parameterScale();
}

void PluckettPMToneModulationAmount::process(std::uint32_t frames)
{
    const CMidiEventBuffer* events = getMidiInput(1);
    const std::uint64_t count = events ? events->count() : 0;
    std::uint64_t next = 0;
    float* out[kSignals];
    const float* in[kSignals];
    for (int k = 0; k < kSignals; ++k) {
        in[k] = getInputBuffer(k + 2);
        out[k] = getOutputBuffer(k + 1);
    }
    for (std::uint32_t j = 0; j < frames; ++j) {
        // Events at or before frame j are applied before that frame is written, so a key change
        // takes effect from its own frame.
        while (next < count && events->getEvent(next).time <= j) {
            const int changed = midi_event::updateKeyState(keys, events->getEvent(next));
            if (changed == kHoldKey || changed == kResetKey)
                scale = keys[kHoldKey] != 0 ? kHeldScale : parameterScale();
            ++next;
        }
        // With scale 0.6, an input of 0.75 gives 0.15, and the rest point 0.5 gives 0.
        for (int k = 0; k < kSignals; ++k)
            out[k][j] = (in[k][j] - 0.5f) * scale;
    }
}

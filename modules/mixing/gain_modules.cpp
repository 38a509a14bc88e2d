#include "modules/mixing/gain_modules.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"
#include "parameters/direct_setup.h"
#include "platform/convert.h"

#include <cstring>

namespace {

constexpr float kUnbounded = kDirectUnbounded;

// A gain at rest on `value`, gliding over `steps` samples. Control thread.
void initGain(DirectSmoothParameter& parameter, std::int32_t id, const char* name, float value, std::int32_t steps)
{
    setUpDirectSmooth(parameter, id, name, 0.0f, kUnbounded, value, steps);
}

// max(0, x); a sum that is not a number is silence too.
float nonNegative(float x)
{
    return x > 0.0f ? x : 0.0f;
}

// Gain and modulation hold for the whole block.
bool isSteady(ModulatableParameter<DirectSmoothParameter>& gain)
{
    const ParameterSmoothValue& g = gain.smoother;
    const ParameterSmoothValue& m = gain.modulator.smoother;
    return g.current == g.target && (!gain.parameterSmoothed || m.current == m.target);
}

void scale(const float* in, float* out, std::uint32_t frames, float k)
{
    for (std::uint32_t i = 0; i < frames; ++i)
        out[i] = in[i] * k;
}

} // namespace

// --- ModulatedMonoGain ---

void ModulatedMonoGain::setUpGain(std::int32_t steps)
{
    initGain(gain, kGainId, "Gain", 1.0f, steps);
    addParameter(&gain, 0);
}

template <typename Factor>
void ModulatedMonoGain::scaleByGain(std::uint32_t frames, Factor factor)
{
    const float* in = getInputBuffer(1);
    float* out = getOutputBuffer(1);
    ParameterSmoothValue& g = gain.smoother;
    ParameterSmoothValue& m = gain.modulator.smoother;
    if (isSteady(gain)) {
        scale(in, out, frames, factor(g.current, m.current));
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        out[i] = factor(g.current, m.current) * in[i];
        g.tick();
        m.tick();
    }
}

// --- MonoGain ---

void MonoGain::initParameters(std::istream&)
{
    // 100 ms, the product taken in double precision.
    setUpGain(platform::saturatingCast<std::int32_t>(static_cast<double>(sampleRate) * 0.1));
}

void MonoGain::process(std::uint32_t frames)
{
    scaleByGain(frames, [](float g, float m) { return nonNegative(g + m); });
}

// --- PlainGain ---

void PlainGain::initParameters(std::istream&)
{
    // 10 ms by integer division.
    setUpGain(static_cast<std::int32_t>(sampleRate / 100));
}

void PlainGain::process(std::uint32_t frames)
{
    scaleByGain(frames, [this](float g, float m) { return limit_or_low(g * fast_exp2(m), gain.min, gain.max); });
}

// --- StereoGainVolumeCC7 ---

void StereoGainVolumeCC7::initParameters(std::istream&)
{
    // 1 ms, the product in single precision.
    volume.init(1.0f, platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * 0.001f));
    setUpDirect(active, kActiveId, "Active", 0.0f, 1.0f, 0.0f);
    setUpDirect(midiCC, kMidiCcId, "MidiCC", 0.0f, 127.0f, 7.0f);
    addParameter(&active, 0);
    addParameter(&midiCC, 0);
    setMidiInput(3);
}

void StereoGainVolumeCC7::process(std::uint32_t frames)
{
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    if (active.value == 0.0f) {
        std::memmove(outLeft, inLeft, sizeof(float) * frames);
        std::memmove(outRight, inRight, sizeof(float) * frames);
        return;
    }
    // Every controller of the block applies before any audio: a change glides from the block start.
    follow_volume_controllers(getMidiInput(3), frames, midiCC.value, volume);
    if (volume.isSteady()) {
        scale(inLeft, outLeft, frames, volume.current());
        scale(inRight, outRight, frames, volume.current());
        return;
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
        outLeft[i] = inLeft[i] * volume.current();
        outRight[i] = inRight[i] * volume.current();
        volume.advance();
    }
}

void StereoGainVolumeCC7::reset()
{
    StandardModule::reset();
    volume.snap();
}

// --- BrakkaStereoVolumeModule ---

void BrakkaStereoVolumeModule::initParameters(std::istream&)
{
    parameters_init({
        {gain, kGainId, 0.0f, 2.0f, 1.0f, static_cast<std::int32_t>(sampleRate / 1000), "gain", UnitGainDecibelOff},
    });
    gain.changed = true;
    addParameter(&gain, 0);
}

void BrakkaStereoVolumeModule::process(std::uint32_t frames)
{
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    // Read once: the audible gain moves in steps at block boundaries. It is held to the gain's 0..2:
    // the square law takes a panel value far outside the panel past a float.
    const float k = limit_or_low(gain.store.getValue(), 0.0f, 2.0f);
    for (std::uint32_t i = 0; i < frames; ++i) {
        outLeft[i] = inLeft[i] * k;
        outRight[i] = inRight[i] * k;
        advanceSmoothers();
    }
}

// --- StereoVolumeWithSideChain ---

void StereoVolumeWithSideChain::initParameters(std::istream&)
{
    // 10 ms, the product in single precision.
    const auto steps = platform::saturatingCast<std::int32_t>(static_cast<float>(sampleRate) * 0.01f);
    initGain(gain, kGainId, "Gain", 1.0f, steps);
    initGain(sideChainGain, kSideChainGainId, "SideChainGain", 1.0f, steps);
    addParameter(&gain, 0);
    addParameter(&sideChainGain, 0);
}

void StereoVolumeWithSideChain::process(std::uint32_t frames)
{
    const float* inLeft = getInputBuffer(1);
    const float* inRight = getInputBuffer(2);
    const float* sideLeft = getInputBuffer(3);
    const float* sideRight = getInputBuffer(4);
    float* outLeft = getOutputBuffer(1);
    float* outRight = getOutputBuffer(2);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float k = nonNegative(gain.smoother.current + gain.modulator.smoother.current);
        const float side = sideChainGain.smoother.current;
        outLeft[i] = (sideLeft[i] * side + inLeft[i]) * k;
        outRight[i] = (sideRight[i] * side + inRight[i]) * k;
        advanceSmoothers();
    }
}

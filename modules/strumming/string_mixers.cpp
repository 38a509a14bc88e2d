/*
 * Sums the string inputs, each through its own smoothed gain, then applies a cached output gain.
 * When dispatch has handed over a port list whose count matches the inputs, mix adds only strings
 * whose port is awake, runs each one's signal gate and snaps the ramps of sleeping strings.
 * Without such a list, every input is mixed.
 */
#include "modules/strumming/string_mixers.h"

#include "engine/dsp/limit.h"
#include "engine/parameter_table.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr float kMaxStringGain = 4.0f;
constexpr float kVolumeLimitDb = 20.0f;

void step(ParameterSmoothValue& ramp)
{
    ramp.tick();
}

} // namespace

void StringMixerBase::initParameters(std::istream&)
{
    // Ramps glide over a thousandth of the rate in samples, 48 at 48 kHz.
    const auto glide = static_cast<std::int32_t>(sampleRate / 1000);
    for (int i = 0; i < kStrings; ++i) {
        char name[20];
        std::snprintf(name, sizeof name, "String%dVolume", i + 1);
        stringVolume[i].init(kString1VolumeId + i, 0.0f, kMaxStringGain, 1.0f, glide, name, 11);
    }
    parameters_init({
        {outputVolume, kOutputVolumeId, -kVolumeLimitDb, kVolumeLimitDb, 0.0f, glide, "OutputVolume", UnitMidiValue},
    });
    for (auto& volume : stringVolume)
        addParameter(&volume, 0);
    addParameter(&outputVolume, 0);
    lastVolume_ = outputVolume.store.current;
    gain_ = 1.0f;
}

bool StringMixerBase::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityVoiceTimeSaver)
        return false;
    // The list is stored as given; mix checks its port count before using it.
    ports = va_arg(arguments, StringEventPortList*);
    return true;
}

float StringMixerBase::stringGain(int string) const
{
    return limit_or_low(stringVolume[string].store.current, 0.0f, kMaxStringGain);
}

// 10^(volume / 20), recomputed only when the volume moved.
float StringMixerBase::outputGain()
{
    const float volume = limit_or_low(outputVolume.store.current, -kVolumeLimitDb, kVolumeLimitDb);
    // 10^(volume/20): 6 dB gives about 1.995, and -20 dB gives 0.1.
    if (volume != lastVolume_ || gain_ == 0.0f) {
        lastVolume_ = volume;
        gain_ = static_cast<float>(std::pow(10.0, 0.05 * static_cast<double>(volume)));
    }
    return gain_;
}

void StringMixerBase::addString(float* out, const float* in, int string, std::uint32_t frames)
{
    ParameterSmoothValue& ramp = stringVolume[string].store;
    for (std::uint32_t j = 0; j < frames; ++j) {
        out[j] += in[j] * stringGain(string);
        step(ramp);
    }
}

void StringMixerBase::addPair(float* out, const float* a, const float* b, std::uint32_t frames)
{
    ParameterSmoothValue& ramp = stringVolume[kStrings - 1].store;
    for (std::uint32_t j = 0; j < frames; ++j) {
        // Both string-6 inputs share the gain of index 5.
        out[j] += (a[j] + b[j]) * stringGain(kStrings - 1);
        step(ramp);
    }
}

void StringMixerBase::gatePort(int port, const float* in, std::uint32_t frames)
{
    StringEventPort& p = ports->ports[port];
    // While an upstream link holds the port, the gate is not run, so the port cannot count down
    // and close under it.
    if (!p.upstream || p.upstream->count == 0)
        SignalGate(p.gate).process(in, static_cast<int>(frames));
}

void StringMixerBase::applyOutputVolume(float* out, std::uint32_t frames)
{
    ParameterSmoothValue& ramp = outputVolume.store;
    float g = outputGain();
    for (std::uint32_t j = 0; j < frames; ++j) {
        out[j] *= g;
        // The cached gain is refreshed only while the output volume is still gliding.
        if (ramp.current != ramp.target) {
            step(ramp);
            g = outputGain();
        }
    }
}

void StringMixerBase::snapAll()
{
    for (auto& volume : stringVolume)
        volume.store.snap();
    outputVolume.store.snap();
}

void StringMixerBase::mix(std::uint32_t frames, int inputs)
{
    float* out = getOutputBuffer(1);
    const float* in[7] = {};
    for (int k = 0; k < inputs; ++k)
        in[k] = getInputBuffer(k + 1);
    // Zeroed first because every path below adds into out; the inactive path returns with the
    // block silent.
    for (std::uint32_t j = 0; j < frames; ++j)
        out[j] = 0.0f;

    // A list with a different number of ports, such as six for the seven-input mixer, is ignored
    // and all inputs are mixed.
    const bool gated = ports && ports->ports && ports->count == inputs;
    if (!gated) {
        for (int k = 0; k < kStrings; ++k) {
            if (k == kStrings - 1 && inputs == 7)
                addPair(out, in[5], in[6], frames);
            else
                addString(out, in[k], k, frames);
        }
        applyOutputVolume(out, frames);
        return;
    }
    if (ports->active == 0) {
        snapAll();
        return;
    }
    const int single = inputs == 7 ? kStrings - 1 : kStrings;
    for (int k = 0; k < single; ++k) {
        if (ports->ports[k].gate.awake) {
            addString(out, in[k], k, frames);
            gatePort(k, in[k], frames);
        } else {
            // A sleeping string's gain jumps to its target, so the string starts at its set level
            // when its port opens.
            stringVolume[k].store.snap();
        }
    }
    if (inputs == 7) {
        const bool first = ports->ports[5].gate.awake;
        const bool second = ports->ports[6].gate.awake;
        if (first && second) {
            addPair(out, in[5], in[6], frames);
            gatePort(5, in[5], frames);
            gatePort(6, in[6], frames);
        } else if (first) {
            addString(out, in[5], 5, frames);
            gatePort(5, in[5], frames);
        } else if (second) {
            // Only the second string-6 input is open: it is mixed with index 5's gain but gated
            // through port 6.
            addString(out, in[6], 5, frames);
            gatePort(6, in[6], frames);
        } else {
            stringVolume[5].store.snap();
        }
    }
    applyOutputVolume(out, frames);
}

void StringMixerBase::reset()
{
    snapAll();
}

#pragma once
// What the record gains and the panner of this family share. `volume`, `knob` and `lin_gain` scale
// one channel by a ramped gain: their processing, single sample and reset are written here once,
// over a State that holds the ramp as `LinearRamp gain`. `lin_gain` and `panpot` read the same init
// line into a State with a `float sampleRate`.
//
// Inline, allocation-free; the threads are those of the callbacks named below.

#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "platform/text.h"

// Whether a one-channel gain adds the anti-denormal offset to its output (`volume` and `knob`) or
// outputs the bare product (`lin_gain`).
enum class GainOffset : bool { None, AntiDenormal };

template <GainOffset offset>
inline float gain_channel_sample(float gain, float x)
{
    if constexpr (offset == GainOffset::AntiDenormal)
        return gain * x + dsp::kAntiDenormalF;
    else
        return gain * x;
}

// Outlet 1 = inlet 1 x gain (plus the offset), the gain stepping before each sample. Audio thread,
// real-time safe.
template <typename State, GainOffset offset>
void gain_channel_process(module_record* record, int frames)
{
    LinearRamp& gain = module_state_as<State>(record)->gain;
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i) {
        gain.advance();
        out[i] = gain_channel_sample<offset>(gain.current, in[i]);
    }
}

// The same for one sample. Audio thread.
template <typename State, GainOffset offset>
void gain_channel_tick(module_record* record)
{
    LinearRamp& gain = module_state_as<State>(record)->gain;
    gain.advance();
    module_get_output_buffer(record, 1)[0] =
        gain_channel_sample<offset>(gain.current, module_get_input_buffer(record, 1)[0]);
}

// A reset ends the glide at its target. Control or audio thread between blocks.
template <typename State>
void gain_channel_reset(module_record* record)
{
    LinearRamp& gain = module_state_as<State>(record)->gain;
    gain.jumpTo(gain.target);
}

// Makes the record of `type` from an init line "%f %d %f %f %63s" (sample rate, block size
// (ignored), two figures, instance name), stores the rate in the State's `sampleRate` and answers
// the two figures; fields the line lacks read as 0 (the name as empty). Null on failure. Control
// thread.
template <typename State>
module_record* gain_record_from_line(const RecordType& type, const char* line, float& first, float& second)
{
    float rate = 0.0f;
    int block = 0;
    char name[64] = "";
    first = 0.0f;
    second = 0.0f;
    platform::scanC(line ? line : "", "%f %d %f %f %63s", &rate, &block, &first, &second, name);
    module_record* record = record_type_make<State>(type, name);
    if (record)
        module_state_as<State>(record)->sampleRate = rate;
    return record;
}

#include "modules/electric_piano/pm_noise.h"

#include "engine/dsp/constants.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"
#include "parameters/smooth_parameter.h"
#include "platform/random.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr std::int32_t kUpdatePeriod = 100;  // countdown reload: an update every 101 samples
// Maps the generator's 0..32767 onto 0..1.8, so that 0.9 - r * this is uniform in -0.9..0.9.
constexpr float kNoiseScale = 5.4933316e-5f;

struct NoiseState {
    float sampleRate = 0.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    ModulatableParameter<SmoothParameter_T<ExponentialDriver>> cutoff;
    std::int32_t countdown = 0;
    float c = 1.0f;  // filter input coefficient, 0..1
    float d = 0.0f;  // c - 1
    float y = 0.0f;  // last output
};

NoiseState& stateOf(module_record* record)
{
    return *module_state_as<NoiseState>(record);
}

// Coefficient of a cutoff fc: 2 pi fc / rate, at most 1 (a rate that is not positive, or any other
// value that is not a number below 1, gives 1: the unfiltered noise).
void setCoefficient(NoiseState& s, float fc)
{
    const float w = s.sampleRate > 0.0f ? fc * dsp::kTwoPiF / s.sampleRate : 1.0f;
    s.c = w < 1.0f ? w : 1.0f;
    s.d = s.c - 1.0f;
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    NoiseState& s = stateOf(record);
    float* out = module_get_output_buffer(record, 1);
    if (s.onOff.midiValueInt() == 0) {
        std::memset(out, 0, sizeof(float) * frames);
        return;
    }
    ParameterSmoothValue& cutoff = s.cutoff.store;
    ParameterSmoothValue& octaves = s.cutoff.modulator.smoother;
    for (int i = 0; i < frames; ++i) {
        if (s.countdown > 0) {
            --s.countdown;
        } else {
            cutoff.tick();
            octaves.tick();
            setCoefficient(s, cutoff.current * fast_exp2(octaves.current));
            s.countdown = kUpdatePeriod;
        }
        const auto r = static_cast<float>(platform::random15());
        s.y = (0.9f - r * kNoiseScale) * s.c - s.y * s.d;
        out[i] = s.y;
    }
}

// Audio thread between blocks, or control thread.
void reset(module_record* record)
{
    NoiseState& s = stateOf(record);
    s.cutoff.store.snap();
    s.countdown = 0;
    setCoefficient(s, s.cutoff.store.current);
    s.y = 0.0f;
}

// A cutoff change from a parameter proxy (reason 1) updates the coefficient at the next sample.
void notify(module_record* record, int parameter_id, int reason)
{
    if (parameter_id == pm_noise::kCutoffId && reason == kNotifyFromText)
        stateOf(record).countdown = 0;
}

constexpr RecordType kNoiseType{pm_noise::kTypeId, 0, 1, {.process = process, .reset = reset, .notify = notify}};

} // namespace

module_record* create_pm_noise(const char* line)
{
    NoiseState* state = nullptr;
    module_record* record = record_type_read(kNoiseType, line, state);
    if (!record)
        return nullptr;
    NoiseState& s = *state;
    module_add_parameter_table(record, {
        {s.onOff, pm_noise::kOnOffId, 0.0f, 1.0f, 0.0f, "on_off", UnitOnOff},
        {s.cutoff, pm_noise::kCutoffId, 20.0f, 22000.0f, 22000.0f, 40, "cutoff", UnitMidiValue},
    });
    setCoefficient(s, s.cutoff.store.current);
    s.y = 0.0f;
    return record;
}

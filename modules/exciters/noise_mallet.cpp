#include "modules/exciters/noise_mallet.h"

#include "engine/dsp/constants.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "modules/exciters/exciter_support.h"
#include "platform/random.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kTriggerThreshold = 0.1f;
constexpr float kRandomScale = 1.0f / 32768.0f;

// The random factor of every output sample, in [1, 2). Audio thread.
float noiseFactor()
{
    return static_cast<float>(platform::random15()) * kRandomScale + 1.0f;
}

void plainUpdate(NoiseMalletState& s)
{
    exciter_envelope_step(s, dsp::kAntiDenormalF);
}

// The corner of a strike: the stiffness shifted by input 2, in radians per sample.
float strikeCorner(const NoiseMalletState& s, float stiffnessMod)
{
    return dsp::kTwoPiF * s.cutoff * fast_exp2(s.mod1 * stiffnessMod - s.log2_rate);
}

// Block process. Audio thread; real-time safe. A forced strike replaces the first trigger sample
// in a local value only: input 1 belongs to another module and is never written.
void noise_mallet_process(module_record* record, int n)
{
    NoiseMalletState& s = *noise_mallet_state(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* stiffnessMod = module_get_input_buffer(record, 2);
    const float* strengthMod = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    const bool forced = s.force_trigger != 0;
    bool high = forced ? false : s.gate_high != 0;
    if (trigger && stiffnessMod && strengthMod && out) {
        for (int i = 0; i < n; ++i) {
            const float x = forced && i == 0 ? 1.0f : trigger[i];
            if (high) {
                if (x < kTriggerThreshold)
                    high = false;
                plainUpdate(s);
            } else if (x > kTriggerThreshold) {
                high = true;
                const float w = strikeCorner(s, stiffnessMod[i]);
                s.gain_a = std::sqrt(w) / (w + 1.0f);
                s.feedback_a = -1.0f / (w + 1.0f);
                const float amplitude = fast_exp2(strengthMod[i] * s.mod2);
                exciter_envelope_step(s, s.strength * s.gain_a * amplitude);
            } else {
                plainUpdate(s);
            }
            out[i] = noiseFactor() * s.stage2;
        }
    }
    s.gate_high = high ? 1 : 0;
    if (forced)
        s.force_trigger = 0;
}

// One sample over the first sample of each port: the same steps without the forced strike, with a
// strike of gain w/(w + 1) and a linear strength modulation. Audio thread; real-time safe.
void noise_mallet_tick(module_record* record)
{
    NoiseMalletState& s = *noise_mallet_state(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* stiffnessMod = module_get_input_buffer(record, 2);
    const float* strengthMod = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    if (!trigger || !stiffnessMod || !strengthMod || !out)
        return;
    const float x = trigger[0];
    if (s.gate_high) {
        if (x < kTriggerThreshold)
            s.gate_high = 0;
        plainUpdate(s);
    } else if (x > kTriggerThreshold) {
        s.gate_high = 1;
        const float w = strikeCorner(s, stiffnessMod[0]);
        s.gain_a = w / (w + 1.0f);
        s.feedback_a = -1.0f / (w + 1.0f);
        exciter_envelope_step(s, 10.0f * s.strength * (5.0f * s.mod2 * strengthMod[0] + 1.0f) * s.gain_a);
    } else {
        plainUpdate(s);
    }
    out[0] = noiseFactor() * s.stage2;
}

// Audio thread (events between blocks); real-time safe. Events of other kinds act as the value 0.
int noise_mallet_set_parameter(module_record* record, parameter_event* event)
{
    NoiseMalletState& s = *noise_mallet_state(record);
    float v = 0.0f;
    if (!exciter_event_value(event, v))
        return 0;
    switch (event->parameter_id) {
    case noise_mallet::kCutoffId:
        // 16·2^(2v/39) Hz: 16 Hz at 0, about 1.46 kHz at 127.
        s.cutoff = static_cast<float>(
            std::exp((static_cast<double>(v) * 0.6666667 * 0.07692307692307693 + 4.0) * 0.6931471824645996));
        break;
    case noise_mallet::kStrengthId: s.strength = v * 0.015625f; break;
    case noise_mallet::kForceTriggerId:
        if (v != 0.0f)
            s.force_trigger = 1;
        break;
    case noise_mallet::kMod1Id: s.mod1 = exciter_depth(v, 0.3333333333); break;
    case noise_mallet::kMod2Id: s.mod2 = exciter_depth(v, 0.3333333333); break;
    default: break;
    }
    return 0;
}

// Audio or control thread; real-time safe.
int noise_mallet_get_parameter(module_record* record, int id, parameter_event* out)
{
    const NoiseMalletState& s = *noise_mallet_state(record);
    if (!out)
        return 1;
    double m = 0.0;
    int answer = 0;
    switch (id) {
    case noise_mallet::kCutoffId: {
        const double steps = std::trunc((std::log(s.cutoff) * dsp::kLog2EF - 4.0f) * 13.0f);
        m = std::trunc(steps * 1.5);
        break;
    }
    case noise_mallet::kStrengthId: m = std::floor(64.0 * static_cast<double>(s.strength) + 0.5); break;
    case noise_mallet::kMod1Id: m = exciter_depth_midi(s.mod1); break;
    case noise_mallet::kMod2Id: m = exciter_depth_midi(s.mod2); break;
    default: answer = 1; break;
    }
    module_fill_int_event(record, id, module_midi_report(m), out);
    return answer;
}

constexpr exciter_text_field<NoiseMalletState> kTextFields[] = {
    {"cutoff", " cutoff       ", &NoiseMalletState::cutoff, kExciterStiffnessLow, kExciterStiffnessHigh},
    {"strength", " strength     ", &NoiseMalletState::strength, kExciterStrengthLow, kExciterStrengthHigh},
    {"mod1", " mod1         ", &NoiseMalletState::mod1, -kExciterDepthLimit, kExciterDepthLimit},
    {"mod2", " mod2         ", &NoiseMalletState::mod2, -kExciterDepthLimit, kExciterDepthLimit},
};

// Control thread.
int noise_mallet_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const NoiseMalletState& s = *noise_mallet_state(record);
    exciter_write_fields(s, output, prefix, kTextFields);
    return 0;
}

// Control thread. A loaded cutoff takes effect at the next strike.
int noise_mallet_load_parameters(module_record* record, std::istream& input)
{
    NoiseMalletState& s = *noise_mallet_state(record);
    exciter_load_fields(s, input, kTextFields);
    using namespace noise_mallet;
    module_report_parameters(record, {kCutoffId, kStrengthId, kMod1Id, kMod2Id});
    return 0;
}

// Control thread. A rate that is not positive is ignored.
void noise_mallet_set_sample_rate(module_record* record, int rate)
{
    NoiseMalletState& s = *noise_mallet_state(record);
    if (rate <= 0)
        return;
    s.sample_rate = static_cast<float>(rate);
    s.log2_rate = std::log2(s.sample_rate);
    exciter_envelope_rest(s);
}

// The reset: clears the strike and the stages and restores the resting corner. Audio thread
// between blocks, or control thread.
void noise_mallet_init_filters(module_record* record)
{
    NoiseMalletState& s = *noise_mallet_state(record);
    s.log2_rate = std::log(s.sample_rate) * dsp::kLog2EF;
    s.stage1 = s.stage2 = 0.0f;
    s.force_trigger = 0;
    s.gate_high = 0;
    exciter_envelope_rest(s);
}

constexpr RecordType kNoiseMalletType{noise_mallet::kTypeId, 3, 1,
    {.tick = noise_mallet_tick, .process = noise_mallet_process,
     .apply_parameter_event = noise_mallet_set_parameter,
     .write_parameters = noise_mallet_write_parameters,
     .read_parameters = noise_mallet_load_parameters,
     .get_parameter_event = noise_mallet_get_parameter,
     .set_sample_rate = noise_mallet_set_sample_rate, .reset = noise_mallet_init_filters}};

} // namespace

NoiseMalletState* noise_mallet_state(module_record* record)
{
    return module_state_as<NoiseMalletState>(record);
}

module_record* create_noise_mallet(const char* init)
{
    exciter_strike_line line;
    module_record* record = exciter_strike_new<NoiseMalletState>(kNoiseMalletType, init, line);
    if (!record)
        return nullptr;

    NoiseMalletState& s = *noise_mallet_state(record);
    s.sample_rate = line.sample_rate;
    s.cutoff = line.stiffness;
    s.strength = line.strength;
    s.mod1 = s.mod2 = 0.0f;
    s.force_trigger = 0;
    noise_mallet_init_filters(record);
    return record;
}

#include "modules/modal/mallet.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace mallet;

constexpr float kTriggerThreshold = 0.1f;
// The ranges of the init text's stiffness (Hz) and strength.
constexpr float kLowestStiffness = 1.0f;
constexpr float kHighestStiffness = 20000.0f;
constexpr float kHighestStrength = 2.0f;

// The exciter stores every stage as y = gain·x − feedback·y_prev with feedback = −1/(1 + w).
struct StageCoefficients {
    float gain;
    float feedback;
};

StageCoefficients onePole(float w)
{
    return {w / (w + 1.0f), -1.0f / (w + 1.0f)};
}

void setRate(MalletState& s, float rate)
{
    s.sample_rate = rate;
    s.log2_rate = std::log(rate) * dsp::kLog2EF;
}

// Stage 1 takes `input`; stages 2 to 4 follow. Audio thread.
float runStages(MalletState& s, float input)
{
    s.stage1 = input - s.feedback_a * s.stage1;
    s.stage2 = s.gain_a * s.stage1 - s.feedback_a * s.stage2;
    s.stage3 = s.gain_b * s.stage2 - s.feedback_b * s.stage3;
    s.stage4 = s.gain_b * s.stage3 - s.feedback_b * s.stage4;
    return s.stage4;
}

// The impulse: coefficients from the stiffness and its modulations at this sample, then the
// strength into stage 1. Audio thread.
float strike(MalletState& s, float mod1Input, float mod2Input, float mod3Input)
{
    const float f = fast_exp2(s.mod1 * mod1Input - s.mod2 * mod2Input - s.log2_rate);
    const float w = dsp::kTwoPiF * s.cutoff * f;
    s.gain_a = std::sqrt(w) / (w + 1.0f);
    s.feedback_a = -1.0f / (w + 1.0f);
    s.gain_b = 27.0f * w / (27.0f * w + 1.0f);
    s.feedback_b = -1.0f / (27.0f * w + 1.0f);
    const float amplitude = fast_exp2(mod3Input * s.mod3);
    s.waiting = 0;
    return runStages(s, amplitude * (s.strength * s.gain_a));
}

// Block process. Audio thread; real-time safe. A forced trigger replaces the first trigger sample
// in a local value only: input 1 is another module's output (or the graph's shared silence) and is
// never written.
void mallet_process(module_record* record, int n)
{
    MalletState& s = *mallet_state(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* mod1 = module_get_input_buffer(record, 2);
    const float* mod2 = module_get_input_buffer(record, 3);
    const float* mod3 = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    const bool forced = s.force_trigger != 0;
    bool high = forced ? false : s.gate_high != 0;
    if (trigger && mod1 && mod2 && mod3 && out) {
        for (int i = 0; i < n; ++i) {
            const float x = forced && i == 0 ? 1.0f : trigger[i];
            bool triggered = false;
            bool strikeNow = false;
            if (high) {
                if (x < kTriggerThreshold)
                    high = false;
            } else if (x > kTriggerThreshold) {
                triggered = true;
                high = true;
                const int delay = platform::saturatingCast<int>(static_cast<float>(s.delay_base) / fast_exp2(mod1[i]));
                s.countdown = delay - 1;
                if (delay <= 0)
                    strikeNow = true;
                else
                    s.waiting = 1;
            }
            if (!triggered && s.waiting) {
                const int left = s.countdown;
                s.countdown = left - 1;
                strikeNow = left <= 0;
            }
            out[i] = strikeNow ? strike(s, mod1[i], mod2[i], mod3[i]) : runStages(s, dsp::kAntiDenormalF);
        }
    }
    s.gate_high = high ? 1 : 0;
    if (forced)
        s.force_trigger = 0;
}

// The tick does nothing: the mallet runs only in blocks.
void mallet_tick(module_record*) {}

float quadraticMod(float v)
{
    return v == 64.0f ? 1.0f : v * v * 0.00024800049f;
}

float exponentialMod(float v)
{
    return static_cast<float>((std::exp(static_cast<double>(v) * 0.02166084939) - 1.0) * 0.3333333333);
}

// Audio thread (parameter events between blocks); real-time safe.
int mallet_set_parameter(module_record* record, parameter_event* event)
{
    MalletState& s = *mallet_state(record);
    if (!event)
        return 0;
    float v = 0.0f;
    parameter_event_midi(event, v);  // events of other kinds act as 0
    // Positions are held to the panel: the stiffness and the depths are exponentials or squares of
    // the position, which one far outside the panel takes past a float.
    if (event->parameter_id != kForceTriggerId)
        v = module_panel_range(v);
    const float mod = s.quadratic_mods ? quadraticMod(v) : exponentialMod(v);
    switch (event->parameter_id) {
    case kCutoffId: s.cutoff = 10.0f * fast_exp2(v * 0.075342625f); break;
    case kStrengthId: s.strength = v * 0.0078125f + 0.015625f; break;
    case kForceTriggerId:
        if (v != 0.0f)
            s.force_trigger = 1;
        break;
    case kMod1Id: s.mod1 = mod; break;
    case kMod2Id: s.mod2 = mod; break;
    case kMod3Id: s.mod3 = mod; break;
    default: break;
    }
    return 0;
}

double modMidi(const MalletState& s, float value)
{
    if (s.quadratic_mods)
        return value == 1.0f ? 64.0 : std::min(127.0f, std::sqrt(value) * 63.5f);
    return std::log(static_cast<double>(value) * 3.0000000003 + 1.0) * 46.16624131377149;
}

// Audio or control thread; real-time safe.
int mallet_get_parameter(module_record* record, int id, parameter_event* out)
{
    const MalletState& s = *mallet_state(record);
    if (!out)
        return 1;
    double m = 0.0;
    int answer = 0;
    switch (id) {
    case kCutoffId: m = std::log(0.1f * s.cutoff) * 19.148457f + 0.5f; break;
    case kStrengthId: m = std::floor((static_cast<double>(s.strength) - 0.015625) * 128.0 + 0.5); break;
    case kMod1Id: m = modMidi(s, s.mod1); break;
    case kMod2Id: m = modMidi(s, s.mod2); break;
    case kMod3Id: m = modMidi(s, s.mod3); break;
    default: answer = 1; break;
    }
    module_fill_int_event(record, id, module_midi_report(m), out);
    return answer;
}

struct NamedField {
    const char* name;
    const char* label;  // 14 characters: a blank, the name, blanks
    float MalletState::*field;
};

constexpr NamedField kTextFields[] = {
    {"cutoff", " cutoff       ", &MalletState::cutoff},
    {"strength", " strength     ", &MalletState::strength},
    {"mod1", " mod1         ", &MalletState::mod1},
    {"mod2", " mod2         ", &MalletState::mod2},
    {"mod3", " mod3         ", &MalletState::mod3},
};

// Control thread.
int mallet_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const MalletState& s = *mallet_state(record);
    for (const NamedField& f : kTextFields)
        module_write_parameter_line(output, prefix, f.label, static_cast<double>(s.*f.field),
                                    ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. A loaded cutoff takes effect at the next strike.
int mallet_load_parameters(module_record* record, std::istream& input)
{
    MalletState& s = *mallet_state(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value))
        for (const NamedField& f : kTextFields)
            if (std::strcmp(name.text, f.name) == 0)
                s.*f.field = static_cast<float>(platform::parseDouble(value.text));
    module_report_parameters(record, {kCutoffId, kStrengthId, kMod1Id, kMod2Id, kMod3Id});
    return 0;
}

// Control thread. A rate that is not positive is ignored (it would make log2 and the stage
// coefficients meaningless).
void mallet_set_sample_rate(module_record* record, int rate)
{
    MalletState& s = *mallet_state(record);
    if (rate <= 0)
        return;
    s.sample_rate = static_cast<float>(rate);
    s.log2_rate = std::log2(s.sample_rate);
    const StageCoefficients a = onePole(dsp::kTwoPiF * s.cutoff / s.sample_rate);
    s.gain_a = a.gain;
    s.feedback_a = a.feedback;
}

constexpr RecordType kMalletType{mallet::kTypeId, 4, 1,
    {.tick = mallet_tick, .process = mallet_process, .apply_parameter_event = mallet_set_parameter,
     .write_parameters = mallet_write_parameters, .read_parameters = mallet_load_parameters,
     .get_parameter_event = mallet_get_parameter, .set_sample_rate = mallet_set_sample_rate,
     .reset = mallet_init_filters}};

} // namespace

MalletState* mallet_state(module_record* record)
{
    return module_state_as<MalletState>(record);
}

void mallet_init_filters(module_record* record)
{
    MalletState& s = *mallet_state(record);
    setRate(s, s.sample_rate);
    s.stage1 = s.stage2 = s.stage3 = s.stage4 = 0.0f;
    s.force_trigger = 0;
    s.gate_high = 0;
    s.waiting = 0;
    s.delay_base = 111;
    s.countdown = 111;
    const float w0 = dsp::kTwoPiF * s.cutoff / s.sample_rate;
    const StageCoefficients a = onePole(w0);
    const StageCoefficients b = onePole(7.0f * w0);
    s.gain_a = a.gain;
    s.feedback_a = a.feedback;
    s.gain_b = b.gain;
    s.feedback_b = b.feedback;
}

module_record* newMalletModule(const char* init, int quadratic)
{
    float rate = 0.0f;
    int blockSize = 0;
    float cutoff = 0.0f;
    float strength = 0.0f;
    char name[64] = "";
    if (platform::scanC(init ? init : "", "%f %d %f %f %63s", &rate, &blockSize, &cutoff, &strength, name) < 4 ||
        !(rate > 0.0f) || !std::isfinite(rate))
        return nullptr;
    module_record* record = record_type_make<MalletState>(kMalletType, name);
    if (!record)
        return nullptr;

    MalletState& s = *mallet_state(record);
    s.sample_rate = rate;
    // A number in the text that is not finite is no setting: as if the text gave 0. Stiffness and
    // strength are held to their ranges (a stiffness at or below 0 has no filter: its square root
    // is no number).
    s.cutoff = std::clamp(dsp::finite_or(cutoff, 0.0f), kLowestStiffness, kHighestStiffness);
    s.strength = std::clamp(dsp::finite_or(strength, 0.0f), 0.0f, kHighestStrength);
    s.quadratic_mods = quadratic ? 1 : 0;
    s.mod1 = s.mod2 = s.mod3 = 0.0f;
    s.force_trigger = 0;
    mallet_init_filters(record);
    return record;
}

module_record* create_mallet(const char* init)
{
    return newMalletModule(init, 0);
}

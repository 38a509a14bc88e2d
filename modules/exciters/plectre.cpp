#include "modules/exciters/plectre.h"

#include "engine/dsp/constants.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "modules/exciters/exciter_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr float kTriggerThreshold = 0.1f;

enum PluckState : std::int32_t { kIdle = 0, kPushing = 1, kReleased = 2 };

// The slowest push reaches 80 % of its target within half a second: a rate of at least ln 5 per half
// second's samples. The slowest stiffness of the panel (1) pushes faster than that at any rate up to
// 96 kHz; only modulation far down reaches it.
constexpr float kSlowestPushRate = 1.609438f / 0.5f;
// The fastest push, per sample. Above 2 each step overshoots the target by more than the last (the
// force is target + (1 − rate)^n·(its start − target)), and a pluck that starts in the sample after
// another, from that one's force, multiplies it: triggers in quick succession with the stiffness
// modulated far up ran the force up past 1e15.
constexpr float kFastestRate = 2.0f;

// One step towards the target: force ← force + rate·(target − force).
float push(PlectreState& s)
{
    s.force = s.rate * s.target - s.rate_m1 * s.force;
    return s.force;
}

// Block process. Audio thread; real-time safe. A forced pluck replaces the first trigger sample
// in a local value only: input 1 belongs to another module and is never written.
void plectre_process(module_record* record, int n)
{
    PlectreState& s = *plectre_state(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* stiffnessMod = module_get_input_buffer(record, 2);
    const float* inverseMod = module_get_input_buffer(record, 3);
    const float* strengthMod = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    const bool forced = s.force_trigger != 0;
    std::int32_t state = forced ? kIdle : s.pluck_state;
    if (trigger && stiffnessMod && inverseMod && strengthMod && out) {
        for (int i = 0; i < n; ++i) {
            const float x = forced && i == 0 ? 1.0f : trigger[i];
            switch (state) {
            case kIdle:
                if (x > kTriggerThreshold && s.strength > 0.0f) {
                    const float exponent = s.mod1 * stiffnessMod[i] - s.mod2 * inverseMod[i];
                    const float growth = static_cast<float>(std::exp(static_cast<double>(exponent)));
                    // A rate far below the slowest push leaves the push stuck short of 80 % of
                    // the target (rate − 1 rounds to −1, and the force settles where the rounding
                    // puts it): the pick would never let go, or only after many seconds.
                    s.rate = std::min(std::max(growth * (4.5323615f * s.cutoff) / s.sample_rate,
                                               kSlowestPushRate / s.sample_rate),
                                      kFastestRate);
                    s.target = (5.0f * s.mod3 * strengthMod[i] + 1.0f) * s.strength;
                    s.rate_m1 = s.rate - 1.0f;
                    out[i] = push(s);
                    state = kPushing;
                } else {
                    out[i] = 0.0f;
                    s.force = 0.0f;
                }
                break;
            case kPushing:
                out[i] = push(s);
                // A push towards no force or a negative one ends here as well: its force never
                // rises past 80 % of the target (from a rate of 0.8 on it goes straight below
                // that), and the pick would hold the string for good.
                if (!(s.target > 0.0f) || static_cast<double>(s.force) > 0.8 * static_cast<double>(s.target))
                    state = x > kTriggerThreshold ? kReleased : kIdle;
                break;
            default:
                out[i] = 0.0f;
                s.force = 0.0f;
                if (x < kTriggerThreshold)
                    state = kIdle;
                break;
            }
        }
    }
    s.pluck_state = state;
    if (forced)
        s.force_trigger = 0;
}

// Audio thread (events between blocks); real-time safe. Events of other kinds carry no panel
// value and are ignored.
int plectre_set_parameter(module_record* record, parameter_event* event)
{
    PlectreState& s = *plectre_state(record);
    float v = 0.0f;
    if (!exciter_event_panel(event, v))
        return 0;
    switch (event->parameter_id) {
    case kPlectreCutoffId:
        // 8·2^(v/13) Hz halved; 1 Hz at the bottom of the panel.
        s.cutoff = v > 0.1f ? 0.5f * static_cast<float>(std::exp((static_cast<double>(v) * 0.07692307692307693 + 4.0) *
                                                                  0.6931471824645996))
                            : 1.0f;
        break;
    case kPlectreStrengthId: s.strength = v * 0.015625f; break;
    case kPlectrePluckId: s.force_trigger = 1; break;
    case kPlectreMod1Id: s.mod1 = exciter_depth(v, 0.3333333333); break;
    case kPlectreMod2Id: s.mod2 = exciter_depth(v, 0.3333333333); break;
    case kPlectreMod3Id: s.mod3 = exciter_depth(v, 0.9999999999); break;
    default: break;
    }
    return 0;
}

// Audio or control thread; real-time safe. For numbers without a panel value the answer is 1 and
// the value is left as it was.
int plectre_get_parameter(module_record* record, int id, parameter_event* out)
{
    const PlectreState& s = *plectre_state(record);
    if (!out)
        return 1;
    double m = 0.0;
    switch (id) {
    case kPlectreCutoffId: m = (static_cast<double>(std::log(2.0f * s.cutoff) * dsp::kLog2EF) - 4.0) * 13.0; break;
    case kPlectreStrengthId: m = 64.0 * static_cast<double>(s.strength); break;
    case kPlectreMod1Id: m = exciter_depth_midi(s.mod1) + 0.5; break;
    case kPlectreMod2Id: m = exciter_depth_midi(s.mod2) + 0.5; break;
    case kPlectreMod3Id: m = exciter_depth_midi(0.33333334f * s.mod3) + 0.5; break;
    default: {
        const std::int32_t kept = out->midi_value;
        module_fill_int_event(record, id, kept, out);
        return 1;
    }
    }
    module_fill_int_event(record, id, module_midi_report(m), out);
    return 0;
}

constexpr exciter_text_field<PlectreState> kTextFields[] = {
    {"cutoff", " cutoff       ", &PlectreState::cutoff, kExciterStiffnessLow, kExciterStiffnessHigh},
    {"strength", " strength     ", &PlectreState::strength, kExciterStrengthLow, kExciterStrengthHigh},
    {"mod1", " mod1         ", &PlectreState::mod1, -kExciterDepthLimit, kExciterDepthLimit},
    {"mod2", " mod2         ", &PlectreState::mod2, -kExciterDepthLimit, kExciterDepthLimit},
    {"mod3", " mod3         ", &PlectreState::mod3, -kExciterDepthLimit, kExciterDepthLimit},
};

// Control thread.
int plectre_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const PlectreState& s = *plectre_state(record);
    exciter_write_fields(s, output, prefix, kTextFields);
    return 0;
}

// Control thread.
int plectre_load_parameters(module_record* record, std::istream& input)
{
    PlectreState& s = *plectre_state(record);
    exciter_load_fields(s, input, kTextFields);
    module_report_parameters(record, {1, 2, 4, 5, 6});
    return 0;
}

// Control thread. The rate is only stored: the next pluck uses it. A rate that is not positive is
// ignored (the pluck's rate would divide by it).
void plectre_set_sample_rate(module_record* record, int rate)
{
    if (rate > 0)
        plectre_state(record)->sample_rate = static_cast<float>(rate);
}

constexpr RecordType kPlectreType{plectre::kTypeId, 4, 1,
    {.process = plectre_process, .apply_parameter_event = plectre_set_parameter,
     .write_parameters = plectre_write_parameters, .read_parameters = plectre_load_parameters,
     .get_parameter_event = plectre_get_parameter, .set_sample_rate = plectre_set_sample_rate}};

} // namespace

PlectreState* plectre_state(module_record* record)
{
    return module_state_as<PlectreState>(record);
}

module_record* create_plectre(const char* init)
{
    exciter_strike_line line;
    module_record* record = exciter_strike_new<PlectreState>(kPlectreType, init, line);
    if (!record)
        return nullptr;

    PlectreState& s = *plectre_state(record);
    s.sample_rate = line.sample_rate;
    s.cutoff = line.stiffness;
    s.strength = line.strength;
    s.mod1 = s.mod2 = s.mod3 = 0.0f;
    s.force_trigger = 0;
    s.pluck_state = kIdle;
    s.force = 0.0f;
    s.rate = dsp::kTwoPiF * s.cutoff / s.sample_rate;
    s.rate_m1 = s.rate - 1.0f;
    return record;
}

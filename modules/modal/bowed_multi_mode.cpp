#include "modules/modal/bowed_multi_mode.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/modal/modal_bank.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace bowed_multi_mode;

constexpr float kNoiseScale = 3.0518509e-05f;  // 1/32767
constexpr float kForceScale = 0.08f;

struct BowedMultiModeState {
    ModalBank bank;
    // Friction strength and the scale of the bow velocity input. They start where a bowed body
    // speaks (force 64 and velocity 10 as MIDI values): at 0 a body made and bowed with nothing
    // more set stayed silent. A loaded text sets both.
    float bow_force = 300.0f;
    float bow_velocity = 0.055555557f;
    float bow_noise = 0.0f;     // strength of the friction noise
    float relative_velocity = 0.0f;  // bow less body velocity at the previous sample
    float force_prev1 = 0.0f;
    float force_prev2 = 0.0f;
};

BowedMultiModeState& stateOf(module_record* record)
{
    return *module_state_as<BowedMultiModeState>(record);
}

// The largest velocity of the body at the bow: some ten times what the fastest bow (velocity 127
// times an input of 1, about 0.7) gives it; the output, at most 1.99 times this at the largest
// amplitude, stays within +24 dBFS.
constexpr float kLargestBodyVelocity = 7.9f;

// Friction with the block's scales already applied. Audio thread.
inline float friction(float dv, float w, float r, float forceScale, float noiseScale)
{
    return (r * (w * noiseScale) + forceScale * w / (dv * dv + 0.0016f)) * dv;
}

// The relative velocity x that solves x + g·(a + c/(x² + e))·x = z, e = 0.0016: the friction
// (a + c/(x² + e))·x of noise a and strength c meeting a body whose velocity grows by g per unit
// of force, for a bow less the body's carried velocity of z. Times (x² + e) it is the cubic
// (1 + g·a)·x³ − z·x² + ((1 + g·a)·e + g·c)·x − z·e = 0. Where a strong friction gives it three
// roots (the body may stick to the bow or slip under it), the one nearest `previous` is taken: the
// bow keeps its grip while it can and slips once the grip is gone, and back. A leading term too
// small to divide by gives the relative velocity without the body's answer, z. Any thread.
double frictionJunction(double z, double g, double a, double c, double previous)
{
    constexpr double e = 0.0016;
    const double lead = 1.0 + g * a;
    if (!(std::fabs(lead) > 1e-9))
        return z;
    const double b2 = -z / lead;
    const double b1 = e + g * c / lead;
    const double b0 = -z * e / lead;
    // x = y − b2/3 gives y³ + p·y + q = 0.
    const double shift = b2 / 3.0;
    const double p = b1 - b2 * shift;
    const double q = (2.0 * shift * shift - b1) * shift + b0;
    const double half = 0.5 * q;
    const double third = p / 3.0;
    const double discriminant = half * half + third * third * third;
    double x;
    if (discriminant >= 0.0) {
        const double root = std::sqrt(discriminant);
        x = std::cbrt(-half + root) + std::cbrt(-half - root) - shift;
    } else {
        // Three real roots (p < 0 here).
        const double m = 2.0 * std::sqrt(-third);
        const double angle = std::acos(std::clamp(3.0 * q / (p * m), -1.0, 1.0)) / 3.0;
        x = m * std::cos(angle) - shift;
        for (int k = 1; k < 3; ++k) {
            const double candidate = m * std::cos(angle - 2.0943951023931957 * k) - shift;
            if (std::fabs(candidate - previous) < std::fabs(x - previous))
                x = candidate;
        }
    }
    // Two Newton steps on the cubic take off what the closed form loses to rounding.
    for (int k = 0; k < 2; ++k) {
        const double value = ((x + b2) * x + b1) * x + b0;
        const double slope = (3.0 * x + 2.0 * b2) * x + b1;
        if (!(std::fabs(slope) > 0.0))
            break;
        const double next = x - value / slope;
        if (!std::isfinite(next))
            break;
        x = next;
    }
    return x;
}

// Block process. Audio thread; real-time safe (one draw of the engine's generator per sample).
void bowed_multi_mode_process(module_record* record, int frames)
{
    BowedMultiModeState& s = stateOf(record);
    ModalBank& bank = s.bank;
    const float* velocity = module_get_input_buffer(record, 1);
    const float* pressure = module_get_input_buffer(record, 2);
    const float* control = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    if (!velocity || !pressure || !control || !out)
        return;
    const float forceScale = s.bow_force * kForceScale;
    const float noiseScale = s.bow_noise * kNoiseScale;
    for (int n = 0; n < frames; ++n) {
        const float c = control[n] * bank.modulation;
        if (modal_bank_update_due(bank, c)) {
            bank.update_pending = 0;
            modal_bank_update(bank, c, 1.0f, true);
        }
        // The body's velocity this sample is what its modes carry on with (their last outputs and
        // the force of two samples ago) plus a gain times this sample's force. The friction and the
        // body meet at this sample: the relative velocity solves dv = bow − (carried + gain·F(dv)).
        double carried = 0.0;
        double gain = 0.0;
        {
            const float* b = bank.mode_b.data();
            const float* a1 = bank.mode_a1.data();
            const float* a2 = bank.mode_a2.data();
            const float* y1 = bank.mode_y1.data();
            const float* y2 = bank.mode_y2.data();
            for (std::int32_t i = 0; i < bank.active_modes; ++i) {
                carried -= static_cast<double>(b[i]) * s.force_prev2 + static_cast<double>(a1[i]) * y1[i] +
                           static_cast<double>(a2[i]) * y2[i];
                gain += b[i];
            }
        }
        const float w = pressure[n];
        const float r = static_cast<float>(platform::random15());
        const double bow = static_cast<double>(s.bow_velocity * velocity[n]);
        const float dv = static_cast<float>(
            frictionJunction(bow - carried, gain, static_cast<double>(r * (w * noiseScale)),
                             static_cast<double>(forceScale * w), static_cast<double>(s.relative_velocity)));
        const float f = friction(dv, w, r, forceScale, noiseScale);
        float sum = modal_bank_run(bank, f - s.force_prev2);
        float force = f;
        if (!(std::fabs(sum) <= kLargestBodyVelocity)) {
            // A body driven past any velocity a bow gives (an input far beyond a bow's) starts
            // again from rest.
            std::fill(bank.mode_y1.begin(), bank.mode_y1.end(), 0.0f);
            std::fill(bank.mode_y2.begin(), bank.mode_y2.end(), 0.0f);
            sum = 0.0f;
            force = 0.0f;
            s.force_prev1 = 0.0f;
        }
        if (std::isfinite(dv))
            s.relative_velocity = dv;
        out[n] = bank.amplitude * sum;
        s.force_prev2 = s.force_prev1;
        s.force_prev1 = force;
    }
    bank.update_pending = 0;
}

// The bowed module makes sound only in blocks.
void bowed_multi_mode_tick(module_record*) {}

struct BowField {
    int id;
    const char* name;
    float BowedMultiModeState::*field;
};

constexpr BowField kBowFields[] = {
    {kForceId, "force", &BowedMultiModeState::bow_force},
    {kVelocityId, "velocity", &BowedMultiModeState::bow_velocity},
    {kNoiseId, "noise", &BowedMultiModeState::bow_noise},
};

bool bankFieldOf(int id, ModalField& field)
{
    switch (id) {
    case kAmplitudeId: field = ModalField::Amplitude; return true;
    case kDampingId: field = ModalField::Damping; return true;
    case kDampFreqId: field = ModalField::DampFreq; return true;
    case kModulationId: field = ModalField::Modulation; return true;
    case kAmpFreqId: field = ModalField::AmpFreq; return true;
    case kFreqDevId: field = ModalField::FreqDev; return true;
    default: return false;
    }
}

// Audio thread (between blocks); real-time safe.
int bowed_multi_mode_set_parameter(module_record* record, parameter_event* event)
{
    BowedMultiModeState& s = stateOf(record);
    if (!event)
        return 0;
    const float v = modal_event_value(event);
    ModalField field;
    if (bankFieldOf(event->parameter_id, field))
        modal_bank_set(s.bank, field, v);
    else if (event->parameter_id == kForceId)
        s.bow_force = v * 4.6875f;
    else if (event->parameter_id == kVelocityId)
        s.bow_velocity = v * 0.0055555557f;
    else if (event->parameter_id == kNoiseId)
        s.bow_noise = v * 4.6875f;
    return 0;
}

// Audio or control thread; real-time safe.
int bowed_multi_mode_get_parameter(module_record* record, int id, parameter_event* out)
{
    const BowedMultiModeState& s = stateOf(record);
    if (!out)
        return 1;
    ModalField field;
    double m = 0.0;
    int answer = 0;
    if (bankFieldOf(id, field))
        m = modal_bank_report(s.bank, field);
    else if (id == kForceId)
        m = 0.21333334f * s.bow_force + 0.5f;
    else if (id == kVelocityId)
        m = 180.0f * s.bow_velocity + 0.5f;
    else if (id == kNoiseId)
        m = 0.21333334f * s.bow_noise + 0.5f;
    else
        answer = 1;
    module_fill_int_event(record, id, module_midi_report(m), out);
    return answer;
}

// Control thread.
int bowed_multi_mode_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const BowedMultiModeState& s = stateOf(record);
    const ModalBank& b = s.bank;
    const ParameterLine lines[] = {
        {" damping      ", modal_bank_first_decay(b)}, {" damp_freq    ", b.damp_freq},
        {" amp_freq     ", b.amp_freq},                 {" amplitude    ", b.amplitude},
        {" modulation   ", b.modulation},               {" freq_dev     ", b.freq_dev},
        {" force        ", s.bow_force},                {" velocity     ", s.bow_velocity},
        {" noise        ", s.bow_noise},
    };
    module_write_parameter_lines(output, prefix, lines, ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. Unlike multi_mode, a block without "amp_freq" leaves it as it was.
int bowed_multi_mode_load_parameters(module_record* record, std::istream& input)
{
    BowedMultiModeState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        const double x = platform::parseDouble(value.text);
        if (modal_bank_load(s.bank, name.text, x))
            continue;
        for (const BowField& f : kBowFields)
            if (std::strcmp(name.text, f.name) == 0 && std::isfinite(x))
                s.*f.field = modal_text_value(x);
    }
    module_report_parameters(record, {kDampingId, kDampFreqId, kAmpFreqId, kAmplitudeId, kModulationId, kForceId,
                                      kVelocityId, kNoiseId});
    return 0;
}

// Control thread.
void bowed_multi_mode_set_sample_rate(module_record* record, int rate)
{
    modal_bank_set_sample_rate(stateOf(record).bank, rate);
}

constexpr RecordType kBowedMultiModeType{bowed_multi_mode::kTypeId, 3, 1,
    {.tick = bowed_multi_mode_tick, .process = bowed_multi_mode_process,
     .apply_parameter_event = bowed_multi_mode_set_parameter, .write_parameters = bowed_multi_mode_write_parameters,
     .read_parameters = bowed_multi_mode_load_parameters, .get_parameter_event = bowed_multi_mode_get_parameter,
     .set_sample_rate = bowed_multi_mode_set_sample_rate}};

} // namespace

float bowed_friction(float dv, float w, float r, float force, float noise)
{
    return friction(dv, w, r, force * kForceScale, noise * kNoiseScale);
}

module_record* create_bowed_multi_mode(const char* init)
{
    ModalInit line;
    const ModeSetPtr set = modal_read_init(kBowedMultiModeType.typeId, init, line);
    if (!set)
        return nullptr;
    module_record* record = record_type_make<BowedMultiModeState>(kBowedMultiModeType, line.instance_name);
    if (!record) {
        engine_message_format("bowed_multi_mode: out of memory");
        return nullptr;
    }
    BowedMultiModeState& s = stateOf(record);
    if (!modal_bank_build(s.bank, *set, line, true)) {
        module_free_tree(record);
        engine_message_format("bowed_multi_mode: out of memory");
        return nullptr;
    }
    // The coefficients are computed on the first sample: with a steady pitch control and no
    // parameter change the bank would otherwise never be tuned and the body never sound.
    s.bank.update_pending = 1;
    return record;
}

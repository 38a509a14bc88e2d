#include "modules/modal/modal_bank.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/ringing.h"
#include "engine/fast_math.h"
#include "engine/module.h"
#include "engine/record_module.h"
#include "modules/modal/matrix.h"
#include "modules/modal/mode_set_handles.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr float kThird = 1.0f / 3.0f;
constexpr const char* kTraceSource = "../modules/modal/bowed_multi_mode";

// The exponential mapping of the modulation depth and of freq_dev, and its inverse.
float exponentialOf(float v)
{
    return static_cast<float>((std::exp(static_cast<double>(v) * 0.02166084939) - 1.0) * 0.3333333333);
}

double exponentialReport(float value)
{
    return std::log(static_cast<double>(value) * 3.0000000003 + 1.0) * 46.16624131377149;
}

void setDamping(ModalBank& bank, float decay)
{
    for (std::int32_t i = 0; i < bank.mode_count; ++i) {
        bank.mode_decay[i] = decay;
        bank.mode_decay_rate[i] = decay / bank.sample_rate;
    }
    bank.update_pending = 1;
}

} // namespace

ModeSetPtr modal_read_init(const char* type, const char* line, ModalInit& out)
{
    char handle[64] = "";
    int unused = 0;
    char word[64] = "";
    const int read = platform::scanC(line ? line : "", "%f %d %d %63s %d %d %d %63s %63s", &out.sample_rate,
                                     &out.block_size, &out.max_modes, handle, &out.excitation_point,
                                     &out.pickup_point, &unused, out.instance_name, word);
    if (read < 7) {
        engine_message_format("%s: cannot read the init line \"%s\" (rate, block size, modes, mode set, "
                              "excitation point, pickup point, 0, name)",
                              type, line ? line : "");
        return nullptr;
    }
    if (!(out.sample_rate > 0.0f) || !std::isfinite(out.sample_rate)) {
        engine_message_format("%s: the sample rate must be above 0 in \"%s\"", type, line);
        return nullptr;
    }
    if (out.max_modes < 1) {
        engine_message_format("%s: the number of modes must be at least 1 in \"%s\"", type, line);
        return nullptr;
    }
    ModeSetPtr set = mode_set_claim(handle);
    if (!set || set->n < 1)
        engine_message_format("%s: no mode set waits under \"%s\"", type, handle);
    return set;
}

bool modal_bank_build(ModalBank& bank, const mode_set& set, const ModalInit& init, bool trace)
{
    const std::int32_t n = set.n;
    bank.sample_rate = init.sample_rate;
    bank.excitation_point = std::clamp(init.excitation_point, 0, n - 1);
    bank.pickup_point = std::clamp(init.pickup_point, 0, n - 1);
    // At most n modes can be kept, whatever the line asks for.
    const std::size_t slots = static_cast<std::size_t>(std::min(init.max_modes, n));
    try {
        const ModalMatrix mass = matrixProject(set.shape_matrix, set.mass_matrix, n);
        const ModalMatrix stiffness = matrixProject(set.shape_matrix, set.stiffness_matrix, n);
        const ModalMatrix damping = matrixProject(set.shape_matrix, set.damping_matrix, n);
        for (std::vector<float>* array : {&bank.mode_decay_rate, &bank.mode_decay, &bank.mode_freq, &bank.mode_gain,
                                          &bank.mode_b, &bank.mode_a1, &bank.mode_a2, &bank.mode_y1, &bank.mode_y2})
            array->assign(slots, 0.0f);

        const double* excitation = &set.shape_matrix[static_cast<std::size_t>(bank.excitation_point) * n];
        const double* pickup = &set.shape_matrix[static_cast<std::size_t>(bank.pickup_point) * n];
        float peak = 0.0f;
        for (std::int32_t k = 0; k < n; ++k)
            peak = std::max(peak, std::fabs(static_cast<float>(excitation[k] * pickup[k])));
        const float threshold = peak * 0.001f * kThird;

        std::size_t kept = 0;
        for (std::int32_t k = 0; k < n && kept < slots; ++k) {
            const std::size_t d = static_cast<std::size_t>(k) * n + k;
            bank.mode_freq[kept] = static_cast<float>(std::sqrt(stiffness[d] / mass[d])) / bank.sample_rate;
            bank.mode_decay[kept] = static_cast<float>(2.0 * damping[d] / mass[d]);
            bank.mode_decay_rate[kept] = bank.mode_decay[kept] / bank.sample_rate;
            bank.mode_gain[kept] = static_cast<float>(excitation[k] * pickup[k]) * kThird;
            bank.mode_y1[kept] = bank.mode_y2[kept] = 0.0f;
            if (std::fabs(bank.mode_gain[kept]) > threshold) {
                if (trace) {
                    dbg_trace2(kTraceSource, __LINE__, "filter %d, mode %d\n", static_cast<int>(kept) + 1, k + 1);
                    dbg_trace2(kTraceSource, __LINE__, "frq = %f damping = %f amp = %e \n",
                               bank.sample_rate * dsp::kInvTwoPiF * bank.mode_freq[kept], bank.mode_decay[kept],
                               100.0f * bank.mode_gain[kept]);
                }
                ++kept;
            } else if (trace) {
                dbg_trace2(kTraceSource, __LINE__, "skip mode %d \n", k + 1);
            }
        }
        bank.mode_count = bank.active_modes = static_cast<std::int32_t>(kept);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool modal_bank_update_due(ModalBank& bank, float c)
{
    const std::int32_t k = bank.update_countdown;
    // Held at -1 once run out, so that a long steady control never overflows the count.
    if (k >= 0)
        bank.update_countdown = k - 1;
    if (bank.update_pending)
        return true;
    return k < 0 && std::fabs(static_cast<double>(c) - static_cast<double>(bank.last_control)) > 1e-5;
}

void modal_bank_update(ModalBank& bank, float c, float damping_scale, bool bowed)
{
    const float t = fast_exp2(c);
    bank.last_control = c;
    bank.update_countdown = 20;
    bank.pitch_factor = t;
    bank.active_modes = bank.mode_count;
    for (std::int32_t i = 0; i < bank.mode_count; ++i) {
        const float v = bank.mode_freq[i] * t;
        // Above 0.9·pi a section can no longer be tuned: that mode and all later ones are left out.
        // A control that is not a number, or so low that the pitch factor underflows to 0, silences
        // the bank instead of filling it with coefficients that are not numbers.
        if (!(v <= dsp::kHighestOmegaF) || !(v > 0.0f)) {
            bank.active_modes = i;
            break;
        }
        const float w = std::tan(v * 0.5f);
        const float p = 2.0f * w / v;
        const float pv = p * v;
        const float big_v = pv * pv;
        const float k = fast_exp2((std::sqrt(v / bank.mode_freq[0]) - 1.0f) * bank.damp_freq);
        const double p2 = static_cast<double>(p) * static_cast<double>(p);
        // The bowed bank moves each mode's decay rate with the pitch factor, as its frequency: the
        // pitch control transposes the body as a whole, every mode keeps its Q and its answer to
        // the bow at its peak (input gain times t over decay times t) stays what it is at the
        // body's own tuning. With the decay held in 1/s a low note answered the bow weakly and
        // with a broad peak, so it needed far more force and the friction then pulled it tens of
        // cents flat. At a control of 0 (t = 1) the coefficients are unchanged.
        const float decay_scale = bowed ? damping_scale * t : damping_scale;
        float b = 4.0f * static_cast<float>(static_cast<double>(bank.mode_decay_rate[i] * decay_scale) * (p2 * p2) *
                                            static_cast<double>(k));
        // A damping beyond any float (an extreme frequency slope) still gives a finite section.
        if (!(b < 1e30f))
            b = 1e30f;
        const float s = b + big_v + 4.0f;
        const float a1 = bank.mode_a1[i];
        const float a2 = bank.mode_a2[i];
        if (bowed) {
            bank.mode_b[i] = 2.0f * t * bank.mode_gain[i] / (bank.sample_rate * s);
            bank.mode_a1[i] = 2.0f * (big_v - 4.0f) / s;
            bank.mode_a2[i] = (big_v + 4.0f - b) / s;
        } else {
            const float g = 1.0f / s;
            bank.mode_b[i] = 2.0f * t * bank.mode_gain[i] * g;
            bank.mode_a1[i] = 2.0f * (big_v - 4.0f) * g;
            bank.mode_a2[i] = (big_v + 4.0f - b) * g;
        }
        // A pitch control thrown about must not pump the ringing modes up.
        dsp::keepRinging(bank.mode_y1[i], bank.mode_y2[i], a1, a2, bank.mode_a1[i], bank.mode_a2[i]);
    }
}

float modal_event_value(const parameter_event* event)
{
    float v = 0.0f;
    if (event)
        parameter_event_midi(event, v);
    return limit_or_low(v, 0.0f, 127.0f);
}

void modal_bank_set(ModalBank& bank, ModalField field, float v)
{
    switch (field) {
    case ModalField::Amplitude: {
        const float a = v * 0.011111111f;
        bank.amplitude = static_cast<float>(static_cast<double>(a) * static_cast<double>(a));
        break;
    }
    case ModalField::Damping:
        setDamping(bank, static_cast<float>(1024.0 * std::exp(-static_cast<double>(v) * 0.07142857142857142)));
        break;
    case ModalField::DampFreq:
        bank.damp_freq = v * 0.03125f - 1.0f;
        bank.update_pending = 1;
        break;
    case ModalField::Modulation: bank.modulation = exponentialOf(v); break;
    case ModalField::FreqDev: bank.freq_dev = exponentialOf(v); break;
    case ModalField::AmpFreq: bank.amp_freq = v * 0.015625f - 1.0f; break;
    }
}

float modal_bank_first_decay(const ModalBank& bank)
{
    return bank.mode_count > 0 ? bank.mode_decay[0] : 0.0f;
}

double modal_bank_report(const ModalBank& bank, ModalField field)
{
    switch (field) {
    case ModalField::Amplitude: return std::sqrt(static_cast<double>(bank.amplitude)) * 90.0 + 0.5;
    case ModalField::Damping:
        if (bank.mode_count < 1)
            return 0.0;
        return std::log(static_cast<double>(bank.mode_decay[0]) * 0.0009765625) * -14.0 + 0.5;
    case ModalField::DampFreq: return (1.0 + static_cast<double>(bank.damp_freq)) * 32.0 + 0.5;
    case ModalField::Modulation: return exponentialReport(bank.modulation);
    case ModalField::FreqDev: return exponentialReport(bank.freq_dev);
    case ModalField::AmpFreq: return (1.0 + static_cast<double>(bank.amp_freq)) * 64.0 + 0.5;
    }
    return 0.0;
}

bool modal_bank_load(ModalBank& bank, const char* name, double value)
{
    struct Named {
        const char* name;
        float ModalBank::*field;
    };
    static constexpr Named kFields[] = {
        {"damp_freq", &ModalBank::damp_freq},   {"amp_freq", &ModalBank::amp_freq},
        {"amplitude", &ModalBank::amplitude},   {"modulation", &ModalBank::modulation},
        {"freq_dev", &ModalBank::freq_dev},
    };
    const bool finite = std::isfinite(value);
    if (std::strcmp(name, "damping") == 0) {
        if (finite)
            setDamping(bank, std::max(modal_text_value(value), 0.0f));
        return true;
    }
    for (const Named& f : kFields) {
        if (std::strcmp(name, f.name) != 0)
            continue;
        if (finite) {
            bank.*f.field = modal_text_value(value);
            if (f.field == &ModalBank::damp_freq)
                bank.update_pending = 1;
        }
        return true;
    }
    return false;
}

float modal_text_value(double value)
{
    return static_cast<float>(std::clamp(value, -3.0e38, 3.0e38));
}

float modal_bank_set_sample_rate(ModalBank& bank, int rate)
{
    if (rate <= 0)
        return 1.0f;
    const float ratio = bank.sample_rate / static_cast<float>(rate);
    for (std::int32_t i = 0; i < bank.mode_count; ++i) {
        bank.mode_freq[i] *= ratio;
        bank.mode_decay_rate[i] *= ratio;
    }
    bank.sample_rate = static_cast<float>(rate);
    return ratio;
}

#include "modules/exciters/spring_reverb.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "platform/convert.h"

#include <cstring>

namespace {

SpringReverbState& stateOf(module_record* record)
{
    return *module_state_as<SpringReverbState>(record);
}

// A parameter's value where the loop reads it: held to its range, so that a value set out of
// range or to something that is not a number cannot make the loop grow or index outside a ring.
template <typename P>
float valueOf(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

std::int32_t wrap(std::int32_t position)
{
    return position & kSpringRingMask;
}

// D = trunc(rate × delay), held to 1..ring length so that both lines fit their rings (at 96 kHz the
// longest delay would need 19200).
void setDelayLength(SpringReverbState& s)
{
    const std::int32_t d = platform::saturatingCast<std::int32_t>(s.sample_rate * valueOf(s.delay));
    s.delay_samples = d < 1 ? 1 : (d > kSpringRingLength ? kSpringRingLength : d);
}

void setTapOffset(SpringReverbState& s)
{
    s.tap_offset = platform::saturatingCast<std::int32_t>(static_cast<float>(s.delay_samples) *
                                                          valueOf(s.length_ratio));
}

void setLowpass(SpringReverbState& s)
{
    const float b = dsp::kTwoPiF * valueOf(s.f_cut_off) * s.inv_rate;
    s.lp_b0 = s.lp_b1 = b / (b + 2.0f);
    s.lp_a1 = (b - 2.0f) / (b + 2.0f);
}

void setScatter(SpringReverbState& s)
{
    const float ratio = valueOf(s.surface_ratio);
    s.scatter_k = (ratio - 1.0f) / (ratio + 1.0f);
}

// Stops the tail: both main lines and the low-pass go quiet. Audio or control thread.
void clearMainLines(SpringReverbState& s)
{
    std::memset(s.ring_a, 0, sizeof s.ring_a);
    std::memset(s.ring_b, 0, sizeof s.ring_b);
    s.lp_state = 0.0f;
}

// Block process. Audio thread; real-time safe.
void spring_reverb_process(module_record* record, int n)
{
    SpringReverbState& s = stateOf(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (!in || !out)
        return;
    const float g = valueOf(s.diff_g);
    const float d = valueOf(s.damping_coef);
    const std::int32_t m = platform::saturatingCast<std::int32_t>(valueOf(s.diff_delay));
    const std::int32_t t = s.tap_offset;
    float* const forward = s.ring_a;
    float* const back = s.ring_b;
    float* const history = s.ring_c;
    float* const diffused = s.ring_d;
    std::int32_t readA = s.read_a, readB = s.read_b;
    std::int32_t writeA = s.write_a, writeB = s.write_b, writeC = s.write_c, writeD = s.write_d;
    for (int i = 0; i < n; ++i) {
        // Inverting reflection where the input enters.
        forward[writeA] = in[i] - back[readB];
        const float a = forward[readA];
        history[writeC] = a;
        // Schroeder all-pass of delay m and gain g.
        const float y = history[wrap(writeC - m)] + g * (diffused[wrap(writeD - m)] - a);
        diffused[writeD] = y;
        forward[readA] = y;
        // Low-pass and damping of the return (the damping scales the feed-forward part only).
        back[writeB] = d * (s.lp_b0 * y + s.lp_b1 * forward[wrap(readA - 1)]) - s.lp_a1 * s.lp_state;
        // The scattering point.
        float& u = forward[wrap(writeA - t)];
        float& v = back[wrap(readB + t - 1)];
        const float scattered = s.scatter_k * (u - v);
        u += scattered;
        v += scattered;
        out[i] = forward[readA];
        s.lp_state = back[writeB];
        readA = wrap(readA + 1);
        readB = wrap(readB + 1);
        writeA = wrap(writeA + 1);
        writeB = wrap(writeB + 1);
        writeC = wrap(writeC + 1);
        writeD = wrap(writeD + 1);
    }
    s.read_a = readA;
    s.read_b = readB;
    s.write_a = writeA;
    s.write_b = writeB;
    s.write_c = writeC;
    s.write_d = writeD;
}

void spring_reverb_tick(module_record*) {}

// Follows the parameters that the loop does not read at every block. Acts on values read from text
// (kind 1) and set by events (kind 2). Audio thread (events) or control thread (text).
void spring_reverb_notify(module_record* record, int id, int kind)
{
    if (kind != kNotifyFromText && kind != kNotifyFromEvent)
        return;
    SpringReverbState& s = stateOf(record);
    switch (id) {
    case kSpringDelayId:
        // Both main lines become D − 1 samples long again.
        setDelayLength(s);
        s.write_b = wrap(s.read_b + s.delay_samples - 1);
        s.read_a = wrap(s.write_a - (s.delay_samples - 1));
        setTapOffset(s);
        clearMainLines(s);
        break;
    case kSpringCutoffId: setLowpass(s); break;
    case kSpringSurfaceRatioId: setScatter(s); break;
    case kSpringLengthRatioId:
        setTapOffset(s);
        clearMainLines(s);
        break;
    default: break;  // damping_coef, diff_g and diff_delay are read at every block
    }
}

// Stops the tail; the all-pass rings and every position stay. Audio thread between blocks, or
// control thread.
void spring_reverb_reset(module_record* record)
{
    if (record)
        clearMainLines(stateOf(record));
}

// Control thread. Only stored: D follows at the next change of delay, and the low-pass keeps the
// creation rate. A rate that is not positive is ignored.
void spring_reverb_set_sample_rate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sample_rate = static_cast<float>(rate);
}

constexpr RecordType kSpringReverbType{spring_reverb::kTypeId, 1, 1,
    {.tick = spring_reverb_tick, .process = spring_reverb_process,
     .set_sample_rate = spring_reverb_set_sample_rate, .reset = spring_reverb_reset,
     .notify = spring_reverb_notify}};

} // namespace

SpringReverbState* spring_reverb_state(module_record* record)
{
    return module_state_as<SpringReverbState>(record);
}

module_record* create_spring_reverb(const char* init)
{
    module_init_line line;
    if (!module_read_init_line_with_rate(spring_reverb::kTypeId, init, line))
        return nullptr;
    module_record* record = record_type_make<SpringReverbState>(kSpringReverbType, line.instance_name);
    if (!record)
        return nullptr;

    // The rings start cleared (the state is value-initialised).
    SpringReverbState& s = stateOf(record);
    s.sample_rate = line.sample_rate;
    constexpr std::int32_t kUnit = UnitNumber;
    parameters_init({
        {s.delay, kSpringDelayId, 0.002f, 0.2f, 0.03f, "delay", kUnit},
        {s.f_cut_off, kSpringCutoffId, 100.0f, 20000.0f, 1000.0f, "f_cut_off", kUnit},
        {s.damping_coef, kSpringDampingId, 0.0f, 1.0f, 0.99f, "damping_coef", kUnit},
        {s.surface_ratio, kSpringSurfaceRatioId, 0.5f, 1.5f, 1.0f, "surface_ratio", kUnit},
        {s.length_ratio, kSpringLengthRatioId, 0.1f, 0.9f, 0.5f, "length_ratio", kUnit},
        {s.diff_g, kSpringDiffusionGainId, 0.0f, 0.99f, 0.0f, "diff_g", kUnit},
        {s.diff_delay, kSpringDiffusionDelayId, 0.0f, 127.0f, 0.0f, "diff_delay", kUnit},
    });

    s.read_a = s.read_b = 1;
    s.lp_state = 0.0f;
    setScatter(s);
    s.inv_rate = 1.0f / s.sample_rate;
    setDelayLength(s);
    setTapOffset(s);
    s.write_a = s.write_b = s.write_c = s.write_d = wrap(s.delay_samples);
    setLowpass(s);
    Parameter* const parameters[] = {&s.delay,         &s.f_cut_off, &s.damping_coef, &s.surface_ratio,
                                     &s.length_ratio,  &s.diff_g,    &s.diff_delay};
    for (Parameter* parameter : parameters)
        module_add_parameter(record, parameter, 0);
    return record;
}

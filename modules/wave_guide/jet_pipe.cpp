#include "modules/wave_guide/jet_pipe.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/text_blocks.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

namespace {

using namespace jet_pipe;

constexpr float kHighestSampleRate = 384000.0f;

float periodOf(const t_jet_pipe& s)
{
    return 1.0f / s.sample_rate;
}

int floorToInt(double x)
{
    return platform::saturatingCast<int>(std::floor(x));
}

// The jet line's length in cells for the present convection factor.
int jetLineCells(const t_jet_pipe& s)
{
    const int cells = floorToInt(s.flue_labium_dist_max / (s.convection_factor * s.velocity_table_min * periodOf(s)));
    return std::max(cells, 4);
}

int restingJetDelay(const t_jet_pipe& s)
{
    return floorToInt(s.flue_labium_dist / (s.velocity_min * s.convection_factor * periodOf(s)));
}

// The mouth's reflection, w = k_out (k_y y + k_wy1 (w1 - y1) + k_wy2 (w2 - y2) + ...), is a
// recursion in w whose poles leave the unit circle once its second-difference term k_wy2 (which
// grows with the square of the rate) outweighs its end-correction term r: 4 k_wy2 - 2 r >= 1. A wide
// mouth at 96 kHz, or any mouth at 384 kHz, gets there, and its pole near -1 then rings up at half
// the rate until the floats overflow. The term is held at 0.95 of that edge; a mouth inside it is
// unchanged.
float stableSecondDifference(float kwy2, float r)
{
    return std::min(kwy2, std::max(0.0f, 0.95f * (1.0f + 2.0f * r) / 4.0f));
}

// The mouth's coefficients after a change of the mouth's width or distance, the end corrections or
// the pipe: everything that depends on the mouth area.
void recomputeMouth(t_jet_pipe& s)
{
    const float t = periodOf(s);
    s.mouth_area = s.flue_labium_dist * s.jet_width;
    s.flue_area = s.canal_height * s.jet_width;
    s.jet_flow_scale = s.canal_height * s.b_constant * s.jet_width;
    s.pipe_admittance = 0.0024257242f * s.pipe_area;
    s.jet_gain = 1.0f / s.mouth_area;
    s.k_ddq = 0.0002779675f / (t * t);
    s.k_dq = static_cast<float>(((s.constriction_end_correction * 0.5 + s.mouth_end_correction) * 1.2000000476837158) /
                                s.mouth_area) *
             s.sample_rate;
    s.end_correction_factor = (s.mouth_end_correction + s.constriction_end_correction) * 1.2f / (s.mouth_area * t);
    const float r = s.end_correction_factor * s.pipe_admittance;
    s.k_wy2 = stableSecondDifference(s.k_ddq * s.pipe_admittance, r);
    s.k_y = r - s.k_wy2 - 1.0f;
    const double inverse = 1.639344262295082 / s.mouth_area;
    s.vortex_loss = static_cast<float>(inverse * inverse * -0.6000000238418579);
    s.k_wy1 = r - 2.0f * s.k_wy2;
    s.vortex_gain = s.vortex_loss * s.vortex_ampli;
    s.k_dqin = s.delta_d * 1.2f / (s.mouth_area * t);
    s.k_out = 1.0f / (r - s.k_wy2 + 1.0f);
}

} // namespace

void jet_pipe_place_jet(t_jet_pipe& s, int cells)
{
    s.jet_write = s.jet_line.head;
    s.jet_read = s.jet_line.head;
    for (int i = 1; i < cells; ++i)
        s.jet_read = s.jet_read->next;
    s.jet_delay = s.jet_delay_rest = cells;
}

t_jet_pipe& jet_pipe_of(module_record* record)
{
    return *module_state_as<t_jet_pipe>(record);
}

void jet_pipe_set_defaults(t_jet_pipe& s, const JetPipeDefaults& d)
{
    s.canal_length = d.canal_length;
    s.canal_height = d.canal_height;
    s.delta_d = d.delta_d;
    s.flue_labium_dist = d.flue_labium_dist;
    s.jet_width = d.jet_width;
    s.jet_width_max = d.jet_width_max;
    s.constriction_end_correction = d.constriction_end_correction;
    s.mouth_end_correction = d.mouth_end_correction;
    s.labium_position = 0.0f;
    s.labium_range = d.labium_range;
    s.convection_factor = 0.4f;
    s.jet_ampli_cst = d.jet_ampli_cst;
    s.jet_ampli_cst_max = d.jet_ampli_cst_max;
    s.b_constant = d.b_constant;
    s.vortex_ampli = d.vortex_ampli;
    s.vortex_ampli_max = d.vortex_ampli_max;
    s.noise_ampli = d.noise_ampli;
    s.noise_ampli_max = d.noise_ampli_max;
    s.St_max_noise = 0.1f;
    s.delta_jet_filter = 1.0f;
    s.jet_gain = d.jet_gain;
}

void build_jet_filters(t_jet_pipe& s)
{
    s.flue_labium_dist_min = 0.001f;
    s.flue_labium_dist_max = 0.009f;
    s.filter_tables = 81;
    s.flue_labium_step = 0.0001f;
    s.velocity_max = 100.0f;
    s.velocity_table_min = 1.0f;
    s.velocity_step_inverse = 1.0f;
    s.velocity_min = 1.0f;
    s.filter_entries = 100;
    dbg_trace(__FILE__, __LINE__, "jet filter: Vj min jet coef =%f\n", 1.0);
    dbg_trace(__FILE__, __LINE__, "jet filter: Vj max jet coef =%f\n", 100.0);
    dbg_trace(__FILE__, __LINE__, "jet filter: Vj step jet coef =%f\n", 1.0);
    s.jet_filters.assign(static_cast<std::size_t>(s.filter_tables * s.filter_entries), t_jet_filter{});
    const float t = periodOf(s);
    for (int table = 0; table < s.filter_tables; ++table) {
        const float d = table == 0 ? 0.001f : 0.0041f;
        const float e = table == 0 ? 4.4290695f : 5.6433053f;
        const float d2 = d * d;
        const float d3 = d2 * d;
        const float d4 = d3 * d;
        const float d5 = d4 * d;
        const float d6 = d5 * d;
        const float poly = 7136.104f * d2 - 4.493489f * d + 0.1327693f + 8.975685e7f * d4 - 1193635.5f * d3 +
                           4.598702e10f * d6 - 3.2510154e9f * d5;
        const float f = poly * (1.0f / (s.b_constant * s.canal_height));
        for (int k = 1; k <= s.filter_entries; ++k) {
            const float omega = f * static_cast<float>(k);
            // Past a quarter turn of the prewarping tangent the section would turn unstable (very
            // low rates or a very thin jet); the angle stops short of it.
            const double angle = std::min(static_cast<double>(omega * (0.5f * t)), 1.55);
            const double twoOverT = static_cast<double>(dsp::kTwoPiF) / static_cast<double>(dsp::kPiF * t);
            const float h = static_cast<float>(std::tan(angle) * twoOverT) * t;
            const float m = 1.0f / (2.0f * h + h * h + 4.0f);
            t_jet_filter& entry = s.jet_filters[static_cast<std::size_t>(table * s.filter_entries + k - 1)];
            entry.b0 = 2.0f * static_cast<float>(std::fabs(static_cast<double>((1.0f - e) / omega))) * h * m;
            entry.a1 = (2.0f * h * h - 8.0f) * m;
            entry.a2 = (h * h + 4.0f - 2.0f * h) * m;
        }
    }
}

void build_tanh_table(t_jet_pipe& s)
{
    s.tanh_scale = 999.99994f;
    const float x0 = s.tanh_half_range;
    const int n = std::max(platform::saturatingCast<int>(x0 * 1999.9999f + 1.0f), 1);
    s.tanh_table.assign(static_cast<std::size_t>(n), 0.0f);
    float x = -x0;
    for (int i = 0; i < n; ++i) {
        s.tanh_table[static_cast<std::size_t>(i)] = std::tanh(x);
        x += 0.001f;
    }
}

void jet_pipe_derive(t_jet_pipe& s)
{
    const float t = periodOf(s);
    const float h = s.canal_height;
    build_jet_filters(s);
    s.jet_line_length = jetLineCells(s);
    create_chained_list_float(s.jet_line, s.jet_line_length);
    s.noise_base = 0.036f;
    s.noise_gain = 0.036f * s.noise_ampli;
    s.noise_frequency = dsp::kTwoPiF * s.St_max_noise * t / h;
    s.noise_scale = 2.0f / 32767.0f;
    s.jet_velocity = s.steady_velocity = s.mouth_pressure = 0.0f;
    s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0.0f;
    s.filter_x1 = s.filter_x2 = 0.0f;
    s.flue_area = h * s.jet_width;
    s.mouth_area = s.flue_labium_dist * s.jet_width;
    s.deflection_min = -2.0f * h;
    s.deflection_max = 2.0f * h;
    s.inv_flue_b = 1.0f / (h * s.b_constant);
    s.jet_flow_scale = h * s.b_constant * s.jet_width;
    s.canal_step = t / (1.2f * s.canal_length);
    s.tanh_half_range = 4.0f * h * s.inv_flue_b;
    s.jet_delay_factor = s.flue_labium_dist / (s.convection_factor * t);
    build_tanh_table(s);
    s.k_ddq = 0.0002779675f / (t * t);
    s.k_dqin = 1.2f * s.delta_d / (s.mouth_area * t);
    s.end_correction_factor = (s.mouth_end_correction + s.constriction_end_correction) * 1.2f / (s.mouth_area * t);
    const double inverse = 1.639344262295082 / s.mouth_area;
    s.vortex_loss = static_cast<float>(inverse * inverse * -0.6000000238418579);
    s.vortex_gain = s.vortex_loss * s.vortex_ampli;
    s.k_dq = static_cast<float>(((s.constriction_end_correction * 0.5 + s.mouth_end_correction) * 1.2000000476837158) /
                                s.mouth_area) *
             s.sample_rate;
}

void create_flute_control(t_jet_pipe& s)
{
    s.control.assign(s.network.rows.size(), t_flute_control{});
    for (std::size_t k = 0; k < s.control.size(); ++k) {
        t_flute_control& c = s.control[k];
        c.row = static_cast<std::int32_t>(k + 1);
        c.entries = 16;
        c.jet_delay_rest = s.jet_delay_rest;
        c.delta_d = s.delta_d;
        c.pressure_gain = 500.0f;
        c.output_gain = 0.002f;
        c.vortex_gain = s.vortex_gain;
        copy_mouth_values(s, c);
    }
}

void copy_mouth_values(const t_jet_pipe& s, t_flute_control& c)
{
    c.jet_width = s.jet_width;
    c.flue_labium_dist = s.flue_labium_dist;
    c.jet_flow_scale = s.jet_flow_scale;
    c.jet_gain = s.jet_gain;
    c.flue_area = s.flue_area;
    c.pipe_area = s.pipe_area;
    c.k_wy2 = s.k_wy2;
    c.k_dq = s.k_dq;
    c.pipe_admittance = s.pipe_admittance;
    c.k_dqin = s.k_dqin;
    c.vortex_loss = s.vortex_loss;
    c.k_out = s.k_out;
    c.k_y = s.k_y;
    c.k_wy1 = s.k_wy1;
}

void compute_control_entry(t_jet_pipe& s, t_flute_control& c)
{
    const float t = periodOf(s);
    const float h = s.canal_height;
    const float area = c.flue_labium_dist * c.jet_width;
    c.jet_gain = 1.0f / area;
    c.flue_area = c.jet_width * h;
    c.jet_delay_rest = restingJetDelay(s);
    c.jet_flow_scale = h * s.b_constant * c.jet_width;
    const float y = 0.0024257242f * c.pipe_area;
    c.pipe_admittance = y;
    c.k_dqin = c.delta_d * 1.2f / (area * t);
    const double inverse = 1.639344262295082 / area;
    c.vortex_loss = static_cast<float>(inverse * inverse * -0.6000000238418579);
    c.k_dq = static_cast<float>((s.constriction_end_correction * 0.5 + s.mouth_end_correction) * 1.2000000476837158 /
                                area) *
             s.sample_rate;
    const float r = (s.mouth_end_correction + s.constriction_end_correction) * 1.2f / (area * t) * y;
    c.k_wy2 = stableSecondDifference(0.0002779675f / (t * t) * y, r);
    c.k_y = r - c.k_wy2 - 1.0f;
    c.k_wy1 = r - 2.0f * c.k_wy2;
    c.k_out = 1.0f / (r - c.k_wy2 + 1.0f);
}

void jet_pipe_bind_pipe(t_jet_pipe& s)
{
    s.pipe_admittance = 0.0024257242f * s.pipe_area;
    const float r = s.end_correction_factor * s.pipe_admittance;
    s.k_wy2 = stableSecondDifference(s.k_ddq * s.pipe_admittance, r);
    s.k_y = r - s.k_wy2 - 1.0f;
    s.k_wy1 = r - 2.0f * s.k_wy2;
    s.k_out = 1.0f / (r - s.k_wy2 + 1.0f);
}

// --- Running ---

JetNoiseFilter jet_noise_filter(const t_jet_pipe& s)
{
    const float w = s.noise_frequency * s.jet_velocity;
    const float m = 1.0f / (w * w + 2.0f * w + 4.0f);
    return {(2.0f * w * w - 8.0f) * m, (w * w + 4.0f - 2.0f * w) * m, w * 2.0f * s.noise_gain * m};
}

const t_jet_filter* jet_filter_table(const t_jet_pipe& s)
{
    // Distances outside the tables' span use the nearest table.
    const int table = std::clamp(floorToInt((s.flue_labium_dist - 0.001f) / 0.0001f), 0, s.filter_tables - 1);
    return s.jet_filters.data() + static_cast<std::size_t>(table * s.filter_entries);
}

namespace {

// The jet filter and delay chosen by whole entries and whole cells: the filter entry of the steady
// velocity's whole metres per second, and a delay that shrinks by a cell at once and grows by one
// only when the module's pacing allows (the repeated cell's flow is then not injected).
void steppedJetFollowsWind(t_jet_pipe& s, float us, bool filter_updates, const t_jet_filter* table, bool may_grow,
                           float& qin, float oldQin, bool& grew)
{
    int target = 0;
    if (!(us > s.velocity_min)) {
        target = s.jet_delay_rest;
        if (s.filter_index != 0 && filter_updates) {
            s.filter_b0 = table[0].b0;
            s.filter_a1 = table[0].a1;
            s.filter_a2 = table[0].a2;
            s.filter_index = 0;
        }
    } else {
        target = floorToInt(s.jet_delay_factor / us);
        // Past the tables' fastest jet the last entry serves.
        const int j = std::clamp(floorToInt((us - 1.0f) * 1.0f), 0, s.filter_entries - 1);
        if (j != s.filter_index && filter_updates) {
            s.filter_b0 = table[j].b0;
            s.filter_a1 = table[j].a1;
            s.filter_a2 = table[j].a2;
            s.filter_index = j;
        }
    }
    target = std::clamp(target, 0, s.jet_line_length);
    if (s.jet_delay > target) {
        s.jet_read = s.jet_read->prev;
        --s.jet_delay;
    } else if (target >= s.jet_delay + 2 && may_grow) {
        s.jet_read = s.jet_read->next;
        qin = oldQin;
        ++s.jet_delay;
        grew = true;
    }
    s.jet_read = s.jet_read->prev;
    s.jet_flow_in = qin;
}

// The smooth jet's delay is the exact convection time; it shrinks by at most a cell and grows by at
// most kSmoothJetGrowth of a cell per sample, so the jet line is never read backwards.
constexpr float kSmoothJetGrowth = 1.0f / 64.0f;

// The jet filter blended between the entries around the steady velocity and the jet delay moved
// towards the exact convection time; answers the jet read between the two cells around that delay.
float smoothJetFollowsWind(t_jet_pipe& s, float us, bool filter_updates, const t_jet_filter* table)
{
    const bool moving = us > s.velocity_min;
    if (filter_updates) {
        const float last = static_cast<float>(s.filter_entries - 1);
        const float position =
            moving ? std::clamp((us - 1.0f - s.jet_filter_lag) * s.velocity_step_inverse, 0.0f, last) : 0.0f;
        const int j = std::min(static_cast<int>(position), s.filter_entries - 2);
        const float f = position - static_cast<float>(j);
        const t_jet_filter& a = table[j];
        const t_jet_filter& b = table[j + 1];
        s.filter_b0 = a.b0 + f * (b.b0 - a.b0);
        s.filter_a1 = a.a1 + f * (b.a1 - a.a1);
        s.filter_a2 = a.a2 + f * (b.a2 - a.a2);
        s.filter_index = j;
    }
    const float longest = static_cast<float>(s.jet_line_length - 1);
    float target = moving ? s.jet_delay_factor / us : static_cast<float>(s.jet_delay_rest);
    target = std::clamp(target, 1.0f, longest);
    float d = s.jet_delay_exact;
    if (static_cast<int>(d) != s.jet_delay)  // the module placed the jet anew
        d = static_cast<float>(s.jet_delay);
    d = std::clamp(target, d - 1.0f, d + kSmoothJetGrowth);
    d = std::clamp(d, 1.0f, longest);
    s.jet_delay_exact = d;
    const int cells = static_cast<int>(d);
    for (; s.jet_delay < cells; ++s.jet_delay)
        s.jet_read = s.jet_read->next;
    for (; s.jet_delay > cells; --s.jet_delay)
        s.jet_read = s.jet_read->prev;
    const float f = d - static_cast<float>(cells);
    return s.jet_read->value + f * (s.jet_read->next->value - s.jet_read->value);
}

} // namespace

// The largest wave the mouth sends into the bore, in pascals.
constexpr float kMostMouthWave = 1.0e6f;

float jet_mouth_sample(t_jet_pipe& s, float p, float incoming, float g_in, bool may_grow, bool filter_updates,
                       const JetNoiseFilter& noise, const t_jet_filter* table, JetSumOrder order, bool& grew)
{
    grew = false;
    // A breath that is not a finite number (an infinity on the pressure input) counts as none: it
    // would leave the jet filter's past outputs, the cells of the jet line, not a number for good.
    p = dsp::finite_or(p, 0.0f);
    // Flue canal: the jet velocity, and the steady velocity without the mouth's back pressure.
    float u = s.jet_velocity;
    u = std::max(0.0f, (p - s.mouth_pressure - 0.6f * u * u) * s.canal_step + u);
    s.jet_velocity = u;
    const float us0 = s.steady_velocity;
    const float us = (p - 0.6f * us0 * us0) * s.canal_step + us0;
    s.steady_velocity = us;
    const float qj = s.flue_area * u;

    // The smooth jet takes its filter and delay for this sample first and reads the deflection
    // between the two cells around the exact delay.
    float jet = s.jet_read->value;
    if (s.smooth_jet)
        jet = smoothJetFollowsWind(s, us, filter_updates, table);

    // Jet deflection at the labium and the flow it injects.
    const float eta = std::clamp(s.jet_ampli_cst * jet, s.deflection_min, s.deflection_max);
    const int last = static_cast<int>(s.tanh_table.size()) - 1;
    const int index = std::clamp(
        platform::saturatingCast<int>(((eta - s.labium_position) * s.inv_flue_b + s.tanh_half_range) * s.tanh_scale) + 1,
        0, last);
    float qin = (s.tanh_table[static_cast<std::size_t>(index)] + 1.0f) * u * s.jet_flow_scale;
    const float oldQin = s.jet_flow_in;
    s.jet_flow_in_prev = oldQin;
    const float dq = (qin - oldQin) * s.k_dqin;

    if (s.smooth_jet) {
        s.jet_read = s.jet_read->prev;
        s.jet_flow_in = qin;
    } else {
        steppedJetFollowsWind(s, us, filter_updates, table, may_grow, qin, oldQin, grew);
    }

    // The jet filter; its past outputs are the cells behind the write cursor.
    const float x = ((u * s.jet_flow_scale - qin) * 0.38f + 0.63661975f * s.mouth_flow) * s.jet_gain;
    const float fy1 = s.jet_write->next->value;
    const float fy2 = s.jet_write->next->next->value;
    const float fy = s.filter_b0 * (x - s.filter_x2) - s.filter_a1 * fy1 - s.filter_a2 * fy2;
    s.filter_x2 = s.filter_x1;
    s.filter_x1 = x;
    s.jet_write->value = fy;
    s.jet_write = s.jet_write->prev;

    // Vortex losses and turbulence noise.
    const float q = s.mouth_flow;
    float v = s.vortex_gain * q * q;
    if (q <= 0.0f)
        v = -v;
    const float r = s.quiet ? 0.0f : static_cast<float>(platform::random15()) * s.noise_scale - 1.0f;
    const float n = (r - s.noise_x2) * (u * u * noise.g) - noise.a1 * s.noise_y1 - noise.a2 * s.noise_y2;
    s.noise_x2 = s.noise_x1;
    s.noise_x1 = r;
    s.noise_y2 = s.noise_y1;
    s.noise_y1 = n;

    // The mouth.
    const float y = g_in * incoming;
    float sum = 0.0f;
    if (order == JetSumOrder::Organ) {
        sum = s.k_wy2 * (s.w2 - s.y2) + s.k_wy1 * (s.w1 - s.y1) + s.k_y * y + s.k_dq * (qj - s.qj1) +
              s.k_ddq * (2.0f * s.qj1 - qj - s.qj2) + dq + v + n;
    } else {
        sum = s.k_y * y + s.k_wy1 * (s.w1 - s.y1) + s.k_wy2 * (s.w2 - s.y2) + s.k_dq * (qj - s.qj1) + dq +
              s.k_ddq * (2.0f * s.qj1 - qj - s.qj2) + v + n;
    }
    float w = s.k_out * sum;
    if (!std::isfinite(w)) {
        // A setting far outside what the model was made for has run away: the mouth starts again
        // from rest rather than feed infinities into the bore.
        w = 0.0f;
        s.jet_velocity = s.steady_velocity = 0.0f;
        s.jet_flow_in = 0.0f;
        s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0.0f;
        s.filter_x1 = s.filter_x2 = 0.0f;
    }
    // The wave the mouth sends into the bore stays within ten atmospheres, some 27 times the largest
    // a played pipe sends: a wide mouth blown hard at a high rate couples its canal, its vortex
    // loss and the bore's return into a loop that grows by half each sample, and held here it
    // stays finite where it would overflow and leave the bore's cells not a number.
    w = std::clamp(w, -kMostMouthWave, kMostMouthWave);
    s.mouth_pressure = y + w;
    s.mouth_flow = (w - y) * s.pipe_admittance;
    s.qj2 = s.qj1;
    s.qj1 = dsp::finite_or(qj, 0.0f);
    s.y2 = s.y1;
    s.y1 = y;
    s.w2 = s.w1;
    s.w1 = w;
    return w;
}

// --- Parameters ---

int jet_pipe_set_parameter(module_record* record, parameter_event* event)
{
    float v = 0.0f;
    if (!event || !parameter_event_midi(event, v))
        return 0;
    t_jet_pipe& s = jet_pipe_of(record);
    const float t = periodOf(s);
    const int number = event->parameter_id;
    if (number == kSampleRateId) {
        if (v > 0.0f && v <= kHighestSampleRate)
            s.sample_rate = v;
        return 0;
    }
    // Panel values beyond 0..127 would set lengths and gains the model cannot play.
    v = limit_or_low(v, 0.0f, 127.0f);
    switch (number) {
    case kVortexAmpliId:
        s.vortex_ampli = static_cast<float>(v * (s.vortex_ampli_max * 0.007874));
        s.vortex_gain = s.vortex_ampli * s.vortex_loss;
        break;
    case kNoiseAmpliId:
        s.noise_ampli = static_cast<float>(v * (s.noise_ampli_max * 0.007874));
        s.noise_gain = s.noise_ampli * s.noise_base;
        break;
    case kCanalLengthId: {
        const float c = static_cast<float>(s.canal_length_max * 0.007874);
        s.canal_length = v * c + c + s.canal_length_min;
        s.canal_step = t / (1.2f * s.canal_length);
        break;
    }
    case kLabiumPositionId:
        s.labium_position = static_cast<float>((v - 64.0f) * (s.labium_range * 0.015625));
        break;
    case kDeltaDId: {
        const float c = static_cast<float>(s.delta_d_max * 0.007874);
        s.delta_d = v * c + c;
        s.k_dqin = s.delta_d * 1.2f / (s.mouth_area * t);
        break;
    }
    case kJetWidthId:
        if (v != 0.0f)
            s.jet_width =
                static_cast<float>(v * ((s.jet_width_max - s.jet_width_min) * 0.007874)) + s.jet_width_min;
        recomputeMouth(s);
        break;
    case kJetAmpliCstId: {
        const float c = static_cast<float>(s.jet_ampli_cst_max * 0.007874);
        s.jet_ampli_cst = v * c + c;
        break;
    }
    case kFlueLabiumDistId:
        s.flue_labium_dist = static_cast<float>(v * ((s.flue_labium_dist_max - s.flue_labium_dist_min) * 0.007874)) +
                             s.flue_labium_dist_min;
        s.jet_delay_factor = s.flue_labium_dist / (s.convection_factor * t);
        s.jet_delay_rest = floorToInt(s.flue_labium_dist / (s.convection_factor * s.velocity_min * t));
        recomputeMouth(s);
        break;
    default: break;
    }
    return 0;
}

int jet_pipe_get_parameter(module_record* record, int number, parameter_event* event)
{
    const t_jet_pipe& s = jet_pipe_of(record);
    double a = 0.0;
    switch (number) {
    case kVortexAmpliId: a = s.vortex_ampli / s.vortex_ampli_max; break;
    case kNoiseAmpliId: a = s.noise_ampli / s.noise_ampli_max; break;
    case kCanalLengthId: a = s.canal_length / s.canal_length_max; break;
    case kDeltaDId: a = s.delta_d / s.delta_d_max; break;
    case kJetWidthId: a = (s.jet_width - s.jet_width_min) / (s.jet_width_max - s.jet_width_min); break;
    case kJetAmpliCstId: a = s.jet_ampli_cst / s.jet_ampli_cst_max; break;
    case kFlueLabiumDistId:
        a = (s.flue_labium_dist - s.flue_labium_dist_min) / (s.flue_labium_dist_max - s.flue_labium_dist_min);
        break;
    case kLabiumPositionId:
        module_fill_int_event(
            record, number,
            module_midi_report(static_cast<double>(
                platform::saturatingCast<std::int32_t>(s.labium_position / s.labium_range * 64.0f) + 63)),
            event);
        return 0;
    case kSilentFirstId:
    case kSilentSecondId: break;
    default: module_fill_int_event(record, number, 0, event); return 1;
    }
    module_fill_int_event(record, number, module_midi_report(a * 127.0), event);
    return 0;
}

namespace {

// The text names in their written order.
enum TextField : int {
    kCanalLength,
    kCanalHeight,
    kDeltaD,
    kFlueLabiumDist,
    kJetWidth,
    kConstrictionEndCorrection,
    kMouthEndCorrection,
    kLabiumPosition,
    kConvectionFactor,
    kJetAmpliCst,
    kBConstant,
    kVortexAmpli,
    kNoiseAmpli,
    kStMaxNoise,
    kDeltaJetFilter,
    kTextFields
};

constexpr const char* kTextNames[kTextFields] = {
    "canal_length", "canal_height", "delta_d", "flue_labium_dist", "jet_width", "constriction_end_correction",
    "mouth_end_correction", "labium_position", "convection_factor", "jet_ampli_cst", "b_constant", "vortex_ampli",
    "noise_ampli", "St_max_noise", "delta_jet_filter"};

float* textField(t_jet_pipe& s, int field)
{
    float* fields[kTextFields] = {&s.canal_length, &s.canal_height, &s.delta_d, &s.flue_labium_dist, &s.jet_width,
                                  &s.constriction_end_correction, &s.mouth_end_correction, &s.labium_position,
                                  &s.convection_factor, &s.jet_ampli_cst, &s.b_constant, &s.vortex_ampli,
                                  &s.noise_ampli, &s.St_max_noise, &s.delta_jet_filter};
    return fields[field];
}

// What a loaded value is held to: the span in which the mouth model stays playable and its tables
// stay of sensible size (the panel ranges lie inside).
void loadedRange(const t_jet_pipe& s, int field, float& low, float& high)
{
    switch (field) {
    case kCanalLength: low = 0.005f; high = 1.0f; break;
    case kCanalHeight: low = 0.0002f; high = 0.01f; break;
    case kDeltaD: low = 1e-5f; high = 0.05f; break;
    case kFlueLabiumDist: low = s.flue_labium_dist_min; high = s.flue_labium_dist_max; break;
    case kJetWidth: low = s.jet_width_min; high = s.jet_width_max; break;
    case kConstrictionEndCorrection:
    case kMouthEndCorrection: low = 0.001f; high = 0.1f; break;  // without end corrections the mouth runs away
    case kLabiumPosition: low = -0.01f; high = 0.01f; break;
    case kConvectionFactor: low = 0.1f; high = 2.0f; break;
    case kJetAmpliCst: low = 0.0f; high = 2.0f * s.jet_ampli_cst_max; break;
    case kBConstant: low = 0.1f; high = 2.0f; break;
    case kVortexAmpli: low = 0.0f; high = 2.0f * s.vortex_ampli_max; break;
    case kNoiseAmpli: low = 0.0f; high = 2.0f * s.noise_ampli_max; break;
    case kStMaxNoise: low = 0.0f; high = 1.0f; break;
    default: low = 0.0f; high = 100.0f; break;
    }
}

} // namespace

int jet_pipe_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    t_jet_pipe& s = jet_pipe_of(record);
    for (int field = 0; field < kTextFields; ++field) {
        const std::string label = std::string(" ") + kTextNames[field] + " ";
        module_write_parameter_line(output, prefix, label.c_str(), *textField(s, field), ParameterLineEnd::NewlineFlush);
    }
    return 0;
}

int jet_pipe_load_parameters(module_record* record, std::istream& input)
{
    t_jet_pipe& s = jet_pipe_of(record);
    bool shapeMarked = false;   // canal height, b constant or jet width: flue, tanh table, jet filters
    bool deltaMarked = false;   // k_dqin
    bool mouthMarked = false;   // the mouth-area coefficients
    bool distanceMarked = false;
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        if (value.text[0] == '\0')
            continue;
        int field = 0;
        while (field < kTextFields && std::strcmp(name.text, kTextNames[field]) != 0)
            ++field;
        const double x = platform::parseDouble(value.text);
        if (field == kTextFields || x == 0.0 || !(std::fabs(*textField(s, field) - x) > 1e-5 * std::fabs(x)))
            continue;
        float low = 0.0f;
        float high = 0.0f;
        loadedRange(s, field, low, high);
        const float stored = limit_or_low(static_cast<float>(x), low, high);
        *textField(s, field) = stored;
        const float t = periodOf(s);
        switch (field) {
        case kDeltaD: deltaMarked = true; break;
        case kConstrictionEndCorrection: mouthMarked = true; break;
        case kBConstant: shapeMarked = true; break;
        case kVortexAmpli: s.vortex_gain = stored * s.vortex_loss; break;
        case kNoiseAmpli: s.noise_gain = stored * s.noise_base; break;
        case kStMaxNoise: s.noise_frequency = stored * dsp::kTwoPiF / (s.canal_height * s.sample_rate); break;
        case kCanalLength: s.canal_step = t / (1.2f * s.canal_length); break;
        case kCanalHeight:
            s.labium_range = s.canal_height * 0.5f;
            s.noise_frequency = s.St_max_noise * dsp::kTwoPiF / (s.canal_height * s.sample_rate);
            shapeMarked = true;
            break;
        case kFlueLabiumDist:
            s.mouth_area = s.flue_labium_dist * s.jet_width;
            mouthMarked = distanceMarked = true;
            break;
        case kJetWidth:
            s.mouth_area = s.flue_labium_dist * s.jet_width;
            mouthMarked = shapeMarked = true;
            break;
        case kDeltaJetFilter: build_jet_filters(s); break;
        case kConvectionFactor: {
            build_jet_filters(s);
            s.jet_delay_factor = s.flue_labium_dist / (s.convection_factor * t);
            s.jet_line_length = jetLineCells(s);
            create_chained_list_float(s.jet_line, s.jet_line_length);
            const int cells = std::clamp(
                floorToInt(s.flue_labium_dist / (t * s.convection_factor * s.velocity_table_min)), 1,
                s.jet_line_length);
            jet_pipe_place_jet(s, cells);
            break;
        }
        default: break;
        }
        if (shapeMarked) {
            s.flue_area = s.jet_width * s.canal_height;
            s.inv_flue_b = 1.0f / (s.canal_height * s.b_constant);
            s.tanh_half_range = 2.0f * s.deflection_max * s.inv_flue_b;
            build_tanh_table(s);
            s.jet_flow_scale = s.canal_height * s.b_constant * s.jet_width;
            build_jet_filters(s);
        }
        if (deltaMarked)
            s.k_dqin = s.delta_d * 1.2f / (s.mouth_area * t);
        if (mouthMarked)
            recomputeMouth(s);
        if (distanceMarked) {
            s.jet_delay_factor = s.flue_labium_dist / (s.convection_factor * t);
            s.jet_delay_rest = restingJetDelay(s);
        }
    }
    static constexpr int kReported[] = {kVortexAmpliId, kNoiseAmpliId,  kCanalLengthId,    kLabiumPositionId,
                                        kDeltaDId,      kJetAmpliCstId, kSilentFirstId,    kSilentSecondId,
                                        kFlueLabiumDistId, kJetWidthId};
    module_report_parameters(record, kReported);
    return 0;
}

module_record* jet_pipe_create(const RecordType& recordType, const char* init, const JetPipeDefaults& defaults,
                               void (*build)(t_jet_pipe& s))
{
    const char* type = recordType.typeId;
    const char* text = init ? init : "";
    float rate = 0.0f;
    int block = 0;
    char name[64] = "";
    const int read = platform::scanC(text, "%f %d %63s", &rate, &block, name);
    if (read < 2 || !(rate > 0.0f) || rate > kHighestSampleRate) {
        engine_message_format("%s: the sample rate must lie above 0 and at most 384000 Hz in \"%s\"", type, text);
        return nullptr;
    }
    module_record* record = record_type_make<t_jet_pipe>(recordType, name);
    if (!record) {
        engine_message_format("%s: out of memory", type);
        return nullptr;
    }
    t_jet_pipe& s = jet_pipe_of(record);
    s.sample_rate = rate;
    s.buffer_size = block;
    try {
        jet_pipe_set_defaults(s, defaults);
        resonator_build(s.network, s.sample_rate, s.buffer_size, 1, 1);
        build(s);
    } catch (const std::bad_alloc&) {
        module_free_tree(record);
        engine_message_format("%s: out of memory for its pipes", type);
        return nullptr;
    }
    return record;
}

bool jet_pipe_buffers(module_record* record, JetPipeBuffers& b)
{
    b.enable = module_get_input_buffer(record, 1);
    b.pressure = module_get_input_buffer(record, 2);
    b.pitch = module_get_input_buffer(record, 3);
    b.out = module_get_output_buffer(record, 1);
    return b.enable && b.pressure && b.pitch && b.out;
}

int jet_pipe_row_of_pitch(float pitch, int rows)
{
    return std::clamp(platform::saturatingCast<int>(12.0 * static_cast<double>(pitch) + 60.5), 1, rows);
}

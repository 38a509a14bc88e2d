// The organ: one flue pipe at a time from a rank of 61 open cylindrical pipes (notes 36 to 96). The
// pitch input chooses the pipe; the jet-drive mouth (jet_pipe.h) speaks into its left end, its
// right end radiates, and the output is the pressure at the mouth scaled per note.

#include "modules/wave_guide/jet_instruments.h"

#include "engine/dsp/constants.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "modules/wave_guide/jet_pipe.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr int kLowestPipe = 36;
constexpr int kHighestPipe = 96;
constexpr int kPipes = kHighestPipe - kLowestPipe + 1;
constexpr int kRows = 128;

// Pipe 36 first, metres.
constexpr float kPipeLengths[kPipes] = {
    2.45f, 2.33f, 2.17f, 2.05f, 1.92f, 1.82f, 1.72f, 1.6f,  1.5f,  1.42f, 1.34f, 1.27f, 1.17f, 1.13f, 1.07f, 1.01f,
    0.95f, 0.9f,  0.85f, 0.8f,  0.75f, 0.71f, 0.67f, 0.63f, 0.59f, 0.55f, 0.51f, 0.47f, 0.44f, 0.41f, 0.38f, 0.36f,
    0.33f, 0.32f, 0.3f,  0.29f, 0.28f, 0.26f, 0.24f, 0.22f, 0.2f,  0.19f, 0.18f, 0.17f, 0.16f, 0.15f, 0.14f, 0.13f,
    0.12f, 0.11f, 0.1f,  0.09f, 0.08f, 0.08f, 0.08f, 0.08f, 0.07f, 0.07f, 0.06f, 0.06f, 0.06f};
constexpr float kPipeRadii[kPipes] = {
    0.024f,   0.023f,   0.023f,   0.023f,   0.023f,  0.022f,   0.022f,   0.021f,  0.021f,   0.02f,    0.0198f,
    0.0188f,  0.0178f,  0.0097f,  0.0096f,  0.0095f, 0.0094f,  0.0093f,  0.0092f, 0.0091f,  0.009f,   0.0089f,
    0.0088f,  0.00875f, 0.00877f, 0.00866f, 0.00855f, 0.00844f, 0.00833f, 0.00822f, 0.00811f, 0.008f,  0.00789f,
    0.00778f, 0.00767f, 0.00756f, 0.0075f,  0.00745f, 0.0074f,  0.00735f, 0.00735f, 0.0073f,  0.00725f, 0.0072f,
    0.00715f, 0.0071f,  0.00705f, 0.0071f,  0.007f,   0.00695f, 0.0069f, 0.00685f, 0.0068f,  0.0068f,  0.0067f,
    0.00675f, 0.0066f,  0.00655f, 0.0065f,  0.0064f,  0.0063f};

// The voicing of the rank: values at some notes, the notes between them following a straight line
// (gains on a logarithmic scale), and the value used outside the rank.
struct VoicingPoint {
    int note;
    float value;
};
struct Voicing {
    std::vector<VoicingPoint> points;
    float outside;
    bool logarithmic;
};

const Voicing kPressureGain = {{{36, 5.0f}, {48, 13.8f}, {60, 34.67f}, {72, 109.0f}, {84, 396.0f}, {96, 1613.0f}},
                               0.0f, true};
const Voicing kOutputGain = {
    {{36, 0.15f}, {48, 0.04f}, {60, 0.01f}, {72, 0.002833f}, {84, 0.001175f}, {96, 0.000357f}}, 0.004f, true};
const Voicing kJetWidth = {{{36, 0.028024f}, {60, 0.013591f}, {96, 0.016968f}}, 0.013f, false};
const Voicing kFlueLabiumDist = {{{36, 0.00585f}, {60, 0.004024f}, {96, 0.003457f}}, 0.004f, false};
const Voicing kDeltaD = {{{36, 0.008504f}, {60, 0.004f}, {83, 0.004f}, {96, 0.003858f}}, 0.004f, false};

float voiced(const Voicing& voicing, int note)
{
    if (note < kLowestPipe || note > kHighestPipe)
        return voicing.outside;
    for (std::size_t i = 1; i < voicing.points.size(); ++i) {
        const VoicingPoint& a = voicing.points[i - 1];
        const VoicingPoint& b = voicing.points[i];
        if (note > b.note)
            continue;
        const double f = static_cast<double>(note - a.note) / static_cast<double>(b.note - a.note);
        if (voicing.logarithmic)
            return static_cast<float>(a.value * std::pow(static_cast<double>(b.value) / a.value, f));
        return static_cast<float>(a.value + (b.value - a.value) * f);
    }
    return voicing.points.back().value;
}

std::string pipeName(int note)
{
    return "tube_" + std::to_string(note);
}

void build_organ_pipes(t_resonator& network)
{
    free_resonator_network(network);
    network.elements.resize(kPipes);
    for (int k = 0; k < kPipes; ++k)
        resonator_add_element(network, network.elements[static_cast<std::size_t>(k)], pipeName(kLowestPipe + k),
                              kPipeRadii[k], kPipeLengths[k], kElementCylinder);
    network.endings.resize(kPipes);
    for (int k = 0; k < kPipes; ++k)
        resonator_set_ending(network, network.endings[static_cast<std::size_t>(k)], pipeName(kLowestPipe + k),
                             kEndRight, kEndingOpen);
    network.rows.resize(kRows);
    for (int r = 1; r <= kRows; ++r) {
        t_fingering_row& row = network.rows[static_cast<std::size_t>(r - 1)];
        row.row = r;
        row.count = 1;
        row.name = pipeName(std::clamp(r, kLowestPipe, kHighestPipe));
    }
    resolve_pipe_rows(network);
    // Placeholders bound to the lowest pipe: the mouth reads the impedance of its end.
    network.inputs.resize(1);
    resonator_set_input(network, network.inputs[0], pipeName(kLowestPipe), kEndLeft, kInputPressure);
    network.outputs.resize(1);
    resonator_set_output(network, network.outputs[0], pipeName(kLowestPipe), kEndRight, sum_output_tick);
}

void organ_note_tables(t_jet_pipe& s)
{
    for (std::size_t k = 0; k < s.control.size(); ++k) {
        t_flute_control& c = s.control[k];
        const int note = static_cast<int>(k) + 1;
        const t_resonator_element* pipe = s.network.rows[k].element;
        const float r = pipe ? pipe->radius_left : kPipeRadii[0];
        c.pipe_area = dsp::kPiF * (r * r);
        c.pressure_gain = voiced(kPressureGain, note);
        c.output_gain = voiced(kOutputGain, note);
        c.jet_width = voiced(kJetWidth, note);
        c.flue_labium_dist = voiced(kFlueLabiumDist, note);
        c.delta_d = voiced(kDeltaD, note);
        compute_control_entry(s, c);
    }
}

void organ_bind_first_pipe(t_jet_pipe& s)
{
    s.pipe_area = 412.24802f / s.network.inputs[0].impedance;
    jet_pipe_bind_pipe(s);
    s.sounding_row = &s.network.rows[0];
    s.active_ending = s.sounding_row->ending;
    s.jet_flow_in = 0.0f;
    s.y1 = s.y2 = s.w1 = s.w2 = s.qj1 = s.qj2 = 0.0f;
    s.filter_index = -1;
}

// Clears `count` cells walking `next` from `cell`.
void clearCells(t_cell_float* cell, int count)
{
    for (int i = 0; i < count && cell; ++i, cell = cell->next)
        cell->value = 0.0f;
}

// Makes row r sound: its pipe and the jet line start silent, the mouth takes the note's
// coefficients and starts from rest.
void organ_select_pipe(t_jet_pipe& s, int r)
{
    s.network.current_row = r;
    t_fingering_row& row = s.network.rows[static_cast<std::size_t>(r - 1)];
    const t_flute_control& c = s.control[static_cast<std::size_t>(r - 1)];
    s.sounding_row = &row;
    s.active_ending = row.ending;
    clearCells(row.head, row.cell_count);
    clearCells(s.jet_write, s.jet_line_length);
    s.jet_delay = s.jet_line_length;
    if (t_ending* ending = s.active_ending) {
        ending->read_cursor = row.before_middle;
        ending->write_cursor = row.before_middle->next;
        ending->x1 = ending->y1 = 0.0f;
    }
    s.output_gain = c.output_gain;
    s.pressure_gain = c.pressure_gain;
    s.jet_width = c.jet_width;
    s.jet_flow_scale = c.jet_flow_scale;
    s.k_wy2 = c.k_wy2;
    s.k_dq = c.k_dq;
    s.pipe_admittance = c.pipe_admittance;
    s.vortex_loss = c.vortex_loss;
    s.vortex_gain = c.vortex_loss * s.vortex_ampli;
    s.k_dqin = c.k_dqin;
    s.k_out = c.k_out;
    s.k_y = c.k_y;
    s.k_wy1 = c.k_wy1;
    s.jet_gain = c.jet_gain;
    s.pipe_area = c.pipe_area;
    s.flue_area = c.flue_area;
    s.flue_labium_dist = c.flue_labium_dist;
    s.jet_delay_rest = c.jet_delay_rest;
    s.jet_delay_factor = s.flue_labium_dist / ((1.0f / s.sample_rate) * s.convection_factor);
    s.jet_velocity = s.steady_velocity = s.mouth_pressure = 0.0f;
    s.noise_x1 = s.noise_x2 = s.noise_y1 = s.noise_y2 = 0.0f;
    s.jet_flow_in = 0.0f;
    s.y1 = s.y2 = s.w1 = s.w2 = s.qj1 = s.qj2 = 0.0f;
    s.mouth_flow = 0.0f;
    s.filter_index = -1;
    s.jet_read = s.jet_write->prev;
}

// Block process. Audio thread; real-time safe.
void organ_process(module_record* record, int frames)
{
    JetPipeBuffers b;
    if (!jet_pipe_buffers(record, b) || frames <= 0)
        return;
    t_jet_pipe& s = jet_pipe_of(record);
    const JetNoiseFilter noise = jet_noise_filter(s);
    const t_jet_filter* table = jet_filter_table(s);
    const bool updates = b.enable[0] != 0.0f;
    for (int i = 0; i < frames; ++i) {
        const int r = jet_pipe_row_of_pitch(b.pitch[i], kRows);
        if (r != s.network.current_row) {
            organ_select_pipe(s, r);
            table = jet_filter_table(s);
        }
        t_fingering_row& row = *s.sounding_row;
        const float p = std::max(0.0f, b.pressure[i] * s.pressure_gain);
        bool grew = false;
        const float w = jet_mouth_sample(s, p, row.tail->value, 0.92f, i == 0, updates, noise, table,
                                         JetSumOrder::Organ, grew);
        b.out[i] = s.mouth_pressure * s.output_gain;
        row.head->value = w;
        if (s.active_ending)
            s.active_ending->tick(*s.active_ending);
        row.head = row.head->prev;
        row.tail = row.tail->prev;
        row.before_middle = row.before_middle->prev;
    }
}

// The rank, its voicing and the mouth bound to the first pipe. Control thread.
void build_organ(t_jet_pipe& s)
{
    build_organ_pipes(s.network);
    jet_pipe_derive(s);
    s.jet_read = s.jet_line.tail;
    s.jet_write = s.jet_line.head;
    s.jet_delay_rest = s.jet_delay = s.jet_line_length;
    s.output_gain = 1.0f;
    create_flute_control(s);
    organ_note_tables(s);
    organ_bind_first_pipe(s);
}

const JetPipeDefaults kOrganDefaults = {
    .canal_length = 0.098031f,
    .canal_height = 0.002f,
    .delta_d = 0.004f,
    .flue_labium_dist = 0.003331f,
    .jet_width = 0.012362f,
    .jet_width_max = 0.04f,
    .constriction_end_correction = 0.0089f,
    .mouth_end_correction = 0.00674f,
    .labium_range = 0.002f,
    .jet_ampli_cst = 0.8614f,
    .jet_ampli_cst_max = 10.0f,
    .b_constant = 0.45f,
    .vortex_ampli = 0.47244f,
    .vortex_ampli_max = 2.5f,
    .noise_ampli = 1.181f,
    .noise_ampli_max = 120.0f,
    .jet_gain = 24284.918f,
};

} // namespace

module_record* create_organ(const char* init)
{
    return jet_pipe_create("organ", init, organ_process, kOrganDefaults, build_organ);
}

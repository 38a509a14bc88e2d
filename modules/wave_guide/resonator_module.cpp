/*
 * Connects a wave-guide network to the engine's module record. The record's state holds one
 * t_resonator, and every parameter callback reaches it through resonator_network_of.
 * resonator_read_line checks an init line's numbers, and resonator_module_new then makes the
 * record from them. Each block's process calls resonator_run_sample once per sample. Damping
 * travels as a MIDI value 0..127 in parameter events and as the raw factor 0..1 in stored text.
 */
#include "modules/wave_guide/resonator_module.h"

#include "engine/module.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/text_blocks.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>
#include <istream>
#include <new>
#include <ostream>

namespace {

// resonator_read_line refuses any init line whose sample rate is above this.
constexpr float kHighestSampleRate = 384000.0f;
// The widest tube radius a line takes, in metres: far past any instrument's, and small enough that the
// junctions' sums of cross-sections (radius squared) stay numbers.
constexpr float kWidestRadius = 1000.0f;

} // namespace

// This cast is valid only for a record made by resonator_module_new, whose state type is
// ResonatorModuleState.
t_resonator& resonator_network_of(module_record* record)
{
    return module_state_as<ResonatorModuleState>(record)->network;
}

int resonator_get_parameter(module_record* record, int number, parameter_event* event)
{
    // Only damping has a readable value. Any other number, the sample rate included, reports 0 and
    // returns 1.
    if (number != resonator_module::kDampingCoefId) {
        module_fill_int_event(record, number, 0, event);
        return 1;
    }
    const double d = resonator_network_of(record).damping;
    // Inverts resonator_set_parameter, where d² = 0.4999·(1 − cos θ). Here 1 − 2d² is close to cos
    // θ, so acos recovers θ in 0..π, and the factor scales that back to 0..127 (the header's
    // 127/π). Example: d = 0 gives 0.
    const double angle = std::acos(1.0 - 2.0 * (d * d));
    const float midi = static_cast<float>(angle) * 40.425354f;
    module_fill_int_event(record, number, platform::saturatingCast<std::int32_t>(midi), event);
    return 0;
}

int resonator_set_parameter(module_record* record, parameter_event* event)
{
    float v = 0.0f;
    if (!event || !parameter_event_midi(event, v))
        return 0;
    t_resonator& network = resonator_network_of(record);
    if (event->parameter_id == resonator_module::kSampleRateId) {
        // A zero, negative or non-finite rate is ignored and the previous rate stays.
        if (std::isfinite(v) && v > 0.0f)
            network.sample_rate = v;
    } else if (event->parameter_id == resonator_module::kDampingCoefId) {
        // Beyond the panel's 0..127 the cosine would only fold back; not-a-number must not reach
        // the tubes.
        v = limit_or_low(v, 0.0f, 127.0f);
        // Worked values: v = 0 gives d = 0. v = 63.5 gives θ = π/2 and 1 − cos = 1, so d = √0.4999
        // ≈ 0.707. v = 127 gives 1 − cos = 2, so d = √0.9998 ≈ 0.9999 and the factor stays below
        // 1.
        const float angle = v * dsp::kPiF;
        const float oneMinusCos = static_cast<float>(1.0 - std::cos(angle * (1.0 / 127.0)));
        network.damping = static_cast<float>(std::pow(0.4999 * oneMinusCos, 0.5));
    }
    return 0;
}

int resonator_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    module_write_parameter_line(output, prefix, " damping_coef ", resonator_network_of(record).damping,
                                ParameterLineEnd::NewlineFlush);
    return 0;
}

int resonator_load_parameters(module_record* record, std::istream& input)
{
    t_resonator& network = resonator_network_of(record);
    ParameterWord name;
    ParameterWord value;
    // Every pair up to the end of the block is read. Pairs with another name or an empty value are
    // skipped, and a later damping_coef line overrides an earlier one.
    while (read_parameter_pair(input, name, value)) {
        if (std::strcmp(name.text, "damping_coef") != 0 || value.text[0] == '\0')
            continue;
        const double x = platform::parseDouble(value.text);
        // The stored damping is replaced only when the text's value differs from it by more than a
        // relative 1e-5. Reading back a value just written therefore leaves it untouched.
        if (std::fabs(network.damping / x - 1.0) > 1e-5) {
            // Above 1 a wave would grow on every round trip; not-a-number would silence nothing.
            network.damping = limit_or_low(static_cast<float>(x), 0.0f, 1.0f);
        }
    }
    // The damping is reported after every load, whether or not a damping line was found.
    module_report_parameter(record, resonator_module::kDampingCoefId);
    return 0;
}

module_record* resonator_module_new(const RecordType& type, const ResonatorLine& line)
{
    module_record* record = record_type_make<ResonatorModuleState>(type, line.name);
    if (!record) {
        engine_message_format("%s: out of memory", type.typeId);
        return nullptr;
    }
    t_resonator& network = resonator_network_of(record);
    // The network starts with no elements, nodes, ports or endings; nothing is added here. Damping
    // 0 holds until a parameter or a load sets it.
    network.sample_rate = line.sample_rate;
    network.buffer_size = line.buffer_size;
    network.damping = 0.0f;
    return record;
}

float resonator_run_sample(t_resonator& network, float damping, float x)
{
    // Every part ticks exactly once per sample, because each tick steps its cursors one cell back
    // along the rings. Skipping a part would shift its cursors against the others and change the
    // delays. Elements first apply damping, inputs then write their samples, nodes scatter,
    // endings reflect, and outputs read last.
    for (t_resonator_element& e : network.elements)
        e.tick(e, damping);
    for (t_resonator_input& in : network.inputs)
        in.tick(in, x);
    for (t_resonator_node& n : network.nodes)
        n.tick(n);
    for (t_ending& e : network.endings)
        e.tick(e);
    float y = 0.0f;
    // Every output ticks so its cursors stay in step with the lines, but only output 1's value is
    // returned. With no outputs the result is 0.
    for (std::size_t i = 0; i < network.outputs.size(); ++i) {
        const float v = network.outputs[i].tick(network.outputs[i]);
        if (i == 0)
            y = v;
    }
    return y;
}

bool resonator_read_line(const char* type, const char* line, int tubes, bool with_ending, ResonatorLine& out)
{
    const char* text = line ? line : "";
    float* g = out.geometry;
    // Example: four tubes with an ending need 2 + 8 + 1 = 11 numbers. The name after them is not
    // counted, so a line without a name still passes. A tube count other than 1, 3 or 4 reads
    // nothing and fails as a missing field.
    int wanted = 2 + 2 * tubes + (with_ending ? 1 : 0);
    int read = 0;
    if (tubes == 1)
        read = platform::scanC(text, "%f %d %f %f %d %63s", &out.sample_rate, &out.buffer_size, &g[0], &g[1],
                               &out.ending, out.name);
    else if (tubes == 3)
        read = platform::scanC(text, "%f %d %f %f %f %f %f %f %63s", &out.sample_rate, &out.buffer_size, &g[0],
                               &g[1], &g[2], &g[3], &g[4], &g[5], out.name);
    else if (tubes == 4)
        read = platform::scanC(text, "%f %d %f %f %f %f %f %f %f %f %d %63s", &out.sample_rate, &out.buffer_size,
                               &g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &g[6], &g[7], &out.ending, out.name);
    const char* problem = nullptr;
    if (read < wanted)
        problem = "a field is missing or not a number";
    else if (!(out.sample_rate > 0.0f) || out.sample_rate > kHighestSampleRate)
        problem = "the sample rate must lie above 0 and at most 384000 Hz";
    for (int k = 0; !problem && k < tubes; ++k) {
        const float radius = g[2 * k];
        const float length = g[2 * k + 1];
        if (!(radius > 0.0f) || !(radius <= kWidestRadius))
            problem = "a radius must lie above 0 m and at most 1000 m";
        else if (!(length >= 0.0f) || resonator_line_cells(out.sample_rate, length) < 0)
            problem = "a length must lie between 0 m and the longest line the engine can hold";
    }
    if (problem) {
        engine_message_format("%s: %s in \"%s\"", type, problem, text);
        return false;
    }
    return true;
}

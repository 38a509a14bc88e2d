/*
 * Builds and runs a digital wave-guide network. Each tube is a ring of cells that carries waves
 * both ways, and ports, endings and junction nodes hold cursors into those rings. Every tick reads
 * and writes the cells under its cursors, then steps each cursor one cell back, so the cells never
 * move and the spacing between a writing and a reading cursor sets a delay. Elements must exist
 * first, then nodes (which record themselves in each element's left_node and right_node), then
 * inputs, which look those nodes up and replace their tick; endings and outputs need only the
 * element. Fingering rows name chimney junctions, and selecting a row starts area ramps that
 * pace_ramps applies.
 */
#include "modules/wave_guide/resonator_network.h"

#include "engine/dsp/constants.h"
#include "engine/module.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <new>

// --- Lines ---

void create_chained_list_float(t_chained_list_float& line, std::int32_t count)
{
    // A line has at least two cells, so head, tail and both middle cursors exist even for a zero
    // length.
    if (count < 2)
        count = 2;
    // Replacing the cells frees the old ones. Any cursor still pointing into the previous ring
    // would then dangle, so a line is built before anything attaches to it.
    line.cells = std::make_unique<t_cell_float[]>(static_cast<std::size_t>(count));
    t_cell_float* cells = line.cells.get();
    for (std::int32_t i = 0; i < count; ++i) {
        cells[i].value = 0.0f;
        // The ring is closed both ways: the last cell's next is cell 0, and cell 0's prev is the
        // last. Cursors stepping back therefore never run off an end.
        cells[i].next = &cells[i + 1 == count ? 0 : i + 1];
        cells[i].prev = &cells[i == 0 ? count - 1 : i - 1];
    }
    line.count = count;
    line.head = &cells[0];
    line.tail = &cells[count - 1];
    // Example for 22 cells: head 0, before_middle 10, middle 11, tail 21. before_middle sits
    // count/2 − 1 cells past head, and tail sits the same distance past middle. These are the two
    // halves the left-end and right-end cursors write and read.
    line.middle = &cells[count / 2];
    line.before_middle = &cells[count / 2 - 1];
}

std::int64_t resonator_line_cells(float sample_rate, float length)
{
    // cells is the number of samples the length spans. Example: 10.7 gives 10 × 2 + 2 = 22, so the
    // result is always even. Not-a-number, a negative value, or a value of at least half of
    // kMaxLineCells returns −1.
    const float cells = (kInverseSpeedOfSound * sample_rate) * length;
    if (!std::isfinite(cells) || cells < 0.0f || cells >= static_cast<float>(kMaxLineCells / 2))
        return -1;
    return static_cast<std::int64_t>(cells) * 2 + 2;
}

std::string resonator_init_name(int k)
{
    // Produces init1, init2 and so on; resonator_build passes k from 1.
    return "init" + std::to_string(k);
}

// --- Elements ---

void cylinder_tick(t_resonator_element& element, float damping)
{
    t_chained_list_float& line = element.line;
    // Damping scales the cell under the line's own tail once per sample. The line's tail and
    // before_middle are stepped here, once per sample like every port cursor, so the damped cell
    // keeps its place relative to them.
    line.tail->value *= damping;
    line.tail = line.tail->prev;
    line.before_middle = line.before_middle->prev;
}

// The chimney's open and closed lines are read, written and stepped by the junction's chimneyTick,
// so the element itself has nothing to do.
void chimney_tick(t_resonator_element&, float) {}

void create_cylinder(t_resonator& network, t_resonator_element& element)
{
    const std::int64_t cells = resonator_line_cells(network.sample_rate, element.length);
    // An invalid length (−1 from resonator_line_cells) falls back to the two-cell minimum.
    create_chained_list_float(element.line, static_cast<std::int32_t>(cells < 2 ? 2 : cells));
    dbg_trace(__FILE__, __LINE__, "create_cylinder(): Number of tube cells: %i\n", element.line.count);
    // The tube is uniform, so both ends share one admittance proportional to the cross-section r².
    // create_node sums these at each junction.
    element.admittance_left = element.radius_left * element.radius_left * kElementAdmittanceFactor;
    element.admittance_right = element.admittance_left;
}

void create_chimney(t_resonator& network, t_resonator_element& element)
{
    std::int64_t cells = resonator_line_cells(network.sample_rate, element.length);
    // Any count up to 2, including −1 for an invalid length, becomes 4 cells. The open and closed
    // lines always get the same count.
    if (cells <= 2) {
        cells = 4;
        dbg_trace(__FILE__, __LINE__,
                  "create_chimney(): chimney too small, two cells were added for a total of four cells\n");
    }
    dbg_trace(__FILE__, __LINE__, "create_chimney(): Number of tube cells: %i\n", static_cast<int>(cells));
    create_chained_list_float(element.open_line, static_cast<std::int32_t>(cells));
    create_chained_list_float(element.closed_line, static_cast<std::int32_t>(cells));
}

void resonator_add_element(t_resonator& network, t_resonator_element& element, const std::string& name,
                           float radius, float length, std::int32_t type)
{
    element.name = name;
    element.type = type;
    element.radius_left = radius;
    element.radius_right = radius;
    element.length = length;
    // Any type other than kElementChimney is built as a cylinder.
    if (type == kElementChimney) {
        element.tick = chimney_tick;
        create_chimney(network, element);
    } else {
        element.tick = cylinder_tick;
        create_cylinder(network, element);
    }
}

// --- Endings ---

namespace {

// The radiation filter of an open end of radius r: reflection -1 at low frequencies.
void radiationCoefficients(float radius, float sample_rate, float& b0, float& a1)
{
    // Here b = c/(r·fs). At DC the filter's gain is 2·b0/(1 + a1) = −1. At half the sample rate
    // the input pair x + x1 cancels, so high frequencies leave the end without reflecting.
    // Example: b = 2 gives b0 = −0.5 and a1 = 0.
    const float b = (kSpeedOfSound / radius) * (1.0f / sample_rate);
    b0 = -b / (b + 2.0f);
    a1 = (b - 2.0f) / (b + 2.0f);
}

void bindEnding(t_ending& ending, t_resonator_element& element)
{
    ending.line = &element.line;
    // The left end reads tail and writes head; the right end reads before_middle and writes
    // middle. Inputs, outputs and nodes use these same pairs at each end.
    if (ending.end == kEndLeft) {
        ending.read_cursor = element.line.tail;
        ending.write_cursor = element.line.head;
    } else {
        ending.read_cursor = element.line.before_middle;
        ending.write_cursor = element.line.middle;
    }
}

} // namespace

void open_ending_tick(t_ending& ending)
{
    const float x = ending.read_cursor->value;
    // A first-order filter y = b0·(x + x1) − a1·y1 on the wave read from the line. Its output is
    // written back as the reflected wave, and both one-sample states are kept.
    const float y = (1e-7f + ending.x1 + x) * ending.b0 - ending.a1 * ending.y1;
    ending.write_cursor->value = y;
    ending.y1 = y;
    ending.x1 = x;
    ending.read_cursor = ending.read_cursor->prev;
    ending.write_cursor = ending.write_cursor->prev;
}

void closed_ending_tick(t_ending& ending)
{
    // A rigid end reflects the wave with the same sign, scaled by 0.99, so a little energy is lost
    // on each pass.
    ending.write_cursor->value = static_cast<float>(static_cast<double>(ending.read_cursor->value) * 0.99);
    ending.read_cursor = ending.read_cursor->prev;
    ending.write_cursor = ending.write_cursor->prev;
}

void attach_open_ending(t_ending& ending, t_resonator& network)
{
    t_resonator_element* element = find_resonator_element(ending.name, network);
    // A name matching no element binds nothing.
    if (!element)
        return;
    bindEnding(ending, *element);
    // The radius used is the one at the chosen end.
    const float r = ending.end == kEndLeft ? element->radius_left : element->radius_right;
    radiationCoefficients(r, network.sample_rate, ending.b0, ending.a1);
    ending.x1 = 0.0f;
    ending.y1 = 0.0f;
}

void attach_rigid_ending(t_ending& ending, t_resonator& network)
{
    if (t_resonator_element* element = find_resonator_element(ending.name, network))
        bindEnding(ending, *element);
}

void resonator_set_ending(t_resonator& network, t_ending& ending, const std::string& name, std::int32_t end,
                          std::int32_t type)
{
    ending.name = name;
    ending.end = end;
    ending.type = type;
    // Any type other than kEndingOpen gets the rigid tick.
    if (type == kEndingOpen) {
        ending.tick = open_ending_tick;
        attach_open_ending(ending, network);
    } else {
        ending.tick = closed_ending_tick;
        attach_rigid_ending(ending, network);
    }
}

// --- Ports ---

void free_end_input_tick(t_resonator_input& input, float sample)
{
    // Forces the end's pressure to the input sample: the outgoing wave is the sample minus the
    // arriving one. With zero input the end reflects the wave inverted.
    input.write_cursor->value = sample - input.read_cursor->value;
    input.read_cursor = input.read_cursor->prev;
    input.write_cursor = input.write_cursor->prev;
}

namespace {

void nodeInputTick(t_resonator_input& input, float sample)
{
    // Only stores the sample. The node's own tick runs after all inputs in resonator_run_sample
    // and uses it.
    input.node->input_value = sample;
}

void twoPortTick(t_resonator_node& n)
{
    const float a = n.left_in->value;
    const float b = n.right_in->value;
    // Kelly–Lochbaum scattering with k = (A_left − A_right)/(A_left + A_right). Equal areas give k
    // = 0, and the waves pass straight through. A_left = 4·A_right gives k = 0.6, so right_out =
    // 1.6·a − 0.6·b.
    const float c = (a - b) * n.scatter;
    n.left_out->value = b + c;
    n.right_out->value = a + c;
    n.left_in = n.left_in->prev;
    n.left_out = n.left_out->prev;
    n.right_in = n.right_in->prev;
    n.right_out = n.right_out->prev;
}

void twoPortPressureTick(t_resonator_node& n)
{
    const float x = n.input_value;
    const float a = n.left_in->value;
    const float b = n.right_in->value;
    // The input sets the junction pressure to x. Each side sends x minus the wave arriving on that
    // side, and the areas no longer matter.
    n.right_out->value = x - b;
    n.left_out->value = x - a;
    n.left_in = n.left_in->prev;
    n.left_out = n.left_out->prev;
    n.right_in = n.right_in->prev;
    n.right_out = n.right_out->prev;
}

void twoPortFlowTick(t_resonator_node& n)
{
    // The same scattering as twoPortTick, with the injected flow subtracted from both outgoing
    // waves. That flow is scaled by input_gain from attach_input.
    const float g = n.input_gain * n.input_value;
    const float a = n.left_in->value;
    const float b = n.right_in->value;
    const float d = (a - b) * n.scatter;
    n.left_out->value = b - g + d;
    n.right_out->value = a - g + d;
    n.left_in = n.left_in->prev;
    n.left_out = n.left_out->prev;
    n.right_in = n.right_in->prev;
    n.right_out = n.right_out->prev;
}

// Every branch writes s minus its own incoming wave. The incoming waves are all read before the
// first write (a short line can put one branch's out cell next to another's in cell).
template <bool Pressure>
void scatterBranches(t_resonator_node& n, float s)
{
    for (t_node_branch& b : n.branches)
        b.incoming = b.in_cursor->value;
    for (t_node_branch& b : n.branches) {
        b.out_cursor->value = (Pressure ? n.input_value : s) - b.incoming;
        b.in_cursor = b.in_cursor->prev;
        b.out_cursor = b.out_cursor->prev;
    }
}

float branchSum(const t_resonator_node& n)
{
    float s = 0.0f;
    // Computes the junction pressure. Each branch coefficient is 2·Y/ΣY from create_node, so with
    // three equal tubes each is 2/3 and s = 2/3·(in1 + in2 + in3).
    for (const t_node_branch& b : n.branches)
        s += b.coefficient * b.in_cursor->value;
    return s;
}

void generalTick(t_resonator_node& n)
{
    scatterBranches<false>(n, branchSum(n));
}

void generalPressureTick(t_resonator_node& n)
{
    scatterBranches<true>(n, 0.0f);
}

void generalFlowTick(t_resonator_node& n)
{
    scatterBranches<false>(n, branchSum(n) - n.input_gain * n.input_value);
}

// The wave at `cursor`, read `advance` samples younger (between two cells).
float advancedWave(const t_cell_float* cursor, float advance)
{
    // Example: advance 1.25 moves one cell back, then returns the value 0.25 of the way toward
    // that cell's prev.
    if (advance >= 1.0f) {
        cursor = cursor->prev;
        advance -= 1.0f;
    }
    return cursor->value + advance * (cursor->prev->value - cursor->value);
}

void chimneyTick(t_resonator_node& n)
{
    const float c = n.left_in_advance == 0.0f ? n.left_in->value : advancedWave(n.left_in, n.left_in_advance);
    const float d = n.right_in_advance == 0.0f ? n.right_in->value : advancedWave(n.right_in, n.right_in_advance);
    const float h = n.open_in->value;
    const float l = n.closed_in->value;
    // The junction pressure m weighs the four incoming waves by area × scatter. With equal areas A
    // on the left, the right and a fully open hole, scatter = 2/(3A), each of those weights is
    // 2/3, and the closed weight is 0.
    const float m = n.weight_left * c + n.weight_right * d + n.weight_open * h + n.weight_closed * l;
    n.left_out->value = m - c;
    n.right_out->value = m - d;
    // open_gain and closed_gain are the open and closed fractions of the hole set by storeAreas. A
    // fully covered hole therefore sends nothing into its open line.
    n.open_out->value = n.open_gain * (m - h);
    n.closed_out->value = (m - l) * n.closed_gain;
    // The far end of the open hole radiates; the far end of the closed hole is a rigid wall.
    const float x = n.open_far->prev->value;
    const float y = (x + n.radiation_x1) * n.radiation_b0 - n.radiation_y1 * n.radiation_a1;
    n.open_far->value = y;
    n.radiation_y1 = y;
    n.radiation_x1 = x;
    n.closed_far->value = 0.99f * n.closed_far->prev->value;
    // All ten cursors step back together, keeping their distances and so the delays of all four
    // lines.
    for (t_cell_float** cursor : {&n.left_in, &n.left_out, &n.right_in, &n.right_out, &n.open_in, &n.open_out,
                                  &n.open_far, &n.closed_in, &n.closed_out, &n.closed_far})
        *cursor = (*cursor)->prev;
}

} // namespace

// Must run after create_node for the junction at this end. The node pointer and sum_admittance
// come from there, and create_node would overwrite the tick chosen here.
void attach_input(t_resonator_input& input, t_resonator& network)
{
    t_resonator_element* e = find_resonator_element(input.name, network);
    if (!e)
        return;
    input.line = &e->line;
    const float r = input.end == kEndLeft ? e->radius_left : e->radius_right;
    t_resonator_node* node = input.end == kEndLeft ? e->left_node : e->right_node;
    input.impedance = kImpedanceFactor / (r * r);
    input.admittance = r * r * kInputAdmittanceFactor;
    input.tick = free_end_input_tick;
    // Without a node, the input drives the free end directly. With one, the input only stores its
    // sample, and the node's tick becomes the flow or pressure variant of its kind. A chimney node
    // keeps chimneyTick and gets no input gain.
    if (node) {
        input.node = node;
        input.tick = nodeInputTick;
        node->input_admittance = input.admittance;
        const bool flow = input.kind == kInputFlow;
        if (node->kind == kNodeTwoPort)
            node->tick = flow ? twoPortFlowTick : twoPortPressureTick;
        else if (node->kind == kNodeGeneral)
            node->tick = flow ? generalFlowTick : generalPressureTick;
        if (flow && node->kind != kNodeChimney)
            node->input_gain = 1.0f / (input.impedance * node->sum_admittance);
    }
    // The cursors are set in both cases; nodeInputTick never moves them.
    if (input.end == kEndLeft) {
        input.read_cursor = e->line.tail;
        input.write_cursor = e->line.head;
    } else {
        input.read_cursor = e->line.before_middle;
        input.write_cursor = e->line.middle;
    }
}

float sum_output_tick(t_resonator_output& output)
{
    // The pressure at the end is the sum of the waves under the two cursors, one travelling each
    // way.
    const float y = output.outgoing_cursor->value + output.incoming_cursor->value;
    output.incoming_cursor = output.incoming_cursor->prev;
    output.outgoing_cursor = output.outgoing_cursor->prev;
    return y;
}

float outgoing_output_tick(t_resonator_output& output)
{
    // Returns only the outgoing wave, but both cursors still step so they stay in step with the
    // line.
    const float y = output.outgoing_cursor->value;
    output.incoming_cursor = output.incoming_cursor->prev;
    output.outgoing_cursor = output.outgoing_cursor->prev;
    return y;
}

void attach_output(t_resonator_output& output, t_resonator& network)
{
    t_resonator_element* e = find_resonator_element(output.name, network);
    if (!e)
        return;
    output.line = &e->line;
    // Uses the same cursor pairs as an ending or input at that end.
    if (output.end == kEndLeft) {
        output.incoming_cursor = e->line.tail;
        output.outgoing_cursor = e->line.head;
    } else {
        output.incoming_cursor = e->line.before_middle;
        output.outgoing_cursor = e->line.middle;
    }
}

void resonator_set_input(t_resonator& network, t_resonator_input& input, const std::string& name, std::int32_t end,
                         std::int32_t kind)
{
    input.name = name;
    input.end = end;
    input.kind = kind;
    attach_input(input, network);
}

void resonator_set_output(t_resonator& network, t_resonator_output& output, const std::string& name,
                          std::int32_t end, float (*tick)(t_resonator_output& output))
{
    output.name = name;
    output.end = end;
    output.tick = tick;
    attach_output(output, network);
}

// --- Nodes ---

void resonator_name_branch(t_resonator_node& node, std::size_t index, const std::string& name,
                           std::int32_t orientation)
{
    // Branches grow to fit the index. Skipped indices stay default, and create_node ignores any
    // branch whose name finds no element.
    if (node.branches.size() <= index)
        node.branches.resize(index + 1);
    node.branches[index].name = name;
    node.branches[index].orientation = orientation;
}

namespace {

void buildChimneyJunction(t_resonator& network, t_resonator_node& node)
{
    // A branch left of the node is a tube ending here, so its right end (before_middle and middle)
    // joins. A cylinder right of the node joins at its left end (tail and head). Any other branch
    // is the chimney: its open and closed lines both start here, and their middle cells serve as
    // their far ends.
    for (t_node_branch& b : node.branches) {
        t_resonator_element* e = b.element;
        if (!e)
            continue;
        if (b.orientation == kBranchLeftOfNode) {
            e->right_node = &node;
            node.left_in = e->line.before_middle;
            node.left_out = e->line.middle;
            node.area_left = e->radius_right * e->radius_right * dsp::kPiF;
        } else if (e->type == kElementCylinder) {
            e->left_node = &node;
            node.area_right = e->radius_left * e->radius_left * dsp::kPiF;
            node.right_in = e->line.tail;
            node.right_out = e->line.head;
        } else {
            e->left_node = &node;
            const float r = e->radius_left;
            const float area = r * r * dsp::kPiF;
            node.open_in = e->open_line.tail;
            node.open_out = e->open_line.head;
            node.open_far = e->open_line.middle;
            node.closed_in = e->closed_line.tail;
            node.closed_out = e->closed_line.head;
            node.closed_far = e->closed_line.middle;
            node.chimney_area = area;
            node.open_area = area;
            node.chimney_radius = r;
            node.closed_area = 0.0f;
            node.radiation_x1 = 0.0f;
            node.radiation_y1 = 0.0f;
            // The unscaled radiation coefficients are kept so that storeAreas can scale them by
            // the open fraction.
            radiationCoefficients(r, network.sample_rate, node.radiation_b0_base, node.radiation_a1_base);
            node.radiation_b0 = node.radiation_b0_base;
            node.radiation_a1 = node.radiation_a1_base;
        }
    }
    // The hole starts fully open, with all its area in the open line and none in the closed one.
    node.open_gain = 1.0f;
    node.closed_gain = 0.0f;
    node.tick = chimneyTick;
    // scatter is fixed here from the three areas. storeAreas reuses it when the split between open
    // and closed changes.
    node.scatter = 2.0f / (node.area_left + node.area_right + node.open_area);
    node.weight_left = node.area_left * node.scatter;
    node.weight_right = node.area_right * node.scatter;
    node.weight_open = node.open_area * node.scatter;
    node.weight_closed = node.scatter * node.closed_area;
}

} // namespace

void create_node(t_resonator& network, t_resonator_node& node)
{
    dbg_trace(__FILE__, __LINE__, "CREATE NODE\n");
    // A node with any chimney branch becomes a chimney junction, named after the last such branch.
    // find_resonator_node finds it by that name.
    node.kind = kNodeGeneral;
    for (t_node_branch& b : node.branches) {
        b.element = find_resonator_element(b.name, network);
        if (b.element && b.element->type == kElementChimney) {
            node.kind = kNodeChimney;
            node.chimney_name = b.name;
        }
    }
    if (node.kind == kNodeChimney) {
        buildChimneyJunction(network, node);
        return;
    }
    node.chimney_name.clear();
    for (t_node_branch& b : node.branches) {
        t_resonator_element* e = b.element;
        if (!e)
            continue;
        b.line = &e->line;
        // A tube left of the node meets it at its right end, and a tube right of the node at its
        // left end. Each element records the node so that attach_input can find it.
        if (b.orientation == kBranchLeftOfNode) {
            e->right_node = &node;
            b.out_cursor = e->line.middle;
            b.in_cursor = e->line.before_middle;
        } else {
            e->left_node = &node;
            b.out_cursor = e->line.head;
            b.in_cursor = e->line.tail;
        }
    }
    node.tick = generalTick;
    // Cleared so that the two-port test below passes only when both sides are found in this call.
    node.left_in = node.left_out = node.right_in = node.right_out = nullptr;
    node.impedance_left = node.impedance_right = 0.0f;
    float sum = 0.0f;
    // Each branch adds the admittance of whichever of its ends touches this node.
    for (const t_node_branch& b : node.branches)
        if (b.element)
            sum += b.orientation == kBranchLeftOfNode ? b.element->admittance_right : b.element->admittance_left;
    node.sum_admittance = sum;
    node.inv_sum_admittance = 1.0f / sum;
    for (t_node_branch& b : node.branches)
        if (b.element)
            b.coefficient = (b.orientation == kBranchLeftOfNode ? b.element->admittance_right
                                                                : b.element->admittance_left) *
                            (2.0f * node.inv_sum_admittance);
    // With one tube counted on each side and at least two branches, only the first two branches
    // are examined, and the node switches to twoPortTick. Example: radii 0.02 m on the left and
    // 0.01 m on the right give areas in the ratio 4:1 and scatter 0.6.
    if (node.right_count == 1 && node.left_count == 1 && node.branches.size() >= 2) {
        float areaLeft = 0.0f;
        float areaRight = 0.0f;
        for (std::size_t i = 0; i < 2; ++i) {
            t_resonator_element* e = node.branches[i].element;
            if (!e)
                continue;
            if (node.branches[i].orientation == kBranchLeftOfNode) {
                node.left_in = e->line.before_middle;
                node.left_out = e->line.middle;
                node.impedance_left = kImpedanceFactor / (e->radius_right * e->radius_right);
                areaLeft = e->radius_right * e->radius_right * dsp::kPiF;
            } else {
                node.right_in = e->line.tail;
                node.right_out = e->line.head;
                node.impedance_right = kImpedanceFactor / (e->radius_left * e->radius_left);
                areaRight = e->radius_left * e->radius_left * dsp::kPiF;
            }
        }
        if (node.left_in && node.right_in) {
            node.tick = twoPortTick;
            node.kind = kNodeTwoPort;
            node.scatter = (areaLeft - areaRight) / (areaLeft + areaRight);
            dbg_trace(__FILE__, __LINE__, "create_node(): scattering cst %f\n", static_cast<double>(node.scatter));
        }
    }
}

// --- Lookups ---

t_resonator_element* find_resonator_element(const std::string& name, t_resonator& network)
{
    // The first element with the name wins, so a duplicate name hides every later element.
    for (t_resonator_element& e : network.elements)
        if (e.name == name)
            return &e;
    return nullptr;
}

t_ending* find_resonator_named_entry(const std::string& name, t_resonator& network)
{
    // An ending with an empty name never matches.
    for (t_ending& e : network.endings)
        if (!e.name.empty() && e.name == name)
            return &e;
    return nullptr;
}

t_resonator_node* find_resonator_node(const std::string& name, t_resonator& network)
{
    // Finds only chimney junctions, by the chimney branch name stored in create_node.
    for (t_resonator_node& n : network.nodes)
        if (n.kind == kNodeChimney && n.chimney_name == name)
            return &n;
    return nullptr;
}

// --- Rows ---

void resolve_pipe_rows(t_resonator& network)
{
    for (std::size_t k = 0; k < network.rows.size(); ++k) {
        t_fingering_row& row = network.rows[k];
        // Rows are numbered from 1 in their order.
        row.row = static_cast<std::int32_t>(k + 1);
        if (row.count == 0) {
            row.element = nullptr;
            continue;
        }
        row.element = find_resonator_element(row.name, network);
        // The row copies the line's cursors as they are now; cylinder_tick keeps moving the line's
        // tail and before_middle afterwards.
        if (row.element) {
            row.cell_count = row.element->line.count;
            row.head = row.element->line.head;
            row.tail = row.element->line.tail;
            row.before_middle = row.element->line.before_middle;
        }
        row.ending = find_resonator_named_entry(row.name, network);
    }
}

void resolve_chimney_rows(t_resonator& network)
{
    for (std::size_t k = 0; k < network.rows.size(); ++k) {
        t_fingering_row& row = network.rows[k];
        row.row = static_cast<std::int32_t>(k + 1);
        row.nodes.clear();
        if (row.count == 0)
            continue;
        // Only names that resolve are kept, so that a row never holds a missing junction.
        for (const std::string& name : row.names)
            if (t_resonator_node* node = find_resonator_node(name, network))
                row.nodes.push_back(node);
        // Capped at kFingeringListSize. Resolved nodes beyond the cap stay in nodes but are not
        // counted.
        row.count = static_cast<std::int32_t>(std::min<std::size_t>(row.nodes.size(), kFingeringListSize));
    }
}

// --- The default network ---

void resonator_build(t_resonator& network, float sample_rate, std::int32_t buffer_size, int inputs, int outputs)
{
    free_resonator_network(network);
    network.sample_rate = sample_rate;
    network.buffer_size = buffer_size;
    // Makes one tube per input or output, whichever count is larger. Example: 1 input and 2
    // outputs give init1 and init2, each 0.3 m long with radius 0.02 m, an open right end and an
    // output there. Only init1 gets an input, at its left end.
    const int k = std::max(inputs, outputs);
    network.elements.resize(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i)
        resonator_add_element(network, network.elements[static_cast<std::size_t>(i)], resonator_init_name(i + 1),
                              0.02f, 0.3f, kElementCylinder);
    // Creates 128 rows, numbered 1..128.
    network.rows.resize(128);
    for (std::size_t r = 0; r < network.rows.size(); ++r)
        network.rows[r].row = static_cast<std::int32_t>(r + 1);
    network.endings.resize(static_cast<std::size_t>(k));
    for (int i = 0; i < k; ++i)
        resonator_set_ending(network, network.endings[static_cast<std::size_t>(i)], resonator_init_name(i + 1),
                             kEndRight, kEndingOpen);
    // No nodes exist here, so every input drives a free tube end through free_end_input_tick.
    network.inputs.resize(static_cast<std::size_t>(inputs));
    for (int i = 0; i < inputs; ++i)
        resonator_set_input(network, network.inputs[static_cast<std::size_t>(i)], resonator_init_name(i + 1), kEndLeft,
                            kInputPressure);
    network.outputs.resize(static_cast<std::size_t>(outputs));
    for (int i = 0; i < outputs; ++i)
        resonator_set_output(network, network.outputs[static_cast<std::size_t>(i)], resonator_init_name(i + 1),
                             kEndRight, sum_output_tick);
    network.current_row = network.current_row_count = network.opening_count = network.closing_count = 0;
    network.ramp_active = network.ramp_period = network.ramp_counter = 0;
    network.ramp_step = 0.0f;
    network.damping = 0.8f;
}

void free_resonator_network(t_resonator& network)
{
    network.elements.clear();
    network.nodes.clear();
    network.endings.clear();
    network.inputs.clear();
    network.outputs.clear();
    network.rows.clear();
    // The lists pointed into the rows just freed.
    network.current_row_nodes = nullptr;
    network.current_row_count = network.opening_count = network.closing_count = 0;
    network.ramp_active = 0;
}

// --- Fingering ---

void select_fingering_row(t_resonator& network, std::int32_t r)
{
    // A row number outside 1..rows.size() is ignored.
    if (r < 1 || r > static_cast<std::int32_t>(network.rows.size()))
        return;
    const t_fingering_row& row = network.rows[static_cast<std::size_t>(r - 1)];
    t_resonator_node* const* list = row.nodes.empty() ? nullptr : row.nodes.data();
    const std::int32_t n = row.nodes.empty() ? 0 : row.count;
    t_resonator_node* const* old = network.current_row_nodes;
    const std::int32_t o = old ? network.current_row_count : 0;
    // Switching between two empty rows only records the row number; no ramp starts.
    if (n == 0 && o == 0) {
        network.current_row_nodes = list;
        network.current_row_count = network.opening_count = network.closing_count = 0;
        network.current_row = r;
        return;
    }
    const auto contains = [](t_resonator_node* const* nodes, std::int32_t count, const t_resonator_node* node) {
        for (std::int32_t i = 0; i < count; ++i)
            if (nodes[i] == node)
                return true;
        return false;
    };
    network.opening_count = 0;
    network.closing_count = 0;
    // Nodes in the new row but not the old one ramp closed, and nodes in the old row but not the
    // new one ramp open. Example: old {A, B} and new {B, C} close C, open A and leave B alone.
    for (std::int32_t i = 0; i < n; ++i)
        if (o == 0 || !contains(old, o, list[i]))
            network.closing_nodes[static_cast<std::size_t>(network.closing_count++)] = list[i];
    for (std::int32_t i = 0; i < o; ++i)
        if (n == 0 || !contains(list, n, old[i]))
            network.opening_nodes[static_cast<std::size_t>(network.opening_count++)] = old[i];
    network.current_row_nodes = list;
    network.current_row_count = n;
    network.current_row = r;
    if (network.opening_count + network.closing_count > 0) {
        network.ramp_active = 1;
        // Setting the counter to the period makes the next pace_ramps call advance at once.
        network.ramp_counter = network.ramp_period;
    }
}

namespace {

void storeAreas(t_resonator_node& node, float open, float closed)
{
    const float a = node.chimney_area;
    node.open_area = open;
    node.closed_area = closed;
    // f is the open fraction of the hole. The radiation coefficients shrink with it, so a fully
    // covered hole's far end writes 0.
    const float f = open / a;
    node.open_gain = f;
    node.closed_gain = closed / a;
    node.weight_open = open * node.scatter;
    node.weight_closed = closed * node.scatter;
    node.radiation_b0 = node.radiation_b0_base * f;
    node.radiation_a1 = f * node.radiation_a1_base;
}

} // namespace

void advance_ramps(t_resonator& network)
{
    const float s = network.ramp_step;
    for (std::int32_t i = 0; i < network.opening_count; ++i) {
        t_resonator_node& node = *network.opening_nodes[static_cast<std::size_t>(i)];
        const float a = node.chimney_area;
        // Each step moves ramp_step of the hole's area from closed to open. Example: ramp_step
        // 0.25 from fully closed takes four steps; the fourth reaches closed = 0, clamps, and
        // clears ramp_active.
        float closed = node.closed_area - a * s;
        float open = node.open_area + a * s;
        if (closed <= 0.0f || open >= a) {
            open = a;
            closed = 0.0f;
            network.ramp_active = 0;
        }
        storeAreas(node, open, closed);
    }
    for (std::int32_t i = 0; i < network.closing_count; ++i) {
        t_resonator_node& node = *network.closing_nodes[static_cast<std::size_t>(i)];
        const float a = node.chimney_area;
        float open = node.open_area - a * s;
        float closed = a * s + node.closed_area;
        // A closing hole ends fully closed, with its open area 0 and all of its area in the closed
        // line.
        if (open <= 0.0f || closed >= a) {
            open = 0.0f;
            closed = a;
            network.ramp_active = 0;
        }
        storeAreas(node, open, closed);
    }
}

void pace_ramps(t_resonator& network)
{
    if (!network.ramp_active)
        return;
    // Example with period 3: after select_fingering_row the counter is 3, so call 1 advances and
    // sets it to 1. Calls 2 and 3 count up to 3, and call 4 advances again, giving one step every
    // three calls.
    if (network.ramp_counter == network.ramp_period) {
        advance_ramps(network);
        network.ramp_counter = 1;
    } else {
        ++network.ramp_counter;
    }
}

#include "modules/wave_guide/tubes.h"

#include "engine/module.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "modules/wave_guide/resonator_module.h"

#include <new>

namespace {

// The block process of all three: the shared per-sample order, the output scaled. Audio thread;
// real-time safe.
template <int Scale>
void resonator_process(module_record* record, int frames)
{
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (!in || !out)
        return;
    t_resonator& network = resonator_network_of(record);
    const float damping = network.damping;
    for (int i = 0; i < frames; ++i) {
        const float y = resonator_run_sample(network, damping, in[i]);
        out[i] = Scale == 1 ? y : static_cast<float>(Scale) * y;
    }
}

void tube_process(module_record* record, int frames)
{
    resonator_process<1>(record, frames);
}

void tube4_process(module_record* record, int frames)
{
    resonator_process<3>(record, frames);
}

void reverb_process(module_record* record, int frames)
{
    resonator_process<-1>(record, frames);
}

// A chain of `tubes` cylinders "init1".. with two-port junctions between neighbours, an ending at the
// far right end, the pressure input at the left end of the first and the outgoing-wave output at
// the right end of the last.
void buildChain(t_resonator& network, const ResonatorLine& line, int tubes)
{
    network.elements.resize(static_cast<std::size_t>(tubes));
    for (int k = 0; k < tubes; ++k)
        resonator_add_element(network, network.elements[static_cast<std::size_t>(k)], resonator_init_name(k + 1),
                              line.geometry[2 * k], line.geometry[2 * k + 1], kElementCylinder);
    network.nodes.resize(static_cast<std::size_t>(tubes - 1));
    for (int k = 0; k < tubes - 1; ++k) {
        t_resonator_node& node = network.nodes[static_cast<std::size_t>(k)];
        node.right_count = 1;
        node.left_count = 1;
        resonator_name_branch(node, 0, resonator_init_name(k + 1), kBranchLeftOfNode);
        resonator_name_branch(node, 1, resonator_init_name(k + 2), kBranchRightOfNode);
        create_node(network, node);
    }
    const std::string last = resonator_init_name(tubes);
    network.endings.resize(1);
    resonator_set_ending(network, network.endings[0], last, kEndRight,
                         line.ending != 0 ? kEndingOpen : kEndingClosed);
    network.inputs.resize(1);
    resonator_set_input(network, network.inputs[0], resonator_init_name(1), kEndLeft, kInputPressure);
    network.outputs.resize(1);
    resonator_set_output(network, network.outputs[0], last, kEndRight, outgoing_output_tick);
    dbg_trace(__FILE__, __LINE__, "input %i is %s\n", 1, network.inputs[0].name.c_str());
    dbg_trace(__FILE__, __LINE__, "output %i is %s\n", 1, network.outputs[0].name.c_str());
}

// The three tubes of the reverb: tube 1 to the left of the junction, tubes 2 and 3 to its right,
// every far end open, the flow input and the sum output at the junction.
void buildReverb(t_resonator& network, const ResonatorLine& line)
{
    network.elements.resize(3);
    for (int k = 0; k < 3; ++k)
        resonator_add_element(network, network.elements[static_cast<std::size_t>(k)], resonator_init_name(k + 1),
                              line.geometry[2 * k], line.geometry[2 * k + 1], kElementCylinder);
    network.nodes.resize(1);
    t_resonator_node& node = network.nodes[0];
    node.left_count = 1;
    node.right_count = 2;
    resonator_name_branch(node, 0, resonator_init_name(1), kBranchLeftOfNode);
    resonator_name_branch(node, 1, resonator_init_name(2), kBranchRightOfNode);
    resonator_name_branch(node, 2, resonator_init_name(3), kBranchRightOfNode);
    create_node(network, node);
    network.endings.resize(3);
    for (int k = 0; k < 3; ++k)
        resonator_set_ending(network, network.endings[static_cast<std::size_t>(k)], resonator_init_name(k + 1),
                             k == 0 ? kEndLeft : kEndRight, kEndingOpen);
    network.inputs.resize(1);
    resonator_set_input(network, network.inputs[0], resonator_init_name(1), kEndRight, kInputFlow);
    network.outputs.resize(1);
    resonator_set_output(network, network.outputs[0], resonator_init_name(1), kEndRight, sum_output_tick);
    dbg_trace(__FILE__, __LINE__, "input %i is %s\n", 1, network.inputs[0].name.c_str());
    dbg_trace(__FILE__, __LINE__, "output %i is %s\n", 1, network.outputs[0].name.c_str());
}

// How a type joins its cylinders: in a chain with an ending at the far right (buildChain), or at one
// junction (buildReverb).
enum class Layout { Chain, Junction };

struct TubeType {
    RecordType record;
    int tubes;
    Layout layout;
};

constexpr TubeType kTubeType{resonator_record_type(tube::kTypeId, tube_process), 1, Layout::Chain};
constexpr TubeType kTube4Type{resonator_record_type(tube4::kTypeId, tube4_process), 4, Layout::Chain};
constexpr TubeType kReverbType{resonator_record_type(reverb::kTypeId, reverb_process), 3, Layout::Junction};

module_record* createResonator(const TubeType& type, const char* init)
{
    const char* id = type.record.typeId;
    ResonatorLine line;
    if (!resonator_read_line(id, init, type.tubes, type.layout == Layout::Chain, line))
        return nullptr;
    module_record* record = resonator_module_new(type.record, line);
    if (!record)
        return nullptr;
    try {
        t_resonator& network = resonator_network_of(record);
        if (type.layout == Layout::Junction)
            buildReverb(network, line);
        else
            buildChain(network, line, type.tubes);
    } catch (const std::bad_alloc&) {
        module_free_tree(record);
        engine_message_format("%s: out of memory for its tubes", id);
        return nullptr;
    }
    return record;
}

} // namespace

module_record* create_tube(const char* init)
{
    return createResonator(kTubeType, init);
}

module_record* create_tube4(const char* init)
{
    return createResonator(kTube4Type, init);
}

module_record* create_reverb(const char* init)
{
    return createResonator(kReverbType, init);
}

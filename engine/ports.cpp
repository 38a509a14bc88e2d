/*
 * Builds port arrays and joins ports into nets for the record engine. Each new port is a net of
 * one node; wires_connect_slot decides from the two port states whether a join is allowed, merges
 * the net lists and updates the states. The record-level connect functions check 1-based indices
 * against the records' counts before calling it, and the polyphonic ones repeat a join over voice
 * copies. Freeing or recounting ports first unlinks each port from its net, so the ports left
 * behind still form a valid list.
 */
#include "engine/ports.h"

#include "engine/midi_event_buffer.h"

#include <cstdlib>

namespace {

// Empty text for a null or unnamed record, so the engine messages below always have a name to
// format.
const char* nameOf(const module_record* record)
{
    return record && record->instance_name ? record->instance_name : "";
}

// One block: n port pointers followed by the n ports they point at.
module_port** newPorts(module_record* record, int n, PortState state)
{
    // A null result with n = 0 is what module_set_port_counts accepts as "no ports".
    if (n <= 0 || n > kModuleMaxPorts)
        return nullptr;
    const auto count = static_cast<std::size_t>(n);
    // calloc zeroes the block, so buffer starts null, is_event_port 0 and each node's next null;
    // freeing the pointer array later frees the ports with it.
    void* block = std::calloc(1, count * sizeof(module_port*) + count * sizeof(module_port));
    if (!block)
        return nullptr;
    auto** pointers = static_cast<module_port**>(block);
    auto* ports = reinterpret_cast<module_port*>(pointers + count);
    for (std::size_t i = 0; i < count; ++i) {
        module_port* port = &ports[i];
        port->owner = record;
        port->state = state;
        port->index = static_cast<std::int32_t>(i + 1);
        port->node.port = port;
        // Each port starts as a net of one: its net points at its own node.
        port->net = &port->node;
        pointers[i] = port;
    }
    return pointers;
}

// Takes the port out of its net; the other ports of the net stay joined.
void leaveNet(module_port* port)
{
    net_node* first = port->net;
    net_node* own = &port->node;
    // When the port heads its net, the next node becomes the head and every remaining port is
    // repointed at it; otherwise the predecessor is found and the node unlinked. Port states are
    // left as they are.
    if (first == own) {
        net_node* rest = own->next;
        for (net_node* node = rest; node; node = node->next)
            node->port->net = rest;
    } else if (first) {
        for (net_node* node = first; node; node = node->next) {
            if (node->next == own) {
                node->next = own->next;
                break;
            }
        }
    }
    own->next = nullptr;
    port->net = own;
}

// Appends the destination's net to the end of the source's net.
void mergeNets(module_port* source, module_port* destination)
{
    net_node* first = source->net;
    net_node* joining = destination->net;
    net_node* last = first;
    // Appends the whole destination list after the source tail, then repoints each joined port at
    // the source head; the nets must differ, or the tail would link back into its own list.
    while (last->next)
        last = last->next;
    last->next = joining;
    for (net_node* node = joining; node; node = node->next)
        node->port->net = first;
}

module_port* portAt(module_port** ports, int count, int n)
{
    // Port n is element n - 1; 0, negative or beyond count gives null.
    if (!ports || n < 1 || n > count)
        return nullptr;
    return ports[n - 1];
}

module_port* inputPort(module_record* record, int n)
{
    return record ? portAt(record->inputs, record->input_count, n) : nullptr;
}

module_port* outputPort(module_record* record, int n)
{
    return record ? portAt(record->outputs, record->output_count, n) : nullptr;
}

int voiceCopyCount(const module_record* record)
{
    int count = 0;
    for (const module_list_node* node = record ? record->voice_copies : nullptr; node; node = node->next)
        ++count;
    return count;
}

// Voice copy k counted from the oldest (0) to the newest; the list itself holds the newest first.
// Port number `first` + (k + 1) * step; a number beyond int is made 0, which every join refuses.
int steppedPort(int first, int k, int step)
{
    // Computed in long long so a large step cannot overflow int. Example: first 1, step 2 gives 3
    // for k = 0 and 5 for k = 1; a result outside 1..kModuleMaxPorts becomes 0, which
    // connect_output_to_input refuses with a range message.
    const long long n = static_cast<long long>(first) + static_cast<long long>(k + 1) * step;
    return n < 1 || n > kModuleMaxPorts ? 0 : static_cast<int>(n);
}

module_record* voiceCopyFromOldest(module_record* record, int k)
{
    // The oldest copy is the last node. With three copies, k = 0 gives index 2, the third node; k
    // = 2 gives index 0, the first. Each call walks the list, and record must not be null.
    int index = voiceCopyCount(record) - 1 - k;
    for (module_list_node* node = record->voice_copies; node; node = node->next, --index) {
        if (index == 0)
            return node->module;
    }
    return nullptr;
}

} // namespace

module_port** module_new_inputs(module_record* record, int n)
{
    return newPorts(record, n, kPortFreeInput);
}

module_port** module_new_outputs(module_record* record, int n)
{
    return newPorts(record, n, kPortFreeOutput);
}

void module_free_ports(module_port** ports, int n)
{
    if (!ports)
        return;
    // Ports still joined to these would otherwise keep nodes inside freed memory. n must be the
    // count the array was made with.
    for (int i = n - 1; i >= 0; --i)
        leaveNet(ports[i]);
    std::free(ports);
}

int module_set_port_counts(module_record* record, int inputs, int outputs)
{
    if (!record)
        return 0;
    if (inputs < 0 || inputs > kModuleMaxPorts || outputs < 0 || outputs > kModuleMaxPorts)
        return 0;
    // Old ports leave their nets, so every connection of this record is dropped; the ports on the
    // other side stay joined to each other.
    module_free_ports(record->inputs, record->input_count);
    module_free_ports(record->outputs, record->output_count);
    // A bound table no longer matches the new ports; the buffers are bound again with the graph.
    std::free(record->buffer_table);
    record->buffer_table = nullptr;
    record->inputs = module_new_inputs(record, inputs);
    record->outputs = module_new_outputs(record, outputs);
    // A null array is a failure only when its count is nonzero.
    const bool ok = (inputs == 0 || record->inputs) && (outputs == 0 || record->outputs);
    if (!ok) {
        module_free_ports(record->inputs, inputs);
        module_free_ports(record->outputs, outputs);
        record->inputs = nullptr;
        record->outputs = nullptr;
        record->input_count = 0;
        record->output_count = 0;
        return 0;
    }
    record->input_count = inputs;
    record->output_count = outputs;
    return 1;
}

void module_set_event_input(module_record* record, int n)
{
    if (module_port* port = inputPort(record, n))
        port->is_event_port = 1;
}

void module_set_event_output(module_record* record, int n)
{
    if (module_port* port = outputPort(record, n))
        port->is_event_port = 1;
}

int module_is_input_connected(module_record* record, int n)
{
    return port_is_connected(inputPort(record, n));
}

int module_is_output_connected(module_record* record, int n)
{
    return port_is_connected(outputPort(record, n));
}

int port_is_free_input(const module_port* port)
{
    return port && port->state == kPortFreeInput ? 1 : 0;
}

int port_is_free_output(const module_port* port)
{
    return port && port->state == kPortFreeOutput ? 1 : 0;
}

int port_is_connected(const module_port* port)
{
    // Connected states are 0 and 1, below the free ones; a null port counts as unconnected.
    return port && port->state < kPortFreeInput ? 1 : 0;
}

CMidiEventBuffer* module_get_midi_output_buffer(module_record* record, int n)
{
    return port_get_event_buffer(outputPort(record, n));
}

CMidiEventBuffer* port_get_event_buffer(const module_port* port)
{
    return port && port->buffer ? port->buffer->events : nullptr;
}

float* port_get_samples(const module_port* port)
{
    return port && port->buffer ? port->buffer->samples : nullptr;
}

int wires_connect_slot(module_port* source, module_port* destination)
{
    if (!source || !destination)
        return -1;
    // Ports already in one net (a port joined to itself included) would make the net list a loop.
    const bool sameNet = source->net == destination->net;
    const int s = source->state;
    const int d = destination->state;
    // Allowed joins by state: a destination is always a free port, so an input is fed by one net
    // only. An input source (a container inlet) keeps its state, so it can join more inner inputs
    // or be fed from outside; a connected output or input may feed further free ports.
    if (!sameNet) {
        if (s == kPortFreeOutput && d == kPortFreeInput) {
            mergeNets(source, destination);
            source->state = kPortConnectedOutput;
            destination->state = kPortConnectedInput;
            return 1;
        }
        if (s == kPortFreeOutput && d == kPortFreeOutput) {
            mergeNets(source, destination);
            source->state = kPortConnectedOutput;
            destination->state = kPortConnectedOutput;
            return 1;
        }
        if (s == kPortFreeInput && d == kPortFreeInput) {
            mergeNets(source, destination);
            destination->state = kPortConnectedInput;
            return 1;
        }
        if (s == kPortFreeInput && d == kPortFreeOutput) {
            mergeNets(source, destination);
            source->state = kPortConnectedInput;
            destination->state = kPortConnectedOutput;
            return 1;
        }
        if (s == kPortConnectedOutput && (d == kPortFreeInput || d == kPortFreeOutput)) {
            mergeNets(source, destination);
            destination->state = d == kPortFreeInput ? kPortConnectedInput : kPortConnectedOutput;
            return 1;
        }
        if (s == kPortConnectedInput && d == kPortFreeInput) {
            mergeNets(source, destination);
            destination->state = kPortConnectedInput;
            return 1;
        }
    }
    // Each refused case ends here with both nets and states untouched, tracing a text chosen by
    // the source state only.
    const int si = source->index;
    const int di = destination->index;
    switch (s) {
    case kPortFreeOutput:
        dbg_trace2("../modular/wires", 170,
                   "can't connect output %d to slot %d :\n slot %d already recive signal \n", si, di, di);
        break;
    case kPortFreeInput:
        dbg_trace2("../modular/wires", 207,
                   "can't connect input %d to output %d:\nslot %d already recives signal \n", si, di, di);
        break;
    case kPortConnectedOutput:
        dbg_trace2("../modular/wires", 242,
                   "can't connect out %d to input %d:\nslot %d already recives signal \n", si, di, di);
        break;
    case kPortConnectedInput:
        dbg_trace2("../modular/wires", 266,
                   "can't connect inlet %d to input %d:\nslot %d already recives signal \n", si, di, di);
        break;
    default:
        break;
    }
    return -1;
}

int connect_output_to_input(module_record* a, int output, module_record* b, int input)
{
    if (!a || !b)
        return -1;
    // Checked here so a wrong index is reported with the record names and counts instead of a bare
    // -1.
    if (output < 1 || output > a->output_count) {
        engine_message_format("can't connect %s output %d to %s input %d\n%s has only %d output\n", nameOf(a),
                              output, nameOf(b), input, nameOf(a), a->output_count);
        return -1;
    }
    if (input < 1 || input > b->input_count) {
        engine_message_format("can't connect %s output %d to %s input %d\n%s has only %d input\n", nameOf(a),
                              output, nameOf(b), input, nameOf(b), b->input_count);
        return -1;
    }
    return wires_connect_slot(outputPort(a, output), inputPort(b, input));
}

int module_connect_polyphonic(module_record* a, int output, module_record* b, int input)
{
    int result = connect_output_to_input(a, output, b, input);
    if (result != 1)
        return result;
    // Mono source: the master's output, now connected, fans out to every copy of b.
    if (!a->voice_copies) {
        for (module_list_node* copy = b->voice_copies; copy; copy = copy->next) {
            result = connect_output_to_input(a, output, copy->module, input);
            if (result != 1)
                break;
        }
        return result;
    }
    // A poly source into a mono destination joins the masters only.
    if (!b->voice_copies)
        return 1;
    module_list_node* from = a->voice_copies;
    module_list_node* to = b->voice_copies;
    // Both lists are newest first, so copies pair by position, newest with newest.
    while (from && to) {
        result = connect_output_to_input(from->module, output, to->module, input);
        if (result != 1)
            break;
        from = from->next;
        to = to->next;
    }
    // A list is left over when the counts differ or a join failed midway; either way the joins
    // already made stay and -1 is returned.
    if (!from && !to)
        return result;
    engine_message_format("Module connection failed: polyphony of source differs from destination.\n");
    return -1;
}

int module_connect_to_voices(module_record* a, int output, int step, module_record* b, int input)
{
    int result = connect_output_to_input(a, output, b, input);
    if (result != 1)
        return result;
    // Example: output 1, step 2, three copies of b: the master gets output 1, the oldest copy 3,
    // then 5, the newest 7. Step 0 feeds every copy from the same output. Joins made before a
    // failure stay.
    const int copies = voiceCopyCount(b);
    for (int k = 0; k < copies; ++k) {
        result = connect_output_to_input(a, steppedPort(output, k, step), voiceCopyFromOldest(b, k), input);
        if (result != 1)
            break;
    }
    return result;
}

int module_connect_voices_to(module_record* a, int output, module_record* b, int input, int step)
{
    int result = connect_output_to_input(a, output, b, input);
    if (result != 1)
        return result;
    // All copies of a use the same output number; only b's input steps, starting from the oldest
    // copy.
    const int copies = voiceCopyCount(a);
    for (int k = 0; k < copies; ++k) {
        result = connect_output_to_input(voiceCopyFromOldest(a, k), output, b, steppedPort(input, k, step));
        if (result != 1)
            break;
    }
    return result;
}

int connect_inlet_to_input(module_record* container, int inlet, module_record* module, int input)
{
    if (!container || !module)
        return -1;
    if (inlet < 1 || inlet > container->input_count) {
        engine_message_format("can't connect %s inlet %d to %s input %d\n%s has only %d inlet\n", nameOf(container),
                              inlet, nameOf(module), input, nameOf(container), container->input_count);
        return -1;
    }
    if (input < 1 || input > module->input_count) {
        engine_message_format("can't connect %s inlet %d to %s input %d\n%s has only %d input\n", nameOf(container),
                              inlet, nameOf(module), input, nameOf(module), module->input_count);
        return -1;
    }
    // An inlet is the container's input port, so this is the input-to-input join, which leaves the
    // inlet's state unchanged so it can join more inputs.
    const int result = wires_connect_slot(inputPort(container, inlet), inputPort(module, input));
    if (result == 1)
        engine_message_format("connect %s inlet %d to %s input %d \n", nameOf(container), inlet, nameOf(module),
                              input);
    return result;
}

int connect_output_to_outlet(module_record* module, int output, module_record* container, int outlet)
{
    if (!module || !container)
        return -1;
    if (output < 1 || output > module->output_count) {
        engine_message_format("can't connect %s output %d to %s outlet %d\n%s has only %d output\n",
                              nameOf(module), output, nameOf(container), outlet, nameOf(module),
                              module->output_count);
        return -1;
    }
    if (outlet < 1 || outlet > container->output_count) {
        engine_message_format("can't connect %s output %d to %s outlet %d\n%s has only %d outlet\n",
                              nameOf(module), output, nameOf(container), outlet, nameOf(container),
                              container->output_count);
        return -1;
    }
    // Output to output: the outlet joins the module output's net as a connected output and can
    // then feed outside inputs.
    const int result = wires_connect_slot(outputPort(module, output), outputPort(container, outlet));
    if (result == 1)
        engine_message_format("connect %s output %d to %s outlet %d\n", nameOf(module), output, nameOf(container),
                              outlet);
    return result;
}

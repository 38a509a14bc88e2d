#pragma once
// Ports and wires of the record engine. A wire is not an object: every port belongs to a net, the
// list of all ports joined together, and connecting two ports merges their nets. An input can be
// fed by one net only; an output can feed any number of inputs. Once the graph is complete the
// buffer pool binds one buffer pair to each net (buffer_pool.h), and modules read their inputs and
// write their outputs through the accessors below.
//
// Threads: creating, connecting and freeing ports happen on the control thread that builds the
// graph. The buffer accessors are read on the audio thread and are real-time safe.

#include "engine/module.h"

#include <cstdint>

class CMidiEventBuffer;

// What the pool binds to a net: a block of samples and, for MIDI nets, an event buffer.
struct buffer_pair {
    float* samples;
    CMidiEventBuffer* events;  // null for audio nets
};

enum PortState : std::int32_t {
    kPortConnectedInput = 0,
    kPortConnectedOutput = 1,
    kPortFreeInput = 2,
    kPortFreeOutput = 3,
};

struct net_node {
    module_port* port;
    net_node* next;
};

struct module_port {
    module_record* owner;
    std::int32_t state;        // PortState
    std::int32_t index;        // 1-based within the owner's inputs or outputs
    buffer_pair* buffer;       // null until bound by the pool; the pair belongs to the pool
    std::uint8_t is_event_port;  // the net carries MIDI events and gets an event buffer
    net_node* net;             // first node of the net list, shared by every port of the net
    net_node node;             // this port's own node in that list
};

// --- Ports ---

// Arrays of n new ports (indices 1..n, free, unbound, not event ports); null for n = 0, for n out
// of 0..kModuleMaxPorts and when memory is exhausted.
module_port** module_new_inputs(module_record* record, int n);
module_port** module_new_outputs(module_record* record, int n);
// Frees a port array made by module_new_inputs / module_new_outputs. Each port leaves its net
// first, so the ports it was joined to stay valid.
void module_free_ports(module_port** ports, int n);
// Replaces both port arrays with new free ports of the given counts and drops the buffer table
// until the next binding. 1 on success; 0 when a count is out of range (nothing changes) or an
// allocation fails (the record is left without ports).
int module_set_port_counts(module_record* record, int inputs, int outputs);
// Marks input / output n as a MIDI port; nothing when n is out of 1..count.
void module_set_event_input(module_record* record, int n);
void module_set_event_output(module_record* record, int n);
// 1 when port n exists and is connected, else 0.
int module_is_input_connected(module_record* record, int n);
int module_is_output_connected(module_record* record, int n);

int port_is_free_input(const module_port* port);
int port_is_free_output(const module_port* port);
int port_is_connected(const module_port* port);

// --- Buffers (audio thread, real-time safe) ---

// Samples bound to input / output n; null when the record or its buffer table is missing or n is
// out of range. Inline: every module asks for its buffers at every block.
inline float* module_get_input_buffer(module_record* record, int n)
{
    if (!record || !record->buffer_table || n < 1 || n > record->input_count)
        return nullptr;
    return record->buffer_table[n - 1];
}
inline float* module_get_output_buffer(module_record* record, int n)
{
    if (!record || !record->buffer_table || n < 1 || n > record->output_count)
        return nullptr;
    return record->buffer_table[record->input_count + n - 1];
}
// The event buffer of output n; null when out of range or the output's net has none.
CMidiEventBuffer* module_get_midi_output_buffer(module_record* record, int n);
CMidiEventBuffer* port_get_event_buffer(const module_port* port);
float* port_get_samples(const module_port* port);

// --- Wires (control thread) ---

// Joins the source port's net with the destination's: 1 on success, -1 when refused (an input
// already fed by a net, two ports already in one net, or a null port). A refusal changes nothing
// and passes its text to dbg_trace2.
int wires_connect_slot(module_port* source, module_port* destination);
// Output `output` of a to input `input` of b; -1 with the reason in the engine message when an
// index is out of range.
int connect_output_to_input(module_record* a, int output, module_record* b, int input);
// Joins the masters and then their voice copies pairwise (mono to poly when only b has copies;
// masters only when only a has copies). -1 when the polyphonies differ.
int module_connect_polyphonic(module_record* a, int output, module_record* b, int input);
// Mono to poly: a's output i to b's input j, then output i + step to the oldest copy of b,
// i + 2 step to the next copy, and so on; stops at the first failure, whose result it returns.
int module_connect_to_voices(module_record* a, int output, int step, module_record* b, int input);
// Poly to mono: a's output i to b's input j, then output i of a's oldest copy to input j + step,
// of the next copy to j + 2 step, and so on; stops at the first failure.
int module_connect_voices_to(module_record* a, int output, module_record* b, int input, int step);
// Container inlets are its input ports and its outlets its output ports.
int connect_inlet_to_input(module_record* container, int inlet, module_record* module, int input);
int connect_output_to_outlet(module_record* module, int output, module_record* container, int outlet);

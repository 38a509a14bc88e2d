/*
 * Builds a MIDI module through standard_module_create from an init line of the sample rate, 1024,
 * the caller's arguments and "rig", then attaches PortBuffers sized to the block. Tests write
 * events into in(), call run() for one block and read outEvents() as Ev values, which compare
 * field by field and print the status in hex. Port numbers start at 1 in every accessor. The
 * destructor detaches the buffers before the members go, so ports_ is released and then the record
 * is freed.
 */
#pragma once
// A class-based MIDI module in its record, as the adapter creates it, with a test-owned event
// buffer on every MIDI port and an audio buffer on every other port.

#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "engine/standard_module.h"
#include "tests/support/port_buffers.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

// Lets RecordPtr release a record with module_free_tree, which frees its whole tree, rather than
// delete.
struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using RecordPtr = std::unique_ptr<module_record, TreeDeleter>;

// An event as the tests compare it.
struct Ev {
    std::uint32_t time;
    int status;
    int data1;
    int data2;
    // Defaults to 0 so tests can list events that carry only two data bytes.
    int data3 = 0;
    bool operator==(const Ev&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Ev& e)
{
    return out << "{" << e.time << ", 0x" << std::hex << e.status << std::dec << ", " << e.data1 << ", " << e.data2
               << ", " << e.data3 << "}";
}

inline std::vector<Ev> eventsOf(const CMidiEventBuffer& buffer)
{
    std::vector<Ev> result;
    for (std::uint64_t i = 0; i < buffer.count(); ++i) {
        const MidiEvent& e = buffer.getEvent(i);
        result.push_back({e.time, e.status, e.data1, e.data2, e.data3});
    }
    return result;
}

template <typename Module>
class MidiRig {
public:
    // With the defaults the line is "48000 1024 rig"; with arguments "x 2" it becomes "48000 1024
    // x 2 rig", the space added only when arguments is not empty.
    explicit MidiRig(const std::string& arguments = "", unsigned sampleRate = 48000, int block = 64)
        : record_(standard_module_create<Module>(
              (std::to_string(sampleRate) + " 1024 " + arguments + (arguments.empty() ? "" : " ") + "rig").c_str()))
    {
        ports_.attach(record_.get(), block);
    }

    ~MidiRig()
    {
        ports_.detach();
    }

    Module& module() { return *static_cast<Module*>(module_state(record_.get())); }
    module_record* record() { return record_.get(); }
    CMidiEventBuffer& in(int port = 1) { return *record_->inputs[port - 1]->buffer->events; }
    CMidiEventBuffer& out(int port = 1) { return *record_->outputs[port - 1]->buffer->events; }
    std::vector<Ev> outEvents(int port = 1) { return eventsOf(out(port)); }
    std::vector<float>& audioIn(int port) { return ports_.samples(port - 1); }
    // Audio outputs sit after all inputs in PortBuffers: with two inputs, audioOut(1) is slot 2.
    std::vector<float>& audioOut(int port) { return ports_.samples(record_->input_count + port - 1); }

    // One block: the output event buffers start empty (as the pool leaves them), the inputs are
    // emptied afterwards.
    void run(int frames = 64)
    {
        // Ports without an event buffer (audio ports) are skipped, so clear() is only called on
        // real MIDI buffers.
        for (int i = 1; i <= record_->output_count; ++i)
            if (record_->outputs[i - 1]->buffer && record_->outputs[i - 1]->buffer->events)
                out(i).clear();
        record_->process(record_.get(), frames);
        for (int i = 1; i <= record_->input_count; ++i)
            if (record_->inputs[i - 1]->buffer && record_->inputs[i - 1]->buffer->events)
                in(i).clear();
    }

    void set(int id, float value)
    {
        parameter_event e{};
        e.kind = kParameterEventValue;
        e.parameter_id = id;
        e.value = value;
        // Goes through the record's own parameter event path, as the engine would, not through the
        // module object.
        record_->apply_parameter_event(record_.get(), &e);
    }

    template <typename... Arguments>
    int dispatch(int code, Arguments... arguments)
    {
        return record_->dispatch(record_.get(), code, arguments...);
    }
    int canDo(int code) { return record_->can_do(record_.get(), code); }

private:
    RecordPtr record_;
    PortBuffers ports_;
};

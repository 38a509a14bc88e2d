#pragma once
// Drives a class module through its record as the adapter creates it and the engine drives it,
// with buffers the test owns: Rig<Module> creates the module from "<rate> 1024 g" (or a given
// creation text), binds one buffer of `block` samples per port, and offers parameter events, text
// loads and writes, and runs.

#include "engine/module.h"
#include "engine/standard_module.h"

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace class_module_test {

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};

template <typename Module>
class Rig {
public:
    explicit Rig(unsigned sampleRate = 48000, int block = 64)
        : Rig((std::to_string(sampleRate) + " 1024 g").c_str(), block)
    {
    }

    Rig(const char* creationText, int block)
        : record_(standard_module_create<Module>(creationText)), block_(block)
    {
        const int ports = record_->input_count + record_->output_count;
        buffers_.assign(static_cast<std::size_t>(ports), std::vector<float>(static_cast<std::size_t>(block), 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = buffers_[static_cast<std::size_t>(i)].data();
        record_->buffer_table = table;
    }

    Module& module() { return *static_cast<Module*>(module_state(record_.get())); }
    module_record* record() { return record_.get(); }
    std::vector<float>& input(int n) { return buffers_[static_cast<std::size_t>(n - 1)]; }
    std::vector<float>& output(int n) { return buffers_[static_cast<std::size_t>(record_->input_count + n - 1)]; }

    // Every input holds `value` (each port its own when given several).
    void fill(std::initializer_list<float> values)
    {
        int port = 1;
        for (float v : values) {
            std::fill(input(port).begin(), input(port).end(), v);
            ++port;
        }
    }

    // Runs `frames` frames (at most one block).
    void run(int frames) { record_->process(record_.get(), frames); }

    // Output `port` over `samples` samples of the present inputs, in runs of `frames` (a block).
    std::vector<float> gains(int samples, int port = 1, int frames = 0)
    {
        if (frames == 0)
            frames = block_;
        std::vector<float> result;
        for (int done = 0; done < samples; done += frames) {
            const int n = samples - done < frames ? samples - done : frames;
            run(n);
            result.insert(result.end(), output(port).begin(), output(port).begin() + n);
        }
        return result;
    }

    // Runs `samples` samples in blocks, every input holding the given constant (input 1 first), and
    // returns output `port` over them.
    std::vector<float> run(int samples, std::initializer_list<float> inputs, int port = 1)
    {
        std::vector<float> result;
        for (int done = 0; done < samples; done += block_) {
            const int n = samples - done < block_ ? samples - done : block_;
            fill(inputs);
            run(n);
            result.insert(result.end(), output(port).begin(), output(port).begin() + n);
        }
        return result;
    }

    // A kind-7 event: the value in the parameter's own units, as the graph host applies one.
    void event(int id, float value) { send(kParameterEventValue, id, value); }
    void midiEvent(int id, int midi) { send(kParameterEventMidiValue, id, static_cast<float>(midi)); }
    void midiFloatEvent(int id, float midi) { send(kParameterEventMidiFloat, id, midi); }

    // Loads parameter lines closed by "}".
    void load(const std::string& text)
    {
        std::istringstream in(text);
        record_->read_parameters(record_.get(), in);
    }

    // The parameter lines as the record writes them, with an empty indent.
    std::string text()
    {
        std::ostringstream out;
        record_->write_parameters(record_.get(), out, "");
        return out.str();
    }

    void set(int id, float value) { event(id, value); }
    int canDo(int code) { return record_->can_do(record_.get(), code); }
    void reset() { record_->reset(record_.get()); }

private:
    void send(int kind, int id, float value)
    {
        parameter_event e{};
        e.kind = kind;
        e.parameter_id = id;
        if (kind == kParameterEventMidiValue)
            e.midi_value = static_cast<int>(value);
        else
            e.value = value;  // kinds 2 and 7 share the float
        record_->apply_parameter_event(record_.get(), &e);
    }

    std::unique_ptr<module_record, TreeDeleter> record_;
    int block_;
    std::vector<std::vector<float>> buffers_;
};

} // namespace class_module_test

#pragma once
// A class module in its record, as the adapter creates it, with test-owned audio buffers bound to
// every port, driven block by block through the record's callbacks.

#include "modular/module.h"
#include "modular/standard_module.h"

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};

template <typename Module>
class ModuleRig {
public:
    explicit ModuleRig(unsigned sampleRate = 48000, int block = 64)
        : record_(standard_module_create<Module>((std::to_string(sampleRate) + " 1024 rig").c_str())), block_(block)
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

    // Runs `samples` samples in blocks, every input holding the given constant (input 1 first), and
    // returns output `port` over them.
    std::vector<float> run(int samples, std::initializer_list<float> inputs, int port = 1)
    {
        std::vector<float> result;
        for (int done = 0; done < samples; done += block_) {
            const int n = samples - done < block_ ? samples - done : block_;
            int p = 1;
            for (float v : inputs)
                std::fill(input(p).begin(), input(p).end(), v), ++p;
            record_->process(record_.get(), n);
            result.insert(result.end(), output(port).begin(), output(port).begin() + n);
        }
        return result;
    }

    // A value event, as the graph host applies one.
    void set(int id, float value)
    {
        parameter_event e{};
        e.kind = kParameterEventValue;
        e.parameter_id = id;
        e.value = value;
        record_->apply_parameter_event(record_.get(), &e);
    }

    int canDo(int code) { return record_->can_do(record_.get(), code); }

private:
    std::unique_ptr<module_record, TreeDeleter> record_;
    std::vector<std::vector<float>> buffers_;
    int block_;
};

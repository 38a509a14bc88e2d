#pragma once
// Test-owned buffers on every port of a module record, as the graph's buffer pool would give them:
// `block` samples a port (inputs first, then outputs, also set as the record's buffer table) and an
// event buffer on every MIDI port. detach() takes them off the ports again; call it before the
// record is freed (which frees the table).

#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/ports.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

class PortBuffers {
public:
    void attach(module_record* record, int block)
    {
        record_ = record;
        const int inputs = record->input_count;
        const int ports = inputs + record->output_count;
        samples_.assign(static_cast<std::size_t>(ports), std::vector<float>(static_cast<std::size_t>(block), 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports > 0 ? ports : 1), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = samples_[static_cast<std::size_t>(i)].data();
        record->buffer_table = table;
        pairs_.resize(static_cast<std::size_t>(ports));
        events_.resize(static_cast<std::size_t>(ports));
        for (int i = 0; i < ports; ++i) {
            module_port* port = i < inputs ? record->inputs[i] : record->outputs[i - inputs];
            if (!port->is_event_port)
                continue;
            events_[static_cast<std::size_t>(i)] = std::make_unique<CMidiEventBuffer>();
            pairs_[static_cast<std::size_t>(i)] = {table[i], events_[static_cast<std::size_t>(i)].get()};
            port->buffer = &pairs_[static_cast<std::size_t>(i)];
        }
    }

    void detach()
    {
        if (!record_)
            return;
        for (int i = 0; i < record_->input_count; ++i)
            record_->inputs[i]->buffer = nullptr;
        for (int i = 0; i < record_->output_count; ++i)
            record_->outputs[i]->buffer = nullptr;
        record_ = nullptr;
    }

    // Port i counted over the inputs, then the outputs, from 0.
    std::vector<float>& samples(int i) { return samples_[static_cast<std::size_t>(i)]; }
    // Null for an audio port.
    CMidiEventBuffer* events(int i) { return events_[static_cast<std::size_t>(i)].get(); }

private:
    module_record* record_ = nullptr;
    std::vector<std::vector<float>> samples_;
    std::vector<buffer_pair> pairs_;
    std::vector<std::unique_ptr<CMidiEventBuffer>> events_;
};

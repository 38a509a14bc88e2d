#pragma once
// Test fixture for record-based modules: gives a module one buffer of exactly `frames` samples per
// port (so that the sanitizers catch any write past the block), drives its callbacks, and records
// what it reports to its listener.

#include "modular/host_listener.h"
#include "modular/module.h"
#include "modular/ports.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// Records the listener calls the module makes.
class RecordingListener : public OrvGuiQueueWriter {
public:
    struct Report {
        char kind;  // 'p' parameterChanged, 'i' parameterIntChanged
        int id;
        int value;
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;

    void postMessage(const OrvGuiMessage&) override {}
    void parameterChanged(module_record*, std::int32_t id) override { reports.push_back({'p', id, 0}); }
    void parameterIntChanged(module_record*, std::int32_t id, std::int32_t value) override
    {
        reports.push_back({'i', id, value});
    }
};

class ModuleHarness {
public:
    // Takes ownership of the record (freed with module_free_tree).
    explicit ModuleHarness(module_record* record, int frames = 64) : record_(record)
    {
        if (record_) {
            record_->listener = &listener;
            record_->listed = 1;
            resize(frames);
        }
    }
    ~ModuleHarness() { module_free_tree(record_); }
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    module_record* record() const { return record_; }
    explicit operator bool() const { return record_ != nullptr; }

    // New buffers of exactly `frames` samples, filled with `fill`.
    void resize(int frames, float fill = 0.0f)
    {
        const int ports = record_->input_count + record_->output_count;
        buffers_.assign(static_cast<std::size_t>(ports), std::vector<float>(static_cast<std::size_t>(frames), fill));
        std::free(record_->buffer_table);
        record_->buffer_table = static_cast<float**>(std::calloc(ports > 0 ? ports : 1, sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            record_->buffer_table[i] = buffers_[i].data();
    }

    std::vector<float>& in(int k) { return buffers_[static_cast<std::size_t>(k - 1)]; }
    std::vector<float>& out(int k) { return buffers_[static_cast<std::size_t>(record_->input_count + k - 1)]; }

    void setIn(int k, float value)
    {
        for (float& x : in(k))
            x = value;
    }
    void fillOut(int k, float value)
    {
        for (float& x : out(k))
            x = value;
    }

    void process(int frames) { record_->process(record_, frames); }
    void process() { process(static_cast<int>(buffers_.empty() ? 0 : buffers_[0].size())); }

    void applyMidi(int id, int value)
    {
        parameter_event e{};
        e.kind = kParameterEventMidiValue;
        e.parameter_id = id;
        e.midi_value = value;
        record_->apply_parameter_event(record_, &e);
    }
    void applyMidiFloat(int id, float value)
    {
        parameter_event e{};
        e.kind = kParameterEventMidiFloat;
        e.parameter_id = id;
        e.midi_float = value;
        record_->apply_parameter_event(record_, &e);
    }
    void applyValue(int id, float value)
    {
        parameter_event e{};
        e.kind = kParameterEventValue;
        e.parameter_id = id;
        e.value = value;
        record_->apply_parameter_event(record_, &e);
    }

    // get_parameter_event's answer and the event it filled.
    int get(int id, parameter_event& out) { return record_->get_parameter_event(record_, id, &out); }

    std::string write(const char* prefix = "")
    {
        std::ostringstream text;
        record_->write_parameters(record_, text, prefix);
        return text.str();
    }
    // The module's parameter text with every value replaced by `value` (a text that is not a number,
    // an infinity, a value far out of range), as a block body to read back.
    std::string everyValueAs(const char* value)
    {
        std::istringstream lines(write(""));
        std::string body;
        for (std::string name, old; lines >> name >> old;)
            body += name + " " + value + "\n";
        return body + "}";
    }

    // Reads a parameter block body (up to and including its "}"); returns what is left unread.
    std::string read(const std::string& body)
    {
        std::istringstream text(body);
        record_->read_parameters(record_, text);
        std::string rest;
        std::getline(text, rest, '\0');
        return rest;
    }

    RecordingListener listener;

private:
    module_record* record_;
    std::vector<std::vector<float>> buffers_;
};

// Runs the harness's module over `total` samples in blocks of at most `block` frames (its buffers
// hold `block`): before each block prepare(done, n) sets the inputs for samples done .. done + n - 1,
// then run(n) processes the block (h.process(n) unless given). Returns every output, output-major.
// The family tests compare such renders at several block lengths.
template <typename Prepare, typename Run>
std::vector<float> render_in_blocks(ModuleHarness& h, int block, long total, Prepare prepare, Run run)
{
    const auto outputs = static_cast<std::size_t>(h.record()->output_count);
    std::vector<std::vector<float>> rendered(outputs);
    for (long done = 0; done < total; done += block) {
        const int n = static_cast<int>(std::min<long>(block, total - done));
        prepare(done, n);
        run(n);
        for (std::size_t k = 0; k < outputs; ++k)
            rendered[k].insert(rendered[k].end(), h.out(static_cast<int>(k) + 1).begin(),
                               h.out(static_cast<int>(k) + 1).begin() + n);
    }
    std::vector<float> result;
    for (const std::vector<float>& output : rendered)
        result.insert(result.end(), output.begin(), output.end());
    return result;
}

template <typename Prepare>
std::vector<float> render_in_blocks(ModuleHarness& h, int block, long total, Prepare prepare)
{
    return render_in_blocks(h, block, total, prepare, [&h](int n) { h.process(n); });
}

// The prepare step that fills every input k with signal(sample index, k).
template <typename Signal>
auto fill_inputs_with(ModuleHarness& h, Signal signal)
{
    return [&h, signal](long done, int n) {
        for (int k = 1; k <= h.record()->input_count; ++k)
            for (int i = 0; i < n; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = signal(done + i, k);
    };
}

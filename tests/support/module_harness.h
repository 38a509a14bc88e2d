#pragma once
// Test fixture for record-based modules: gives a module one buffer of exactly `frames` samples per
// port (so that the sanitizers catch any write past the block), drives its callbacks, and records
// what it reports to its listener.

#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/ports.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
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

    // Renders `total` frames in blocks of the buffer length (the last one shorter): before each
    // block, input k at frame i of the block takes feed(done + i, k), then runBlock(done, n) runs
    // the block (the block process, or what a family does around it: events, MIDI). Answers every
    // output over the whole run, output after output.
    template <typename Feed, typename RunBlock>
    std::vector<float> renderInBlocks(long total, Feed feed, RunBlock runBlock)
    {
        const long block = static_cast<long>(buffers_.empty() ? 0 : buffers_[0].size());
        std::vector<std::vector<float>> outputs(static_cast<std::size_t>(record_->output_count));
        for (long done = 0; block > 0 && done < total; done += block) {
            const int n = static_cast<int>(std::min(block, total - done));
            for (int k = 1; k <= record_->input_count; ++k)
                for (int i = 0; i < n; ++i)
                    in(k)[static_cast<std::size_t>(i)] = feed(done + i, k);
            runBlock(done, n);
            for (int k = 1; k <= record_->output_count; ++k)
                outputs[static_cast<std::size_t>(k - 1)].insert(outputs[static_cast<std::size_t>(k - 1)].end(),
                                                                out(k).begin(), out(k).begin() + n);
        }
        std::vector<float> result;
        for (const std::vector<float>& output : outputs)
            result.insert(result.end(), output.begin(), output.end());
        return result;
    }
    template <typename Feed>
    std::vector<float> renderInBlocks(long total, Feed feed)
    {
        return renderInBlocks(total, feed, [this](long, int n) { process(n); });
    }

    // Sweeps each parameter over the panel range in steps of 7, then gives it values that are not
    // numbers, infinities and values far out of range (as panel values, plain values and integer
    // events), calling run(what) after every change; each is left at 64. `run` renders a block and
    // checks it.
    template <typename Run>
    void sweepParameters(const std::vector<int>& ids, Run run)
    {
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        for (int id : ids) {
            const std::string name = "parameter " + std::to_string(id);
            for (float v = 0.0f; v <= 127.0f; v += 7.0f) {
                applyMidiFloat(id, v);
                run(name + " at " + std::to_string(v));
            }
            for (float v : {nan, inf, -inf, 1e10f, -1e10f, 1e30f, -1e30f}) {
                applyMidiFloat(id, v);
                run(name + " panel value " + std::to_string(v));
                applyValue(id, v);
                run(name + " value " + std::to_string(v));
                applyMidi(id, v > 0 ? 2147483647 : -2147483647);
                run(name + " integer extreme");
            }
            applyMidiFloat(id, 64.0f);
        }
    }

    RecordingListener listener;

private:
    module_record* record_;
    std::vector<std::vector<float>> buffers_;
};

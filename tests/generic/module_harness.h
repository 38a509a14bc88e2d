#pragma once
// Test fixture for record-based modules: gives a module one buffer of exactly `frames` samples per
// port (so that the sanitizers catch any write past the block), drives its callbacks, and records
// what it reports to its listener.

#include "modular/host_listener.h"
#include "modular/module.h"
#include "modular/ports.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>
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

    RecordingListener listener;

private:
    module_record* record_;
    std::vector<std::vector<float>> buffers_;
};

// --- Checks every record-based module type passes ---

// Renders the same input at 1024 frames a block and at each of `blocks`, through `render(block)`
// (which answers everything the module put out, as one vector), and expects every sample to be
// the same. The reference must be finite. A module without outputs renders nothing to compare.
template <typename Render>
void expectSameSignalAtEveryBlockLength(Render render, std::initializer_list<int> blocks = {1, 7, 64, 333, 1000})
{
    const std::vector<float> reference = render(1024);
    for (std::size_t i = 0; i < reference.size(); ++i)
        ASSERT_TRUE(std::isfinite(reference[i])) << "sample " << i;
    for (int block : blocks) {
        const std::vector<float> other = render(block);
        ASSERT_EQ(other.size(), reference.size()) << "block " << block;
        for (std::size_t i = 0; i < reference.size(); ++i)
            ASSERT_EQ(other[i], reference[i]) << "block " << block << " sample " << i;
    }
}

// Sweeps each parameter over its panel range and a little beyond (-3..130), then gives it values
// that are not numbers or far out of range, as a panel value and as a value, leaving it at 64
// after; then reads the module's text back with every value replaced by each of `texts` and runs
// `runsPerText` times. `run(what)` renders one block and checks what came out.
template <typename Run>
void sweepParametersAndOddValues(ModuleHarness& h, const std::vector<int>& ids, std::initializer_list<const char*> texts,
                                 int runsPerText, Run run)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int id : ids) {
        for (int v = -3; v <= 130; v += 7) {
            h.applyMidi(id, v);
            run("parameter " + std::to_string(id) + " at " + std::to_string(v));
        }
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            h.applyMidiFloat(id, v);
            run("parameter " + std::to_string(id) + " panel value " + std::to_string(v));
            h.applyValue(id, v);
            run("parameter " + std::to_string(id) + " value " + std::to_string(v));
        }
        h.applyMidi(id, 64);
    }
    for (const char* text : texts) {
        h.read(h.everyValueAs(text));
        for (int i = 0; i < runsPerText; ++i)
            run(std::string("text ") + text);
    }
}

// Each line is refused: the creator answers null and leaves a reason in the engine message, which
// names `named` when it is given.
inline void expectInitLinesRefused(module_record* (*create)(const char*), std::initializer_list<const char*> lines,
                                   const char* named = nullptr)
{
    for (const char* line : lines) {
        engine_message_format("%s", "");
        module_record* record = create(line);
        EXPECT_EQ(record, nullptr) << "\"" << line << "\"";
        module_free_tree(record);
        const std::string message = engine_message();
        EXPECT_NE(message, "") << "\"" << line << "\"";
        if (named) {
            EXPECT_NE(message.find(named), std::string::npos) << message;
        }
    }
}

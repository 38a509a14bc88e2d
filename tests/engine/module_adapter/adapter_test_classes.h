#pragma once
// Small StandardModule classes that show what the adapter does with a class: what it reads, in
// which order it calls the class, and what the class sees. Each logs into one shared list.

#include "engine/module_adapter.h"
#include "engine/module.h"
#include "engine/standard_module.h"
#include "parameters/parameter_t.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace adapter_test {

inline std::vector<std::string>& log()
{
    static std::vector<std::string> entries;
    return entries;
}

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using RecordPtr = std::unique_ptr<module_record, TreeDeleter>;

// Reads nothing from the creation text; remembers the sample rate it saw while setting up.
class Probe : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_probe";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream&) override { sampleRateInInit = sampleRate; }
    void process(std::uint32_t) override {}

    std::uint32_t sampleRateInInit = 0;
};

// Reads one integer of its own, preset to -7 before reading.
class ReadsOneInteger : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_reads_one_integer";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override { input >> value; }
    void process(std::uint32_t) override {}

    std::int32_t value = -7;
};

// Port counts from the creation text through the default reader; reads nothing in initParameters.
class CountsFromText : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_counts_from_text";

    void process(std::uint32_t) override {}
};

// Port counts from its own reader: n selects 2n inputs and 2 outputs; initParameters reads n again.
class SelectorLike : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_selector_like";

    void readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs) override
    {
        std::int32_t n = 0;
        input >> n;
        inputs = 2 * n;
        outputs = 2;
    }
    void initParameters(std::istream& input) override { input >> positions; }
    void process(std::uint32_t) override {}

    std::int32_t positions = 0;
};

// Input 1 is its gate; every process call logs the run's length and block offset, and where its
// input buffer starts.
class Gated : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_gated";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream&) override { gatePort = 1; }
    void process(std::uint32_t frames) override
    {
        runs.emplace_back(frames, blockOffset);
        inputs.push_back(getInputBuffer(1));
    }

    std::vector<std::pair<std::uint32_t, std::int32_t>> runs;
    std::vector<const float*> inputs;
};

// Overrides every forwarded operation and logs what reaches it.
class Forwarder : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_forwarder";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 3;

    void initParameters(std::istream&) override
    {
        level.init(4, 0.0f, 10.0f, 1.0f, "level", UnitNumber);
        addParameter(&level, 0);
    }
    void process(std::uint32_t) override {}
    void reset() override { log().push_back("reset"); }
    void notify(std::int32_t id, std::int32_t reason) override
    {
        log().push_back("notify " + std::to_string(id) + " " + std::to_string(reason));
    }
    void afterLoadParameters() override { log().push_back("afterLoad level " + std::to_string(level.value())); }
    std::int32_t onMessage(const char* text, std::int32_t value) override
    {
        log().push_back(std::string("message ") + text + " " + std::to_string(value));
        return 42;
    }
    // Answers that need all 32 bits: the MIDI slot answer 17, a flag 256, a negative word.
    std::int32_t canDo(std::int32_t code) override
    {
        switch (code) {
        case 0: return 17;
        case 8: return 256;
        case 12: return -1;
        case 22: return 0x10000;
        default: return 0;
        }
    }
    bool dispatch(std::int32_t code, std::va_list arguments) override
    {
        if (code == 20) {
            module_record* target = va_arg(arguments, module_record*);
            const std::int32_t id = va_arg(arguments, std::int32_t);
            const double amount = va_arg(arguments, double);
            log().push_back("dispatch 20 " + std::string(target ? target->instance_name : "null") + " " +
                            std::to_string(id) + " " + std::to_string(amount));
            return true;
        }
        if (code == 19) {
            const char* bytes = va_arg(arguments, const char*);
            const std::uint32_t length = va_arg(arguments, std::uint32_t);
            log().push_back("dispatch 19 " + std::string(bytes, length));
            return true;
        }
        return false;
    }

    Parameter_T<LinearDriver, ParameterFloatValue> level;
};

// What the class can still see of its record while it is being destroyed.
struct DestroySighting {
    const float* input = reinterpret_cast<const float*>(1);
    const float* output = reinterpret_cast<const float*>(1);
    const void* midiInput = reinterpret_cast<const void*>(1);
    const void* midiOutput = reinterpret_cast<const void*>(1);
    const void* parameter = reinterpret_cast<const void*>(1);
    const void* parameterList = reinterpret_cast<const void*>(1);
    const char* instanceName = "unset";
    const char* typeName = "unset";
    std::int32_t inputCount = -1;
    std::int32_t outputCount = -1;
};

inline DestroySighting& destroySighting()
{
    static DestroySighting sighting;
    return sighting;
}

// Owns heap memory and a parameter; its destroy hook looks at the record (which must find nothing
// freed) before its destructor runs.
class Destroyed : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_destroyed";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;

    Destroyed() : history(4096, 0.0f) {}
    ~Destroyed() { log().push_back("destructor"); }

    void initParameters(std::istream&) override
    {
        level.init(1, 0.0f, 1.0f, 0.5f, "level", UnitNumber);
        addParameter(&level, 0);
        setMidiInput(2);
        setMidiOutput(2);
    }
    void process(std::uint32_t) override {}
    void onDestroy() override
    {
        log().push_back("onDestroy");
        DestroySighting& seen = destroySighting();
        seen.input = getInputBuffer(1);
        seen.output = getOutputBuffer(1);
        seen.midiInput = getMidiInput(2);
        seen.midiOutput = getMidiOutput(2);
        seen.parameter = getParameter(1);
        seen.parameterList = record->parameters;
        seen.instanceName = record->instance_name;
        seen.typeName = record->type_name;
        seen.inputCount = record->input_count;
        seen.outputCount = record->output_count;
    }

    std::vector<float> history;
    Parameter_T<LinearDriver, ParameterFloatValue> level;
};

// Two classes that claim one type id.
class TwinA : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_twin";
    static constexpr std::int32_t numInputs = 6;
    static constexpr std::int32_t numOutputs = 1;
    void process(std::uint32_t) override {}
};

class TwinB : public StandardModule {
public:
    static constexpr const char* typeId = "adapter_twin";
    static constexpr std::int32_t numInputs = 7;
    static constexpr std::int32_t numOutputs = 1;
    void process(std::uint32_t) override {}
};

// Test-owned sample buffers bound to a record the way the buffer pool binds them: one table entry
// per port, inputs first. The record frees the table.
class Buffers {
public:
    Buffers(module_record* record, std::size_t frames)
    {
        const int ports = record->input_count + record->output_count;
        samples_.assign(static_cast<std::size_t>(ports), std::vector<float>(frames, 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports > 0 ? ports : 1), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = samples_[static_cast<std::size_t>(i)].data();
        record->buffer_table = table;
        inputCount_ = record->input_count;
    }
    std::vector<float>& input(int port) { return samples_[static_cast<std::size_t>(port - 1)]; }
    std::vector<float>& output(int port) { return samples_[static_cast<std::size_t>(inputCount_ + port - 1)]; }

private:
    std::vector<std::vector<float>> samples_;
    int inputCount_ = 0;
};

template <typename Class>
Class& objectOf(module_record* record)
{
    return *static_cast<Class*>(module_state(record));
}

} // namespace adapter_test

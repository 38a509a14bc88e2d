#pragma once
// Fixtures of the text-block, controller-map and family-support tests: a record-based "knob"
// module with three numeric parameters and one string parameter that logs its notifications, a
// listener that logs its reports, and a scope that switches the process to a comma-decimal
// locale.

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

namespace text_test {

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using Tree = std::unique_ptr<module_record, TreeDeleter>;

struct Notification {
    int id;
    int reason;
    bool operator==(const Notification&) const = default;
};

// Parameters: 1 "gain" 0..10, 2 "pan" -1..1, 3 "mode" 0..100, 4 "label" (string, hex in text).
struct KnobState {
    Parameter_T<LinearDriver, ParameterFloatValue> gain;
    Parameter_T<LinearDriver, ParameterFloatValue> pan;
    Parameter_T<LinearDriver, ParameterFloatValue> mode;
    StringParameter label;
    std::vector<Notification> notifications;
    int ownReaderCalls = 0;
    std::string state;  // extra state for write_state / read_state
};

inline KnobState& knob(module_record* record)
{
    return *module_state_as<KnobState>(record);
}

inline void knobDestroy(module_record* record)
{
    knob(record).~KnobState();
}

inline void knobNotify(module_record* record, int id, int reason)
{
    knob(record).notifications.push_back({id, reason});
}

// A module's own reader that counts its calls and then reads like the default.
inline int knobRead(module_record* record, std::istream& input)
{
    ++knob(record).ownReaderCalls;
    return module_default_read_parameters(record, input);
}

// Extra state: one line "  data <text>"; the reader leaves the block's "}" unread.
inline int knobWriteState(module_record* record, std::ostream& output, const char* indent, int kind)
{
    output << indent << "data " << knob(record).state << "-" << kind << "\n";
    return 0;
}

inline int knobReadState(module_record* record, std::istream& input, int kind)
{
    std::string word;
    input >> word;
    if (word == "data")
        input >> knob(record).state;
    return 0;
}

struct KnobFlags {
    int gain = 0;
    int pan = 0;
    int mode = 0;
    int label = 0;
};

inline module_record* knob_new(const char* type, const char* name, KnobFlags flags = {})
{
    module_record* record = module_allocate(sizeof(KnobState));
    if (!record)
        return nullptr;
    auto* state = new (module_state(record)) KnobState();
    module_init(record, 0, 0);
    record->destroy = knobDestroy;
    record->notify = knobNotify;
    record->read_parameters = knobRead;
    record->write_state = knobWriteState;
    record->read_state = knobReadState;
    state->gain.init(1, 0.0f, 10.0f, 1.0f, "gain", UnitNumber);
    state->pan.init(2, -1.0f, 1.0f, 0.0f, "pan", UnitNumber);
    state->mode.init(3, 0.0f, 100.0f, 5.0f, "mode", UnitNumber);
    state->label.init(4, 64, "", "label");
    module_add_parameter(record, &state->gain, flags.gain);
    module_add_parameter(record, &state->pan, flags.pan);
    module_add_parameter(record, &state->mode, flags.mode);
    module_add_parameter(record, &state->label, flags.label);
    module_set_type_name(record, type);
    module_set_instance_name(record, name);
    module_set_listed(record, 1);
    state->notifications.clear();
    return record;
}

// A container (no parameters) holding the given children in order.
inline module_record* container_new(const char* name, std::vector<module_record*> children)
{
    const std::string line = std::string("0 0 ") + name;
    module_record* record = create_module_from_line(line.c_str());
    module_set_type_name(record, "container");
    module_set_listed(record, 1);
    for (module_record* child : children)
        module_append_child(record, child);
    return record;
}

struct Report {
    std::string kind;  // "changed", "int", "value", "text"
    module_record* module;
    int id;
    std::string text;
    int value;
};

class RecordingListener : public OrvGuiQueueWriter {
public:
    std::vector<Report> reports;
    void postMessage(const OrvGuiMessage&) override {}
    void parameterChanged(module_record* m, std::int32_t id) override { reports.push_back({"changed", m, id, "", 0}); }
    void parameterIntChanged(module_record* m, std::int32_t id, std::int32_t v) override
    {
        reports.push_back({"int", m, id, "", v});
    }
    void parameterValueChanged(module_record* m, std::int32_t id, float) override
    {
        reports.push_back({"value", m, id, "", 0});
    }
    void parameterTextChanged(module_record* m, std::int32_t id, const char* text) override
    {
        reports.push_back({"text", m, id, text ? text : "", 0});
    }
};

// A decimal comma and thousands grouping for the C++ streams, and the C library's comma locale
// where the machine has one, for the duration of a test.
class CommaDecimalLocale : public ::testing::Test {
protected:
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    void SetUp() override
    {
        previous_ = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
        std::ostringstream probe;
        probe << 0.5 << ' ' << 4096;
        ASSERT_EQ(probe.str(), "0,5 4.096") << "streams should now write a decimal comma";
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name))
                break;
    }
    void TearDown() override
    {
        std::locale::global(previous_);
        std::setlocale(LC_ALL, "C");
    }

private:
    std::locale previous_;
};

} // namespace text_test

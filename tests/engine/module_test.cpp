/*
 * These tests cover the module record layer directly, without any adapter. They check how the
 * parameter list adds and finds parameters, applies and reads events and notifies changes, and
 * which defaults module_init installs. They also check that port counts are kept within 0..1024
 * both at creation and later, that allocations can fail, how matrices are built, how module lines
 * are parsed, and the order in which container ticks run and trees are freed. Plain test hooks
 * collect their results in file-level vectors (notifications, destroyed, ticked), which each test
 * clears before use. The last test checks what the host listener posts for parameter reports.
 */
#include "engine/host_listener.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"
#include "tests/engine/test_modules.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The allocation-failure tests ask for absurd sizes; under AddressSanitizer such requests must
// come back as null (as they do from the C library) instead of aborting the test.
// Exported: the sanitizer runtime looks it up by name, and this build hides symbols by default.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}

namespace {

using test_modules::Tree;

// Each entry records the id and reason a notify received. Default equality lets whole sequences be
// compared.
struct Notification {
    int id;
    int reason;
    bool operator==(const Notification&) const = default;
};
// Filled by recordNotify and cleared by the fixture, so each test sees only its own notifications.
std::vector<Notification> notifications;

void recordNotify(module_record*, int id, int reason)
{
    notifications.push_back({id, reason});
}

using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

class ParameterList : public ::testing::Test {
protected:
    void SetUp() override
    {
        notifications.clear();
        // "0 0 m" makes a container with no ports, named m.
        record.reset(create_module_from_line("0 0 m"));
        ASSERT_TRUE(record);
        // The notify hook is replaced only after creation, so notifications holds only calls made
        // by the test body.
        record->notify = recordNotify;
    }

    // Walks the parameter list from its first node, giving the ids in list order.
    std::vector<int> ids()
    {
        std::vector<int> result;
        for (parameter_node* node = record->parameters->first; node; node = node->next)
            result.push_back(node->parameter->getId());
        return result;
    }

    // Passes a copy of the event. Changes the callback makes to the event, such as freeing its
    // text, stay invisible to the caller.
    int apply(parameter_event event) { return record->apply_parameter_event(record.get(), &event); }

    static parameter_event event(std::int32_t kind, std::int32_t id)
    {
        parameter_event e{};
        e.kind = kind;
        e.parameter_id = id;
        return e;
    }

    Tree record;
};

TEST_F(ParameterList, AddingNotifiesAndAnExistingIdKeepsItsPlaceAndFlags)
{
    LinearParameter a, b, replacement;
    a.init(1, 0, 1, 0.5f, "a", UnitNumber);
    b.init(2, 0, 1, 0.5f, "b", UnitNumber);
    replacement.init(1, 0, 1, 0.5f, "a2", UnitNumber);
    // Adding a new id returns 1 and notifies it with reason 0.
    EXPECT_EQ(module_add_parameter(record.get(), &a, kParameterMarked), 1);
    EXPECT_EQ(module_add_parameter(record.get(), &b, 0), 1);
    // The id 1 is already there, so the new parameter takes over the existing node. It keeps that
    // node's place and its kParameterMarked flag, and the kParameterNotWritten passed here is
    // dropped. Its id is notified again.
    EXPECT_EQ(module_add_parameter(record.get(), &replacement, kParameterNotWritten), 1);
    EXPECT_EQ(ids(), (std::vector<int>{1, 2}));
    EXPECT_EQ(record->parameters->count, 2u);
    EXPECT_EQ(record->parameters->first->parameter, &replacement);
    EXPECT_EQ(record->parameters->first->flags, kParameterMarked);
    EXPECT_EQ(notifications, (std::vector<Notification>{{1, 0}, {2, 0}, {1, 0}}));

    EXPECT_EQ(module_find_parameter_by_name(record.get(), "a2"), record->parameters->first);
    // A name lookup goes through the parameter now in the node, so the old name "a" is no longer
    // found.
    EXPECT_EQ(module_find_parameter_by_name(record.get(), "a"), nullptr);
    EXPECT_EQ(module_find_parameter_by_name(record.get(), nullptr), nullptr);
    EXPECT_EQ(module_find_parameter_by_id(record.get(), 2)->parameter, &b);
    EXPECT_EQ(module_find_parameter_by_id(record.get(), 3), nullptr);
    // A null parameter or a null record adds nothing and returns 0.
    EXPECT_EQ(module_add_parameter(record.get(), nullptr, 0), 0);
    EXPECT_EQ(module_add_parameter(nullptr, &a, 0), 0);
}

TEST_F(ParameterList, AnEventSkipsNodesThatIgnoreEventsAndNotifiesOnlyRealChanges)
{
    DirectParameter ignoring, listening;
    ignoring.id = 5;
    ignoring.max = 100;
    listening.id = 6;
    listening.max = 100;
    module_add_parameter(record.get(), &ignoring, kParameterIgnoresEvents);
    module_add_parameter(record.get(), &listening, 0);
    // Nodes read the id from their parameter, so after this both nodes answer to 5. The event must
    // pass over the first one because it ignores events.
    listening.id = 5;  // two nodes with one id: the first ignores events
    notifications.clear();

    parameter_event e = event(kParameterEventValue, 5);
    e.value = 42.0f;
    EXPECT_EQ(apply(e), 0);
    EXPECT_EQ(ignoring.value, 0.0f);
    EXPECT_EQ(listening.value, 42.0f);
    // Only the listening parameter changed. Its notify carries reason 2, the reason for events.
    EXPECT_EQ(notifications, (std::vector<Notification>{{5, 2}}));

    // The same value again: nothing changes, nobody is told.
    e = event(kParameterEventMidiFloat, 5);
    e.midi_float = 42.0f;
    apply(e);
    e = event(kParameterEventMidiValue, 5);
    e.midi_value = 42;
    apply(e);
    EXPECT_EQ(notifications.size(), 1u);

    e = event(kParameterEventMidiValue, 5);
    e.midi_value = 7;
    apply(e);
    // On this parameter a MIDI value of 7 lands as 7.0. The value changed, so there is a second
    // notification.
    EXPECT_EQ(listening.value, 7.0f);
    EXPECT_EQ(notifications.size(), 2u);

    // An unknown kind or id sets nothing.
    e = event(3, 5);
    e.value = 1.0f;
    apply(e);
    e = event(kParameterEventValue, 99);
    apply(e);
    EXPECT_EQ(listening.value, 7.0f);
    EXPECT_EQ(notifications.size(), 2u);
}

TEST_F(ParameterList, TextEventsSetStringParametersAndFreeTheTextTheyOwn)
{
    StringParameter path;
    path.init(3, 64, "a.wav", "path");
    LinearParameter level;
    level.init(4, 0, 1, 0.25f, "level", UnitNumber);
    module_add_parameter(record.get(), &path, 0);
    module_add_parameter(record.get(), &level, 0);
    notifications.clear();

    parameter_event e = event(kParameterEventText, 3);
    // The text is on the heap and owns_text is 1, so applying the event frees it. The call is made
    // directly rather than through apply so that the nulled pointer shows in e.
    e.text = static_cast<char*>(std::malloc(6));
    std::memcpy(e.text, "b.wav", 6);
    e.owns_text = 1;
    EXPECT_EQ(record->apply_parameter_event(record.get(), &e), 0);
    EXPECT_EQ(path.value, "b.wav");
    EXPECT_EQ(e.text, nullptr);  // freed: the sanitizer build would report a leak otherwise
    EXPECT_EQ(notifications, (std::vector<Notification>{{3, 2}}));

    char same[] = "b.wav";
    e = event(kParameterEventText, 3);
    // An array on the stack with owns_text left at 0, and the same text as before, so nothing
    // changes and nothing is freed or notified.
    e.text = same;
    apply(e);
    EXPECT_EQ(notifications.size(), 1u);

    // A text event for a parameter without text falls to the numeric path and sets nothing.
    char text[] = "0.75";
    e = event(kParameterEventText, 4);
    e.text = text;
    apply(e);
    // level is a number parameter, so the text "0.75" does not set it and it stays at 0.25.
    EXPECT_EQ(level.getValue(), 0.25f);
    EXPECT_EQ(notifications.size(), 1u);
}

TEST_F(ParameterList, ReadingAParameterAsAnEvent)
{
    StringParameter path;
    path.init(3, 64, "a.wav", "path");
    LinearParameter level, hidden;
    level.init(4, 0, 1, 0.5f, "level", UnitNumber);
    hidden.init(8, 0, 1, 0.5f, "hidden", UnitNumber);
    module_add_parameter(record.get(), &path, 0);
    module_add_parameter(record.get(), &level, 0);
    module_add_parameter(record.get(), &hidden, kParameterHidden);
    // The record's module_id is copied into every event it hands out.
    record->module_id = 601;

    parameter_event out{};
    ASSERT_EQ(record->get_parameter_event(record.get(), 4, &out), 0);
    EXPECT_EQ(out.kind, kParameterEventMidiFloat);
    EXPECT_EQ(out.module_id, 601);
    EXPECT_EQ(out.parameter_id, 4);
    EXPECT_EQ(out.midi_float, 64.0f);  // 0.5 set as a value lands on the nearest whole MIDI value

    ASSERT_EQ(record->get_parameter_event(record.get(), 3, &out), 0);
    EXPECT_EQ(out.kind, kParameterEventText);
    EXPECT_STREQ(out.text, "a.wav");
    // owns_text is 0: the text belongs to the parameter, and the caller must not free it.
    EXPECT_EQ(out.owns_text, 0);

    // A hidden parameter and an unknown id both return 1, meaning there is no event to read.
    EXPECT_EQ(record->get_parameter_event(record.get(), 8, &out), 1);
    EXPECT_EQ(record->get_parameter_event(record.get(), 9, &out), 1);
}

TEST(ModuleRecord, InitInstallsTheDefaults)
{
    // Allocates a record with 16 bytes of state. module_init then adds the ports, the parameter
    // list and the default callbacks.
    module_record* raw = module_allocate(16);
    ASSERT_NE(raw, nullptr);
    Tree record(raw);
    parameter_list* list = module_init(raw, 2, 3);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, raw->parameters);
    EXPECT_EQ(raw->input_count, 2);
    EXPECT_EQ(raw->output_count, 3);
    // The second input carries index 2.
    EXPECT_EQ(raw->inputs[1]->index, 2);
    EXPECT_EQ(raw->inputs[1]->state, kPortFreeInput);
    EXPECT_EQ(raw->outputs[2]->state, kPortFreeOutput);
    EXPECT_EQ(raw->outputs[2]->owner, raw);
    EXPECT_EQ(raw->process, nullptr);
    EXPECT_EQ(raw->tick, nullptr);
    EXPECT_EQ(raw->message, nullptr);
    // The default dispatch and can_do return 0. set_midi_channel returns 1, yet the channel read
    // back stays 0.
    EXPECT_EQ(raw->dispatch(raw, 3, nullptr, 2), 0);
    EXPECT_EQ(raw->can_do(raw, 0), 0);
    EXPECT_EQ(raw->set_midi_channel(raw, 5), 1);
    EXPECT_EQ(raw->get_midi_channel(raw), 0);
    EXPECT_EQ(raw->write_parameters, module_default_write_parameters);
    EXPECT_EQ(raw->read_parameters, module_default_read_parameters);
    EXPECT_EQ(raw->state_version, 1);
    EXPECT_EQ(raw->loaded_version, 1);
    EXPECT_EQ(raw->skip_marked, 1);
    EXPECT_EQ(raw->load_mode, 0);
    EXPECT_EQ(raw->processable, 1);
    // The state sits at a fixed offset from the record, aligned for any type.
    EXPECT_EQ(module_state(raw), reinterpret_cast<char*>(raw) + kModuleStateOffset);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(module_state(raw)) % alignof(std::max_align_t), 0u);
}

TEST(ModuleRecord, PortCountsFromInitTextAreBoundedBeforeAnythingIsAllocated)
{
    struct Case {
        const char* line;
        bool created;
        int inputs, outputs;
        const char* name;
    } cases[] = {
        {"2 3 box", true, 2, 3, "box"},
        {"", true, 0, 0, ""},
        {"4", true, 4, 0, ""},
        {"1024 1024 wide", true, 1024, 1024, "wide"},
        {"-1 2 x", false, 0, 0, nullptr},
        {"2 -5 x", false, 0, 0, nullptr},
        {"1025 0 x", false, 0, 0, nullptr},
        {"0 2000000000 x", false, 0, 0, nullptr},
        {"-2147483648 -2147483648 x", false, 0, 0, nullptr},
    };
    // A rejected line creates nothing and leaves a message that starts "can't create module". Each
    // created record is a container, with container_tick.
    for (const Case& c : cases) {
        Tree record(create_module_from_line(c.line));
        ASSERT_EQ(record != nullptr, c.created) << c.line;
        if (!record) {
            EXPECT_EQ(std::string(engine_message()).find("can't create module "), 0u) << engine_message();
            continue;
        }
        EXPECT_EQ(record->input_count, c.inputs) << c.line;
        EXPECT_EQ(record->output_count, c.outputs) << c.line;
        EXPECT_STREQ(record->instance_name, c.name);
        EXPECT_EQ(record->tick, container_tick);
    }
    // The message keeps the last rejected line and names the allowed range.
    EXPECT_STREQ(engine_message(), "can't create module -2147483648 -2147483648 x: port counts must lie within 0..1024\n");
}

TEST(ModuleRecord, InitAndPortCountChangesRefuseCountsOutOfRange)
{
    // A record with no state. Init that fails leaves its counts at 0 and its port arrays null.
    module_record* raw = module_allocate(0);
    Tree record(raw);
    EXPECT_EQ(module_init(raw, -1, 0), nullptr);
    EXPECT_EQ(raw->input_count, 0);
    EXPECT_EQ(raw->inputs, nullptr);
    EXPECT_EQ(module_init(raw, 0, INT_MAX), nullptr);
    ASSERT_NE(module_init(raw, 1, 1), nullptr);

    // Out-of-range counts return 0 and leave the previous ports as they were.
    EXPECT_EQ(module_set_port_counts(raw, 5000, 1), 0);
    EXPECT_EQ(raw->input_count, 1);  // unchanged
    ASSERT_NE(raw->inputs, nullptr);
    EXPECT_EQ(module_set_port_counts(raw, 3, 0), 1);
    EXPECT_EQ(raw->input_count, 3);
    EXPECT_EQ(raw->output_count, 0);
    // A count of 0 leaves no array at all, so outputs is null.
    EXPECT_EQ(raw->outputs, nullptr);
    EXPECT_EQ(module_new_inputs(raw, 0), nullptr);

    // After a binding, new ports drop the table that described the old ones.
    raw->buffer_table = static_cast<float**>(std::calloc(3, sizeof(float*)));
    EXPECT_EQ(module_set_port_counts(raw, 4, 0), 1);
    EXPECT_EQ(raw->buffer_table, nullptr);
    // With the table gone, input 4 has no buffer and the call returns null.
    EXPECT_EQ(module_get_input_buffer(raw, 4), nullptr);
    EXPECT_EQ(module_new_outputs(raw, -3), nullptr);
}

TEST(ModuleRecord, FailedAllocationsAreReportedToTheCaller)
{
    // These sizes cannot be allocated. The sanitizer option at the top makes them return null
    // instead of aborting.
    EXPECT_EQ(module_allocate(std::size_t{1} << 62), nullptr);
    EXPECT_EQ(module_allocate(~std::size_t{0}), nullptr);
    EXPECT_EQ(zero_matrix_new(INT_MAX), nullptr);
    EXPECT_EQ(identity_matrix_new(INT_MAX), nullptr);
    // A size of 0 or below also gives null, not an empty matrix.
    EXPECT_EQ(zero_matrix_new(0), nullptr);
    EXPECT_EQ(zero_matrix_new(-4), nullptr);
}

TEST(ModuleRecord, MatricesAreZeroedOrIdentity)
{
    double* zero = zero_matrix_new(3);
    double* identity = identity_matrix_new(3);
    ASSERT_TRUE(zero && identity);
    // A 3x3 matrix is stored row by row, so its diagonal sits at 0, 4 and 8: the indices where i %
    // 4 is 0.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(zero[i], 0.0);
        EXPECT_EQ(identity[i], i % 4 == 0 ? 1.0 : 0.0);
    }
    std::free(zero);
    std::free(identity);
}

TEST(ModuleRecord, ParseModuleLineBuildsANamedTypedContainer)
{
    // After the rate, the block length and the two counts come the type name and then the instance
    // name.
    Tree root(parse_module_line("44100 1024 0 0 main_synth synth"));
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->type_name, "main_synth");
    EXPECT_STREQ(root->instance_name, "synth");
    EXPECT_EQ(root->input_count, 0);
    EXPECT_EQ(parse_module_line("44100 1024 -3 0 main_synth synth"), nullptr);
    // Names longer than 63 characters are cut, never overrun.
    const std::string longName(100, 'n');
    Tree cut(parse_module_line(("44100 1024 1 1 t " + longName).c_str()));
    ASSERT_TRUE(cut);
    EXPECT_EQ(std::string(cut->instance_name), std::string(63, 'n'));
}

// Labels of destroyed modules, in the order their destroy ran.
std::vector<std::string> destroyed;

// A container's state is one pointer; the tests keep a label there, since the names are gone by
// the time destroy runs.
void recordDestroy(module_record* record)
{
    // Names are already released when destroy runs, so the label is read from the state.
    EXPECT_EQ(record->instance_name, nullptr);
    destroyed.emplace_back(*module_state_as<const char*>(record));
}

// Instance names of leaves whose tick ran, in call order.
std::vector<std::string> ticked;

void recordTick(module_record* record)
{
    ticked.emplace_back(record->instance_name);
}

// Every module from create_module_from_line starts with container_tick. This helper replaces it
// with recordTick, or with null when no tick is wanted.
module_record* named(const char* line, bool withTick = false)
{
    module_record* record = create_module_from_line(line);
    record->tick = withTick ? recordTick : nullptr;
    return record;
}

TEST(ModuleTree, ContainerTickRunsLeavesOnlyInListOrder)
{
    ticked.clear();
    Tree root(create_module_from_line("0 0 root"));
    module_record* box = named("0 0 box", true);  // a container: its own tick is never called
    module_append_child(root.get(), named("0 0 first", true));
    module_append_child(root.get(), box);
    module_append_child(box, named("0 0 inner", true));
    // silent has no tick, so it appears nowhere in the ticked list.
    module_append_child(box, named("0 0 silent"));
    module_append_child(root.get(), named("0 0 last", true));
    module_append_child(root.get(), create_module_from_line("0 0 empty"));  // ticks as a container
    root->tick(root.get());
    // Ticking the root reaches every leaf depth first, in the order the children were appended.
    // box and empty show up only through their children, and empty has none.
    EXPECT_EQ(ticked, (std::vector<std::string>{"first", "inner", "last"}));

    // A container without children used to tick itself for ever.
    Tree lonely(create_module_from_line("0 0 lonely"));
    // The test passes if this call returns.
    lonely->tick(lonely.get());
}

TEST(ModuleTree, FreeingTheFirstSiblingFreesTheWholeListChildrenFirst)
{
    destroyed.clear();
    module_record* a = named("0 0 A");
    module_record* b = named("0 0 B");
    module_record* c = named("0 0 C");
    // The siblings are linked by hand, so A is the head of a three-module list.
    a->next_sibling = b;
    b->next_sibling = c;
    module_append_child(b, named("0 0 B1"));
    module_append_child(b, named("0 0 B2"));
    for (module_record* m : {a, b, c, b->first_child, b->last_child}) {
        m->destroy = recordDestroy;
        *module_state_as<const char*>(m) = m->instance_name[1] ? (m->instance_name[1] == '1' ? "B1" : "B2")
                                                               : (m->instance_name[0] == 'A' ? "A" : m->instance_name[0] == 'B' ? "B" : "C");
    }
    module_free_tree(a);
    // Later siblings first; each module's children before the module itself.
    EXPECT_EQ(destroyed, (std::vector<std::string>{"C", "B2", "B1", "B", "A"}));
}

struct Posted {
    std::vector<OrvGuiMessage> messages;
    std::vector<std::string> texts;
};

// Keeps each posted message. For a text message it also copies the text and then frees it, taking
// the text as its own.
class RecordingListener : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage& message) override
    {
        posted.messages.push_back(message);
        if (message.kind == kGuiMessageText) {
            posted.texts.emplace_back(message.text);
            std::free(message.text);
        }
    }
    Posted posted;
};

TEST(HostListener, ReportsReadTheParameterBackThroughTheModule)
{
    Tree record(create_module_from_line("0 0 m"));
    record->module_id = 612;
    LinearParameter level;
    level.init(4, 0, 1, 1.0f, "level", UnitNumber);
    module_add_parameter(record.get(), &level, 0);
    RecordingListener listener;
    // A level of 1.0 on a range of 0..1 is posted as the MIDI float 127.
    listener.parameterChanged(record.get(), 4);
    listener.parameterChanged(record.get(), 5);  // unknown: nothing posted
    listener.parameterIntChanged(record.get(), 9, 17);
    // The text is posted as it was given, next to the float for the same id.
    listener.parameterTextChanged(record.get(), 4, "1.0");
    ASSERT_EQ(listener.posted.messages.size(), 3u);
    const OrvGuiMessage& first = listener.posted.messages[0];
    EXPECT_EQ(first.kind, kGuiMessageFloat);
    EXPECT_EQ(first.code, 4);
    EXPECT_EQ(first.module_id, 612);
    EXPECT_EQ(first.float_value, 127.0f);
    EXPECT_EQ(listener.posted.messages[1].kind, kGuiMessageInt);
    EXPECT_EQ(listener.posted.messages[1].int_value, 17);
    EXPECT_EQ(listener.posted.texts, (std::vector<std::string>{"1.0"}));
}

} // namespace

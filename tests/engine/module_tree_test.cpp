/*
 * Exercises the module tree API on trees built from text lines under one root held by the
 * fixture's Tree member: voice copies enslaved to a master, load flags spread to copies, lookup by
 * path, id and child name, the listing walk, time-saver state accessors, and reading and writing
 * parameters by name. Tests build modules with add or child, which append them to the root or to a
 * given container, so releasing the root releases every module a test made. The parameter test
 * also installs a notify callback and a GUI queue writer to record what each setter reports.
 */
#include "engine/host_listener.h"
#include "engine/module_tree.h"
#include "engine/time_saver.h"
#include "parameters/parameter_t.h"
#include "tests/engine/test_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_modules::Tree;

class Voices : public ::testing::Test {
protected:
    // Appends to the fixture root, so the module is released with the tree, and returns it so the
    // test can set fields on it or enslave it.
    module_record* add(const char* line)
    {
        module_record* module = create_module_from_line(line);
        module_append_child(root.get(), module);
        return module;
    }
    // Same as add but under a given container, to build the nesting that the path, id and walk
    // tests search.
    module_record* child(module_record* container, const char* line)
    {
        module_record* module = create_module_from_line(line);
        module_append_child(container, module);
        return module;
    }

    Tree root{create_module_from_line("0 0 root")};
};

// Voice index 0 is the master and higher indexes count copies oldest first, so with a then b
// enslaved, voice 1 is a and voice 2 is b. module_count_voices includes the master, giving 3.
// module_get_voices writes only the copies, newest first, and returns how many it wrote, capped by
// the array size.
TEST_F(Voices, CopiesCountFromTheOldestWhileTheListHoldsTheNewestFirst)
{
    module_record* master = add("0 0 m");
    module_record* a = add("0 0 a");
    module_record* b = add("0 0 b");
    ASSERT_EQ(module_enslave(master, a), 1);
    ASSERT_EQ(module_enslave(master, b), 1);
    EXPECT_EQ(module_count_voices(master), 3);
    EXPECT_EQ(module_get_voice(master, 0), master);
    EXPECT_EQ(module_get_voice(master, 1), a);
    EXPECT_EQ(module_get_voice(master, 2), b);
    EXPECT_EQ(module_get_voice(master, 3), nullptr);
    EXPECT_EQ(module_get_voice(master, -1), nullptr);
    EXPECT_EQ(a->master, master);

    module_record* array[4] = {};
    EXPECT_EQ(module_get_voices(master, array, 4), 2);
    EXPECT_EQ(array[0], b);
    EXPECT_EQ(array[1], a);
    EXPECT_EQ(module_get_voices(master, array, 1), 1);
    // A null array yields 0, and a module that is not a master still counts itself as one voice.
    EXPECT_EQ(module_get_voices(master, nullptr, 4), 0);
    EXPECT_EQ(module_count_voices(nullptr), 0);
    EXPECT_EQ(module_count_voices(a), 1);
}

// The copy's only child c1 becomes a voice of m1 and takes m1 as its master, while m2, with no
// counterpart in the copy, keeps only itself.
TEST_F(Voices, EnslavingAContainerPairsOnlyTheChildrenBothHave)
{
    module_record* master = add("0 0 m");
    module_record* m1 = child(master, "0 0 m1");
    module_record* m2 = child(master, "0 0 m2");
    module_record* copy = add("0 0 c");
    module_record* c1 = child(copy, "0 0 c1");
    ASSERT_EQ(module_enslave(master, copy), 1);
    EXPECT_EQ(module_get_voice(m1, 1), c1);
    EXPECT_EQ(c1->master, m1);
    EXPECT_EQ(module_count_voices(m2), 1);
}

TEST_F(Voices, LoadFlagsGoToTheMasterAndEveryCopy)
{
    module_record* master = add("0 0 m");
    module_record* copy = add("0 0 c");
    module_enslave(master, copy);
    // Setting the flags on the master also writes them into the enslaved copy, as the checks on
    // copy show.
    module_set_load_all_flag(master, 1);
    module_set_load_mode_marked(master);
    EXPECT_EQ(copy->load_all, 1);
    EXPECT_EQ(copy->load_mode, 1);
    EXPECT_EQ(module_get_load_all_flag(master), 1);
    module_set_load_mode_all(master);
    EXPECT_EQ(copy->load_mode, 0);
    // The getter returns 0 for null and the setter accepts null.
    EXPECT_EQ(module_get_load_all_flag(nullptr), 0);
    module_set_load_all_flag(nullptr, 1);
}

// A path may start with the root's name or leave it out, and must end on a module without
// children, except that a path naming only the root returns the root; a container, an unknown
// step, a step below a leaf or an empty path all give null.
TEST_F(Voices, PathsNameTheRootOptionallyAndMustEndOnALeaf)
{
    module_record* box = add("0 0 box");
    module_record* inner = child(box, "0 0 inner");
    module_record* leaf = add("0 0 leaf");
    struct Case {
        std::vector<std::string> path;
        module_record* expected;
    } cases[] = {
        {{"root"}, root.get()},               // the root even though it has children
        {{"root", "leaf"}, leaf},
        {{"leaf"}, leaf},                     // the root may be left out
        {{"root", "box", "inner"}, inner},
        {{"box", "inner"}, inner},
        {{"box"}, nullptr},                   // a container
        {{"root", "box", "missing"}, nullptr},
        {{"leaf", "more"}, nullptr},
        {{}, nullptr},
    };
    // The path length is streamed so a failing case can be told apart in the output.
    for (const Case& c : cases)
        EXPECT_EQ(module_find_by_path(c.path, root.get()), c.expected) << c.path.size();
}

// A name with the same leading prefix matches whatever text follows it, and the remainder alone
// also matches, so both lookups reach the one module.
TEST_F(Voices, PathsCompareIdentityPrefixes)
{
    const std::string prefix = "_12345678_1234_1234_1234_123456789012";
    module_record* module = add((std::string("0 0 ") + prefix + "Piano").c_str());
    EXPECT_EQ(module_find_by_path({prefix + "Renamed"}, root.get()), module);
    EXPECT_EQ(module_find_by_path({"Piano"}, root.get()), module);
}

// Starting from first, the search returns nested, inside second, rather than third, although both
// carry id 7, so a module's children are visited before its later siblings.
TEST_F(Voices, IdSearchIsDepthFirst)
{
    module_record* first = add("0 0 first");
    module_record* second = add("0 0 second");
    module_record* third = add("0 0 third");
    module_record* nested = child(second, "0 0 nested");
    first->module_id = 600;
    second->module_id = 601;
    third->module_id = 7;
    nested->module_id = 7;
    EXPECT_EQ(module_find_by_id(7, first), nested);
    EXPECT_EQ(module_find_by_id(601, root.get()), second);
    EXPECT_EQ(module_find_by_id(9, root.get()), nullptr);
    // Lookup by name checks only direct children: nested is under second, so searching the root
    // does not find it.
    EXPECT_EQ(module_find_child_by_name(second, "nested"), nested);
    EXPECT_EQ(module_find_child_by_name(root.get(), "nested"), nullptr);
}

// Copies the report's fields into owned strings so the collected rows can be compared after the
// walk with the defaulted equality.
struct Reported {
    std::uint32_t parent_id;
    std::string parent_name, instance_name, type_name;
    std::uint32_t module_id;
    bool operator==(const Reported&) const = default;
};

// Callback for module_tree_walk; user is the vector passed as the walk's last argument.
void collect(const module_report& report, void* user)
{
    static_cast<std::vector<Reported>*>(user)->push_back(
        {report.parent_id, report.parent_name, report.instance_name, report.type_name, report.module_id});
}

// Only modules marked listed are reported, each after its parent and carrying the parent's id and
// name, with parent id 0 for the root. under is marked listed but sits inside the unlisted hidden,
// so it is not reported and the walk clears its flag.
TEST_F(Voices, TheWalkReportsListedModulesParentsFirstAndUnlistsWhatHidesUnderUnlisted)
{
    root->listed = 1;
    root->module_id = 1;
    module_set_type_name(root.get(), "main_synth");
    module_record* box = add("0 0 box");
    module_record* inner = child(box, "0 0 inner");
    module_record* hidden = add("0 0 hidden");
    module_record* under = child(hidden, "0 0 under");
    box->module_id = 600;
    inner->module_id = 601;
    for (module_record* m : {box, inner, under})
        module_set_listed(m, 1);

    std::vector<Reported> reports;
    module_tree_walk(nullptr, root.get(), collect, &reports);
    const std::vector<Reported> expected{
        {0, "root", "", "main_synth", 1},
        {1, "root", "box", "", 600},
        {600, "box", "inner", "", 601},
    };
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(under->listed, 0);
}

// Both accessors accept null: the getter returns null for it and the setter takes it.
TEST_F(Voices, TimeSaverStateAccessorsAreNullSafe)
{
    time_saver_state state{};
    module_record* m = add("0 0 m");
    module_set_time_saver_state(m, &state);
    EXPECT_EQ(module_get_time_saver_state(m), &state);
    EXPECT_EQ(module_get_time_saver_state(nullptr), nullptr);
    module_set_time_saver_state(nullptr, &state);
}

// Records what a module posts to the GUI queue: value messages are only counted, text messages are
// copied in arrival order.
class CountingListener : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage& message) override
    {
        if (message.kind == kGuiMessageText) {
            texts.emplace_back(message.text);
            // The writer frees the text once copied, so each text message hands its buffer over to
            // the writer.
            std::free(message.text);
        } else {
            ++values;
        }
    }
    int values = 0;
    std::vector<std::string> texts;
};

std::vector<int> notified;
void recordNotify(module_record*, int id, int reason)
{
    // Packs id and reason into one number, for example id 2 with reason 1 becomes 21, so one
    // vector records both in call order.
    notified.push_back(id * 10 + reason);
}

TEST_F(Voices, ParameterTextsByName)
{
    notified.clear();
    module_record* m = add("0 0 m");
    m->notify = recordNotify;
    Parameter_T<LinearDriver, ParameterFloatValue> gain, freq;
    gain.init(1, 0, 10, 1, "gain", UnitNumber);
    freq.init(2, 20, 20000, 440, "freq", UnitHertz);
    module_add_parameter(m, &gain, 0);
    module_add_parameter(m, &freq, kParameterReportsText);
    // Cleared again after the parameters are added so only notifications caused by the calls below
    // are counted.
    notified.clear();
    CountingListener listener;
    m->listener = &listener;
    m->listed = 1;

    // Returns false because one name is unknown, yet the known names are still applied and each
    // notifies in order: 11 for gain (id 1) and 21 for freq (id 2).
    EXPECT_FALSE(module_apply_parameter_texts(m, {{"gain", "2.5"}, {"missing", "1"}, {"freq", "1000"}}));
    EXPECT_EQ(gain.getValue(), 2.5f);
    EXPECT_EQ(freq.getValue(), 1000.0f);
    EXPECT_EQ(notified, (std::vector<int>{11, 21}));
    // gain posts a value message while freq, added with kParameterReportsText, posts its formatted
    // text, so the listener sees one of each.
    EXPECT_EQ(listener.values, 1);
    EXPECT_EQ(listener.texts, (std::vector<std::string>{"1000.0 Hz"}));

    parameter_texts read{{"gain", ""}, {"freq", ""}};
    // Writes each parameter's text into the second member of its pair and returns true here since
    // both names exist.
    EXPECT_TRUE(module_read_parameter_texts(m, read));
    EXPECT_EQ(read[0].second, "2.5");
    EXPECT_EQ(read[1].second, "1000");

    // The single-name setter and getter return 1 when the name exists and 0 when it does not.
    EXPECT_EQ(module_set_parameter_text(m, "gain", "4"), 1);
    EXPECT_EQ(module_set_parameter_text(m, "nope", "4"), 0);
    std::string text;
    EXPECT_EQ(module_get_parameter_text(m, "gain", text), 1);
    EXPECT_EQ(text, "4");
    EXPECT_EQ(module_get_parameter_text(m, "nope", text), 0);
    EXPECT_EQ(notified.size(), 2u);  // the single-text setter does not notify
}

} // namespace

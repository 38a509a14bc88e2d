// The graph host's support routines: voice release, skip-marked flags, paths, the parameter value
// query, the text wrappers and the denormal-guard noise table.

#include "synth/host_support.h"

#include "engine/generic_data.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "parameters/string_parameter.h"
#include "platform/random.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace synth_test;

// Frees the whole tree through module_free_tree, so holding the root in a Tree frees every module
// appended under it.
struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
using Tree = std::unique_ptr<module_record, TreeDeleter>;

// A container "box" holding a master with two voice copies and a child under the master.
class Voices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last word is the module's name; the path test below reads "ls" and "box" from these
        // lines.
        root.reset(parse_module_line("44100 1024 0 0 main_synth ls"));
        box = parse_module_line("44100 1024 0 0 box box");
        master = stand_in::probe_new("44100 1024 m");
        copyA = stand_in::probe_new("44100 1024 m_2");
        copyB = stand_in::probe_new("44100 1024 m_3");
        ASSERT_TRUE(root && box && master && copyA && copyB);
        // Only root is held by a Tree. box, master and the copies are freed with it once appended.
        module_append_child(root.get(), box);
        module_append_child(box, master);
        module_append_child(box, copyA);
        module_append_child(box, copyB);
        // module_enslave returns 1 when it makes the module a voice copy of master.
        ASSERT_EQ(module_enslave(master, copyA), 1);
        ASSERT_EQ(module_enslave(master, copyB), 1);
        // master is listed. The release test expects the copies to take this flag.
        module_set_listed(master, 1);
    }

    Tree root;
    module_record* box = nullptr;
    module_record* master = nullptr;
    module_record* copyA = nullptr;
    module_record* copyB = nullptr;
};

TEST_F(Voices, ReleasingVoicesMovesTheCopiesToTheReleasedListWithTheMastersListedFlag)
{
    module_release_voices(master);
    EXPECT_EQ(master->voice_copies, nullptr);
    ASSERT_TRUE(master->released_voice_copies);
    // 3 counts master plus its two copies, now read from the released list.
    EXPECT_EQ(module_count_voices(master), 3);  // counted from the released list now
    for (module_record* copy : {copyA, copyB}) {
        EXPECT_EQ(copy->master, nullptr);
        EXPECT_EQ(copy->listed, 1);
    }
    // Again, without copies: the old released list is freed and both lists end empty.
    module_release_voices(master);
    EXPECT_EQ(master->voice_copies, nullptr);
    EXPECT_EQ(master->released_voice_copies, nullptr);
    // A null module is accepted.
    module_release_voices(nullptr);
}

TEST_F(Voices, ReleasingAContainerReleasesItsChildren)
{
    // Releasing the container reaches master through the container's children.
    module_release_voices(box);
    EXPECT_EQ(master->voice_copies, nullptr);
    EXPECT_TRUE(master->released_voice_copies);
}

TEST_F(Voices, SkipMarkedReachesTheVoiceCopiesButNotTheChildren)
{
    // After clearing box, master still reads 1, so the clear does not descend to children.
    module_clear_skip_marked_params(box);
    EXPECT_EQ(box->skip_marked, 0);
    EXPECT_EQ(master->skip_marked, 1);
    module_clear_skip_marked_params(master);
    EXPECT_EQ(master->skip_marked, 0);
    EXPECT_EQ(copyA->skip_marked, 0);
    EXPECT_EQ(copyB->skip_marked, 0);
    // Setting the flag on master reaches its last copy too.
    module_set_skip_marked_params(master);
    EXPECT_EQ(copyB->skip_marked, 1);
}

TEST_F(Voices, PathsRunFromTheOutermostContainerToTheModule)
{
    // The "stale" entry shows module_get_path replaces the vector's contents rather than appending
    // to them.
    std::vector<std::string> path{"stale"};
    module_get_path(master, path);
    EXPECT_EQ(path, (std::vector<std::string>{"ls", "box", "m"}));
    EXPECT_EQ(module_find_by_path(path, root.get()), master);
    Tree alone(stand_in::probe_new("44100 1024 alone"));
    // A module with no parent has a path of just its own name.
    module_get_path(alone.get(), path);
    EXPECT_EQ(path, (std::vector<std::string>{"alone"}));
    module_get_path(nullptr, path);
    EXPECT_TRUE(path.empty());
}

TEST_F(Voices, TextWrappersReadAndPrintOneModule)
{
    std::ostringstream out;
    EXPECT_EQ(print_module_text(master, &out), 0);
    // rfind with position 0 checks that the text starts with the header.
    EXPECT_EQ(out.str().rfind("probe m version 1\n{\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("level 0\n}\n"), std::string::npos) << out.str();
    std::istringstream in("probe m version 1\n{\n level 0.5\n}\n");
    EXPECT_EQ(read_module_text(master, &in), 0);
    // Reading into master also sets copyB's level, so the text reaches the voice copies.
    EXPECT_FLOAT_EQ(stand_in::probeOf(copyB).level.getValue(), 0.5f);
    // Null streams make each wrapper return 0 without reading or writing.
    EXPECT_EQ(read_module_text(master, nullptr), 0);
    EXPECT_EQ(print_module_text(master, nullptr), 0);
    std::ostringstream compact;
    EXPECT_EQ(print_module_text_compact(master, &compact, 0), 0);
    EXPECT_EQ(print_module_text_compact(master, nullptr, 0), 0);
}

// --- The parameter value query ---

TEST(ParameterValueQuery, PlainValuesAsKindSevenTextsAsKindFourHiddenOnesThroughTheModule)
{
    // The init string gives parameter 1 the value 0.25, checked below.
    Tree module(stand_in::probe_new("44100 1024 0.25 q"));
    ASSERT_TRUE(module);
    // 612 is only checked as being copied into the event's module_id.
    module->module_id = 612;
    StringParameter text;
    text.init(2, 64, "hello", "label");
    module_add_parameter(module.get(), &text, 0);
    StringParameter hidden;
    hidden.init(3, 64, "secret", "hidden");
    // Parameter 3 is added with the hidden flag.
    module_add_parameter(module.get(), &hidden, kParameterHidden);

    parameter_event event{};
    EXPECT_EQ(module_get_parameter_value(module.get(), 1, &event), 0);
    EXPECT_EQ(event.kind, kParameterEventValue);
    EXPECT_EQ(event.module_id, 612);
    EXPECT_EQ(event.parameter_id, 1);
    EXPECT_FLOAT_EQ(event.value, 0.25f);

    event = {};
    EXPECT_EQ(module_get_parameter_value(module.get(), 2, &event), 0);
    EXPECT_EQ(event.kind, kParameterEventText);
    EXPECT_STREQ(event.text, "hello");
    // A text read from a StringParameter is expected to come back with owns_text 0.
    EXPECT_EQ(event.owns_text, 0);

    // Hidden: the module's own get_parameter_event answers, which hides it too: no kind 7.
    event = {};
    event.parameter_id = 3;
    // With the default reader, the hidden parameter's query returns 1.
    EXPECT_EQ(module_get_parameter_value(module.get(), 3, &event), 1);
    // A module reader that answers with a plain value counts as success.
    module->get_parameter_event = [](module_record*, int id, parameter_event* out) {
        out->kind = kParameterEventValue;
        out->parameter_id = id;
        out->value = 9.0f;
        return 0;
    };
    event = {};
    event.parameter_id = 3;
    EXPECT_EQ(module_get_parameter_value(module.get(), 3, &event), 0);
    EXPECT_EQ(event.value, 9.0f);

    // A null module returns 1.
    EXPECT_EQ(module_get_parameter_value(nullptr, 1, &event), 1);
    // Puts the default reader back in place of the test's lambda.
    module->get_parameter_event = module_default_get_parameter;
}

std::string orEmpty(const char* text)
{
    return text ? text : "(null)";
}

// --- The module path request ---

// Accepts paths that end in ".wav" and says why it refuses the others.
int pathDispatch(module_record*, int code, ...)
{
    // Any other capability code is ignored by returning 0.
    if (code != kCapabilityGenericData)
        return 0;
    va_list args;
    va_start(args, code);
    // The single variadic argument is read as the GenericData pointer the request passes.
    auto* data = va_arg(args, GenericData*);
    va_end(args);
    auto* pathData = dynamic_cast<GenericPathData*>(data);
    // Both the dynamic type and the kind string must say "path" before the path is read.
    if (!pathData || data->getKind() != "path")
        return 0;
    const std::string& path = pathData->path;
    // Paths shorter than four characters are refused along with every other ending, so compare
    // never starts before the string.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".wav") != 0) {
        data->errorMessage = "not a wave file: " + path;
        return 0;
    }
    return 1;
}

TEST(ModulePathRequest, HandsThePathToTheModuleAndReturnsItsError)
{
    Tree module(stand_in::probe_new("44100 1024 player"));
    ASSERT_TRUE(module);
    module->dispatch = pathDispatch;
    struct Case {
        const char* type;
        const char* path;
        int result;
        const char* error;
    };
    // Accepted paths come back as 1 with an empty error. A refusal comes back as -2 with the
    // module's message. A type other than "path", or a null one, also gives -2 and leaves the
    // error string as it was.
    const Case cases[] = {
        {"path", "/tmp/a.wav", 1, ""},
        {"path", "/tmp/a.txt", -2, "not a wave file: /tmp/a.txt"},
        {"file", "/tmp/a.wav", -2, "untouched"},
        {nullptr, "/tmp/a.wav", -2, "untouched"},
    };
    for (const Case& c : cases) {
        std::string error = "untouched";
        EXPECT_EQ(module_path_request(module.get(), c.type, c.path, &error), c.result) << orEmpty(c.type) << c.path;
        EXPECT_EQ(error, c.error);
    }
    // A null module gives -1, and the error pointer may be null.
    EXPECT_EQ(module_path_request(nullptr, "path", "/tmp/a.wav", nullptr), -1);
}

// --- The denormal-guard noise table ---

TEST(DenormalNoiseTable, IsFilledOnceWithTinyValuesAndLeavesTheSharedGeneratorAlone)
{
    // Seeding twice with 77 must repeat the first draw, which makes `second` a known next value.
    platform::seedRandom(77);
    const int first = platform::random15();
    const int second = platform::random15();
    platform::seedRandom(77);
    ASSERT_EQ(platform::random15(), first);

    // Initialising a graph must neither reseed nor advance the modules' generator.
    SynthPtr synth = makeSynth([](ScriptedSynth&) { return true; });
    ASSERT_TRUE(synth);
    // Getting `second` here shows that building a graph neither reseeded nor drew from the
    // generator.
    EXPECT_EQ(platform::random15(), second);

    const float* table = denormal_noise_table();
    std::vector<float> before(table, table + kDenormalNoiseTableSize);
    EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](float v) { return v != 0.0f; }));
    for (float v : before) {
        // Each entry is at most about 5e-21 in magnitude and none is subnormal.
        EXPECT_LE(std::fabs(v), 5.0001e-21f);
        EXPECT_NE(std::fpclassify(v), FP_SUBNORMAL);
    }
    // Another instance's initialisation does not rewrite what this one reads.
    SynthPtr another = makeSynth([](ScriptedSynth&) { return true; });
    // Explicit re-initialisation after a second graph leaves the table equal to the copy taken
    // before.
    init_denormal_noise_table();
    EXPECT_TRUE(std::equal(before.begin(), before.end(), denormal_noise_table()));
}

} // namespace

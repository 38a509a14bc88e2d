// Building a graph: init lines, ids, names, voice copies, wiring, the graph's state text, and the
// errors of the building operations.

#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace synth_test;
using stand_in::probeOf;

TEST(GraphBuilding, TheRootIsModuleOneAndTheFirstAddedModuleIs600)
{
    module_record* first = nullptr;
    module_record* second = nullptr;
    // makeSynth runs the lambda as the build script, and its return value decides whether the
    // build succeeds; the records are captured by reference so they can be checked after the
    // build.
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        first = s.add("a", stand_in::probe_new, true, nullptr);
        second = s.add("b", stand_in::probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    module_record* root = synth->rootModule();
    ASSERT_TRUE(root);
    EXPECT_EQ(root->module_id, 1u);
    EXPECT_STREQ(root->type_name, "main_synth");
    EXPECT_STREQ(root->instance_name, "ls");
    // Added modules are expected to take ids from 600 upward, in the order they are added, while
    // the root keeps 1.
    EXPECT_EQ(first->module_id, 600u);
    EXPECT_EQ(second->module_id, 601u);
    EXPECT_EQ(synth->moduleAt(1), root);
    EXPECT_EQ(synth->moduleAt(601), second);
    EXPECT_EQ(first->parent, root);
    EXPECT_TRUE(first->listed);
}

TEST(GraphBuilding, InitLinesCarryTheRateBlockSize1024ArgumentsAndName)
{
    struct Case {
        const char* name;
        const char* args;
        const char* line;
    };
    // Each case gives a name and args for one probe and the init line it should receive. The line
    // holds the rate and 1024, then the arguments unless they are null or empty, then the name,
    // with "anonymous" for a null name.
    const Case cases[] = {
        {"osc", "0.5 7", "48000 1024 0.5 7 osc"},
        {"osc", nullptr, "48000 1024 osc"},
        {"osc", "", "48000 1024 osc"},
        {nullptr, "0.5", "48000 1024 0.5 anonymous"},
    };
    for (const Case& c : cases) {
        module_record* made = nullptr;
        SynthPtr synth = makeSynth(
            [&](ScriptedSynth& s) {
                made = s.add(c.name, stand_in::probe_new, true, c.args);
                return true;
            },
            nullptr, nullptr, nullptr, 48000);
        ASSERT_TRUE(synth && made);
        EXPECT_EQ(probeOf(made).init.text, c.line);
        // The graph host's blocks are 512 frames whatever the init lines say.
        EXPECT_EQ(synth->blockSize(), 512);
    }
}

TEST(GraphBuilding, AnUnnamedModuleIsAnonymousAndNotFoundByName)
{
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        module_record* m = s.add(nullptr, stand_in::probe_new, true, nullptr);
        EXPECT_STREQ(m->instance_name, "anonymous");
        // An unnamed module takes the instance name "anonymous", yet a lookup by that name finds
        // nothing, while lastAdded still returns it.
        EXPECT_EQ(s.moduleNamed("anonymous"), nullptr);
        EXPECT_EQ(s.lastAdded(), m);
        return true;
    });
    ASSERT_TRUE(synth);
}

TEST(GraphBuilding, AddPolyMakesNumberedVoiceCopiesWithConsecutiveIdsAndListsOnlyTheFirst)
{
    module_record* first = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.setPolyphony(4);
        // With polyphony 4, addPoly returns the first of four copies, named N, N_2, N_3 and N_4,
        // with ids 600 to 603.
        first = s.addPoly("N", stand_in::probe_new, true, nullptr);
        EXPECT_EQ(s.lastAdded(), first);
        return first != nullptr;
    });
    ASSERT_TRUE(synth);
    ASSERT_EQ(module_count_voices(first), 4);
    const char* names[] = {"N", "N_2", "N_3", "N_4"};
    for (int i = 0; i < 4; ++i) {
        module_record* voice = module_get_voice(first, i);
        ASSERT_TRUE(voice);
        EXPECT_STREQ(voice->instance_name, names[i]);
        EXPECT_EQ(voice->module_id, 600u + static_cast<unsigned>(i));
        // Only the first copy is listed. The others are still found by name and through
        // module_get_voice, but they stay out of the state text.
        EXPECT_EQ(voice->listed, i == 0 ? 1 : 0) << names[i];
        EXPECT_EQ(synth->moduleNamed(names[i]), voice);
    }
    // Only N is in the graph's state text.
    std::ostringstream text;
    ASSERT_EQ(synth->printModuleText(1, text), 0);
    EXPECT_NE(text.str().find("probe N "), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("N_2"), std::string::npos) << text.str();
}

TEST(GraphBuilding, AddPolyIntoFillsTheSlotsAndLeavesTheCopiesListed)
{
    // slots has room for three, but addPolyInto is told 2, so slots[2] must stay null. Unlike
    // addPoly, every copy here stays listed, including the third voice, which is stored nowhere.
    module_record* slots[3] = {};
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.setPolyphony(3);
        // Two slots for three voices: the third voice is made but not stored.
        return s.addPolyInto(slots, 2, "E", stand_in::probe_new, true, nullptr) != nullptr;
    });
    ASSERT_TRUE(synth);
    ASSERT_TRUE(slots[0] && slots[1]);
    EXPECT_EQ(slots[2], nullptr);
    EXPECT_STREQ(slots[1]->instance_name, "E_2");
    EXPECT_EQ(slots[1]->listed, 1);
    EXPECT_EQ(module_get_voice(slots[0], 2)->listed, 1);
}

TEST(GraphBuilding, PolyphonyBelowOneBecomesOne)
{
    module_record* first = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        // A polyphony of 0 is expected to be raised to 1, so addPoly makes a single module.
        s.setPolyphony(0);
        first = s.addPoly("mono", stand_in::probe_new, true, nullptr);
        EXPECT_EQ(s.polyphony(), 1);
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_EQ(module_count_voices(first), 1);
    // The two entries are the root and mono.
    EXPECT_EQ(synth->moduleList().size(), 2u);
}

TEST(GraphBuilding, ConnectWiresMonoToMonoVoiceByVoiceAndByNames)
{
    module_record* source = nullptr;
    module_record* poly = nullptr;
    module_record* mono = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        source = s.add("src", stand_in::probe_new, true, "0.25");
        s.setPolyphony(2);
        poly = s.addPoly("voice", stand_in::probe_new, true, nullptr);
        mono = s.add("mix", stand_in::mix2_new, true, nullptr);
        EXPECT_EQ(s.connect("src", 1, "voice", 1, false), 1);  // one source feeds both voices
        // The poly voices go into consecutive inlets of mono starting at inlet 1, as the checks on
        // inlets 1 and 2 below confirm.
        EXPECT_EQ(s.connectPolyToMono(poly, 1, mono, 1, 1), 1);
        // An unknown target name makes connect return 0 instead of 1.
        EXPECT_EQ(s.connect("src", 1, "nowhere", 1, false), 0);
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_TRUE(module_is_input_connected(poly, 1));
    EXPECT_TRUE(module_is_input_connected(module_get_voice(poly, 1), 1));
    EXPECT_TRUE(module_is_input_connected(mono, 1));
    EXPECT_TRUE(module_is_input_connected(mono, 2));  // the second voice, one inlet further
    // After one 4-frame block, the second voice's probe has logged a single 4-frame call, and its
    // inlet holds the 0.25 given in src's init arguments.
    synth->processBlock(nullptr, nullptr, 4, nullptr, 0);
    EXPECT_EQ(probeOf(module_get_voice(poly, 1)).frames, (std::vector<int>{4}));
    EXPECT_EQ(module_get_input_buffer(module_get_voice(poly, 1), 1)[0], 0.25f);
}

TEST(GraphBuilding, SetProcessableAndFreeSlavesReachEveryVoice)
{
    module_record* first = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.setPolyphony(3);
        first = s.addPoly("v", stand_in::probe_new, true, nullptr);
        // Called before freeSlaves, so the released copies are checked for processable 0 below.
        s.setProcessable(first, false);
        s.freeSlaves("v");
        return true;
    });
    ASSERT_TRUE(synth);
    // freeSlaves moves the copies from voice_copies to released_voice_copies, each detached from
    // its master.
    EXPECT_EQ(first->voice_copies, nullptr);
    ASSERT_TRUE(first->released_voice_copies);
    for (module_list_node* n = first->released_voice_copies; n; n = n->next) {
        EXPECT_EQ(n->module->processable, 0);
        EXPECT_EQ(n->module->master, nullptr);
        EXPECT_EQ(n->module->listed, 1);  // the released copies take the master's listed flag
    }
}

TEST(GraphBuilding, EveryModuleWithAMessageSlotHearsSynthCreatedOnce)
{
    module_record* m = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        m = s.add("m", stand_in::probe_new, true, nullptr);
        // No message has reached the probe during the build; synth_created arrives only once
        // building finishes, and exactly once.
        EXPECT_TRUE(probeOf(m).messages.empty());
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_EQ(probeOf(m).messages, (std::vector<std::string>{"synth_created"}));
}

// The graph's state is the root's text: it survives building a new synth and loading it back.
TEST(GraphBuilding, StateTextSurvivesARebuild)
{
    auto script = [](ScriptedSynth& s) {
        s.add("osc", stand_in::probe_new, true, "0.1");
        s.setPolyphony(2);
        s.addPoly("amp", stand_in::probe_new, true, "0.2");
        return true;
    };
    // The same script builds both synths, so ids 600 (osc), 601 (amp) and 602 (amp's copy) match
    // between them.
    SynthPtr before = makeSynth(script);
    ASSERT_TRUE(before);
    before->setParameterValue(600, 1, 0.75f);
    before->setParameterValue(601, 1, 0.5f);  // amp and its copy
    std::ostringstream saved;
    ASSERT_EQ(before->printModuleText(1, saved), 0);
    // The first synth is destroyed before the second is built, so only the saved text carries the
    // values across.
    before.reset();

    SynthPtr after = makeSynth(script);
    ASSERT_TRUE(after);
    // Before loading, osc holds its init level 0.1, which shows that the 0.75 checked below comes
    // from the text.
    EXPECT_FLOAT_EQ(probeOf(after->moduleAt(600)).level.getValue(), 0.1f);
    std::istringstream load(saved.str());
    ASSERT_EQ(after->loadModuleText(1, load, true), 0);
    EXPECT_FLOAT_EQ(probeOf(after->moduleAt(600)).level.getValue(), 0.75f);
    EXPECT_FLOAT_EQ(probeOf(after->moduleAt(601)).level.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(probeOf(after->moduleAt(602)).level.getValue(), 0.5f);  // the copy follows its master
    std::ostringstream again;
    after->printModuleText(1, again);
    // Printing again must reproduce the saved text exactly.
    EXPECT_EQ(again.str(), saved.str());
}

TEST(GraphBuilding, LoadModuleTextResetsOnlyForTheRootWithTheResetFlag)
{
    module_record* m = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        m = s.add("m", stand_in::probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    struct Case {
        std::uint32_t id;
        bool resetAfter;
        int resets;
    };
    // Each case loads text and counts the probe's resets. Only the root with the reset flag set is
    // expected to reset m, once; a reset flag on module 600 itself resets nothing.
    for (const Case& c : {Case{1, true, 1}, Case{1, false, 0}, Case{600, true, 0}}) {
        const int before = probeOf(m).resets;
        // The root gets an empty main_synth block, and module 600 gets probe text that sets level
        // 0.5.
        std::istringstream text(c.id == 1 ? "main_synth ls\n{\n}\n" : "probe m version 1 {\n level 0.5\n}\n");
        EXPECT_EQ(synth->loadModuleText(c.id, text, c.resetAfter), 0);
        EXPECT_EQ(probeOf(m).resets - before, c.resets) << c.id << " " << c.resetAfter;
    }
    std::istringstream text("x");
    // Id 4000 names no module, so each load, print and state call is expected to return -1.
    EXPECT_EQ(synth->loadModuleText(4000, text, true), -1);
    std::ostringstream out;
    EXPECT_EQ(synth->printModuleText(4000, out), -1);
    EXPECT_EQ(synth->printModuleStateCompact(4000, out, 0), -1);
    EXPECT_EQ(synth->loadModuleState(4000, text, 0), -1);
}

TEST(GraphBuilding, TheSkeletonListsListedModulesWithTheirVersions)
{
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.add("group", stand_in::container_new, true, nullptr);
        s.setPolyphony(2);
        s.addPoly("v", stand_in::probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    std::ostringstream skeleton;
    synth->dumpTree(skeleton, synth->rootModule());
    // Each listed module appears as "type name version 1 {" and "}", nested under its parent. The
    // container brings its own inner probe, and only v appears, not v_2.
    EXPECT_EQ(skeleton.str(),
              "main_synth ls version 1 {\n"
              "test_container group version 1 {\n"
              "probe group_inner version 1 {\n"
              "}\n"
              "}\n"
              "probe v version 1 {\n"
              "}\n"
              "}\n");
}

TEST(GraphBuilding, TreeQueries)
{
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.add("group", stand_in::container_new, true, nullptr);
        s.add("solo", stand_in::probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    // Paths start at the root's instance name, ls.
    module_record* inner = synth->findModuleByPath({"ls", "group", "group_inner"});
    ASSERT_TRUE(inner);
    EXPECT_EQ(synth->findModuleByName("solo"), synth->moduleAt(601));
    EXPECT_STREQ(synth->moduleName(601), "solo");
    // An unused id gives a null name.
    EXPECT_EQ(synth->moduleName(999), nullptr);

    std::vector<std::string> path;
    synth->modulePath(inner, path);
    EXPECT_EQ(path, (std::vector<std::string>{"ls", "group", "group_inner"}));

    std::vector<std::string> types;
    std::vector<std::vector<std::string>> paths;
    synth->listLeafModules(types, paths);
    EXPECT_EQ(types, (std::vector<std::string>{"probe", "probe"}));
    // Leaf paths run from the leaf upward and leave out ls, the reverse of modulePath's order.
    EXPECT_EQ(paths, (std::vector<std::vector<std::string>>{{"group_inner", "group"}, {"solo"}}));
}

// --- Errors of the building operations ---

TEST(GraphBuildingErrors, AConstructorThatMakesNoModuleIsReportedAndAddsNothing)
{
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        module_record* before = s.add("ok", stand_in::probe_new, true, nullptr);
        // nothing_new makes no module, so add returns null and the engine message names the failed
        // module.
        EXPECT_EQ(s.add("broken", stand_in::nothing_new, true, nullptr), nullptr);
        EXPECT_NE(std::string(engine_message()).find("broken"), std::string::npos) << engine_message();
        // A null factory is refused in the same way.
        EXPECT_EQ(s.add("no_factory", nullptr, true, nullptr), nullptr);
        s.setPolyphony(3);
        EXPECT_EQ(s.addPoly("broken_poly", stand_in::nothing_new, true, nullptr), nullptr);
        EXPECT_EQ(s.lastAdded(), before);
        EXPECT_EQ(s.moduleNamed("broken"), nullptr);
        module_record* next = s.add("next", stand_in::probe_new, true, nullptr);
        EXPECT_EQ(next->module_id, 601u);  // no id was used up
        return true;
    });
    ASSERT_TRUE(synth);
    // The three entries are the root, ok and next.
    EXPECT_EQ(synth->moduleList().size(), 3u);
}

TEST(GraphBuildingErrors, LastAddedOnAnEmptyGraphIsReportedNotDereferenced)
{
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        // Clears the engine message, so the check below sees only what connectToLast writes.
        engine_message_format("%s", "");
        EXPECT_EQ(s.connectToLast(static_cast<module_record*>(nullptr), 1, 1), 0);
        EXPECT_NE(std::string(engine_message()).find("no module has been added"), std::string::npos);
        // These calls get null or unknown names while nothing has been added. The test passes when
        // none of them fails and the graph still holds only the root.
        s.attachTimeSaver(static_cast<const char*>(nullptr));
        s.attachPolyTimeSaver(static_cast<module_record*>(nullptr));
        s.timeSaverCheck(nullptr, 1);
        s.polyTimeSaverCheck(nullptr, 1);
        s.freeSlaves(static_cast<const char*>(nullptr));
        s.dispatchToVoices(static_cast<const char*>(nullptr), 17, 0);
        s.dispatchDataToVoices(static_cast<module_record*>(nullptr), 17, nullptr);
        s.enslave("a", "b");
        s.connectMonoToPoly("a", 1, 1, "b", 1);
        s.connectPolyToMono(static_cast<module_record*>(nullptr), 1, nullptr, 1, 1);
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth->moduleList().size(), 1u);
}

TEST(GraphBuildingErrors, AnAnalyzerThatCannotBeMadeLeavesTheChecksUnwatched)
{
    // 1025 checks exceed the port limit of a module: the analyzer cannot be made.
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.add("src", stand_in::probe_new, true, nullptr);
        // The <= makes this run kModuleMaxPorts + 1 times, one check more than a module's ports
        // can take.
        for (int i = 0; i <= kModuleMaxPorts; ++i)
            s.timeSaverCheck("src", 1);
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_NE(std::string(engine_message()).find("analyzer"), std::string::npos) << engine_message();
    EXPECT_EQ(synth->findModuleByName("MonoTimeSaverAnalyzer"), nullptr);
    // A block still runs to show that processing goes on without the analyzer.
    synth->processBlock(nullptr, nullptr, 64, nullptr, 0);
}

TEST(GraphBuildingErrors, AFailedBuildFreesWhatItMadeAndInitReportsFalse)
{
    bool built = false;
    // Made with new and initialised by hand instead of through makeSynth, so init's result can be
    // checked directly.
    SynthPtr synth(new ScriptedSynth([&](ScriptedSynth& s) {
        s.add("a", stand_in::probe_new, true, nullptr);
        built = true;
        return false;
    }));
    // The script adds a module and then returns false. init must report false, and the checks
    // below expect the root, controller map, buffer pool and lastAdded all to be null.
    EXPECT_FALSE(synth->init(nullptr, nullptr, nullptr, nullptr, 44100, nullptr, nullptr, 32, 1));
    EXPECT_TRUE(built);
    EXPECT_EQ(synth->rootModule(), nullptr);
    EXPECT_EQ(synth->controllerMap(), nullptr);
    EXPECT_EQ(synth->bufferPool(), nullptr);
    EXPECT_EQ(synth->lastAdded(), nullptr);
    // Processing an unbuilt synth does nothing.
    EXPECT_TRUE(synth->processBlock(nullptr, nullptr, 64, nullptr, 0));
}

TEST(GraphBuildingErrors, AddOutsideABuildIsRefused)
{
    SynthPtr synth = makeSynth([](ScriptedSynth&) { return true; });
    ASSERT_TRUE(synth);
    // After shutdown no build is in progress, so add returns null.
    synth->shutdown();
    EXPECT_EQ(synth->add("late", stand_in::probe_new, true, nullptr), nullptr);
}

} // namespace

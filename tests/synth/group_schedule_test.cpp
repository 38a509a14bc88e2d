// The graph host runs the voice copies of a type that offers a group pass through one call, where
// the first copy stands, only while no copy reads what another copy (or a later module) writes;
// each copy still follows the time-saver rule on its own. The order of every call is logged:
// a name alone is a process call, a bracketed list one group pass.

#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using stand_in::probeOf;
using synth_test::makeSynth;
using synth_test::MidiStatePtr;
using synth_test::SynthPtr;

std::vector<std::string> callLog;

void loggedProcess(module_record* record, int frames)
{
    callLog.emplace_back(record->instance_name);
    stand_in::probeProcess(record, frames);
}

void loggedGroup(module_record** records, int count, int frames)
{
    std::string call = "[";
    for (int i = 0; i < count; ++i) {
        call += (i ? "," : "") + std::string(records[i]->instance_name);
        stand_in::probeProcess(records[i], frames);
    }
    callLog.push_back(call + "]");
}

// A probe whose type offers a group pass.
module_record* grouped_new(const char* line)
{
    module_record* record = stand_in::probe_new(line);
    if (record) {
        record->process = loggedProcess;
        record->group_process = loggedGroup;
    }
    return record;
}

module_record* logged_new(const char* line)
{
    module_record* record = stand_in::probe_new(line);
    if (record)
        record->process = loggedProcess;
    return record;
}

class GroupSchedule : public ::testing::Test {
protected:
    void SetUp() override
    {
        callLog.clear();
        midi.reset(midi_state_new());
        ASSERT_TRUE(midi);
    }

    std::vector<std::string> run(int frames = 32)
    {
        callLog.clear();
        synth->processBlock(midi.get(), nullptr, frames, nullptr, 0);
        return callLog;
    }

    MidiStatePtr midi;
    SynthPtr synth;
};

using Log = std::vector<std::string>;

TEST_F(GroupSchedule, VoiceCopiesFedFromBeforeThemRunInOnePass)
{
    synth = makeSynth([](synth_test::ScriptedSynth& s) {
        s.add("source", logged_new, true, nullptr);
        s.setPolyphony(4);
        s.addPoly("v", grouped_new, true, nullptr);
        s.connectMonoToPoly("source", 1, 0, "v", 1);
        s.addPoly("w", grouped_new, true, nullptr);
        s.connect("v", 1, "w", 1, false);  // voice by voice: w's copies read v's
        s.add("after", logged_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_EQ(run(), (Log{"source", "[v,v_2,v_3,v_4]", "[w,w_2,w_3,w_4]", "after"}));
    // Every copy had its process run once, with the block's frames.
    for (const char* name : {"v", "v_4", "w_3"})
        EXPECT_EQ(probeOf(synth->findModuleByName(name)).frames, (std::vector<int>{32})) << name;
}

// What each wiring lets the host group, in list order.
TEST_F(GroupSchedule, ACopyThatReadsAnotherCopyOrALaterModuleRunsAlone)
{
    struct Case {
        const char* name;
        bool (*build)(synth_test::ScriptedSynth& s);
        Log expected;
    };
    const Case cases[] = {
        {"copy_reads_the_copy_before_it",
         [](synth_test::ScriptedSynth& s) {
             s.setPolyphony(4);
             s.addPoly("v", grouped_new, true, nullptr);
             s.connect("v", 1, "v_2", 1, true);
             return true;
         },
         {"v", "[v_2,v_3,v_4]"}},
        {"copy_reads_the_copy_after_it",
         [](synth_test::ScriptedSynth& s) {
             s.setPolyphony(4);
             s.addPoly("v", grouped_new, true, nullptr);
             s.connect("v_3", 1, "v_2", 1, true);
             return true;
         },
         {"v", "v_2", "[v_3,v_4]"}},
        {"copy_reads_a_later_module",
         [](synth_test::ScriptedSynth& s) {
             s.setPolyphony(3);
             s.addPoly("v", grouped_new, true, nullptr);
             s.add("later", logged_new, true, nullptr);
             s.connect("later", 1, "v_3", 1, true);
             return true;
         },
         {"[v,v_2]", "v_3", "later"}},
        {"type_without_a_group_pass",
         [](synth_test::ScriptedSynth& s) {
             s.setPolyphony(3);
             s.addPoly("v", logged_new, true, nullptr);
             return true;
         },
         {"v", "v_2", "v_3"}},
        {"two_masters_side_by_side",
         [](synth_test::ScriptedSynth& s) {
             s.add("a", grouped_new, true, nullptr);
             s.add("b", grouped_new, true, nullptr);
             return true;
         },
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        synth = makeSynth(c.build);
        ASSERT_TRUE(synth) << c.name;
        EXPECT_EQ(run(), c.expected) << c.name;
        synth.reset();
    }
}

// Asleep copies are passed over, a woken one is reset before it runs, and a copy that runs another
// callback runs alone at its place, after the copies gathered before it.
TEST_F(GroupSchedule, EachCopyFollowsTheTimeSaverRuleOnItsOwn)
{
    synth = makeSynth(
        [](synth_test::ScriptedSynth& s) {
            s.add("keys", stand_in::midi_probe_new, true, nullptr);
            s.attachPolyTimeSaver("keys");
            s.setPolyphony(5);
            s.beginPolyTimeSaver();
            s.addPoly("v", grouped_new, true, nullptr);
            s.endPolyTimeSaver();
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    ASSERT_TRUE(synth->timeSaverActive());
    time_saver_state* records = synth->voiceGroup().records;
    module_record* third = synth->findModuleByName("v_3");
    for (int v = 0; v < 5; ++v)
        records[v].awake = v != 1 ? 1 : 0;
    EXPECT_EQ(run(), (Log{"[v,v_3,v_4,v_5]"}));

    const int resets = probeOf(synth->findModuleByName("v_2")).resets;
    records[1].awake = 1;
    third->process = stand_in::probeProcess;  // another callback: not part of the pass
    EXPECT_EQ(run(), (Log{"[v,v_2]", "[v_4,v_5]"}));
    EXPECT_EQ(probeOf(synth->findModuleByName("v_2")).resets, resets + 1);
    EXPECT_EQ(probeOf(third).frames.size(), 2u) << "v_3 still ran, on its own";
}

} // namespace

// MIDI controllers through the controller map, MIDI learn and unlearn, and the controller-map
// operations of the graph host.

#include "engine/controller_map.h"
#include "engine/midi_input_state.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

using namespace synth_test;
using stand_in::probeOf;

class Controllers : public ::testing::Test {
protected:
    void SetUp() override
    {
        midi.reset(midi_state_new());
        ASSERT_TRUE(midi);
        synth = makeSynth(
            [&](ScriptedSynth& s) {
                target = s.add("target", stand_in::probe_new, true, nullptr);
                other = s.add("other", stand_in::probe_new, true, nullptr);
                return true;
            },
            midi.get(), nullptr, &writer);
        ASSERT_TRUE(synth);
    }

    // One block in which the given controllers arrive (channel 0..15, controller, value).
    void block(std::initializer_list<std::array<int, 3>> controllers)
    {
        setControllers(midi.get(), controllers);
        synth->processBlock(midi.get(), nullptr, 32, nullptr, 0);
    }

    MidiStatePtr midi;
    RecordingWriter writer;
    SynthPtr synth;
    module_record* target = nullptr;
    module_record* other = nullptr;
};

TEST_F(Controllers, AMappedControllerSetsTheParameterAndReportsItToTheListener)
{
    synth->addControllerMapping(midi.get(), {"target"}, 1, 7, 1, 0.0f, 1.0f);
    EXPECT_EQ(midi->reference_counts[0], 2);
    writer.messages.clear();
    block({{0, 7, 127}});
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 1.0f);
    ASSERT_FALSE(writer.messages.empty());
    EXPECT_EQ(writer.messages.back().kind, kGuiMessageInt);
    EXPECT_EQ(writer.messages.back().module_id, static_cast<std::int32_t>(target->module_id));
    EXPECT_EQ(writer.messages.back().int_value, 127);

    // Switched off, controllers change nothing.
    synth->enableControllers(false);
    block({{0, 7, 0}});
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 1.0f);
}

TEST_F(Controllers, TheStatesOwnChannelAlsoReachesTheOmniEntriesAndOmniReachesEverySlot)
{
    // Channel 17 (slot 16) entries listen to the state's own channel.
    synth->addControllerMapping(midi.get(), {"target"}, 1, 10, 17, 0.0f, 1.0f);
    block({{0, 10, 127}});
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 1.0f);

    // An entry on channel 5 is reached from channel 0 only in omni mode.
    synth->addControllerMapping(midi.get(), {"other"}, 1, 11, 5, 0.0f, 1.0f);
    block({{0, 11, 127}});
    EXPECT_FLOAT_EQ(probeOf(other).level.getValue(), 0.0f);
    midi_state_set_omni(midi.get(), true);
    block({{0, 11, 127}});
    EXPECT_FLOAT_EQ(probeOf(other).level.getValue(), 1.0f);
}

TEST_F(Controllers, LearnMapsTheFirstControllerOnAnyChannelAndDisarms)
{
    synth->setLearnTarget(target->module_id, 1);
    EXPECT_FALSE(synth->isLearnTargetMapped());
    synth->armLearn(midi.get());
    EXPECT_TRUE(synth->learnArmed());
    // Learning holds every channel slot so that the state decodes controllers on all of them.
    for (int channel = 0; channel < 16; ++channel)
        EXPECT_GE(midi->reference_counts[channel], 1) << channel;

    block({{3, 20, 127}, {3, 21, 127}});
    EXPECT_FALSE(synth->learnArmed());
    EXPECT_TRUE(synth->isLearnTargetMapped());
    EXPECT_EQ(synth->learnTargetModule(), target);
    controller_map_lists lists;
    synth->controllerMapToLists(lists);
    ASSERT_EQ(lists.controllers.size(), 1u);  // the second controller of the block was not learned
    EXPECT_EQ(lists.controllers[0], 20);
    EXPECT_EQ(lists.channels[0], 4);
    // The learned channel keeps its slot; the others are released by the control side.
    synth->maintainControllerMap();
    EXPECT_EQ(midi->reference_counts[3], 1);
    EXPECT_EQ(midi->reference_counts[4], 0);

    block({{3, 20, 0}});
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 0.0f);

    // Unlearn removes the target's entries at the end of the next block.
    synth->armUnlearn(midi.get());
    block({});
    EXPECT_FALSE(synth->unlearnArmed());
    EXPECT_FALSE(synth->isLearnTargetMapped());
    synth->maintainControllerMap();
    EXPECT_EQ(midi->reference_counts[3], 0);
}

TEST_F(Controllers, LearnRangeTakesTheParametersCurrentValue)
{
    synth->setLearnTarget(target->module_id, 1);
    synth->addControllerMapping(midi.get(), {"target"}, 1, 7, 1, 0.0f, 1.0f);
    synth->setParameterMidiFloat(static_cast<std::int32_t>(target->module_id), 1, 64.0f);
    synth->setLearnRangeMin();
    synth->setParameterMidiFloat(static_cast<std::int32_t>(target->module_id), 1, 127.0f);
    synth->setLearnRangeMax();
    controller_map_lists lists;
    synth->controllerMapToLists(lists);
    ASSERT_EQ(lists.minima.size(), 1u);
    // The map keeps its own rounding margin (a few hundredths of a step).
    EXPECT_NEAR(lists.minima[0], 64.0f / 127.0f, 0.01f);
    EXPECT_NEAR(lists.maxima[0], 1.0f, 0.01f);
}

TEST_F(Controllers, CancellingReleasesTheSlotsArmingHeld)
{
    synth->armLearn(midi.get());
    synth->armUnlearn(midi.get());  // exchanges the roles: still one hold per slot
    EXPECT_FALSE(synth->learnArmed());
    EXPECT_TRUE(synth->unlearnArmed());
    EXPECT_EQ(midi->reference_counts[5], 1);
    synth->cancelUnlearn(midi.get());
    EXPECT_EQ(midi->reference_counts[5], 0);
    EXPECT_EQ(midi->channels[5], nullptr);
}

TEST_F(Controllers, TheMapSavesAndLoadsByPathAndHoldsItsChannels)
{
    synth->addControllerMapping(midi.get(), {"ls", "target"}, 1, 7, 3, 0.25f, 0.75f);
    std::ostringstream saved;
    synth->saveControllerMap(saved);
    synth->removeControllerMapping(midi.get(), {"target"}, 1, 3, 7);
    EXPECT_EQ(midi->reference_counts[2], 0);

    std::istringstream load(saved.str());
    EXPECT_EQ(synth->loadControllerMap(midi.get(), load), 1);
    EXPECT_EQ(midi->reference_counts[2], 1);
    controller_map_lists lists;
    synth->controllerMapToLists(lists);
    ASSERT_EQ(lists.keys.size(), 1u);
    EXPECT_EQ(lists.channels[0], 3);

    EXPECT_EQ(synth->replaceControllerMapping({"target"}, 1, 3, 7, 1, 4, 8, 0.0f, 1.0f), 1);
    EXPECT_EQ(synth->replaceControllerMapping({"missing"}, 1, 4, 8, 1, 4, 9, 0.0f, 1.0f), 0);
    // A mapping the map refuses holds no slot.
    synth->addControllerMapping(midi.get(), {"target"}, 1, 200, 3, 0.0f, 1.0f);
    synth->addControllerMapping(midi.get(), {"missing"}, 1, 7, 3, 0.0f, 1.0f);
    EXPECT_EQ(midi->reference_counts[2], 1);
    synth->clearControllerMap();
    synth->controllerMapToLists(lists = {});
    EXPECT_TRUE(lists.keys.empty());
}

} // namespace

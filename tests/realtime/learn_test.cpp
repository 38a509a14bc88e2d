// MIDI learn and unlearn as the graph host runs them on the audio thread, and text parameter
// changes: counted like the plug-in's audio thread, they allocate, free and lock nothing.

#include "engine/controller_map.h"
#include "engine/midi_input_state.h"
#include "tests/realtime/audio_thread_counters.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <initializer_list>

namespace {

using namespace synth_test;
using stand_in::probeOf;

class GraphHostAudioThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        midi.reset(midi_state_new());
        ASSERT_TRUE(midi);
        synth = makeSynth(
            [&](ScriptedSynth& s) {
                target = s.add("target", stand_in::probe_new, true, nullptr);
                return true;
            },
            midi.get());
        ASSERT_TRUE(synth);
        // The stand-in records every call; room made now keeps its records out of the count.
        stand_in::Probe& probe = probeOf(target);
        probe.frames.reserve(64);
        probe.levelSeen.reserve(64);
        probe.idleFrames.reserve(64);
        probe.dispatched.reserve(64);
        block({});
        audio_thread::resetCounts();
    }

    // One block with the controllers (channel, controller, value), counted.
    void block(std::initializer_list<std::array<int, 3>> controllers)
    {
        audio_thread::Armed counting;
        setControllers(midi.get(), controllers);
        synth->processBlock(midi.get(), nullptr, 32, nullptr, 0);
    }

    MidiStatePtr midi;
    SynthPtr synth;
    module_record* target = nullptr;
};

TEST_F(GraphHostAudioThread, LearningUsingAndUnlearningAControllerAllocateAndFreeNothing)
{
    synth->setLearnTarget(target->module_id, 1);
    synth->armLearn(midi.get());  // control side
    block({{2, 30, 127}});        // learned here
    EXPECT_TRUE(synth->isLearnTargetMapped());
    block({{2, 30, 0}});          // used
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 0.0f);
    block({{2, 30, 127}});
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 1.0f);
    synth->maintainControllerMap();  // control side: drops the learn's hold, tops up the spares
    synth->armUnlearn(midi.get());
    block({});                       // unlearned here
    EXPECT_FALSE(synth->isLearnTargetMapped());
    audio_thread::expectNothingCounted();
    synth->maintainControllerMap();  // frees the unlinked entry
    EXPECT_EQ(midi->reference_counts[2], 0);
}

TEST_F(GraphHostAudioThread, TextParameterChangesAllocateAndFreeNothing)
{
    {
        audio_thread::Armed counting;
        for (int i = 0; i < 8; ++i)
            synth->setParameterText(static_cast<std::int32_t>(target->module_id), 1, i % 2 ? "0.25" : "a longer text");
    }
    block({});
    audio_thread::expectNothingCounted();
}

} // namespace

// Parameter events from other threads: the synth queue and its delivery between blocks.

#include "platform/thread.h"
#include "synth/synth_queue.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace synth_test;
using stand_in::probeOf;

// Builds a plain-value event for parameter 1 of the given module.
parameter_event valueEvent(std::int32_t moduleId, float value)
{
    parameter_event event{};
    event.kind = kParameterEventValue;
    event.parameter_id = 1;
    event.module_id = moduleId;
    event.value = value;
    return event;
}

TEST(DummySynthQueue, HoldsAtMost16383EventsInOrder)
{
    DummySynthQueue queue;
    parameter_event out{};
    EXPECT_FALSE(queue.pop(out));
    // Pushes 16384 values, 0 to 16383; the 16384th (16383) finds the queue full at 16383.
    for (int i = 0; i < 16384; ++i)
        queue.push(valueEvent(600, static_cast<float>(i)));
    // The 16384th was dropped; after one pop there is room for one more.
    queue.push(valueEvent(600, -1.0f));
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out.value, 0.0f);
    // This fits into the slot freed by popping 0.
    queue.push(valueEvent(600, -2.0f));
    float expected = 1.0f;
    int count = 1;
    while (queue.pop(out)) {
        ++count;
        // Values 1 to 16382 come out in order, then -2. Counted with the 0 already popped, that
        // makes 1 + 16382 + 1 = 16384 pops.
        if (expected < 16383.0f) {
            EXPECT_EQ(out.value, expected);
            expected += 1.0f;
        } else {
            EXPECT_EQ(out.value, -2.0f);
        }
    }
    EXPECT_EQ(count, 16384);
}

// A second thread pushes values while the audio side runs blocks of 1300 frames (three
// sub-blocks). Every value arrives, in order, and always between blocks: the three sub-blocks of
// one host block see the same value.
TEST(SynthQueueAcrossThreads, EventsReachTheModuleBetweenBlocksNeverDuringOne)
{
    // 10000 is below the 16383 capacity, so no push can be dropped whatever the timing between
    // threads.
    constexpr int kEvents = 10000;
    DummySynthQueue queue;
    module_record* target = nullptr;
    SynthPtr synth = makeSynth(
        [&](ScriptedSynth& s) {
            target = s.add("target", stand_in::probe_new, true, nullptr);
            return true;
        },
        nullptr, &queue);
    ASSERT_TRUE(synth);
    const auto id = static_cast<std::int32_t>(target->module_id);

    platform::Thread producer;
    ASSERT_TRUE(producer.start([&](platform::Thread&) {
        for (int i = 1; i <= kEvents; ++i)
            queue.push(valueEvent(id, static_cast<float>(i) / kEvents));
    }));
    int blocks = 0;
    // The audio side keeps running blocks until the producer has finished pushing.
    while (!producer.finished()) {
        synth->processBlock(nullptr, nullptr, 1300, nullptr, 0);
        ++blocks;
    }
    ASSERT_TRUE(producer.join());
    // Events pushed after the last block in the loop are delivered here.
    synth->processBlock(nullptr, nullptr, 1300, nullptr, 0);  // drains the rest
    ++blocks;

    const stand_in::Probe& seen = probeOf(target);
    EXPECT_EQ(seen.applied, kEvents);
    EXPECT_FLOAT_EQ(seen.level.getValue(), 1.0f);
    // The probe records one level per sub-block, and 1300 frames give three.
    ASSERT_EQ(seen.levelSeen.size(), static_cast<std::size_t>(blocks) * 3);
    for (std::size_t block = 0; block < seen.levelSeen.size(); block += 3) {
        EXPECT_EQ(seen.levelSeen[block], seen.levelSeen[block + 1]) << block / 3;
        EXPECT_EQ(seen.levelSeen[block], seen.levelSeen[block + 2]) << block / 3;
        if (block > 0) {
            // Values were pushed in increasing order, so a block never sees a lower level than the
            // block before.
            EXPECT_GE(seen.levelSeen[block], seen.levelSeen[block - 1]) << block / 3;
        }
    }
}

TEST(SynthParameterSetters, BitThirtyOneMarksAnExternalChangeWhileTheEventIsDelivered)
{
    module_record* target = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        target = s.add("target", stand_in::probe_new, true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth);
    // Static, because the hook below must be a capture-free lambda and so cannot capture locals.
    static ScriptedSynth* current = nullptr;
    static std::vector<bool> marks;
    current = synth.get();
    marks.clear();
    // Records whether the change is marked as external at the moment each event is delivered.
    target->apply_parameter_event = [](module_record* m, parameter_event* e) {
        marks.push_back(current->externalChange());
        return module_default_set_parameter(m, e);
    };
    const auto id = static_cast<std::int32_t>(target->module_id);
    // Bit 31 of the module id marks the call as an external change; the calls at 884 and 885 are
    // unmarked and marked.
    synth->setParameterValue(static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(id)), 1, 0.5f);
    synth->setParameterMidiFloat(id, 1, 127.0f);
    synth->setParameterMidiValue(static_cast<std::int32_t>(0x80000000u | static_cast<std::uint32_t>(id)), 1, 0);
    EXPECT_EQ(marks, (std::vector<bool>{true, false, true}));
    // The mark is cleared once delivery is over.
    EXPECT_FALSE(synth->externalChange());
    // The last call set MIDI value 0, which leaves the level at 0.
    EXPECT_FLOAT_EQ(probeOf(target).level.getValue(), 0.0f);
}

TEST(SynthParameterSetters, ModuleParameterValueReadsTheMidiValue)
{
    module_record* target = nullptr;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        target = s.add("target", stand_in::probe_new, true, "0.5");
        return true;
    });
    ASSERT_TRUE(synth);
    // The init value 0.5 is read back as MIDI value 64.
    EXPECT_FLOAT_EQ(synth->getModuleParameterValue(target->module_id, 1), 64.0f);  // 0.5 is the centre
    // An unknown parameter and an unknown module both give 0.
    EXPECT_EQ(synth->getModuleParameterValue(target->module_id, 99), 0.0f);
    EXPECT_EQ(synth->getModuleParameterValue(3000, 1), 0.0f);
}

} // namespace

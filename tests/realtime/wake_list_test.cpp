// Parameter changes wake sleeping modules through a list the graph reserves when it is made: on
// the audio thread, waking any number of modules, and the wake step that resets them at the next
// block, allocate and lock nothing, and the list never grows past what was reserved.

#include "tests/realtime/audio_thread_counters.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include "synth/simple_synth.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace synth_test;

TEST(WakeList, WakingEveryModuleOfALargeGraphAllocatesAndLocksNothing)
{
    // A graph as large as the module slots allow: 1000 modules of 4 voices each.
    constexpr int kModules = 1000;
    std::vector<std::int32_t> ids;
    SynthPtr synth = makeSynth([&](ScriptedSynth& s) {
        s.setPolyphony(4);
        s.beginTimeSaver();
        for (int i = 0; i < kModules; ++i) {
            module_record* probe = s.addPoly(nullptr, stand_in::probe_new, true, nullptr);
            if (!probe)
                return false;
            ids.push_back(static_cast<std::int32_t>(probe->module_id));
        }
        s.endTimeSaver();
        return true;
    });
    ASSERT_TRUE(synth);
    auto& simple = static_cast<SimpleSynth&>(*synth);
    ASSERT_EQ(simple.wakeList().capacity(), SimpleSynth::kWakeListCapacity);
    synth->reset();  // every module asleep

    std::vector<float> left(64), right(64);
    float* outputs[2] = {left.data(), right.data()};
    audio_thread::resetCounts();
    {
        audio_thread::Armed counting;
        for (std::int32_t id : ids)
            synth->setParameterValue(id, 1, 0.5f);
        for (int block = 0; block < 8; ++block)
            synth->processBlock(nullptr, outputs, 64, nullptr, 2);
    }
    EXPECT_GT(simple.wakeList().size(), 3000u);  // every voice queued, one reset at each block
    audio_thread::expectNothingCounted();
    EXPECT_EQ(simple.wakeList().capacity(), SimpleSynth::kWakeListCapacity);
}

} // namespace

// When a host's parameter value is heard: the built plug-in in a raw host that renders on the thread it
// calls from and does not answer the process-level query (command-line renderers, offline bounces,
// several Linux hosts). Every value set, before the first block or between blocks, on the rendering
// thread or on another one, sounds from the next block, in the order set, the same on every render.

#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vst2;
using vsthost::PluginHost;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 80;  // 0.85 s
constexpr int kBeforeResume = -2;  // the instance is suspended until the host's first resume
constexpr int kBeforeFirstBlock = -1;

// Blocks are counted from 0; a change "after block b" is made once block b is rendered and is heard
// from block b + 1 on.
constexpr int blockAt(double seconds)
{
    return static_cast<int>(seconds * kRate) / kBlock;
}

struct Change {
    int afterBlock;
    const char* parameter;  // the name the host shows; null: no value, only the suspension below
    float value;
    // Made while the host has suspended the instance: suspend, the values, resume, and the notes
    // played again (resuming at the same rate resets the instrument).
    bool suspended = false;
};

// How the host calls: the changes on the thread that renders, or on a thread of its own (its
// user-interface thread), one call at a time between the blocks.
enum class Caller { kRenderingThread, kAnotherThread };

class HostValueTiming : public ::testing::TestWithParam<Caller> {
protected:
    // Both channels of the whole render, left then right. A fresh instance every time; the thread that
    // renders has rendered before (an instance of its own), as in a host that bounces twice.
    std::vector<float> render(const std::vector<Change>& changes)
    {
        std::vector<float> result;
        std::thread audio([&] { renderOnThisThread(changes, result); });
        audio.join();
        return result;
    }

    // The first frame (of either channel) at which two renders differ; -1 for none.
    static int firstDifference(const std::vector<float>& a, const std::vector<float>& b)
    {
        const std::size_t frames = a.size() / 2;
        for (std::size_t f = 0; f < frames; ++f)
            if (a[f] != b[f] || a[frames + f] != b[frames + f])
                return static_cast<int>(f);
        return -1;
    }

    // Notes held through the render (no note-off: the damper's knock draws on the process-wide random
    // generator, which one render leaves elsewhere for the next).
    std::vector<Change> base{{kBeforeFirstBlock, "Piano: Damper Noise", 0.0f}};
    // Two changes before the first block, three between blocks at 0.3 s and 0.52 s: each one heard in
    // a held note at once. One more before the host first resumes the instance.
    std::vector<Change> changes{
        {kBeforeResume, "Tremolo: Tremolo Rate", 0.2f},
        {kBeforeFirstBlock, "Output: Volume", 0.4f},
        {kBeforeFirstBlock, "Tremolo: Tremolo Depth", 0.9f},
        {blockAt(0.3), "Tremolo: Tremolo Shape", 0.9f},
        {blockAt(0.3), "Tremolo: Tremolo Rate", 0.7f},
        {blockAt(0.52), "Output: Volume", 0.9f},
    };

    static std::vector<Change> join(std::vector<Change> first, const std::vector<Change>& second)
    {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    }

private:
    void renderOnThisThread(const std::vector<Change>& changes, std::vector<float>& result)
    {
        vsthost::HostSettings settings;
        settings.processLevel = kVstProcessLevelUnknown;
        settings.recordRequests = false;
        std::vector<float> left(kBlock), right(kBlock);
        {
            // This thread renders an instance before: from now on the library knows it for a thread
            // that renders audio.
            PluginHost earlier(settings);
            ASSERT_TRUE(earlier.load(TW_PLUGIN_PATH)) << earlier.error();
            start(earlier);
            earlier.resume();
            earlier.process(left.data(), right.data(), kBlock);
        }
        PluginHost host(settings);
        ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
        start(host);
        std::vector<int> indexes;
        for (const Change& change : changes) {
            indexes.push_back(-1);
            if (!change.parameter)
                continue;
            for (int i = 0; i < host.numParams(); ++i)
                if (host.parameterName(i) == change.parameter)
                    indexes.back() = i;
            ASSERT_GE(indexes.back(), 0) << change.parameter;
        }
        bool playNotes = true;
        const auto changeAfter = [&](int block) {
            bool suspended = false;
            for (const Change& change : changes)
                suspended = suspended || (change.afterBlock == block && change.suspended);
            if (suspended)
                host.suspend();
            const auto apply = [&] {
                for (std::size_t c = 0; c < changes.size(); ++c)
                    if (changes[c].afterBlock == block && changes[c].parameter)
                        host.setParameter(indexes[c], changes[c].value);
            };
            if (GetParam() == Caller::kRenderingThread) {
                apply();
            } else {
                std::thread other(apply);
                other.join();
            }
            if (suspended) {
                host.resume();
                playNotes = true;
            }
        };
        std::vector<float> leftAll, rightAll;
        changeAfter(kBeforeResume);
        host.resume();
        changeAfter(kBeforeFirstBlock);
        for (int b = 0; b < kBlocks; ++b) {
            if (playNotes)
                host.sendMidi({{0, {0x90, 48, 100}}, {0, {0x90, 64, 90}}, {0, {0x90, 71, 80}}});
            playNotes = false;
            host.process(left.data(), right.data(), kBlock);
            leftAll.insert(leftAll.end(), left.begin(), left.end());
            rightAll.insert(rightAll.end(), right.begin(), right.end());
            changeAfter(b);
        }
        result = leftAll;
        result.insert(result.end(), rightAll.begin(), rightAll.end());
    }

    // Up to the first resume.
    static void start(PluginHost& host)
    {
        host.open();
        host.setSampleRate(kRate);
        host.setBlockSize(kBlock);
    }
};

// Values set while the host keeps the instance suspended: heard from the first block after it resumes.
TEST_P(HostValueTiming, ValuesSetWhileSuspendedSoundFromTheFirstBlockAfterTheResume)
{
    const int at = blockAt(0.4);
    const std::vector<Change> suspension = join(join(base, changes), {{at, nullptr, 0.0f, true}});
    const std::vector<float> without = render(suspension);
    for (const Change& change : {Change{at, "Output: Volume", 0.2f, true}, Change{at, "Tremolo: Tremolo Shape", 0.1f, true}}) {
        SCOPED_TRACE(change.parameter);
        const std::vector<float> with = render(join(suspension, {change}));
        EXPECT_EQ(firstDifference(with, render(join(suspension, {change}))), -1) << "renders alike";
        const int heardFrom = firstDifference(with, without);
        EXPECT_EQ(heardFrom < 0 ? -1 : heardFrom / kBlock, at + 1) << "first different frame " << heardFrom;
    }
}

TEST_P(HostValueTiming, TwoRendersOfTheSameCallsAreBitIdentical)
{
    const std::vector<float> first = render(join(base, changes));
    const std::vector<float> second = render(join(base, changes));
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(firstDifference(first, second), -1);
}

// Without one of the changes the render is the same up to the block after the call, and differs in
// that block: the change was heard neither earlier nor later.
TEST_P(HostValueTiming, EveryChangeSoundsFromTheBlockAfterItsCall)
{
    const std::vector<float> all = render(join(base, changes));
    for (std::size_t c = 0; c < changes.size(); ++c) {
        SCOPED_TRACE(std::string(changes[c].parameter) + " after block " + std::to_string(changes[c].afterBlock));
        std::vector<Change> without = base;
        for (std::size_t other = 0; other < changes.size(); ++other)
            if (other != c)
                without.push_back(changes[other]);
        const int heardFrom = firstDifference(all, render(without));
        const int blockHeard = heardFrom < 0 ? -1 : heardFrom / kBlock;
        EXPECT_EQ(blockHeard, std::max(changes[c].afterBlock + 1, 0)) << "first different frame " << heardFrom;
    }
}

// Values set in turn between two blocks: the last one plays, as if it alone had been set; a value set
// again to what it holds changes nothing (its ramp goes on as it was).
TEST_P(HostValueTiming, TheLastValueSetPlaysAndSettingTheSameValueAgainChangesNothing)
{
    const std::vector<float> reference = render(join(base, changes));
    const int late = blockAt(0.52);
    const std::vector<Change> overwritten = join(
        join(base, {{kBeforeFirstBlock, "Output: Volume", 0.95f}, {late, "Output: Volume", 0.1f}}), changes);
    EXPECT_EQ(firstDifference(reference, render(overwritten)), -1) << "values set before the last one";
    const std::vector<Change> again =
        join(join(base, changes), {{kBeforeFirstBlock, "Output: Volume", 0.4f}, {late + 1, "Output: Volume", 0.9f},
                                   {late + 2, "Output: Volume", 0.9f}, {late + 2, "Tremolo: Tremolo Depth", 0.9f}});
    EXPECT_EQ(firstDifference(reference, render(again)), -1) << "values set again to what they hold";
}

INSTANTIATE_TEST_SUITE_P(Callers, HostValueTiming,
                         ::testing::Values(Caller::kRenderingThread, Caller::kAnotherThread),
                         [](const ::testing::TestParamInfo<Caller>& info) {
                             return std::string(info.param == Caller::kRenderingThread ? "OnTheRenderingThread"
                                                                                       : "OnAnotherThread");
                         });

} // namespace

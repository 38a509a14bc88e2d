// Why an instance cannot play: kept where the editor reads it, reported once on the debug output,
// and every block silent meanwhile without the synth being run.

#include "plugin_test_support.h"

#include "platform/debug.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace plugintest;
using namespace vst2;

// Every report on the debug output begins with this text, and reports() counts how often it
// appears, so one report means the prefix appears exactly once.
constexpr const char* kReport = "Tinewood cannot play: ";

// While the fixture lives, everything written to the platform's debug output goes into debugText,
// so a test can count reports from any thread.
struct Problem : ::testing::Test {
    Problem()
    {
        // The sink may be called from a thread other than the test's, so both appending here and
        // counting in reports() hold the same mutex.
        platform::setDebugOutputSink([this](std::string_view text) {
            std::lock_guard<std::mutex> guard(mutex);
            debugText.append(text);
        });
    }
    // An empty function replaces the sink so that nothing refers to this fixture once it is
    // destroyed.
    ~Problem() override { platform::setDebugOutputSink({}); }

    std::size_t reports()
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::size_t n = 0;
        // Each search restarts one character past the last match. With two reports in the text it
        // finds the prefix at two positions and returns 2.
        for (std::size_t at = debugText.find(kReport); at != std::string::npos; at = debugText.find(kReport, at + 1))
            ++n;
        return n;
    }
    // This repeats a host's resume: turn off, set the rate (passed in the float argument), set a
    // 256-frame block, turn on. Calling it again makes the plug-in check the new rate.
    void switchOn(TestHost& host, float rate)
    {
        host.dispatch(effMainsChanged, 0, 0);
        host.dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        host.dispatch(effSetBlockSize, 0, 256);
        host.dispatch(effMainsChanged, 0, 1);
    }
    // One block into buffers full of garbage; true when it came back silent.
    bool silentBlock(TestHost& host)
    {
        // Each channel starts with a different non-zero value, so the check fails if the plug-in
        // leaves either channel unwritten.
        std::vector<float> left(256, 1234.5f), right(256, -77.0f);
        float* outputs[2] = {left.data(), right.data()};
        // The inputs are null. FakeSynth fills its outputs with 0.5, so a block that comes back
        // silent means the synth was not run.
        host.effect->processReplacing(host.effect, nullptr, outputs, 256);
        return left == std::vector<float>(256, 0.0f) && right == std::vector<float>(256, 0.0f);
    }

    std::mutex mutex;
    std::string debugText;
};

// The controller script throws while it loads, so the problem is already known at create and
// before effOpen. Two resumes at different rates still give one report and no synth calls.
TEST_F(Problem, ABrokenControllerScriptIsKeptReportedOnceAndSilencesEveryBlock)
{
    ScriptFiles files = defaultScripts();
    // Error level 0 adds no script position to the message, so the stored problem can be compared
    // word for word.
    files["src/lua/synth/synth_controller.lua"] = "error('the controller is broken', 0)\n";
    ScriptTree tree(files);
    useFakeSynth(4);
    TestHost host;
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(host.plugin()->problem(), "the synth controller script: the controller is broken");
    host.dispatch(effOpen);
    switchOn(host, 48000.0f);
    EXPECT_TRUE(silentBlock(host));
    // A second resume at another rate neither clears a script problem nor reports it a second
    // time.
    switchOn(host, 44100.0f);
    EXPECT_TRUE(silentBlock(host));
    EXPECT_TRUE(lastFakeSynth()->calls.empty());
    EXPECT_EQ(reports(), 1u) << debugText;
}

TEST_F(Problem, AnUnusableSampleRateSilencesUntilTheHostResumesAtAUsableOne)
{
    ScriptTree tree(defaultScripts());
    useFakeSynth(4);
    TestHost host;
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(host.plugin()->problem(), "");
    host.dispatch(effOpen);
    // A rate of 0 is only judged at resume, which is why problem() was still empty after create.
    switchOn(host, 0.0f);
    EXPECT_EQ(host.plugin()->problem(), "the host's sample rate 0 Hz is not usable");
    EXPECT_TRUE(silentBlock(host));
    EXPECT_TRUE(lastFakeSynth()->calls.empty());

    // Resuming at a usable rate clears the problem and runs the synth, whose 0.5 output makes the
    // block non-silent. The report made for 0 Hz stays the only one.
    switchOn(host, 48000.0f);
    EXPECT_EQ(host.plugin()->problem(), "");
    EXPECT_FALSE(silentBlock(host));
    EXPECT_FALSE(lastFakeSynth()->calls.empty());
    EXPECT_EQ(reports(), 1u) << debugText;
}

TEST_F(Problem, RatesAboveTheHighestItServesAreRefusedWithSilenceAndAMessage)
{
    ScriptTree tree(defaultScripts());
    useFakeSynth(4);
    TestHost host;
    ASSERT_NE(host.create(), nullptr);
    host.dispatch(effOpen);
    // 1e9 and 1e12 are far above the limit and 384001 is one above it. The 384000 below is
    // accepted, so the limit is exactly 384000 Hz.
    for (float rate : {1e9f, 1e12f, 384001.0f}) {
        switchOn(host, rate);
        const std::string problem = host.plugin()->problem();
        // rfind from position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(problem.rfind("the host's sample rate ", 0), 0u) << problem;
        EXPECT_NE(problem.find(" Hz is not usable"), std::string::npos) << problem;
        EXPECT_TRUE(silentBlock(host)) << rate;
        EXPECT_TRUE(lastFakeSynth()->calls.empty()) << rate;
    }
    switchOn(host, 384000.0f);
    EXPECT_EQ(host.plugin()->problem(), "");
    EXPECT_FALSE(silentBlock(host));
}

// This takes the place of the factory's problem hook. It ignores the synth pointer, so the test
// can call it with nullptr to get the expected text.
std::string graphMissing(OrvDSPInterface*)
{
    return "building the graph: the graph script registered no creation function";
}

TEST_F(Problem, TheSynthsOwnProblemComesThroughItsFactory)
{
    ScriptTree tree(defaultScripts());
    useFakeSynth(4);
    SynthFactory factory = synthFactory();
    // Only the problem hook changes. The copy keeps the create and destroy functions that
    // useFakeSynth installed.
    factory.problem = graphMissing;
    setSynthFactory(factory);
    TestHost host;
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(host.plugin()->problem(), graphMissing(nullptr));
    host.dispatch(effOpen);
    switchOn(host, 48000.0f);
    EXPECT_TRUE(silentBlock(host));
    EXPECT_EQ(reports(), 1u) << debugText;
}

} // namespace

// The host's parameter path: conversions through the scripts and their cache, names, display texts,
// properties and automation permission, each cut to the length the host's buffer allows.

#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

namespace {

using namespace plugintest;
using namespace vst2;

// toNormal answers a different number on every call, so a cached answer is told apart from a
// converted one: call n answers n / 100, or the script's forced value. fromNormal of parameter 1
// answers what the test put into `forced`, and counts its calls in `fromCalls`.
constexpr const char* kCountingConverter = R"lua(
callbacks = callbacks or {}
function callbacks.initializeParameterConverter() end
fromCalls = 0
function callbacks.fromNormal(index, normalized)
  fromCalls = fromCalls + 1
  if index == 3 then error('no conversion') end
  if index == 1 and forced then return forced end
  return normalized * 10
end
local calls = 0
function callbacks.toNormal(index, plain)
  calls = calls + 1
  if plain == 17 then return 1.7 end
  if plain == -2 then return -0.2 end
  if plain == 99 then return 0 / 0 end
  return calls / 100
end
)lua";

// The test's own thread plays the host's user-interface thread (conversions at once) unless a test
// says it is the host's real-time thread.
struct Parameters : ::testing::Test {
    Parameters()
    {
        host.processLevel = kVstProcessLevelUser;
        useFakeSynth(4);
        ScriptFiles files = defaultScripts();
        files["src/lua/shared/parameter_converter.lua"] = kCountingConverter;
        tree = std::make_unique<ScriptTree>(files);
    }
    void make()
    {
        ASSERT_NE(host.create(), nullptr);
        plugin = host.plugin();
    }
    std::string text(VstInt32 opcode, VstInt32 index)
    {
        char buffer[256];
        std::memset(buffer, 'x', sizeof buffer);
        host.dispatch(opcode, index, 0, buffer);
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    }

    std::unique_ptr<ScriptTree> tree;
    TestHost host;
    VstPlugin* plugin = nullptr;
};

TEST_F(Parameters, AValueSetByTheHostReadsBackExactlyWithoutConversion)
{
    make();
    host.effect->setParameter(host.effect, 3, 0.25f);
    EXPECT_EQ(plugin->getValue(3), 2.5f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 3), 0.25f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 3), 0.25f);
}

TEST_F(Parameters, ASynthSideChangeIsConvertedOnceAndClamped)
{
    make();
    host.effect->setParameter(host.effect, 3, 0.25f);
    plugin->setValue(3, 17.0f); // the synth side writes the store directly
    EXPECT_EQ(host.effect->getParameter(host.effect, 3), 1.0f);
    plugin->setValue(3, -2.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 3), 0.0f);
    plugin->setValue(3, 4.0f);
    const float converted = host.effect->getParameter(host.effect, 3);
    EXPECT_EQ(host.effect->getParameter(host.effect, 3), converted); // cached, no further call
}

// What the host sends is checked before it reaches the store: NaN is ignored (the value before it
// stays, and reads back), everything else is limited to 0..1 and reads back as the plug-in keeps it.
TEST_F(Parameters, HostValuesAreCheckedAndReadBackAsKept)
{
    make();
    struct Case {
        const char* name;
        float sent;
        float kept;  // normalized
    };
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"quarter", 0.25f, 0.25f}, {"zero", 0.0f, 0.0f},     {"one", 1.0f, 1.0f},       {"below", -1.0f, 0.0f},
        {"above", 2.0f, 1.0f},     {"plus infinity", kInf, 1.0f}, {"minus infinity", -kInf, 0.0f},
        {"NaN after 0.6", kNaN, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.effect->setParameter(host.effect, 1, 0.6f);
        host.effect->setParameter(host.effect, 1, c.sent);
        EXPECT_EQ(host.effect->getParameter(host.effect, 1), c.kept);
        EXPECT_EQ(plugin->getValue(1), c.kept * 10.0f);
    }
}

// A script's plain value is made safe too: not a number counts as 0, and a value beyond a float
// becomes the end of the range the parameter's information gives (results 6 and 7: 0..100 for
// parameter 1 here). A finite value is the script's own business.
TEST_F(Parameters, PlainValuesFromTheScriptsStayFiniteAndInRange)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/shared/parameter_converter.lua"] = kCountingConverter;
    files["src/lua/synth/synth_controller.lua"] += "infos[1] = { 'Cutoff', 'Cut', 'Filter', '', false, 0, 100 }\n";
    ScriptTree ranged(files);
    make();
    struct Case {
        const char* forced;
        float stored;
    };
    for (const Case& c : {Case{"50", 50.0f}, Case{"-7", -7.0f}, Case{"1e300", 100.0f}, Case{"-1e300", 0.0f},
                          Case{"1/0", 100.0f}, Case{"-1/0", 0.0f}, Case{"0/0", 0.0f}, Case{"'text'", 0.0f}}) {
        SCOPED_TRACE(c.forced);
        plugin->evalInFromNormalState((std::string("forced = ") + c.forced).c_str());
        host.effect->setParameter(host.effect, 0, 0.5f);
        EXPECT_EQ(plugin->getValue(0), c.stored);
        EXPECT_EQ(host.effect->getParameter(host.effect, 0), 0.5f);
    }
    // A toNormal that answers NaN hands the host 0.
    plugin->setValue(1, 99.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 1), 0.0f);
}

// The host's real-time thread neither locks nor runs a script: its value reads back at once and
// reaches the store on the synth controller's next worker round (or whoever converts first).
TEST_F(Parameters, TheRealTimeThreadLeavesConversionsToTheControlSide)
{
    make();
    host.processLevel = kVstProcessLevelRealtime;
    const auto fromCalls = [&] { return std::stod(plugin->evalInFromNormalState("return fromCalls")); };
    plugin->setValue(1, 0.0f);
    const double before = fromCalls();
    host.effect->setParameter(host.effect, 1, 0.3f);
    host.effect->setParameter(host.effect, 1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(host.effect->getParameter(host.effect, 1), 0.3f);
    // The worker converts within a few of its 2 ms rounds.
    for (int i = 0; i < 500 && plugin->getValue(1) != 3.0f; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(plugin->getValue(1), 3.0f);
    EXPECT_EQ(fromCalls(), before + 1);
    EXPECT_EQ(host.effect->getParameter(host.effect, 1), 0.3f);

    // A synth-side change seen on the real-time thread answers the last converted value until the
    // control side converts it (the worker may get there first).
    plugin->setValue(1, 17.0f);
    const float seen = host.effect->getParameter(host.effect, 1);
    EXPECT_TRUE(seen == 0.3f || seen == 1.0f) << seen;
    plugin->convertPendingValues();
    EXPECT_EQ(host.effect->getParameter(host.effect, 1), 1.0f);
}

// A parameter whose mapping the scripts describe is converted by the plug-in itself, on any thread:
// the real-time thread's value is in the store when the call returns and a changed store reads back at
// once, with no script call; parameters the scripts do not describe still go through them.
TEST_F(Parameters, DescribedMappingsConvertAtOnceOnEveryThreadWithoutTheScripts)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/shared/parameter_converter.lua"] = std::string(kCountingConverter) + R"lua(
local described = { [1] = { 'linear', 0, 10 }, [2] = { 'choice', 3 }, [3] = { 'exponential', 1, 100, true } }
function callbacks.getParameterMapping(index)
  if described[index] then return unpack(described[index]) end
end
)lua";
    ScriptTree describing(files);
    make();
    host.processLevel = kVstProcessLevelRealtime;
    const auto fromCalls = [&] { return std::stod(plugin->evalInFromNormalState("return fromCalls")); };
    const double before = fromCalls();
    struct Case {
        VstInt32 index;
        float normalized;
        float plain;
    };
    for (const Case& c : {Case{0, 0.3f, 3.0f}, Case{1, 0.5f, 2.0f}, Case{1, 0.99f, 3.0f}, Case{2, 0.5f, 10.0f},
                          Case{2, 0.0f, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c.index) + " at " + std::to_string(c.normalized));
        host.effect->setParameter(host.effect, c.index, c.normalized);
        EXPECT_EQ(plugin->getValue(static_cast<std::uint64_t>(c.index)), c.plain);
        EXPECT_EQ(host.effect->getParameter(host.effect, c.index), c.normalized);
    }
    plugin->setValue(0, 7.5f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 0), 0.75f);
    plugin->setValue(1, 2.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 1), 0.5f);
    plugin->setValue(2, 1000.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 2), 1.0f);
    EXPECT_EQ(fromCalls(), before);

    // Parameter 4 is not described: the real-time thread leaves it to the control side.
    host.effect->setParameter(host.effect, 3, 0.4f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 3), 0.4f);
    plugin->convertPendingValues();
    EXPECT_EQ(plugin->getValue(3), 4.0f);
    EXPECT_EQ(fromCalls(), before + 1);
}

// Conversion and display scripts that never end fail like any script: the host's call returns.
TEST_F(Parameters, EndlessConversionScriptsFailInsteadOfHanging)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/shared/parameter_converter.lua"] = R"lua(
callbacks = callbacks or {}
function callbacks.initializeParameterConverter() end
function callbacks.fromNormal(index, normalized) while true do end end
function callbacks.toNormal(index, plain) while true do end end
)lua";
    files["src/lua/synth/synth_controller.lua"] += "function callbacks.saveState() while true do end end\n";
    ScriptTree endless(files);
    make();
    plugin->setValue(0, 5.0f);
    host.effect->setParameter(host.effect, 0, 0.5f);
    EXPECT_EQ(plugin->getValue(0), 0.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 0), 0.5f);
    plugin->setValue(0, 3.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 0), 0.0f);
    void* chunk = nullptr;
    EXPECT_EQ(host.dispatch(effGetChunk, 0, 0, &chunk), 0);
    EXPECT_EQ(chunk, nullptr);
}

TEST_F(Parameters, AFailingFromNormalStoresZero)
{
    make();
    plugin->setValue(2, 5.0f);
    host.effect->setParameter(host.effect, 2, 0.7f);
    EXPECT_EQ(plugin->getValue(2), 0.0f);
    EXPECT_EQ(host.effect->getParameter(host.effect, 2), 0.7f);
}

TEST_F(Parameters, OutOfRangeIndexesAreIgnored)
{
    make();
    for (VstInt32 index : {-1, 4, 1 << 30}) {
        host.effect->setParameter(host.effect, index, 0.5f);
        EXPECT_EQ(host.effect->getParameter(host.effect, index), 0.0f);
        EXPECT_EQ(text(effGetParamName, index), "");
        EXPECT_EQ(text(effGetParamDisplay, index), "");
        EXPECT_EQ(host.dispatch(effCanBeAutomated, index), 1);
        VstParameterProperties properties{};
        EXPECT_EQ(host.dispatch(effGetParameterProperties, index, 0, &properties), 0);
    }
}

TEST_F(Parameters, NamesAreGroupAndNameCutTo64OrTheShortNameCutTo8)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/synth/synth_controller.lua"] += R"lua(
infos[1] = { string.rep('n', 70), 'shortname1', 'G' }
infos[2] = {}
infos[3] = { 'Only' }
)lua";
    ScriptTree longNames(files);
    make();
    EXPECT_EQ(text(effGetParamName, 0), "G: " + std::string(61, 'n'));
    EXPECT_EQ(text(effGetParamName, 1), ": ");
    EXPECT_EQ(text(effGetParamName, 2), ": Only");
    host.close();

    host.vendor = "MAGIX";
    make();
    EXPECT_EQ(text(effGetParamName, 0), "shortnam");
    EXPECT_EQ(text(effGetParamName, 2), "");
    EXPECT_EQ(text(effGetParamName, 3), "Lvl");
}

TEST_F(Parameters, ChoiceDisplaysKeepSevenAsciiBytesAndOutOfRangeChoicesShowNothing)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/synth/synth_controller.lua"] += "labels[2] = { '\\195\\156ber', 'ninechars', 'ok' }\n";
    ScriptTree choices(files);
    make();
    struct Case {
        float plain;
        const char* shown;
    };
    for (const Case& c : {Case{1.0f, "ber"}, Case{2.0f, "ninecha"}, Case{3.0f, "ok"}, Case{0.0f, ""},
                          Case{4.0f, ""}}) {
        plugin->setValue(1, c.plain);
        EXPECT_EQ(text(effGetParamDisplay, 1), c.shown) << c.plain;
    }
}

TEST_F(Parameters, OtherDisplaysComeFromTheFormatStateCutTo8)
{
    make();
    plugin->setValue(0, 3.0f);
    EXPECT_EQ(text(effGetParamDisplay, 0), "c=3");
    plugin->setValue(2, 0.5f);
    EXPECT_EQ(text(effGetParamDisplay, 2), "resonanc");
    EXPECT_EQ(text(effGetParamLabel, 0), "");
}

TEST_F(Parameters, PropertiesFillTheLabelWithinItsFieldAndMarkTwoStateSwitches)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/synth/synth_controller.lua"] += "infos[1][1] = string.rep('L', 80)\n";
    ScriptTree longLabel(files);
    make();
    VstParameterProperties properties;
    std::memset(&properties, 0x7f, sizeof properties);
    ASSERT_EQ(host.dispatch(effGetParameterProperties, 0, 0, &properties), 1);
    EXPECT_EQ(std::string(properties.label), std::string(63, 'L'));
    EXPECT_EQ(properties.flags, 0);
    EXPECT_EQ(properties.shortLabel[0], 0x7f); // fields the plug-in does not fill stay as given
    ASSERT_EQ(host.dispatch(effGetParameterProperties, 1, 0, &properties), 1);
    EXPECT_STREQ(properties.label, "Mode");
    EXPECT_EQ(properties.flags, kVstParameterIsSwitch);
}

TEST_F(Parameters, AutomationNeedsAnEleventhResultThatIsTrue)
{
    ScriptFiles files = defaultScripts();
    files["src/lua/synth/synth_controller.lua"] += "infos[3] = { 'Ten', 'T', 'G', '', false, 0, 1, 0, 0, 0 }\n";
    ScriptTree tenResults(files);
    make();
    EXPECT_EQ(host.dispatch(effCanBeAutomated, 0), 1);
    EXPECT_EQ(host.dispatch(effCanBeAutomated, 2), 0);
    EXPECT_EQ(host.dispatch(effCanBeAutomated, 3), 0); // eleventh result false
}

// An editor-side change reaches the host as automation with the host's normalized value (the
// scripts' toNormal of the new plain value), not the plain value the store holds.
TEST_F(Parameters, EditorChangesAutomateTheNormalizedValue)
{
    ScriptTree plainConverter(defaultScripts());
    make();
    OrvVSTParameterController editorSide(plugin, plugin, true);
    host.clearCalls();
    editorSide.beginParameterChange(0);
    editorSide.setParameter(0, 4.0f);
    editorSide.endParameterChange(0);
    const std::vector<HostCall> automated = host.callsOf(audioMasterAutomate);
    ASSERT_EQ(automated.size(), 1u);
    EXPECT_EQ(automated[0].index, 0);
    EXPECT_FLOAT_EQ(automated[0].opt, 0.4f);
    EXPECT_EQ(host.callsOf(audioMasterBeginEdit).size(), 1u);
    EXPECT_EQ(host.callsOf(audioMasterEndEdit).size(), 1u);
    EXPECT_FLOAT_EQ(host.effect->getParameter(host.effect, 0), 0.4f);
}

TEST_F(Parameters, AnInstrumentWithoutParametersAnswersEveryCallAsOutOfRange)
{
    useFakeSynth(0);
    make();
    EXPECT_EQ(host.effect->numParams, 0);
    EXPECT_EQ(host.effect->getParameter(host.effect, 0), 0.0f);
    EXPECT_EQ(text(effGetParamName, 0), "");
    EXPECT_EQ(host.dispatch(effCanBeAutomated, 0), 1);
}

} // namespace

// Making and closing the plug-in object: what the host sees right after VSTPluginMain, which host
// answers change the instance, and that closing leaves no thread or state behind.

#include "lua/synth_controller.h"
#include "plugin_test_support.h"
#include "tests/support/hostile_scripts.h"

#include <gtest/gtest.h>

namespace {

using namespace plugintest;
using namespace vst2;

struct Construction : ::testing::Test {
    Construction() { useFakeSynth(4); }
    ScriptTree tree{defaultScripts()};
    TestHost host;
};

TEST_F(Construction, AHostAnsweringVersionZeroGetsNoInstance)
{
    host.version = 0;
    EXPECT_EQ(host.create(), nullptr);
    EXPECT_EQ(lastFakeSynth(), nullptr);
}

TEST_F(Construction, TheRecordDescribesAnInstrumentWithChunksAndAnEditor)
{
    ASSERT_NE(host.create(), nullptr);
    const AEffect& effect = *host.effect;
    EXPECT_EQ(effect.magic, kEffectMagic);
    EXPECT_EQ(effect.numParams, 4);
    EXPECT_EQ(effect.numInputs, 0);
    EXPECT_EQ(effect.numOutputs, 2);
    EXPECT_EQ(effect.uniqueID, fourCharCode('T', 'W', 'D', '4'));
    EXPECT_EQ(effect.uniqueID, 0x54574434);
    for (VstInt32 flag : {effFlagsIsSynth, effFlagsCanReplacing, effFlagsProgramChunks, effFlagsHasEditor})
        EXPECT_NE(effect.flags & flag, 0) << flag;
    EXPECT_EQ(host.dispatch(effGetPlugCategory), kPlugCategSynth);
    char name[64] = {};
    host.dispatch(effGetProgramName, 0, 0, name);
    EXPECT_STREQ(name, "Default");
}

TEST_F(Construction, TheEditorRectangleUsesTheScriptsSizeAndMissingOnesBecome200)
{
    ASSERT_NE(host.create(), nullptr);
    ERect* rect = nullptr;
    ASSERT_EQ(host.dispatch(effEditGetRect, 0, 0, &rect), 1);
    EXPECT_EQ(rect->right, 300);
    EXPECT_EQ(rect->bottom, 150);
    host.close();

    ScriptFiles files = defaultScripts();
    files["products/tinewood/lua/shared/app_info.lua"] =
        "return { lowerCaseUnqualifiedName = 'tinewood', defaultViewWidth = 320 }\n";
    ScriptTree noHeight(files);
    ASSERT_NE(host.create(), nullptr);
    host.dispatch(effEditGetRect, 0, 0, &rect);
    EXPECT_EQ(rect->right, 320);
    EXPECT_EQ(rect->bottom, 200);
}

TEST_F(Construction, AMagixHostGetsShortNames)
{
    host.vendor = "MAGIX";
    ASSERT_NE(host.create(), nullptr);
    EXPECT_FALSE(host.plugin()->usesLongParameterNames());
    char name[80] = {};
    host.dispatch(effGetParamName, 0, 0, name);
    EXPECT_STREQ(name, "Cut");
}

// The host's name reaches the scripts as a value: quotes, backslashes and Lua brackets arrive
// unchanged and nothing in it runs.
TEST_F(Construction, TheHostsProductNameIsAValueNeverLuaSource)
{
    const std::string hostile = "a\"b'c\\d]]e'; os.exit(3) --";
    host.product = hostile;
    ScriptFiles files = defaultScripts();
    files["src/lua/shared/parameter_converter.lua"] = R"lua(
callbacks = callbacks or {}
function callbacks.initializeParameterConverter() end
function callbacks.fromNormal(index, normalized) return #(plugInHostName or '') end
function callbacks.toNormal(index, plain) return 0 end
)lua";
    ScriptTree named(files);
    host.processLevel = kVstProcessLevelUser;  // the host's user-interface thread converts at once
    ASSERT_NE(host.create(), nullptr);
    VstPlugin& plugin = *host.plugin();
    EXPECT_EQ(plugin.prologue().find(hostile), std::string::npos);
    EXPECT_EQ(plugin.prologue().find("plugInHostName"), std::string::npos);
    EXPECT_EQ(controllerEval(plugin, "return plugInHostName"), hostile);
    plugin.setParameter(0, 0.5f);
    EXPECT_EQ(plugin.getValue(0), static_cast<float>(hostile.size()));
}

TEST_F(Construction, AHostWithoutAProductNameSetsNoName)
{
    host.product.reset();
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(host.plugin()->hostName(), nullptr);
    EXPECT_EQ(controllerEval(*host.plugin(), "return tostring(plugInHostName)"), "nil");
}

TEST_F(Construction, ScriptsFindTheSynthTheHostTableAndTheMirroredParameters)
{
    useFakeSynth(4);
    ASSERT_NE(host.create(), nullptr);
    VstPlugin& plugin = *host.plugin();
    // Request 10 registered the synth in the controller's state; the host table is there.
    ASSERT_NE(lastFakeSynth(), nullptr);
    EXPECT_EQ(lastFakeSynth()->requests.front(), 10);
    EXPECT_EQ(controllerEval(plugin, "return type(host.resizeWindow)"), "function");
    EXPECT_EQ(controllerEval(plugin, "return tostring(host.supportsNKS())"), "false");
}

// Finalizers that the scripts leave, failing or endless, in every state the plug-in makes: creating
// the plug-in (which collects its conversion states) and closing it (which closes every state) both
// come back, and the instance works in between.
TEST_F(Construction, FailingAndEndlessFinalizersNeitherEndNorHangCreationOrClosing)
{
    const std::string finalizers = R"lua(
kept = {}
for _, body in ipairs({ function() error('finalizer failed') end, function() while true do end end }) do
  for i = 1, 3 do
    local dropped, held = newproxy(true), newproxy(true)
    getmetatable(dropped).__gc = body
    getmetatable(held).__gc = body
    kept[#kept + 1] = held
  end
end
)lua";
    ScriptFiles files = defaultScripts();
    files["src/lua/shared/parameter_converter.lua"] += finalizers;
    files["src/lua/synth/synth_controller.lua"] += finalizers;
    ScriptTree hostile(files);
    const double start = hostile_scripts::threadCpuSeconds();
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(controllerEval(*host.plugin(), "return #kept"), "6");
    host.close();
    EXPECT_LT(hostile_scripts::threadCpuSeconds() - start, 4 * hostile_scripts::kMaxCpuSeconds);
}

TEST_F(Construction, ClosingStopsEveryThreadAndFreesTheSynth)
{
    const int before = threadCount();
    host.canDo["NIMKPIVendorSpecificCallbacks"] = 1;
    ASSERT_NE(host.create(), nullptr);
    host.dispatch(effOpen);
    EXPECT_GT(threadCount(), before);
    host.close();
    EXPECT_EQ(threadCount(), before);
    EXPECT_EQ(lastFakeSynth(), nullptr);
}

} // namespace

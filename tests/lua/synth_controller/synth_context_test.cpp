// The scripts' `synth` table: its members, the output floats, special requests, resets and the
// remaining script operations.

#include "controller_harness.h"
#include "lua/binding/lua_ref.h"
#include "lua/synth_context.h"

namespace {

using controllertest::Harness;

TEST(SynthContext, RegistersEveryFunctionAndTheParameterCount)
{
    Harness h;
    h.start();
    const char* names[] = {"refreshParameters", "timestamp", "reset", "getParameter", "setParameter",
                           "setParameterWithoutAutomation", "beginParameterChange", "endParameterChange",
                           "getDSPAtomicSlot", "setDSPAtomicSlot", "injectMIDI", "injectMIDISpecial",
                           "skipInjectedMIDI", "getSamplingRate", "isInSafeContext", "enableMIDILinks",
                           "getSynthOutputFloat", "outputFloatsChanged", "getAllOutputFloats", "debugPrint",
                           "setSoftClipping", "specialRequest", "specialRequestReturningString",
                           "specialRequestWithPtrAndString", "getLuaState", "doSynthMonitor",
                           "enableAutomaticSynthMonitor", "disableAutomaticSynthMonitor"};
    // Each name is checked through Lua's type() on the synth table, so a missing entry reads as
    // nil and fails with its name.
    for (const char* name : names)
        EXPECT_EQ(h.eval(std::string("type(synth.") + name + ")"), "function") << name;
    EXPECT_EQ(h.number("synth.parameterCount"), 4.0);
    EXPECT_EQ(h.number("synth.getSamplingRate()"), 44100.0);
    EXPECT_EQ(h.number("synth.timestamp()"), 1000.0);
    EXPECT_EQ(h.eval("synth.isInSafeContext()"), "true");  // constructed suspended
    // getLuaState returns two values; the first is compared inside Lua with the harness's
    // luaStatePointer global.
    const std::vector<LuaValue> pair = h.run("local s, l = synth.getLuaState() return s == luaStatePointer, l");
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0].flag, 1);

    // Registry entries for the plug-in layer's tables.
    platform::ScopedLock guard(h.controller->lock());
    lua_getfield(h.lua(), LUA_REGISTRYINDEX, "OrvDSPInterfaceInstance");
    EXPECT_EQ(lua_touserdata(h.lua(), -1), static_cast<OrvDSPInterface*>(&h.dsp));
    lua_getfield(h.lua(), LUA_REGISTRYINDEX, "OrvParameterControllerInterfaceInstance");
    EXPECT_EQ(lua_touserdata(h.lua(), -1), static_cast<OrvParameterControllerInterface*>(&h.parameters));
    // Pops the two values pushed by lua_getfield so the stack is left as it was.
    lua_pop(h.lua(), 2);
}

TEST(SynthContext, FunctionsRefuseAStateThatIsNotTheController)
{
    int owner = 0;
    luatest::ScopedState state(nullptr, nullptr, &owner);
    // A state whose owner is not a controller yields no controller. Functions registered on it
    // raise an error naming the synth controller rather than acting.
    EXPECT_EQ(synthControllerOf(state), nullptr);
    registerSynthContext(state);
    EXPECT_NE(luatest::errorOf(state, "synth.getSamplingRate()").find("synth controller"), std::string::npos);
}

TEST(SynthContext, OutputFloatsReportChangesUntilRead)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.block(4);
    // The outputs have not changed in this block, so nothing is reported.
    EXPECT_EQ(h.eval("synth.outputFloatsChanged()"), "false");
    h.dsp.outputs = {0.25f, 0.5f};
    h.block(4);
    EXPECT_EQ(h.eval("synth.outputFloatsChanged()"), "true");
    EXPECT_EQ(h.number("synth.getSynthOutputFloat(1)"), 0.25);
    // The flag stays set until each changed float has been read one by one. Reading index 1 is not
    // enough; reading index 2 clears it.
    EXPECT_EQ(h.eval("synth.outputFloatsChanged()"), "true");
    EXPECT_EQ(h.number("synth.getSynthOutputFloat(2)"), 0.5);
    EXPECT_EQ(h.eval("synth.outputFloatsChanged()"), "false");
    h.dsp.outputs = {0.75f, 0.5f};
    h.block(4);
    // Reading all floats at once clears the flag immediately.
    EXPECT_EQ(h.eval("table.concat(synth.getAllOutputFloats(), ',')"), "0.75,0.5");
    EXPECT_EQ(h.eval("synth.outputFloatsChanged()"), "false");

    // Indexes are 1-based and bounded by the float count, so with two floats both 0 and 3 raise
    // the error.
    EXPECT_NE(h.errorOf("synth.getSynthOutputFloat(0)").find("Bad synth state index: 0, should be between 1 and 2"),
              std::string::npos);
    EXPECT_NE(h.errorOf("synth.getSynthOutputFloat(3)").find("Bad synth state index: 3, should be between 1 and 2"),
              std::string::npos);
}

TEST(SynthContext, SpecialRequestsPassTheirArgumentsAsTheSynthReadsThem)
{
    Harness h;
    h.start();
    struct Seen {
        int code = -1;
        std::string text;
        std::int64_t extra = -1;
        bool extraNull = false;
        bool dataNull = false;
        std::string tableField;
    } seen;
    h.dsp.onRequest = [&](int code, void* data, void* extra) {
        seen = Seen{};
        seen.code = code;
        seen.dataNull = data == nullptr;
        seen.extraNull = extra == nullptr;
        if (code == 1 && extra)
            seen.extra = *static_cast<std::int64_t*>(extra);
        if (code == 1 && data)
            seen.text = static_cast<const char*>(data);
        if (code == 2)
            seen.tableField = static_cast<LuaIntf::LuaRef*>(data)->toString("module");
        if (code == 3) {
            seen.text = *static_cast<std::string*>(data);
            *static_cast<std::string*>(extra) = "answer";
        }
        if (code == 4)
            seen.text = static_cast<const char*>(extra);
        if (code == 66)
            throw std::runtime_error("synth failed");
        return code * 10;
    };
    // For code 1, the string arrives as data and the integer 12 arrives as extra, pointing to a
    // 64-bit integer.
    EXPECT_EQ(h.number("synth.specialRequest(1, 'hello', 12)"), 10.0);
    EXPECT_EQ(seen.text, "hello");
    EXPECT_EQ(seen.extra, 12);
    // A number given as data is passed as its text, and an absent extra becomes a null pointer.
    EXPECT_EQ(h.number("synth.specialRequest(1, 42)"), 10.0);
    EXPECT_EQ(seen.text, "42");
    EXPECT_TRUE(seen.extraNull);
    h.run("synth.specialRequest(1)");
    EXPECT_TRUE(seen.dataNull);
    // A table is passed as a pointer to a LuaRef, so the synth can read its fields.
    EXPECT_EQ(h.number("synth.specialRequest(2, {module = 'mixer'})"), 20.0);
    EXPECT_EQ(seen.tableField, "mixer");
    // A boolean is neither a string, number nor table, and the call raises an error.
    EXPECT_NE(h.errorOf("synth.specialRequest(1, true)"), "");

    // The input string arrives in data and the synth writes its answer into extra. Lua gets that
    // answer first, then the numeric result 30.
    const std::vector<LuaValue> results = h.run("return synth.specialRequestReturningString(3, 'in')");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].text, "answer");
    EXPECT_EQ(results[1].number, 30.0);
    EXPECT_EQ(seen.text, "in");

    // Here the number 5 does not become data (it arrives null), and the string arrives as extra.
    h.run("synth.specialRequestWithPtrAndString(4, 5, 'b')");
    EXPECT_TRUE(seen.dataNull);
    EXPECT_EQ(seen.text, "b");

    testing::internal::CaptureStderr();
    // An exception thrown by the synth is caught and reported on stderr, and the request returns
    // 0.
    EXPECT_EQ(h.number("synth.specialRequest(66)"), 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Exception in OrvSynthController - DoSpecialRequest: synth failed\n");
}

TEST(SynthContext, ResetWaitsForSafeInASafeContextAndHoldsTheSynthOtherwise)
{
    Harness h("function callbacks.safe() synth.reset() resetInSafe = true end");
    h.start();
    h.controller->resume(44100.0f);
    h.dsp.rates.clear();

    // Running: the synth is taken from the audio thread for the rebuild, then fades back in.
    h.block(4);
    // Outside the safe callback, reset re-initialises the synth at once at the current rate and
    // leaves the state word free again.
    h.run("synth.reset()");
    EXPECT_EQ(h.dsp.rates, (std::vector<float>{44100.0f}));
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);
    h.block(4);
    EXPECT_EQ(h.left, controllertest::fadeIn(0.5f, 4));

    // Inside safe: applied after the callback, by the same idle pass.
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(4);
    // The safe callback calls reset; it runs only after the callback returns, in this same idle
    // pass, which makes the second initialisation.
    h.controller->idle();
    EXPECT_EQ(h.eval("resetInSafe"), "true");
    EXPECT_EQ(h.dsp.rates.size(), 2u);
}

TEST(SynthContext, MonitorSwitchesAndDebugPrint)
{
    Harness h;
    h.start();
    EXPECT_EQ(h.controller->automaticMonitor(), 0);
    const double idles = h.number("idleCount");
    h.run("synth.doSynthMonitor()");
    // doSynthMonitor runs one idle pass, so the idle counter kept by the scripts rises by exactly
    // one.
    EXPECT_EQ(h.number("idleCount"), idles + 1);

    luatest::DebugCapture capture;
    h.run("synth.debugPrint('a', 1, nil, true)");
    // Each argument is converted to text and joined without separators, then a newline is added:
    // 'a', 1, nil, true gives a1niltrue.
    EXPECT_EQ(capture.text(), "a1niltrue\n");

    // Switching the automatic monitor on lets the worker call idle; switch it off again at once.
    h.run("synth.enableAutomaticSynthMonitor()");
    // The value goes straight from 0 to 1 and back, so the worker is never left switched on after
    // the test.
    EXPECT_EQ(h.controller->automaticMonitor(), 1);
    h.run("synth.disableAutomaticSynthMonitor()");
    EXPECT_EQ(h.controller->automaticMonitor(), 0);
}

TEST(SynthContext, ScriptErrorsLeaveTheStackAsItWas)
{
    Harness h(R"lua(
      function callbacks.idle() error('idle fails') end
      function callbacks.restoreState() error('restore fails') end
      function callbacks.safe() error('safe fails') end
    )lua");
    h.start();
    h.controller->resume(44100.0f);
    h.controller->idle();
    h.controller->restoreState("x", 1);
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(4);
    h.controller->idle();
    // Errors raised in idle, restoreState and safe are each caught. The state word ends free and
    // the Lua stack is back at depth 0.
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);
    EXPECT_EQ(h.top(), 0);
}

} // namespace

// The script-driven component and the editor host, driven in-process: scripts given as start texts,
// events made by hand and sent to the component's handlers, the script timer ticked with chosen times.

#include "editor/button_style.h"
#include "editor/drawing_operations.h"
#include "editor/lua_component.h"
#include "editor/orv_gui_imp.h"
#include "editor/painter_object.h"
#include "lua/binding/lua_binding.h"
#include "sdk/vst2/abi.h"
#include "tests/editor/script_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Passes no external Lua state and no lock. The constructor accepts that pair without printing an
// error (RegistryAndLockMessages shows the two mismatched pairs that do print), so each component
// made here gets a Lua state of its own and runs `script` as its start text. Width, height and
// scale go straight to the constructor; the InitialSize cases show how zero or negative values get
// filled in.
std::unique_ptr<orv::LuaComponent> makeComponent(const std::string& script, int width = 300, int height = 200,
                                                 float scale = 1.0f)
{
    // `script.c_str()` points into the caller's string, which only outlives this call, so the
    // constructor has to read the text before returning.
    return std::make_unique<orv::LuaComponent>(nullptr, nullptr, script.c_str(), width, height, scale, nullptr, false,
                                               nullptr);
}

// Runs Lua code in the component's state and answers the global `name` as text ("nil" when unset).
std::string global(orv::LuaComponent& component, const char* name)
{
    // Goes through Lua's own `tostring` rather than `lua_tostring`, so numbers, booleans and nil
    // all come back as text; nil, for example, gives "nil".
    lua_State* state = component.luaState();
    // Pushes the function first and the value second, so `lua_call(state, 1, 1)` passes one
    // argument and leaves exactly one result on the stack.
    lua_getglobal(state, "tostring");
    lua_getglobal(state, name);
    lua_call(state, 1, 1);
    // Copied into a std::string before the pop, because the pointer from `lua_tostring` only stays
    // valid while the value is on the stack.
    std::string text = lua_tostring(state, -1);
    lua_pop(state, 1);
    return text;
}

// ASSERT_EQ inside a void helper only returns from the helper, so a failing chunk fails the test
// but the caller's next lines still run.
void run(orv::LuaComponent& component, const char* code)
{
    // On failure the streamed text is the error message that `luaL_dostring` left on top of the
    // stack.
    ASSERT_EQ(luaL_dostring(component.luaState(), code), 0) << lua_tostring(component.luaState(), -1);
}

// Runs code expected to fail and answers its message.
std::string failure(orv::LuaComponent& component, const char* code)
{
    lua_State* state = component.luaState();
    // Success gives the sentinel "(no error)", which tests compare against to show that a chunk
    // did not raise; on failure the message is copied and then popped, so the stack stays
    // balanced.
    if (luaL_dostring(state, code) == 0)
        return "(no error)";
    std::string message = lua_tostring(state, -1);
    lua_pop(state, 1);
    return message;
}

using editor_test::mouseEvent;

// ---- construction: size and scale ----

struct SizeCase {
    // Test name, also used as the parameter name by the generator at the end of the instantiation.
    const char* name;
    // Size handed to the constructor; zero or negative values are the cases where the script or a
    // default fills in.
    int width, height;
    const char* script;
    // Expected integer size, which must also equal the canonical float size.
    int expectedWidth, expectedHeight;
    float expectedScale;
    // Lets GoogleTest print a failing case by its name instead of dumping raw bytes.
    friend void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }
};

// Parameterised fixture with no state of its own; every case builds its component inside the test
// body.
class InitialSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(InitialSize, ComesFromTheArgumentsAndTheScript)
{
    const SizeCase& c = GetParam();
    // The scale argument is left at makeComponent's default of 1.0, so any other expected scale
    // can only come from the script's getScaleFactor.
    auto component = makeComponent(c.script, c.width, c.height);
    EXPECT_EQ(component->getWidth(), c.expectedWidth);
    EXPECT_EQ(component->getHeight(), c.expectedHeight);
    // The canonical size is checked as well as the JUCE size: the host scales its wrapper from the
    // canonical size (see EditorHostSize).
    EXPECT_EQ(component->canonicalWidth(), static_cast<float>(c.expectedWidth));
    EXPECT_EQ(component->canonicalHeight(), static_cast<float>(c.expectedHeight));
    EXPECT_FLOAT_EQ(component->scale(), c.expectedScale);
}

// A script that answers width 0 and height 300, so cases can tell a filled-in height from a kept
// width.
constexpr const char* size0x300 = "callbacks = {getInitialWindowSize = function() return 0, 300 end}";

// Traced cases: 500×0 with the script answering 0×300 gives 500×300, because a given width is kept
// and the zero height is taken from the script; 0×0 gives 200×300, because width 0 from both
// sources falls back to 200; a full 320×240 is kept even though the script says 1×1. A scale of 0
// or −2 becomes 1. Scale is only asked for together with getInitialWindowSize: without it, or when
// it raises, the scale stays 1 even though the script answers 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitialSize,
    ::testing::Values(
        SizeCase{"GivenWidthKeptWhenScriptSaysZero", 500, 0, size0x300, 500, 300, 1.0f},
        SizeCase{"NoWidthAnywhereGives200", 0, 0, size0x300, 200, 300, 1.0f},
        SizeCase{"NegativeWidthIsNotAskedFor", -5, 100, size0x300, 200, 100, 1.0f},
        SizeCase{"ScaleFromTheScript", 0, 0,
                 "callbacks = {getInitialWindowSize = function() return 400, 300 end,"
                 " getScaleFactor = function() return 1.5 end}",
                 400, 300, 1.5f},
        SizeCase{"ZeroScaleIsOne", 0, 0,
                 "callbacks = {getInitialWindowSize = function() return 400, 300 end,"
                 " getScaleFactor = function() return 0 end}",
                 400, 300, 1.0f},
        SizeCase{"NegativeScaleIsOne", 0, 0,
                 "callbacks = {getInitialWindowSize = function() return 400, 300 end,"
                 " getScaleFactor = function() return -2 end}",
                 400, 300, 1.0f},
        SizeCase{"ScaleNotAskedWithoutInitialSize", 0, 0, "callbacks = {getScaleFactor = function() return 3 end}",
                 200, 200, 1.0f},
        SizeCase{"FailingInitialSizeKeepsSizeAndSkipsScale", 250, 0,
                 "callbacks = {getInitialWindowSize = function() error('no') end,"
                 " getScaleFactor = function() return 3 end}",
                 250, 200, 1.0f},
        SizeCase{"FullSizeGivenNeverAsks", 320, 240, "callbacks = {getInitialWindowSize = function() return 1, 1 end}",
                 320, 240, 1.0f},
        SizeCase{"StartScriptErrorLeavesComponentUsable", 0, 0, "error('broken start')", 200, 200, 1.0f}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

// The component publishes itself, its lock and an initialised flag in the Lua registry, where C
// functions working on the same state find them.
TEST(LuaComponentState, RegistryAndLockMessages)
{
    auto component = makeComponent("");
    lua_State* state = component->luaState();
    // Stored as light userdata, so `lua_touserdata` gives back the raw component pointer for
    // comparison.
    lua_getfield(state, LUA_REGISTRYINDEX, "LuaMainComponent");
    EXPECT_EQ(lua_touserdata(state, -1), component.get());
    lua_getfield(state, LUA_REGISTRYINDEX, "GlobalLuaLock");
    EXPECT_EQ(lua_touserdata(state, -1), component->lock());
    lua_getfield(state, LUA_REGISTRYINDEX, "LuaComponentInitialized");
    EXPECT_TRUE(lua_toboolean(state, -1));
    // Pops the three values pushed by the registry lookups.
    lua_pop(state, 3);
    // The start text runs with platformGUI and pluginGUI.PainterObject already bound.
    run(*component, "assert(type(platformGUI) == 'table' and type(pluginGUI.PainterObject) == 'table')");

    // A second component on the same state is not main and keeps the lock it was given.
    orv::LuaComponent child(nullptr, nullptr, nullptr, 10, 10, 1.0f, state, true, component->lock());
    // Adding a component to the same state leaves the registry's main component as the first one.
    EXPECT_EQ(orv::mainComponentOrNull(state), component.get());

    // Each braced block builds and destroys a component, once with a state but no lock and once
    // with a lock but no state; the captured text shows that both mismatches are reported, in
    // creation order.
    testing::internal::CaptureStderr();
    { orv::LuaComponent noLock(nullptr, nullptr, nullptr, 10, 10, 1.0f, state, false, nullptr); }
    { orv::LuaComponent extraLock(nullptr, nullptr, nullptr, 10, 10, 1.0f, nullptr, false, component->lock()); }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n"
              "ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided.\n");
}

// Runs twice: a plain destruction has to call callbacks.willClose once, while a destruction with a
// mouse-up callback still pending must not call it.
TEST(LuaComponentState, WillCloseRunsAtDestructionUnlessDeferred)
{
    // Declared outside the loop because its address goes into Lua as an upvalue, not as a lambda
    // capture.
    int marker = 0;
    for (const bool deferred : {false, true}) {
        SCOPED_TRACE(deferred ? "deferred" : "plain");
        // This first willClose is replaced by one that calls `record` before the component is
        // destroyed.
        auto component = makeComponent("callbacks = {willClose = function() platformGUI.closed = true end}");
        lua_State* state = component->luaState();
        // The state closes with the component: observe through a C function that records the call.
        lua_pushlightuserdata(state, &marker);
        // A lambda without captures converts to a `lua_CFunction`; the counter's address reaches
        // it as upvalue 1.
        lua_pushcclosure(
            state,
            [](lua_State* s) {
                ++*static_cast<int*>(lua_touserdata(s, lua_upvalueindex(1)));
                return 0;
            },
            1);
        lua_setglobal(state, "record");
        run(*component, "callbacks.willClose = function() record() end");
        // Reset on each pass, so the second pass does not see the first pass's count.
        marker = 0;
        if (deferred)
            component->deferUntilMouseUp([](void*) {}, nullptr);
        // Destroys the component and, with it, its Lua state, which is why the call is observed
        // through a C counter rather than a Lua global.
        component.reset();
        EXPECT_EQ(marker, deferred ? 0 : 1);
    }

    testing::internal::CaptureStdout();
    // With level 0, `error` adds no position. The printed line has the prefix shown here and,
    // unlike the other callback errors, no trailing newline.
    makeComponent("callbacks = {willClose = function() error('bye', 0) end}").reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error calling callbacks.willClose: bye");
}

// Every global read raises, so this passes only if painting, mouse handling, the timer and the
// destructor all look up their callbacks inside protected calls.
TEST(LuaComponentState, LookupsInDestructorsNeverRaise)
{
    // A globals table whose every read raises: the callback lookups of paint, events and the
    // destructor must stay inside protected calls.
    auto component = makeComponent("setmetatable(_G, {__index = function() error('poisoned') end})");
    // Output is captured only to keep the printed errors out of the test log; its text is
    // discarded.
    testing::internal::CaptureStdout();
    juce::Image image = component->createComponentSnapshot(component->getLocalBounds());
    component->mouseDown(mouseEvent(*component, {5, 5}, juce::ModifierKeys::leftButtonModifier));
    // 1000 ms past the last tick would normally allow calls, but the lookup of onTimer fails, so
    // none are counted.
    EXPECT_EQ(component->scriptTimerTick(component->lastTimerTick() + 1000.0), 0);
    component.reset();
    testing::internal::GetCapturedStdout();
    // Reaching this point without Lua panicking is the whole check.
    SUCCEED();
}

// ---- callbacks and their errors ----

TEST(LuaComponentCallbacks, CurrentComponentIsSetDuringACallbackAndRestored)
{
    // The script compares the current component reference with the main one while the callback
    // runs.
    auto component = makeComponent(
        "callbacks = {onMouseMove = function() seen = (platformGUI.getComponentRef() == platformGUI.getMainComponentRef()) end}");
    lua_State* state = component->luaState();
    // Sets the current-component entry to null first, so restoring it can be told apart from
    // leaving it at the main component.
    lua_pushlightuserdata(state, nullptr);
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    component->mouseMove(mouseEvent(*component, {1, 2}, {}));
    EXPECT_EQ(global(*component, "seen"), "true");
    lua_getfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    // After the event the entry is back to the null the test stored, not left at the component.
    EXPECT_EQ(lua_touserdata(state, -1), nullptr);
    lua_pop(state, 1);
}

// One callback that raises, how to provoke it, and whether its error text reaches stdout.
struct ErrorCase {
    const char* name;
    const char* callback;
    // Drives the component so that the failing callback runs.
    std::function<void(orv::LuaComponent&)> trigger;
    // True when the error text is printed; false when the error is dropped silently.
    bool printed;
    friend void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }
};

class CallbackErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CallbackErrors, AreCaughtAndPrintedOrDropped)
{
    const ErrorCase& c = GetParam();
    // For "onPaint" the script becomes `callbacks = {onPaint = function() error('boom onPaint', 0)
    // end}`; level 0 leaves out position information, so the printed line is exactly "boom
    // onPaint" followed by a newline.
    auto component = makeComponent(std::string("callbacks = {") + c.callback +
                                   " = function() error('boom " + c.callback + "', 0) end}");
    testing::internal::CaptureStdout();
    c.trigger(*component);
    const std::string out = testing::internal::GetCapturedStdout();
    if (c.printed)
        EXPECT_EQ(out, std::string("boom ") + c.callback + "\n");
    else
        EXPECT_EQ(out, "");
    // The component carries on: its state is still usable.
    run(*component, "x = 1");
}

// Errors from paint, mouse, wheel, key, modifier and timer callbacks are printed; errors from
// focus gain and from the resize callback are dropped. A failing key callback leaves the key
// unused, and a failing timer callback still counts as one call.
INSTANTIATE_TEST_SUITE_P(
    Cases, CallbackErrors,
    ::testing::Values(
        ErrorCase{"Paint", "onPaint",
                  [](orv::LuaComponent& c) { c.createComponentSnapshot(c.getLocalBounds()); }, true},
        ErrorCase{"MouseDown", "onMouseDown",
                  [](orv::LuaComponent& c) {
                      c.mouseDown(mouseEvent(c, {1, 1}, juce::ModifierKeys::leftButtonModifier));
                  },
                  true},
        ErrorCase{"MouseWheel", "onMouseWheel",
                  [](orv::LuaComponent& c) { c.mouseWheelMove(mouseEvent(c, {1, 1}, {}), {}); }, true},
        ErrorCase{"Key", "onKeyPressed",
                  [](orv::LuaComponent& c) { EXPECT_FALSE(c.keyPressed(juce::KeyPress('a', 0, 'a'))); }, true},
        ErrorCase{"ModifierKeys", "onModKeyPressed",
                  [](orv::LuaComponent& c) { c.modifierKeysChanged(juce::ModifierKeys::shiftModifier); }, true},
        ErrorCase{"Timer", "onTimer",
                  [](orv::LuaComponent& c) {
                      // One full interval after the last tick makes the timer due exactly once.
                      EXPECT_EQ(c.scriptTimerTick(c.lastTimerTick() + c.timerInterval()), 1);
                  },
                  true},
        ErrorCase{"Focus", "onFocusGained",
                  [](orv::LuaComponent& c) { c.focusGained(juce::Component::focusChangedDirectly); }, false},
        ErrorCase{"Resize", "windowSizeChanged", [](orv::LuaComponent& c) { c.setSize(111, 77); }, false}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(LuaComponentCallbacks, PaintDrawsTheListAndNothingOnErrors)
{
    // Renders at scale 1.0 and samples the centre of the 100×100 component.
    const auto centre = [](orv::LuaComponent& component) {
        juce::Image image = component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
        return image.getPixelAt(50, 50);
    };
    // In each list here, `n` equals the number of entries after it. The check only needs the
    // centre to take the colour made from the last four values.
    auto drawing = makeComponent("callbacks = {onPaint = function(x, y, w, h)"
                                 " return {n = 9, 250, 0, 0, w, h, 10, 200, 30, 255} end}",
                                 100, 100);
    EXPECT_EQ(centre(*drawing), juce::Colour(10, 200, 30));

    struct Bad {
        const char* script;
        const char* printed;
    };
    // Each bad result must leave the centre fully transparent and print the given text: a raised
    // error is printed as is, a non-table result is named by its Lua type, and an entry whose
    // operand has the wrong type reports that type.
    const Bad bad[] = {
        {"callbacks = {onPaint = function() error('paint failed', 0) end}", "paint failed\n"},
        {"callbacks = {onPaint = function() return 42 end}",
         "Error executing the drawing operations: the drawing operations must be a table, got number\n"},
        {"callbacks = {onPaint = function() return {n = 4, 500, 7, 0, 0} end}",
         "Error executing the drawing operations: expect userdata, got number\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.script);
        auto component = makeComponent(b.script, 100, 100);
        testing::internal::CaptureStdout();
        EXPECT_EQ(centre(*component).getAlpha(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), b.printed);
    }
}

TEST(LuaComponentCallbacks, UnknownDrawingOperationEndsTheList)
{
    // The unknown code comes first. Once it is reported, the entries after it are not run, so
    // nothing reaches the centre.
    auto component = makeComponent("callbacks = {onPaint = function()"
                                   " return {n = 10, 999, 250, 0, 0, 100, 100, 255, 0, 0, 255} end}",
                                   100, 100);
    testing::internal::CaptureStderr();
    const juce::Image image = component->createComponentSnapshot(component->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNKNOWN GC OPERATION: 999\n");
    EXPECT_EQ(image.getPixelAt(50, 50).getAlpha(), 0);
    // The packed value is read with alpha in its lowest byte: 0xFF000080 becomes ARGB 0x80FF0000,
    // which is red 0xFF and alpha 0x80.
    EXPECT_EQ(orv::packedColour(0xFF000080u).getARGB(), juce::Colour(0x80FF0000u).getARGB());
}

// ---- script timer ----

struct TimerCase {
    const char* name;
    // Time in ms past the moment one interval has elapsed; negative means not yet due.
    double late; // ms after the due time
    // onTimer calls expected from this single tick.
    int calls;
    // Elapsed time still owed after the tick, checked only when calls were made.
    double remainder;
    friend void PrintTo(const TimerCase& c, std::ostream* out) { *out << c.name; }
};

class ScriptTimer : public ::testing::TestWithParam<TimerCase> {};

TEST_P(ScriptTimer, PacesOnTimerCalls)
{
    const TimerCase& c = GetParam();
    auto component = makeComponent("count = 0 callbacks = {onTimer = function() count = count + 1 end}");
    const double interval = component->timerInterval();
    // The default interval is 1000/30 ms, so a timer left alone runs 30 times a second.
    EXPECT_DOUBLE_EQ(interval, 33.333333333333336);
    const double now = component->lastTimerTick() + interval + c.late;
    EXPECT_EQ(component->scriptTimerTick(now), c.calls);
    EXPECT_EQ(global(*component, "count"), std::to_string(c.calls));
    // The remainder and the tick time are only compared when the tick made calls.
    if (c.calls > 0) {
        EXPECT_NEAR(component->timerRemainder(), c.remainder, 1e-6);
        EXPECT_EQ(component->lastTimerTick(), now);
    }
}

// Traced with interval I = 33.333 ms: 20 ms late leaves 53.33 ms, which is one call with 20 ms
// remaining; 100 ms late is exactly 4I, so 4 calls and nothing left; 500 ms late is 16I, but one
// tick makes at most 4 calls, so 533.33 − 133.33 = 400 ms remains.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptTimer,
                         ::testing::Values(TimerCase{"NotYetDue", -1.0, 0, 0.0},
                                           TimerCase{"OnTime", 0.0, 1, 0.0},
                                           TimerCase{"TwentyLate", 20.0, 1, 20.0},
                                           TimerCase{"HundredLate", 100.0, 4, 0.0},
                                           TimerCase{"FiveHundredLate", 500.0, 4, 400.0}),
                         [](const ::testing::TestParamInfo<TimerCase>& info) { return std::string(info.param.name); });

TEST(ScriptTimerSchedule, DebtIsPaidOffFourCallsATime)
{
    auto component = makeComponent("count = 0 callbacks = {onTimer = function() count = count + 1 end}");
    const double interval = component->timerInterval();
    double now = component->lastTimerTick() + interval + 500.0;
    // 4 calls leave 400 ms owed, as in FiveHundredLate.
    EXPECT_EQ(component->scriptTimerTick(now), 4);
    // 400 ms still owed: the next ticks, 10 ms apart, keep making 4 calls until it is paid.
    now += 10.0;
    EXPECT_EQ(component->scriptTimerTick(now), 4);
    // 400 owed + 10 elapsed = 410 ms; 4 more calls take 133.33, leaving about 276.67.
    EXPECT_NEAR(component->timerRemainder(), 410.0 - 4 * interval, 1e-6);
}

TEST(ScriptTimerSchedule, MissingCallbackStillAdvancesAndIntervalZeroStops)
{
    auto component = makeComponent("");
    const double now = component->lastTimerTick() + 1000.0;
    // With no onTimer the tick counts nothing but still moves the last tick time forward.
    EXPECT_EQ(component->scriptTimerTick(now), 0);
    EXPECT_EQ(component->lastTimerTick(), now);

    auto stopped = makeComponent("count = 0 callbacks = {onTimer = function() count = count + 1 end}"
                                 " platformGUI.setTimerInterval(0)");
    EXPECT_EQ(stopped->scriptTimerTick(stopped->lastTimerTick() + 1000.0), 0);
    run(*stopped, "platformGUI.setTimerInterval(0.5)");
    // setTimerInterval takes seconds: 0.5 becomes 500 ms.
    EXPECT_DOUBLE_EQ(stopped->timerInterval(), 500.0);
}

TEST(ScriptTimerSchedule, NoCallsWhileAModalDialogRuns)
{
    auto component = makeComponent("count = 0 callbacks = {onTimer = function() count = count + 1 end}");
    juce::Component dialog;
    // While a modal dialog is registered, ticks make no calls even when time is owed.
    component->setRunningModalDialog(&dialog);
    EXPECT_EQ(component->scriptTimerTick(component->lastTimerTick() + 1000.0), 0);
    component->setRunningModalDialog(nullptr);
    // 1000 ms is 30 intervals, but the cap allows only 4 calls in one tick.
    EXPECT_EQ(component->scriptTimerTick(component->lastTimerTick() + 1000.0), 4);
}

// ---- component references ----

TEST(ComponentReferences, DeletedAndForeignReferencesAreRefused)
{
    auto main = makeComponent("");
    lua_State* state = main->luaState();
    // A second component on the main component's state, given the main lock as the constructor
    // requires.
    auto child = std::make_unique<orv::LuaComponent>(nullptr, nullptr, nullptr, 10, 10, 1.0f, state, true, main->lock());
    child->setSize(40, 30);
    // A component reference in Lua is the component's address as light userdata.
    lua_pushlightuserdata(state, child.get());
    lua_setglobal(state, "child");
    run(*main, "w, h = platformGUI.getWindowSize(child)");
    EXPECT_EQ(global(*main, "w"), "40");
    // A nil reference means the main component, which has makeComponent's default width of 300.
    run(*main, "w, h = platformGUI.getWindowSize(nil)");
    EXPECT_EQ(global(*main, "w"), "300");

    // Once the child is destroyed, its old pointer is recognised as a deleted component instead of
    // being used.
    child.reset();
    EXPECT_THAT(failure(*main, "platformGUI.getWindowSize(child)"), ::testing::EndsWith("Trying to use component reference for a deleted object (cleanup bug in Lua)"));
    // The address of an unrelated int and a full userdata made by `newproxy` are both refused as
    // non-components.
    int unrelated = 0;
    lua_pushlightuserdata(state, &unrelated);
    lua_setglobal(state, "stranger");
    EXPECT_THAT(failure(*main, "platformGUI.getWindowSize(stranger)"), ::testing::EndsWith("Expected component at argument 1."));
    EXPECT_THAT(failure(*main, "platformGUI.getWindowSize(newproxy())"), ::testing::EndsWith("Expected component at argument 1."));
}

TEST(ComponentReferences, StateWithoutGuiRaises)
{
    auto main = makeComponent("");
    lua_State* state = main->luaState();
    // Clears both the current and the main component entries, which leaves the state with no
    // component to resolve to.
    lua_pushlightuserdata(state, nullptr);
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    lua_pushlightuserdata(state, nullptr);
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaMainComponent");
    EXPECT_THAT(failure(*main, "platformGUI.getScaling()"), ::testing::EndsWith("No GUI is associated to this Lua state."));
    // mainComponentOrNull reads the same entry, so it also answers null even though the component
    // object still exists.
    EXPECT_EQ(orv::mainComponentOrNull(state), nullptr);
}

// ---- input events ----

TEST(MouseEvents, ButtonsPositionsAndModifiers)
{
    // Each callback adds one entry to `log`, so every step's expected text shows which callbacks
    // ran and with what arguments.
    auto component = makeComponent("log = '' local function add(s) log = log .. s .. ';' end callbacks = {"
                                   " onMouseDown = function(x, y, b, c) add('down ' .. x .. ',' .. y .. ' ' .. b .. ' ' .. c) end,"
                                   " onMouseUp = function(x, y, b) add('up ' .. b) end,"
                                   " onMouseDrag = function(x, y) add('drag ' .. x .. ',' .. y) end,"
                                   " onMouseMove = function(x, y, s, c, a, cmd) add('move ' .. tostring(s) .. tostring(c == cmd)) end,"
                                   " onMouseWheel = function(x, y, dx, dy, f) add('wheel ' .. dy .. ' ' .. tostring(f)) end}");
    using M = juce::ModifierKeys;
    // One input step: its name for the trace, the events it sends, and the exact log it must
    // produce.
    struct Step {
        const char* name;
        std::function<void(orv::LuaComponent&)> act;
        const char* logged;
    };
    // Left is reported as button 1 and right as 2, and mouseEvent's fourth argument comes out as
    // the script's fourth value. A middle button reaches neither callback, and a drag whose last
    // flag is false logs nothing. The wheel delta is scaled: 0.5 × wheelFactor 128 = 64.
    const Step steps[] = {
        {"left press", [](auto& c) { c.mouseDown(mouseEvent(c, {10.0f, 20.0f}, M::leftButtonModifier, 2)); },
         "down 10,20 1 2;"},
        {"right press", [](auto& c) { c.mouseDown(mouseEvent(c, {1, 2}, M::rightButtonModifier)); }, "down 1,2 2 1;"},
        {"middle press and release",
         [](auto& c) {
             c.mouseDown(mouseEvent(c, {1, 2}, M::middleButtonModifier));
             c.mouseUp(mouseEvent(c, {1, 2}, M::middleButtonModifier));
         },
         ""},
        {"right release", [](auto& c) { c.mouseUp(mouseEvent(c, {1, 2}, M::rightButtonModifier)); }, "up 2;"},
        {"drag below the threshold",
         [](auto& c) { c.mouseDrag(mouseEvent(c, {3, 3}, M::leftButtonModifier, 1, false)); }, ""},
        {"drag", [](auto& c) { c.mouseDrag(mouseEvent(c, {30, 40}, M::leftButtonModifier, 1, true)); },
         "drag 30,40;"},
        {"move", [](auto& c) { c.mouseMove(mouseEvent(c, {3, 3}, {})); }, "move falsetrue;"},
        {"wheel",
         [](auto& c) {
             juce::MouseWheelDetails wheel{};
             wheel.deltaY = 0.5f;
             c.mouseWheelMove(mouseEvent(c, {3, 3}, {}), wheel);
         },
         "wheel 64 false;"},
    };
    // Wheel deltas are multiplied by this factor before they reach the script.
    EXPECT_EQ(component->wheelFactor(), 128.0f);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Clears the log so each step is compared alone.
        run(*component, "log = ''");
        step.act(*component);
        EXPECT_EQ(global(*component, "log"), step.logged);
        // The event pointer is only set while a handler runs and has to be null again afterwards.
        EXPECT_EQ(component->currentMouseEvent(), nullptr);
    }
}

// Counts the drags and mouse-ups passed to it as a drag delegate.
struct RecordingListener : juce::MouseListener {
    void mouseDrag(const juce::MouseEvent&) override { ++drags; }
    void mouseUp(const juce::MouseEvent&) override { ++ups; }
    int drags = 0, ups = 0;
};

// While a delegate is set, drags go only to it. The next mouse-up reaches both the delegate and
// the script, and then clears the delegate, so later drags reach the script again.
TEST(MouseEvents, DragDelegateTakesDragsAndTheNextMouseUp)
{
    auto component = makeComponent("log = '' callbacks = {onMouseDrag = function() log = log .. 'drag;' end,"
                                   " onMouseUp = function() log = log .. 'up;' end}");
    RecordingListener delegate;
    component->setDragDelegate(&delegate);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    component->mouseDrag(mouseEvent(*component, {5, 5}, left, 1, true));
    component->mouseUp(mouseEvent(*component, {5, 5}, left));
    EXPECT_EQ(delegate.drags, 1);
    EXPECT_EQ(delegate.ups, 1);
    EXPECT_EQ(global(*component, "log"), "up;");
    EXPECT_EQ(component->dragDelegate(), nullptr);
    component->mouseDrag(mouseEvent(*component, {6, 6}, left, 1, true));
    EXPECT_EQ(global(*component, "log"), "up;drag;");
}

// The deferred callback is not dropped after it runs: two mouse-ups run it twice, and onMouseUp
// still runs each time.
TEST(MouseEvents, DeferredCallbackRunsAfterEveryMouseUp)
{
    auto component = makeComponent("callbacks = {onMouseUp = function() ups = (ups or 0) + 1 end}");
    int runs = 0;
    component->deferUntilMouseUp([](void* counter) { ++*static_cast<int*>(counter); }, &runs);
    for (int i = 0; i < 2; ++i)
        component->mouseUp(mouseEvent(*component, {1, 1}, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(global(*component, "ups"), "2");
}

TEST(MouseEvents, UnboundedDragEndsInsideTheComponent)
{
    // The area runs from 300 to 400 in x and from 100 to 150 in y.
    const juce::Rectangle<int> bounds(300, 100, 100, 50);
    struct Case {
        juce::Point<int> pointer, warp, expected;
    };
    // The pointer plus the warp offset is clamped to the area inset by 4 pixels: 500 + 10 = 510
    // becomes 396, 200 becomes 304, y 0 + 5 = 5 becomes 104, and 353,129 already lies inside, so
    // it is unchanged.
    const Case cases[] = {
        {{500, 120}, {10, 0}, {396, 120}},
        {{200, 120}, {0, 0}, {304, 120}},
        {{350, 0}, {0, 5}, {350, 104}},
        {{350, 125}, {3, 4}, {353, 129}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::unboundedDragEndPosition(c.pointer, c.warp, bounds), c.expected)
            << c.pointer.toString() << " + " << c.warp.toString();
    // A component narrower than 8 pixels pins the pointer 4 pixels in.
    EXPECT_EQ(orv::unboundedDragEndPosition({0, 0}, {0, 0}, {10, 10, 4, 4}), juce::Point<int>(14, 14));

    auto component = makeComponent("");
    // Started outside a mouse callback, it does nothing; the warp offset keeps its (−1, −1) value
    // and offsetWarp changes nothing either.
    component->startUnboundedDrag(); // outside a mouse callback: nothing
    EXPECT_FALSE(component->unboundedDragActive());
    EXPECT_EQ(component->warpOffset(), juce::Point<int>(-1, -1));
    component->offsetWarp(5, 5);
    EXPECT_EQ(component->warpOffset(), juce::Point<int>(-1, -1));
}

struct KeyCase {
    const char* name;
    juce::KeyPress key;
    // Six fields joined by '|'; nil appears where there is no character or no name.
    const char* logged; // character|name|shift|ctrl|alt|command
    friend void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }
};

class KeyNames : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyNames, ReachTheScript)
{
    const KeyCase& c = GetParam();
    // The script records every argument and marks the key as used only when its name is "return".
    auto component = makeComponent("callbacks = {onKeyPressed = function(ch, name, s, c, a, cmd)"
                                   " log = tostring(ch) .. '|' .. tostring(name) .. '|' .. tostring(s) .. '|' .."
                                   " tostring(c) .. '|' .. tostring(a) .. '|' .. tostring(cmd) return name == 'return' end}");
    const bool used = component->keyPressed(c.key);
    EXPECT_EQ(global(*component, "log"), c.logged);
    // keyPressed returns the script's answer, so only the cases named return count as used.
    EXPECT_EQ(used, std::string(c.logged).find("|return|") != std::string::npos);
}

using MK = juce::ModifierKeys;
using KP = juce::KeyPress;
// The character comes from the key's text character and the name from its key code: 'A' typed as
// 'a' logs "a|A", and a zero text character gives nil. Ctrl also sets the command flag. A code of
// 0x1234, with no name and above 255, gives a nil name.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyNames,
    ::testing::Values(KeyCase{"LetterA", KP('A', 0, 'a'), "a|A|false|false|false|false"},
                      KeyCase{"F5", KP(KP::F5Key, 0, 0), "nil|F5|false|false|false|false"},
                      KeyCase{"CtrlReturn", KP(KP::returnKey, MK::ctrlModifier, 0), "nil|return|false|true|false|true"},
                      KeyCase{"ShiftAltDelete", KP(KP::deleteKey, MK::shiftModifier | MK::altModifier, 0),
                              "nil|delete|true|false|true|false"},
                      KeyCase{"NumberPadDelete", KP(KP::numberPadDelete, 0, 0), "nil|numberPadDelete|false|false|false|false"},
                      KeyCase{"NumberPad7", KP(KP::numberPad7, 0, '7'), "7|numberPad7|false|false|false|false"},
                      KeyCase{"Space", KP(KP::spaceKey, 0, ' '), " |space|false|false|false|false"},
                      KeyCase{"UnnamedHighCode", KP(0x1234, 0, 0), "nil|nil|false|false|false|false"},
                      KeyCase{"PageDown", KP(KP::pageDownKey, 0, 0), "nil|pageDown|false|false|false|false"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(KeyEvents, MissingCallbackLeavesTheKeyUnused)
{
    auto component = makeComponent("");
    // With no onKeyPressed callback, the key is reported as unused.
    EXPECT_FALSE(component->keyPressed(KP('a', 0, 'a')));
}

TEST(VstKeys, MapToJuceKeyCodes)
{
    using namespace vst2;
    struct Case {
        int virt;
        int code;
    };
    // VST Enter and Return both map to JUCE's return key; a virtual key of 0, Shift or Help maps
    // to 0, which means no key code.
    const Case cases[] = {
        {VKEY_BACK, KP::backspaceKey},     {VKEY_TAB, KP::tabKey},          {VKEY_RETURN, KP::returnKey},
        {VKEY_ENTER, KP::returnKey},       {VKEY_ESCAPE, KP::escapeKey},    {VKEY_SPACE, KP::spaceKey},
        {VKEY_END, KP::endKey},            {VKEY_HOME, KP::homeKey},        {VKEY_LEFT, KP::leftKey},
        {VKEY_UP, KP::upKey},              {VKEY_RIGHT, KP::rightKey},      {VKEY_DOWN, KP::downKey},
        {VKEY_PAGEUP, KP::pageUpKey},      {VKEY_PAGEDOWN, KP::pageDownKey}, {VKEY_INSERT, KP::insertKey},
        {VKEY_DELETE, KP::deleteKey},      {VKEY_NUMPAD0, KP::numberPad0},  {VKEY_NUMPAD9, KP::numberPad9},
        {VKEY_MULTIPLY, KP::numberPadMultiply}, {VKEY_ADD, KP::numberPadAdd}, {VKEY_SEPARATOR, KP::numberPadSeparator},
        {VKEY_SUBTRACT, KP::numberPadSubtract}, {VKEY_DECIMAL, KP::numberPadDecimalPoint},
        {VKEY_DIVIDE, KP::numberPadDivide}, {VKEY_F1, KP::F1Key},           {VKEY_F12, KP::F12Key},
        {0, 0},                            {VKEY_SHIFT, 0},                 {VKEY_HELP, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::keyCodeOfVstKey(c.virt), c.code) << "virtual key " << c.virt;

    auto component = makeComponent("");
    // The first field is the character and the second the virtual key, as the host tests' Enter
    // record shows.
    VstKeyCode key{'a', 0, 0};
    // This component was never put on the desktop; without a window the key press is refused, and
    // a null record is refused too.
    EXPECT_FALSE(component->handleVstKeyPress(&key)) << "no window";
    EXPECT_FALSE(component->handleVstKeyPress(nullptr));
}

// ---- the editor host ----

struct HostCase {
    const char* name;
    int width, height;
    float scale;
    const char* script;
    int expectedWidth, expectedHeight;
    friend void PrintTo(const HostCase& c, std::ostream* out) { *out << c.name; }
};

class EditorHostSize : public ::testing::TestWithParam<HostCase> {};

// The host runs "require 'app'": the script comes in through package.preload.
TEST_P(EditorHostSize, WrapperFollowsCanonicalSizeTimesScale)
{
    const HostCase& c = GetParam();
    // The host runs `require 'app'`, so placing the script in package.preload makes it the app
    // module.
    const std::string prologue = std::string("package.preload.app = function() ") + c.script + " end";
    OrvGUIImp* host =
        createGuiImp(nullptr, prologue.c_str(), nullptr, nullptr, c.width, c.height, c.scale, 1, nullptr);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->wrapper()->getWidth(), c.expectedWidth);
    EXPECT_EQ(host->wrapper()->getHeight(), c.expectedHeight);
    EXPECT_TRUE(host->wrapper()->isOnDesktop());
    destroyGuiImp(host);
}

// The wrapper is canonical size × scale: 400×300 at 1.5 gives 600×450. With no size given, the
// script's 320×200 and factor 2 give 640×400, even though 1.0 was passed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditorHostSize,
    ::testing::Values(HostCase{"FixedSizeScaled", 400, 300, 1.5f, "", 600, 450},
                      HostCase{"ScriptSize", 0, 0, 1.0f,
                               "callbacks = {getInitialWindowSize = function() return 320, 200 end,"
                               " getScaleFactor = function() return 2 end}",
                               640, 400}),
    [](const ::testing::TestParamInfo<HostCase>& info) { return std::string(info.param.name); });

TEST(EditorHost, FollowsScaleAndSizeChangesOfItsComponent)
{
    OrvGUIImp* host = createGuiImp(nullptr, "package.preload.app = function() callbacks = {} end", nullptr, nullptr,
                                   400, 300, 1.0f, 1, nullptr);
    orv::LuaComponent* component = host->mainComponent();
    // The wrapper follows scale changes at once: 400×300 at 2 gives 800×600; 500×400 at 1.5 gives
    // 750×600.
    component->setScale(2.0f);
    EXPECT_EQ(host->wrapper()->getBounds().getWidth(), 800);
    EXPECT_EQ(host->wrapper()->getHeight(), 600);
    component->setScale(1.5f);
    component->setSize(500, 400);
    EXPECT_EQ(host->wrapper()->getWidth(), 750);
    EXPECT_EQ(host->wrapper()->getHeight(), 600);
    // Scripts rescale through platformGUI too.
    ASSERT_EQ(luaL_dostring(host->luaState(), "platformGUI.setScaling(1)"), 0);
    EXPECT_EQ(host->wrapper()->getWidth(), 500);

    // Detaching hides the wrapper and takes it off the desktop; showing it again with no parent
    // brings it back on the same Lua state.
    host->detachFromParent();
    EXPECT_FALSE(host->wrapper()->isVisible());
    EXPECT_FALSE(host->wrapper()->isOnDesktop());
    host->showInParent(nullptr);
    EXPECT_TRUE(host->wrapper()->isVisible());
    // The same scripts still run after the window came back.
    EXPECT_EQ(getGuiLuaState(host), component->luaState());
    destroyGuiImp(host);
}

TEST(EditorHost, TopLevelWindowIsCentredInTheUserArea)
{
    // The window is centred in the area but kept at least 20 pixels in: (1920 − 600)/2 = 660,
    // while (610 − 600)/2 = 5 and (300 − 400)/2 < 0 both become 20.
    EXPECT_EQ(OrvGUIImp::topLevelPosition({0, 0, 1920, 1040}, 600, 400).x, 660);
    EXPECT_EQ(OrvGUIImp::topLevelPosition({0, 0, 610, 1040}, 600, 400).x, 20);
    EXPECT_EQ(OrvGUIImp::topLevelPosition({0, 0, 610, 300}, 600, 400).y, 20);
}

TEST(EditorHost, LiveCountAndDeferredDestruction)
{
    const int before = liveGuiImpCount();
    OrvGUIImp* host = createGuiImp(nullptr, "package.preload.app = function() end", nullptr, nullptr, 100, 100, 1.0f,
                                   1, nullptr);
    EXPECT_EQ(liveGuiImpCount(), before + 1);
    juce::Component dialog;
    // A registered modal dialog makes destroyGuiImp wait; the count only drops on the next
    // mouse-up.
    host->mainComponent()->setRunningModalDialog(&dialog);
    destroyGuiImp(host); // deferred until the next mouse-up
    EXPECT_EQ(liveGuiImpCount(), before + 1);
    host->mainComponent()->mouseUp(
        mouseEvent(*host->mainComponent(), {1, 1}, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(liveGuiImpCount(), before);
    // Called once the last deferred host is gone.
    finishGuiShutdown();
}

// ---- painter objects ----

class SquarePainter : public orv::ui::PainterObject {
public:
    // Always asks to be repainted; Paint fills a 10×10 red square at the given origin.
    bool NeedsUpdate() override { return true; }
    void Paint(int x, int y, juce::Graphics& g) override
    {
        g.setColour(juce::Colours::red);
        g.fillRect(x, y, 10, 10);
    }
    virtual ~SquarePainter() = default;
};

TEST(PainterObjects, ClassCheckAndPaintingAtAPosition)
{
    // `painter` is read when onPaint runs, so the global set later in this test is the one drawn,
    // at offset 20,30.
    auto component = makeComponent("callbacks = {onPaint = function() return {n = 4, 500, painter, 20, 30} end}", 100,
                                   100);
    lua_State* state = component->luaState();
    // PainterObject can be checked against from Lua but cannot be built from Lua.
    EXPECT_NE(failure(*component, "pluginGUI.PainterObject()"), "(no error)") << "no constructor";

    SquarePainter painter;
    const LuaIntf::LuaRef pluginGui = LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "pluginGUI").table();
    // Registered as derived from PainterObject, so code that expects a PainterObject accepts a
    // SquarePainter.
    LuaIntf::ClassBinding<SquarePainter>::bindDerived<orv::ui::PainterObject>(state, pluginGui, "SquarePainter");
    LuaIntf::pushObjectPointer(state, &painter, LuaIntf::classKeysOf<SquarePainter>().classKey);
    lua_setglobal(state, "painter");
    run(*component, "assert(painter:NeedsUpdate() == true)");
    // Calling the method with a number in place of the object fails the class check.
    EXPECT_THAT(failure(*component, "painter.NeedsUpdate(3)"), ::testing::EndsWith("expect userdata, got number"));

    const juce::Image image = component->createComponentSnapshot(component->getLocalBounds(), true, 1.0f);
    // The square covers x 20–29 and y 30–39: 25,35 is inside it, while 15,35 and 25,45 lie
    // outside.
    EXPECT_EQ(image.getPixelAt(25, 35), juce::Colour(juce::Colours::red));
    EXPECT_EQ(image.getPixelAt(15, 35).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(25, 45).getAlpha(), 0);
}

// ---- button style ----

TEST(ButtonStyle, TextAreaAndFace)
{
    // At 60×20 and height 12 the text area is 7,4 46×14; with both flags set it is 4,4 52×14. At 8
    // pixels wide it is empty.
    EXPECT_EQ(ButtonStyle::textArea(60, 20, 12.0f, false, false), juce::Rectangle<int>(7, 4, 46, 14));
    EXPECT_EQ(ButtonStyle::textArea(60, 20, 12.0f, true, true), juce::Rectangle<int>(4, 4, 52, 14));
    EXPECT_TRUE(ButtonStyle::textArea(8, 20, 12.0f, false, false).isEmpty());

    const juce::Colour base(0xff336699);
    // With the third argument false, the face has half the alpha it has with that argument true.
    EXPECT_NEAR(ButtonStyle::faceColour(base, false, false, false, false).getFloatAlpha(),
                0.5f * ButtonStyle::faceColour(base, false, true, false, false).getFloatAlpha(), 0.005f);
    // The fourth and fifth arguments both true make the colour contrast by 0.2; the fourth alone
    // makes it contrast by 0.05.
    EXPECT_EQ(ButtonStyle::faceColour(base, false, true, true, true),
              ButtonStyle::faceColour(base, false, true, false, false).contrasting(0.2f));
    EXPECT_EQ(ButtonStyle::faceColour(base, false, true, true, false),
              ButtonStyle::faceColour(base, false, true, false, false).contrasting(0.05f));

    ButtonStyle style;
    juce::TextButton button("Setup");
    // The font height stays at 12 whatever the button's height, here 40.
    EXPECT_EQ(style.getTextButtonFont(button, 40).getHeight(), 12.0f);
    button.setLookAndFeel(&style);
    button.setBounds(0, 0, 1, 1);
    juce::Image image(juce::Image::ARGB, 4, 4, true);
    juce::Graphics g(image);
    button.paintEntireComponent(g, false);
    // A 1×1 button paints nothing into the image.
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "a 1 x 1 button draws nothing";
    // Detaches the style from the button before the test's objects are destroyed.
    button.setLookAndFeel(nullptr);
}

} // namespace

namespace {

// A key record from a VST 2 host reaches the focused component through its window.
TEST(EditorHost, HostKeysReachTheFocusedScript)
{
    OrvGUIImp* host = createGuiImp(nullptr,
                                   "package.preload.app = function() callbacks = {onKeyPressed = function(c, name)"
                                   " log = tostring(c) .. '|' .. tostring(name) return name == 'return' end} end",
                                   nullptr, nullptr, 200, 100, 1.0f, 1, nullptr);
    orv::LuaComponent* component = host->mainComponent();
    component->grabKeyboardFocus();
    // Runs the message loop so the window system has time to hand over keyboard focus.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(200);
    // The X server may refuse focus; the host is destroyed before the skip so that it is not
    // leaked.
    if (!component->hasKeyboardFocus(false)) {
        destroyGuiImp(host);
        GTEST_SKIP() << "the X server gave the window no keyboard focus";
    }
    // The Enter virtual key with no character becomes the return key, which the script marks as
    // used.
    vst2::VstKeyCode enter{0, vst2::VKEY_ENTER, 0};
    EXPECT_TRUE(OrvGUIImp::forwardToComponent(host, &enter));
    // A bare character with virtual key 0 is passed on with key code 0 and is left unused.
    vst2::VstKeyCode letter{'q', 0, 0};
    EXPECT_FALSE(OrvGUIImp::forwardToComponent(host, &letter));
    // Key code 0 is below 256: its name is the one-byte string holding it.
    lua_getglobal(host->luaState(), "log");
    // Read together with its length, because the name contains a NUL byte that would cut off a C
    // string.
    std::size_t length = 0;
    const char* log = lua_tolstring(host->luaState(), -1, &length);
    EXPECT_EQ(std::string(log, length), std::string("q|\0", 3));
    lua_pop(host->luaState(), 1);
    destroyGuiImp(host);
    // A null host is refused.
    EXPECT_FALSE(OrvGUIImp::forwardToComponent(nullptr, &enter));
}

// With nothing in the panel focused (nothing clicked yet, or a menu took the focus away), a key from
// the host's key call or from the window system still reaches the panel's script: Escape ends a
// pending MIDI learn at once. A key the focused script leaves unused goes to it only once.
TEST(EditorHost, KeysReachTheScriptWhenNothingInThePanelHasTheFocus)
{
    OrvGUIImp* host = createGuiImp(nullptr,
                                   "package.preload.app = function() calls = 0 callbacks = {onKeyPressed ="
                                   " function(c, name) calls = calls + 1 log = tostring(name)"
                                   " return name == 'escape' end} end",
                                   nullptr, nullptr, 200, 100, 1.0f, 1, nullptr);
    // Lets the window settle before all focus is cleared, so the panel starts with nothing
    // focused.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    juce::Component::unfocusAllComponents();
    ASSERT_FALSE(host->mainComponent()->hasKeyboardFocus(true));
    // Shadows the file-level `global` and reads directly from the host's state; values that are
    // not strings or numbers come back as "nil".
    const auto global = [&](const char* name) {
        lua_getglobal(host->luaState(), name);
        const std::string text = lua_tostring(host->luaState(), -1) ? lua_tostring(host->luaState(), -1) : "nil";
        lua_pop(host->luaState(), 1);
        return text;
    };

    vst2::VstKeyCode escape{0, vst2::VKEY_ESCAPE, 0};
    // With no focused component, the host's key call still reaches the panel's script and returns
    // the script's answer.
    EXPECT_TRUE(OrvGUIImp::forwardToComponent(host, &escape)) << "the host's key call";
    EXPECT_EQ(global("log"), "escape");
    // The peer is the wrapper's native window; its handleKeyPress stands in for a key event from
    // the window system.
    juce::ComponentPeer* peer = host->wrapper()->getPeer();
    ASSERT_NE(peer, nullptr);
    // What the window system's key event becomes in the window.
    EXPECT_TRUE(peer->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(peer->handleKeyPress(juce::KeyPress('x', 0, 'x')));
    EXPECT_EQ(global("log"), "x");
    // Three calls in total: the forwarded Escape, the window's Escape and the window's 'x', each
    // heard once.
    EXPECT_EQ(global("calls"), "3");

    host->mainComponent()->grabKeyboardFocus();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
    // Checked only when focus was granted: an unused key must raise the count by exactly one and
    // must not be delivered a second time through the unfocused route.
    if (host->mainComponent()->hasKeyboardFocus(false)) {
        EXPECT_FALSE(peer->handleKeyPress(juce::KeyPress('y', 0, 'y')));
        EXPECT_EQ(global("calls"), "4") << "the focused script hears an unused key once";
    }
    destroyGuiImp(host);
}

} // namespace

// platformGUI as a whole, and its window, scaling, timer, repaint and child-component functions,
// driven from scripts in-process.

#include "editor/lua_component.h"
#include "editor/temp_dialog_window.h"
#include "editor/window_functions.h"

#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using editor_test::eval;
using editor_test::mouseEvent;

// Forwards to the shared helper with a 300 × 200 default, the size later tests rely on: the
// full-editor repaint rectangle, the canonical width of 300 and the corner resizer at 280, 180.
std::unique_ptr<orv::LuaComponent> makeEditor(const std::string& script = "", int width = 300, int height = 200)
{
    return editor_test::makeEditor(script, width, height);
}



// The whole table, in its order of registration, and whether its function is built yet (the
// text-field, dialog, menu and standalone functions come with their own parts of the editor).
struct Entry {
    // The function's name as scripts see it in platformGUI.
    const char* name;
    // Marks whether the function is expected to be registered; every entry below is currently
    // true, so the built set is the whole table.
    bool built;
};
const Entry platformGuiTable[] = {
    {"redraw", true}, {"loadPNGFile", true}, {"loadPNGString", true}, {"savePNGFile", true},
    {"getCachedBitmap", true}, {"addCachedBitmap", true}, {"cropBitmap", true}, {"createBitmap", true},
    {"renderGCOnBitmap", true}, {"renderGCOnBluredBitmap", true}, {"getComponentRef", true},
    {"getMainComponentRef", true}, {"setJuceSizerEnabled", true}, {"createChildComponent", true},
    {"deleteChildComponent", true}, {"setChildComponentFrame", true}, {"setChildComponentVisibility", true},
    {"setChildComponentAlwaysOpaque", true}, {"setTextFieldFont", true}, {"setTextFieldOrigin", true},
    {"moveTextFieldCaret", true}, {"setTextFieldCaretPosition", true}, {"showTextField", true},
    {"getTextFieldOwner", true}, {"stopTextField", true}, {"cancelTextField", true},
    {"setTextFieldColors", true}, {"selectAllTextField", true}, {"saveTextFieldEditState", true},
    {"restoreTextFieldEditState", true}, {"setTextFieldReadOnly", true}, {"getTextFieldText", true},
    {"moveTextField", true}, {"setTextFieldHighlightColor", true}, {"setTextFieldCaretVisible", true},
    {"setMultiLineTextFieldFont", true}, {"setMultiLineTextFieldOrigin", true},
    {"moveMultiLineTextFieldCaret", true}, {"setMultiLineTextFieldCaretPosition", true},
    {"showMultiLineTextField", true}, {"getMultiLineTextFieldOwner", true}, {"stopMultiLineTextField", true},
    {"cancelMultiLineTextField", true}, {"setMultiLineTextFieldColors", true},
    {"setMultiLineTextFieldTextColor", true}, {"selectAllMultiLineTextField", true},
    {"saveMultiLineTextFieldEditState", true}, {"restoreMultiLineTextFieldEditState", true},
    {"setMultiLineTextFieldReadOnly", true}, {"getMultiLineTextFieldText", true},
    {"moveMultiLineTextField", true}, {"setMultiLineTextFieldScrollPosition", true},
    {"setTimerInterval", true}, {"isDebugBuild", true}, {"setWindowSize", true}, {"getWindowSize", true},
    {"getCanonicalWindowSize", true}, {"showModalDialog", true}, {"closeModalDialog", true},
    {"startDraggingWindow", true}, {"measureText", true}, {"createFont", true},
    {"enableUnboundedMouseDrag", true}, {"offsetMouseWarp", true}, {"isUnboundedMouseDragEnabled", true},
    {"forceOnTop", true}, {"setMouseCursor", true}, {"dragFile", true}, {"showFileOpenDialog", true},
    {"hasHighDPIScreen", true}, {"enableHighDPIMode", true}, {"setScaling", true}, {"getScaling", true},
    {"getCurrentMaximumScaling", true}, {"getMouseEventScreenPosition", true}, {"showYesNoBox", true},
    {"showOkCancelBox", true}, {"showContextMenu", true}, {"showAudioAndMidiSetup", true},
    {"getTextWidth", true}, {"getMultiTextWidth", true},
};

TEST(PlatformGuiTable, HoldsTheBuiltEntriesAndNothingElse)
{
    // The fixed count catches a line added to or dropped from this table, which the set comparison
    // below would miss if it only duplicated a name.
    ASSERT_EQ(std::size(platformGuiTable), 81u);
    auto editor = makeEditor();
    lua_State* state = editor->luaState();
    std::set<std::string> registered;
    lua_getglobal(state, "platformGUI");
    ASSERT_TRUE(lua_istable(state, -1));
    // A nil key starts the lua_next walk; each step leaves the key at -2 and the value at -1.
    lua_pushnil(state);
    while (lua_next(state, -2)) {
        EXPECT_TRUE(lua_isfunction(state, -1)) << lua_tostring(state, -2);
        registered.insert(lua_tostring(state, -2));
        // Pops only the value so the key stays on the stack for the next lua_next call.
        lua_pop(state, 1);
    }
    // Pops the platformGUI table, leaving the stack as it was found.
    lua_pop(state, 1);
    std::set<std::string> built;
    for (const Entry& entry : platformGuiTable)
        if (entry.built)
            built.insert(entry.name);
    // Set equality fails both for a registered function missing from the table and for a built
    // entry that was never registered.
    EXPECT_EQ(registered, built);
}

// Every built function called from a script with no arguments: a value or a Lua error, never a crash.
TEST(PlatformGuiTable, EveryBuiltEntryIsCallableFromAScript)
{
    editor_test::ignoreXErrors();
    auto editor = makeEditor();
    for (const Entry& entry : platformGuiTable) {
        if (!entry.built)
            continue;
        // The file chooser is modal: it is cancelled from the loop it runs.
        juce::MessageManager::callAsync([] { juce::ModalComponentManager::getInstance()->cancelAllModalComponents(); });
        // pcall turns a Lua error into a false first result instead of ending eval, and that first
        // result is never nil, so "true" means only that the call returned without crashing.
        const std::string result =
            eval(*editor, std::string("return pcall(platformGUI.") + entry.name + ") ~= nil");
        EXPECT_EQ(result, "true") << entry.name;
    }
    // This build reports itself as not a debug build.
    EXPECT_EQ(eval(*editor, "return platformGUI.isDebugBuild()"), "false");
}

// Installed as the editor's owner host, it records every repaint rectangle in arrival order so a
// test can compare the whole sequence at once.
struct RepaintRecorder : orv::RepaintListener {
    void repaintNotification(int x, int y, int width, int height) override
    {
        areas.push_back(juce::Rectangle<int>(x, y, width, height));
    }
    std::vector<juce::Rectangle<int>> areas;
};

TEST(WindowFunctions, RedrawRepaintsTheCoveredPixelsOrEverything)
{
    auto editor = makeEditor();
    RepaintRecorder recorder;
    editor->setOwnerHost(&recorder);
    // Covered pixels: x runs from 10 up to 15.5, rounded out to 16, and y from 20 to 25.2, rounded
    // out to 26, giving {10, 20, 6, 6}.
    eval(*editor, "platformGUI.redraw(10.5, 20.2, 5, 5)");
    // A call with one argument repaints the whole 300 × 200 editor, as does the six-argument call
    // below.
    eval(*editor, "platformGUI.redraw(10.5)");
    eval(*editor, "platformGUI.redraw(1, 2, 3, 4, nil, 6)");
    // The expected {0, 0, 1, 1} shows that no negative origin reaches the host.
    eval(*editor, "platformGUI.redraw(-0.5, 0, 1, 1)");
    const std::vector<juce::Rectangle<int>> expected = {
        {10, 20, 6, 6}, {0, 0, 300, 200}, {0, 0, 300, 200}, {0, 0, 1, 1}};
    EXPECT_EQ(recorder.areas, expected);
    // The recorder is declared after the editor, so it is destroyed first; detaching it keeps the
    // editor from holding a dangling host.
    editor->setOwnerHost(nullptr);
}

TEST(WindowFunctions, TimerIntervalFromSeconds)
{
    auto editor = makeEditor();
    // Seconds become milliseconds (0.5 gives 500, 0.02 gives 20); a negative, non-numeric or nil
    // argument gives 0.
    const std::pair<const char*, double> cases[] = {{"0.5", 500.0}, {"-1", 0.0}, {"'soon'", 0.0}, {"nil", 0.0},
                                                    {"0.02", 20.0}};
    for (const auto& [argument, milliseconds] : cases) {
        eval(*editor, std::string("platformGUI.setTimerInterval(") + argument + ")");
        // Each case overwrites the previous interval, so -1 after 0.5 shows a reset to 0 rather
        // than the 500 left behind.
        EXPECT_DOUBLE_EQ(editor->timerInterval(), milliseconds) << argument;
    }
}

TEST(WindowFunctions, ScalingAndDisplayQueries)
{
    auto editor = makeEditor();
    EXPECT_EQ(eval(*editor, "platformGUI.setScaling(1.5) return platformGUI.getScaling()"), "1.5");
    EXPECT_EQ(eval(*editor, "return platformGUI.getCanonicalWindowSize()"), "300");
    // eval's text shows only the first result, so select picks the height out of the
    // width-and-height pair.
    EXPECT_EQ(eval(*editor, "return select(2, platformGUI.getWindowSize())"), "200");
    EXPECT_EQ(eval(*editor, "return type(platformGUI.getCurrentMaximumScaling())"), "number");

    auto& desktop = juce::Desktop::getInstance();
    // The high-DPI answer is false at a global scale of 1.5 and true at 2.0.
    for (const auto& [factor, expected] : {std::pair{1.5f, "false"}, std::pair{2.0f, "true"}}) {
        desktop.setGlobalScaleFactor(factor);
        EXPECT_EQ(eval(*editor, "return platformGUI.hasHighDPIScreen()"), expected) << factor;
    }
    // Restores the process-wide scale so later tests see the default.
    desktop.setGlobalScaleFactor(1.0f);

    // 400 × 300 at (0, 100) on a 1000-pixel-high work area, 25 pixels of bar, drawn at 1.5.
    EXPECT_FLOAT_EQ(orv::maximumScaling({0, 100, 400, 300}, {0, 0, 1280, 1000}, 25, 1.5f), 4.375f);
    // The traced numbers fit this rule: from y 100 to the bottom at 1000 leaves 900, and 900 / 300
    // = 3.0, under 1280 / 400 = 3.2. Above, (900 − 25) / 300 × 1.5 = 4.375, under 3.2 × 1.5 = 4.8.
    EXPECT_FLOAT_EQ(orv::maximumScaling({0, 100, 400, 300}, {0, 0, 1280, 1000}, 0, 1.0f), 3.0f);
}

// One resize case: the dialog's bounds, already at the new size but still at the old position, the
// content size before and after, and the top-left corner expected.
struct PositionCase {
    const char* name;
    juce::Rectangle<int> dialog;
    juce::Point<int> oldContent, newContent;
    juce::Point<int> expected;
};

TEST(WindowFunctions, ResizedDialogIsCentredOnItsPlaceAndKeptOnTheDisplay)
{
    const juce::Rectangle<int> area(0, 0, 1280, 1000);
    // Content growing by 100 × 100 moves the corner up and left by 50 (300 → 250). An odd 101
    // halves to 50. At x 1000, 950 + 600 passes 1280, so x becomes 1280 − 600 = 680. A negative
    // result is clamped to 0.
    const PositionCase cases[] = {
        {"grows about its centre", {300, 300, 600, 420}, {500, 300}, {600, 400}, {250, 250}},
        {"shrinks about its centre", {300, 300, 400, 220}, {500, 300}, {400, 200}, {350, 350}},
        {"odd growth truncates toward zero", {300, 300, 601, 421}, {500, 300}, {601, 401}, {250, 250}},
        {"kept left of the right edge", {1000, 300, 600, 420}, {500, 300}, {600, 400}, {680, 250}},
        {"kept below the top", {10, 10, 600, 420}, {500, 300}, {600, 400}, {0, 0}},
        {"larger than the display starts at its corner", {100, 100, 2000, 1200}, {500, 300}, {2000, 1200}, {0, 0}},
    };
    // Each failure message carries the case name, since all cases share one expectation.
    for (const PositionCase& c : cases)
        EXPECT_EQ(orv::resizedDialogPosition(c.dialog, c.oldContent, c.newContent, area), c.expected) << c.name;
}

// Puts a 500 × 300 editor inside a dialog that does not own it, at 300, 300, so window functions
// have a dialog to resize, move or drag.
class DialogFixture : public ::testing::Test {
protected:
    void open(const std::string& script)
    {
        editor = makeEditor(script, 500, 300);
        dialog = std::make_unique<orv::TempDialogWindow>("dialog", juce::Colours::black, false, false);
        dialog->setContentNonOwned(editor.get(), true);
        dialog->setTopLeftPosition(300, 300);
    }
    void TearDown() override
    {
        // The content is not owned, so it is detached first; then the dialog goes before the
        // editor it was showing.
        if (dialog)
            dialog->clearContentComponent();
        dialog.reset();
        editor.reset();
    }

    std::unique_ptr<orv::LuaComponent> editor;
    std::unique_ptr<orv::TempDialogWindow> dialog;
};

TEST_F(DialogFixture, SetWindowSizeGoesThroughTheScriptsCallback)
{
    open("calls = {} callbacks = {windowSizeChanged = function(w, h) calls[#calls + 1] = w .. 'x' .. h end}");
    // Clears any calls made while the dialog was set up, so calls[1] can only come from the
    // setWindowSize below.
    eval(*editor, "calls = {}");
    const juce::Point<int> before = dialog->getPosition();
    // Fractional sizes are truncated: 600.7 × 400.2 reaches the callback as 600x400.
    eval(*editor, "platformGUI.setWindowSize(600.7, 400.2)");
    EXPECT_EQ(eval(*editor, "return calls[1]"), "600x400");
    EXPECT_EQ(editor->getWidth(), 600);
    EXPECT_EQ(editor->getHeight(), 400);
    // The content grew by 100 × 100, so the dialog moved up and left by half of that, as
    // resizedDialogPosition computes.
    EXPECT_EQ(dialog->getPosition(), before - juce::Point<int>(50, 50));
}

TEST_F(DialogFixture, SetWindowSizeWithoutOrWithAFailingCallbackChangesNothing)
{
    open("");
    // With no windowSizeChanged callback the size request is dropped and the width stays 500.
    eval(*editor, "platformGUI.setWindowSize(600, 400)");
    EXPECT_EQ(editor->getWidth(), 500);

    eval(*editor, "callbacks = {windowSizeChanged = function() error('no room') end}");
    ::testing::internal::CaptureStdout();
    eval(*editor, "platformGUI.setWindowSize(600, 400)");
    // A callback that raises an error is reported on stdout and also leaves the size unchanged.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("Error calling windowSizeChanged: "), std::string::npos);
    EXPECT_EQ(editor->getWidth(), 500);
    // After the failed callback the current component is again the main one.
    EXPECT_EQ(eval(*editor, "return platformGUI.getComponentRef() == platformGUI.getMainComponentRef()"), "true");
}

TEST(WindowFunctions, SetWindowSizeOutsideADialogCallsNothing)
{
    // Outside a dialog the callback never runs and the editor keeps its 300-pixel width.
    auto editor = makeEditor("called = false callbacks = {windowSizeChanged = function() called = true end}");
    eval(*editor, "called = false platformGUI.setWindowSize(600, 400)");
    EXPECT_EQ(eval(*editor, "return called"), "false");
    EXPECT_EQ(editor->getWidth(), 300);
}

// Builds a left-button event at the given position, with the component as both target and
// originator and a click count of 1; the same event also serves as the mouse-up.
juce::MouseEvent mouseDownAt(juce::Component& component, juce::Point<float> position)
{
    const juce::Time now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position,
                            juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &component, &component, now, position, now, 1, false);
}

TEST_F(DialogFixture, StartDraggingWindowHandsTheDragToTheDialog)
{
    open("callbacks = {onMouseDown = function() platformGUI.startDraggingWindow() end}");
    editor->mouseDown(mouseDownAt(*editor, {10, 10}));
    // startDraggingWindow, run from the script's mouse-down callback, makes the enclosing dialog
    // the drag delegate.
    EXPECT_EQ(editor->dragDelegate(), dialog.get());
    editor->mouseUp(mouseDownAt(*editor, {10, 10}));
    // Mouse-up ends the drag and clears the delegate.
    EXPECT_EQ(editor->dragDelegate(), nullptr);

    auto bare = makeEditor("callbacks = {onMouseDown = function() platformGUI.startDraggingWindow() end}");
    bare->mouseDown(mouseDownAt(*bare, {10, 10}));
    // An editor with no dialog around it gets no delegate.
    EXPECT_EQ(bare->dragDelegate(), nullptr);
}

TEST(ChildComponents, AreBuiltPlacedAndShownFromScripts)
{
    auto editor = makeEditor();
    // A nil parent means the main editor; the 10.9 x is truncated to 10.
    ASSERT_EQ(eval(*editor, "child = platformGUI.createChildComponent(nil, 10.9, 20, 30, 40) return type(child)"),
              "userdata");
    ASSERT_EQ(editor->getNumChildComponents(), 1);
    auto* child = dynamic_cast<orv::LuaComponent*>(editor->getChildComponent(0));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->getBounds(), juce::Rectangle<int>(10, 20, 30, 40));
    EXPECT_TRUE(child->isVisible());
    // Children share the parent's Lua state and lock instead of getting their own.
    EXPECT_EQ(child->luaState(), editor->luaState());
    EXPECT_EQ(child->lock(), editor->lock());

    // The 3.9 width is truncated to 3.
    eval(*editor, "platformGUI.setChildComponentFrame(child, 1, 2, 3.9, 4)");
    EXPECT_EQ(child->getBounds(), juce::Rectangle<int>(1, 2, 3, 4));
    eval(*editor, "platformGUI.setChildComponentVisibility(child, false)");
    EXPECT_FALSE(child->isVisible());
    // In Lua 0 is truthy, so it shows the child again.
    eval(*editor, "platformGUI.setChildComponentVisibility(child, 0)");
    EXPECT_TRUE(child->isVisible());
    eval(*editor, "platformGUI.setChildComponentAlwaysOpaque(child, true)");
    EXPECT_TRUE(child->isOpaque());
    // A missing flag is nil and therefore false, which clears opaqueness.
    eval(*editor, "platformGUI.setChildComponentAlwaysOpaque(child)");
    EXPECT_FALSE(child->isOpaque());
    // Only the width, the first of the two results, appears: the 3 set above.
    EXPECT_EQ(eval(*editor, "return platformGUI.getWindowSize(child)"), "3");

    // A grandchild, and the child's own callbacks see the child as the current component.
    eval(*editor, "grandchild = platformGUI.createChildComponent(child, 0, 0, 1, 1)");
    EXPECT_EQ(child->getNumChildComponents(), 1);
    eval(*editor, "callbacks = {windowSizeChanged = function() seen = platformGUI.getComponentRef() end}");
    // The frame change fires the child's windowSizeChanged while the child is the current
    // component.
    eval(*editor, "platformGUI.setChildComponentFrame(child, 1, 2, 30, 40)");
    EXPECT_EQ(eval(*editor, "return seen == child"), "true");
    // Once the callback returns, the current component is the main one again.
    EXPECT_EQ(eval(*editor, "return platformGUI.getComponentRef() == platformGUI.getMainComponentRef()"), "true");
}

TEST(ChildComponents, DeletionAndItsErrors)
{
    auto editor = makeEditor();
    eval(*editor, "child = platformGUI.createChildComponent(nil, 0, 0, 10, 10)");
    // The main component cannot be deleted; the error carries the chunk-and-line prefix of the
    // calling script.
    EXPECT_NE(eval(*editor, "platformGUI.deleteChildComponent(platformGUI.getMainComponentRef())")
                  .find(":1: Trying to call deleteChildComponent on main component."),
              std::string::npos);
    EXPECT_EQ(eval(*editor, "platformGUI.deleteChildComponent(child) return 'ok'"), "ok");
    EXPECT_EQ(editor->getNumChildComponents(), 0);
    // After deletion the script's reference is stale, and every function taking it raises the same
    // error.
    for (const char* code : {"platformGUI.deleteChildComponent(child)", "platformGUI.setChildComponentFrame(child, 0, 0, 1, 1)"})
        EXPECT_NE(eval(*editor, code).find("Trying to use component reference for a deleted object (cleanup bug in Lua)"),
                  std::string::npos)
            << code;
    // A non-component argument is rejected with its argument position.
    EXPECT_NE(eval(*editor, "platformGUI.setChildComponentVisibility(nil, true)").find("Expected component at argument 1."),
              std::string::npos);
}

TEST(ChildComponents, ThoseLeftBehindGoWithTheEditor)
{
    auto editor = makeEditor();
    eval(*editor, "a = platformGUI.createChildComponent(nil, 0, 0, 10, 10) b = platformGUI.createChildComponent(a, 0, 0, 5, 5)");
    // Kept only as addresses, never dereferenced once the editor is gone.
    const void* a = editor->getChildComponent(0);
    const void* b = editor->getChildComponent(0)->getChildComponent(0);
    editor.reset();
    // The child and the grandchild made inside it are both reported deleted once their editor is
    // destroyed.
    EXPECT_TRUE(orv::isDeletedComponent(a));
    EXPECT_TRUE(orv::isDeletedComponent(b));
}

// A component that deletes itself from its own callback (a close box's mouse-up) returns from it
// intact; it is freed from the message loop, with the components made inside it.
TEST(ChildComponents, OneDeletedInItsOwnCallbackIsFreedAfterItReturns)
{
    auto editor = makeEditor();
    eval(*editor, "child = platformGUI.createChildComponent(nil, 0, 0, 10, 10)"
                  " inner = platformGUI.createChildComponent(child, 0, 0, 5, 5)"
                  " callbacks = {onMouseUp = function()"
                  "   if platformGUI.getComponentRef() == child then platformGUI.deleteChildComponent(child) end"
                  " end}");
    auto* child = dynamic_cast<orv::LuaComponent*>(editor->getChildComponent(0));
    ASSERT_NE(child, nullptr);
    // SafePointers turn null when their component is freed, so the test can see the freeing
    // without touching freed memory.
    const juce::Component::SafePointer<juce::Component> childAlive(child);
    const juce::Component::SafePointer<juce::Component> innerAlive(child->getChildComponent(0));

    child->mouseUp(mouseEvent(*child, {2.0f, 2.0f}, juce::ModifierKeys::leftButtonModifier));
    // The child still exists when its own mouse-up callback returns, even though it deleted
    // itself.
    ASSERT_NE(childAlive.getComponent(), nullptr);
    // It has already left its parent and is hidden, and script calls on it already fail.
    EXPECT_EQ(editor->getNumChildComponents(), 0);
    EXPECT_FALSE(child->isVisible());
    EXPECT_NE(eval(*editor, "platformGUI.setChildComponentFrame(child, 0, 0, 1, 1)").find("deleted object"),
              std::string::npos);

    // Runs the message loop long enough for the deferred deletion to free the child and its inner
    // component.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(childAlive.getComponent(), nullptr);
    EXPECT_EQ(innerAlive.getComponent(), nullptr);
}

// A deleted component that the message loop has not freed yet goes with its editor.
TEST(ChildComponents, OneDeletedJustBeforeItsEditorClosesGoesWithIt)
{
    auto editor = makeEditor();
    eval(*editor, "child = platformGUI.createChildComponent(nil, 0, 0, 10, 10) platformGUI.deleteChildComponent(child)");
    ASSERT_EQ(editor->getNumChildComponents(), 0);
    const void* child = nullptr;
    lua_getglobal(editor->luaState(), "child");
    // The address held by the script's reference to the deleted child.
    child = lua_touserdata(editor->luaState(), -1);
    lua_pop(editor->luaState(), 1);
    editor.reset();
    // Deleted but not yet freed by the loop, it is still counted as deleted once the editor goes.
    EXPECT_TRUE(orv::isDeletedComponent(child));
    // Lets pending message-loop work run now, inside this test.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
}

TEST(WindowFunctions, CornerResizerComesAndGoes)
{
    auto editor = makeEditor();
    auto resizer = [&]() -> juce::Component* {
        for (juce::Component* child : editor->getChildren())
            if (dynamic_cast<juce::ResizableCornerComponent*>(child))
                return child;
        return nullptr;
    };
    eval(*editor, "platformGUI.setJuceSizerEnabled(true)");
    ASSERT_NE(resizer(), nullptr);
    // A 20 × 20 corner at the bottom right of the 300 × 200 editor, kept above other children.
    EXPECT_EQ(resizer()->getBounds(), juce::Rectangle<int>(280, 180, 20, 20));
    EXPECT_TRUE(resizer()->isAlwaysOnTop());
    eval(*editor, "platformGUI.setJuceSizerEnabled(false)");
    // Disabling removes the resizer from the children entirely.
    EXPECT_EQ(resizer(), nullptr);
}

} // namespace

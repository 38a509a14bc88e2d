// Modal dialogs, message boxes, the file chooser and the mouse-pointer functions. A modal call runs
// a nested message loop inside the test's own call; what the user would do in it is posted to that
// loop beforehand, and a late cancel keeps a broken case from hanging.

#include "editor/lua_component.h"
#include "editor/orv_gui_imp.h"
#include "editor/temp_dialog_window.h"

#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using editor_test::eval;

void pump(int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

juce::Component* currentModal()
{
    return juce::ModalComponentManager::getInstance()->getModalComponent(0);
}

// Runs `action` inside the next modal loop (with its modal component), and cancels every modal
// component if the loop still runs a few seconds later, unless the case is over by then.
class WhileModal {
public:
    explicit WhileModal(std::function<void(juce::Component*)> action)
    {
        juce::MessageManager::callAsync([action] { action(currentModal()); });
        juce::Timer::callAfterDelay(5000, [running = running_] {
            if (*running)
                juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        });
    }
    ~WhileModal() { *running_ = false; }

private:
    std::shared_ptr<bool> running_ = std::make_shared<bool>(true);
};

struct Caller {
    Caller() : component(editor_test::makeEditor("", 400, 300))
    {
        editor_test::ignoreXErrors();
        component->addToDesktop(0);
        component->setVisible(true);
        pump();
    }
    ~Caller() { component->removeFromDesktop(); }
    std::string run(const std::string& code) { return eval(*component, code); }
    std::unique_ptr<orv::LuaComponent> component;
};

std::string dialogCall(const std::string& script, const std::string& argument = "nil")
{
    return "return platformGUI.showModalDialog([==[" + script + "]==], " + argument + ")";
}

void click(juce::Component& window, juce::Component& target, juce::Point<int> at)
{
    const juce::Point<float> position = window.getLocalPoint(&target, at).toFloat();
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    const auto time = juce::Time::currentTimeMillis();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position,
                           juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure,
                           juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           time + 10);
}

constexpr const char* kOkDialog = R"lua(
callbacks = {
  initModalDialog = function(argument) return 300, 200 end,
  windowSizeChanged = function(w, h) end,
  onPaint = function() return {n = 0} end,
  onMouseUp = function(x, y) if x >= 100 and x < 200 and y >= 150 then platformGUI.closeModalDialog('OK') end end,
}
)lua";

TEST(ModalDialog, ClickingOkReturnsOk)
{
    Caller caller;
    juce::Rectangle<int> content;
    bool pausedCaller = false;
    bool escapeClosed = true;
    WhileModal whileModal([&](juce::Component* modal) {
        auto* window = dynamic_cast<orv::TempDialogWindow*>(modal);
        ASSERT_NE(window, nullptr);
        juce::Component* dialog = window->getContentComponent();
        content = dialog->getBounds();
        pausedCaller = caller.component->runningModalDialog() == window;
        window->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
        escapeClosed = !window->isCurrentlyModal();
        click(*window, *dialog, {150, 170});
    });
    EXPECT_EQ(caller.run(dialogCall(kOkDialog)), "OK");
    EXPECT_EQ(content.getWidth(), 300);
    EXPECT_EQ(content.getHeight(), 200);
    EXPECT_TRUE(pausedCaller);
    EXPECT_FALSE(escapeClosed);
    EXPECT_EQ(caller.component->runningModalDialog(), nullptr);
    EXPECT_EQ(currentModal(), nullptr);
}

struct ResultCase {
    const char* name;
    const char* script;
    const char* close; // run in the dialog's state while it is shown; null: the dialog is never shown
    const char* expected;
    const char* printed;
    friend void PrintTo(const ResultCase& c, std::ostream* out) { *out << c.name; }
};

class DialogResult : public ::testing::TestWithParam<ResultCase> {};

TEST_P(DialogResult, ComesFromTheDialogScript)
{
    const ResultCase& c = GetParam();
    Caller caller;
    bool shown = false;
    std::string closeResult;
    WhileModal whileModal([&](juce::Component* modal) {
        auto* window = dynamic_cast<orv::TempDialogWindow*>(modal);
        if (!window)
            return;
        shown = true;
        if (auto* dialog = dynamic_cast<orv::LuaComponent*>(window->getContentComponent()))
            closeResult = eval(*dialog, std::string(c.close) + " return 'closed'");
    });
    // Failures are reported after the capture, which would swallow them.
    testing::internal::CaptureStdout();
    const std::string result = caller.run(dialogCall(c.script, "'the argument'"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(shown, c.close != nullptr);
    EXPECT_EQ(out.find(c.printed), 0u) << out;
    if (c.close) {
        EXPECT_EQ(closeResult, "closed");
    }
    pump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogResult,
    ::testing::Values(
        ResultCase{"ClosedWithText", "callbacks = {initModalDialog = function() return 10, 10 end,"
                                     " windowSizeChanged = function() end}",
                   "platformGUI.closeModalDialog('done')", "done", ""},
        ResultCase{"NumberCountsAsText", "callbacks = {initModalDialog = function() return 10, 10 end,"
                                         " windowSizeChanged = function() end}",
                   "platformGUI.closeModalDialog(42)", "42", ""},
        ResultCase{"ArgumentReachesTheScript",
                   "callbacks = {initModalDialog = function(a) seen = a return 10, 10 end,"
                   " windowSizeChanged = function() end}",
                   "platformGUI.closeModalDialog(seen)", "the argument", ""},
        ResultCase{"ResultAskedWhenNoText",
                   "callbacks = {initModalDialog = function() return 10, 10 end, windowSizeChanged = function() end,"
                   " getDialogResult = function() return 'asked' end}",
                   "platformGUI.closeModalDialog()", "asked", ""},
        ResultCase{"NilWithoutAnyResult",
                   "callbacks = {initModalDialog = function() return 10, 10 end, windowSizeChanged = function() end}",
                   "platformGUI.closeModalDialog()", "nil", ""},
        ResultCase{"FailingResultIsNilAndPrinted",
                   "callbacks = {initModalDialog = function() return 10, 10 end, windowSizeChanged = function() end,"
                   " getDialogResult = function() error('lost') end}",
                   "platformGUI.closeModalDialog()", "nil", "Error calling getDialogResult: "},
        // Sizes that are not numbers count as nil, that is 0, instead of ending anything.
        ResultCase{"BadSizesCountAsZero",
                   "callbacks = {initModalDialog = function() return 'wide', {} end,"
                   " windowSizeChanged = function(w, h) size = size or (w .. 'x' .. h) end}",
                   "platformGUI.closeModalDialog(size)", "0x0", ""},
        ResultCase{"NoWindowSizeChangedShowsNothing", "callbacks = {initModalDialog = function() return 10, 10 end}",
                   nullptr, "nil", ""},
        ResultCase{"NoInitShowsNothing", "callbacks = {}", nullptr, "nil", ""},
        ResultCase{"FailingInitIsPrinted", "callbacks = {initModalDialog = function() error('init broke') end}",
                   nullptr, "nil", "Error loading modal component script: "},
        ResultCase{"FailingSizeChangeIsPrinted",
                   "callbacks = {initModalDialog = function() return 1, 1 end,"
                   " windowSizeChanged = function() error('size broke') end}",
                   nullptr, "nil", "Error calling windowSizeChanged: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModalDialog, BadArgumentsAreRaisedBeforeAnythingIsBuilt)
{
    Caller caller;
    EXPECT_NE(caller.run("platformGUI.showModalDialog({})").find("string expected"), std::string::npos);
    EXPECT_NE(caller.run("gui.showModalDialog('x', {})").find("string expected"), std::string::npos);
    EXPECT_EQ(currentModal(), nullptr);
}

TEST(ModalDialog, CloseOutsideADialogOnlyStoresTheText)
{
    Caller caller;
    caller.run("platformGUI.closeModalDialog('kept') platformGUI.closeModalDialog()");
    lua_getfield(caller.component->luaState(), LUA_REGISTRYINDEX, "RETURNED_STRING");
    EXPECT_STREQ(lua_tostring(caller.component->luaState(), -1), "kept");
    lua_pop(caller.component->luaState(), 1);
    EXPECT_NE(caller.run("platformGUI.closeModalDialog({})").find("string expected"), std::string::npos);
}

TEST(ModalDialog, TheCallerGetsNoTimerCallsMeanwhile)
{
    Caller caller;
    caller.run("ticks = 0 callbacks = {onTimer = function() ticks = ticks + 1 end}");
    int ticksInside = -1;
    WhileModal whileModal([&](juce::Component* modal) {
        const double later = caller.component->lastTimerTick() + 1000.0;
        ticksInside = caller.component->scriptTimerTick(later);
        auto* dialog = dynamic_cast<orv::LuaComponent*>(dynamic_cast<juce::DialogWindow*>(modal)->getContentComponent());
        eval(*dialog, "platformGUI.closeModalDialog('x')");
    });
    caller.run(dialogCall("callbacks = {initModalDialog = function() return 5, 5 end,"
                          " windowSizeChanged = function() end}"));
    EXPECT_EQ(ticksInside, 0);
    EXPECT_EQ(caller.component->scriptTimerTick(caller.component->lastTimerTick() + 1000.0), 4);
}

// The host closes and destroys the editor while a script's dialog runs: the dialog ends, the
// script's call returns, and the editor goes once the script is done.
TEST(ModalDialog, ReturnsWhenTheHostClosesTheEditorUnderneath)
{
    const int before = liveGuiImpCount();
    OrvGUIImp* host = createGuiImp(nullptr, nullptr, nullptr, nullptr, 300, 200, 1.0f, 1, nullptr);
    ASSERT_NE(host, nullptr);
    pump();
    WhileModal whileModal([host](juce::Component* modal) {
        ASSERT_NE(dynamic_cast<orv::TempDialogWindow*>(modal), nullptr);
        host->detachFromParent();
        destroyGuiImp(host);
    });
    const std::string result =
        eval(*host->mainComponent(),
             "local r = platformGUI.showModalDialog([[callbacks = {initModalDialog = function() return 50, 50 end,"
             " windowSizeChanged = function() end}]]) return tostring(r) .. ' returned'");
    EXPECT_EQ(result, "nil returned");
    EXPECT_EQ(currentModal(), nullptr);
    EXPECT_EQ(liveGuiImpCount(), before + 1) << "the editor outlives the script that was running";
    pump(100);
    EXPECT_EQ(liveGuiImpCount(), before);
    finishGuiShutdown();
}

// The host closes and destroys the editor while a message box or the file chooser that a script
// opened is up: the box ends, the script's call returns on a live editor, and the editor goes
// afterwards with nothing of it left behind.
struct UnderneathCase {
    const char* name;
    const char* call;
    friend void PrintTo(const UnderneathCase& c, std::ostream* out) { *out << c.name; }
};

// Each case makes an editor, runs the case's call in its script, and has the host close and destroy
// the editor while the box or dialog is up.
class ClosedUnderneath : public ::testing::TestWithParam<UnderneathCase> {
protected:
    void SetUp() override
    {
        before = liveGuiImpCount();
        host = createGuiImp(nullptr, nullptr, nullptr, nullptr, 300, 200, 1.0f, 1, nullptr);
        ASSERT_NE(host, nullptr);
        pump();
    }
    void TearDown() override { finishGuiShutdown(); }

    // What the host does: take the editor out of its window and destroy it.
    void closeEditor()
    {
        host->detachFromParent();
        destroyGuiImp(host);
    }
    // The case's call in the editor's script; the script's answer once the call returned.
    std::string runCall()
    {
        return eval(*host->mainComponent(), std::string("local r = ") + GetParam().call + " return 'returned'");
    }

    int before = 0;
    OrvGUIImp* host = nullptr;
};

TEST_P(ClosedUnderneath, TheCallReturnsAndTheEditorGoesAfterIt)
{
    bool shown = false;
    WhileModal whileModal([&shown, this](juce::Component* modal) {
        shown = modal != nullptr;
        closeEditor();
    });
    EXPECT_EQ(runCall(), "returned");
    EXPECT_TRUE(shown);
    EXPECT_EQ(currentModal(), nullptr);
    EXPECT_EQ(liveGuiImpCount(), before + 1) << "the editor outlives the script that was running";
    pump(100);
    EXPECT_EQ(liveGuiImpCount(), before);
}

// The dialog runs inside one of the host's calls (a key press, say), and the host closes and
// destroys the editor from a call of its own during the dialog, then sends nothing more: no idle
// call, no message loop. The script's call returns on a live editor, and the editor is gone when the
// host's outer call returns.
TEST_P(ClosedUnderneath, TheEditorGoesWhenTheHostsCallEndsWithoutAnIdleCall)
{
    bool shown = false;
    WhileModal whileModal([&shown, this](juce::Component* modal) {
        shown = modal != nullptr;
        HostCallScope close;
        closeEditor();
    });
    {
        HostCallScope call;
        EXPECT_EQ(runCall(), "returned");
        EXPECT_EQ(liveGuiImpCount(), before + 1) << "the editor outlives the script that was running";
    }
    EXPECT_TRUE(shown);
    EXPECT_EQ(currentModal(), nullptr);
    EXPECT_EQ(liveGuiImpCount(), before) << "the editor went before the host's call returned";
    // What the dialog posted to the message loop finds nothing left to destroy.
    pump(100);
    EXPECT_EQ(liveGuiImpCount(), before);
}

// The dialog runs outside the host's calls (a script the plug-in itself called), and the host's
// close is a call of its own: its end leaves the editor to the script that still runs the dialog,
// which returns on a live editor; the host's next call finishes the editor.
TEST_P(ClosedUnderneath, AHostCallThatEndsDuringTheDialogLeavesTheEditorToTheScript)
{
    int liveAfterClose = -1;
    WhileModal whileModal([&liveAfterClose, this](juce::Component*) {
        {
            HostCallScope close;
            closeEditor();
        }
        liveAfterClose = liveGuiImpCount();
    });
    EXPECT_EQ(runCall(), "returned");
    EXPECT_EQ(liveAfterClose, before + 1);
    EXPECT_EQ(liveGuiImpCount(), before + 1) << "the editor outlives the script that was running";
    {
        HostCallScope next;
    }
    EXPECT_EQ(liveGuiImpCount(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, ClosedUnderneath,
    ::testing::Values(UnderneathCase{"ScriptDialog", "platformGUI.showModalDialog([[callbacks = {"
                                                     "initModalDialog = function() return 50, 50 end,"
                                                     " windowSizeChanged = function() end}]])"},
                      UnderneathCase{"YesNoBox", "platformGUI.showYesNoBox('Title', 'Sure?')"},
                      UnderneathCase{"OkCancelBox", "platformGUI.showOkCancelBox('Title', 'Sure?')"},
                      UnderneathCase{"FileChooser", "platformGUI.showFileOpenDialog()"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dialog opened from a child component still holds the editor back: its state is the editor's.
TEST(ModalDialog, AChildsDialogAlsoHoldsTheEditorBack)
{
    Caller caller;
    orv::LuaComponent* main = caller.component.get();
    bool mainMarked = false;
    WhileModal whileModal([&](juce::Component* modal) {
        mainMarked = main->runningModalDialog() == modal;
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    });
    caller.run("child = platformGUI.createChildComponent(nil, 0, 0, 50, 50)"
               " platformGUI.showModalDialog([[callbacks = {initModalDialog = function() return 5, 5 end,"
               " windowSizeChanged = function() end}]], '', child)");
    EXPECT_TRUE(mainMarked);
    EXPECT_EQ(main->runningModalDialog(), nullptr);
}

// ---- message boxes and the file chooser ----

juce::Button* findButton(juce::Component& root, const juce::String& text)
{
    for (juce::Component* child : root.getChildren()) {
        if (auto* button = dynamic_cast<juce::Button*>(child); button && button->getButtonText() == text)
            return button;
        if (juce::Button* found = findButton(*child, text))
            return found;
    }
    return nullptr;
}

struct BoxCase {
    const char* name;
    const char* function;
    const char* button; // null: the box is cancelled
    const char* expected;
    friend void PrintTo(const BoxCase& c, std::ostream* out) { *out << c.name; }
};

class MessageBox : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBox, AnswersWhetherTheFirstButtonWasChosen)
{
    const BoxCase& c = GetParam();
    Caller caller;
    bool shown = false;
    WhileModal whileModal([&](juce::Component* modal) {
        ASSERT_NE(modal, nullptr);
        shown = true;
        if (!c.button) {
            modal->exitModalState(0);
            return;
        }
        juce::Button* button = findButton(*modal, c.button);
        ASSERT_NE(button, nullptr) << c.button;
        button->triggerClick();
    });
    EXPECT_EQ(caller.run(std::string("return platformGUI.") + c.function + "('Title', 'Sure?')"), c.expected);
    EXPECT_TRUE(shown);
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBox,
                         ::testing::Values(BoxCase{"Yes", "showYesNoBox", "Yes", "true"},
                                           BoxCase{"No", "showYesNoBox", "No", "false"},
                                           BoxCase{"Ok", "showOkCancelBox", "OK", "true"},
                                           BoxCase{"Cancel", "showOkCancelBox", "Cancel", "false"},
                                           BoxCase{"ClosedOtherwise", "showOkCancelBox", nullptr, "false"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessageBox, NeedsBothTexts)
{
    Caller caller;
    EXPECT_NE(caller.run("return platformGUI.showYesNoBox('Title')").find("#2"), std::string::npos);
    EXPECT_EQ(currentModal(), nullptr);
}

TEST(FileOpenDialog, CancelledReturnsNoValues)
{
    Caller caller;
    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    WhileModal whileModal([](juce::Component* modal) {
        ASSERT_NE(modal, nullptr);
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    });
    EXPECT_EQ(caller.run("return select('#', platformGUI.showFileOpenDialog([[" +
                         folder.getFile().getFullPathName().toStdString() + "]]))"),
              "0");
    folder.getFile().deleteRecursively();
}

// ---- mouse ----

using editor_test::mouseEvent;

TEST(MouseFunctions, UnboundedDragAndWarp)
{
    Caller caller;
    caller.run("callbacks = {onMouseDown = function() platformGUI.enableUnboundedMouseDrag()"
               " inside = platformGUI.isUnboundedMouseDragEnabled()"
               " platformGUI.offsetMouseWarp(-10, 0) platformGUI.offsetMouseWarp(5, 3)"
               " cursorDuringDrag = pcall(platformGUI.setMouseCursor, 'no such cursor') end}");
    caller.run("platformGUI.enableUnboundedMouseDrag()");
    EXPECT_EQ(caller.run("return platformGUI.isUnboundedMouseDragEnabled()"), "false")
        << "outside a mouse callback nothing happens";
    caller.component->mouseDown(mouseEvent(*caller.component, {10, 10}, juce::ModifierKeys::leftButtonModifier));
    EXPECT_EQ(caller.run("return inside"), "true");
    EXPECT_EQ(caller.component->warpOffset(), juce::Point<int>(5, 3));
    EXPECT_EQ(caller.run("return cursorDuringDrag"), "true") << "the name is not read during an unbounded drag";
    caller.component->mouseUp(mouseEvent(*caller.component, {10, 10}, {}));
    EXPECT_EQ(caller.run("return platformGUI.isUnboundedMouseDragEnabled()"), "false");
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
        EXPECT_FALSE(source.isUnboundedMouseMovementEnabled());
}

TEST(MouseFunctions, CursorNamesAndEventPosition)
{
    Caller caller;
    for (const char* name : {"normal", "wait", "hidden", "caret", "copy", "crosshair", "updown", "leftright",
                             "updownleftright", "finger", "hand"})
        EXPECT_EQ(caller.run(std::string("platformGUI.setMouseCursor('") + name + "') return 'ok'"), "ok") << name;
    EXPECT_NE(caller.run("platformGUI.setMouseCursor('spinner')").find("invalid option 'spinner'"), std::string::npos);
    caller.run("platformGUI.setMouseCursor('normal')");

    caller.component->mouseMove(mouseEvent(*caller.component, {7, 9}, {}));
    const juce::Point<int> screen = caller.component->localPointToGlobal(juce::Point<int>(7, 9));
    EXPECT_EQ(caller.run("return table.concat({platformGUI.getMouseEventScreenPosition()}, ' ')"),
              std::to_string(screen.x) + " " + std::to_string(screen.y));
    EXPECT_NE(caller.run("platformGUI.offsetMouseWarp(1)").find("#2"), std::string::npos);
    EXPECT_NE(caller.run("platformGUI.dragFile()").find("#1"), std::string::npos);
}

} // namespace

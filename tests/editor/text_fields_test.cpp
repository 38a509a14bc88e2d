// Text fields and script text editors, driven as a user would: a component on the (virtual) desktop,
// keys sent through its window, JUCE's posted notices worked off by the message loop, and the
// scripts' callback calls recorded in order.

#include "editor/lua_component.h"
#include "editor/script_text_editor.h"
#include "editor/text_fields.h"

#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

using editor_test::eval;
using Kind = orv::TextFields::Kind;

// Records every callback as one line of words; fields shown with `fieldCallbacks` report into it.
constexpr const char* kRecorder = R"lua(
log = {}
function add(...)
  local words = {}
  for i = 1, select('#', ...) do words[#words + 1] = tostring((select(i, ...))) end
  log[#log + 1] = table.concat(words, ' ')
end
fieldCallbacks = {
  textChanged = function(text) add('textChanged', text) end,
  textSizeChanged = function(w, h) add('textSizeChanged') end,
  tabPressed = function(shift) add('tabPressed', shift) end,
  visibleAreaChanged = function(x, y, w, h) if watchArea then add('visibleAreaChanged', x, y, w, h) end end,
  endEdit = function(text, confirmed, cancelled) add('endEdit', text, confirmed, cancelled) end,
}
callbacks = {
  onKeyPressed = function(character, name) add('key', name) return true end,
  heavyControlCallback = function(id, event, reason, text) add(event, reason, text, id == editorId) end,
}
function takeLog() local text = table.concat(log, '|') log = {} return text end
)lua";

// Runs the message loop for the given time, so JUCE's posted notices and the focus changes X
// delivers reach the components. The default is 30 ms.
void pump(int milliseconds = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

// An editor component in a window of its own, able to take the keyboard focus.
struct Window {
    // The recorder script runs before `extra`, so extra code can replace single fieldCallbacks
    // entries or build tables that use `add`.
    explicit Window(const std::string& extra = "")
        : component(editor_test::makeEditor(std::string(kRecorder) + extra, 300, 200))
    {
        // Called before the window is added to the desktop, where X errors can first occur.
        editor_test::ignoreXErrors();
        component->addToDesktop(0);
        component->setVisible(true);
        // X delivers the window's focus on its own time; wait for it, or it may move the keyboard
        // focus back to the window's component in the middle of a case.
        for (int i = 0; i < 50 && !component->getPeer()->isFocused(); ++i) {
            component->grabKeyboardFocus();
            pump(20);
        }
        pump(30);
    }
    ~Window()
    {
        // Some tests reset `component` themselves to check what destruction does, so it may be
        // null here.
        if (component)
            component->removeFromDesktop();
    }

    std::string run(const std::string& code) { return eval(*component, code); }
    // Answers every recorded callback since the last call, joined with '|', and empties the log.
    std::string log() { return run("return takeLog()"); }
    // A key typed into whatever has the keyboard focus, then the posted notices.
    void press(const juce::KeyPress& key)
    {
        // Sending the key through the peer delivers it to whichever component holds the focus, as
        // a real keystroke would. A key that lands on the component itself shows up in the log as
        // "key <name>" through onKeyPressed.
        component->getPeer()->handleKeyPress(key);
        pump();
    }
    void type(const char* text)
    {
        for (const char* c = text; *c; ++c)
            press(juce::KeyPress(*c, juce::ModifierKeys(), static_cast<juce::juce_wchar>(*c)));
    }
    // Null when no field of that kind is shown. Several tests check that a field has gone away.
    std::shared_ptr<orv::FieldTextEditor> field(Kind kind) { return component->textFields().editor(kind); }
    // Waits until the component keeps the keyboard focus (X may move it once more meanwhile), then
    // forgets what the scripts were told on the way.
    bool settleFocusOn(juce::Component& target)
    {
        int steady = 0;
        // Focus counts as settled after three consecutive 20 ms checks with it in place, tried for
        // at most 40 rounds. Any loss in between resets the count and asks for the focus again.
        for (int i = 0; i < 40 && steady < 3; ++i) {
            if (!target.hasKeyboardFocus(false)) {
                steady = 0;
                target.grabKeyboardFocus();
            } else {
                ++steady;
            }
            pump(20);
        }
        // Clears the callbacks that the focus changes produced, so a case's log holds only what
        // its action caused.
        log();
        return target.hasKeyboardFocus(false);
    }

    std::unique_ptr<orv::LuaComponent> component;
};

const juce::KeyPress returnKey(juce::KeyPress::returnKey);
const juce::KeyPress escapeKey(juce::KeyPress::escapeKey);
const juce::KeyPress tabKey(juce::KeyPress::tabKey);
const juce::KeyPress backspaceKey(juce::KeyPress::backspaceKey);

// ---- callback sequences ----

enum class Action { typeX, backspace, pressReturn, pressEscape, pressTab, clickOutside, stop, cancel, showAgain };

struct SequenceCase {
    const char* name;
    // expected is the whole log, joined with '|'. In endEdit entries the values are the text,
    // confirmed and cancelled, with nil for the text of a cancelled edit.
    const char* show; // Lua: shows the field
    Action action;
    const char* expected;
    // Whether a field of the case's kind still exists after the action.
    bool shownAfter;
    friend void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }
};

class CallbackSequence : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CallbackSequence, IsReportedInOrder)
{
    const SequenceCase& c = GetParam();
    // The kind is chosen by whether the show call names a MultiLine function.
    const Kind kind = std::string(c.show).find("MultiLine") != std::string::npos ? Kind::multiLine : Kind::singleLine;
    std::string told;
    bool shown = false;
    // Made again when another program's window took the X focus meanwhile (a key reached the
    // component where none should).
    for (int i = 0; i < 3; ++i) {
        Window window;
        window.run(c.show);
        ASSERT_NE(window.field(kind), nullptr);
        ASSERT_TRUE(window.settleFocusOn(*window.field(kind))) << "the window could not take the focus";
        switch (c.action) {
        case Action::typeX: window.type("x"); break;
        case Action::backspace: window.press(backspaceKey); break;
        case Action::pressReturn: window.press(returnKey); break;
        case Action::pressEscape: window.press(escapeKey); break;
        case Action::pressTab: window.press(tabKey); break;
        case Action::clickOutside:
            window.component->grabKeyboardFocus();
            pump();
            break;
        // Both kinds' functions are called in every case. The expected logs hold at most one
        // endEdit, so the call for the kind not shown reports nothing.
        case Action::stop: window.run("platformGUI.stopTextField() platformGUI.stopMultiLineTextField()"); break;
        case Action::cancel: window.run("platformGUI.cancelTextField() platformGUI.cancelMultiLineTextField()"); break;
        // The new field gets empty callbacks, so the old edit's endEdit can only come through the
        // fieldCallbacks stored with the first show.
        case Action::showAgain: window.run("platformGUI.showTextField(0, 0, 50, 20, 'new', 'next', {})"); break;
        }
        pump();
        told = window.log();
        shown = window.field(kind) != nullptr;
        // A run is kept unless a key reached the component when the case expects none. After three
        // windows the last run is judged anyway.
        if (told.find("key ") == std::string::npos || std::string(c.expected).find("key ") != std::string::npos)
            break;
    }
    EXPECT_EQ(told, c.expected);
    EXPECT_EQ(shown, c.shownAfter);
}

constexpr const char* single = "platformGUI.showTextField(10, 20, 100, 18, 'owner', 'abc', fieldCallbacks)";
// A nil owner. The clickOutside case expects such a field to stay shown and report nothing when
// the component takes the focus.
constexpr const char* singleNilOwner = "platformGUI.showTextField(10, 20, 100, 18, nil, 'abc', fieldCallbacks)";
// The extra argument 8 is what makes Return and Escape also reach onKeyPressed after endEdit, as
// the Flag8 cases show.
constexpr const char* singlePassingKeys = "platformGUI.showTextField(10, 20, 100, 18, 'o', 'abc', fieldCallbacks, 8)";
// The trailing 1 shows the field in multi-line mode, where Return inserts a line break.
constexpr const char* multi = "platformGUI.showMultiLineTextField(10, 20, 100, 60, 'o', 'abc', fieldCallbacks, 1)";

INSTANTIATE_TEST_SUITE_P(
    Fields, CallbackSequence,
    ::testing::Values(
        // Typed text reports at once and again when JUCE's posted notice arrives; the size once.
        SequenceCase{"TypingReportsTwiceAndTheSizeOnce", single, Action::typeX,
                     "textChanged abcx|textSizeChanged|textChanged abcx", true},
        SequenceCase{"DeletingReportsOnce", single, Action::backspace, "textChanged ab|textSizeChanged", true},
        SequenceCase{"ReturnConfirms", single, Action::pressReturn, "endEdit abc true false", false},
        SequenceCase{"EscapeCancels", single, Action::pressEscape, "endEdit nil false true", false},
        SequenceCase{"Flag8PassesReturnOn", singlePassingKeys, Action::pressReturn,
                     "endEdit abc true false|key return", false},
        SequenceCase{"Flag8PassesEscapeOn", singlePassingKeys, Action::pressEscape,
                     "endEdit nil false true|key escape", false},
        SequenceCase{"TabIsReportedNotTyped", single, Action::pressTab, "tabPressed false", true},
        SequenceCase{"StopCommits", single, Action::stop, "endEdit abc false false", false},
        SequenceCase{"CancelReportsNothing", single, Action::cancel, "", false},
        SequenceCase{"ShowingAgainEndsTheOldEdit", single, Action::showAgain, "endEdit abc false false", true},
        SequenceCase{"FocusLossWithNilOwnerKeepsTheField", singleNilOwner, Action::clickOutside, "", true},
        SequenceCase{"MultiLineReturnStartsALine", multi, Action::pressReturn,
                     "textChanged \nabc|textSizeChanged|textChanged \nabc", true},
        SequenceCase{"MultiLineEscapeCancels", multi, Action::pressEscape, "endEdit nil false true", false},
        SequenceCase{"MultiLineStopCommits", multi, Action::stop, "endEdit abc false false", false},
        SequenceCase{"MultiLineCancelReportsNothing", multi, Action::cancel, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A field shown with an owner takes the keyboard focus once the component has it. Cancelling the
// field must hand the focus back to the component.
TEST(TextFields, AFieldWithAnOwnerTakesTheFocusBack)
{
    Window window;
    window.run(single);
    pump();
    auto field = window.field(Kind::singleLine);
    // The field takes the focus as soon as the component gets it; on a loaded machine X can move
    // the window's focus meanwhile, so the component asks again until the field holds it.
    for (int i = 0; i < 40 && !field->hasKeyboardFocus(false); ++i) {
        window.component->grabKeyboardFocus();
        pump(20);
    }
    EXPECT_TRUE(field->hasKeyboardFocus(false));
    window.run("platformGUI.cancelTextField()");
    EXPECT_TRUE(window.component->hasKeyboardFocus(false));
}

TEST(TextFields, ShowingAgainReportsToTheCallbacksStoredBefore)
{
    // `second` only has endEdit, and add is defined by the recorder that runs first.
    Window window("second = {endEdit = function(text) add('second', text) end}");
    window.run(multi);
    window.run("platformGUI.showMultiLineTextField(0, 0, 50, 50, 'o', 'new', second, 1)");
    // The second show ends the first edit through the callbacks stored by the first show,
    // reporting its text "abc".
    EXPECT_EQ(window.log(), "endEdit abc false false");
    window.run("platformGUI.stopMultiLineTextField()");
    // Stopping then reports through `second`, the table given with the latest show.
    EXPECT_EQ(window.log(), "second new");
}

TEST(TextFields, ScrollingReportsTheVisibleArea)
{
    Window window;
    // Twenty lines in a 30-pixel-high field leave room to scroll. The doubled backslash in C++
    // gives Lua the escape `\n`.
    window.run("platformGUI.showMultiLineTextField(0, 0, 100, 30, 'o', ('line\\n'):rep(20), fieldCallbacks, 1)");
    pump();
    window.run("watchArea = true");
    // The reports made while showing are dropped, and watchArea is turned on only now, so each
    // later log holds just the change caused by the call before it.
    window.log();
    // The area inside the editor's one-pixel border (three on the left) of the 105 × 30 field.
    window.run("platformGUI.setMultiLineTextFieldScrollPosition(0, 40)");
    // From the 105-pixel width: 105 − 3 − 1 = 101, and 30 − 1 − 1 = 28. Only the scroll position
    // moves.
    EXPECT_EQ(window.log(), "visibleAreaChanged 0 40 101 28");
    window.run("platformGUI.setMultiLineTextFieldOrigin(0, 10)");
    EXPECT_EQ(window.log(), "visibleAreaChanged 0 10 101 28");
    window.run("platformGUI.setMultiLineTextFieldScrollPosition(0, 10)");
    // Scrolling to y 10 gives the same area the origin call already reported, so nothing is
    // logged.
    EXPECT_EQ(window.log(), "") << "an unchanged area is not reported again";
}

TEST(TextFields, AVisibleAreaErrorIsPrinted)
{
    Window window("fieldCallbacks.visibleAreaChanged = function() error('scroll broke') end");
    window.run("platformGUI.showMultiLineTextField(0, 0, 100, 30, 'o', ('line\\n'):rep(20), fieldCallbacks, 1)");
    testing::internal::CaptureStdout();
    window.run("platformGUI.setMultiLineTextFieldScrollPosition(0, 40)");
    const std::string out = testing::internal::GetCapturedStdout();
    // Callback errors are printed to stdout with the callback's name in front.
    EXPECT_NE(out.find("Error calling visibleAreaChanged: "), std::string::npos) << out;
    EXPECT_NE(out.find("scroll broke"), std::string::npos) << out;
}

// A script error inside a JUCE notice is caught there and printed; the field carries on.
TEST(TextFields, ScriptErrorsInNoticesArePrintedAndTheFieldGoesOn)
{
    Window window("fieldCallbacks.textChanged = function() error('bad change') end");
    window.run(single);
    pump();
    testing::internal::CaptureStdout();
    window.type("y");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Error calling textChanged: "), std::string::npos) << out;
    // The error happens before add is reached, yet the typed character stays in the field.
    EXPECT_EQ(window.run("return platformGUI.getTextFieldText()"), "abcy");
    window.press(returnKey);
    // The erring textChanged logs nothing. Only the size report and the confirmed endEdit with
    // "abcy" appear.
    EXPECT_EQ(window.log(), "textSizeChanged|endEdit abcy true false");
}

// A callback that removes its own field from inside a key press of that field.
TEST(TextFields, ACallbackMayRemoveItsOwnField)
{
    Window window("fieldCallbacks.textChanged = function() platformGUI.cancelTextField() end");
    window.run(single);
    pump();
    window.type("z");
    pump();
    // After the callback cancels the field from inside the key press, no field and no child
    // component remain.
    EXPECT_EQ(window.field(Kind::singleLine), nullptr);
    EXPECT_EQ(window.component->getNumChildComponents(), 0);
}

TEST(TextFields, AChildMayBeDeletedFromItsOwnFieldsCallback)
{
    Window window("fieldCallbacks.endEdit = function() platformGUI.deleteChildComponent(child) add('deleted') end");
    // The field is shown on the child, whose reference is the last argument, with flag 8. Its
    // endEdit deletes that same child.
    window.run("child = platformGUI.createChildComponent(nil, 0, 0, 100, 100)"
               " platformGUI.showTextField(0, 0, 50, 20, 'o', 'a', fieldCallbacks, 8, 0, child)");
    auto* child = dynamic_cast<orv::LuaComponent*>(window.component->getChildComponent(0));
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(window.settleFocusOn(*child->textFields().editor(Kind::singleLine)));
    window.press(returnKey);
    pump();
    // "deleted" is logged after the deletion, so the callback runs to its end after its own
    // component is gone.
    EXPECT_EQ(window.log(), "deleted");
    EXPECT_EQ(window.component->getNumChildComponents(), 0);
}

TEST(TextFields, TheCallbacksRunWithTheFieldsComponentCurrent)
{
    // getComponentRef inside the callback must answer the child on which the field was shown, not
    // the window's component.
    Window window("fieldCallbacks.endEdit = function() add(platformGUI.getComponentRef() == child) end");
    window.run("child = platformGUI.createChildComponent(nil, 0, 0, 100, 100)"
               " platformGUI.showTextField(0, 0, 50, 20, 'o', 'a', fieldCallbacks, 0, 0, child)");
    window.run("platformGUI.stopTextField(child)");
    EXPECT_EQ(window.log(), "true");
}

// ---- geometry and state functions ----

struct GeometryCase {
    const char* name;
    const char* code;
    juce::Rectangle<int> bounds;
    friend void PrintTo(const GeometryCase& c, std::ostream* out) { *out << c.name; }
};

class FieldGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(FieldGeometry, PlacesTheEditor)
{
    Window window;
    window.run(GetParam().code);
    // The field kind is picked the same way as in the callback sequences, from the Lua call's
    // text.
    auto field = window.field(std::string(GetParam().code).find("MultiLine") != std::string::npos ? Kind::multiLine
                                                                                                  : Kind::singleLine);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getBounds(), GetParam().bounds);
}

// The expected bounds show x moved one pixel left. Multi-line mode adds 5 to the width, and the
// multi-line function without the mode flag puts the field 3 pixels lower.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldGeometry,
    ::testing::Values(
        GeometryCase{"SingleLine", "platformGUI.showTextField(10, 20, 100, 18, 'o', '', {})", {9, 20, 100, 18}},
        GeometryCase{"SingleLineWithSevenArguments", "platformGUI.showTextField(10, 20, 100, 18, 'o', '', {})",
                     {9, 20, 100, 18}},
        GeometryCase{"SingleLineShownMultiLine", "platformGUI.showTextField(10, 20, 100, 18, 'o', '', {}, 1)",
                     {9, 20, 105, 18}},
        GeometryCase{"MultiLineFunctionInSingleLineMode",
                     "platformGUI.showMultiLineTextField(10, 20, 100, 18, 'o', '', {})", {9, 23, 100, 18}},
        GeometryCase{"MultiLineFunctionMultiLine",
                     "platformGUI.showMultiLineTextField(10, 20, 100, 18, 'o', '', {}, 1)", {9, 20, 105, 18}},
        GeometryCase{"MovedMultiLine",
                     "platformGUI.showMultiLineTextField(0, 0, 100, 18, 'o', '', {}, 1)"
                     " platformGUI.moveMultiLineTextField(10, 20)",
                     {9, 20, 105, 18}},
        GeometryCase{"MovedSingleLine",
                     "platformGUI.showTextField(0, 0, 100, 18, 'o', '', {}) platformGUI.moveTextField(10, 20)",
                     {9, 20, 100, 18}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextFields, SixArgumentsShowNothing)
{
    Window window;
    // Without a callbacks table nothing is shown, and the call does not raise, so the trailing
    // return gives "1".
    EXPECT_EQ(window.run("platformGUI.showTextField(1, 2, 3, 4, 'o', 't') return 1"), "1");
    EXPECT_EQ(window.field(Kind::singleLine), nullptr);
    EXPECT_EQ(window.run("platformGUI.showMultiLineTextField(1, 2, 3, 4, 'o', 't') return 1"), "1");
    EXPECT_EQ(window.field(Kind::multiLine), nullptr);
}

struct EditStateCase {
    const char* name;
    const char* restore;
    const char* saved;
    friend void PrintTo(const EditStateCase& c, std::ostream* out) { *out << c.name; }
};

class EditState : public ::testing::TestWithParam<EditStateCase> {};

TEST_P(EditState, RestoresCaretThenSelection)
{
    Window window;
    // Both kinds are tried in the same window, each on the ten-letter text "abcdefghij".
    for (const char* kind : {"TextField", "MultiLineTextField"}) {
        const std::string k = kind;
        window.run("platformGUI.show" + k + "(0, 0, 100, 18, 'o', 'abcdefghij', {})");
        window.run("platformGUI.restore" + k + "EditState(" + GetParam().restore + ")");
        EXPECT_EQ(window.run("return table.concat({platformGUI.save" + k + "EditState()}, ' ')"), GetParam().saved)
            << kind;
    }
}

// Restoring 2, 7, 7 selects from 2 to 7 and saves back as "2 7 7". With equal or reversed ends
// nothing is selected, and the third value places the caret, saved three times. Missing values
// count as zero.
INSTANTIATE_TEST_SUITE_P(Cases, EditState,
                         ::testing::Values(EditStateCase{"EqualEndsOnlyMoveTheCaret", "5, 5, 3", "3 3 3"},
                                           EditStateCase{"ARangeIsSelected", "2, 7, 7", "2 7 7"},
                                           EditStateCase{"AReversedRangeSelectsNothing", "5, 2, 3", "3 3 3"},
                                           EditStateCase{"MissingValuesAreZero", "", "0 0 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TextFields, FunctionsWithoutAFieldDoNothing)
{
    Window window;
    // With no field shown, each function returns no values. That includes calls with arguments of
    // the wrong type, which are not checked then.
    for (const char* call : {"getTextFieldText()", "saveTextFieldEditState()", "setTextFieldCaretVisible('no')",
                             "setTextFieldColors('a')", "getMultiLineTextFieldText()",
                             "setMultiLineTextFieldFont(1, 2, 3, 4, 'not a font')", "moveMultiLineTextField()"})
        EXPECT_EQ(window.run(std::string("return select('#', platformGUI.") + call + ")"), "0") << call;
    // The owner getter answers nil rather than no values.
    EXPECT_EQ(window.run("return platformGUI.getTextFieldOwner()"), "nil");
}

TEST(TextFields, ArgumentsAreCheckedWhileShown)
{
    Window window;
    window.run(single);
    // With a field shown, the same bad argument raises.
    EXPECT_NE(window.run("platformGUI.setTextFieldCaretVisible('no')").find("boolean expected"), std::string::npos);
    // The origin of a single-line field is never read, so nothing is checked.
    EXPECT_EQ(window.run("platformGUI.setTextFieldOrigin() return 'ok'"), "ok");
    EXPECT_EQ(window.run("return platformGUI.getTextFieldOwner()"), "owner");
    window.run("platformGUI.setTextFieldReadOnly(true)");
    EXPECT_TRUE(window.field(Kind::singleLine)->isReadOnly());
    window.run("platformGUI.showMultiLineTextField(0, 0, 100, 50, 'o', 'x', {}, 1)");
    // A string passed where a font is expected is rejected with an error naming LuaComponent.font.
    EXPECT_NE(window.run("platformGUI.setMultiLineTextFieldFont(1, 2, 3, 4, 'font')").find("LuaComponent.font"),
              std::string::npos);
}

TEST(TextFields, ColoursArriveRotatedToArgb)
{
    Window window;
    window.run("platformGUI.showTextField(0, 0, 100, 18, 'o', 'x', {})"
               " platformGUI.setTextFieldHighlightColor(0x11223344, platformGUI.getComponentRef())");
    // The script's 0x11223344 arrives as 0x44112233: its last byte becomes the alpha in front. A
    // component reference given as the second argument does not stop the colour from applying.
    EXPECT_EQ(window.field(Kind::singleLine)->findColour(juce::TextEditor::highlightColourId).getARGB(),
              0x44112233u);
    window.run("platformGUI.showMultiLineTextField(0, 0, 100, 50, 'o', 'x', {}, 1)"
               " platformGUI.setMultiLineTextFieldTextColor(0xFF000080)");
    // By the same rule, 0xFF000080 becomes 0x80FF0000.
    EXPECT_EQ(window.field(Kind::multiLine)->findColour(juce::TextEditor::textColourId).getARGB(), 0x80FF0000u);
}

TEST(TextFields, SettingTheFontReportsTheTextAgain)
{
    Window window;
    window.run(single);
    window.log();
    window.run("platformGUI.setTextFieldFont(platformGUI.createFont(1, 0, 30))");
    // A new font reports the text and the size again, without any typing.
    EXPECT_EQ(window.log(), "textChanged abc|textSizeChanged");
    EXPECT_FLOAT_EQ(window.field(Kind::singleLine)->getFont().getHeight(), 30.0f);
}

TEST(TextFields, TheComponentGoingCommitsTheSingleLineEdit)
{
    // io.write goes to stdout, which the test captures while the component is destroyed.
    Window window("fieldCallbacks.endEdit = function(text) io.write('ended ' .. text) io.flush() end");
    window.run(single);
    // The two kinds share the stored callbacks: the latest show call's serve both.
    window.run("platformGUI.showMultiLineTextField(0, 0, 100, 50, 'o', 'multi', fieldCallbacks, 1)");
    testing::internal::CaptureStdout();
    window.component->removeFromDesktop();
    window.component.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    // The single-line field's text "abc" is committed while the component is destroyed.
    EXPECT_NE(out.find("ended abc"), std::string::npos) << out;
    // Works off notices posted during the destruction before the next test.
    pump();
}

// ---- NGTextEditor ----

struct EditorWindow : Window {
    explicit EditorWindow(const std::string& extra = "") : Window(extra)
    {
        // The 30-pixel frame height is what the margin cases centre the font in.
        run("ed = NGTextEditor() editorId = ed:UniqueId()"
            " ed:SetParent(platformGUI.getComponentRef()) ed:SetFrame(10, 10, 100, 30) ed:SetVisible(true)"
            " ed:SetText('hello')");
        // The userdata from UniqueId is the native editor's address. It is used here as the
        // pointer, and by the recorder to check the id passed to heavyControlCallback.
        lua_getglobal(component->luaState(), "editorId");
        editor = static_cast<orv::NGTextEditor*>(lua_touserdata(component->luaState(), -1));
        lua_pop(component->luaState(), 1);
    }
    // Focuses the editor, runs `keys` and answers what the scripts were told. The X server's focus
    // can still move away under a case (another program's window); such a run, seen as a key that
    // reached the component or a focus loss beyond those expected, is made again.
    std::string attempt(const std::function<void()>& keys, int expectedFocusLosses = 0)
    {
        std::string told;
        // At most five attempts. A run is kept once no key reached the component and the FocusLost
        // reports do not exceed those expected.
        for (int i = 0; i < 5; ++i) {
            run("ed:GrabKeyboardFocus()");
            if (!settleFocusOn(*editor))
                continue;
            keys();
            pump();
            told = log();
            int losses = 0;
            for (auto at = told.find("FocusLost"); at != std::string::npos; at = told.find("FocusLost", at + 1))
                ++losses;
            if (told.find("key ") == std::string::npos && losses <= expectedFocusLosses)
                break;
        }
        return told;
    }

    orv::NGTextEditor* editor = nullptr;
};

TEST(NGTextEditor, ReturnReportsOnceAndDropsTheFocus)
{
    EditorWindow window;
    ASSERT_NE(window.editor, nullptr);
    EXPECT_EQ(window.editor->getParentComponent(), window.component.get());
    // The log reads: event, reason, text, and whether the id matches. The text is just "!",
    // because the typed key replaced "hello".
    EXPECT_EQ(window.attempt([&] {
        window.type("!");
        window.press(returnKey);
    }),
              "_OnStoppedEditing Enter ! true");
    // After Return the editor no longer has the keyboard focus.
    EXPECT_FALSE(window.editor->hasKeyboardFocus(false));
}

TEST(NGTextEditor, EscapeAndFocusLossReportTheirReasons)
{
    EditorWindow window;
    // With select-all off, Escape leaves "hello" as it was, and that is the text reported.
    window.run("ed:SetSelectAllOnFocus(false)");
    EXPECT_EQ(window.attempt([&] { window.press(escapeKey); }), "_OnStoppedEditing Escape hello true");
    // Moving the focus to the component is itself the one expected focus loss.
    EXPECT_EQ(window.attempt([&] { window.component->grabKeyboardFocus(); }, 1),
              "_OnStoppedEditing FocusLost hello true");
}

TEST(NGTextEditor, TabChangesNeitherTextNorFocus)
{
    EditorWindow window;
    // Tab causes no callback, and the text and the focus stay as they were.
    EXPECT_EQ(window.attempt([&] { window.press(tabKey); }), "");
    EXPECT_EQ(window.editor->getText(), "hello");
    EXPECT_TRUE(window.editor->hasKeyboardFocus(false));
}

TEST(NGTextEditor, WorksWithoutCallbacksAndPrintsScriptErrors)
{
    EditorWindow window;
    // The stages cover: no heavyControlCallback, no callbacks table at all, and a callback that
    // raises. Each stage must survive Return.
    const char* stages[] = {"callbacks.heavyControlCallback = nil", "callbacks = nil",
                            "callbacks = {heavyControlCallback = function() error('no way') end}"};
    std::string out;
    for (const char* stage : stages) {
        window.run("ed:GrabKeyboardFocus()");
        ASSERT_TRUE(window.settleFocusOn(*window.editor));
        window.run(stage);
        testing::internal::CaptureStdout();
        window.press(returnKey);
        out += testing::internal::GetCapturedStdout();
        // Resets callbacks for the next stage. This also removes onKeyPressed, so keys reaching
        // the component log nothing.
        window.run("callbacks = {}");
    }
    // The captured output must begin with the erring callback's message and contain no second
    // "Error".
    EXPECT_EQ(out.find("Error calling heavyControlCallback: "), 0u) << out;
    EXPECT_NE(out.find("no way"), std::string::npos) << out;
    EXPECT_EQ(out.find("Error", 1), std::string::npos) << "only the erring callback prints: " << out;
}

struct MarginCase {
    const char* name;
    float fontHeight;
    juce::BorderSize<int> border;
    friend void PrintTo(const MarginCase& c, std::ostream* out) { *out << c.name; }
};

class NGTextEditorMargins : public ::testing::TestWithParam<MarginCase> {};

TEST_P(NGTextEditorMargins, CentreTheTextAndApplyTheMargins)
{
    EditorWindow window;
    // In the 30-pixel frame, font 14 leaves 16 pixels, split 8 above and 8 below. Font 15 leaves
    // 15, split 7 above and 8 below. 14.5 is expected to behave like 15. SetMargins(10, 20) gives
    // the left and right borders.
    window.run("ed:SetFont(platformGUI.createFont(1, 0, " + std::to_string(GetParam().fontHeight) +
               ")) ed:SetMargins(10, 20)");
    EXPECT_EQ(window.editor->getBorder(), GetParam().border);
}

INSTANTIATE_TEST_SUITE_P(Cases, NGTextEditorMargins,
                         ::testing::Values(MarginCase{"Font14", 14.0f, {8, 10, 8, 20}},
                                           MarginCase{"Font15", 15.0f, {7, 10, 8, 20}},
                                           MarginCase{"Font14AndAHalfRoundsUp", 14.5f, {7, 10, 8, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NGTextEditor, ColoursAndArguments)
{
    EditorWindow window;
    // -1 comes through as 0xFFFFFFFF: every byte is set, so moving the last byte to the front
    // changes nothing.
    window.run("ed:SetTextColor(0xFF000080) ed:SetBackgroundColor(-1)");
    EXPECT_EQ(window.editor->findColour(juce::TextEditor::textColourId).getARGB(), 0x80FF0000u);
    // The highlighted-text colour follows the text colour.
    EXPECT_EQ(window.editor->findColour(juce::TextEditor::highlightedTextColourId).getARGB(), 0x80FF0000u);
    EXPECT_EQ(window.editor->findColour(juce::TextEditor::backgroundColourId).getARGB(), 0xFFFFFFFFu);
    EXPECT_NE(window.run("ed:SetFont(12)").find("LuaComponent.font"), std::string::npos);
    EXPECT_NE(window.run("ed:SetFrame('a', 1, 2, 3)").find("number expected"), std::string::npos);
    // Called with a dot, the number 5 stands where the editor should be, and is rejected.
    EXPECT_NE(window.run("ed.SetText(5, 'x')").find("expect userdata"), std::string::npos);
    window.run("ed:SetFrame('5', 6.9, 50, 20)");
    // The string '5' is taken as the number 5, and 6.9 is truncated to 6.
    EXPECT_EQ(window.editor->getBounds(), juce::Rectangle<int>(5, 6, 50, 20));
}

TEST(NGTextEditor, SetParentTakesLiveComponentsOnly)
{
    EditorWindow window;
    // Both nil and a plain number leave the editor without a parent instead of raising.
    window.run("ed:SetParent(nil)");
    EXPECT_EQ(window.editor->getParentComponent(), nullptr);
    window.run("ed:SetParent(42)");
    EXPECT_EQ(window.editor->getParentComponent(), nullptr);
    window.run("child = platformGUI.createChildComponent(nil, 0, 0, 50, 50) platformGUI.deleteChildComponent(child)");
    // A handle to a deleted child raises "deleted object". A font raises "Expected component".
    EXPECT_NE(window.run("ed:SetParent(child)").find("deleted object"), std::string::npos);
    EXPECT_NE(window.run("ed:SetParent(platformGUI.createFont())").find("Expected component"), std::string::npos);
}

// Editors belong to the Lua state that made them: they are freed with it, children or not, and
// their handles cannot outlive them.
TEST(NGTextEditor, EditorsAreFreedWithTheirState)
{
    EditorWindow window;
    // Three unparented editors are collected, and the parented one holds the focus when the state
    // goes.
    window.run("for i = 1, 3 do local e = NGTextEditor() end collectgarbage() ed:GrabKeyboardFocus()");
    pump();
    // The SafePointer turns null once the component is deleted, which shows the editor was freed.
    juce::Component::SafePointer<juce::Component> parented(window.editor);
    // An editor with no parent, still referenced by a global, must be freed with the state too.
    window.run("loose = NGTextEditor()");
    ASSERT_NE(parented.getComponent(), nullptr);
    testing::internal::CaptureStdout();
    window.component->removeFromDesktop();
    window.component.reset();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(parented.getComponent(), nullptr);
    // Even though the focused editor goes away, nothing is printed, because no callback reaches
    // the closing state.
    EXPECT_EQ(out, "") << "no callback reaches the closing state";
}

} // namespace

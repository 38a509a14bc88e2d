// Popup values and popup value editors made from scripts: settings and their errors, size and place
// at the editor's scale, the editor's text and notifications, Close, and what happens when the
// component behind an open editor is gone.

#include "editor/lua_component.h"
#include "editor/popup_value.h"
#include "lua/binding/class_binding.h"

#include "tests/editor/desktop_support.h"
#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace {

using editor_test::eval;
using orv::ui::ScaledPopupValue;
using orv::ui::ScaledPopupValueEditor;

// Each test gets a 300×200 editor at screen position (40, 30) and a global `font`. `make` adds
// every popup it creates to the Lua table `open`. TearDown closes each one through pcall, so a
// popup that was already closed, or a failed constructor, does not stop the others from closing.
class PopupValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        editor = editor_test::makeEditor("", 300, 200);
        // Popup positions are expected relative to the editor's screen bounds, so the editor is
        // placed away from the screen origin.
        editor->setTopLeftPosition(40, 30);
        state = editor->luaState();
        eval(*editor, "font = platformGUI.createFont()");
    }
    void TearDown() override
    {
        eval(*editor, "for _, p in ipairs(open or {}) do pcall(p.Close, p) end");
    }

    // The native object behind the Lua global `name`.
    template <typename T>
    T* native(const char* name)
    {
        // The global is read as a LuaIntf::CppObject holder. A global that is not userdata, such
        // as nil after a failed constructor, gives a null pointer from lua_touserdata, so this
        // returns nullptr.
        lua_getglobal(state, name);
        auto* holder = static_cast<LuaIntf::CppObject*>(lua_touserdata(state, -1));
        lua_pop(state, 1);
        return holder ? static_cast<T*>(holder->object()) : nullptr;
    }

    // Makes the global `name` from the constructor call and remembers it for closing.
    std::string make(const char* name, const std::string& call)
    {
        // The evaluated string reads `open = open or {} p = <call> open[#open + 1] = p return
        // tostring(p ~= nil)`. If the constructor raises, eval answers "error: …" instead of
        // "true", and the bad-settings cases search that text.
        return eval(*editor, std::string("open = open or {} ") + name + " = " + call + " open[#open + 1] = " + name +
                                 " return tostring(" + name + " ~= nil)");
    }

    // The text box tells its listeners through posted messages.
    static void pump() { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); }
    // Counts top-level windows. Tests compare the count before and after to see whether a popup
    // window was added.
    static int desktopWindows() { return juce::Desktop::getInstance().getNumComponents(); }

    editor_test::DesktopSupport desktop;
    std::unique_ptr<orv::LuaComponent> editor;
    lua_State* state = nullptr;
};

TEST_F(PopupValues, DefaultsMakeABlackBubble65By25AtThePoint)
{
    ASSERT_EQ(make("p", "pluginGUI.createPopupValue{x = 10.9, y = 100, font = font}"), "true");
    auto* popup = native<ScaledPopupValue>("p");
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->getWidth(), 65);
    EXPECT_EQ(popup->getHeight(), 25);
    EXPECT_TRUE(popup->isOnDesktop());
    EXPECT_TRUE(popup->isAlwaysOnTop());
    EXPECT_FALSE(popup->isOpaque());
    const juce::Point<int> origin = editor->getScreenBounds().getTopLeft();
    // With the default height 25, y 100 minus half the height (12.5) is 87.5, and the expected
    // value is 87. The x of 10.9 lands on 10.
    EXPECT_EQ(popup->getPosition(), origin + juce::Point<int>(10, 87)) << "x truncated; arrow at half height";

    eval(*editor, "p:SetText('hello')");
    EXPECT_EQ(popup->content.text(), "hello");
    const juce::Image image = popup->content.createComponentSnapshot({0, 0, 65, 25});
    EXPECT_EQ(image.getPixelAt(30, 3).getRed(), 0) << "black inside";
    EXPECT_EQ(image.getPixelAt(30, 3).getAlpha(), 255);
    // Pixel (30, 3) lies inside the bubble's black fill. Pixel (1, 2), near the top-left corner,
    // must stay fully transparent.
    EXPECT_EQ(image.getPixelAt(1, 2).getAlpha(), 0) << "transparent outside the bubble";
}

TEST_F(PopupValues, AtScale2TheWindowIsTwiceAsLargeAndCentredOnTheScaledPoint)
{
    // At scale 2 the default 65×25 becomes 130×50, and the point (10, 40) becomes (20, 80). The
    // window's top then sits half its scaled height, 25, above that y.
    editor->setScale(2.0f);
    ASSERT_EQ(make("p", "pluginGUI.createPopupValue{x = 10, y = 40, font = font}"), "true");
    auto* popup = native<ScaledPopupValue>("p");
    EXPECT_EQ(popup->getWidth(), 130);
    EXPECT_EQ(popup->getHeight(), 50);
    const juce::Point<int> origin = editor->getScreenBounds().getTopLeft();
    EXPECT_EQ(popup->getPosition(), origin + juce::Point<int>(20, 80 - 25));

    ASSERT_EQ(make("e", "pluginGUI.createPopupValueEditor{x = 0, y = 0, font = font, width = 100, height = 40}"),
              "true");
    auto* box = native<ScaledPopupValueEditor>("e");
    EXPECT_EQ(box->getWidth(), 200);
    // The editor asks for width 100 and height 40. It gets 200 wide, which is 100 doubled, and 50
    // high, because the requested height is replaced by 25 before scaling. The content keeps the
    // unscaled 25.
    EXPECT_EQ(box->getHeight(), 50) << "always 25 units high";
    EXPECT_EQ(box->content.getHeight(), 25);
}

TEST_F(PopupValues, BadSettingsRaiseAndMakeNothing)
{
    struct Case {
        const char* call;
        const char* error;
    };
    // The cases cover missing x/y, a missing font, fonts of the wrong type (a number and a file
    // handle), a colour and a width given as strings, a non-table argument, and an editor without
    // x. Each expected text only has to occur somewhere in the error message.
    const Case cases[] = {
        {"pluginGUI.createPopupValue{x = 1}", "x, y are required."},
        {"pluginGUI.createPopupValue{x = 1, y = 1}", "font is required."},
        {"pluginGUI.createPopupValue{x = 1, y = 1, font = 3}", "font"},
        {"pluginGUI.createPopupValue{x = 1, y = 1, font = io.stdout}", "LuaComponent.font expected"},
        {"pluginGUI.createPopupValue{x = 1, y = 1, font = font, textColor = 'white'}", "number expected"},
        {"pluginGUI.createPopupValue{x = 1, y = 1, font = font, width = 'wide'}", "number expected"},
        {"pluginGUI.createPopupValue(7)", "attempt to index"},
        {"pluginGUI.createPopupValueEditor{}", "font is required."},
        {"pluginGUI.createPopupValueEditor{font = font, y = 1}", "number expected, got nil"},
        {"pluginGUI.createPopupValueEditor{font = font, x = 1, y = 1, cursorColor = {}}", "number expected"},
    };
    const int before = desktopWindows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        const std::string result = make("q", c.call);
        EXPECT_NE(result.find(c.error), std::string::npos) << result;
        // A call that raises must not have put a window on the desktop.
        EXPECT_EQ(desktopWindows(), before);
    }
}

// A script on another thread (holding the component's lock) may make popups: the message-manager
// lock is taken for the construction only, and a bad table never leaves it held.
TEST_F(PopupValues, OffTheMessageThreadTheMessageLockIsNeverLeftHeld)
{
    editor->stopTimer();
    std::atomic<bool> done{false};
    std::string bad;
    std::string good;
    // It starts true, so the expectation fails unless the thread really found the message-manager
    // lock released.
    bool heldAfter = true;
    std::thread script([&] {
        platform::ScopedLock hold(editor->lock());
        // The string borderColor makes construction raise while the message-manager lock is held.
        // The good call after it, and the check after that, show the raise released the lock.
        bad = make("q", "pluginGUI.createPopupValue{x = 1, y = 1, font = font, borderColor = 'grey'}");
        good = make("p", "pluginGUI.createPopupValue{x = 1, y = 1, font = font}");
        heldAfter = juce::MessageManager::getInstance()->currentThreadHasLockedMessageManager();
        done = true;
    });
    // A MessageManagerLock taken on another thread waits for the message loop to hand it over. The
    // main thread therefore keeps dispatching instead of blocking in join until the script is
    // done.
    while (!done)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    script.join();
    EXPECT_NE(bad.find("number expected"), std::string::npos) << bad;
    EXPECT_EQ(good, "true");
    EXPECT_FALSE(heldAfter);
}

TEST_F(PopupValues, OffTheMessageThreadUnderTheLuaLockThePopupIsHandedOverNotWaitedFor)
{
    editor->stopTimer();
    const int windowsBefore = desktopWindows();
    std::atomic<bool> holding{false};
    std::string made;
    std::thread script([&] {
        platform::ScopedLock hold(editor->lock());
        holding = true;
        made = make("p", "pluginGUI.createPopupValue{x = 1, y = 1, font = font}");
        made += " " + eval(*editor, "e = pluginGUI.createPopupValueEditor{x = 1, y = 1, font = font} "
                                    "open[#open + 1] = e return tostring(e ~= nil)");
    });
    // Spins until the script thread owns the Lua lock, so the block below really has to wait for
    // it.
    while (!holding)
        std::this_thread::yield();
    // The message thread waits for the Lua lock, as a timer or a paint would: the script must not be
    // waiting for the message thread meanwhile.
    { platform::ScopedLock wait(editor->lock()); }
    script.join();
    EXPECT_EQ(made, "true true");
    // The popups made under the Lua lock are handed over to the message thread. They reach the
    // desktop only once the loop runs, which pump lets happen.
    pump();
    EXPECT_EQ(desktopWindows(), windowsBefore + 2) << "both popups appear once the message thread comes to them";
}

TEST_F(PopupValues, EditorTextIsSelectedAfterSetText)
{
    ASSERT_EQ(make("e", "pluginGUI.createPopupValueEditor{x = 0, y = 0, font = font}"), "true");
    // The number 12.5 comes back as the four-character text "12.5". Range (0, 4) means all of it
    // is highlighted.
    eval(*editor, "e:SetText(12.5)");
    EXPECT_EQ(eval(*editor, "return e:GetText()"), "12.5");
    const juce::Range<int> selected = native<ScaledPopupValueEditor>("e")->content.textBox().getHighlightedRegion();
    EXPECT_EQ(selected, juce::Range<int>(0, 4));
}

TEST_F(PopupValues, EditorKeysReachTheCallbackAndStopThere)
{
    ASSERT_EQ(make("e", "pluginGUI.createPopupValueEditor{x = 0, y = 0, font = font,"
                        " callback = function(event) events = (events or '') .. event .. ';' end}"),
              "true");
    juce::TextEditor& box = native<ScaledPopupValueEditor>("e")->content.textBox();
    // keyPressed answering true for Escape and Return means the text box consumed those keys after
    // reporting them.
    EXPECT_TRUE(box.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(box.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    box.focusLost(juce::Component::focusChangedDirectly);
    pump();
    // Other tests' windows on the same display can take the focus away again while we pump.
    std::string events = eval(*editor, "return events");
    const std::string keys = "escapePressed;returnPressed;lostFocus;";
    ASSERT_EQ(events.substr(0, keys.size()), keys) << events;
    // After the three expected events, any remainder may only be repeats of the 10-character
    // "lostFocus;" caused by other windows taking the focus.
    for (events.erase(0, keys.size()); !events.empty(); events.erase(0, 10))
        ASSERT_EQ(events.substr(0, 10), "lostFocus;") << events;

    // After Close, the focus the window loses as it goes calls nothing.
    eval(*editor, "events = nil e:Close()");
    pump();
    EXPECT_EQ(eval(*editor, "return events"), "nil");
    // Once closed, GetText raises an error whose message mentions "closed".
    const std::string again = eval(*editor, "return e:GetText()");
    EXPECT_NE(again.find("closed"), std::string::npos) << again;
}

TEST_F(PopupValues, CallbacksThatAreNoFunctionOrFailAreHarmless)
{
    // Here the callback is a table, not a function. Pressing Return must simply get through, with
    // nothing called.
    ASSERT_EQ(make("t", "pluginGUI.createPopupValueEditor{x = 0, y = 0, font = font, callback = {}}"), "true");
    native<ScaledPopupValueEditor>("t")->content.textBox().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pump();

    ASSERT_EQ(make("f", "pluginGUI.createPopupValueEditor{x = 0, y = 0, font = font,"
                        " callback = function() error('editor broke') end}"),
              "true");
    // Errors from the callback are printed to stderr. The editor's lock must be free afterwards,
    // so an error thrown inside the callback does not leave it locked.
    testing::internal::CaptureStderr();
    native<ScaledPopupValueEditor>("f")->content.textBox().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("editor broke"), std::string::npos) << printed;
    EXPECT_TRUE(editor_test::lockIsFree(editor->lock()));
}

TEST_F(PopupValues, AnEditorWhoseComponentIsGoneCallsNothing)
{
    // Pointing LuaCurrentComponent in the registry at the child makes the child the current
    // component while the popup editor is created.
    eval(*editor, "child = platformGUI.createChildComponent(nil, 0, 0, 50, 50)");
    lua_getglobal(state, "child");
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    ASSERT_EQ(make("e", "pluginGUI.createPopupValueEditor{x = 0, y = 0, font = font,"
                        " callback = function(event) events = event end}"),
              "true");
    // Puts the registry entry back to the editor itself, as light userdata, before the child is
    // deleted.
    lua_pushlightuserdata(state, editor.get());
    lua_setfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    eval(*editor, "platformGUI.deleteChildComponent(child)");
    native<ScaledPopupValueEditor>("e")->content.textBox().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pump();
    // The callback would set `events`. Staying nil shows that a key reaching an editor whose
    // component was deleted called nothing.
    EXPECT_EQ(eval(*editor, "return events"), "nil");

    // The whole editor gone: the window stays until closed, and says nothing to the closed state.
    auto* orphan = native<ScaledPopupValueEditor>("e");
    // Drops the Lua references to the editor before the state goes with the component.
    eval(*editor, "open = {}");
    editor.reset();
    orphan->content.textBox().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    pump();
    // With the component gone, the window is deleted here by hand. A new editor is made because
    // TearDown evaluates code in `editor`.
    delete orphan;
    editor = editor_test::makeEditor();
}

} // namespace

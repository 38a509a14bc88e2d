#pragma once
// OrvGUIImp: the object behind the plug-in's editor window. It owns a native window, the scalable
// wrapper, whose only child is the editor's main script-driven component running "require 'app'".
// The window sits inside the host's parent window (an X11 window id) or, without one, is a top-level
// window. The wrapper's size follows the component's canonical size times its scale, so a script
// resizes or zooms the editor by resizing or rescaling its component.
//
// Threads: JUCE's message thread only (the thread on which the host calls the editor). The host
// takes no lock itself; calls into the scripts go through the main component's lock.

#include "editor/lua_component.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace vst2 {
struct VstKeyCode;
}

class OrvGUIImp final : public orv::RepaintListener {
public:
    class ScalableWrapperComponent final : public juce::Component {
    public:
        void paint(juce::Graphics& g) override;
        void childBoundsChanged(juce::Component* child) override;
        // A key reaches the wrapper when nothing inside the panel has the keyboard focus (nothing
        // was clicked yet, or a menu or another window took the focus away) or when the focused
        // component inside did not use it. In the first case the panel's script hears of it as if
        // it had the focus: Escape, say, ends a pending MIDI learn without a click first.
        bool keyPressed(const juce::KeyPress& key) override;
    };

    OrvGUIImp() = default;
    ~OrvGUIImp() override;

    // Fills a new host. Strings may be null; width or height 0 lets the script choose; flags bit 0
    // set: the window accepts key presses; parent: a native window id, or null for a top-level window.
    void open(const char* supportScriptPath, const char* prologue, lua_State* state, orv_mutex lock, int width,
              int height, float scale, int flags, void* parent,
              const orv::LuaComponent::StatePreparer& prepare = {});
    // Puts the window into the given parent and shows it (the host opens the editor again).
    void showInParent(void* parent);
    // Cancels every modal component, hides the window and takes it out of its parent; the scripts
    // keep running.
    void detachFromParent();

    void repaintNotification(int, int, int, int) override {}

    orv::LuaComponent* mainComponent() const { return component_.get(); }
    ScalableWrapperComponent* wrapper() const { return wrapper_.get(); }
    lua_State* luaState() const { return component_ ? component_->luaState() : nullptr; }

    static void enterLock(OrvGUIImp* host);
    static void leaveLock(OrvGUIImp* host);
    static bool forwardToComponent(OrvGUIImp* host, const vst2::VstKeyCode* key);

    // Where a top-level editor window of the given size goes inside a display's user area.
    static juce::Point<int> topLevelPosition(juce::Rectangle<int> userArea, int width, int height);

private:
    void addToDesktopIn(void* parent);

    std::unique_ptr<ScalableWrapperComponent> wrapper_;
    std::unique_ptr<orv::LuaComponent> component_;
    lua_State* givenState_ = nullptr;
    orv_mutex givenLock_ = nullptr;
    int flags_ = 0;
};

// Creates and opens a host; the first live host initialises JUCE's GUI support.
OrvGUIImp* createGuiImp(const char* supportScriptPath, const char* prologue, lua_State* state, orv_mutex lock,
                        int width, int height, float scale, int flags, void* parent,
                        const orv::LuaComponent::StatePreparer& prepare = {});
// Destroys a host; the last live host shuts JUCE's GUI support down. While a modal dialog runs on its
// component the destruction waits: the dialog ends, and the host goes at the next mouse-up, once the
// script that opened the dialog has returned to the message loop, or when the host's call that ran
// the dialog ends (HostCallScope), whichever comes first.
void destroyGuiImp(OrvGUIImp* host);
// Shuts JUCE's GUI support down when the last host went by a deferred destruction (inside JUCE's own
// dispatch, where it could not) and no host has been made since. Call it where no dispatch runs.
void finishGuiShutdown();
lua_State* getGuiLuaState(OrvGUIImp* host);

// One call of the plug-in's host into the editor (the editor glue holds one for every call). When the
// outermost one ends, no script, dialog or dispatch of the editor runs any more, so the destructions
// that waited for a dialog run there: a host that closes the editor during a dialog and sends no idle
// call afterwards still sees it go before its call returns. Message thread, inside the host's gate.
class HostCallScope {
public:
    HostCallScope();
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;
};
// The number of hosts alive in the process.
int liveGuiImpCount();
// The file descriptor of JUCE's connection to the X server, which carries every host's window events;
// -1 while JUCE has none.
int windowSystemDescriptor();
// Handles the window events that Xlib has already read from that connection and keeps queued. Xlib
// reads whatever the server has sent whenever a call waits for a reply, so after any call that drew
// or asked the server something, events can wait in its queue while the connection itself has
// nothing more to read: a host's run loop and JUCE's own loop, which both watch the connection, would
// leave them there until the server sends something else. Message thread, inside the host's gate.
void handleQueuedWindowEvents();

#pragma once
// orv::LuaComponent: a JUCE component whose painting and input handling are done by Lua scripts.
// Every component belongs to one Lua state; the first component made on a state is its main
// component: it registers the editor's Lua interface there and drives the state's script timer. Each
// event goes to a function of the scripts' global table "callbacks", looked up by name at each call;
// a missing one is skipped.
//
// Threads: everything here runs on JUCE's message thread. Every script call is made with the state's
// lock held (a recursive lock shared by every component of the state and by the plug-in layer).

#include "lua/lua_state.h"
#include "platform/lock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

#include <functional>
#include <memory>
#include <string>

namespace vst2 {
struct VstKeyCode;
}

namespace orv {

class TextFields;

// The interface the main component tells after every repaint of an area (the editor host).
class RepaintListener {
public:
    virtual ~RepaintListener() = default;
    virtual void repaintNotification(int x, int y, int width, int height) = 0;
};

class LuaComponent : public juce::Component, public juce::FileDragAndDropTarget, public juce::Timer {
public:
    // Called on a new state between the registration of the editor's interface and the set-up with
    // the support script (the plug-in sets its host's name there).
    using StatePreparer = std::function<void(lua_State*)>;

    // Strings may be null. A null state makes the component create one (with its own lock); child
    // true makes a child component, which runs no script and uses the given state and lock.
    LuaComponent(const char* supportScriptPath, const char* prologue, const char* startScript, int width, int height,
                 float scale, lua_State* state, bool child, orv_mutex lock, const StatePreparer& prepare = {});
    ~LuaComponent() override;

    lua_State* luaState() const { return state_; }
    orv_mutex lock() const { return lock_; }
    bool ownsState() const { return ownsState_; }
    const std::string& supportScriptPath() const { return supportPath_; }
    const std::string& prologue() const { return prologue_; }

    float scale() const { return scale_; }
    void setScale(float scale);
    float canonicalWidth() const { return canonicalWidth_; }
    float canonicalHeight() const { return canonicalHeight_; }
    float wheelFactor() const { return wheelFactor_; }

    RepaintListener* ownerHost() const { return owner_; }
    void setOwnerHost(RepaintListener* owner) { owner_ = owner; }

    void repaintArea(int x, int y, int width, int height);
    void enableResizer(int minWidth, int minHeight, int maxWidth, int maxHeight);
    void disableResizer();
    void startUnboundedDrag();
    void offsetWarp(int dx, int dy);
    juce::Point<int> warpOffset() const { return warp_; }
    bool unboundedDragActive() const { return unboundedDrag_; }
    void setDragDelegate(juce::MouseListener* delegate) { dragDelegate_ = delegate; }
    juce::MouseListener* dragDelegate() const { return dragDelegate_; }
    const juce::MouseEvent* currentMouseEvent() const { return currentMouseEvent_; }
    juce::Point<int> lastMousePosition() const { return lastMousePosition_; }

    // Stores a function run at the end of every later mouse-up (it may delete this component); a
    // modal dialog running on this component is ended with result 0.
    void deferUntilMouseUp(void (*function)(void*), void* argument);
    bool hasDeferredCallback() const { return deferred_ != nullptr; }
    void setRunningModalDialog(juce::Component* dialog) { modalDialog_ = dialog; }
    juce::Component* runningModalDialog() const { return modalDialog_; }
    // Runs the stored deferred function now (it may delete this component); nothing without one.
    void runDeferredCallback();

    // The single- and multi-line text fields that scripts show over this component.
    TextFields& textFields();

    // A component that a script deletes leaves the screen and the scripts' reach at once, and is
    // freed (with the components the scripts made inside it) from the message loop once none of its
    // own functions runs: the framework may be inside one of them (an event or a paint that reached
    // the script), and a nested message loop may run before that one returns.
    static void retire(LuaComponent* component);
    // Frees every retired component that runs on the state at once (before the state closes).
    static void freeRetired(lua_State* state);

    // A key record from a VST 2 host, delivered to this component's window like a typed key; true
    // when the window used it.
    bool handleVstKeyPress(const vst2::VstKeyCode* key);

    // Script timer: interval in milliseconds (0 stops the calls); restarts the schedule at now.
    void setTimerInterval(double milliseconds);
    double timerInterval() const { return timerInterval_; }
    double timerRemainder() const { return timerRemainder_; }
    double lastTimerTick() const { return lastTick_; }
    // One tick of the script timer at the given time of the high-resolution millisecond counter;
    // answers how many times "onTimer" ran.
    int scriptTimerTick(double now);

    // A text drawn over the scripts' drawing (empty: none), for messages of the plug-in itself.
    void setOverlayMessage(const juce::String& message);
    const juce::String& overlayMessage() const { return overlayMessage_; }

    // ---- juce::Component ----
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseEnter(const juce::MouseEvent&) override {}
    void mouseExit(const juce::MouseEvent&) override {}
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent&) override {}
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void visibilityChanged() override {}
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool) override { return false; }
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void resized() override;
    void timerCallback() override;

    // ---- juce::FileDragAndDropTarget: file drops are never accepted ----
    bool isInterestedInFileDrag(const juce::StringArray&) override { return false; }
    void fileDragEnter(const juce::StringArray&, int, int) override {}
    void fileDragMove(const juce::StringArray&, int, int) override {}
    void fileDragExit(const juce::StringArray&) override {}
    void filesDropped(const juce::StringArray&, int, int) override {}

private:
    // A mouse callback: position, then button and clicks (withButton: only for the left or right
    // button), then the wheel deltas, then the modifier keys.
    void mouseCall(const char* name, const juce::MouseEvent& event, bool withButton,
                   const juce::MouseWheelDetails* wheel = nullptr);
    void focusCall(const char* name);
    void fitToDisplay();
    void endUnboundedDrag();
    // Counts the component's own functions that run, for retire().
    class CallScope;
    static void freeRetiredWhenIdle();
    int runningCalls_ = 0;
    bool retired_ = false;

    lua_State* state_ = nullptr;
    bool ownsState_ = false;
    orv_mutex lock_ = nullptr;
    std::string supportPath_;
    std::string prologue_;
    float scale_ = 1.0f;
    float canonicalWidth_ = 200.0f;
    float canonicalHeight_ = 200.0f;
    double timerInterval_ = 33.333333333333336;
    double lastTick_ = 0.0;
    double timerRemainder_ = 0.0;
    float wheelFactor_ = 128.0f;
    RepaintListener* owner_ = nullptr;
    const juce::MouseEvent* currentMouseEvent_ = nullptr;
    juce::Point<int> lastMousePosition_;
    juce::MouseListener* dragDelegate_ = nullptr;
    void (*deferred_)(void*) = nullptr;
    void* deferredArgument_ = nullptr;
    juce::Component* modalDialog_ = nullptr;
    bool unboundedDrag_ = false;
    juce::Point<int> warp_{-1, -1};
    bool fitToDisplayPending_ = false;
    juce::ComponentBoundsConstrainer constrainer_;
    std::unique_ptr<juce::ResizableCornerComponent> resizer_;
    juce::String overlayMessage_;
    std::unique_ptr<TextFields> textFields_;
};

// The registry's current component is the given one for one scope, restored afterwards.
class CurrentComponentScope {
public:
    CurrentComponentScope(lua_State* state, LuaComponent* component);
    ~CurrentComponentScope();
    CurrentComponentScope(const CurrentComponentScope&) = delete;
    CurrentComponentScope& operator=(const CurrentComponentScope&) = delete;

private:
    lua_State* state_;
    void* saved_;
};

// ---- Lookups for the editor's Lua functions (raise Lua errors; call them from bound functions) ----

// "LuaCurrentComponent", else "LuaMainComponent"; "No GUI is associated to this Lua state." when
// neither is set.
LuaComponent* stateGui(lua_State* state);
// The component referenced at the index (a light userdata), else the state's GUI. A reference to a
// deleted component raises "Trying to use component reference for a deleted object (cleanup bug in
// Lua)"; any other userdata, "Expected component at argument %d.".
LuaComponent* componentArgument(lua_State* state, int index);
// As componentArgument, but a missing reference raises "Expected component at argument %d.".
LuaComponent* requiredComponentArgument(lua_State* state, int index);
// "LuaMainComponent", else "No main component is associated to this Lua state.".
LuaComponent* mainComponent(lua_State* state);
// The state's main component, or null; never raises.
LuaComponent* mainComponentOrNull(lua_State* state);
// True when the address belongs to a component that has been destroyed since it was made.
bool isDeletedComponent(const void* component);

// ---- Script callbacks (also used by the other editor parts) ----

// Looks callbacks[name] up protected; when it is a function it is left on the stack and true is
// answered, otherwise the stack is as before. Once the script budget stopped the state's scripts
// (EditorScriptCall) nothing is looked up any more: the editor is inert.
bool lookUpCallback(lua_State* state, const char* name);

// One call from the editor into its scripts: a control budget (lua/lua_state.h) is open while it
// lives, so that no callback (a paint, a timer, a key) can hang the message thread. When the budget
// was spent, the state's scripts are stopped for good: the message "Editor scripts stopped: <cause>"
// is printed once and no callback runs any more. Calls nest: the outermost one holds the budget.
class EditorScriptCall {
public:
    explicit EditorScriptCall(lua_State* state);
    ~EditorScriptCall();
    EditorScriptCall(const EditorScriptCall&) = delete;
    EditorScriptCall& operator=(const EditorScriptCall&) = delete;

private:
    lua_State* state_;
    LuaInstructionBudget budget_;
};

// True when the script budget stopped the state's scripts.
bool editorScriptsStopped(lua_State* state);
// Writes a script error to standard output the way the editor reports them.
void printScriptError(const char* message);

// Key names the scripts receive for a JUCE key code; null when the code has none.
const char* keyName(int keyCode);
// The JUCE key code of a VST 2 virtual key; 0 for keys without one.
int keyCodeOfVstKey(int virtualKey);
// Where the pointer ends after an unbounded drag: pointer plus warp offset, kept 4 pixels inside the
// component's screen bounds.
juce::Point<int> unboundedDragEndPosition(juce::Point<int> pointer, juce::Point<int> warp,
                                          juce::Rectangle<int> screenBounds);

} // namespace orv

/*
 * Runs an editor component whose painting, sizing, timer, mouse, key and focus events are handed
 * to functions in the Lua global table `callbacks`. Each handler looks the function up and calls
 * it under a protected call and an instruction budget; a spent budget stops the state's scripts
 * for good. Registry keys mark a state's first (main) component and the component whose callback
 * is running, so script functions find their component. Mutex-guarded sets of live and deleted
 * addresses let script references be checked before use. Components that scripts delete are
 * retired: hidden, detached, and freed later, only once no callback runs on them.
 */
#include "editor/lua_component.h"

#include "editor/bitmaps.h"
#include "editor/drawing_operations.h"
#include "editor/lua_interface.h"
#include "editor/text_fields.h"
#include "lua/liborv.h"
#include "lua/lua_state.h"
#include "sdk/vst2/abi.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

namespace orv {
namespace {

// This flag is set by the first component made on a state. Later components on that state skip the
// registration of main and current and the editor interface.
constexpr const char* kInitializedKey = "LuaComponentInitialized";
constexpr const char* kMainKey = "LuaMainComponent";
// The component whose callback is running. CurrentComponentScope sets it and restores it
// afterwards.
constexpr const char* kCurrentKey = "LuaCurrentComponent";
constexpr const char* kLockKey = "GlobalLuaLock";
// Set once when a call spends its instruction budget. After that, lookUpCallback finds nothing on
// the state.
constexpr const char* kStoppedKey = "LuaScriptsStopped";
// This caps how many missed timer intervals one tick catches up on.
constexpr int kMaxTimerCallsPerTick = 4;

// Addresses of the components that exist and of those destroyed since; the deleted set lets a stale
// script reference be told apart from a value that never was a component.
std::mutex componentSetsMutex;
// The sets are function-local statics, so they exist on first use regardless of static
// initialisation order.
std::set<const void*>& liveComponents()
{
    static std::set<const void*> live;
    return live;
}
std::set<const void*>& deletedComponents()
{
    static std::set<const void*> deleted;
    return deleted;
}

void* registryPointer(lua_State* state, const char* key)
{
    lua_getfield(state, LUA_REGISTRYINDEX, key);
    // Nil or any value other than a light userdata reads as null.
    void* value = lua_islightuserdata(state, -1) ? lua_touserdata(state, -1) : nullptr;
    lua_pop(state, 1);
    return value;
}

void setRegistryPointer(lua_State* state, const char* key, void* value)
{
    lua_pushlightuserdata(state, value);
    lua_setfield(state, LUA_REGISTRYINDEX, key);
}

bool isLive(const void* component)
{
    std::lock_guard<std::mutex> guard(componentSetsMutex);
    return liveComponents().count(component) != 0;
}

int lookUpCallbackProtected(lua_State* state)
{
    // This runs inside lua_pcall, so an error raised while reading `callbacks` is caught instead
    // of escaping. The one result is nil when `callbacks` is not a table.
    const char* name = lua_tostring(state, 1);
    lua_getglobal(state, "callbacks");
    if (!lua_istable(state, -1)) {
        lua_pushnil(state);
        return 1;
    }
    lua_getfield(state, -1, name);
    return 1;
}

// Calls the function below the arguments protected; an error is printed (print true) or dropped.
// On success the results stay on the stack.
bool protectedCall(lua_State* state, int arguments, int results, bool print, const char* prefix = nullptr)
{
    // The call runs under the control instruction budget. If it spends the budget, the destructor
    // stops the state's scripts.
    EditorScriptCall call(state);
    if (lua_pcall(state, arguments, results, 0) == 0)
        return true;
    if (print) {
        const char* message = lua_tostring(state, -1);
        std::string text = prefix ? prefix : "";
        text += message ? message : "(error object is not a string)";
        printScriptError(text.c_str());
    }
    // The error object is popped, so on failure the function, its arguments and the error are all
    // gone.
    lua_pop(state, 1);
    return false;
}

struct ModifierFlags {
    bool shift, ctrl, alt, command;
};

ModifierFlags flagsOf(const juce::ModifierKeys& keys)
{
    return {keys.isShiftDown(), keys.isCtrlDown(), keys.isAltDown(), keys.isCtrlDown()};
}

// The four flags are pushed in this order: shift, ctrl, alt, command. Every handler's script
// arguments end with them.
void pushModifiers(lua_State* state, const ModifierFlags& flags)
{
    lua_pushboolean(state, flags.shift);
    lua_pushboolean(state, flags.ctrl);
    lua_pushboolean(state, flags.alt);
    lua_pushboolean(state, flags.command);
}


// Deletes the script-made components below the component that run on the state, deepest first.
void deleteChildComponentsOn(juce::Component& component, lua_State* state)
{
    std::vector<LuaComponent*> found;
    std::vector<juce::Component*> pending{&component};
    // The walk uses an explicit stack. A child is recorded when its parent is visited, before its
    // own children are found, so in found every component comes before its descendants.
    while (!pending.empty()) {
        juce::Component* next = pending.back();
        pending.pop_back();
        for (juce::Component* child : next->getChildren()) {
            pending.push_back(child);
            auto* script = dynamic_cast<LuaComponent*>(child);
            // Components that own their own state are left alone, as are those on other states.
            if (script && script->luaState() == state && !script->ownsState())
                found.push_back(script);
        }
    }
    // Deleting in reverse order frees descendants before their ancestors.
    for (auto it = found.rbegin(); it != found.rend(); ++it)
        delete *it;
}

// Components that scripts deleted, waiting to be freed. Message thread only.
std::vector<juce::Component::SafePointer<LuaComponent>>& retiredComponents()
{
    static std::vector<juce::Component::SafePointer<LuaComponent>> retired;
    return retired;
}

} // namespace

// Counts the script calls running on a component, so a component retired during a callback is not
// freed under it. The SafePointer becomes null if the component is deleted during the call.
class LuaComponent::CallScope {
public:
    explicit CallScope(LuaComponent& component) : component_(&component) { ++component.runningCalls_; }
    ~CallScope()
    {
        // The function may have deleted the component itself (a deferred function at mouse-up).
        LuaComponent* component = component_.getComponent();
        // Freeing is scheduled only when the outermost call on a retired component ends.
        if (component && --component->runningCalls_ == 0 && component->retired_)
            juce::MessageManager::callAsync(&LuaComponent::freeRetiredWhenIdle);
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    juce::Component::SafePointer<LuaComponent> component_;
};

void LuaComponent::retire(LuaComponent* component)
{
    // A retired component stops its timer and, through keyPressed's check, ignores keys. Its
    // address moves to the deleted set, so a script still holding it gets the cleanup error.
    component->retired_ = true;
    component->stopTimer();
    // Its text fields end without a word to the scripts, as when it is freed.
    if (component->textFields_)
        component->textFields_->releaseWithoutScripts();
    component->setVisible(false);
    if (juce::Component* parent = component->getParentComponent())
        parent->removeChildComponent(component);
    {
        std::lock_guard<std::mutex> guard(componentSetsMutex);
        liveComponents().erase(component);
        deletedComponents().insert(component);
    }
    // The entry is a SafePointer, so if something else deletes the component first, the entry
    // turns null and is simply dropped.
    retiredComponents().emplace_back(component);
    if (component->runningCalls_ == 0)
        juce::MessageManager::callAsync(&LuaComponent::freeRetiredWhenIdle);
}

void LuaComponent::freeRetiredWhenIdle()
{
    std::vector<LuaComponent*> due;
    auto& retired = retiredComponents();
    for (auto it = retired.begin(); it != retired.end();) {
        LuaComponent* component = it->getComponent();
        // Components still inside a callback stay queued, and CallScope schedules another pass
        // when their last call ends.
        if (component && component->runningCalls_ > 0) {
            ++it;
            continue;
        }
        if (component)
            due.push_back(component);
        it = retired.erase(it);
    }
    // Components are collected before any is deleted, because a destructor can itself walk and
    // change the retired list through freeRetired.
    for (LuaComponent* component : due) {
        deleteChildComponentsOn(*component, component->luaState());
        delete component;
    }
}

// Frees every retired component on the state, whether or not a call is running on it. The owning
// component's destructor uses this before it closes the state.
void LuaComponent::freeRetired(lua_State* state)
{
    std::vector<LuaComponent*> due;
    auto& retired = retiredComponents();
    for (auto it = retired.begin(); it != retired.end();) {
        LuaComponent* component = it->getComponent();
        if (component && component->luaState() != state) {
            ++it;
            continue;
        }
        if (component)
            due.push_back(component);
        it = retired.erase(it);
    }
    for (LuaComponent* component : due) {
        deleteChildComponentsOn(*component, state);
        delete component;
    }
}

// The previous current component is saved, so a callback nested inside another component's
// callback restores the outer one when it ends.
CurrentComponentScope::CurrentComponentScope(lua_State* state, LuaComponent* component)
    : state_(state), saved_(registryPointer(state, kCurrentKey))
{
    setRegistryPointer(state_, kCurrentKey, component);
}

CurrentComponentScope::~CurrentComponentScope()
{
    setRegistryPointer(state_, kCurrentKey, saved_);
}

// ---- lookups ----

void printScriptError(const char* message)
{
    std::fputs(message, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool lookUpCallback(lua_State* state, const char* name)
{
    // lookUpCallback needs four free stack slots. It finds nothing once the state's scripts are
    // stopped.
    if (!state || !lua_checkstack(state, 4) || editorScriptsStopped(state))
        return false;
    EditorScriptCall call(state);
    const int top = lua_gettop(state);
    lua_pushcfunction(state, lookUpCallbackProtected);
    lua_pushstring(state, name);
    // On success the function is left on top of the stack. A missing entry, or one that is not a
    // function, restores the stack and returns false.
    if (lua_pcall(state, 1, 1, 0) == 0 && lua_isfunction(state, -1))
        return true;
    lua_settop(state, top);
    return false;
}

EditorScriptCall::EditorScriptCall(lua_State* state) : state_(state), budget_(LuaInstructionBudget::kControl) {}

EditorScriptCall::~EditorScriptCall()
{
    const char* cause = LuaInstructionBudget::spentReason();
    // The stop flag and message appear only once per state. Later calls see the state as stopped
    // and return early.
    if (!cause || !state_ || editorScriptsStopped(state_))
        return;
    lua_pushboolean(state_, 1);
    lua_setfield(state_, LUA_REGISTRYINDEX, kStoppedKey);
    printScriptError((std::string("Editor scripts stopped: ") + cause).c_str());
}

bool editorScriptsStopped(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, kStoppedKey);
    const bool stopped = lua_toboolean(state, -1) != 0;
    lua_pop(state, 1);
    return stopped;
}

bool isDeletedComponent(const void* component)
{
    std::lock_guard<std::mutex> guard(componentSetsMutex);
    return deletedComponents().count(component) != 0;
}

LuaComponent* mainComponentOrNull(lua_State* state)
{
    void* main = registryPointer(state, kMainKey);
    // The registered main pointer counts only while its component is live.
    return main && isLive(main) ? static_cast<LuaComponent*>(main) : nullptr;
}

LuaComponent* stateGui(lua_State* state)
{
    void* current = registryPointer(state, kCurrentKey);
    if (current && isLive(current))
        return static_cast<LuaComponent*>(current);
    if (LuaComponent* main = mainComponentOrNull(state))
        return main;
    // luaL_error does not return, so callers never receive null from this function.
    luaL_error(state, "No GUI is associated to this Lua state.");
    return nullptr;
}

LuaComponent* mainComponent(lua_State* state)
{
    LuaComponent* main = mainComponentOrNull(state);
    if (!main)
        luaL_error(state, "No main component is associated to this Lua state.");
    return main;
}

namespace {

LuaComponent* referencedComponent(lua_State* state, int index, bool required)
{
    const int type = lua_type(state, index);
    if (type == LUA_TLIGHTUSERDATA) {
        void* address = lua_touserdata(state, index);
        // A light userdata counts as a component only when its address is live. Deleted addresses
        // get the cleanup message, and any other address gets the plain argument error.
        if (address && isLive(address))
            return static_cast<LuaComponent*>(address);
        if (address && isDeletedComponent(address))
            luaL_error(state, "Trying to use component reference for a deleted object (cleanup bug in Lua)");
        luaL_error(state, "Expected component at argument %d.", index);
    }
    // A full userdata is some other object (a font, a bitmap), never a component.
    if (required || type == LUA_TUSERDATA)
        luaL_error(state, "Expected component at argument %d.", index);
    // Nil and other non-userdata values stand for the state's current component, unless the
    // argument is required.
    return stateGui(state);
}

} // namespace

LuaComponent* componentArgument(lua_State* state, int index)
{
    return referencedComponent(state, index, false);
}

LuaComponent* requiredComponentArgument(lua_State* state, int index)
{
    return referencedComponent(state, index, true);
}

// ---- key tables ----

const char* keyName(int keyCode)
{
    using K = juce::KeyPress;
    struct Named {
        int code;
        const char* name;
    };
    // Tried in this order; the first matching code names the key.
    static const Named names[] = {
        {K::backspaceKey, "backspace"},
        {K::deleteKey, "delete"},
        {K::downKey, "down"},
        {K::endKey, "end"},
        {K::escapeKey, "escape"},
        {K::F10Key, "F10"}, {K::F11Key, "F11"}, {K::F12Key, "F12"}, {K::F13Key, "F13"},
        {K::F14Key, "F14"}, {K::F15Key, "F15"}, {K::F16Key, "F16"},
        {K::F1Key, "F1"}, {K::F2Key, "F2"}, {K::F3Key, "F3"}, {K::F4Key, "F4"}, {K::F5Key, "F5"},
        {K::F6Key, "F6"}, {K::F7Key, "F7"}, {K::F8Key, "F8"}, {K::F9Key, "F9"},
        {K::homeKey, "home"},
        {K::insertKey, "insert"},
        {K::leftKey, "left"},
        {K::numberPad0, "numberPad0"}, {K::numberPad1, "numberPad1"}, {K::numberPad2, "numberPad2"},
        {K::numberPad3, "numberPad3"}, {K::numberPad4, "numberPad4"}, {K::numberPad5, "numberPad5"},
        {K::numberPad6, "numberPad6"}, {K::numberPad7, "numberPad7"}, {K::numberPad8, "numberPad8"},
        {K::numberPad9, "numberPad9"},
        {K::numberPadAdd, "numberPadAdd"},
        {K::numberPadDecimalPoint, "numberPadDecimalPoint"},
        {K::numberPadDelete, "numberPadDelete"},
        {K::numberPadDivide, "numberPadDivide"},
        {K::numberPadEquals, "numberPadEquals"},
        {K::numberPadMultiply, "numberPadMultiply"},
        {K::numberPadSeparator, "numberPadSeparator"},
        {K::numberPadSubtract, "numberPadSubtract"},
        {K::pageDownKey, "pageDown"},
        {K::pageUpKey, "pageUp"},
        {K::returnKey, "return"},
        {K::rightKey, "right"},
        {K::spaceKey, "space"},
        {K::tabKey, "tab"},
        {K::upKey, "up"},
    };
    for (const Named& named : names)
        if (named.code == keyCode)
            return named.name;
    // Codes not in the table give null. keyPressed then passes codes below 256 as a one-byte
    // string.
    return nullptr;
}

int keyCodeOfVstKey(int virtualKey)
{
    using K = juce::KeyPress;
    using namespace vst2;
    switch (virtualKey) {
    case VKEY_BACK: return K::backspaceKey;
    case VKEY_TAB: return K::tabKey;
    case VKEY_RETURN:
    case VKEY_ENTER: return K::returnKey;
    case VKEY_ESCAPE: return K::escapeKey;
    case VKEY_SPACE: return K::spaceKey;
    case VKEY_END: return K::endKey;
    case VKEY_HOME: return K::homeKey;
    case VKEY_LEFT: return K::leftKey;
    case VKEY_UP: return K::upKey;
    case VKEY_RIGHT: return K::rightKey;
    case VKEY_DOWN: return K::downKey;
    case VKEY_PAGEUP: return K::pageUpKey;
    case VKEY_PAGEDOWN: return K::pageDownKey;
    case VKEY_INSERT: return K::insertKey;
    case VKEY_DELETE: return K::deleteKey;
    case VKEY_MULTIPLY: return K::numberPadMultiply;
    case VKEY_ADD: return K::numberPadAdd;
    case VKEY_SEPARATOR: return K::numberPadSeparator;
    case VKEY_SUBTRACT: return K::numberPadSubtract;
    case VKEY_DECIMAL: return K::numberPadDecimalPoint;
    case VKEY_DIVIDE: return K::numberPadDivide;
    default: break;
    }
    // The number-pad and function-key ranges are mapped by offset, which relies on the VKEY values
    // in each range being consecutive.
    if (virtualKey >= VKEY_NUMPAD0 && virtualKey <= VKEY_NUMPAD9) {
        static const int pads[] = {K::numberPad0, K::numberPad1, K::numberPad2, K::numberPad3, K::numberPad4,
                                   K::numberPad5, K::numberPad6, K::numberPad7, K::numberPad8, K::numberPad9};
        return pads[virtualKey - VKEY_NUMPAD0];
    }
    if (virtualKey >= VKEY_F1 && virtualKey <= VKEY_F12) {
        static const int functions[] = {K::F1Key, K::F2Key, K::F3Key, K::F4Key, K::F5Key,  K::F6Key,
                                        K::F7Key, K::F8Key, K::F9Key, K::F10Key, K::F11Key, K::F12Key};
        return functions[virtualKey - VKEY_F1];
    }
    // Unlisted keys give 0, so handleVstKeyPress passes only their character on.
    return 0;
}

juce::Point<int> unboundedDragEndPosition(juce::Point<int> pointer, juce::Point<int> warp,
                                          juce::Rectangle<int> screenBounds)
{
    const juce::Point<int> p = pointer + warp;
    const int left = screenBounds.getX() + 4;
    const int top = screenBounds.getY() + 4;
    // The end point is the pointer plus the warp, kept 4 pixels inside the screen. For example, on
    // a 1920-wide screen at x 0, pointer x 1900 plus warp 50 gives 1950, which is clamped to 4 +
    // 1912 = 1916.
    return {juce::jlimit(left, left + std::max(0, screenBounds.getWidth() - 8), p.x),
            juce::jlimit(top, top + std::max(0, screenBounds.getHeight() - 8), p.y)};
}

// ---- construction and destruction ----

LuaComponent::LuaComponent(const char* supportScriptPath, const char* prologue, const char* startScript, int width,
                           int height, float scale, lua_State* state, bool child, orv_mutex lock,
                           const StatePreparer& prepare)
{
    {
        std::lock_guard<std::mutex> guard(componentSetsMutex);
        // The address is removed from the deleted set, in case a new component reuses the memory
        // of a deleted one.
        deletedComponents().erase(this);
        liveComponents().insert(this);
    }
    // A child shares its parent's state and lock. It gets no setup, no scripts and no timer of its
    // own.
    if (child) {
        state_ = state;
        lock_ = lock;
        setWantsKeyboardFocus(true);
        setMouseClickGrabsKeyboardFocus(true);
        return;
    }
    lastTick_ = juce::Time::getMillisecondCounterHiRes();
    juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::PopupMenu::backgroundColourId, juce::Colours::black);

    if (state) {
        state_ = state;
        lock_ = lock;
        if (!lock)
            std::fputs("ERROR: LuaComponent created with an external Lua state, but no lock was provided.\n", stderr);
    } else {
        if (lock)
            std::fputs("ERROR: LuaComponent created with no external Lua state, but a Lua lock was provided.\n",
                       stderr);
        // Without an external state, the component makes its own lock. The destructor destroys it
        // only when the component owns its state.
        lock_ = mutex_create();
    }
    platform::ScopedLock hold(lock_);

    if (prologue)
        prologue_ = prologue;
    if (supportScriptPath)
        supportPath_ = supportScriptPath;

    // A width or height of zero or less becomes 200, both for the canonical size and for the
    // component size.
    canonicalWidth_ = static_cast<float>(width > 0 ? width : 200);
    canonicalHeight_ = static_cast<float>(height > 0 ? height : 200);
    setSize(width > 0 ? width : 200, height > 0 ? height : 200);
    setScale(scale);
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);

    if (!state) {
        state_ = createLuaState(this);
        // If the state cannot be made, the component stays without one. Every handler checks
        // state_ before calling scripts.
        if (!state_)
            return;
        ownsState_ = true;
        // The lock is stored in the owned state's registry, next to the main-component keys.
        setRegistryPointer(state_, kLockKey, lock_);
        luaL_openlibs(state_);
        registerLuaHelpers(state_);
    }

    lua_getfield(state_, LUA_REGISTRYINDEX, kInitializedKey);
    const bool first = !lua_toboolean(state_, -1);
    lua_pop(state_, 1);
    // Only the first component on a state becomes its main and current component and registers the
    // editor interface.
    if (first) {
        lua_pushboolean(state_, 1);
        lua_setfield(state_, LUA_REGISTRYINDEX, kInitializedKey);
        setRegistryPointer(state_, kMainKey, this);
        setRegistryPointer(state_, kCurrentKey, this);
        registerEditorInterface(state_, lock_);
    }
    // The preparer and the support and prologue scripts run only on a state this component
    // created.
    if (ownsState_) {
        if (prepare)
            prepare(state_);
        setupLuaState(state_, supportPath_.empty() ? nullptr : supportPath_.c_str(),
                      prologue_.empty() ? nullptr : prologue_.c_str());
    }
    if (startScript)
        runLuaString(state_, startScript, 0);
    // Whatever the scripts left on the stack is cleared, so later handlers start from an empty
    // stack.
    lua_settop(state_, 0);

    // When either size is zero, the script may choose the size. Non-positive answers fall back to
    // the given size or 200, and only in this case is getScaleFactor consulted.
    if ((width == 0 || height == 0) && lookUpCallback(state_, "getInitialWindowSize")) {
        if (protectedCall(state_, 0, 2, false)) {
            const lua_Number first = lua_tonumber(state_, -2);
            const lua_Number second = lua_tonumber(state_, -1);
            lua_pop(state_, 2);
            const int w = first > 0 ? static_cast<int>(first) : (width > 0 ? width : 200);
            const int h = second > 0 ? static_cast<int>(second) : (height > 0 ? height : 200);
            canonicalWidth_ = static_cast<float>(w);
            canonicalHeight_ = static_cast<float>(h);
            setSize(w, h);
            if (lookUpCallback(state_, "getScaleFactor") && protectedCall(state_, 0, 1, false)) {
                const lua_Number factor = lua_tonumber(state_, -1);
                lua_pop(state_, 1);
                setScale(factor > 0 ? static_cast<float>(factor) : 1.0f);
            }
        }
        lua_settop(state_, 0);
    }

    if (first) {
        lastTick_ = juce::Time::getMillisecondCounterHiRes();
        // Only the first component on a state runs the 10 ms timer. scriptTimerTick decides
        // whether each tick actually calls onTimer.
        startTimer(10);
    }
}

LuaComponent::~LuaComponent()
{
    orv_mutex lock = lock_;
    mutex_lock(lock);
    // Whether this is the main component is worked out before the state is closed, because the
    // check reads the state's registry.
    const bool isMain = state_ && mainComponentOrNull(state_) == this;
    stopTimer();
    // Only a component owning its state ends a running single-line edit, and the edit is not
    // reported to the scripts.
    if (ownsState_ && state_ && textFields_)
        textFields_->endEdit(TextFields::Kind::singleLine, false, false);
    // The fields go before the state: their editors must not report to a closed state.
    if (textFields_)
        textFields_->releaseWithoutScripts();
    // willClose is only called when no deferred function is set. Its error is printed without the
    // usual prefix through printScriptError.
    if (ownsState_ && state_ && !deferred_) {
        CurrentComponentScope current(state_, this);
        EditorScriptCall call(state_);
        if (lookUpCallback(state_, "willClose") && lua_pcall(state_, 0, 0, 0) != 0) {
            const char* message = lua_tostring(state_, -1);
            std::fputs("Error calling callbacks.willClose: ", stdout);
            std::fputs(message ? message : "", stdout);
            std::fflush(stdout);
            lua_pop(state_, 1);
        }
    }
    // Child components that the scripts made and never deleted live on this state: they go with it,
    // and so do those deleted but not yet freed.
    if (ownsState_ && state_) {
        // Retired and child components on this state are freed while the state still exists.
        freeRetired(state_);
        deleteChildComponentsOn(*this, state_);
    }
    // The main key is cleared so that a shared state that outlives this component no longer points
    // at it.
    if (isMain)
        setRegistryPointer(state_, kMainKey, nullptr);
    if (ownsState_ && state_) {
        closeLuaState(state_);
        state_ = nullptr;
    }
    if (isMain)
        releaseBitmapsOf(this);
    {
        std::lock_guard<std::mutex> guard(componentSetsMutex);
        liveComponents().erase(this);
        deletedComponents().insert(this);
    }
    mutex_unlock(lock);
    // The lock is held until the end of teardown, and only the lock this component made is
    // destroyed.
    if (ownsState_)
        mutex_destroy(lock);
    resizer_.reset();
}

// ---- scale, repaint, resizer, drags ----

void LuaComponent::setScale(float scale)
{
    scale_ = scale;
    // Scale is applied as a transform, so the component's own width and height, and the canonical
    // size, are unchanged.
    setTransform(juce::AffineTransform::scale(scale));
}

void LuaComponent::repaintArea(int x, int y, int width, int height)
{
    repaint(x, y, width, height);
    // The owner is told of every script-requested repaint, along with the component's own repaint.
    if (owner_)
        owner_->repaintNotification(x, y, width, height);
}

void LuaComponent::enableResizer(int minWidth, int minHeight, int maxWidth, int maxHeight)
{
    // The resizer occupies the bottom-right 20×20 pixels. The next timer tick fits the component
    // to its display.
    constrainer_.setSizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    if (!resizer_)
        resizer_ = std::make_unique<juce::ResizableCornerComponent>(this, &constrainer_);
    resizer_->setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
    addAndMakeVisible(resizer_.get());
    resizer_->setAlwaysOnTop(true);
    fitToDisplayPending_ = true;
}

void LuaComponent::disableResizer()
{
    if (resizer_)
        removeChildComponent(resizer_.get());
}

void LuaComponent::startUnboundedDrag()
{
    // This only works while a mouse callback is running, since MouseEventScope sets
    // currentMouseEvent_ only for the length of that call.
    if (!currentMouseEvent_)
        return;
    currentMouseEvent_->source.enableUnboundedMouseMovement(true);
    warp_ = {0, 0};
    unboundedDrag_ = true;
}

void LuaComponent::offsetWarp(int dx, int dy)
{
    if (warp_.x >= 0 && warp_.y >= 0)
        warp_ = {std::max(0, warp_.x + dx), std::max(0, warp_.y + dy)};
}

void LuaComponent::deferUntilMouseUp(void (*function)(void*), void* argument)
{
    // The deferred function runs at the next mouse-up. Any modal dialog is closed with result 0.
    deferred_ = function;
    deferredArgument_ = argument;
    if (modalDialog_)
        modalDialog_->exitModalState(0);
}

void LuaComponent::runDeferredCallback()
{
    if (deferred_)
        deferred_(deferredArgument_);
}

TextFields& LuaComponent::textFields()
{
    // Text fields are created on first use.
    if (!textFields_)
        textFields_ = std::make_unique<TextFields>(*this);
    return *textFields_;
}

void LuaComponent::setOverlayMessage(const juce::String& message)
{
    overlayMessage_ = message;
    repaint();
}

// ---- script timer ----

void LuaComponent::setTimerInterval(double milliseconds)
{
    // A zero or negative interval turns the script timer off. Setting the interval also restarts
    // the timing from now, with no remainder.
    timerInterval_ = std::max(0.0, milliseconds);
    lastTick_ = juce::Time::getMillisecondCounterHiRes();
    timerRemainder_ = 0.0;
}

int LuaComponent::scriptTimerTick(double now)
{
    if (!state_)
        return 0;
    platform::ScopedLock hold(lock_);
    CurrentComponentScope current(state_, this);
    int calls = 0;
    if (timerInterval_ > 0.0) {
        // timerRemainder_ keeps ticks on the original grid. Example: interval 10, last tick 1000,
        // now 1035 gives due 1010 and q 2.5, so k is 2 and onTimer runs 3 times. The remainder
        // becomes 25 - 20 = 5, so the next call is due at 1040.
        const double due = lastTick_ + timerInterval_ - timerRemainder_;
        // While a modal dialog is open, no calls run and lastTick_ stays put, so the missed
        // intervals are caught up afterwards.
        if (now >= due && !modalDialog_) {
            const double q = (now - due) / timerInterval_;
            const double missed = std::abs(q) >= 4503599627370496.0 ? q : std::floor(q);
            // No more than four calls run per tick. After a long stall, the large remainder makes
            // the next due time already past, so the backlog drains four calls per tick.
            const int k = static_cast<int>(std::min(missed, static_cast<double>(kMaxTimerCallsPerTick - 1)));
            lastTick_ = now;
            timerRemainder_ = (now - due) - timerInterval_ * k;
            for (int i = 0; i <= k; ++i) {
                platform::ScopedLock callHold(lock_);
                const int top = lua_gettop(state_);
                // The loop stops once onTimer is missing or the scripts have been stopped.
                if (!lookUpCallback(state_, "onTimer"))
                    break;
                protectedCall(state_, 0, 0, true);
                lua_settop(state_, top);
                ++calls;
            }
        }
    }
    return calls;
}

void LuaComponent::timerCallback()
{
    // The CallScope keeps a component that onTimer retires from being freed during the tick.
    CallScope running(*this);
    if (fitToDisplayPending_) {
        fitToDisplayPending_ = false;
        fitToDisplay();
    }
    scriptTimerTick(juce::Time::getMillisecondCounterHiRes());
}

void LuaComponent::fitToDisplay()
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint(getScreenPosition());
    if (!display)
        return;
    const juce::Rectangle<int> area = display->userArea;
    // The component is kept at least 50 pixels shorter than the display's usable area. For
    // example, in a 1080-high area a height of 1100 becomes 1030, and the width is cut to the
    // area's width.
    if (getHeight() > area.getHeight() - 50)
        setSize(std::min(area.getWidth(), getWidth()), area.getHeight() - 50);
    else if (getWidth() > area.getWidth())
        setSize(area.getWidth(), getHeight());
}

// ---- painting and size ----

void LuaComponent::paint(juce::Graphics& g)
{
    CallScope running(*this);
    if (state_) {
        platform::ScopedLock hold(lock_);
        CurrentComponentScope current(state_, this);
        const int top = lua_gettop(state_);
        // onPaint receives the clip rectangle as x, y, width and height. Its single result, left
        // on top of the stack, is what executeDrawingOperations draws.
        if (lookUpCallback(state_, "onPaint")) {
            const juce::Rectangle<int> clip = g.getClipBounds();
            lua_pushinteger(state_, clip.getX());
            lua_pushinteger(state_, clip.getY());
            lua_pushinteger(state_, clip.getWidth());
            lua_pushinteger(state_, clip.getHeight());
            if (protectedCall(state_, 4, 1, true))
                executeDrawingOperations(this, state_, g);
        }
        lua_settop(state_, top);
    }
    // The overlay message is drawn over whatever the script painted.
    if (overlayMessage_.isNotEmpty()) {
        const juce::Rectangle<int> box = getLocalBounds().reduced(10);
        g.setColour(juce::Colours::black.withAlpha(0.8f));
        g.fillRect(box);
        g.setColour(juce::Colours::white);
        g.setFont(14.0f);
        g.drawFittedText(overlayMessage_, box.reduced(10), juce::Justification::centred, 20);
    }
}

void LuaComponent::resized()
{
    CallScope running(*this);
    platform::ScopedLock hold(lock_);
    // After any resize, including one made by the resizer or by fitToDisplay, the current size
    // becomes the canonical size.
    canonicalWidth_ = static_cast<float>(getWidth());
    canonicalHeight_ = static_cast<float>(getHeight());
    if (state_) {
        CurrentComponentScope current(state_, this);
        const int top = lua_gettop(state_);
        if (lookUpCallback(state_, "windowSizeChanged")) {
            lua_pushinteger(state_, getWidth());
            lua_pushinteger(state_, getHeight());
            protectedCall(state_, 2, 0, false);
        }
        lua_settop(state_, top);
    }
    if (resizer_)
        resizer_->setBounds(getWidth() - 20, getHeight() - 20, 20, 20);
}

// ---- input events ----

namespace {

// Records the event being handled for the scripts' mouse functions, for one callback.
class MouseEventScope {
public:
    // The event is recorded only for the length of one callback, then cleared, so script mouse
    // functions called at other times find no event.
    MouseEventScope(const juce::MouseEvent*& slot, juce::Point<int>& last, const juce::MouseEvent& event)
        : slot_(slot)
    {
        slot_ = &event;
        last = event.getScreenPosition();
    }
    ~MouseEventScope() { slot_ = nullptr; }
    MouseEventScope(const MouseEventScope&) = delete;
    MouseEventScope& operator=(const MouseEventScope&) = delete;

private:
    const juce::MouseEvent*& slot_;
};

bool leftOrRight(const juce::MouseEvent& event)
{
    return event.mods.isLeftButtonDown() || event.mods.isRightButtonDown();
}

} // namespace

// Arguments are x and y; then, for button events, the button (2 for right, else 1) and the click
// count; then, for the wheel, the scaled deltas and false; then the four modifiers. A right
// double-click at (5, 7) gives 5, 7, 2, 2 and the four flags.
void LuaComponent::mouseCall(const char* name, const juce::MouseEvent& event, bool withButton,
                             const juce::MouseWheelDetails* wheel)
{
    CallScope running(*this);
    platform::ScopedLock hold(lock_);
    CurrentComponentScope current(state_, this);
    MouseEventScope scope(currentMouseEvent_, lastMousePosition_, event);
    // Button events are reported only when the left or right button is down. The event is still
    // recorded for that call.
    if (withButton && !leftOrRight(event))
        return;
    const int top = lua_gettop(state_);
    if (!lookUpCallback(state_, name))
        return;
    const juce::Point<int> position = event.getPosition();
    lua_pushinteger(state_, position.x);
    lua_pushinteger(state_, position.y);
    int count = 2;
    if (withButton) {
        lua_pushinteger(state_, event.mods.isRightButtonDown() ? 2 : 1);
        lua_pushinteger(state_, event.getNumberOfClicks());
        count += 2;
    }
    if (wheel) {
        lua_pushnumber(state_, wheel->deltaX * wheelFactor_);
        lua_pushnumber(state_, wheel->deltaY * wheelFactor_);
        lua_pushboolean(state_, 0);
        count += 3;
    }
    pushModifiers(state_, flagsOf(juce::ModifierKeys::getCurrentModifiersRealtime()));
    protectedCall(state_, count + 4, 0, true);
    lua_settop(state_, top);
}

void LuaComponent::mouseMove(const juce::MouseEvent& event)
{
    if (state_)
        mouseCall("onMouseMove", event, false);
}

void LuaComponent::mouseDown(const juce::MouseEvent& event)
{
    if (state_)
        mouseCall("onMouseDown", event, true);
}

void LuaComponent::mouseDrag(const juce::MouseEvent& event)
{
    CallScope running(*this);
    // Nothing is sent before the pointer has actually moved since mouse-down. While a drag
    // delegate is set, it gets the drags instead of the script.
    if (!state_ || !event.mouseWasDraggedSinceMouseDown())
        return;
    if (dragDelegate_) {
        dragDelegate_->mouseDrag(event);
        return;
    }
    mouseCall("onMouseDrag", event, false);
}

void LuaComponent::mouseUp(const juce::MouseEvent& event)
{
    CallScope running(*this);
    if (!state_)
        return;
    unboundedDrag_ = false;
    // The delegate is cleared and then gets this last event. The script's onMouseUp still runs
    // afterwards.
    if (juce::MouseListener* delegate = dragDelegate_) {
        dragDelegate_ = nullptr;
        delegate->mouseUp(event);
    }
    mouseCall("onMouseUp", event, true);
    // Unbounded movement ends and the pointer is placed at the warped end position before any
    // deferred function runs.
    endUnboundedDrag();
    // Last: the deferred function may delete this component.
    if (deferred_)
        deferred_(deferredArgument_);
}

void LuaComponent::endUnboundedDrag()
{
    for (const juce::MouseInputSource& source : juce::Desktop::getInstance().getMouseSources()) {
        if (!source.isUnboundedMouseMovementEnabled())
            continue;
        juce::MouseInputSource unbound = source;
        unbound.enableUnboundedMouseMovement(false);
        const juce::Point<int> end = unboundedDragEndPosition(source.getScreenPosition().roundToInt(), warp_,
                                                              getScreenBounds());
        unbound.setScreenPosition(end.toFloat());
    }
}

void LuaComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (state_)
        mouseCall("onMouseWheel", event, false, &wheel);
}

bool LuaComponent::keyPressed(const juce::KeyPress& key)
{
    CallScope running(*this);
    // A retired component no longer passes keys to the script, even while it still exists.
    if (!state_ || retired_)
        return false;
    platform::ScopedLock hold(lock_);
    CurrentComponentScope current(state_, this);
    const int top = lua_gettop(state_);
    bool used = false;
    if (lookUpCallback(state_, "onKeyPressed")) {
        // Arguments are the typed character or nil; the key name, a one-byte string for codes
        // below 256, or nil; then the four modifiers. A true result marks the key as used.
        const juce::juce_wchar character = key.getTextCharacter();
        if (character != 0)
            lua_pushstring(state_, juce::String::charToString(character).toRawUTF8());
        else
            lua_pushnil(state_);
        const int code = key.getKeyCode();
        if (const char* name = keyName(code)) {
            lua_pushstring(state_, name);
        } else if (code >= 0 && code < 256) {
            const char byte = static_cast<char>(code);
            lua_pushlstring(state_, &byte, 1);
        } else {
            lua_pushnil(state_);
        }
        pushModifiers(state_, flagsOf(key.getModifiers()));
        if (protectedCall(state_, 6, 1, true))
            used = lua_toboolean(state_, -1) != 0;
    }
    lua_settop(state_, top);
    return used;
}

void LuaComponent::modifierKeysChanged(const juce::ModifierKeys& modifiers)
{
    CallScope running(*this);
    if (!state_)
        return;
    platform::ScopedLock hold(lock_);
    const int top = lua_gettop(state_);
    // onModKeyPressed gets nil for the character and the key, followed by the four modifier flags,
    // matching onKeyPressed's six arguments. Its result is ignored.
    if (lookUpCallback(state_, "onModKeyPressed")) {
        lua_pushnil(state_);
        lua_pushnil(state_);
        pushModifiers(state_, flagsOf(modifiers));
        protectedCall(state_, 6, 1, true);
    }
    lua_settop(state_, top);
}

void LuaComponent::focusCall(const char* name)
{
    CallScope running(*this);
    if (!state_)
        return;
    platform::ScopedLock hold(lock_);
    CurrentComponentScope current(state_, this);
    const int top = lua_gettop(state_);
    // Focus callbacks take no arguments, their result is ignored, and their errors are not
    // printed.
    if (lookUpCallback(state_, name))
        protectedCall(state_, 0, 1, false);
    lua_settop(state_, top);
}

void LuaComponent::focusGained(FocusChangeType)
{
    focusCall("onFocusGained");
}

void LuaComponent::focusLost(FocusChangeType)
{
    focusCall("onFocusLost");
}

bool LuaComponent::handleVstKeyPress(const vst2::VstKeyCode* key)
{
    juce::ComponentPeer* peer = getPeer();
    if (!key || !peer)
        return false;
    const int code = keyCodeOfVstKey(key->virt);
    // The VST key is converted to a JUCE code and sent through the peer, so it takes the normal
    // key path that ends in keyPressed.
    return peer->handleKeyPress(code, static_cast<juce::juce_wchar>(key->character));
}

} // namespace orv

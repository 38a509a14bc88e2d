// The editor services of the plug-in's editor shell, filled while the plug-in library loads.
//
// A VST 2 host on Linux is rarely a JUCE application: nothing runs JUCE's message loop for us, and
// the host may call the editor from more than one thread over a session. Every call from the host
// therefore enters one process-wide gate, makes the calling thread JUCE's message thread for its
// duration, and effEditIdle (which hosts send about every 20 to 50 ms while the editor is open)
// works off JUCE's pending messages, timers and X11 events. So the editor only ever runs on a thread
// the host chose, inside a call the host made, which is where hosts expect a plug-in's window to
// paint and to call them back; a closed editor owes its script timer at most four calls.

#include "editor/orv_gui_imp.h"
#include "editor/waveform.h"
#include "editor/window_functions.h"
#include "lua/lua_state.h"
#include "lua/lua_synth_interface.h"
#include "lua/script_objects.h"
#include "plugin/editor_shell.h"
#include "sdk/vst2/abi.h"

#include <mutex>

namespace juce {
// JUCE's Linux event loop: runs one pending message, timer or file-descriptor callback (the X11
// connection's among them); false when nothing was pending.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace {

std::recursive_mutex& gate()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// Holds the gate and makes the calling thread JUCE's message thread for one host call; the end of
// the outermost call finishes an editor that the host closed during a dialog.
class HostCall {
public:
    HostCall() : hold_(gate())
    {
        if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
            manager->setCurrentThreadAsMessageThread();
    }

private:
    std::lock_guard<std::recursive_mutex> hold_;
    HostCallScope scope_; // ends before the gate opens
};

OrvGUIImp* hostOf(void* gui)
{
    return static_cast<OrvGUIImp*>(gui);
}

void* create(const char* supportPath, const char* prologue, const char* hostName, int width, int height,
             float scaleFactor, int flag, void* parent)
{
    HostCall call;
    const std::string name = hostName ? hostName : "";
    const bool named = hostName != nullptr;
    return createGuiImp(supportPath, prologue, nullptr, nullptr, width, height, scaleFactor, flag, parent,
                        [name, named](lua_State* state) {
                            if (!named)
                                return;
                            lua_pushlstring(state, name.data(), name.size());
                            lua_setglobal(state, "plugInHostName");
                        });
}

void attach(void* gui, void* parent)
{
    HostCall call;
    if (gui)
        hostOf(gui)->showInParent(parent);
    handleQueuedWindowEvents();
}

void detach(void* gui)
{
    HostCall call;
    if (gui)
        hostOf(gui)->detachFromParent();
}

lua_State* luaState(void* gui)
{
    return getGuiLuaState(hostOf(gui));
}

void enterLock(void* gui)
{
    OrvGUIImp::enterLock(hostOf(gui));
}

void leaveLock(void* gui)
{
    OrvGUIImp::leaveLock(hostOf(gui));
}

int forwardToComponent(void* gui, const vst2::VstKeyCode& key)
{
    HostCall call;
    return OrvGUIImp::forwardToComponent(hostOf(gui), &key) ? 1 : 0;
}

void moveToOrigin(void* gui)
{
    HostCall call;
    if (gui && hostOf(gui)->wrapper())
        hostOf(gui)->wrapper()->setTopLeftPosition(0, 0);
}

void destroy(void* gui)
{
    HostCall call;
    destroyGuiImp(hostOf(gui));
    finishGuiShutdown();
}

bool isKeyDown(EditorKey key)
{
    HostCall call;
    if (liveGuiImpCount() == 0)
        return false;
    static constexpr int codes[] = {'.', '-', '+', ',', ' '};
    return juce::KeyPress::isKeyCurrentlyDown(codes[static_cast<int>(key)]);
}

void idle(void* gui)
{
    HostCall call;
    if (!gui || liveGuiImpCount() == 0)
        return;
    // Bounded, so that a script that keeps posting work cannot hold the host's thread.
    for (int i = 0; i < 1000; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
    handleQueuedWindowEvents();
    finishGuiShutdown();
}

int eventDescriptor()
{
    HostCall call;
    return liveGuiImpCount() > 0 ? windowSystemDescriptor() : -1;
}

void showMessage(void* gui, const char* text)
{
    HostCall call;
    if (gui && hostOf(gui)->mainComponent())
        hostOf(gui)->mainComponent()->setOverlayMessage(juce::String::fromUTF8(text ? text : ""));
}

const bool installed = [] {
    EditorGlue glue;
    glue.create = create;
    glue.attach = attach;
    glue.detach = detach;
    glue.luaState = luaState;
    glue.enterLock = enterLock;
    glue.leaveLock = leaveLock;
    glue.forwardToComponent = forwardToComponent;
    glue.moveToOrigin = moveToOrigin;
    glue.destroy = destroy;
    glue.isKeyDown = isKeyDown;
    glue.idle = idle;
    glue.eventDescriptor = eventDescriptor;
    glue.showMessage = showMessage;
    setEditorGlue(glue);
    orv::setStandaloneBarHeightSource(getStandaloneBarHeight);
    // The editor's scripts reach their parameter controller and message channel through the table
    // `controller`, which initParameters registers holding the editor's lock.
    LuaStateHooks stateHooks;
    stateHooks.enterEditorLock = enterLock;
    stateHooks.leaveEditorLock = leaveLock;
    stateHooks.registerControllerTable = registerControllerTable;
    setLuaStateHooks(stateHooks);
    LuaSynthHooks synthHooks = luaSynthHooks();
    synthHooks.checkSharedBuffer = orv::ui::checkSharedBuffer;
    setLuaSynthHooks(synthHooks);
    return true;
}();

} // namespace

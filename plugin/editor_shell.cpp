/*
 * Implements the VST 2 editor shell over a process-wide table of editor services and a Lua
 * listener that feeds parameter and channel events to the editor scripts. Each method takes a
 * snapshot of the glue under its mutex and then calls only the services that are set. The first
 * open creates the implementation and builds the chain: the channel's editor end and the parameter
 * controller both point at one LuaGUIListener. Later opens only re-attach. Close detaches and
 * keeps everything, and the destructor tears it down with automation suppressed.
 */
#include "plugin/editor_shell.h"

#include "lua/lua_state.h"
#include "lua/value_formatters_lua.h"
#include "platform/convert.h"
#include "plugin/host_library.h"
#include "plugin/vst_plugin.h"

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace vst2;

namespace {

// Guards glue only; editorGlue hands out a copy, so no service is ever called while this mutex is
// held.
std::mutex glueMutex;
EditorGlue glue;
std::atomic<int> standaloneBarHeight{0};

// Rounds to the nearest pixel and clamps to 0..32767: 300 * 1.5 * 1.0 = 450.0 gives 450, and a
// negative size gives 0.
VstInt16 pixels(float value)
{
    return static_cast<VstInt16>(std::clamp(platform::saturatingCast<int>(value + 0.5f), 0, 32767));
}

// Holds the editor implementation's lock for one scope (nothing without the glue or an editor).
class EditorLock {
public:
    EditorLock(const EditorGlue& services, void* gui) : services_(services), gui_(gui)
    {
        if (gui_ && services_.enterLock)
            services_.enterLock(gui_);
    }
    ~EditorLock()
    {
        // The lock is left only when it was entered, so a glue lacking leaveLock never unlocks a
        // lock it did not take.
        if (gui_ && services_.enterLock && services_.leaveLock)
            services_.leaveLock(gui_);
    }
    EditorLock(const EditorLock&) = delete;
    EditorLock& operator=(const EditorLock&) = delete;

private:
    const EditorGlue& services_;
    void* gui_;
};

} // namespace

void setEditorGlue(const EditorGlue& newGlue)
{
    std::lock_guard<std::mutex> guard(glueMutex);
    glue = newGlue;
}

EditorGlue editorGlue()
{
    std::lock_guard<std::mutex> guard(glueMutex);
    return glue;
}

int getStandaloneBarHeight()
{
    return standaloneBarHeight.load();
}

void setStandaloneBarHeight(int pixels)
{
    standaloneBarHeight.store(pixels);
}

// ---- LuaGUIListener ----

void LuaGUIListener::parameterChanged(int index, float value)
{
    if (!state_)
        return;
    const EditorGlue services = editorGlue();
    EditorLock hold(services, gui_);
    // The top is saved so the stack comes back to the same height whether or not the callback
    // exists or raises an error.
    const int top = lua_gettop(state_);
    if (getLuaFunction(state_, "parameterChanged", "callbacks")) {
        // The scripts count parameters from 1, so index 0 arrives as 1.
        lua_pushinteger(state_, index + 1);
        lua_pushnumber(state_, value);
        lua_pcall(state_, 2, 0, 0);
    }
    lua_settop(state_, top);
}

void LuaGUIListener::dispatchGUIMessage(const char* bytes, std::size_t length)
{
    if (!state_ || !bytes || length == 0)
        return;
    const EditorGlue services = editorGlue();
    EditorLock hold(services, gui_);
    const int top = lua_gettop(state_);
    if (getLuaFunction(state_, "dispatchGUIMessage", "callbacks")) {
        lua_pushlstring(state_, bytes, length);
        lua_pcall(state_, 1, 0, 0);
    }
    lua_settop(state_, top);
}

// ---- GenericVSTPluginEditor ----

GenericVSTPluginEditor::GenericVSTPluginEditor(VstPlugin* plugin, int defaultWidth, int defaultHeight,
                                               float scaleFactor, float guiScale)
    : AEffEditor(plugin), plugin_(plugin), defaultWidth_(defaultWidth), defaultHeight_(defaultHeight),
      scaleFactor_(scaleFactor)
{
    // The host's rectangle includes both guiScale and scaleFactor, while create later receives
    // only the default size and scaleFactor.
    rect_.bottom = pixels(static_cast<float>(defaultHeight) * guiScale * scaleFactor);
    rect_.right = pixels(static_cast<float>(defaultWidth) * guiScale * scaleFactor);
}

GenericVSTPluginEditor::~GenericVSTPluginEditor()
{
    {
        // The instance is closing: nothing the editor's scripts do from here on reaches the host.
        AutomationSuppression closing(guiParameterController_.get());
        // The window is closed while automation is suppressed, so the close script cannot move
        // host parameters of a closing instance.
        if (systemWindow)
            close();
        const EditorGlue services = editorGlue();
        if (guiImp_ && services.destroy)
            services.destroy(guiImp_);
        guiImp_ = nullptr;
    }
    // The controller and the channel end point at the listener, so both are released before it.
    guiParameterController_.reset();
    guiChannelEnd_.reset();
    guiListener_.reset();
}

AudioEffect* GenericVSTPluginEditor::getEffect()
{
    return plugin_;
}

bool GenericVSTPluginEditor::getRect(ERect** rect)
{
    *rect = &rect_;
    return true;
}

void GenericVSTPluginEditor::callGuiScript(const char* name)
{
    const EditorGlue services = editorGlue();
    lua_State* state = guiImp_ && services.luaState ? services.luaState(guiImp_) : nullptr;
    if (!state)
        return;
    EditorLock hold(services, guiImp_);
    const int top = lua_gettop(state);
    callNamedLuaFunction(state, name, "callbacks", 0);
    lua_settop(state, top);
}

bool GenericVSTPluginEditor::open(void* parent)
{
    const EditorGlue services = editorGlue();
    // An existing implementation is only re-parented; its Lua state, listener and channel end all
    // survive from the first open.
    if (guiImp_) {
        systemWindow = parent;
        if (services.attach)
            services.attach(guiImp_, parent);
    } else {
        void* gui = services.create
                        ? services.create(kSupportScriptPath, plugin_->prologue().c_str(),
                                          plugin_->hostName() ? plugin_->hostName()->c_str() : nullptr, defaultWidth_,
                                          defaultHeight_, scaleFactor_, 1, parent)
                        : nullptr;
        // When create is missing or fails, nothing is stored and systemWindow is left alone, so
        // isOpen stays false.
        if (!gui)
            return false;
        systemWindow = parent;
        guiImp_ = gui;
        lua_State* state = services.luaState ? services.luaState(guiImp_) : nullptr;
        if (state) {
            // Host functions and formatters are installed under the editor's lock because the
            // implementation's own threads may already use the state.
            EditorLock hold(services, guiImp_);
            openHostLibrary(state, plugin_);
            // The panel shows values as the host does, through the named value formatters.
            orv::InitValueFormattersLua(state);
        }
        guiListener_ = std::make_unique<LuaGUIListener>(state, guiImp_);
        guiChannelEnd_ = std::make_unique<OrvSimpleGUICommunicationForGUI>(plugin_->channel());
        guiChannelEnd_->listener = guiListener_.get();
        guiParameterController_ = std::make_unique<OrvVSTParameterController>(plugin_, plugin_, true);
        guiParameterController_->listener = guiListener_.get();
        initParameters(state, guiImp_, guiParameterController_.get(), guiChannelEnd_.get());
        // A message set by showMessage before the editor existed is shown as soon as the editor is
        // made.
        if (!message_.empty() && services.showMessage)
            services.showMessage(guiImp_, message_.c_str());
    }
    // Both the first open and every re-open call the open script.
    callGuiScript("modulithbridgeGuiDidOpen");
    return true;
}

void GenericVSTPluginEditor::close()
{
    if (guiImp_) {
        // The close script runs before detach, while the window still exists; guiImp_ is kept for
        // the next open.
        callGuiScript("modulithbridgeGuiWillClose");
        const EditorGlue services = editorGlue();
        if (services.detach)
            services.detach(guiImp_);
    }
    systemWindow = nullptr;
}

bool GenericVSTPluginEditor::onKeyDown(VstKeyCode& keyCode)
{
    if (!guiImp_)
        return false;
    const EditorGlue services = editorGlue();
    // Works on a copy, so the host's key record is never changed.
    VstKeyCode key = keyCode;
    if (key.virt == 0) {
        // A negative character without a virtual key is left to the host.
        if (key.character < 0)
            return false;
        if (key.character == 0) {
            struct HeldKey {
                EditorKey key;
                char character;
            };
            static constexpr HeldKey kHeldKeys[] = {{EditorKey::FullStop, '.'},
                                                    {EditorKey::Minus, '-'},
                                                    {EditorKey::Plus, '+'},
                                                    {EditorKey::Comma, ','},
                                                    {EditorKey::Space, ' '}};
            // When the record carries neither character nor virtual key, the first held key in
            // table order supplies it; when none is held the key goes back to the host.
            for (const HeldKey& held : kHeldKeys) {
                if (services.isKeyDown && services.isKeyDown(held.key)) {
                    key.character = held.character;
                    break;
                }
            }
            if (key.character == 0)
                return false;
        }
    }
    // Handled only when the component returns nonzero; without the service every key goes back to
    // the host.
    return services.forwardToComponent && services.forwardToComponent(guiImp_, key) != 0;
}

void GenericVSTPluginEditor::idle()
{
    // The host's editor thread, while the editor is shown: where the host hears of the controls
    // that learned MIDI controllers moved.
    if (systemWindow)
        plugin_->reportLearnedMoves();
    const EditorGlue services = editorGlue();
    if (guiImp_ && services.idle)
        services.idle(guiImp_);
}

int GenericVSTPluginEditor::eventDescriptor() const
{
    const EditorGlue services = editorGlue();
    // -1 until the implementation exists, so a host cannot wait on a descriptor before the editor
    // has been made.
    return guiImp_ && services.eventDescriptor ? services.eventDescriptor() : -1;
}

void GenericVSTPluginEditor::showMessage(const std::string& text)
{
    // The text is kept even when there is no editor yet, and an empty text is passed on as well,
    // which removes a shown message.
    message_ = text;
    const EditorGlue services = editorGlue();
    if (guiImp_ && services.showMessage)
        services.showMessage(guiImp_, message_.c_str());
}

void GenericVSTPluginEditor::moveToOrigin()
{
    const EditorGlue services = editorGlue();
    if (guiImp_ && services.moveToOrigin)
        services.moveToOrigin(guiImp_);
}

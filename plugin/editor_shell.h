#pragma once
// GenericVSTPluginEditor: the plug-in's VST 2 editor. On the first open it creates the script-driven
// editor implementation, connects it to the plug-in through the editor end of the message channel
// and an editor-side parameter controller, and calls the editor scripts when the window opens and
// closes; everything survives a close, and the next open only re-parents it.
//
// The editor implementation lives in the editor layer, which sits beside this one: it fills
// EditorGlue once at start-up. While the glue has no create function (a build without the editor)
// nothing is created and opening the editor fails cleanly.
//
// Threads: every call comes from the host's message thread. Script calls into the editor's Lua state
// run under the editor implementation's lock. From its destruction (the instance is closing) nothing
// the editor does reaches the host.

#include "lua/synth_controller_services.h"
#include "sdk/vst2/audio_effect.h"

#include <lua.hpp>

#include <memory>
#include <string>

class VstPlugin;
class OrvSimpleGUICommunicationForGUI;
class OrvVSTParameterController;

// The keys whose held state turns a key record without character and virtual key into a character.
enum class EditorKey { FullStop, Minus, Plus, Comma, Space };

// The editor layer's services; each may stay null.
struct EditorGlue {
    // A new editor implementation with its own Lua state (set up with the support script path and the
    // prologue, and the host's product name as the global plugInHostName when hostName is not null),
    // shown in parent; null when none can be made.
    void* (*create)(const char* supportPath, const char* prologue, const char* hostName, int width, int height,
                    float scaleFactor, int flag, void* parent) = nullptr;
    void (*attach)(void* gui, void* parent) = nullptr;
    void (*detach)(void* gui) = nullptr;
    lua_State* (*luaState)(void* gui) = nullptr;
    void (*enterLock)(void* gui) = nullptr;
    void (*leaveLock)(void* gui) = nullptr;
    // The component's answer to a host key record; 0 when it has none.
    int (*forwardToComponent)(void* gui, const vst2::VstKeyCode& key) = nullptr;
    void (*moveToOrigin)(void* gui) = nullptr;
    void (*destroy)(void* gui) = nullptr;
    bool (*isKeyDown)(EditorKey key) = nullptr;
    // The screen's scale against 96 pixels per inch, and the framework's global scale.
    float (*measureScreenScale)() = nullptr;
    void (*applyGlobalScale)(float scale) = nullptr;
    // Works off the editor's pending window, timer and repaint events (the host's idle call; on Linux
    // the editor's event loop runs inside it).
    void (*idle)(void* gui) = nullptr;
    // The file descriptor of the editor's connection to the window system; -1 while there is none.
    int (*eventDescriptor)() = nullptr;
    // Shows a text of the plug-in itself over the editor scripts' drawing (empty: none).
    void (*showMessage)(void* gui, const char* text) = nullptr;
};
void setEditorGlue(const EditorGlue& glue);
EditorGlue editorGlue();

// The height of the standalone program's own bar above the editor, in pixels (0 at start).
int getStandaloneBarHeight();
void setStandaloneBarHeight(int pixels);

// Forwards parameter changes and channel messages to the editor scripts (callbacks.parameterChanged
// with a 1-based index, callbacks.dispatchGUIMessage with the bytes), under the editor's lock, with
// the stack restored and errors dropped. Editor thread.
class LuaGUIListener final : public OrvParameterListener, public OrvGUIMessageListener {
public:
    LuaGUIListener(lua_State* state, void* gui) : state_(state), gui_(gui) {}
    void parameterChanged(int index, float value) override;
    void dispatchGUIMessage(const char* bytes, std::size_t length) override;

private:
    lua_State* state_;
    void* gui_;
};

class GenericVSTPluginEditor final : public vst2::AEffEditor {
public:
    GenericVSTPluginEditor(VstPlugin* plugin, int defaultWidth, int defaultHeight, float scaleFactor,
                           float guiScale);
    ~GenericVSTPluginEditor() override;

    vst2::AudioEffect* getEffect() override;
    bool getRect(vst2::ERect** rect) override;
    // true when the editor is shown; false, with nothing made, when no editor implementation can be
    // created.
    bool open(void* parent) override;
    void close() override;
    bool isOpen() override { return systemWindow != nullptr; }
    // While open, first tells the host of the controls that learned MIDI controllers moved
    // (VstPlugin::reportLearnedMoves).
    void idle() override;
    // The descriptor whose readability means window events for idle() to handle; -1 until the
    // editor has been made (and in a build without the editor).
    int eventDescriptor() const;
    bool onKeyDown(vst2::VstKeyCode& keyCode) override;
    bool onKeyUp(vst2::VstKeyCode& keyCode) override { return false; }
    bool onWheel(float distance) override { return false; }
    bool setKnobMode(vst2::VstInt32 mode) override { return false; }

    vst2::ERect& rectangle() { return rect_; }
    void* gui() const { return guiImp_; }
    // Moves the editor's top component to (0, 0) (after a window resize).
    void moveToOrigin();
    // A message of the plug-in (a failed start, say) shown over the editor, now and whenever the
    // editor is made; empty removes it.
    void showMessage(const std::string& text);

private:
    void callGuiScript(const char* name);

    vst2::ERect rect_{};
    VstPlugin* plugin_;
    std::unique_ptr<OrvVSTParameterController> guiParameterController_;
    std::unique_ptr<OrvSimpleGUICommunicationForGUI> guiChannelEnd_;
    std::unique_ptr<LuaGUIListener> guiListener_;
    void* guiImp_ = nullptr;
    int defaultWidth_;
    int defaultHeight_;
    float scaleFactor_;
    std::string message_;
};

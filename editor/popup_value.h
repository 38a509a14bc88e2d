#pragma once
// Popup values and popup value editors: small always-on-top windows that an editor script opens next
// to a point of its component. A popup value shows one line of text in a speech bubble whose arrow
// points left at the point; a popup value editor shows a one-line text box in the same kind of
// bubble and tells a script function about Return ("returnPressed"), Escape ("escapePressed") and
// loss of focus ("lostFocus"). Scripts make them with pluginGUI.createPopupValue{...} and
// pluginGUI.createPopupValueEditor{...}; Lua does not own them: a window stays until the script
// calls Close.
//
// Both keep the editor's scale: the content is laid out in unscaled units (width × 25) and drawn
// through a wrapper that scales it by the component's scale factor.
//
// Threads: construction, the editor's notifications and Close hold JUCE's message-manager lock (so
// they may run off the message thread); painting is on the message thread.

#include "editor/script_callback.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

#include <memory>
#include <string>

namespace orv::ui {

struct PopupValueSettings {
    juce::Colour background = juce::Colours::black;
    juce::Colour border = juce::Colour(0xff444444);
    juce::Colour text = juce::Colours::white;
    float borderWidth = 1.0f;
    // A copy of the script's font (JUCE fonts share their data), so the script may let its font
    // object go while the window is open.
    juce::Font font;
    int width = 65;
};

struct PopupValueEditorSettings {
    juce::Colour background = juce::Colours::black;
    juce::Colour border = juce::Colour(0xff444444);
    juce::Colour text = juce::Colours::white;
    juce::Colour cursor = juce::Colours::red;
    juce::Colour highlight = juce::Colour(0x33888888);
    float borderWidth = 1.0f; // the text box's inner border
    juce::Font font;
    int width = 65;
    int height = 25; // kept, but the content is always 25 high
};

class PopupValue : public juce::Component {
public:
    explicit PopupValue(const PopupValueSettings& settings);
    void setText(const std::string& text);
    const juce::String& text() const { return text_; }
    void paint(juce::Graphics& g) override;

private:
    juce::Path bubble_;
    juce::String text_;
    PopupValueSettings settings_;
};

class PopupValueEditor : public juce::Component, public juce::TextEditor::Listener {
public:
    // The callback is the script's "callback" value, pinned for the component it was made from.
    PopupValueEditor(const PopupValueEditorSettings& settings, std::unique_ptr<ScriptCallback> callback);
    ~PopupValueEditor() override;

    void paint(juce::Graphics& g) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;

    juce::TextEditor& textBox() { return editor_; }
    // Unpins the script's function: no later notification reaches the script.
    void releaseCallback();
    // Tells the script about an event (the message-manager lock and the component's Lua lock held
    // while it runs); a failing script function is reported on standard error.
    void notify(const char* event);

private:
    PopupValueEditorSettings settings_;
    std::unique_ptr<ScriptCallback> callback_;
    juce::TextEditor editor_;
};

// Holds one T as its only child, scaled by the editor's scale factor.
template <typename T>
class ScalerWrapper : public juce::Component {
public:
    template <typename... A>
    explicit ScalerWrapper(float scale, A&&... arguments) : content(std::forward<A>(arguments)...)
    {
        setSize(static_cast<int>(static_cast<float>(content.getWidth()) * scale),
                static_cast<int>(25.0f * scale));
        content.setTopLeftPosition(0, 0);
        content.setTransform(juce::AffineTransform::scale(scale));
        addAndMakeVisible(content);
    }
    ~ScalerWrapper() override = default;

    T content;
};

class ScaledPopupValue : public ScalerWrapper<PopupValue> {
public:
    ScaledPopupValue(const PopupValueSettings& settings, float scale);
    ~ScaledPopupValue() override;
};

class ScaledPopupValueEditor : public ScalerWrapper<PopupValueEditor> {
public:
    ScaledPopupValueEditor(const PopupValueEditorSettings& settings, std::unique_ptr<ScriptCallback> callback,
                           float scale);
    ~ScaledPopupValueEditor() override;
};

// Registers pluginGUI.createPopupValue and pluginGUI.createPopupValueEditor; raises Lua errors (call
// from a protected call).
void registerPopupValueClasses(lua_State* state);

// Whether a window made by those classes is still open (not closed by the script).
bool isOpenPopup(const juce::Component* popup);

} // namespace orv::ui

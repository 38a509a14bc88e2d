#pragma once
// orv::NGTextEditor: single-line text editors that editor scripts create themselves (the global Lua
// class NGTextEditor), place on any component and configure from Lua. Each reports the end of an edit
// to callbacks.heavyControlCallback(id, "_OnStoppedEditing", reason, text) with the reason "Enter",
// "Escape" or "FocusLost".
//
// Lifetime: Lua handles do not own an editor; the Lua state that made it does. Every editor made in
// a state is freed when that state closes (and never before), so an editor never calls into a
// closed state and no handle outlives its editor.
//
// Threads: message thread only; the script callback runs under the component tree's lock.

#include "platform/lock.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

namespace orv {

class NGTextEditor : public juce::TextEditor, public juce::TextEditor::Listener {
public:
    // Set up hidden, unparented, transparent, single-line, reporting into `state` under `lock`.
    NGTextEditor(lua_State* state, orv_mutex lock);
    ~NGTextEditor() override;

    // Tab never inserts a character nor moves the focus; a subclass may act on it here.
    virtual void tabKeyPressed(juce::TextEditor& editor, bool shift);

    void textEditorTextChanged(juce::TextEditor&) override {}
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorEscapeKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override {}

    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType cause) override;
    void focusLost(FocusChangeType cause) override;

    void setMargins(int left, int right);
    void setFrame(int x, int y, int width, int height);
    void setEditorFont(const juce::Font& font);
    void setClearSelectionOnFocusLost(bool clear) { clearSelectionOnFocusLost_ = clear; }
    bool isEditing() const { return editing_; }

    // The state is closing: no more script calls, and the focus goes without reaching anyone's
    // scripts.
    void detachFromScripts();

private:
    // Centres the text vertically and applies the margins.
    void updateBorder();
    void stopEditing(const char* reason);

    lua_State* luaState_;
    orv_mutex luaLock_;
    int marginLeft_ = 0;
    int marginRight_ = 0;
    bool clearSelectionOnFocusLost_ = true;
    bool releaseFocusOnEnd_ = true;
    bool editing_ = false;
};

// Registers the global class NGTextEditor in the state (raises Lua errors: call it protected).
void registerScriptTextEditorClass(lua_State* state, orv_mutex lock);

} // namespace orv

#pragma once
// Text fields that editor scripts show over their own controls: a framework text editor placed as a
// child of a script-driven component, transparent except for its selection and caret, reporting
// every text change, text-size change, Tab key, scroll and the end of the edit to a callbacks table
// the script passed when it showed the field. Each component shows at most one single-line and one
// multi-line field at a time; the platformGUI functions over both kinds live here too.
//
// Threads: message thread only. Every call into the scripts holds the component tree's lock.

#include <juce_gui_basics/juce_gui_basics.h>

#include <lua.hpp>

#include <memory>

namespace orv {

class LuaComponent;

// What a field's editor tells besides the framework's four notices.
class TextFieldListener : public juce::TextEditor::Listener {
public:
    virtual void textEditorTabKeyPressed(juce::TextEditor& editor, bool shift) = 0;
    // The visible part of the text, in the text's own coordinates.
    virtual void textEditorVisibleAreaChanged(juce::Rectangle<int> area) = 0;
};

// A framework text editor that reports Tab (without inserting it or moving the focus), reports
// inserted text at once (the framework's own notice comes later, posted) and reports scrolling.
// JUCE's editor has no hook for its visible area, so the editor listens to its viewport's moves and
// resizes and to those of the viewed text, and reports when the viewport's area differs from the
// last one reported.
class FieldTextEditor : public juce::TextEditor, private juce::ComponentListener {
public:
    FieldTextEditor();
    ~FieldTextEditor() override;

    // Stores the listener (not owned; null clears it) and adds it to the framework's listeners.
    void setFieldListener(TextFieldListener* listener);
    TextFieldListener* fieldListener() const { return listener_; }

    // The viewport inside the framework editor (always present).
    juce::Viewport& viewport() const { return *viewport_; }

    bool keyPressed(const juce::KeyPress& key) override;
    void insertTextAtCaret(const juce::String& text) override;
    // Called after each change of the visible area.
    virtual void visibleAreaChanged(juce::Rectangle<int> area);

private:
    void componentMovedOrResized(juce::Component& component, bool moved, bool resized) override;
    void checkVisibleArea();

    TextFieldListener* listener_ = nullptr;
    juce::Viewport* viewport_ = nullptr;
    juce::Component* viewed_ = nullptr;
    juce::Rectangle<int> lastVisibleArea_;
};

class TabAwareTextEditor : public FieldTextEditor {};
class MultiLineTextEditor : public FieldTextEditor {};

// The text fields of one component.
class TextFields {
public:
    enum class Kind { singleLine = 0, multiLine = 1 };

    explicit TextFields(LuaComponent& owner);
    ~TextFields();
    TextFields(const TextFields&) = delete;
    TextFields& operator=(const TextFields&) = delete;

    // The shown editor of that kind, or null. Callers that call scripts keep the shared reference
    // while they use the editor: a script may remove the field meanwhile.
    std::shared_ptr<FieldTextEditor> editor(Kind kind) const;

    // Ends a shown field of the kind ("endEdit" with (text, false, false)) and removes it, then
    // makes, sets up and adds a new hidden editor; answers it.
    std::shared_ptr<FieldTextEditor> create(Kind kind);

    // The end of an edit: "endEdit" (nil when cancelled, else the text; confirmed; cancelled), the
    // key passed on to the component when flag 8 asks for it, then the removal. Nothing when no field
    // of the kind is shown.
    void endEdit(Kind kind, bool cancelled, bool byKey);
    // Takes the field away without "endEdit" and gives the keyboard focus to the component.
    void remove(Kind kind);
    // Drops both editors without calling the scripts (the component is going).
    void releaseWithoutScripts();

    void reportTextChange(Kind kind);
    void reportTab(Kind kind, bool shift);
    void reportVisibleArea(Kind kind, juce::Rectangle<int> area);
    // A field that loses the focus takes it back while the owner value is not nil.
    void keepFocus(Kind kind);

    // The last text size reported for the kind (width, height).
    juce::Point<int> lastTextSize(Kind kind) const;

private:
    class Listener;
    struct Field {
        std::shared_ptr<FieldTextEditor> editor;
        std::unique_ptr<Listener> listener;
        int lastWidth = 0;
        int lastHeight = 0;
    };

    Field& field(Kind kind) { return fields_[static_cast<int>(kind)]; }
    const Field& field(Kind kind) const { return fields_[static_cast<int>(kind)]; }
    void detach(Field& field);

    LuaComponent& owner_;
    Field fields_[2];
};

// Adds the text-field functions of both kinds to the table on top of the stack (platformGUI).
void registerTextFieldFunctions(lua_State* state);

} // namespace orv

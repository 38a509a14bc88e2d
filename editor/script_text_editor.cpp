/*
 * Implements NGTextEditor, a JUCE text box that scripts create through the global NGTextEditor
 * class and attach to a component. Each Lua state keeps a registry-held list of the editors made
 * in it; when that list is collected, every editor is first cut off from the state and then
 * deleted. Editing starts with keyboard focus and ends on Return, Escape or focus loss, each
 * reported once to the script's heavyControlCallback under the component's lock. The border is
 * recomputed whenever height, font or margins change, so one line of text stays vertically
 * centred.
 */
#include "editor/script_text_editor.h"

#include "editor/drawing_operations.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "lua/binding/lua_binding.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv {
namespace {

// Registry key of the userdata slot that holds the state's editor list; the next name is the
// metatable whose __gc frees it.
constexpr const char* kInstancesKey = "NGTextEditor.instances";
constexpr const char* kInstancesMeta = "NGTextEditor.instanceList";

using EditorList = std::vector<NGTextEditor*>;

int closeInstances(lua_State* state)
{
    // Emptying the slot first makes a repeated close find nothing and do nothing.
    auto** slot = static_cast<EditorList**>(luaL_checkudata(state, 1, kInstancesMeta));
    if (EditorList* list = *slot) {
        *slot = nullptr;
        // Every editor drops its state before any is deleted, so focus moving during a deletion
        // never calls into the closing state.
        for (NGTextEditor* editor : *list)
            editor->detachFromScripts();
        for (NGTextEditor* editor : *list)
            delete editor;
        delete list;
    }
    return 0;
}

// The state's list of editors, made on first use; it frees them when the state closes.
EditorList& instancesOf(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, kInstancesKey);
    // A missing entry, or a slot that __gc already emptied, falls through and a new list is made.
    if (auto** slot = static_cast<EditorList**>(lua_touserdata(state, -1)); slot && *slot) {
        lua_pop(state, 1);
        return **slot;
    }
    lua_pop(state, 1);
    auto** slot = static_cast<EditorList**>(lua_newuserdata(state, sizeof(EditorList*)));
    *slot = nullptr;
    if (luaL_newmetatable(state, kInstancesMeta)) {
        lua_pushcfunction(state, closeInstances);
        lua_setfield(state, -2, "__gc");
    }
    lua_setmetatable(state, -2);
    *slot = new EditorList();
    // Setting the field pops the userdata into the registry, which keeps it until the state closes
    // and its __gc runs.
    lua_setfield(state, LUA_REGISTRYINDEX, kInstancesKey);
    return **slot;
}

int nearestInteger(float value)
{
    // Rounds halves upward: 12.5 gives 13 and -0.5 gives 0.
    return static_cast<int>(std::floor(value + 0.5f));
}

juce::Colour scriptColour(std::uint32_t rgba)
{
    return packedColour(static_cast<lua_Number>(rgba));
}

} // namespace

NGTextEditor::NGTextEditor(lua_State* state, orv_mutex lock)
    : juce::TextEditor(juce::String(), 0), luaState_(state), luaLock_(lock)
{
    setIndents(0, 0);
    setScrollbarsShown(false);
    // Hidden until a script calls SetVisible; SetParent adds it as a child without showing it.
    setVisible(false);
    setPopupMenuEnabled(false);
    addListener(this);
    setColour(backgroundColourId, juce::Colours::transparentBlack);
    setColour(outlineColourId, juce::Colours::transparentBlack);
    setColour(focusedOutlineColourId, juce::Colours::transparentBlack);
    setColour(highlightColourId, juce::Colour(juce::uint8(0), juce::uint8(0), juce::uint8(255), juce::uint8(255)));
    setSelectAllWhenFocused(true);
}

NGTextEditor::~NGTextEditor()
{
    // Detaching before the listener is removed means the focus loss during destruction calls no
    // script.
    detachFromScripts();
    removeListener(this);
}

void NGTextEditor::detachFromScripts()
{
    luaState_ = nullptr;
    // luaState_ is already null, so the focusLost this triggers ends editing without calling the
    // script.
    if (hasKeyboardFocus(true))
        giveAwayKeyboardFocus();
}

// keyPressed routes Tab here and reports it handled, so TextEditor's own Tab handling never runs.
void NGTextEditor::tabKeyPressed(juce::TextEditor&, bool) {}

bool NGTextEditor::keyPressed(const juce::KeyPress& key)
{
    if (key.isKeyCode(juce::KeyPress::tabKey)) {
        tabKeyPressed(*this, key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void NGTextEditor::textEditorReturnKeyPressed(juce::TextEditor&)
{
    // Without release-on-end, Return is ignored here: no report and editing goes on.
    if (!releaseFocusOnEnd_)
        return;
    stopEditing("Enter");
    // Focus leaves after the report, so the focusLost that follows finds editing_ false and
    // reports nothing twice.
    juce::Component::unfocusAllComponents();
}

void NGTextEditor::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // Escape always ends editing but only drops focus with releaseFocusOnEnd_; a later focus loss
    // stays silent because editing_ is now false.
    stopEditing("Escape");
    if (releaseFocusOnEnd_)
        juce::Component::unfocusAllComponents();
}

void NGTextEditor::focusGained(FocusChangeType cause)
{
    editing_ = true;
    juce::TextEditor::focusGained(cause);
}

void NGTextEditor::focusLost(FocusChangeType cause)
{
    // The selection is cleared before the report, which passes only the text.
    if (clearSelectionOnFocusLost_)
        setHighlightedRegion({0, 0});
    if (editing_)
        stopEditing("FocusLost");
    juce::TextEditor::focusLost(cause);
}

void NGTextEditor::setMargins(int left, int right)
{
    marginLeft_ = left;
    marginRight_ = right;
    updateBorder();
}

void NGTextEditor::setFrame(int x, int y, int width, int height)
{
    setBounds(x, y, width, height);
    updateBorder();
}

void NGTextEditor::setEditorFont(const juce::Font& font)
{
    setFont(font);
    updateBorder();
}

void NGTextEditor::updateBorder()
{
    // Splits the spare height, odd pixel below: height 20 and font height 13 give free 7, top 3,
    // bottom 4.
    const int free = getHeight() - nearestInteger(getFont().getHeight());
    setBorder(juce::BorderSize<int>(free / 2, marginLeft_, free - free / 2, marginRight_));
}

void NGTextEditor::stopEditing(const char* reason)
{
    // Cleared even with no state attached, so a later focus loss reports nothing.
    editing_ = false;
    lua_State* state = luaState_;
    if (!state)
        return;
    // The stack is restored to top afterwards, whatever lookUpCallback left or the call pushed.
    platform::ScopedLock hold(luaLock_);
    const int top = lua_gettop(state);
    // A script without the callback (or without a callbacks table) is told nothing.
    if (lookUpCallback(state, "heavyControlCallback")) {
        // Arguments: the editor's address as light userdata, the same value UniqueId pushes, then
        // "_OnStoppedEditing", the reason and the UTF-8 text.
        lua_pushlightuserdata(state, this);
        lua_pushstring(state, "_OnStoppedEditing");
        lua_pushstring(state, reason);
        lua_pushstring(state, getText().toRawUTF8());
        EditorScriptCall call(state);
        // Called without a message handler, so the printed error has no traceback; editing ends
        // either way.
        if (lua_pcall(state, 4, 0, 0) != 0) {
            const char* message = lua_tostring(state, -1);
            printScriptError(
                (std::string("Error calling heavyControlCallback: ") + (message ? message : "(no message)")).c_str());
        }
    }
    lua_settop(state, top);
}

void registerScriptTextEditorClass(lua_State* state, orv_mutex lock)
{
    using Editor = NGTextEditor;
    LuaIntf::ClassBinding<Editor>::bind(state, LuaIntf::LuaRef::globals(state), "NGTextEditor")
        .addFactory([state, lock](lua_State* caller) -> Editor* {
            // The list grows before the editor is made, so push_back cannot throw and leave an
            // allocated editor unlisted.
            EditorList& list = instancesOf(caller);
            list.reserve(list.size() + 1);
            // Callbacks use the state and lock captured at registration, while the list lives in
            // the calling state's registry.
            auto editor = std::make_unique<Editor>(state, lock);
            list.push_back(editor.get());
            return editor.release();
        })
        .addFunction("UniqueId",
                     [](Editor& editor, lua_State* caller) -> int {
                         lua_pushlightuserdata(caller, &editor);
                         return 1;
                     })
        .addFunction("SetParent",
                     [](Editor& editor, lua_State* caller) -> int {
                         // Any non-userdata second argument, nil included, removes the editor from
                         // its parent; a userdata must be a component.
                         if (!lua_isuserdata(caller, 2)) {
                             if (auto* parent = editor.getParentComponent())
                                 parent->removeChildComponent(&editor);
                             return 0;
                         }
                         LuaComponent* parent = requiredComponentArgument(caller, 2);
                         parent->addChildComponent(&editor);
                         return 0;
                     })
        .addFunction("SetVisible", [](Editor& editor, bool visible) { editor.setVisible(visible); })
        .addFunction("GrabKeyboardFocus", [](Editor& editor) { editor.grabKeyboardFocus(); })
        .addFunction("SetSelectAllOnFocus", [](Editor& editor, bool all) { editor.setSelectAllWhenFocused(all); })
        .addFunction("SetClearSelectionOnFocusLost",
                     [](Editor& editor, bool clear) { editor.setClearSelectionOnFocusLost(clear); })
        .addFunction("SetFrame", [](Editor& editor, int x, int y, int width, int height) {
            editor.setFrame(x, y, width, height);
        })
        .addFunction("SetText",
                     [](Editor& editor, std::string text) {
                         editor.setText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), true);
                     })
        .addFunction("SetFont",
                     [](Editor& editor, lua_State* caller) -> int {
                         // When checkFont yields no record the font stays as it was.
                         if (FontRecord* record = checkFont(caller, 2))
                             editor.setEditorFont(record->font);
                         return 0;
                     })
        .addFunction("SetTextColor",
                     [](Editor& editor, std::uint32_t colour) {
                         // true also makes this the colour of text typed later; the
                         // highlighted-text colour keeps selected text the same colour.
                         editor.applyColourToAllText(scriptColour(colour), true);
                         editor.setColour(juce::TextEditor::highlightedTextColourId, scriptColour(colour));
                     })
        .addFunction("SetBackgroundColor",
                     [](Editor& editor, std::uint32_t colour) {
                         editor.setColour(juce::TextEditor::backgroundColourId, scriptColour(colour));
                     })
        .addFunction("SetMargins", [](Editor& editor, int left, int right) { editor.setMargins(left, right); });
}

} // namespace orv

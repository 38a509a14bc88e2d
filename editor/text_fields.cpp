/*
 * Gives editor scripts in-place text fields: a component's TextFields holds at most one
 * single-line and one multi-line FieldTextEditor, created by showTextField or
 * showMultiLineTextField and ended by stop, cancel, Return or Escape. Notices from an editor pass
 * through that field's Listener into TextFields, which takes the component's lock, looks up a
 * named function in the callbacks table kept in the Lua registry and calls it protected, printing
 * any script error. The owner value, callbacks table and flags sit under fixed registry keys, so
 * they belong to the Lua state rather than to a field: showing either kind replaces what the last
 * one stored. A script may remove the field or delete the component inside a callback, so each
 * report checks both again before going on, and removed editors are freed from the message loop.
 * Most of the remaining platformGUI functions read or set the shown field's text, position, caret,
 * selection, colours and font, and return without effect when no field is shown.
 */
#include "editor/text_fields.h"

#include "editor/drawing_operations.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "editor/lua_interface.h"
#include "platform/convert.h"
#include "platform/lock.h"

#include <cmath>
#include <optional>
#include <string>

namespace orv {
namespace {

// Registry keys shared by both kinds of field in one state. Showing either kind overwrites all
// three, and removing either kind clears the owner.
constexpr const char* kOwnerKey = "platformGUI_textFieldOwner";
constexpr const char* kCallbacksKey = "platformGUI_textFieldCallbacks";
constexpr const char* kFlagsKey = "platformGUI_textFieldFlags";

// Bits of showField's flags argument (argument 8): multi-line mode, select the initial text,
// read-only, and passing Return or Escape on to the component after endEdit. For example, 6
// selects all the text in a read-only field.
constexpr int kMultiLineFlag = 1;
constexpr int kSelectAllFlag = 2;
constexpr int kReadOnlyFlag = 4;
constexpr int kPassKeyFlag = 8;

using Kind = TextFields::Kind;

// Runs protected from lookUpFieldCallback with the callbacks table at 1 and the name at 2.
// lua_gettable replaces the name with table[name], which may invoke __index.
int readGetField(lua_State* state)
{
    lua_gettable(state, 1);
    return 1;
}

// Leaves callbacks[name] on the stack and answers true when the stored callbacks value is a table
// whose field is a function; otherwise the stack is as before. The field is read protected, so a
// table with an erring __index skips the callback.
bool lookUpFieldCallback(lua_State* state, const char* name)
{
    // Room for the table, the reader, the name and the result. Without it nothing is pushed.
    if (!lua_checkstack(state, 4))
        return false;
    const int top = lua_gettop(state);
    lua_getfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
    if (!lua_istable(state, -1)) {
        lua_settop(state, top);
        return false;
    }
    // The reader goes below the table so that the pcall receives (table, name) as its two
    // arguments.
    lua_pushcfunction(state, readGetField);
    lua_insert(state, -2);
    lua_pushstring(state, name);
    EditorScriptCall call(state);
    // Any result that is not a function counts as no callback, such as nil for an absent field or
    // a table with __call.
    if (lua_pcall(state, 2, 1, 0) == 0 && lua_isfunction(state, -1))
        return true;
    lua_settop(state, top);
    return false;
}

// Calls the function below the arguments; a script error is printed with the callback's name.
void callFieldCallback(lua_State* state, const char* name, int arguments)
{
    EditorScriptCall call(state);
    if (lua_pcall(state, arguments, 0, 0) == 0)
        return;
    // lua_tostring gives null for an error object that is neither a string nor a number, and that
    // case is printed as (no message).
    const char* message = lua_tostring(state, -1);
    std::string text = std::string("Error calling ") + name + ": " + (message ? message : "(no message)");
    printScriptError(text.c_str());
    // Only the error object is popped, because lua_pcall has already consumed the function and its
    // arguments.
    lua_pop(state, 1);
}

void pushText(lua_State* state, const juce::TextEditor& editor)
{
    lua_pushstring(state, editor.getText().toRawUTF8());
}

int storedFlags(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, kFlagsKey);
    // A missing or non-number value reads as no flags.
    const int flags = lua_type(state, -1) == LUA_TNUMBER ? platform::saturatingCast<int>(lua_tonumber(state, -1)) : 0;
    lua_pop(state, 1);
    return flags;
}

// Everything a field report does in the scripts: the lock, for the single-line field the component
// made current, and the stack as it was afterwards.
class ScriptScope {
public:
    // Members are built in declaration order. The lock is therefore held before the stack top is
    // recorded and before the single-line field's component is made current.
    ScriptScope(LuaComponent& component, Kind kind)
        : state_(component.luaState()), hold_(component.lock()), top_(lua_gettop(state_))
    {
        if (kind == Kind::singleLine)
            current_.emplace(state_, &component);
    }
    // The stack is reset in the body, before the members are destroyed, so the reset runs while
    // the current-component scope and the lock are still held. The lock is released last.
    ~ScriptScope() { lua_settop(state_, top_); }
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;

private:
    lua_State* state_;
    platform::ScopedLock hold_;
    int top_;
    std::optional<CurrentComponentScope> current_;
};

} // namespace

// ---- the editor ----

FieldTextEditor::FieldTextEditor()
{
    // The viewport is found among the framework's own children. If several matched, the last one
    // would be kept.
    for (juce::Component* child : getChildren())
        if (auto* viewport = dynamic_cast<juce::Viewport*>(child))
            viewport_ = viewport;
    jassert(viewport_ != nullptr);
    viewed_ = viewport_->getViewedComponent();
    // The viewport works out its new area in its own listener of the viewed text; ours must run after
    // it. Listeners are called newest first, so the viewport's is added again after ours. (Viewport is
    // a ComponentListener privately; the C-style cast is the conversion to that base.)
    auto* viewportListener = (juce::ComponentListener*)viewport_;
    viewed_->removeComponentListener(viewportListener);
    viewed_->addComponentListener(this);
    viewed_->addComponentListener(viewportListener);
    // Listening to the viewport as well catches resizes of the visible area, not only moves of the
    // viewed text.
    viewport_->addComponentListener(this);
    // Seeds the comparison in checkVisibleArea, so the first report is for a real change.
    lastVisibleArea_ = viewport_->getViewArea();
}

FieldTextEditor::~FieldTextEditor()
{
    // The listener is detached first, so no notice reaches TextFields while the editor is being
    // torn down.
    setFieldListener(nullptr);
    viewed_->removeComponentListener(this);
    viewport_->removeComponentListener(this);
}

// Swaps which TextFieldListener is registered with the framework. Passing null leaves the editor
// reporting to no one.
void FieldTextEditor::setFieldListener(TextFieldListener* listener)
{
    if (listener_)
        removeListener(listener_);
    listener_ = listener;
    if (listener_)
        addListener(listener_);
}

bool FieldTextEditor::keyPressed(const juce::KeyPress& key)
{
    // Tab is taken over only while a listener is set: it is reported with the shift state and
    // consumed. Without a listener, the framework's own handling applies.
    if (listener_ && key.isKeyCode(juce::KeyPress::tabKey)) {
        listener_->textEditorTabKeyPressed(*this, key.getModifiers().isShiftDown());
        return true;
    }
    return juce::TextEditor::keyPressed(key);
}

void FieldTextEditor::insertTextAtCaret(const juce::String& text)
{
    // Input into a read-only or disabled field is dropped before the framework sees it, and
    // nothing is reported.
    if (isReadOnly() || !isEnabled())
        return;
    juce::TextEditor::insertTextAtCaret(text);
    // Deleting goes through here with no text (cut); deletions are reported by the posted notice only.
    if (listener_ && text.isNotEmpty())
        listener_->textEditorTextChanged(*this);
}

// In this code this is reached only through checkVisibleArea. The area is in the viewed text's
// coordinates.
void FieldTextEditor::visibleAreaChanged(juce::Rectangle<int> area)
{
    if (listener_)
        listener_->textEditorVisibleAreaChanged(area);
}

// Fires for moves or resizes of the viewed text, including scrolling by setViewPosition from
// scripts, and for moves or resizes of the viewport.
void FieldTextEditor::componentMovedOrResized(juce::Component&, bool, bool)
{
    checkVisibleArea();
}

void FieldTextEditor::checkVisibleArea()
{
    const juce::Rectangle<int> area = viewport_->getViewArea();
    // Only real changes are reported. For example, a resize of the viewed text that leaves the
    // view area at (0, 0, 100, 20) reports nothing.
    if (area == lastVisibleArea_)
        return;
    lastVisibleArea_ = area;
    visibleAreaChanged(area);
}

// ---- the listener of one field ----

class TextFields::Listener : public TextFieldListener {
public:
    // One listener per shown field, owned by its Field and freed with its editor in detach. kind_
    // routes every notice to that field's slot in TextFields.
    Listener(TextFields& fields, Kind kind) : fields_(fields), kind_(kind) {}

    // Each notice forwards and touches nothing of this object afterwards: the field, and this
    // listener with it, may be gone when the script returns.
    void textEditorTextChanged(juce::TextEditor&) override { fields_.reportTextChange(kind_); }
    // Return ends the edit as confirmed and Escape as cancelled. Both are marked as by key, so
    // endEdit may pass the key on.
    void textEditorReturnKeyPressed(juce::TextEditor&) override { fields_.endEdit(kind_, false, true); }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { fields_.endEdit(kind_, true, true); }
    // Focus leaving the editor is treated as a request to take it back, not as an end of the edit.
    void textEditorFocusLost(juce::TextEditor&) override { fields_.keepFocus(kind_); }
    void textEditorTabKeyPressed(juce::TextEditor&, bool shift) override { fields_.reportTab(kind_, shift); }
    void textEditorVisibleAreaChanged(juce::Rectangle<int> area) override { fields_.reportVisibleArea(kind_, area); }

private:
    TextFields& fields_;
    Kind kind_;
};

// ---- the fields of a component ----

TextFields::TextFields(LuaComponent& owner) : owner_(owner) {}

TextFields::~TextFields()
{
    // Tears the fields down without touching the Lua state, unlike remove.
    releaseWithoutScripts();
}

std::shared_ptr<FieldTextEditor> TextFields::editor(Kind kind) const
{
    // Returns a shared copy, so a caller keeps the editor alive even if scripts remove the field
    // meanwhile.
    return field(kind).editor;
}

juce::Point<int> TextFields::lastTextSize(Kind kind) const
{
    // The size last stored for the textSizeChanged comparison, as width and height.
    return {field(kind).lastWidth, field(kind).lastHeight};
}

std::shared_ptr<FieldTextEditor> TextFields::create(Kind kind)
{
    // An existing field is first ended as if stopped, so the scripts receive its text. showField
    // calls this before it overwrites the registry keys, so this ending still uses the old
    // callbacks and flags.
    if (field(kind).editor)
        endEdit(kind, false, false);
    // An "endEdit" that showed a field of its own loses it to the new one.
    if (field(kind).editor)
        remove(kind);

    // The kind picks the editor class. Whether the editor is actually multi-line is set later from
    // the flags by showField.
    std::shared_ptr<FieldTextEditor> editor;
    if (kind == Kind::singleLine)
        editor = std::make_shared<TabAwareTextEditor>();
    else
        editor = std::make_shared<MultiLineTextEditor>();
    using TE = juce::TextEditor;
    // Background, outline, shadow and the text colour are made fully transparent. By default the
    // editor draws only the grey half-opaque selection and the caret.
    for (int id : {TE::backgroundColourId, TE::outlineColourId, TE::focusedOutlineColourId, TE::shadowColourId,
                   TE::textColourId, TE::highlightedTextColourId})
        editor->setColour(id, juce::Colours::transparentBlack);
    editor->setColour(TE::highlightColourId, juce::Colour(juce::uint8(200), juce::uint8(200), juce::uint8(200),
                                                          juce::uint8(128)));
    // Every editor of the process shares the default look's caret colour.
    juce::LookAndFeel::getDefaultLookAndFeel().setColour(juce::CaretComponent::caretColourId,
                                                         juce::Colour(juce::uint8(200), juce::uint8(200),
                                                                      juce::uint8(200), juce::uint8(255)));
    // No indents and no scrollbars, so the text starts at the editor's top-left corner.
    editor->setIndents(0, 0);
    editor->setScrollbarsShown(false);
    // Added hidden. showField makes it visible only after setting bounds, text and flags.
    editor->setVisible(false);
    // Only the single-line kind offers the right-click menu.
    editor->setPopupMenuEnabled(kind == Kind::singleLine);
    owner_.addChildComponent(editor.get());

    Field& f = field(kind);
    // The listener is bound to this kind before it is attached, so every notice from now on
    // reaches this field's slot.
    f.listener = std::make_unique<Listener>(*this, kind);
    editor->setFieldListener(f.listener.get());
    f.editor = editor;
    // Seeds the last size from the empty editor, so the first text change is compared against it.
    f.lastWidth = editor->getTextWidth();
    f.lastHeight = editor->getTextHeight();
    return editor;
}

void TextFields::endEdit(Kind kind, bool cancelled, bool byKey)
{
    // This local copy keeps the editor alive across the script call, even if the field is removed
    // or replaced inside it.
    std::shared_ptr<FieldTextEditor> editor = field(kind).editor;
    if (!editor)
        return;
    lua_State* state = owner_.luaState();
    // Without a Lua state the field is simply removed, with no callback.
    if (!state) {
        remove(kind);
        return;
    }
    platform::ScopedLock hold(owner_.lock());
    std::optional<CurrentComponentScope> current;
    // For the single-line field the component is made current while scripts run, as ScriptScope
    // does.
    if (kind == Kind::singleLine)
        current.emplace(state, &owner_);
    // A script may delete a child component from inside the callbacks of its own field.
    const juce::Component::SafePointer<LuaComponent> alive(&owner_);
    bool passKey = false;
    {
        const int top = lua_gettop(state);
        // endEdit receives (text or nil, enter, escape). Return gives (text, true, false), Escape
        // gives (nil, false, true), and stopTextField or a replacing showField gives (text, false,
        // false).
        if (lookUpFieldCallback(state, "endEdit")) {
            if (cancelled)
                lua_pushnil(state);
            else
                pushText(state, *editor);
            lua_pushboolean(state, byKey && !cancelled);
            lua_pushboolean(state, cancelled && byKey);
            callFieldCallback(state, "endEdit", 3);
        }
        // Flags are read after the callback, so a field shown from inside it decides whether the
        // key is passed on.
        passKey = byKey && (storedFlags(state) & kPassKeyFlag) != 0;
        lua_settop(state, top);
    }
    // If the script deleted the component, return before touching it or its fields.
    if (!alive)
        return;
    // With the pass-key flag, the component then receives a synthetic Return or Escape that
    // matches how the edit ended.
    if (passKey)
        owner_.keyPressed(juce::KeyPress(cancelled ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
    if (!alive)
        return;
    // What the scripts showed meanwhile stays.
    if (!field(kind).editor || field(kind).editor == editor)
        remove(kind);
}

void TextFields::remove(Kind kind)
{
    Field& f = field(kind);
    if (f.editor) {
        // Clearing the shared owner key stops keepFocus from pulling focus into either field of
        // this state.
        if (lua_State* state = owner_.luaState()) {
            platform::ScopedLock hold(owner_.lock());
            lua_pushnil(state);
            lua_setfield(state, LUA_REGISTRYINDEX, kOwnerKey);
        }
        detach(f);
    }
    // The component takes the keyboard focus back even when no field was shown, for example after
    // cancelTextField with nothing open.
    owner_.grabKeyboardFocus();
}

void TextFields::releaseWithoutScripts()
{
    for (Field& f : fields_)
        if (f.editor)
            detach(f);
}

void TextFields::detach(Field& f)
{
    // Unhooked first, so that removing the child, and any focus change that causes, reports
    // nothing to scripts.
    f.editor->setFieldListener(nullptr);
    owner_.removeChildComponent(f.editor.get());
    // The framework may still be inside one of the editor's own functions (a key press that reached
    // a script through it), so editor and listener are freed from the message loop, not here.
    struct Released {
        std::shared_ptr<FieldTextEditor> editor;
        std::unique_ptr<Listener> listener;
    };
    auto released = std::make_shared<Released>(Released{std::move(f.editor), std::move(f.listener)});
    f.editor.reset();
    f.listener.reset();
    // The lambda does nothing. Editor and listener are freed when it is destroyed after running,
    // unless a caller still holds a copy of the editor.
    juce::MessageManager::callAsync([released] {});
}

void TextFields::reportTextChange(Kind kind)
{
    std::shared_ptr<FieldTextEditor> editor = field(kind).editor;
    if (!editor || !owner_.luaState())
        return;
    lua_State* state = owner_.luaState();
    ScriptScope scope(owner_, kind);
    // Without a callbacks table nothing is reported, and the stored size stays as it was.
    lua_getfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
    const bool table = lua_istable(state, -1);
    lua_pop(state, 1);
    if (!table)
        return;
    // Guards against a textChanged callback that deletes the component.
    const juce::Component::SafePointer<LuaComponent> alive(&owner_);
    if (lookUpFieldCallback(state, "textChanged")) {
        pushText(state, *editor);
        callFieldCallback(state, "textChanged", 1);
    }
    if (!alive)
        return;
    const int width = editor->getTextWidth();
    const double fontHeight = editor->getFont().getHeight();
    // The height is rounded to whole lines. With a font height of 15 and a text height of 47, 47 /
    // 15 + 0.5 = 3.63 floors to 3 lines, reported as 45. A zero font height gives 0.
    const double lines = fontHeight > 0.0 ? std::floor(editor->getTextHeight() / fontHeight + 0.5) : 0.0;
    const int height = platform::saturatingCast<int>(std::ceil(lines * fontHeight));
    Field& f = field(kind);
    // If the script removed or replaced the field, these sizes belong to no field and are dropped.
    if (f.editor != editor)
        return;
    // textSizeChanged(width, height) fires only when either value differs from the last stored
    // pair.
    if ((width != f.lastWidth || height != f.lastHeight) && lookUpFieldCallback(state, "textSizeChanged")) {
        lua_pushinteger(state, width);
        lua_pushinteger(state, height);
        callFieldCallback(state, "textSizeChanged", 2);
    }
    // The size is stored only if the size callback left the component and the same field in place.
    if (alive && field(kind).editor == editor) {
        field(kind).lastWidth = width;
        field(kind).lastHeight = height;
    }
}

void TextFields::reportTab(Kind kind, bool shift)
{
    if (!field(kind).editor || !owner_.luaState())
        return;
    lua_State* state = owner_.luaState();
    ScriptScope scope(owner_, kind);
    // tabPressed receives shift as a boolean, and the field stays open.
    if (lookUpFieldCallback(state, "tabPressed")) {
        lua_pushboolean(state, shift);
        callFieldCallback(state, "tabPressed", 1);
    }
}

void TextFields::reportVisibleArea(Kind kind, juce::Rectangle<int> area)
{
    if (!field(kind).editor || !owner_.luaState())
        return;
    lua_State* state = owner_.luaState();
    ScriptScope scope(owner_, kind);
    // The four integers are x, y, width and height in the viewed text's coordinates, so y is how
    // far the text is scrolled down.
    if (lookUpFieldCallback(state, "visibleAreaChanged")) {
        lua_pushinteger(state, area.getX());
        lua_pushinteger(state, area.getY());
        lua_pushinteger(state, area.getWidth());
        lua_pushinteger(state, area.getHeight());
        callFieldCallback(state, "visibleAreaChanged", 4);
    }
}

void TextFields::keepFocus(Kind kind)
{
    std::shared_ptr<FieldTextEditor> editor = field(kind).editor;
    lua_State* state = owner_.luaState();
    if (!editor || !state)
        return;
    bool owned = false;
    {
        platform::ScopedLock hold(owner_.lock());
        // The field keeps the focus only while an owner value is stored. remove clears it, and a
        // showField with a nil owner never sets it.
        lua_getfield(state, LUA_REGISTRYINDEX, kOwnerKey);
        owned = !lua_isnil(state, -1);
        lua_pop(state, 1);
    }
    // Two fields of one component would take it from each other for ever: the other stays focused.
    const auto other = field(kind == Kind::singleLine ? Kind::multiLine : Kind::singleLine).editor;
    if (other && other->hasKeyboardFocus(false))
        return;
    // While the field is owned, focus that moves elsewhere comes straight back to it.
    if (owned && !editor->hasKeyboardFocus(false))
        editor->grabKeyboardFocus();
}

// ---- the platformGUI functions ----

namespace {

// The component of a function: the reference at the index, or the state's GUI for index 0.
template <int ComponentAt>
LuaComponent* componentOf(lua_State* state)
{
    if constexpr (ComponentAt == 0)
        return stateGui(state);
    else
        return componentArgument(state, ComponentAt);
}

template <Kind K, int ComponentAt>
std::shared_ptr<FieldTextEditor> shownField(lua_State* state)
{
    // Returns the field's editor or null. Every caller below returns without effect on null.
    return componentOf<ComponentAt>(state)->textFields().editor(K);
}

int plainInteger(lua_State* state, int index)
{
    // Non-numbers read as 0, and fractions go toward zero: 3.9 gives 3 and -2.7 gives -2.
    return platform::saturatingCast<int>(std::trunc(lua_tonumber(state, index)));
}

int checkedInteger(lua_State* state, int index)
{
    // Raises a Lua error unless the argument is a number or a numeric string. Truncated like
    // plainInteger.
    return platform::saturatingCast<int>(std::trunc(luaL_checknumber(state, index)));
}

int optionalInteger(lua_State* state, int index)
{
    // An absent or nil argument gives 0. Any other non-number raises a Lua error.
    return platform::saturatingCast<int>(std::trunc(luaL_optnumber(state, index, 0)));
}

// showTextField (component at argument 10) and showMultiLineTextField (the state's GUI).
template <Kind K>
int showField(lua_State* state)
{
    // Arguments are x, y, width, height, owner, initial text, callbacks, flags, maximum length
    // and, for the single-line kind, the component at 10. Six or fewer arguments show nothing.
    if (lua_gettop(state) <= 6) {
        lua_settop(state, 0);
        return 0;
    }
    LuaComponent* component = K == Kind::singleLine ? componentArgument(state, 10) : stateGui(state);
    // Created before the registry keys below are replaced, so the previous field ends with its own
    // callbacks.
    std::shared_ptr<FieldTextEditor> editor = component->textFields().create(K);

    const int x = plainInteger(state, 1);
    const int y = plainInteger(state, 2);
    const int width = plainInteger(state, 3);
    const int height = plainInteger(state, 4);
    lua_pushvalue(state, 5);
    // Owner, callbacks and flags overwrite those of whichever field of either kind was shown last
    // in this state.
    lua_setfield(state, LUA_REGISTRYINDEX, kOwnerKey);
    lua_pushvalue(state, 7);
    lua_setfield(state, LUA_REGISTRYINDEX, kCallbacksKey);
    const int flags = optionalInteger(state, 8);
    lua_pushnumber(state, flags);
    lua_setfield(state, LUA_REGISTRYINDEX, kFlagsKey);
    const int maximumLength = optionalInteger(state, 9);

    const bool multiLine = (flags & kMultiLineFlag) != 0;
    editor->setMultiLine(multiLine, multiLine);
    editor->setReturnKeyStartsNewLine(multiLine);
    // A maximum length of 0 or less means no limit.
    editor->setInputRestrictions(maximumLength > 0 ? maximumLength : 0, juce::String());
    // x always moves one pixel left. Multi-line mode adds 5 pixels of width, and a multi-line-kind
    // editor in single-line mode moves 3 pixels down. For example, (10, 20, 100, 16) becomes (9,
    // 20, 105, 16) in multi-line mode and (9, 23, 100, 16) for the multi-line kind without the
    // flag.
    if (K == Kind::singleLine || multiLine)
        editor->setBounds(x - 1, y, multiLine ? width + 5 : width, height);
    else
        editor->setBounds(x - 1, y + 3, width, height);
    // Only strings and numbers set the initial text, with no change notice. Any other value leaves
    // the new field empty.
    const int type = lua_type(state, 6);
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        editor->setText(juce::String::fromUTF8(lua_tostring(state, 6)), false);
    if (flags & kSelectAllFlag)
        editor->selectAll();
    editor->setReadOnly((flags & kReadOnlyFlag) != 0);
    editor->setVisible(true);
    editor->grabKeyboardFocus();
    lua_settop(state, 0);
    return 0;
}

template <Kind K, int ComponentAt>
int stopField(lua_State* state)
{
    // Ends as confirmed and not by key: the endEdit callback gets the text and two false flags,
    // and no key is passed on.
    componentOf<ComponentAt>(state)->textFields().endEdit(K, false, false);
    return 0;
}

template <Kind K, int ComponentAt>
int cancelField(lua_State* state)
{
    // Removes the field without any endEdit callback, unlike Escape.
    componentOf<ComponentAt>(state)->textFields().remove(K);
    return 0;
}

template <Kind K, int ComponentAt>
int fieldText(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    // With no field nothing is returned, which Lua sees as nil.
    if (!editor)
        return 0;
    pushText(state, *editor);
    return 1;
}

int fieldOwner(lua_State* state)
{
    // Shared by both kinds. Returns the owner from the latest showField of either kind, or nil
    // before any show or after a remove.
    lua_getfield(state, LUA_REGISTRYINDEX, kOwnerKey);
    return 1;
}

template <Kind K, int ComponentAt>
int moveField(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    // Takes x and y from arguments 1 and 2 and applies the same one-pixel left shift as showField.
    // The size is unchanged.
    if (editor)
        editor->setTopLeftPosition(checkedInteger(state, 1) - 1, checkedInteger(state, 2));
    return 0;
}

void applyFont(TextFields& fields, Kind kind, FieldTextEditor& editor, const juce::Font& font)
{
    // The new font also applies to text typed later. The report then gives scripts textChanged and
    // any new text size.
    editor.applyFontToAllText(font, true);
    fields.reportTextChange(kind);
}

int setTextFieldFont(lua_State* state)
{
    // Font at 1, component at 2. When checkFont finds no font, nothing changes.
    LuaComponent* component = componentArgument(state, 2);
    if (auto editor = component->textFields().editor(Kind::singleLine))
        if (FontRecord* record = checkFont(state, 1))
            applyFont(component->textFields(), Kind::singleLine, *editor, record->font);
    lua_settop(state, 0);
    return 0;
}

int setMultiLineTextFieldFont(lua_State* state)
{
    LuaComponent* component = stateGui(state);
    if (auto editor = component->textFields().editor(Kind::multiLine)) {
        // The multi-line font is argument 5. When checkFont finds none, an error line is printed
        // instead.
        if (FontRecord* record = checkFont(state, 5))
            applyFont(component->textFields(), Kind::multiLine, *editor, record->font);
        else
            printScriptError("Doesn't exist.");
    }
    lua_settop(state, 0);
    return 0;
}

// setTextFieldOrigin / setMultiLineTextFieldOrigin (multi-line fields only) and
// setMultiLineTextFieldScrollPosition (either mode).
template <Kind K, int ComponentAt, bool MultiLineOnly>
int scrollField(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    // The origin functions do nothing for a field in single-line mode, while the scroll-position
    // function applies in either mode. Scrolling moves the viewed text, which reports
    // visibleAreaChanged back through checkVisibleArea.
    if (!editor || (MultiLineOnly && !editor->isMultiLine()))
        return 0;
    editor->viewport().setViewPosition(checkedInteger(state, 1), checkedInteger(state, 2));
    return 0;
}

template <Kind K, int ComponentAt>
int moveFieldCaret(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (!editor)
        return 0;
    const int x = checkedInteger(state, 1);
    const int y = checkedInteger(state, 2);
    // The framework's look-up adds the view position; the point is one of the unscrolled text.
    const juce::Point<int> view = editor->viewport().getViewPosition();
    editor->setCaretPosition(editor->getTextIndexAt(x - view.x, y - view.y));
    return 0;
}

template <Kind K, int ComponentAt>
int setFieldCaretPosition(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (!editor)
        return 0;
    // The index is clamped to the text. With 8 characters, 12 gives 8 and -3 gives 0.
    const int index = juce::jlimit(0, editor->getTotalNumChars(), checkedInteger(state, 1));
    // JUCE keeps its caret at an end of the selection: a selection stays as it is, caret included.
    if (editor->getHighlightedRegion().isEmpty())
        editor->setCaretPosition(index);
    return 0;
}

template <Kind K, int ComponentAt>
int setFieldColors(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (!editor)
        return 0;
    // The highlight colour comes from argument 1 through packedColour.
    const lua_Number highlight = luaL_checknumber(state, 1);
    luaL_checknumber(state, 2);
    editor->setColour(juce::TextEditor::highlightColourId, packedColour(highlight));
    return 0;
}

template <Kind K, int ComponentAt>
int setFieldHighlightColor(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (editor)
        editor->setColour(juce::TextEditor::highlightColourId, packedColour(luaL_checknumber(state, 1)));
    return 0;
}

template <Kind K, int ComponentAt>
int setFieldTextColor(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    // Colours all existing text and, through the second argument, text typed afterwards. This
    // replaces the transparent text colour set by create.
    if (editor)
        editor->applyColourToAllText(packedColour(luaL_checknumber(state, 1)), true);
    return 0;
}

int setTextFieldCaretVisible(lua_State* state)
{
    auto editor = shownField<Kind::singleLine, 3>(state);
    if (!editor)
        return 0;
    // The boolean check comes after the field check, so without a field any argument is accepted.
    luaL_checktype(state, 1, LUA_TBOOLEAN);
    editor->setCaretVisible(lua_toboolean(state, 1) != 0);
    return 0;
}

template <Kind K, int ComponentAt>
int setFieldReadOnly(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    // nil or false makes the field writable; any other value makes it read-only.
    if (editor)
        editor->setReadOnly(lua_toboolean(state, 1) != 0);
    return 0;
}

template <Kind K, int ComponentAt>
int selectAllField(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (editor)
        editor->selectAll();
    // The stack is cleared whether or not a field is shown.
    lua_settop(state, 0);
    return 0;
}

template <Kind K, int ComponentAt>
int saveFieldEditState(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (!editor)
        return 0;
    // Returns selection start, selection end and caret, the order restoreFieldEditState reads them
    // in.
    const juce::Range<int> selection = editor->getHighlightedRegion();
    lua_pushinteger(state, selection.getStart());
    lua_pushinteger(state, selection.getEnd());
    lua_pushinteger(state, editor->getCaretPosition());
    return 3;
}

template <Kind K, int ComponentAt>
int restoreFieldEditState(lua_State* state)
{
    auto editor = shownField<K, ComponentAt>(state);
    if (!editor)
        return 0;
    // Missing values read as 0.
    const int start = optionalInteger(state, 1);
    const int end = optionalInteger(state, 2);
    const int caret = optionalInteger(state, 3);
    // This sets the caret for the no-selection case; with a selection it is set again below.
    editor->setCaretPosition(caret);
    // Example: a saved (2, 6, 2) sets the caret to 6 and then selects 2..6, leaving the caret at
    // 2. A saved (2, 6, 6) sets it to 2 first and ends at 6. An empty or reversed range only moves
    // the caret.
    if (start < end) {
        // JUCE puts the caret at the end of the selection opposite to where it was: it ends at the
        // start only when it was asked for there, so that saving and restoring keeps it.
        editor->setCaretPosition(caret == start ? end : start);
        editor->setHighlightedRegion({start, end});
    }
    return 0;
}

constexpr Kind single = Kind::singleLine;
constexpr Kind multi = Kind::multiLine;

} // namespace

void registerTextFieldFunctions(lua_State* state)
{
    // The number in each template is the position of the component argument, with 0 meaning the
    // state's GUI. Every multi-line function uses the GUI, and both owner getters share one
    // function.
    addFunctions(state, lua_gettop(state), {
        {"setTextFieldFont", setTextFieldFont},
        {"setTextFieldOrigin", scrollField<single, 3, true>},
        {"moveTextFieldCaret", moveFieldCaret<single, 3>},
        {"setTextFieldCaretPosition", setFieldCaretPosition<single, 2>},
        {"showTextField", showField<single>},
        {"getTextFieldOwner", fieldOwner},
        {"stopTextField", stopField<single, 1>},
        {"cancelTextField", cancelField<single, 1>},
        {"setTextFieldColors", setFieldColors<single, 3>},
        {"selectAllTextField", selectAllField<single, 1>},
        {"saveTextFieldEditState", saveFieldEditState<single, 1>},
        {"restoreTextFieldEditState", restoreFieldEditState<single, 4>},
        {"setTextFieldReadOnly", setFieldReadOnly<single, 2>},
        {"getTextFieldText", fieldText<single, 1>},
        {"moveTextField", moveField<single, 3>},
        {"setTextFieldHighlightColor", setFieldHighlightColor<single, 3>},
        {"setTextFieldCaretVisible", setTextFieldCaretVisible},
        {"setMultiLineTextFieldFont", setMultiLineTextFieldFont},
        {"setMultiLineTextFieldOrigin", scrollField<multi, 0, true>},
        {"moveMultiLineTextFieldCaret", moveFieldCaret<multi, 0>},
        {"setMultiLineTextFieldCaretPosition", setFieldCaretPosition<multi, 0>},
        {"showMultiLineTextField", showField<multi>},
        {"getMultiLineTextFieldOwner", fieldOwner},
        {"stopMultiLineTextField", stopField<multi, 0>},
        {"cancelMultiLineTextField", cancelField<multi, 0>},
        {"setMultiLineTextFieldColors", setFieldColors<multi, 0>},
        {"setMultiLineTextFieldTextColor", setFieldTextColor<multi, 0>},
        {"selectAllMultiLineTextField", selectAllField<multi, 0>},
        {"saveMultiLineTextFieldEditState", saveFieldEditState<multi, 0>},
        {"restoreMultiLineTextFieldEditState", restoreFieldEditState<multi, 0>},
        {"setMultiLineTextFieldReadOnly", setFieldReadOnly<multi, 0>},
        {"getMultiLineTextFieldText", fieldText<multi, 0>},
        {"moveMultiLineTextField", moveField<multi, 0>},
        {"setMultiLineTextFieldScrollPosition", scrollField<multi, 0, false>},
    });
}

} // namespace orv

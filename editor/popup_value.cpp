#include "editor/popup_value.h"

#include "editor/drawing_operations.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "lua/binding/lua_binding.h"
#include "platform/convert.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <stdexcept>
#include <utility>

namespace orv::ui {
namespace {

constexpr int kContentHeight = 25;

// The windows the scripts have open; a Lua value still naming a closed one is refused.
std::mutex openPopupsMutex;
std::set<const juce::Component*>& openPopups()
{
    static std::set<const juce::Component*> open;
    return open;
}

void markOpen(const juce::Component* popup)
{
    std::lock_guard<std::mutex> guard(openPopupsMutex);
    openPopups().insert(popup);
}

void markClosed(const juce::Component* popup)
{
    std::lock_guard<std::mutex> guard(openPopupsMutex);
    openPopups().erase(popup);
}

template <typename T>
T& openPopup(T* popup)
{
    if (!isOpenPopup(popup))
        throw std::runtime_error("the popup has been closed");
    return *popup;
}

juce::Path bubbleFor(juce::Rectangle<float> body, juce::Rectangle<float> area, float tipY)
{
    juce::Path bubble;
    bubble.addBubble(body, area, {0.0f, tipY}, 5.0f, 5.0f);
    return bubble;
}

// ---- reading the settings table (before anything is made: errors leave nothing behind) ----

// Reads fields of the settings table on top of the stack.
class SettingsReader {
public:
    explicit SettingsReader(lua_State* state) : state_(state), table_(lua_gettop(state)) {}

    bool present(const char* key)
    {
        lua_getfield(state_, table_, key);
        const bool present = !lua_isnil(state_, -1);
        lua_pop(state_, 1);
        return present;
    }

    void require(const char* key)
    {
        if (!present(key))
            luaL_error(state_, "%s is required.", key);
    }

    juce::Font font()
    {
        lua_getfield(state_, table_, "font");
        if (!lua_isuserdata(state_, -1))
            luaL_error(state_, "font must be a font object.");
        const FontRecord* record = checkFont(state_, lua_gettop(state_));
        juce::Font font = record ? record->font : juce::Font();
        lua_pop(state_, 1);
        return font;
    }

    void colour(const char* key, juce::Colour& colour) { readOptionalColour(state_, table_, key, colour); }

    // A number when present (Lua's argument error for another value), else the fallback.
    double number(const char* key, double fallback)
    {
        lua_getfield(state_, table_, key);
        const double value = lua_isnil(state_, -1) ? fallback : luaL_checknumber(state_, lua_gettop(state_));
        lua_pop(state_, 1);
        return value;
    }

    // A number that must be there (Lua's argument error otherwise).
    int requiredInteger(const char* key)
    {
        lua_getfield(state_, table_, key);
        const int value = platform::saturatingCast<int>(luaL_checknumber(state_, lua_gettop(state_)));
        lua_pop(state_, 1);
        return value;
    }

    int integer(const char* key, int fallback) { return platform::saturatingCast<int>(number(key, fallback)); }

    int table() const { return table_; }

private:
    lua_State* state_;
    int table_;
};

// The settings both kinds share, in the order they are read: the font (required), then the
// background, text and border colours.
template <typename Settings>
void readBubble(SettingsReader& read, Settings& settings)
{
    read.require("font");
    settings.font = read.font();
    read.colour("backgroundColor", settings.background);
    read.colour("textColor", settings.text);
    read.colour("borderColor", settings.border);
}

// Where a window of the given height goes so that its arrow, half-way down its left edge, points at
// the component's point (x, y).
void place(juce::Component& window, const LuaComponent& component, int x, int y)
{
    const float scale = component.scale();
    const juce::Point<int> origin = component.getScreenBounds().getTopLeft();
    const double top = static_cast<double>(y) * scale - static_cast<double>(window.getHeight()) / 2.0;
    window.setTopLeftPosition(origin.x + static_cast<int>(static_cast<float>(x) * scale),
                              origin.y + static_cast<int>(top));
}

void showOnDesktop(juce::Component& window)
{
    window.addToDesktop(juce::ComponentPeer::windowIsTemporary);
    window.setVisible(true);
    window.setAlwaysOnTop(true);
}

// Runs `show` on the message thread: at once when this is it, otherwise handed to it. A script off
// the message thread holds the Lua lock, which the message thread may be waiting for: waiting for the
// message thread here (a MessageManagerLock) could wait for ever. The popup exists, off screen, from
// the start; it appears when the message thread comes to it, unless it was closed before.
template <typename Popup, typename Show>
void onMessageThread(Popup* popup, Show show)
{
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        show(*popup);
        return;
    }
    juce::MessageManager::callAsync([window = juce::Component::SafePointer<juce::Component>(popup), show] {
        if (auto* open = dynamic_cast<Popup*>(window.getComponent()))
            show(*open);
    });
}

ScaledPopupValue* createPopupValue(const LuaIntf::LuaRef& options)
{
    lua_State* state = options.state();
    const int top = lua_gettop(state);
    options.push();
    SettingsReader read(state);
    if (!read.present("x") || !read.present("y"))
        luaL_error(state, "x, y are required.");
    PopupValueSettings settings;
    readBubble(read, settings);
    settings.borderWidth = static_cast<float>(read.number("borderWidth", 1.0));
    settings.width = read.integer("width", 65);
    const int x = read.requiredInteger("x");
    const int y = read.requiredInteger("y");
    LuaComponent* component = stateGui(state);
    lua_settop(state, top);

    // Everything is read: nothing below raises a Lua error.
    auto* popup = new ScaledPopupValue(settings, component->scale());
    popup->setOpaque(false);
    markOpen(popup);
    onMessageThread(popup, [target = juce::Component::SafePointer<LuaComponent>(component), x, y](ScaledPopupValue& shown) {
        if (target)
            place(shown, *target, x, y);
        showOnDesktop(shown);
    });
    return popup;
}

ScaledPopupValueEditor* createPopupValueEditor(const LuaIntf::LuaRef& options)
{
    lua_State* state = options.state();
    const int top = lua_gettop(state);
    options.push();
    SettingsReader read(state);
    PopupValueEditorSettings settings;
    readBubble(read, settings);
    read.colour("cursorColor", settings.cursor);
    read.colour("highlightColor", settings.highlight);
    settings.borderWidth = static_cast<float>(read.number("borderWidth", 1.0));
    settings.width = read.integer("width", 65);
    settings.height = read.integer("height", 25);
    const int x = read.requiredInteger("x");
    const int y = read.requiredInteger("y");
    LuaComponent* component = stateGui(state);
    lua_getfield(state, read.table(), "callback");
    auto callback = std::make_unique<ScriptCallback>(state, lua_gettop(state), component);
    lua_settop(state, top);

    auto* popup = new ScaledPopupValueEditor(settings, std::move(callback), component->scale());
    popup->setFocusContainerType(juce::Component::FocusContainerType::focusContainer);
    markOpen(popup);
    onMessageThread(popup, [target = juce::Component::SafePointer<LuaComponent>(component), x, y](
                               ScaledPopupValueEditor& shown) {
        if (target)
            place(shown, *target, x, y);
        showOnDesktop(shown);
        shown.content.textBox().grabKeyboardFocus();
    });
    return popup;
}

// Off the message thread the popup is closed at once for the scripts and deleted by the message
// thread (see onMessageThread).
template <typename Popup>
void closePopup(Popup* popup)
{
    if (juce::MessageManager::existsAndIsCurrentThread()) {
        delete popup;
        return;
    }
    markClosed(popup);
    juce::MessageManager::callAsync([window = juce::Component::SafePointer<juce::Component>(popup)] {
        delete window.getComponent();
    });
}

} // namespace

// ---- popup value ----

PopupValue::PopupValue(const PopupValueSettings& settings) : settings_(settings)
{
    const auto width = static_cast<float>(settings.width);
    setSize(settings.width, kContentHeight);
    setOpaque(false);
    bubble_ = bubbleFor({8.0f, 1.0f, width - 9.0f, 23.0f}, {0.0f, 0.0f, width, 25.0f}, 12.5f);
}

void PopupValue::setText(const std::string& text)
{
    text_ = juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
    repaint();
}

void PopupValue::paint(juce::Graphics& g)
{
    g.setColour(settings_.background);
    g.fillPath(bubble_);
    g.setColour(settings_.border);
    g.strokePath(bubble_, juce::PathStrokeType(settings_.borderWidth));
    g.setColour(settings_.text);
    g.setFont(settings_.font);
    g.drawText(text_, juce::Rectangle<int>(8, 0, getWidth() - 8, getHeight()), juce::Justification::centred, true);
}

// ---- popup value editor ----

PopupValueEditor::PopupValueEditor(const PopupValueEditorSettings& settings, std::unique_ptr<ScriptCallback> callback)
    : settings_(settings), callback_(std::move(callback))
{
    setSize(settings.width, kContentHeight);
    editor_.setMultiLine(false, false);
    editor_.setReturnKeyStartsNewLine(false);
    editor_.setEscapeAndReturnKeysConsumed(true);
    editor_.setScrollbarsShown(false);
    editor_.setSelectAllWhenFocused(true);
    editor_.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    editor_.setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor_.setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor_.setColour(juce::TextEditor::textColourId, settings.text);
    editor_.setColour(juce::CaretComponent::caretColourId, settings.cursor);
    editor_.setColour(juce::TextEditor::highlightColourId, settings.highlight);
    editor_.setBorder(juce::BorderSize<int>(static_cast<int>(settings.borderWidth)));
    editor_.setFont(settings.font);
    editor_.addListener(this);
    editor_.setBounds(8, 0, settings.width - 8, kContentHeight);
    addAndMakeVisible(editor_);
}

PopupValueEditor::~PopupValueEditor()
{
    // The text box loses the focus as it goes: that is no event for the script.
    editor_.removeListener(this);
}

void PopupValueEditor::paint(juce::Graphics& g)
{
    const auto width = static_cast<float>(getWidth());
    const auto height = static_cast<float>(getHeight());
    const juce::Path bubble = bubbleFor({8.0f, 1.0f, width - 9.0f, height - 2.0f}, getLocalBounds().toFloat(),
                                        height * 0.5f);
    g.setColour(settings_.background);
    g.fillPath(bubble);
    g.setColour(settings_.border);
    g.strokePath(bubble, juce::PathStrokeType(1.0f));
}

void PopupValueEditor::releaseCallback()
{
    const juce::MessageManagerLock messageLock;
    if (callback_)
        callback_->release();
}

void PopupValueEditor::notify(const char* event)
{
    std::optional<std::string> failure;
    {
        const juce::MessageManagerLock messageLock;
        if (callback_)
            failure = callback_->call([event](lua_State* state) {
                lua_pushstring(state, event);
                return 1;
            });
    }
    // A script error is reported here, with both locks released: it has nowhere else to go from a
    // key or focus event.
    if (failure) {
        std::fprintf(stderr, "Error in popup value editor callback:\n%s\n", failure->c_str());
        std::fflush(stderr);
    }
}

void PopupValueEditor::textEditorReturnKeyPressed(juce::TextEditor&)
{
    notify("returnPressed");
}

void PopupValueEditor::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    notify("escapePressed");
}

void PopupValueEditor::textEditorFocusLost(juce::TextEditor&)
{
    notify("lostFocus");
}

// ---- scaled windows ----

ScaledPopupValue::ScaledPopupValue(const PopupValueSettings& settings, float scale)
    : ScalerWrapper<PopupValue>(scale, settings)
{
}

ScaledPopupValue::~ScaledPopupValue()
{
    markClosed(this);
}

ScaledPopupValueEditor::ScaledPopupValueEditor(const PopupValueEditorSettings& settings,
                                               std::unique_ptr<ScriptCallback> callback, float scale)
    : ScalerWrapper<PopupValueEditor>(scale, settings, std::move(callback))
{
}

ScaledPopupValueEditor::~ScaledPopupValueEditor()
{
    markClosed(this);
}

bool isOpenPopup(const juce::Component* popup)
{
    std::lock_guard<std::mutex> guard(openPopupsMutex);
    return openPopups().count(popup) != 0;
}

void registerPopupValueClasses(lua_State* state)
{
    const LuaIntf::LuaRef pluginGui =
        LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "pluginGUI").table();
    LuaIntf::ClassBinding<ScaledPopupValue>::bind(state, pluginGui, "createPopupValue")
        .addFactory(&createPopupValue)
        .addFunction("SetText", [](ScaledPopupValue* popup, std::string text) {
            openPopup(popup).content.setText(text);
        })
        .addFunction("Close", [](ScaledPopupValue* popup) { closePopup(&openPopup(popup)); });
    LuaIntf::ClassBinding<ScaledPopupValueEditor>::bind(state, pluginGui, "createPopupValueEditor")
        .addFactory(&createPopupValueEditor)
        .addFunction("SetText", [](ScaledPopupValueEditor* popup, std::string text) {
            juce::TextEditor& box = openPopup(popup).content.textBox();
            box.setText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())), true);
            box.setHighlightedRegion({0, 10000});
        })
        .addFunction("GetText", [](ScaledPopupValueEditor* popup) {
            return openPopup(popup).content.textBox().getText().toStdString();
        })
        .addFunction("Close", [](ScaledPopupValueEditor* popup) {
            ScaledPopupValueEditor& open = openPopup(popup);
            // Off the message thread the deletion there releases the callback (closePopup).
            if (juce::MessageManager::existsAndIsCurrentThread())
                open.content.releaseCallback();
            closePopup(&open);
        });
}

} // namespace orv::ui

/*
 * Builds the editor's Lua interface in a state: a global table platformGUI that the other editor
 * files' register functions fill, a separate context menu library, the script classes, and
 * whatever the standalone program adds. registerEditorInterface runs the registration through
 * lua_cpcall, so a Lua error raised partway is caught, not propagated. registerMetatable and
 * addFunctions are shared helpers for those register functions.
 */
#include "editor/lua_interface.h"

#include "editor/bitmaps.h"
#include "editor/cached_bitmaps.h"
#include "editor/context_menu.h"
#include "editor/dialog_functions.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "editor/modal_dialog.h"
#include "editor/painter_object.h"
#include "editor/popup_value.h"
#include "editor/script_text_editor.h"
#include "editor/standalone_interface.h"
#include "editor/text_fields.h"
#include "editor/waveform.h"
#include "editor/window_functions.h"
#include "lua/binding/lua_binding.h"

namespace orv {
namespace {

// Opens the standalone program's audio and MIDI setup; in the plug-in library there is no program
// and nothing happens.
void showAudioAndMidiSetup()
{
    if (StandaloneInterface::Standalone* standalone = StandaloneInterface::currentStandalone)
        standalone->showAudioAndMidiSetup();
}

int registerAll(lua_State* state)
{
    // With an empty list, luaL_register makes or reuses the global platformGUI and leaves it on
    // top of the stack, where the calls below add their entries until the pop.
    static const luaL_Reg none[] = {{nullptr, nullptr}};
    luaL_register(state, "platformGUI", none);
    registerWindowFunctions(state);
    registerFontFunctions(state);
    registerBitmapFunctions(state);
    registerCachedBitmapFunctions(state);
    registerTextFieldFunctions(state);
    registerDialogFunctions(state);
    registerModalDialogFunctions(state);
    lua_pop(state, 1);
    registerContextMenuFunctions(state);
    LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "platformGUI")
        .addFunction("showAudioAndMidiSetup", &showAudioAndMidiSetup);
    ui::registerPopupValueClasses(state);
    // lua_cpcall passes the lock as a light userdata, the only value on this stack, at index 1.
    registerScriptTextEditorClass(state, static_cast<orv_mutex>(lua_touserdata(state, 1)));
    ui::registerPainterObjectClass(state);
    ui::registerWaveformClasses(state);
    if (StandaloneInterface::Standalone* standalone = StandaloneInterface::currentStandalone)
        standalone->extendEditorLuaState(state);
    return 0;
}

} // namespace

void registerMetatable(lua_State* state, const char* name, std::initializer_list<luaL_Reg> methods)
{
    luaL_newmetatable(state, name);
    // The metatable serves as its own __index, so method lookups on values using it find the
    // functions stored in it.
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    for (const luaL_Reg& method : methods) {
        lua_pushcfunction(state, method.func);
        lua_setfield(state, -2, method.name);
    }
    lua_pop(state, 1);
}

// table should be an absolute index: a negative one like -1 would point at each pushed function
// instead.
void addFunctions(lua_State* state, int table, std::initializer_list<luaL_Reg> functions)
{
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(state, function.func);
        lua_setfield(state, table, function.name);
    }
}

void registerEditorInterface(lua_State* state, orv_mutex lock)
{
    // On failure lua_cpcall leaves the error message on the stack; popping it keeps the stack
    // balanced.
    if (lua_cpcall(state, registerAll, lock) != 0)
        lua_pop(state, 1);
}

} // namespace orv

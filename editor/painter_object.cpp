/*
 * Binds the abstract painter to Lua as pluginGUI.PainterObject with NeedsUpdate as its only
 * method, and checks a stack value against that class so native code can get the painter a script
 * passed.
 */
#include "editor/painter_object.h"

#include "lua/binding/lua_binding.h"

namespace orv::ui {

void registerPainterObjectClass(lua_State* state)
{
    const LuaIntf::LuaRef pluginGui =
        LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "pluginGUI").table();
    LuaIntf::ClassBinding<PainterObject>::bind(state, pluginGui, "PainterObject")
        .addFunction("NeedsUpdate", [](const PainterObject* painter) {
            // The binding hands over a const pointer, but NeedsUpdate is not const.
            return const_cast<PainterObject*>(painter)->NeedsUpdate();
        });
}

PainterObject* checkPainterObject(lua_State* state, int index)
{
    return static_cast<PainterObject*>(
        LuaIntf::checkObject(state, index, LuaIntf::classKeysOf<PainterObject>(), true));
}

} // namespace orv::ui

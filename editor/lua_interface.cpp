#include "editor/lua_interface.h"

#include "editor/bitmaps.h"
#include "editor/cached_bitmaps.h"
#include "editor/fonts.h"
#include "editor/lua_component.h"
#include "editor/painter_object.h"

#include <cmath>

namespace orv {
namespace {

// ---- platformGUI: timer, repaint, scaling and component references ----

int redraw(lua_State* state)
{
    const int arguments = lua_gettop(state);
    LuaComponent* component = componentArgument(state, 5);
    if (arguments == 4 || arguments == 5) {
        const lua_Number x = luaL_checknumber(state, 1);
        const lua_Number y = luaL_checknumber(state, 2);
        const lua_Number w = luaL_checknumber(state, 3);
        const lua_Number h = luaL_checknumber(state, 4);
        const int left = static_cast<int>(std::trunc(x));
        const int top = static_cast<int>(std::trunc(y));
        const int right = static_cast<int>(std::ceil(x + w));
        const int bottom = static_cast<int>(std::ceil(y + h));
        component->repaintArea(left, top, right - left, bottom - top);
    } else {
        component->repaintArea(0, 0, component->getWidth(), component->getHeight());
    }
    return 0;
}

int setTimerInterval(lua_State* state)
{
    const lua_Number seconds = lua_type(state, 1) == LUA_TNUMBER ? lua_tonumber(state, 1) : 0.0;
    stateGui(state)->setTimerInterval(1000.0 * std::max<lua_Number>(seconds, 0.0));
    return 0;
}

int getScaling(lua_State* state)
{
    lua_pushnumber(state, stateGui(state)->scale());
    return 1;
}

int setScaling(lua_State* state)
{
    stateGui(state)->setScale(static_cast<float>(luaL_checknumber(state, 1)));
    return 0;
}

int getWindowSize(lua_State* state)
{
    LuaComponent* component = componentArgument(state, 1);
    lua_pushinteger(state, component->getWidth());
    lua_pushinteger(state, component->getHeight());
    return 2;
}

int getCanonicalWindowSize(lua_State* state)
{
    LuaComponent* component = stateGui(state);
    lua_pushinteger(state, static_cast<lua_Integer>(component->canonicalWidth()));
    lua_pushinteger(state, static_cast<lua_Integer>(component->canonicalHeight()));
    return 2;
}

void pushRegistryValue(lua_State* state, const char* key)
{
    lua_getfield(state, LUA_REGISTRYINDEX, key);
    if (lua_islightuserdata(state, -1) && !lua_touserdata(state, -1)) {
        lua_pop(state, 1);
        lua_pushnil(state);
    }
}

int getComponentRef(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, "LuaCurrentComponent");
    if (lua_islightuserdata(state, -1) && lua_touserdata(state, -1))
        return 1;
    lua_pop(state, 1);
    pushRegistryValue(state, "LuaMainComponent");
    return 1;
}

int getMainComponentRef(lua_State* state)
{
    pushRegistryValue(state, "LuaMainComponent");
    return 1;
}

int isDebugBuild(lua_State* state)
{
    lua_pushboolean(state, 0);
    return 1;
}

const luaL_Reg platformFunctions[] = {
    {"redraw", redraw},
    {"getComponentRef", getComponentRef},
    {"getMainComponentRef", getMainComponentRef},
    {"setTimerInterval", setTimerInterval},
    {"isDebugBuild", isDebugBuild},
    {"getWindowSize", getWindowSize},
    {"getCanonicalWindowSize", getCanonicalWindowSize},
    {"getScaling", getScaling},
    {"setScaling", setScaling},
    {nullptr, nullptr},
};

int registerAll(lua_State* state)
{
    luaL_register(state, "platformGUI", platformFunctions);
    registerFontFunctions(state);
    registerBitmapFunctions(state);
    registerCachedBitmapFunctions(state);
    lua_pop(state, 1);
    ui::registerPainterObjectClass(state);
    return 0;
}

} // namespace

void registerMetatable(lua_State* state, const char* name, std::initializer_list<luaL_Reg> methods)
{
    luaL_newmetatable(state, name);
    lua_pushvalue(state, -1);
    lua_setfield(state, -2, "__index");
    for (const luaL_Reg& method : methods) {
        lua_pushcfunction(state, method.func);
        lua_setfield(state, -2, method.name);
    }
    lua_pop(state, 1);
}

void addFunctions(lua_State* state, int table, std::initializer_list<luaL_Reg> functions)
{
    for (const luaL_Reg& function : functions) {
        lua_pushcfunction(state, function.func);
        lua_setfield(state, table, function.name);
    }
}

void registerEditorInterface(lua_State* state, orv_mutex lock)
{
    (void)lock;
    if (lua_cpcall(state, registerAll, nullptr) != 0)
        lua_pop(state, 1);
}

} // namespace orv

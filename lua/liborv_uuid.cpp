// The scripts' `uuid` table: random (version 4) UUIDs as text.

#include "lua/liborv.h"
#include "lua/lua_state.h"

#include <uuid.h>

namespace {

// 36 characters: lower-case hexadecimal digits in groups of 8-4-4-4-12 joined by '-'.
int generate(lua_State* state)
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_lower(id, text);
    lua_pushstring(state, text);
    return 1;
}

} // namespace

int luaopen_liborv_uuid(lua_State* state)
{
    static const luaL_Reg functions[] = {{"generate", generate}, {nullptr, nullptr}};
    luaL_register(state, "uuid", functions);
    const int table = lua_gettop(state);
    runLuaStatement(state, "function uuid.generateHex() local u = uuid.generate():gsub('%-', ''); return u; end");
    lua_settop(state, table);
    return 1;
}

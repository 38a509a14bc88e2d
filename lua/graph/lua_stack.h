#pragma once
// Small stack helpers of the graph-script layer (Lua 5.1 has no lua_absindex).

#include <lua.hpp>

namespace graph_script {

// The index as a position from the bottom of the stack; pseudo-indexes are kept.
inline int absoluteIndex(lua_State* L, int index)
{
    return (index > 0 || index <= LUA_REGISTRYINDEX) ? index : lua_gettop(L) + index + 1;
}

} // namespace graph_script

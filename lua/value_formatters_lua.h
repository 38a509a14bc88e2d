#pragma once
// The value formatters as the scripts see them: the class OrvValueFormatter, whose objects are
// constant references to the registry's formatters (Lua never owns them), and the module table
// orvValueFormatters with get(name) and exists(name).

#include <lua.hpp>

namespace orv {

// Registers both in the state once (the global __orv_value_formatters_initialized marks it). A
// failure is printed to standard error and leaves the state unmarked, so a later call tries again.
// The thread that owns the state.
void InitValueFormattersLua(lua_State* state);

} // namespace orv

/*
 * Exposes the parameter value formatters to Lua: a class binding with text conversion methods, and
 * a module table for lookup, existence checks and typed-value reading. Registration runs once per
 * Lua state, guarded by a global flag. It runs inside a protected call, so a failure is printed to
 * stderr instead of propagating.
 */
#include "lua/value_formatters_lua.h"

#include "lua/binding/lua_binding.h"
#include "parameters/formatters.h"
#include "parameters/typed_value.h"

#include <cstdio>
#include <optional>
#include <string>

namespace orv {
namespace {

constexpr const char* initializedFlag = "__orv_value_formatters_initialized";

std::string valueToString(const Formatter& formatter, double value, double minimum, double maximum, double middle)
{
    // The buffer is emptied first, so an empty string comes back when the formatter writes
    // nothing. The formatter is given the buffer's size.
    char text[1024];
    text[0] = '\0';
    formatter.valueToString(value, minimum, maximum, middle, text, sizeof text);
    return text;
}

double stringToValue(const Formatter& formatter, const std::string& text, double current, double minimum,
                     double maximum, double middle)
{
    // The length is passed with the data, so the formatter gets the exact size of the text.
    return formatter.stringToValue(text.data(), text.size(), current, minimum, maximum, middle);
}

bool supportsStringToValue(const Formatter& formatter)
{
    return SupportsStringToValue(formatter);
}

const Formatter* lookUp(const std::string& name)
{
    return getValueFormatter(name.c_str());
}

bool exists(const std::string& name)
{
    return valueFormatterExists(name.c_str());
}

// readTypedValue(text, unit): the typed text as a number in the unit, or nil when it does not read
// as one (parameters/typed_value.h).
int typedValue(lua_State* state, const std::string& text, const std::string& unit)
{
    const std::optional<double> value = readTypedValue(text, unit);
    if (value)
        lua_pushnumber(state, *value);
    else
        lua_pushnil(state);
    return 1;
}

void registerFormatters(lua_State* state)
{
    // The flag global makes a second call on the same state do nothing, so the bindings are never
    // registered twice.
    lua_getglobal(state, initializedFlag);
    const bool registered = lua_toboolean(state, -1) != 0;
    lua_pop(state, 1);
    if (registered)
        return;

    const LuaIntf::LuaRef globals = LuaIntf::LuaRef::globals(state);
    LuaIntf::ClassBinding<Formatter>::bind(state, globals, "OrvValueFormatter")
        .addFunction("ValueToString", &valueToString)
        .addFunction("StringToValue", &stringToValue)
        .addFunction("SupportsStringToValue", &supportsStringToValue);
    LuaIntf::ModuleBinding::bind(state, globals, "orvValueFormatters")
        .addFunction("get", &lookUp)
        .addFunction("exists", &exists)
        .addFunction("readTypedValue", &typedValue);

    // The flag is set only after both bindings are made. If one throws, the flag stays unset and a
    // later call tries again.
    lua_pushboolean(state, 1);
    lua_setglobal(state, initializedFlag);
}

} // namespace

void InitValueFormattersLua(lua_State* state)
{
    try {
        // A LuaIntf::LuaException from the registration is caught and printed to stderr, so this
        // function never throws it.
        LuaIntf::runProtected(state, registerFormatters);
    } catch (const LuaIntf::LuaException& error) {
        std::fprintf(stderr, "Caught exception calling Lua from OrvMultiParameterControllerLua::Init(): %s\n",
                     error.what());
    }
}

} // namespace orv

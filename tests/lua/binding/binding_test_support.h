#pragma once
// A bare Lua state with the standard libraries, and helpers that run script text in it.

#include <lua.hpp>

#include <gtest/gtest.h>

#include <string>

namespace binding_test {

class LuaFixture : public ::testing::Test {
protected:
    LuaFixture() : state(luaL_newstate()) { luaL_openlibs(state); }
    ~LuaFixture() override
    {
        if (state)
            lua_close(state);
    }

    // Runs the chunk; answers "" on success, else the error message. The stack is left as it was.
    std::string run(const std::string& code)
    {
        const int top = lua_gettop(state);
        std::string error;
        if (luaL_loadbuffer(state, code.data(), code.size(), "=test") != 0 || lua_pcall(state, 0, 0, 0) != 0)
            error = lua_isstring(state, -1) ? lua_tostring(state, -1) : "(error object is not a string)";
        lua_settop(state, top);
        return error;
    }

    // The value of the expression as tostring shows it, or "error: " and the message.
    std::string eval(const std::string& expression)
    {
        const std::string error = run("result = tostring(" + expression + ")");
        if (!error.empty())
            return "error: " + error;
        lua_getglobal(state, "result");
        std::string text = lua_tostring(state, -1);
        lua_pop(state, 1);
        return text;
    }

    void closeState()
    {
        lua_close(state);
        state = nullptr;
    }

    lua_State* state;
};

} // namespace binding_test

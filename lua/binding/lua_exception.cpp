/*
 * Carries errors across the boundary between C++ and Lua in both directions. guardedCall wraps a
 * C++ body so that a standard exception becomes a message pushed on the stack, and its callers
 * raise that message with lua_error after guardedCall has returned. callProtected and runProtected
 * go the other way: they turn a failed lua_pcall or lua_cpcall into a LuaException whose text
 * errorText reads from the top value, and they restore the stack before throwing.
 */
#include "lua/binding/lua_exception.h"

namespace LuaIntf {
namespace {

// Reads the top value without popping it. lua_tolstring converts a number error in place. The
// length is used in the copy so that embedded zeros are kept.
std::string errorText(lua_State* state)
{
    if (lua_gettop(state) == 0)
        return "unknown error";
    std::size_t length = 0;
    // Strings and numbers; an error object of another type has no text.
    const char* text = lua_isstring(state, -1) ? lua_tolstring(state, -1, &length) : nullptr;
    return text ? std::string(text, length) : std::string("unknown error");
}

struct ProtectedBody {
    const std::function<void(lua_State*)>* body;
};

// lua_cpcall passes a single light userdata, so the std::function is reached through
// ProtectedBody.
int runBody(lua_State* state, void* context)
{
    (*static_cast<ProtectedBody*>(context)->body)(state);
    return 0;
}

// The context arrives at index 1 and is popped, so the body starts on an empty stack. Raising
// after guardedCall has returned means lua_error unwinds no C++ frame that still holds live
// objects.
int protectedTrampoline(lua_State* state)
{
    void* context = lua_touserdata(state, 1);
    lua_pop(state, 1);
    if (guardedCall(state, runBody, context) < 0)
        return lua_error(state);
    return 0;
}

} // namespace

int luaErrorTraceback(lua_State* state)
{
    if (lua_type(state, 1) != LUA_TSTRING)
        return 1;
    lua_settop(state, 1);
    lua_getfield(state, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        return 1;
    }
    lua_getfield(state, -1, "traceback");
    if (!lua_isfunction(state, -1)) {
        lua_pop(state, 2);
        return 1;
    }
    lua_pushvalue(state, 1);
    lua_call(state, 1, 1);
    return 1;
}

void raiseLuaException(lua_State* state)
{
    if (lua_gettop(state) >= 2)
        lua_remove(state, -2);
    throw LuaException(errorText(state));
}

void raiseLuaCallException(lua_State* state)
{
    raiseLuaException(state);
}

void callProtected(lua_State* state, int nargs, int nresults)
{
    // Example: with the function at 3 and arguments at 4 and 5, handler is 3. The traceback
    // handler goes to 3 and the function moves to 4. On failure, settop(2) drops the handler and
    // the message.
    const int handler = lua_gettop(state) - nargs;
    lua_pushcfunction(state, luaErrorTraceback);
    lua_insert(state, handler);
    if (lua_pcall(state, nargs, nresults, handler) != 0) {
        std::string message = errorText(state);
        lua_settop(state, handler - 1);
        throw LuaException(std::move(message));
    }
    lua_remove(state, handler);
}

void runProtected(lua_State* state, const std::function<void(lua_State*)>& body)
{
    const int top = lua_gettop(state);
    ProtectedBody context{&body};
    // The message is copied before settop pops it. Restoring top on both paths is what leaves the
    // caller's stack unchanged.
    if (lua_cpcall(state, protectedTrampoline, &context) != 0) {
        std::string message = errorText(state);
        lua_settop(state, top);
        throw LuaException(std::move(message));
    }
    lua_settop(state, top);
}

int guardedCall(lua_State* state, int (*body)(lua_State*, void*), void* context)
{
    try {
        return body(state, context);
    } catch (const std::exception& error) {
        // Pushing may itself raise Lua's out-of-memory error; leaving a handler by an exception is fine.
        luaL_where(state, 1);
        lua_pushstring(state, error.what());
        lua_concat(state, 2);
    }
    // The callers test for a negative result before they call lua_error.
    return -1;
}

} // namespace LuaIntf

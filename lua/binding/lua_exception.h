#pragma once
// Errors between the system and Lua, both ways.
//
// Lua here is built as C++: lua_error throws, so C++ objects on the unwound frames are destroyed,
// but Lua's protected calls catch every exception (`catch (...)`) and would turn a C++ exception
// into an unusable status. Bound functions therefore never let a C++ exception reach Lua: the
// wrappers catch it and raise a Lua error with its text (guardedCall). Going the other way, a failed
// protected call into Lua becomes a LuaIntf::LuaException.
//
// Everything here works on one state and runs on the thread that owns it.

#include <lua.hpp>

#include <exception>
#include <functional>
#include <string>

namespace LuaIntf {

class LuaException : public std::exception {
public:
    explicit LuaException(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Message handler for protected calls: a string error gets the stack traceback appended through the
// global debug.traceback (when it exists); any other error value is returned unchanged.
int luaErrorTraceback(lua_State* state);

// After a failed protected call made with luaErrorTraceback just below the function: removes the
// handler (the value below the top) and throws LuaException with the text of the top value
// ("unknown error" when there is none). The message stays on the stack.
[[noreturn]] void raiseLuaException(lua_State* state);
[[noreturn]] void raiseLuaCallException(lua_State* state);

// Calls the function below the nargs arguments on top of the stack, protected, with luaErrorTraceback
// as message handler, leaving nresults results. On failure pops the function's remains and the
// message and throws LuaException carrying the message (with its traceback).
void callProtected(lua_State* state, int nargs, int nresults);

// Runs system code that uses the Lua API (which may raise Lua errors, out of memory for one) inside
// a protected call. A Lua error, or a standard exception thrown by body, becomes a LuaException; the
// stack is left as it was.
void runProtected(lua_State* state, const std::function<void(lua_State*)>& body);

// Runs body(state, context) and returns its result. A standard exception thrown by body is caught:
// its text, prefixed with the calling script's position, is pushed and -1 returned, and the caller
// raises it with lua_error once no C++ object of its own is alive. Lua's own errors pass through.
int guardedCall(lua_State* state, int (*body)(lua_State*, void*), void* context);

} // namespace LuaIntf

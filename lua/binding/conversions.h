#pragma once
// How bound functions see their Lua arguments and results.
//
//   declared type             from Lua                                    to Lua
//   double, float             number or numeric string (else arg. error)  number
//   int                       number or numeric string, truncated         number
//   unsigned (32-bit colours) number modulo 2^32; other types: type error —
//   std::uint64_t / size_t    number truncated toward zero (negative: 0)  number
//   bool                      false for nil and false, else true          boolean
//   std::string               string or number, embedded zeros kept       string
//   LuaRef                    a reference to the argument (absent: empty) the value
//   lua_State*                the calling state; takes no Lua argument    —
//   std::vector<float>        —                                           table 1..n
//   pointer to a bound class  —                                           pushObjectPointer (nil for null)
//   void                      —                                           no values
//
// A function that takes the lua_State* and returns int pushes its own results and returns their
// count.

#include "lua/binding/class_binding.h"
#include "lua/binding/lua_ref.h"
#include "platform/convert.h"

#include <lua.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace LuaIntf {
namespace detail {

template <typename T>
struct Argument {
    static_assert(sizeof(T) == 0, "this argument type cannot be converted from Lua");
};

template <>
struct Argument<double> {
    static constexpr bool takesLuaArgument = true;
    static double get(lua_State* state, int index) { return luaL_checknumber(state, index); }
};

template <>
struct Argument<float> {
    static constexpr bool takesLuaArgument = true;
    static float get(lua_State* state, int index) { return static_cast<float>(luaL_checknumber(state, index)); }
};

template <>
struct Argument<int> {
    static constexpr bool takesLuaArgument = true;
    static int get(lua_State* state, int index)
    {
        return platform::saturatingCast<int>(luaL_checknumber(state, index));
    }
};

// Colours: 4294967295 and -1 are the same value.
template <>
struct Argument<std::uint32_t> {
    static constexpr bool takesLuaArgument = true;
    static std::uint32_t get(lua_State* state, int index)
    {
        if (lua_type(state, index) != LUA_TNUMBER)
            luaL_typerror(state, index, "number");
        const double value = lua_tonumber(state, index);
        const double wrapped = value - std::floor(value / 4294967296.0) * 4294967296.0;
        return platform::saturatingCast<std::uint32_t>(wrapped);
    }
};

// Indices and lengths.
template <>
struct Argument<std::uint64_t> {
    static constexpr bool takesLuaArgument = true;
    static std::uint64_t get(lua_State* state, int index)
    {
        return platform::saturatingCast<std::uint64_t>(luaL_checknumber(state, index));
    }
};

template <>
struct Argument<bool> {
    static constexpr bool takesLuaArgument = true;
    static bool get(lua_State* state, int index) { return lua_toboolean(state, index) != 0; }
};

template <>
struct Argument<std::string> {
    static constexpr bool takesLuaArgument = true;
    static std::string get(lua_State* state, int index)
    {
        std::size_t length = 0;
        const char* text = luaL_checklstring(state, index, &length);
        return std::string(text, length);
    }
};

template <>
struct Argument<LuaRef> {
    static constexpr bool takesLuaArgument = true;
    static LuaRef get(lua_State* state, int index)
    {
        return lua_isnone(state, index) ? LuaRef::empty(state) : LuaRef::fromStack(state, index);
    }
};

template <>
struct Argument<lua_State*> {
    static constexpr bool takesLuaArgument = false;
    static lua_State* get(lua_State* state, int) { return state; }
};

template <typename T>
using ArgumentValue = std::remove_cv_t<std::remove_reference_t<T>>;

// The Lua index of each parameter, counted from the first argument.
template <typename... A>
constexpr std::array<int, sizeof...(A)> argumentOffsets()
{
    std::array<int, sizeof...(A)> offsets{};
    [[maybe_unused]] int next = 0;
    [[maybe_unused]] std::size_t i = 0;
    ((offsets[i++] = next, next += Argument<ArgumentValue<A>>::takesLuaArgument ? 1 : 0), ...);
    return offsets;
}

template <typename... A, std::size_t... I>
std::tuple<ArgumentValue<A>...> readArgumentsAt([[maybe_unused]] lua_State* state, [[maybe_unused]] int first,
                                                std::index_sequence<I...>)
{
    [[maybe_unused]] constexpr std::array<int, sizeof...(A)> offsets = argumentOffsets<A...>();
    // Braced initialisation converts the arguments from left to right.
    return std::tuple<ArgumentValue<A>...>{Argument<ArgumentValue<A>>::get(state, first + offsets[I])...};
}

// Converts the Lua arguments from index first on into the parameters A.
template <typename... A>
std::tuple<ArgumentValue<A>...> readArguments(lua_State* state, int first)
{
    return readArgumentsAt<A...>(state, first, std::index_sequence_for<A...>{});
}

// ---- results ------------------------------------------------------------------------------------

template <typename R>
int pushResult(lua_State* state, R&& result)
{
    using Value = std::remove_cv_t<std::remove_reference_t<R>>;
    if constexpr (std::is_same_v<Value, bool>) {
        lua_pushboolean(state, result ? 1 : 0);
    } else if constexpr (std::is_arithmetic_v<Value>) {
        lua_pushnumber(state, static_cast<lua_Number>(result));
    } else if constexpr (std::is_same_v<Value, std::string>) {
        lua_pushlstring(state, result.data(), result.size());
    } else if constexpr (std::is_same_v<Value, std::vector<float>>) {
        lua_createtable(state, static_cast<int>(result.size()), 0);
        for (std::size_t i = 0; i < result.size(); ++i) {
            lua_pushnumber(state, result[i]);
            lua_rawseti(state, -2, static_cast<int>(i + 1));
        }
    } else if constexpr (std::is_same_v<Value, LuaRef>) {
        result.push();
    } else if constexpr (std::is_pointer_v<Value> && std::is_class_v<std::remove_pointer_t<Value>>) {
        using Pointee = std::remove_pointer_t<Value>;
        const ClassKeys keys = classKeysOf<Pointee>();
        pushObjectPointer(state, result, std::is_const_v<Pointee> ? keys.constKey : keys.classKey);
    } else {
        static_assert(sizeof(Value) == 0, "this result type cannot be converted to Lua");
    }
    return 1;
}

// ---- the shape of bound callables ---------------------------------------------------------------

template <typename... T>
struct TypeList {};

template <typename F>
struct Signature : Signature<decltype(&F::operator())> {
    // A callable object: its operator() is not a member of a bound class.
    static constexpr bool isMemberPointer = false;
};

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Arguments = TypeList<A...>;
    static constexpr bool isMemberPointer = false;
};
template <typename R, typename... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <typename R, typename... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};

template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> {
    using Result = R;
    using Arguments = TypeList<A...>;
    using Object = C;
    static constexpr bool isMemberPointer = true;
    static constexpr bool isConstMember = false;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (C::*)(A...)> {
    static constexpr bool isConstMember = true;
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (C::*)(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (C::*)(A...) const> {};

template <typename R, typename... A>
constexpr bool pushesOwnResults(TypeList<A...>)
{
    return std::is_same_v<R, int> && (std::is_same_v<ArgumentValue<A>, lua_State*> || ...);
}

// Converts the arguments from index first, calls, pushes the result; answers the result count.
template <typename R, typename... A, typename Call>
int callWithArguments(lua_State* state, int first, Call&& call, TypeList<A...>)
{
    auto arguments = readArguments<A...>(state, first);
    if constexpr (std::is_void_v<R>) {
        std::apply(call, std::move(arguments));
        return 0;
    } else if constexpr (pushesOwnResults<R>(TypeList<A...>{})) {
        return std::apply(call, std::move(arguments));
    } else {
        return pushResult(state, std::apply(call, std::move(arguments)));
    }
}

} // namespace detail
} // namespace LuaIntf

/*
 * Pins Lua values in the registry. Each LuaRef that holds a value owns one registry slot, taken by
 * luaL_ref and released by luaL_unref on destruction or reassignment. The negative sentinels
 * LUA_NOREF and LUA_REFNIL own no slot. Copying takes a fresh slot for the same value, while
 * moving transfers the slot and leaves the source empty. Each read pushes the value, works on it
 * with the stack API and pops it again. LuaTableRef pairs a table reference with a key reference
 * and looks the slot up only when value() runs.
 */
#include "lua/binding/lua_ref.h"

#include "platform/convert.h"

namespace LuaIntf {
namespace {

// Converts the value on top of the stack and pops it; raises the argument error for other types.
std::string popString(lua_State* state)
{
    std::size_t length = 0;
    // An absolute index is used so that the argument error names a real stack position; a number
    // converted in place does not matter, because it is popped.
    const char* text = luaL_checklstring(state, lua_gettop(state), &length);
    std::string result(text, length);
    lua_pop(state, 1);
    return result;
}

} // namespace

LuaRef LuaRef::empty(lua_State* state)
{
    // The state is kept with LUA_NOREF, so state() is usable while type() answers -1.
    return LuaRef(state, LUA_NOREF);
}

LuaRef LuaRef::fromStack(lua_State* state, int index)
{
    lua_pushvalue(state, index);
    return popFromStack(state);
}

LuaRef LuaRef::popFromStack(lua_State* state)
{
    // luaL_ref answers LUA_REFNIL for nil and pops the value in every case.
    const int ref = luaL_ref(state, LUA_REGISTRYINDEX);
    return LuaRef(state, ref);
}

LuaRef LuaRef::globals(lua_State* state)
{
    lua_pushvalue(state, LUA_GLOBALSINDEX);
    return popFromStack(state);
}

LuaRef LuaRef::newTable(lua_State* state)
{
    lua_newtable(state);
    return popFromStack(state);
}

LuaRef::LuaRef(const LuaRef& other) : state_(other.state_)
{
    // A non-negative ref is a real slot, so the copy needs a slot of its own; sharing the number
    // would let two destructors unref the same slot.
    if (other.ref_ >= 0) {
        other.push();
        ref_ = luaL_ref(state_, LUA_REGISTRYINDEX);
    } else {
        ref_ = other.ref_;
    }
}

LuaRef::LuaRef(LuaRef&& other) noexcept : state_(other.state_), ref_(other.ref_)
{
    other.ref_ = LUA_NOREF;
}

LuaRef& LuaRef::operator=(const LuaRef& other)
{
    if (this != &other) {
        // The copy is made first, so if luaL_ref raises, *this still holds its old reference.
        LuaRef copy(other);
        *this = std::move(copy);
    }
    return *this;
}

LuaRef& LuaRef::operator=(LuaRef&& other) noexcept
{
    if (this != &other) {
        // state_ is null only for a default-constructed reference, and such a reference owns no
        // slot to release.
        if (state_)
            luaL_unref(state_, LUA_REGISTRYINDEX, ref_);
        state_ = other.state_;
        ref_ = other.ref_;
        other.ref_ = LUA_NOREF;
    }
    return *this;
}

LuaRef::~LuaRef()
{
    // luaL_unref ignores LUA_NOREF and LUA_REFNIL. It neither allocates nor raises, so it is safe
    // while a Lua error unwinds the frame that holds the reference.
    if (state_)
        luaL_unref(state_, LUA_REGISTRYINDEX, ref_);
}

int LuaRef::type() const
{
    // The sentinels are answered without touching the stack; a default-constructed reference has
    // no state to push to.
    if (ref_ == LUA_NOREF)
        return -1;
    if (ref_ == LUA_REFNIL)
        return LUA_TNIL;
    push();
    const int result = lua_type(state_, -1);
    lua_pop(state_, 1);
    return result;
}

void LuaRef::push() const
{
    if (ref_ >= 0)
        lua_rawgeti(state_, LUA_REGISTRYINDEX, ref_);
    else
        lua_pushnil(state_);
}

LuaRef LuaRef::get(const char* name) const
{
    // A default-constructed reference answers another empty one. An empty reference with a state
    // pushes nil, and indexing nil raises Lua's usual error.
    if (!state_)
        return LuaRef();
    push();
    lua_getfield(state_, -1, name);
    // Removing the table under the field leaves only the field for popFromStack, so the stack
    // returns to its height.
    lua_remove(state_, -2);
    return popFromStack(state_);
}

void LuaRef::set(const char* name, const LuaRef& value) const
{
    if (!state_)
        return;
    push();
    // A default-constructed value has no state of its own, so nil is pushed through this
    // reference's state instead.
    if (value.state_)
        value.push();
    else
        lua_pushnil(state_);
    lua_setfield(state_, -2, name);
    lua_pop(state_, 1);
}

LuaTableRef LuaRef::element(lua_Integer index) const
{
    if (!state_)
        return LuaTableRef(LuaRef(), LuaRef());
    // The key is pinned as a reference of its own, so each value() call reads the table's current
    // content.
    lua_pushinteger(state_, index);
    return LuaTableRef(*this, popFromStack(state_));
}

std::string LuaRef::toString() const
{
    if (!state_)
        return std::string();
    push();
    return popString(state_);
}

std::string LuaRef::toString(const char* name) const
{
    return get(name).toString();
}

lua_Integer LuaRef::toInteger() const
{
    if (!state_)
        return 0;
    push();
    const lua_Number number = luaL_checknumber(state_, lua_gettop(state_));
    lua_pop(state_, 1);
    return platform::saturatingCast<lua_Integer>(number);
}

double LuaRef::toNumber() const
{
    if (!state_)
        return 0.0;
    push();
    const lua_Number number = luaL_checknumber(state_, lua_gettop(state_));
    lua_pop(state_, 1);
    return number;
}

bool LuaRef::toBoolean() const
{
    // The sentinels mean false without any stack access.
    if (ref_ < 0)
        return false;
    push();
    const bool result = lua_toboolean(state_, -1) != 0;
    lua_pop(state_, 1);
    return result;
}

int LuaRef::length() const
{
    if (!state_)
        return 0;
    // The value and a metamethod's result.
    if (!lua_checkstack(state_, 2))
        luaL_error(state_, "not enough stack slots");
    push();
    const int type = lua_type(state_, -1);
    if (type == LUA_TSTRING || type == LUA_TTABLE) {
        // lua_objlen is the raw length, so a table's __len is not consulted, unlike a userdata's.
        // Example: "abc" and {1, 2, 3} both answer 3.
        const std::size_t length = lua_objlen(state_, -1);
        lua_pop(state_, 1);
        return platform::saturatingCast<int>(static_cast<double>(length));
    }
    // luaL_callmeta pushes a result only when __len exists. Otherwise the value stays on the stack
    // and is named by the error below.
    if (type == LUA_TUSERDATA && luaL_callmeta(state_, -1, "__len")) {
        if (!lua_isnumber(state_, -1))
            luaL_error(state_, "object length is not a number");
        const lua_Number length = lua_tonumber(state_, -1);
        // Pops the metamethod's result and the value.
        lua_pop(state_, 2);
        return platform::saturatingCast<int>(length);
    }
    return luaL_error(state_, "attempt to get length of a %s value", luaL_typename(state_, -1));
}

LuaRef LuaTableRef::value() const
{
    lua_State* state = table_.state();
    if (!state)
        return LuaRef();
    table_.push();
    key_.push();
    // lua_gettable replaces the key with the value. Removing the table then leaves only the result
    // for popFromStack.
    lua_gettable(state, -2);
    lua_remove(state, -2);
    return LuaRef::popFromStack(state);
}

std::string LuaTableRef::toString() const
{
    return value().toString();
}

} // namespace LuaIntf

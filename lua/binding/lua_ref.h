#pragma once
// References that pin Lua values in the registry, so that system code can keep and read what the
// scripts pass (typically their tables).
//
// A LuaRef belongs to one state and must be destroyed before the state is closed. Reads and writes
// use metamethods and raise Lua errors like the script operations they mirror, so call them from a
// bound function or inside a protected call (runProtected). The thread that owns the state only.

#include <lua.hpp>

#include <string>

namespace LuaIntf {

class LuaTableRef;

class LuaRef {
public:
    // The empty reference: no value at all (type -1); it needs no state.
    LuaRef() = default;
    // An empty reference that knows its state (an absent argument).
    static LuaRef empty(lua_State* state);
    // A reference to the value at the stack index; the stack is unchanged.
    static LuaRef fromStack(lua_State* state, int index);
    // A reference to the value on top of the stack, which is popped.
    static LuaRef popFromStack(lua_State* state);
    static LuaRef globals(lua_State* state);
    static LuaRef newTable(lua_State* state);

    LuaRef(const LuaRef& other);
    LuaRef(LuaRef&& other) noexcept;
    LuaRef& operator=(const LuaRef& other);
    LuaRef& operator=(LuaRef&& other) noexcept;
    ~LuaRef();

    lua_State* state() const { return state_; }
    bool isEmpty() const { return ref_ == LUA_NOREF; }

    // -1 for the empty reference, 0 (LUA_TNIL) for nil, else the value's Lua type.
    int type() const;
    // Pushes the value (nil for the empty reference).
    void push() const;

    // value[name], read with metamethods.
    LuaRef get(const char* name) const;
    // value[name] = the referenced value (nil for the empty reference), with metamethods.
    void set(const char* name, const LuaRef& value) const;
    // The slot value[index] of a table.
    LuaTableRef element(lua_Integer index) const;

    // Conversions raise Lua's argument error for values of another type. A number converts to its
    // text; strings keep embedded zeros.
    std::string toString() const;
    std::string toString(const char* name) const;
    lua_Integer toInteger() const;
    double toNumber() const;
    // false for nil, false and the empty reference; true otherwise. Never raises.
    bool toBoolean() const;

    // Raw length of a string or table, or the result of a userdata's "__len" metamethod; any other
    // value raises "attempt to get length of a <type> value".
    int length() const;

private:
    LuaRef(lua_State* state, int ref) : state_(state), ref_(ref) {}

    lua_State* state_ = nullptr;
    int ref_ = LUA_NOREF; // LUA_NOREF (-2): no value; LUA_REFNIL (-1): nil
};

// One slot of a table: table[key], resolved when read.
class LuaTableRef {
public:
    LuaTableRef(LuaRef table, LuaRef key) : table_(std::move(table)), key_(std::move(key)) {}

    // table[key], read with metamethods.
    LuaRef value() const;
    std::string toString() const;

private:
    LuaRef table_;
    LuaRef key_;
};

} // namespace LuaIntf

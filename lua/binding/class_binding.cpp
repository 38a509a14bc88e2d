#include "lua/binding/class_binding.h"

#include <cstddef>
#include <string>

namespace LuaIntf {
namespace {

// Marks class tables: each stores its own identity key under this key.
unsigned char typeKeyFlag = 0;

const char* const unknownClassText =
    "unknown class, you need to register this class with lua-intf first by using LuaBinding";

struct DowncastEntry {
    DowncastTest isDerived;
    ClassFlag* derivedKey;
};

int absoluteIndex(lua_State* state, int index)
{
    return index > 0 || index <= LUA_REGISTRYINDEX ? index : lua_gettop(state) + index + 1;
}

void rawGetField(lua_State* state, int table, const char* name)
{
    table = absoluteIndex(state, table);
    lua_pushstring(state, name);
    lua_rawget(state, table);
}

// Stores the value on top of the stack under name, raw, and pops it.
void rawSetField(lua_State* state, int table, const char* name)
{
    table = absoluteIndex(state, table);
    lua_pushstring(state, name);
    lua_insert(state, -2);
    lua_rawset(state, table);
}

// The "___type" of the table at index, or "<unknown>". The text stays valid while the table holds it.
const char* typeNameOf(lua_State* state, int table)
{
    rawGetField(state, table, "___type");
    const char* name = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : "<unknown>";
    lua_pop(state, 1);
    return name;
}

// The "___type" of a metatable, or null when it has none (the value's Lua type name is shown then).
const char* declaredTypeName(lua_State* state, int metatable)
{
    if (!lua_istable(state, metatable))
        return nullptr;
    rawGetField(state, metatable, "___type");
    const char* name = lua_type(state, -1) == LUA_TSTRING ? lua_tostring(state, -1) : nullptr;
    lua_pop(state, 1);
    return name;
}

// A key as error messages show it.
const char* keyText(lua_State* state, int index)
{
    if (lua_type(state, index) == LUA_TSTRING || lua_type(state, index) == LUA_TNUMBER)
        return lua_tostring(state, index);
    return luaL_typename(state, index);
}

// Whether the table at index is a class table registered in this state.
bool isRegisteredClassTable(lua_State* state, int table)
{
    table = absoluteIndex(state, table);
    lua_pushlightuserdata(state, &typeKeyFlag);
    lua_rawget(state, table);
    lua_rawget(state, LUA_REGISTRYINDEX);
    const bool valid = lua_rawequal(state, -1, table) != 0;
    lua_pop(state, 1);
    return valid;
}

// Answers the metatable index of argument 1 when it is a valid class table; else raises.
int validMetatable(lua_State* state, const char* failureFormat)
{
    if (!lua_getmetatable(state, 1))
        return luaL_error(state, failureFormat, "<unknown>", keyText(state, 2));
    const int metatable = lua_gettop(state);
    if (!lua_istable(state, metatable) || !isRegisteredClassTable(state, metatable))
        return luaL_error(state, failureFormat, typeNameOf(state, metatable), keyText(state, 2));
    return metatable;
}

// When the key (argument 2) is a number and the metatable's `field` (an indexed getter or setter) is
// a function: calls it with arguments 1 to `arguments`, leaving `results` results, and answers true.
// Else the stack is as it was.
bool callIndexedAccessor(lua_State* state, int metatable, const char* field, int arguments, int results)
{
    if (lua_type(state, 2) != LUA_TNUMBER)
        return false;
    rawGetField(state, metatable, field);
    if (!lua_isfunction(state, -1)) {
        lua_pop(state, 1);
        return false;
    }
    for (int i = 1; i <= arguments; ++i)
        lua_pushvalue(state, i);
    lua_call(state, arguments, results);
    return true;
}

// Pushes the accessor for the key (argument 2) in the metatable's table `field` (the getters or the
// setters); nil when there is none or no such table.
void pushAccessor(lua_State* state, int metatable, const char* field)
{
    rawGetField(state, metatable, field);
    if (lua_istable(state, -1)) {
        lua_pushvalue(state, 2);
        lua_rawget(state, -2);
        lua_remove(state, -2);
    } else {
        lua_pop(state, 1);
        lua_pushnil(state);
    }
}

// __index of class tables: obj.name, obj:name(...) and static access through the class tables.
int classIndex(lua_State* state)
{
    lua_settop(state, 2);
    int metatable = validMetatable(state, "invalid meta table found when try to get property '%s.%s'");
    for (;;) {
        lua_pushvalue(state, 2);
        lua_rawget(state, metatable);
        if (!lua_isnil(state, -1))
            return 1;
        lua_pop(state, 1);
        if (callIndexedAccessor(state, metatable, "___get_indexed", 2, 1))
            return 1;
        pushAccessor(state, metatable, "___getters");
        if (!lua_isnil(state, -1))
            break;
        lua_pop(state, 1);
        rawGetField(state, metatable, "___super");
        if (!lua_istable(state, -1)) {
            lua_pushnil(state);
            return 1;
        }
        lua_replace(state, metatable);
    }
    // A getter: a function is a property (called with the object, or without for static access).
    if (lua_isfunction(state, -1)) {
        if (lua_isuserdata(state, 1)) {
            lua_pushvalue(state, 1);
            lua_call(state, 1, 1);
        } else {
            lua_call(state, 0, 1);
        }
    }
    return 1;
}

// __newindex of class tables: objects and classes accept no new fields.
int classNewIndex(lua_State* state)
{
    lua_settop(state, 3);
    int metatable = validMetatable(state, "invalid meta table found when try to set property '%s.%s'");
    for (;;) {
        if (callIndexedAccessor(state, metatable, "___set_indexed", 3, 0))
            return 0;
        pushAccessor(state, metatable, "___setters");
        if (lua_isfunction(state, -1)) {
            if (lua_isuserdata(state, 1)) {
                lua_pushvalue(state, 1);
                lua_pushvalue(state, 3);
                lua_call(state, 2, 0);
            } else {
                lua_pushvalue(state, 3);
                lua_call(state, 1, 0);
            }
            return 0;
        }
        lua_pop(state, 1);
        rawGetField(state, metatable, "___super");
        if (!lua_istable(state, -1)) {
            lua_pop(state, 1);
            return luaL_error(state, "property '%s.%s' is not found or not writable", typeNameOf(state, metatable),
                              keyText(state, 2));
        }
        lua_replace(state, metatable);
    }
}

// __index of module tables: fields, then property getters.
int moduleIndex(lua_State* state)
{
    lua_settop(state, 2);
    lua_pushvalue(state, 2);
    lua_rawget(state, 1);
    if (!lua_isnil(state, -1))
        return 1;
    lua_pop(state, 1);
    rawGetField(state, 1, "___getters");
    if (lua_istable(state, -1)) {
        lua_pushvalue(state, 2);
        lua_rawget(state, -2);
    } else {
        lua_pushnil(state);
    }
    if (lua_isfunction(state, -1))
        lua_call(state, 0, 1);
    return 1;
}

// __newindex of module tables: property setters, else a new field (modules accept new fields).
int moduleNewIndex(lua_State* state)
{
    lua_settop(state, 3);
    rawGetField(state, 1, "___setters");
    if (lua_istable(state, -1)) {
        lua_pushvalue(state, 2);
        lua_rawget(state, -2);
        if (lua_isfunction(state, -1)) {
            lua_pushvalue(state, 3);
            lua_call(state, 1, 0);
            return 0;
        }
    }
    lua_settop(state, 3);
    lua_rawset(state, 1);
    return 0;
}

// The "... expected, got ..." argument error for the value at index against the expected table.
int wrongClassError(lua_State* state, int index, int expected, const char* got)
{
    const char* expectedName = typeNameOf(state, expected);
    if (!got)
        got = luaL_typename(state, index);
    return luaL_argerror(state, index, lua_pushfstring(state, "%s expected, got %s", expectedName, got));
}

// "__gc" of class and constant tables; upvalue 1 is the table's identity key.
int destroyObject(lua_State* state)
{
    const int type = lua_type(state, 1);
    if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
        return luaL_error(state, "expect userdata, got %s", lua_typename(state, type));
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_rawget(state, LUA_REGISTRYINDEX);
    if (!lua_istable(state, -1))
        return luaL_error(state, unknownClassText);
    const int expected = lua_gettop(state);
    // Exactly this table: a light userdata has no holder behind it.
    if (type != LUA_TUSERDATA || !lua_getmetatable(state, 1))
        return wrongClassError(state, 1, expected, nullptr);
    if (!lua_rawequal(state, -1, expected))
        return wrongClassError(state, 1, expected, declaredTypeName(state, lua_gettop(state)));
    static_cast<CppObject*>(lua_touserdata(state, 1))->~CppObject();
    // The holder is gone: without a metatable the userdata can be neither used nor destroyed again
    // (a script calling "__gc" itself would otherwise destroy the object twice).
    lua_pushnil(state);
    lua_setmetatable(state, 1);
    return 0;
}

int constMemberError(lua_State* state)
{
    return luaL_error(state, "member function '%s' can not be access by const object",
                      lua_tostring(state, lua_upvalueindex(1)));
}

// "class<pluginGUI.PainterObject>" for class N in a parent whose type is "module<pluginGUI>".
std::string qualifiedName(lua_State* state, int parent, const char* name)
{
    rawGetField(state, parent, "___type");
    if (lua_type(state, -1) != LUA_TSTRING) {
        lua_pop(state, 1);
        return name;
    }
    std::string outer = lua_tostring(state, -1);
    lua_pop(state, 1);
    const std::size_t open = outer.find('<');
    if (open != std::string::npos)
        outer.erase(0, open + 1);
    const std::size_t close = outer.rfind('>');
    if (close != std::string::npos)
        outer.erase(close);
    return outer + "." + name;
}

// Pushes a new table that is its own metatable, with the handlers, the empty property tables, its
// "___type" and its identity key.
int pushClassTable(lua_State* state, const std::string& typeName, void* identity, lua_CFunction index,
                   lua_CFunction newIndex)
{
    lua_newtable(state);
    const int table = lua_gettop(state);
    lua_pushvalue(state, table);
    lua_setmetatable(state, table);
    lua_pushcfunction(state, index);
    rawSetField(state, table, "__index");
    lua_pushcfunction(state, newIndex);
    rawSetField(state, table, "__newindex");
    lua_newtable(state);
    rawSetField(state, table, "___getters");
    lua_newtable(state);
    rawSetField(state, table, "___setters");
    lua_pushlstring(state, typeName.data(), typeName.size());
    rawSetField(state, table, "___type");
    if (identity) {
        lua_pushlightuserdata(state, &typeKeyFlag);
        lua_pushlightuserdata(state, identity);
        lua_rawset(state, table);
    }
    return table;
}

void setDestroyHandler(lua_State* state, int table, ClassFlag* key)
{
    lua_pushlightuserdata(state, key);
    lua_pushcclosure(state, destroyObject, 1);
    rawSetField(state, table, "__gc");
}

void registerTable(lua_State* state, ClassFlag* key, int table)
{
    lua_pushlightuserdata(state, key);
    lua_pushvalue(state, table);
    lua_rawset(state, LUA_REGISTRYINDEX);
}

// Pushes the table that a registration writes into. Whatever a script left under a class's or
// module's name is taken as its table, so it must be checked before it is used raw.
int pushTable(lua_State* state, const LuaRef& table, const char* name)
{
    table.push();
    if (!lua_istable(state, -1))
        luaL_error(state, "cannot register '%s': its table is a %s value", name, luaL_typename(state, -1));
    return lua_gettop(state);
}

// Appends the downcast into the derived class to the "__downcast" list of a base table.
void addDowncast(lua_State* state, ClassFlag* baseKey, DowncastTest isDerived, ClassFlag* derivedKey)
{
    pushRegisteredTable(state, baseKey);
    const int base = lua_gettop(state);
    rawGetField(state, base, "__downcast");
    if (!lua_istable(state, -1)) {
        lua_pop(state, 1);
        lua_newtable(state);
        lua_pushvalue(state, -1);
        rawSetField(state, base, "__downcast");
    }
    const int list = lua_gettop(state);
    auto* entry = static_cast<DowncastEntry*>(lua_newuserdata(state, sizeof(DowncastEntry)));
    *entry = DowncastEntry{isDerived, derivedKey};
    lua_rawseti(state, list, static_cast<int>(lua_objlen(state, list)) + 1);
    lua_pop(state, 2);
    baseKey->store(1, std::memory_order_relaxed);
}

} // namespace

bool pushRegisteredTable(lua_State* state, ClassFlag* key)
{
    lua_pushlightuserdata(state, key);
    lua_rawget(state, LUA_REGISTRYINDEX);
    if (lua_istable(state, -1))
        return true;
    lua_pop(state, 1);
    return false;
}

LuaRef bindClass(lua_State* state, const LuaRef& parent, const char* name, const ClassKeys& keys, bool* created)
{
    const int top = lua_gettop(state);
    const int parentIndex = pushTable(state, parent, name);
    lua_pushstring(state, name);
    lua_rawget(state, parentIndex);
    if (!lua_isnil(state, -1)) {
        if (created)
            *created = false;
        LuaRef existing = LuaRef::popFromStack(state);
        lua_settop(state, top);
        return existing;
    }
    lua_pop(state, 1);

    const std::string qualified = qualifiedName(state, parentIndex, name);
    const int statics = pushClassTable(state, "static_class<" + qualified + ">", keys.staticKey, classIndex,
                                       classNewIndex);
    const int members = pushClassTable(state, "class<" + qualified + ">", keys.classKey, classIndex, classNewIndex);
    const int constants = pushClassTable(state, "const_class<" + qualified + ">", keys.constKey, classIndex,
                                         classNewIndex);

    lua_pushvalue(state, members);
    rawSetField(state, statics, "___class");
    lua_pushvalue(state, constants);
    rawSetField(state, statics, "___const");
    lua_pushvalue(state, parentIndex);
    rawSetField(state, statics, "___parent");

    lua_pushvalue(state, constants);
    rawSetField(state, members, "___const");
    lua_pushvalue(state, statics);
    rawSetField(state, members, "class");

    lua_pushvalue(state, constants);
    rawSetField(state, constants, "___const");
    lua_pushvalue(state, statics);
    rawSetField(state, constants, "class");

    setDestroyHandler(state, members, keys.classKey);
    setDestroyHandler(state, constants, keys.constKey);

    registerTable(state, keys.staticKey, statics);
    registerTable(state, keys.classKey, members);
    registerTable(state, keys.constKey, constants);

    lua_pushstring(state, name);
    lua_pushvalue(state, statics);
    lua_rawset(state, parentIndex);

    if (created)
        *created = true;
    LuaRef result = LuaRef::fromStack(state, statics);
    lua_settop(state, top);
    return result;
}

LuaRef bindDerivedClass(lua_State* state, const LuaRef& parent, const char* name, const ClassKeys& keys,
                        const ClassKeys& base, DowncastTest isDerived, bool* created)
{
    const int top = lua_gettop(state);
    for (ClassFlag* key : {base.staticKey, base.classKey, base.constKey}) {
        if (!pushRegisteredTable(state, key))
            luaL_error(state, unknownClassText);
    }
    lua_settop(state, top);

    bool isNew = false;
    LuaRef statics = bindClass(state, parent, name, keys, &isNew);
    if (created)
        *created = isNew;
    if (!isNew)
        return statics;

    statics.push();
    const int staticIndex = lua_gettop(state);
    const struct {
        const char* field; // where the derived table is found from the static table (null: itself)
        ClassFlag* baseKey;
    } links[] = {{nullptr, base.staticKey}, {"___class", base.classKey}, {"___const", base.constKey}};
    for (const auto& link : links) {
        if (link.field)
            rawGetField(state, staticIndex, link.field);
        else
            lua_pushvalue(state, staticIndex);
        pushRegisteredTable(state, link.baseKey);
        rawSetField(state, -2, "___super");
        lua_pop(state, 1);
    }
    addDowncast(state, base.classKey, isDerived, keys.classKey);
    addDowncast(state, base.constKey, isDerived, keys.constKey);
    lua_settop(state, top);
    return statics;
}

void bindMember(lua_State* state, const LuaRef& staticTable, const char* name, bool constant)
{
    const int function = lua_gettop(state);
    const int statics = pushTable(state, staticTable, name);
    rawGetField(state, statics, "___class");
    const int members = lua_gettop(state);
    rawGetField(state, statics, "___const");
    const int constants = lua_gettop(state);
    if (!lua_istable(state, members) || !lua_istable(state, constants))
        luaL_error(state, "cannot bind member '%s': not a class", name);

    lua_pushvalue(state, function);
    rawSetField(state, members, name);
    if (constant) {
        lua_pushvalue(state, function);
    } else {
        lua_pushfstring(state, "%s.%s", typeNameOf(state, members), name);
        lua_pushcclosure(state, constMemberError, 1);
    }
    rawSetField(state, constants, name);
    lua_settop(state, function - 1);
}

void bindConstructor(lua_State* state, const LuaRef& staticTable)
{
    pushTable(state, staticTable, "__call");
    lua_insert(state, -2);
    rawSetField(state, -2, "__call");
    lua_pop(state, 1);
}

void bindFunction(lua_State* state, const LuaRef& table, const char* name)
{
    pushTable(state, table, name);
    lua_insert(state, -2);
    rawSetField(state, -2, name);
    lua_pop(state, 1);
}

LuaRef bindModule(lua_State* state, const LuaRef& parent, const char* name)
{
    const int top = lua_gettop(state);
    const int parentIndex = pushTable(state, parent, name);
    lua_pushstring(state, name);
    lua_rawget(state, parentIndex);
    if (!lua_isnil(state, -1)) {
        LuaRef existing = LuaRef::popFromStack(state);
        lua_settop(state, top);
        return existing;
    }
    lua_pop(state, 1);

    const std::string qualified = qualifiedName(state, parentIndex, name);
    const int module = pushClassTable(state, "module<" + qualified + ">", nullptr, moduleIndex, moduleNewIndex);
    lua_pushvalue(state, parentIndex);
    rawSetField(state, module, "___parent");
    lua_pushstring(state, name);
    lua_pushvalue(state, module);
    lua_rawset(state, parentIndex);

    LuaRef result = LuaRef::fromStack(state, module);
    lua_settop(state, top);
    return result;
}

void pushObjectPointer(lua_State* state, const void* object, ClassFlag* key)
{
    if (!object) {
        lua_pushnil(state);
        return;
    }
    void* address = const_cast<void*>(object);
    // Walk down to the most derived registered class at this address.
    while (key->load(std::memory_order_relaxed) != 0) {
        if (!pushRegisteredTable(state, key))
            break;
        rawGetField(state, -1, "__downcast");
        lua_remove(state, -2);
        if (!lua_istable(state, -1)) {
            lua_pop(state, 1);
            break;
        }
        ClassFlag* derived = nullptr;
        const int count = static_cast<int>(lua_objlen(state, -1));
        for (int i = 1; i <= count && !derived; ++i) {
            lua_rawgeti(state, -1, i);
            const auto* entry = lua_type(state, -1) == LUA_TUSERDATA
                                    ? static_cast<const DowncastEntry*>(lua_touserdata(state, -1))
                                    : nullptr;
            if (entry && entry->isDerived(address))
                derived = entry->derivedKey;
            lua_pop(state, 1);
        }
        lua_pop(state, 1);
        if (!derived)
            break;
        key = derived;
    }
    if (!pushRegisteredTable(state, key))
        luaL_error(state, unknownClassText);
    new (lua_newuserdata(state, sizeof(CppObjectPtr))) CppObjectPtr(address);
    lua_insert(state, -2);
    lua_setmetatable(state, -2);
}

void* checkObject(lua_State* state, int index, const ClassKeys& keys, bool constant)
{
    index = absoluteIndex(state, index);
    const int type = lua_type(state, index);
    if (type != LUA_TUSERDATA && type != LUA_TLIGHTUSERDATA)
        luaL_error(state, "expect userdata, got %s", lua_typename(state, type));
    const int top = lua_gettop(state);
    if (!pushRegisteredTable(state, constant ? keys.constKey : keys.classKey))
        luaL_error(state, unknownClassText);
    const int expected = lua_gettop(state);

    bool found = false;
    const char* got = nullptr;
    // A light userdata has no holder behind it and never passes.
    if (type == LUA_TUSERDATA && lua_getmetatable(state, index)) {
        const int metatable = lua_gettop(state);
        if (lua_istable(state, metatable)) {
            got = declaredTypeName(state, metatable);
            // Constant members accept constant and non-constant objects: start at "___const".
            if (constant)
                rawGetField(state, metatable, "___const");
            else
                lua_pushvalue(state, metatable);
            while (lua_istable(state, -1)) {
                if (lua_rawequal(state, -1, expected)) {
                    found = true;
                    break;
                }
                rawGetField(state, -1, "___super");
                lua_remove(state, -2);
            }
        }
    }
    if (!found)
        wrongClassError(state, index, expected, got);
    lua_settop(state, top);
    return static_cast<CppObject*>(lua_touserdata(state, index))->object();
}

} // namespace LuaIntf

#pragma once
// The class binding layer's core: how bound classes, their objects and modules look inside a Lua
// state, independent of the C++ types bound. lua/binding/lua_binding.h builds the typed
// registrations on top of it.
//
// A bound class N registered in parent P (the global table or a module table) has three tables per
// state, each its own metatable: the static table (P[N], the class as scripts name it), the class
// table (metatable of non-constant objects, holds every member) and the constant table (metatable of
// constant objects, holds the constant members and, for each other member, a function that raises
// "member function '...' can not be access by const object"). The registry maps the class's three
// process-wide identity keys to them. Objects are full userdata starting with a CppObject holder.
//
// Functions that push, check or register raise Lua errors on failure: call them from a bound
// function or inside a protected call (runProtected). The thread that owns the state only.

#include "lua/binding/lua_exception.h"
#include "lua/binding/lua_ref.h"

#include <lua.hpp>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace LuaIntf {

// The identity keys of one class: addresses of one-byte flags, pushed as light userdata. A class
// key's flag is set once a derived class registers a downcast into that class; pushObjectPointer
// then tries the casts. Flags are written during registration only.
using ClassFlag = std::atomic<unsigned char>;

struct ClassKeys {
    ClassFlag* staticKey;
    ClassFlag* classKey;
    ClassFlag* constKey;
};

template <typename T>
struct ClassIdentity {
    static inline ClassFlag staticFlag{0};
    static inline ClassFlag classFlag{0};
    static inline ClassFlag constFlag{0};
};

template <typename T>
ClassKeys classKeysOf()
{
    using Bare = std::remove_cv_t<T>;
    return {&ClassIdentity<Bare>::staticFlag, &ClassIdentity<Bare>::classFlag, &ClassIdentity<Bare>::constFlag};
}

// The holder at the start of every object userdata.
class CppObject {
public:
    virtual ~CppObject() = default;
    virtual bool isSharedHolder() const { return false; }
    virtual void* object() const = 0;

protected:
    CppObject() = default;
    CppObject(const CppObject&) = delete;
    CppObject& operator=(const CppObject&) = delete;
};

// An object that Lua does not own: collecting the userdata frees nothing.
class CppObjectPtr final : public CppObject {
public:
    explicit CppObjectPtr(void* object) : object_(object) {}
    void* object() const override { return object_; }

private:
    void* object_;
};

// An object living inside the userdata, right after the holder header; collecting the userdata
// destroys it.
template <typename T>
class CppObjectValue final : public CppObject {
public:
    template <typename... Args>
    explicit CppObjectValue(Args&&... args) : value_(std::forward<Args>(args)...)
    {
    }
    void* object() const override { return const_cast<void*>(static_cast<const void*>(&value_)); }

private:
    T value_;
};

// Answers whether the object at this address (of the base class) is of the derived class at the
// same address.
using DowncastTest = bool (*)(void* object);

// ---- registration -------------------------------------------------------------------------------

// Finds P[name] (raw) or builds and registers the class's three tables there. *created tells which.
// Answers the static table. The destroy handlers ("__gc") are set on new class and constant tables.
LuaRef bindClass(lua_State* state, const LuaRef& parent, const char* name, const ClassKeys& keys, bool* created);

// As bindClass; a new class is linked to its base ("___super") and the base's class and constant
// tables get a downcast into it. The base must be registered in this state.
LuaRef bindDerivedClass(lua_State* state, const LuaRef& parent, const char* name, const ClassKeys& keys,
                        const ClassKeys& base, DowncastTest isDerived, bool* created);

// Each of the following takes the function on top of the stack and pops it.
// class table[name] = function; the constant table gets it too when constant, else the error function.
void bindMember(lua_State* state, const LuaRef& staticTable, const char* name, bool constant);
// Makes the static table callable: Lua calls Class(...) with the static table as argument 1.
void bindConstructor(lua_State* state, const LuaRef& staticTable);
// table[name] = function, for module tables and static tables.
void bindFunction(lua_State* state, const LuaRef& table, const char* name);

// P[name] (raw) when it holds a value, else a new module table stored there.
LuaRef bindModule(lua_State* state, const LuaRef& parent, const char* name);

// ---- objects ------------------------------------------------------------------------------------

// Pushes an object that Lua does not own: nil for null, else a CppObjectPtr userdata whose metatable
// is that of the most derived registered class found at the same address. key is the class key of
// the static type, or its constant key for a constant object.
void pushObjectPointer(lua_State* state, const void* object, ClassFlag* key);

// Checks that the value at index is an object of the class (or of a class derived from it) and
// answers its address; raises "expect userdata, got ..." or the "... expected, got ..." argument
// error otherwise. A constant check also accepts non-constant objects.
void* checkObject(lua_State* state, int index, const ClassKeys& keys, bool constant);

// Pushes the table registered under key (a class, constant or static table) and answers true; pushes
// nothing and answers false when the class is not registered in this state.
bool pushRegisteredTable(lua_State* state, ClassFlag* key);

// Pushes a new object owned by Lua, constructed from args inside the userdata. The class must be
// registered in this state. A constructor that throws leaves nothing behind.
template <typename T, typename... Args>
void pushObjectValue(lua_State* state, Args&&... args)
{
    static_assert(alignof(CppObjectValue<T>) <= alignof(double), "Lua userdata is aligned for a double only");
    if (!pushRegisteredTable(state, classKeysOf<T>().classKey))
        luaL_error(state, "unknown class, you need to register this class with lua-intf first by using LuaBinding");
    void* memory = lua_newuserdata(state, sizeof(CppObjectValue<T>));
    try {
        new (memory) CppObjectValue<T>(std::forward<Args>(args)...);
    } catch (...) {
        lua_pop(state, 2);
        throw;
    }
    // The metatable (and so "__gc") only once the object exists.
    lua_insert(state, -2);
    lua_setmetatable(state, -2);
}

} // namespace LuaIntf

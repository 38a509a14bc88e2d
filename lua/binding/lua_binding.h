#pragma once
// Typed registrations of C++ classes, modules and functions in a Lua state.
//
//   LuaIntf::ClassBinding<Waveform>::bind(state, pluginGui, "createWaveform")
//       .addConstructor<int, int, int>()
//       .addFunction("GetValues", &Waveform::getValues);
//   LuaIntf::ModuleBinding::bind(state, LuaIntf::LuaRef::globals(state), "orvValueFormatters")
//       .addFunction("get", &lookUp);
//
// A member is a member-function pointer, or a callable whose first parameter is the object (T&,
// const T&, T* or const T*); a const member function or a const first parameter makes it a constant
// member, callable on constant objects too. Arguments and results convert as listed in
// lua/binding/conversions.h. A standard exception thrown by a bound function becomes a Lua error
// with its text (after the script position); it never crosses Lua's own frames.
//
// A derived class must be polymorphic, derive from its bound base singly and sit at the base's
// address: objects are passed between the base's and the derived class's members by address.
//
// Registration raises Lua errors (out of memory, a base that is not registered): run it from inside
// a protected call (runProtected) when it is not made from a bound function. The thread that owns
// the state only.

#include "lua/binding/class_binding.h"
#include "lua/binding/conversions.h"
#include "lua/binding/lua_exception.h"
#include "lua/binding/lua_ref.h"

#include <lua.hpp>

#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

namespace LuaIntf {
namespace detail {

template <typename F>
int destroyTarget(lua_State* state)
{
    static_cast<F*>(lua_touserdata(state, 1))->~F();
    return 0;
}

// Pushes a userdata holding the bound target; one that needs destroying gets a "__gc".
template <typename F>
void pushTarget(lua_State* state, F target)
{
    static_assert(alignof(F) <= alignof(double), "Lua userdata is aligned for a double only");
    if constexpr (std::is_trivially_destructible_v<F>) {
        new (lua_newuserdata(state, sizeof(F))) F(std::move(target));
    } else {
        lua_createtable(state, 0, 1);
        lua_pushcfunction(state, destroyTarget<F>);
        lua_setfield(state, -2, "__gc");
        new (lua_newuserdata(state, sizeof(F))) F(std::move(target));
        lua_insert(state, -2);
        lua_setmetatable(state, -2);
    }
}

template <typename F>
F& upvalueTarget(lua_State* state)
{
    return *static_cast<F*>(lua_touserdata(state, lua_upvalueindex(1)));
}

// The C function Lua calls: runs the body and turns its standard exceptions into Lua errors, raised
// here where no C++ object is alive any more.
template <typename Body>
int luaEntry(lua_State* state)
{
    const int results = guardedCall(state, &Body::run, nullptr);
    if (results < 0)
        return lua_error(state);
    return results;
}

template <typename List>
struct SplitFirst;
template <typename Head, typename... Rest>
struct SplitFirst<TypeList<Head, Rest...>> {
    using First = Head;
    using Others = TypeList<Rest...>;
};

template <typename... A>
auto readArgumentList(lua_State* state, int first, TypeList<A...>)
{
    return readArguments<A...>(state, first);
}

// Free, module and static functions: arguments from index First (2 for "__call" of a static table).
template <typename F, int First>
struct FunctionCall {
    static int run(lua_State* state, void*)
    {
        using S = Signature<F>;
        return callWithArguments<typename S::Result>(state, First, upvalueTarget<F>(state),
                                                     typename S::Arguments{});
    }
};

template <typename T, typename F, bool = Signature<F>::isMemberPointer>
struct MemberCall;

// A member-function pointer.
template <typename T, typename F>
struct MemberCall<T, F, true> {
    using S = Signature<F>;
    static constexpr bool constant = S::isConstMember;
    static int run(lua_State* state, void*)
    {
        T* object = static_cast<T*>(checkObject(state, 1, classKeysOf<T>(), constant));
        F member = upvalueTarget<F>(state);
        return callWithArguments<typename S::Result>(
            state, 2, [object, member](auto&&... a) -> decltype(auto) {
                return (object->*member)(std::forward<decltype(a)>(a)...);
            },
            typename S::Arguments{});
    }
};

// A callable whose first parameter is the object.
template <typename T, typename F>
struct MemberCall<T, F, false> {
    using S = Signature<F>;
    using Self = typename SplitFirst<typename S::Arguments>::First;
    using SelfValue = std::remove_pointer_t<std::remove_reference_t<Self>>;
    static_assert(std::is_same_v<std::remove_cv_t<SelfValue>, T> || std::is_base_of_v<std::remove_cv_t<SelfValue>, T>,
                  "the first parameter of a member must be the object");
    static constexpr bool constant = std::is_const_v<SelfValue>;
    static int run(lua_State* state, void*)
    {
        T* object = static_cast<T*>(checkObject(state, 1, classKeysOf<T>(), constant));
        F& target = upvalueTarget<F>(state);
        return callWithArguments<typename S::Result>(
            state, 2, [object, &target](auto&&... a) -> decltype(auto) {
                if constexpr (std::is_pointer_v<Self>)
                    return target(object, std::forward<decltype(a)>(a)...);
                else
                    return target(*object, std::forward<decltype(a)>(a)...);
            },
            typename SplitFirst<typename S::Arguments>::Others{});
    }
};

// "__call" of a static table building an object owned by Lua.
template <typename T, typename... A>
struct ValueConstructor {
    static int run(lua_State* state, void*)
    {
        auto arguments = readArguments<A...>(state, 2);
        std::apply([state](auto&&... a) { pushObjectValue<T>(state, std::forward<decltype(a)>(a)...); },
                   std::move(arguments));
        return 1;
    }
};

// "__call" of a static table asking a factory for an object that Lua does not own.
template <typename T, typename F>
struct FactoryCall {
    static int run(lua_State* state, void*)
    {
        using S = Signature<F>;
        auto arguments = readArgumentList(state, 2, typename S::Arguments{});
        T* made = std::apply(upvalueTarget<F>(state), std::move(arguments));
        pushObjectPointer(state, made, classKeysOf<T>().classKey);
        return 1;
    }
};

template <typename Base, typename Derived>
bool isDerivedAtSameAddress(void* object)
{
    auto* derived = dynamic_cast<Derived*>(static_cast<Base*>(object));
    return derived && static_cast<void*>(derived) == object;
}

} // namespace detail

// Pushes a Lua function that calls target (a function pointer or callable object).
template <typename F>
void pushFunction(lua_State* state, F target)
{
    detail::pushTarget(state, std::move(target));
    lua_pushcclosure(state, &detail::luaEntry<detail::FunctionCall<F, 1>>, 1);
}

template <typename T>
class ClassBinding {
public:
    // Registers class T as parent[name], or finds it when it is registered already.
    static ClassBinding bind(lua_State* state, const LuaRef& parent, const char* name)
    {
        bool created = false;
        LuaRef statics = bindClass(state, parent, name, classKeysOf<T>(), &created);
        return ClassBinding(state, std::move(statics), created);
    }

    // As bind, for a class derived from the registered class Base.
    template <typename Base>
    static ClassBinding bindDerived(lua_State* state, const LuaRef& parent, const char* name)
    {
        static_assert(std::is_base_of_v<Base, T> && std::is_polymorphic_v<Base>,
                      "a bound base class must be a polymorphic base of the derived class");
        bool created = false;
        LuaRef statics = bindDerivedClass(state, parent, name, classKeysOf<T>(), classKeysOf<Base>(),
                                          &detail::isDerivedAtSameAddress<Base, T>, &created);
        return ClassBinding(state, std::move(statics), created);
    }

    template <typename F>
    ClassBinding& addFunction(const char* name, F target)
    {
        using Call = detail::MemberCall<T, F>;
        detail::pushTarget(state_, std::move(target));
        lua_pushcclosure(state_, &detail::luaEntry<Call>, 1);
        bindMember(state_, statics_, name, Call::constant);
        return *this;
    }

    // Class(...) builds a T inside a userdata (Lua owns it) from the arguments converted to A...
    template <typename... A>
    ClassBinding& addConstructor()
    {
        lua_CFunction constructor = &detail::luaEntry<detail::ValueConstructor<T, A...>>;
        lua_pushcfunction(state_, constructor);
        bindConstructor(state_, statics_);
        return *this;
    }

    // Class(...) answers factory(arguments...), an object that Lua does not own.
    template <typename F>
    ClassBinding& addFactory(F factory)
    {
        detail::pushTarget(state_, std::move(factory));
        lua_pushcclosure(state_, &detail::luaEntry<detail::FactoryCall<T, F>>, 1);
        bindConstructor(state_, statics_);
        return *this;
    }

    // Class.name(...), called without an object.
    template <typename F>
    ClassBinding& addStaticFunction(const char* name, F target)
    {
        pushFunction(state_, std::move(target));
        bindFunction(state_, statics_, name);
        return *this;
    }

    const LuaRef& staticTable() const { return statics_; }
    // False when the class was registered in this state before.
    bool created() const { return created_; }

private:
    ClassBinding(lua_State* state, LuaRef statics, bool created)
        : state_(state), statics_(std::move(statics)), created_(created)
    {
    }

    lua_State* state_;
    LuaRef statics_;
    bool created_;
};

class ModuleBinding {
public:
    // Registers the module table parent[name], or finds the value already there.
    static ModuleBinding bind(lua_State* state, const LuaRef& parent, const char* name)
    {
        return ModuleBinding(state, bindModule(state, parent, name));
    }

    template <typename F>
    ModuleBinding& addFunction(const char* name, F target)
    {
        pushFunction(state_, std::move(target));
        bindFunction(state_, table_, name);
        return *this;
    }

    const LuaRef& table() const { return table_; }

private:
    ModuleBinding(lua_State* state, LuaRef table) : state_(state), table_(std::move(table)) {}

    lua_State* state_;
    LuaRef table_;
};

} // namespace LuaIntf

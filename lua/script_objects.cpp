/*
 * Holds two kinds of process-wide state that the script bindings consult: a per-thread mark naming
 * the arguments of the script request being served, and mutex-guarded lists of live parameter
 * controllers and channel ends. Each scope class saves the previous mark when built and puts it
 * back when destroyed, so nested scopes unwind in order. The `controller` table's functions read
 * an object pointer from the Lua registry and pass it to the live lists. A list returns the
 * pointer only while an owner has added that exact address and not yet removed it, so a stale or
 * forged pointer resolves to null and the call does nothing.
 */
#include "lua/script_objects.h"

#include "lua/synth_controller_services.h"

#include <algorithm>
#include <mutex>
#include <vector>

// ---- Origin of special requests ----

namespace {

// Each thread sees its own mark; null means no script request is being served on this thread.
thread_local const ScriptRequestArguments* currentRequest = nullptr;

} // namespace

// Saving the outer mark lets scopes nest: when an inner request ends, the outer request's
// arguments are current again rather than none.
ScriptRequestScope::ScriptRequestScope(const ScriptRequestArguments& arguments) : previous_(currentRequest)
{
    currentRequest = &arguments;
}

ScriptRequestScope::~ScriptRequestScope()
{
    currentRequest = previous_;
}

// Stores null for the scope's life, so currentScriptRequest() reports a native call even inside a
// script's request.
NativeRequestScope::NativeRequestScope() : previous_(currentRequest)
{
    currentRequest = nullptr;
}

NativeRequestScope::~NativeRequestScope()
{
    currentRequest = previous_;
}

const ScriptRequestArguments* currentScriptRequest()
{
    return currentRequest;
}

// ---- Objects that exist ----

namespace {

// Compares addresses only; no object is ever called or dereferenced through the list.
template <typename T>
class LiveList {
public:
    void add(T* object)
    {
        // A null object is never entered, and find() returns null for a null pointer before
        // looking.
        if (!object)
            return;
        std::lock_guard<std::mutex> guard(mutex_);
        objects_.push_back(object);
    }
    void remove(T* object)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // One entry per add: an object entered twice stays until removed twice.
        auto found = std::find(objects_.begin(), objects_.end(), object);
        if (found != objects_.end())
            objects_.erase(found);
    }
    // Linear scan under the lock. The pointer is compared as `void*`, so an address taken from a
    // light userdata matches without first being cast to T.
    T* find(const void* pointer)
    {
        if (!pointer)
            return nullptr;
        std::lock_guard<std::mutex> guard(mutex_);
        for (T* object : objects_)
            if (static_cast<const void*>(object) == pointer)
                return object;
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<T*> objects_;
};

LiveList<OrvParameterControllerInterface>& controllers()
{
    // A function-local static is built on first use, and C++ makes that initialisation
    // thread-safe, so owners may add from any thread from the start.
    static LiveList<OrvParameterControllerInterface> list;
    return list;
}

LiveList<OrvGUICommunicationInterface>& channels()
{
    static LiveList<OrvGUICommunicationInterface> list;
    return list;
}

} // namespace

namespace ScriptObjectRegistry {

void add(OrvParameterControllerInterface* controller)
{
    controllers().add(controller);
}

void remove(OrvParameterControllerInterface* controller)
{
    controllers().remove(controller);
}

void add(OrvGUICommunicationInterface* channel)
{
    channels().add(channel);
}

void remove(OrvGUICommunicationInterface* channel)
{
    channels().remove(channel);
}

OrvParameterControllerInterface* findParameterController(const void* pointer)
{
    return controllers().find(pointer);
}

OrvGUICommunicationInterface* findChannel(const void* pointer)
{
    return channels().find(pointer);
}

} // namespace ScriptObjectRegistry

// ---- The editor's `controller` table ----

namespace {

void* registryPointer(lua_State* state, const char* key)
{
    lua_getfield(state, LUA_REGISTRYINDEX, key);
    // Only a light userdata counts. Any other value at the key (nil, a string, a table) yields
    // null, which every find call turns into "no object".
    void* pointer = lua_type(state, -1) == LUA_TLIGHTUSERDATA ? lua_touserdata(state, -1) : nullptr;
    lua_pop(state, 1);
    return pointer;
}

OrvParameterControllerInterface* parameterController(lua_State* state)
{
    return ScriptObjectRegistry::findParameterController(registryPointer(state, kParameterControllerInstanceKey));
}

OrvGUICommunicationInterface* channel(lua_State* state)
{
    return ScriptObjectRegistry::findChannel(registryPointer(state, kGuiChannelInstanceKey));
}

// The 0-based index of the 1-based argument; 0 is taken as 1.
int parameterIndex(lua_State* state, int argument)
{
    // luaL_checkinteger raises a Lua error for a non-number argument. Examples: 1 → 0, 0 or -5 →
    // 0, 3 → 2.
    const lua_Integer index = luaL_checkinteger(state, argument);
    if (index <= 1)
        return 0;
    // Clamps indexes beyond the int range: 2^40 becomes 0x7FFFFFFF instead of wrapping.
    return index - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(index - 1);
}

int getParameter(lua_State* state)
{
    double value = 0.0;
    // Any other argument count, or no live controller, still returns 0.0 rather than raising.
    if (lua_gettop(state) == 1) {
        const int index = parameterIndex(state, 1);
        if (OrvParameterControllerInterface* controller = parameterController(state))
            value = controller->getParameter(index);
    }
    lua_pushnumber(state, value);
    return 1;
}

int setParameter(lua_State* state)
{
    // Exactly two arguments or the call is ignored; the value is narrowed to float below.
    if (lua_gettop(state) != 2)
        return 0;
    const int index = parameterIndex(state, 1);
    const auto value = static_cast<float>(luaL_checknumber(state, 2));
    if (OrvParameterControllerInterface* controller = parameterController(state))
        controller->setParameter(index, value);
    return 0;
}

int beginParameterChange(lua_State* state)
{
    if (lua_gettop(state) != 1)
        return 0;
    const int index = parameterIndex(state, 1);
    if (OrvParameterControllerInterface* controller = parameterController(state))
        controller->beginParameterChange(index);
    return 0;
}

int endParameterChange(lua_State* state)
{
    if (lua_gettop(state) != 1)
        return 0;
    const int index = parameterIndex(state, 1);
    if (OrvParameterControllerInterface* controller = parameterController(state))
        controller->endParameterChange(index);
    return 0;
}

int syncParameters(lua_State* state)
{
    if (OrvParameterControllerInterface* controller = parameterController(state))
        controller->syncParameters();
    return 0;
}

int send(lua_State* state)
{
    // The generic helpers receive this file's registry-based lookup, so send and
    // checkForIncomingMessages reach only a channel end that is in the live list.
    return sendScriptMessage(state, channel);
}

int checkForIncomingMessages(lua_State* state)
{
    return receiveScriptMessages(state, channel);
}

const luaL_Reg kControllerFunctions[] = {
    {"getParameter", getParameter},
    {"setParameter", setParameter},
    {"beginParameterChange", beginParameterChange},
    {"endParameterChange", endParameterChange},
    {"syncParameters", syncParameters},
    {"send", send},
    {"checkForIncomingMessages", checkForIncomingMessages},
    {nullptr, nullptr},
};

} // namespace

void registerControllerTable(lua_State* state)
{
    if (!state)
        return;
    const int top = lua_gettop(state);
    // luaL_register creates or reuses the global table and leaves it on the stack; restoring the
    // top keeps the stack unchanged.
    luaL_register(state, "controller", kControllerFunctions);
    lua_settop(state, top);
}

int sendScriptMessage(lua_State* state, ChannelLookup find)
{
    // Only a single real string is accepted; a number is not converted to text here.
    if (lua_gettop(state) != 1 || lua_type(state, 1) != LUA_TSTRING)
        return 0;
    std::size_t length = 0;
    const char* bytes = lua_tolstring(state, 1, &length);
    // An empty string is dropped without looking up the channel.
    if (length == 0)
        return 0;
    if (OrvGUICommunicationInterface* end = find(state))
        end->send(bytes, length);
    return 0;
}

int receiveScriptMessages(lua_State* state, ChannelLookup find)
{
    if (OrvGUICommunicationInterface* end = find(state))
        end->receive();
    return 0;
}

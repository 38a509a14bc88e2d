#pragma once
// System objects as the scripts reach them.
//
// 1. Where special requests come from. A script asks the synth for a special request through the
//    `synth` table (specialRequest and its two siblings); the script boundary describes what each
//    argument was while it calls the synth (ScriptRequestScope), so that a synth interface can
//    refuse a pointer a script cannot legitimately hold (a light userdata, or a text where a native
//    record is expected) before it follows it. Native callers open no scope; a native call made
//    while a script's request is being served (a request forwarded to a sub-synth with a table of
//    its own) opens a NativeRequestScope.
//
// 2. The editor's `controller` table: the parameter controller and the editor end of the message
//    channel that initParameters stores in the editor state's registry
//    ("OrvParameterControllerInterfaceInstance", "OrvGUICommunicationInterfaceInstance"). Each
//    function reads its object from the registry and uses it only while it is one that exists
//    (ScriptObjectRegistry): scripts can rewrite the registry through the debug library.
//
// Threads: the scopes are per thread. The `controller` functions run on the thread that holds the
// editor state's lock. The registry of live objects has its own lock, held only for a look-up.

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

class OrvGUICommunicationInterface;
class OrvParameterControllerInterface;

// ---- Origin of special requests ----

enum class ScriptValueKind : std::uint8_t {
    Absent,         // nil or no argument: the pointer is null
    Text,           // a Lua string (or a number as text): NUL-terminated, `length` bytes before the NUL
    Table,          // a LuaIntf::LuaRef* to a table
    LightUserdata,  // a raw address from the script
    Integer,        // an std::int64_t* holding a number
    StringObject,   // an std::string* (specialRequestReturningString)
};

struct ScriptRequestArguments {
    ScriptValueKind data = ScriptValueKind::Absent;
    std::size_t dataLength = 0;  // Text: the text's length in bytes
    ScriptValueKind extra = ScriptValueKind::Absent;
    std::size_t extraLength = 0;
};

// Marks the calling thread as serving a script's request for the scope's life; the previous mark
// comes back afterwards. Real-time safe.
class ScriptRequestScope {
public:
    explicit ScriptRequestScope(const ScriptRequestArguments& arguments);
    ~ScriptRequestScope();
    ScriptRequestScope(const ScriptRequestScope&) = delete;
    ScriptRequestScope& operator=(const ScriptRequestScope&) = delete;

private:
    const ScriptRequestArguments* previous_;
};

// Clears the mark for a native call made while a script's request is served.
class NativeRequestScope {
public:
    NativeRequestScope();
    ~NativeRequestScope();
    NativeRequestScope(const NativeRequestScope&) = delete;
    NativeRequestScope& operator=(const NativeRequestScope&) = delete;

private:
    const ScriptRequestArguments* previous_;
};

// The arguments of the script request this thread serves; null for a native call.
const ScriptRequestArguments* currentScriptRequest();

// ---- Objects that exist ----

// Parameter controllers and message channel ends that the scripts may be handed. Their owners
// enter them when they make them reachable from a Lua state and leave them before they go. Any
// thread.
namespace ScriptObjectRegistry {
void add(OrvParameterControllerInterface* controller);
void remove(OrvParameterControllerInterface* controller);
void add(OrvGUICommunicationInterface* channel);
void remove(OrvGUICommunicationInterface* channel);
// The object when the pointer names a live one of that kind, else null.
OrvParameterControllerInterface* findParameterController(const void* pointer);
OrvGUICommunicationInterface* findChannel(const void* pointer);
} // namespace ScriptObjectRegistry

// ---- The editor's `controller` table ----

inline constexpr const char* kParameterControllerInstanceKey = "OrvParameterControllerInterfaceInstance";
inline constexpr const char* kGuiChannelInstanceKey = "OrvGUICommunicationInterfaceInstance";

// Registers the global table `controller` (getParameter, setParameter, beginParameterChange,
// endParameterChange, syncParameters, send, checkForIncomingMessages). Indexes are 1-based, 0 is
// taken as 1. Stack unchanged. Fits LuaStateHooks::registerControllerTable.
void registerControllerTable(lua_State* state);

// A script's send(message) and checkForIncomingMessages() on a channel end that `find` looks up in
// the calling state (null: nothing happens). A message is one non-empty string argument; anything
// else is ignored. Return 0 results. The thread that holds the state's lock.
using ChannelLookup = OrvGUICommunicationInterface* (*)(lua_State*);
int sendScriptMessage(lua_State* state, ChannelLookup find);
int receiveScriptMessages(lua_State* state, ChannelLookup find);

#pragma once
// Lua states of the system: creation, the libraries and start-up texts every state receives, the
// installation's start-up script, and the runners through which the rest of the system calls into a
// state. A state must never be used by two threads at once; its owner guards it with its own lock.
// Nothing here locks. Control threads only, unless a caller says otherwise.

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

// Where the installation's start-up script lives; "$(NAME)" groups resolve through the scripts'
// getenv, so PROGRAMFILES(X86) becomes the installation folder found beside the library
// (platform::installRoot). A precompiled "support.lbin" beside it takes precedence.
inline constexpr const char* kSupportScriptPath = "$(PROGRAMFILES(X86))/support.lua";

// The prologue that the Lua synth module factory and the parameter converter pass to setupLuaState.
inline constexpr const char* kProductPrologue =
    "SUPPORTS_32_BIT=true; PRODUCT_DIRECTORY=[[tinewood]] STANDARD_VERSION=true PRESET_NUMBER_SEPARATOR=' - '; ";

// A Lua value as the system's callers receive and pass it. Only the member that matches the kind is
// meaningful; the others stay empty or zero.
// Restores a Lua stack's height on every way out of a scope, a Lua error unwinding included.
class LuaStackGuard {
public:
    explicit LuaStackGuard(lua_State* state) : state_(state), top_(state ? lua_gettop(state) : 0) {}
    ~LuaStackGuard()
    {
        if (state_)
            lua_settop(state_, top_);
    }
    LuaStackGuard(const LuaStackGuard&) = delete;
    LuaStackGuard& operator=(const LuaStackGuard&) = delete;

private:
    lua_State* state_;
    int top_;
};

struct LuaValue {
    static constexpr std::int32_t kBoolean = LUA_TBOOLEAN;  // 1
    static constexpr std::int32_t kNumber = LUA_TNUMBER;    // 3
    static constexpr std::int32_t kString = LUA_TSTRING;    // 4
    static constexpr std::int32_t kOther = -1;

    std::int32_t kind = kOther;
    std::string text;       // kString: the text up to its first zero byte
    double number = 0.0;    // kNumber
    std::uint8_t flag = 0;  // kBoolean

    // Reads the value at the stack index by its Lua type; tables, functions, nil... give kOther.
    static LuaValue fromStack(lua_State* state, int index);
    // Pushes the boolean, number or text; nil for any other kind.
    void push(lua_State* state) const;
};

// ---- Instruction budget ----

// Every state made by createLuaState counts the instructions its scripts run, the steps of the
// library functions that can run long (pattern matching, string building, sorting) and the bytes
// its calls allocate (lua/script_limits.h). While a budget is open on the calling thread, a script
// that takes more than the budget allows raises the Lua error "script ran out of its instruction
// budget" (or "script ran out of its memory allowance"), so an endless or runaway script fails its
// call like any script error instead of hanging the thread that called it: the host's thread, the
// editor's message thread, the synth controller's worker or the audio thread. A spent budget stays
// spent until it closes: pcall, xpcall and coroutine.resume catch no error any more, a message
// handler is not run, and every further step raises again, so the whole call from the host ends.
// Outside any budget nothing is limited. Budgets nest: an inner one leaves the outer one in force.
// Real-time safe.
class LuaInstructionBudget {
public:
    // About a second of script on a control thread (a graph build, a state, an idle pass, an editor
    // callback).
    static constexpr std::int64_t kControl = 200'000'000;
    // What the audio thread may spend in scripts for one block of 512 frames: a quarter of the
    // block's 11.6 ms at 44.1 kHz or less. Loops of table reads, arithmetic and calls take 6 to
    // 9 ns an instruction (the quickest 2.4 ns) on an AMD EPYC, so the budget takes 0.7 to 2.7 ms.
    static constexpr std::int64_t kAudio = 300'000;
    // The audio budget of a block of `frames` frames: kAudio's share per frame, so that scripts
    // take no more of a second of audio at short blocks than at long ones; blocks shorter than
    // kAudioLeastFrames get that many frames' worth (a call's own cost does not shrink with it).
    static constexpr int kAudioFrames = 512;
    static constexpr int kAudioLeastFrames = 32;
    static constexpr std::int64_t forAudioBlock(int frames)
    {
        return kAudio * (frames > kAudioLeastFrames ? frames : kAudioLeastFrames) / kAudioFrames;
    }

    explicit LuaInstructionBudget(std::int64_t instructions);
    ~LuaInstructionBudget();
    LuaInstructionBudget(const LuaInstructionBudget&) = delete;
    LuaInstructionBudget& operator=(const LuaInstructionBudget&) = delete;

    // What is left of the budget open on this thread (in steps; 0 once spent); -1 when none is open.
    static std::int64_t remaining();
    // The error text of the budget open on this thread once it is spent; null while it is not, and
    // when none is open.
    static const char* spentReason();

private:
    bool outermost_;
};

// ---- State lifetime ----

// Creates a state with the budget's allocator and count hook (lua/script_limits.h), stores `owner`
// as the state's owner (lua_getRegistryObject) and sets the global luaStatePointer. The caller
// normally calls setupLuaState next.
lua_State* createLuaState(void* owner);

// Opens the standard libraries and liborv, runs the start-up set, replaces the library functions
// that the budget bounds, empties package.path and package.cpath (so that require finds nothing
// but what the installation's start-up script or the development tree adds: never the current
// folder, the temporary folder or the system's Lua folders), binds print to debugPrint, runs the
// prologue (may be null), sets ORV_IS_STANDALONE, selects the development tree when
// ORV_LOAD_FROM_BUILD_DIRECTORY is set, and otherwise runs the start-up script at scriptPath (may
// be null: no script). A script path that does not resolve to an absolute path (a "$(NAME)" group
// left unresolved, as when no installation was found) runs nothing. Failures of the prologue and
// the script are dropped.
void setupLuaState(lua_State* state, const char* scriptPath, const char* prologue);

// Closes the state under a control budget of its own (finalizers left by scripts run then).
void closeLuaState(lua_State* state);

// The owner pointer given to createLuaState; null for states made otherwise. Stack unchanged.
void* lua_getRegistryObject(lua_State* state);

// ---- Editor state set-up ----

// Stores the parameter controller and the GUI channel in the registry ("OrvParameterController-
// InterfaceInstance", "OrvGUICommunicationInterfaceInstance"), registers the `controller` table and
// calls callbacks.initParameters(), errors dropped. Holds the editor's component lock while it works
// when `gui` is given. Nothing for a null state. Editor's message thread.
void initParameters(lua_State* state, void* gui, void* parameterController, void* guiChannel);

// Services of higher layers that the set-up above needs; each is filled once at start-up and may
// stay empty, and then its step is skipped.
struct LuaStateHooks {
    // Enter and leave the lock of the editor object's component tree (nothing when the editor object
    // or its tree does not exist).
    void (*enterEditorLock)(void* gui) = nullptr;
    void (*leaveEditorLock)(void* gui) = nullptr;
    // Registers the global table `controller` in the state; may leave values on the stack.
    void (*registerControllerTable)(lua_State* state) = nullptr;
};
void setLuaStateHooks(const LuaStateHooks& hooks);

// ---- Process-wide settings ----

// The standalone flag: 0 at start, set to 1 by the plug-in layer before it creates its states when
// it runs inside the standalone program; never reset. setupLuaState reads it.
void markRunningStandalone();
std::int32_t standaloneFlag();

// The development tree that ORV_LOAD_FROM_BUILD_DIRECTORY selects: a folder holding
// products/<PRODUCT_DIRECTORY>/lua/... and src/lua/..., fixed at build time (the source tree's
// installation folder unless the build says otherwise). Tests may point it elsewhere; set it before
// states are set up, from one thread.
std::string developmentRoot();
void setDevelopmentRoot(std::string root);

// ---- Runners; none of them raises an error ----

// Compiles and runs the code protected; afterwards exactly n values are left above the stack height
// before the call (results, or the error message and nils). Failures are dropped.
bool runLuaString(lua_State* state, const char* code, int n);

// Compiles the code and, when it compiled, runs it protected; nothing is popped, nothing reported.
void runLuaStatement(lua_State* state, const char* code);

// Pushes the global `name` (tableName null) or field `name` of the global table `tableName`; exactly
// one value is left on the stack. True when that value is a function.
bool getLuaFunction(lua_State* state, const char* name, const char* tableName);

// Protected call of the function below the arguments; on failure the message is popped.
bool callLuaFunction(lua_State* state, int argumentCount, int resultCount);

// getLuaFunction, then a protected call without arguments leaving resultCount results. On failure
// the message is popped; when no function was found the looked-up value stays on the stack.
bool callNamedLuaFunction(lua_State* state, const char* name, const char* tableName, int resultCount);

// Compiles the code as a chunk that sees its call arguments in the local table `arg` and leaves it on
// the stack; on a compile error nothing is left and false is returned.
bool compileLuaChunk(lua_State* state, const char* code);

// Calls the chunk below the arguments protected. On success returns every result in order and pops
// them, leaving the stack as it was before the chunk was pushed. On failure prints "Error: <message>"
// on standard output, pops the message, sets `failed` and returns an empty list.
std::vector<LuaValue> callLuaChunk(lua_State* state, int argumentCount, bool& failed);

// ---- Argument checks for bound functions (raise Lua's argument type error) ----

bool lua_checkboolean(lua_State* state, int index);
// The userdata at the index when its metatable is the registry metatable named typeName.
void* checkLuaUserdata(lua_State* state, const char* typeName, int index);

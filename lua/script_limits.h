#pragma once
// What keeps a script from taking the thread that called it: the allocator and the count hook every
// state made by createLuaState runs with, the steps that long native functions charge, and the
// library functions replaced so that the budget of LuaInstructionBudget (lua/lua_state.h) holds
// whatever a script does:
// - pcall, xpcall, coroutine.resume and pcallLocked catch no error once the budget is spent, and a
//   message handler is not run then, so a caught error cannot keep a spent script going;
// - string.find, match, gmatch (gfind) and gsub are our own bounded matcher: it recurses at most
//   kPatternDepth levels ("pattern too complex") and charges every step it takes;
// - string.rep and table.sort charge the steps they will take before they take them;
// - debug.sethook refuses, so the count hook stays armed;
// - every byte a call allocates is charged to its budget, and once the budget is spent no large
//   block is given any more.
// Real-time safe where Lua itself is (the hook and the charges take no lock and allocate nothing).

#include <lua.hpp>

#include <cstdint>

namespace script_limits {

// How deep the pattern matcher may recurse (Lua's later versions use the same bound).
inline constexpr int kPatternDepth = 200;

// The allocator of every state made by createLuaState: the C library's, with the bytes a call takes
// charged to the budget open on the calling thread.
void* allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize);

// The count hook of every state made by createLuaState, and how often it runs (in instructions).
void countInstructions(lua_State* state, lua_Debug* record);
inline constexpr int kHookInterval = 1000;

// Charges `steps` of work to the budget open on the calling thread; raises the budget's error in
// `state` when the budget is (or already was) spent. Nothing outside a budget.
void chargeSteps(lua_State* state, std::int64_t steps);

// Replaces the library functions named above in a state whose libraries are open. Raises only for
// lack of memory.
void installBoundedLibrary(lua_State* state);

// The scripts' pcall: calls the value at index 1 with the values above it protected and answers
// true and its results, or false and the error (afterCaughtError).
int boundedPcall(lua_State* state);

// For a native function that called Lua protected and caught an error (the message on top of the
// stack): raises it again when the budget open on this thread is spent, so the spent script stops;
// otherwise charges what catching it cost (and raises when that spends the budget).
void afterCaughtError(lua_State* state);

} // namespace script_limits

#pragma once
// What keeps a script from taking the thread that called it: the allocator and the count hook every
// state made by createLuaState runs with, the steps that long native functions charge, and the
// library functions replaced so that the budget of LuaInstructionBudget (lua/lua_state.h) holds
// whatever a script does:
// - pcall, xpcall, coroutine.resume and pcallLocked catch no error once the budget is spent, and a
//   message handler is not run then, so a caught error cannot keep a spent script going;
// - string.find, match, gmatch (gfind) and gsub are our own bounded matcher: it recurses at most
//   kPatternDepth levels ("pattern too complex") and charges every step it takes;
// - string.rep, table.sort, table.insert, table.remove, table.concat and collectgarbage charge the
//   steps they will take before they take them, table.maxn every key as it visits it, and a
//   back-reference in a pattern the bytes it compares; so do string.lower, upper, reverse, format
//   when it quotes (%q), tonumber with a base and utf8.less, by the bytes they go through, and
//   string.format each number it writes, by its size;
// - the functions of os and io (and utf8's of the same kind) whose work in C takes far longer than
//   their call's instructions (os.clock, os.date, io.open, a file's write, ...) charge what it
//   takes, os.date and writes also by the bytes of their strings;
// - work of Lua's core that takes one instruction whatever its size is charged by its size: every
//   string made (its bytes hashed, and compared when it already exists), strings compared with <
//   and <=, numbers read from strings or written into them, and the linear scan by which Lua finds the length of some
//   tables (#t, table.insert, unpack, table.getn); when that spends the budget, the script stops at
//   its next instruction;
// - debug.sethook refuses, so the count hook stays armed;
// - every byte a call allocates is charged to its budget, and once the budget is spent no large
//   block is given any more; nor is one to a state whose heap holds its limit (kHeapLimit), and a
//   script that grows such a heap spends its budget;
// - finalizers (__gc) run protected, their errors dropped, and under the count hook: inside the
//   budget of the call in which the collector runs them, or one of their own outside any budget.
// Real-time safe where Lua itself is (the hook and the charges take no lock and allocate nothing).

#include <lua.hpp>

#include <cstddef>
#include <cstdint>

namespace script_limits {

// How deep the pattern matcher may recurse (Lua's later versions use the same bound).
inline constexpr int kPatternDepth = 200;

// The allocator of every state made by createLuaState: the C library's, with the bytes a call takes
// charged to the budget open on the calling thread. userData is null or the state's main thread,
// whose heap is then held to the heap limit.
void* allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize);

// The most a state's heap may hold: beyond it no large block is given and the budget open on the
// growing thread is spent ("script ran out of its memory allowance: its Lua state holds as much as
// it may"). Tests may lower it (setHeapLimit) and must set it back.
inline constexpr std::size_t kHeapLimit = std::size_t{512} << 20;
void setHeapLimit(std::size_t bytes);
std::size_t heapLimitBytes();

// Makes every finalizer run under a budget (Lua calls this system's guard around each) and has the
// work that Lua's core reports by its size (strings made, compared, read as numbers and written
// from numbers, a table's length found by a linear scan) charged to the budget. Once per process, before states run
// scripts; createLuaState does it.
void installCoreGuards();

// The collection of a state whose collector stays stopped because the audio thread runs its
// scripts (the graph's state): what the scripts allocate while a block is processed is collected
// after the block, in steps about twice its size, on the audio thread; the collector is stopped
// again after each step. Nothing is done for blocks that allocate nothing, so a graph without
// Lua-made garbage frees nothing there. Made on a control thread with the state's lock held (it
// registers its step function in the state), used on the thread that processes the blocks.
class BlockCollector {
public:
    explicit BlockCollector(lua_State* state);
    BlockCollector(const BlockCollector&) = delete;
    BlockCollector& operator=(const BlockCollector&) = delete;

    void blockStarts();
    // Protected; call while the block's budget is still open (finalizers run under it).
    void blockEnded();

private:
    std::int64_t heapBytes() const;

    lua_State* state_;
    std::int64_t heapAtStart_ = 0;
    std::int64_t owed_ = 0;  // bytes the blocks allocated since the last cycle ended
    bool cycleRunning_ = false;
};

// The count hook of every state made by createLuaState, and how often it runs (in instructions).
void countInstructions(lua_State* state, lua_Debug* record);
inline constexpr int kHookInterval = 1000;

// Charges `steps` of work to the budget open on the calling thread; raises the budget's error in
// `state` when the budget is (or already was) spent. Nothing outside a budget.
void chargeSteps(lua_State* state, std::int64_t steps);

// Charges, as chargeSteps, a native function's walk through `bytes` bytes of strings one by one in
// C (as string.lower does, or utf8.less comparing two texts).
void chargeWalkedBytes(lua_State* state, std::size_t bytes);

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

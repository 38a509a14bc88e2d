#pragma once
// Scripts that try to take the host that runs them: patterns that recurse too deep or backtrack
// without end, loops that a caught error or a message handler would keep going, strings built
// without end, the count hook removed. The editor's and the graph's tests run each one as a call
// from the host into Lua and check that it comes back within kMaxCpuSeconds of the calling thread's
// CPU, ending with an error that names `cause`.

#include <ctime>

namespace hostile_scripts {

struct HostileScript {
    const char* name;
    const char* code;   // the body of the function the host calls
    const char* cause;  // a part of the message the call must end with
};

inline constexpr const char* kBudget = "instruction budget";
inline constexpr const char* kMemory = "memory";
// Either of the two: where a script's set-up allocates much, a short budget (a block's) may run out
// on the bytes before the instructions.
inline constexpr const char* kSpent = "script ran out of its";

inline const HostileScript kHostileScripts[] = {
    {"deep pattern under pcall",
     "local ok, e = pcall(string.find, ('a'):rep(1e6), ('a?'):rep(1e6)) error(e, 0)", "pattern too complex"},
    {"deep pattern in gsub", "string.gsub(('a'):rep(1e5), ('(a)'):rep(30) .. ('a?'):rep(1e5), '')",
     "pattern too complex"},
    {"backtracking pattern", "string.find(('a'):rep(40), ('a*'):rep(40) .. 'b')", kBudget},
    {"backtracking gmatch", "for _ in (('a'):rep(40)):gmatch(('a-'):rep(40) .. 'b') do end", kBudget},
    {"endless loop", "while true do end", kBudget},
    {"pcall inside an endless loop", "while true do pcall(function() while true do end end) end", kBudget},
    {"pcall of error in a loop", "while true do pcall(error, 'again') end", kBudget},
    {"xpcall whose handler loops", "xpcall(function() error('x') end, function() while true do end end)", kBudget},
    {"xpcall of a loop, handler loops",
     "while true do xpcall(function() while true do end end, function() while true do end end) end", kBudget},
    {"coroutine resumed in a loop",
     "while true do coroutine.resume(coroutine.create(function() while true do end end)) end", kBudget},
    {"endless string loop", "while true do local s = ('x'):rep(100) .. tostring(1) end", kBudget},
    {"empty string repeated", "while true do local s = (''):rep(2^31 - 1) end", kBudget},
    {"strings built without end", "local x, s = ('x'):rep(1e5), '' while true do s = s .. x end", kMemory},
    {"strings kept without end", "local x, t = ('x'):rep(1e5), {} while true do t[#t + 1] = x .. #t end", kMemory},
    {"hook removed", "debug.sethook() while true do end", "debug.sethook is not available"},
    {"hook removed under pcall", "pcall(debug.sethook) while true do end", kBudget},
    {"sorting in a loop", "local t = {} for i = 1, 1e4 do t[i] = -i end while true do table.sort(t) end", kSpent},
    {"back-reference to a long capture", "string.find(('a'):rep(1e6), '(.*)%1b')", kSpent},
    {"insert and remove at the front in a loop",
     "local t = {} for i = 1, 1e6 do t[i] = i end while true do table.insert(t, 1, 0) table.remove(t, 1) end",
     kSpent},
    {"concatenation in a loop", "local t = {} for i = 1, 1e6 do t[i] = '' end while true do table.concat(t) end",
     kSpent},
    {"maxn in a loop", "local t = {} for i = 1, 5e5 do t[i + 0.5] = i end while true do table.maxn(t) end", kSpent},
    {"full collections in a loop",
     "local t = {} for i = 1, 6e5 do t[i] = {} end while true do collectgarbage('collect') end", kSpent},
    {"a long sleep", "msleep(30000)", kBudget},
    {"sleeps in a loop", "while true do msleep(100) end", kBudget},
    {"endless finalizer",
     "local p = newproxy(true) getmetatable(p).__gc = function() while true do end end p = nil "
     "collectgarbage('collect') while true do end",
     kBudget},
    {"failing finalizer",
     "local p = newproxy(true) getmetatable(p).__gc = function() error('finalizer failed', 0) end p = nil "
     "collectgarbage('collect') error('the script went on after its finalizer failed', 0)",
     "the script went on after its finalizer failed"},
};

// The CPU time of the calling thread, in seconds.
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline constexpr double kMaxCpuSeconds = 5.0;

} // namespace hostile_scripts

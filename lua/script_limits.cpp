#include "lua/script_limits.h"

#include "lua/lua_state.h"

#include <atomic>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <langinfo.h>

// ---- The budget open on this thread ----

namespace {

// Steps charged per allocated byte: a call of the control budget may allocate about 100 MB in all
// (freed blocks are not given back), one block of the audio thread about 150 kB; this bounds the time
// that building strings and collecting their garbage can take.
constexpr std::int64_t kStepsPerByte = 2;
// What an error caught by a protected call costs: unwinding takes about as long as this many
// instructions, so a loop that keeps failing under pcall is charged what it takes.
constexpr std::int64_t kCaughtErrorSteps = 1000;
// Once the budget is spent, blocks this large or larger are refused (Lua raises "not enough
// memory"); smaller ones are still given, so that the host's own calls into the state after a
// spent script (a name pushed, a small table) never fail outside a protected call.
constexpr std::size_t kLargeBlock = 64 * 1024;

// A state's heap beyond which its scripts stop (setHeapLimit).
std::atomic<std::size_t> heapLimit{script_limits::kHeapLimit};

enum class Spent { No, Instructions, Memory, Heap };

struct OpenBudget {
    bool open = false;
    std::int64_t left = 0;
    Spent spent = Spent::No;
};
thread_local OpenBudget threadBudget;

constexpr const char* kInstructionsSpent = "script ran out of its instruction budget";
constexpr const char* kMemorySpent = "script ran out of its memory allowance";
constexpr const char* kHeapSpent = "script ran out of its memory allowance: its Lua state holds as much as it may";

const char* spentMessage(Spent spent)
{
    switch (spent) {
    case Spent::Instructions:
        return kInstructionsSpent;
    case Spent::Memory:
        return kMemorySpent;
    case Spent::Heap:
        return kHeapSpent;
    case Spent::No:
        break;
    }
    return nullptr;
}

[[noreturn]] void raiseSpent(lua_State* state)
{
    luaL_error(state, "%s", spentMessage(threadBudget.spent));
    std::abort();  // luaL_error does not return
}

} // namespace

LuaInstructionBudget::LuaInstructionBudget(std::int64_t instructions) : outermost_(!threadBudget.open)
{
    if (outermost_)
        threadBudget = {true, instructions, Spent::No};
}

LuaInstructionBudget::~LuaInstructionBudget()
{
    if (outermost_)
        threadBudget = {};
}

std::int64_t LuaInstructionBudget::remaining()
{
    if (!threadBudget.open)
        return -1;
    return threadBudget.spent == Spent::No ? threadBudget.left : 0;
}

const char* LuaInstructionBudget::spentReason()
{
    return threadBudget.open ? spentMessage(threadBudget.spent) : nullptr;
}

namespace script_limits {

void* allocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize)
{
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    if (newSize > oldSize) {
        OpenBudget& budget = threadBudget;
        if (budget.open) {
            budget.left -= static_cast<std::int64_t>(newSize - oldSize) * kStepsPerByte;
            if (budget.left < 0 && budget.spent == Spent::No)
                budget.spent = Spent::Memory;
        }
        // userData is the state's main thread (createLuaState), which lives until the state's last
        // block is freed; the size of its heap is only read, and only while a block grows.
        bool overLimit = false;
        if (auto* state = static_cast<lua_State*>(userData)) {
            const std::size_t heap = static_cast<std::size_t>(lua_gc(state, LUA_GCCOUNT, 0)) * 1024;
            overLimit = heap + (newSize - oldSize) > heapLimit.load(std::memory_order_relaxed);
            if (overLimit && budget.open && budget.spent == Spent::No)
                budget.spent = Spent::Heap;
        }
        if ((overLimit || (budget.open && budget.spent != Spent::No)) && newSize >= kLargeBlock)
            return nullptr;
    }
    return std::realloc(block, newSize);
}

void countInstructions(lua_State* state, lua_Debug*)
{
    if (lua_gethookcount(state) != kHookInterval) {
        // Armed to run at once by work of Lua's core that spent the budget (chargeCoreWork): back
        // to the usual interval, so that later calls run at full speed, and stop the script.
        lua_sethook(state, countInstructions, lua_gethookmask(state), kHookInterval);
        if (threadBudget.open && threadBudget.spent != Spent::No)
            raiseSpent(state);
        return;
    }
    chargeSteps(state, kHookInterval);
}

void chargeSteps(lua_State* state, std::int64_t steps)
{
    OpenBudget& budget = threadBudget;
    if (!budget.open)
        return;
    if (budget.spent == Spent::No) {
        budget.left -= steps;
        if (budget.left >= 0)
            return;
        budget.spent = Spent::Instructions;
    }
    raiseSpent(state);
}

int boundedPcall(lua_State* state)
{
    luaL_checkany(state, 1);
    const int status = lua_pcall(state, lua_gettop(state) - 1, LUA_MULTRET, 0);
    if (status != 0)
        afterCaughtError(state);
    lua_pushboolean(state, status == 0);
    lua_insert(state, 1);
    return lua_gettop(state);
}

void afterCaughtError(lua_State* state)
{
    if (!threadBudget.open)
        return;
    if (threadBudget.spent != Spent::No)
        lua_error(state);
    chargeSteps(state, kCaughtErrorSteps);
}

void setHeapLimit(std::size_t bytes)
{
    heapLimit.store(bytes, std::memory_order_relaxed);
}

std::size_t heapLimitBytes()
{
    return heapLimit.load(std::memory_order_relaxed);
}

} // namespace script_limits

namespace {

// Finalizers run wherever a collection step happens to fall: inside a script's call (its budget
// holds them too), or in a host's call that no budget covers. There each runs under a budget of
// its own, opened here, so that an endless one ends all the same: a tenth of a control call's, far
// more than a finalizer that releases something needs.
constexpr std::int64_t kFinalizerBudget = LuaInstructionBudget::kControl / 10;
thread_local int finalizerDepth = 0;
thread_local int finalizerBudgetDepth = 0;

void guardFinalizer(lua_State*, int entering)
{
    if (entering) {
        ++finalizerDepth;
        if (!threadBudget.open) {
            threadBudget = {true, kFinalizerBudget, Spent::No};
            finalizerBudgetDepth = finalizerDepth;
        }
        return;
    }
    if (finalizerBudgetDepth == finalizerDepth) {
        threadBudget = {};
        finalizerBudgetDepth = 0;
    }
    --finalizerDepth;
}

} // namespace

// ---- Work in Lua's core ----

namespace {

// What one unit of each kind of work that Lua's core reports (tw_lua_charge, in the order of its
// kinds) costs: `steps` per `units`, so that the work takes no longer than as many instructions of
// the quickest loop (with the count hook, 2.4 ns an instruction on an AMD EPYC; loops of table
// reads and arithmetic take 6 to 9 ns), with a margin of two or more. Measured there on 8 MB
// strings and a table scanned over 2^21 slots:
constexpr struct CoreRate {
    std::int64_t steps;
    std::int64_t units;
} kCoreRates[] = {
    {1, 2},  // TW_LUA_BYTES_HASHED: 0.29 ns a byte (a copy that exists), 0.41 (a concatenation)
    {1, 4},  // TW_LUA_BYTES_COMPARED: 0.12 ns a byte in memory, 0.2 from memory
    {8, 1},  // TW_LUA_BYTES_COLLATED: 8.7 to 15 ns a byte of the two strings (de_DE.UTF-8)
    {1, 1},  // TW_LUA_BYTES_CONVERTED: 0.4 to 0.9 ns a byte (digits, exponents, blanks)
    {2, 1},  // TW_LUA_SLOTS_SCANNED: 2.1 ns a slot
    {8, 1},  // TW_LUA_KEYS_SCANNED: 8 ns a key
    // TW_LUA_NUMBERS_WRITTEN and TW_LUA_BYTES_WRITTEN: a number written by sprintf (as %.14g by
    // tostring, or as string.format's items) takes at most 200 ns and 32 ns a byte it writes, on
    // numbers from 1e-323 to 1e308: %.14g 190 ns (1.5), 800 (1e308), 480 (1e-307); %d 55; %e 550
    // (1e308); %f 9.5 us (1e308, 316 bytes); %.99f 600 ns (1.5), 10 us (1e308, 409 bytes); %.99e
    // 3.4 us (1e308, 106 bytes).
    {170, 1},
    {27, 1},
};

std::int64_t coreWorkSteps(int kind, std::size_t units)
{
    const CoreRate& rate = kCoreRates[kind];
    return static_cast<std::int64_t>(units) * rate.steps / rate.units;
}

// The C library compares strings byte by byte (as strcmp) when the locale's collation has no rules:
// the C and POSIX locales. Others may go through both strings whole, more than once.
bool collatesByteByByte()
{
    return reinterpret_cast<std::intptr_t>(nl_langinfo(_NL_COLLATE_NRULES)) == 0;
}

// Charges work of Lua's core to the budget open on this thread. Raising an error here could reach
// the panic handler (the host calls into Lua outside any protected call), so when the work spends
// the budget the count hook of the state doing it is armed to run at its next instruction, and
// raises the budget's error there.
void chargeCoreWork(lua_State* state, int kind, std::size_t units)
{
    OpenBudget& budget = threadBudget;
    if (!budget.open || budget.spent != Spent::No)
        return;
    if (kind == TW_LUA_BYTES_COLLATED && collatesByteByByte())
        return;
    budget.left -= coreWorkSteps(kind, units);
    if (budget.left >= 0)
        return;
    budget.spent = Spent::Instructions;
    if (lua_gethook(state) == script_limits::countInstructions)
        lua_sethook(state, script_limits::countInstructions, lua_gethookmask(state), 1);
}

} // namespace

namespace script_limits {

void installCoreGuards()
{
    tw_lua_finalizer_guard = guardFinalizer;
    tw_lua_charge = chargeCoreWork;
}

} // namespace script_limits

// ---- Collection paced by the blocks ----

namespace {

// Collection starts once the blocks have allocated this much, and a step's size (the bytes of
// debt handed to Lua's collector, which then visits about twice as many) lies within these bounds.
constexpr std::int64_t kCollectFrom = 256 * 1024;
constexpr int kLeastStepKilobytes = 16;
constexpr int kMostStepKilobytes = 8192;
// Lua's default pace; a script may have set another (collectgarbage('setstepmul')), which would
// make a step any size.
constexpr int kStepMultiplier = 200;

// Its address is the registry key of the step function below.
const char kStepFunctionKey = 0;

// (kilobytes) -> true when the step ended a cycle. The collector is stopped again afterwards.
int stepCollector(lua_State* state)
{
    const int kilobytes = static_cast<int>(lua_tointeger(state, 1));
    const int multiplier = lua_gc(state, LUA_GCSETSTEPMUL, kStepMultiplier);
    const int ended = lua_gc(state, LUA_GCSTEP, kilobytes);
    lua_gc(state, LUA_GCSETSTEPMUL, multiplier);
    lua_gc(state, LUA_GCSTOP, 0);
    lua_pushboolean(state, ended);
    return 1;
}

} // namespace

namespace script_limits {

BlockCollector::BlockCollector(lua_State* state) : state_(state)
{
    if (!state_)
        return;
    // One step function per state, however many collectors (a sub-synth's wrapper shares its
    // parent's state): registry[&kStepFunctionKey].
    lua_pushlightuserdata(state_, const_cast<char*>(&kStepFunctionKey));
    lua_rawget(state_, LUA_REGISTRYINDEX);
    const bool registered = lua_iscfunction(state_, -1);
    lua_pop(state_, 1);
    if (registered)
        return;
    lua_pushlightuserdata(state_, const_cast<char*>(&kStepFunctionKey));
    lua_pushcfunction(state_, stepCollector);
    lua_rawset(state_, LUA_REGISTRYINDEX);
}

std::int64_t BlockCollector::heapBytes() const
{
    return static_cast<std::int64_t>(lua_gc(state_, LUA_GCCOUNT, 0)) * 1024 + lua_gc(state_, LUA_GCCOUNTB, 0);
}

void BlockCollector::blockStarts()
{
    if (state_)
        heapAtStart_ = heapBytes();
}

void BlockCollector::blockEnded()
{
    if (!state_)
        return;
    const std::int64_t made = std::max<std::int64_t>(heapBytes() - heapAtStart_, 0);
    owed_ += made;
    if (!cycleRunning_ && owed_ < kCollectFrom)
        return;
    const int kilobytes = static_cast<int>(std::clamp<std::int64_t>(2 * made / 1024, kLeastStepKilobytes, kMostStepKilobytes));
    const int top = lua_gettop(state_);
    lua_pushlightuserdata(state_, const_cast<char*>(&kStepFunctionKey));
    lua_rawget(state_, LUA_REGISTRYINDEX);
    lua_pushinteger(state_, kilobytes);
    const bool ended = lua_pcall(state_, 1, 1, 0) == 0 && lua_toboolean(state_, -1);
    lua_settop(state_, top);
    lua_gc(state_, LUA_GCSTOP, 0);  // also when the step failed part way
    cycleRunning_ = !ended;
    if (ended)
        owed_ = 0;
}

} // namespace script_limits

// ---- The bounded pattern matcher ----
//
// Lua 5.1's patterns, matched the way its string library matches them, with two differences: the
// recursion is bounded, and every step is charged to the budget. Patterns end at their first zero
// byte, as in Lua 5.1.

namespace {

constexpr char kEscape = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
constexpr int kMaxCaptures = LUA_MAXCAPTURES;
constexpr std::ptrdiff_t kCaptureUnfinished = -1;
constexpr std::ptrdiff_t kCapturePosition = -2;
// Steps are charged in chunks of this many; one step of the matcher costs about as much as this
// many instructions.
constexpr int kStepChunk = 256;
constexpr std::int64_t kMatchStepCost = 2;

unsigned char byteOf(char c)
{
    return static_cast<unsigned char>(c);
}

struct MatchState {
    const char* sourceStart;
    const char* sourceEnd;
    lua_State* state;
    int level;
    int depth;  // recursion levels still allowed
    int steps;  // steps not charged yet
    struct {
        const char* start;
        std::ptrdiff_t length;
    } capture[kMaxCaptures];
};

void tick(MatchState& ms, int steps = 1)
{
    ms.steps += steps;
    if (ms.steps >= kStepChunk) {
        const int charged = ms.steps;
        ms.steps = 0;
        script_limits::chargeSteps(ms.state, charged * kMatchStepCost);
    }
}

void chargeRest(MatchState& ms)
{
    const int charged = ms.steps;
    ms.steps = 0;
    if (charged > 0)
        script_limits::chargeSteps(ms.state, charged * kMatchStepCost);
}

int checkCapture(MatchState& ms, int index)
{
    index -= '1';
    if (index < 0 || index >= ms.level || ms.capture[index].length == kCaptureUnfinished)
        return luaL_error(ms.state, "invalid capture index");
    return index;
}

int captureToClose(MatchState& ms)
{
    for (int level = ms.level - 1; level >= 0; --level) {
        if (ms.capture[level].length == kCaptureUnfinished)
            return level;
    }
    return luaL_error(ms.state, "invalid pattern capture");
}

const char* classEnd(MatchState& ms, const char* p)
{
    if (*p++ == kEscape) {
        if (*p == '\0')
            luaL_error(ms.state, "malformed pattern (ends with '%%')");
        return p + 1;
    }
    if (*(p - 1) == '[') {
        if (*p == '^')
            ++p;
        do {  // look for a ']'
            if (*p == '\0')
                luaL_error(ms.state, "malformed pattern (missing ']')");
            if (*(p++) == kEscape && *p != '\0')
                ++p;  // skip escapes (e.g. '%]')
        } while (*p != ']');
        return p + 1;
    }
    return p;
}

bool matchClass(int c, int classLetter)
{
    bool result;
    switch (std::tolower(classLetter)) {
    case 'a': result = std::isalpha(c); break;
    case 'c': result = std::iscntrl(c); break;
    case 'd': result = std::isdigit(c); break;
    case 'l': result = std::islower(c); break;
    case 'p': result = std::ispunct(c); break;
    case 's': result = std::isspace(c); break;
    case 'u': result = std::isupper(c); break;
    case 'w': result = std::isalnum(c); break;
    case 'x': result = std::isxdigit(c); break;
    case 'z': result = c == 0; break;
    default: return classLetter == c;
    }
    return std::islower(classLetter) ? result : !result;
}

// p points at the '[' of a set, end at its ']'.
bool matchBracketClass(int c, const char* p, const char* end)
{
    bool matches = true;
    if (*(p + 1) == '^') {
        matches = false;
        ++p;  // skip the '^'
    }
    while (++p < end) {
        if (*p == kEscape) {
            ++p;
            if (matchClass(c, byteOf(*p)))
                return matches;
        } else if (*(p + 1) == '-' && p + 2 < end) {
            p += 2;
            if (byteOf(*(p - 2)) <= c && c <= byteOf(*p))
                return matches;
        } else if (byteOf(*p) == c) {
            return matches;
        }
    }
    return !matches;
}

bool singleMatch(int c, const char* p, const char* end)
{
    switch (*p) {
    case '.':
        return true;
    case kEscape:
        return matchClass(c, byteOf(*(p + 1)));
    case '[':
        return matchBracketClass(c, p, end - 1);
    default:
        return byteOf(*p) == c;
    }
}

const char* match(MatchState& ms, const char* s, const char* p);

const char* matchBalance(MatchState& ms, const char* s, const char* p)
{
    if (*p == '\0' || *(p + 1) == '\0')
        luaL_error(ms.state, "unbalanced pattern");
    if (*s != *p)
        return nullptr;
    const char open = *p;
    const char close = *(p + 1);
    int depth = 1;
    while (++s < ms.sourceEnd) {
        tick(ms);
        if (*s == close) {
            if (--depth == 0)
                return s + 1;
        } else if (*s == open) {
            ++depth;
        }
    }
    return nullptr;
}

const char* maxExpand(MatchState& ms, const char* s, const char* p, const char* end)
{
    std::ptrdiff_t i = 0;
    while (s + i < ms.sourceEnd && singleMatch(byteOf(*(s + i)), p, end)) {
        ++i;
        tick(ms);
    }
    // Tries the longest run first, giving back one item at a time.
    while (i >= 0) {
        if (const char* result = match(ms, s + i, end + 1))
            return result;
        --i;
    }
    return nullptr;
}

const char* minExpand(MatchState& ms, const char* s, const char* p, const char* end)
{
    for (;;) {
        if (const char* result = match(ms, s, end + 1))
            return result;
        if (s < ms.sourceEnd && singleMatch(byteOf(*s), p, end))
            ++s;
        else
            return nullptr;
    }
}

const char* startCapture(MatchState& ms, const char* s, const char* p, std::ptrdiff_t what)
{
    const int level = ms.level;
    if (level >= kMaxCaptures)
        luaL_error(ms.state, "too many captures");
    ms.capture[level].start = s;
    ms.capture[level].length = what;
    ms.level = level + 1;
    const char* result = match(ms, s, p);
    if (!result)
        --ms.level;  // undo the capture
    return result;
}

const char* endCapture(MatchState& ms, const char* s, const char* p)
{
    const int level = captureToClose(ms);
    ms.capture[level].length = s - ms.capture[level].start;
    const char* result = match(ms, s, p);
    if (!result)
        ms.capture[level].length = kCaptureUnfinished;
    return result;
}

const char* matchCapture(MatchState& ms, const char* s, int index)
{
    index = checkCapture(ms, index);
    const std::size_t length = static_cast<std::size_t>(ms.capture[index].length);
    // Comparing a long capture is many steps, charged as the plain search charges its compares.
    tick(ms, static_cast<int>(length / 16));
    if (static_cast<std::size_t>(ms.sourceEnd - s) >= length && std::memcmp(ms.capture[index].start, s, length) == 0)
        return s + length;
    return nullptr;
}

// Holds one level of the matcher's recursion for as long as it lives.
struct DepthLevel {
    explicit DepthLevel(MatchState& state) : ms(state)
    {
        if (ms.depth-- == 0)
            luaL_error(ms.state, "pattern too complex");
    }
    ~DepthLevel() { ++ms.depth; }
    MatchState& ms;
};

const char* match(MatchState& ms, const char* s, const char* p)
{
    DepthLevel level(ms);
    for (;;) {
        tick(ms);
        switch (*p) {
        case '(':
            if (*(p + 1) == ')')
                return startCapture(ms, s, p + 2, kCapturePosition);
            return startCapture(ms, s, p + 1, kCaptureUnfinished);
        case ')':
            return endCapture(ms, s, p + 1);
        case '\0':
            return s;
        case '$':
            if (*(p + 1) == '\0')
                return s == ms.sourceEnd ? s : nullptr;
            break;
        case kEscape:
            if (*(p + 1) == 'b') {
                s = matchBalance(ms, s, p + 2);
                if (!s)
                    return nullptr;
                p += 4;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[')
                    luaL_error(ms.state, "missing '[' after '%%f' in pattern");
                const char* end = classEnd(ms, p);
                const char previous = s == ms.sourceStart ? '\0' : *(s - 1);
                // Lua strings end with a zero byte, so *s is readable at the end too.
                if (matchBracketClass(byteOf(previous), p, end - 1) || !matchBracketClass(byteOf(*s), p, end - 1))
                    return nullptr;
                p = end;
                continue;
            }
            if (std::isdigit(byteOf(*(p + 1)))) {
                s = matchCapture(ms, s, byteOf(*(p + 1)));
                if (!s)
                    return nullptr;
                p += 2;
                continue;
            }
            break;
        default:
            break;
        }
        // A single item, perhaps with a repetition suffix.
        const char* end = classEnd(ms, p);
        const bool matches = s < ms.sourceEnd && singleMatch(byteOf(*s), p, end);
        switch (*end) {
        case '?':
            if (matches) {
                if (const char* result = match(ms, s + 1, end + 1))
                    return result;
            }
            p = end + 1;
            continue;
        case '*':
            return maxExpand(ms, s, p, end);
        case '+':
            return matches ? maxExpand(ms, s + 1, p, end) : nullptr;
        case '-':
            return minExpand(ms, s, p, end);
        default:
            if (!matches)
                return nullptr;
            ++s;
            p = end;
            continue;
        }
    }
}

void startMatch(MatchState& ms, lua_State* state, const char* source, std::size_t length)
{
    ms.sourceStart = source;
    ms.sourceEnd = source + length;
    ms.state = state;
    ms.level = 0;
    ms.depth = script_limits::kPatternDepth;
    ms.steps = 0;
}

// Plain search for the pattern's bytes; every position tried is charged by the length compared.
const char* findBytes(MatchState& ms, const char* s, std::size_t length, const char* p, std::size_t patternLength)
{
    if (patternLength == 0)
        return s;
    if (patternLength > length)
        return nullptr;
    const int cost = static_cast<int>(patternLength / 64 + 1);
    const char* last = s + (length - patternLength);
    const char first = *p;
    for (;;) {
        const void* found = std::memchr(s, first, static_cast<std::size_t>(last - s) + 1);
        if (!found)
            return nullptr;
        const char* at = static_cast<const char*>(found);
        tick(ms, cost);
        if (std::memcmp(at + 1, p + 1, patternLength - 1) == 0)
            return at;
        s = at + 1;
        if (s > last)
            return nullptr;
    }
}

void pushOneCapture(MatchState& ms, int index, const char* s, const char* e)
{
    if (index >= ms.level) {
        if (index == 0)  // no captures: the whole match
            lua_pushlstring(ms.state, s, static_cast<std::size_t>(e - s));
        else
            luaL_error(ms.state, "invalid capture index");
        return;
    }
    const std::ptrdiff_t length = ms.capture[index].length;
    if (length == kCaptureUnfinished)
        luaL_error(ms.state, "unfinished capture");
    if (length == kCapturePosition)
        lua_pushinteger(ms.state, ms.capture[index].start - ms.sourceStart + 1);
    else
        lua_pushlstring(ms.state, ms.capture[index].start, static_cast<std::size_t>(length));
}

int pushCaptures(MatchState& ms, const char* s, const char* e)
{
    const int count = (ms.level == 0 && s) ? 1 : ms.level;
    luaL_checkstack(ms.state, count, "too many captures");
    for (int i = 0; i < count; ++i)
        pushOneCapture(ms, i, s, e);
    return count;
}

std::ptrdiff_t relativePosition(std::ptrdiff_t position, std::size_t length)
{
    if (position < 0)
        position += static_cast<std::ptrdiff_t>(length) + 1;
    return position >= 0 ? position : 0;
}

int findOrMatch(lua_State* state, bool find)
{
    std::size_t length = 0;
    std::size_t patternLength = 0;
    const char* s = luaL_checklstring(state, 1, &length);
    const char* p = luaL_checklstring(state, 2, &patternLength);
    std::ptrdiff_t init = relativePosition(luaL_optinteger(state, 3, 1), length) - 1;
    if (init < 0)
        init = 0;
    else if (static_cast<std::size_t>(init) > length)
        init = static_cast<std::ptrdiff_t>(length);
    MatchState ms;
    startMatch(ms, state, s, length);
    if (find && (lua_toboolean(state, 4) || std::strpbrk(p, kSpecials) == nullptr)) {
        const char* found = findBytes(ms, s + init, length - static_cast<std::size_t>(init), p, patternLength);
        chargeRest(ms);
        if (found) {
            lua_pushinteger(state, found - s + 1);
            lua_pushinteger(state, static_cast<lua_Integer>(found - s + static_cast<std::ptrdiff_t>(patternLength)));
            return 2;
        }
    } else {
        const bool anchor = *p == '^';
        if (anchor)
            ++p;
        const char* s1 = s + init;
        do {
            ms.level = 0;
            if (const char* end = match(ms, s1, p)) {
                chargeRest(ms);
                if (find) {
                    lua_pushinteger(state, s1 - s + 1);
                    lua_pushinteger(state, end - s);
                    return pushCaptures(ms, nullptr, nullptr) + 2;
                }
                return pushCaptures(ms, s1, end);
            }
        } while (s1++ < ms.sourceEnd && !anchor);
        chargeRest(ms);
    }
    lua_pushnil(state);
    return 1;
}

int boundedFind(lua_State* state)
{
    return findOrMatch(state, true);
}

int boundedMatch(lua_State* state)
{
    return findOrMatch(state, false);
}

// Upvalues: the subject, the pattern and the position to go on from.
int gmatchStep(lua_State* state)
{
    std::size_t length = 0;
    const char* s = lua_tolstring(state, lua_upvalueindex(1), &length);
    const char* p = lua_tostring(state, lua_upvalueindex(2));
    MatchState ms;
    startMatch(ms, state, s, length);
    for (const char* source = s + lua_tointeger(state, lua_upvalueindex(3)); source <= ms.sourceEnd; ++source) {
        ms.level = 0;
        if (const char* end = match(ms, source, p)) {
            chargeRest(ms);
            lua_Integer next = end - s;
            if (end == source)
                ++next;  // an empty match: go on one byte further
            lua_pushinteger(state, next);
            lua_replace(state, lua_upvalueindex(3));
            return pushCaptures(ms, source, end);
        }
    }
    chargeRest(ms);
    return 0;
}

int boundedGmatch(lua_State* state)
{
    luaL_checkstring(state, 1);
    luaL_checkstring(state, 2);
    lua_settop(state, 2);
    lua_pushinteger(state, 0);
    lua_pushcclosure(state, gmatchStep, 3);
    return 1;
}

void addReplacementText(MatchState& ms, luaL_Buffer& buffer, const char* s, const char* e)
{
    std::size_t length = 0;
    const char* replacement = lua_tolstring(ms.state, 3, &length);
    for (std::size_t i = 0; i < length; ++i) {
        if (replacement[i] != kEscape) {
            luaL_addchar(&buffer, replacement[i]);
            continue;
        }
        ++i;  // skip the escape
        if (!std::isdigit(byteOf(replacement[i]))) {
            luaL_addchar(&buffer, replacement[i]);
        } else if (replacement[i] == '0') {
            luaL_addlstring(&buffer, s, static_cast<std::size_t>(e - s));
        } else {
            pushOneCapture(ms, replacement[i] - '1', s, e);
            luaL_addvalue(&buffer);
        }
    }
}

void addReplacement(MatchState& ms, luaL_Buffer& buffer, const char* s, const char* e)
{
    lua_State* state = ms.state;
    switch (lua_type(state, 3)) {
    case LUA_TNUMBER:
    case LUA_TSTRING:
        addReplacementText(ms, buffer, s, e);
        return;
    case LUA_TFUNCTION: {
        lua_pushvalue(state, 3);
        const int count = pushCaptures(ms, s, e);
        lua_call(state, count, 1);
        break;
    }
    case LUA_TTABLE:
        pushOneCapture(ms, 0, s, e);
        lua_gettable(state, 3);
        break;
    default:
        break;
    }
    if (!lua_toboolean(state, -1)) {  // nil or false: keep the original text
        lua_pop(state, 1);
        lua_pushlstring(state, s, static_cast<std::size_t>(e - s));
    } else if (!lua_isstring(state, -1)) {
        luaL_error(state, "invalid replacement value (a %s)", luaL_typename(state, -1));
    }
    luaL_addvalue(&buffer);
}

int boundedGsub(lua_State* state)
{
    std::size_t length = 0;
    const char* source = luaL_checklstring(state, 1, &length);
    const char* p = luaL_checkstring(state, 2);
    const int replacementType = lua_type(state, 3);
    const lua_Integer maxReplacements = luaL_optinteger(state, 4, static_cast<lua_Integer>(length) + 1);
    const bool anchor = *p == '^';
    if (anchor)
        ++p;
    luaL_argcheck(state,
                  replacementType == LUA_TNUMBER || replacementType == LUA_TSTRING ||
                      replacementType == LUA_TFUNCTION || replacementType == LUA_TTABLE,
                  3, "string/function/table expected");
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    MatchState ms;
    startMatch(ms, state, source, length);
    lua_Integer count = 0;
    while (count < maxReplacements) {
        ms.level = 0;
        const char* end = match(ms, source, p);
        if (end) {
            ++count;
            addReplacement(ms, buffer, source, end);
        }
        if (end && end > source)
            source = end;
        else if (source < ms.sourceEnd)
            luaL_addchar(&buffer, *source++);
        else
            break;
        if (anchor)
            break;
    }
    chargeRest(ms);
    luaL_addlstring(&buffer, source, static_cast<std::size_t>(ms.sourceEnd - source));
    luaL_pushresult(&buffer);
    lua_pushinteger(state, count);
    return 2;
}

// ---- Other library functions that can run long ----

int boundedRep(lua_State* state)
{
    std::size_t length = 0;
    const char* s = luaL_checklstring(state, 1, &length);
    const int count = luaL_checkint(state, 2);
    if (count <= 0 || length == 0) {
        // Lua 5.1 would still loop `count` times over nothing; charge the loop it would have run.
        if (count > 0)
            script_limits::chargeSteps(state, count);
        lua_pushliteral(state, "");
        return 1;
    }
    // Every copy is a step, every byte is charged again as it is allocated.
    script_limits::chargeSteps(state, count);
    luaL_Buffer buffer;
    luaL_buffinit(state, &buffer);
    for (int i = 0; i < count; ++i)
        luaL_addlstring(&buffer, s, length);
    luaL_pushresult(&buffer);
    return 1;
}

// Upvalue 1: the library's table.sort. Charges about n log2 n comparisons before sorting, each
// about as costly as this many instructions (a comparator function is counted as it runs).
constexpr double kComparisonCost = 4.0;

int chargedSort(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    const double n = static_cast<double>(lua_objlen(state, 1));
    if (n > 1.0)
        script_limits::chargeSteps(state, static_cast<std::int64_t>(kComparisonCost * n * std::log2(n)));
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    return lua_gettop(state);
}

// Table functions whose work in C grows with the table: each charges the elements it will move or
// visit before it runs (upvalue 1 is the library's own function, called with the same arguments).
// One element costs about as much as this many instructions.
constexpr double kElementCost = 4.0;
// Visiting one key of a table's hash part (table.maxn) costs more: the keys lie scattered.
constexpr std::int64_t kKeyCost = 64;

void chargeElements(lua_State* state, double elements)
{
    if (elements > 0.0)
        script_limits::chargeSteps(state, static_cast<std::int64_t>(std::min(elements * kElementCost, 1e15)));
}

int callOriginal(lua_State* state)
{
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    return lua_gettop(state);
}

// table.insert(t, [position,] value): the elements from the position on move up one.
int chargedInsert(lua_State* state)
{
    if (lua_type(state, 1) == LUA_TTABLE && lua_gettop(state) == 3 && lua_isnumber(state, 2)) {
        const double n = static_cast<double>(lua_objlen(state, 1));
        chargeElements(state, n - lua_tonumber(state, 2) + 1.0);
    }
    return callOriginal(state);
}

// table.remove(t, [position]): the elements after the position move down one.
int chargedRemove(lua_State* state)
{
    if (lua_type(state, 1) == LUA_TTABLE && lua_gettop(state) >= 2 && lua_isnumber(state, 2)) {
        const double n = static_cast<double>(lua_objlen(state, 1));
        chargeElements(state, n - lua_tonumber(state, 2));
    }
    return callOriginal(state);
}

// table.concat(t, [separator, [i, [j]]]): every element from i to j is visited (the bytes of the
// result are charged as they are allocated).
int chargedConcat(lua_State* state)
{
    if (lua_type(state, 1) == LUA_TTABLE) {
        const double first = lua_isnumber(state, 3) ? lua_tonumber(state, 3) : 1.0;
        const double last = lua_isnumber(state, 4) ? lua_tonumber(state, 4) : static_cast<double>(lua_objlen(state, 1));
        chargeElements(state, last - first + 1.0);
    }
    return callOriginal(state);
}

// table.maxn(t), the library's own, visiting every key, each charged as it is visited.
int chargedMaxn(lua_State* state)
{
    luaL_checktype(state, 1, LUA_TTABLE);
    lua_Number highest = 0;
    lua_pushnil(state);
    while (lua_next(state, 1)) {
        script_limits::chargeSteps(state, kKeyCost);
        lua_pop(state, 1);  // the value
        if (lua_type(state, -1) == LUA_TNUMBER) {
            const lua_Number key = lua_tonumber(state, -1);
            if (key > highest)
                highest = key;
        }
    }
    lua_pushnumber(state, highest);
    return 1;
}

// Functions that go through a string byte by byte in C: string.lower, upper and reverse (and
// utf8's lower and upper), each byte of string.format's strings when it quotes (%q), tonumber
// with a base, and utf8.less. Their results are
// charged as every string made is (lua/script_limits.h); the walk itself costs about 1.3 ns a byte
// (lower), 4 (reverse), 5 (%q), 1 (a number read) and up to 1.5 a byte of the shorter text
// (utf8.less, whose natural order goes byte by byte: < compares as memcmp does, at 0.1 ns), charged
// before it is made.
constexpr std::int64_t kStepsPerWalkedByte = 2;

std::int64_t walkSteps(lua_State* state, int index)
{
    if (lua_type(state, index) != LUA_TSTRING)
        return 0;
    return static_cast<std::int64_t>(lua_objlen(state, index)) * kStepsPerWalkedByte;
}

void chargeWalk(lua_State* state, int index)
{
    script_limits::chargeSteps(state, walkSteps(state, index));
}

int chargedWalk(lua_State* state)
{
    chargeWalk(state, 1);
    return callOriginal(state);
}

// The most bytes that sprintf writes for an item of string.format that turns a number into text,
// from its conversion, width, precision (-1: none) and value; 0 for other items.
std::size_t numberItemBytes(char conversion, int width, int precision, double value)
{
    const int digits = precision < 0 ? 6 : precision;  // after the point, or significant (%g)
    int bytes = 0;
    switch (conversion) {
    case 'c':
    case 'd':
    case 'i':
    case 'o':
    case 'u':
    case 'x':
    case 'X':
        bytes = std::max(precision, 22) + 1;  // 22: the octal digits of 2^64; a sign
        break;
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        bytes = digits + 8;  // a sign, a digit, the point and an exponent of three digits
        break;
    case 'f': {
        const double magnitude = std::fabs(value);
        const int whole = magnitude >= 10.0 && std::isfinite(magnitude) ? 1 + static_cast<int>(std::log10(magnitude)) : 1;
        bytes = whole + digits + 2;  // a sign and the point
        break;
    }
    default:
        return 0;
    }
    return static_cast<std::size_t>(std::max(bytes, width));
}

// string.format: each item that turns a number into text is charged as Lua's core charges a number
// written, by the bytes it may write (%.99f of 1e308 writes 409), and %q by the bytes it quotes.
int chargedFormat(lua_State* state)
{
    std::size_t length = 0;
    const char* at = lua_tolstring(state, 1, &length);
    const char* const end = at ? at + length : nullptr;
    std::int64_t steps = 0;
    // Read as Lua reads it (the strings it gives end in a zero byte): flags, a width and a
    // precision of two digits at most, and the conversion.
    auto readNumber = [&at] {
        int number = 0;
        for (int digit = 0; digit < 2 && std::isdigit(static_cast<unsigned char>(*at)); ++digit)
            number = number * 10 + (*at++ - '0');
        return number;
    };
    for (int argument = 1; at && at < end; ++at) {
        if (*at != '%' || *++at == '%')
            continue;
        ++argument;
        at += std::strspn(at, "-+ #0");
        const int width = readNumber();
        int precision = -1;
        if (*at == '.') {
            ++at;
            precision = readNumber();
        }
        if (at == end || argument > lua_gettop(state))
            break;
        if (*at == 'q') {
            steps += walkSteps(state, argument);
        } else if (const std::size_t bytes = numberItemBytes(*at, width, precision, lua_tonumber(state, argument))) {
            steps += coreWorkSteps(TW_LUA_NUMBERS_WRITTEN, 1) + coreWorkSteps(TW_LUA_BYTES_WRITTEN, bytes);
        }
    }
    script_limits::chargeSteps(state, steps);
    return callOriginal(state);
}

int chargedTonumber(lua_State* state)
{
    // Without a base (or with 10) Lua's core reads the number and charges it.
    if (lua_gettop(state) >= 2 && !lua_isnil(state, 2) && lua_tonumber(state, 2) != 10)
        chargeWalk(state, 1);
    return callOriginal(state);
}

// collectgarbage: a full collection visits the whole heap, a step at most as much as it was asked
// for (in kilobytes, about twice that is visited). A kilobyte of heap costs about this many
// instructions to collect.
constexpr double kCollectCostPerKilobyte = 100.0;

int chargedCollectgarbage(lua_State* state)
{
    const char* option = luaL_optstring(state, 1, "collect");
    const double heap = static_cast<double>(lua_gc(state, LUA_GCCOUNT, 0));
    double visited = 0.0;
    if (std::strcmp(option, "collect") == 0)
        visited = heap;
    else if (std::strcmp(option, "step") == 0)
        visited = std::min(heap, 2.0 * luaL_optnumber(state, 2, 0) + 2.0);
    if (visited > 0.0)
        script_limits::chargeSteps(state, static_cast<std::int64_t>(visited * kCollectCostPerKilobyte));
    return callOriginal(state);
}

// Functions of os and io whose work in C (a system call, the time zone looked up, a process started
// and waited for) takes far longer than the few instructions of their call: each is charged what a
// call takes, and some also by the bytes of their string arguments, with a margin of two (at 2.4 ns
// a step). Measured on the AMD EPYC, wall time of a loop of calls: os.clock 1.1 us; os.time 3.1 us
// (mktime, given a table; 40 ns without); os.date 2.8 us (localtime), and up to 2.5 us an item of
// its format (%s: mktime again; %c 230 ns, a plain byte 3 ns), charged by the bytes of the format;
// os.getenv 3.9 us (MODULEPATH; other names 0.1 to 0.2 us); os.setlocale 0.7 us (another locale);
// os.remove 2.1 us, os.rename 2.6; os.tmpname 23 us (a file made, and removed); os.execute and
// io.popen 0.7 ms (a process started, and waited for); io.open, io.lines, io.input and io.output
// 4.2 us (a file opened, and closed later); a file's read 0.9 us (at its end, where every read is a
// system call), seek 0.6, flush 1.6, and write (unbuffered) 1.5 us and 0.85 ns a byte; utf8.stat
// 2.3 us, utf8.pwd 0.9 (utf8's open, popen, getenv, execute, remove and rename are those of io and
// os). os.difftime (50 ns) and the other functions of the two libraries (40 to 130 ns) are not
// charged.
struct CallCost {
    const char* table;  // a global table, or LUA_FILEHANDLE: the methods of files
    const char* name;
    double steps;         // a call
    double stepsPerByte;  // of its string arguments
};

constexpr CallCost kCallCosts[] = {
    {"os", "clock", 900, 0},
    {"os", "time", 2600, 0},
    {"os", "date", 2400, 1050},
    {"os", "getenv", 3300, 0},
    {"os", "setlocale", 600, 0},
    {"os", "remove", 1800, 0},
    {"os", "rename", 2200, 0},
    {"os", "tmpname", 19600, 0},
    {"os", "execute", 570000, 0},
    {"io", "popen", 570000, 0},
    {"io", "open", 3600, 0},
    {"io", "lines", 3600, 0},
    {"io", "input", 3600, 0},
    {"io", "output", 3600, 0},
    {"io", "read", 750, 0},
    {"io", "write", 1250, 0.7},
    {"utf8", "open", 3600, 0},
    {"utf8", "popen", 570000, 0},
    {"utf8", "getenv", 3300, 0},
    {"utf8", "execute", 570000, 0},
    {"utf8", "remove", 1800, 0},
    {"utf8", "rename", 2200, 0},
    {"utf8", "stat", 2000, 0},
    {"utf8", "pwd", 800, 0},
    {LUA_FILEHANDLE, "read", 750, 0},
    {LUA_FILEHANDLE, "seek", 550, 0},
    {LUA_FILEHANDLE, "flush", 1350, 0},
    {LUA_FILEHANDLE, "write", 1250, 0.7},
};

// Upvalues: the function charged and its CallCost.
int chargedCall(lua_State* state)
{
    const auto& cost = *static_cast<const CallCost*>(lua_touserdata(state, lua_upvalueindex(2)));
    double steps = cost.steps;
    for (int argument = 1; cost.stepsPerByte > 0 && argument <= lua_gettop(state); ++argument) {
        if (lua_type(state, argument) == LUA_TSTRING)
            steps += cost.stepsPerByte * static_cast<double>(lua_objlen(state, argument));
    }
    script_limits::chargeSteps(state, static_cast<std::int64_t>(steps));
    return callOriginal(state);
}

// ---- Protected calls that a spent budget passes through ----

// The message handler xpcall installs; upvalue 1 is the script's handler. Once the budget is spent
// the script's handler does not run: the error goes on as it is.
int guardedMessageHandler(lua_State* state)
{
    if (LuaInstructionBudget::spentReason())
        return 1;
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, 1);
    return 1;
}

int boundedXpcall(lua_State* state)
{
    luaL_checkany(state, 2);
    lua_settop(state, 2);
    lua_pushcclosure(state, guardedMessageHandler, 1);  // the handler, wrapped
    lua_insert(state, 1);                                // handler, function
    const int status = lua_pcall(state, 0, LUA_MULTRET, 1);
    if (status != 0)
        script_limits::afterCaughtError(state);
    lua_pushboolean(state, status == 0);
    lua_replace(state, 1);
    return lua_gettop(state);
}

// Upvalue 1: the library's coroutine.resume.
int boundedResume(lua_State* state)
{
    lua_pushvalue(state, lua_upvalueindex(1));
    lua_insert(state, 1);
    lua_call(state, lua_gettop(state) - 1, LUA_MULTRET);
    if (lua_gettop(state) >= 2 && !lua_toboolean(state, 1)) {  // false and the coroutine's error
        lua_pushvalue(state, 2);
        script_limits::afterCaughtError(state);
        lua_pop(state, 1);
    }
    return lua_gettop(state);
}

int refusedSethook(lua_State* state)
{
    return luaL_error(state, "debug.sethook is not available to scripts");
}

// Replaces the function table[name] (the table at the top of the stack), when there is one, by
// `function`, which receives the replaced one as its upvalue when `wrapsOriginal` (and `data`, when
// given, as its second), and its environment: the io library keeps the close routine of the files a
// function makes there, which the start-up set reads from io.open and io.popen.
void replaceField(lua_State* state, const char* name, lua_CFunction function, bool wrapsOriginal,
                  const void* data = nullptr)
{
    lua_getfield(state, -1, name);
    if (!lua_isfunction(state, -1)) {
        lua_pop(state, 1);
        return;
    }
    if (wrapsOriginal) {
        lua_getfenv(state, -1);
        lua_insert(state, -2);
        if (data)
            lua_pushlightuserdata(state, const_cast<void*>(data));
        lua_pushcclosure(state, function, data ? 2 : 1);
        lua_insert(state, -2);
        lua_setfenv(state, -2);
    } else {
        lua_pop(state, 1);
        lua_pushcfunction(state, function);
    }
    lua_setfield(state, -2, name);
}

} // namespace

namespace script_limits {

void chargeWalkedBytes(lua_State* state, std::size_t bytes)
{
    chargeSteps(state, static_cast<std::int64_t>(bytes) * kStepsPerWalkedByte);
}

void installBoundedLibrary(lua_State* state)
{
    const int top = lua_gettop(state);
    lua_pushvalue(state, LUA_GLOBALSINDEX);
    replaceField(state, "pcall", script_limits::boundedPcall, false);
    replaceField(state, "xpcall", boundedXpcall, false);
    replaceField(state, "collectgarbage", chargedCollectgarbage, true);
    replaceField(state, "tonumber", chargedTonumber, true);
    lua_pop(state, 1);

    struct Replacement {
        const char* table;
        const char* name;
        lua_CFunction function;
        bool wrapsOriginal;
    };
    static const Replacement replacements[] = {
        {"string", "find", boundedFind, false},
        {"string", "match", boundedMatch, false},
        {"string", "gmatch", boundedGmatch, false},
        {"string", "gfind", boundedGmatch, false},
        {"string", "gsub", boundedGsub, false},
        {"string", "rep", boundedRep, false},
        {"string", "lower", chargedWalk, true},
        {"string", "upper", chargedWalk, true},
        {"string", "reverse", chargedWalk, true},
        {"utf8", "lower", chargedWalk, true},
        {"utf8", "upper", chargedWalk, true},
        {"string", "format", chargedFormat, true},
        {"table", "sort", chargedSort, true},
        {"table", "insert", chargedInsert, true},
        {"table", "remove", chargedRemove, true},
        {"table", "concat", chargedConcat, true},
        {"table", "maxn", chargedMaxn, false},
        {"coroutine", "resume", boundedResume, true},
        {"debug", "sethook", refusedSethook, false},
    };
    for (const Replacement& replacement : replacements) {
        lua_getglobal(state, replacement.table);
        if (lua_istable(state, -1))
            replaceField(state, replacement.name, replacement.function, replacement.wrapsOriginal);
        lua_pop(state, 1);
    }
    for (const CallCost& cost : kCallCosts) {
        if (std::strcmp(cost.table, LUA_FILEHANDLE) == 0)
            luaL_getmetatable(state, LUA_FILEHANDLE);
        else
            lua_getglobal(state, cost.table);
        if (lua_istable(state, -1))
            replaceField(state, cost.name, chargedCall, true, &cost);
        lua_pop(state, 1);
    }
    // The start-up set makes some functions of string, io and os utf8's: one charged function under
    // both names.
    struct Alias {
        const char* table;
        const char* name;
    };
    static const Alias aliases[] = {
        {"string", "lower"}, {"string", "upper"},  {"io", "open"},   {"io", "popen"},
        {"os", "getenv"},    {"os", "execute"},    {"os", "remove"}, {"os", "rename"},
    };
    for (const Alias& alias : aliases) {
        lua_getglobal(state, alias.table);
        lua_getglobal(state, "utf8");
        const int library = top + 1;
        const int utf8 = top + 2;
        if (lua_istable(state, library) && lua_istable(state, utf8)) {
            lua_getfield(state, library, alias.name);
            lua_getfield(state, utf8, alias.name);
            const int charged = top + 4;
            if (lua_getupvalue(state, top + 3, 1) && lua_getupvalue(state, charged, 1) && lua_rawequal(state, -1, -2)) {
                lua_pushvalue(state, charged);
                lua_setfield(state, library, alias.name);
            }
        }
        lua_settop(state, top);
    }
}

} // namespace script_limits

/*
 * Implements the C functions of the scripts' `synth` table. Each function first resolves its
 * OrvSynthController through controller(), which raises a Lua error unless the registry mark set
 * by markSynthControllerState equals the owner recorded for the state. It then converts the Lua
 * arguments, saturating numbers to int and masking MIDI bytes, and forwards them to the controller
 * method of the same name. The three special-request functions also record each argument's kind in
 * a ScriptRequestArguments and open a ScriptRequestScope around DoSpecialRequest, so the synth
 * side can see what each pointer really is. kFunctions lists the 28 entries that
 * registerSynthContext installs.
 */
#include "lua/synth_context.h"

#include "lua/binding/lua_ref.h"
#include "lua/lua_state.h"
#include "lua/midi_map.h"
#include "lua/script_objects.h"
#include "lua/synth_controller.h"
#include "platform/convert.h"
#include "platform/debug.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Only the address is used, as a light-userdata registry key; it cannot collide with any string
// key in the registry.
const char kControllerKey = 0;  // its address keys the registry entry of the marked controller

OrvSynthController* controller(lua_State* state)
{
    OrvSynthController* owner = synthControllerOf(state);
    if (!owner)
        luaL_error(state, "the synth table works only in a synth controller's state");
    return owner;
}

int toInt(lua_Number number)
{
    return platform::saturatingCast<int>(number);
}

std::uint32_t byteOf(lua_Number number)
{
    // The number saturates to 64 bits and is then masked to its low byte: 0x1FF → 0xFF, and -1 →
    // 0xFF in two's complement.
    return static_cast<std::uint32_t>(platform::saturatingCast<std::int64_t>(number) & 0xFF);
}

int refreshParameters(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    // The defaults cover the whole list, 1 to parameterCount; the controller clamps the range
    // again before reading.
    const lua_Integer first = luaL_optinteger(state, 1, 1);
    const lua_Integer last = luaL_optinteger(state, 2, static_cast<lua_Integer>(synth->parameterCount()));
    synth->refreshParameters(first, last);
    return 0;
}

int timestamp(lua_State* state)
{
    lua_pushnumber(state, controller(state)->now());
    return 1;
}

int reset(lua_State* state)
{
    controller(state)->reset();
    return 0;
}

int getParameter(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    // Reading the last argument makes both synth.getParameter(i) and synth:getParameter(i) work.
    // With no arguments, index 1 is checked and luaL_checkinteger raises.
    const int last = lua_gettop(state) > 0 ? lua_gettop(state) : 1;
    // The controller answers nothing for an index outside the list, and the script then receives
    // nil.
    const std::optional<float> value = synth->getParameter(luaL_checkinteger(state, last));
    if (value)
        lua_pushnumber(state, *value);
    else
        lua_pushnil(state);
    return 1;
}

int setParameter(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    synth->setParameter(luaL_checkinteger(state, 1), static_cast<float>(luaL_checknumber(state, 2)),
                        lua_toboolean(state, 3) != 0);
    return 0;
}

int setParameterWithoutAutomation(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    synth->setParameterWithoutAutomation(luaL_checkinteger(state, 1), static_cast<float>(luaL_checknumber(state, 2)),
                                         lua_toboolean(state, 3) != 0);
    return 0;
}

int beginParameterChange(lua_State* state)
{
    controller(state)->beginParameterChange(luaL_checkinteger(state, 1));
    return 0;
}

int endParameterChange(lua_State* state)
{
    controller(state)->endParameterChange(luaL_checkinteger(state, 1));
    return 0;
}

int getDSPAtomicSlot(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    // With any other argument count the stack is cleared and 0 is returned, without raising.
    if (lua_gettop(state) != 1) {
        lua_settop(state, 0);
        lua_pushnumber(state, 0.0);
        return 1;
    }
    lua_pushnumber(state, synth->getDSPAtomicSlot(toInt(luaL_checknumber(state, 1))));
    return 1;
}

int setDSPAtomicSlot(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    // Calls without exactly two arguments are ignored silently.
    if (lua_gettop(state) == 2)
        synth->setDSPAtomicSlot(toInt(luaL_checknumber(state, 1)), static_cast<float>(luaL_checknumber(state, 2)));
    return 0;
}

// Groups of four arguments; `special` groups are (data1, data2, value, time) under status 0xF0,
// the others (status, data1, data2, time).
int inject(lua_State* state, bool special)
{
    OrvSynthController* synth = controller(state);
    // Arguments beyond the last full group are never read: 9 arguments make 2 groups and the ninth
    // is ignored. Zero groups still reach inject() with a count of 0.
    const int groups = lua_gettop(state) / 4;
    std::vector<MidiInjectionRing::Entry> entries(static_cast<std::size_t>(groups));
    for (int k = 0; k < groups; ++k) {
        const int base = 4 * k;
        MidiInjectionRing::Entry& entry = entries[static_cast<std::size_t>(k)];
        const lua_Number a = luaL_checknumber(state, base + 1);
        const lua_Number b = luaL_checknumber(state, base + 2);
        const lua_Number c = luaL_checknumber(state, base + 3);
        entry.time = luaL_checknumber(state, base + 4);
        if (special) {
            // Example: a=0x12, b=0x34 gives status 0xF0 + 0x1200 + 0x340000 = 0x3412F0, and c
            // becomes the float value.
            entry.status = 0xF0u + 256u * byteOf(a) + 65536u * byteOf(b);
            entry.value = static_cast<float>(c);
        } else {
            // Example: a=0x90, b=60, c=100 packs to 0x643C90, with the status byte lowest and
            // data2 highest.
            entry.status = byteOf(a) + 256u * byteOf(b) + 65536u * byteOf(c);
        }
    }
    synth->injectionRing().inject(entries.data(), groups);
    return 0;
}

int injectMIDI(lua_State* state)
{
    return inject(state, false);
}

int injectMIDISpecial(lua_State* state)
{
    return inject(state, true);
}

int skipInjectedMIDI(lua_State* state)
{
    controller(state)->skipInjectedMIDI();
    return 0;
}

int getSamplingRate(lua_State* state)
{
    lua_pushnumber(state, controller(state)->getSamplingRate());
    return 1;
}

int isInSafeContext(lua_State* state)
{
    lua_pushboolean(state, controller(state)->isInSafeContext());
    return 1;
}

int enableMIDILinks(lua_State* state)
{
    MidiMap* map = controller(state)->enableMIDILinks();
    // The map is published as synth.midiMapController. If the global `synth` is no longer a table,
    // links are still enabled but the map is not published.
    lua_getglobal(state, "synth");
    if (lua_istable(state, -1)) {
        pushLuaMidiMap(state, map);
        lua_setfield(state, -2, "midiMapController");
    }
    // Pops whatever lua_getglobal pushed, table or not, so the stack ends as it began.
    lua_pop(state, 1);
    return 0;
}

int getSynthOutputFloat(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    const lua_Integer index = luaL_checkinteger(state, 1);
    const auto count = static_cast<lua_Integer>(synth->outputFloatCount());
    // The index is 1-based; luaL_error does not return, so an index outside 1..count never reaches
    // the read.
    if (index < 1 || index > count)
        luaL_error(state, "Bad synth state index: %d, should be between 1 and %d", static_cast<int>(index),
                   static_cast<int>(count));
    lua_pushnumber(state, synth->getSynthOutputFloat(static_cast<std::uint64_t>(index - 1)));
    return 1;
}

int outputFloatsChanged(lua_State* state)
{
    lua_pushboolean(state, controller(state)->outputFloatsChanged());
    return 1;
}

int getAllOutputFloats(lua_State* state)
{
    const std::vector<float> values = controller(state)->getAllOutputFloats();
    // Builds a 1-based array. Each value is read through getSynthOutputFloat, so this call also
    // clears every changed flag.
    lua_createtable(state, static_cast<int>(values.size()), 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        lua_pushnumber(state, values[i]);
        lua_rawseti(state, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Each argument through the global tostring, no separator, then a line end; one debugger line.
int debugPrint(lua_State* state)
{
    // The result is unused; the call is there only so that a state not owned by a controller
    // raises.
    controller(state);
    const int count = lua_gettop(state);
    std::string line;
    for (int i = 1; i <= count; ++i) {
        // `tostring` is looked up for each argument, so a script's replacement is honoured.
        // lua_call is unprotected, so an error in it reaches the calling script.
        lua_getglobal(state, "tostring");
        lua_pushvalue(state, i);
        lua_call(state, 1, 1);
        std::size_t length = 0;
        // A non-string, non-number result from tostring adds nothing to the line.
        if (const char* text = lua_tolstring(state, -1, &length))
            line.append(text, length);
        lua_pop(state, 1);
    }
    line += '\n';
    platform::debugOutput(line);
    return 0;
}

int setSoftClipping(lua_State* state)
{
    controller(state)->setSoftClipping(lua_toboolean(state, 1) != 0);
    return 0;
}

int specialRequest(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    // The request code saturates to the int range.
    const int code = toInt(luaL_checknumber(state, 1));
    void* data = nullptr;
    LuaIntf::LuaRef table;
    ScriptRequestArguments arguments;
    switch (lua_type(state, 2)) {
    case LUA_TNONE:
    case LUA_TNIL:
        break;
    case LUA_TLIGHTUSERDATA:
        data = lua_touserdata(state, 2);
        arguments.data = ScriptValueKind::LightUserdata;
        break;
    case LUA_TTABLE:
        // `data` points at the local LuaRef, which lives only until this function returns; the
        // synth must not keep it.
        table = LuaIntf::LuaRef::fromStack(state, 2);
        data = &table;
        arguments.data = ScriptValueKind::Table;
        break;
    case LUA_TSTRING:
    case LUA_TNUMBER:
        // A number is converted to text in place on the stack. The pointer stays valid while
        // argument 2 remains there, which covers the call.
        data = const_cast<char*>(lua_tolstring(state, 2, &arguments.dataLength));
        arguments.data = ScriptValueKind::Text;
        break;
    default:
        // luaL_typerror raises, so booleans, functions and full userdata never reach the synth.
        luaL_typerror(state, 2, "string");
    }
    std::int64_t extraValue = 0;
    void* extra = nullptr;
    // Only a number third argument is passed, as a pointer to a local int64; any other type leaves
    // `extra` null and the kind Absent.
    if (lua_type(state, 3) == LUA_TNUMBER) {
        extraValue = platform::saturatingCast<std::int64_t>(lua_tonumber(state, 3));
        extra = &extraValue;
        arguments.extra = ScriptValueKind::Integer;
    }
    // The scope is a local object, so the previous mark is restored on return and also when a C++
    // exception unwinds through here.
    ScriptRequestScope scope(arguments);
    lua_pushinteger(state, synth->DoSpecialRequest(code, data, extra));
    return 1;
}

int specialRequestReturningString(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    const int code = toInt(luaL_checknumber(state, 1));
    std::string input;
    void* data = nullptr;
    ScriptRequestArguments arguments;
    // Only a real string is copied in; a number leaves `data` null here, unlike in specialRequest.
    if (lua_type(state, 2) == LUA_TSTRING) {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, 2, &length);
        input.assign(text, length);
        data = &input;
        arguments.data = ScriptValueKind::StringObject;
    }
    std::string output;
    // `extra` is always a std::string* that the synth may fill. It is returned first, with the
    // result code second.
    arguments.extra = ScriptValueKind::StringObject;
    ScriptRequestScope scope(arguments);
    const int result = synth->DoSpecialRequest(code, data, &output);
    // pushlstring keeps any embedded NUL bytes of the output.
    lua_pushlstring(state, output.data(), output.size());
    lua_pushinteger(state, result);
    return 2;
}

void* textOrPointer(lua_State* state, int index, ScriptValueKind& kind, std::size_t& length)
{
    // Tables, numbers and every other type count as Absent here and give a null pointer.
    switch (lua_type(state, index)) {
    case LUA_TSTRING:
        kind = ScriptValueKind::Text;
        return const_cast<char*>(lua_tolstring(state, index, &length));
    case LUA_TLIGHTUSERDATA:
        kind = ScriptValueKind::LightUserdata;
        return lua_touserdata(state, index);
    default:
        kind = ScriptValueKind::Absent;
        return nullptr;
    }
}

int specialRequestWithPtrAndString(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    const int code = toInt(luaL_checknumber(state, 1));
    ScriptRequestArguments arguments;
    void* data = textOrPointer(state, 2, arguments.data, arguments.dataLength);
    void* extra = textOrPointer(state, 3, arguments.extra, arguments.extraLength);
    ScriptRequestScope scope(arguments);
    lua_pushinteger(state, synth->DoSpecialRequest(code, data, extra));
    return 1;
}

int getLuaState(lua_State* state)
{
    OrvSynthController* synth = controller(state);
    // Returns the state itself and the controller's lock as two light userdata.
    lua_pushlightuserdata(state, state);
    lua_pushlightuserdata(state, synth->lock());
    return 2;
}

int doSynthMonitor(lua_State* state)
{
    controller(state)->doSynthMonitor();
    return 0;
}

int enableAutomaticSynthMonitor(lua_State* state)
{
    controller(state)->enableAutomaticSynthMonitor();
    return 0;
}

int disableAutomaticSynthMonitor(lua_State* state)
{
    controller(state)->disableAutomaticSynthMonitor();
    return 0;
}

const luaL_Reg kFunctions[] = {
    {"refreshParameters", refreshParameters},
    {"timestamp", timestamp},
    {"reset", reset},
    {"getParameter", getParameter},
    {"setParameter", setParameter},
    {"setParameterWithoutAutomation", setParameterWithoutAutomation},
    {"beginParameterChange", beginParameterChange},
    {"endParameterChange", endParameterChange},
    {"getDSPAtomicSlot", getDSPAtomicSlot},
    {"setDSPAtomicSlot", setDSPAtomicSlot},
    {"injectMIDI", injectMIDI},
    {"injectMIDISpecial", injectMIDISpecial},
    {"skipInjectedMIDI", skipInjectedMIDI},
    {"getSamplingRate", getSamplingRate},
    {"isInSafeContext", isInSafeContext},
    {"enableMIDILinks", enableMIDILinks},
    {"getSynthOutputFloat", getSynthOutputFloat},
    {"outputFloatsChanged", outputFloatsChanged},
    {"getAllOutputFloats", getAllOutputFloats},
    {"debugPrint", debugPrint},
    {"setSoftClipping", setSoftClipping},
    {"specialRequest", specialRequest},
    {"specialRequestReturningString", specialRequestReturningString},
    {"specialRequestWithPtrAndString", specialRequestWithPtrAndString},
    {"getLuaState", getLuaState},
    {"doSynthMonitor", doSynthMonitor},
    {"enableAutomaticSynthMonitor", enableAutomaticSynthMonitor},
    {"disableAutomaticSynthMonitor", disableAutomaticSynthMonitor},
    {nullptr, nullptr},
};

} // namespace

void markSynthControllerState(lua_State* state, OrvSynthController* controller)
{
    // rawset writes the registry without any metatable being involved.
    lua_pushlightuserdata(state, const_cast<char*>(&kControllerKey));
    lua_pushlightuserdata(state, controller);
    lua_rawset(state, LUA_REGISTRYINDEX);
}

OrvSynthController* synthControllerOf(lua_State* state)
{
    void* owner = lua_getRegistryObject(state);
    if (!owner)
        return nullptr;
    lua_pushlightuserdata(state, const_cast<char*>(&kControllerKey));
    lua_rawget(state, LUA_REGISTRYINDEX);
    // lua_touserdata gives null for a missing or non-userdata mark. Because a null owner was
    // already rejected, a missing mark never matches.
    void* marked = lua_touserdata(state, -1);
    lua_pop(state, 1);
    return marked == owner ? static_cast<OrvSynthController*>(owner) : nullptr;
}

void registerSynthContext(lua_State* state)
{
    // luaL_register leaves the table on the stack; popping it keeps the stack unchanged.
    luaL_register(state, "synth", kFunctions);
    lua_pop(state, 1);
}

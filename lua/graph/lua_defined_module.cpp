/*
 * Runs a graph module whose block processing and parameter handling are Lua functions, found in
 * registry tables under the module's instance name. lua_module_register_functions stores the
 * script's functions and empty buffer tables, create_lua_module builds the record and installs the
 * callbacks, and lua_module_bind_buffers then fills the tables with synth buffers that point at
 * the record. On each block, process looks up the three entries by name, points the buffers at the
 * record again and calls the script under lua_pcall. Set, the parameter text and reading share the
 * record's values map. reset_tables empties all five tables before each build.
 */
#include "lua/graph/lua_defined_module.h"

#include "lua/graph/lua_stack.h"
#include "lua/graph/synth_buffer.h"
#include "lua/lua_state.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/text_blocks.h"
#include "platform/text.h"

#include <algorithm>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace {

// Type name written into every record built by create_lua_module.
constexpr const char* kTypeName = "lua_module";

lua_module_state* stateOf(module_record* record)
{
    // The state sits in the record's own state area; this holds only for records built by
    // create_lua_module.
    return module_state_as<lua_module_state>(record);
}

// Pushes registry[tableName][name]; true when the table exists and the entry has the Lua type
// `type`. Exactly two values are pushed either way.
bool pushEntry(lua_State* L, const char* tableName, const char* name, int type)
{
    // When the registry has no such table, the pushed nil is the first of the two values and
    // lua_pushnil adds the second, so callers can always find the entry at top+2.
    lua_getfield(L, LUA_REGISTRYINDEX, tableName);
    if (!lua_istable(L, -1)) {
        lua_pushnil(L);
        return false;
    }
    lua_pushstring(L, name);
    // lua_rawget replaces the key with the value, so the table stays at -2 and the entry is at -1;
    // metatables of the table are not consulted.
    lua_rawget(L, -2);
    return lua_type(L, -1) == type;
}

// Makes every entry 1..count of the table at tableIndex a buffer of the record's port i: a buffer
// already there is pointed at the port again, anything else (a script replaced it) is replaced by
// a new buffer.
void refillBuffers(lua_State* L, int tableIndex, module_record* record, int count, bool output)
{
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, tableIndex, i);
        // A non-buffer value, including nil in an empty slot, gives null here and takes the
        // replacement branch below.
        synth_buffer* buffer = toSynthBuffer(L, -1);
        lua_pop(L, 1);
        if (buffer) {
            // All three fields are rewritten on each call, so a buffer that the script moved to
            // another slot or table now describes slot i of this table.
            buffer->module = record;
            buffer->port = i;
            buffer->output = output ? 1 : 0;
            continue;
        }
        pushSynthBuffer(L, record, i, output);
        // lua_rawseti pops the pushed buffer into slot i, so each iteration leaves the stack as it
        // found it.
        lua_rawseti(L, tableIndex, i);
    }
}

void silenceOutputs(module_record* record, int frames)
{
    // Ports count from 1; a port that has no output buffer is skipped.
    for (int port = 1; port <= record->output_count; ++port) {
        if (float* samples = module_get_output_buffer(record, port))
            std::fill(samples, samples + frames, 0.0f);
    }
}

// Block processing. Thread that runs the graph; allocates nothing unless the script replaced one
// of its buffers. A process function that the script budget stopped is not called again: the
// module stays silent.
void luaModuleProcess(module_record* record, int frames)
{
    lua_module_state* own = stateOf(record);
    lua_State* L = own->state;
    const char* name = record->instance_name;
    // This is checked before the state and name, so a stopped module writes zeros every block
    // instead of leaving its previous samples in place.
    if (own->stopped_by.load(std::memory_order_relaxed)) {
        silenceOutputs(record, frames);
        return;
    }
    if (!L || !name)
        return;
    const int top = lua_gettop(L);
    const bool haveInputs = pushEntry(L, kLuaModuleInputsTable, name, LUA_TTABLE);
    // Each successful pushEntry leaves its table at +1 and its entry at +2. With top 0, the inputs
    // table is at 2, the outputs table at 4 and the process function at 6.
    const int inputs = top + 2;
    // A failed inputs lookup skips the other pushes; the lua_settop below removes whatever was
    // pushed in either case.
    const bool haveOutputs = haveInputs && pushEntry(L, kLuaModuleOutputsTable, name, LUA_TTABLE);
    const int outputs = top + 4;
    if (!haveOutputs || !pushEntry(L, kLuaModuleProcessTable, name, LUA_TFUNCTION)) {
        lua_settop(L, top);
        return;
    }
    // The buffers are refilled before every call, because during the previous call the script may
    // have replaced slots with other values.
    refillBuffers(L, inputs, record, record->input_count, false);
    refillBuffers(L, outputs, record, record->output_count, true);
    // Arguments are frames, inputs and outputs; the process function at top+6 lies just below
    // them, as lua_pcall requires.
    lua_pushinteger(L, frames);
    lua_pushvalue(L, inputs);
    lua_pushvalue(L, outputs);
    {
        SynthBufferScope running(record);
        // Only a failure that the instruction budget reports stops the module. Other script errors
        // are dropped, and the function is called again on the next block.
        if (lua_pcall(L, 3, 1, 0) != 0 && LuaInstructionBudget::spentReason()) {
            own->stopped_by.store(LuaInstructionBudget::spentReason(), std::memory_order_relaxed);
            silenceOutputs(record, frames);
        }
    }
    // This removes the call's result or error message, together with the three table and entry
    // pairs.
    lua_settop(L, top);
}

// Set protocol. Thread that runs the graph.
int luaModuleSet(module_record* record, parameter_event* event)
{
    lua_module_state* state = stateOf(record);
    lua_State* L = state->state;
    if (!L || !record->instance_name || !event)
        return 0;
    const int top = lua_gettop(L);
    if (!pushEntry(L, kLuaModuleSetTable, record->instance_name, LUA_TFUNCTION)) {
        lua_settop(L, top);
        return 0;
    }
    // Other event kinds reach no Lua call, but they still answer 1 because a set function exists.
    if (event->kind == kParameterEventMidiValue || event->kind == kParameterEventMidiFloat) {
        lua_pushinteger(L, event->parameter_id);
        if (event->kind == kParameterEventMidiValue) {
            lua_pushinteger(L, event->midi_value);
            // The value is recorded before the call, so it is kept, and written to the parameter
            // text, even when the set function fails.
            state->values[event->parameter_id] = static_cast<float>(event->midi_value);
        } else {
            lua_pushnumber(L, event->midi_float);
            state->values[event->parameter_id] = event->midi_float;
        }
        // The result is ignored; lua_settop drops it or the error message.
        lua_pcall(L, 2, 1, 0);
    }
    lua_settop(L, top);
    return 1;
}

// Get protocol. Audio or control thread.
int luaModuleGet(module_record* record, int id, parameter_event* out)
{
    lua_State* L = stateOf(record)->state;
    if (!L || !record->instance_name || !out)
        return 1;
    const int top = lua_gettop(L);
    // Stays 1 unless the get function returns an actual number; lua_type rejects a numeric string.
    int result = 1;
    if (pushEntry(L, kLuaModuleGetTable, record->instance_name, LUA_TFUNCTION)) {
        lua_pushinteger(L, id);
        if (lua_pcall(L, 1, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER) {
            out->kind = kParameterEventMidiFloat;
            out->parameter_id = id;
            out->module_id = static_cast<std::int32_t>(record->module_id);
            out->midi_float = static_cast<float>(lua_tonumber(L, -1));
            result = 0;
        }
    }
    lua_settop(L, top);
    return result;
}

void luaModuleDestroy(module_record* record)
{
    // Runs the destructor that matches the placement new in create_lua_module, which releases the
    // values map; the record's storage is not freed here.
    stateOf(record)->~lua_module_state();
}

// registry[tableName], created when missing; left on the stack.
void pushRegistryTable(lua_State* L, const char* tableName)
{
    lua_getfield(L, LUA_REGISTRYINDEX, tableName);
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_newtable(L);
    // The copy is consumed by lua_setfield, which leaves the new table on the stack for the
    // caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, tableName);
}

void storeEntry(lua_State* L, const char* tableName, const char* name, int valueIndex)
{
    // The index is made absolute before two pushes would shift it. With top 5, -1 becomes 5; after
    // the pushes, -1 would name the key string instead.
    valueIndex = graph_script::absoluteIndex(L, valueIndex);
    pushRegistryTable(L, tableName);
    lua_pushstring(L, name);
    lua_pushvalue(L, valueIndex);
    // lua_rawset pops the key and the value; lua_pop then removes the registry table, so the stack
    // is left unchanged.
    lua_rawset(L, -3);
    lua_pop(L, 1);
}

// The callbacks of every script module; its port counts come from its line.
constexpr RecordCallbacks kLuaModuleCallbacks{.process = luaModuleProcess, .apply_parameter_event = luaModuleSet,
    .write_parameters = lua_module_write_parameters, .read_parameters = lua_module_read_parameters,
    .get_parameter_event = luaModuleGet};

} // namespace

const char* lua_module_stopped_by(module_record* record)
{
    // A null record gives null.
    return record ? stateOf(record)->stopped_by.load(std::memory_order_relaxed) : nullptr;
}

module_record* create_lua_module(const char* line, lua_State* state)
{
    float rate = 0.0f;
    int block = 0;
    int inputs = 0;
    int outputs = 0;
    char name[64] = {};
    // %63s caps the name at 63 characters, leaving room for the terminator in the 64-byte buffer.
    // Any field that fails to convert lowers the count below 5.
    if (!line || platform::scanC(line, "%f %d %d %d %63s", &rate, &block, &inputs, &outputs, name) != 5) {
        engine_message_format("lua_module: can't read the init line \"%s\"\n", line ? line : "");
        return nullptr;
    }
    module_record* record = module_allocate(sizeof(lua_module_state));
    if (!record)
        return nullptr;
    if (!module_init(record, inputs, outputs) || !module_set_type_name(record, kTypeName) ||
        !module_set_instance_name(record, name)) {
        // The state has not been constructed at this point and destroy is not yet set, so freeing
        // the tree runs no state destructor.
        module_free_tree(record);
        return nullptr;
    }
    // Placement new builds the state in the area that module_allocate sized for it;
    // luaModuleDestroy pairs with it.
    lua_module_state* own = new (module_state(record)) lua_module_state{};
    own->sample_rate = rate;
    own->block_size = block;
    own->state = state;
    // The destructor is attached only once the state exists.
    record->destroy = luaModuleDestroy;
    record_type_install(record, kLuaModuleCallbacks);
    return record;
}

void lua_module_register_functions(lua_State* L, const char* name, int inputs, int outputs, int processIndex,
                                   int setIndex, int getIndex)
{
    // All three indexes are made absolute first, because each lua_createtable and each storeEntry
    // pushes values that would shift relative indexes.
    processIndex = graph_script::absoluteIndex(L, processIndex);
    setIndex = graph_script::absoluteIndex(L, setIndex);
    getIndex = graph_script::absoluteIndex(L, getIndex);
    // A negative count only sizes the table as 0. The table starts empty; lua_module_bind_buffers
    // fills it once the record exists.
    lua_createtable(L, inputs > 0 ? inputs : 0, 0);
    storeEntry(L, kLuaModuleInputsTable, name, -1);
    // Pops the new table after storeEntry has stored a reference to it.
    lua_pop(L, 1);
    lua_createtable(L, outputs > 0 ? outputs : 0, 0);
    storeEntry(L, kLuaModuleOutputsTable, name, -1);
    lua_pop(L, 1);
    storeEntry(L, kLuaModuleProcessTable, name, processIndex);
    // A set or get argument that is not a function leaves no entry, so luaModuleSet answers 0 and
    // luaModuleGet answers 1 for this module.
    if (lua_isfunction(L, setIndex))
        storeEntry(L, kLuaModuleSetTable, name, setIndex);
    if (lua_isfunction(L, getIndex))
        storeEntry(L, kLuaModuleGetTable, name, getIndex);
}

void lua_module_bind_buffers(lua_State* L, module_record* record)
{
    if (!L || !record || !record->instance_name)
        return;
    const int top = lua_gettop(L);
    // The table is at top+1 and the entry at top+2, as pushEntry leaves them.
    if (pushEntry(L, kLuaModuleInputsTable, record->instance_name, LUA_TTABLE))
        refillBuffers(L, top + 2, record, record->input_count, false);
    // The stack is restored between the two lookups, so the second entry is again found at top+2.
    lua_settop(L, top);
    if (pushEntry(L, kLuaModuleOutputsTable, record->instance_name, LUA_TTABLE))
        refillBuffers(L, top + 2, record, record->output_count, true);
    lua_settop(L, top);
}

void lua_module_reset_tables(lua_State* L)
{
    for (const char* name : {kLuaModuleProcessTable, kLuaModuleSetTable, kLuaModuleGetTable, kLuaModuleInputsTable,
                             kLuaModuleOutputsTable}) {
        // The old tables are dropped, so a record from an earlier build finds no entries and its
        // process returns without calling Lua.
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, name);
    }
}

int lua_module_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    if (!record)
        return 0;
    // std::map iterates in ascending id order, which gives the ascending output.
    for (const auto& [id, value] : stateOf(record)->values) {
        if (prefix)
            output << prefix;
        // With prefix "p" and value 0.5 stored for id 3, the line is "p 3 " followed by 0.5 as
        // formatNumber writes it.
        output << ' ' << id << ' ' << platform::formatNumber(value) << '\n';
    }
    return 0;
}

int lua_module_read_parameters(module_record* record, std::istream& input)
{
    if (!record)
        return 0;
    std::string idText;
    std::string valueText;
    while (!param_block_end(input)) {
        // A truncated block (no closing brace, or an id without its value) ends the reading.
        if (!(input >> idText) || !(input >> valueText))
            break;
        parameter_event event{};
        event.kind = kParameterEventMidiFloat;
        // Both fields are read as words and then parsed, so a malformed number does not put the
        // stream into a failed state.
        event.parameter_id = platform::parseInt(idText.c_str());
        event.module_id = static_cast<std::int32_t>(record->module_id);
        event.midi_float = static_cast<float>(platform::parseDouble(valueText.c_str()));
        // The installed apply callback is luaModuleSet, so each pair calls the script's set
        // function and also records the value.
        if (record->apply_parameter_event)
            record->apply_parameter_event(record, &event);
    }
    return 0;
}

/*
 * Builds the Lua tables of graph-building functions and ties each to its owner through a handle. A
 * handle is a full userdata sharing a cell whose owner pointer can become null; a closure whose
 * owner is gone then raises kOwnerGone. Each graph function finds its LuaSynth through its
 * closure's first upvalue (ownerOf, graphOf) and returns nothing when there is none, as in the
 * unbound global synthGraph table. storeSynthCreation keeps an owner's creation function, building
 * table and a checking handle in a registry entry keyed by the owner's address; pushSynthCreation
 * hands the entry back only when that handle shows the entry belongs to this owner. The sub-synth
 * creator is held in an atomic, read with load and replaced with store.
 */
#include "lua/graph/synth_graph_lib.h"

#include "catalogue/listing.h"
#include "lua/graph/lua_stack.h"
#include "lua/graph/lua_synth.h"
#include "lua/graph/synth_graph_owner.h"
#include "engine/module_tree.h"
#include "engine/module_type_row.h"
#include "engine/type_registry.h"
#include "engine/vocabulary.h"
#include "modules/generic/dsp_interface_module.h"
#include "parameters/parameter.h"

#include <atomic>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

// Raised by setProcessable and getLastModuleName when no module has been added yet, that is, when
// lastAdded is null.
constexpr const char* kNoModuleYet = "No module has been added to the graph yet.";
constexpr const char* kOwnerGone = "The synth this function belongs to no longer exists.";

// addSubSynth hosts its synth in the DSP-interface module, a type whose row no registry holds.
std::atomic<SubSynthModuleCreator> subSynthCreator{directClassType<OrvDSPInterfaceModule>().create};

// --- Owner handles ---

// An owner as one Lua state holds it: a full userdata with a share of the owner's cell, the one
// upvalue of every function of a building table (and of other functions bound to the owner). Its
// finalizer drops the share and leaves the handle empty; Lua keeps a finalized userdata readable
// until the state is freed, so a function that another finalizer calls afterwards (at lua_close
// the order is Lua's) finds no cell.
struct OwnerHandle {
    // The cell lives as long as any handle in any state shares it. The finalizer resets this
    // share.
    std::shared_ptr<SynthGraphOwnerCell> cell;
};

// Registry keys (their addresses): the handles' metatable; in an owner's registry entry, the
// handle that says whose entry it is.
const char kHandleMetatableKey = 0;
// Only the addresses of these two chars matter: they act as light-userdata keys that no other code
// produces. Their values are never read.
const char kEntryOwnerKey = 0;

// The handle at the index when it is one (its metatable is the handles'); null otherwise. Stack
// unchanged; allocates nothing.
OwnerHandle* toOwnerHandle(lua_State* L, int index)
{
    // The size check rejects other userdata before the metatable is fetched. lua_getmetatable
    // pushes nothing when it returns 0, so the early return leaves the stack unchanged.
    if (lua_type(L, index) != LUA_TUSERDATA || lua_objlen(L, index) != sizeof(OwnerHandle) ||
        !lua_getmetatable(L, index))
        return nullptr;
    lua_pushlightuserdata(L, const_cast<char*>(&kHandleMetatableKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    const bool isHandle = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return isHandle ? static_cast<OwnerHandle*>(lua_touserdata(L, index)) : nullptr;
}

int releaseOwnerHandle(lua_State* L)
{
    // Checked again, so this finalizer does nothing on a value that is not a handle. The reset
    // leaves the handle empty, and a later call on it then finds no cell.
    if (OwnerHandle* handle = toOwnerHandle(L, 1))
        handle->cell.reset();
    return 0;
}

// The handles' metatable, made on first use.
void pushHandleMetatable(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(&kHandleMetatableKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // Already registered: the table stays pushed as the result.
    if (lua_istable(L, -1))
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 2);
    lua_pushcfunction(L, releaseOwnerHandle);
    lua_setfield(L, -2, "__gc");
    // With __metatable false, getmetatable returns false in Lua and setmetatable fails, so scripts
    // can neither reach __gc nor replace the metatable.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushlightuserdata(L, const_cast<char*>(&kHandleMetatableKey));
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

} // namespace

void pushSynthGraphOwnerHandle(lua_State* L, SynthGraphOwner* owner)
{
    pushHandleMetatable(L);
    // Lua raises only before the handle holds its share, so no share is left without a finalizer.
    void* memory = lua_newuserdata(L, sizeof(OwnerHandle));
    // Placement new builds the shared_ptr inside Lua-owned memory. Lua never runs its destructor;
    // the finalizer's reset releases the share instead.
    new (memory) OwnerHandle{owner->handleCell()};
    // The stack holds the metatable, then the handle. The insert swaps them, so setmetatable pops
    // the metatable onto the handle and only the handle remains pushed.
    lua_insert(L, -2);
    lua_setmetatable(L, -2);
}

SynthGraphOwner* synthGraphOwnerAt(lua_State* L, int index)
{
    OwnerHandle* handle = toOwnerHandle(L, index);
    if (!handle)
        return nullptr;
    // A finalized handle (empty cell) and a cleared owner pointer both count as an owner that is
    // gone. The owner pointer is read with an acquire load.
    SynthGraphOwner* owner = handle->cell ? handle->cell->owner.load(std::memory_order_acquire) : nullptr;
    // luaL_error does not return: a handle yields either a live owner or an error, and only a
    // value that is not a handle yields null.
    if (!owner)
        luaL_error(L, "%s", kOwnerGone);
    return owner;
}

namespace {

// The owner the calling function is bound to; null for a function bound to none (those of the
// global synthGraph table). Raises kOwnerGone once that owner no longer exists. Lock-free and
// allocation-free up to the error: a Lua-defined module may call it on the audio thread.
SynthGraphOwner* ownerOf(lua_State* L) { return synthGraphOwnerAt(L, lua_upvalueindex(1)); }

// Null either for an unbound function or when the owner has no scripted graph at present.
LuaSynth* graphOf(lua_State* L)
{
    SynthGraphOwner* owner = ownerOf(L);
    return owner ? owner->scriptedGraph() : nullptr;
}

// The body of every function that needs the graph: returns nothing when there is none.
#define REQUIRE_GRAPH(graph)         \
    LuaSynth* graph = graphOf(L);    \
    if (!graph)                      \
        return 0

// Only a real string counts. A number, which lua_tostring would convert, gives null.
const char* optionalName(lua_State* L, int index)
{
    return lua_type(L, index) == LUA_TSTRING ? lua_tostring(L, index) : nullptr;
}

// --- Creating modules ---

// The registered type of argument 2 and its creation text (argument 3, or the type's defaults).
// Raises "Unknown module type: %s" for a type the registry does not hold and "Module type has no
// creator: %s" for one without a creator.
ModuleCreator creatorArgument(lua_State* L, std::string& initText)
{
    const char* typeName = luaL_checkstring(L, 2);
    // An empty text counts as absent.
    const char* given = luaL_optstring(L, 3, "");
    SynthGraphOwner* owner = ownerOf(L);
    CTypeRepository* repository = owner ? owner->typeRepository() : nullptr;
    CModuleType* type = repository ? repository->findModuleType(typeName) : nullptr;
    if (!type)
        luaL_error(L, "Unknown module type: %s", typeName);
    if (!type->getCreator())
        luaL_error(L, "Module type has no creator: %s", typeName);
    // For example, add("x", "someType") with no third argument, or with "", uses
    // writeParameterList's defaults, while a given text such as "440 " is passed on unchanged.
    initText = *given ? std::string(given) : LuaSynth::writeParameterList(type);
    return type->getCreator();
}

// "Could not create module <name>", followed by the reason a creator left in the engine message
// (an init text it cannot read, say), when it left one.
int creationError(lua_State* L, const char* name)
{
    // Trailing newlines and blanks are trimmed so the reason ends the message, e.g. "bad text\n "
    // becomes "bad text". A reason that is all blanks gives the short form.
    std::string reason = engine_message();
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' '))
        reason.pop_back();
    if (reason.empty())
        return luaL_error(L, "Could not create module %s", name);
    return luaL_error(L, "Could not create module %s: %s", name, reason.c_str());
}

int add(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    const char* name = luaL_checkstring(L, 1);
    std::string initText;
    ModuleCreator creator = creatorArgument(L, initText);
    // The engine message is cleared first, so creationError reports only what this creation left,
    // not an earlier failure.
    engine_message_format("%s", "");
    if (!graph->add(name, creator, true, initText.c_str()))
        return creationError(L, name);
    return 0;
}

int addPoly(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    const char* name = luaL_checkstring(L, 1);
    std::string initText;
    ModuleCreator creator = creatorArgument(L, initText);
    engine_message_format("%s", "");
    // addPoly returns the first voice's record; the voice count is read from it.
    module_record* first = graph->addPoly(name, creator, true, initText.c_str());
    // A voice copy the creator refused leaves a module with fewer voices than the polyphony: the
    // graph said why in the engine message.
    if (!first || module_count_voices(first) < graph->polyphony())
        return creationError(L, name);
    return 0;
}

int addSubSynth(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    const char* name = luaL_checkstring(L, 1);
    const char* type = luaL_checkstring(L, 2);
    const char* initText = luaL_checkstring(L, 3);
    SynthGraphOwner* owner = ownerOf(L);
    // owner is non-null here because REQUIRE_GRAPH found a graph through it.
    const SubSynthFactory* factory = owner->findSubSynthFactory(type);
    if (!factory || !factory->create)
        return luaL_error(L, "Unknown sub-synth type: %s", type);
    // Loaded once, so the creator that is checked is the one passed to add.
    SubSynthModuleCreator creator = subSynthCreator.load();
    if (!creator)
        return luaL_error(L, "Module type has no creator: %s", "OrvDSPInterfaceModule");
    // The module is created without init text; the sub-synth is configured afterwards through the
    // pointer capability, sent to every voice.
    module_record* module = graph->add(name, creator, true, nullptr);
    if (!module)
        return luaL_error(L, "Could not create module %s", name);
    // setup lives on this frame and initText belongs to the Lua string at argument 3, so both are
    // valid only during the dispatch call below.
    SubSynthSetup setup{factory->create, factory->destroy, initText, graph->luaState(), owner->typeRepository()};
    graph->dispatchDataToVoices(module, kCapabilityPointer, &setup);
    return 0;
}

int addLua(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    return graph->addLua(L);
}

int makePolyphonicModule(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    // Anything but a table counts as 0 elements, so a non-table and a one-element table both
    // raise.
    const int count = lua_istable(L, 1) ? static_cast<int>(lua_objlen(L, 1)) : 0;
    if (count < 2)
        return luaL_error(L, "Expected table with more than one array elements");
    std::vector<module_record*> modules;
    modules.reserve(static_cast<std::size_t>(count));
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        const int type = lua_type(L, -1);
        // Numbers are accepted and read through lua_tostring, so {1, 2} looks up modules named "1"
        // and "2".
        if (type != LUA_TSTRING && type != LUA_TNUMBER)
            return luaL_error(L, "Expected string at index %d", i);
        const char* name = lua_tostring(L, -1);
        module_record* module = graph->moduleNamed(name);
        if (!module)
            return luaL_error(L, "Module %s does not exist", name);
        modules.push_back(module);
        lua_pop(L, 1);
    }
    // Every name is resolved before any change, so a missing module leaves nothing enslaved. The
    // first module is then paired with each later one: {"a","b","c"} calls module_enslave with
    // (a,b) and with (a,c).
    for (std::size_t i = 1; i < modules.size(); ++i)
        module_enslave(modules.front(), modules[i]);
    return 0;
}

// --- Wiring ---

int connect(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    // The argument count picks the form: 1 is (name) with the last added module and ports 1, 1; 2
    // is (from, to) with ports 1 and 1; 3 is (name, output, input) with the last added module; 4
    // or more is (from, output, to, input). With no arguments, luaL_checkstring raises.
    switch (lua_gettop(L)) {
    case 0:
    case 1:
        graph->connectToLast(luaL_checkstring(L, 1), 1, 1);
        break;
    case 2:
        graph->connect(luaL_checkstring(L, 1), 1, luaL_checkstring(L, 2), 1, false);
        break;
    case 3:
        graph->connectToLast(luaL_checkstring(L, 1), static_cast<int>(luaL_checkinteger(L, 2)),
                             static_cast<int>(luaL_checkinteger(L, 3)));
        break;
    default:
        graph->connect(luaL_checkstring(L, 1), static_cast<int>(luaL_checkinteger(L, 2)), luaL_checkstring(L, 3),
                       static_cast<int>(luaL_checkinteger(L, 4)), false);
        break;
    }
    return 0;
}

int connectPolyToMono(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    module_record* poly = graph->moduleNamed(luaL_checkstring(L, 1));
    const int output = static_cast<int>(luaL_checkinteger(L, 2));
    module_record* mono = nullptr;
    int inputIndex = 3;
    // A string third argument names the mono module and moves input and step to arguments 4 and 5.
    // Otherwise the last added module is used and they are arguments 3 and 4, each defaulting to
    // 1.
    if (lua_type(L, 3) == LUA_TSTRING) {
        mono = graph->moduleNamed(lua_tostring(L, 3));
        inputIndex = 4;
        if (!mono)
            return 0;  // a name the graph does not hold: nothing is wired
    } else {
        mono = graph->lastAdded();
    }
    const int input = static_cast<int>(luaL_optinteger(L, inputIndex, 1));
    const int step = static_cast<int>(luaL_optinteger(L, inputIndex + 1, 1));
    graph->connectPolyToMono(poly, output, mono, input, step);
    return 0;
}

int connectMonoToPoly(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    const char* monoName = luaL_checkstring(L, 1);
    const int output = static_cast<int>(luaL_checkinteger(L, 2));
    const int step = static_cast<int>(luaL_checkinteger(L, 3));
    // With exactly four arguments the poly side is the last added module. Otherwise arguments 4
    // and 5 name it and give its input.
    if (lua_gettop(L) == 4) {
        const int input = static_cast<int>(luaL_checkinteger(L, 4));
        graph->connectMonoToPoly(graph->moduleNamed(monoName), output, step, graph->lastAdded(), input);
    } else {
        const char* polyName = luaL_checkstring(L, 4);
        const int input = static_cast<int>(luaL_checkinteger(L, 5));
        graph->connectMonoToPoly(monoName, output, step, polyName, input);
    }
    return 0;
}

int enslave(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->enslave(luaL_checkstring(L, 1), luaL_checkstring(L, 2));
    return 0;
}

int freeSlaves(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->freeSlaves(luaL_checkstring(L, 1));
    return 0;
}

// --- Values and state ---

// The module and parameter id of setOldSchoolValue / setInternalValue; the value's index in
// *valueIndex.
module_record* valueTarget(lua_State* L, LuaSynth* graph, int& parameterId, int& valueIndex)
{
    module_record* module = nullptr;
    int parameterIndex = 1;
    // Three or more arguments are (module, parameter, value); fewer are (parameter, value) on the
    // last added module.
    if (lua_gettop(L) >= 3) {
        module = graph->moduleNamed(luaL_checkstring(L, 1));
        parameterIndex = 2;
    } else {
        module = graph->lastAdded();
    }
    if (!module)
        luaL_error(L, "No module on which to set a parameter value.");
    // A parameter name is resolved to its id within the module; a number is taken as the id
    // itself.
    if (lua_type(L, parameterIndex) == LUA_TSTRING) {
        const char* name = lua_tostring(L, parameterIndex);
        parameter_node* node = module_find_parameter_by_name(module, name);
        if (!node || !node->parameter)
            luaL_error(L, "Could not find parameter %s in module %s.", name,
                       module->instance_name ? module->instance_name : "");
        parameterId = node->parameter->getId();
    } else {
        parameterId = static_cast<int>(luaL_checkinteger(L, parameterIndex));
    }
    // The value follows the parameter: argument 3 with a module name, argument 2 without.
    valueIndex = parameterIndex + 1;
    return module;
}

int setOldSchoolValue(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    int parameterId = 0;
    int valueIndex = 0;
    module_record* module = valueTarget(L, graph, parameterId, valueIndex);
    const float value = static_cast<float>(luaL_checknumber(L, valueIndex));
    // The two setters differ only here: setOldSchoolValue calls setParameterMidiFloat,
    // setInternalValue calls setParameterValue, and both address the module by its module_id.
    graph->setParameterMidiFloat(static_cast<std::int32_t>(module->module_id), parameterId, value);
    return 0;
}

int setInternalValue(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    int parameterId = 0;
    int valueIndex = 0;
    module_record* module = valueTarget(L, graph, parameterId, valueIndex);
    const float value = static_cast<float>(luaL_checknumber(L, valueIndex));
    graph->setParameterValue(static_cast<std::int32_t>(module->module_id), parameterId, value);
    return 0;
}

int setProcessable(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    module_record* module = nullptr;
    // A missing or nil first argument selects the last added module.
    if (lua_isnoneornil(L, 1)) {
        module = graph->lastAdded();
        if (!module)
            return luaL_error(L, "%s", kNoModuleYet);
    } else {
        const char* name = luaL_checkstring(L, 1);
        module = graph->moduleNamed(name);
        if (!module)
            return luaL_error(L, "Module %s doesn't exist.", name);
    }
    // Only a real boolean is accepted; nil, 0 or a string as the flag raise rather than count as
    // false.
    if (!lua_isboolean(L, 2))
        return luaL_error(L, "Processable argument must be a bool.");
    graph->setProcessable(module, lua_toboolean(L, 2) != 0);
    return 0;
}

int setCapability(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    return graph->setCapability(L);
}

int loadModulePreset(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    return graph->loadModulePreset(L);
}

int saveModulePreset(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    return graph->storeModulePreset(L);
}

int getModuleType(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    return graph->getModuleType(L);
}

int setPolyphony(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->setPolyphony(static_cast<int>(luaL_checkinteger(L, 1)));
    return 0;
}

int getPolyphony(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    // Pushed as a Lua number, while the sampling rate below is pushed as an integer.
    lua_pushnumber(L, graph->polyphony());
    return 1;
}

int getSamplingRate(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    lua_pushinteger(L, graph->sampleRate());
    return 1;
}

int getLastModuleName(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    module_record* module = graph->lastAdded();
    if (!module)
        return luaL_error(L, "%s", kNoModuleYet);
    lua_pushstring(L, module->instance_name ? module->instance_name : "");
    return 1;
}

// --- CPU time savers ---

int beginTimeSaver(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->beginTimeSaver();
    return 0;
}

int endTimeSaver(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->endTimeSaver();
    return 0;
}

int beginPolyTimeSaver(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->beginPolyTimeSaver();
    return 0;
}

int endPolyTimeSaver(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->endPolyTimeSaver();
    return 0;
}

int attachTimeSaver(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    // luaL_optstring gives null for an absent or nil name and converts a number to its string
    // form.
    graph->attachTimeSaver(luaL_optstring(L, 1, nullptr));
    return 0;
}

int attachPolyTimeSaver(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->attachPolyTimeSaver(luaL_optstring(L, 1, nullptr));
    return 0;
}

int timeSaverCheck(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    // Unlike the attach calls, optionalName passes null for any non-string. The count defaults to
    // 1.
    graph->timeSaverCheck(optionalName(L, 1), static_cast<int>(luaL_optinteger(L, 2, 1)));
    return 0;
}

int polyTimeSaverCheck(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->polyTimeSaverCheck(optionalName(L, 1), static_cast<int>(luaL_optinteger(L, 2, 1)));
    return 0;
}

int setTimeSaverDelay(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->setTimeSaverDelay(static_cast<float>(luaL_checknumber(L, 1)));
    return 0;
}

int setPolyTimeSaverDelay(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->setPolyTimeSaverDelay(static_cast<float>(luaL_checknumber(L, 1)));
    return 0;
}

int setTimeSaverThreshold(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->setTimeSaverThreshold(static_cast<float>(luaL_checknumber(L, 1)));
    return 0;
}

int setPolyTimeSaverThreshold(lua_State* L)
{
    REQUIRE_GRAPH(graph);
    graph->setPolyTimeSaverThreshold(static_cast<float>(luaL_checknumber(L, 1)));
    return 0;
}

// --- Catalogue ---

void pushStringArray(lua_State* L, const std::vector<std::string>& texts)
{
    lua_createtable(L, static_cast<int>(texts.size()), 0);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        lua_pushlstring(L, texts[i].data(), texts[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
}

void pushOptionalString(lua_State* L, const std::optional<std::string>& text, const char* field)
{
    if (!text)
        return;
    lua_pushlstring(L, text->data(), text->size());
    lua_setfield(L, -2, field);
}

int getTypes(lua_State* L)
{
    // Needs only the type repository, not a graph. It returns nothing when the function is unbound
    // or the owner has no repository.
    SynthGraphOwner* owner = ownerOf(L);
    CTypeRepository* repository = owner ? owner->typeRepository() : nullptr;
    if (!repository)
        return 0;
    const std::vector<catalogue::CategoryListing> categories = catalogue::listTypes(*repository);
    lua_createtable(L, static_cast<int>(categories.size()), 0);
    for (std::size_t c = 0; c < categories.size(); ++c) {
        const catalogue::CategoryListing& category = categories[c];
        // Each category table holds its types as array entries plus one extra field, name.
        lua_createtable(L, static_cast<int>(category.types.size()), 1);
        lua_pushlstring(L, category.name.data(), category.name.size());
        lua_setfield(L, -2, "name");
        for (std::size_t t = 0; t < category.types.size(); ++t) {
            const catalogue::TypeListing& type = category.types[t];
            lua_createtable(L, 0, 7);
            // An absent name or help is left out of the table, so scripts read nil for it.
            pushOptionalString(L, type.name, "name");
            lua_pushlstring(L, type.type.data(), type.type.size());
            lua_setfield(L, -2, "type");
            pushOptionalString(L, type.help, "help");
            pushStringArray(L, type.inputs);
            lua_setfield(L, -2, "inputs");
            pushStringArray(L, type.outputs);
            lua_setfield(L, -2, "outputs");
            pushStringArray(L, type.init);
            lua_setfield(L, -2, "init");
            pushStringArray(L, type.parameters);
            lua_setfield(L, -2, "parameters");
            // The type table is stored at t + 1 in its category, and the category below at c + 1,
            // keeping Lua's 1-based arrays.
            lua_rawseti(L, -2, static_cast<int>(t + 1));
        }
        lua_rawseti(L, -2, static_cast<int>(c + 1));
    }
    return 1;
}

#undef REQUIRE_GRAPH

struct GraphFunction {
    const char* name;
    lua_CFunction function;
};

// Registration order.
constexpr GraphFunction kFunctions[] = {
    {"add", add},
    {"addPoly", addPoly},
    {"addSubSynth", addSubSynth},
    {"connect", connect},
    {"connectPolyToMono", connectPolyToMono},
    {"connectMonoToPoly", connectMonoToPoly},
    {"setOldSchoolValue", setOldSchoolValue},
    {"setInternalValue", setInternalValue},
    {"setCapability", setCapability},
    {"beginPolyTimeSaver", beginPolyTimeSaver},
    {"endPolyTimeSaver", endPolyTimeSaver},
    {"beginTimeSaver", beginTimeSaver},
    {"endTimeSaver", endTimeSaver},
    {"attachPolyTimeSaver", attachPolyTimeSaver},
    {"attachTimeSaver", attachTimeSaver},
    {"polyTimeSaverCheck", polyTimeSaverCheck},
    {"timeSaverCheck", timeSaverCheck},
    {"setPolyTimeSaverDelay", setPolyTimeSaverDelay},
    {"setTimeSaverDelay", setTimeSaverDelay},
    {"setPolyTimeSaverThreshold", setPolyTimeSaverThreshold},
    {"setTimeSaverThreshold", setTimeSaverThreshold},
    {"loadModulePreset", loadModulePreset},
    {"saveModulePreset", saveModulePreset},
    {"getModuleType", getModuleType},
    {"setPolyphony", setPolyphony},
    {"getPolyphony", getPolyphony},
    {"makePolyphonicModule", makePolyphonicModule},
    {"addLua", addLua},
    {"getSamplingRate", getSamplingRate},
    {"getTypes", getTypes},
    {"getLastModuleName", getLastModuleName},
    {"enslave", enslave},
    {"freeSlaves", freeSlaves},
    {"setProcessable", setProcessable},
};

constexpr int kFunctionCount = static_cast<int>(std::size(kFunctions));

// A new table of the functions, each a closure over one handle of the owner or, for a null owner,
// a plain function.
void pushFunctionTable(lua_State* L, SynthGraphOwner* owner)
{
    // With an owner, one handle is pushed below the new table and shared as the single upvalue of
    // every closure. Removing it afterwards leaves only the table pushed; the closures keep the
    // handle alive.
    if (owner)
        pushSynthGraphOwnerHandle(L, owner);
    lua_createtable(L, 0, kFunctionCount);
    for (const GraphFunction& entry : kFunctions) {
        if (owner) {
            lua_pushvalue(L, -2);
            lua_pushcclosure(L, entry.function, 1);
        } else {
            lua_pushcfunction(L, entry.function);
        }
        lua_setfield(L, -2, entry.name);
    }
    if (owner)
        lua_remove(L, -2);
}

} // namespace

int synthGraphFunctionCount()
{
    return kFunctionCount;
}

const char* synthGraphFunctionName(int index)
{
    // Indexes follow kFunctions order; anything outside 0 to kFunctionCount - 1 gives null.
    return (index >= 0 && index < kFunctionCount) ? kFunctions[index].name : nullptr;
}

void pushSynthGraphLib(lua_State* L, SynthGraphOwner* owner)
{
    pushFunctionTable(L, owner);
}

void registerSynthGraphTable(lua_State* L)
{
    pushFunctionTable(L, nullptr);
    // The global table's functions carry no upvalue, so ownerOf finds no owner and every graph
    // function there returns nothing, except the error paths of functions that raise without a
    // graph.
    lua_setglobal(L, "synthGraph");
}

void storeSynthCreation(lua_State* L, SynthGraphOwner* owner, int functionIndex)
{
    // Made absolute because the pushes below would shift a negative index.
    functionIndex = graph_script::absoluteIndex(L, functionIndex);
    // The registry key is the owner's address as light userdata. The entry holds the creation
    // function, the owner's building table and, under kEntryOwnerKey, a handle that later shows
    // whose entry it is.
    lua_pushlightuserdata(L, owner);
    lua_createtable(L, 0, 3);
    lua_pushvalue(L, functionIndex);
    lua_setfield(L, -2, "synthCreationFunction");
    pushFunctionTable(L, owner);
    lua_setfield(L, -2, "synthGraphLib");
    lua_pushlightuserdata(L, const_cast<char*>(&kEntryOwnerKey));
    pushSynthGraphOwnerHandle(L, owner);
    // The stack is owner key, entry, key, handle. The first rawset stores the handle in the entry
    // and the second stores the entry in the registry, leaving the stack as it was on entry.
    lua_rawset(L, -3);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void pushSynthCreation(lua_State* L, SynthGraphOwner* owner)
{
    if (!owner) {
        lua_pushnil(L);
        return;
    }
    lua_pushlightuserdata(L, owner);
    lua_rawget(L, LUA_REGISTRYINDEX);
    // With no entry, the nil that rawget pushed stays as the result.
    if (!lua_istable(L, -1))
        return;
    // An entry that an owner gone from this address left behind is not this owner's.
    lua_pushlightuserdata(L, const_cast<char*>(&kEntryOwnerKey));
    lua_rawget(L, -2);
    const OwnerHandle* handle = toOwnerHandle(L, -1);
    // Cells are compared by identity: an owner later placed at a freed owner's address has a cell
    // of its own, so the old entry's handle does not match.
    const bool owned = handle && handle->cell == owner->handleCell();
    lua_pop(L, 1);
    // On a match the entry table stays pushed as the result.
    if (owned)
        return;
    lua_pop(L, 1);
    // A stale entry is removed from the registry, and nil is pushed in its place.
    forgetSynthCreation(L, owner);
    lua_pushnil(L);
}

void forgetSynthCreation(lua_State* L, SynthGraphOwner* owner)
{
    lua_pushlightuserdata(L, owner);
    lua_pushnil(L);
    // Setting the key to nil drops the entry; its handle and closures are then collected like
    // other unreferenced Lua values.
    lua_rawset(L, LUA_REGISTRYINDEX);
}

void setSubSynthModuleCreator(SubSynthModuleCreator creator)
{
    // Later addSubSynth calls use this creator; a null creator makes them raise "Module type has
    // no creator".
    subSynthCreator.store(creator);
}

SubSynthModuleCreator subSynthModuleCreator()
{
    return subSynthCreator.load();
}

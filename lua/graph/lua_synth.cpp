/*
 * LuaSynth builds a module graph by running a graph script's creation function, and it serves the
 * Lua-callable methods that query modules, set capabilities, load and store presets, and add
 * Lua-defined modules. build first empties the lua_module registry tables, then calls
 * synthCreationFunction with synthGraphLib and keeps any failure text in buildError_. addLua
 * registers the module's functions, creates the record through add while a thread-local carries
 * the Lua state to the creator, then binds its buffers. setCapability turns Lua arguments into
 * modules and parameter ids and passes them to the module's dispatch callback; heap descriptions
 * change owner only when dispatch accepts them.
 */
#include "lua/graph/lua_synth.h"

#include "engine/capabilities.h"
#include "engine/capability_records.h"
#include "lua/graph/lua_defined_module.h"
#include "lua/graph/synth_graph_lib.h"
#include "engine/module_tree.h"
#include "engine/type_registry.h"
#include "parameters/parameter.h"
#include "platform/text.h"

#include <memory>
#include <sstream>
#include <string>

namespace {

// The Lua state a lua_module being created by addLua receives (see createPendingLuaModule).
thread_local lua_State* pendingModuleState = nullptr;

// A ModuleCreator for the graph's add operation: the typed lua_module creator with the state that
// addLua set for the call.
module_record* createPendingLuaModule(const char* line)
{
    // The creator signature carries only the init line, so the state arrives through the
    // thread-local that addLua sets around the add call.
    return create_lua_module(line, pendingModuleState);
}

constexpr const char* kNoModuleYet = "No module has been added to the graph yet.";

bool containsModule(const module_record* first, const module_record* wanted)
{
    // Depth-first search over each sibling and its children; the recursion is as deep as the tree.
    for (const module_record* module = first; module; module = module->next_sibling) {
        if (module == wanted || containsModule(module->first_child, wanted))
            return true;
    }
    return false;
}

// A name argument that must be a text (numbers are taken as their text).
const char* nameArgument(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    // For a number, lua_tostring converts the stack slot itself to a string, so later type checks
    // on that index see a string.
    return (type == LUA_TSTRING || type == LUA_TNUMBER) ? lua_tostring(L, index) : nullptr;
}

// The parameter id that the value at `index` names in `module`: a number is the id itself, a text
// the name of one of the module's parameters. Raises "Could not find parameter %s in module %s."
// with `moduleName` when the name is not found; any other type raises `wrongType` when given,
// else Lua's argument error.
int parameterIdArgument(lua_State* L, int index, module_record* module, const char* moduleName,
                        const char* wrongType = nullptr)
{
    const int type = lua_type(L, index);
    if (type == LUA_TNUMBER)
        return static_cast<int>(lua_tointeger(L, index));
    if (type == LUA_TSTRING) {
        const char* name = lua_tostring(L, index);
        parameter_node* node = module_find_parameter_by_name(module, name);
        if (!node || !node->parameter)
            luaL_error(L, "Could not find parameter %s in module %s.", name, moduleName ? moduleName : "");
        return node->parameter->getId();
    }
    if (wrongType)
        luaL_error(L, "%s", wrongType);
    // Without a wrongType text, luaL_checkinteger raises Lua's standard argument error for nil,
    // tables and other types.
    return static_cast<int>(luaL_checkinteger(L, index));
}

int dispatchResult(lua_State* L, int answer)
{
    // Any non-zero dispatch answer becomes true.
    lua_pushboolean(L, answer != 0);
    return 1;
}

// Hands a new description to the module with `code`; the receiver owns it when it accepts it,
// otherwise it is freed here.
template <typename Description, typename... Extra>
int dispatchDescription(lua_State* L, module_record* module, int code, std::unique_ptr<Description> description,
                        Extra... extra)
{
    // A module without a dispatch callback answers 0, and the description is freed when the
    // unique_ptr leaves scope.
    const int answer = module->dispatch ? module->dispatch(module, code, description.get(), extra...) : 0;
    if (answer != 0)
        description.release();
    return dispatchResult(L, answer);
}

} // namespace

LuaSynth::LuaSynth(SynthGraphOwner* owner, lua_State* state, CTypeRepository* repository)
    : SimpleSynth("ls"), owner_(owner), state_(state), repository_(repository)
{
}

LuaSynth::~LuaSynth() = default;

bool LuaSynth::build()
{
    lua_State* L = state_;
    // With no state there is no script to run, and the build still counts as done.
    if (!L)
        return true;
    const int top = lua_gettop(L);
    // Reset before the script runs, so functions registered by an earlier build do not survive
    // into this graph.
    lua_module_reset_tables(L);
    pushSynthCreation(L, owner_);
    // The text is preset and cleared only on success, so a missing table or function leaves this
    // message.
    buildError_ = "the graph script registered no creation function";
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "synthCreationFunction");
        // Stack order is creation table, function, lib; lua_pcall with one argument consumes the
        // function and the lib.
        lua_getfield(L, -2, "synthGraphLib");
        if (lua_isfunction(L, -2) && lua_istable(L, -1)) {
            if (lua_pcall(L, 1, 0, 0) == 0) {
                buildError_.clear();
            } else {
                // lua_tostring gives null when the error value is neither a string nor a number.
                const char* message = lua_tostring(L, -1);
                buildError_ = message ? message : "the graph script's creation function failed";
            }
        }
    }
    lua_settop(L, top);
    // Always answers true; a failure shows only in buildError_.
    return true;
}

void LuaSynth::reloadTree() {}

bool LuaSynth::ownsModule(const module_record* module) const
{
    // A null module is never owned.
    return module && containsModule(rootModule(), module);
}

std::string LuaSynth::writeParameterList(const ORVModuleTypeUse* type)
{
    std::string text;
    if (!type)
        return text;
    // Parameters at positions 0 and 1 are skipped. Each value is followed by a space, so integer
    // default 3, real default 0.25 and an untyped parameter give "3 ", then 0.25 as formatNumber
    // writes it, then "0 ".
    for (std::int32_t i = 2; i < type->parameterCount(); ++i) {
        const ORVParameter* parameter = type->parameterAt(i);
        if (parameter && parameter->getKind() == CParameter::kInteger)
            text += platform::formatToString("%d", parameter->getIntDefault());
        else if (parameter && parameter->getKind() == CParameter::kReal)
            text += platform::formatNumber(parameter->getRealDefault());
        else
            text += '0';
        text += ' ';
    }
    return text;
}

int LuaSynth::getModuleType(lua_State* L)
{
    module_record* module = nullptr;
    // No argument, or nil, refers to the module added last.
    if (!lua_isnoneornil(L, 1)) {
        const char* name = luaL_checkstring(L, 1);
        module = moduleNamed(name);
        if (!module)
            return luaL_error(L, "Module %s doesn't exist.", name);
    } else {
        module = lastAdded();
        if (!module)
            return luaL_error(L, "%s", kNoModuleYet);
    }
    // A module with no type name answers an empty string.
    lua_pushstring(L, module->type_name ? module->type_name : "");
    return 1;
}

int LuaSynth::setCapability(lua_State* L)
{
    const char* moduleName = nameArgument(L, 1);
    module_record* module = moduleName ? moduleNamed(moduleName) : nullptr;
    if (!module)
        return luaL_error(L, "Module %s does not exist.", moduleName ? moduleName : luaL_typename(L, 1));
    // luaL_checkoption raises for names outside the list, so code is always a valid index into
    // kCapabilityNames.
    const int code = luaL_checkoption(L, 2, nullptr, kCapabilityNames);
    if (!isScriptCapability(code)) {
        const std::string message = unknownCapabilityError(kCapabilityNames[code]);
        return luaL_error(L, "%s", message.c_str());
    }

    // A module named by argument `index`; raises "Could not find module %s" when it is missing.
    auto namedModule = [&](int index) {
        // luaL_error does not return, so the lambda returns only a found module.
        const char* name = luaL_checkstring(L, index);
        module_record* found = moduleNamed(name);
        if (!found)
            luaL_error(L, "Could not find module %s", name);
        return found;
    };
    // The modules name, name_2 ... name_count; "Could not find all modules" when one is missing.
    auto voiceModules = [&](const char* name, int count, std::vector<module_record*>& modules) {
        // For name "osc" and count 3 the modules are osc, osc_2 and osc_3; a count of 1 or less
        // gives only osc.
        module_record* first = moduleNamed(name);
        if (!first)
            luaL_error(L, "Could not find all modules");
        modules.push_back(first);
        for (int v = 2; v <= count; ++v) {
            const std::string voiceName = platform::formatToString("%s_%d", name, v);
            module_record* voice = moduleNamed(voiceName.c_str());
            if (!voice)
                luaL_error(L, "Could not find all modules");
            modules.push_back(voice);
        }
    };
    // A module without a dispatch callback answers 0.
    auto send = [&](auto... arguments) { return module->dispatch ? module->dispatch(module, code, arguments...) : 0; };

    switch (code) {
    case kCapabilityMultimodeFilter: {
        // A master name that is not found answers false instead of raising.
        module_record* master = moduleNamed(luaL_checkstring(L, 3));
        if (!master) {
            lua_pushboolean(L, 0);
            return 1;
        }
        // A filter that can follow a master but refuses this one (another type) says why in the
        // engine message; using it anyway would read that module's memory as a cutoff history.
        if (!send(module_state(master)) && module->can_do && module->can_do(module, code))
            return luaL_error(L, "Module %s cannot follow %s: %s", moduleName, lua_tostring(L, 3), engine_message());
        module_record* copies[kMaxVoiceCopies];
        module_record* masterCopies[kMaxVoiceCopies];
        // Each list holds at most kMaxVoiceCopies entries; the return value is the number filled.
        const int count = module_get_voices(module, copies, kMaxVoiceCopies);
        const int masterCount = module_get_voices(master, masterCopies, kMaxVoiceCopies);
        // Both lists are newest first; pair them in the order the voices were added.
        for (int i = 0; i < count && i < masterCount; ++i) {
            // With count 3, i = 0, 1, 2 reads copies 2, 1, 0. Pairing stops at the shorter list,
            // so any extra voices get no master.
            module_record* copy = copies[count - 1 - i];
            if (copy->dispatch)
                copy->dispatch(copy, code, module_state(masterCopies[masterCount - 1 - i]));
        }
        // Answers true whatever the copies answered.
        lua_pushboolean(L, 1);
        return 1;
    }
    case kCapabilityProxyDeclaration: {
        module_record* target = namedModule(3);
        // The parameter name is looked up in the target module, and a lookup error names that
        // module.
        const int parameter = parameterIdArgument(L, 4, target, target->instance_name);
        return dispatchResult(L, send(target, static_cast<std::int32_t>(parameter)));
    }
    case kCapabilityPointer: {
        // Only a module of this graph is handed on, whether the script names it or passes its
        // address: a module reading the record behind the pointer must find a record there.
        module_record* pointer = nullptr;
        // A string is looked up by name. Userdata, light or full, is accepted only when it is a
        // module of this tree. Any other type answers false.
        if (lua_type(L, 3) == LUA_TSTRING) {
            pointer = moduleNamed(lua_tostring(L, 3));
        } else if (lua_isuserdata(L, 3)) {
            auto* candidate = static_cast<module_record*>(lua_touserdata(L, 3));
            pointer = ownsModule(candidate) ? candidate : nullptr;
        }
        if (!pointer) {
            lua_pushboolean(L, 0);
            return 1;
        }
        return dispatchResult(L, send(static_cast<void*>(pointer)));
    }
    case kCapabilityModuleMode:
        return dispatchResult(L, send(luaL_checkstring(L, 3)));
    case kCapabilityDataBuffer: {
        std::size_t length = 0;
        const char* bytes = luaL_checklstring(L, 3, &length);
        // The length is passed explicitly, so embedded zero bytes reach the module; it is narrowed
        // to 32 bits.
        return dispatchResult(L, send(bytes, static_cast<std::uint32_t>(length)));
    }
    case kCapabilityProxyModulator: {
        module_record* target = namedModule(3);
        const int parameter = parameterIdArgument(L, 4, target, target->instance_name);
        const double amount = luaL_checknumber(L, 5);
        return dispatchResult(L, send(target, static_cast<std::int32_t>(parameter), amount));
    }
    case kCapabilityProxyPolyModulator: {
        // Types are checked exactly, so a numeric string is not accepted as a voice count and a
        // number is not accepted as a name.
        if (lua_type(L, 3) != LUA_TNUMBER)
            return luaL_error(L, "Wrong nPoly parameter");
        if (lua_type(L, 4) != LUA_TSTRING)
            return luaL_error(L, "Wrong module name parameter");
        const int voices = static_cast<int>(lua_tointeger(L, 3));
        auto description = std::make_unique<PolyTargetSpec>();
        voiceModules(lua_tostring(L, 4), voices, description->modules);
        module_record* first = description->modules.front();
        // The parameter is resolved in the first voice only, and the same id stands for every
        // voice.
        description->parameterId = parameterIdArgument(L, 5, first, first->instance_name);
        const double amount = luaL_checknumber(L, 6);
        return dispatchDescription(L, module, code, std::move(description), amount);
    }
    case kCapabilityProxyMultiModulator:
    case kCapabilityProxyMixedModulator: {
        const bool mixed = code == kCapabilityProxyMixedModulator;
        const char* kind = mixed ? "proxy_mixed_modulator" : "proxy_multi_modulator";
        if (!lua_istable(L, 3))
            return luaL_error(L, "%s wrong modules info table parameter.", kind);
        // lua_objlen gives the table's array length; entries 1..count are read.
        const int count = static_cast<int>(lua_objlen(L, 3));
        if (count == 0)
            return luaL_error(L, "%s empty table.", kind);
        auto multi = std::make_unique<MultiTargetSpec>();
        auto groups = std::make_unique<MixedTargetList>();
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, 3, i);
            if (!lua_istable(L, -1))
                return luaL_error(L, "%s module info is not a table.", kind);
            // Fields of the entry are pushed above this index and cleared together below.
            const int entry = lua_gettop(L);
            lua_getfield(L, entry, "moduleName");
            const char* name = nameArgument(L, -1);
            lua_getfield(L, entry, "paramRange");
            // A missing or non-numeric paramRange gives 0.
            const float range = static_cast<float>(lua_tonumber(L, -1));
            MixedTargetGroup group;
            if (mixed) {
                lua_getfield(L, entry, "nPoly");
                // A missing nPoly gives 0, which takes the single-module branch.
                const int voices = static_cast<int>(lua_tointeger(L, -1));
                lua_pop(L, 1);
                if (voices > 1) {
                    voiceModules(name ? name : "", voices, group.modules);
                } else {
                    module_record* one = name ? moduleNamed(name) : nullptr;
                    if (!one)
                        return luaL_error(L, "Could not find module %s", name ? name : "");
                    group.modules.push_back(one);
                }
            } else {
                module_record* one = name ? moduleNamed(name) : nullptr;
                if (!one)
                    return luaL_error(L, "Could not find module %s", name ? name : "");
                group.modules.push_back(one);
            }
            lua_getfield(L, entry, "paramIndexOrName");
            // name can be null here; the lookup error then shows an empty module name.
            const int parameter = parameterIdArgument(L, -1, group.modules.front(), name,
                                                      "Error paramIndexOrName wrong type.");
            // Pops the entry and its fields, so each iteration starts from the same stack height.
            lua_settop(L, entry - 1);
            if (mixed) {
                group.parameterId = parameter;
                group.range = range;
                groups->push_back(std::move(group));
            } else {
                // The three vectors run in parallel: index i holds module, parameter id and range
                // of the same entry.
                multi->modules.push_back(group.modules.front());
                multi->parameterIds.push_back(parameter);
                multi->ranges.push_back(range);
            }
        }
        // Only the description built for this code is dispatched; the other is freed unused.
        return mixed ? dispatchDescription(L, module, code, std::move(groups))
                     : dispatchDescription(L, module, code, std::move(multi));
    }
    case kCapabilityMultiPointer: {
        if (!lua_istable(L, 3))
            return luaL_error(L, "multi_pointer first argument should be a table.");
        const int count = static_cast<int>(lua_objlen(L, 3));
        if (count == 0)
            return luaL_error(L, "multi_pointer empty table.");
        auto list = std::make_unique<ModulePointerList>();
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, 3, i);
            // Names must be actual strings; lua_type rejects numbers.
            if (lua_type(L, -1) != LUA_TSTRING)
                return luaL_error(L, "Error module name should be string.");
            const char* name = lua_tostring(L, -1);
            module_record* found = moduleNamed(name);
            if (!found)
                return luaL_error(L, "Error module %s doesn't exist.", name);
            list->push_back(found);
            lua_pop(L, 1);
        }
        return dispatchDescription(L, module, code, std::move(list));
    }
    default:
        break;
    }
    // Capabilities that isScriptCapability allows but no case handles raise the same
    // unknown-capability error.
    const std::string message = unknownCapabilityError(kCapabilityNames[code]);
    return luaL_error(L, "%s", message.c_str());
}

int LuaSynth::loadModulePreset(lua_State* L)
{
    const int count = lua_gettop(L);
    module_record* module = nullptr;
    int presetIndex = 1;
    // The argument count chooses the form: a preset alone applies to the module added last.
    if (count == 1) {
        module = lastAdded();
        if (!module)
            return luaL_error(L, "%s", kNoModuleYet);
    } else if (count == 2) {
        const char* name = luaL_checkstring(L, 1);
        module = moduleNamed(name);
        if (!module)
            return luaL_error(L, "LuaSynth - LoadModulePreset: module %s does not exist.", name);
        presetIndex = 2;
    } else {
        return luaL_error(L, "Expected one or two arguments (preset or module name and preset). Got %d.", count);
    }
    std::size_t length = 0;
    const char* preset = luaL_checklstring(L, presetIndex, &length);
    // The preset is copied with its length, so embedded zero bytes are kept.
    std::istringstream input(std::string(preset, length));
    loadModuleText(module->module_id, input, true);
    // Nothing is returned to Lua.
    return 0;
}

int LuaSynth::storeModulePreset(lua_State* L)
{
    // With no argument, or one that is neither a string nor a number, the root module's text is
    // written.
    std::uint32_t moduleId = kRootModuleId;
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char* name = lua_tostring(L, 1);
        module_record* module = moduleNamed(name);
        if (!module)
            return luaL_error(L, "LuaSynth - SaveModulePreset: module %s does not exist.", name);
        moduleId = module->module_id;
    } else if (lua_type(L, 1) == LUA_TNUMBER) {
        // A number is taken as the module id without a lookup.
        moduleId = static_cast<std::uint32_t>(lua_tointeger(L, 1));
    }
    std::ostringstream output;
    printModuleText(moduleId, output);
    const std::string text = output.str();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int LuaSynth::addLua(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const int inputs = static_cast<int>(luaL_checkinteger(L, 2));
    const int outputs = static_cast<int>(luaL_checkinteger(L, 3));
    // Only process is required; set and get at arguments 5 and 6 are stored only when they are
    // functions.
    if (!lua_isfunction(L, 4))
        return luaL_error(L, "Expected 'process', function for module %s", name);
    // The module keeps the graph's own state (its main thread), never the calling thread, which may
    // be a coroutine that ends before the graph does.
    lua_State* moduleState = state_ ? state_ : L;
    // The tables are registered before the record is created, so lua_module_bind_buffers finds
    // them afterwards. Reusing a name overwrites the earlier entries.
    lua_module_register_functions(L, name, inputs, outputs, 4, 5, 6);
    const std::string args = platform::formatToString("%d %d", inputs, outputs);
    // The state is set only around add and cleared right after, so no later creation through
    // createPendingLuaModule receives it.
    pendingModuleState = moduleState;
    module_record* module = add(name, createPendingLuaModule, true, args.c_str());
    pendingModuleState = nullptr;
    if (!module)
        return luaL_error(L, "Could not create module %s", name);
    // Buffers point at the record, so they can be bound only once add has created it.
    lua_module_bind_buffers(L, module);
    return 0;
}

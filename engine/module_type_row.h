#pragma once
// One module type as its family registers it: the type id, the creator, the ports the registry
// declares for it and how it reaches the module type registry. Each module family lists all of its
// types as rows in one file of its folder (modules/<family>/<family>_types.cpp); modules/module_types
// gathers the families. The catalogue takes its entries' creators from the rows by key, and the
// script layer has the custom rows registered into each registry it fills.
//
// How a row reaches the registry:
//   catalogue-described  catalogue entries name `catalogueKey` as their creator: the type's own id
//                        for a record type, "ModuleAdapter<Class>" for a class. The catalogue
//                        registers the type with its texts, ports and parameters;
//   custom               registered in the category "Lua Synth Custom Modules", after the catalogue
//                        (so an id the catalogue holds keeps the catalogue's type), with `inputs`
//                        inputs named "In" and `outputs` outputs named "Out";
//   direct               neither: the graph builder calls the creator itself.
// A row may be catalogue-described and custom at once: a registry filled without the catalogue
// then still offers the type.
//
// A class row takes its id, its port counts and its callbacks from the class (ModuleAdapter<Class>),
// so nothing of the class is written twice. Rows are constant data; any thread reads them.

#include "engine/module.h"
#include "engine/module_adapter.h"
#include "engine/standard_module.h"
#include "engine/type_registry.h"

#include <cstdint>
#include <span>

struct ModuleTypeRow {
    // No port names declared in the registry: a class whose port counts come from its creation
    // text, or a record type, whose creator sets its ports itself.
    static constexpr std::int32_t kUndeclared = -1;

    const char* id = nullptr;
    ModuleCreator create = nullptr;
    std::int32_t inputs = kUndeclared;
    std::int32_t outputs = kUndeclared;
    // The creator key catalogue entries name the type by; null when no entry describes it.
    const char* catalogueKey = nullptr;
    // Registered in the category "Lua Synth Custom Modules".
    bool custom = false;
    // A class type: the destroy callback its records carry (ModuleAdapter<Class>::destroy). Null
    // for a record type.
    module_destroy_fn destroy = nullptr;
};

// A record type that catalogue entries name by its id.
constexpr ModuleTypeRow catalogueRecordType(const char* id, ModuleCreator create)
{
    return ModuleTypeRow{.id = id, .create = create, .catalogueKey = id};
}

// A record type of the custom category, which declares no ports for it.
constexpr ModuleTypeRow customRecordType(const char* id, ModuleCreator create)
{
    return ModuleTypeRow{.id = id, .create = create, .custom = true};
}

// The row of a class run through ModuleAdapter: Class::typeId, its fixed port counts (undeclared
// for a class whose counts come from its creation text), its creator and destroy callback.
template <typename Class>
constexpr ModuleTypeRow classType()
{
    ModuleTypeRow row{.id = Class::typeId, .create = &ModuleAdapter<Class>::create,
                      .destroy = ModuleAdapter<Class>::destroy};
    if constexpr (StandardModuleWithFixedPorts<Class>) {
        row.inputs = Class::numInputs;
        row.outputs = Class::numOutputs;
    }
    return row;
}

// A class that catalogue entries name by `key` ("ModuleAdapter<Class>").
template <typename Class>
constexpr ModuleTypeRow catalogueClassType(const char* key)
{
    ModuleTypeRow row = classType<Class>();
    row.catalogueKey = key;
    return row;
}

// A class of the custom category, with its own ports.
template <typename Class>
constexpr ModuleTypeRow customClassType()
{
    ModuleTypeRow row = classType<Class>();
    row.custom = true;
    return row;
}

// A class that is not registered: the graph builder that needs it calls its creator.
template <typename Class>
constexpr ModuleTypeRow directClassType()
{
    return classType<Class>();
}

// Registers a custom row in "Lua Synth Custom Modules" with its creator and its declared ports.
// Null, and nothing declared, when the id is already registered anywhere. Control thread, while the
// repository is filled.
CModuleType* registerCustomType(CTypeRepository& repository, const ModuleTypeRow& row);

// Registers every custom row, in order. A row refused because another creator already holds its id
// (another row, or a catalogue type) is reported on the debug channel, and the first holder keeps
// the id. Returns the number of types registered. Control thread.
int registerCustomTypes(CTypeRepository& repository, std::span<const ModuleTypeRow> rows);

#pragma once
// The adapted classes that this build links, one entry per class, and how each reaches the module
// type registry:
//   Custom     ModuleAdapter<Class>::registerType, in the category "Lua Synth Custom Modules";
//   Catalogue  a catalogue category describes the type and calls the creator bound to its key
//              "ModuleAdapter<Class>" (bindCatalogueCreators binds it);
//   Direct     not registered; the graph builder calls the creator itself.
// A module family's classes join the table when the family is linked here.
//
// Start-up order: bindCatalogueCreators once before the first registry is filled; then, for each
// registry, the built-in types first and registerAdaptedTypes after them, so that a catalogue
// description is never replaced. Control thread.

#include "engine/module.h"
#include "engine/type_registry.h"
#include "engine/module_adapter.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace adapters {

enum class Registration { Custom, Catalogue, Direct };

struct AdaptedClass {
    const char* className;  // as written in "ModuleAdapter<...>"
    const char* typeId;     // Class::typeId
    std::int32_t numInputs;   // -1: taken from the creation text
    std::int32_t numOutputs;  // -1: taken from the creation text
    Registration registration;
    ModuleCreator create;
    CModuleType* (*registerType)(CTypeRepository& repository);
    module_destroy_fn destroy;
};

template <typename Class>
constexpr AdaptedClass adaptedClass(const char* className, Registration registration)
{
    std::int32_t inputs = -1;
    std::int32_t outputs = -1;
    if constexpr (StandardModuleWithFixedPorts<Class>) {
        inputs = Class::numInputs;
        outputs = Class::numOutputs;
    }
    return AdaptedClass{className,
                        Class::typeId,
                        inputs,
                        outputs,
                        registration,
                        &ModuleAdapter<Class>::create,
                        &ModuleAdapter<Class>::registerType,
                        ModuleAdapter<Class>::destroy};
}

// Every adapted class of this build, in the order of the adapter list.
std::span<const AdaptedClass> adaptedClasses();

// The entry of a type id, or null.
const AdaptedClass* findAdaptedClass(std::string_view typeId);

// Binds the creator of every Catalogue entry to its catalogue key. A key the catalogue does not
// name is reported on the debug channel. Start-up, before the first registry is filled.
void bindCatalogueCreators(std::span<const AdaptedClass> classes = adaptedClasses());

// Registers every Custom entry, in table order. A registration refused because another creator
// already holds the id (another class, or a catalogue type) is reported on the debug channel, and
// the first holder keeps the id. Returns the number of types registered. Control thread.
int registerAdaptedTypes(CTypeRepository& repository, std::span<const AdaptedClass> classes = adaptedClasses());

} // namespace adapters

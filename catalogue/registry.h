#pragma once
// The type registry a synth interface builds its graphs from, filled in one call: the catalogue's
// categories, then the custom rows of every module family (modules/module_types.h) in the category
// "Lua Synth Custom Modules". Before the first registry is filled, the process-wide hooks that the
// registries rely on are set once: the catalogue's category registrations and the factory of the
// multi-effect's private graph.
//
// Control thread, while a synth interface is constructed (or a test sets up its registry).

#include "engine/type_registry.h"

#include <memory>

namespace catalogue {

// A new registry with the catalogue's categories and every custom row.
std::unique_ptr<CTypeRepository> makeRegistry();

// Every custom row into `registry`, after whatever it holds (a registry filled without the catalogue,
// or one that already has it); sets the process-wide hooks first. The number of rows registered.
int registerCustomRows(CTypeRepository& registry);

} // namespace catalogue

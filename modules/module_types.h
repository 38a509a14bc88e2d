#pragma once
// Every module type of this build: the rows of each module family (engine/module_type_row.h),
// gathered family by family. The catalogue takes its entries' creators from here by key, the script
// layer has the custom rows registered into each registry it fills, and graph builders find the
// creators of direct rows here by id. This file lists families, never types: a new type is one row
// in its family's file.
//
// Everything here reads constant data: no lock, no allocation (but allRows' list). Control thread
// unless said.

#include "engine/module_type_row.h"
#include "engine/type_registry.h"

#include <span>
#include <string_view>
#include <vector>

namespace module_types {

struct Family {
    const char* name;  // its folder under modules/
    std::span<const ModuleTypeRow> (*rows)();
};

// The families of this build, in the order their custom rows are registered.
std::span<const Family> families();

// Every row, family after family, each family's rows in its own order.
std::vector<const ModuleTypeRow*> allRows();

// The row of a type id, or null. Any thread.
const ModuleTypeRow* findById(std::string_view id);

// The creator of the row that catalogue entries name by `key`; null for a key no row answers to
// (or null). Any thread.
ModuleCreator findCreator(const char* key);

// Registers every custom row into the category "Lua Synth Custom Modules", family after family
// (registerCustomTypes of engine/module_type_row.h: an id already registered keeps its first
// holder). Call after the catalogue has filled the repository, so that no catalogue type is
// replaced. Returns the number of types registered.
int registerCustomTypes(CTypeRepository& repository);

} // namespace module_types

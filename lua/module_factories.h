#pragma once
// The extra module types of the Lua synth interface: the record-based and class-based modules that
// the graph scripts add by type name beyond the catalogue. Each row names a type, its creator and
// the ports it declares; registering the table enters every row, in order, into the registry's
// category "Lua Synth Custom Modules" (CTypeRepository::addLuaCustomModuleType). A name already
// registered anywhere (a catalogue type, or an earlier row) keeps its first creator and ports.
//
// A row for a record-based module names its constructor. A row for a class-based module names no
// constructor: its creator is the ModuleAdapter of the adapted class with that type id (or of the
// class the row names), taken from the adapter table of this build. A class this build does not
// adapt leaves its row out at registration, so types whose modules are not built yet are simply
// absent; adding a record-based module is one row.
//
// Control thread, while the interface's registry is filled.

#include "engine/type_registry.h"

#include <cstdint>
#include <span>

struct ModuleFactoryRow {
    static constexpr std::int32_t kNoPorts = -1;

    const char* typeName;
    // The record-based constructor; null for a class-based module.
    ModuleCreator creator = nullptr;
    // Input and output ports declared for the type, each named "In" / "Out"; kNoPorts declares none.
    std::int32_t inputs = kNoPorts;
    std::int32_t outputs = kNoPorts;
    // Class-based rows: the adapted class (as the adapter table names it) when its type id differs
    // from typeName; null means the class whose type id is typeName.
    const char* adaptedClass = nullptr;
};

// The rows of this build, in registration order.
std::span<const ModuleFactoryRow> moduleFactoryRows();

// The creator a row stands for: its constructor, or the adapter creator of its class; null when
// this build has neither.
ModuleCreator resolveModuleFactory(const ModuleFactoryRow& row);

// Registers every row whose creator resolves, in order, with its ports. Returns the number of
// types registered (rows refused because the name exists are not counted).
int registerModuleFactoryRows(CTypeRepository& repository, std::span<const ModuleFactoryRow> rows);

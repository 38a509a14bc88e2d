/*
 * Registers the custom rows of the module type tables into a repository, adding each row's
 * declared inputs and outputs after the type itself, and counts how many succeed.
 */
#include "engine/module_type_row.h"

#include "platform/debug.h"

#include <string>

CModuleType* registerCustomType(CTypeRepository& repository, const ModuleTypeRow& row)
{
    CModuleType* type = repository.addLuaCustomModuleType(row.id, row.create);
    if (!type)
        return nullptr;
    // With kUndeclared (-1) counts neither loop runs, so the creator sets the ports itself.
    for (std::int32_t i = 0; i < row.inputs; ++i)
        type->addInput("In");
    for (std::int32_t i = 0; i < row.outputs; ++i)
        type->addOutput("Out");
    return type;
}

int registerCustomTypes(CTypeRepository& repository, std::span<const ModuleTypeRow> rows)
{
    int registered = 0;
    for (const ModuleTypeRow& row : rows) {
        if (!row.custom)
            continue;
        if (registerCustomType(repository, row)) {
            ++registered;
            continue;
        }
        const CModuleType* holder = repository.findModuleType(row.id);
        // When the holder has this row's own creator (the catalogue registered it first), the
        // refusal is silent.
        if (holder && holder->getCreator() != row.create)
            platform::debugOutput(std::string("Module types: module type id ") + row.id +
                                  " is already registered with another creator; its custom row is not registered\n");
    }
    return registered;
}

#pragma once
// The module types of the effects family, one row each (engine/module_type_row.h);
// modules/module_types.h gathers them with the other families'.

#include "engine/module_type_row.h"

#include <span>

std::span<const ModuleTypeRow> effectsModuleTypes();

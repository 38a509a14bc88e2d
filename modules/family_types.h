#pragma once
// The module types of each family, one row each (engine/module_type_row.h): every family defines its
// function in its own modules/<family>/<family>_types.cpp; modules/module_types.h gathers them.

#include "engine/module_type_row.h"

#include <span>

std::span<const ModuleTypeRow> audioFilesModuleTypes();
std::span<const ModuleTypeRow> brassModuleTypes();
std::span<const ModuleTypeRow> drumsModuleTypes();
std::span<const ModuleTypeRow> effectsModuleTypes();
std::span<const ModuleTypeRow> electricPianoModuleTypes();
std::span<const ModuleTypeRow> excitersModuleTypes();
std::span<const ModuleTypeRow> filtersModuleTypes();
std::span<const ModuleTypeRow> genericModuleTypes();
std::span<const ModuleTypeRow> guitarModuleTypes();
std::span<const ModuleTypeRow> midiModuleTypes();
std::span<const ModuleTypeRow> mixingModuleTypes();
std::span<const ModuleTypeRow> modalModuleTypes();
std::span<const ModuleTypeRow> modulationModuleTypes();
std::span<const ModuleTypeRow> nanoDspModuleTypes();
std::span<const ModuleTypeRow> resonatorInstrumentsModuleTypes();
std::span<const ModuleTypeRow> sequencersModuleTypes();
std::span<const ModuleTypeRow> strummingModuleTypes();
std::span<const ModuleTypeRow> waveGuideModuleTypes();

/*
 * A fixed table of module families, each pairing its folder name with a function that returns that
 * family's rows, backs every function here. Each function walks the families in table order and
 * each family's rows in their own order, so a lookup returns the first row that matches. Nothing
 * is cached: each call reads the constant table again.
 */
#include "modules/module_types.h"

#include "modules/family_types.h"

#include <cstring>

namespace module_types {
namespace {

// In the order of the module folders in the build.
constexpr Family kFamilies[] = {
    {"generic", genericModuleTypes},
    {"midi", midiModuleTypes},
    {"mixing", mixingModuleTypes},
    {"effects", effectsModuleTypes},
    {"filters", filtersModuleTypes},
    {"modulation", modulationModuleTypes},
    {"electric_piano", electricPianoModuleTypes},
    {"modal", modalModuleTypes},
    {"wave_guide", waveGuideModuleTypes},
    {"exciters", excitersModuleTypes},
    {"brass", brassModuleTypes},
    {"guitar", guitarModuleTypes},
    {"strumming", strummingModuleTypes},
    {"sequencers", sequencersModuleTypes},
    {"audio_files", audioFilesModuleTypes},
    {"nano_dsp", nanoDspModuleTypes},
    {"resonator_instruments", resonatorInstrumentsModuleTypes},
    {"drums", drumsModuleTypes},
};

} // namespace

std::span<const Family> families()
{
    return kFamilies;
}

std::vector<const ModuleTypeRow*> allRows()
{
    std::vector<const ModuleTypeRow*> rows;
    for (const Family& family : kFamilies)
        for (const ModuleTypeRow& row : family.rows())
            rows.push_back(&row);
    return rows;
}

const ModuleTypeRow* findById(std::string_view id)
{
    // Two rows with the same id resolve to the one in the earlier family, or the earlier row
    // within a family.
    for (const Family& family : kFamilies)
        for (const ModuleTypeRow& row : family.rows())
            if (id == row.id)
                return &row;
    return nullptr;
}

ModuleCreator findCreator(const char* key)
{
    // A null key returns at once, so std::strcmp is never handed a null pointer.
    if (!key)
        return nullptr;
    for (const Family& family : kFamilies)
        for (const ModuleTypeRow& row : family.rows())
            if (row.catalogueKey && std::strcmp(row.catalogueKey, key) == 0)
                return row.create;
    return nullptr;
}

int registerCustomTypes(CTypeRepository& repository)
{
    int registered = 0;
    // The total adds each family's own count of registered types; an id already taken adds
    // nothing.
    for (const Family& family : kFamilies)
        registered += ::registerCustomTypes(repository, family.rows());
    return registered;
}

} // namespace module_types

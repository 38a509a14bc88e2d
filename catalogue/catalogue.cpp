/*
 * Connects the catalogue's categories to the type registry: install() gives each category's
 * registration function to the registry hook for that category and supplies the logic creators,
 * and allEntries() gathers the fixed entries of the same categories. The two lists name the
 * categories in the same order, so the entries come back in the order the registry fills them.
 */
#include "catalogue/catalogue.h"

#include "catalogue/tables.h"
#include "modules/generic/logic.h"
#include "modules/generic/switches.h"

namespace catalogue {

void install()
{
    setBuiltInCategoryRegistrar(BuiltInCategory::Default, registerDefaultTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Generators, registerGeneratorTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Resonators, registerResonatorTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Filters, registerFilterTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Envelopes, registerEnvelopeTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Effects, registerEffectTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::InOut, registerInOutTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Sequencers, registerSequencerTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Mixers, registerMixerTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Routing, registerRoutingTypes);
    setBuiltInCategoryRegistrar(BuiltInCategory::Midi, registerMidiTypes);
    // No Logic category registration is set here; the logic and toggle types take only their
    // creators from these eight calls, each keyed by its LogicType.
    setLogicModuleCreator(LogicType::Not, create_logical_not);
    setLogicModuleCreator(LogicType::And, create_logical_and);
    setLogicModuleCreator(LogicType::Nand, create_logical_nand);
    setLogicModuleCreator(LogicType::Or, create_logical_or);
    setLogicModuleCreator(LogicType::Nor, create_logical_nor);
    setLogicModuleCreator(LogicType::Xor, create_logical_xor);
    setLogicModuleCreator(LogicType::Less, create_logical_less);
    setLogicModuleCreator(LogicType::Toggle, create_toggle);
}

// The append calls follow the registrar order in install(), which keeps the result in registration
// order, so a new category needs a matching line in both places.
std::vector<const TypeEntry*> allEntries()
{
    std::vector<const TypeEntry*> entries;
    appendDefaultEntries(entries);
    appendGeneratorEntries(entries);
    appendResonatorEntries(entries);
    appendFilterEntries(entries);
    appendEnvelopeEntries(entries);
    appendEffectEntries(entries);
    appendInOutEntries(entries);
    appendSequencerEntries(entries);
    appendMixerEntries(entries);
    appendRoutingEntries(entries);
    appendMidiEntries(entries);
    return entries;
}

} // namespace catalogue

#include "catalogue/catalogue.h"

#include "catalogue/tables.h"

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
}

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

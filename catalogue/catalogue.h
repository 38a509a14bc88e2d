#pragma once
// The module type catalogue: the built-in categories of the type registry. install() hands the
// category registrations to the registry's start-up hooks, so that every
// CTypeRepository::registerBuiltInTypes fills "Default", "Generators", "Resonators", "Filters",
// "Envelopes", "Effects", "In/Out" (types in six sub-categories), the registry's own "Logic",
// "Sequencers", "Mixers", "Routing" and "MIDI", in that order. Extra types registered afterwards
// (CTypeRepository::addLuaCustomModuleType) never replace a catalogue type.
//
// Everything here runs on the control thread while a synth interface is constructed.

#include "catalogue/type_entry.h"
#include "engine/type_registry.h"

#include <vector>

namespace catalogue {

// Installs the eleven category registrations. Call once at start-up, before the first registry is
// filled (again is harmless).
void install();

// The category registrations. Each takes its top-level category from the repository (created when
// missing) and registers its types in order; an id already registered anywhere is skipped.
void registerDefaultTypes(CTypeRepository& repository);
void registerGeneratorTypes(CTypeRepository& repository);
void registerResonatorTypes(CTypeRepository& repository);
void registerFilterTypes(CTypeRepository& repository);
void registerEnvelopeTypes(CTypeRepository& repository);
void registerEffectTypes(CTypeRepository& repository);
void registerInOutTypes(CTypeRepository& repository);
void registerSequencerTypes(CTypeRepository& repository);
void registerMixerTypes(CTypeRepository& repository);
void registerRoutingTypes(CTypeRepository& repository);
void registerMidiTypes(CTypeRepository& repository);

// Every fixed entry of every category, in registration order (the numbered families mix2..mix5,
// inlet_n and outlet_n are built by their registrations and are not among them).
std::vector<const TypeEntry*> allEntries();

} // namespace catalogue

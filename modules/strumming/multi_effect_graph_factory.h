#pragma once
// Installs the factory through which each multi-effect module builds its private effect graph
// (MultiEffectImp over the engine's own effect modules). The graph's module constructors are taken
// from the families' type rows by type id, through `creatorOf` (module_types' lookup, which the
// registry's set-up hands over); the two that no row offers (the phaser's multi-effect set-up and the
// ping-pong delay on the graph's own memory) are called directly. Called once when the first registry
// is filled. Control thread.

#include "engine/type_registry.h"

using ModuleCreatorLookup = ModuleCreator (*)(const char* typeId);

void installMultiEffectGraphFactory(ModuleCreatorLookup creatorOf);

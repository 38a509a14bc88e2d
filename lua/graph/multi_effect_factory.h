#pragma once
// Installs the factory through which each multi-effect module builds its private effect graph
// (MultiEffectImp over the engine's own effect modules). Called once when the scripting layer
// registers its module types. Control thread.

void installMultiEffectGraphFactory();

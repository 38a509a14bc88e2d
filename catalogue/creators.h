#pragma once
// The creators the catalogue binds to its types, by key. A key is the id of the type whose creator
// it is ("plus" for mix2 ... polymixer) or, for a class-based type, "ModuleAdapter<Class>".
//
// Record-based creators of the families this library links are bound here at build time. The
// adapter creators live in a layer beside this one, which binds them with bindCreator at start-up,
// before the first registry is filled. A key without a creator leaves its types without one: they
// are listed like every other type, but the script layer refuses to add them.

#include "engine/type_registry.h"

namespace catalogue {

// The creator bound to the key, or null (unknown key, or its module is not built yet). Control
// thread; lock-free.
ModuleCreator findCreator(const char* key);

// Binds a creator to a key the catalogue names (null unbinds it and brings back the built-in one,
// if any). False for a key no entry names. Start-up, before registries are filled; lock-free.
bool bindCreator(const char* key, ModuleCreator creator);

// Whether some entry names the key (the bindable keys). Control thread.
bool isCreatorKey(const char* key);

} // namespace catalogue

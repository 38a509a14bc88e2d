#pragma once
// The scripts' `host` table: the plug-in operations a script may ask for (display refresh, window
// resize, NKS note information and main-thread callbacks). Each function finds the plug-in through
// the registry entry "HostInstance" and does nothing when it names no live plug-in. The thread that
// holds the state's lock.

#include <lua.hpp>

class VstPlugin;

// Stores the plug-in under "HostInstance" in the state's registry and registers the global table
// `host`. Stack unchanged.
void openHostLibrary(lua_State* state, VstPlugin* plugin);

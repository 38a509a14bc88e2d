#pragma once
// The steps of this layer that lower layers run through their hooks: attaching the message channel
// to the synth controller's state, the multi-parameter class binding, and making, opening and
// reading the synth wrapper for the Lua synth interface.

// Fills the synth controller's hooks and the Lua synth interface's wrapper hooks, leaving the entries
// other layers filled as they are. Once per process (later calls do nothing), before the first synth
// is made. Control thread.
void installPluginHooks();

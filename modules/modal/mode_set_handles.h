#pragma once
// Mode sets on their way from a body type (beam, string, plate, ...) to the modal module that will
// own them. The body computes its set, deposits it here and writes the handle it gets into the
// modal module's init line; the modal module claims the set by that handle. A handle is a word
// "mode_set:<number>", the number never reused, so a line that names no waiting set (made up,
// mistyped, already claimed) is refused instead of being trusted with memory.
//
// Control thread (graph building); the table is guarded by a lock, so graphs built on several
// threads at once do not disturb each other. Nothing here is used on the audio thread.

#include "modules/modal/mode_set.h"

#include <string>

// Keeps the set until it is claimed; answers its handle (empty for a null set or when memory is
// exhausted, the set then being freed).
std::string mode_set_deposit(ModeSetPtr set);

// Takes the set the handle names out of the table; null when the word is not a handle or no set
// waits under it.
ModeSetPtr mode_set_claim(const char* handle);

#pragma once
// The scripts' names of the capability codes (engine/vocabulary.h, which gives each code's
// arguments, senders and receivers): a name's position in the list is its code, and that order is
// part of the scripting interface. Everything here is constant data; any thread.

#include "engine/vocabulary.h"

#include <cstdint>
#include <string>
#include <string_view>

// Number of named codes (0..24).
inline constexpr int kCapabilityNameCount = 25;

// The names of codes 0..24 in code order, then a null end marker (the form an option check over a
// script argument takes).
extern const char* const kCapabilityNames[kCapabilityNameCount + 1];

// The code of a capability name, or -1 for a text that is not in the list (compared exactly).
std::int32_t capabilityCode(std::string_view name);

// The name of a code, or null for a code without one (25, 26 and every code outside 0..24).
const char* capabilityName(std::int32_t code);

// Whether the scripts' setCapability sends this code (10 and 16..24); for the other names of the
// list it raises unknownCapabilityError instead.
bool isScriptCapability(std::int32_t code);

// The code setCapability sends for a name, or -1 when it sends none: a name of the list whose code
// scripts cannot send, or a text outside the list.
std::int32_t scriptCapabilityCode(std::string_view name);

// "Unknown capability: <name>", the error setCapability raises when scriptCapabilityCode gives -1.
std::string unknownCapabilityError(std::string_view name);

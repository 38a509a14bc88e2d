#pragma once
// `passthrough`: N inlets copied unchanged to N outlets (outlet k = inlet k).
//
// Init line "%f %d %d %63s": a float and an integer (both ignored), the channel count N, instance
// name. N = 0 makes a module without ports that does nothing; a negative N makes construction fail.

struct module_record;

namespace passthrough { inline constexpr const char* kTypeId = "passthrough"; }

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_passthrough(const char* line);

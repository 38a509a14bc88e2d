#pragma once
// `plus`: outlet 1 = the sum of N inlets (+ 1e-22 in the block process). The catalogue offers it
// under the ids `plus`, `mix2` ... `mix5` and `polymixer` (one inlet per voice of a polyphonic
// patch); every id creates the same module with type name "plus". With no inlet it outputs silence.
//
// Init line "%f %d %d %63s": sample rate, block size (ignored), inlet count N, instance name. A
// negative N makes construction fail. No parameters.

struct module_record;

namespace plus { inline constexpr const char* kTypeId = "plus"; }

// Called by the graph host with the init line, for every id above; null on failure. Control thread.
module_record* create_plus(const char* line);

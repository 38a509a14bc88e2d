#pragma once
// `hold`: a sample and hold. Inlet 1 is the gate, inlet 2 the signal, outlet 1 the held value. A
// gate rising above 0.1 samples the signal once; the next sample needs the gate to fall below 0.1
// first. Parameter 1 (manual hold) samples at the next step when set non-zero and keeps the value
// held, whatever the gate does, for as long as it stays set. The held value starts at 0.
//
// Init line "%f %d %63s": sample rate (kept, not used), block size (ignored), instance name. No
// saved parameters: a parameter block is read and discarded.

struct module_record;

namespace hold {

inline constexpr const char* kTypeId = "hold";

// The one parameter id: the manual hold. Scripts and stored texts use the number.
enum ParameterId : int {
    kManualHoldId = 1,
};

} // namespace hold

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_hold(const char* line);

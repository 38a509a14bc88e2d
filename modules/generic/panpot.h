#pragma once
// `panpot`: places inlet 1 between outlet 1 (left) and outlet 2 with a cubic pan law (about 0.85 to
// each side in the centre, about 0.97 to one side at the ends). The angle sets the balance and
// inlet 2 (-1..1) moves it by the modulation depth. The gains are recomputed every 101 samples and
// glide to new values over 100 samples; a new module is silent for its first 100 samples.
//
// Init line "%f %d %f %f %63s": sample rate, block size (ignored), angle (0..1), a float (ignored),
// instance name.
//
// Parameters (panel position v, 0..127; they act at the next recomputation): 1 "angle" = v/127,
// 2 "modulation" = v/127. Saved as " angle        <x>" and " modulation   <x>".

struct module_record;

namespace panpot {

inline constexpr const char* kTypeId = "panpot";

// The parameter ids, named after the keys of the saved text. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kAngleId = 1,
    kModulationId = 2,
};

} // namespace panpot

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_panpot(const char* line);

#pragma once
// `lin_gain`: one channel whose gain maps the panel position v (0..127) linearly from a minimum to a
// maximum given at construction (gain = v (max - min)/127 + min), ramped over 4000 samples; outlet 1
// = inlet 1 x gain, without denormal offset. Gain 0 until the first event or load.
//
// Init line "%f %d %f %f %63s": sample rate, block size (ignored), minimum, maximum, instance name.
//
// Parameters: 1 "gain"; 2 "ratio" and 3 "granularity" (0..1, kept, reported and saved only; they do
// not act on the audio). Events that carry no number count as position 0. Saved text: one line per
// parameter, the key padded to 14 characters with a leading space.

struct module_record;

namespace lin_gain {

inline constexpr const char* kTypeId = "lin_gain";

// The parameter ids, named after the keys of the saved text. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kGainId = 1,
    kRatioId = 2,
    kGranularityId = 3,
};

} // namespace lin_gain

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_lin_gain(const char* line);

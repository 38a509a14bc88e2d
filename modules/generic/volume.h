#pragma once
// `volume` (also created by the id `slider`) and `knob`: one channel whose gain is the square-law
// parameter "amplitude" (0..2; panel position v gives 2 (v/127)^2, exactly 0.5 at 64), ramped over
// 4000 samples; outlet 1 = inlet 1 x gain + 1e-22. The gain starts at the init line's amplitude.
//
// Init line "%f %d %f %d %63s" (sample rate, block size, amplitude, smooth flag, instance name), or
// "%f %d %f %63s" when the first form does not match all five fields.
//
// Parameters: 1 "amplitude" (the registered parameter; saved, loaded and reported by the engine's
// default callbacks; a loaded value applies at once); 2 ramps to unity without changing the
// parameter.

struct module_record;

namespace volume {

inline constexpr const char* kTypeId = "volume";

// The parameter ids: the amplitude, named after its parameter, and the event that ramps the gain
// to unity. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kAmplitudeId = 1,
    kUnityId = 2,
};

} // namespace volume

namespace knob { inline constexpr const char* kTypeId = "knob"; }

// Constructors, called by the graph host with the init line; null on failure. Control thread.
module_record* create_volume(const char* line);
module_record* create_slider(const char* line);
module_record* create_knob(const char* line);

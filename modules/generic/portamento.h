#pragma once
// Glide: a one-pole smoother that turns steps of a pitch (or any control) signal into glissandi.
// Inlet 1 a trigger gate that smooths while the on/off switch is off, inlet 2 the signal, inlet 3
// a legato gate that limits the glide to notes played legato; outlet 1 the smoothed signal. The
// glide time is constant or grows with the square root of each jump.
// Init "<rate> <block> <glide seconds> <name>"; a line without a sample rate above 0 creates nothing
// and leaves the reason in the engine message. Creator: control thread; callbacks: audio thread.

struct module_record;

namespace portamento {

inline constexpr const char* kTypeId = "portamento";

// The parameter ids: the on/off switch, the glide time as a panel position (saved as "time" in
// seconds), the constant-time mode ("prop_cst"), legato, and the glide time in seconds as a value
// event. Scripts and stored texts use the numbers.
enum ParameterId : int { kOnOff = 1, kGlide = 2, kPropCst = 3, kLegato = 4, kSeconds = 5 };

} // namespace portamento

module_record* create_portamento(const char* line);

#pragma once
// Two sources without inlets.
//
//   noise     white noise, uniform in -0.9 .. 0.9 from the engine's 15-bit generator (the noise
//             wave of vco uses the same formula). Init line "%f %d %63s"; no parameters.
//   constant  the value of its init line ("%f %d %f %63s": sample rate, block size, value, instance
//             name), fixed for the module's life. It writes only the part of its output buffer that
//             does not hold the value yet: once a block has been filled, later blocks of at most
//             that length write nothing while the first sample still holds the value.
//
// A constant whose init line gives no value, or a value that is not finite, is refused (the creator
// reports it and makes no module); noise reads what it can of its line.
//
// Creators run on the control thread; tick and process on the audio thread, allocation-free.

struct module_record;

namespace noise { inline constexpr const char* kTypeId = "noise"; }
namespace constant { inline constexpr const char* kTypeId = "constant"; }

module_record* create_noise(const char* line);
module_record* create_constant(const char* line);

// One sample of the engine's white noise: 0.9 - r · 1.8 / 32767 for the generator's next r.
float white_noise_sample();

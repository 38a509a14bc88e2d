#pragma once
// The generic envelope generators: a gate on inlet 1 runs the envelope on outlet 1, one value per
// sample, with a curved shape (a one-pole approach with a coefficient of 2π / n per n-sample
// segment, snapped to its target at the segment's end) or a straight one (parameter 5 `linear`).
//
//   adsr   attack, decay, sustain, release. Init line "%f %d %f %f %f %f %63s": sample rate,
//          block size (ignored), attack s, decay s, sustain level, release s, instance name.
//   adar   attack and release; AD (the release follows the attack at once) or AR (the peak holds
//          while the gate is on; parameter 20 `mode` 0). Init line "%f %d %f %f %63s".
//   vadsr  adsr with modulation inlets 2..5 (attack, decay, sustain, release), read on the sample a
//          note starts: each time is divided and the sustain level and the peak multiplied by
//          2^((inlet - 0.5) · depth) (depths: parameters 6..9).
//   vadar  adar with modulation inlets 2 (attack) and 3 (release).
//
// Gates count as on above 0.1 in the attack and decay, at 0.1 or more in the sustain, hold and
// release. Panel values v (0..127): times (v / 32)² s, sustain v / 127, depths v / 16 (sustain
// depth v / 32). Each module reports its stage to a listed module's listener as indicators 11
// attack, 12 decay, 13 sustain or hold, 14 release. Parameter text keeps seconds and levels.
//
// An init line whose numbers cannot be read is refused (the creator reports it and makes no
// module). Values that are not finite (from text or init lines) act as 0 for levels and times;
// panel values are held to 0..127.
//
// Creators run on the control thread; tick and process on the audio thread, allocation-free.

struct module_record;

namespace adsr { inline constexpr const char* kTypeId = "adsr"; }
namespace adar { inline constexpr const char* kTypeId = "adar"; }
namespace vadsr { inline constexpr const char* kTypeId = "vadsr"; }
namespace vadar { inline constexpr const char* kTypeId = "vadar"; }

module_record* create_adsr(const char* line);
module_record* create_adar(const char* line);
module_record* create_vadsr(const char* line);
module_record* create_vadar(const char* line);

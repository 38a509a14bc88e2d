#pragma once
// Two plain delays (no feedback, no mix) on one gliding line kernel (glide_line.h): a new length is
// reached by a one-second exponential glide, read with quadratic interpolation while it glides.
//
//   static_delay  input: audio          output: audio   parameter 1 "time_param" 0..127:
//                 0.0003100006 · sample rate · t² samples (5 s at 127)
//   sync_delay    inputs: clock, audio  output: audio   parameter 1 "steps_param" 0..24: the
//                 tempo-sync division; the delay is the sum of 62 clock periods times the
//                 division length, at most 5 s; the in-range flag goes to the listener's
//                 value report, index 2
//
// Init line "<rate> <block> <name>". The line holds 131,072 samples up to 24 kHz and doubles with
// the rate up to 1,048,576; static_delay above 192 kHz, or a rate that is not positive, creates
// nothing and leaves the reason in the engine message. Time and steps are kept within 0..127 and
// 0..24.
//
// Tick and block processing (audio thread); the creators run on the control thread.

struct module_record;

namespace static_delay { inline constexpr const char* kTypeId = "static_delay"; }
namespace sync_delay { inline constexpr const char* kTypeId = "sync_delay"; }

module_record* create_static_delay(const char* line);
module_record* create_sync_delay(const char* line);

#pragma once
// flanger and orv_flanger: a modulated delay line (modulated_delay.h) whose delay follows the
// second input, an external low-frequency signal scaled by a depth; there is no oscillator of its
// own. The line stores the input plus the delayed signal times the feedback.
//
// flanger: init "<rate> <block> <delay s> <feedback> <modulation> <depth> <name>"; hand-written
// parameters 1 delay (0..4096 samples, cubic), 2 feedback, 3 modulation, 4 depth, 5 the delay in
// milliseconds (read only); output (1 − depth)·input + depth·delayed. From the init line or a text
// block the feedback is held to −1..1 and the depth to 0..1.
// orv_flanger: init "<rate> <block> <name>"; parameter objects delay (0.2..5 ms), feedback, depth
// and mix with auto-modulators, glided over 400 control steps of 10 samples; equal-power mix;
// reports its delay in tenths of a millisecond as value 5.
//
// A line that cannot be read creates nothing and leaves the reason in the engine message. Block
// processing only (audio thread); the creators run on the control thread.

struct module_record;

namespace flanger {

inline constexpr const char* kTypeId = "flanger";

// The parameter ids of `flanger`. Scripts and stored texts use the numbers.
enum FlangerIndex : int { kDelay = 1, kFeedback = 2, kModulation = 3, kDepth = 4, kDelayMs = 5 };

} // namespace flanger

namespace orv_flanger {

inline constexpr const char* kTypeId = "orv_flanger";

// The parameter ids of `orv_flanger`. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kDelayId = 1,
    kFeedbackId = 2,
    kDepthId = 3,
    kMixId = 4,
};

} // namespace orv_flanger

module_record* create_flanger(const char* line);
module_record* create_orv_flanger(const char* line);

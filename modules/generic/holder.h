#pragma once
// `holder`: records 4096 samples of its signal (inlet 2) when triggered and then plays a window of
// the recording in a loop on outlet 1, with a 32-sample marker (8 x 0, 8 x 1, 16 x 0) at every loop
// restart. It captures through a 512-sample delay line, so a recording starts 511 samples before
// the trigger. A trigger needs arming first (parameter 2); it then comes from a rising gate on
// inlet 1 (trigger mode 1), a falling gate (mode 2) or a manual request (mode 3, parameter 3).
// The outlet is silent on the trigger sample and while capturing.
//
// Init line "%f %d %63s": sample rate (sets the loop window), block size (ignored), instance name.
//
// Parameters (panel value v, 0..127): 1 trigger mode (v 2, 1, 0 give modes 1, 2, 3; reported as
// mode - 1), 2 arm, 3 manual trigger, 4 loop length 10^((0.234375 v - 50) / 20) s (3.16 ms ...
// 97.3 ms), 5 loop offset -10 ms ... +10 ms around the trigger point. Panel indicators: 2 armed,
// 3 capturing.
// Saved text: " trigger_mode ", " arm          ", " length       ", " offset       " lines.

struct module_record;

namespace holder {

inline constexpr const char* kTypeId = "holder";

// The parameter ids, named after the keys of the saved text (kManualTriggerId, which has none,
// after what it does). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kTriggerModeId = 1,
    kArmId = 2,
    kManualTriggerId = 3,
    kLengthId = 4,
    kOffsetId = 5,
};

} // namespace holder

// Called by the graph host with the init line; null on failure. Control thread.
module_record* create_holder(const char* line);

#pragma once
// sync_ping_pong_delay: a stereo echo whose two lines feed each other through a one-pole lowpass,
// so that echoes alternate between left and right. The time is free (the "delay" parameter, in
// seconds) or a tempo-sync division times the beat measured over 60 periods of the clock input.
// The inputs enter the lines through a pan law ("angle"); the outputs mix dry and delayed signal.
//
// Inputs: clock, left, right; outputs: left, right. State version 2.
// Parameters (own set/get and text callbacks): 1 steps (division, 0 free), 3 angle, 4 cutoff
// (2^(4 + v/13) Hz), 5 delay (0.05..3 s, square law), 6 feedback (v/128), 7 mix, 8 sync, 9 dry,
// 10 wet, 65535 on; auto-modulators 2746 pan, 2747 cutoff (octaves, 1 at creation), 2749
// feedback, 2752 dry, 2753 wet.
//
// Two creators:
//   create_sync_ping_pong_delay            "<rate> <block> <name>"; allocates and owns two lines of
//                                          1,048,576 samples up to 24 kHz, doubling with the rate
//                                          up to 8,388,608 above 96 kHz
//   create_sync_ping_pong_delay_on_memory  the same line; runs on two lines the caller owns (the
//                                          multi-effect), which must outlive the module. Refused
//                                          unless both lines exist and the length is a power of
//                                          two of at least 2.
// A line without a positive rate creates nothing and leaves the reason in the engine message.
//
// Tick (a reduced path: no feedback, filter or mix) and block processing on the audio thread; the
// creators run on the control thread. Every change of the delay after audio has run clears both
// lines: from then on a position reads as silence until it is written again. The clear itself is
// a counter reset; the processing zeroes old positions just before it reads them, a few per sample.

#include "engine/vocabulary.h"

#include <cstdint>

struct module_record;

namespace sync_ping_pong_delay {

inline constexpr const char* kTypeId = "sync_ping_pong_delay";

// The parameter ids of `sync_ping_pong_delay`, named after the parameters. Scripts and stored texts
// use the numbers.
enum ParameterId : int {
    kSteps = 1,
    kAngle = 3,
    kCutoff = 4,
    kDelay = 5,
    kFeedback = 6,
    kMix = 7,
    kSync = 8,
    kDry = 9,
    kWet = 10,
    kPanModulator = kAngle + kAutoModulatorIdOffset,
    kCutoffModulator = kCutoff + kAutoModulatorIdOffset,
    kFeedbackModulator = kFeedback + kAutoModulatorIdOffset,
    kDryModulator = kDry + kAutoModulatorIdOffset,
    kWetModulator = kWet + kAutoModulatorIdOffset,
    kOn = kOnOffParameterId,
};

} // namespace sync_ping_pong_delay

module_record* create_sync_ping_pong_delay(const char* line);
module_record* create_sync_ping_pong_delay_on_memory(const char* line, float* left, float* right, std::int32_t length);

// The line length the catalogue creator allocates for a sample rate.
std::int32_t sync_ping_pong_delay_line_length(float sampleRate);

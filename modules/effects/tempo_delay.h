#pragma once
// delay: a mono feedback echo on a line of 131,072 samples. The output is the input plus the
// delayed output, and the line stores the output times the feedback. The time is free (seconds) or
// a note value in beats turned into samples from the tempo of the sync input port that the graph
// host hands over with dispatch code 8 (the module answers capability 8).
//
// Init line "<rate> <block> <time in s> <feedback> <name>"; a line without a positive rate, the
// time or the feedback creates nothing and leaves the reason in the engine message.
// Parameters: 1 "delay" ((v/128)² s, or the note value while synced), 2 "feedback" (v/128),
// 3 "on", 4 "sync_on_off" (only with a port that follows a tempo source), 5 "sync_value" (read
// only: the division index). The feedback stays within ±127/128, so the echo never runs away.
//
// Tick and block processing (audio thread; only the block checks the tempo); the creator runs on
// the control thread.

struct module_record;

namespace tempo_delay {

inline constexpr const char* kTypeId = "delay";

// The parameter ids of `delay`. Scripts and stored texts use the numbers.
enum Index : int { kDelay = 1, kFeedback, kOn, kSyncOnOff, kSyncValue };

} // namespace tempo_delay

module_record* create_delay(const char* line);

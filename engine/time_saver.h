#pragma once
// The records of the CPU time saver that the engine walks. A module that takes part in the time
// saver points at a time_saver_state (its `time_saver_state` field); the graph host runs it only
// while the state is awake. Time-saver analyzers put states to sleep after `hold` samples of
// silence; keyboards, polyphony managers and MIDI-to-CV modules wake them through wake counters.
// The graph host owns both kinds of record.

#include <cstdint>

struct time_saver_state;

// Counts the wake-ups that reached it (up to `limit`) and leads on to the state it wakes.
// A voice group begins with one of these.
struct wake_counter {
    std::int32_t count;
    std::int32_t limit;
    time_saver_state* state;
};

struct time_saver_state {
    std::int32_t hold;       // samples of silence before the state falls asleep; reloads countdown
    float threshold;         // envelope level below which a sample counts as silent
    std::int32_t countdown;  // samples of silence left before sleep
    std::uint8_t awake;      // 1 while the part sounds
    wake_counter* parent;    // the next wake counter up the chain (a voice's group); null at the top
    float envelope;          // the analyzer's follower state
    wake_counter* child_group;  // mono record only: the voice group that keeps it awake
};

// The graph's polyphonic voice group, handed to the modules that start voices (dispatch code 6):
// a wake counter (count = awake voices, limit = record count, state = the mono record above the
// group) and one record per voice whose parent is the counter. The graph host owns it; a keyboard
// wakes record v when voice v starts a note.
constexpr int kTimeSaverVoiceRecords = 128;
struct time_saver_voice_group {
    wake_counter counter;
    time_saver_state records[kTimeSaverVoiceRecords];
    std::int32_t default_hold;  // samples of silence before a voice sleeps (2000)
    float threshold;            // 1e-5
};

// Wakes a chain: the counter counts one wake-up (up to its limit), its state's countdown is
// reloaded, and an asleep state is woken and the walk goes on with its parent counter; the walk
// ends at the first state that was already awake. Audio thread, real-time safe.
void time_saver_wake(wake_counter* counter);

// Wakes voice `voice`'s record of a keyboard's voice group as its note starts: the countdown is
// reloaded and an asleep record is woken with its chain. Nothing for a null group or a voice
// outside the group's records. Audio thread, real-time safe.
void time_saver_wake_voice(time_saver_voice_group* group, int voice);

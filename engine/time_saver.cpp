/*
 * Wakes the time saver's chains: each wake-up walks counter, then its state, then that state's
 * parent counter, until it reaches a state that was already awake; a voice start enters the walk
 * at its record.
 */
#include "engine/time_saver.h"

void time_saver_wake(wake_counter* counter)
{
    while (counter) {
        // The count saturates at limit, so repeated wake-ups never push it past the record count.
        if (counter->count < counter->limit)
            ++counter->count;
        time_saver_state* state = counter->state;
        if (!state)
            return;
        state->countdown = state->hold;
        if (state->awake)
            return;
        state->awake = 1;
        counter = state->parent;
    }
}

void time_saver_wake_voice(time_saver_voice_group* group, int voice)
{
    if (!group || voice < 0 || voice >= kTimeSaverVoiceRecords || voice >= group->counter.limit)
        return;
    time_saver_state& record = group->records[voice];
    record.countdown = record.hold;
    if (!record.awake) {
        record.awake = 1;
        time_saver_wake(record.parent);
    }
}

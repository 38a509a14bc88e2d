/*
 * Each counter up the chain counts once more below its limit and reloads its state's countdown;
 * waking stops at an already awake state.
 */
#include "modular/time_saver.h"

void time_saver_wake(wake_counter* counter)
{
    while (counter) {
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

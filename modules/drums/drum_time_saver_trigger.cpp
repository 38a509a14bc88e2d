/*
 * Watches every input for a sample whose magnitude reaches the attached time-saver state's
 * threshold, and wakes that state. Attaching through dispatch copies the threshold and wakes the
 * state at once. wake reloads the countdown on every call but signals the parent only when the
 * state goes from asleep to awake.
 */
#include "modules/drums/drum_time_saver_trigger.h"

#include "engine/time_saver.h"
#include "engine/vocabulary.h"

#include <cmath>

namespace pellavin {

void MonoTimeSaver::initParameters(std::istream&)
{
    // A negative input count gives no slots.
    inputs.assign(static_cast<std::size_t>(record->input_count > 0 ? record->input_count : 0), nullptr);
}

std::int32_t MonoTimeSaver::canDo(std::int32_t code)
{
    return code == kCapabilityTimeSaverRecord ? 1 : 0;
}

bool MonoTimeSaver::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityTimeSaverRecord)
        return false;
    entry = va_arg(arguments, time_saver_state*);
    if (entry) {
        threshold = entry->threshold;
        wake();
    }
    return true;
}

void MonoTimeSaver::wake()
{
    entry->countdown = entry->hold;
    if (entry->awake)
        return;
    entry->awake = 1;
    time_saver_wake(entry->parent);
}

void MonoTimeSaver::process(std::uint32_t frames)
{
    if (!entry || entry->awake)
        return;
    // Buffer pointers are fetched each block into the vector sized once at setup, so the scan
    // allocates nothing.
    for (std::size_t k = 0; k < inputs.size(); ++k)
        inputs[k] = getInputBuffer(static_cast<std::int32_t>(k + 1));
    for (std::uint32_t j = 0; j < frames; ++j)
        for (const float* in : inputs)
            if (in && threshold <= std::fabs(in[j])) {
                wake();
                return;
            }
}

} // namespace pellavin

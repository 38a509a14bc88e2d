/*
 * Implements the shared helpers of the record-based effect modules: listener reports of indicator
 * values, conversion of an event to a number, and the name-matching loop for hand-written
 * parameter lines.
 */
#include "engine/effect_pattern.h"

#include "engine/dsp/limit.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>
#include <istream>

void effect_report_value(module_record* record, int index, std::int32_t value)
{
    if (record && record->listener)
        record->listener->parameterIntChanged(record, index, value);
}

float effect_event_number(const parameter_event* event)
{
    float v = 0.0f;
    if (event->kind == kParameterEventValue)
        v = event->value;
    else if (!parameter_event_midi(event, v))
        v = 0.0f;
    // A failed MIDI read leaves 0; infinities and NaN also become 0.
    return dsp::finite_or(v, 0.0f);
}

int effect_read_parameters(std::istream& input, const effect_parameter_name* names, int count,
                           effect_apply_fn apply, void* context)
{
    int applied = 0;
    ParameterWord name;
    ParameterWord value;
    // A name without its value ends a truncated text: nothing more is applied.
    while (read_parameter_pair(input, name, value) && value.text[0] != '\0') {
        for (int i = 0; i < count; ++i) {
            // The first matching entry wins, so a name listed twice applies only through its first
            // index. The count rises even when apply is null.
            if (std::strcmp(name.text, names[i].name) == 0) {
                if (apply)
                    apply(context, names[i].index, static_cast<float>(platform::parseDouble(value.text)));
                ++applied;
                break;
            }
        }
    }
    return applied;
}

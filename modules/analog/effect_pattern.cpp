/*
 * Shared helpers of the hand-written effect modules: reading the common init line, reporting
 * indicator values, limiting MIDI reports, and writing and reading parameter lines by name.
 */
#include "modules/analog/effect_pattern.h"

#include "modular/text_blocks.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cstring>
#include <istream>
#include <ostream>

int effect_read_init_line(const char* line, effect_init_line& out)
{
    if (!line)
        return 0;
    const int read = platform::scanC(line, "%f %d %63s", &out.sample_rate, &out.block_size, out.instance_name);
    // Any scan count below 1 is answered as 0 fields.
    return read > 0 ? read : 0;
}

void effect_report_value(module_record* record, int index, std::int32_t value)
{
    if (record && record->listener)
        record->listener->parameterIntChanged(record, index, value);
}

std::int32_t effect_midi_report(float midi)
{
    const std::int32_t m = platform::saturatingCast<std::int32_t>(midi);
    // Negative results give 0, and results above 127 give 127.
    return m < 0 ? 0 : (m > 127 ? 127 : m);
}

void effect_write_parameter(std::ostream& output, const char* prefix, const char* literal, float value)
{
    output << (prefix ? prefix : "") << (literal ? literal : "") << platform::formatNumber(value) << '\n';
}

int effect_read_parameters(std::istream& input, const effect_parameter_name* names, int count,
                           effect_apply_fn apply, void* context)
{
    int applied = 0;
    ParameterWord name;
    ParameterWord value;
    while (!param_block_end(input)) {
        // A name without a value word ends the reading.
        if (!read_parameter_word(input, name) || !read_parameter_word(input, value))
            break;
        for (int i = 0; i < count; ++i) {
            // Only the first entry with that name applies, and it counts as applied even when
            // apply is null.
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

void effect_report_loaded(module_record* record, const int* ids, int count)
{
    // Unlike effect_report_value, this reports only for listed records.
    if (!record || !record->listed || !record->listener)
        return;
    for (int i = 0; i < count; ++i)
        record->listener->parameterChanged(record, ids[i]);
}

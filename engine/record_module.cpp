/*
 * Out-of-line helpers shared by record-based modules: reading the common init line with or without
 * a required sample rate, reading and writing parameter text, discarding a parameter block,
 * reporting changes to the host listener and clamping a MIDI answer.
 */
#include "engine/record_module.h"

#include "engine/text_blocks.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cmath>

int module_read_init_line(const char* line, module_init_line& out)
{
    if (!line)
        return 0;
    const int read = platform::scanC(line, "%f %d %63s", &out.sample_rate, &out.block_size, out.instance_name);
    // A result below 1 is answered as 0, so callers can test with ">= 1" directly.
    return read > 0 ? read : 0;
}

bool module_read_init_line_with_rate(const char* type, const char* line, module_init_line& out)
{
    // The rate is checked only after at least one field was read; isfinite turns away infinities
    // and NaN, while "48000" alone passes with block 0 and an empty name.
    if (module_read_init_line(line, out) >= 1 && out.sample_rate > 0.0f && std::isfinite(out.sample_rate))
        return true;
    // A null line is printed as an empty string.
    engine_message_format("%s: the init line \"%s\" needs a sample rate above 0\n", type, line ? line : "");
    return false;
}

bool read_parameter_pair(std::istream& input, ParameterWord& name, ParameterWord& value)
{
    // Both words are cleared first so that a false answer always leaves them empty.
    name.text[0] = '\0';
    value.text[0] = '\0';
    if (param_block_end(input) || !read_parameter_word(input, name))
        return false;
    // The value's result is ignored, so a name at the end of the input still answers true, with an
    // empty value.
    read_parameter_word(input, value);
    return true;
}

void module_write_parameter_line(std::ostream& output, const char* prefix, const char* label, double value,
                                 ParameterLineEnd end)
{
    output << (prefix ? prefix : "") << (label ? label : "") << platform::formatNumber(value) << '\n';
    // Only NewlineFlush flushes; Newline leaves the stream buffered.
    if (end == ParameterLineEnd::NewlineFlush)
        output.flush();
}

int module_skip_parameter_words(module_record*, std::istream& input)
{
    ParameterWord name;
    ParameterWord value;
    // Ends at the closing "}" or at the end of the input.
    while (read_parameter_pair(input, name, value))
        continue;  // every pair is discarded
    return 0;
}

void module_report_parameters(module_record* record, const int* ids, std::size_t count)
{
    if (!record || !record->listed || !record->listener)
        return;
    for (std::size_t i = 0; i < count; ++i)
        record->listener->parameterChanged(record, ids[i]);
}

std::int32_t module_midi_report(double midi)
{
    const std::int32_t m = platform::saturatingCast<std::int32_t>(midi);
    // Example: 130.7 becomes 130, then 127; -3.2 becomes -3, then 0.
    return m < 0 ? 0 : (m > 127 ? 127 : m);
}

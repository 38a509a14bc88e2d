/*
 * Implements the three helpers declared in the header: a parameter line writer, a reader of name
 * and value word pairs that stops at the block's closing brace, and a report of changed ids to a
 * module's listener. The three share no state.
 */
#include "modules/modal/parameter_text.h"

#include "modular/host_listener.h"
#include "modular/module.h"
#include "modular/text_blocks.h"
#include "platform/text.h"

#include <iomanip>
#include <istream>
#include <ostream>

void writeParameterLine(std::ostream& output, const char* prefix, const char* label, double value)
{
    output << (prefix ? prefix : "") << label << platform::formatNumber(value) << '\n';
    output.flush();
}

bool readParameterPair(std::istream& input, char (&name)[kParameterWordLength + 1],
                       char (&value)[kParameterWordLength + 1])
{
    name[0] = '\0';
    value[0] = '\0';
    if (param_block_end(input) || !input)
        return false;
    // The setw bound of the array size stops extraction at kParameterWordLength characters plus
    // the terminator, so a long word cannot overrun the buffer.
    input >> std::setw(sizeof name) >> name;
    if (!input)
        return false;
    input >> std::setw(sizeof value) >> value;
    // A name with no value word still counts as a pair, with an empty value.
    if (!input)
        value[0] = '\0';
    return true;
}

void reportParametersChanged(module_record* record, const int* ids, std::size_t count)
{
    if (!record || !record->listed || !record->listener)
        return;
    for (std::size_t i = 0; i < count; ++i)
        record->listener->parameterChanged(record, ids[i]);
}

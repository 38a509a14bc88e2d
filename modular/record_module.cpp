/*
 * Discards parameter words pair by pair until the block ends or no further name word can be read.
 */
#include "modular/record_module.h"

#include "modular/text_blocks.h"

int module_skip_parameter_words(module_record*, std::istream& input)
{
    ParameterWord name;
    ParameterWord value;
    while (!param_block_end(input)) {
        if (!read_parameter_word(input, name))
            break;
        read_parameter_word(input, value);
    }
    return 0;
}

#pragma once
// The parameter text lines that the older record-based modules (mallet, fork, pick_up) write and
// read themselves: "<prefix><label><value>\n", the label a fixed-width field that starts with a
// blank, the value in the default stream format; reading takes a name word and a value word at a
// time until the block's closing "}".
//
// Control thread (preset and state loads and saves).

#include <cstddef>
#include <iosfwd>

struct module_record;

// The longest name or value word a module reads; longer words are cut here and their remainder
// is read as the next word, as a bounded scanf would.
constexpr std::size_t kParameterWordLength = 127;

// One parameter line; the value goes through the C-locale number format.
void writeParameterLine(std::ostream& output, const char* prefix, const char* label, double value);

// Reads the next name and value words before the closing "}". False when the "}" was reached (and
// consumed) or the input ended; the words are then empty.
bool readParameterPair(std::istream& input, char (&name)[kParameterWordLength + 1],
                       char (&value)[kParameterWordLength + 1]);

// Tells the module's listener that each of the ids changed, when the module is listed and has one.
void reportParametersChanged(module_record* record, const int* ids, std::size_t count);
template <std::size_t N>
void reportParametersChanged(module_record* record, const int (&ids)[N])
{
    reportParametersChanged(record, ids, N);
}

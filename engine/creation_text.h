#pragma once
// Reading a class module's own numbers from its creation text, which ends with the instance name:
// a number that is missing must not swallow the name.
//
// Control thread (module creation).

#include <istream>

// Reads a number when the next word is one; otherwise leaves the stream where it was (the word is
// then the instance name) and answers false, `value` unchanged.
template <typename T>
bool readNumber(std::istream& input, T& value)
{
    const std::istream::pos_type start = input.tellg();
    T read{};
    if (input >> read) {
        value = read;
        return true;
    }
    input.clear();
    if (start != std::istream::pos_type(-1))
        input.seekg(start);
    return false;
}

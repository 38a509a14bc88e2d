#pragma once
// Readable names for parameterized test cases: a case reads as what it tests, and stays the same from
// run to run (ctest -R, --rerun-failed).

#include <cstddef>
#include <cstdio>
#include <string>

namespace case_names {

// The words of `text` (letters and digits; a minus sign becomes "minus", a point "p") joined by
// underscores, followed by the case's index so that two cases never share a name.
inline std::string fromText(const std::string& text, std::size_t index)
{
    std::string name;
    bool gap = false;
    for (char c : text) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word) {
            if (gap && !name.empty())
                name += '_';
            name += c;
            gap = false;
        } else if (c == '-') {
            name += name.empty() ? "minus" : "_minus";
            gap = true;
        } else if (c == '.') {
            name += 'p';
        } else {
            gap = true;
        }
    }
    return (name.empty() ? std::string("empty") : name) + "_" + std::to_string(index);
}

// A null text reads as "null".
inline std::string fromText(const char* text, std::size_t index)
{
    return fromText(std::string(text ? text : "null"), index);
}

// A number as a name part: shortest form, "-" as "minus", "." as "p".
inline std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace case_names

/*
 * Reads a value typed by the user as a number in the parameter's unit. The text is trimmed, then
 * "-inf" is accepted for decibels. Otherwise the leading number is measured, and the rest must be
 * empty, the unit, or a prefixed spelling of the unit. The number is then parsed with ',' turned
 * into '.' and multiplied by the unit's factor.
 */
#include "parameters/typed_value.h"

#include "platform/text.h"

#include <cmath>
#include <limits>
#include <string>

namespace orv {
namespace {

// The prefixed spellings a unit is typed with, and what one of them is in the unit.
struct PrefixedUnit {
    std::string_view unit;
    std::string_view spelled;
    double inUnit;
};

// Each row gives a spelling typed for a unit and what one of it is in that unit. For example "250
// ms" for a parameter in "s" is scaled by 0.001, giving 0.25.
constexpr PrefixedUnit kPrefixedUnits[] = {
    {"Hz", "kHz", 1000.0},
    {"kHz", "Hz", 0.001},
    {"s", "ms", 0.001},
    {"ms", "s", 1000.0},
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::size_t digitsAt(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size() && isDigit(text[end]))
        ++end;
    return end - at;
}

// The length of the number at the start of text (sign, digits, one decimal point, exponent), or 0.
std::size_t numberLength(std::string_view text)
{
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    const std::size_t whole = digitsAt(text, at);
    at += whole;
    std::size_t fraction = 0;
    if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
        fraction = digitsAt(text, at + 1);
        at += 1 + fraction;
    }
    // A lone sign or point ("-", ".") is not a number. ".5" and "5." are, with the digits on one
    // side empty.
    if (whole == 0 && fraction == 0)
        return 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        const std::size_t digits = digitsAt(text, exponent);
        // An 'e' with no digits after it stays out of the number. So "5e" measures 1, and the 'e'
        // is then checked as the unit text.
        if (digits > 0)
            at = exponent + digits;
    }
    return at;
}

// What one of the typed unit is in `unit`, or 0 when the typed unit is not `unit` nor a spelling of it.
double unitFactor(std::string_view typed, std::string_view unit)
{
    // Trailing text that is empty means the bare number is already in the unit. An empty unit
    // matches only that case, since no table row has an empty unit.
    if (typed.empty() || (!unit.empty() && sameIgnoringCase(typed, unit)))
        return 1.0;
    for (const PrefixedUnit& prefixed : kPrefixedUnits)
        if (prefixed.unit == unit && sameIgnoringCase(typed, prefixed.spelled))
            return prefixed.inUnit;
    return 0.0;
}

bool isMinusInfinityInDecibels(std::string_view text, std::string_view unit)
{
    constexpr std::string_view kMinusInfinity = "-inf";
    if (unit != "dB" || text.size() < kMinusInfinity.size() ||
        !sameIgnoringCase(text.substr(0, kMinusInfinity.size()), kMinusInfinity))
        return false;
    // Only white space and the unit may follow "-inf". So "-inf dB" and "-INF" read, but
    // "-infinity" does not and falls through to the number reader, which finds no digits.
    const std::string_view rest = trimmed(text.substr(kMinusInfinity.size()));
    return rest.empty() || sameIgnoringCase(rest, unit);
}

} // namespace

std::optional<double> readTypedValue(std::string_view text, std::string_view unit)
{
    text = trimmed(text);
    if (isMinusInfinityInDecibels(text, unit))
        return -std::numeric_limits<double>::infinity();
    const std::size_t length = numberLength(text);
    if (length == 0)
        return std::nullopt;
    // A second number is rejected here. For example "1 2" measures 1 and leaves "2", which no unit
    // matches, so the factor is 0.
    const double factor = unitFactor(trimmed(text.substr(length)), unit);
    if (factor == 0.0)
        return std::nullopt;
    std::string number(text.substr(0, length));
    for (char& c : number)
        if (c == ',')
            c = '.';
    // For example "1,5 kHz" with unit "Hz" gives number "1.5", factor 1000 and value 1500.
    const double value = platform::parseDouble(number.c_str()) * factor;
    // Scaling can overflow too: "1e308 kHz" in "Hz" becomes infinite and is rejected.
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace orv

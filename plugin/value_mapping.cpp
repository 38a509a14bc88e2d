/*
 * Turns the converter script's description of one parameter into a mapping, and converts with it
 * in both directions. fromScript picks the kind, and it falls back to kScript whenever a described
 * value would not survive the arithmetic. plainFor and normalizedFor apply the same formula
 * forwards and backwards.
 */
#include "plugin/value_mapping.h"

#include <cmath>

namespace {

// util.clamp: a NaN passes through.
double clamp(double value, double low, double high)
{
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// True only for a number that is neither infinite nor NaN, so every product and ratio formed from
// a range end stays finite.
bool finite(const LuaValue& value)
{
    return value.kind == LuaValue::kNumber && std::isfinite(value.number);
}

} // namespace

ValueMapping ValueMapping::fromScript(const std::vector<LuaValue>& results)
{
    ValueMapping mapping;
    if (results.empty() || results[0].kind != LuaValue::kString)
        return mapping;
    const std::string& kind = results[0].text;
    if (kind == "choice") {
        // A count counts only when it is whole and at least 1: 3 gives plain values 1, 2 and 3,
        // while 2.5 or 0 leave kScript.
        if (results.size() >= 2 && finite(results[1]) && results[1].number >= 1.0 &&
            results[1].number == std::floor(results[1].number)) {
            mapping.kind = Kind::kChoice;
            mapping.choices = results[1].number;
        }
        return mapping;
    }
    if ((kind != "linear" && kind != "exponential") || results.size() < 3 || !finite(results[1]) ||
        !finite(results[2]))
        return mapping;
    mapping.low = results[1].number;
    mapping.high = results[2].number;
    // Only a real boolean true as the fourth result sets whole; a missing value or another type
    // leaves it false.
    mapping.whole = results.size() >= 4 && results[3].kind == LuaValue::kBoolean && results[3].flag;
    if (kind == "exponential") {
        // Its ratio and the logarithm of it must be numbers the scripts would compute as well.
        if (!(mapping.low > 0.0) || !(mapping.high > 0.0))
            return ValueMapping{};
        mapping.kind = Kind::kExponential;
    } else {
        mapping.kind = Kind::kLinear;
    }
    return mapping;
}

double ValueMapping::plainFor(double normalized) const
{
    if (std::isnan(normalized))
        normalized = 0.0;
    const double n = clamp(normalized, 0.0, 1.0);
    if (kind == Kind::kChoice)
        return std::fmin(std::floor(n * choices) + 1.0, choices);
    double value = kind == Kind::kExponential ? low * std::pow(high / low, n) : low + n * (high - low);
    if (whole)
        value = std::floor(value + 0.5);
    return value;
}

double ValueMapping::normalizedFor(double plain) const
{
    if (std::isnan(plain))
        return 0.0;
    double result = 0.0;
    if (kind == Kind::kChoice) {
        if (choices < 2.0)
            return 0.0;
        // The inverse puts choice 1 at 0 and the last choice at 1: with 4 choices, plain 3 gives
        // 2/3.
        result = clamp((plain - 1.0) / (choices - 1.0), 0.0, 1.0);
    } else if (high == low) {
        return 0.0;
    } else if (kind == Kind::kExponential) {
        // Plain values at or below low, zero and negatives included, answer 0 before the logarithm
        // sees a ratio of 1 or less.
        if (plain <= low)
            return 0.0;
        result = clamp(std::log(plain / low) / std::log(high / low), 0.0, 1.0);
    } else {
        result = clamp((plain - low) / (high - low), 0.0, 1.0);
    }
    return std::isnan(result) ? 0.0 : result;
}

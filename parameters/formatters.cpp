/*
 * Keeps a name-keyed map of formatters, each a pair of a text function and a parser, together with
 * the table of standard entries that fills it and the number helpers they share. The first call to
 * registry() fills the map, and a namespace-scope constant makes that first call happen during
 * static initialisation. Linear and exponential entries become lambdas that own a copy of the unit
 * and capture the digit count and transforms. Custom entries keep plain function pointers, which
 * lets SupportsStringToValue recognise keepCurrentValue. Every number text is built the same way:
 * split the magnitude into integral and fractional parts, round the fraction to at most 3
 * decimals, carry into the integral part when it rounds up to a whole unit, and print through
 * printNumber.
 */
#include "parameters/formatters.h"

#include "platform/convert.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

namespace orv {
namespace {

using TextFunction = void (*)(double value, double minimum, double maximum, double middle, char* buffer,
                              std::uint64_t size);
using ParseFunction = double (*)(const char* text, std::uint64_t length, double current, double minimum,
                                 double maximum, double middle);

// ---- number texts -------------------------------------------------------------------------------

double scaleForDecimals(unsigned decimals)
{
    static constexpr double scales[] = {1.0, 10.0, 100.0, 1000.0};
    // Decimal counts above 3 use the scale for 3; the callers clamp their decimal counts to 3 as
    // well.
    return scales[std::min(decimals, 3u)];
}

// The fraction f (0 <= f < 1) in units of 1/scale, rounded half up. Held in single precision, as
// the printed fraction digits have always been.
float roundFraction(double fraction, double scale)
{
    // Example: a fraction of 0.996 at scale 100 gives 99.6 + 0.5 = 100.1, which floors to 100 and
    // equals the scale, so the caller must carry one into the integral part.
    double scaled = fraction * scale + 0.5;
    if (std::fabs(scaled) < 4503599627370496.0) // 2^52: beyond it the value is already integral
        scaled = std::floor(scaled);
    return static_cast<float>(scaled);
}

// Integer digits of a non-negative integral value: 0 for 0. Bounded so that carries cannot overflow.
int integerDigits(double integral)
{
    // Written negated so that a not-a-number value also counts as having no digits.
    if (!(integral > 0.0))
        return 0;
    // Examples: 999 gives floor(2.9996) + 1 = 3 digits, and 12345 gives 5 digits.
    return std::min(platform::saturatingCast<int>(std::floor(std::log10(integral)) + 1.0), 1000);
}

// The integral part is printed from the double itself ("%.0f" of an integral value is exact), so
// values of 2^31 and beyond keep their digits instead of wrapping through a 32-bit integer.
int printNumber(bool negative, double integral, float fraction, unsigned decimals, const char* suffix,
                char* buffer, std::uint64_t size)
{
    const char* unit = suffix ? suffix : "";
    // Example: -0.0004 with 2 decimals has integral 0 and a fraction that rounds to 0, so it
    // prints "0.00" rather than "-0.00".
    const bool showsAsZero = integral == 0.0 && (decimals == 0 || fraction == 0.0f);
    const char* sign = negative && !showsAsZero ? "-" : "";
    // With size 0 nothing is written, but the length of the full text is still returned.
    if (!buffer)
        size = 0;
    if (decimals == 0)
        return platform::formatC(buffer, size, "%s%.0f%s", sign, integral, unit);
    // "%0*.0f" pads the fraction units with zeros to the decimal width: 3.05 with 2 decimals has q
    // = 5, which prints as "05", giving "3.05" rather than "3.5".
    return platform::formatC(buffer, size, "%s%.0f.%0*.0f%s", sign, integral, static_cast<int>(decimals),
                             static_cast<double>(fraction), unit);
}

void copyText(const char* text, char* buffer, std::uint64_t size)
{
    if (buffer && size > 0)
        platform::formatC(buffer, size, "%s", text);
}

bool isCSpace(char c)
{
    // The white-space set of the C locale, tested without consulting any locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Minimum when below it or not a number, else at most the maximum.
double clampToRange(double value, double minimum, double maximum)
{
    // value != value holds only for not-a-number.
    if (value < minimum || value != value)
        return minimum;
    return std::min(maximum, value);
}

// ---- the formatters' functions ------------------------------------------------------------------

void fallbackText(double value, double, double, double, char* buffer, std::uint64_t size)
{
    // The fallback text shows 2 decimals and no unit.
    formatNumberWithSuffix(value, buffer, size, 2, "");
}

// Whether a text that holds no number asks for minus infinity. Only the given length is searched
// (up to a NUL inside it): the text need not be terminated.
bool mentionsInfinity(const char* text, std::uint64_t length)
{
    if (!text)
        return false;
    // strnlen stops at the first NUL or after length bytes, whichever comes first.
    const std::string_view view(text, strnlen(text, static_cast<std::size_t>(length)));
    // A match anywhere in the text counts, so "-inf dB" as written by gainText parses back to the
    // minimum.
    for (const char* word : {"inf", "Inf", "INF", "\xE2\x88\x9E"}) {
        if (view.find(word) != std::string_view::npos)
            return true;
    }
    return false;
}

// The decibel parsers: the number typed is converted to a value and then clamped; a text without a
// number but with an infinity selects the minimum (the lowest gain).
double parseDecibels(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                     double (*toValue)(double))
{
    double typed = 0.0;
    if (readFormattedNumber(text, length, &typed))
        return clampToRange(toValue(typed), minimum, maximum);
    if (mentionsInfinity(text, length))
        return minimum;
    // A text with neither a number nor an infinity keeps the current value.
    return current;
}

// 0.1660964047 is log2(10) / 20, so the result is 10^(dB/20). Example: 6.0206 dB gives exp2(1.0) =
// 2, and gainText inverts this with 20·log10.
double gainFromDecibels(double decibels) { return std::exp2(0.1660964047 * decibels); }
// 6.020599842071533 is 6.0206 held in single precision; 0.16609640670885806 is its reciprocal.
constexpr double dynamicsDecibelsPerUnit = 6.020599842071533;
// Example: 12.04 dB gives about 2 units, and dynamicsDecibelsText shows a value of -1 as "-6.0dB".
double dynamicsFromDecibels(double decibels) { return decibels * 0.16609640670885806; }

void gainText(double value, char* buffer, std::uint64_t size, const char* unit, const char* silentText)
{
    // Zero and not-a-number show the silent text. A negative gain shows its magnitude: 0.5 or -0.5
    // gives 20·log10(0.5) = -6.02, written as "-6.0dB".
    if (value != 0.0 && value == value)
        formatNumberWithSuffix(20.0 * std::log10(std::fabs(value)), buffer, size, 1, unit);
    else
        copyText(silentText, buffer, size);
}

void gainDecibelsText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    gainText(v, buffer, size, "dB", "-inf dB");
}
void gainDecibelsPerOctaveText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    gainText(v, buffer, size, "dB/o", "-inf dB/o");
}
void gainDecibelsPerSecondText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    gainText(v, buffer, size, "dB/s", "-inf dB/s");
}
double gainDecibelsParse(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                         double)
{
    return parseDecibels(text, length, current, minimum, maximum, gainFromDecibels);
}

void dynamicsDecibelsText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    formatNumberWithSuffix(v * dynamicsDecibelsPerUnit, buffer, size, 1, "dB");
}
double dynamicsDecibelsParse(const char* text, std::uint64_t length, double current, double minimum,
                             double maximum, double)
{
    return parseDecibels(text, length, current, minimum, maximum, dynamicsFromDecibels);
}

// "percent normal": the text shows the position of the value between minimum and maximum through a
// curve, in percent; a typed percentage goes back through the inverse curve.
double relativePosition(double value, double minimum, double maximum)
{
    // Gives 0 at the minimum and 1 at the maximum.
    return (value - minimum) / (maximum - minimum);
}

double parsePercentNormal(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                          double (*shape)(double))
{
    double typed = 0.0;
    if (!readFormattedNumber(text, length, &typed))
        return current;
    // The typed percentage is clamped to 0 to 100 before the curve is applied, so typing 150
    // selects the maximum.
    const double t = std::clamp(typed * 0.01, 0.0, 1.0);
    return minimum + (maximum - minimum) * shape(t);
}

void percentSquareText(double v, double minimum, double maximum, double, char* buffer, std::uint64_t size)
{
    // The square root inverts the parser's t·t. A value a quarter of the way up the range shows as
    // "50.0%", and typing 50 returns minimum + 0.25·(maximum - minimum).
    formatNumberWithSuffix(100.0 * std::sqrt(relativePosition(v, minimum, maximum)), buffer, size, 1, "%");
}
void percentCubeText(double v, double minimum, double maximum, double, char* buffer, std::uint64_t size)
{
    // The cube root, taken as pow(x, 1/3), inverts the parser's t³.
    formatNumberWithSuffix(100.0 * std::pow(relativePosition(v, minimum, maximum), 0.3333333333333333), buffer,
                           size, 1, "%");
}
void percentQuadText(double v, double minimum, double maximum, double, char* buffer, std::uint64_t size)
{
    // Two square roots give the fourth root, which inverts the parser's t⁴.
    formatNumberWithSuffix(100.0 * std::sqrt(std::sqrt(relativePosition(v, minimum, maximum))), buffer, size, 1,
                           "%");
}
double percentSquareParse(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                          double)
{
    return parsePercentNormal(text, length, current, minimum, maximum, [](double t) { return t * t; });
}
double percentCubeParse(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                        double)
{
    return parsePercentNormal(text, length, current, minimum, maximum, [](double t) { return t * t * t; });
}
double percentQuadParse(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                        double)
{
    return parsePercentNormal(text, length, current, minimum, maximum, [](double t) { return t * t * t * t; });
}

// The flex curve passes through the middle value at the half-way position: with m the middle's
// relative position, k = 2 ln(1/m - 1). A middle (almost) half-way makes it linear.
bool flexCurve(double minimum, double maximum, double middle, double* k)
{
    const double m = relativePosition(middle, minimum, maximum);
    // Written negated so that a not-a-number position also takes the linear branch.
    if (!(std::fabs(0.5 - m) > 0.0001))
        return false;
    *k = 2.0 * std::log(1.0 / m - 1.0);
    return true;
}

void percentFlexText(double v, double minimum, double maximum, double middle, char* buffer, std::uint64_t size)
{
    const double r = relativePosition(v, minimum, maximum);
    double k = 0.0;
    // The text is ln(1 + (e^k - 1)·r) / k. Example: a middle at m = 0.25 gives k = 2·ln 3, so e^k
    // = 9, and a value at r = 0.25 shows ln(1 + 8·0.25) / (2·ln 3) = 0.5, that is "50.0%".
    const double percent = flexCurve(minimum, maximum, middle, &k) ? 100.0 * std::log1p(std::expm1(k) * r) / k
                                                                   : 100.0 * r;
    formatNumberWithSuffix(percent, buffer, size, 1, "%");
}

double percentFlexParse(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                        double middle)
{
    double typed = 0.0;
    if (!readFormattedNumber(text, length, &typed))
        return current;
    const double t = std::clamp(typed * 0.01, 0.0, 1.0);
    double k = 0.0;
    // The inverse curve is (e^(k·t) - 1) / (e^k - 1). With e^k = 9, typing 50 gives (3 - 1) / 8 =
    // 0.25, which is the middle again.
    const double shaped = flexCurve(minimum, maximum, middle, &k) ? std::expm1(k * t) / std::expm1(k) : t;
    return minimum + (maximum - minimum) * shaped;
}

void powerOfTwoText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    // Example: a value of 1 shows as "2.00 : 1".
    formatNumberWithSuffix(std::exp2(v), buffer, size, 2, " : 1");
}
double powerOfTwoParse(const char* text, std::uint64_t length, double current, double minimum, double maximum,
                       double)
{
    double typed = 0.0;
    if (!readFormattedNumber(text, length, &typed))
        return current;
    // Typing 4 gives 2. Typing 0 gives log2 = -inf and a negative number gives not-a-number, and
    // clampToRange turns both into the minimum.
    return clampToRange(std::log2(typed), minimum, maximum);
}

// "W 75" / "D 75": the share of the other side in percent; "100" around the centre.
void bipolarMixText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    if (!buffer || size == 0)
        return;
    // A buffer of 1 or 2 bytes cannot hold the two-character prefix and a NUL, so it gets an empty
    // text.
    if (size <= 2) {
        buffer[0] = '\0';
    } else if (std::fabs(v) <= 0.005) {
        copyText("100", buffer, size);
    } else {
        const bool wet = v < 0.0;
        buffer[0] = wet ? 'W' : 'D';
        buffer[1] = ' ';
        // Examples: -0.25 is wet with floor(75 + 0.5) = 75, giving "W 75"; 0.4 gives "D 60".
        const double percent = wet ? std::floor((v + 1.0) * 100.0 + 0.5) : std::floor((1.0 - v) * 100.0 + 0.5);
        // The number goes after the prefix with the remaining size, so a short buffer cuts the
        // digits.
        formatNumberWithSuffix(percent, buffer + 2, size - 2, 0, "");
    }
}

void stereoPanText(double v, double, double, double, char* buffer, std::uint64_t size)
{
    if (!buffer || size == 0)
        return;
    if (size <= 2) {
        buffer[0] = '\0';
    } else if (std::fabs(v) <= 0.005) {
        copyText("Center", buffer, size);
    } else {
        buffer[0] = v < 0.0 ? 'L' : 'R';
        buffer[1] = ' ';
        // Example: -0.3 gives "L 30", and 0.004 gives "Center".
        formatNumberWithSuffix(std::floor(std::fabs(v) * 100.0 + 0.5), buffer + 2, size - 2, 0, "");
    }
}

double plusOne(double v) { return v + 1.0; }
double minusOne(double v) { return v - 1.0; }
double timesHundred(double v) { return v * 100.0; }
double timesHundredth(double v) { return v * 0.01; }
double timesThousand(double v) { return v * 1000.0; }
double timesThousandth(double v) { return v * 0.001; }

// ---- building formatters ------------------------------------------------------------------------

Formatter makeLinear(const char* unit, unsigned decimals, Formatter::Transform toDisplay,
                     Formatter::Transform fromDisplay)
{
    // The unit is copied into a string owned by the lambda, so the caller's pointer need not
    // outlive the registration.
    std::string suffix = unit ? unit : "";
    Formatter formatter;
    formatter.valueToString = [suffix, decimals, toDisplay](double v, double, double, double, char* buffer,
                                                             std::uint64_t size) {
        formatNumberWithSuffix(toDisplay ? toDisplay(v) : v, buffer, size, decimals, suffix.c_str());
    };
    formatter.stringToValue = [fromDisplay](const char* text, std::uint64_t length, double current, double minimum,
                                            double maximum, double) {
        // The bounds apply to the number as typed, in display units. A text without a number keeps the
        // current value as it is: mapping it through fromDisplay would move an untouched value.
        double typed = 0.0;
        if (!readFormattedNumber(text, length, &typed))
            return current;
        const double clamped = clampToRange(typed, minimum, maximum);
        // Example for "percent": "50 %" is cleaned to "50%", read as 50, clamped, and stored as
        // 0.5.
        return fromDisplay ? fromDisplay(clamped) : clamped;
    };
    return formatter;
}

Formatter makeExponential(const char* unit, unsigned digits, Formatter::Transform toDisplay,
                          Formatter::Transform fromDisplay)
{
    // Keeps the linear parser and replaces only the text function.
    Formatter formatter = makeLinear(unit, digits, toDisplay, fromDisplay);
    std::string suffix = unit ? unit : "";
    formatter.valueToString = [suffix, digits, toDisplay](double v, double, double, double, char* buffer,
                                                          std::uint64_t size) {
        formatSignificantDigits(toDisplay ? toDisplay(v) : v, buffer, size, digits, suffix.c_str());
    };
    return formatter;
}

enum class Kind { linear, exponential, custom };

// A row of the standard table; the kind decides which fields are used.
struct StandardFormatter {
    const char* name;
    Kind kind;
    const char* unit;
    unsigned digits; // decimals (linear) or significant digits (exponential)
    Formatter::Transform toDisplay;
    Formatter::Transform fromDisplay;
    TextFunction text;   // custom only
    ParseFunction parse; // custom only
};

constexpr StandardFormatter standardFormatters[] = {
    {"generic linear", Kind::linear, "", 2, nullptr, nullptr, nullptr, nullptr},
    {"generic exponential", Kind::exponential, "", 3, nullptr, nullptr, nullptr, nullptr},
    {"hertz", Kind::exponential, "Hz", 3, nullptr, nullptr, nullptr, nullptr},
    {"transpose", Kind::linear, "st", 2, nullptr, nullptr, nullptr, nullptr},
    {"bpm", Kind::linear, "BPM", 0, nullptr, nullptr, nullptr, nullptr},
    {"seconds", Kind::exponential, "s", 3, nullptr, nullptr, nullptr, nullptr},
    {"seconds per octave", Kind::exponential, "s/oct", 3, nullptr, nullptr, nullptr, nullptr},
    {"milliseconds", Kind::exponential, "ms", 1, nullptr, nullptr, nullptr, nullptr},
    {"ratio to one", Kind::linear, ":1", 2, nullptr, nullptr, nullptr, nullptr},
    {"millimeters", Kind::linear, "mm", 1, nullptr, nullptr, nullptr, nullptr},
    {"centimeters", Kind::linear, "cm", 1, nullptr, nullptr, nullptr, nullptr},
    {"meters", Kind::linear, "m", 2, nullptr, nullptr, nullptr, nullptr},
    {"cents", Kind::linear, "ct", 2, nullptr, nullptr, nullptr, nullptr},
    {"semitones", Kind::linear, "st", 2, nullptr, nullptr, nullptr, nullptr},
    {"octaves", Kind::linear, "oct", 1, nullptr, nullptr, nullptr, nullptr},
    {"decibels", Kind::linear, "dB", 1, nullptr, nullptr, nullptr, nullptr},
    {"decibels per octave", Kind::linear, "dB/o", 1, nullptr, nullptr, nullptr, nullptr},
    {"decibels per second", Kind::linear, "dB/s", 1, nullptr, nullptr, nullptr, nullptr},
    {"volts", Kind::linear, "V", 2, nullptr, nullptr, nullptr, nullptr},
    {"plain switch", Kind::linear, "", 0, plusOne, minusOne, nullptr, nullptr},
    {"gain in decibels", Kind::custom, nullptr, 0, nullptr, nullptr, gainDecibelsText, gainDecibelsParse},
    {"gain in decibels per octave", Kind::custom, nullptr, 0, nullptr, nullptr, gainDecibelsPerOctaveText,
     gainDecibelsParse},
    {"gain in decibels per second", Kind::custom, nullptr, 0, nullptr, nullptr, gainDecibelsPerSecondText,
     gainDecibelsParse},
    {"dynamics in decibels", Kind::custom, nullptr, 0, nullptr, nullptr, dynamicsDecibelsText,
     dynamicsDecibelsParse},
    {"percent", Kind::linear, "%", 1, timesHundred, timesHundredth, nullptr, nullptr},
    // Multiplied, not divided: the values of these parameters are kept in kilohertz.
    {"hertz in kilohertz", Kind::linear, "kHz", 0, timesThousand, timesThousandth, nullptr, nullptr},
    {"semitones in cents", Kind::linear, "ct", 0, timesHundred, timesHundredth, nullptr, nullptr},
    {"seconds in milliseconds", Kind::exponential, "ms", 1, timesThousand, timesThousandth, nullptr, nullptr},
    {"percent normal (flex)", Kind::custom, nullptr, 0, nullptr, nullptr, percentFlexText, percentFlexParse},
    {"percent normal (square)", Kind::custom, nullptr, 0, nullptr, nullptr, percentSquareText, percentSquareParse},
    {"percent normal (cube)", Kind::custom, nullptr, 0, nullptr, nullptr, percentCubeText, percentCubeParse},
    {"percent normal (quad)", Kind::custom, nullptr, 0, nullptr, nullptr, percentQuadText, percentQuadParse},
    {"power of 2 modulation", Kind::custom, nullptr, 0, nullptr, nullptr, powerOfTwoText, powerOfTwoParse},
    {"bipolar mix", Kind::custom, nullptr, 0, nullptr, nullptr, bipolarMixText, keepCurrentValue},
    {"full stereo pan", Kind::custom, nullptr, 0, nullptr, nullptr, stereoPanText, keepCurrentValue},
};

// ---- the registry -------------------------------------------------------------------------------

using Registry = std::map<std::string, Formatter, std::less<>>;

// Kept apart from registry() so that addEntry can insert while registry() is still running its
// one-time fill; going through registry() there would re-enter its static initialisation.
Registry& registryStorage()
{
    static Registry registry;
    return registry;
}

const Formatter& fallbackFormatter()
{
    // The first call to registry() constructs this before the map, so it is destroyed after the
    // map at exit.
    static const Formatter fallback{fallbackText, keepCurrentValue};
    return fallback;
}

void addEntry(const char* name, Formatter formatter)
{
    // A null name is ignored, and an existing entry of the same name is replaced.
    if (name)
        registryStorage().insert_or_assign(std::string(name), std::move(formatter));
}

// The registry with the standard set in it, whoever asks first.
Registry& registry()
{
    // The comma expression runs its steps once, on the first call from any thread; the language
    // guards a function-local static's initialisation.
    static const bool filled = (fallbackFormatter(), registerStandardFormatters(), true);
    (void)filled;
    return registryStorage();
}

// Fills the registry during static initialisation, before any thread of the system runs.
[[maybe_unused]] const bool standardFormattersRegistered = (registry(), true);

} // namespace

// ---- public interface ---------------------------------------------------------------------------

int formatNumberWithSuffix(double value, char* buffer, std::uint64_t size, unsigned decimals, const char* suffix)
{
    double integral = 0.0;
    // The sign is handled apart from the magnitude. Example: 2.996 with 2 decimals rounds the
    // fraction to 100, which carries, so the text is "3.00".
    const double fraction = std::modf(std::fabs(value), &integral);
    const unsigned d = std::min(decimals, 3u);
    const double scale = scaleForDecimals(d);
    float q = roundFraction(fraction, scale);
    if (q >= scale) {
        integral += 1.0;
        q = 0.0f;
    }
    return printNumber(value < 0.0, integral, q, d, suffix, buffer, size);
}

int formatSignificantDigits(double value, char* buffer, std::uint64_t size, unsigned digits, const char* suffix)
{
    double integral = 0.0;
    const double fraction = std::modf(std::fabs(value), &integral);
    const int k = static_cast<int>(std::min(digits, 1000u));
    int n = integerDigits(integral);
    // Decimals left for the wanted digits. Examples with 3 digits: 440 has n = 3, so d = 0 and the
    // text is "440"; 1.2345 has d = 2, giving "1.23"; 0.5 has n = 0, giving "0.500".
    int d = n >= k ? 0 : k - n;
    float q = 0.0f;
    for (;;) {
        const double scale = scaleForDecimals(static_cast<unsigned>(d));
        q = roundFraction(fraction, scale);
        if (q < scale)
            break;
        // With no decimals the fraction rounded half up: 2.5 becomes 3.
        if (d == 0) {
            integral += 1.0;
            q = 0.0f;
            break;
        }
        // The fraction rounds up to a whole unit. When that adds no integer digit the number is done
        // with this pass's decimals; otherwise one decimal fewer is left to show.
        if (integerDigits(integral + 1.0) <= n) {
            integral += 1.0;
            q = 0.0f;
            break;
        }
        ++n;
        d = n < k ? d - 1 : 0;
    }
    // More than 3 decimals are requested for small values with many digits, but only 3 are
    // printed.
    return printNumber(value < 0.0, integral, q, static_cast<unsigned>(std::min(d, 3)), suffix, buffer, size);
}

bool readFormattedNumber(const char* text, std::uint64_t length, double* number)
{
    if (!text)
        return false;
    std::string cleaned;
    // Only the reserved capacity is bounded; longer texts are still read in full.
    cleaned.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length, 256)));
    for (std::uint64_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (isCSpace(c))
            continue;
        // White space is dropped everywhere, so "1 000,5" becomes "1000.5".
        cleaned.push_back(c == ',' ? '.' : c);
    }
    // A stream in the classic locale reads decimal numbers only: "inf" and "nan" are not numbers
    // here, so the decibel parsers can recognise them.
    std::istringstream stream(cleaned);
    stream.imbue(std::locale::classic());
    double value = 0.0;
    stream >> value;
    // Fails only when no number starts the cleaned text; any text left unread after the number is
    // accepted.
    if (stream.fail())
        return false;
    // A null number pointer is allowed; the call then only reports whether a number is present.
    if (number)
        *number = value;
    return true;
}

double parseFormattedValue(const char* text, std::uint64_t length, double current, double minimum, double maximum)
{
    double typed = 0.0;
    if (!readFormattedNumber(text, length, &typed))
        return current;
    return clampToRange(typed, minimum, maximum);
}

double keepCurrentValue(const char*, std::uint64_t, double current, double, double, double)
{
    return current;
}

void Formatter::Add(const char* name, ValueToStringFunction toString, StringToValueFunction fromString)
{
    // Filling the standard set first means an entry added here replaces a standard one of the same
    // name and is not overwritten by a later first fill.
    registry();
    addEntry(name, Formatter{std::move(toString), std::move(fromString)});
}

void Formatter::Add(const char* name, ValueToStringFunction toString)
{
    // The result is text-only, and SupportsStringToValue reports false for it.
    Add(name, std::move(toString), keepCurrentValue);
}

void Formatter::AddBasicLinear(const char* name, const char* unit, unsigned decimals)
{
    registry();
    addEntry(name, makeLinear(unit, decimals, nullptr, nullptr));
}

void Formatter::AddBasicExponential(const char* name, const char* unit, unsigned significantDigits)
{
    registry();
    addEntry(name, makeExponential(unit, significantDigits, nullptr, nullptr));
}

void Formatter::AddLinearWithTransform(const char* name, const char* unit, Transform toDisplay,
                                       Transform fromDisplay, unsigned decimals)
{
    registry();
    addEntry(name, makeLinear(unit, decimals, toDisplay, fromDisplay));
}

void Formatter::AddExponentialWithTransform(const char* name, const char* unit, Transform toDisplay,
                                            Transform fromDisplay, unsigned significantDigits)
{
    registry();
    addEntry(name, makeExponential(unit, significantDigits, toDisplay, fromDisplay));
}

void registerStandardFormatters()
{
    for (const StandardFormatter& entry : standardFormatters) {
        switch (entry.kind) {
        case Kind::linear:
            addEntry(entry.name, makeLinear(entry.unit, entry.digits, entry.toDisplay, entry.fromDisplay));
            break;
        case Kind::exponential:
            addEntry(entry.name, makeExponential(entry.unit, entry.digits, entry.toDisplay, entry.fromDisplay));
            break;
        case Kind::custom:
            // Stored as plain function pointers, so the keepCurrentValue parsers of "bipolar mix"
            // and "full stereo pan" stay recognisable.
            addEntry(entry.name, Formatter{entry.text, entry.parse});
            break;
        }
    }
}

const Formatter* getValueFormatter(const char* name)
{
    if (!name)
        name = "generic linear";
    const Registry& formatters = registry();
    // The map's transparent comparator lets a string_view be looked up without building a
    // std::string.
    const auto found = formatters.find(std::string_view(name));
    if (found != formatters.end())
        return &found->second;
    // The message is printed on every lookup of an unknown name, not only the first.
    std::printf("No formatter named '%s' was defined.\n", name);
    return &fallbackFormatter();
}

bool valueFormatterExists(const char* name)
{
    return name && registry().count(std::string_view(name)) != 0;
}

bool SupportsStringToValue(const Formatter& formatter)
{
    // target yields non-null only when the function holds a plain pointer of exactly this type.
    // The closures from makeLinear and makeExponential yield null and count as parsers, as would a
    // lambda that forwards to keepCurrentValue.
    const ParseFunction* parser = formatter.stringToValue.target<ParseFunction>();
    return !(parser && *parser == &keepCurrentValue);
}

} // namespace orv

#pragma once
// Named value formatters: the short texts that the host and the editor show for a parameter value
// ("440Hz", "-6.0dB", "50.0%", "L 30") and the parsers that turn a typed text back into a value.
//
// One process-wide registry holds the standard formatters; it is filled during static
// initialisation and only read afterwards, so lookups and formatting need no lock and may run on
// any control thread (editor, host calls, the scripts' states) at the same time. Formatting keeps no
// state and writes only into the caller's buffer; parsing allocates. Neither is meant for the audio
// thread. All number texts are written and read in the C locale.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orv {

struct Formatter {
    // Writes a NUL-terminated text of at most size - 1 characters; a size of 0 writes nothing.
    // minimum, maximum and middle are those of the parameter being shown.
    using ValueToStringFunction = std::function<void(double value, double minimum, double maximum,
                                                     double middle, char* buffer, std::uint64_t size)>;
    // text holds length bytes and need not be NUL-terminated.
    using StringToValueFunction = std::function<double(const char* text, std::uint64_t length,
                                                       double current, double minimum, double maximum,
                                                       double middle)>;
    using Transform = double (*)(double);

    ValueToStringFunction valueToString;
    StringToValueFunction stringToValue;

    // Registration: each stores under the name, replacing a formatter of the same name. Not safe
    // once other threads read the registry; the standard set is registered before any of them runs.
    static void Add(const char* name, ValueToStringFunction toString, StringToValueFunction fromString);
    static void Add(const char* name, ValueToStringFunction toString);
    static void AddBasicLinear(const char* name, const char* unit, unsigned decimals);
    static void AddBasicExponential(const char* name, const char* unit, unsigned significantDigits);
    static void AddLinearWithTransform(const char* name, const char* unit, Transform toDisplay,
                                       Transform fromDisplay, unsigned decimals);
    static void AddExponentialWithTransform(const char* name, const char* unit, Transform toDisplay,
                                            Transform fromDisplay, unsigned significantDigits);
};

// The parser of formatters that take no typed text: answers the current value.
double keepCurrentValue(const char* text, std::uint64_t length, double current, double minimum,
                        double maximum, double middle);

// The formatter registered under name ("generic linear" for null). An unknown name prints
// "No formatter named '<name>' was defined." on standard output and answers the fallback formatter
// (2 decimals, no unit, no text entry). The pointer stays valid until the process ends.
const Formatter* getValueFormatter(const char* name);
bool valueFormatterExists(const char* name);

// False exactly when the parser is keepCurrentValue itself.
bool SupportsStringToValue(const Formatter& formatter);

// Registers the standard set (done once during static initialisation; calling it again
// re-registers the same formatters).
void registerStandardFormatters();

// Number texts. Both return the length the full text has (like snprintf); the text written is cut
// to size - 1 characters. A negative value that shows as zero is written without its minus sign.
// At most 3 decimals; a null suffix is the empty text.
int formatNumberWithSuffix(double value, char* buffer, std::uint64_t size, unsigned decimals,
                           const char* suffix);
// Rounds to the given number of significant digits, but never drops integer digits (12345 with
// 3 digits is "12345").
int formatSignificantDigits(double value, char* buffer, std::uint64_t size, unsigned digits,
                            const char* suffix);

// Reads the number at the start of the first length bytes of text, ignoring white space anywhere
// and taking ',' as the decimal point; whatever follows (a unit) is ignored.
bool readFormattedNumber(const char* text, std::uint64_t length, double* number);
// The number read, clamped to [minimum, maximum] (not-a-number gives the minimum); the current
// value when the text holds no number.
double parseFormattedValue(const char* text, std::uint64_t length, double current, double minimum,
                           double maximum);

} // namespace orv

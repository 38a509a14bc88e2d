/*
 * Reads and writes numbers and printf/scanf-style text by the C locale's rules, whatever locale
 * the process or thread has set. The parsers hand one shared C locale object to strtod_l and
 * strtol_l. The printf and scanf wrappers switch the calling thread to it for their span through
 * CLocaleScope. formatNumber uses to_chars, which ignores locales.
 */
#include "platform/text.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace platform {
namespace {

locale_t cLocale()
{
    // Made once on first use and kept for the life of the process.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches this thread to the C locale for the lifetime of the object.
class CLocaleScope {
public:
    // uselocale changes only the calling thread, so other threads keep their locale meanwhile.
    CLocaleScope() : previous_(uselocale(cLocale())) {}
    ~CLocaleScope() { uselocale(previous_); }

private:
    locale_t previous_;
};

} // namespace

double parseDouble(const char* text, const char** end)
{
    if (!text) {
        if (end)
            *end = text;
        return 0.0;
    }
    char* stop = nullptr;
    const double value = strtod_l(text, &stop, cLocale());
    if (end)
        *end = stop;
    return value;
}

int parseInt(const char* text, const char** end)
{
    if (!text) {
        if (end)
            *end = text;
        return 0;
    }
    char* stop = nullptr;
    const long value = strtol_l(text, &stop, 10, cLocale());
    if (end)
        *end = stop;
    // strtol_l answers a long; values outside the int range are clamped to INT_MAX or INT_MIN.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::size_t formatNumber(double value, char* buffer, std::size_t size)
{
    if (!buffer || size == 0)
        return 0;
    char local[64];
    // Six significant digits in %g form: 1234567.0 gives 1.23457e+06.
    const auto result = std::to_chars(local, local + sizeof local, value, std::chars_format::general, 6);
    std::size_t length = static_cast<std::size_t>(result.ptr - local);
    // to_chars writes "inf"/"nan" like printf; a stream writes the same.
    if (length >= size)
        length = size - 1;
    // Too small a buffer cuts the text: size 4 with 0.125 keeps 0.1 and answers 3.
    for (std::size_t i = 0; i < length; ++i)
        buffer[i] = local[i];
    buffer[length] = '\0';
    return length;
}

std::string formatNumber(double value)
{
    char buffer[64];
    const std::size_t length = formatNumber(value, buffer, sizeof buffer);
    return std::string(buffer, length);
}

int vformatC(char* buffer, std::size_t size, const char* format, va_list args)
{
    CLocaleScope scope;
    return std::vsnprintf(buffer, size, format, args);
}

int formatC(char* buffer, std::size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = vformatC(buffer, size, format, args);
    va_end(args);
    return n;
}

std::string formatToString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vformatC uses up args, so a retry needs this copy.
    va_list copy;
    va_copy(copy, args);
    char small[256];
    const int n = vformatC(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(copy);
        return out;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        // n excludes the terminator, so one more byte is written, then trimmed off.
        out.resize(static_cast<std::size_t>(n) + 1);
        vformatC(out.data(), out.size(), format, copy);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(copy);
    return out;
}

int scanC(const char* text, const char* format, ...)
{
    // A null text answers EOF before any conversion.
    if (!text)
        return EOF;
    CLocaleScope scope;
    va_list args;
    va_start(args, format);
    const int n = std::vsscanf(text, format, args);
    va_end(args);
    return n;
}

} // namespace platform

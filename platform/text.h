#pragma once
// Numbers as text in the C locale, whatever the process's global locale is. Parameter text blocks,
// state text and init lines are read and written only through these. Any thread; the formatting
// and scanning functions do not allocate unless they return a std::string.

#include <cstdarg>
#include <cstddef>
#include <string>

namespace platform {

// atof semantics: skips leading white space, reads the longest numeric prefix (sign, digits,
// decimal point '.', exponent, "inf", "nan", hex), else 0. *end, when given, points past what
// was read (at text when nothing was).
double parseDouble(const char* text, const char** end = nullptr);
inline double parseDouble(const std::string& text) { return parseDouble(text.c_str()); }

// atoi/strtol semantics in base 10, saturated to int; 0 when there is no number.
int parseInt(const char* text, const char** end = nullptr);

// A float or double as a default-formatted stream writes it: 6 significant digits, shortest of
// fixed and scientific ("%g"), '.' as the decimal point.
std::string formatNumber(double value);
// The same into a caller's buffer; returns the length written (the text is cut to size - 1).
std::size_t formatNumber(double value, char* buffer, std::size_t size);

// printf and sscanf in the C locale. Every "%s" read from outside must carry a width.
int formatC(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int vformatC(char* buffer, std::size_t size, const char* format, va_list args);
std::string formatToString(const char* format, ...) __attribute__((format(printf, 1, 2)));
int scanC(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));

} // namespace platform

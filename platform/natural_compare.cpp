#include "platform/natural_compare.h"

#include <cstddef>

namespace platform {
namespace {

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

unsigned char foldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

// Compares the digit runs that start at a[i] and b[j] by value, whatever their length, and moves
// both indices past their runs.
int compareNumbers(std::string_view a, std::size_t& i, std::string_view b, std::size_t& j)
{
    while (i < a.size() && a[i] == '0')
        ++i;
    while (j < b.size() && b[j] == '0')
        ++j;
    const std::size_t startA = i, startB = j;
    while (i < a.size() && isDigit(static_cast<unsigned char>(a[i])))
        ++i;
    while (j < b.size() && isDigit(static_cast<unsigned char>(b[j])))
        ++j;
    const std::size_t lengthA = i - startA, lengthB = j - startB;
    if (lengthA != lengthB)
        return lengthA < lengthB ? -1 : 1;
    // Same number of significant digits: the first differing digit decides.
    for (std::size_t k = 0; k < lengthA; ++k) {
        if (a[startA + k] != b[startB + k])
            return a[startA + k] < b[startB + k] ? -1 : 1;
    }
    return 0;
}

} // namespace

int naturalCompare(std::string_view a, std::string_view b)
{
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (isDigit(ca) && isDigit(cb)) {
            if (const int order = compareNumbers(a, i, b, j))
                return order;
            continue;
        }
        const unsigned char fa = foldCase(ca), fb = foldCase(cb);
        if (fa != fb)
            return fa < fb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

} // namespace platform

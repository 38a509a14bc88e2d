#pragma once
// Natural ("logical") order of texts, the order a file browser lists names in: runs of decimal
// digits compare by their value, so "file2" sorts before "file10", and letters compare without
// regard to ASCII case. Other bytes compare by value, which keeps UTF-8 text in code-point order.
// Any thread; does not allocate.

#include <string_view>

namespace platform {

// Negative when a sorts before b, 0 when they are equal in this order, positive otherwise.
// Texts that differ only in the case of letters or in leading zeros of a number compare equal.
int naturalCompare(std::string_view a, std::string_view b);

} // namespace platform

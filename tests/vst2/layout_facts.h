#pragma once
// Facts about the VST 2 records and constants, read from two descriptions of the interface that are
// compiled apart: ours (sdk/vst2) and the reverse-engineered header of Debian's fst-dev, which real
// Linux hosts are built against. Each side turns its description into text facts under the same keys
// (layout_facts.inc lists them), so the comparison needs neither side's types.

#include <cstddef>
#include <map>
#include <string>
#include <type_traits>

namespace layout {

using Facts = std::map<std::string, std::string>;

// Field offsets and sizes, function signatures and constants that must agree between the two.
Facts ourFacts();
Facts fstFacts();

// Whole-record sizes and text limits, which differ by design where one side leaves room the other does
// not; the test checks how they relate.
Facts ourDeliberateDifferences();
Facts fstDeliberateDifferences();

// "i4", "u1", "f4", "p8", "v": the kind and size of a type as it crosses the interface.
template <typename T>
std::string typeCode()
{
    if constexpr (std::is_void_v<T>) {
        return "v";
    } else {
        const char kind = std::is_pointer_v<T>          ? 'p'
                          : std::is_floating_point_v<T> ? 'f'
                          : std::is_signed_v<T>         ? 'i'
                                                        : 'u';
        return kind + std::to_string(sizeof(T));
    }
}

template <typename F>
struct Signature;

template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    static std::string text()
    {
        std::string result = typeCode<R>() + "(";
        ((result += typeCode<A>() + " "), ...);
        return result + ")";
    }
};

inline void addField(Facts& facts, const std::string& key, std::size_t offset, std::size_t size)
{
    facts[key + " offset"] = std::to_string(offset);
    facts[key + " size"] = std::to_string(size);
}

} // namespace layout

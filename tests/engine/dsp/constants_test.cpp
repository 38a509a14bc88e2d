// The shared DSP constants hold exactly the numbers the modules compute with: every float and double
// is compared bit for bit with the literal it stands for, so that an edit of the header that would
// change a render fails here, by name.

#include "engine/dsp/constants.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <ostream>

namespace {

// The size and the bits of a float or a double, so that a constant of another type than its literal
// (F names a float, no F a double) fails too.
struct Bits {
    std::size_t size;
    std::uint64_t pattern;
    bool operator==(const Bits&) const = default;
};

void PrintTo(const Bits& b, std::ostream* os)
{
    *os << b.size << " bytes 0x" << std::hex << b.pattern;
}

constexpr Bits bitsOf(float x)
{
    return {sizeof x, std::bit_cast<std::uint32_t>(x)};
}

constexpr Bits bitsOf(double x)
{
    return {sizeof x, std::bit_cast<std::uint64_t>(x)};
}

struct ConstantCase {
    const char* name;
    Bits constant;
    Bits literal;
};

// The spellings the modules used (3.14159265f and 3.1415927f are the same float; kPi has M_PI's
// digits), and the two widened floats that the double-precision resonators compute with.
const ConstantCase kCases[] = {
    {"kPiF", bitsOf(dsp::kPiF), bitsOf(3.1415927f)},
    {"kPiF (spelt 3.14159265f)", bitsOf(dsp::kPiF), bitsOf(3.14159265f)},
    {"kTwoPiF", bitsOf(dsp::kTwoPiF), bitsOf(6.2831855f)},
    {"kHalfPiF", bitsOf(dsp::kHalfPiF), bitsOf(1.5707964f)},
    {"kQuarterPiF", bitsOf(dsp::kQuarterPiF), bitsOf(0.7853982f)},
    {"kInvTwoPiF", bitsOf(dsp::kInvTwoPiF), bitsOf(0.15915494f)},
    {"kHighestOmegaF", bitsOf(dsp::kHighestOmegaF), bitsOf(2.8274333f)},
    {"kLowestOmegaF", bitsOf(dsp::kLowestOmegaF), bitsOf(0.0018849557f)},
    {"kAntiDenormalF", bitsOf(dsp::kAntiDenormalF), bitsOf(1e-22f)},
    {"kFollowerAntiDenormalF", bitsOf(dsp::kFollowerAntiDenormalF), bitsOf(1e-23f)},
    {"kPi", bitsOf(dsp::kPi), bitsOf(3.14159265358979323846)},
    {"kTwoPi", bitsOf(dsp::kTwoPi), bitsOf(6.283185307179586)},
    {"kAntiDenormal", bitsOf(dsp::kAntiDenormal), bitsOf(1e-22)},
    {"kFollowerAntiDenormal", bitsOf(dsp::kFollowerAntiDenormal), bitsOf(1e-23)},
    {"kTwoPiF widened", bitsOf(static_cast<double>(dsp::kTwoPiF)), bitsOf(6.2831854820251465)},
    {"kHalfPiF widened", bitsOf(static_cast<double>(dsp::kHalfPiF)), bitsOf(1.5707963705062866)},
};

TEST(DspConstants, EveryConstantHasTheBitsOfItsLiteral)
{
    for (const ConstantCase& c : kCases)
        EXPECT_EQ(c.constant, c.literal) << c.name;
}

// The single-precision values are the doubles rounded once, so code that narrows kPi or kTwoPi gets
// the same float as code that uses the F constant.
TEST(DspConstants, FloatsAreTheirDoublesRounded)
{
    EXPECT_EQ(dsp::kPiF, static_cast<float>(dsp::kPi));
    EXPECT_EQ(dsp::kTwoPiF, static_cast<float>(dsp::kTwoPi));
    EXPECT_EQ(dsp::kAntiDenormalF, static_cast<float>(dsp::kAntiDenormal));
    EXPECT_EQ(dsp::kFollowerAntiDenormalF, static_cast<float>(dsp::kFollowerAntiDenormal));
}

} // namespace

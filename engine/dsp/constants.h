#pragma once
// The engine's DSP constants: π and the values made from it, the range of a filter's tuning angle,
// and the tiny offsets that keep recursions clear of subnormal numbers. Every module takes them from
// here, so that one constant has one value everywhere.
//
// Naming: a plain name is a double; the name with a trailing F is the float the single-precision
// code computes with, the nearest float to the double (so kPiF == static_cast<float>(kPi)). A value
// that only one precision uses has only that variant.
//
// Values that merely approximate one of these (3.14159f, 6.283186f, π to 14 decimals, ...) are not
// the same numbers and are not made from them: one that code relies on to its last bit has a name of
// its own (kLog2ESixDecimals).

#include <numbers>

namespace dsp {

// π, 2π, π/2, π/4 and 1/(2π). Doubling and halving are exact, so each float below is also the
// float nearest the true value.
inline constexpr double kPi = std::numbers::pi;  // 3.141592653589793
inline constexpr double kTwoPi = 2.0 * kPi;      // 6.283185307179586
inline constexpr float kPiF = static_cast<float>(kPi);                 // 3.1415927f
inline constexpr float kTwoPiF = static_cast<float>(kTwoPi);           // 6.2831855f
inline constexpr float kHalfPiF = static_cast<float>(kPi / 2.0);       // 1.5707964f
inline constexpr float kQuarterPiF = static_cast<float>(kPi / 4.0);    // 0.7853982f
inline constexpr float kInvTwoPiF = static_cast<float>(1.0 / kTwoPi);  // 0.15915494f: cycles per radian

// log2(e): the factor that turns a natural logarithm into octaves. The float is the 1.442695f the
// modules have always scaled with (the nearest float to log2(e)).
inline constexpr double kLog2E = std::numbers::log2e;
inline constexpr float kLog2EF = static_cast<float>(kLog2E);
static_assert(kLog2EF == 1.442695f);
// log2(e) to six decimals, a double: the one-pole filters turn a cutoff back into its panel step
// with it, and that step is truncated, so a cutoff made from a whole step lands on the same side of
// it only with these very bits (not kLog2E's, nor kLog2EF's widened).
inline constexpr double kLog2ESixDecimals = 1.442695;

// The range of a filter's tuning angle ω = 2π·f / sample rate, in radians per sample: the filters
// and resonators tune no section above 0.9π (the modal banks leave out the modes above it), and the
// biquads and high-passes none below 0.0018849557 (0.0003 of the sample rate, one float step above
// 0.0006π).
inline constexpr float kHighestOmegaF = static_cast<float>(0.9 * kPi);  // 2.8274333f
inline constexpr float kLowestOmegaF = 0.0018849557f;

// The largest gain a feedback loop is given where the settings a model allows would take the loop
// to 1 or beyond (a delay network's feedback matrix, a resonance): the loop then rings for long but
// still dies away.
inline constexpr float kLargestLoopGainF = 0.99f;

// The widest swing, in octaves either way, of an amplitude that a modulation depth without a range
// scales exponentially (2^(depth × input)): ±16 octaves is ±96 dB, past any level a patch plays
// (the instrument's own strike force swings some 10 octaves over velocity and keyboard).
inline constexpr float kLargestAmplitudeOctavesF = 16.0f;

// Added to the input or state of a recursion so that a decaying signal never turns subnormal, which
// would cost far more time per sample. The signal paths add 1e-22; the level and power followers
// add 1e-23, a tenth of it.
inline constexpr float kAntiDenormalF = 1e-22f;
inline constexpr double kAntiDenormal = 1e-22;
inline constexpr float kFollowerAntiDenormalF = 1e-23f;
inline constexpr double kFollowerAntiDenormal = 1e-23;

} // namespace dsp

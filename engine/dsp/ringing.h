#pragma once
// The ringing that a two-pole recursion y = … − a1·y1 − a2·y2 carries in its last two outputs, and
// the hand-over of those outputs to new coefficients. A section whose coefficients jump while it
// rings (a filter swept by a modulation signal, a modal bank transposed by a pitch input) takes its
// old outputs into the new recursion; under a lower resonance frequency the same two samples stand
// for a far larger oscillation, and a section thrown back and forth at a high resonance then grows
// without end although each of its coefficient sets is stable. Inline, allocation-free, any thread.

#include <cmath>

namespace dsp {

// The squared amplitude of the ringing that y1 (newest) and y2 carry under a1 and a2:
// (y1² + a1·y1·y2 + a2·y2²) / (a2 − a1²/4). It falls by the factor a2 every sample while no input
// comes in. Negative when the poles are real (no ringing to measure).
inline double ringingPower(double y1, double y2, double a1, double a2)
{
    const double below = a2 - 0.25 * a1 * a1;
    if (!(below > 0.0))
        return -1.0;
    return (y1 * y1 + a1 * y1 * y2 + a2 * y2 * y2) / below;
}

// Hands a section's last two outputs over from the coefficients (a1, a2) to (b1, b2): where the
// ringing would grow, both are scaled so that it keeps its amplitude; a change that does not raise
// it leaves them exactly as they are.
inline void keepRinging(float& y1, float& y2, float a1, float a2, float b1, float b2)
{
    const double was = ringingPower(y1, y2, a1, a2);
    const double now = ringingPower(y1, y2, b1, b2);
    if (!(was >= 0.0) || !(now > was))
        return;
    const double scale = std::sqrt(was / now);
    y1 = static_cast<float>(y1 * scale);
    y2 = static_cast<float>(y2 * scale);
}

} // namespace dsp

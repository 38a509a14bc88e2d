#pragma once
// The line length that makes a damped wave-guide tube ring at its note. A tube of two lines of t
// samples each (2t in the loop, the fractional read included) with a one-pole loss low-pass
// H(z) = k / (1 − p·z⁻¹) and a reflection r at its far end, whose input subtracts the returning
// wave, rings where 1 + r·H(z)·z^(−2t) = 0: r > 0 is the closed tube (a quarter wave), r < 0 the
// open one (a half wave). The lines alone give the note; the low-pass adds its phase delay at the
// fundamental (an eighth of a period where its corner sits on the note) and, passing low
// frequencies better than high ones, pulls a strongly damped pole lower still. The length is first
// shortened by half the low-pass's phase delay (half from each line), then moved until the
// fundamental pole of the loop sits at the note's angle: a freely ringing tube, struck or plucked,
// then sounds at its note. Inline, allocation-free, a few dozen complex exponentials: fit for the
// audio thread's coefficient updates.

#include "engine/dsp/phase_delay.h"

#include <cmath>
#include <complex>

namespace dsp {

// The angle (radians per sample) of the loop's pole nearest jω for lines of t samples, found by
// Newton's method on s = ln z from the pole the unit circle's loop gain predicts; NaN when it
// does not settle.
inline double tubeLoopPoleAngle(double t, double omega, double pole, double gain, double reflection)
{
    using C = std::complex<double>;
    const C lowPassAtOmega = gain / (1.0 - pole * std::polar(1.0, -omega));
    const double loopMagnitude = std::fabs(reflection) * std::abs(lowPassAtOmega);
    C s(std::log(loopMagnitude) / (2.0 * t), omega);
    const C rk(reflection * gain, 0.0);
    for (int i = 0; i < 12; ++i) {
        const C back = std::exp(-s);
        const C lines = std::exp(-2.0 * t * s);
        const C f = 1.0 - pole * back + rk * lines;
        const C slope = pole * back - 2.0 * t * rk * lines;
        if (!(std::abs(slope) > 0.0))
            return std::nan("");
        const C step = f / slope;
        s -= step;
        if (!std::isfinite(s.real()) || !std::isfinite(s.imag()))
            return std::nan("");
        if (std::abs(step) < 1e-13)
            return s.imag();
    }
    return std::nan("");
}

// The line length t (samples per line) that tunes a tube of nominal length `nominal` (the period's
// quarter for the closed tube, its half for the open one, at angle omega in radians per sample).
// pole and gain are the low-pass's p and k, reflection its r. A loop that keeps too little of its
// wave at every pass to ring is only given back the low-pass's phase delay; a length that would not
// come out finite and above one sample stays nominal.
inline double tunedTubeLineLength(double nominal, double omega, double pole, double gain, double reflection)
{
    if (!(omega > 0.0) || !(omega < 0.5 * 3.141592653589793) || !(nominal > 1.0) || !std::isfinite(nominal))
        return nominal;
    const double lowPass = firstOrderPhaseDelay(gain, 0.0, -pole, omega);
    double t = std::isfinite(lowPass) ? nominal - 0.5 * lowPass : nominal;
    if (!(t > 1.0))
        return nominal;
    const double loopMagnitude =
        std::fabs(reflection) * std::abs(gain / (1.0 - pole * std::polar(1.0, -omega)));
    if (!(loopMagnitude > 0.1) || !std::isfinite(loopMagnitude))
        return t;
    for (int step = 0; step < 6; ++step) {
        const double angle = tubeLoopPoleAngle(t, omega, pole, gain, reflection);
        if (!(angle > 0.5 * omega) || !(angle < 2.0 * omega))
            break;
        // The lines' share of the loop's phase scales with their length: stretch them by the ratio
        // of the angles, which settles as the low-pass's share is small beside the lines'.
        const double next = t * angle / omega;
        if (!(next > 1.0))
            break;
        const bool settled = std::fabs(next - t) < 1e-9 * t;
        t = next;
        if (settled)
            break;
    }
    return t;
}

} // namespace dsp

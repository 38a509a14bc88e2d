#pragma once
// Pieces shared by the guitar string models, the pickup and the soundboards: effective values of
// offset parameters, the Lagrange fractional delays, phase delays, the one-pole pre-warp, the fret
// junction's scattering and the init lines of the family.
//
// Everything here is allocation-free and usable on the audio thread unless it says otherwise.

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "parameters/direct_parameter.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>

struct module_record;

namespace guitar {

using Linear = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exponential = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Integer = Parameter_T<LinearDriver, ParameterIntValue>;
using Square = Parameter_T<SquareDriver, ParameterFloatValue>;
using ExponentialZero = Parameter_T<ExponentialDriver, ParameterFloatZeroValue>;

constexpr float kPitchReference = 261.625f;  // Hz of pitch 0 (octaves) at the string inputs

// A parameter's value held to its range; a value that is not a number reads as the low end.
template <typename P>
float limited(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

// An unbounded direct parameter (the range +-1.7e38 that such parameters take), marked changed.
// Control thread (set-up).
inline void init_direct(DirectParameter& p, std::int32_t id, const char* name, float value)
{
    p.id = id;
    p.name = name;
    p.min = -1.7e38f;
    p.max = 1.7e38f;
    p.value = value;
    p.changed = true;
}

using dsp::finite_or;

// The largest force (N) the plectrum puts on the string. At its defaults it pushes with some
// thousandths of a newton; at the extremes of its stiffness, reach and their velocity scalings
// (some 60 N) it drove the string to +60 dBFS. Each sample of force enters both lines as 2.5 times
// itself, so with this bound the bridge force stays within +24 dBFS after the output gains, and
// the plectrum still passes the string. A finite force only; what is not a number gives 0.
constexpr float kLargestPlectrumForce = 0.5f;

inline float bounded_plectrum_force(float F)
{
    return F > kLargestPlectrumForce ? kLargestPlectrumForce
           : F < -kLargestPlectrumForce ? -kLargestPlectrumForce
           : F == F ? F : 0.0f;
}

// The base parameter's value at its MIDI position moved by `offset` MIDI steps (the sum held to
// 0..127), evaluated with the base's own mapping. The base is left exactly as it was (a plain value
// set from text keeps all its digits). An offset that is not a number counts as 0.
template <typename P>
float offset_parameter_value(P& base, float offset)
{
    const auto driver = base.driver;
    const auto store = base.store;
    const bool changed = base.changed;
    const float m = finite_or(base.midiValue(), 0.0f);
    base.setMidiFloat(limit_or_low(m + finite_or(offset, 0.0f), 0.0f, 127.0f));
    const float value = limit_or_low(base.value(), base.lowest, base.highest);
    base.driver = driver;
    base.store = store;
    base.changed = changed;
    return value;
}

// Sample-rate compensation of a one-pole low-pass coefficient designed at 44100 Hz.
float warp_filter_coefficient(float a, float sampleRate);

// The pre-warp factor of the one-pole designs for a cut-off fc (Hz).
inline float prewarp_factor(float fc)
{
    return (fc - 1000.0f) * (fc - 1000.0f) * 2.770083e-8f + 1.0f;
}

// Phase delay in samples at ω of b[0..order] / (1 + a[1..order]) (a[0] is taken as 1).
float phase_delay(const float* b, const float* a, int order, float omega);

// Fourth-order Lagrange weights at fractional position P (c0..c4).
void lagrange5(float P, float* c);
// Second-order Lagrange weights at M (c0..c2).
void lagrange3(float M, float* c);

// A real delay split into a whole part and P in (1.5, 2.5]: the read offsets on the
// bridge-to-nut (A) side and on the nut-to-bridge (B) side.
struct FractionSplit {
    float P;
    std::int32_t offsetA;
    std::int32_t offsetB;
};
FractionSplit split_fraction(float f);

// Four equal first-order allpass sections for inharmonicity h over half period L; below
// `threshold` a plain four-sample delay. b and a hold five coefficients each (a[0] = 1).
void design_dispersion(float h, float L, float threshold, float* b, float* a);

// Index into a ring of 2^k samples; NaN and out-of-range numbers stay inside.
inline std::int32_t to_index(float x)
{
    return platform::saturatingCast<std::int32_t>(std::floor(x));
}

// Transmission and reflection of a fret junction of impedance Z.
inline void junction_coefficients(float Z, float& T, float& R)
{
    T = 2.0f / (Z + 2.0f);
    R = -Z / (Z + 2.0f);
}

// An init line "<rate> <block> <semitones> <name>": the semitone field may be missing (0 then, and
// the word after the block size is the name). False, with the reason in the engine message naming
// `type`, when the rate is missing or not a positive finite number. Control thread.
struct StringInitLine {
    float sampleRate = 0.0f;
    float semitones = 0.0f;
    char name[64] = "";
};
bool read_string_init_line(const char* type, const char* line, bool integerSemitones, StringInitLine& out);


// --- Pieces of the wave-guide strings (audio thread; inline, allocation-free) ---

constexpr std::int32_t kStringLine = 2048;
constexpr std::int32_t kStringMask = kStringLine - 1;

struct Dispersion {
    float b[5] = {0, 0, 0, 0, 1};
    float a[5] = {1, 0, 0, 0, 0};
    float w[4] = {};

    float run(float x, float antiDenormal)
    {
        const float v = x - (a[1] * w[0] + a[2] * w[1] + a[3] * w[2] + a[4] * w[3]) + antiDenormal;
        const float y = b[0] * v + b[1] * w[0] + b[2] * w[1] + b[3] * w[2] + b[4] * w[3];
        w[3] = w[2];
        w[2] = w[1];
        w[1] = w[0];
        w[0] = v;
        return y;
    }
    void clear() { w[0] = w[1] = w[2] = w[3] = 0.0f; }
};

struct OnePole {
    float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f;

    // Direct form II with the caller's state.
    float run(float x, float& w1) const
    {
        const float w = x - a1 * w1;
        const float y = b0 * w + b1 * w1;
        w1 = w;
        return y;
    }
    void bilinear(float K)
    {
        b0 = b1 = K / (K + 1.0f);
        a1 = (K - 1.0f) / (K + 1.0f);
    }
};

struct Interpolator {
    float c[5] = {0, 0, 1, 0, 0};
    float histA[5] = {};
    float histB[5] = {};
};

inline void push(float* h, int n, float x)
{
    for (int i = n - 1; i > 0; --i)
        h[i] = h[i - 1];
    h[0] = x;
}

// Weights over a history, newest sample first. With c4 on the newest sample the interpolator
// delays by 4 - P, with c0 on it by P: the fret junction's read offsets are laid out for 4 - P on
// the wave that it reflects towards the nut and for P on the wave it sends back to the bridge, so
// that the sounding length grows smoothly with the fractional half period.
inline float newestLast(const float* c, const float* h)
{
    return c[4] * h[0] + c[3] * h[1] + c[2] * h[2] + c[1] * h[3] + c[0] * h[4];
}
inline float newestFirst(const float* c, const float* h)
{
    return c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
}

struct Junction {
    std::int32_t writeA = 0, writeB = 0, readA = 0, readB = 0;

    void advance()
    {
        writeA = (writeA + 1) & kStringMask;
        writeB = (writeB + 1) & kStringMask;
        readA = (readA + 1) & kStringMask;
        readB = (readB + 1) & kStringMask;
    }
};

// The largest value a sample of the hammer-on pulse adds to the lines.
constexpr float kLargestHammerPulse = 0.5f;

// The hammer-on pulse: a second-order low-pass (Q 0.5) whose first state a hammer-on sets to its
// amplitude; it rings down until its output falls below 1e-6. While it is silent the strings add
// 1e-6 in its place.
struct HammerPulse {
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float w[3] = {};
    bool sounding = false;

    // Cut-off fc (Hz) held to 0.4 of the rate; the states are cleared.
    void design(float fc, float sampleRate)
    {
        const float omega = std::fmin(fc, 0.4f * sampleRate) * dsp::kTwoPiF / sampleRate;
        const float s = std::sin(omega);
        const float c = std::cos(omega);
        b0 = b2 = 0.5f * (1.0f - c) / (1.0f + s);
        b1 = (1.0f - c) / (1.0f + s);
        a1 = -2.0f * c / (1.0f + s);
        a2 = (1.0f - s) / (1.0f + s);
        w[0] = w[1] = w[2] = 0.0f;
    }
    void strike(float amplitude)
    {
        w[0] = amplitude;
        sounding = true;
    }
    float next()
    {
        if (!sounding)
            return 1e-6f;
        const float e = b0 * w[0] + b1 * w[1] + b2 * w[2];
        const float w0 = w[0];
        const float w1 = w[1];
        w[2] = w1;
        w[1] = w0;
        w[0] = -(a1 * w0 + a2 * w1);
        sounding = std::fabs(e) >= 1e-6f;
        // At its extremes (amplitude 80 scaled by 2^4 with velocity, cut-off 2000 Hz) the pulse
        // pushes some 100 a sample into the lines and the string to +56 dBFS; at its defaults it
        // stays below 0.01. Held within ±0.5, as the plectrum's force is.
        return e > kLargestHammerPulse ? kLargestHammerPulse : e < -kLargestHammerPulse ? -kLargestHammerPulse : e;
    }
};

// The finger at the fret junction: idle, moving to a new fret, or changing between pressing and
// touching the string.
enum FretState : int { kIdle = 0, kFretChange = 1, kTouchChange = 2 };

// One sample of the fret junction's transition, before the line ends advance. During a fret change
// the old junction releases (impedance smoothed towards its target) while the spare one presses or
// touches (admittance smoothed); when the countdown ends the spare junction becomes the current
// one. A touch change smooths the current junction's impedance (touching) or admittance
// (pressing). The string supplies fretState, countdown, current, touching, k, Z, Zt, Zn, Znt and
// its two polarisations `pol`; T, R (current) and Tn, Rn (spare) follow the impedances.
template <typename String>
void junction_progress(String& s, float& T, float& R, float& Tn, float& Rn)
{
    if (s.fretState == kFretChange) {
        for (auto& q : s.pol)
            q.spare.advance();
        if (--s.countdown < 1) {
            for (auto& q : s.pol)
                q.junction = q.spare;
            T = Tn;
            R = Rn;
            s.current = 1 - s.current;
            s.Z = s.Zn;
            s.fretState = kIdle;
        } else {
            s.Z = s.k * s.Zt - (s.k - 1.0f) * s.Z;
            s.Zn = 1.0f / (s.k / s.Znt - (s.k - 1.0f) / s.Zn);
            junction_coefficients(s.Z, T, R);
            junction_coefficients(s.Zn, Tn, Rn);
            for (auto& q : s.pol)
                q.junction.advance();
        }
        return;
    }
    for (auto& q : s.pol)
        q.junction.advance();
    if (s.fretState != kTouchChange)
        return;
    if (--s.countdown < 1) {
        s.fretState = kIdle;
    } else if (s.touching) {
        s.Z = s.k * s.Zt - (s.k - 1.0f) * s.Z;
    } else {
        s.Z = 1.0f / (s.k / s.Zt - (s.k - 1.0f) / s.Z);
    }
    junction_coefficients(s.Z, T, R);
}

// The two delay lines of one polarisation and everything that reads and writes them at fixed
// points: bridge, nut, plucking point, fret junction (current and spare), bend and palm mute.
struct StringLines {
    float A[kStringLine] = {};  // bridge towards nut
    float B[kStringLine] = {};  // nut towards bridge
    std::int32_t aWrite = 0, bRead = 0, aRead = 0, bWrite = 0;
    std::int32_t pluckA = 0, pluckB = 0;
    std::int32_t pluckDistance = 3;  // samples from the bridge that the plucking position asks for
    Junction junction;
    Junction spare;
    std::int32_t bend = 0;
    std::int32_t palm = 0;
    Interpolator interp[2];
    Dispersion junctionDispersion[2];
    float nutState = 0.0f;
    float palmState = 0.0f;
    float palmHist[3] = {};
    float bendHist[5] = {};

    void advanceEnds()
    {
        aWrite = (aWrite + 1) & kStringMask;
        bRead = (bRead + 1) & kStringMask;
        pluckA = (pluckA + 1) & kStringMask;
        pluckB = (pluckB + 1) & kStringMask;
        aRead = (aRead + 1) & kStringMask;
        bWrite = (bWrite + 1) & kStringMask;
    }
};

// Places the plucking point `pluckDistance` samples from the bridge, but never past the bridge side
// of the fret junction `j` (the one the string plays on, or moves to). The position is a fraction of
// the open string, so at the highest frets it can reach the junction's taps: a pluck added to A
// after the junction has read it, or to B where the junction overwrites it, loses its half that
// should reflect at the fret, and the half left over sets off the loop's slow mode near 0 Hz with a
// level many times the note's.
inline void place_pluck(StringLines& q, const Junction& j)
{
    const std::int32_t readA = (q.aWrite - j.readA) & kStringMask;
    const std::int32_t writeB = (j.writeB - q.bRead) & kStringMask;
    std::int32_t d = q.pluckDistance;
    d = d > readA ? readA : d;
    d = d > writeB - 1 ? writeB - 1 : d;
    d = d < 1 ? 1 : d;
    q.pluckA = (q.aWrite - d) & kStringMask;
    q.pluckB = (q.bRead + d) & kStringMask;
}

// One fret junction of impedance giving T and R: the wave from the nut side is reflected towards
// the nut (interpolated over 4 - P), the wave from the bridge side back towards the bridge
// (interpolated over P, then through the junction's dispersion when there is one).
inline void junction_step(StringLines& q, const Junction& j, Interpolator& in, Dispersion* dispersion, float T,
                          float R)
{
    push(in.histB, 5, q.B[j.readB]);
    q.A[j.writeA] = q.A[j.writeA] * T + R * newestLast(in.c, in.histB);
    push(in.histA, 5, q.A[j.readA]);
    float y = newestFirst(in.c, in.histA);
    if (dispersion)
        y = dispersion->run(y, dsp::kAntiDenormalF);
    q.B[j.writeB] = q.B[j.writeB] * T + R * y;
}

// The pitch bend: a fractional read of the nut-to-bridge lines `delay` samples behind the bridge
// read, whose whole part moves by at most one sample every 10 samples.
struct BendReader {
    bool on = false;
    float delay = 0.0f;
    std::int32_t countdown = 0;
    float weights[5] = {0, 0, 1, 0, 0};

    void start(StringLines& p1, StringLines& p2, float d)
    {
        const float q = std::floor(d - 1.5f);
        const std::int32_t qi = to_index(q);
        for (StringLines* p : {&p1, &p2}) {
            p->bend = (p->bRead - qi) & kStringMask;
            for (int i = 0; i < 4; ++i)
                p->bendHist[i] = p->B[(p->bend - i) & kStringMask];
        }
        lagrange5(d - q, weights);
        delay = d;
        countdown = 10;
        on = true;
    }

    void update(StringLines& p1, StringLines& p2, float dNew)
    {
        if (--countdown >= 1)
            return;
        const float q = std::floor(delay - 1.5f);
        const float qNew = std::floor(dNew - 1.5f);
        float base = q;
        float P = dNew - q;
        if (qNew < q) {
            base = q - 1.0f;
            P = dNew - base;
            if (P < 1.5f)
                P = 1.52f;
            for (StringLines* p : {&p1, &p2}) {
                p->bend = (p->bend + 1) & kStringMask;
                push(p->bendHist, 5, p->B[p->bend]);
            }
        } else if (qNew > q) {
            base = q + 1.0f;
            P = dNew - base;
            if (P >= 2.5f)
                P = 2.48f;
            for (StringLines* p : {&p1, &p2}) {
                p->bend = (p->bend - 1) & kStringMask;
                for (int i = 0; i < 4; ++i)
                    p->bendHist[i] = p->bendHist[i + 1];
            }
        }
        delay = base + P;
        lagrange5(P, weights);
        countdown = 10;
    }

    // The bridge's read of one polarisation while the bend is on.
    float read(StringLines& p) const
    {
        p.bend = (p.bend + 1) & kStringMask;
        push(p.bendHist, 5, p.B[p.bend]);
        return newestFirst(weights, p.bendHist);
    }
};

} // namespace guitar

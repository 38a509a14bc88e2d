#include "modules/guitar/guitar_string.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/phase_delay.h"
#include "engine/fast_math.h"
#include "engine/parameter_table.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/guitar/string_controls.h"
#include "parameters/direct_parameter.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>

namespace {

using namespace guitar;
using namespace guitar_string;

constexpr std::int32_t kLine = kStringLine;
constexpr std::int32_t kMask = kStringMask;
constexpr float kPluckDelay = 0.005f;
constexpr float kFretStep = 0.07692308f;  // 1/13 octave: smaller pitch moves keep the fret
constexpr int kRampLength = 500;
constexpr float kSqrt2 = 1.4142135f;
constexpr float kDegree = 0.01745328f;

enum Edition { kBase = 0, kQx1 = 1 };

struct Loss3 {
    float b[4] = {1, 0, 0, 0};
    float a[4] = {1, 0, 0, 0};
    float phaseDelay = 0.0f;
};

struct Biquad64 {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    float run(float x, double* w) const
    {
        const double v = x - (a1 * w[0] + a2 * w[1]);
        const double y = b0 * v + b1 * w[0] + b2 * w[1];
        w[1] = w[0];
        w[0] = v;
        return static_cast<float>(y);
    }
};

struct Polarisation : StringLines {
    Dispersion staticDispersion;
    float dispersionDelay = 0.0f;
    float lossDelay = 0.0f;
    // Loss: one-pole of the first edition, or the fretted and open third-order sets of qx1.
    OnePole loss;
    float lossState = 0.0f;
    Loss3 fretted;
    Loss3 open;
    float loss3State[3] = {};
    double body1[2] = {};
    double body2[2] = {};
};

struct GuitarString : StringControls {
    int edition = kBase;
    float sampleRate = 0.0f;
    float f0 = kPitchReference;
    float H = 84.0f;

    // The parameters of the acoustic string beside the shared ones.
    DirectParameter bodyAmp1, bodyAmp2, bodyQ1, bodyQ2, bodyOn;
    Integer variableInharmonicity;
    Linear bodyAttenuation, bodyQ;
    Integer bodySize;
    Linear dryWet;

    LinearRamp wet, dry;
    std::uint8_t lossFlag = 0, dispersionFlag = 0, positionFlag = 0, variableCopy = 0, openSet = 0;

    Polarisation pol[2];
    Biquad64 body1, body2;
    // The share of the body resonances' dip that the loop takes (1 but for a note on a resonance,
    // see placeBodyDepth).
    double bodyDepth = 1.0;
    OnePole nut, output, palmFilter, plectrum;
    float outputState = 0.0f;
    float plectrumState = 0.0f;
    float palmWeights[3] = {1, 0, 0};
    std::int32_t palmOffset = 0;
    HammerPulse hammer;
    float alpha = 0.0f, beta = 0.0f;
    float kSwitch = 0, kMute = 0, kPluck = 0;

    // Fret junction and finger.
    float Z = 1.0f, Zt = 1.0f, Zn = 1.0f, Znt = 1.0f;
    float k = 0.0f;
    std::int32_t countdown = 0;
    int fretState = kIdle;
    int current = 0;
    float lastFret = 0.0f;
    bool fretRequest = false, touching = true, touchRequest = false;
    // Pluck.
    bool latch = false, pending = false, released = true;
    float x = 0.0f, contactStiffness = 0.0f, contactSpeed = 0.0f, contactDamping = 0.0f, contactProtrusion = 0.0f;
    BendReader bend;
    // Palm mute.
    bool palmOn = false;
    float palmModulation = 0.0f;
    std::int32_t palmCountdown = 0;
};

GuitarString& stateOf(module_record* record)
{
    return *module_state_as<GuitarString>(record);
}

// --- Filter designs ---

float omega0(const GuitarString& s)
{
    return 6.283186f * s.f0 / s.sampleRate;
}

void lossFilters(GuitarString& s)
{
    const float N = std::floor(s.sampleRate / (2.0f * s.f0) < kLongestHalf ? s.sampleRate / (2.0f * s.f0) : kLongestHalf);
    const float w0 = omega0(s);
    const float delta0[2] = {limited(s.delta0S1), limited(s.delta0S2)};
    const float gamma[2] = {s.eGammaS1, s.eGammaS2};
    for (int p = 0; p < 2; ++p) {
        Polarisation& q = s.pol[p];
        const float gain = std::exp(-delta0[p] * N / s.sampleRate);
        const float w = 62.831802f * gamma[p] * (44100.0f / s.sampleRate);
        const float fc = w * 0.15915507f * s.sampleRate;
        const float a = warp_filter_coefficient(w * prewarp_factor(fc), s.sampleRate);
        q.loss.b0 = a * gain / (a + 1.0f);
        q.loss.b1 = 0.0f;
        q.loss.a1 = -1.0f / (a + 1.0f);
        const float b[2] = {q.loss.b0, 0.0f};
        const float den[2] = {1.0f, q.loss.a1};
        q.lossDelay = phase_delay(b, den, 1, w0);
    }
    s.lossFlag = 0;
}

// The third-order loss of qx1: three shelving sections times the overall decay.
void design3(GuitarString& s, float gamma, float delta0, Loss3& out)
{
    const float fs = s.sampleRate;
    const float N = std::floor(half_period(fs, s.f0));
    const float fk[3] = {200.0f, 2000.0f, 10000.0f};
    float h[3];
    for (int i = 0; i < 3; ++i)
        h[i] = std::tan(dsp::kPiF * std::fmin(fk[i], 0.45f * fs) / fs);
    float g[3];
    g[0] = std::exp(-N * 200.0f / fs * gamma);
    g[1] = std::exp(-N * 2000.0f / fs * gamma) / (g[0] * g[0]);
    g[2] = std::exp(-N * 10000.0f / fs * gamma) / (g[0] * g[0] * g[1] * g[1]);
    const float e = std::exp(-N * delta0 / fs);
    float num[4] = {e, 0, 0, 0};
    float den[4] = {1, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const float m = 1.0f / (g[i] * h[i] + 1.0f);
        const float n0 = g[i] * (g[i] + h[i]) * m;
        const float n1 = g[i] * (h[i] - g[i]) * m;
        const float d1 = (g[i] * h[i] - 1.0f) * m;
        for (int k = 3; k >= 0; --k) {
            num[k] = num[k] * n0 + (k > 0 ? num[k - 1] * n1 : 0.0f);
            den[k] = den[k] + (k > 0 ? den[k - 1] * d1 : 0.0f);
        }
    }
    for (int k = 0; k < 4; ++k) {
        out.b[k] = num[k];
        out.a[k] = den[k];
    }
    out.phaseDelay = phase_delay(out.b, out.a, 3, omega0(s));
}

void selectLossSet(GuitarString& s)
{
    for (Polarisation& q : s.pol)
        q.lossDelay = s.openSet ? q.open.phaseDelay : q.fretted.phaseDelay;
}

void lossFiltersQx1(GuitarString& s)
{
    const float delta0[2] = {limited(s.delta0S1), limited(s.delta0S2)};
    const float gamma[2] = {s.eGammaS1, s.eGammaS2};
    for (int p = 0; p < 2; ++p) {
        design3(s, gamma[p], delta0[p], s.pol[p].fretted);
        design3(s, 0.8f * gamma[p], 0.8f * delta0[p], s.pol[p].open);
    }
    selectLossSet(s);
    s.lossFlag = 0;
}

void staticDispersion(GuitarString& s)
{
    const float h[2] = {s.eInharmS1, s.eInharmS2};
    for (int p = 0; p < 2; ++p) {
        Dispersion& d = s.pol[p].staticDispersion;
        design_dispersion(h[p], s.H, 0.0f, d.b, d.a);
        s.pol[p].dispersionDelay = phase_delay(d.b, d.a, 4, dsp::kPiF / s.H);
    }
}

void dispersionFilters(GuitarString& s)
{
    if (s.edition == kQx1 || getValueAsInt(s.variableInharmonicity) == 0)
        staticDispersion(s);
    s.dispersionFlag = 0;
}

void bodyFilters(GuitarString& s)
{
    const std::int32_t size = getValueAsInt(s.bodySize);
    static constexpr double kScales[5] = {0.8, 0.9, 1.0, 1.05, 1.1};
    const double scale = size >= 0 && size <= 4 ? kScales[size] : 1.0;
    const double centres[2] = {609.4689917564392 * scale, 1174.9556851387024 * scale};
    Biquad64* filters[2] = {&s.body1, &s.body2};
    for (int i = 0; i < 2; ++i) {
        const double w = centres[i] / s.sampleRate;
        Biquad64& f = *filters[i];
        if (s.edition == kQx1) {
            const double alpha = 0.02 * std::sin(w);
            double A = i == 0 ? 0.8341612553937039 : 0.8341612438466431;
            double invA = i == 0 ? 1.1988089755235924 : 1.1988089921183698;
            if (s.bodyDepth < 1.0) {
                A = std::pow(A, s.bodyDepth);
                invA = std::pow(invA, s.bodyDepth);
            }
            const double n = 1.0 / (1.0 + alpha * invA);
            f.b0 = (1.0 + alpha * A) * n;
            f.b1 = -2.0 * std::cos(w) * n;
            f.b2 = (1.0 - alpha * A) * n;
            f.a1 = f.b1;
            f.a2 = (1.0 - alpha * invA) * n;
            continue;
        }
        // The centre gains and Qs are unbounded parameters: held to usable peaks.
        const double Q = limit_or_low(i == 0 ? s.bodyQ1.value : s.bodyQ2.value, 0.1f, 1000.0f);
        const double G = limit_or_low(i == 0 ? s.bodyAmp1.value : s.bodyAmp2.value, 1e-3f, 1e3f);
        const double alpha = std::sin(w) / (2.0 * Q);
        const double A = s.bodyDepth < 1.0 ? std::pow(G, 0.5 * s.bodyDepth) : std::sqrt(G);
        const double n = 1.0 / (alpha / A + 1.0);
        f.b0 = (alpha * A + 1.0) * n;
        f.b1 = -2.0 * std::cos(w) * n;
        f.b2 = (1.0 - alpha * A) * n;
        f.a1 = f.b1;
        f.a2 = (1.0 - alpha / A) * n;
    }
}

void nutLowpass(GuitarString& s)
{
    const float fc = std::fmin(s.eNutFrequency * s.f0, 0.4f * s.sampleRate);
    s.nut.bilinear(std::tan(fc * 3.14159f / s.sampleRate));
}

void plectrumLowpass(GuitarString& s)
{
    const float fs = s.sampleRate;
    if (s.edition == kQx1) {
        const float fc = std::fmin(s.eSoftHard, 0.4f * fs);
        s.plectrum.bilinear(std::tan(fc * 3.14159f / fs));
    } else {
        const float fc = s.eSoftHard;
        const float a = warp_filter_coefficient(6.28318f * fc / fs * prewarp_factor(fc), fs);
        s.plectrum.b0 = a / (1.0f + a);
        s.plectrum.b1 = 0.0f;
        s.plectrum.a1 = -1.0f / (1.0f + a);
    }
    s.plectrumState = 0.0f;
}

// The palm-mute low-pass at cut-off f (Hz), with its read offset and interpolation weights.
void palmDesign(GuitarString& s, float f)
{
    const float fs = s.sampleRate;
    s.palmFilter.bilinear(std::tan(3.14159f * f / fs));
    const float w0 = omega0(s);
    const OnePole& p = s.palmFilter;
    const float phi = std::atan2(-p.b1 * std::sin(w0), p.b0 + p.b1 * std::cos(w0)) -
                      std::atan2(-p.a1 * std::sin(w0), 1.0f + p.a1 * std::cos(w0));
    const float D = phi / w0;
    const float n = std::floor(D - 0.5f);
    s.palmOffset = platform::saturatingCast<std::int32_t>(limit_or_low(n, -256.0f, 0.0f));
    lagrange3(D - n, s.palmWeights);
}

void palmFilterBase(GuitarString& s, float m)
{
    // Held below the Nyquist frequency too, so that low sample rates keep a stable filter.
    const float hi = std::fmin(20000.0f, 0.45f * s.sampleRate);
    const float f = s.ePmFrequency * s.f0 * fast_exp2(4.0f * limited(s.pmFrequencyMod) * m);
    palmDesign(s, limit_or_low(f, 4.0f, hi));
}

void palmFilterQx1(GuitarString& s)
{
    palmDesign(s, std::fmin(s.f0 * s.ePmFrequency, 0.4f * s.sampleRate));
}

void dryWetTargets(GuitarString& s, bool jump)
{
    const float x = limited(s.dryWet);
    const float sc = std::sin(x) * std::cos(x);
    const float c2 = std::cos(x) * std::cos(x);
    s.wet.length = s.dry.length = kRampLength;
    if (jump) {
        s.wet.jumpTo(12.0f * sc * sc);
        s.dry.jumpTo(12.0f * c2 * c2);
    } else {
        s.wet.setTarget(12.0f * sc * sc);
        s.dry.setTarget(12.0f * c2 * c2);
    }
}

// The plucking points from the open string's half period, the phase delays and the position.
void pluckingPoints(GuitarString& s)
{
    const float Hopen = half_period(s.sampleRate, s.f0);
    for (Polarisation& q : s.pol) {
        const float L = s.edition == kBase && s.variableCopy ? (Hopen - q.lossDelay / 2.0f) * s.ePosition
                                                            : (Hopen - q.dispersionDelay / 2.0f - q.lossDelay / 2.0f) *
                                                                  s.ePosition;
        std::int32_t p = to_index(L);
        q.pluckDistance = p < 3 ? 3 : p > kLine / 2 ? kLine / 2 : p;
        place_pluck(q, s.fretState == kFretChange ? q.spare : q.junction);
    }
    s.positionFlag = 0;
}

void resetString(GuitarString& s)
{
    effective_all(s);
    if (s.edition == kQx1)
        dryWetTargets(s, true);
    s.variableCopy = s.edition == kBase && getValueAsInt(s.variableInharmonicity) != 0;
    for (Polarisation& q : s.pol) {
        std::memset(q.A, 0, sizeof q.A);
        std::memset(q.B, 0, sizeof q.B);
    }
    s.f0 = static_cast<float>(kPitchReference * std::pow(2.0, string_semitones(s) / 12.0));
    s.H = half_period(s.sampleRate, s.f0);
    const float N = std::floor(s.H);
    const FractionSplit split = split_fraction(s.H - N);
    const std::int32_t n = static_cast<std::int32_t>(N);
    const float inharm[2] = {s.eInharmS1, s.eInharmS2};
    for (int p = 0; p < 2; ++p) {
        Polarisation& q = s.pol[p];
        if (s.edition == kBase) {
            for (Dispersion& d : q.junctionDispersion) {
                design_dispersion(inharm[p], s.H, 0.025f, d.b, d.a);
                d.clear();
            }
            q.dispersionDelay = phase_delay(q.junctionDispersion[0].b, q.junctionDispersion[0].a, 4, omega0(s));
        }
        q.aWrite = (n + 18) & kMask;
        q.bRead = 0;
        q.aRead = 0;
        q.bWrite = (n + 18) & kMask;
        q.junction.writeA = 17;
        q.junction.writeB = n & kMask;
        q.junction.readA = (17 + split.offsetA) & kMask;
        q.junction.readB = (n + split.offsetB) & kMask;
        lagrange5(split.P, q.interp[0].c);
    }
    s.current = 0;
    s.fretState = kIdle;
    s.fretRequest = false;
    s.touching = true;
    s.touchRequest = false;
    s.latch = false;
    s.pending = false;
    s.hammer.sounding = false;
    s.bend.on = false;
    s.palmOn = false;
    s.palmModulation = 0.0f;
    s.released = true;
    s.openSet = 0;
    s.lastFret = string_semitones(s) / 12.0f - 1.0f / 6.0f;
    s.Z = s.Zt = limited(s.zMute);
    s.countdown = 0;
    for (Polarisation& q : s.pol) {
        q.body1[0] = q.body1[1] = q.body2[0] = q.body2[1] = 0.0;
        q.lossState = 0.0f;
        q.loss3State[0] = q.loss3State[1] = q.loss3State[2] = 0.0f;
        q.staticDispersion.clear();
        q.nutState = 0.0f;
        q.palmState = 0.0f;
        for (Interpolator& i : q.interp)
            for (int k = 0; k < 5; ++k)
                i.histA[k] = i.histB[k] = 0.0f;
    }
    s.alpha = -0.5f / (s.sampleRate * kZ0);
    s.beta = -0.5f / kZ0;
    smoothing_coefficients(s);
    s.k = s.kSwitch;
    s.bodyDepth = 1.0;
    bodyFilters(s);
    if (s.edition == kQx1)
        lossFiltersQx1(s);
    else
        lossFilters(s);
    dispersionFilters(s);
    pluckingPoints(s);
    const float K = std::tan(62.831856f / s.sampleRate);
    s.output.bilinear(K);
    s.outputState = 0.0f;
    nutLowpass(s);
    hammer_lowpass(s);
    if (s.edition == kQx1)
        palmFilterQx1(s);
    effective_coupling(s);
    plectrumLowpass(s);
    s.variableCopy = s.edition == kBase && getValueAsInt(s.variableInharmonicity) != 0;
}

// --- Per-sample processing ---

// The Newton solve of the type-3 plectrum; false without convergence.
bool plectrumNewton(const GuitarString& s, float xp, float relative, float& F)
{
    const float P = s.contactProtrusion;
    const float c = s.contactDamping;
    const float k = s.contactStiffness;
    F = 0.0f;
    for (int step = 0; step < 100; ++step) {
        const float u = xp + s.alpha * F;
        float delta;
        if (u > 0.0f && u < P) {
            const float r = 2.0f * u / P - 1.0f;
            const float D = r * r;
            const float G = 4.0f * (D * c * (relative + s.beta * F) + k * u * (2.0f * u * u / (P * P) - 3.0f * u / P + 1.0f)) - F;
            const float dG = 4.0f * (s.alpha * (c * (8.0f * u / (P * P) - 4.0f / P) +
                                                k * (6.0f * u * u / (P * P) - 6.0f * u / P + 1.0f)) +
                                     s.beta * c * D) -
                             1.0f;
            delta = -G / dG;
        } else {
            delta = -F;
        }
        F += delta;
        if (!(std::fabs(delta) > 1e-5f))
            return std::isfinite(F);
    }
    F = 0.0f;
    return false;
}

// The plectrum's force on the string for this sample; false when it exerts none. Advances the
// plectrum's displacement and releases it when it has passed the string. The force is held to the
// plectrum's bound (bounded_plectrum_force) before it moves the plectrum too: the string pushes
// back with no more than it feels, so a plectrum held back by the force it would have had, and
// not by what the string got, can never pass the string and leaves it pushed aside for good.
bool plectrumForce(GuitarString& s, int type, float vs, float& F)
{
    const float fs = s.sampleRate;
    const float sp = s.contactSpeed;
    const float c = s.contactDamping;
    const float k = s.contactStiffness;
    const float P = s.contactProtrusion;
    const float denominator = 1.0f - (s.alpha * k + s.beta * c);
    const float xp = s.x + sp / fs - vs / fs;
    bool force = false;
    F = 0.0f;
    switch (type) {
    case 1: {
        const float f = bounded_plectrum_force((c * (sp - vs) + k * xp) / denominator);
        const float moved = xp + s.alpha * f;
        if (s.edition == kQx1) {
            if (moved >= 0.0f && moved <= P) {
                F = f;
                force = true;
            }
            s.x = xp;  // the filtered force moves it further (below)
        } else {
            s.x = xp;
            if (moved >= 0.0f && moved <= P) {
                F = f;
                force = true;
                s.x = moved;
            }
        }
        break;
    }
    case 2:
        if (s.x > 0.0f && s.x <= P / 2.0f) {
            F = bounded_plectrum_force((c * (sp - vs) + k * xp) / denominator);
            force = true;
        } else if (s.x > P / 2.0f && s.x < P) {
            F = bounded_plectrum_force((k * xp + (c * (sp - vs) - k * P)) / denominator);
            force = true;
        }
        if (s.edition == kBase)
            s.x = xp - F / (2.0f * kZ0 * fs);
        else
            s.x = xp;
        break;
    case 3:
        if (s.x > 0.0f && s.x < P) {
            force = plectrumNewton(s, xp, sp - vs, F);
            F = bounded_plectrum_force(F);
        }
        if (s.edition == kBase)
            s.x = xp - F / (2.0f * kZ0 * fs);
        else
            s.x = xp;
        break;
    default: break;
    }
    if (!std::isfinite(F)) {
        F = 0.0f;
        force = false;
    }
    F = bounded_plectrum_force(F);
    return force;
}

void plectrumBase(GuitarString& s, int type, float e)
{
    Polarisation& p1 = s.pol[0];
    Polarisation& p2 = s.pol[1];
    const float N = s.plectrum.a1 * s.plectrumState;
    float input = -N;
    if (!s.released) {
        const float vs = p1.A[p1.pluckA] + p1.B[p1.pluckB];
        if (type == 0) {
            input = 1.0f - N;
            s.released = true;
        } else {
            float F = 0.0f;
            if (plectrumForce(s, type, vs, F))
                input = F - N;
            if (s.x > 0.1f)
                s.released = true;
        }
        const float out = s.plectrum.b0 * input * 0.5f / kZ0;
        s.plectrumState = input;
        p1.A[p1.pluckA] += out + e;
        p1.B[p1.pluckB] += out + e;
        p2.A[p2.pluckA] += out + e;
        p2.B[p2.pluckB] += out + e;
        return;
    }
    const float out = s.plectrum.b0 * input * 0.5f / kZ0;
    s.plectrumState = input;
    p1.A[p1.pluckA] += out + e;
    p1.B[p1.pluckB] += out + e;
    p2.A[p2.pluckA] += e;
    p2.B[p2.pluckB] += e;
}

void plectrumQx1(GuitarString& s, int type, float e)
{
    Polarisation& p1 = s.pol[0];
    Polarisation& p2 = s.pol[1];
    if (s.released) {
        const float out = s.plectrum.run(0.0f, s.plectrumState);
        p1.A[p1.pluckA] += out * 0.5f / kZ0 + e;
        p1.B[p1.pluckB] += out * 0.5f / kZ0 + e;
        if (!s.hammer.sounding) {
            p2.A[p2.pluckA] += e;
            p2.B[p2.pluckB] += e;
        }
        return;
    }
    if (type == 0) {
        p1.A[p1.pluckA] += 0.5f / kZ0 + e;
        p1.B[p1.pluckB] += 0.5f / kZ0 + e;
        s.released = true;
        return;
    }
    const float vs = p1.A[p1.pluckA] + p1.B[p1.pluckB];
    float F = 0.0f;
    plectrumForce(s, type, vs, F);
    const float filtered = s.plectrum.run(F, s.plectrumState);
    if (type == 1)
        s.x += s.alpha * filtered;
    else
        s.x -= filtered / (2.0f * kZ0 * s.sampleRate);
    if (s.x > 0.1f)
        s.released = true;
    p1.A[p1.pluckA] += filtered * 0.5f / kZ0 + e;
    p1.B[p1.pluckB] += filtered * 0.5f / kZ0 + e;
}

// The number of partials over which the body's delay is weighed for a fundamental below the lowest
// body resonance (see bodyDelay).
constexpr int kWeighedPartials = 8;

// The phase delay (samples) of the body resonances that the junction takes off a loop sounding at
// omega. Above the lowest resonance it is the delay at omega itself: there the fundamental carries
// the note. Below it, that resonance delays the fundamental far more than the partials above (at the
// low E, 82.4 Hz under the 97 Hz mode, some 4.4 samples against under one from the third partial
// up), so a loop fitted to the fundamental alone sounds its series sharp (by some 9 cents); there
// the ear takes the note from the series, and the delay is the mean over the first partials
// weighted 1/k, which keeps the series at the note.
double bodyDelay(const GuitarString& s, float omega)
{
    const auto at = [&s](double w) {
        return dsp::biquadPhaseDelay(s.body1.b0, s.body1.b1, s.body1.b2, s.body1.a1, s.body1.a2, w) +
               dsp::biquadPhaseDelay(s.body2.b0, s.body2.b1, s.body2.b2, s.body2.a1, s.body2.a2, w);
    };
    // The lowest resonance is body filter 1's centre: a peaking section has b1 = -2 cos w n and
    // b0 + b2 = 2 n.
    const double lowest = std::acos(std::clamp(-s.body1.b1 / (s.body1.b0 + s.body1.b2), -1.0, 1.0));
    if (omega >= lowest)
        return at(omega);
    double sum = 0.0, weights = 0.0;
    for (int k = 1; k <= kWeighedPartials && k * omega < dsp::kPi; ++k) {
        sum += at(k * omega) / k;
        weights += 1.0 / k;
    }
    return sum / weights;
}

// Whether polarisation p's loop passes the body resonances.
bool passesBody(const GuitarString& s, int p)
{
    return s.edition == kQx1 ? p == 0 : (p == 1 || finite_or(s.bodyOn.value, 1.0f) > 0.5f);
}

// The phase delay (samples) that the filters at the bridge add to polarisation p's loop at omega,
// the fundamental of the fretted length: the dispersion (the junction's own, or the static one),
// the body resonances where the polarisation passes them (see bodyDelay), and the loss filter in
// use. The junction takes it off the loop's length so that the string sounds at its fret, whatever
// the body and loss.
float loopFilterDelay(const GuitarString& s, int p, float omega, const Dispersion* dispersion)
{
    const Polarisation& q = s.pol[p];
    const Dispersion& d = dispersion ? *dispersion : q.staticDispersion;
    float delay = phase_delay(d.b, d.a, 4, omega);
    const bool body = passesBody(s, p);
    if (body)
        delay += static_cast<float>(bodyDelay(s, omega));
    if (s.edition == kBase) {
        const float b[2] = {q.loss.b0, q.loss.b1};
        const float a[2] = {1.0f, q.loss.a1};
        delay += phase_delay(b, a, 1, omega);
    } else {
        const Loss3& f = s.openSet ? q.open : q.fretted;
        delay += phase_delay(f.b, f.a, 3, omega);
    }
    return delay;
}

// --- Placing the sounding partial on the note ---

using Complex = std::complex<double>;

// c[0] + c[1] zi + ... + c[order] zi^order, with c[0] read as 1 for a denominator.
Complex polynomial(const float* c, int order, Complex zi, bool monic)
{
    Complex sum = 0.0;
    Complex power = 1.0;
    for (int k = 0; k <= order; ++k) {
        sum += (k == 0 && monic ? 1.0 : static_cast<double>(c[k])) * power;
        power *= zi;
    }
    return sum;
}

// The response at z of the filters at the bridge of polarisation p that loopFilterDelay counts:
// the dispersion (`dispersion`, the junction's own, or the static one), the body resonances where
// the polarisation passes them and the loss filter in use.
Complex loopFilterResponse(const GuitarString& s, int p, const Dispersion* dispersion, Complex z)
{
    const Polarisation& q = s.pol[p];
    const Complex zi = 1.0 / z;
    const Dispersion& d = dispersion ? *dispersion : q.staticDispersion;
    Complex h = polynomial(d.b, 4, zi, false) / polynomial(d.a, 4, zi, true);
    const bool body = passesBody(s, p);
    if (body)
        for (const Biquad64* f : {&s.body1, &s.body2})
            h *= (f->b0 + (f->b1 + f->b2 * zi) * zi) / (1.0 + (f->a1 + f->a2 * zi) * zi);
    if (s.edition == kBase) {
        h *= (static_cast<double>(q.loss.b0) + static_cast<double>(q.loss.b1) * zi) /
             (1.0 + static_cast<double>(q.loss.a1) * zi);
    } else {
        const Loss3& f = s.openSet ? q.open : q.fretted;
        h *= polynomial(f.b, 3, zi, false) / polynomial(f.a, 3, zi, true);
    }
    return h;
}

// The angle (radians a sample) to which polarisation p's loop is tuned so that its partial near
// omega sounds at omega. A loop tuned by the filters' phase delay alone has its phase right at
// omega, but its partial is a decaying resonance, the root s of e^(sD) = G(e^s) off the unit
// circle (D the loop's pure delay, G the filters at the bridge): where the filters' gain changes
// with frequency, above all beside a body resonance, that root's angle lies away from omega (a
// string just under the 97 Hz body mode sounded 10 to 90 cents flat, one at the 187 Hz mode as
// much sharp). The root is found by Newton's method from omega, and the tuning moved by its error,
// up to six times; the tuning whose root came nearest is kept. Where no root lies within 10 % of
// omega the plain tuning stays. A note right on a body resonance (the 97 and 187 Hz modes at the
// default size) may have no such root, or one beside a stronger one across the resonance: see
// placeBodyDepth. `missed` receives the error of the nearest root found (a fraction of omega; 1
// where none was found).
double poleTunedOmega(const GuitarString& s, int p, const Dispersion* dispersion, double omega, double* missed = nullptr)
{
    constexpr double kTwoPi = 6.283185307179586;
    double target = omega;
    double best = omega;
    double bestError = -1.0;
    for (int pass = 0; pass < 6; ++pass) {
        const double D = kTwoPi / target - loopFilterDelay(s, p, static_cast<float>(target), dispersion);
        const Complex s0(0.0, target);
        const Complex g0 = loopFilterResponse(s, p, dispersion, std::exp(s0));
        if (!(std::abs(g0) > 0.0) || !std::isfinite(D))
            break;
        const Complex lnG0 = std::log(g0);
        const double k = std::round((s0 * D - lnG0).imag() / kTwoPi);
        const auto f = [&](Complex sv) {
            const Complex g = loopFilterResponse(s, p, dispersion, std::exp(sv));
            return sv * D - (lnG0 + std::log(g / g0)) - Complex(0.0, kTwoPi * k);
        };
        Complex sv = s0;
        for (int i = 0; i < 20; ++i) {
            const Complex fv = f(sv);
            const double h = 1e-7;
            const Complex slope = (f(sv + h) - fv) / h;
            Complex step = fv / slope;
            if (!std::isfinite(step.real()) || !std::isfinite(step.imag()))
                return best;
            if (std::abs(step) > 0.01 * omega)
                step *= 0.01 * omega / std::abs(step);
            sv -= step;
            if (std::abs(step) < 1e-13)
                break;
        }
        const double found = sv.imag();
        if (!std::isfinite(found) || std::fabs(found - omega) > 0.1 * omega)
            break;
        if (bestError < 0.0 || std::fabs(found - omega) < bestError) {
            best = target;
            bestError = std::fabs(found - omega);
        }
        if (bestError < 1e-9 * omega)
            break;
        target += omega - found;
        if (!(target > 0.0) || target >= 3.14159)
            break;
    }
    if (missed)
        *missed = bestError < 0.0 ? 1.0 : bestError / omega;
    return best;
}

// The largest error (a fraction of the note) of a loop resonance placed on the note: some 0.35 cent.
constexpr double kPlacedWithin = 2e-4;

// The centre (radians a sample) of a peaking body section: b1 = -2 cos w n and b0 + b2 = 2 n.
double bodyCentre(const Biquad64& f)
{
    return std::acos(std::clamp(-f.b1 / (f.b0 + f.b2), -1.0, 1.0));
}

// A decaying resonance of polarisation p's loop of pure delay D (a root s of e^(sD) = G(e^s)),
// by Newton's method from `start`, with its strength: the amplitude a unit impulse gives it
// (1 / |D - G'/G|) times its decay time (samples). False where Newton's method finds none.
bool loopResonance(const GuitarString& s, int p, const Dispersion* dispersion, double D, Complex start, Complex& root,
                   double& strength)
{
    const auto f = [&](Complex sv) { return std::exp(sv * D) - loopFilterResponse(s, p, dispersion, std::exp(sv)); };
    Complex sv = start;
    for (int i = 0; i < 40; ++i) {
        const double h = 1e-8;
        const Complex fv = f(sv);
        const Complex step = fv / ((f(sv + h) - fv) / h);
        if (!std::isfinite(step.real()) || !std::isfinite(step.imag()))
            return false;
        sv -= std::abs(step) > 0.01 * start.imag() ? step * (0.01 * start.imag() / std::abs(step)) : step;
        if (std::abs(step) < 1e-13)
            break;
    }
    if (!(std::abs(f(sv)) < 1e-7) || !(sv.real() < 0.0))
        return false;
    const double h = 1e-7;
    const Complex slope = (std::log(loopFilterResponse(s, p, dispersion, std::exp(sv + h))) -
                           std::log(loopFilterResponse(s, p, dispersion, std::exp(sv)))) / h;
    root = sv;
    strength = 1.0 / (std::abs(D - slope) * -sv.real());
    return std::isfinite(strength);
}

// Whether polarisation p's loop, tuned to `tuned` for the note at omega, rings on the note: its
// resonance lies on the note, and where a body resonance lies within 12 % of the note, the
// resonance that the body splits off on its other side is less than half as strong.
bool ringsOnNote(const GuitarString& s, int p, const Dispersion* dispersion, double omega, double tuned, double missed)
{
    if (!(missed < kPlacedWithin))
        return false;
    for (const Biquad64* body : {&s.body1, &s.body2}) {
        const double centre = bodyCentre(*body);
        if (std::fabs(omega / centre - 1.0) > 0.12)
            continue;
        const double D = 6.283185307179586 / tuned - loopFilterDelay(s, p, static_cast<float>(tuned), dispersion);
        Complex placed, other;
        double strength = 0.0, otherStrength = 0.0;
        if (!loopResonance(s, p, dispersion, D, Complex(0.0, omega), placed, strength))
            return false;
        const Complex mirror(0.0, 2.0 * centre - omega);
        if (loopResonance(s, p, dispersion, D, mirror, other, otherStrength) &&
            std::fabs(other.imag() - placed.imag()) > kPlacedWithin * omega &&
            std::fabs(other.imag() / omega - 1.0) < 0.3 && 2.0 * otherStrength > strength)
            return false;
    }
    return true;
}

// The share of the body's dip in the loop for the note of half period s.H, the spare junction's.
// A note on a body resonance (the 97 and 187 Hz modes at the default size) couples so strongly
// with it that the loop's resonance splits into a pair of like strength on either side of the
// note, at the low G (98 Hz) some 80 cents below it and 30 above, and no tuning of the loop places
// the string's resonance on the note: as the tuning passes the body's, the stronger of the pair
// jumps across the gap. For such a note the dip is made shallower, by steps of an eighth of its
// depth in decibels, until the loop rings on the note (ringsOnNote); the note then sounds there,
// a little longer than the body's full dip would let it. Every other note keeps the full dip.
// Where no share will do (not the body's doing then), the full dip stays. `tuned` receives each
// polarisation's tuning (poleTunedOmega) with the share chosen.
void placeBodyDepth(GuitarString& s, int spare, double* tuned)
{
    const double omega = dsp::kPi / s.H;
    const auto dispersion = [&s, spare](int p) {
        return s.variableCopy ? &s.pol[p].junctionDispersion[spare] : nullptr;
    };
    const auto tune = [&](double depth) {
        if (depth != s.bodyDepth) {
            s.bodyDepth = depth;
            bodyFilters(s);
        }
        bool rings = true;
        for (int p = 0; p < 2; ++p) {
            if (!passesBody(s, p))
                continue;
            double missed = 1.0;
            tuned[p] = poleTunedOmega(s, p, dispersion(p), omega, &missed);
            rings = rings && ringsOnNote(s, p, dispersion(p), omega, tuned[p], missed);
        }
        return rings;
    };
    bool rings = false;
    for (int step = 0; step <= 8 && !rings; ++step)
        rings = tune(1.0 - step / 8.0);
    if (!rings)
        tune(1.0);
    for (int p = 0; p < 2; ++p)
        if (!passesBody(s, p))
            tuned[p] = poleTunedOmega(s, p, dispersion(p), omega);
}

// A fret change: the spare junction at the fretted length K (octaves).
void newJunction(GuitarString& s, float K)
{
    const int spare = 1 - s.current;
    const float open = string_semitones(s);
    if (s.edition == kQx1) {
        s.openSet = K >= (open + 0.5f) / 12.0f ? 0 : 1;
        selectLossSet(s);
    }
    if (K < (open - 0.5f) / 12.0f)
        K = open / 12.0f;
    const float f = kPitchReference * fast_exp2(K);
    s.H = half_period(s.sampleRate, f);
    const float inharm[2] = {s.eInharmS1, s.eInharmS2};
    if (s.variableCopy) {
        for (int p = 0; p < 2; ++p) {
            Dispersion& d = s.pol[p].junctionDispersion[spare];
            design_dispersion(inharm[p], s.H, 0.025f, d.b, d.a);
            d.clear();
            s.pol[p].dispersionDelay = phase_delay(d.b, d.a, 4, dsp::kPiF / s.H);
        }
    }
    double tuned[2];
    placeBodyDepth(s, spare, tuned);
    for (int p = 0; p < 2; ++p) {
        Polarisation& q = s.pol[p];
        const Dispersion* dispersion = s.variableCopy ? &q.junctionDispersion[spare] : nullptr;
        const double omega = tuned[p];
        const float M = static_cast<float>(dsp::kPi / omega) -
                        loopFilterDelay(s, p, static_cast<float>(omega), dispersion) / 2.0f;
        const float whole = std::floor(M);
        const std::int32_t n = to_index(whole);
        const FractionSplit split = split_fraction(M - whole);
        q.spare.writeA = (q.aWrite - (n + 1)) & kMask;
        q.spare.writeB = (n + q.bRead) & kMask;
        q.spare.readA = (q.spare.writeA + split.offsetA) & kMask;
        q.spare.readB = (q.spare.writeB + split.offsetB) & kMask;
        lagrange5(split.P, q.interp[spare].c);
        place_pluck(q, q.spare);
    }
}

void startFretChange(GuitarString& s, float K, float zMute)
{
    s.fretState = kFretChange;
    s.Zt = kRelease;
    s.Zn = kRelease;
    s.Znt = s.touching ? zMute : kPress;
    s.lastFret = K;
    s.fretRequest = false;
    s.touchRequest = false;
}

void bendStep(GuitarString& s, float b)
{
    if (b == 0.0f) {
        s.bend.on = false;
        return;
    }
    // Held so that the bend reads inside the lines.
    const float d = limit_or_low((1.0f - fast_exp2(b)) * 2.0f * s.H, -0.5f * s.H, kLine - 40.0f - 2.0f * s.H);
    if (!s.bend.on)
        s.bend.start(s.pol[0], s.pol[1], d);
    else
        s.bend.update(s.pol[0], s.pol[1], d);
}

void palmSetup(GuitarString& s, float m)
{
    if (s.edition == kBase)
        palmFilterBase(s, m);
    for (Polarisation& p : s.pol) {
        p.palm = (p.aWrite + s.palmOffset) & kMask;
        p.palmHist[0] = p.A[p.aWrite];
        p.palmHist[1] = p.A[(p.aWrite - 1) & kMask];
    }
}

void palmStep(GuitarString& s, float palm, float m)
{
    if (!s.palmOn) {
        if (palm < 0.1f) {
            for (Polarisation& p : s.pol)
                p.palmState = 0.0f;
            s.palmCountdown = 16;
            s.palmModulation = m;
            s.palmOn = true;
            palmSetup(s, m);
        }
        return;
    }
    if (!(palm < 0.1f)) {
        s.palmOn = false;
        return;
    }
    if (s.edition == kBase && m != s.palmModulation) {
        s.palmCountdown = 16;
        s.palmModulation = m;
        palmSetup(s, m);
    }
}

void palmWrite(GuitarString& s, const float* newest, float gain)
{
    for (int k = 0; k < 2; ++k) {
        Polarisation& p = s.pol[k];
        p.palm = (p.palm + 1) & kMask;
        push(p.palmHist, 3, newest[k]);
        const float u = s.palmWeights[0] * p.palmHist[0] + s.palmWeights[1] * p.palmHist[1] +
                        s.palmWeights[2] * p.palmHist[2];
        const float w = u - s.palmFilter.a1 * p.palmState;
        if (s.palmCountdown < 1)
            p.A[p.palm] = (s.palmFilter.b1 * p.palmState + s.palmFilter.b0 * w) * gain;
        p.palmState = w;
    }
    if (s.palmCountdown >= 1)
        --s.palmCountdown;
}

void contactSettings(GuitarString& s, int type, float v)
{
    const float vel = v - 0.5f;
    s.contactStiffness = s.eStiffness * fast_exp2(s.eStiffnessMod * vel) * (type == 3 ? 10.0f : 1.0f);
    s.contactDamping = limited(s.damping) * fast_exp2(s.eStiffnessMod * vel) * (type == 3 ? 6.0f : 1.0f);
    if (s.edition == kQx1) {
        s.contactProtrusion = limited(s.protrusion) * fast_exp2(s.eDampingMod * vel);
        s.contactSpeed = limited(s.speed);
    } else {
        s.contactProtrusion = limited(s.protrusion);
        s.contactSpeed = limited(s.speed) * fast_exp2(s.eDampingMod * vel);
    }
}

float lossRun(GuitarString& s, Polarisation& q, float x)
{
    if (s.edition == kBase)
        return q.loss.run(x, q.lossState);
    const Loss3& f = s.openSet ? q.open : q.fretted;
    float* w = q.loss3State;
    const float v = x - (f.a[1] * w[0] + f.a[2] * w[1] + f.a[3] * w[2]);
    const float y = f.b[0] * v + f.b[1] * w[0] + f.b[2] * w[1] + f.b[3] * w[2];
    w[2] = w[1];
    w[1] = w[0];
    w[0] = v;
    return y;
}

void recomputeTR(float Z, float& T, float& R)
{
    junction_coefficients(Z, T, R);
}

// Audio thread; real-time safe.
void guitar_string_process(module_record* record, int n)
{
    GuitarString& s = stateOf(record);
    const bool qx1 = s.edition == kQx1;
    const float* in[8] = {};
    for (int k = 0; k < (qx1 ? 7 : 8); ++k)
        if (!(in[k] = module_get_input_buffer(record, k + 1)))
            return;
    float* out[4] = {};
    for (int k = 0; k < (qx1 ? 2 : 4); ++k)
        if (!(out[k] = module_get_output_buffer(record, k + 1)))
            return;
    if (n <= 0)
        return;

    if (!qx1 && (getValueAsInt(s.variableInharmonicity) != 0) != (s.variableCopy != 0))
        s.dispersionFlag = 1;
    float T, R, Tn = 0.0f, Rn = 0.0f;
    recomputeTR(s.Z, T, R);
    if (s.fretState == kFretChange)
        recomputeTR(s.Zn, Tn, Rn);
    const int type = string_plectrum_type(s);
    const float outputScale = type == 3 ? 0.05f : 0.2f;
    const float fs = s.sampleRate;
    // Fret pitches whose half period would be shorter than the lines allow are held.
    const float highestFret = std::log2(fs / (2.0f * kShortestHalf * kPitchReference));
    const float zMute = limited(s.zMute);
    const float nutGain = -limited(s.nutAmplitude);
    const float pmGain = limited(s.pmAmplitude);
    const float bodyOn = finite_or(s.bodyOn.value, 1.0f);
    const float m = qx1 ? 0.0f : limit_or_low(in[7][0], -64.0f, 64.0f);

    for (int j = 0; j < n; ++j) {
        const float palm = in[0][j];
        const float touch = in[1][j];
        const float trigger = in[2][j];
        const float hammer = in[3][j];
        const float K = limit_or_low(in[4][j], -16.0f, highestFret);
        const float bend = limit_or_low(in[5][j], -4.0f, 4.0f);
        const float v = limit_or_low(in[6][j], -4.0f, 4.0f);
        const bool fretChange = std::fabs(K - s.lastFret) > kFretStep;

        if (!s.touching && touch < 0.1f)
            s.touchRequest = true;
        else if (s.touching && touch > 0.1f)
            s.touchRequest = true;

        if (hammer > 0.1f && !s.hammer.sounding)
            s.hammer.strike(s.eHamAmplitude * fast_exp2((v - 0.5f) * limited(s.hamAmplitudeMod)));

        bendStep(s, bend);
        palmStep(s, palm, m);

        // Loss, dispersion and plucking point follow their parameters at a pluck. A request that a
        // fret change in progress or a pending pluck holds back stays until a change serves it, so
        // that the junction always follows the filters in the loop.
        s.fretRequest = s.fretRequest || fretChange;
        if (!s.latch && static_cast<double>(trigger) > 0.1) {
            bool ran = false;
            if (s.lossFlag) {
                if (qx1)
                    lossFiltersQx1(s);
                else
                    lossFilters(s);
                s.positionFlag = 1;
                ran = true;
            }
            if (s.dispersionFlag) {
                dispersionFilters(s);
                if (!qx1)
                    s.variableCopy = getValueAsInt(s.variableInharmonicity) != 0;
                ran = true;
            }
            if (ran)
                s.fretRequest = true;
            if (s.positionFlag)
                pluckingPoints(s);
        }

        // The finger: fret and touch changes.
        bool junctionAsked = false;
        if (!s.pending && s.fretState != kFretChange && (s.fretRequest || s.touchRequest)) {
            const bool pressing = touch >= 0.1f;
            if (!s.fretRequest) {
                start_touch_change(s, pressing, zMute);
            } else {
                s.countdown = countdown_samples(fs, limited(s.switchingTime));
                s.k = s.kSwitch;
                if (s.touchRequest)
                    s.touching = !pressing;
                startFretChange(s, K, zMute);
                junctionAsked = true;
            }
        }

        // The pluck trigger and its delay.
        bool goOn = false;
        if (!s.latch) {
            if (static_cast<double>(trigger) > 0.1) {
                s.latch = true;
                if (s.fretState != kIdle)
                    s.k = s.kPluck;
                s.countdown = countdown_samples(fs, kPluckDelay);
                goOn = true;
            }
        } else if (trigger < 0.1f) {
            s.latch = false;
        }
        if (!goOn && s.pending)
            goOn = true;
        if (goOn) {
            if (s.fretState == kIdle)
                --s.countdown;
            s.pending = true;
            if (s.countdown < 1) {
                s.pending = false;
                s.released = false;
                s.x = -0.0001f;
                contactSettings(s, type, v);
            }
        }

        if (junctionAsked)
            newJunction(s, K);

        junction_progress(s, T, R, Tn, Rn);
        for (Polarisation& q : s.pol)
            q.advanceEnds();

        // Bridge.
        float incoming[2];
        float filtered[2];
        for (int p = 0; p < 2; ++p) {
            Polarisation& q = s.pol[p];
            float x;
            if (s.bend.on) {
                x = s.bend.read(q);
            } else {
                x = q.B[q.bRead];
            }
            if (!s.variableCopy)
                x = q.staticDispersion.run(x, 0.0f);
            if (qx1 ? p == 0 : (p == 1 || bodyOn > 0.5f))
                x = s.body2.run(s.body1.run(x, q.body1), q.body2);
            incoming[p] = x;
            filtered[p] = lossRun(s, q, x);
        }
        float newest[2];
        newest[0] = -(s.cosC * filtered[0] + s.sinC * filtered[1]);
        newest[1] = s.sinC * filtered[0] - s.cosC * filtered[1];
        s.pol[0].A[s.pol[0].aWrite] = newest[0];
        s.pol[1].A[s.pol[1].aWrite] = newest[1];

        if (s.palmOn)
            palmWrite(s, newest, pmGain);

        float o = ((incoming[0] - newest[0]) * s.g1.current + (incoming[1] - newest[1]) * s.g2.current) * 0.2f;
        if (type == 0)
            o = s.output.run(o, s.outputState) * 70.0f;
        else if (type != 3)
            o *= 4.0f;

        const float e = s.hammer.next();
        if (qx1)
            plectrumQx1(s, type, e);
        else
            plectrumBase(s, type, e);

        for (Polarisation& q : s.pol)
            junction_step(q, q.junction, q.interp[s.current], s.variableCopy ? &q.junctionDispersion[s.current] : nullptr,
                         T, R);
        if (s.fretState == kFretChange) {
            const int spare = 1 - s.current;
            for (Polarisation& q : s.pol)
                junction_step(q, q.spare, q.interp[spare], s.variableCopy ? &q.junctionDispersion[spare] : nullptr, Tn,
                             Rn);
        }

        for (Polarisation& q : s.pol)
            q.B[q.bWrite] = s.nut.run(q.A[q.aRead], q.nutState) * nutGain;

        if (qx1) {
            out[0][j] = o * s.wet.current;
            out[1][j] = o * s.dry.current;
        } else {
            out[0][j] = o;
            out[1][j] = 0.0f;
            out[2][j] = (newest[0] * s.g1.current + newest[1] * s.g2.current) * outputScale;
            out[3][j] = (incoming[0] * s.g1.current + incoming[1] * s.g2.current) * outputScale;
        }

        if (s.g1.isRamping()) {
            s.g1.advance();
            s.g2.advance();
        }
        if (qx1 && s.dry.isRamping()) {
            s.dry.advance();
            s.wet.advance();
        }
    }
}

// --- Parameter events, queries and text ---

// What an event for `id` recomputes once its value is set (all three kinds).
void recompute(module_record* record, GuitarString& s, int id)
{
    const bool qx1 = s.edition == kQx1;
    if (string_event_rows(record, s, id)) {
        if (qx1 && (id == kPmFrequencyOffsetId || id == kPmFrequencyId))
            palmFilterQx1(s);
        return;
    }
    switch (id) {
    case kDryWetBalanceId:
        if (qx1)
            dryWetTargets(s, false);
        break;
    case kBodyAttenuationDbId:
    case kBodyQId:
    case kBodySizeId: bodyFilters(s); break;
    case kBodyFilterAmp1Id:
    case kBodyFilterAmp2Id:
    case kBodyFilterQ1Id:
    case kBodyFilterQ2Id:
        if (!qx1)
            bodyFilters(s);
        break;
    default: break;
    }
}

bool hasMidiRow(int id)
{
    switch (id) {
    case kGammaOffsetId: case kInharmonicityOffsetId: case kModeCouplingOffsetId: case kVelocityModOffsetId:
    case kDelta0S1Id: case kGammaS1Id: case kInharmonicityS1Id: case kDelta0S2Id: case kGammaS2Id:
    case kInharmonicityS2Id: case kBalanceS1S2Id: case kDryWetBalanceId: case kSwitchingTimeId: case kMutingTimeId:
    case kZMuteId: case kPlectrumStiffnessOffsetId: case kPlectrumSoftHardOffsetId: case kPlectrumPositionOffsetId:
    case kPlectrumTypeId: case kPlectrumProtrusionId: case kPlectrumStiffnessId: case kPlectrumSpeedId:
    case kPlectrumDampingId: case kPlectrumDampingModId: case kPlectrumStiffnessModId: case kPlectrumPositionId:
    case kPlectrumSoftHardId: case kModeCouplingId: case kNutFrequencyOffsetId: case kNutAmplitudeId:
    case kNutFrequencyId: case kHamAmplitudeOffsetId: case kHamAmplitudeId: case kHamFrequencyId:
    case kHamAmplitudeModId: case kPmFrequencyOffsetId: case kPmAmplitudeId: case kPmFrequencyId:
    case kApplyAllOffsetsId: case kApplyVelocityModOffsetId: case kApplyPlectrumOffsetsId: case kApplyStringOffsetsId:
    case kApplyHamAmplitudeOffsetId: case kApplyNutFrequencyOffsetId: case kApplyPmFrequencyOffsetId:
    case kBodyAttenuationDbId: case kBodyQId: case kBodySizeId:
        return true;
    default: return false;
    }
}

bool inverted(int id)
{
    return id == kGammaOffsetId || id == kDelta0S1Id || id == kGammaS1Id || id == kDelta0S2Id || id == kGammaS2Id;
}

// Audio thread (events between blocks); real-time safe except the reset of id 110, which clears
// the lines (no allocation).
int guitar_string_set_parameter(module_record* record, parameter_event* event)
{
    if (!event)
        return 0;
    GuitarString& s = stateOf(record);
    const int id = event->parameter_id;
    float panel = 0.0f;
    if (parameter_event_midi(event, panel)) {
        if (id > kBodySizeId || !hasMidiRow(id))
            return 0;
        const std::int32_t v = platform::saturatingCast<std::int32_t>(panel);
        Parameter* p = settable_parameter(record, id);
        if (p && !string_midi_value(*p, id, v, inverted(id)))
            return 0;
        recompute(record, s, id);
        return 0;
    }
    if (event->kind != kParameterEventValue)
        return 0;
    if (!string_plain_value(record, id, event->value))
        return 0;
    recompute(record, s, id);
    return 0;
}

// Audio or control thread. Answers 0 for every id.
int guitar_string_get_parameter(module_record* record, int id, parameter_event* out)
{
    if (!out)
        return 0;
    float value = out->kind == kParameterEventMidiValue ? static_cast<float>(out->midi_value) : out->midi_float;
    if (hasMidiRow(id) && !(id >= kApplyAllOffsetsId && id <= kApplyPmFrequencyOffsetId)) {
        if (const Parameter* p = settable_parameter(record, id)) {
            const float m = p->getMidiFloat();
            value = inverted(id) ? 127.0f - m : id == kPlectrumTypeId ? m - 1.0f : m;
        }
    }
    out->kind = kParameterEventMidiFloat;
    out->parameter_id = id;
    out->module_id = static_cast<std::int32_t>(record->module_id);
    out->midi_float = static_cast<float>(module_midi_report(value));
    out->owns_text = 0;
    return 0;
}

// The stored text's 55 lines, in order. Control thread.
std::size_t textLines(GuitarString& s, TextLine* lines)
{
    Parameter* const body[] = {&s.bodyAttenuation, &s.bodyQ, &s.bodySize};
    return string_text_lines(s, body, 3, &s.dryWet, lines);
}

constexpr int kLoadReports[] = {
    kGammaOffsetId, kInharmonicityOffsetId, kModeCouplingOffsetId, kHamAmplitudeOffsetId, kNutFrequencyOffsetId,
    kPmFrequencyOffsetId, kPlectrumStiffnessOffsetId, kPlectrumSoftHardOffsetId, kPlectrumPositionOffsetId,
    kVelocityModOffsetId, kBodyAttenuationDbId, kBodyQId, kBodySizeId, kDelta0S1Id, kGammaS1Id, kInharmonicityS1Id,
    kDelta0S2Id, kGammaS2Id, kInharmonicityS2Id, kBalanceS1S2Id, kSwitchingTimeId, kMutingTimeId, kZMuteId,
    kPlectrumProtrusionId, kPlectrumStiffnessId, kPlectrumSpeedId, kPlectrumDampingId, kPlectrumSoftHardId,
    kPlectrumTypeId, kPlectrumPositionId, kModeCouplingId, kNutAmplitudeId, kNutFrequencyId, kPlectrumStiffnessModId,
    kPlectrumDampingModId, kHamAmplitudeId, kHamFrequencyId, kHamAmplitudeModId, kPmAmplitudeId, kPmFrequencyId,
    kDryWetBalanceId
};

using Record = StringRecord<GuitarString, kLoadReports>;

constexpr RecordCallbacks kCallbacks{.tick = Record::tick, .process = guitar_string_process,
    .apply_parameter_event = guitar_string_set_parameter, .write_parameters = Record::write,
    .read_parameters = Record::read, .get_parameter_event = guitar_string_get_parameter,
    .set_sample_rate = Record::setSampleRate, .reset = Record::reset};
// Both records carry the type name guitar_string.
constexpr RecordType kGuitarStringType{guitar_string::kTypeId, 8, 4, kCallbacks};
constexpr RecordType kQx1Type{guitar_string::kTypeId, 7, 2, kCallbacks};

constexpr StringEdition kAcousticEdition{.offsetReach = 32.0f, .wideOffsetReach = 32.0f,
    .gamma = {0.0001f, 0.05f, 0.004f}, .inharmonicity = {0.01f, 0.25f, 0.01f},
    .protrusion = {0.0005f, 0.01f, 0.001f}, .speed = {0.1f, 2.0f, 0.4f}, .damping = {0.02f, 8.0f, 0.1f},
    .dampingMod = {0.0f, 6.0f, 0.0f}, .position = 0.23f, .speedModulation = false, .palmModulation = true};
// qx1 has no modulation of the palm mute's cut-off.
constexpr StringEdition kQx1Edition = [] {
    StringEdition e = kAcousticEdition;
    e.palmModulation = false;
    return e;
}();

module_record* createEdition(const char* type, int edition, const char* line)
{
    StringInitLine init;
    if (!read_string_init_line(type, line, true, init))
        return nullptr;
    const bool qx1 = edition == kQx1;
    module_record* record = record_type_make<GuitarString>(qx1 ? kQx1Type : kGuitarStringType, init.name);
    if (!record)
        return nullptr;
    GuitarString& s = stateOf(record);
    s.edition = edition;
    s.sampleRate = init.sampleRate;

    init_direct(s.bodyAmp1, kBodyFilterAmp1Id, "__body_filter_amp_1", 0.84139514f);
    init_direct(s.bodyAmp2, kBodyFilterAmp2Id, "__body_filter_amp_2", 0.7498942f);
    init_direct(s.bodyQ1, kBodyFilterQ1Id, "__body_filter_Q_1", 24.2f);
    init_direct(s.bodyQ2, kBodyFilterQ2Id, "__body_filter_Q_2", 18.1f);
    init_direct(s.bodyOn, kBodyOnId, "body_on", 1.0f);
    parameters_init({
        {s.variableInharmonicity, kVariableInharmonicityOnId, 0.0f, 1.0f, 1.0f, "variable_inharmonicity_on", UnitNumber},
        {s.bodyAttenuation, kBodyAttenuationDbId, -2.0f, 0.0f, 0.0f, "body_attenuation_dB", UnitNumber},
        {s.bodyQ, kBodyQId, 3.0f, 34.0f, 10.0f, "body_Q", UnitNumber},
        {s.bodySize, kBodySizeId, 0.0f, 4.0f, 2.0f, "body_size", UnitNumber},
        {s.dryWet, kDryWetBalanceId, 1.1780972f, 0.7853982f, 0.7853982f, "dry_wet_balance", UnitNumber},
    });
    // The first edition lists the body filter's own peaks and the variable inharmonicity first, and
    // the palm mute's modulation before the dry/wet balance.
    Parameter* const lead[] = {&s.bodyAmp1, &s.bodyAmp2, &s.bodyQ1, &s.bodyQ2, &s.bodyOn, &s.variableInharmonicity,
                               &s.bodyAttenuation, &s.bodyQ, &s.bodySize};
    Parameter* const tail[] = {&s.dryWet};
    string_parameters(record, s, qx1 ? kQx1Edition : kAcousticEdition, init.semitones,
                      qx1 ? std::span(lead).last(3) : std::span(lead), tail);
    resetString(s);
    return record;
}

} // namespace

module_record* create_guitar_string(const char* line)
{
    return createEdition(guitar_string::kTypeId, kBase, line);
}

module_record* create_guitar_string_qx1(const char* line)
{
    return createEdition(guitar_string::kQx1TypeId, kQx1, line);
}

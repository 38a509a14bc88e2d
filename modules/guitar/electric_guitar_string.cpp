/*
 * Models a plucked electric guitar string as a pair of waveguide polarisations and writes the
 * waves leaving the bridge to outlet 1 and the waves arriving there to outlet 2. Creation reads
 * the init line, registers the parameters and calls resetString, which clears the delay lines and
 * designs every filter and junction from the sample rate and the open pitch. The process callback
 * reads eight inlets per sample. It starts fret changes that retune into the spare junction bank
 * and schedules plectrum contacts from the trigger, then runs the bridge loss and mixing, the palm
 * mute, the hammer and plectrum injection, both junctions, and the nut reflection. Changes marked
 * by lossFlag, dispersionFlag and positionFlag are applied only at the next trigger's rising edge.
 */
#include "modules/guitar/electric_guitar_string.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/guitar/string_controls.h"
#include "parameters/direct_parameter.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>

namespace {

using namespace guitar;
using namespace guitar_string;

// Every index into the A and B lines is wrapped with this mask.
constexpr std::int32_t kMask = kStringMask;
// A twelfth: semitones times this give octaves, the exponent used with exp2 and pow(2, …).
constexpr float kTwelfth = 0.083333336f;
// Half a semitone in octaves; a pitch further than this from pitchReference starts a fret change.
constexpr float kHalfSemitone = 0.041666668f;


// One transverse polarisation. It keeps two loss filters, fretted and open, each with its phase
// delay at the open fundamental; lossDelay copies whichever one openSet selects.
struct Polarisation : StringLines {
    OnePole fretted;
    OnePole open;
    float frettedDelay = 0.0f;
    float openDelay = 0.0f;
    float lossDelay = 0.0f;  // of the set in use
    float lossState = 0.0f;
    float dispersionDelay = 0.0f;
};

// The whole string. fOpen is the open-string frequency in Hz and H the current half period in
// samples. The three flags request redesigns at the next trigger. Z and Zn give the junction
// coefficients of the current and spare junction once per block. current indexes the junction bank
// in use, and 1 - current is the spare. y, K, S, R and P are the plectrum's displacement,
// stiffness, speed, damping and protrusion for the contact under way.
struct ElectricString : StringControls {
    float sampleRate = 0.0f;
    float fOpen = kPitchReference;
    float H = 84.0f;

    Polarisation pol[2];
    std::uint8_t lossFlag = 0, dispersionFlag = 0, positionFlag = 0, openSet = 0;
    OnePole nut, plectrum, palmFilter;
    float plectrumState = 0.0f;
    float palmWeights[3] = {1, 0, 0};
    HammerPulse hammer;
    float alpha = 0.0f, beta = 0.0f;
    float kSwitch = 0, kMute = 0, kPluck = 0;
    BendReader bend;

    float Z = 1.0f, Zt = 1.0f, Zn = 1.0f, Znt = 1.0f;
    float k = 0.0f;
    std::int32_t countdown = 0;
    int fretState = kIdle;
    int current = 0;
    float pitchReference = 0.0f;
    bool pitchChange = false, touchRequest = false, touching = true;
    bool latch = false, pending = false, idle = true;
    bool palmOn = false;
    std::int32_t warmUp = 0;
    float palmModulation = 0.0f;
    float y = 0.0f, K = 0.0f, S = 0.0f, R = 0.0f, P = 0.0f;
};

ElectricString& stateOf(module_record* record)
{
    return *module_state_as<ElectricString>(record);
}

// --- Designs ---

void selectLossSet(ElectricString& s)
{
    // Runs after each loss design and at each retune, because placeJunction and plectrumPoints
    // subtract the selected lossDelay.
    for (Polarisation& q : s.pol)
        q.lossDelay = s.openSet ? q.openDelay : q.frettedDelay;
}

// Designs each polarisation's loss filters, H(z) = b0 / (1 + a1 z^-1) with a1 = -1/(g+1) and b0 =
// g·e/(g+1). Its DC gain b0/(1+a1) is therefore exactly e = exp(-N·delta0/fs), the decay over N =
// floor(half period) samples. c is 1 when eGammaS1 is 1000 and grows quadratically away from it.
void lossFilters(ElectricString& s)
{
    const float fs = s.sampleRate;
    const float N = std::floor(half_period(fs, s.fOpen));
    const float c = (s.eGammaS1 - 1000.0f) * (s.eGammaS1 - 1000.0f) * 6.648199e-07f + 1.0f;
    const float w = 6.283186f * s.fOpen / fs;
    const float delta0[2] = {limited(s.delta0S1), limited(s.delta0S2)};
    const float gamma[2] = {s.eGammaS1, s.eGammaS2};
    for (int p = 0; p < 2; ++p) {
        Polarisation& q = s.pol[p];
        const float e = std::exp(-N * delta0[p] / fs);
        for (int set = 0; set < 2; ++set) {
            const float scale = set == 0 ? 0.012135922f : 0.018203883f;
            const float g = gamma[p] * dsp::kTwoPiF / fs * s.fOpen * scale * c;
            OnePole& f = set == 0 ? q.fretted : q.open;
            f.a1 = -1.0f / (g + 1.0f);
            f.b0 = g * e / (g + 1.0f);
            f.b1 = 0.0f;
            const float b[2] = {f.b0, 0.0f};
            const float a[2] = {1.0f, f.a1};
            (set == 0 ? q.frettedDelay : q.openDelay) = phase_delay(b, a, 1, w);
        }
    }
    selectLossSet(s);
}

// The dispersion of a bank for the half period H; answers its phase delay at the fundamental.
float designDispersion(Dispersion& d, float inharmonicity, float H)
{
    // The phase delay is taken at pi/H, the fundamental of a loop whose period is 2H samples; for
    // H = 84 that is about 0.0374 rad.
    design_dispersion(inharmonicity, H, 0.025f, d.b, d.a);
    d.clear();
    return phase_delay(d.b, d.a, 4, dsp::kPiF / H);
}

// Places a junction L samples from the bridge of a polarisation into `j` and the bank's weights.
void placeJunction(Polarisation& q, float L, Junction& j, Interpolator& in)
{
    // The integer part of L sets the pointers, with writeA n+1 samples behind A's write point and
    // writeB n samples past B's read point. The fraction sets the read offsets and the fifth-order
    // Lagrange weights.
    const float whole = std::floor(L);
    const std::int32_t n = to_index(whole);
    const FractionSplit split = split_fraction(L - whole);
    j.writeA = (q.aWrite - (n + 1)) & kMask;
    j.writeB = (q.bRead + n) & kMask;
    j.readA = (j.writeA + split.offsetA) & kMask;
    j.readB = (j.writeB + split.offsetB) & kMask;
    lagrange5(split.P, in.c);
}

void plectrumPoints(ElectricString& s)
{
    // The pluck distance is (open half period − half loss delay) × position in samples, held to
    // 3..kStringLine/2. For example, 84, 2 and 0.21 give 17.43 before conversion. During a fret
    // change the points follow the spare junction that is about to take over.
    const float Hopen = half_period(s.sampleRate, s.fOpen);
    for (Polarisation& q : s.pol) {
        std::int32_t n = to_index((Hopen - q.lossDelay / 2.0f) * s.ePosition);
        q.pluckDistance = n < 3 ? 3 : n > kStringLine / 2 ? kStringLine / 2 : n;
        place_pluck(q, s.fretState == kFretChange ? q.spare : q.junction);
    }
    s.positionFlag = 0;
}

void nutLowpass(ElectricString& s)
{
    // The cutoff scales with the open pitch and is capped at 0.4·fs. tan(π·fc/fs) is the bilinear
    // prewarp.
    const float fc = std::fmin(0.4f * s.sampleRate, s.fOpen * s.eNutFrequency);
    s.nut.bilinear(std::tan(3.14159f * fc / s.sampleRate));
}

void plectrumLowpass(ElectricString& s)
{
    // Clearing the state here also drops any tail of a previous force.
    const float fc = std::fmin(0.4f * s.sampleRate, s.eSoftHard);
    s.plectrum.bilinear(std::tan(3.14159f * fc / s.sampleRate));
    s.plectrumState = 0.0f;
}

void palmDesign(ElectricString& s, float m)
{
    // The cutoff, as a fraction of fs, is ePmFrequency·fOpen/fs raised by 2^(4·mod·m) and held to
    // 0.0001..0.45. D is the filter's phase delay at the fundamental, computed as the numerator
    // phase minus the denominator phase over w. Its integer part moves the palm write point, held
    // to -256..0 samples from aWrite, and the remainder D − n feeds the third-order Lagrange
    // weights. The history is seeded with the current A samples so the filter does not start from
    // zero.
    const float fs = s.sampleRate;
    const float fc =
        limit_or_low(s.ePmFrequency * s.fOpen / fs * fast_exp2(4.0f * limited(s.pmFrequencyMod) * m), 0.0001f, 0.45f);
    s.palmFilter.bilinear(std::tan(3.14159f * fc));
    const OnePole& p = s.palmFilter;
    const float w = 6.283186f * s.fOpen / fs;
    const float D = (std::atan2(-p.b1 * std::sin(w), p.b0 + p.b1 * std::cos(w)) -
                     std::atan2(-p.a1 * std::sin(w), 1.0f + p.a1 * std::cos(w))) /
                    w;
    const float n = std::floor(D - 0.5f);
    const std::int32_t offset = platform::saturatingCast<std::int32_t>(limit_or_low(n, -256.0f, 0.0f));
    lagrange3(D - n, s.palmWeights);
    for (Polarisation& q : s.pol) {
        q.palm = (q.aWrite + offset) & kMask;
        q.palmHist[0] = q.A[q.aWrite];
        q.palmHist[1] = q.A[(q.aWrite - 1) & kMask];
    }
}

void resetString(ElectricString& s)
{
    // The order matters here. lossFilters must precede plectrumPoints, which reads lossDelay, and
    // the sample rate must already be set. pitchReference is left 2 semitones below the open
    // pitch, so the first sample at the open pitch differs by 1/6 > 1/24 and starts a fret change
    // that places the junction with the delays subtracted.
    effective_all(s);
    for (Polarisation& q : s.pol) {
        std::memset(q.A, 0, sizeof q.A);
        std::memset(q.B, 0, sizeof q.B);
    }
    s.fOpen = static_cast<float>(kPitchReference * std::pow(2.0, static_cast<double>(string_semitones(s) * kTwelfth)));
    s.H = half_period(s.sampleRate, s.fOpen);
    const std::int32_t N = to_index(std::floor(s.H));
    const float inharm[2] = {s.eInharmS1, s.eInharmS2};
    for (int p = 0; p < 2; ++p) {
        Polarisation& q = s.pol[p];
        q.dispersionDelay = designDispersion(q.junctionDispersion[0], inharm[p], s.H);
        q.bRead = 0;
        q.aRead = 0;
        // Write pointers start N + 18 samples ahead of the read pointers, so the reads trail the
        // writes by more than the half period.
        q.aWrite = (N + 18) & kMask;
        q.bWrite = (N + 18) & kMask;
        placeJunction(q, s.H, q.junction, q.interp[0]);
    }
    s.current = 0;
    s.fretState = kIdle;
    s.pitchChange = false;
    s.openSet = 0;
    s.touchRequest = false;
    s.latch = false;
    s.hammer.sounding = false;
    s.bend.on = false;
    s.bend.delay = 0.0f;
    s.palmOn = false;
    s.palmModulation = 0.0f;
    s.pending = false;
    s.touching = true;
    s.idle = true;
    s.pitchReference = string_semitones(s) * kTwelfth - 0.16666667f;
    s.Z = s.Zt = limited(s.zMute);
    s.countdown = 0;
    for (Polarisation& q : s.pol)
        q.lossState = 0.0f;
    // alpha and beta convert a plectrum force into a displacement step and a velocity term; the
    // contact models below use them.
    s.alpha = -0.5f / (s.sampleRate * kZ0);
    s.beta = -0.5f / kZ0;
    smoothing_coefficients(s);
    s.k = s.kSwitch;
    lossFilters(s);
    s.lossFlag = 0;
    for (Polarisation& q : s.pol)
        for (Dispersion& d : q.junctionDispersion)
            d.clear();
    s.dispersionFlag = 0;
    plectrumPoints(s);
    nutLowpass(s);
    hammer_lowpass(s);
    for (Polarisation& q : s.pol) {
        q.nutState = 0.0f;
        q.palmState = 0.0f;
        for (Interpolator& in : q.interp)
            for (int i = 0; i < 5; ++i)
                in.histA[i] = in.histB[i] = 0.0f;
    }
    plectrumLowpass(s);
}

// --- Processing ---

void retune(ElectricString& s, float pitch)
{
    // A pitch at least half a semitone above the open pitch uses the fretted loss set; anything
    // lower uses the open set. A pitch more than a quarter semitone below open is raised to open;
    // for example, with open at 0 semitones, -0.03 octave becomes 0. The spare bank is placed at H
    // minus half of each of the dispersion and loss delays, so the whole loop keeps the period 2H.
    const float open = string_semitones(s);
    s.openSet = pitch >= (open + 0.5f) * kTwelfth ? 0 : 1;
    selectLossSet(s);
    if (pitch < (open - 0.25f) * kTwelfth)
        pitch = open * kTwelfth;
    const float f = kPitchReference * fast_exp2(pitch);
    s.H = half_period(s.sampleRate, f);
    const int spare = 1 - s.current;
    const float inharm[2] = {s.eInharmS1, s.eInharmS2};
    for (int p = 0; p < 2; ++p) {
        Polarisation& q = s.pol[p];
        q.dispersionDelay = designDispersion(q.junctionDispersion[spare], inharm[p], s.H);
        placeJunction(q, s.H - q.dispersionDelay / 2.0f - q.lossDelay / 2.0f, q.spare, q.interp[spare]);
        place_pluck(q, q.spare);
    }
}

// The type-3 contact force by Newton's method; 0 without convergence in 20 steps.
float newtonForce(const ElectricString& s, float d, float relative)
{
    // Solves G(F) = 0, where q = alpha·F + d is the penetration. Outside 0 < q < P the step sets F
    // to 0. The loop stops when |step| ≤ 0.01, and also on a non-finite step, because the
    // comparison then fails; F is then replaced by 0 if it is not finite.
    const float P = s.P;
    float F = 0.0f;
    for (int evaluation = 1; evaluation <= 21; ++evaluation) {
        if (evaluation == 21)
            return 0.0f;
        const float q = s.alpha * F + d;
        float step;
        if (q > 0.0f && q < P) {
            const float r = 1.0f - 2.0f * q / P;
            const float G = 4.0f * (s.K * q * (1.0f - 3.0f * q / P + 2.0f * q * q / (P * P)) +
                                    s.R * r * r * (relative + s.beta * F)) -
                            F;
            const float dG = 4.0f * ((s.R * (8.0f * q / (P * P) - 4.0f / P) +
                                      s.K * (6.0f * q * q / (P * P) - 6.0f * q / P + 1.0f)) *
                                         s.alpha +
                                     s.beta * s.R * r * r) -
                             1.0f;
            step = -G / dG;
        } else {
            step = -F;
        }
        F += step;
        if (!(std::fabs(step) > 0.01f))
            return dsp::finite_or(F, 0.0f);
    }
    return 0.0f;
}

// Audio thread; real-time safe.
void electric_guitar_string_process(module_record* record, int n)
{
    // Without all eight inputs and both outputs the block is skipped and the outputs are left
    // untouched.
    ElectricString& s = stateOf(record);
    const float* in[8];
    for (int k = 0; k < 8; ++k)
        if (!(in[k] = module_get_input_buffer(record, k + 1)))
            return;
    float* out1 = module_get_output_buffer(record, 1);
    float* out2 = module_get_output_buffer(record, 2);
    if (!out1 || !out2 || n <= 0)
        return;
    const float fs = s.sampleRate;
    float t, r, tn = 0.0f, rn = 0.0f;
    // The junction coefficients are fixed for the block; the spare ones are needed only while a
    // fret change runs.
    junction_coefficients(s.Z, t, r);
    if (s.fretState == kFretChange)
        junction_coefficients(s.Zn, tn, rn);
    const int type = string_plectrum_type(s);
    const float zMute = limited(s.zMute);
    const float nutAmplitude = limited(s.nutAmplitude);
    const float pmAmplitude = limited(s.pmAmplitude);
    // The highest pitch in octaves over kPitchReference whose frequency is fs / (2·kShortestHalf);
    // inlet 5 is held below it.
    const float highest = std::log2(fs / (2.0f * kShortestHalf * kPitchReference));
    Polarisation& p1 = s.pol[0];
    Polarisation& p2 = s.pol[1];

    for (int j = 0; j < n; ++j) {
        const float pitch = limit_or_low(in[4][j], -16.0f, highest);
        const float hold = in[1][j];
        const float trigger = in[2][j];
        const float velocity = limit_or_low(in[6][j], -4.0f, 4.0f);

        // A touch request is raised whenever hold crosses 0.1 against the current touching state.
        s.pitchChange = std::fabs(pitch - s.pitchReference) > kHalfSemitone;
        if ((!s.touching && hold < 0.1f) || (s.touching && hold > 0.1f))
            s.touchRequest = true;

        // A new hammer strike waits until the previous one stops sounding; its amplitude is scaled
        // by 2^((velocity − 0.5)·mod).
        if (in[3][j] > 0.1f && !s.hammer.sounding)
            s.hammer.strike(fast_exp2((velocity - 0.5f) * limited(s.hamAmplitudeMod)) * s.eHamAmplitude);

        const float bend = limit_or_low(in[5][j], -4.0f, 4.0f);
        if (bend == 0.0f) {
            s.bend.on = false;
        } else {
            // G = (2^-bend − 1)·2H samples, held to −H/2 .. kStringLine − 40 − 2H. A bend of 1
            // gives −H and is held to −H/2; a bend of −1 gives 2H.
            const float G =
                limit_or_low((fast_exp2(-bend) - 1.0f) * 2.0f * s.H, -0.5f * s.H, kStringLine - 40.0f - 2.0f * s.H);
            if (!s.bend.on)
                s.bend.start(p1, p2, G);
            else
                s.bend.update(p1, p2, G);
        }

        const float palmModulation = limit_or_low(in[7][j], -64.0f, 64.0f);
        // The palm mute is on while inlet 1 is below 0.1; NaN counts as off. The filter is
        // redesigned when the mute turns on or the modulation changes, and its state is cleared
        // only on turning on.
        if (!(in[0][j] < 0.1f)) {
            s.palmOn = false;
        } else if (!s.palmOn || palmModulation != s.palmModulation) {
            if (!s.palmOn)
                p1.palmState = p2.palmState = 0.0f;
            s.warmUp = 16;
            s.palmModulation = palmModulation;
            palmDesign(s, palmModulation);
            s.palmOn = true;
        }

        // Pending redesigns run only on a trigger's rising edge. A new loss design moves the pluck
        // points and forces a retune so that the new delays enter the junction placement.
        if (!s.latch && trigger > 0.1f) {
            if (s.lossFlag) {
                lossFilters(s);
                s.lossFlag = 0;
                s.positionFlag = 1;
                s.pitchChange = true;
            }
            if (s.dispersionFlag) {
                s.dispersionFlag = 0;
                s.pitchChange = true;
            }
            if (s.positionFlag)
                plectrumPoints(s);
        }

        bool retuneAsked = false;
        // No fret change starts while one is running or a pluck is pending. For a pitch change,
        // both impedances head to kRelease, and Znt becomes the muted or the pressed value
        // depending on touch. A change of touch alone goes to start_touch_change.
        if (!s.pending && s.fretState != kFretChange && (s.pitchChange || s.touchRequest)) {
            if (s.pitchChange) {
                s.countdown = countdown_samples(fs, limited(s.switchingTime));
                s.k = s.kSwitch;
                if (s.touchRequest)
                    s.touching = hold < 0.1f;
                s.Znt = s.touching ? zMute : kPress;
                s.touchRequest = false;
                s.pitchChange = false;
                s.fretState = kFretChange;
                s.Zt = kRelease;
                s.Zn = kRelease;
                s.pitchReference = pitch;
                retuneAsked = true;
            } else {
                start_touch_change(s, !(hold < 0.1f), zMute);
            }
        }

        // A rising trigger arms a 5 ms countdown, which uses kPluck while frets move. The
        // countdown falls only while fretState is kIdle, so a pluck waits for a fret change to
        // end. At zero the velocity-scaled contact values are set and y starts just below contact.
        bool countDown = false;
        if (!s.latch) {
            if (trigger > 0.1f) {
                if (s.fretState != kIdle)
                    s.k = s.kPluck;
                s.latch = true;
                s.countdown = countdown_samples(fs, 0.005f);
                countDown = true;
            }
        } else {
            s.latch = trigger >= 0.1f;
            countDown = s.pending;
        }
        if (!countDown && s.pending)
            countDown = true;
        if (countDown) {
            if (s.fretState == kIdle)
                --s.countdown;
            s.pending = true;
            if (s.countdown < 1) {
                const float vel = velocity - 0.5f;
                s.K = s.eStiffness * fast_exp2(s.eStiffnessMod * vel);
                s.P = limited(s.protrusion) * fast_exp2(s.eDampingMod * vel);
                s.S = limited(s.speed) * fast_exp2(s.eSpeedMod * vel);
                s.R = limited(s.damping) * fast_exp2(s.eStiffnessMod * vel);
                s.y = -0.0001f;
                s.idle = false;
                s.pending = false;
            }
        }

        if (retuneAsked)
            retune(s, pitch);

        junction_progress(s, t, r, tn, rn);
        for (Polarisation& q : s.pol)
            q.advanceEnds();

        // Bridge.
        float arriving[2];
        float leaving[2];
        float lossOut[2];
        // At the bridge each arriving wave passes its selected loss filter, and the pair is
        // rotated by cosC/sinC with a sign flip. With cosC = 1 and sinC = 0, each leaving wave is
        // the negated filtered arriving wave.
        for (int p = 0; p < 2; ++p) {
            Polarisation& q = s.pol[p];
            const float x = s.bend.on ? s.bend.read(q) : q.B[q.bRead];
            arriving[p] = x;
            lossOut[p] = (s.openSet ? q.open : q.fretted).run(x, q.lossState);
        }
        leaving[0] = -(s.cosC * lossOut[0] + s.sinC * lossOut[1]);
        leaving[1] = s.sinC * lossOut[0] - s.cosC * lossOut[1];
        p1.A[p1.aWrite] = leaving[0];
        p2.A[p2.aWrite] = leaving[1];

        // The palm filter works on the leaving wave through a fractionally delayed read and writes
        // the scaled result at the palm point. The first 16 samples after each redesign are not
        // written.
        if (s.palmOn) {
            float written[2];
            for (int p = 0; p < 2; ++p) {
                Polarisation& q = s.pol[p];
                q.palm = (q.palm + 1) & kMask;
                push(q.palmHist, 3, leaving[p]);
                const float w = s.palmWeights[0] * q.palmHist[0] + s.palmWeights[1] * q.palmHist[1] +
                                s.palmWeights[2] * q.palmHist[2] - s.palmFilter.a1 * q.palmState;
                written[p] = (s.palmFilter.b0 * w + s.palmFilter.b1 * q.palmState) * pmAmplitude;
                q.palmState = w;
            }
            if (s.warmUp > 0) {
                --s.warmUp;
            } else {
                p1.A[p1.palm] = written[0];
                p2.A[p2.palm] = written[1];
            }
        }

        const float hm = s.hammer.next();

        const float a = p1.A[p1.pluckA];
        const float b = p1.B[p1.pluckB];
        float injection;
        // Idle: the plectrum filter rings down with no input. Type 0 injects a single 2.5 impulse.
        // Type 1 is a linear contact, cut to 0 when alpha·F + d falls outside 0..P. Type 2 is
        // piecewise, breaking at P/2. Other types use Newton's method. Displacement beyond 0.1
        // releases the plectrum.
        if (s.idle) {
            injection = 2.5f * s.plectrum.run(0.0f, s.plectrumState);
        } else if (type == 0) {
            injection = 2.5f;
            s.idle = true;
        } else {
            const float vs = a + b;
            const float d = s.y + s.S / fs - vs / fs;
            const float denominator = 1.0f - (s.alpha * s.K + s.beta * s.R);
            float F = 0.0f;
            if (type == 1) {
                F = (s.R * (s.S - vs) + s.K * d) / denominator;
                const float reach = s.alpha * F + d;
                if (!(reach >= 0.0f && reach <= s.P))
                    F = 0.0f;
            } else if (type == 2) {
                if (s.y > 0.0f && s.y <= s.P / 2.0f)
                    F = (s.R * (s.S - vs) + s.K * d) / denominator;
                else if (s.y > s.P / 2.0f && s.y < s.P)
                    F = (s.R * (s.S - vs) + s.K * (d - s.P)) / denominator;
            } else if (s.y > 0.0f && s.y < s.P) {
                F = newtonForce(s, d, s.S - vs);
            }
            F = bounded_plectrum_force(F);
            const float filtered = s.plectrum.run(F, s.plectrumState);
            s.y = d - filtered / (2.0f * kZ0 * fs);
            if (s.y > 0.1f)
                s.idle = true;
            injection = 2.5f * filtered;
        }
        p1.A[p1.pluckA] = a + hm + injection;
        p1.B[p1.pluckB] = b + hm + injection;
        // Polarisation 2 takes the plectrum but not the hammer; kSmallest keeps its lines from
        // settling at exact zero.
        p2.A[p2.pluckA] += kSmallest + injection;
        p2.B[p2.pluckB] += kSmallest + injection;

        // Both junction banks run during a fret change, so the spare is fully primed when it takes
        // over.
        for (Polarisation& q : s.pol)
            junction_step(q, q.junction, q.interp[s.current], &q.junctionDispersion[s.current], t, r);
        if (s.fretState == kFretChange) {
            const int spare = 1 - s.current;
            for (Polarisation& q : s.pol)
                junction_step(q, q.spare, q.interp[spare], &q.junctionDispersion[spare], tn, rn);
        }

        // The nut reflects the wave negated, lowpassed and scaled by nutAmplitude; the tiny offset
        // added to the filter input keeps the filter state from reaching denormal values.
        for (Polarisation& q : s.pol)
            q.B[q.bWrite] = -nutAmplitude * s.nut.run(q.A[q.aRead] + dsp::kAntiDenormalF, q.nutState);

        // g1 and g2 weight the polarisations and advance together, stepping only while g1 ramps.
        out1[j] = s.g1.current * leaving[0] + s.g2.current * leaving[1];
        out2[j] = s.g1.current * arriving[0] + s.g2.current * arriving[1];
        if (s.g1.isRamping()) {
            s.g1.advance();
            s.g2.advance();
        }
    }
}

// --- Events, queries and text ---

void dependents(module_record* record, ElectricString& s, int id)
{
    string_event_rows(record, s, id);
}

// Audio thread (events between blocks); real-time safe except the reset of id 110.
int electric_guitar_string_set_parameter(module_record* record, parameter_event* event)
{
    // In the MIDI path, ids above kApplyPmFrequencyOffsetId are ignored, and ids from
    // kApplyAllOffsetsId up act without setting a parameter. Plain values reach dependents only
    // for ids up to kSemitoneOffsetId.
    if (!event)
        return 0;
    ElectricString& s = stateOf(record);
    const int id = event->parameter_id;
    float panel = 0.0f;
    if (parameter_event_midi(event, panel)) {
        if (id > kApplyPmFrequencyOffsetId)
            return 0;
        if (id >= kApplyAllOffsetsId) {
            dependents(record, s, id);
            return 0;
        }
        Parameter* p = settable_parameter(record, id);
        if (!p || !string_midi_value(*p, id, platform::saturatingCast<std::int32_t>(panel), false))
            return 0;
        dependents(record, s, id);
        return 0;
    }
    if (event->kind != kParameterEventValue)
        return 0;
    if (!string_plain_value(record, id, event->value) || id > kSemitoneOffsetId)
        return 0;
    dependents(record, s, id);
    return 0;
}

// Audio or control thread. Answers 0 for every id.
int electric_guitar_string_get_parameter(module_record* record, int id, parameter_event* out)
{
    // The semitone offset is answered as a plain value. Every other id is answered as a MIDI float
    // held to 0..127, with the plectrum type one lower; an unknown id echoes the requested value,
    // held to the same range.
    if (!out)
        return 0;
    ElectricString& s = stateOf(record);
    out->parameter_id = id;
    out->module_id = static_cast<std::int32_t>(record->module_id);
    out->owns_text = 0;
    if (id == kSemitoneOffsetId) {
        out->kind = kParameterEventValue;
        out->value = s.semitoneOffset.value;
        return 0;
    }
    float value = out->kind == kParameterEventMidiValue ? static_cast<float>(out->midi_value) : out->midi_float;
    if (const Parameter* p = settable_parameter(record, id))
        value = id == kPlectrumTypeId ? p->getMidiFloat() - 1.0f : p->getMidiFloat();
    out->kind = kParameterEventMidiFloat;
    out->midi_float = limit_or_low(value, 0.0f, 127.0f);
    return 0;
}

// The stored text's 54 lines, in order. Control thread.
std::size_t textLines(ElectricString& s, TextLine* lines)
{
    return string_text_lines(s, nullptr, 0, &s.pmFrequencyMod, lines);
}

// The ids handed to StringRecord as this string's load report list.
constexpr int kLoadReports[] = {
    kGammaOffsetId, kInharmonicityOffsetId, kModeCouplingOffsetId, kHamAmplitudeOffsetId, kNutFrequencyOffsetId,
    kPmFrequencyOffsetId, kPlectrumStiffnessOffsetId, kPlectrumSoftHardOffsetId, kPlectrumPositionOffsetId,
    kVelocityModOffsetId, kDelta0S1Id, kGammaS1Id, kInharmonicityS1Id, kDelta0S2Id, kGammaS2Id, kInharmonicityS2Id,
    kBalanceS1S2Id, kSwitchingTimeId, kMutingTimeId, kZMuteId, kPlectrumProtrusionId, kPlectrumStiffnessId,
    kPlectrumSpeedId, kPlectrumDampingId, kPlectrumSoftHardId, kPlectrumTypeId, kPlectrumPositionId, kModeCouplingId,
    kNutAmplitudeId, kNutFrequencyId, kPlectrumStiffnessModId, kPlectrumDampingModId, kPlectrumSpeedModId,
    kHamAmplitudeId, kHamFrequencyId, kHamAmplitudeModId, kPmAmplitudeId, kPmFrequencyId, kPmFrequencyModId
};

using Record = StringRecord<ElectricString, kLoadReports>;

// Eight inlets and two outlets. Saving, loading, reset and the sample rate go through the shared
// StringRecord.
constexpr RecordType kElectricStringType{electric_guitar_string::kTypeId, 8, 2,
    {.tick = Record::tick, .process = electric_guitar_string_process,
     .apply_parameter_event = electric_guitar_string_set_parameter, .write_parameters = Record::write,
     .read_parameters = Record::read, .get_parameter_event = electric_guitar_string_get_parameter,
     .set_sample_rate = Record::setSampleRate, .reset = Record::reset}};

// The electric string's ranges: wider offsets, its loss in other units, a shorter, slower plectrum.
constexpr StringEdition kElectricEdition{.offsetReach = 42.0f, .wideOffsetReach = 80.0f,
    .gamma = {1000.0f, 20000.0f, 10000.0f}, .inharmonicity = {0.02f, 0.15f, 0.02f},
    .protrusion = {0.0002f, 0.001f, 0.0005f}, .speed = {0.01f, 0.3f, 0.08f}, .damping = {0.006f, 0.6f, 0.1f},
    .dampingMod = {-6.0f, 6.0f, 0.0f}, .position = 0.21f, .speedModulation = true, .palmModulation = true};

} // namespace

// Answers null when the init line cannot be read or the record cannot be made. The sample rate is
// stored before resetString, which designs every filter from it.
module_record* create_electric_guitar_string(const char* line)
{
    StringInitLine init;
    if (!read_string_init_line(kElectricStringType.typeId, line, true, init))
        return nullptr;
    module_record* record = record_type_make<ElectricString>(kElectricStringType, init.name);
    if (!record)
        return nullptr;
    ElectricString& s = stateOf(record);
    s.sampleRate = init.sampleRate;
    string_parameters(record, s, kElectricEdition, init.semitones, {}, {});
    resetString(s);
    return record;
}

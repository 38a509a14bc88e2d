/*
 * Models one plucked, struck or bowed string as two circular rails of travelling velocity waves:
 * each sample `string_machine_process` advances every tap together, reads the nut end through a
 * five-point fractional read, passes it through a dispersion all-pass and a one-pole low-pass, and
 * writes it back at the bridge scaled by the decay gain `g`. An exciter, a damper and a fretting
 * finger at the nut act on the rails as contacts whose forces come from Newton iterations. A
 * rising gate calls `noteOn`, which places the taps, sets the filters and the decay target, and
 * refills the rails when the damper or its contacts changed. Events, stored text and the reset all
 * work on the one `Machine` state; `stringReset` must follow any load so that the rails and the
 * all-pass start from rest.
 */
#include "modules/guitar/string_machine.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/modulatable_parameter.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/guitar/string_common.h"
#include "platform/text.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace {

using namespace guitar;
using namespace string_machine;

// A power of two, so every index wraps with `& kRailMask`; the loop of at most 2000 samples, the
// four samples of interpolation history and the fractional part of at most 4000 samples over both
// rails fit.
constexpr std::int32_t kRail = 2048;
constexpr std::int32_t kRailMask = kRail - 1;
constexpr double kGravity = 9.81;
// The largest decay gain of the loop: the float just below 1, so that a string always falls silent.
constexpr float kHighestDecayGain = 0.99999994f;

using ModExp = ModulatableParameter<Exponential>;
using ModLin = ModulatableParameter<Linear>;

// The internal exciter types; the stored and MIDI codes number them differently and go through
// `typeOfCode` and `codeOfType`.
enum Excitation : int { kNone = 0, kPlectrum = 1, kHammer = 2, kHeldHammer = 3, kBow = 4 };
// Derived each sample from the gate and the previous sample's gate: kNoteOn on a rise, kHeld while
// it stays on, kNoteOff on a fall and kIdleNote while it stays off.
enum NoteState : int { kHeld = 0, kIdleNote = 1, kNoteOn = 2, kNoteOff = 3 };

// Stored excitation codes against types, and the older key's table.
int typeOfCode(int code)
{
    // Any code outside 0 to 3 gives kNone, under which the velocity input is added straight to the
    // rails.
    switch (code) {
    case 0: return kBow;
    case 1: return kHammer;
    case 2: return kHeldHammer;
    case 3: return kPlectrum;
    default: return kNone;
    }
}
// The table of the older "excitator_type" key: codes 2 and 3 are swapped against `typeOfCode`.
int typeOfOlderCode(int code)
{
    switch (code) {
    case 0: return kBow;
    case 1: return kHammer;
    case 2: return kPlectrum;
    case 3: return kHeldHammer;
    default: return kNone;
    }
}
// The inverse of `typeOfCode`; kNone answers 4, which `typeOfCode` maps back to kNone, so a
// written type reads back as itself.
int codeOfType(int type)
{
    switch (type) {
    case kBow: return 0;
    case kHammer: return 1;
    case kHeldHammer: return 2;
    case kPlectrum: return 3;
    default: return 4;
    }
}

// Inversion switches by message id, and on/off switches by message id.
constexpr int kInversionIds[] = {kStringDecayKbdInvId,       kStringCutoffKbdInvId,      kDamperMassKbdInvId,
                                 kDamperStiffnessKbdInvId,   kDamperVelocityKbdInvId,    kFingerMassKbdInvId,
                                 kFingerMassVelInvId,        kExcitatorPositionKbdInvId, kExcitatorPositionVelInvId,
                                 kDamperPositionKbdInvId,    kDamperPositionVelInvId,    kFxKbdInvId,
                                 kFxVelInvId,                kSxKbdInvId,                kSxVelInvId,
                                 kVxKbdInvId,                kVxVelInvId};
constexpr int kSwitchIds[] = {kExcitatorOnId, kDamperOnId, kDamperGatedId, kTerminationOnId,
                              kExcitatorPositionAbsId, kDamperPositionAbsId, kPickupOnId};

// The whole state of one record; the rails are arrays inside it, so the audio path needs no
// allocation.
struct Machine {
    // Set from the init line in `create_string_machine`; `string_machine_set_sample_rate` ignores
    // rates at or below 0.
    double sampleRate = 0.0;

    ModExp decayUp;
    ExponentialZero decayFactor, decayKbd, fxKbd, fxVel, sxKbd, sxVel, vxKbd, vxVel;
    Exponential hammerMass, hammerStiffness, hammerVelocity, hammerUnused, hammerDamping;
    Exponential plectrumVelocity, plectrumProtrusion, plectrumStiffness, plectrumDamping;
    Exponential bowForce, bowVc, bowVelocity;
    Exponential fingerMass;
    ExponentialZero fingerMassKbd, fingerMassVel;
    Exponential fingerStiffness, fingerOffset, anvilStiffness, anvilOffset;
    Exponential damperMass;
    ExponentialZero damperMassKbd;
    Exponential damperStiffness;
    ExponentialZero damperStiffnessKbd;
    Exponential damperVelocity;
    ExponentialZero damperVelocityKbd;
    Exponential damperUnused, damperDamping, damperPosition;
    ExponentialZero damperPositionKbd, damperPositionVel;
    ModExp excitatorPosition;
    ExponentialZero excitatorPositionKbd, excitatorPositionVel;
    ModExp pickupPosition;
    ModExp cutoff;
    ExponentialZero cutoffKbd;
    ModLin inharmonicity;

    // Indexed directly by message id and holding +1 or -1, which multiplies a key or velocity
    // exponent; `string_machine_set_parameter` drops MIDI ids above kVxVelInvId before it indexes
    // this.
    double inversion[kVxVelInvId + 1] = {};  // by message id; +1 or -1
    std::uint8_t switches[kPickupOnId + 1] = {};  // by message id
    int type = kHammer;
    // Raised by damper and finger events and by `stringReset`; while it is set, the next `noteOn`
    // refills the rails instead of letting the string ring on.
    std::uint8_t contactChanged = 1;

    // What a record answers for the ids the machine leaves to it.
    module_apply_event_fn defaultSet = module_default_set_parameter;
    module_get_event_fn defaultGet = module_default_get_parameter;

    // The string.
    double railA[kRail] = {};
    double railB[kRail] = {};
    // S is the bridge write index; nutTap trails it by N, the whole samples from bridge to nut; Y
    // is where the fractional read starts, m samples behind nutTap.
    std::int32_t S = 178, nutTap = 0, Y = 0, N = 178;
    // Exciter, damper and pickup indices on rail A and rail B; `noteOn` places each pair at the
    // same point of the string, and `string_machine_process` advances them with S.
    std::int32_t exA = 152, exB = 26, dmA = 0, dmB = 0, puA = 0, puB = 0;
    std::int32_t exciterDistance = 26;
    // The five read coefficients; {1, 0, 0, 0, 0} reads railB[Y] alone, as `stringReset` sets it.
    double c[5] = {1, 0, 0, 0, 0};
    // The loop filters' delay plus 2.5 samples, taken out of the half lengths so that the whole
    // loop matches the pitch.
    double F = 0.0;
    double b0 = 0.0, a1 = 0.0, U = 0.0;
    double a = 0.0, x1 = 0.0, y1 = 0.0;
    // The loop's decay gain and its linear ramp: `rampTo` sets target, increment and steps, and
    // each held or idle sample applies one increment.
    float g = 0.0f, target = 0.0f, increment = 0.0f;
    std::int32_t steps = 0;
    bool note = false;
    bool terminationActive = false, damperActive = false;
    // The note's key and velocity factors, set at each note on: fx scales the plectrum's
    // protrusion, the hammer's mass and the bow's force; sx the stiffnesses and the bow's vc; vx
    // the velocities.
    double fx = 1.0, sx = 1.0, vx = 1.0;
    // V is the sample rate again, restored by `stringReset` and set in `create_string_machine`; R
    // stays 1 in the shown code.
    double V = 0.0, R = 1.0;
    // Memories of the output high-pass (hs1 its last input, hw1 its last output) and its two
    // coefficients, set in `create_string_machine`.
    double hs1 = 0.0, hw1 = 0.0, k5 = 0.0, k6 = 0.0;

    // Exciter products.
    double Kp = 0, vp = 0, Pmax = 0, Kh = 0, Mh = 0, vb = 0, vc = 0;
    double Ch = 0, Cp = 0, Dh = 0, Eh = 0, Dp = 0, Ep = 0;
    // Contacts.
    double P = 0, Q = 0, E = 0;
    // The hammer and its felt start 0.001 below the string, out of contact.
    double Xh = -0.001, Vh = 0, Yh = -0.001, Qh = 0;
    double Fb = 0;
    double bowVs = 0;  // string velocity at the bow at the last sample
    double bowTrim = 0;  // samples added to the loop under the bow (bowLoopTrim)
    double Xd = 0, Vd = 0, Yd = 0, Qd = 0, Kd = 0, Md = 0, Dd = 0, Cd = 0;
    double T1 = 0, T2 = 0, T3 = 0, Kf = 0, Mf = 0, Ka = 0, C11 = 0, C12 = 0, C21 = 0, C22 = 0, gs = 0;
};

// The record's state as a Machine; every callback goes through this.
Machine& stateOf(module_record* record)
{
    return *module_state_as<Machine>(record);
}

// A parameter's value held to its own range.
template <typename P>
double value(const P& p)
{
    return limited(p);
}
// The _kbd and _vel scalings: their defaults lie below their range and hold until set, so they
// are read unlimited, only kept finite.
double scaling(const ExponentialZero& p)
{
    return limit_or_low(p.value(), -16.0f, 16.0f);
}
double modulation(const ModulatableParameterInterface& p)
{
    // The modulator's offset, held to ±16 and used as a power of 2.
    return limit_or_low(modulator_offset(p), -16.0f, 16.0f);
}
double inv(const Machine& s, int id)
{
    return s.inversion[id];
}

double halfLength(const Machine& s, double p)
{
    // The half loop length in samples for a pitch p that counts in octaves: each +1 halves it. At
    // 44.1 kHz, p = 0 gives 44100 / 523.24 ≈ 84.3 samples and p = 1 about 42.1.
    const float product = fast_exp2(static_cast<float>(p)) * 523.24f;
    return s.sampleRate / static_cast<double>(product);
}

double dispersionOf(double x)
{
    // Maps inharmonicity x to the all-pass coefficient -x/(x + 2), which lies in (-1, 0]: the
    // default 0.02 gives about -0.0099, large x approaches -1, and a negative x gives 0.
    return x >= 0.0 ? -x / (x + 2.0) : 0.0;
}

// An exciter property scaled by its key and velocity factor, held within the property's own range:
// the factors reach 2^±25 at their extremes, which would make a hammer of tonnes striking at
// hundreds of kilometres a second, a string the loop cannot hold.
double scaled(const Exponential& p, double factor)
{
    const double v = value(p) * factor;
    // A factor that puts the product below `lowest` or above `highest` is held at that end.
    return v < p.lowest ? p.lowest : v > p.highest ? p.highest : v;
}

// The largest travelling velocity a contact leaves on a rail. The loop itself only loses (its decay
// gain stays below 1, the all-pass and low-pass pass at most unit gain), so bounding what the
// exciter, the damper and the finger write bounds the whole string: the output is twice the
// high-passed bridge signal or sum of two pickup taps, at most 2·4 in size, and a swing from one
// extreme to the other passes the high-pass whole, so it stays within 2·2·4·1.9 = 15.2 (+23.6
// dBFS). A hammer struck at its default speed leaves about 0.02 (40 dB below).
constexpr double kRailBound = 1.9;

// The samples a bowed string's loop is longer than the tuning of its fundamental: the loop's
// tuning counts the phase delay of its filters (the dispersion all-pass with coefficient `ap`,
// then the low-pass b0·(1 + z⁻¹)/(1 + a1·z⁻¹)) at the note, w radians a sample. The bow lets go
// as the rounded corner of the returning wave passes the middle of its rise, and that middle
// passes the filters sooner than their phase delay at the note: the corner's midpoint delay is
// where their step response, read between samples as the bow reads the string, crosses one half,
// counted from half a sample before the step (the step's own midpoint). The difference, added
// to the loop, puts the bowed period on the note (about 6 microseconds at 44.1 kHz and 10 at
// 96 kHz with the default cutoff of 5 kHz, three times that at 2.5 kHz). 0 where no crossing is
// found within 256 samples or the filters give no finite delay. Control or audio thread.
double bowLoopTrim(double b0, double a1, double ap, double w)
{
    // z⁻¹ at the note's frequency, w radians a sample.
    const std::complex<double> z1 = std::polar(1.0, -w);
    // The loop filters' response at the note: the all-pass with coefficient ap times the low-pass
    // b0·(1 + z⁻¹)/(1 + a1·z⁻¹).
    const std::complex<double> response = (ap + z1) / (1.0 + ap * z1) * b0 * (1.0 + z1) / (1.0 + a1 * z1);
    const double phaseDelay = -std::arg(response) / w;
    double x1 = 0.0, y1 = 0.0, u = 0.0, previous = 0.0;
    for (int n = 0; n < 256; ++n) {
        // The input is a unit step starting at n = 0, so x is 1 each sample and its previous value
        // x1 is 0 only at n = 0.
        const double y = ap + x1 - ap * y1;  // the all-pass of a unit step
        x1 = 1.0;
        // The same low-pass as the loop in `string_machine_process`, with u as its previous
        // output.
        u = (y + y1) * b0 - a1 * u;
        y1 = y;
        if (u >= 0.5) {
            // Interpolates linearly between the last sample below one half and this one; a first
            // sample already at one half crosses at 0.
            const double crossing = n == 0 ? 0.0 : (n - 1) + (0.5 - previous) / (u - previous);
            // The step's own midpoint lies half a sample before n = 0, hence the added 0.5.
            const double trim = phaseDelay - (crossing + 0.5);
            return std::isfinite(trim) ? trim : 0.0;
        }
        previous = u;
    }
    return 0.0;
}

double bounded(double v)
{
    // Holds a rail value within ±kRailBound and turns a non-finite one into 0.
    return std::isfinite(v) ? (v > kRailBound ? kRailBound : v < -kRailBound ? -kRailBound : v) : 0.0;
}

// Recomputes the exciter's quantities from the current parameters and the note's factors fx, sx
// and vx; `string_machine_process` calls it at each block's start and again at each note on. Dh
// and Eh always sum with 80·Dh to 1 (hd·V·Dh + 80·Dh = 1), so the felt update in `exciterStep` is
// a weighted mean.
void products(Machine& s)
{
    s.Kp = scaled(s.plectrumStiffness, s.sx);
    s.vp = scaled(s.plectrumVelocity, s.vx);
    s.Pmax = scaled(s.plectrumProtrusion, s.fx);
    s.Kh = scaled(s.hammerStiffness, s.sx);
    s.Mh = scaled(s.hammerMass, s.fx);
    s.vc = scaled(s.bowVc, s.sx);
    const double hd = value(s.hammerDamping);
    s.Dh = 1.0 / (hd * s.V + 80.0);
    s.Eh = hd * s.V * s.Dh;
    const double pd = value(s.plectrumDamping);
    s.Dp = 1.0 / (pd * s.V + 80.0);
    s.Ep = pd * s.V * s.Dp;
}

double hT(const Machine& s)
{
    // The string's share of a contact's compliance: the displacement each unit of contact force
    // adds to Q, Qh or Qd in one sample.
    return 0.5 / (s.R * s.V);
}

void noteOnCompliances(Machine& s)
{
    // Negative compliances, so u = cc·F + c in `contact` shrinks as the force grows; the hammer's
    // adds its mass term, the plectrum's has none.
    s.Ch = -(hT(s) + 1.0 / (s.V * s.V * s.Mh) + s.Dh);
    s.Cp = -(hT(s) + s.Dp);
}

void damperCompliance(Machine& s)
{
    // Like the hammer's compliance, with the damper's felt damping and mass; it needs Dd and Md
    // set first.
    s.Cd = -(hT(s) + 1.0 / (s.V * s.Dd + 80.0) + 1.0 / (s.V * s.V * s.Md));
}

void fingerSetup(Machine& s, double key, double vel)
{
    // Both stiffnesses double for each octave of key; the finger's mass follows its own key and
    // velocity scalings and is held at most 100. The C terms couple the finger's force and the
    // anvil's in `nutStep`.
    s.Kf = value(s.fingerStiffness) * fast_exp2(static_cast<float>(key));
    s.Mf = std::fmin(value(s.fingerMass) *
                         fast_exp2(static_cast<float>(key * scaling(s.fingerMassKbd) * inv(s, kFingerMassKbdInvId) +
                                                      vel * scaling(s.fingerMassVel) * inv(s, kFingerMassVelInvId))),
                     100.0);
    s.Ka = value(s.anvilStiffness) * fast_exp2(static_cast<float>(key));
    const double RV = s.R * s.V;
    s.C11 = (-1.0 - s.R / (s.V * s.Mf)) / RV;
    s.C12 = s.C21 = 1.0 / RV;
    s.C22 = -1.0 / RV;
}

// F = K u(F)^2 with u(F) = cc F + c, from F0; no contact while u <= 0.
double contact(double K, double cc, double c, double F)
{
    // Newton's method on K·u² - F = 0 from the initial force, at most 101 steps; where u ≤ 0 the
    // force drops to 0 at once, so a separated contact answers 0.
    for (int i = 0; i < 101; ++i) {
        const double u = cc * F + c;
        double step;
        if (u > 0.0) {
            step = (K * u * u - F) / (2.0 * K * cc * u - 1.0);
            F -= step;
        } else {
            step = F;
            F = 0.0;
        }
        // The negated test also stops on a NaN step, which `finite_or` then turns into 0.
        if (!(std::fabs(step) > 0.01))
            break;
    }
    return dsp::finite_or(F, 0.0);
}

void fractionalRead(Machine& s, double D)
{
    // Splits the delay D into whole samples m, which move the read start Y back from nutTap, and
    // the fraction d in [0, 1).
    const double m = std::floor(D);
    const double d = D - m;
    s.Y = (s.nutTap - platform::saturatingCast<std::int32_t>(m)) & kRailMask;
    // Lagrange weights for taps Y to Y-4 at nodes -1.5, -0.5, 0.5, 1.5 and 2.5: each weight is 0
    // at the other four nodes. For d = 0.5 they are {0, 0, 1, 0, 0}, reading railB[Y-2] alone.
    s.c[0] = (d - 1.5) * (d - 2.5) * (d + 0.5) * (d - 0.5) / 24.0;
    s.c[1] = -(d + 1.5) * (d - 2.5) * (d - 1.5) * (d - 0.5) / 6.0;
    s.c[2] = (d - 1.5) * (d - 2.5) * (d + 1.5) * (d + 0.5) / 4.0;
    s.c[3] = -(d - 2.5) * (d + 0.5) * (d - 0.5) * (d + 1.5) / 6.0;
    s.c[4] = (d - 1.5) * (d - 0.5) * (d + 1.5) * (d + 0.5) / 24.0;
}

// The decay gain target for a key term. A factor of 1 gives the held note's gain g; a release
// factor stretches the decay time by the factor (the gain becomes g^(1/factor), which is below 1
// for every factor, where g·factor would reach 1 and stop the string from ever falling silent); a
// factor of 0 silences the string at once. Below 1 always, so the loop dies away.
float decayTarget(const Machine& s, double keyTerm, double factor)
{
    // The per-pass gain exponent: -0.015 divided by decay_up, its modulation as 2^mod, and
    // 2^(key·(kbd·inversion + 1)). With decay_up 1, no modulation and key 0 it is -0.015, a gain
    // of 10^-0.015 ≈ 0.966; a release factor of 2 halves the exponent, about 0.983.
    const float quotient = static_cast<float>(
        -0.015 / (fast_exp2(static_cast<float>(modulation(s.decayUp))) * value(s.decayUp) *
                  fast_exp2(static_cast<float>(keyTerm * (scaling(s.decayKbd) * inv(s, kStringDecayKbdInvId) + 1.0)))));
    // Also true for a NaN factor, which silences the string too.
    if (!(factor > 0.0))
        return 0.0f;
    const float t = static_cast<float>(std::pow(10.0, static_cast<double>(quotient) / factor));
    return limit_or_low(t, -kHighestDecayGain, kHighestDecayGain);
}

void rampTo(Machine& s, float t, float seconds)
{
    s.target = t;
    // Whole samples of the ramp: 0.001 s at 44.1 kHz gives 44; the first increment is applied
    // here, the rest by `string_machine_process`.
    s.steps = static_cast<std::int32_t>(static_cast<float>(s.sampleRate) * seconds);
    if (s.steps > 0) {
        s.increment = (t - s.g) / static_cast<float>(s.steps);
        s.g += s.increment;
        --s.steps;
    } else {
        // A ramp shorter than one sample sets the gain at once.
        s.g = t;
    }
}

void stringReset(Machine& s)
{
    // Returns the string to rest without moving the taps: the read goes back to nutTap alone, and
    // the rails are cleared from four samples before the nut (the read's history) through the
    // bridge; the counter stops the walk after one turn of the rails.
    s.V = s.sampleRate;
    s.R = 1.0;
    s.c[0] = 1.0;
    s.c[1] = s.c[2] = s.c[3] = s.c[4] = 0.0;
    s.Y = s.nutTap;
    for (std::int32_t i = (s.nutTap - 4) & kRailMask, n = 0; n < kRail; i = (i + 1) & kRailMask, ++n) {
        s.railA[i] = s.railB[i] = 0.0;
        if (i == s.S)
            break;
    }
    s.U = s.x1 = s.y1 = 0.0;
    s.hs1 = s.hw1 = 0.0;
    // Parks the plectrum at 1, beyond the string's reach, until the next note on places it at
    // -0.0001.
    s.P = 1.0;
    s.Q = s.E = 0.0;
    s.Xh = s.Yh = -0.001;
    s.Vh = s.Qh = 0.0;
    s.Fb = 0.0;
    s.damperActive = false;
    s.terminationActive = false;
    // Makes the next `noteOn` refill the rails and set the damper and finger up afresh.
    s.contactChanged = 1;
    // The dispersion without the key's scaling, which `noteOn` applies.
    s.a = dispersionOf(value(s.inharmonicity) + modulation(s.inharmonicity));
}

// Fills rail `r` from `from` up to `to` (inclusive, wrapping) with v.
void fill(double* r, std::int32_t from, std::int32_t to, double v)
{
    // The counter bounds the walk to one turn of the rails when `to` is never met.
    for (std::int32_t i = from & kRailMask, n = 0; n < kRail; i = (i + 1) & kRailMask, ++n) {
        r[i] = v;
        if (i == (to & kRailMask))
            break;
    }
}

// Sets a note up: the low-pass and the all-pass from the key, the loop's whole length from the
// higher of pitch and key, the tap positions, the fractional read for the pitch, and the decay
// gain, then either lets the string ring on or refills it at rest.
void noteOn(Machine& s, double pitch, double key, double vel)
{
    const double fs = s.sampleRate;
    // The cutoff scaled by its modulation and its key scaling gives the one-pole b0 = K/(K + 2),
    // a1 = (K - 2)/(K + 2), whose gain at 0 Hz is 1. At 5 kHz and 44.1 kHz, K ≈ 0.712, b0 ≈ 0.263
    // and a1 ≈ -0.475.
    const double K = value(s.cutoff) * fast_exp2(static_cast<float>(modulation(s.cutoff))) * 6.2832 *
                     fast_exp2(static_cast<float>(key * scaling(s.cutoffKbd) * inv(s, kStringCutoffKbdInvId))) / fs;
    s.b0 = K / (K + 2.0);
    s.a1 = (K - 2.0) / (K + 2.0);
    const double w = 1643.8055828763172 * fast_exp2(static_cast<float>(key)) / fs;
    // p1 and p2 are the low-pass's and the all-pass's phases at the note; divided by w they give
    // delays in samples, which F collects.
    const double p1 = std::atan(w / K);
    const double x = (value(s.inharmonicity) + modulation(s.inharmonicity)) / fast_exp2(static_cast<float>(key));
    s.a = dispersionOf(x);
    const double p2 = std::atan(std::sin(w) * s.a / (std::cos(w) * s.a + 1.0));
    // The damper and termination switches take effect only here and in `stringReset`; a switch
    // event during a note waits for the next note on.
    s.terminationActive = s.switches[kTerminationOnId] != 0;
    s.damperActive = s.switches[kDamperOnId] != 0;
    s.F = p1 / w + 2.5 - 2.0 * p2 / w;
    s.bowTrim = bowLoopTrim(s.b0, s.a1, s.a, w);
    // The whole part is fixed by the higher of pitch and key, whose half length is the shorter; a
    // pitch at or below it then has L ≥ 0 samples left for the fractional read, and the pitch
    // input can bend down freely.
    const double kmax = pitch > key ? pitch : key;
    // The loop must fit the rails: at most 2000 samples from bridge to nut.
    double H = halfLength(s, kmax) - s.F / 2.0;
    H = limit_or_low(static_cast<float>(H), 4.0f, 2000.0f);
    // N is at least 4, so half is at least 2 and the exciter's upper bound half - 1 is at least 1.
    s.N = static_cast<std::int32_t>(H);
    // The exciter, damper and pickup stay within the half of the string next to their own end.
    const std::int32_t half = s.N / 2;

    // With the _abs switches the positions count from this fixed length, the same for every note,
    // instead of from the note's half length H.
    const double absoluteBase = fs * 0.001911168906551026 - s.F / 2.0;
    const double exBase = s.switches[kExcitatorPositionAbsId] ? absoluteBase : H;
    const double dmBase = s.switches[kDamperPositionAbsId] ? absoluteBase : H;
    const float exScaled = static_cast<float>(value(s.excitatorPosition) *
                                              fast_exp2(static_cast<float>(modulation(s.excitatorPosition))));
    std::int32_t c1 = platform::saturatingCast<std::int32_t>(
        exScaled * exBase *
        fast_exp2(static_cast<float>(kmax * scaling(s.excitatorPositionKbd) * inv(s, kExcitatorPositionKbdInvId) +
                                     vel * scaling(s.excitatorPositionVel) * inv(s, kExcitatorPositionVelInvId))));
    // The exciter lies 1 to half - 1 samples from the bridge.
    c1 = c1 < 1 ? 1 : c1 >= half ? half - 1 : c1;
    if (c1 < 1)
        c1 = 1;
    std::int32_t c0 = platform::saturatingCast<std::int32_t>(
        value(s.damperPosition) * dmBase *
        fast_exp2(static_cast<float>(kmax * (scaling(s.damperPositionKbd) * inv(s, kDamperPositionKbdInvId) +
                                             scaling(s.damperPositionVel) * inv(s, kDamperPositionVelInvId)))));
    // The damper lies 1 to half samples from the nut.
    c0 = c0 > half ? half : c0;
    c0 = c0 < 1 ? 1 : c0;
    const float puScaled =
        static_cast<float>(value(s.pickupPosition) * fast_exp2(static_cast<float>(modulation(s.pickupPosition))));
    std::int32_t cp = platform::saturatingCast<std::int32_t>(puScaled * H);
    // The pickup moves one sample off the damper's point, towards the nut when the damper sits one
    // sample short of half: with half 5 and c0 4 it goes to 3.
    if (cp == c0)
        cp = half == c0 + 1 ? c0 - 1 : c0 + 1;
    cp = cp > half ? half : cp;
    cp = cp < 1 ? 1 : cp;
    // Limits how far `string_machine_process` lets the fractional read shorten the loop.
    s.exciterDistance = c1;

    // The damper's previous taps; a note that keeps them and no contact change lets the string
    // ring on.
    const std::int32_t oldA = s.dmA;
    const std::int32_t oldB = s.dmB;
    // A value written at index S reaches nutTap on rail A after N samples, so an index k behind S
    // lies k samples from the bridge on rail A and k samples from the nut on rail B. Both exciter
    // taps sit c1 from the bridge; the damper's and the pickup's taps sit c0 and cp from the nut.
    s.nutTap = (s.S - s.N) & kRailMask;
    s.exA = (s.S - c1) & kRailMask;
    s.exB = (s.nutTap + c1) & kRailMask;
    const std::int32_t newA = (s.nutTap + c0) & kRailMask;
    const std::int32_t newB = (s.S - c0) & kRailMask;
    s.puA = (s.nutTap + cp) & kRailMask;
    s.puB = (s.S - cp) & kRailMask;

    // The samples the pitch's half length exceeds the whole part by, doubled for the two rails of
    // the loop.
    double L = halfLength(s, pitch) - s.F / 2.0 - s.N;
    if (L < 0.0)
        L = 0.0;
    fractionalRead(s, 2.0 * L);

    const float t = decayTarget(s, key, 1.0);
    // A legato note keeps the rails and ramps the gain over 1 ms; a changed contact or moved
    // damper jumps the gain and refills the rails.
    if (!s.contactChanged && newA == oldA && newB == oldB) {
        rampTo(s, t, 0.001f);
        if (s.terminationActive)
            fingerSetup(s, key, vel);
    } else {
        s.g = t;
        s.steps = 0;
        double A0 = 0.0, A1 = 0.0;
        if (s.damperActive) {
            s.Kd = scaled(s.damperStiffness, fast_exp2(static_cast<float>(key * scaling(s.damperStiffnessKbd) *
                                                                           inv(s, kDamperStiffnessKbdInvId))));
            s.Md = scaled(s.damperMass,
                          fast_exp2(static_cast<float>(key * scaling(s.damperMassKbd) * inv(s, kDamperMassKbdInvId))));
            s.Dd = value(s.damperDamping);
            damperCompliance(s);
            double p, q, r;
            // At or beyond |g| = 1 the weights take fixed values, so r = 1 - g² never reaches 0.
            if (s.g >= 1.0f) {
                p = 1.0013580322265625e-05;
                q = -0.9999899864196777;
                r = 2.002706037274038e-05;
            } else if (s.g <= -1.0f) {
                p = 1.9999899864196777;
                q = 0.9999899864196777;
                r = 2.002706037274038e-05;
            } else {
                p = 1.0 - s.g;
                q = -s.g;
                r = 1.0 - static_cast<double>(s.g) * s.g;
            }
            // The damper's weight, halved for the two rails. With p = 1 - g and r = 1 - g², A0 =
            // Fs/(1 + g) between nut and damper and A1 = -g·A0 beyond it: g = 0.9 gives A0 =
            // Fs/1.9.
            const double Fs = 0.5 / s.R * kGravity * s.Md;
            A0 = bounded(p * Fs / r);
            A1 = bounded(q * p * Fs / r);
            // The felt's compression under twice the halved weight, from F = Kd·u².
            s.Yd = std::sqrt(2.0 * s.R * Fs / s.Kd);
            s.Xd = 2.0 * s.R * Fs * 0.0125 + s.Yd;
            s.Qd = 0.0;
            s.Vd = 0.0;
        }
        // Nut to damper with A0, damper to bridge with A1; rail B starts four samples before Y to
        // give the fractional read its history.
        fill(s.railA, s.nutTap, newA, A0);
        fill(s.railA, newA + 1, s.S, A1);
        fill(s.railB, s.Y - 4, newB, A0);
        fill(s.railB, newB + 1, s.S, A1);
        // The loop filters' memories start at the refilled level, so the first pass adds no step.
        s.U = A0;
        s.x1 = s.y1 = A0;
        // Without a damper the output's high-pass starts from the refilled string. With one, the
        // string the damper held aside (a heavy or fast damper pushes it for the whole release)
        // goes back to rest here, and that return must reach the output as the push did, so the
        // high-pass keeps its memory: hiding the return left a one-sided pulse at every note, an
        // offset of half full scale at the damper's extremes.
        if (!s.damperActive) {
            // The high-pass's last input becomes the signal it will read, so the output starts
            // without a step.
            s.hs1 = s.switches[kPickupOnId] ? A0 + A1 : A0;
            s.hw1 = 0.0;
        }
        if (s.terminationActive) {
            fingerSetup(s, key, vel);
            // The finger's and the anvil's initial compressions from their static loads: the
            // finger's weight, and the weight plus the string's force on the anvil.
            s.T1 = std::sqrt(kGravity * s.Mf / s.Kf);
            s.T2 = std::sqrt((kGravity * s.Mf + 2.0 * s.R * A0) / s.Ka);
            s.T3 = 0.0;
        }
    }
    // Recorded after the comparison above, for the next note.
    s.dmA = newA;
    s.dmB = newB;
    s.contactChanged = 0;
}

// Reads the exciter's two rail samples, adds half the contact force (or the bow's push, or the
// velocity input) to each, and writes them back held to kRailBound.
void exciterStep(Machine& s, int state, double vel)
{
    double& A = s.railA[s.exA];
    double& B = s.railB[s.exB];
    double vA = A;
    double vB = B;
    const double T = 1.0 / s.V;
    const double h = 0.5 / s.R;
    const double ht = hT(s);
    switch (s.type) {
    case kNone:
        vA += vel * h;
        vB += vel * h;
        break;
    case kPlectrum: {
        // A note on places the plectrum 0.0001 below the string; P then moves at vp each sample
        // while Q integrates the string's velocity at the point.
        if (state == kNoteOn) {
            s.Q = 0.0;
            s.P = -0.0001;
            s.E = dsp::kAntiDenormal;
        } else if (s.P <= 1.0) {
            // While the plectrum is in reach, the damping element E decays by Ep each sample.
            s.E = s.E * s.Ep + dsp::kAntiDenormal;
        } else {
            // Beyond 1 the plectrum is parked there with Q and E reset.
            s.Q = 0.0;
            s.E = dsp::kAntiDenormal;
            s.P = 1.0;
        }
        s.P += s.vp * T;
        s.Q += (vA + vB) * T;
        const double c = s.P - s.Q;
        // Contact only while the overlap lies between 0 and the protrusion Pmax and past the
        // damping element: once the overlap exceeds Pmax the string slips off.
        if (c > 0.0 && c < s.Pmax && c - s.E > 0.0) {
            const double F = contact(s.Kp, s.Cp, c - s.E, 0.0);
            s.Q += ht * F;
            s.E += F * s.Dp;
            vA += h * F;
            vB += h * F;
        }
        break;
    }
    case kHammer:
    case kHeldHammer: {
        double dx;
        double G = kGravity;
        double Xb;
        const bool held = s.type == kHeldHammer;
        // A note on starts the hammer 0.0001 below the string at its scaled velocity; the held
        // hammer gets gravity reversed, so it keeps pressing into the string while the gate is on.
        if (state == kNoteOn) {
            s.Vh = scaled(s.hammerVelocity, s.vx);
            s.Qh = 0.0;
            s.Yh = s.Xh = -0.0001;
            dx = T * s.Vh;
            G = held ? -kGravity : kGravity;
            Xb = held ? dx - 0.0001 : s.Xh + dx;
        } else if (held && state == kHeld) {
            dx = T * s.Vh;
            G = -kGravity;
            Xb = s.Xh + dx;
        } else if (held && state == kNoteOff) {
            dx = T * s.Vh;
            Xb = s.Xh + dx;
        } else if (s.Xh < -1.0) {
            s.Qh = 0.0;
            dx = 0.0;
            s.Yh = -1.0;
            s.Vh = 0.0;
            s.Xh = -1.0;
            Xb = -1.0;
        } else {
            dx = T * s.Vh;
            Xb = s.Xh + dx;
        }
        const double Vn = s.Vh - G * T;
        const double Xn = Xb - G / (s.V * s.V);
        // The felt follows the hammer body as a mean of their positions weighted by Dh and Eh,
        // plus this sample's step.
        s.Yh = 80.0 * s.Dh * s.Xh + s.Eh * s.Yh + dx - G / (s.V * s.V);
        s.Qh += (vA + vB) * T;
        double F = 0.0;
        // Contact only while the felt lies above the string's displacement Qh.
        if (s.Yh - s.Qh > 0.0) {
            F = contact(s.Kh, s.Ch, s.Yh - s.Qh, 0.0);
            s.Yh -= s.Dh * F;
            s.Qh += ht * F;
            vA += h * F;
            vB += h * F;
        }
        // The contact force's reaction slows and moves the hammer back, through its mass Mh.
        s.Xh = Xn - F / (s.V * s.Mh * s.V);
        s.Vh = Vn - F / (s.Mh * s.V);
        break;
    }
    case kBow: {
        // The force holds between note on and note off; a type change in
        // `string_machine_set_parameter` also clears it.
        if (state == kNoteOn)
            s.Fb = scaled(s.bowForce, s.fx);
        else if (state == kNoteOff)
            s.Fb = 0.0;
        const double vs = vA + vB;
        if (s.Fb != 0.0) {
            // The outer reach of the bow's characteristic: beyond vb ± (vc + k·Fb) the push is 0.
            const double k = 0.5555555702727522 / s.R;
            const double Fb = s.Fb;
            const double vb = s.vb;
            const double vc = s.vc;
            // What the bow adds to both travelling waves for a string velocity x at the bow: the
            // velocity it gives the string less x, 0 outside its reach.
            const auto push = [&](double x) {
                if (x < vb - vc - k * Fb)
                    return 0.0;
                if (x < vb - vc - h * Fb)
                    return (h * Fb + x + 0.9 * (vc - vb)) * 9.999997615814777 - x;
                if (x < vb + vc + h * Fb)
                    return (Fb * vb / (2.0 * s.R * vc) + x) * 2.0 * s.R * vc / (2.0 * s.R * vc + Fb) - x;
                if (x < vb + vc + k * Fb)
                    return (x - h * Fb - 0.9 * (vb + vc)) * 9.999997615814777 - x;
                return 0.0;
            };
            // The grip and the slip switch within a sliver of string velocity, so a push read at
            // the sample alone starts each slip on a whole sample and the period locks to a whole
            // number of samples (a high note 6 to 20 cents off). The push is averaged over the
            // string's velocity moving straight from the last sample to this one, which places
            // each switch within the sample as the string's own fractional delay does.
            double push_mean = 0.0;
            // A note on has no previous sample to average from, so the push is read once.
            if (state == kNoteOn) {
                push_mean = push(vs);
            } else {
                constexpr int kSteps = 16;
                for (int j = 0; j < kSteps; ++j)
                    push_mean += push(s.bowVs + (vs - s.bowVs) * ((j + 0.5) / kSteps));
                push_mean /= kSteps;
            }
            vA += push_mean;
            vB += push_mean;
        }
        // Kept for the next sample's average.
        s.bowVs = vs;
        break;
    }
    default: break;
    }
    A = bounded(vA);
    B = bounded(vB);
}

// Like the hammer in `exciterStep`, with the damper's own states: resting under its weight, lifted
// at note on, flying off while held, and dropping back at note off.
void damperStep(Machine& s, int state, double pitch)
{
    double& A = s.railA[s.dmA];
    double& B = s.railB[s.dmB];
    double vA = A;
    double vB = B;
    const double T = 1.0 / s.V;
    const double h = 0.5 / s.R;
    double dx, W, G, Xb;
    const double lift = scaled(
        s.damperVelocity,
        fast_exp2(static_cast<float>(pitch * scaling(s.damperVelocityKbd) * inv(s, kDamperVelocityKbdInvId))));
    // An ungated damper, or one while the gate stays off, rests on the string under its weight W.
    if (!s.switches[kDamperGatedId] || state == kIdleNote) {
        dx = T * s.Vd;
        W = kGravity * s.Md;
        G = -kGravity;
        Xb = s.Xd + dx;
    } else if (state == kNoteOn) {
        s.Vd = -lift;
        dx = T * s.Vd;
        W = kGravity * s.Md;
        G = kGravity;
        Xb = s.Xd + dx;
    } else if (state == kHeld) {
        W = 0.0;
        G = kGravity;
        // A damper lifted beyond -1 is parked there at rest.
        if (s.Xd < -1.0) {
            dx = 0.0;
            s.Qd = 0.0;
            s.Yd = -1.0;
            s.Vd = 0.0;
            s.Xd = -1.0;
            Xb = -1.0;
        } else {
            dx = T * s.Vd;
            Xb = s.Xd + dx;
        }
    } else {
        // Note off drops the damper back from just below the string at the lift speed.
        s.Vd = lift;
        W = 0.0;
        G = -kGravity;
        s.Yd = s.Xd = -0.00001;
        s.Qd = 0.0;
        dx = T * s.Vd;
        Xb = dx - 0.00001;
    }
    const double dG = G / (s.V * s.V);
    const double Dc = 1.0 / (s.V * s.Dd + 80.0);
    const double Qn = (vA + vB) * T + s.Qd;
    // The felt follows the damper body as a weighted mean of its last position and the body's,
    // moved by this sample's step (as the hammer's felt does); adding the body's whole position
    // instead would double the felt position every sample and drive the string without bound.
    const double Yb = (s.V * s.Dd * s.Yd + 80.0 * s.Xd) * Dc + dx - dG;
    s.Qd = Qn;
    double F = 0.0;
    if (Yb - Qn > 0.0) {
        // The Newton search starts from the weight W.
        F = contact(s.Kd, s.Cd, Yb - Qn, W);
        s.Qd = hT(s) * F + Qn;
        vA += h * F;
        vB += h * F;
    }
    A = bounded(vA);
    B = bounded(vB);
    s.Yd = Yb - F * Dc;
    s.Xd = Xb - dG - F / (s.V * s.Md * s.V);
    s.Vd = s.Vd - G * T - F / (s.Md * s.V);
    // A non-finite damper state is parked at -1 rather than carried on.
    if (!std::isfinite(s.Xd + s.Yd + s.Vd + s.Qd)) {
        s.Xd = s.Yd = -1.0;
        s.Vd = s.Qd = 0.0;
    }
}

// The nut with the fretting finger pressing the string against the anvil.
double nutStep(Machine& s, double v)
{
    // Solves the finger's force Ff and the anvil's Fa together by a two-variable Newton method (at
    // most 101 steps), integrates their positions T1, T2 and T3, and answers the wave reflected at
    // the nut, scaled by g and held to kRailBound.
    const double T = 1.0 / s.V;
    const double RV = s.R * s.V;
    const double T3n = s.T3 + s.gs;
    double Ff = kGravity * s.Mf;
    double Fa = 2.0 * s.R * v + Ff;
    const double T2n = 2.0 * v * T + s.T2;
    s.T1 = (T3n - 2.0 * v) * T + s.T1;
    for (int i = 0; i < 101; ++i) {
        const double u1 = s.C11 * Ff + s.C12 * Fa + s.T1;
        const double u2 = s.C21 * Ff + s.C22 * Fa + T2n;
        const double r1 = u1 > 0.0 ? s.Kf * u1 * u1 - Ff : -Ff;
        const double r2 = u2 > 0.0 ? s.Ka * u2 * u2 - Fa : -Fa;
        const double J11 = u1 > 0.0 ? 2.0 * s.Kf * u1 * s.C11 - 1.0 : -1.0;
        const double J12 = u1 > 0.0 ? 2.0 * s.Kf * u1 * s.C12 : 0.0;
        const double J21 = u2 > 0.0 ? 2.0 * s.Ka * u2 * s.C21 : 0.0;
        const double J22 = u2 > 0.0 ? 2.0 * s.Ka * u2 * s.C22 - 1.0 : -1.0;
        // A zero determinant gives non-finite forces, which the check after the loop turns into 0.
        const double det = J11 * J22 - J12 * J21;
        const double dFf = (J22 * r1 - J12 * r2) / det;
        const double dFa = (J11 * r2 - J21 * r1) / det;
        Ff -= dFf;
        Fa -= dFa;
        if (!(std::fabs(dFf) + std::fabs(dFa) > 0.01))
            break;
    }
    if (!std::isfinite(Ff) || !std::isfinite(Fa))
        Ff = Fa = 0.0;
    s.T1 = s.T1 + (Fa - (s.R / (s.V * s.Mf) + 1.0) * Ff) / RV;
    s.T2 = T2n + (Ff - Fa) / RV;
    s.T3 = T3n - Ff / (s.V * s.Mf);
    if (!std::isfinite(s.T1 + s.T2 + s.T3))
        s.T1 = s.T2 = s.T3 = 0.0;
    return bounded((v + (Ff - Fa) / s.R) * s.g);
}

// Audio thread; real-time safe.
void string_machine_process(module_record* record, int n)
{
    // Per sample: the note state, the read length or the note events, the tap advance, the loop
    // filters, the bridge write, the exciter, the damper, the nut write and the high-passed
    // output.
    Machine& s = stateOf(record);
    const float* gate = module_get_input_buffer(record, 1);
    const float* velocity = module_get_input_buffer(record, 2);
    const float* pitchIn = module_get_input_buffer(record, 3);
    const float* keyIn = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    // A missing buffer or an empty block leaves the state as it was.
    if (!gate || !velocity || !pitchIn || !keyIn || !out || n <= 0)
        return;
    // The block's exciter quantities; note ons within the block recompute them with the new
    // factors.
    products(s);
    s.vb = scaled(s.bowVelocity, s.vx);
    for (int i = 0; i < n; ++i) {
        // Pitch and key are held to ±8 octaves and velocity to ±64 before any power of 2 uses
        // them.
        const double pitch = limit_or_low(pitchIn[i], -8.0f, 8.0f);
        const double key = limit_or_low(keyIn[i], -8.0f, 8.0f);
        const double vel = limit_or_low(velocity[i], -64.0f, 64.0f);
        const bool on = gate[i] > 0.1f;
        const int state = on ? (s.note ? kHeld : kNoteOn) : (s.note ? kNoteOff : kIdleNote);
        s.note = on;
        if (state == kHeld || state == kIdleNote) {
            // Under the bow the loop is longer by the bow's early release (see bowLoopTrim).
            double D = 2.0 * (halfLength(s, pitch) - s.F / 2.0 - s.N) + (s.type == kBow ? s.bowTrim : 0.0);
            if (D < -s.exciterDistance)
                D = -s.exciterDistance;
            fractionalRead(s, D > 4000.0 ? 4000.0 : D);
            if (s.steps > 0) {
                s.g += s.increment;
                --s.steps;
            }
        } else if (state == kNoteOff) {
            // The release ramps over 8 ms to the gain for decay_factor, held to 0 to 1000; a
            // factor of 0 silences the string.
            rampTo(s, decayTarget(s, pitch, limit_or_low(s.decayFactor.value(), 0.0f, 1000.0f)), 0.008f);
        } else {
            noteOn(s, pitch, key, vel);
        }

        // Every index moves by one sample together, so the distances `noteOn` set hold through the
        // note.
        s.S = (s.S + 1) & kRailMask;
        s.nutTap = (s.nutTap + 1) & kRailMask;
        s.Y = (s.Y + 1) & kRailMask;
        for (std::int32_t* tap : {&s.exA, &s.exB, &s.dmA, &s.dmB, &s.puA, &s.puB})
            *tap = (*tap + 1) & kRailMask;

        // The fractional read at the nut end of rail B; the anti-denormal offset keeps the filters
        // out of denormal numbers.
        const double u = (s.railB[s.Y] + dsp::kAntiDenormal) * s.c[0] + s.railB[(s.Y - 1) & kRailMask] * s.c[1] +
                         s.railB[(s.Y - 2) & kRailMask] * s.c[2] + s.railB[(s.Y - 3) & kRailMask] * s.c[3] +
                         s.railB[(s.Y - 4) & kRailMask] * s.c[4];
        // The dispersion all-pass, then the loop's low-pass, whose output U is also the unpicked
        // output.
        const double y = s.a * u + s.x1 - s.a * s.y1;
        s.x1 = u;
        s.U = (y + s.y1) * s.b0 - s.a1 * s.U;
        s.y1 = y;
        // The bridge reflects the wave inverted and scaled by the decay gain.
        s.railA[s.S] = -s.g * s.U;
        // The pickup reads the rails before the exciter, the damper and the nut write this sample.
        const double pa = s.railA[s.puA];
        const double pb = s.railB[s.puB];

        if (state == kNoteOn) {
            const auto factor = [&](int kbd, int velocityId, const ExponentialZero& k, const ExponentialZero& v) {
                return static_cast<double>(static_cast<float>(
                    fast_exp2(static_cast<float>(pitch * scaling(k) * inv(s, kbd) + vel * scaling(v) * inv(s, velocityId)))));
            };
            // The factors need this sample's pitch and velocity, so they are set here, before
            // `exciterStep` reads them.
            s.fx = factor(kFxKbdInvId, kFxVelInvId, s.fxKbd, s.fxVel);
            s.sx = factor(kSxKbdInvId, kSxVelInvId, s.sxKbd, s.sxVel);
            s.vx = factor(kVxKbdInvId, kVxVelInvId, s.vxKbd, s.vxVel);
            products(s);
            noteOnCompliances(s);
            s.Fb = scaled(s.bowForce, s.fx);
        }
        if (s.switches[kExcitatorOnId])
            exciterStep(s, state, vel);
        if (s.damperActive)
            damperStep(s, state, pitch);
        const double v = s.railA[s.nutTap];
        // With termination the finger and anvil model reflects at the nut; without it the nut
        // reflects inverted with the gain g.
        s.railB[s.S] = s.terminationActive ? nutStep(s, v) : -s.g * v;

        // With the pickup on, the sum of the two pickup taps; otherwise the loop's low-pass
        // output.
        const double sig = s.switches[kPickupOnId] ? pa + pb : s.U;
        // A first-order high-pass whose output falls to 0 for a constant input: w = (sig - hs1 -
        // k6·hw1)·k5.
        const double w = (sig - s.hs1 - s.k6 * s.hw1) * s.k5;
        out[i] = static_cast<float>(2.0 * w);
        s.hs1 = sig;
        s.hw1 = w;
        // A string driven past every bound starts again from rest rather than sound as noise.
        if (!std::isfinite(s.U) || !std::isfinite(w)) {
            // Clears both whole rails and the filter memories, and this sample's output.
            std::memset(s.railA, 0, sizeof s.railA);
            std::memset(s.railB, 0, sizeof s.railB);
            s.U = s.x1 = s.y1 = s.hs1 = s.hw1 = 0.0;
            out[i] = 0.0f;
        }
    }
}

// --- Parameters, events and text ---

bool isInversion(int id)
{
    // Linear scans of the short id tables.
    for (int k : kInversionIds)
        if (k == id)
            return true;
    return false;
}
bool isSwitch(int id)
{
    for (int k : kSwitchIds)
        if (k == id)
            return true;
    return false;
}
// Relies on the order of the ids: the damper's range and the termination-to-finger range are taken
// as contiguous.
bool raisesContactChange(int id)
{
    return (id >= kDamperMassId && id <= kDamperDampingId) || id == kDamperOnId || id == kDamperGatedId ||
           (id >= kTerminationOnId && id <= kFingerStiffnessId) || id == kAnvilStiffnessId;
}
// MIDI events for these ids go to the engine's default handler instead of `setMidiValue` here.
bool passedToDefault(int id)
{
    switch (id) {
    case kHammerMassId:
    case kHammerStiffnessId:
    case kHammerVelocityId:
    case kDamperUnusedId:
    case kPlectrumVelocityId:
    case kPlectrumProtrusionId:
    case kPlectrumStiffnessId:
    case kBowForceId:
    case kBowVelocityId:
    case kBowVcId: return true;
    default: return false;
    }
}

// The current exciter's first, second or third property; null for none.
Parameter* exciterProperty(Machine& s, int id)
{
    // Maps the three generic property ids onto the current type's parameters: 0 the protrusion,
    // mass or force, 1 the stiffness or vc, anything else the velocity; kNone has none.
    const int k = id - kExcitatorFirstPropertyId;
    switch (s.type) {
    case kPlectrum: return k == 0 ? static_cast<Parameter*>(&s.plectrumProtrusion) : k == 1 ? &s.plectrumStiffness : &s.plectrumVelocity;
    case kHammer:
    case kHeldHammer: return k == 0 ? static_cast<Parameter*>(&s.hammerMass) : k == 1 ? &s.hammerStiffness : &s.hammerVelocity;
    case kBow: return k == 0 ? static_cast<Parameter*>(&s.bowForce) : k == 1 ? &s.bowVc : &s.bowVelocity;
    default: return nullptr;
    }
}

Parameter* parameterById(module_record* record, int id)
{
    parameter_node* node = module_find_parameter_by_id(record, id);
    return node ? node->parameter : nullptr;
}

// Audio thread (events between blocks); real-time safe.
int string_machine_set_parameter(module_record* record, parameter_event* event)
{
    // Plain value events go to the default handler, then refresh the dispersion and flag contact
    // changes; MIDI events are dispatched by id below.
    if (!event)
        return 0;
    Machine& s = stateOf(record);
    const int id = event->parameter_id;
    if (event->kind == kParameterEventValue) {
        const int answer = s.defaultSet(record, event);
        if (id == kInharmonicityId)
            s.a = dispersionOf(s.inharmonicity.value());
        if (raisesContactChange(id))
            s.contactChanged = 1;
        return answer;
    }
    float panel = 0.0f;
    // Ids outside 0 to kVxVelInvId are dropped, which keeps `inversion` indexed within its size.
    if (!parameter_event_midi(event, panel) || id > kVxVelInvId || id < 0)
        return 0;
    const std::int32_t v = platform::saturatingCast<std::int32_t>(panel);
    if (passedToDefault(id)) {
        s.defaultSet(record, event);
    } else if (isInversion(id)) {
        // A MIDI value of 1 inverts; every other value sets +1.
        s.inversion[id] = v == 1 ? -1.0 : 1.0;
    } else if (isSwitch(id)) {
        s.switches[id] = v != 0 ? 1 : 0;
    } else if (id == kExcitatorTypeId) {
        // Changing the type stops the bow's force and reports the three property ids and the
        // read-only type, whose parameters are now different ones.
        s.type = typeOfCode(v);
        s.Fb = 0.0;
        module_report_parameters(record, {kExcitatorFirstPropertyId, kExcitatorSecondPropertyId,
                                          kExcitatorThirdPropertyId, kExcitatorTypeReadOnlyId});
    } else if (id >= kExcitatorFirstPropertyId && id <= kExcitatorThirdPropertyId) {
        // The same id reaches a different parameter after a type change.
        if (Parameter* p = exciterProperty(s, id))
            p->setMidiValue(v);
    } else if (Parameter* p = parameterById(record, id)) {
        p->setMidiValue(v);
        if (id == kInharmonicityId)
            s.a = dispersionOf(value(s.inharmonicity) + modulation(s.inharmonicity));
    }
    if (raisesContactChange(id))
        s.contactChanged = 1;
    return 0;
}

// Audio or control thread. Answers 0, or what the engine's own answer is for the exciters'
// unnamed properties.
int string_machine_get_parameter(module_record* record, int id, parameter_event* out)
{
    // A null event answers 1; every other case answers 0 or the default handler's answer.
    if (!out)
        return 1;
    Machine& s = stateOf(record);
    if (passedToDefault(id))
        return s.defaultGet(record, id, out);
    // An id no branch matches reports back the value the event already held.
    double answer = out->kind == kParameterEventMidiFloat ? out->midi_float : out->midi_value;
    if (id >= 0 && id <= kVxVelInvId && isInversion(id)) {
        // Reported as 1 for an inverted scaling and 0 otherwise, the values a MIDI event sets.
        answer = s.inversion[id] == -1.0 ? 1 : 0;
    } else if (id >= 0 && id <= kPickupOnId && isSwitch(id)) {
        answer = s.switches[id];
    } else if (id == kExcitatorTypeId || id == kExcitatorTypeReadOnlyId) {
        answer = codeOfType(s.type);
    } else if (id >= kExcitatorFirstPropertyId && id <= kExcitatorThirdPropertyId) {
        if (const Parameter* p = exciterProperty(s, id))
            answer = p->getMidiValue();
    } else if (const Parameter* p = parameterById(record, id)) {
        // Listed parameters report their MIDI float value.
        answer = p->getMidiFloat();
    }
    module_fill_int_event(record, id, module_midi_report(answer), out);
    return 0;
}

// A stored text line's target: exactly one pointer is set, or none for the excitation type.
struct TextKey {
    const char* key;
    Parameter* parameter;  // or
    double* inversion;     // or
    std::uint8_t* onOff;   // or the excitation code when all are null
};

template <typename Visit>
void forEachKey(Machine& s, Visit visit)
{
    std::uint8_t* sw = s.switches;
    double* iv = s.inversion;
    // The order here is the order written; the type's line is named "exxcitator_type", and
    // "excitator_type" is read apart with the older code table.
    const TextKey keys[] = {
        {"string_decay_up", &s.decayUp, nullptr, nullptr},
        {"string_decay_factor", &s.decayFactor, nullptr, nullptr},
        {"string_decay_kbd", &s.decayKbd, nullptr, nullptr},
        {"string_decay_kbd_inv", nullptr, &iv[kStringDecayKbdInvId], nullptr},
        {"exxcitator_type", nullptr, nullptr, nullptr},
        {"excitator_on", nullptr, nullptr, &sw[kExcitatorOnId]},
        {"fx_kbd", &s.fxKbd, nullptr, nullptr},
        {"fx_kbd_inv", nullptr, &iv[kFxKbdInvId], nullptr},
        {"fx_vel", &s.fxVel, nullptr, nullptr},
        {"fx_vel_inv", nullptr, &iv[kFxVelInvId], nullptr},
        {"sx_kbd", &s.sxKbd, nullptr, nullptr},
        {"sx_kbd_inv", nullptr, &iv[kSxKbdInvId], nullptr},
        {"sx_vel", &s.sxVel, nullptr, nullptr},
        {"sx_vel_inv", nullptr, &iv[kSxVelInvId], nullptr},
        {"vx_kbd", &s.vxKbd, nullptr, nullptr},
        {"vx_kbd_inv", nullptr, &iv[kVxKbdInvId], nullptr},
        {"vx_vel", &s.vxVel, nullptr, nullptr},
        {"vx_vel_inv", nullptr, &iv[kVxVelInvId], nullptr},
        {"hammer_mass", &s.hammerMass, nullptr, nullptr},
        {"hammer_stiffness", &s.hammerStiffness, nullptr, nullptr},
        {"hammer_damping", &s.hammerDamping, nullptr, nullptr},
        {"hammer_velocity", &s.hammerVelocity, nullptr, nullptr},
        {"bow_force", &s.bowForce, nullptr, nullptr},
        {"bow_velocity", &s.bowVelocity, nullptr, nullptr},
        {"bow_vc", &s.bowVc, nullptr, nullptr},
        {"damper_mass", &s.damperMass, nullptr, nullptr},
        {"damper_mass_kbd", &s.damperMassKbd, nullptr, nullptr},
        {"damper_mass_kbd_inv", nullptr, &iv[kDamperMassKbdInvId], nullptr},
        {"damper_stiffness", &s.damperStiffness, nullptr, nullptr},
        {"damper_stiffness_kbd", &s.damperStiffnessKbd, nullptr, nullptr},
        {"damper_stiffness_kbd_inv", nullptr, &iv[kDamperStiffnessKbdInvId], nullptr},
        {"damper_velocity", &s.damperVelocity, nullptr, nullptr},
        {"damper_velocity_kbd", &s.damperVelocityKbd, nullptr, nullptr},
        {"damper_velocity_kbd_inv", nullptr, &iv[kDamperVelocityKbdInvId], nullptr},
        {"damper_damping", &s.damperDamping, nullptr, nullptr},
        {"damper_on", nullptr, nullptr, &sw[kDamperOnId]},
        {"damper_gated", nullptr, nullptr, &sw[kDamperGatedId]},
        {"plectrum_velocity", &s.plectrumVelocity, nullptr, nullptr},
        {"plectrum_protrusion", &s.plectrumProtrusion, nullptr, nullptr},
        {"plectrum_damping", &s.plectrumDamping, nullptr, nullptr},
        {"plectrum_stiffness", &s.plectrumStiffness, nullptr, nullptr},
        {"termination_on", nullptr, nullptr, &sw[kTerminationOnId]},
        {"finger_mass", &s.fingerMass, nullptr, nullptr},
        {"finger_mass_kbd", &s.fingerMassKbd, nullptr, nullptr},
        {"finger_mass_kbd_inv", nullptr, &iv[kFingerMassKbdInvId], nullptr},
        {"finger_mass_vel", &s.fingerMassVel, nullptr, nullptr},
        {"finger_mass_vel_inv", nullptr, &iv[kFingerMassVelInvId], nullptr},
        {"finger_stiffness", &s.fingerStiffness, nullptr, nullptr},
        {"finger_offset", &s.fingerOffset, nullptr, nullptr},
        {"anvil_stiffness", &s.anvilStiffness, nullptr, nullptr},
        {"anvil_offset", &s.anvilOffset, nullptr, nullptr},
        {"excitator_position", &s.excitatorPosition, nullptr, nullptr},
        {"excitator_position_abs", nullptr, nullptr, &sw[kExcitatorPositionAbsId]},
        {"excitator_position_kbd", &s.excitatorPositionKbd, nullptr, nullptr},
        {"excitator_position_kbd_inv", nullptr, &iv[kExcitatorPositionKbdInvId], nullptr},
        {"excitator_position_vel", &s.excitatorPositionVel, nullptr, nullptr},
        {"excitator_position_vel_inv", nullptr, &iv[kExcitatorPositionVelInvId], nullptr},
        {"damper_position", &s.damperPosition, nullptr, nullptr},
        {"damper_position_abs", nullptr, nullptr, &sw[kDamperPositionAbsId]},
        {"damper_position_kbd", &s.damperPositionKbd, nullptr, nullptr},
        {"damper_position_kbd_inv", nullptr, &iv[kDamperPositionKbdInvId], nullptr},
        {"damper_position_vel", &s.damperPositionVel, nullptr, nullptr},
        {"damper_position_vel_inv", nullptr, &iv[kDamperPositionVelInvId], nullptr},
        {"pickup_position", &s.pickupPosition, nullptr, nullptr},
        {"pickup_on", nullptr, nullptr, &sw[kPickupOnId]},
        {"string_cutoff", &s.cutoff, nullptr, nullptr},
        {"string_cutoff_kbd", &s.cutoffKbd, nullptr, nullptr},
        {"string_cutoff_kbd_inv", nullptr, &iv[kStringCutoffKbdInvId], nullptr},
        {"inharmonicity", &s.inharmonicity, nullptr, nullptr},
    };
    for (const TextKey& key : keys)
        visit(key);
}

// Control thread.
int string_machine_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    Machine& s = stateOf(record);
    forEachKey(s, [&](const TextKey& key) {
        // The excitation position's scalings have always been written in a wider field.
        const bool wide =
            std::strncmp(key.key, "excitator_position_", 19) == 0 && std::strcmp(key.key, "excitator_position_abs") != 0;
        char label[64];
        // The label begins with a blank, then the key padded to its field.
        platform::formatC(label, sizeof label, " %-*s", wide ? 32 : 25, key.key);
        double v;
        // Parameters write their plain value, inversions ±1, switches 0 or 1, and the type its
        // stored code.
        if (key.parameter)
            v = key.parameter->getValue();
        else if (key.inversion)
            v = *key.inversion;
        else if (key.onOff)
            v = *key.onOff ? 1.0 : 0.0;
        else
            v = codeOfType(s.type);
        module_write_parameter_line(output, prefix, label, v);
    });
    return 0;
}

// The ids reported to the listener once a text has been read.
constexpr int kLoadReports[] = {
    kStringDecayUpId,          kStringDecayFactorId,       kStringDecayKbdId,          kStringDecayKbdInvId,
    kStringCutoffId,           kStringCutoffKbdId,         kStringCutoffKbdInvId,      kInharmonicityId,
    kExcitatorTypeId,          kExcitatorOnId,             kExcitatorFirstPropertyId,  kExcitatorSecondPropertyId,
    kExcitatorThirdPropertyId, kExcitatorTypeReadOnlyId,   kHammerDampingId,           kPlectrumDampingId,
    kDamperMassId,             kDamperMassKbdId,           kDamperMassKbdInvId,        kDamperStiffnessId,
    kDamperStiffnessKbdId,     kDamperStiffnessKbdInvId,   kDamperVelocityId,          kDamperVelocityKbdId,
    kDamperVelocityKbdInvId,   kDamperDampingId,           kDamperOnId,                kDamperGatedId,
    kTerminationOnId,          kFingerMassId,              kFingerMassKbdId,           kFingerMassKbdInvId,
    kFingerMassVelId,          kFingerMassVelInvId,        kFingerStiffnessId,         kFingerOffsetId,
    kAnvilStiffnessId,         kAnvilOffsetId,             kExcitatorPositionId,       kExcitatorPositionAbsId,
    kExcitatorPositionKbdId,   kExcitatorPositionKbdInvId, kExcitatorPositionVelId,    kExcitatorPositionVelInvId,
    kDamperPositionId,         kDamperPositionAbsId,       kDamperPositionKbdId,       kDamperPositionKbdInvId,
    kDamperPositionVelId,      kDamperPositionVelInvId,    kPickupPositionId,          kPickupOnId,
    kFxKbdId,                  kFxKbdInvId,                kFxVelId,                   kFxVelInvId,
    kSxKbdId,                  kSxKbdInvId,                kSxVelId,                   kSxVelInvId,
    kVxKbdId,                  kVxKbdInvId,                kVxVelId,                   kVxVelInvId};

void string_machine_reset(module_record* record)
{
    stringReset(stateOf(record));
}

// Control thread.
int string_machine_load_parameters(module_record* record, std::istream& input)
{
    Machine& s = stateOf(record);
    ParameterWord name;
    ParameterWord text;
    // Reads name and value pairs until `read_parameter_pair` stops.
    while (read_parameter_pair(input, name, text)) {
        // The older type key also sets the scalings, inversions and absolute switches that older
        // texts lack to neutral values; a newer key for any of these read after it sets them
        // again.
        if (std::strcmp(name.text, "excitator_type") == 0) {
            s.type = typeOfOlderCode(platform::parseInt(text.text));
            ExponentialZero* neutral[] = {&s.damperMassKbd,        &s.damperStiffnessKbd,   &s.damperVelocityKbd,
                                          &s.fingerMassKbd,        &s.fingerMassVel,        &s.excitatorPositionKbd,
                                          &s.excitatorPositionVel, &s.damperPositionKbd,    &s.damperPositionVel};
            for (ExponentialZero* p : neutral)
                p->setValue(0.0f);
            for (int id : {kDamperMassKbdInvId, kDamperStiffnessKbdInvId, kDamperVelocityKbdInvId, kFingerMassKbdInvId,
                           kFingerMassVelInvId, kExcitatorPositionKbdInvId, kExcitatorPositionVelInvId,
                           kDamperPositionKbdInvId, kDamperPositionVelInvId})
                s.inversion[id] = 1.0;
            s.switches[kExcitatorPositionAbsId] = s.switches[kDamperPositionAbsId] = 0;
            continue;
        }
        // Searches the key table for the name; an unknown name sets nothing.
        forEachKey(s, [&](const TextKey& key) {
            if (std::strcmp(name.text, key.key) != 0)
                return;
            if (key.parameter)
                key.parameter->setValue(static_cast<float>(platform::parseDouble(text.text)));
            else if (key.inversion)
                *key.inversion = platform::parseDouble(text.text);
            else if (key.onOff)
                *key.onOff = platform::parseInt(text.text) != 0 ? 1 : 0;
            else
                s.type = typeOfCode(platform::parseInt(text.text));
        });
    }
    // An inversion read from text is used as it stands; one that is not a number counts as +1.
    for (int id : kInversionIds)
        if (!std::isfinite(s.inversion[id]))
            s.inversion[id] = 1.0;
    // The rails clear and the dispersion is recomputed from the values read.
    stringReset(s);
    module_report_parameters(record, kLoadReports, sizeof kLoadReports / sizeof kLoadReports[0]);
    return 0;
}

void string_machine_notify(module_record* record, int id, int)
{
    Machine& s = stateOf(record);
    // A notified inharmonicity change recomputes the dispersion without the key's scaling or
    // modulation.
    if (id == kInharmonicityId)
        s.a = dispersionOf(s.inharmonicity.value());
}

void string_machine_set_sample_rate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sampleRate = rate;
}

void string_machine_tick(module_record*) {}

constexpr RecordType kStringMachineType{string_machine::kTypeId, 4, 3,
    {.tick = string_machine_tick, .process = string_machine_process,
     .apply_parameter_event = string_machine_set_parameter, .write_parameters = string_machine_write_parameters,
     .read_parameters = string_machine_load_parameters, .get_parameter_event = string_machine_get_parameter,
     .set_sample_rate = string_machine_set_sample_rate, .reset = string_machine_reset,
     .notify = string_machine_notify}};

} // namespace

module_record* create_string_machine(const char* line)
{
    module_init_line init;
    // A line the init reader rejects, or a failed record, answers null.
    if (!module_read_init_line_with_rate(kStringMachineType.typeId, line, init))
        return nullptr;
    module_record* record = record_type_make<Machine>(kStringMachineType, init.instance_name);
    if (!record)
        return nullptr;
    Machine& s = stateOf(record);
    s.sampleRate = init.sample_rate;
    // Every scaling starts uninverted; the excitator starts on and the damper gated.
    for (double& x : s.inversion)
        x = 1.0;
    s.switches[kExcitatorOnId] = 1;
    s.switches[kDamperGatedId] = 1;

    // The parameters in the order of the record's list.
    module_add_parameter_table(record, {
        {s.decayUp, kStringDecayUpId, 0.1f, 100.0f, 1.0f, "string_decay_up", UnitMidiValue},
        {s.decayFactor, kStringDecayFactorId, 1.0f, 1000.0f, 1.0f, "string_decay_factor", UnitMidiValue},
        {s.decayKbd, kStringDecayKbdId, 0.1f, 16.0f, 0.1f, "string_decay_kbd", UnitNumber},
        {s.fxKbd, kFxKbdId, 0.1f, 16.0f, 0.01f, "fx_kbd", UnitNumber},
        {s.fxVel, kFxVelId, 0.1f, 16.0f, 0.01f, "fx_vel", UnitNumber},
        {s.sxKbd, kSxKbdId, 0.1f, 16.0f, 0.01f, "sx_kbd", UnitNumber},
        {s.sxVel, kSxVelId, 0.1f, 16.0f, 0.01f, "sx_vel", UnitNumber},
        {s.vxKbd, kVxKbdId, 0.1f, 16.0f, 0.01f, "vx_kbd", UnitNumber},
        {s.vxVel, kVxVelId, 0.1f, 16.0f, 0.01f, "vx_vel", UnitNumber},
        {s.hammerMass, kHammerMassId, 0.00001f, 0.01f, 0.0001f, "", UnitMidiValue},
        {s.hammerStiffness, kHammerStiffnessId, 1000.0f, 1e11f, 10000.0f, "", UnitMidiValue},
        {s.hammerVelocity, kHammerVelocityId, 0.01f, 100.0f, 1.0f, "", UnitMidiValue},
        {s.hammerUnused, kHammerUnusedId, 0.01f, 1e6f, 80.0f, "", UnitMidiValue},
        {s.hammerDamping, kHammerDampingId, 0.01f, 1000.0f, 0.1f, "", UnitMidiValue},
        {s.plectrumVelocity, kPlectrumVelocityId, 0.01f, 5.0f, 0.1f, "", UnitMidiValue},
        {s.plectrumProtrusion, kPlectrumProtrusionId, 0.0001f, 0.01f, 0.001f, "", UnitMidiValue},
        {s.plectrumStiffness, kPlectrumStiffnessId, 1000.0f, 1e11f, 100000.0f, "", UnitMidiValue},
        {s.plectrumDamping, kPlectrumDampingId, 0.001f, 1000.0f, 0.1f, "", UnitMidiValue},
        // The bow grips a string at rest only when its force reaches 1.8 times its speed less its width:
        // at a force of 0.1 with the default speed 0.1 and width 0.01 it never takes hold. At 0.5 it
        // speaks every note.
        {s.bowForce, kBowForceId, 0.01f, 5.0f, 0.5f, "", UnitMidiValue},
        {s.bowVc, kBowVcId, 0.001f, 0.1f, 0.01f, "", UnitMidiValue},
        {s.bowVelocity, kBowVelocityId, 0.001f, 10.0f, 0.1f, "", UnitMidiValue},
        {s.fingerMass, kFingerMassId, 0.01f, 100.0f, 0.1f, "finger_mass", UnitMidiValue},
        {s.fingerMassKbd, kFingerMassKbdId, 0.1f, 16.0f, 0.01f, "finger_mass_kbd", UnitNumber},
        {s.fingerMassVel, kFingerMassVelId, 0.1f, 16.0f, 0.01f, "finger_mass_vel", UnitNumber},
        {s.fingerStiffness, kFingerStiffnessId, 1000.0f, 1e12f, 1e9f, "", UnitMidiValue},
        {s.fingerOffset, kFingerOffsetId, 0.00001f, 0.01f, 0.0001f, "", UnitMidiValue},
        {s.anvilStiffness, kAnvilStiffnessId, 1000.0f, 1e12f, 1e9f, "", UnitMidiValue},
        {s.anvilOffset, kAnvilOffsetId, 0.0001f, 0.01f, 0.0001f, "", UnitMidiValue},
        {s.damperMass, kDamperMassId, 0.0001f, 0.5f, 0.001f, "damper_mass", UnitMidiValue},
        {s.damperMassKbd, kDamperMassKbdId, 0.1f, 16.0f, 0.01f, "damper_mass_kbd", UnitNumber},
        {s.damperStiffness, kDamperStiffnessId, 10000.0f, 1e12f, 100000.0f, "", UnitMidiValue},
        {s.damperStiffnessKbd, kDamperStiffnessKbdId, 0.1f, 16.0f, 0.01f, "damper_stiffness_kbd", UnitNumber},
        {s.damperVelocity, kDamperVelocityId, 0.01f, 100.0f, 1.0f, "", UnitMidiValue},
        {s.damperVelocityKbd, kDamperVelocityKbdId, 0.1f, 16.0f, 0.01f, "damper_velocity_kbd", UnitNumber},
        {s.damperUnused, kDamperUnusedId, 0.01f, 1e6f, 80.0f, "", UnitMidiValue},
        {s.damperDamping, kDamperDampingId, 0.01f, 1000.0f, 0.1f, "", UnitMidiValue},
        {s.damperPosition, kDamperPositionId, 0.05f, 0.5f, 0.77f, "", UnitNumber},
        {s.damperPositionKbd, kDamperPositionKbdId, 0.1f, 16.0f, 0.01f, "damper_position_kbd", UnitNumber},
        {s.damperPositionVel, kDamperPositionVelId, 0.1f, 16.0f, 0.01f, "damper_position_vel", UnitNumber},
        {s.excitatorPosition, kExcitatorPositionId, 0.05f, 0.5f, 0.1429f, "excitator_position", UnitNumber},
        {s.excitatorPositionKbd, kExcitatorPositionKbdId, 0.1f, 16.0f, 0.01f, "excitator_position_kbd", UnitNumber},
        {s.excitatorPositionVel, kExcitatorPositionVelId, 0.1f, 16.0f, 0.01f, "excitator_position_vel", UnitNumber},
        {s.pickupPosition, kPickupPositionId, 0.05f, 0.5f, 0.1429f, "pickup_position", UnitNumber},
        {s.cutoff, kStringCutoffId, 200.0f, 200000.0f, 5000.0f, "string_cutoff", UnitMidiValue},
        {s.cutoffKbd, kStringCutoffKbdId, 0.1f, 16.0f, 0.01f, "string_cutoff_kbd", UnitNumber},
        {s.inharmonicity, kInharmonicityId, 0.02f, 20.0f, 0.02f, "inharmonicity", UnitMidiValue},
    });

    // The string at rest: see the header of the state for the start values.
    s.V = s.sampleRate;
    // The loop filters and the dispersion start at the defaults of the table above, 5 kHz cutoff
    // and inharmonicity 0.02.
    s.R = 1.0;
    const double K = 6.2832 * 5000.0 / s.sampleRate;
    s.b0 = K / (K + 2.0);
    s.a1 = (K - 2.0) / (K + 2.0);
    s.a = -0.02 / 2.02;
    // The output high-pass's coefficients, used in `string_machine_process`.
    s.k5 = 1.0 / (62.8 / s.sampleRate + 1.0);
    s.k6 = 62.8 / s.sampleRate - 1.0;
    // Gravity per sample, added to the finger's speed state T3 in every `nutStep`.
    s.gs = kGravity / s.sampleRate;
    // The exciter, damper and finger values start from their parameters with factors 1 and key 0,
    // as `noteOn` would set them for a neutral note.
    products(s);
    noteOnCompliances(s);
    s.Kd = value(s.damperStiffness);
    s.Md = value(s.damperMass);
    s.Dd = value(s.damperDamping);
    damperCompliance(s);
    // The same as `fingerSetup` at key 0 without the mass scalings.
    s.Kf = value(s.fingerStiffness);
    s.Mf = std::fmin(value(s.fingerMass), 100.0);
    s.Ka = value(s.anvilStiffness);
    const double RV = s.R * s.V;
    s.C11 = (-1.0 - s.R / (s.V * s.Mf)) / RV;
    s.C12 = s.C21 = 1.0 / RV;
    s.C22 = -1.0 / RV;
    return record;
}

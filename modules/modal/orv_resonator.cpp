/*
 * Models two resonators, a and b, each either a modal bank of two-pole filters or a tube made of
 * two delay lines closed by a low-pass. A high-passed excitation drives them, and one of four
 * topologies combines them: a alone, b alone, parallel, or coupled through a force solved within
 * the sample. Parameter changes only raise flags; at the next block takeParameterCopies reads
 * them. Every tenth sample a control tick advances the ramps and records what changed in one
 * Changes per resonator, which then drives buildModes, newPosition and coefficients. A rising gate
 * strikes, giving new positions and the undamped decay, and a falling gate starts a damping glide
 * stepped every eleventh sample.
 */
#include "modules/modal/orv_resonator.h"

#include "engine/dsp/bessel.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/phase_delay.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/modal/analytic_modes.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/random.h"

#include <cmath>
#include <complex>
#include <cstring>

namespace {

using namespace orv_resonator;

using Lin = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Int = Parameter_T<LinearDriver, ParameterIntValue>;

// The most modes a resonator runs; the position, coefficient and state arrays all have this
// length.
constexpr int kModes = 81;
constexpr int kRatios = 162;
constexpr int kShape = 26244;
// The tube's delay lines are a power of two long, so indices wrap with kLineMask.
constexpr int kLine = 2048;
constexpr int kLineMask = kLine - 1;
// 400 ticks of 10 samples each, so a ramp glides over 4000 samples.
constexpr int kRampLength = 400;  // control ticks of 10 samples
constexpr double kHighest = 2.9845131039619446;      // 0.95·pi
constexpr double kQuarter = static_cast<double>(dsp::kHalfPiF);  // pi/2 as a float, widened
constexpr double kLeak = 0.9999989867210388;
constexpr double kA1Bound = 1.9999979734420776;
// Far above any state a mode reaches from a struck excitation (about 1e7 at the longest decay).
constexpr double kRunaway = 1e9;

enum class Kind { Lin, Exp, Int };

// One resonator's parameters in registration order; b's ids and two ranges differ.
struct ParameterRow {
    const char* name;
    int idA, idB;
    Kind kind;
    float min, max, def;
};

// Indices into params, lows, highs and used; kPerResonator is their count, 22, and sizes those
// arrays.
enum Q {
    Frequency, FrequencyMod, Impedance, ImpFreq, ImpMod, Decay, Decay0Damped, Decay0Mod, Tone, ExciX, ExciError,
    ExciModV, ExciModK, Ratio, Type, Quality, ManualF1, ManualF2, ManualF3, ManualF4, LowCutMode, LowCutSlope,
    kPerResonator
};

// The rows follow the Q order, which initResonator relies on when it fills params[q]. There are 11
// Lin, 9 Exp and 2 Int rows, matching the sizes of lins, exps and ints.
constexpr ParameterRow kParameterRows[kPerResonator] = {
    {"frequency", kFrequencyAId, kFrequencyBId, Kind::Lin, -4, 4, 0},
    {"frequency_mod", kFrequencyModAId, kFrequencyModBId, Kind::Lin, -1, 1, 1},
    {"impedance", kImpedanceAId, kImpedanceBId, Kind::Lin, -6, 6, 0},
    {"imp_freq", kImpFreqAId, kImpFreqBId, Kind::Lin, -2, 2, 0},
    {"imp_mod", kImpModAId, kImpModBId, Kind::Lin, -1.5f, 1.5f, 0},
    {"decay", kDecayAId, kDecayBId, Kind::Exp, 0.005f, 100, 1},
    {"decay0_damped", kDecay0DampedAId, kDecay0DampedBId, Kind::Exp, 0.001f, 1, 1},
    {"decay0_mod", kDecay0ModAId, kDecay0ModBId, Kind::Lin, -2, 2, 0},
    {"tone", kToneAId, kToneBId, Kind::Lin, -3, 1, -1},
    {"exci_x", kExciXAId, kExciXBId, Kind::Exp, 0.03f, 0.5f, 0.29f},
    {"exci_error", kExciErrorAId, kExciErrorBId, Kind::Exp, 0.01f, 0.99f, 0.01f},
    {"exci_mod_v", kExciModVAId, kExciModVBId, Kind::Lin, -1, 1, 0},
    {"exci_mod_k", kExciModKAId, kExciModKBId, Kind::Lin, -1, 1, 0},
    {"ratio", kRatioAId, kRatioBId, Kind::Exp, 1, 20, 1.5f},
    {"type", kTypeAId, kTypeBId, Kind::Int, 0, 1024, 50},
    {"quality", kQualityAId, kQualityBId, Kind::Int, 0, 1024, 0},
    {"manual_f1", kManualF1AId, kManualF1BId, Kind::Exp, 1, 100, 1},
    {"manual_f2", kManualF2AId, kManualF2BId, Kind::Exp, 1, 100, 1},
    {"manual_f3", kManualF3AId, kManualF3BId, Kind::Exp, 1, 100, 1},
    {"manual_f4", kManualF4AId, kManualF4BId, Kind::Exp, 1, 100, 1},
    {"low_cut_mode", kLowCutModeAId, kLowCutModeBId, Kind::Lin, 0, 1, 0},
    {"low_cut_slope", kLowCutSlopeAId, kLowCutSlopeBId, Kind::Lin, 0, 1, 0},
};

// The smoothed parameters, in the order their ramps are kept.
constexpr int kRamped[] = {Frequency, FrequencyMod, Impedance, ImpFreq, ImpMod, Decay, Decay0Damped,
                           Decay0Mod, Tone, ManualF1, ManualF2, ManualF3, ManualF4};
// There are 13 ramped values; the remaining parameters are not ramped.
constexpr int kRampCount = static_cast<int>(sizeof kRamped / sizeof kRamped[0]);

struct Resonator {
    bool isB = false;
    int firstButton = kFirstTypeButtonAId;  // 50 for a, 250 for b
    // Parameters.
    Lin lins[11];
    Exp exps[9];
    Int ints[2];
    Parameter* params[kPerResonator] = {};
    float lows[kPerResonator] = {};
    float highs[kPerResonator] = {};
    LinearRamp ramps[kRampCount];
    // Indexed by Q but written only for ramped entries. A change is a ramp value that differs from
    // its entry here.
    double used[kPerResonator] = {};  // ramped values last used by the coefficients
    double exci_value[4] = {};        // copies of exci_x, exci_error, exci_mod_v, exci_mod_k
    // The excitation values in force since the last strike; exci_value holds the newest copies.
    double exci_used[4] = {};
    // The requested values follow the panel each block. The ones in use change only at a control
    // tick, where the mode set is rebuilt and the states are cleared in one place.
    std::int32_t type_requested = kFirstTypeButtonAId, type_in_use = kFirstTypeButtonAId;
    std::int32_t quality_requested = 0, quality_in_use = 0;
    float low_cut_requested[2] = {}, low_cut_in_use[2] = {};
    // State.
    std::int32_t active_modes = 0;
    std::int32_t grid_width = 0;
    bool shape_is_2d = false;
    // The modes' frequency ratios to the fundamental. mode_shape holds grid_width samples per
    // mode, or grid_width² samples for 2-D shapes.
    double mode_ratio[kRatios] = {};
    double mode_shape[kShape] = {};
    double position_gain[kModes] = {};
    // New position gain over old, used to rescale b's states when its strike point moves.
    double gain_ratio[kModes] = {};
    double coef_a1[kModes] = {}, coef_fm[kModes] = {}, coef_a1_limit[kModes] = {}, coef_a2[kModes] = {};
    double out_c[kModes] = {}, out_fm[kModes] = {}, out_limit[kModes] = {}, out_s2[kModes] = {},
           out_direct[kModes] = {};
    // direct_sum weights the part of the drive that reaches the output at once. direct_pos_sum is
    // a's same sum weighted by the position gains, used by the coupled topology.
    double direct_sum = 0.0, direct_pos_sum = 0.0;
    double mode_s1[kModes] = {}, mode_s2[kModes] = {};
    double tube_forward[kLine] = {}, tube_backward[kLine] = {};
    // The four indices advance together, so each read point stays iD samples behind its write
    // point.
    std::int32_t forward_write = 0, backward_read = 0, forward_read = 0, backward_write = 0;
    double interp_coef[6] = {};
    double interp_tap[5] = {};
    double tube_loss = 0.0, tube_lp_gain = 0.0, tube_lp_state = 0.0;
    double fm_used = 0.0;
    // The fundamental, in radians per sample, that the states were last tuned to; coefficients
    // compares new pitches with it.
    double omega_used = 2.8559932708740234;
    // The decay time glides from decay_current to decay_target in damping_steps_left steps of
    // decay_step.
    float decay_current = 0.0f, decay_target = 0.0f, decay_step = 0.0f;
    std::int32_t damping_steps_left = 0;

    // A parameter's value held to its range (a value that is not a number gives the low end).
    float v(int q) const { return limit_or_low(params[q]->getValue(), lows[q], highs[q]); }
    std::int32_t intValue(int q) const { return static_cast<const Int*>(params[q])->store.value; }
    std::int64_t offset(std::int32_t type) const { return static_cast<std::int64_t>(type) - firstButton; }
    // Offsets 6 and 7 are the tubes, closed and open. buildModes maps 1 to beam, 2 marimba, 3
    // circular membrane, 4 membrane, 5 plate and 8 manual, and anything else to string.
    bool isTube(std::int32_t type) const { return offset(type) == 6 || offset(type) == 7; }
};

struct OrvState {
    float sample_rate = 44100.0f;
    // Holds the pressed topology button's id. topology copies topology_requested only at a control
    // tick.
    Int topologie;
    std::int32_t topology_requested = kTopologyAId;
    std::int32_t topology = 0;
    // Raised by events, notifications and resets; takeParameterCopies consumes both flags at the
    // next block.
    bool params_changed = false;
    bool snap_ramps = false;
    std::int32_t control_countdown = 0;
    std::int32_t damping_countdown = 0;
    std::int32_t gate_state = 0;
    // Written by b's coefficients and read by the output of every topology.
    double impedance_ratio = 1.0;
    // The input high-pass in direct form II. a1 and a2 feed back into the state w, while c1 and c2
    // fold b1 and b2 together with the feedback (see create_orv_resonator).
    double hp_a1 = 0, hp_a2 = 0, hp_c1 = 0, hp_c2 = 0, hp_b0 = 0;
    double hp_w1 = 0, hp_w2 = 0;
    Resonator res[2];
};

OrvState& stateOf(module_record* record)
{
    return *module_state_as<OrvState>(record);
}

// --- Mode sets and position gains ---

// Modes of the manual type by quality: 2, 3, 4 for 1, 2, 3, else 1.
int qualityFactorFor(std::uint32_t quality)
{
    switch (quality) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    default: return 1;
    }
}

// Modes a resonator runs for its type and quality (a manual type of either resonator counts).
int modeCount(std::int32_t type, std::int32_t quality)
{
    // A manual type runs 1 to 4 modes; the other types run 4, 17, 31 or 71. Example: a beam with
    // quality 2 runs 31 modes, and a manual type with quality 2 runs 3.
    if (type == kLastTypeButtonAId || type == kLastTypeButtonBId)
        return qualityFactorFor(static_cast<std::uint32_t>(quality));
    switch (quality) {
    case 0: return 4;
    case 1: return 17;
    case 2: return 31;
    case 3: return 71;
    default: return 31;
    }
}

// Gain of every mode at the strike point (x; y for 2-D shapes): half the shape's magnitude there,
// cut below the low-cut corner, never 0; gain_ratio keeps new over old. Audio thread, at strikes.
void positionGains(Resonator& r, double x, double y)
{
    const int n = modeCount(r.type_in_use, r.quality_in_use);
    const int w = r.grid_width;
    // Interpolation needs two grid points; with fewer, the gains stay as they are.
    if (w < 2)
        return;
    // Modes below the corner, in ratio units, are cut by (ratio/corner)^exponent. Example:
    // low_cut_mode 0.5 and low_cut_slope 0.25 give corner 11 and exponent 1, so a mode of ratio
    // 5.5 is halved.
    const float corner = 20.0f * r.low_cut_in_use[0] + 1.0f;
    const float exponent = 4.0f * r.low_cut_in_use[1];
    int ix = 0, iy = 0;
    float lx = 0.0f, ly = 0.0f;
    // x and y are fractions of the body. Each grid point gives an index and the fraction of the
    // way toward the next sample.
    analytic_grid_point(static_cast<float>(x * (w - 1)), w, ix, lx);
    if (r.shape_is_2d)
        analytic_grid_point(static_cast<float>(y * (w - 1)), w, iy, ly);
    for (int k = 0; k < n && k < kModes; ++k) {
        float v = 0.0f;
        if (r.shape_is_2d) {
            const double* b = r.mode_shape + static_cast<std::size_t>(k) * w * w;
            // Bilinear interpolation across the w × w shape of mode k.
            v = static_cast<float>((b[iy * w + ix] * (1 - lx) + b[iy * w + ix + 1] * lx) * (1 - ly) +
                                   (b[(iy + 1) * w + ix] * (1 - lx) + b[(iy + 1) * w + ix + 1] * lx) * ly);
        } else {
            const double* b = r.mode_shape + static_cast<std::size_t>(k) * w;
            v = static_cast<float>(b[ix] * (1 - lx) + b[ix + 1] * lx);
        }
        v = std::fabs(v) * 0.5f;
        if (corner > r.mode_ratio[k])
            v *= std::pow(static_cast<float>(r.mode_ratio[k] / corner), exponent);
        // A floor of magnitude 0.00001 keeps defined both the next division by position_gain and
        // newPosition's division by gain_ratio.
        if (!(std::fabs(v) >= 0.00001f))
            v = v > 0.0f ? 0.00001f : -0.00001f;
        r.gain_ratio[k] = v / r.position_gain[k];
        r.position_gain[k] = v;
    }
}

// The mode set of the type and quality in use. Audio thread, at a control tick; no allocation.
void buildModes(Resonator& r)
{
    const int n = modeCount(r.type_in_use, r.quality_in_use);
    // The fixed arrays are passed as spans; the builders also set grid_width.
    const std::span<double> ratio(r.mode_ratio);
    const std::span<double> shape(r.mode_shape);
    std::int32_t& w = r.grid_width;
    const std::int64_t offset = r.offset(r.type_in_use);
    switch (offset) {
    case 1: orv_resonator_beam_modes(ratio, shape, n, w); break;
    case 2: orv_resonator_marimba_modes(ratio, shape, n, w); break;
    case 3: orv_resonator_circular_membrane_modes(ratio, shape, n, w); break;
    case 4: orv_resonator_membrane_modes(ratio, shape, n, w); break;
    case 5: orv_resonator_plate_modes(ratio, shape, n, w); break;
    // Tubes use neither ratios nor shape, so they keep the previous ones.
    case 6:
    case 7: break;
    case 8:
        // The manual ratios come from the ramped values in use.
        orv_resonator_manual_modes(ratio, shape, r.used[ManualF1], r.used[ManualF2], r.used[ManualF3],
                                   r.used[ManualF4], w);
        break;
    default: orv_resonator_string_modes(ratio, shape, n, w); break;
    }
    r.shape_is_2d = offset == 4 || offset == 5;
}

void clearTube(Resonator& r)
{
    // Zeroes both lines and the interpolation taps; the indices keep their places.
    std::memset(r.tube_forward, 0, sizeof r.tube_forward);
    std::memset(r.tube_backward, 0, sizeof r.tube_backward);
    std::memset(r.interp_tap, 0, sizeof r.interp_tap);
    r.tube_lp_state = 0.0;
}

void clearModes(Resonator& r, int n)
{
    // Only the first n states, at most kModes, are cleared; states above n are left as they are.
    for (int k = 0; k < n && k < kModes; ++k)
        r.mode_s1[k] = r.mode_s2[k] = 0.0;
}

// --- Coefficients ---

// The delay of a tube loop of 2D samples: the backward line iD samples, the forward one iD + x + 1.5
// through a five-point Lagrange interpolation over its last six samples.
void tubeDelay(Resonator& r, double D)
{
    // e = D − 0.75 splits into the whole delay iD and x = 2·(e − iD), which lies in [0, 2).
    // Example: D = 10.3 gives e = 9.55, iD = 9 and x = 1.1.
    const double e = D - 0.75;
    float whole = std::floor(static_cast<float>(e));
    // The lines hold 2048 samples: longer loops are held to what they can delay.
    whole = limit_or_low(whole, 1.0f, 2040.0f);
    const int iD = static_cast<int>(whole);
    double x = 2.0 * (e - iD);
    if (!(x >= 0.0) || !(x < 2.0))
        x = x >= 2.0 ? 1.999 : 0.0;
    r.forward_read = (r.forward_write - iD) & kLineMask;
    r.backward_read = (r.backward_write - iD) & kLineMask;
    // The taps are refilled from the forward line behind the new read point, so a changed delay
    // starts with a matching history.
    for (int j = 1; j <= 5; ++j)
        r.interp_tap[j - 1] = r.tube_forward[(r.forward_read - j) & kLineMask];
    // The five nodes sit at i − 1.5: from −1.5 to 2.5 for x below 1, otherwise from −0.5 to 3.5.
    // This keeps x within a sample of the middle node.
    const int first = x < 1.0 ? 0 : 1;
    for (int j = 0; j < 6; ++j)
        r.interp_coef[j] = 0.0;
    // Lagrange weights. Coefficient 5 stays zero with the first stencil, and coefficient 0 with
    // the second.
    for (int j = first; j < first + 5; ++j) {
        double weight = 1.0;
        for (int i = first; i < first + 5; ++i)
            if (i != j)
                weight *= (x - (i - 1.5)) / ((j - 1.5) - (i - 1.5));
        r.interp_coef[j] = weight;
    }
}

// The loop's response (1 + L)/(1 − L) at omega, L the loop gain of a tube of 2D samples of lines
// whose low-pass and loss are set: a sample of the output for a strike.
double tubeResponse(const Resonator& r, double D, double omega)
{
    // Uses the tube's own low-pass, tube_lp_gain over 1 + coef_a1[0]·z⁻¹, together with the loop
    // delay of 2D samples.
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const std::complex<double> lowPass = r.tube_lp_gain / (1.0 + r.coef_a1[0] * z1);
    const std::complex<double> loop = -r.tube_loss * lowPass * std::polar(1.0, -2.0 * D * omega);
    return std::abs((1.0 + loop) / (1.0 - loop));
}

// The frequency of the loudest response within a third of an octave of omega, by golden section.
double tubePeak(const Resonator& r, double D, double omega)
{
    const double golden = 0.6180339887498949;
    // The bracket spans 2^(−1/3)·omega to 2^(1/3)·omega.
    double low = omega * 0.7937005259840998;
    double high = omega * 1.2599210498948732;
    double a = high - golden * (high - low);
    double b = low + golden * (high - low);
    double ra = tubeResponse(r, D, a);
    double rb = tubeResponse(r, D, b);
    // Forty golden-section steps narrow the bracket to about 0.618⁴⁰, some 4e-9 of its width, each
    // time keeping the side with the louder probe.
    for (int i = 0; i < 40; ++i) {
        if (ra > rb) {
            high = b;
            b = a;
            rb = ra;
            a = high - golden * (high - low);
            ra = tubeResponse(r, D, a);
        } else {
            low = a;
            a = b;
            ra = rb;
            b = low + golden * (high - low);
            rb = tubeResponse(r, D, b);
        }
    }
    return 0.5 * (low + high);
}

// The half loop D that makes a tube sound at omega (radians per sample). The lines alone would give
// D, but the loop's low-pass delays the fundamental by its phase delay there (at the default tone
// its corner sits on the fundamental: an eighth of a period) and, as it passes low frequencies
// better than high ones, pulls a strongly damped resonance lower still; either would leave the
// tube far flat. The lines give the phase delay back, and then the loudest response is moved onto
// the note in a few steps. Only when the coefficients change.
double tunedTubeDelay(const Resonator& r, double D, double omega)
{
    if (!(omega > 0.0) || !(omega < dsp::kPi))
        return D;
    // The low-pass's phase delay in samples. Half of it comes off D because D is half the loop.
    const double lowPass = dsp::firstOrderPhaseDelay(r.tube_lp_gain, 0.0, r.coef_a1[0], omega);
    double tuned = std::isfinite(lowPass) ? D - 0.5 * lowPass : D;
    // A loop that loses most of its wave at every pass has no resonance to move.
    const double loopGain = std::fabs(r.tube_loss) * r.tube_lp_gain / std::abs(1.0 + r.coef_a1[0] * std::polar(1.0, -omega));
    // Only loops that keep more than a quarter of their wave on each pass get three peak-moving
    // steps.
    const int steps = loopGain > 0.25 ? 3 : 0;
    for (int step = 0; step < steps && tuned > 1.0; ++step) {
        const double peak = tubePeak(r, tuned, omega);
        if (!(peak > 0.0))
            break;
        // A peak below omega means the tube is flat, so D shrinks by peak/omega; a peak at
        // 0.98·omega scales D by 0.98.
        tuned *= peak / omega;
    }
    // A result that is not above one sample, or is not finite, falls back to the untuned D.
    return tuned > 1.0 && std::isfinite(tuned) ? tuned : D;
}

struct Changes {
    bool pitch = false, fmod = false, modeSet = false, decay = false, tone = false, impFreq = false,
         position = false, impedance = false, decayParams = false, manual = false;
    // Leaves out position, impedance, decayParams and manual. Callers test position and impedance
    // separately, and the process loop turns decayParams into decay and manual into pitch.
    bool any() const { return pitch || fmod || modeSet || decay || tone || impFreq; }
};

// Mode filters (or the tube loop) from the values in use; `control` is input 3 for a, 6 for b.
// Transcendental work only here. Audio thread, when a change asks for it.
void coefficients(OrvState& s, Resonator& r, const Changes& c, double control, int topology)
{
    const double fs = s.sample_rate;
    // The decay time T in seconds, scaled by 2^(decay0_mod·control) and held to 0.01–250.
    float T = static_cast<float>(r.decay_current * fast_exp2(static_cast<float>(r.used[Decay0Mod] * control)));
    T = limit_or_low(T, 0.01f, 250.0f);
    const double fm = control * r.used[FrequencyMod];
    r.fm_used = fm;
    const float P = fast_exp2(static_cast<float>(fm));
    // The pitch in octaves, from the frequency parameter plus the bend, held to ±20.
    const float octave = limit_or_low(static_cast<float>(r.used[Frequency] + fm), -20.0f, 20.0f);
    double R = 1.0;
    if (r.isB) {
        const Resonator& a = s.res[0];
        // b's impedance ratio R, in octaves. In the coupled topology it is a's impedance less 12
        // less b's; otherwise it is b's less a's. Either way each impedance is offset by its
        // imp_mod times the control.
        const double x = topology == kCoupledId
                             ? a.used[Impedance] - 12.0 - r.used[Impedance] + control * (a.used[ImpMod] - r.used[ImpMod])
                             : r.used[Impedance] - a.used[Impedance] + control * (r.used[ImpMod] - a.used[ImpMod]);
        R = static_cast<float>(fast_exp2_within(static_cast<float>(x), 60.0f));
        s.impedance_ratio = R;
    }
    const double tone = r.used[Tone];
    const double impFreq = r.used[ImpFreq];
    const int n = modeCount(r.type_in_use, r.quality_in_use);
    if (r.isTube(r.type_in_use)) {
        const double f0 = static_cast<float>(fast_exp2(octave) * 261.62f);
        // w sets the loop low-pass corner relative to the fundamental, raised by two octaves for
        // each unit of tone above −1.
        const double w =
            (static_cast<double>(dsp::kTwoPiF) / fs) * f0 * fast_exp2(static_cast<float>(2.0 * (tone + 1.0)));
        // A one-pole low-pass. Example: w = 1 gives coef_a1[0] = −0.5 and a gain of 0.5.
        r.coef_a1[0] = -1.0 / (1.0 + w);
        r.tube_lp_gain = w / (1.0 + w);
        r.out_c[0] = w / ((1.0 + w) * (1.0 + w));
        const bool closed = r.offset(r.type_in_use) == 6;
        // A closed tube sounds at a quarter wave and an open one at a half, so D = fs/(4·f0) or
        // fs/(2·f0).
        const double D = fs / ((closed ? 4.0 : 2.0) * f0);
        // Each pass of 2D samples loses 120·D/(T·fs) dB. That is 60/T dB per second, so the tube
        // falls 60 dB in T seconds.
        const float loss = std::pow(10.0f, static_cast<float>(-6.0 * D / (T * fs)));
        // The sign of the reflection differs between the closed and the open tube.
        r.tube_loss = closed ? loss : -loss;
        tubeDelay(r, tunedTubeDelay(r, D, 2.0 * dsp::kPi * f0 / fs));
        r.direct_sum = r.isB ? 0.00025 / R : 0.00025;
        r.direct_pos_sum = 0.00025;
        return;
    }
    // w0 is the fundamental in radians per sample, and mode k sits at w0·ratio.
    const double w0 = static_cast<float>(fast_exp2(octave) * 1643.807f) / fs;
    const bool manual = r.offset(r.type_in_use) == 8;
    double K = 0.0, S = 0.0;
    int kept = n;
    for (int k = 0; k < n && k < kModes; ++k) {
        const double ratio = r.mode_ratio[k];
        double w = w0 * ratio;
        bool last = false;
        // A mode above kHighest ends the list. The manual type instead pins that mode at kHighest
        // and keeps it as its last.
        if (!(w <= kHighest)) {
            if (!manual) {
                kept = k;
                break;
            }
            w = kHighest;
            last = true;
        }
        const double co = std::cos(static_cast<float>(w));
        const double si = std::sin(static_cast<float>(w));
        const double m = -0.6930000185966492 * w * si;
        // q1 = (P·ratio)^tone, using 0.05·P for a positive tone, scales each mode's decay time, so
        // a negative tone makes higher modes die sooner. Example: tone −1, P 1 and ratio 4 give q1
        // = 0.25 and a loss d four times that of mode 0.
        const float base = static_cast<float>((tone > 0.0 ? 0.05f * P : P) * ratio);
        const double q1 = std::pow(base, static_cast<float>(tone));
        const double d = 6.900000095367432 / (q1 * T * fs);
        // d is the per-sample loss, and i = 1/(1 + d) normalises the filter, giving a1 = −2·cos
        // w·i and a2 = (1 − d)·i.
        const double i = 1.0 / (1.0 + d);
        // q2 weights the mode gains by ratio to the power −imp_freq, with the 0.05 factor for
        // positive values.
        const double q2 = impFreq > 0.0 ? std::pow(static_cast<float>(0.05 * ratio), static_cast<float>(-impFreq))
                                        : std::pow(static_cast<float>(ratio), static_cast<float>(-impFreq));
        // b's output weights carry the position gain and 1/R. a applies its position gain at the
        // input instead (runA).
        const double g = r.isB ? i * i * r.position_gain[k] / (q2 * fs * R) : i * i / (q2 * fs);
        r.coef_a1[k] = -2.0 * co * i;
        r.coef_a2[k] = (1.0 - d) * i;
        r.out_c[k] = co * g;
        r.out_s2[k] = -g;
        r.out_direct[k] = (1.0 + d) * g / 2.0;
        // Only a bends its pitch at audio rate, so only a gets the fm and limit terms.
        if (!r.isB) {
            r.coef_fm[k] = -2.0 * m * i;
            r.coef_a1_limit[k] = kA1Bound * i;
            r.out_fm[k] = m * g;
            r.out_limit[k] = kLeak * g;
            S += r.position_gain[k] * (1.0 + d) * g / 2.0;
        }
        K += r.out_direct[k];
        // Below a quarter of pi, both now and at the last tuning, a retuned mode keeps ringing: s1
        // scales by old omega over new, and s2 keeps the step s1 − s2. Higher modes restart from
        // rest, but only on a pitch or mode-set change.
        if (w >= kQuarter || ratio * r.omega_used >= kQuarter) {
            if (c.pitch || c.modeSet)
                r.mode_s1[k] = r.mode_s2[k] = 0.0;
        } else {
            const double s1 = r.mode_s1[k];
            const double s2 = r.mode_s2[k];
            r.mode_s1[k] = s1 * r.omega_used / w0;
            r.mode_s2[k] = r.mode_s1[k] - (s1 - s2);
        }
        if (last) {
            kept = k + 1;
            break;
        }
    }
    r.active_modes = kept;
    // Modes no longer kept start from rest if they come back.
    for (int k = kept; k < n && k < kModes; ++k)
        r.mode_s1[k] = r.mode_s2[k] = 0.0;
    r.omega_used = w0;
    r.direct_sum = K;
    if (!r.isB)
        r.direct_pos_sum = S;
}

// --- Control ---

// The gate tracker: 0 rising edge, 1 high, 2 falling edge, 3 low.
void updateGateEdgeState(std::int32_t* state, double value)
{
    // A rising edge (0) becomes high (1) on the next high sample, and a falling edge (2) becomes
    // low (3). A low state or a falling edge jumps straight to 0 on a high sample.
    if (value > static_cast<double>(0.1f)) {
        if (*state == 0)
            *state = 1;
        else if (*state == 2 || *state == 3)
            *state = 0;
    } else {
        if (*state == 0 || *state == 1)
            *state = 2;
        else if (*state == 2)
            *state = 3;
    }
}

// At the start of a block after a parameter changed: the choices and positions are copied, the
// smoothed values re-aimed (or snapped after a load or a reset). Audio thread.
void takeParameterCopies(OrvState& s)
{
    // Choices and excitation values are copied without smoothing.
    s.topology_requested = s.topologie.store.value;
    for (Resonator& r : s.res) {
        r.type_requested = r.intValue(Type);
        r.quality_requested = r.intValue(Quality);
        r.exci_value[0] = r.v(ExciX);
        r.exci_value[1] = r.v(ExciError);
        r.exci_value[2] = r.v(ExciModV);
        r.exci_value[3] = r.v(ExciModK);
        r.low_cut_requested[0] = r.v(LowCutMode);
        r.low_cut_requested[1] = r.v(LowCutSlope);
        for (int j = 0; j < kRampCount; ++j) {
            LinearRamp& ramp = r.ramps[j];
            const float value = r.v(kRamped[j]);
            // A snap sets the ramp length and jumps to the value; otherwise the ramp glides to the
            // new target over whatever length it already has.
            if (s.snap_ramps) {
                ramp.length = kRampLength;
                ramp.jumpTo(value);
            } else {
                ramp.setTarget(value);
            }
        }
    }
    // After a snap the next sample runs a control tick, so the jumped values take effect at once.
    if (s.snap_ramps)
        s.control_countdown = 0;
    s.params_changed = false;
    s.snap_ramps = false;
}

// A strike: new positions where they are needed, the undamped decay, a pitch look.
void strikeResonator(Resonator& r, Changes& c, Changes& b, double control)
{
    // With a random spread or any excitation modulation, every strike needs a new position.
    const bool spread = r.exci_used[1] > static_cast<double>(0.02f) || r.exci_used[2] != 0.0 || r.exci_used[3] != 0.0;
    for (int j = 1; j < 4; ++j)
        if (r.exci_value[j] != r.exci_used[j])
            c.position = true;
    if (r.exci_value[0] != r.exci_used[0] || spread)
        c.position = true;
    for (int j = 0; j < 4; ++j)
        r.exci_used[j] = r.exci_value[j];
    for (int j = 0; j < 2; ++j) {
        if (r.low_cut_in_use[j] != r.low_cut_requested[j])
            c.position = true;
        r.low_cut_in_use[j] = r.low_cut_requested[j];
    }
    // When either resonator's imp_mod exceeds 0.02, b's impedance follows the control at every
    // strike; b here is b's own Changes.
    if (std::fabs(r.used[ImpMod]) > static_cast<double>(0.02f))
        b.impedance = true;
    // A bend that has moved more than 0.0008 since the coefficients were made causes a retune at
    // the strike.
    if (std::fabs(r.fm_used - control * r.used[FrequencyMod]) > static_cast<double>(0.0008f))
        c.pitch = true;
    r.damping_steps_left = 0;
    // A strike ends any damping glide and returns to the undamped decay.
    r.decay_current = r.decay_target = static_cast<float>(r.used[Decay]);
    c.decay = true;
}

// The strike point from the excitation parameters, their inputs and the random spread.
void newPosition(OrvState& s, Resonator& r, double positionInput, double control)
{
    const double v = positionInput * r.exci_used[2];
    const double x = r.exci_used[0];
    // A negative exci_mod_v scales x toward 0 by (v + 1); a positive one moves it toward 0.5.
    // Example: x = 0.29, exci_mod_v 0.5 and input 1 give v = 0.5 and p = 0.5·0.21 + 0.29 = 0.395.
    double p = r.exci_used[2] < 0.0 ? (v + 1.0) * x : v * (0.5 - x) + x;
    // exci_mod_k scales the point by a quarter of its value per unit of control.
    p *= control * 0.25 * r.exci_used[3] + 1.0;
    if (r.exci_used[1] > static_cast<double>(0.02f)) {
        const double r1 = platform::random15();
        const double r2 = platform::random15();
        // Box–Muller: adds a normal deviate with standard deviation exci_error·p.
        const double u = std::log(1.0 - r1 / 32768.0);
        const float theta = static_cast<float>((1.0 - r2 / 32768.0) * static_cast<double>(dsp::kTwoPiF));
        p += std::sqrt(-2.0 * u) * r.exci_used[1] * p * std::cos(theta);
    }
    p = limit_or_low(static_cast<float>(p), 0.01f, 0.99f);
    // 2-D shapes are read at (p, 0.9·p).
    positionGains(r, p, 0.9f * static_cast<float>(p));
    // b's position gain sits in its output weights. Dividing b's states by new gain over old keeps
    // its sound continuous once coefficients reweights the output. In the coupled topology the
    // states are left as they are.
    if (r.isB && s.topology != kCoupledId) {
        for (int k = 0; k < kModes; ++k) {
            r.mode_s1[k] /= r.gain_ratio[k];
            r.mode_s2[k] /= r.gain_ratio[k];
        }
    }
}

// --- Signal path ---

// Resonator b's output from its states before this sample.
double bOutput(const Resonator& b)
{
    // A tube's output comes from its backward line at the read point; the caller adds the direct
    // drive term.
    if (b.isTube(b.type_in_use))
        return -2.0 * b.direct_sum * b.tube_backward[b.backward_read];
    double sum = 0.0;
    for (int k = 0; k < b.active_modes; ++k)
        sum += b.out_c[k] * b.mode_s1[k] + b.out_s2[k] * b.mode_s2[k];
    return sum;
}

// One tube sample with drive u and back-force v; answers a's output term.
double runTube(Resonator& r, double u, double v)
{
    const double back = r.tube_backward[r.backward_read];
    // The output is taken before the lines move.
    const double out = r.direct_sum * (u - v) - 2.0 * r.direct_sum * back;
    // The driven end writes the leaked drive less the returning wave, a reflection with its sign
    // inverted.
    r.tube_forward[r.forward_write] = kLeak * (u - v) - back;
    const double t0 = r.tube_forward[r.forward_read];
    // The interpolated forward read mixes the sample at the read point with the five taps from
    // earlier reads.
    double xf = r.interp_coef[0] * t0;
    for (int j = 1; j <= 5; ++j)
        xf += r.interp_coef[j] * r.interp_tap[j - 1];
    for (int j = 4; j > 0; --j)
        r.interp_tap[j] = r.interp_tap[j - 1];
    r.interp_tap[0] = t0;
    // The backward line receives the one-pole low-passed read, scaled by the loop loss.
    r.tube_backward[r.backward_write] = (r.out_c[0] * r.tube_lp_state + r.tube_lp_gain * xf) * r.tube_loss;
    r.tube_lp_state = xf - r.tube_lp_state * r.coef_a1[0];
    r.forward_write = (r.forward_write + 1) & kLineMask;
    r.backward_read = (r.backward_read + 1) & kLineMask;
    r.forward_read = (r.forward_read + 1) & kLineMask;
    r.backward_write = (r.backward_write + 1) & kLineMask;
    return out;
}

// One sample of resonator a with drive u, back-force v and pitch bend m; its output when `sum`.
double runA(Resonator& a, double u, double v, double m, bool sum)
{
    if (a.isTube(a.type_in_use))
        return runTube(a, u, v);
    double out = 0.0;
    for (int k = 0; k < a.active_modes; ++k) {
        // The bent a1 is held within coef_a1_limit, which coefficients computes.
        const double a1 = limit_or_low(static_cast<float>(a.coef_a1[k] + a.coef_fm[k] * m),
                                       static_cast<float>(-a.coef_a1_limit[k]), static_cast<float>(a.coef_a1_limit[k]));
        // The drive reaches each mode at its strike gain; v is b's back force in the coupled
        // topology.
        const double e = a.position_gain[k] * u - v;
        // The output uses the states as they were before this sample's update.
        if (sum)
            out += a.out_c[k] * a.mode_s1[k] + a.out_s2[k] * a.mode_s2[k] + a.out_direct[k] * e;
        const double next = kLeak * e - a.coef_a2[k] * a.mode_s2[k] - a1 * a.mode_s1[k];
        if (!(std::fabs(next) < kRunaway)) {
            // Each frozen coefficient set is stable, but a deep audio-rate bend can pump a nearly
            // lossless mode without bound: such a mode starts again from rest.
            a.mode_s1[k] = a.mode_s2[k] = 0.0;
            continue;
        }
        a.mode_s2[k] = a.mode_s1[k];
        a.mode_s1[k] = next;
    }
    return out;
}

// One sample of resonator b with drive u.
void runB(Resonator& b, double u)
{
    if (b.isTube(b.type_in_use)) {
        runTube(b, u, 0.0);
        return;
    }
    const double d = kLeak * u;
    for (int k = 0; k < b.active_modes; ++k) {
        // b has no position gain at its input, because its gains are in its output weights.
        const double next = d - (b.coef_a1[k] * b.mode_s1[k] + b.coef_a2[k] * b.mode_s2[k]);
        b.mode_s2[k] = b.mode_s1[k];
        b.mode_s1[k] = next;
    }
}

// Resonator a's output from its states alone (the coupled topology).
double aOutputWithoutInput(const Resonator& a, double m)
{
    if (a.isTube(a.type_in_use))
        return -2.0 * a.direct_sum * a.tube_backward[a.backward_read];
    double sum = 0.0;
    for (int k = 0; k < a.active_modes; ++k) {
        // a's output weights also bend with m and are held within out_limit.
        const double c = limit_or_low(static_cast<float>(a.out_c[k] + a.out_fm[k] * m),
                                      static_cast<float>(-a.out_limit[k]), static_cast<float>(a.out_limit[k]));
        sum += c * a.mode_s1[k] + a.out_s2[k] * a.mode_s2[k];
    }
    return sum;
}

// Block process. Audio thread; real-time safe.
void orv_resonator_process(module_record* record, int n)
{
    OrvState& s = stateOf(record);
    // The copies are taken even for an empty block.
    if (s.params_changed)
        takeParameterCopies(s);
    if (n <= 0)
        return;
    const float* gate = module_get_input_buffer(record, 1);
    const float* excitation = module_get_input_buffer(record, 2);
    const float* controlA = module_get_input_buffer(record, 3);
    const float* fmA = module_get_input_buffer(record, 4);
    const float* positionA = module_get_input_buffer(record, 5);
    const float* controlB = module_get_input_buffer(record, 6);
    const float* positionB = module_get_input_buffer(record, 8);
    float* out1 = module_get_output_buffer(record, 1);
    float* out2 = module_get_output_buffer(record, 2);
    // Every one of these buffers must be present; input 7 is not read here.
    if (!gate || !excitation || !controlA || !fmA || !positionA || !controlB || !positionB || !out1 || !out2)
        return;
    // The length of the damping glide in steps. At 44100 Hz it is 4410 × 0.02 = 88 steps, and with
    // one step every 11 samples the glide lasts about 970 samples.
    const int release = static_cast<int>(static_cast<float>(s.sample_rate * 0.1f) * 0.02f);
    const float inverse = release > 0 ? 1.0f / static_cast<float>(release) : 0.0f;
    Resonator& a = s.res[0];
    Resonator& b = s.res[1];
    for (int k = 0; k < n; ++k) {
        Changes change[2];
        const double control[2] = {controlA[k], controlB[k]};
        const double positionInput[2] = {positionA[k], positionB[k]};
        bool topologyChanged = false;
        // A control tick. The countdown is reset to 9 and reaches 0 after 9 samples, so ticks fall
        // on every tenth sample.
        if (s.control_countdown < 1) {
            topologyChanged = s.topology_requested != s.topology;
            s.topology = s.topology_requested;
            for (int ri = 0; ri < 2; ++ri) {
                Resonator& r = s.res[ri];
                for (int j = 0; j < kRampCount; ++j) {
                    r.ramps[j].advance();
                    const double value = r.ramps[j].current;
                    const int q = kRamped[j];
                    // Unchanged ramps raise no flag.
                    if (value == r.used[q])
                        continue;
                    r.used[q] = value;
                    Changes& c = change[ri];
                    switch (q) {
                    case Frequency: c.pitch = true; break;
                    case FrequencyMod: c.fmod = true; break;
                    case Impedance:
                    // R depends on both resonators' impedances, so a change in either one reaches
                    // b's coefficients.
                    case ImpMod: change[1].impedance = true; break;
                    case ImpFreq: c.impFreq = true; break;
                    case Tone: c.tone = true; break;
                    case Decay:
                    case Decay0Damped:
                    case Decay0Mod: c.decayParams = true; break;
                    default: c.manual = true; break;
                    }
                }
                // Evaluated only at ticks, so type and quality switch only on a tick.
                change[ri].modeSet = r.type_requested != r.type_in_use || r.quality_requested != r.quality_in_use;
            }
            s.control_countdown = 9;
        } else {
            --s.control_countdown;
        }
        updateGateEdgeState(&s.gate_state, gate[k]);
        // A rising edge strikes both resonators; the impedance flag of each strike goes to
        // change[1].
        if (s.gate_state == 0) {
            for (int ri = 0; ri < 2; ++ri)
                strikeResonator(s.res[ri], change[ri], change[1], control[ri]);
        }
        // Damping steps fall every 11 samples, and at once on a falling edge.
        bool dampingNow = s.damping_countdown < 1;
        if (s.gate_state == 2) {
            for (Resonator& r : s.res) {
                // A decay0_damped of 0.9 or more leaves the decay undamped on release.
                if (!(r.used[Decay0Damped] < static_cast<double>(0.9f)))
                    continue;
                r.damping_steps_left = release;
                r.decay_target = static_cast<float>(r.used[Decay] * r.used[Decay0Damped]);
                // A release of zero steps jumps straight to the damped decay.
                if (release == 0)
                    r.decay_current = r.decay_target;
                else
                    r.decay_step = (r.decay_target - r.decay_current) * inverse;
            }
            dampingNow = true;
        }
        if (dampingNow) {
            for (int ri = 0; ri < 2; ++ri) {
                Resonator& r = s.res[ri];
                if (r.damping_steps_left > 0) {
                    r.decay_current += r.decay_step;
                    --r.damping_steps_left;
                    change[ri].decay = true;
                }
            }
            s.damping_countdown = 10;
        } else {
            --s.damping_countdown;
        }
        // A new topology starts every resonator from rest, sized by its requested type and
        // quality.
        if (topologyChanged) {
            for (Resonator& r : s.res) {
                clearModes(r, modeCount(r.type_requested, r.quality_requested));
                if (r.isTube(r.type_requested))
                    clearTube(r);
            }
        }
        for (int ri = 0; ri < 2; ++ri) {
            Resonator& r = s.res[ri];
            Changes& c = change[ri];
            // A new type or quality rebuilds the modes and clears their states and the input
            // high-pass. It also forces the pitch and the position to be recomputed.
            if (c.modeSet) {
                if (r.isTube(r.type_requested))
                    clearTube(r);
                r.type_in_use = r.type_requested;
                r.quality_in_use = r.quality_requested;
                buildModes(r);
                clearModes(r, modeCount(r.type_in_use, r.quality_in_use));
                s.hp_w1 = s.hp_w2 = 0.0;
                c.pitch = true;
                c.position = true;
            }
            // For the manual type the first four ratios follow the manual values directly.
            if (c.manual && r.offset(r.type_in_use) == 8) {
                for (int j = 0; j < 4; ++j)
                    r.mode_ratio[j] = r.used[ManualF1 + j];
                c.pitch = true;
            }
            if (c.decayParams) {
                r.damping_steps_left = 0;
                // A change in the decay parameters ends any glide. Gate states 0 and 1 (rising or
                // high) take the undamped decay; states 2 and 3 take the damped one.
                r.decay_current = r.decay_target = static_cast<float>(
                    s.gate_state <= 1 ? r.used[Decay] : r.used[Decay] * r.used[Decay0Damped]);
                c.decay = true;
            }
        }
        for (int ri = 0; ri < 2; ++ri) {
            if (change[ri].position)
                newPosition(s, s.res[ri], positionInput[ri], control[ri]);
        }
        // The position gains enter a's position sum and b's output weights.
        if (change[0].any() || change[0].position)
            coefficients(s, a, change[0], control[0], s.topology);
        // b also needs new coefficients when the impedance ratio changes.
        if (change[1].any() || change[1].impedance || change[1].position)
            coefficients(s, b, change[1], control[1], s.topology);

        // The signal path.
        const double x = excitation[k];
        // Direct form II: w is the new state and y the high-passed excitation.
        const double w = x - s.hp_a1 * s.hp_w1 - s.hp_a2 * s.hp_w2;
        const double y = s.hp_b0 * x + s.hp_c1 * s.hp_w1 + s.hp_c2 * s.hp_w2;
        s.hp_w2 = s.hp_w1;
        s.hp_w1 = w;
        const double m = fmA[k];
        const double R = s.impedance_ratio;
        double output = 0.0;
        switch (s.topology) {
        case kTopologyAId: output = 3000.0 * runA(a, y, 0.0, m, true); break;
        case kTopologyBId: {
            const double bOut = bOutput(b);
            runB(b, y);
            // b alone: its direct drive term plus the output of its states, scaled by R.
            output = 3000.0 * R * (b.direct_sum * y + bOut);
            break;
        }
        case kParallelId: {
            const double A = runA(a, y, 0.0, m, true);
            const double bOut = bOutput(b);
            runB(b, y);
            // Parallel weights the sum by R/(1 + R); R = 1 gives half of each resonator.
            output = 3000.0 * R / (1.0 + R) * (A + b.direct_sum * y + bOut);
            break;
        }
        case kCoupledId: {
            const double aOut = aOutputWithoutInput(a, m);
            const double bOut = bOutput(b);
            // Solves the force F between a and b within the sample. F is a's response to the drive
            // and to its own states, less a's direct term times b's output, all over 1 +
            // a.direct_sum·b.direct_sum. bPrime is b's response once F is included.
            const double F = (a.direct_pos_sum * y + aOut - a.direct_sum * bOut) / (1.0 + a.direct_sum * b.direct_sum);
            const double bPrime = bOut + b.direct_sum * F;
            // a is driven by y against the back force bPrime, and b is driven by F.
            runA(a, y, bPrime, m, false);
            runB(b, F);
            output = 6000000.0 * R * bPrime;
            break;
        }
        // Any other topology value outputs silence.
        default: break;
        }
        // Both outputs carry the same signal.
        out1[k] = out2[k] = static_cast<float>(output);
    }
}

// --- Callbacks ---

// Lights or darkens a choice button on the panel of a listed module.
void choiceStateChanged(module_record* record, int button, int on)
{
    module_report_indicator(record, button, on);
}

Int* choiceGroup(OrvState& s, int id)
{
    // The button ranges are tested in this order; an id in none of them is not a choice.
    if (id >= kTopologyAId && id <= kCoupledId)
        return &s.topologie;
    if (id >= kFirstTypeButtonBId && id <= kLastTypeButtonBId)
        return static_cast<Int*>(s.res[1].params[Type]);
    if (id >= kFirstTypeButtonAId && id <= kLastTypeButtonAId)
        return static_cast<Int*>(s.res[0].params[Type]);
    return nullptr;
}

// Audio thread (between blocks). Always 0.
int orv_resonator_set_parameter(module_record* record, parameter_event* event)
{
    OrvState& s = stateOf(record);
    if (!event)
        return 0;
    Int* group = choiceGroup(s, event->parameter_id);
    if (!group)
        return module_default_set_parameter(record, event);
    float value = 0.0f;
    if (!parameter_event_midi(event, value))
        return 0;
    // A zero value relights the pressed button and changes nothing.
    if (value == 0.0f) {
        choiceStateChanged(record, event->parameter_id, 1);
        return 0;
    }
    // Pressing the button that is already chosen changes nothing.
    if (event->parameter_id == group->store.value)
        return 0;
    // Darkens the old button and stores the new id; the change is picked up at the next block.
    choiceStateChanged(record, group->store.value, 0);
    group->setValue(static_cast<float>(event->parameter_id));
    s.params_changed = true;
    return 0;
}

// Audio or control thread.
int orv_resonator_get_parameter(module_record* record, int id, parameter_event* out)
{
    OrvState& s = stateOf(record);
    if (!out)
        return 1;
    // Prefilled with 0, so every path answers a defined event.
    module_fill_int_event(record, id, 0, out);
    int first = 0, last = -1;
    const Int* group = nullptr;
    if (id == kTopologieId) {
        group = &s.topologie;
        first = kTopologyAId;
        last = kCoupledId;
    } else if (id == kTypeBId || id == kTypeAId) {
        // A type query answers the stored button id and refreshes the nine lamps, from first to
        // first + 8.
        group = static_cast<const Int*>(s.res[id == kTypeBId ? 1 : 0].params[Type]);
        first = id == kTypeBId ? kFirstTypeButtonBId : kFirstTypeButtonAId;
        last = first + 8;
    }
    int answer = 0;
    if (group) {
        out->midi_value = group->store.value;
        for (int button = first; button <= last; ++button)
            choiceStateChanged(record, button, button == group->store.value ? 1 : 0);
    } else {
        answer = module_default_get_parameter(record, id, out);
    }
    // MIDI answers are held to 0–127.
    if (out->kind == kParameterEventMidiValue)
        out->midi_value = out->midi_value < 0 ? 0 : (out->midi_value > 127 ? 127 : out->midi_value);
    return answer;
}

// Control thread. The coefficients follow at their next update; the input high-pass keeps its
// tuning. A rate that is not positive is ignored.
void orv_resonator_set_sample_rate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sample_rate = static_cast<float>(rate);
}

// Any thread that changes a parameter: events ramp, text loads jump.
void orv_resonator_notify(module_record* record, int, int reason)
{
    OrvState& s = stateOf(record);
    s.params_changed = true;
    // Text loads snap the ramps; any other notification lets them glide.
    if (reason == kNotifyFromText)
        s.snap_ramps = true;
}

// The engine's reset: silence in every line and filter, ramps snapped. Audio or control thread.
void orv_resonator_clear_state(module_record* record)
{
    OrvState& s = stateOf(record);
    for (Resonator& r : s.res) {
        clearTube(r);
        clearModes(r, kModes);
        r.damping_steps_left = 0;
        r.decay_current = r.decay_target = static_cast<float>(r.used[Decay0Damped]);
    }
    s.hp_w1 = s.hp_w2 = 0.0;
    s.params_changed = true;
    s.snap_ramps = true;
}

// Parameters and the 4-mode string of a new resonator. Control thread (construction).
void initResonator(Resonator& r, bool isB)
{
    r.isB = isB;
    r.firstButton = isB ? kFirstTypeButtonBId : kFirstTypeButtonAId;
    int lin = 0, exp = 0, ints = 0;
    for (int q = 0; q < kPerResonator; ++q) {
        const ParameterRow& p = kParameterRows[q];
        const int id = isB ? p.idB : p.idA;
        const std::string name = std::string(p.name) + (isB ? "_b" : "_a");
        float min = p.min, max = p.max, def = p.def;
        // b's decay range is 0.0005 to 35, and its type default is 250, its own first button.
        if (isB && q == Decay) {
            min = 0.0005f;
            max = 35.0f;
        }
        if (isB && q == Type)
            def = 250.0f;
        switch (p.kind) {
        // params[q] points into lins, exps or ints, filled in table order.
        case Kind::Lin: r.lins[lin].init(id, min, max, def, name.c_str(), UnitNumber); r.params[q] = &r.lins[lin++]; break;
        case Kind::Exp: r.exps[exp].init(id, min, max, def, name.c_str(), UnitNumber); r.params[q] = &r.exps[exp++]; break;
        case Kind::Int: r.ints[ints].init(id, min, max, def, name.c_str(), UnitNumber); r.params[q] = &r.ints[ints++]; break;
        }
        r.lows[q] = min;
        r.highs[q] = max;
    }
    r.active_modes = 0;
    r.type_in_use = r.type_requested = isB ? kFirstTypeButtonBId : kFirstTypeButtonAId;
    r.quality_in_use = r.quality_requested = 0;
    r.shape_is_2d = false;
    // A new resonator starts with the 4-mode string, matching type offset 0 and quality 0.
    orv_resonator_string_modes(std::span<double>(r.mode_ratio), std::span<double>(r.mode_shape), 4, r.grid_width);
    r.fm_used = 0.0;
    r.omega_used = 2.8559932708740234;
    // These used values differ from the parameters' defaults where the ramps would otherwise
    // match: the frequency is −6 against a default of 0, so the first control tick sees a change
    // and computes the pitch.
    r.used[Frequency] = -6.0;
    r.used[FrequencyMod] = 1.0;
    // An exci_x in use of −1 differs from any value in its range, so the first strike always
    // computes a position.
    r.exci_used[0] = -1.0;
    // Gains of 1 keep the first gain_ratio division defined.
    for (int k = 0; k < kModes; ++k)
        r.position_gain[k] = r.gain_ratio[k] = 1.0;
}

// Ten inputs and two outputs.
constexpr RecordType kOrvResonatorType{orv_resonator::kTypeId, 10, 2,
    {.process = orv_resonator_process, .apply_parameter_event = orv_resonator_set_parameter,
     .get_parameter_event = orv_resonator_get_parameter, .set_sample_rate = orv_resonator_set_sample_rate,
     .reset = orv_resonator_clear_state, .notify = orv_resonator_notify}};

} // namespace

// Sorts the Bessel zeros j(o,k), for orders 0 to m − 1 and k from 1 to m with m = floor(sqrt(n)) +
// 3, and takes the lowest n as modes. Each mode's shape is J_o(z·u) sampled along a diameter of
// grid_width points, and its ratio is its zero over the lowest zero. Example: n = 4 gives m = 5
// and 25 candidates. Answers n, or 0 when n is 0 or less or when the candidates or shapes would
// not fit.
int orv_resonator_circular_membrane_modes(std::span<double> ratio, std::span<double> shape, int n, int& grid_width)
{
    // grid_width is set even when no mode is made.
    grid_width = n + 21;
    if (n <= 0)
        return 0;
    const int f = static_cast<int>(std::floor(std::sqrt(static_cast<float>(n))));
    const int m = f + 3;
    const int candidates = m * m;
    constexpr int kOrders = 164;
    const std::size_t width = static_cast<std::size_t>(grid_width);
    if (candidates > kOrders || static_cast<std::size_t>(candidates) > ratio.size() ||
        static_cast<std::size_t>(n) * width > shape.size())
        return 0;
    int order[kOrders];
    for (int o = 0; o < m; ++o) {
        for (int k = 1; k <= m; ++k) {
            ratio[static_cast<std::size_t>(o * m + k - 1)] = besselJZero(o, k);
            order[o * m + k - 1] = o;
        }
    }
    // Taken before the sort; j(0,1) is already the lowest of all the zeros.
    const double first = ratio[0];
    // A bubble sort into ascending order that moves each zero's order along with it.
    for (int last = candidates - 1; last >= 1; --last) {
        for (int i = 1; i <= last; ++i) {
            if (ratio[i - 1] > ratio[i]) {
                std::swap(ratio[i - 1], ratio[i]);
                std::swap(order[i - 1], order[i]);
            }
        }
    }
    for (int k = 0; k < n; ++k) {
        const double z = ratio[static_cast<std::size_t>(k)];
        for (std::size_t q = 0; q < width; ++q) {
            // u runs from −z to z across the width.
            const double u = (static_cast<double>(q) / static_cast<double>(width - 1) * 2.0 - 1.0) * z;
            shape[static_cast<std::size_t>(k) * width + q] = besselJInteger(order[k], static_cast<float>(u));
        }
        ratio[static_cast<std::size_t>(k)] = z / first;
    }
    return n;
}

module_record* create_orv_resonator(const char* init)
{
    module_init_line line;
    if (!module_read_init_line_with_rate(kOrvResonatorType.typeId, init, line))
        return nullptr;
    // The Bessel zeros' table is built here, never first on the audio thread.
    besselJZero(0, 1);
    module_record* record = record_type_make<OrvState>(kOrvResonatorType, line.instance_name);
    if (!record) {
        engine_message_format("orv_resonator: out of memory");
        return nullptr;
    }
    OrvState& s = stateOf(record);
    s.sample_rate = line.sample_rate;

    parameters_init({{s.topologie, kTopologieId, 0.0f, 1024.0f, kTopologyAId, "topologie", UnitNumber}});
    initResonator(s.res[0], false);
    initResonator(s.res[1], true);
    // Text blocks must reach the parameters, so they are listed without the not-read flag.
    module_add_parameter(record, &s.topologie, 0);
    for (Resonator& r : s.res)
        for (Parameter* p : r.params)
            module_add_parameter(record, p, 0);
    s.impedance_ratio = 1.0;

    // Input high-pass: 80 Hz, Q 0.9, direct form II.
    const float w = static_cast<float>(502.6548385620117 / s.sample_rate);
    const double c = std::cos(w);
    const double sn = std::sin(w);
    const double alpha = sn * 0.5555555702727522;
    const double a0 = 1.0 + alpha;
    const double b0 = 0.5 * (1.0 + c) / a0;
    const double b1 = -(1.0 + c) / a0;
    const double a1 = -2.0 * c / a0;
    const double a2 = (1.0 - alpha) / a0;
    s.hp_a1 = a1;
    s.hp_a2 = a2;
    // b2 equals b0. Folding b1 and b2 together with the feedback lets the output be formed from x
    // and the old states: y = b0·x + c1·w1 + c2·w2 equals b0·w + b1·w1 + b2·w2.
    s.hp_c1 = b1 - a1 * b0;
    s.hp_c2 = b0 - a2 * b0;
    s.hp_b0 = b0;
    // clear_state already raises both flags, so the first block copies the parameters and snaps
    // the ramps.
    orv_resonator_clear_state(record);
    s.params_changed = true;
    s.snap_ramps = true;
    return record;
}

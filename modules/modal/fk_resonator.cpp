/*
 * Runs two resonator types, fk_resonator and fk_reso_brx, which share one state and one set of
 * callbacks. A body is either a bank of up to 81 two-pole modal filters filled from the
 * closed-form mode tables, or a waveguide tube of two delay lines, closed or open at its far end.
 * createFk reads the init line, makes the parameters from kParameterRows and resets. After that,
 * events only store values and raise flags (coeffs_dirty, excite_dirty, rebuild_pending,
 * tube_dirty), and the block routine acts on them at a gate strike or at its next control point.
 * installProcess picks the block routine from the body kind and the on/off switch each time a body
 * is built. fk_reso_brx adds four modulation inputs and defers aspect changes to the next strike.
 */
#include "modules/modal/fk_resonator.h"

#include "engine/creation_text.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/dsp/phase_delay.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "modules/modal/analytic_modes.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

namespace {

using namespace fk_resonator;

using Lin = Parameter_T<LinearDriver, ParameterFloatValue>;
using Exp = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using Cube = Parameter_T<CubeDriver, ParameterFloatValue>;
using Int = Parameter_T<LinearDriver, ParameterIntValue>;

// Pitch p is in octaves above this: a mode of ratio r sounds at r·kBaseOmega·2^p rad/s, before
// inharmonicity.
constexpr float kBaseOmega = 1643.807f;  // rad/s of pitch 0 (about 261.62 Hz)
// The gate and damper inputs count as high only above this. A NaN input therefore counts as low.
constexpr float kThreshold = 0.1f;
// A pitch change larger than this, about one cent (0.00083 × 1200 ≈ 1), makes a control point
// recompute coefficients or retune the tube.
constexpr float kPitchMoved = 0.00083f;  // octaves
constexpr int kMaxModes = FkModeTables::kMaxModes;
// The tube lines are a power of two long, so `& kLineMask` wraps every position, including a
// negative one after subtraction.
constexpr int kLine = 2048;
constexpr int kLineMask = kLine - 1;
constexpr int kRampLength = 200;  // listening steps of 20 samples

// Selects which of the four pools of FkState (lins, exps, cubes, ints) a row's parameter lives in.
enum class Kind { Lin, Exp, Cube, Int };

// The parameters in creation order. Values are held to [min, max] where the sound reads them, so
// that a value loaded from text or set far outside the panel range never reaches the filters as
// something they cannot run (the stored value itself is kept).
struct ParameterRow {
    int id;
    const char* name;
    Kind kind;
    // The range v() holds the value to, and the value a new module starts with.
    float min, max, def;
    const char* key;  // parameter text key; null: not in the list, the text or the read-back
};

// Indices into kParameterRows and FkState::params. The rows must be listed in this same order,
// because one index serves both arrays.
enum P {
    Frequency, Inharmonicity, FrequencyMod, Amp, AmpFreq, AmpMod, AmpHp, Decay, Tone, DecayMod, DecayMuted,
    ListLX, ListLY, ExciX, ExciY, Ratio, ExciXMod, ExciYMod, ExciError, ListRX, ListRY, MonoStereo, Type,
    TubeRadius, TubeOpening, ManualF1, ManualF2, ManualF3, ManualF4, InharmOpeningMod, kParameterCount
};

// The four rows with a null key (list_l_y, exci_y, exci_y_mod, list_r_y) are never registered or
// loaded. No event case here sets them, so the sound reads their defaults.
constexpr ParameterRow kParameterRows[kParameterCount] = {
    {kFrequencyId, "frequency", Kind::Lin, -2, 2, 0, "frequency"},
    {kInharmonicityId, "inharmonicity", Kind::Lin, -1, 1, 0, "inharmonicity"},
    {kFrequencyModId, "frequency_mod", Kind::Lin, 0, 2, 0, "frequency_mod"},
    {kAmpId, "amp", Kind::Exp, 0.25f, 4, 1, "amp"},
    {kAmpFreqId, "amp_freq", Kind::Lin, -1, 1, 0.6f, "amp_freq"},
    {kAmpModId, "amp_mod", Kind::Lin, -1, 1, 0, "amp_mod"},
    {kAmpHpId, "amp_hp", Kind::Exp, 0.01f, 1, 0.01f, "amp_hp"},
    {kDecayId, "decay", Kind::Exp, 0.05f, 35, 1, "decay0"},
    {kToneId, "tone", Kind::Lin, -1, 1, 0, "gamma"},
    {kDecayModId, "decay_mod", Kind::Lin, -1, 1, 0, "decay0_mod"},
    {kDecayMutedId, "decay_muted", Kind::Cube, 0, 1, 0.2f, "decay0_damped"},
    {kListLXId, "list_l_x", Kind::Lin, 0.01f, 0.99f, 0.5f, "list_l_x"},
    {kListLYId, "list_l_y", Kind::Lin, 0.01f, 0.99f, 0.44375f, nullptr},
    {kExciXId, "exci_x", Kind::Lin, 0.05f, 0.95f, 0.5f, "exci_x"},
    {kExciYId, "exci_y", Kind::Lin, 0.05f, 0.95f, 0.44375f, nullptr},
    {kRatioId, "ratio", Kind::Exp, 1, 20, 1.5f, "ratio"},
    {kExciXModId, "exci_x_mod", Kind::Lin, -1, 1, 0, "exci_x_mod"},
    {kExciYModId, "exci_y_mod", Kind::Lin, -1, 1, 0, nullptr},
    {kExciErrorId, "exci_error", Kind::Lin, 0, 1, 0, "exci_error"},
    {kListRXId, "list_r_x", Kind::Lin, 0.01f, 0.99f, 0.5f, "list_r_x"},
    {kListRYId, "list_r_y", Kind::Lin, 0.01f, 0.99f, 0.44375f, nullptr},
    {kMonoStereoId, "mono_stero", Kind::Int, 0, 1, 0, "mono_stereo"},
    {kBodyTypeId, "type", Kind::Int, 0, 8, 0, "type"},
    {kTubeRadiusId, "tube_radius", Kind::Exp, 0.005f, 0.4f, 0.02f, "tube_radius"},
    {kTubeOpeningId, "tube_opening", Kind::Lin, 0.005f, 1, 1, "tube_opening"},
    {kManualF1Id, "manual_f1", Kind::Exp, 1, 100, 1, "manual_f1"},
    {kManualF2Id, "manual_f2", Kind::Exp, 1, 100, 1, "manual_f2"},
    {kManualF3Id, "manual_f3", Kind::Exp, 1, 100, 1, "manual_f3"},
    {kManualF4Id, "manual_f4", Kind::Exp, 1, 100, 1, "manual_f4"},
    {kInharmOpeningModId, "inharm_opening_mod", Kind::Lin, -0.2f, 0.2f, 0, "inharm_opening_mod"},
};

// The parameter text in its order: a parameter of the table, or one of the three plain fields.
enum class TextEntry { Parameter, Quality, OnOff };
// One line of the saved text. For the Quality and OnOff entries the index is unused.
struct TextLine {
    TextEntry entry;
    int index;  // into kParameterRows
};
// The order fk_resonator_write_parameters writes in. Loading matches keys by name, so a text in
// another order still loads.
constexpr TextLine kTextOrder[] = {
    {TextEntry::Parameter, Frequency},    {TextEntry::Parameter, Inharmonicity}, {TextEntry::Parameter, FrequencyMod},
    {TextEntry::Parameter, Amp},          {TextEntry::Parameter, AmpFreq},       {TextEntry::Parameter, AmpMod},
    {TextEntry::Parameter, AmpHp},        {TextEntry::Parameter, Decay},         {TextEntry::Parameter, Tone},
    {TextEntry::Parameter, DecayMod},     {TextEntry::Parameter, DecayMuted},    {TextEntry::Parameter, ListLX},
    {TextEntry::Parameter, ExciX},        {TextEntry::Parameter, Ratio},         {TextEntry::Parameter, ExciXMod},
    {TextEntry::Parameter, ExciError},    {TextEntry::Parameter, ListRX},        {TextEntry::Parameter, MonoStereo},
    {TextEntry::Quality, 0},              {TextEntry::Parameter, Type},          {TextEntry::Parameter, TubeRadius},
    {TextEntry::Parameter, TubeOpening},  {TextEntry::Parameter, ManualF1},      {TextEntry::Parameter, ManualF2},
    {TextEntry::Parameter, ManualF3},     {TextEntry::Parameter, ManualF4},      {TextEntry::Parameter, InharmOpeningMod},
    {TextEntry::OnOff, 0},
};

// All of a module's state, held in fixed arrays so that building a body or running a block never
// allocates.
struct FkState {
    bool brx = false;  // fk_reso_brx
    // Set from the init line and by set_sample_rate. The filters derived from it are recomputed
    // only by a reset.
    float sample_rate = 44100.0f;
    bool tube_body = false;  // the block routine of the last build: tube (else modal bank)
    // A quality of 0..3 asks for 4, 16, 30 or 70 modes. Any other value, negative ones included,
    // asks for 30.
    std::int32_t quality = 2;
    FkModeTables tables;
    float listen_gain_left[kMaxModes] = {};
    float listen_gain_right[kMaxModes] = {};
    // Output gain of each mode, set by coefficientUpdate together with a1 and a2.
    float mode_gain[kMaxModes] = {};
    float mode_a1[kMaxModes] = {};
    float mode_a2[kMaxModes] = {};
    float mode_y1[kMaxModes] = {};
    float mode_y2[kMaxModes] = {};
    // The angular frequency (rad/s) each mode's state was last tuned to. The next coefficient
    // update rescales the state by the ratio of this to the new frequency.
    float mode_omega[kMaxModes] = {};
    // How many modes have valid coefficients. It falls below mode_count when a mode would sound
    // above 5π/6 rad per sample, and drops to 0 at a reset.
    std::int32_t active_modes = 0;
    // Samples left to the next control point of the modal bank. The cycle is 200 samples (199 down
    // to 0).
    std::int32_t coeff_countdown = 200;
    // Samples left to the next control point of the tube. The cycle is 10 samples.
    std::int32_t tube_countdown = 10;
    std::int32_t listen_countdown = 20;
    // The pitch at the last coefficient update or tube retune, against which kPitchMoved is
    // measured.
    float last_pitch = 0.0f;
    // True while the damper input is not above kThreshold. In that state the decay_muted value
    // shortens the decay.
    bool damped = true;
    // A strike fires only on a rising edge: the gate must fall to kThreshold or below before it
    // can strike again.
    bool gate_armed = true;
    bool coeffs_dirty = true;
    bool rebuild_pending = false;
    bool excite_dirty = true;
    bool listen_changed = false;
    bool tube_dirty = true;
    // tube_open is what the body type asks for. tube_open_applied is what the running tube uses,
    // copied over only at a full update or a reset, so that a type change cannot flip the end
    // mid-note.
    bool tube_open = false;
    bool tube_open_applied = false;
    // The tube: two travelling-wave lines and their positions.
    float tube_forward[kLine] = {};
    float tube_backward[kLine] = {};
    // Each write position starts 10 samples ahead of its read position, until the first full
    // update sets the real distance.
    std::int32_t forward_write = 10, backward_read = 0, forward_read = 0, backward_write = 10;
    float tube_gain = 1.0f;
    float tube_loss = 0.0f;
    // Five-tap fractional-delay weights over the history arrays. The identity picks history[2].
    float tube_interp[5] = {0, 0, 1, 0, 0};
    float forward_history[5] = {};
    float backward_history[5] = {};
    // The end filter computes out = r1·in + r2·in_prev − r0·out_prev.
    float end_r0 = 0.0f, end_r1 = 0.0f, end_r2 = 0.0f;
    float end_input_prev = 0.0f, end_output_prev = 0.0f, force_hp_prev = 0.0f;
    float dc_a = 1.0f, dc_b = 0.0f;  // 30 Hz high-pass on the tube's force input
    // The residual high-pass: the modes above the highest one.
    bool residual_on = false;
    float residual_s1 = 0.0f, residual_s2 = 0.0f, residual_gain = 0.0f, residual_a1 = 0.0f, residual_a2 = 0.0f;
    bool module_on = true;
    bool clear_pending = true;
    // Set by a positive third number of the init line. It swaps which listening parameter the left
    // and right events and reports use.
    bool invert_listening = false;
    // fk_reso_brx only.
    float tone_value = 0.0f;
    float radius_value = 0.02f;
    // A changed aspect ratio of a two-dimensional brx body waits for the next strike rather than
    // the next control point.
    bool ratio_rebuild_pending = false;
    bool radius_changed = true;

    // The inharmonicity parameter plus its input-scaled modulation, cubed and held to −1..1. A
    // mode of ratio r is stretched to r^(1 + inharm_value).
    float inharm_value = 0.0f;
    LinearRamp left_ramp;   // listening x coordinates, advanced every 20 samples
    LinearRamp right_ramp;
    std::int32_t type_button = kFirstTypeButtonId;

    // The pool sizes are exactly the row counts of each Kind: 18 Lin, 9 Exp, 1 Cube and 2 Int.
    // createFk fills them in table order.
    Lin lins[18];
    Exp exps[9];
    Cube cubes[1];
    Int ints[2];
    Parameter* params[kParameterCount] = {};

    // Only valid for the Int rows, MonoStereo and Type.
    Int& intParameter(int index) { return *static_cast<Int*>(params[index]); }
    // A parameter's value as the sound uses it: held to its range, a value that is not a number
    // giving the low end.
    float v(int index) const
    {
        return limit_or_low(params[index]->getValue(), kParameterRows[index].min, kParameterRows[index].max);
    }
};

FkState& stateOf(module_record* record)
{
    return *module_state_as<FkState>(record);
}

// --- Mode shapes ---

float shapeGain1d(const FkState& s, int m, float c)
{
    // The coordinate c (0..1) is mapped onto the grid and interpolated linearly between two
    // samples, then halved. Example: W = 11 and c = 0.55 give u = 5.5, i = 5 and f = 0.5, half the
    // mean of samples 5 and 6.
    const int w = s.tables.grid_width;
    int i = 0;
    float f = 0.0f;
    analytic_grid_point(c * static_cast<float>(w - 1), w, i, f);
    const float* shape = s.tables.mode_shape + static_cast<std::size_t>(m) * w;
    return 0.5f * ((1.0f - f) * shape[i] + f * shape[i + 1]);
}

float shapeGain2d(const FkState& s, int m, float c, float d)
{
    const int w = s.tables.grid_width;
    int i = 0, j = 0;
    float f = 0.0f, h = 0.0f;
    analytic_grid_point(c * static_cast<float>(w - 1), w, i, f);
    analytic_grid_point(d * static_cast<float>(w - 1), w, j, h);
    // Each mode's block is w·w samples. The first coordinate (c, through i) steps by rows of w and
    // the second (d, through j) by single samples.
    const float* block = s.tables.mode_shape + static_cast<std::size_t>(m) * w * w;
    const auto at = [block, w](int a, int b) { return block[a * w + b]; };
    return 0.5f * (1.0f - h) * ((1.0f - f) * at(i, j) + f * at(i + 1, j)) +
           0.5f * h * ((1.0f - f) * at(i, j + 1) + f * at(i + 1, j + 1));
}

float shapeGain(const FkState& s, int m, float x, float y)
{
    // A one-dimensional body ignores y.
    return s.tables.mode_shape_is_2d ? shapeGain2d(s, m, x, y) : shapeGain1d(s, m, x);
}

// Fills the gains only for the modes the tables hold. The y coordinates come from the unkeyed
// parameters, so only the x coordinates move.
void computeListenGains(FkState& s, float leftX, float rightX)
{
    const float leftY = s.v(ListLY);
    const float rightY = s.v(ListRY);
    for (int m = 0; m < s.tables.mode_count; ++m) {
        s.listen_gain_left[m] = shapeGain(s, m, leftX, leftY);
        s.listen_gain_right[m] = shapeGain(s, m, rightX, rightY);
    }
}

// The listening gains at the listening parameters, both ramps snapped to them. Any thread that owns
// the module.
void fk_resonator_mode_gains(FkState& s)
{
    // Snapping both ramps stops any glide in progress, so the gains match the parameters at once.
    s.left_ramp.jumpTo(s.v(ListLX));
    s.right_ramp.jumpTo(s.v(ListRX));
    computeListenGains(s, s.left_ramp.current, s.right_ramp.current);
}

// --- Tube end ---

// The far end's first-order filter from the radius and, for an open tube, the opening.
void tubeEndFilter(FkState& s, float radius, float opening)
{
    // A closed tube ignores the opening and uses 1.
    const float o = s.tube_open_applied ? opening : 1.0f;
    // The radius gives the filter's corner, 344 m/s over the radius in samples. At radius 0.02 and
    // 44100 Hz, w = 344/882 ≈ 0.39. A NaN or too large w is held to kHighestOmegaF.
    float w = 344.0f / (radius * s.sample_rate);
    if (!(w <= dsp::kHighestOmegaF))
        w = dsp::kHighestOmegaF;
    const float t = (o + w) * o;
    const float d = 1.0f / (t + 1.0f);
    // For any o and w, the DC gain (r1 + r2)/(1 + r0) works out to −1. With o = 1 and w = 0.39, r0
    // ≈ −0.674 and r1 = r2 ≈ −0.163.
    s.end_r0 = ((w - o) * o - 1.0f) * d;
    s.end_r1 = (1.0f - t) * d;
    s.end_r2 = (o * (o - w) - 1.0f) * d;
}

void fk_resonator_tube_end_filter(FkState& s)
{
    tubeEndFilter(s, s.v(TubeRadius), s.v(TubeOpening));
}

// --- Building the body ---

void fk_resonator_process_modes(module_record* record, int n);
void fk_resonator_process_tube(module_record* record, int n);
void fk_resonator_process_off(module_record* record, int n);

int requestedModes(std::int32_t quality)
{
    // The unsigned cast sends a negative quality to the default: −1 becomes a huge value and gets
    // 30 modes.
    switch (static_cast<std::uint32_t>(quality)) {
    case 0: return 4;
    case 1: return 16;
    case 2: return 30;
    case 3: return 70;
    default: return 30;
    }
}

// Runs after every build and every on/off event, so the process callback always matches the
// present body and switch.
void installProcess(module_record* record)
{
    const FkState& s = stateOf(record);
    if (!s.module_on)
        record->process = fk_resonator_process_off;
    else
        record->process = s.tube_body ? fk_resonator_process_tube : fk_resonator_process_modes;
}

// Builds the body the type and quality ask for; reset_state clears the mode resonators. Audio
// thread (events, control points) or control thread; no allocation.
void fk_resonator_build_modes(module_record* record, bool reset_state)
{
    FkState& s = stateOf(record);
    const int n = requestedModes(s.quality);
    const std::int32_t type = s.intParameter(Type).store.value;
    FkModeTables& t = s.tables;
    bool modal = true;
    // Type 0, type 3 and any value outside 0..8 fall to the string.
    switch (type) {
    case 1: fk_resonator_beam_modes(t, n); break;
    case 2: fk_resonator_marimba_modes(t, n); break;
    case 4: fk_resonator_membrane_modes(t, n, s.v(Ratio)); break;
    case 5: fk_resonator_plate_modes(t, n, s.v(Ratio)); break;
    case 8: {
        const float f[4] = {s.v(ManualF1), s.v(ManualF2), s.v(ManualF3), s.v(ManualF4)};
        fk_resonator_manual_modes(t, f);
        break;
    }
    case 6:
    case 7:
        modal = false;
        s.tube_open = type == 7;
        // A tube leaves the mode tables as the last modal build left them. It only marks the tube
        // for a full update at its next strike or control point.
        t.modes_changed = 0;
        s.tube_dirty = true;
        break;
    default: fk_resonator_string_modes(t, n); break;
    }
    s.tube_body = !modal;
    if (modal) {
        s.coeffs_dirty = true;
        s.excite_dirty = true;
        if (reset_state) {
            for (int m = 0; m < t.mode_count; ++m) {
                s.mode_y1[m] = 0.0f;
                s.mode_y2[m] = 0.0f;
                // A fresh mode gets a nonzero last frequency. The rescale in coefficientUpdate
                // measures energy at that angle, and modeEnergy divides by its squared sine.
                s.mode_omega[m] = kBaseOmega;
            }
        }
        // New shapes need new listening gains whether or not the resonators start again.
        fk_resonator_mode_gains(s);
    }
    installProcess(record);
}

// Back to the sounding state of a new module with the present parameters. Audio or control thread.
void fk_resonator_reset(module_record* record)
{
    FkState& s = stateOf(record);
    // The body is built first, so the flags set below cover the new mode count.
    fk_resonator_build_modes(record, true);
    s.coeffs_dirty = s.excite_dirty = s.damped = s.gate_armed = s.clear_pending = s.tube_dirty = true;
    s.rebuild_pending = s.residual_on = false;
    // With no active modes, the next coefficient update starts every mode from rest instead of
    // rescaling old state.
    s.active_modes = 0;
    s.coeff_countdown = 200;
    s.tube_countdown = 10;
    s.listen_countdown = 20;
    s.last_pitch = 0.0f;
    s.inharm_value = 0.0f;
    std::memset(s.tube_forward, 0, sizeof s.tube_forward);
    std::memset(s.tube_backward, 0, sizeof s.tube_backward);
    s.forward_write = 10;
    s.backward_read = 0;
    s.forward_read = 0;
    s.backward_write = 10;
    s.tube_gain = 1.0f;
    s.tube_loss = 0.0f;
    const float identity[5] = {0, 0, 1, 0, 0};
    std::memcpy(s.tube_interp, identity, sizeof identity);
    std::memset(s.forward_history, 0, sizeof s.forward_history);
    std::memset(s.backward_history, 0, sizeof s.backward_history);
    s.end_input_prev = s.end_output_prev = s.force_hp_prev = 0.0f;
    s.tube_open_applied = s.tube_open;
    if (s.brx) {
        s.radius_value = s.v(TubeRadius);
        s.radius_changed = true;
        s.ratio_rebuild_pending = false;
        s.tone_value = 0.0f;
    } else {
        fk_resonator_tube_end_filter(s);
    }
    s.residual_s1 = s.residual_s2 = s.residual_gain = s.residual_a1 = s.residual_a2 = 0.0f;
    // g = tan(π·30/fs), the prewarped corner of a bilinear first-order high-pass at 30 Hz. At
    // 44100 Hz, g ≈ 0.002137, dc_a ≈ 0.997867 and dc_b ≈ −0.995735.
    const float g = std::sin(94.24799f / s.sample_rate) / std::cos(94.24799f / s.sample_rate);
    s.dc_a = 1.0f / (1.0f + g);
    s.dc_b = (g - 1.0f) / (g + 1.0f);
}

// --- The modal bank ---

struct Inputs {
    const float* damper = nullptr;
    const float* force = nullptr;
    const float* pitch = nullptr;
    const float* exci_x = nullptr;
    const float* exci_y = nullptr;
    const float* gate = nullptr;
    const float* radius = nullptr;   // brx: inputs 7 to 10
    const float* opening = nullptr;
    const float* decay = nullptr;
    const float* tone = nullptr;
    float* left = nullptr;
    float* right = nullptr;
};

// The block's buffers; `left` null when one is missing.
Inputs inputsOf(module_record* record, bool brx)
{
    Inputs in{module_get_input_buffer(record, 1), module_get_input_buffer(record, 2), module_get_input_buffer(record, 3),
              module_get_input_buffer(record, 4), module_get_input_buffer(record, 5), module_get_input_buffer(record, 6)};
    if (brx) {
        in.radius = module_get_input_buffer(record, 7);
        in.opening = module_get_input_buffer(record, 8);
        in.decay = module_get_input_buffer(record, 9);
        in.tone = module_get_input_buffer(record, 10);
    }
    in.left = module_get_output_buffer(record, 1);
    in.right = module_get_output_buffer(record, 2);
    const bool complete = in.damper && in.force && in.pitch && in.exci_x && in.exci_y && in.gate && in.right &&
                          (!brx || (in.radius && in.opening && in.decay && in.tone));
    // A missing buffer makes both block routines skip the block and leave their state untouched.
    if (!complete)
        in.left = nullptr;
    return in;
}

float log2Of(float r)
{
    return std::log(r) * dsp::kLog2EF;
}

// The decay exponent of a mode of log-ratio L: the tone tilts the decay over the modes, the decay
// modulation input shifts all of them.
float decayExponent(float tone, float L, float decayMod, float modulation)
{
    if (tone >= 0.0f)
        return -((tone < 1.0f ? tone : 1.0f) * (L - 5.0f) + decayMod * modulation);
    return -((tone > -1.0f ? tone : -1.0f) * L + decayMod * modulation);
}

// New coefficients for pitch p. `q` is the pitch modulation sample, `qDecay` the one that moves the
// decay (input 3, or input 9 of brx). Audio thread, at control points.
// The squared amplitude of a two-pole resonator's state (y1, y2) at an angle of theta per sample.
float modeEnergy(float y1, float y2, float theta)
{
    // This is the squared amplitude A² of a sinusoid A·sin(θn + φ) seen at two consecutive
    // samples. Example: y1 = sin θ and y2 = 0 give exactly 1.
    const float sine = std::sin(theta);
    return (y1 * y1 + y2 * y2 - 2.0f * y1 * y2 * std::cos(theta)) / (sine * sine);
}

// Tunes the modes in ratio order and stops at the first one that would reach 5π/6 rad per sample
// or is not positive. At 44100 Hz that limit is 18375 Hz. The modes before it stay active and the
// residual is switched off.
void coefficientUpdate(FkState& s, float p, float q, float qDecay)
{
    const float fs = s.sample_rate;
    const float decay = s.v(Decay);
    // K is the damping rate for the decay parameter. With decay 1, R = 8 and alpha ≈ 8/fs, so the
    // pole radius is about 1 − 8/fs and a mode falls by e^−8 (about 69.5 dB) in one second.
    const float K = 8.0f / decay;
    // Mu raises the rate to the damped decay. With decay 1 and decay_muted 0.2 the denominator is
    // 0.95·0.2 + 0.05 = 0.24, so Mu ≈ 4.17.
    const float Mu = decay / ((decay - 0.05f) * s.v(DecayMuted) + 0.05f);
    const float tone = s.brx ? limit_or_low(s.tone_value, -1.0f, 1.0f) : s.v(Tone);
    const float decayMod = s.v(DecayMod);
    const float amp = s.v(Amp);
    const float ampMod = s.v(AmpMod);
    const float ampFreq = s.v(AmpFreq);
    const float pitchFactor = fast_exp2(p);
    const int a0 = s.active_modes;
    const int count = s.tables.mode_count;
    float lastScale = 1.0f;
    for (int m = 0; m < count; ++m) {
        const float ratio = s.tables.mode_ratio[m];
        const float L = log2Of(ratio);
        // Equals kBaseOmega·2^p·ratio^(1 + inharm). Example: inharm 0.5 and ratio 4 give 4^1.5 = 8
        // times the base.
        const float w = ratio * kBaseOmega * pitchFactor * fast_exp2(s.inharm_value * L);
        if (!(w < 2.6179938f * fs) || !(w > 0.0f)) {
            s.active_modes = m;
            s.residual_on = false;
            return;
        }
        // Only modes that were already running keep their state. A mode brought in by this update
        // starts from rest.
        if (m < a0) {
            const float c = s.mode_omega[m] / w;
            const float y1 = s.mode_y1[m];
            const float y2 = s.mode_y2[m];
            s.mode_y1[m] = y1 * c;
            s.mode_y2[m] = y1 * c - (y1 - y2);
            // The move keeps the mode's step y1 − y2 and so scales its amplitude by about c. About:
            // far from a small angle the two-pole's amplitude grows a little more, and a pitch that
            // moves at every sample (a noisy pitch input with a moving damper) would compound that
            // into a runaway. So the new amplitude is held to c times the old one: over any run of
            // moves the amplitude then changes at most by the ratio of the first and last pitch.
            const float before = modeEnergy(y1, y2, s.mode_omega[m] / fs);
            const float after = modeEnergy(s.mode_y1[m], s.mode_y2[m], w / fs);
            const float most = before * (c * c);
            if (after > most && after > 0.0f) {
                const float k = std::sqrt(most / after);
                s.mode_y1[m] *= k;
                s.mode_y2[m] *= k;
            }
            // The scale of the highest running mode, reused below to rescale the residual filter's
            // state.
            lastScale = c;
        } else {
            s.mode_y1[m] = 0.0f;
            s.mode_y2[m] = 0.0f;
        }
        s.mode_omega[m] = w;
        float R = fast_exp2(decayExponent(tone, L, decayMod, qDecay)) * K;
        if (s.damped)
            R *= Mu;
        const float theta = w / fs;
        // The factor π/(π − θ) widens the band toward the Nyquist. At small θ, sin θ/w ≈ 1/fs and
        // alpha ≈ R/fs.
        const float alpha = R * std::sin(theta) * (dsp::kPiF / (dsp::kPiF - theta)) / w;
        // amp_freq tilts the gains about ratio 4 (L = 2). With the default 0.6, a mode at ratio 16
        // gets 2^1.2 ≈ 2.3 times more gain.
        const float A = fast_exp2(ampMod * q + (L - 2.0f) * ampFreq);
        s.mode_gain[m] = alpha / (2.0f * R) * amp * A / (1.0f + alpha);
        s.mode_a1[m] = -2.0f * std::cos(theta) / (1.0f + alpha);
        s.mode_a2[m] = (1.0f - alpha) / (1.0f + alpha);
    }
    // The loop reaches here only if every built mode passed the frequency limit.
    s.active_modes = count;
    if (count <= 0)
        return;
    // The residual high-pass at the highest mode stands for the modes above it.
    const int j = count - 1;
    if (s.residual_on) {
        const float s1 = s.residual_s1;
        const float s2 = s.residual_s2;
        s.residual_s1 = s1 * lastScale;
        s.residual_s2 = s1 * lastScale - (s1 - s2);
    } else {
        s.residual_s1 = s.residual_s2 = 0.0f;
    }
    const float theta = s.mode_omega[j] / fs;
    const float L = log2Of(s.tables.mode_ratio[j]);
    float R = fast_exp2(decayExponent(tone, L, decayMod, qDecay)) * K;
    if (s.damped)
        R *= Mu;
    // The residual uses 32π (100.53097) in place of the modes' π, so its band is 32 times wider
    // than a mode's would be at the same frequency.
    const float alpha = R * std::sin(theta) * (100.53097f / (dsp::kPiF - theta)) / s.mode_omega[j];
    const float A = fast_exp2(ampMod * q + (L - 2.0f) * ampFreq);
    // The residual filter has a double zero at DC, 1 − 2z⁻¹ + z⁻², so it is a high-pass tuned to
    // the highest mode. Its gain is scaled by amp_hp in the block routine.
    s.residual_gain = (1.0f + std::cos(theta)) * amp * 0.5f / s.mode_omega[j] / (1.0f + alpha) * A;
    s.residual_a1 = -2.0f * std::cos(theta) / (1.0f + alpha);
    s.residual_a2 = (1.0f - alpha) / (1.0f + alpha);
    s.residual_on = true;
}

// A strike position drawn around the excitation parameter, and the gain of every mode there. Audio
// thread, at strikes.
void exciteGains(FkState& s, float ex, float ey)
{
    float c = s.v(ExciX) + s.v(ExciXMod) * ex;
    // A brx strike point is held to 0.5..0.72323 and an fk strike point to 0..1.
    c = s.brx ? limit_or_low(c, 0.5f, 0.72323f) : limit_or_low(c, 0.0f, 1.0f);
    const float error = s.v(ExciError);
    // The spread grows with the square of exci_error: error 1 gives σ = 0.2.
    const float sigma = 0.20000002f * error * error;
    const float r1 = static_cast<float>(platform::random15());
    const float r2 = static_cast<float>(platform::random15());
    // A Box–Muller normal draw from two 15-bit draws. Both 1 − r/32768 values lie in (0, 1], so
    // the log never sees zero.
    const float z = std::cos(dsp::kTwoPiF * (1.0f - r2 / 32768.0f)) * std::sqrt(-2.0f * std::log(1.0f - r1 / 32768.0f));
    float point = 0.0f;
    // The spread is narrowed on the side nearer an edge, and a point past an edge is folded back
    // inside. Example: c = 0.5, σ = 0.2 and z = 1.5 give point 0.8.
    if (z < 0.0f) {
        const float spread = c - sigma >= 0.0f ? sigma : c;
        point = std::fabs(spread * z + c);
    } else {
        const float spread = sigma + c > 1.0f ? 1.0f - c : sigma;
        point = spread * z + c;
        if (point > 1.0f)
            point = 2.0f - point;
    }
    point = limit_or_low(point, 0.02f, 0.98f);
    const float d = limit_or_low(s.v(ExciY) + s.v(ExciYMod) * ey, 0.05f, 0.95f);
    // Fills excite_gain for every built mode, including modes above active_modes.
    for (int m = 0; m < s.tables.mode_count; ++m)
        s.tables.excite_gain[m] = shapeGain(s, m, point, d);
}

// Every 20 samples: the listening points glide toward their parameters.
void listeningStep(FkState& s)
{
    // A moved listening parameter sets new targets for both ramps. The glide itself proceeds one
    // step per call.
    if (s.listen_changed) {
        s.left_ramp.setTarget(s.v(ListLX));
        s.right_ramp.setTarget(s.v(ListRX));
        s.listen_changed = false;
    }
    // Once both ramps have arrived, the gains are not recomputed again.
    if (!s.left_ramp.isRamping() && !s.right_ramp.isRamping())
        return;
    s.left_ramp.advance();
    s.right_ramp.advance();
    computeListenGains(s, s.left_ramp.current, s.right_ramp.current);
}

float pitchOf(float frequency, float frequencyMod, float q)
{
    // Holds the pitch to −5..5.583333 octaves, which is about 8.2 Hz to 12.5 kHz at the base of
    // 261.62 Hz.
    return limit_or_low(frequency + frequencyMod * q, -5.0f, 5.583333f);
}

// Block routine of the modal bodies. Audio thread; real-time safe.
void fk_resonator_process_modes(module_record* record, int n)
{
    FkState& s = stateOf(record);
    const Inputs in = inputsOf(record, s.brx);
    if (!in.left)
        return;
    const float frequency = s.v(Frequency);
    const float frequencyMod = s.v(FrequencyMod);
    const float ampHp = s.v(AmpHp);
    const bool stereo = s.intParameter(MonoStereo).store.value == 1;
    for (int k = 0; k < n; ++k) {
        const float q = in.pitch[k];
        const float p = pitchOf(frequency, frequencyMod, q);
        const float dp = std::fabs(p - s.last_pitch);
        const bool now = !(in.damper[k] > kThreshold);
        const bool damperMoved = now != s.damped;
        s.damped = now;
        bool strike = false;
        const float g = in.gate[k];
        if (g > kThreshold && s.gate_armed) {
            s.gate_armed = false;
            strike = true;
        }
        if (!(g > kThreshold))
            s.gate_armed = true;
        const bool tick = s.coeff_countdown <= 0;
        // A damper change updates the coefficients at the very sample it happens, not only at a
        // control point.
        bool update = damperMoved;
        if (s.brx && strike && dp > kPitchMoved) {
            // A strike at a new pitch starts the resonators from rest.
            for (int m = 0; m < s.tables.mode_count; ++m)
                s.mode_y1[m] = s.mode_y2[m] = 0.0f;
        }
        if (strike || tick) {
            const bool rebuild = s.rebuild_pending || (s.brx && strike && s.ratio_rebuild_pending);
            if (rebuild) {
                fk_resonator_build_modes(record, false);
                s.rebuild_pending = false;
                s.ratio_rebuild_pending = false;
                s.excite_dirty = true;
                s.coeffs_dirty = true;
                update = true;
            } else {
                // A control point without a rebuild retunes only if the pitch moved, a parameter
                // marked the coefficients dirty, or the damper moved.
                update = dp > kPitchMoved || s.coeffs_dirty || damperMoved;
            }
        }
        if (update) {
            // An update caused only by pitch keeps the inharmonicity, and brx's tone, sampled at
            // the last strike.
            if (strike || s.coeffs_dirty) {
                const float h = s.v(Inharmonicity) + s.v(InharmOpeningMod) * in.exci_y[k];
                s.inharm_value = limit_or_low(h * h * h, -1.0f, 1.0f);
                if (s.brx)
                    s.tone_value = s.v(Tone) + in.tone[k];
            }
            // fk's decay modulation follows the pitch input. brx's follows input 9.
            coefficientUpdate(s, p, q, s.brx ? in.decay[k] : q);
            s.last_pitch = p;
            s.coeffs_dirty = false;
        }
        if (strike || (tick && s.excite_dirty)) {
            exciteGains(s, in.exci_x[k], in.exci_y[k]);
            s.excite_dirty = false;
        }
        // A tick reloads 199, so control points fall every 200 samples.
        s.coeff_countdown = tick ? 199 : s.coeff_countdown - 1;
        if (s.listen_countdown > 0) {
            --s.listen_countdown;
        } else {
            listeningStep(s);
            // Reloading 19 gives a listening step every 20 samples.
            s.listen_countdown = 19;
        }

        const float x = in.force[k];
        float left = 0.0f;
        float right = 0.0f;
        // A rebuild between blocks may leave fewer modes than were running.
        const int active = s.active_modes < s.tables.mode_count ? s.active_modes : s.tables.mode_count;
        for (int m = 0; m < active; ++m) {
            const float y1 = s.mode_y1[m];
            const float y2 = s.mode_y2[m];
            const float v = s.tables.excite_gain[m] * x + dsp::kAntiDenormalF - s.mode_a1[m] * y1 - s.mode_a2[m] * y2;
            // The mode's output is v − y2, a zero at DC that keeps a steady force from building an
            // offset.
            const float dv = v - y2;
            left += s.listen_gain_left[m] * s.mode_gain[m] * dv;
            if (stereo)
                right += s.mode_gain[m] * s.listen_gain_right[m] * dv;
            s.mode_y2[m] = y1;
            s.mode_y1[m] = v;
        }
        if (s.residual_on) {
            const float v =
                (s.brx ? x + dsp::kAntiDenormalF : x) - (s.residual_a2 * s.residual_s2 + s.residual_a1 * s.residual_s1);
            const float r = (v - 2.0f * s.residual_s1 + s.residual_s2) * s.residual_gain * ampHp;
            left += r;
            if (stereo)
                right += r;
            s.residual_s2 = s.residual_s1;
            s.residual_s1 = v;
        }
        in.left[k] = 3000.0f * left;
        // In mono, the right output copies the left.
        in.right[k] = 3000.0f * (stereo ? right : left);
    }
}

// --- The tube ---

constexpr float kFixedInterp[5] = {-0.0390625f, 0.46875f, 0.703125f, -0.15625f, 0.0234375f};

float effectiveDecay(const FkState& s)
{
    const float decay = s.v(Decay);
    // With decay 1 and decay_muted 0.2, the damped decay is 0.95·0.2 + 0.05 = 0.24.
    return s.damped ? (decay - 0.05f) * s.v(DecayMuted) + 0.05f : decay;
}

void tubeLossUpdate(FkState& s, float p, float qDecay)
{
    const double denominator = static_cast<double>(effectiveDecay(s) * fast_exp2(s.v(DecayMod) * qDecay) * fast_exp2(p));
    // The constant is 8/523.24, so the loss per round trip is exp(−8/(523.24·2^p·d)). A closed
    // tube makes 523.24·2^p round trips a second, so over a second it decays by exp(−8/d), the
    // same 8/decay rate as the modal bank. An open tube makes half as many round trips and decays
    // by exp(−4/d).
    s.tube_loss = static_cast<float>(std::exp(-0.015289351 / denominator));
    if (!(s.tube_loss <= 1.0f))  // an infinite decay keeps the loop just below unity gain
        s.tube_loss = 1.0f;
}

// The length each of the two lines is given so that the tube sounds at its note. The nominal
// length (half the loop of the open tube's period, a quarter for the closed tube) counts only the
// lines; the loop also holds the interpolated read's own 0.75 samples per line and the end filter's
// phase delay at the fundamental (about 2.5 samples at middle C, and the same for both tube types),
// which would leave the tube flat the more the higher it plays. Both are taken off, half from each
// line.
float tubeLineLength(const FkState& s, float nominal, float p)
{
    // The fundamental in radians per sample. The end filter's delay is taken only strictly between
    // 0 and π.
    const double omega = dsp::kTwoPi * 261.62 * static_cast<double>(fast_exp2(p)) / static_cast<double>(s.sample_rate);
    double end = 0.0;
    if (omega > 0.0 && omega < dsp::kPi)
        end = dsp::firstOrderPhaseDelay(s.end_r1, s.end_r2, s.end_r0, omega);
    if (!std::isfinite(end))
        end = 0.0;
    return static_cast<float>(static_cast<double>(nominal) - 0.75 - 0.5 * end);
}

void tubeFullUpdate(FkState& s, float p, float q, float qDecay)
{
    s.tube_open_applied = s.tube_open;
    tubeLossUpdate(s, p, qDecay);
    // With amp_mod 0, the gain falls by half for each unit of pitch input: 2^−q.
    s.tube_gain = s.v(Amp) * fast_exp2((s.v(AmpMod) - 1.0f) * q);
    const float nominal = s.sample_rate / (fast_exp2(p) * (s.tube_open_applied ? 523.24f : 1046.48f));
    const float length = tubeLineLength(s, nominal, p);
    // Taking the floor of length − 0.75 keeps the fraction f = length − i within [0.75, 1.75).
    // Example: at 44100 Hz, p = 0 and an open tube, nominal = 84.28. With an end delay of 2.5,
    // length = 82.28, i = 81 and f = 1.28.
    const float whole = std::floor(length - 0.75f);
    int i = 0;
    // A NaN length also lands here and gets i = 2.
    if (!(whole >= 2.0f) || !(whole <= 2046.0f)) {
        i = whole > 2046.0f ? 2046 : 2;
        std::memcpy(s.tube_interp, kFixedInterp, sizeof kFixedInterp);
    } else {
        i = static_cast<int>(whole);
        const float f = length - static_cast<float>(i);
        // Fourth-order Lagrange weights with nodes at f = −0.75, 0.25, 1.25, 2.25 and 3.25. At f =
        // 1.25 only weight 2 is 1.
        const float a = f + 0.75f, b = f - 0.25f, c = f - 1.25f, d = f - 2.25f, e = f - 3.25f;
        s.tube_interp[0] = b * c * d * e / 24.0f;
        s.tube_interp[1] = -a * c * d * e / 6.0f;
        s.tube_interp[2] = a * b * d * e / 4.0f;
        s.tube_interp[3] = -a * b * c * e / 6.0f;
        s.tube_interp[4] = a * b * c * d / 24.0f;
    }
    s.forward_read = (s.forward_write - i) & kLineMask;
    s.backward_read = (s.backward_write - i) & kLineMask;
    // The history is refilled from the new read positions, so the first interpolation does not mix
    // samples from the old delay.
    for (int h = 0; h < 4; ++h) {
        s.forward_history[h] = s.tube_forward[(s.forward_read - h) & kLineMask];
        s.backward_history[h] = s.tube_backward[(s.backward_read - h) & kLineMask];
    }
    s.last_pitch = p;
    s.tube_dirty = false;
}

// The dot product of the weights with the last five samples read.
float interpolate(const float (&c)[5], const float (&h)[5])
{
    return c[0] * h[0] + c[1] * h[1] + c[2] * h[2] + c[3] * h[3] + c[4] * h[4];
}

// Shifts the history by one sample and puts the newest sample at index 0.
void push(float (&history)[5], float x)
{
    for (int i = 4; i > 0; --i)
        history[i] = history[i - 1];
    history[0] = x;
}

// brx: the radius from its modulation input, then the end filter.
void brxRadiusUpdate(FkState& s, const Inputs& in, int k)
{
    // Input 7 divides the radius by 2 per unit. The 1e-6 floor also catches NaN and keeps the end
    // filter's division finite.
    s.radius_value = s.v(TubeRadius) / fast_exp2(in.radius[k]);
    if (!(s.radius_value > 1e-6f))
        s.radius_value = 1e-6f;
}

void brxEndFilter(FkState& s, const Inputs& in, int k)
{
    // Input 8 scales the opening by 2 per unit, and the result is held to 0.1..1. A closed tube
    // gets 1.
    const float opening = s.tube_open_applied ? limit_or_low(s.v(TubeOpening) * fast_exp2(in.opening[k]), 0.1f, 1.0f) : 1.0f;
    tubeEndFilter(s, s.radius_value, opening);
}

// Block routine of the tube bodies. Audio thread; real-time safe.
void fk_resonator_process_tube(module_record* record, int n)
{
    FkState& s = stateOf(record);
    const Inputs in = inputsOf(record, s.brx);
    if (!in.left)
        return;
    const float frequency = s.v(Frequency);
    const float frequencyMod = s.v(FrequencyMod);
    for (int k = 0; k < n; ++k) {
        const float q = in.pitch[k];
        const float qDecay = s.brx ? in.decay[k] : q;
        // A radius event is applied at the first sample of the next block.
        if (s.brx && k == 0 && s.radius_changed) {
            brxRadiusUpdate(s, in, k);
            brxEndFilter(s, in, k);
            s.radius_changed = false;
        }
        const float p = pitchOf(frequency, frequencyMod, q);
        const float dp = std::fabs(p - s.last_pitch);
        const bool now = !(in.damper[k] > kThreshold);
        const bool damperMoved = now != s.damped;
        s.damped = now;
        const bool changed = dp > kPitchMoved || s.tube_dirty;
        const float g = in.gate[k];
        // brx refreshes its end filter at every 10-sample control point, following input 8.
        if (s.brx && s.tube_countdown <= 0)
            brxEndFilter(s, in, k);
        if (g > kThreshold && s.gate_armed) {
            s.gate_armed = false;
            if (s.brx) {
                brxRadiusUpdate(s, in, k);
                brxEndFilter(s, in, k);
            }
            // At a strike, a moved pitch or a dirty tube retunes at once. A damper change alone
            // only changes the loss.
            if (changed)
                tubeFullUpdate(s, p, q, qDecay);
            else if (damperMoved)
                tubeLossUpdate(s, s.last_pitch, qDecay);
        } else {
            if (!(g > kThreshold))
                s.gate_armed = true;
            // Without a strike, a retune waits for the 10-sample control point, but a damper
            // change still changes the loss at once.
            if (changed && s.tube_countdown <= 0)
                tubeFullUpdate(s, p, q, qDecay);
            else if (damperMoved)
                tubeLossUpdate(s, s.last_pitch, qDecay);
        }
        s.tube_countdown = s.tube_countdown > 0 ? s.tube_countdown - 1 : 9;

        s.backward_read = (s.backward_read + 1) & kLineMask;
        s.forward_write = (s.forward_write + 1) & kLineMask;
        s.backward_write = (s.backward_write + 1) & kLineMask;
        s.forward_read = (s.forward_read + 1) & kLineMask;
        push(s.backward_history, s.tube_backward[s.backward_read]);
        const float ib = interpolate(s.tube_interp, s.backward_history);
        const float h = in.force[k] - s.dc_b * s.force_hp_prev;
        // The 30 Hz high-pass, dc_a·(1 − z⁻¹)/(1 + dc_b·z⁻¹), computed through its internal state
        // h.
        const float hp = s.dc_a * (h - s.force_hp_prev);
        s.force_hp_prev = h;
        // At the excited end, the returning wave reflects with −0.999 and the filtered force is
        // added to it.
        s.tube_forward[s.forward_write] = hp - 0.999f * ib;
        push(s.forward_history, s.tube_forward[s.forward_read]);
        const float i = interpolate(s.tube_interp, s.forward_history);
        const float out = s.end_r1 * i + s.end_r2 * s.end_input_prev - s.end_r0 * s.end_output_prev;
        s.end_input_prev = i;
        s.end_output_prev = out;
        // The end filter's DC gain of −1 makes the open end reflect a steady signal as −1 and the
        // closed end as +1.
        const float x = s.tube_open_applied ? out : -out;
        s.tube_backward[s.backward_write] = x * s.tube_loss;
        // The tube is mono: both outputs carry the same signal.
        in.left[k] = in.right[k] = x * s.tube_gain;
    }
}

// Switched off: silences the outputs and the resonators once, then leaves the outputs alone.
void fk_resonator_process_off(module_record* record, int n)
{
    FkState& s = stateOf(record);
    if (!s.clear_pending)
        return;
    for (int m = 0; m < s.tables.mode_count; ++m)
        s.mode_y1[m] = s.mode_y2[m] = 0.0f;
    for (int k = 1; k <= 2; ++k)
        if (float* out = module_get_output_buffer(record, k))
            for (int i = 0; i < n; ++i)
                out[i] = 0.0f;
    s.clear_pending = false;
}

void fk_resonator_tick(module_record*) {}

// --- Parameters ---

int indexOfId(int id)
{
    for (int i = 0; i < kParameterCount; ++i)
        if (kParameterRows[i].id == id)
            return i;
    return -1;
}

void choiceStateChanged(module_record* record, int button, int on)
{
    module_report_indicator(record, button, on);
}

// A nonzero m selects a new button: it turns off the old button's indicator and moves Type to the
// button's offset. Pressing the selected button again does nothing. A zero m for the selected
// button lights it again, so a release leaves it shown.
void fk_resonator_select_type_button(module_record* record, int button, std::int32_t m)
{
    FkState& s = stateOf(record);
    if (m != 0) {
        if (button == s.type_button)
            return;
        choiceStateChanged(record, s.type_button, 0);
        s.params[Type]->setMidiValue(button - kFirstTypeButtonId);
        s.type_button = button;
    } else if (button == s.type_button) {
        choiceStateChanged(record, button, 1);
    }
}

void startRamp(LinearRamp& ramp, float v)
{
    // The length is set before the target, so a ramp started from an event glides over 200 steps.
    ramp.length = kRampLength;
    ramp.setTarget(v);
}

// Audio thread (between blocks); real-time safe. Always 0.
int fk_resonator_apply_event(module_record* record, parameter_event* event)
{
    FkState& s = stateOf(record);
    float value = 0.0f;
    if (!event || !parameter_event_midi(event, value))
        return 0;
    // Saturates rather than wraps a value out of int32 range.
    const std::int32_t m = platform::saturatingCast<std::int32_t>(value);
    const int id = event->parameter_id;
    const auto set = [&](int index) { s.params[index]->setMidiValue(m); };
    switch (id) {
    // These are read directly when the sound needs them (at each block or strike), so no flag is
    // needed.
    case kFrequencyId: case kFrequencyModId: case kAmpHpId: case kExciXModId: case kExciErrorId: case kMonoStereoId:
    case kInharmOpeningModId:
        set(indexOfId(id));
        break;
    case kInharmonicityId: case kAmpFreqId: case kToneId:
        set(indexOfId(id));
        s.coeffs_dirty = true;
        break;
    case kAmpId: case kAmpModId: case kDecayId: case kDecayModId:
        set(indexOfId(id));
        s.coeffs_dirty = true;
        s.tube_dirty = true;
        break;
    case kDecayMutedId:
        set(DecayMuted);
        // Undamped coefficients do not use decay_muted, so they are left alone.
        if (s.damped)
            s.coeffs_dirty = true;
        break;
    case kListLXId:
    case kListRXId: {
        // invert_listening swaps which side the event moves.
        const bool left = (id == kListLXId) != s.invert_listening;
        set(left ? ListLX : ListRX);
        startRamp(left ? s.left_ramp : s.right_ramp, s.v(left ? ListLX : ListRX));
        s.listen_changed = true;
        break;
    }
    case kExciXId:
        set(ExciX);
        s.excite_dirty = true;
        break;
    case kRatioId:
        set(Ratio);
        // Only membranes and plates use the aspect ratio. fk rebuilds at the next control point or
        // strike, brx only at the next strike.
        if (s.tables.mode_shape_is_2d)
            (s.brx ? s.ratio_rebuild_pending : s.rebuild_pending) = true;
        break;
    case kQualityId:
        // Stored as given. requestedModes maps an out-of-range value to 30 modes.
        s.quality = m;
        s.rebuild_pending = true;
        break;
    case kBodyTypeId:
        set(Type);
        // A body change rebuilds at once and starts the resonators from rest.
        fk_resonator_build_modes(record, true);
        break;
    case kTubeRadiusId:
    case kTubeOpeningId:
        set(id == kTubeRadiusId ? TubeRadius : TubeOpening);
        // fk recomputes its end filter at once. brx applies a new radius at the start of the next
        // block, and applies the opening at its control points.
        if (!s.brx)
            fk_resonator_tube_end_filter(s);
        else if (id == kTubeRadiusId)
            s.radius_changed = true;
        break;
    case kManualF1Id: case kManualF2Id: case kManualF3Id: case kManualF4Id:
        set(ManualF1 + id - kManualF1Id);
        s.rebuild_pending = true;
        break;
    case kOnOffId:
        s.clear_pending = true;
        s.module_on = m != 0;
        // The new process runs from the next block on.
        installProcess(record);
        break;
    default:
        if (id >= kFirstTypeButtonId && id <= kLastTypeButtonId) {
            fk_resonator_select_type_button(record, id, m);
            fk_resonator_build_modes(record, true);
        }
        break;
    }
    return 0;
}

// Audio or control thread. 0 for a known id, 1 otherwise.
int fk_resonator_get_event(module_record* record, int id, parameter_event* out)
{
    FkState& s = stateOf(record);
    if (!out)
        return 1;
    std::int32_t v = 0;
    switch (id) {
    // invert_listening swaps the report the same way it swaps the event.
    case kListLXId: v = s.params[s.invert_listening ? ListRX : ListLX]->getMidiValue(); break;
    case kListRXId: v = s.params[s.invert_listening ? ListLX : ListRX]->getMidiValue(); break;
    // These unkeyed parameters report back the value the request carried.
    case kListLYId: case kListRYId: case kExciYId: v = out->midi_value; break;
    case kExciYModId: v = s.params[ExciError]->getMidiValue(); break;
    case kQualityId: v = s.quality; break;
    case kBodyTypeId: v = s.intParameter(Type).store.value; break;
    case kOnOffId: v = s.module_on ? 1 : 0; break;
    default:
        if (id >= kFirstTypeButtonId && id <= kLastTypeButtonId) {
            // A type button reports 1 only when it matches the stored type.
            v = s.intParameter(Type).store.value == id - kFirstTypeButtonId ? 1 : 0;
        } else {
            const int index = indexOfId(id);
            if (index < 0 || !kParameterRows[index].key)
                return 1;
            v = s.params[index]->getMidiValue();
        }
        break;
    }
    // Every report is held to the panel range 0..127.
    module_fill_int_event(record, id, v < 0 ? 0 : (v > 127 ? 127 : v), out);
    return 0;
}

// The key padded so that blank and key take 29 characters (30 for decay0_damped, as the text has
// always been written).
std::string paddedKey(const char* key)
{
    // Example: "amp" becomes " amp" followed by 25 spaces.
    std::string label = std::string(" ") + key;
    const std::size_t width = std::strcmp(key, "decay0_damped") == 0 ? 30 : 29;
    if (label.size() < width)
        label.append(width - label.size(), ' ');
    return label;
}

// Control thread.
int fk_resonator_write_parameters(module_record* record, std::ostream& output, const char* indent)
{
    FkState& s = stateOf(record);
    for (const TextLine& line : kTextOrder) {
        switch (line.entry) {
        case TextEntry::Parameter:
            // Writes the stored value, not the clamped one v() gives, so a loaded out-of-range
            // value survives a save.
            module_write_parameter_line(output, indent, paddedKey(kParameterRows[line.index].key).c_str(),
                                        s.params[line.index]->getValue(), ParameterLineEnd::NewlineFlush);
            break;
        case TextEntry::Quality:
            module_write_parameter_line(output, indent, paddedKey("quality").c_str(), s.quality,
                                        ParameterLineEnd::NewlineFlush);
            break;
        case TextEntry::OnOff:
            module_write_parameter_line(output, indent, paddedKey("module_on_off").c_str(), s.module_on ? 1 : 0,
                                        ParameterLineEnd::NewlineFlush);
            break;
        }
    }
    return 0;
}

// Control thread. Ends with a reset, then tells the listener what the panel shows.
int fk_resonator_load_parameters(module_record* record, std::istream& input)
{
    FkState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    // A name that matches no key is skipped without a message.
    while (read_parameter_pair(input, name, value)) {
        if (std::strcmp(name.text, "quality") == 0) {
            s.quality = platform::parseInt(value.text);
            continue;
        }
        if (std::strcmp(name.text, "module_on_off") == 0) {
            s.module_on = platform::parseInt(value.text) != 0;
            continue;
        }
        for (int i = 0; i < kParameterCount; ++i) {
            if (!kParameterRows[i].key || std::strcmp(name.text, kParameterRows[i].key) != 0)
                continue;
            const double number = platform::parseDouble(value.text);
            // Stored without clamping. v() holds the value to its range where the sound reads it.
            s.params[i]->setValue(static_cast<float>(number));
            if (i == Type) {
                const std::int32_t type = s.intParameter(Type).store.value;
                // Types outside 0..8 leave the selected button as it was.
                if (type >= 0 && type <= 8)
                    s.type_button = kFirstTypeButtonId + type;
            }
            break;
        }
    }
    // The reset rebuilds the body with the loaded type and quality and picks the process to match.
    fk_resonator_reset(record);
    installProcess(record);
    module_report_parameters(record, {kFrequencyId, kInharmonicityId, kFrequencyModId, kAmpId, kAmpFreqId, kAmpModId,
                                      kAmpHpId, kDecayId, kToneId, kDecayModId, kDecayMutedId, kListLXId, kExciXId,
                                      kRatioId, kExciXModId, kExciErrorId, kListRXId, kMonoStereoId, kQualityId});
    const std::int32_t type = s.intParameter(Type).store.value;
    // Lights exactly one type button when the type is 0..8, and none otherwise.
    for (int k = 0; k <= 8; ++k)
        choiceStateChanged(record, kFirstTypeButtonId + k, type == k ? 1 : 0);
    module_report_parameters(record, {kTubeRadiusId, kTubeOpeningId, kManualF1Id, kManualF2Id, kManualF3Id, kManualF4Id,
                                      kInharmOpeningModId, kOnOffId});
    return 0;
}

// Control thread. The rate-dependent filters follow at the next reset; a rate that is not positive
// is ignored.
void fk_resonator_set_sample_rate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf(record).sample_rate = static_cast<float>(rate);
}

struct FkInit {
    float sample_rate = 0.0f;
    std::int32_t block_size = 0;
    std::int32_t invert = 0;
    std::string instance_name;
};

// The init line is: sample rate, block size, invert flag, instance name. A rate that is not a
// number or falls outside (0, 1e7] fails the creation with a message. The classic locale makes the
// decimal point a dot. The name is cut to 63 characters.
bool readInit(const char* type, const char* line, FkInit& out)
{
    std::istringstream text(line ? line : "");
    text.imbue(std::locale::classic());
    std::string rate;
    text >> rate;
    const double parsed = platform::parseDouble(rate.c_str());
    if (!(parsed > 0.0) || !(parsed <= 10000000.0)) {
        engine_message_format("%s: cannot read the init line \"%.120s\": the sample rate must be a positive number", type,
                              line ? line : "");
        return false;
    }
    out.sample_rate = static_cast<float>(parsed);
    readNumber(text, out.block_size);
    readNumber(text, out.invert);
    std::string name;
    text >> name;
    out.instance_name = name.substr(0, 63);
    return true;
}

// The process follows the body and the on/off switch (installProcess, at every reset).
constexpr RecordCallbacks kFkCallbacks{.tick = fk_resonator_tick, .apply_parameter_event = fk_resonator_apply_event,
    .write_parameters = fk_resonator_write_parameters, .read_parameters = fk_resonator_load_parameters,
    .get_parameter_event = fk_resonator_get_event, .set_sample_rate = fk_resonator_set_sample_rate,
    .reset = fk_resonator_reset};
// fk has 6 input ports and brx 10, with 2 outputs each. The process callback is absent because
// installProcess sets it.
constexpr RecordType kFkResonatorType{fk_resonator::kTypeId, 6, 2, kFkCallbacks};
constexpr RecordType kFkResoBrxType{fk_reso_brx::kTypeId, 10, 2, kFkCallbacks};

// Parameters are made in table order and registered only if keyed. The ramps snap to the listening
// defaults. The final reset builds the default body, type 0 (string) at quality 2 (30 modes).
module_record* createFk(const char* init, bool brx)
{
    const RecordType& recordType = brx ? kFkResoBrxType : kFkResonatorType;
    const char* type = recordType.typeId;
    FkInit line;
    if (!readInit(type, init, line))
        return nullptr;
    module_record* record = record_type_make<FkState>(recordType, line.instance_name.c_str());
    if (!record) {
        engine_message_format("%s: out of memory", type);
        return nullptr;
    }
    FkState& s = stateOf(record);
    s.brx = brx;
    s.sample_rate = line.sample_rate;

    int lin = 0, exp = 0, cube = 0, ints = 0;
    for (int i = 0; i < kParameterCount; ++i) {
        const ParameterRow& p = kParameterRows[i];
        // fk_reso_brx's decay modulation follows its input 9 fully by default.
        const float def = brx && i == DecayMod ? 1.0f : p.def;
        switch (p.kind) {
        case Kind::Lin: s.lins[lin].init(p.id, p.min, p.max, def, p.name, UnitNumber); s.params[i] = &s.lins[lin++]; break;
        case Kind::Exp: s.exps[exp].init(p.id, p.min, p.max, def, p.name, UnitNumber); s.params[i] = &s.exps[exp++]; break;
        case Kind::Cube: s.cubes[cube].init(p.id, p.min, p.max, def, p.name, UnitNumber); s.params[i] = &s.cubes[cube++]; break;
        case Kind::Int: s.ints[ints].init(p.id, p.min, p.max, def, p.name, UnitNumber); s.params[i] = &s.ints[ints++]; break;
        }
    }
    s.left_ramp.length = s.right_ramp.length = kRampLength;
    s.left_ramp.jumpTo(s.v(ListLX));
    s.right_ramp.jumpTo(s.v(ListRX));
    s.quality = 2;
    for (int i = 0; i < kParameterCount; ++i)
        if (kParameterRows[i].key)
            module_add_parameter(record, s.params[i], kParameterNotRead);
    s.type_button = kFirstTypeButtonId;
    s.module_on = true;
    s.invert_listening = line.invert > 0;
    fk_resonator_reset(record);
    return record;
}

} // namespace

// Makes an fk_resonator from its init line. Answers null when the line cannot be read or memory
// runs out.
module_record* create_fk_resonator(const char* init)
{
    return createFk(init, false);
}

// Makes an fk_reso_brx, with the four extra modulation inputs, from the same kind of init line.
module_record* create_fk_reso_brx(const char* init)
{
    return createFk(init, true);
}

/*
 * Runs a bank of modal resonators, built from a claimed mode set, one sample at a time. The block
 * path detects gate edges and asks the bank for new coefficients on an edge or when the pitch
 * control calls for it. It then drives every mode with the excitation differenced over two samples
 * and adds the optional high-pass path. The tick path keeps its own pole-radius coefficients in
 * mode_b_tick and refreshes them every 22 ticks or on an edge. gate_high picks the damping scale
 * for both paths, and update_pending, set at construction, forces the first update.
 */
#include "modules/modal/multi_mode.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/modal/modal_bank.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <cmath>

namespace {

using namespace multi_mode;

// The gate's single threshold, with no hysteresis around it.
constexpr float kThreshold = 0.1f;
// Multiplies every mode's decay exponent while the gate is low (see dampingScale).
constexpr float kReleaseDamping = 500.0f;


struct MultiModeState {
    ModalBank bank;
    std::int32_t gate_high = 0;
    std::vector<float> mode_b_tick;  // input coefficients of the tick path
    // The last two excitation samples, shared by the drive difference x − in_prev2 and by the
    // high-pass's input history; they are shifted only after both have used them.
    float in_prev1 = 0.0f;
    float in_prev2 = 0.0f;
    // The amp high-pass: a second-order high-pass of quality 1 at the highest active mode, whose
    // coefficients glide over 30 samples; hp_gain stays 1 and is not applied.
    LinearRamp hp_b0, hp_b1, hp_b2, hp_a0, hp_a1, hp_a2, hp_gain;
    float hp_y1 = 0.0f;
    float hp_y2 = 0.0f;
    Parameter_T<SquareDriver, ParameterFloatValue> amp_highpass;  // 0 to 4, panel 0 bypasses it
};

MultiModeState& stateOf(module_record* record)
{
    return *module_state_as<MultiModeState>(record);
}

void retargetHighpass(MultiModeState& s, float w)
{
    // w is the highest active mode in radians per sample. Example: w = pi/2 gives co = 0 and si =
    // 1, so the targets are b0 = 0.5, b1 = −1, b2 = 0.5, a0 = 1.5, a1 = 0 and a2 = 0.5.
    w = limit_or_low(w, dsp::kLowestOmegaF, dsp::kHighestOmegaF);
    const float co = std::cos(w);
    const float si = std::sin(w);
    s.hp_b0.setTarget((1.0f + co) * 0.5f);
    s.hp_b1.setTarget(-1.0f - co);
    s.hp_b2.setTarget((1.0f + co) * 0.5f);
    s.hp_a0.setTarget(1.0f + si * 0.5f);
    s.hp_a1.setTarget(-2.0f * co);
    s.hp_a2.setTarget(1.0f - si * 0.5f);
}

// The gate at one sample: true on an edge. Exactly the threshold changes nothing.
bool gateEdge(MultiModeState& s, float g)
{
    // The float threshold is widened, so a gate sitting at exactly 0.1f matches neither test and
    // the state stays as it is.
    const double x = g;
    if (!s.gate_high && x > kThreshold) {
        s.gate_high = 1;
        return true;
    }
    if (s.gate_high && x < kThreshold) {
        s.gate_high = 0;
        return true;
    }
    return false;
}

// The module's buffers for the present block; all null when one is missing.
struct Buffers {
    const float* gate = nullptr;
    const float* excitation = nullptr;
    const float* control = nullptr;
    float* out = nullptr;
};

Buffers buffersOf(module_record* record)
{
    Buffers b{module_get_input_buffer(record, 1), module_get_input_buffer(record, 2), module_get_input_buffer(record, 3),
              module_get_output_buffer(record, 1)};
    // All four buffers or none, so the callers need to test only out.
    if (!b.gate || !b.excitation || !b.control || !b.out)
        return {};
    return b;
}

float dampingScale(const MultiModeState& s)
{
    return s.gate_high ? 1.0f : kReleaseDamping;
}

// Block process. Audio thread; real-time safe.
void multi_mode_process(module_record* record, int frames)
{
    MultiModeState& s = stateOf(record);
    ModalBank& bank = s.bank;
    const auto [gate, excitation, control, out] = buffersOf(record);
    if (!out)
        return;
    for (int n = 0; n < frames; ++n) {
        // An edge forces an update even when the control has not moved, because the damping scale
        // has changed.
        const bool edge = gateEdge(s, gate[n]);
        const float c = control[n] * bank.modulation;
        const bool due = modal_bank_update_due(bank, c);
        if (edge || due) {
            // Cleared before the update, so a flag left from construction or from the tick path is
            // consumed here.
            bank.update_pending = 0;
            modal_bank_update(bank, c, dampingScale(s), false);
            // With no active mode the high-pass keeps its previous target.
            if (bank.active_modes > 0)
                retargetHighpass(s, bank.mode_freq[bank.active_modes - 1]);
        }
        const float x = excitation[n];
        // The bank is fed x[n] − x[n−2]. Its zeros at DC and at half the sample rate turn each
        // two-pole mode into a band-pass.
        float sum = modal_bank_run(bank, x - s.in_prev2);
        if (s.amp_highpass.midiValueInt() > 0) {
            // Direct form I, using the ramps' present values and dividing by a0. The ramps advance
            // only after use and only while the path is on, so a bypassed high-pass keeps its
            // coefficients where its glide stopped.
            const float h = (s.hp_b0.current * x + s.hp_b1.current * s.in_prev1 + s.hp_b2.current * s.in_prev2 -
                             s.hp_a1.current * s.hp_y1 - s.hp_a2.current * s.hp_y2) /
                            s.hp_a0.current;
            for (LinearRamp* ramp : {&s.hp_b0, &s.hp_b1, &s.hp_b2, &s.hp_a0, &s.hp_a1, &s.hp_a2, &s.hp_gain})
                ramp->advance();
            s.hp_y2 = s.hp_y1;
            s.hp_y1 = h;
            // The value of amp_highpass, from 0 to 4, is the gain of the high-pass path.
            sum += s.amp_highpass.value() * h;
        }
        out[n] = sum * bank.amplitude;
        // Shifted only after both the drive and the high-pass have read the old samples.
        s.in_prev2 = s.in_prev1;
        s.in_prev1 = x;
    }
    bank.update_pending = 0;
}

// One sample through element 0 of each buffer, with resonators tuned by their pole radius rather
// than by the bilinear transform; no high-pass. Audio thread; real-time safe.
void multi_mode_tick(module_record* record)
{
    MultiModeState& s = stateOf(record);
    ModalBank& bank = s.bank;
    const auto [gate, excitation, control, out] = buffersOf(record);
    if (!out)
        return;
    if (gateEdge(s, gate[0]))
        bank.update_pending = 1;
    // The countdown is reset to 20 after an update. It runs from 20 down to 0 and triggers at −1,
    // so without an edge the coefficients are refreshed every 22nd tick.
    const std::int32_t k = bank.update_countdown;
    if (k >= 0)
        bank.update_countdown = k - 1;
    if (k < 0 || bank.update_pending) {
        const float sel = dampingScale(s);
        bank.update_countdown = 20;
        const float t = fast_exp2(control[0] * bank.modulation);
        // An unchanged pitch factor skips the work unless an edge asked for it.
        if (t != bank.pitch_factor || bank.update_pending) {
            bank.pitch_factor = t;
            bank.active_modes = bank.mode_count;
            for (std::int32_t i = 0; i < bank.mode_count; ++i) {
                const float o = bank.mode_freq[i] * t;
                // The first mode that lies above the highest omega, is not positive or is not a
                // number ends the active list, and every later mode is dropped with it.
                if (!(o <= dsp::kHighestOmegaF) || !(o > 0.0f)) {
                    bank.active_modes = i;
                    break;
                }
                // kf grows with the square root of the mode's frequency over mode 0's. For o four
                // times mode_freq[0] and damp_freq 1, kf = 2^(2 − 1) = 2, so that mode decays
                // twice as fast; mode 0 always has kf = 1.
                const float kf = fast_exp2((std::sqrt(o / bank.mode_freq[0]) - 1.0f) * bank.damp_freq);
                // The pole radius is r = 2^(−rate·scale·kf); with the gate low the exponent is 500
                // times larger.
                const float r = fast_exp2(-(bank.mode_decay_rate[i] * sel * kf));
                // The poles sit at r·e^(±io), giving a1 = −2r·cos o and a2 = r², with an input
                // gain of sin(o) times the mode gain times r.
                s.mode_b_tick[i] = std::sin(o) * bank.mode_gain[i] * r;
                bank.mode_a1[i] = -2.0f * std::cos(o) * r;
                bank.mode_a2[i] = r * r;
            }
        }
        bank.update_pending = 0;
    }
    const float x = excitation[0];
    float sum = 0.0f;
    for (std::int32_t i = 0; i < bank.active_modes; ++i) {
        const float y = s.mode_b_tick[i] * x - bank.mode_a1[i] * bank.mode_y1[i] - bank.mode_a2[i] * bank.mode_y2[i];
        bank.mode_y2[i] = bank.mode_y1[i];
        bank.mode_y1[i] = y;
        sum += y;
    }
    out[0] = sum * bank.amplitude;
}

ModalField fieldOf(int id, bool& known)
{
    known = true;
    switch (id) {
    case kAmplitudeId: return ModalField::Amplitude;
    case kDampingId: return ModalField::Damping;
    case kDampFreqId: return ModalField::DampFreq;
    case kModulationId: return ModalField::Modulation;
    case kFreqDevId: return ModalField::FreqDev;
    case kAmpFreqId: return ModalField::AmpFreq;
    // An unknown id answers Amplitude with known set to false, so callers must test known before
    // they use the field.
    default: known = false; return ModalField::Amplitude;
    }
}

// Audio thread (between blocks); real-time safe.
int multi_mode_set_parameter(module_record* record, parameter_event* event)
{
    MultiModeState& s = stateOf(record);
    if (!event)
        return 0;
    const float v = modal_event_value(event);
    bool known = false;
    const ModalField field = fieldOf(event->parameter_id, known);
    // Events whose ids are neither bank fields nor amp_highpass are ignored; the answer is 0 in
    // every case.
    if (known)
        modal_bank_set(s.bank, field, v);
    else if (event->parameter_id == kAmpHighpassId)
        s.amp_highpass.setMidiFloat(v);
    return 0;
}

// Audio or control thread; real-time safe.
int multi_mode_get_parameter(module_record* record, int id, parameter_event* out)
{
    const MultiModeState& s = stateOf(record);
    if (!out)
        return 1;
    bool known = false;
    const ModalField field = fieldOf(id, known);
    if (known) {
        module_fill_int_event(record, id, module_midi_report(modal_bank_report(s.bank, field)), out);
        return 0;
    }
    if (id == kAmpHighpassId) {
        module_fill_int_event(record, id, module_midi_report(s.amp_highpass.midiValueInt()), out);
        return 0;
    }
    // Any other id is answered with a value of 0 and a result of 1.
    module_fill_int_event(record, id, 0, out);
    return 1;
}

// Control thread.
int multi_mode_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const ModalBank& b = stateOf(record).bank;
    const ParameterLine lines[] = {
        {" damping      ", modal_bank_first_decay(b)}, {" damp_freq    ", b.damp_freq},
        {" amp_freq    ", b.amp_freq},                  {" amplitude    ", b.amplitude},
        {" modulation   ", b.modulation},               {" freq_dev     ", b.freq_dev},
    };
    module_write_parameter_lines(output, prefix, lines, ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. A block without an "amp_freq" line sets it to 0.
int multi_mode_load_parameters(module_record* record, std::istream& input)
{
    ModalBank& bank = stateOf(record).bank;
    bank.amp_freq = 0.0f;
    ParameterWord name;
    ParameterWord value;
    // Each name/value pair goes to modal_bank_load, which decides which names it knows.
    while (read_parameter_pair(input, name, value))
        modal_bank_load(bank, name.text, platform::parseDouble(value.text));
    module_report_parameters(record, {kDampingId, kDampFreqId, kAmpFreqId, kAmplitudeId, kModulationId});
    return 0;
}

// Control thread.
void multi_mode_set_sample_rate(module_record* record, int rate)
{
    modal_bank_set_sample_rate(stateOf(record).bank, rate);
}

constexpr RecordType kMultiModeType{multi_mode::kTypeId, 3, 1,
    {.tick = multi_mode_tick, .process = multi_mode_process, .apply_parameter_event = multi_mode_set_parameter,
     .write_parameters = multi_mode_write_parameters, .read_parameters = multi_mode_load_parameters,
     .get_parameter_event = multi_mode_get_parameter, .set_sample_rate = multi_mode_set_sample_rate}};

} // namespace

module_record* create_multi_mode(const char* init)
{
    ModalInit line;
    // The claimed set is freed when this function returns, so the bank must take everything it
    // needs from it in modal_bank_build.
    const ModeSetPtr set = modal_read_init(kMultiModeType.typeId, init, line);
    if (!set)
        return nullptr;
    module_record* record = record_type_make<MultiModeState>(kMultiModeType, line.instance_name);
    if (!record) {
        engine_message_format("multi_mode: out of memory");
        return nullptr;
    }
    MultiModeState& s = stateOf(record);
    if (!modal_bank_build(s.bank, *set, line, false)) {
        // Releases the record made above before the failure is reported.
        module_free_tree(record);
        engine_message_format("multi_mode: out of memory");
        return nullptr;
    }
    // The tick path's input coefficients, one per bank mode, stay at 0 until the tick path's first
    // update.
    s.mode_b_tick.assign(s.bank.mode_b.size(), 0.0f);

    parameters_init({{s.amp_highpass, kAmpHighpassId, 0.0f, 4.0f, 0.0f, "amp_highpass", 0}});
    // Every ramp glides over 30 samples and starts at 0. a0 then starts at 0.1 so the first
    // high-pass sample never divides by zero, and gain starts at 1.
    for (LinearRamp* ramp : {&s.hp_b0, &s.hp_b1, &s.hp_b2, &s.hp_a0, &s.hp_a1, &s.hp_a2, &s.hp_gain}) {
        ramp->length = 30;
        ramp->jumpTo(0.0f);
    }
    s.hp_a0.jumpTo(0.1f);
    s.hp_gain.jumpTo(1.0f);
    // The targets here come from the highest mode of the whole set, not of the active list, which
    // the first update then narrows.
    if (s.bank.mode_count > 0)
        retargetHighpass(s, s.bank.mode_freq[s.bank.mode_count - 1]);
    s.hp_gain.setTarget(1.0f);
    // The coefficients are computed on the first sample, so that a body struck before its gate
    // ever moves (or with no gate wired) sounds, with the dampers on.
    s.bank.update_pending = 1;
    return record;
}

/*
 * Turns key and hold gates into short noise bursts that mimic a piano damper. The factory parses
 * the init line, fills the state and runs the reset, which derives the noise corner from the rate
 * and cutoff. Each sample, the block process looks for gate edges, fires envelope bursts and
 * multiplies the envelope by two-stage low-passed noise. Parameter events map MIDI values to
 * cutoff, strength and balance, and the get routine maps them back; the text block stores the
 * plain values. The MIDI input state arrives through dispatch code 0 and is read once per block
 * for the damper pedal.
 */
#include "modules/exciters/noise_damper.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "modules/exciters/exciter_support.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

namespace {

// A gate counts as high only strictly above 0.1, so a value of exactly 0.1 reads as low.
constexpr float kGateThreshold = 0.1f;
// Scales a 15-bit random value into [0, 1), which keeps the noise unipolar.
constexpr float kRandomScale = 1.0f / 32768.0f;

NoiseDamperState& stateOf(module_record* record)
{
    return *module_state_as<NoiseDamperState>(record);
}

// The pedal of the watched slot, held down. Audio thread.
bool pedalHeld(const NoiseDamperState& s)
{
    // With no MIDI input handed over, the pedal reads as up and never suppresses a burst.
    if (!s.midi_input)
        return false;
    const midi_channel_state* channel = midi_state_get_channel_state(s.midi_input, s.midi_slot);
    return channel && channel->damper_on != 0;
}

// Block process. Audio thread; real-time safe.
void noise_damper_process(module_record* record, int n)
{
    NoiseDamperState& s = stateOf(record);
    const float* key = module_get_input_buffer(record, 1);
    const float* hold = module_get_input_buffer(record, 2);
    const float* stiffnessMod = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    // A missing buffer skips the whole block: the output is not written and no gate state
    // advances.
    if (!key || !hold || !stiffnessMod || !out)
        return;
    // The pedal is read once per block, so a pedal change inside a block counts from the next
    // block.
    const bool pedal = pedalHeld(s);
    const float b = limit_or_low(s.balance.value(), 0.0f, 1.0f);
    for (int i = 0; i < n; ++i) {
        const bool k = key[i] > kGateThreshold;
        const bool h = hold[i] > kGateThreshold;
        const bool prevKey = s.prev_key != 0;
        const bool prevHold = s.prev_hold != 0;
        // Any sample with the key high arms the release burst, so a release needs a press since
        // the last one.
        if (k)
            s.armed = 1;
        // With no edge on either gate, the envelope only decays.
        if (h == prevHold && k == prevKey) {
            exciter_envelope_step(s, dsp::kAntiDenormalF);
        } else {
            // Worked example: a rising key edge at cutoff 100 Hz, modulation 0 and 48 kHz gives u
            // ≈ 0.01309, gain_a ≈ 0.1129 and feedback_a ≈ −0.9871. The noise corner is 19u ≈
            // 0.249, which gives noise_gain ≈ 0.199.
            if (!prevKey && k) {
                const float u = dsp::kTwoPiF * s.cutoff * fast_exp2(stiffnessMod[i]) / s.sample_rate;
                s.gain_a = std::sqrt(u) / (1.0f + u);
                s.feedback_a = -1.0f / (1.0f + u);
                s.noise_gain = 19.0f * u / (1.0f + 19.0f * u);
                s.noise_feedback = -1.0f / (1.0f + 19.0f * u);
            }
            // Fires when the key and the hold both end low: the key falls with the hold low, or
            // the hold falls with the key low. It is always exclusive with the press branch, which
            // needs the key high.
            if (!k && !h && !pedal && s.armed) {
                // The damper falls back.
                s.armed = 0;
                exciter_envelope_step(s, b * s.strength * s.gain_a);
            } else if (!prevHold && k && !pedal && k != prevKey) {
                // The damper leaves the string.
                exciter_envelope_step(s, (1.0f - b) * s.strength * s.gain_a);
            } else {
                // Other edges only decay: a hold rising, a key rising while the hold was high, or
                // either burst blocked by the pedal.
                exciter_envelope_step(s, dsp::kAntiDenormalF);
            }
        }
        const float r = static_cast<float>(platform::random15());
        // Both feedbacks are stored negative, so subtracting them adds the previous stage; for
        // example, feedback −0.8 gives noise1 = g·x + 0.8·noise1.
        s.noise1 = s.noise_gain * kRandomScale * r - s.noise_feedback * s.noise1;
        s.noise2 = s.noise1 * s.noise_gain - s.noise_feedback * s.noise2;
        out[i] = s.noise2 * s.stage2;
        // The gates are saved after the output, so the next sample compares against this one.
        s.prev_key = k ? 1 : 0;
        s.prev_hold = h ? 1 : 0;
    }
}

// No per-sample path: output is produced only by the block process.
void noise_damper_tick(module_record*) {}

// Audio thread (events between blocks); real-time safe. Events of other kinds act as the value 0.
int noise_damper_set_parameter(module_record* record, parameter_event* event)
{
    NoiseDamperState& s = stateOf(record);
    float v = 0.0f;
    if (!exciter_event_value(event, v))
        return 0;
    switch (event->parameter_id) {
    case noise_damper::kCutoffId:
        // 4·2^(v/13) Hz.
        s.cutoff = 0.25f * static_cast<float>(std::exp((static_cast<double>(v) * 0.07692307692307693 + 4.0) *
                                                       0.6931471824645996));
        break;
    case noise_damper::kStrengthId:
        // v·0.28125 − 30 decibels as an amplitude.
        s.strength = static_cast<float>(std::pow(10.0, (static_cast<double>(v) * 0.28125 - 30.0) * 0.05));
        break;
    // The MIDI value is saturated to an integer; the parameter object maps it onto 0..1.
    case noise_damper::kBalanceId: s.balance.setMidiValue(platform::saturatingCast<std::int32_t>(v)); break;
    default: break;
    }
    return 0;
}

// Audio or control thread; real-time safe.
int noise_damper_get_parameter(module_record* record, int id, parameter_event* out)
{
    const NoiseDamperState& s = stateOf(record);
    if (!out)
        return 1;
    double m = 0.0;
    int answer = 0;
    switch (id) {
    // Inverse of the cutoff mapping: 8 Hz gives log2(32) − 4 = 1, times 13, which is 13.
    case noise_damper::kCutoffId: m = (std::log(4.0f * s.cutoff) * dsp::kLog2EF - 4.0f) * 13.0f; break;
    // 3.5555556 is 1/0.28125; for example, a strength of 1.0 (0 dB) gives 30·3.5556 + 0.5 ≈ 107.2.
    case noise_damper::kStrengthId: m = (std::log10(s.strength) * 20.0f + 30.0f) * 3.5555556f + 0.5f; break;
    case noise_damper::kBalanceId: m = s.balance.midiValue(); break;
    // An unknown id still fills the event, with value 0, but answers 1.
    default: answer = 1; break;
    }
    module_fill_int_event(record, id, module_midi_report(m), out);
    return answer;
}

// Control thread.
int noise_damper_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const NoiseDamperState& s = stateOf(record);
    // The written values are the stored ones (Hz, linear amplitude, 0..1), not MIDI values.
    const ParameterLine lines[] = {
        {" cutoff       ", static_cast<double>(s.cutoff)},
        {" strength     ", static_cast<double>(s.strength)},
        {" balance      ", static_cast<double>(s.balance.value())},
    };
    module_write_parameter_lines(output, prefix, lines, ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. A loaded cutoff takes effect at the next key press.
int noise_damper_load_parameters(module_record* record, std::istream& input)
{
    NoiseDamperState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    // Reads pairs until the stream gives out; unknown names are skipped, and the cutoff is held to
    // the stiffness range.
    while (read_parameter_pair(input, name, value)) {
        if (std::strcmp(name.text, "cutoff") == 0) {
            exciter_store_text_value(s.cutoff, value.text, kExciterStiffnessLow, kExciterStiffnessHigh);
        } else if (std::strcmp(name.text, "strength") == 0) {
            exciter_store_text_value(s.strength, value.text, kExciterStrengthLow, kExciterStrengthHigh);
        } else if (std::strcmp(name.text, "balance") == 0) {
            // Goes through a local because the parameter object is set only through setValue.
            float balance = s.balance.value();
            exciter_store_text_value(balance, value.text, s.balance.lowest, s.balance.highest);
            s.balance.setValue(balance);
        }
    }
    using namespace noise_damper;
    // Reports all three ids so that listeners see the loaded values.
    module_report_parameters(record, {kCutoffId, kBalanceId, kStrengthId});
    return 0;
}

// Control thread. The noise stages keep their corner. A rate that is not positive is ignored.
void noise_damper_set_sample_rate(module_record* record, int rate)
{
    NoiseDamperState& s = stateOf(record);
    if (rate <= 0)
        return;
    s.sample_rate = static_cast<float>(rate);
    exciter_envelope_rest(s);
}

// The reset: clears the gates and stages, restores the resting corners and drops the MIDI input
// state until the graph hands it over again. Audio thread between blocks, or control thread.
void noise_damper_init_filters(module_record* record)
{
    NoiseDamperState& s = stateOf(record);
    // Clearing armed means no release burst can fire after a reset until the key is pressed again.
    s.prev_key = s.prev_hold = s.armed = 0;
    s.stage1 = s.stage2 = s.noise1 = s.noise2 = 0.0f;
    s.midi_slot = kMidiOmniSlot;
    s.midi_input = nullptr;
    exciter_envelope_rest(s);
    // The resting noise corner is 22 times the cutoff in radians per sample, about 0.288 for 100
    // Hz at 48 kHz; it needs a nonzero sample_rate.
    const exciter_one_pole noise = exciter_one_pole_of(22.0f * dsp::kTwoPiF * s.cutoff / s.sample_rate);
    s.noise_gain = noise.gain;
    s.noise_feedback = noise.feedback;
}

// Code 0: the MIDI input slot to acquire, plus one.
int noise_damper_can_do(module_record* record, int code)
{
    // The slot is answered plus one so that channel 0 still answers nonzero: omni answers 17.
    // Other codes answer 0.
    return code == kCapabilityMidiInput ? stateOf(record).midi_slot + 1 : 0;
}

// Code 0: (midi_input_state*, ...) — keeps the state and watches its channel, or its omni slot
// while omni is on. Audio thread, before a block, or control thread at set-up.
int noise_damper_dispatch(module_record* record, int code, ...)
{
    if (code != kCapabilityMidiInput)
        return 0;
    va_list args;
    va_start(args, code);
    // Reads exactly one pointer argument, so callers must pass a midi_input_state*.
    auto* midi = va_arg(args, midi_input_state*);
    va_end(args);
    NoiseDamperState& s = stateOf(record);
    s.midi_input = midi;
    // A null pointer drops the input but keeps the previous slot; an omni input or a channel
    // outside 0..16 selects slot 16.
    if (midi) {
        const int channel = midi_state_get_channel(midi);
        s.midi_slot = midi_state_is_omni(midi) || channel < 0 || channel > kMidiOmniSlot ? kMidiOmniSlot : channel;
    }
    return 1;
}

// Four inputs and one output; the process reads only the first three inputs.
constexpr RecordType kNoiseDamperType{noise_damper::kTypeId, 4, 1,
    {.tick = noise_damper_tick, .process = noise_damper_process,
     .apply_parameter_event = noise_damper_set_parameter,
     .write_parameters = noise_damper_write_parameters,
     .read_parameters = noise_damper_load_parameters,
     .get_parameter_event = noise_damper_get_parameter, .dispatch = noise_damper_dispatch,
     .can_do = noise_damper_can_do, .set_sample_rate = noise_damper_set_sample_rate,
     .reset = noise_damper_init_filters}};

} // namespace

NoiseDamperState* noise_damper_state(module_record* record)
{
    return module_state_as<NoiseDamperState>(record);
}

module_record* create_noise_damper(const char* init)
{
    exciter_strike_line line;
    module_record* record = exciter_strike_new<NoiseDamperState>(kNoiseDamperType, init, line);
    if (!record)
        return nullptr;

    NoiseDamperState& s = stateOf(record);
    s.sample_rate = line.sample_rate;
    s.cutoff = line.stiffness;
    s.strength = line.strength;
    // Balance defaults to 0, which puts the whole strength on the key press.
    s.balance.init(noise_damper::kBalanceId, 0.0f, 1.0f, 0.0f, "balance", UnitMidiValue);
    // Must come after sample_rate and cutoff are set, because the reset derives the noise corner
    // from them.
    noise_damper_init_filters(record);
    return record;
}

#include "modules/electric_piano/pm_voltage_vibrato.h"

#include "engine/dsp/limit.h"
#include "engine/dsp/poly_sine.h"
#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "modules/generic/midi_channel.h"
#include "parameters/parameter_t.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace {

enum Stage : std::int32_t {
    kDelay = 0,
    kFadeIn = 1,
    kRunning = 2,
};

constexpr float kGateThreshold = 0.1f;
constexpr float kInverse127 = 0.007874016f;
// The widest vibrato depth, in octaves: two semitones.
constexpr float kLargestDepth = 0.16666667f;
// The range of the rate (Hz) and of its random deviation per note.
constexpr float kSlowestRate = 0.25f;
constexpr float kFastestRate = 10.0f;
constexpr float kLargestError = 0.2f;
// 2 / 32767: the generator's 0..32767 onto 0..2, so that 1 - r * this is uniform in -1..1.
constexpr float kRandomToBipolar = 0.00006103702f;

struct VibratoState {
    float sampleRate = 0.0f;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    Parameter_T<LinearDriver, ParameterFloatValue> error;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> delay;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> fade;
    Parameter_T<LinearDriver, ParameterFloatValue> rate;
    Parameter_T<ExponentialDriver, ParameterFloatValue> modwheelDepth;
    Parameter_T<ExponentialDriver, ParameterFloatZeroValue> amount;
    std::int32_t stage = kRunning;
    float envelope = 0.0f;
    float envelopeTarget = 0.0f;
    float envelopeStep = 0.0f;
    std::int32_t stepsLeft = 0;
    float phase = 0.0f;       // 0..1
    float rateFactor = 1.0f;  // this note's rate deviation
    std::uint8_t previousGate = 0;
    MidiChannelBinding binding;  // the graph's MIDI input state (not owned) and the slot read
};

VibratoState& stateOf(module_record* record)
{
    return *module_state_as<VibratoState>(record);
}

// Per-block values of the vibrato.
struct Block {
    float increment;  // LFO phase per sample
    float wheel;      // r: the mod-wheel depth in octaves
    float automatic;  // a: the automatic depth in octaves
};

float advancePhase(VibratoState& s, const Block& b)
{
    float x = s.phase + b.increment;
    if (x > 1.0f)
        x -= 1.0f;
    x -= std::floor(x);
    s.phase = x;
    return poly_sine(x);
}

// The rate and its deviation are held to their ranges (0.25..10 Hz, 0..0.2): far outside, their
// product is an infinity and the phase no number.
float increment(const VibratoState& s)
{
    return s.rateFactor * limit_or_low(s.rate.value(), kSlowestRate, kFastestRate) / s.sampleRate;
}

// The automatic part arrives: through the fade, or at once when the fade is off. A new random rate
// deviation comes with it. Returns this sample's vibrato (mod-wheel part only).
float beginFade(VibratoState& s, Block& b)
{
    s.rateFactor = 1.0f + limit_or_low(s.error.value(), 0.0f, kLargestError) *
                              (1.0f - static_cast<float>(platform::random15()) * kRandomToBipolar);
    if (s.fade.midiValueInt() <= 0) {
        s.stage = kRunning;
        s.envelope = 1.0f;
        s.envelopeTarget = 1.0f;
        s.stepsLeft = 0;
    } else {
        s.envelopeTarget = 1.0f;
        s.stepsLeft = platform::saturatingCast<std::int32_t>(s.sampleRate * s.fade.value());
        if (s.stepsLeft > 0)
            s.envelopeStep = (1.0f - s.envelope) / static_cast<float>(s.stepsLeft);
        else
            s.envelope = 1.0f;
        s.stage = kFadeIn;
    }
    b.increment = increment(s);
    return advancePhase(s, b) * b.wheel;
}

float delaySample(VibratoState& s, Block& b)
{
    if (s.stepsLeft > 0) {
        s.envelope += s.envelopeStep;
        --s.stepsLeft;
        return advancePhase(s, b) * b.wheel;
    }
    return beginFade(s, b);
}

float startNote(VibratoState& s, Block& b)
{
    s.envelope = 0.0f;
    s.envelopeTarget = 0.0f;
    s.stepsLeft = platform::saturatingCast<std::int32_t>(s.sampleRate * s.delay.value());
    if (s.stepsLeft > 0) {
        s.envelopeStep = 0.0f;
        s.stage = kDelay;
        return delaySample(s, b);
    }
    return beginFade(s, b);
}

float stageSample(VibratoState& s, Block& b)
{
    switch (s.stage) {
    case kDelay: return delaySample(s, b);
    case kFadeIn: {
        const float v = advancePhase(s, b) * (b.automatic * s.envelope + b.wheel);
        if (s.stepsLeft > 0) {
            s.envelope += s.envelopeStep;
            --s.stepsLeft;
        } else {
            s.stage = kRunning;
        }
        return v;
    }
    default: return advancePhase(s, b) * (s.envelope * b.automatic + b.wheel);
    }
}

float modWheel(const VibratoState& s)
{
    const midi_channel_state* channel = s.binding.state();
    return channel ? static_cast<float>(channel->modulation) : 0.0f;
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    VibratoState& s = stateOf(record);
    Block b{};
    // The depths are held to their range (up to two semitones): the exponential curve takes a
    // position far past the panel to an infinity.
    b.wheel = s.modwheelDepth.midiValueInt() != 0
                  ? modWheel(s) * limit_or_low(s.modwheelDepth.value(), 0.0f, kLargestDepth) * kInverse127
                  : 0.0f;
    b.automatic = s.amount.midiValueInt() != 0
                      ? (2.0f - s.rateFactor) * limit_or_low(s.amount.value(), 0.0f, kLargestDepth)
                      : 0.0f;
    const float* gate = module_get_input_buffer(record, 1);
    const float* pitch = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    if (s.onOff.midiValueInt() == 0) {
        std::memmove(out, pitch, sizeof(float) * frames);
        return;
    }
    b.increment = increment(s);
    for (int i = 0; i < frames; ++i) {
        const bool high = gate[i] >= kGateThreshold;
        const float v = !s.previousGate && high ? startNote(s, b) : stageSample(s, b);
        out[i] = pitch[i] + v;
        s.previousGate = high ? 1 : 0;
    }
}

// Audio thread between blocks, or control thread.
void reset(module_record* record)
{
    VibratoState& s = stateOf(record);
    s.stage = kRunning;
    s.envelope = s.envelopeTarget;
    s.stepsLeft = 0;
}

constexpr RecordType kVibratoType{pm_voltage_vibrato::kTypeId, 2, 1,
    {.process = process, .dispatch = midi_channel_dispatch<VibratoState>,
     .can_do = midi_channel_can_do<VibratoState>, .reset = reset}};

} // namespace

module_record* create_pm_voltage_vibrato(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int channel = 0;
    char name[64] = "";
    platform::scanC(line ? line : "", "%f %d %d %63s", &rate, &block, &channel, name);
    module_record* record = record_type_make<VibratoState>(kVibratoType, name);
    if (!record)
        return nullptr;
    record->midi_attach_only = 1;  // dispatch only keeps the state and follows its channel
    VibratoState& s = stateOf(record);
    // The LFO divides by the rate: one the line does not give as a positive number takes the
    // engine's default 44100 Hz.
    s.sampleRate = rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
    // Channels 1..16 are listened to; any other field follows the input state's channel.
    if (channel >= 1 && channel <= 16) {
        s.binding.channel = channel - 1;
    } else {
        s.binding.follow = 1;
        s.binding.channel = 0;
    }
    using namespace pm_voltage_vibrato;
    module_add_parameter_table(record, {
        {s.onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff},
        {s.error, kErrorId, 0.0f, kLargestError, 0.0f, "error", UnitMidiValue},
        {s.delay, kDelayId, 0.05f, 5.0f, 0.05f, "delay", UnitSecondsOff},
        {s.fade, kFadeId, 0.05f, 5.0f, 0.05f, "fade", UnitSecondsOff},
        {s.rate, kRateId, kSlowestRate, kFastestRate, kSlowestRate, "rate", UnitHertz},
        {s.modwheelDepth, kModwheelDepthId, 0.0002f, kLargestDepth, 0.0002f, "modwheel_depth", UnitMidiValue},
        {s.amount, kAmountId, 0.0002f, kLargestDepth, 0.0002f, "amount", UnitMidiValue},
    });
    return record;
}

#include "modules/exciters/parametric_mallets.h"

#include "engine/record_type.h"
#include "engine/dsp/constants.h"
#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstring>

namespace {

constexpr float kTriggerThreshold = 0.1f;
constexpr float kRandomScale = 1.0f / 32768.0f;
constexpr float kInversePi = 0.31831014f;
// Corners in radians per sample: at most just below Nyquist; at least a hair above 0 (a corner of
// 0 would divide 0 by 0 in the force low-pass).
constexpr float kHighestCorner = 2.9919932f;
constexpr float kLowestCorner = 1e-7f;

using fk_mallet::kOnOffId;
using fk_mallet::kRefreshId;
constexpr int kParameterCount = fk_mallet::kNoiseAmountModId;

template <bool Orv>
using State = ParametricMalletState<Orv>;

template <bool Orv>
State<Orv>& stateOf(module_record* record)
{
    return *module_state_as<State<Orv>>(record);
}

template <bool Orv>
constexpr const char* typeName()
{
    return Orv ? "orv_mallet" : "fk_mallet";
}

// A parameter's value where the sound reads it: held to the parameter's range, so that a value
// that is not a number or far out of range never reaches the filters.
template <typename P>
float valueOf(const P& parameter)
{
    return limit_or_low(parameter.value(), parameter.lowest, parameter.highest);
}

// The eleven parameter objects by id (1..11); null for other ids.
template <bool Orv>
Parameter* parameterOf(State<Orv>& s, int id)
{
    Parameter* const parameters[kParameterCount] = {
        &s.strenght,     &s.strenght_mod,    &s.stiffness,       &s.force_type, &s.stiffness_emphasis,
        &s.stiffness_mod, &s.noise_amount,   &s.noise_frequency, &s.noise_type, &s.noise_emphasis,
        &s.noise_amount_mod};
    return id >= fk_mallet::kStrenghtId && id <= kParameterCount ? parameters[id - fk_mallet::kStrenghtId] : nullptr;
}

float cornerOf(float frequency, float sampleRate)
{
    return limit_or_low(dsp::kTwoPiF * frequency / sampleRate, kLowestCorner, kHighestCorner);
}

// The force low-pass at corner f, Q 0.5: the cookbook low-pass with its numerator scaled by
// K/(10·w). Audio or control thread.
template <bool Orv>
void lowpassCoefficients(State<Orv>& s, float f)
{
    const float w = cornerOf(f, s.sample_rate);
    const float c = std::cos(w);
    const float sn = std::sin(w);
    const float k = Orv ? 110.25f : 0.0025f * s.sample_rate;
    const float g = k * (1.0f - c);
    const float denominator = 10.0f * w * (1.0f + sn);
    s.force_b1 = g / denominator;
    s.force_b0 = s.force_b2 = g / (2.0f * denominator);
    s.force_a1 = -2.0f * c / (1.0f + sn);
    s.force_a2 = (1.0f - sn) / (1.0f + sn);
}

// The noise high-pass at corner f and quality q (cookbook form). Audio or control thread.
template <bool Orv>
void highpassCoefficients(State<Orv>& s, float f, float q)
{
    const float w = cornerOf(f, s.sample_rate);
    const float c = std::cos(w);
    const float alpha = std::sin(w) / (2.0f * q);
    s.noise_b0 = s.noise_b2 = (1.0f + c) / (2.0f * (1.0f + alpha));
    s.noise_b1 = -(1.0f + c) / (1.0f + alpha);
    s.noise_a1 = -2.0f * c / (1.0f + alpha);
    s.noise_a2 = (1.0f - alpha) / (1.0f + alpha);
}

// The noise corner in Hz: orv_mallet shifts it by its auto-modulator (octaves).
template <bool Orv>
float noiseCorner(const State<Orv>& s)
{
    if constexpr (Orv)
        return valueOf(s.noise_frequency) * fast_exp2(modulator_offset(s.noise_frequency));
    else
        return valueOf(s.noise_frequency);
}

enum class StrikeKind { Strike, Refresh };

// The values of a strike at this sample: the force corner, the noise high-pass when it is due, the
// noise mix; answers the impulse height. Audio thread.
template <bool Orv>
float strikeValues(State<Orv>& s, float strengthIn, float stiffnessIn, float noiseIn, StrikeKind kind)
{
    float stiffness = valueOf(s.stiffness);
    if constexpr (Orv)
        stiffness = limit_or_low(stiffness * fast_exp2(modulator_offset(s.stiffness)), s.stiffness.lowest,
                                 s.stiffness.highest);
    const float f = limit_or_low(stiffness * fast_exp2(stiffnessIn * valueOf(s.stiffness_mod)), 10.0f, 20000.0f);
    lowpassCoefficients<Orv>(s, f);

    if (s.noise_dirty) {
        float corner = noiseCorner<Orv>(s);
        if constexpr (Orv)
            corner = limit_or_low(corner, s.noise_frequency.lowest, s.noise_frequency.highest);
        highpassCoefficients<Orv>(s, corner, 0.7f);
        s.noise_dirty = 0;
    }

    const float amountMod = valueOf(s.noise_amount_mod);
    if constexpr (Orv) {
        const float q = limit_or_low(valueOf(s.noise_amount) + modulator_offset(s.noise_amount), -4.0f, 4.0f);
        const float a = kInversePi * std::atan(2.0f * (q + amountMod * noiseIn) - 1.0f);
        const float edge = kind == StrikeKind::Strike ? 0.499f : 0.45f;
        const float floor = kind == StrikeKind::Strike ? -0.464776f : -0.45f;
        s.noise_mix = a < floor ? 0.0f : (a > edge ? 1.0f : a + 0.5f);
    } else {
        const float a = kInversePi * std::atan(noiseIn * amountMod + valueOf(s.noise_amount));
        const float m = a + 0.5f;
        s.noise_mix = kind == StrikeKind::Strike ? m * m * m : m;
    }

    return valueOf(s.strenght) * fast_exp2(strengthIn * valueOf(s.strenght_mod));
}

// Block process while switched on. Audio thread; real-time safe.
template <bool Orv>
void onProcess(module_record* record, int n)
{
    State<Orv>& s = stateOf<Orv>(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* strengthIn = module_get_input_buffer(record, 2);
    const float* stiffnessIn = module_get_input_buffer(record, 3);
    const float* noiseIn = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    if (!trigger || !strengthIn || !stiffnessIn || !noiseIn || !out)
        return;
    for (int i = 0; i < n; ++i) {
        const float x = trigger[i];
        float e = dsp::kAntiDenormalF;
        if (x > kTriggerThreshold) {
            if (!s.gate_high) {
                e = strikeValues<Orv>(s, strengthIn[i], stiffnessIn[i], noiseIn[i], StrikeKind::Strike);
                s.gate_high = 1;
            }
        } else if (x < kTriggerThreshold) {
            s.gate_high = 0;
        }
        if (s.refresh) {
            s.refresh = 0;
            e = strikeValues<Orv>(s, strengthIn[i], stiffnessIn[i], noiseIn[i], StrikeKind::Refresh);
        }

        const float w = e - s.force_a1 * s.force_w1 - s.force_a2 * s.force_w2;
        const float y = s.force_b0 * w + s.force_b1 * s.force_w1 + s.force_b2 * s.force_w2;
        s.force_w2 = s.force_w1;
        s.force_w1 = w;

        const float noise = (static_cast<float>(platform::random15()) * kRandomScale - 0.5f) * 2.0f;
        const float v = noise - s.noise_a1 * s.noise_w1 - s.noise_a2 * s.noise_w2;
        const float h = s.noise_b0 * v + s.noise_b1 * s.noise_w1 + s.noise_b2 * s.noise_w2;
        s.noise_w2 = s.noise_w1;
        s.noise_w1 = v;

        out[i] = y * ((1.0f - s.noise_mix) + s.noise_mix * h);
    }
}

// Block process while switched off: the first block after switching off clears the filters and
// the output; later blocks leave the output alone, except that a block longer than any cleared
// since switching off clears its whole length (the buffer may still hold sound beyond the first
// block's length). Audio thread; real-time safe.
template <bool Orv>
void offProcess(module_record* record, int n)
{
    State<Orv>& s = stateOf<Orv>(record);
    float* out = module_get_output_buffer(record, 1);
    if (s.clear_pending) {
        s.gate_high = 0;
        s.force_w1 = s.force_w2 = s.noise_w1 = s.noise_w2 = 0.0f;
        s.clear_pending = 0;
        s.cleared_frames = 0;
    }
    if (out && n > s.cleared_frames) {
        std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n));
        s.cleared_frames = n;
    }
}

template <bool Orv>
void switchTo(module_record* record, bool on)
{
    State<Orv>& s = stateOf<Orv>(record);
    s.module_on = on ? 1 : 0;
    s.clear_pending = 1;
    record->process = on ? onProcess<Orv> : offProcess<Orv>;
}

// The update: run by the factory, the reset slot and after every parameter load. Selects the
// process routine, clears the trigger and the filters, and sets both filters from the resting
// parameter values. Audio thread between blocks, or control thread.
template <bool Orv>
void update(module_record* record)
{
    State<Orv>& s = stateOf<Orv>(record);
    switchTo<Orv>(record, s.module_on != 0);
    s.gate_high = s.refresh = s.noise_dirty = 0;
    s.force_w1 = s.force_w2 = s.noise_w1 = s.noise_w2 = 0.0f;
    highpassCoefficients<Orv>(s, noiseCorner<Orv>(s), 0.5f);
    lowpassCoefficients<Orv>(s, valueOf(s.stiffness));
    if constexpr (Orv)
        s.noise_mix = 0.0f;
}

// Audio thread (events between blocks); real-time safe. The refresh and on/off events are handled
// here in both variants; fk_mallet sets its parameters' MIDI values itself, orv_mallet passes every
// other id to the parameter list. Events of other kinds carry no panel value: fk_mallet and the two
// commands ignore them.
template <bool Orv>
int setParameter(module_record* record, parameter_event* event)
{
    if (!event)
        return 0;
    const int id = event->parameter_id;
    if (Orv && id != kRefreshId && id != kOnOffId)
        return module_default_set_parameter(record, event);
    float v = 0.0f;
    if (!parameter_event_midi(event, v) || v != v)
        return 0;
    const std::int32_t m = platform::saturatingCast<std::int32_t>(v);
    State<Orv>& s = stateOf<Orv>(record);
    if (id == kRefreshId) {
        if (m == 1 && s.module_on)
            s.refresh = 1;
    } else if (id == kOnOffId) {
        switchTo<Orv>(record, m != 0);
    } else if (Parameter* parameter = parameterOf<Orv>(s, id)) {
        parameter->setMidiValue(m);
        if (id == fk_mallet::kNoiseFrequencyId || id == fk_mallet::kNoiseTypeId)
            s.noise_dirty = 1;
    }
    return 0;
}

// orv_mallet: the noise corner is recomputed at the next strike when its parameters or its
// auto-modulator change.
void orvNotify(module_record* record, int id, int)
{
    if (id == fk_mallet::kNoiseFrequencyId || id == fk_mallet::kNoiseTypeId ||
        id == fk_mallet::kNoiseFrequencyId + kAutoModulatorIdOffset)
        stateOf<true>(record).noise_dirty = 1;
}

// Audio or control thread; real-time safe. Ids without a value answer 1 and leave the value as it was.
template <bool Orv>
int getParameter(module_record* record, int id, parameter_event* out)
{
    if (!out)
        return 1;
    State<Orv>& s = stateOf<Orv>(record);
    std::int32_t value = 0;
    if (Parameter* parameter = parameterOf<Orv>(s, id))
        value = module_midi_report(parameter->getMidiFloat());
    else if (id == kOnOffId)
        value = s.module_on;
    else if (id != kRefreshId) {
        module_fill_int_event(record, id, out->midi_value, out);
        return 1;
    }
    module_fill_int_event(record, id, value, out);
    return 0;
}

// Text names, in the order written: the eleven parameters, then the switch. Name fields are 28
// characters: a blank, the name, blanks.
constexpr const char* kLabels[kParameterCount + 1] = {
    " strenght                   ", " strenght_mod               ", " stiffness                  ",
    " force_type                 ", " stiffness_emphasis         ", " stiffness_mod              ",
    " noise_amount               ", " noise_frequency            ", " noise_type                 ",
    " noise_emphasis             ", " noise_amount_mod           ", " module_on_off              ",
};

// The name of label i without its blanks.
bool nameMatches(const char* label, const char* name)
{
    const std::size_t length = std::strlen(name);
    return length > 0 && std::strncmp(label + 1, name, length) == 0 && label[1 + length] == ' ';
}

// Control thread.
template <bool Orv>
int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    State<Orv>& s = stateOf<Orv>(record);
    for (int id = fk_mallet::kStrenghtId; id <= kParameterCount; ++id)
        module_write_parameter_line(output, prefix, kLabels[id - 1],
                                    static_cast<double>(parameterOf<Orv>(s, id)->getValue()),
                                    ParameterLineEnd::NewlineFlush);
    module_write_parameter_line(output, prefix, kLabels[kParameterCount], s.module_on ? 1.0 : 0.0,
                                ParameterLineEnd::NewlineFlush);
    return 0;
}

// Control thread. Values that are not finite are skipped; integer parameters snap and clamp.
template <bool Orv>
int loadParameters(module_record* record, std::istream& input)
{
    State<Orv>& s = stateOf<Orv>(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        const double number = platform::parseDouble(value.text);
        if (nameMatches(kLabels[kParameterCount], name.text)) {
            s.module_on = platform::saturatingCast<std::int32_t>(number) != 0 ? 1 : 0;
            continue;
        }
        for (int id = fk_mallet::kStrenghtId; id <= kParameterCount; ++id)
            if (nameMatches(kLabels[id - 1], name.text) && std::isfinite(number))
                parameterOf<Orv>(s, id)->setValue(static_cast<float>(number));
    }
    update<Orv>(record);
    module_report_parameters(record, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kOnOffId, kRefreshId});
    return 0;
}

// Control thread. The new rate takes effect at the next update, strike or refresh; a rate that is
// not positive is ignored.
template <bool Orv>
void setSampleRate(module_record* record, int rate)
{
    if (rate > 0)
        stateOf<Orv>(record).sample_rate = static_cast<float>(rate);
}

void doNothing(module_record*) {}

template <bool Orv>
constexpr RecordType kMalletType{typeName<Orv>(), 4, 1,
    {.tick = doNothing, .apply_parameter_event = setParameter<Orv>,
     .write_parameters = writeParameters<Orv>, .read_parameters = loadParameters<Orv>,
     .get_parameter_event = getParameter<Orv>, .set_sample_rate = setSampleRate<Orv>,
     .reset = update<Orv>,
     // The orv_mallet also follows its parameter objects' changes.
     .notify = Orv ? orvNotify : nullptr}};

template <bool Orv>
module_record* create(const char* init)
{
    module_init_line line;
    if (!module_read_init_line_with_rate(typeName<Orv>(), init, line))
        return nullptr;
    module_record* record = record_type_make<State<Orv>>(kMalletType<Orv>, line.instance_name);
    if (!record)
        return nullptr;

    State<Orv>& s = stateOf<Orv>(record);
    s.sample_rate = line.sample_rate;
    constexpr std::int32_t kUnit = UnitNumber;
    parameters_init({
        {s.strenght, fk_mallet::kStrenghtId, 0.001f, 1.0f, 0.1f, "strenght", kUnit},
        {s.strenght_mod, fk_mallet::kStrenghtModId, -3.0f, 3.0f, 0.0f, "strenght_mod", kUnit},
        {s.stiffness, fk_mallet::kStiffnessId, 2.0f, 5000.0f, 500.0f, "stiffness", kUnit},
        {s.force_type, fk_mallet::kForceTypeId, 0.0f, 2.0f, 0.0f, "force_type", kUnit},
        {s.stiffness_emphasis, fk_mallet::kStiffnessEmphasisId, 0.5f, 10.0f, 1.0f, "stiffness_emphasis", kUnit},
        {s.stiffness_mod, fk_mallet::kStiffnessModId, -1.5f, 1.5f, 0.0f, "stiffness_mod", kUnit},
        {s.noise_amount, fk_mallet::kNoiseAmountId, -4.0f, 4.0f, 0.0f, "noise_amount", kUnit},
        {s.noise_frequency, fk_mallet::kNoiseFrequencyId, 250.0f, 25000.0f, 1000.0f, "noise_frequency", kUnit},
        {s.noise_type, fk_mallet::kNoiseTypeId, 0.0f, 2.0f, 0.0f, "noise_type", kUnit},
        {s.noise_emphasis, fk_mallet::kNoiseEmphasisId, 0.5f, 10.0f, 1.0f, "noise_emphasis", kUnit},
        {s.noise_amount_mod, fk_mallet::kNoiseAmountModId, -3.0f, 3.0f, 0.0f, "noise_amount_mod", kUnit},
    });
    for (int id = fk_mallet::kStrenghtId; id <= kParameterCount; ++id)
        module_add_parameter(record, parameterOf<Orv>(s, id), 0);
    s.module_on = 1;
    s.noise_mix = 0.0f;
    update<Orv>(record);
    return record;
}

} // namespace

FkMalletState* fk_mallet_state(module_record* record)
{
    return module_state_as<FkMalletState>(record);
}

OrvMalletState* orv_mallet_state(module_record* record)
{
    return module_state_as<OrvMalletState>(record);
}

module_record* create_fk_mallet(const char* init)
{
    return create<false>(init);
}

module_record* create_orv_mallet(const char* init)
{
    return create<true>(init);
}

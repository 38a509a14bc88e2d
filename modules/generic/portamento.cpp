/*
 * Smooths inlet 2 with a one-pole lowpass whose factor k comes from the glide time and the sample
 * rate. For each sample it passes either the smoothed value or the raw input to outlet 1. The
 * choice depends on the on/off switch, the trigger gate on inlet 1 and, in legato mode, how many
 * samples ago the legato gate on inlet 3 was last high. Every change to the time, rate, mode or
 * jump calls recompute, so k and kMinusOne always match. tick runs the block path for one frame.
 */
#include "modules/generic/portamento.h"

#include "engine/dsp/constants.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "parameters/parameter_t.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

using namespace portamento;

constexpr float kHigh = 0.1f;              // a gate at this level or above is high
constexpr float kOnThreshold = 0.0001f;    // glide times up to this count as off
// Value that reset, loading and a legato change give legatoCounter. It is far above the 100- and
// 150-sample windows, so no legato glide happens until inlet 3 goes high.
constexpr std::int32_t kLegatoIdle = 1000;

struct PortamentoState {
    float sampleRate = 0.0f;
    float time = 0.0f;
    std::uint8_t legato = 0;
    // 1 keeps the glide time fixed; 0 scales it by the square root of the last input step, held in
    // jump.
    std::int32_t propCst = 1;
    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    float k = 1.0f;
    float kMinusOne = 0.0f;
    // Filter memory carried between blocks; lastInput below is the previous input sample, used to
    // measure jumps.
    float lastOutput = 0.0f;
    float lastInput = 0.0f;
    float jump = 1.0f;
    // Samples since inlet 3 was last high, capped at 1,000,000.
    std::int32_t legatoCounter = kLegatoIdle;
};

PortamentoState& stateOf(module_record* record)
{
    return *module_state_as<PortamentoState>(record);
}

// k = 2 pi / (rate x effective time), at most 1. A time of 0 or below, or one that is not a number,
// makes k 1 as well (the output follows the input) rather than a negative or undefined factor that
// would make the smoother diverge.
void recompute(PortamentoState& s)
{
    const float effective = s.propCst ? s.time : s.time * std::sqrt(s.jump);
    // Example: at rate 48000 and a time of 0.1 s in constant mode, k = 6.2832 / 4800 ≈ 0.00131.
    // With propCst 0 and a jump of 4 the effective time is 0.2 s and k halves. A rate of 0 divides
    // to infinity, which the check below turns into 1.
    float k = dsp::kTwoPiF / (s.sampleRate * effective);
    if (!(k > 0.0f) || k > 1.0f)
        k = 1.0f;
    s.k = k;
    s.kMinusOne = k - 1.0f;
}

bool isOn(const PortamentoState& s)
{
    // A time at or below 0.0001 s counts as off even with the switch set.
    return s.onOff.value() != 0 && s.time > kOnThreshold;
}

void process(module_record* record, int frames)
{
    PortamentoState& s = stateOf(record);
    const float* g1 = module_get_input_buffer(record, 1);
    const float* x = module_get_input_buffer(record, 2);
    const float* g3 = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    // Evaluated once per block; through tick it is evaluated every sample.
    const bool on = isOn(s);
    float y = s.lastOutput;
    for (int i = 0; i < frames; ++i) {
        // before is the count up to the previous sample, and after includes this one, where a high
        // legato gate makes it 0.
        const std::int32_t before = s.legatoCounter;
        const bool legatoHigh = g3[i] >= kHigh;
        if (legatoHigh)
            s.legatoCounter = 0;
        else if (s.legatoCounter < kLegatoIdle * 1000)
            ++s.legatoCounter;
        const std::int32_t after = s.legatoCounter;
        const bool trig = g1[i] >= kHigh;
        bool smooth;
        if (s.propCst) {
            // Switch on: smoothing needs the counter below 150 both before and after this sample's
            // update. Switch off: it needs a high trigger gate, plus a high legato gate or a
            // counter below 100.
            if (s.legato)
                smooth = on ? before < 150 && (legatoHigh || after < 150) : trig && (legatoHigh || after < 100);
            else
                smooth = on || trig;
        } else {
            // In jump-scaled mode, each input step larger than 0.0001 re-derives k from that step,
            // so a wider step glides longer: a step of 4 doubles the effective time.
            if ((on || trig) && std::fabs(s.lastInput - x[i]) > 0.0001f) {
                s.jump = std::fabs(s.lastInput - x[i]);
                recompute(s);
            }
            // Both counts must be under 100 here, so with the switch on a high legato gate alone
            // is not enough.
            if (s.legato)
                smooth = on ? after < 100 && before < 100 : trig && after < 100;
            else
                smooth = on || trig;
        }
        // With kMinusOne = k − 1 this is y + k·(x − y); with k = 1 the output equals the input.
        y = smooth ? s.k * x[i] - s.kMinusOne * y : x[i];
        out[i] = y;
        s.lastInput = x[i];
    }
    s.lastOutput = y;
}

void tick(module_record* record)
{
    process(record, 1);
}

void setTime(PortamentoState& s, float time)
{
    s.time = time;
    recompute(s);
}

int applyEvent(module_record* record, parameter_event* event)
{
    PortamentoState& s = stateOf(record);
    // Seconds bypass the panel mapping and are taken only from value events; any other kind of
    // event for this id is dropped.
    if (event->parameter_id == kSeconds) {
        if (event->kind == kParameterEventValue)
            setTime(s, event->value);
        return 0;
    }
    float v = 0.0f;
    // Every other id needs a panel position; an event carrying none, or a NaN, changes nothing.
    if (!parameter_event_midi(event, v) || std::isnan(v))
        return 0;
    switch (event->parameter_id) {
    case kOnOff: {
        const std::int32_t m = platform::saturatingCast<std::int32_t>(v);
        if (m != s.onOff.getMidiValue())
            s.onOff.setMidiValue(m);
        break;
    }
    case kGlide:
        // Panel position to seconds: 0.001·e^(0.08·v). v = 0 gives 1 ms, 64 about 0.167 s and 127
        // about 25.8 s. The clamp keeps the exponent within ±80, inside float range.
        setTime(s, std::exp(0.08f * std::fmin(std::fmax(v, -1000.0f), 1000.0f)) * 0.001f);
        break;
    case kPropCst: {
        const std::int32_t flag = v != 0.0f ? 1 : 0;
        if (flag != s.propCst) {
            // A mode change forgets the last jump, so jump-scaled mode starts from the set time
            // until the next step.
            s.jump = 1.0f;
            s.propCst = flag;
            recompute(s);
        }
        break;
    }
    case kLegato:
        s.legato = v != 0.0f ? 1 : 0;
        s.legatoCounter = kLegatoIdle;
        break;
    default:
        break;
    }
    return 0;
}

int getEvent(module_record* record, int id, parameter_event* out)
{
    PortamentoState& s = stateOf(record);
    switch (id) {
    case kOnOff:
        module_fill_int_event(record, id, module_midi_report(s.onOff.getMidiValue()), out);
        return 0;
    case kGlide:
        // 12.5 is 1/0.08, which inverts the mapping in applyEvent: 0.167 s gives log(167)·12.5 +
        // 0.5 ≈ 64.5.
        module_fill_int_event(record, id, module_midi_report(std::log(1000.0 * s.time) * 12.5 + 0.5), out);
        return 0;
    case kPropCst:
        module_fill_int_event(record, id, s.propCst ? 1 : 0, out);
        return 0;
    case kLegato:
        module_fill_int_event(record, id, s.legato, out);
        return 0;
    case kSeconds:
        module_fill_value_event(record, id, s.time, out);
        return 0;
    default:
        return 1;
    }
}

int writeParameters(module_record* record, std::ostream& output, const char* prefix)
{
    PortamentoState& s = stateOf(record);
    module_write_parameter_line(output, prefix, " time       ", s.time);
    // The switch is written as its own value text, which loadParameters reads back through
    // setValueFromText.
    output << (prefix ? prefix : "") << " on_off     " << s.onOff.getValueText() << '\n';
    module_write_parameter_line(output, prefix, " prop_cst   ", s.propCst);
    module_write_parameter_line(output, prefix, " legato     ", s.legato);
    return 0;
}

int loadParameters(module_record* record, std::istream& input)
{
    PortamentoState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    int entries = 0;
    while (read_parameter_pair(input, name, value)) {
        ++entries;
        if (std::strcmp(name.text, "time") == 0)
            platform::scanC(value.text, "%f", &s.time);
        else if (std::strcmp(name.text, "on_off") == 0)
            s.onOff.setValueFromText(value.text);
        else if (std::strcmp(name.text, "prop_cst") == 0)
            s.propCst = std::strtol(value.text, nullptr, 10) != 0 ? 1 : 0;
        else if (std::strcmp(name.text, "legato") == 0)
            s.legato = std::strtol(value.text, nullptr, 10) != 0 ? 1 : 0;
    }
    // States written before the glide mode and legato keys existed.
    if (entries >= 1 && entries <= 3) {
        // Any text with one to three pairs, whatever their keys, is taken as the older form.
        s.propCst = 1;
        s.legato = 0;
    }
    // k is rebuilt from the loaded time and mode; a time that failed to parse keeps its previous
    // value. The filter memory and legato counter then start afresh.
    recompute(s);
    s.lastOutput = 0.0f;
    s.legatoCounter = kLegatoIdle;
    // kSeconds is not reported; it derives from the same time as kGlide.
    const int changed[] = {kGlide, kOnOff, kPropCst, kLegato};
    module_report_parameters(record, changed);
    return 0;
}

void setSampleRate(module_record* record, int rate)
{
    PortamentoState& s = stateOf(record);
    s.sampleRate = static_cast<float>(rate);
    recompute(s);
}

void reset(module_record* record)
{
    PortamentoState& s = stateOf(record);
    // lastInput and jump survive a reset, so the first step afterwards in jump-scaled mode is
    // measured from the old input.
    recompute(s);
    s.lastOutput = 0.0f;
    s.legatoCounter = kLegatoIdle;
}

constexpr RecordType kPortamentoType{portamento::kTypeId, 3, 1,
    {.tick = tick, .process = process, .apply_parameter_event = applyEvent, .write_parameters = writeParameters,
     .read_parameters = loadParameters, .get_parameter_event = getEvent, .set_sample_rate = setSampleRate,
     .reset = reset}};

} // namespace

module_record* create_portamento(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    float time = 0.0f;
    char name[64] = "";
    module_init_line common;
    if (!module_read_init_line_with_rate(portamento::kTypeId, line, common))
        return nullptr;
    // The line was validated above; this scan takes the glide time from the third field, so "48000
    // 64 0.05 g" gives 50 ms.
    platform::scanC(line, "%f %d %f %63s", &rate, &block, &time, name);
    module_record* record = record_type_make<PortamentoState>(kPortamentoType, name);
    if (!record)
        return nullptr;
    PortamentoState& s = stateOf(record);
    s.sampleRate = rate;
    s.time = time;
    // The switch runs 0..1 with default 0, so by default only a high trigger gate makes it smooth.
    module_add_parameter_table(record, {{s.onOff, kOnOff, 0.0f, 1.0f, 0.0f, "on_off", 0}},
                               kParameterNotRead | kParameterHidden);
    recompute(s);
    return record;
}

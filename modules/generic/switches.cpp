/*
 * Implements three routing module families on one pattern: each creator builds a record with typed
 * state, and the audio-thread callbacks reach that state through module_state_as. The selector
 * copies the inlet chosen by its state field to its single outlet. The on/off types pass each
 * inlet through a LinearRamp gain that parameter events or loaded text move toward 0 or 1. The
 * toggle runs a two-latch flip-flop one sample at a time. Changes loaded from text are announced
 * to the listener only after the whole text has been read.
 */
#include "modules/generic/switches.h"

#include "engine/dsp/limit.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/text_blocks.h"
#include "modules/generic/no_parameters.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <string>

namespace {

constexpr float kHigh = 0.1f;  // a control input above this is high, below it low

// Tells the module's listener, when it has one, that a parameter changed.
void tellListener(module_record* record, int id)
{
    if (record->listener)
        record->listener->parameterChanged(record, id);
}

// --- Selector ---

struct SelectorState {
    float sampleRate = 0.0f;
    std::int32_t inlets = 0;
    std::int32_t selected = 0;  // 0-based
};

SelectorState& selectorOf(module_record* record)
{
    return *module_state_as<SelectorState>(record);
}

// Clamps into 0..inlets-1, so with 3 inlets a value of 5 selects index 2 and -1 selects index 0;
// saturatingCast keeps huge doubles from overflowing the int first.
void select(SelectorState& s, double value)
{
    const std::int32_t wanted = platform::saturatingCast<std::int32_t>(value);
    s.selected = wanted < 0 ? 0 : wanted > s.inlets - 1 ? s.inlets - 1 : wanted;
}

void selectorProcess(module_record* record, int frames)
{
    // Inlets are 1-based while selected is 0-based, hence the +1.
    const float* in = module_get_input_buffer(record, selectorOf(record).selected + 1);
    float* out = module_get_output_buffer(record, 1);
    std::memcpy(out, in, sizeof(float) * static_cast<std::size_t>(frames));
}

void selectorTick(module_record* record)
{
    module_get_output_buffer(record, 1)[0] = module_get_input_buffer(record, selectorOf(record).selected + 1)[0];
}

// A MIDI value is used as the index itself, so MIDI 2 picks the third inlet. Any other event kind
// leaves value at 0 and selects the first inlet. Ids other than 1 are ignored but still answered
// with 0.
int selectorSet(module_record* record, parameter_event* event)
{
    if (event->parameter_id != 1)
        return 0;
    double value = 0.0;
    if (event->kind == kParameterEventMidiValue)
        value = event->midi_value;
    else if (event->kind == kParameterEventMidiFloat || event->kind == kParameterEventValue)
        value = event->value;
    select(selectorOf(record), value);
    return 0;
}

// Answers 1 for any id but 1; for id 1 it reports the 0-based index in MIDI form.
int selectorGet(module_record* record, int id, parameter_event* out)
{
    if (id != 1)
        return 1;
    module_fill_int_event(record, id, module_midi_report(selectorOf(record).selected), out);
    return 0;
}

int selectorWrite(module_record* record, std::ostream& output, const char* prefix)
{
    module_write_parameter_line(output, prefix, " state      ", selectorOf(record).selected);
    return 0;
}

int selectorRead(module_record* record, std::istream& input)
{
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value))
        if (std::strcmp(name.text, "state") == 0)
            select(selectorOf(record), std::strtol(value.text, nullptr, 10));
    // Announced once after all pairs are read, even when no state pair was present; pairs with
    // other names are skipped.
    tellListener(record, 1);
    return 0;
}

// --- On/off switches ---

constexpr std::int32_t kFadeLength = 4000;
constexpr int kMaxChannels = 4;

// fade[k] is the gain of channel k+1; channels, set by newOnOff, tells how many of the four ramps
// are in use.
struct OnOffState {
    float sampleRate = 0.0f;
    LinearRamp fade[kMaxChannels];
    int channels = 1;
};

OnOffState& onOffOf(module_record* record)
{
    return *module_state_as<OnOffState>(record);
}

// The indicator parameter of channel k (1-based): the channel's second index.
int indicatorOf(int channels, int k)
{
    // Gives 2 for a single channel, 3..4 for two channels and 5..8 for three or four, so channel 2
    // of on_off3 lights id 6. onOffGet inverts this with the offsets 1, 2 and 4.
    return channels == 1 ? 2 : channels == 2 ? k + 2 : k + 4;
}

void fadeTo(LinearRamp& fade, float gain)
{
    fade.length = kFadeLength;
    fade.setTarget(gain);
}

// A value loaded from text sets the channel at once; a value that is not a number mutes it.
void setAtOnce(LinearRamp& fade, float value)
{
    fade.length = kFadeLength;
    fade.jumpTo(dsp::finite_or(value, 0.0f));
}

// Outside a fade the gain acts as a gate: a current value at or above 0.1 passes x unchanged and
// anything lower gives exact silence. During a fade the ramp steps once and scales x by the new
// gain.
float switched(LinearRamp& fade, float x)
{
    if (!fade.isRamping())
        return fade.current >= kHigh ? x : 0.0f;
    fade.advance();
    return fade.current * x;
}

void onOffTick(module_record* record)
{
    OnOffState& s = onOffOf(record);
    for (int k = 0; k < s.channels; ++k)
        module_get_output_buffer(record, k + 1)[0] = switched(s.fade[k], module_get_input_buffer(record, k + 1)[0]);
}

// The multi-channel types step a running fade twice per sample in blocks.
void onOffProcess(module_record* record, int frames)
{
    OnOffState& s = onOffOf(record);
    for (int k = 0; k < s.channels; ++k) {
        LinearRamp& fade = s.fade[k];
        const float* in = module_get_input_buffer(record, k + 1);
        float* out = module_get_output_buffer(record, k + 1);
        for (int i = 0; i < frames; ++i) {
            out[i] = switched(fade, in[i]);
            // This second step shortens the fade to about 2000 samples for two to four channels;
            // on_off fades over the full 4000, and the one-sample tick path steps only once.
            if (s.channels > 1)
                fade.advance();
        }
    }
}

// Only MIDI events switch a channel; a plain value event is ignored. Any nonzero value fades
// toward 1 and zero fades toward 0. The listener hears about the channel's indicator id, not the
// switch id k.
int onOffSet(module_record* record, parameter_event* event)
{
    OnOffState& s = onOffOf(record);
    const int k = event->parameter_id;
    if (k < 1 || k > s.channels)
        return 0;
    std::int32_t value = 0;
    if (event->kind == kParameterEventMidiValue)
        value = event->midi_value;
    else if (event->kind == kParameterEventMidiFloat)
        value = platform::saturatingCast<std::int32_t>(event->midi_float);
    else
        return 0;
    fadeTo(s.fade[k - 1], value != 0 ? 1.0f : 0.0f);
    tellListener(record, indicatorOf(s.channels, k));
    return 0;
}

int onOffGet(module_record* record, int id, parameter_event* out)
{
    OnOffState& s = onOffOf(record);
    // offset maps an indicator id back to its channel: for on_off2, id 4 gives channel 2. An id
    // that is neither a switch nor an indicator answers 1.
    const int offset = s.channels == 1 ? 1 : s.channels == 2 ? 2 : 4;
    int k = id;
    if (id > s.channels)
        k = id - offset;
    if (k < 1 || k > s.channels || (id > s.channels && id != k + offset))
        return 1;
    // Reports the ramp's target, so a channel that is still fading in already reads 1.
    module_fill_int_event(record, id, s.fade[k - 1].target > kHigh ? 1 : 0, out);
    return 0;
}

constexpr const char* kChannelLabels[kMaxChannels] = {"on_off      ", "on_off2     ", "on_off3     ", "on_off4     "};
constexpr const char* kChannelNames[kMaxChannels] = {"on_off", "on_off2", "on_off3", "on_off4"};

int onOffWrite(module_record* record, std::ostream& output, const char* prefix)
{
    OnOffState& s = onOffOf(record);
    if (s.channels == 1) {
        // A single-channel module writes its own label instead of kChannelLabels[0].
        module_write_parameter_line(output, prefix, " on_off       ", s.fade[0].target);
        return 0;
    }
    for (int k = 0; k < s.channels; ++k)
        module_write_parameter_line(output, prefix, kChannelLabels[k], s.fade[k].target);
    return 0;
}

void applyNamed(OnOffState& s, const ParameterWord& name, const ParameterWord& value)
{
    // Names that match no channel of this module are skipped, so an on_off3 line has no effect in
    // an on_off2 text.
    for (int k = 0; k < s.channels; ++k)
        if (std::strcmp(name.text, kChannelNames[k]) == 0)
            setAtOnce(s.fade[k], static_cast<float>(platform::parseDouble(value.text)));
}

// Named lines ("on_off 1"), or in the older layout bare numbers, one per channel in turn.
int onOffRead(module_record* record, std::istream& input)
{
    OnOffState& s = onOffOf(record);
    input >> std::ws;
    // The bare layout is chosen only when the first non-space character is a digit and the module
    // has two or more channels; a single-channel module always reads named pairs.
    const bool bare = std::isdigit(input.peek()) != 0 && s.channels > 1;
    ParameterWord word;
    if (bare) {
        for (int n = 0; !param_block_end(input) && read_parameter_word(input, word); ++n) {
            // Words are dealt round-robin: with three channels the words 1 0 1 1 go to channels 1,
            // 2, 3 and then 1 again, and the last word wins.
            LinearRamp& fade = s.fade[n % s.channels];
            const float value = static_cast<float>(platform::parseDouble(word.text));
            // In the bare layout two-channel modules jump to the value, while three- and
            // four-channel modules fade to it.
            if (s.channels == 2)
                setAtOnce(fade, value);
            else
                fadeTo(fade, dsp::finite_or(value, 0.0f));
        }
    } else {
        ParameterWord value;
        while (read_parameter_pair(input, word, value))
            applyNamed(s, word, value);
    }
    // Each channel's switch, then each channel's indicator.
    for (int k = 1; k <= s.channels; ++k)
        tellListener(record, k);
    for (int k = 1; k <= s.channels; ++k)
        tellListener(record, indicatorOf(s.channels, k));
    return 0;
}

// An inlet and an outlet per channel.
constexpr RecordCallbacks kOnOffCallbacks{
    .tick = onOffTick, .process = onOffProcess, .apply_parameter_event = onOffSet, .write_parameters = onOffWrite,
    .read_parameters = onOffRead, .get_parameter_event = onOffGet,
    .set_sample_rate = record_store_sample_rate<OnOffState>};
// Indexed by channels - 1 in newOnOff; the inlet and outlet counts each equal the channel count.
constexpr RecordType kOnOffTypes[] = {
    {on_off::kTypeId, 1, 1, kOnOffCallbacks},
    {on_off2::kTypeId, 2, 2, kOnOffCallbacks},
    {on_off3::kTypeId, 3, 3, kOnOffCallbacks},
    {on_off4::kTypeId, 4, 4, kOnOffCallbacks},
};

module_record* newOnOff(const char* line, int channels)
{
    OnOffState* state = nullptr;
    // record_type_new points state at the new record's OnOffState; when it fails, state is not
    // used.
    module_record* record = record_type_new(kOnOffTypes[channels - 1], line, state);
    if (!record)
        return nullptr;
    OnOffState& s = *state;
    s.channels = channels;
    // All four ramps get the length, including any beyond channels.
    for (LinearRamp& fade : s.fade)
        fade.length = kFadeLength;
    return record;
}

// --- Toggle ---

struct ToggleState {
    float sampleRate = 0.0f;
    std::int32_t output = 0;
    std::int32_t latch1 = 0;
    std::int32_t latch2 = 0;
};

// Two latches remember whether each inlet was already high, so only a crossing above 0.1 counts as
// an edge. A rising edge on inlet 2 clears the output, unless inlet 1 rises in the same sample,
// which makes it 1. Otherwise each rising edge on inlet 1 flips the output. An input exactly at
// 0.1 is neither high nor low and leaves its latch unchanged.
float toggleStep(ToggleState& s, float x1, float x2)
{
    const bool rising = s.latch1 == 0 && x1 > kHigh;
    if (s.latch2 == 0 && x2 > kHigh) {
        s.latch2 = 1;
        s.output = 0;
        if (rising) {
            s.latch1 = 1;
            s.output = 1;
        } else if (x1 < kHigh && s.latch1 == 1) {
            s.latch1 = 0;
        }
    } else {
        // Inlet 2 must drop below 0.1 before it can clear the output again.
        if (s.latch2 == 1 && x2 < kHigh)
            s.latch2 = 0;
        if (rising)
            s.latch1 = 1;
        else if (x1 < kHigh)
            s.latch1 = 0;
        if (rising)
            s.output ^= 1;
    }
    return s.output ? 1.0f : 0.0f;
}

void toggleProcess(module_record* record, int frames)
{
    ToggleState& s = *module_state_as<ToggleState>(record);
    const float* x1 = module_get_input_buffer(record, 1);
    const float* x2 = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = toggleStep(s, x1[i], x2[i]);
}

// One sample by the same rule as the block, so that a held gate does not make the output flicker.
void toggleTick(module_record* record)
{
    ToggleState& s = *module_state_as<ToggleState>(record);
    module_get_output_buffer(record, 1)[0] =
        toggleStep(s, module_get_input_buffer(record, 1)[0], module_get_input_buffer(record, 2)[0]);
}

constexpr RecordType kToggleType{toggle::kTypeId, 2, 1,
    {.tick = toggleTick, .process = toggleProcess, .apply_parameter_event = module_ignore_parameter_event,
     .get_parameter_event = generic_no_parameter}};

// Its inlet count and type name come from the init line.
constexpr RecordCallbacks kSelectorCallbacks{
    .tick = selectorTick, .process = selectorProcess, .apply_parameter_event = selectorSet,
    .write_parameters = selectorWrite, .read_parameters = selectorRead, .get_parameter_event = selectorGet,
    .set_sample_rate = record_store_sample_rate<SelectorState>};

} // namespace

module_record* create_selector(const char* line)
{
    float rate = 0.0f;
    int block = 0;
    int inlets = 0;
    char name[64] = "";
    // The name is optional: three fields are enough, and the name then stays empty.
    const int read = line ? platform::scanC(line, "%f %d %d %63s", &rate, &block, &inlets, name) : 0;
    // The rate must be finite and above 0, and the inlet count must be 1..kModuleMaxPorts;
    // otherwise the reason goes to the engine message and nothing is created.
    if (read < 3 || !(rate > 0.0f) || !std::isfinite(rate) || inlets < 1 || inlets > kModuleMaxPorts) {
        engine_message_format("selector: the init line \"%s\" needs a sample rate above 0 and 1 to %d inlets\n",
                              line ? line : "", kModuleMaxPorts);
        return nullptr;
    }
    // With 3 inlets the type name is selector3.
    const std::string type = "selector" + std::to_string(inlets);
    module_record* record = module_new<SelectorState>(inlets, 1, type.c_str(), name);
    if (!record)
        return nullptr;
    SelectorState& s = selectorOf(record);
    s.sampleRate = rate;
    // The inlet count is stored before the callbacks are installed, because select clamps against
    // it.
    s.inlets = inlets;
    record_type_install(record, kSelectorCallbacks);
    return record;
}

module_record* create_on_off(const char* line)
{
    return newOnOff(line, 1);
}

module_record* create_on_off2(const char* line)
{
    return newOnOff(line, 2);
}

module_record* create_on_off3(const char* line)
{
    return newOnOff(line, 3);
}

module_record* create_on_off4(const char* line)
{
    return newOnOff(line, 4);
}

module_record* create_toggle(const char* line)
{
    ToggleState* state = nullptr;
    return record_type_new(kToggleType, line, state);
}

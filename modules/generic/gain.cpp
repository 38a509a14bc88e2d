/*
 * Scales one to four audio channels, each by its own gain that glides through a LinearRamp. One
 * RecordType per channel count shares the same callbacks. The state's `channels` field, set once
 * by the creator, bounds every loop and every parameter lookup. apply turns a panel position into
 * a ramp target and get turns the target back into a position. write saves the targets; read
 * restores them, either jumping to named values or ramping into bare numbers.
 */
#include "modules/generic/gain.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/text_blocks.h"
#include "platform/text.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

// The state always holds four ramps and `channels` says how many the callbacks use, so one struct
// serves every type in kTypes.
constexpr int kMaxChannels = 4;
// Ramp length in samples, given to every ramp at creation and again before each named value is
// loaded.
constexpr std::int32_t kRampLength = 4000;
// 2 / 127^2: panel position squared to gain, so that 127 gives 2.0.
constexpr float kPositionSquaredToGain = 0.00012400025f;
constexpr const char* kKeys[kMaxChannels] = {"amplitude", "amplitude2", "amplitude3", "amplitude4"};

struct GainState {
    float sampleRate = 0.0f;
    LinearRamp gains[kMaxChannels];  // channel 1 first
    // Set once to 1..4 by create_gain_channels; read's older form takes it as a modulus, so it is
    // never 0 there.
    std::int32_t channels = 0;
};

GainState& stateOf(module_record* record)
{
    return *module_state_as<GainState>(record);
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    GainState& s = stateOf(record);
    // Channels form the outer loop: each channel's ramp advances once per frame, so a 64-frame
    // block moves every gain 64 steps.
    for (int k = 0; k < s.channels; ++k) {
        LinearRamp& gain = s.gains[k];
        const float* in = module_get_input_buffer(record, k + 1);
        float* out = module_get_output_buffer(record, k + 1);
        for (int i = 0; i < frames; ++i) {
            // The ramp steps before the product, so the block's first sample already uses the
            // stepped value.
            gain.advance();
            out[i] = gain.current * in[i] + dsp::kAntiDenormalF;
        }
    }
}

// Audio thread, real-time safe.
void tick(module_record* record)
{
    GainState& s = stateOf(record);
    for (int k = 0; k < s.channels; ++k) {
        s.gains[k].advance();
        module_get_output_buffer(record, k + 1)[0] =
            s.gains[k].current * module_get_input_buffer(record, k + 1)[0] + dsp::kAntiDenormalF;
    }
}

// Channel (0-based) of a parameter index, or -1; `unity` tells the even (unity) index.
int channelOf(const GainState& s, int parameter_id, bool& unity)
{
    // Ids run from 1 to 2·channels: for two channels 1..4 pass and 5 is refused. `unity` is
    // written only on a match.
    if (parameter_id < gain::kAmplitudeId || parameter_id > gain::kIdsPerChannel * s.channels)
        return -1;
    unity = parameter_id % gain::kIdsPerChannel == 0;
    // Id 3 gives (3 - 1) / 2 = 1 and id 4 gives 3 / 2 = 1, so both ids of a pair land on the same
    // channel.
    return (parameter_id - gain::kAmplitudeId) / gain::kIdsPerChannel;
}

// Audio thread.
int apply(module_record* record, parameter_event* event)
{
    GainState& s = stateOf(record);
    float v = 0.0f;
    bool unity = false;
    const int k = channelOf(s, event->parameter_id, unity);
    // A refused id or an event with no MIDI value leaves the gains untouched; 0 is returned in
    // every case.
    if (k < 0 || !parameter_event_midi(event, v))
        return 0;
    const float position = module_panel_range(v);
    // Position 127 gives 127² × 2/127² = 2.0 and position 64 gives 4096 × 0.000124 ≈ 0.508; a
    // unity id ignores the value and targets 1.0.
    s.gains[k].setTarget(unity ? 1.0f : position * position * kPositionSquaredToGain);
    return 0;
}

// The panel position of a channel's target gain. Audio or control thread.
int get(module_record* record, int parameter_id, parameter_event* out)
{
    GainState& s = stateOf(record);
    bool unity = false;
    const int k = channelOf(s, parameter_id, unity);
    // Unity ids and out-of-range ids report 0 and return 1, while a channel's amplitude returns 0.
    if (k < 0 || unity) {
        module_fill_int_event(record, parameter_id, 0, out);
        return 1;
    }
    // Inverts apply: a target of 0.508 gives √0.254 × 127 ≈ 64.0, plus 0.5 = 64.5. It uses the
    // target, so a gliding gain reports where it is heading.
    const float position = std::sqrt(s.gains[k].target / 2.0f) * 127.0f + 0.5f;
    module_fill_int_event(record, parameter_id, module_midi_report(position), out);
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    GainState& s = stateOf(record);
    char key[16];
    for (int k = 0; k < s.channels; ++k) {
        // The longest key has 10 characters; padded to 13 plus the terminator it needs 14 of the
        // 16 bytes.
        platform::formatC(key, sizeof key, "%-13s", kKeys[k]);
        // Saves the target, so a save during a glide stores the glide's end value.
        module_write_parameter_line(output, prefix, key, s.gains[k].target);
    }
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    GainState& s = stateOf(record);
    input >> std::ws;
    const int next = input.peek();
    ParameterWord name;
    ParameterWord value;
    // Only a leading digit picks the older form; a value starting with '-' or '.' goes to the
    // named form.
    if (next != std::char_traits<char>::eof() && std::isdigit(next)) {
        // The older form: bare numbers, one per channel, pass after pass; each ramps in.
        for (int k = 0; !param_block_end(input); k = (k + 1) % s.channels) {
            if (!read_parameter_word(input, value))
                break;
            s.gains[k].setTarget(static_cast<float>(platform::parseDouble(value.text)));
        }
    } else {
        while (read_parameter_pair(input, name, value)) {
            for (int k = 0; k < s.channels; ++k) {
                if (std::strcmp(name.text, kKeys[k]) == 0) {
                    // Each matching key resets its ramp's length and jumps straight to the value.
                    // Unknown keys are ignored, and a repeated key keeps its last value.
                    s.gains[k].length = kRampLength;
                    s.gains[k].jumpTo(static_cast<float>(platform::parseDouble(value.text)));
                }
            }
        }
    }
    // Reports every amplitude id after loading, whichever form was read and even if nothing
    // matched.
    for (int k = 0; k < s.channels; ++k)
        module_report_parameter(record, gain::amplitudeId(k));
    return 0;
}

// An inlet and an outlet per channel.
constexpr RecordCallbacks kCallbacks{.tick = tick, .process = process, .apply_parameter_event = apply,
                                     .write_parameters = write, .read_parameters = read, .get_parameter_event = get};
// Indexed by channels - 1; each type has as many inlets and outlets as it has channels.
constexpr RecordType kTypes[kMaxChannels] = {
    {gain::kTypeId, 1, 1, kCallbacks},
    {gain2::kTypeId, 2, 2, kCallbacks},
    {gain3::kTypeId, 3, 3, kCallbacks},
    {gain4::kTypeId, 4, 4, kCallbacks},
};

} // namespace

module_record* create_gain_channels(const char* line, int channels)
{
    // A count outside 1..4 would also index past kTypes.
    if (channels < 1 || channels > kMaxChannels)
        return nullptr;
    const char* text = line ? line : "";
    float rate = 0.0f;
    int block = 0;
    int smooth = 0;
    char name[64] = "";
    // "48000 64 g1" fails the third field's %d and is rescanned with three fields. The name is
    // cleared first, and the smooth flag is dropped. If both scans fail the record is still made,
    // with rate 0 and an empty name.
    if (platform::scanC(text, "%f %d %d %63s", &rate, &block, &smooth, name) != 4) {
        name[0] = '\0';
        platform::scanC(text, "%f %d %63s", &rate, &block, name);
    }
    module_record* record = record_type_make<GainState>(kTypes[channels - 1], name);
    if (!record)
        return nullptr;
    GainState& s = stateOf(record);
    s.sampleRate = rate;
    s.channels = channels;
    // All four ramps get the length, used or not.
    for (LinearRamp& gain : s.gains)
        gain.length = kRampLength;
    return record;
}

module_record* create_gain(const char* line)
{
    return create_gain_channels(line, 1);
}

module_record* create_gain2(const char* line)
{
    return create_gain_channels(line, 2);
}

module_record* create_gain3(const char* line)
{
    return create_gain_channels(line, 3);
}

module_record* create_gain4(const char* line)
{
    return create_gain_channels(line, 4);
}

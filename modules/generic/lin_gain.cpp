/*
 * Builds and runs the `lin_gain` record. create_lin_gain lets gain_record_from_line parse the init
 * line, then stores the per-step scale, the minimum and a 4000-sample ramp in LinGainState. apply
 * turns a panel position into a ramp target, and get maps the target back to a position. write and
 * read save and load the target, ratio and granularity as text. Audio runs through the shared
 * gain_channel templates of gain_records.h, instantiated with LinGainState and no offset.
 */
#include "modules/generic/lin_gain.h"

#include "engine/dsp/linear_ramp.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "modules/generic/gain_records.h"
#include "platform/text.h"

#include <cstdint>
#include <cstring>
#include <ostream>

namespace {

using namespace lin_gain;

// Scale times position spans minimum to maximum. For example, with min 0 and max 2 the scale is
// about 0.015748, and position 127 gives 2.0.
constexpr float kInverse127 = 0.007874016f;

struct LinGainState {
    float sampleRate = 0.0f;
    float scale = 0.0f;    // (max - min) / 127: gain per panel step
    float minimum = 0.0f;
    // Ratio and granularity are fractions of the panel range (position = 127 × value); nothing
    // here uses them beyond storing, reporting and saving.
    float ratio = 0.2356f;
    float granularity = 0.1204f;
    // The ramp's target is the gain that is reported and saved; the length comes from
    // create_lin_gain.
    LinearRamp gain;
};

LinGainState& stateOf(module_record* record)
{
    return *module_state_as<LinGainState>(record);
}

// Audio thread.
int apply(module_record* record, parameter_event* event)
{
    LinGainState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        v = 0.0f;
    switch (event->parameter_id) {
    // For example, with min -1 and max 1 the scale is 2/127, so position 64 targets about 0.00787
    // and position 0 targets -1.
    case kGainId: s.gain.setTarget(v * s.scale + s.minimum); break;
    case kRatioId: s.ratio = v / 127.0f; break;
    case kGranularityId: s.granularity = v / 127.0f; break;
    default: break;
    }
    return 0;
}

std::int32_t position(float scaled)
{
    return module_midi_report(scaled + 0.4f);
}

// Panel positions of the three parameters. Audio or control thread.
int get(module_record* record, int parameter_id, parameter_event* out)
{
    LinGainState& s = stateOf(record);
    std::int32_t v = 0;
    switch (parameter_id) {
    case kGainId: v = position((s.gain.target - s.minimum) / s.scale); break;
    case kRatioId: v = position(127.0f * s.ratio); break;
    case kGranularityId: v = position(127.0f * s.granularity); break;
    // An unknown id still fills an event with 0 but answers 1.
    default: module_fill_int_event(record, parameter_id, 0, out); return 1;
    }
    module_fill_int_event(record, parameter_id, v, out);
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    LinGainState& s = stateOf(record);
    // The target is written rather than the ramp's current value, so saving mid-glide stores where
    // the gain is heading.
    module_write_parameter_line(output, prefix, " gain         ", s.gain.target);
    module_write_parameter_line(output, prefix, " ratio        ", s.ratio);
    module_write_parameter_line(output, prefix, " granularity  ", s.granularity);
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    LinGainState& s = stateOf(record);
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value)) {
        // "amplitude" is taken as a second key for the gain. Loaded values are used as read,
        // without being held to a range, and a loaded gain glides there over the ramp rather than
        // jumping.
        const auto x = static_cast<float>(platform::parseDouble(value.text));
        if (std::strcmp(name.text, "amplitude") == 0 || std::strcmp(name.text, "gain") == 0)
            s.gain.setTarget(x);
        else if (std::strcmp(name.text, "ratio") == 0)
            s.ratio = x;
        else if (std::strcmp(name.text, "granularity") == 0)
            s.granularity = x;
    }
    // Only the gain is reported, once the whole text has been read.
    module_report_parameter(record, kGainId);
    return 0;
}

constexpr RecordType kLinGainType{lin_gain::kTypeId, 1, 1,
    {.tick = gain_channel_tick<LinGainState, GainOffset::None>,
     .process = gain_channel_process<LinGainState, GainOffset::None>, .apply_parameter_event = apply,
     .write_parameters = write, .read_parameters = read, .get_parameter_event = get,
     .reset = gain_channel_reset<LinGainState>}};

} // namespace

module_record* create_lin_gain(const char* line)
{
    float minimum = 0.0f;
    float maximum = 0.0f;
    // Fills minimum and maximum from the init line; null means the line was refused.
    module_record* record = gain_record_from_line<LinGainState>(kLinGainType, line, minimum, maximum);
    if (!record)
        return nullptr;
    LinGainState& s = stateOf(record);
    s.scale = (maximum - minimum) * kInverse127;
    s.minimum = minimum;
    s.gain.length = 4000;
    return record;
}

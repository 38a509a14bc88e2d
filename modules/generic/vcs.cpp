/*
 * Produces a table-lookup sine at 2^pitch Hz, where pitch is coarse plus fine plus log2 of a
 * harmonic range multiplier, held at 14. Inlet 1 shifts the pitch in octaves scaled by pitchDepth,
 * and inlet 2 adds a linear frequency offset on every sample. Parameter events set the fields and
 * recompute the pitch, and get maps the fields back to panel values through inverse curves. Write
 * and read save and restore the raw fields, and read recomputes the pitch afterwards.
 */
#include "modules/generic/vcs.h"

#include "modules/generic/vco.h"

#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "platform/convert.h"
#include "platform/text.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace vcs;

constexpr int kTableSize = 4096;
constexpr float kMaximumPitch = 14.0f;
constexpr int kUpdateInterval = 200;

// One cycle of sin in 4096 entries, filled once for the whole process.
const std::array<float, kTableSize>& sineTable()
{
    // The step 0.0015339808 is 2π/4096 per entry; the lambda runs once, on the first call, as a
    // function-local static.
    static const std::array<float, kTableSize> table = [] {
        std::array<float, kTableSize> t{};
        for (int j = 0; j < kTableSize; ++j)
            t[static_cast<std::size_t>(j)] = std::sin(static_cast<float>(j) * 0.0015339808f);
        return t;
    }();
    return table;
}

struct VcsState {
    float sampleRate = 44100.0f;
    float coarse = 0.0f;       // log2 Hz
    float fine = 0.0f;         // octaves
    float pitch = 0.0f;        // coarse + fine + log2(range), at most 14
    float range = 1.0f;        // harmonic multiplier
    float pitchDepth = 0.0f;   // octaves per unit of inlet 1
    float fmDepth = 0.0f;      // inlet 2 moves the frequency by 0.001 · fmDepth Hz per unit
    float phase = 0.0f;        // table entries, 0 .. 4096
};

VcsState& stateOf(module_record* record)
{
    return *module_state_as<VcsState>(record);
}

void updatePitch(VcsState& s)
{
    // Example: coarse 12 (panel 127) with range 25 adds log2 25 ≈ 4.64, giving 16.64, which is
    // held at 14 (16384 Hz); inlet 1 modulation is added in process after this cap.
    const float p = s.coarse + s.fine + std::log2(s.range);
    s.pitch = p < kMaximumPitch ? p : kMaximumPitch;
}

// Audio thread, real-time safe.
void process(module_record* record, int frames)
{
    VcsState& s = stateOf(record);
    const float* pitchIn = module_get_input_buffer(record, 1);
    const float* fmIn = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    const std::array<float, kTableSize>& table = sineTable();
    // Converts Hz into table entries per sample: at 44100 Hz a 440 Hz tone advances about 40.9
    // entries.
    const float perHertz = static_cast<float>(kTableSize) / s.sampleRate;
    float increment = 0.0f;
    // The countdown starts at 0 in every block, so the exponential is recomputed on each block's
    // first sample and then every 201 samples; the increment is not carried across blocks.
    int countdown = 0;
    float phase = s.phase;
    for (int i = 0; i < frames; ++i) {
        if (countdown == 0) {
            increment = fast_exp2(s.pitch + pitchIn[i] * s.pitchDepth) * perHertz;
            countdown = kUpdateInterval;
        } else {
            --countdown;
        }
        // The inlet 2 term is linear frequency, 0.001 · fmDepth Hz per unit, applied on every
        // sample.
        phase += increment + 0.001f * s.fmDepth * perHertz * fmIn[i];
        // Out-of-range phase is wrapped by fmod, and a negative remainder is lifted by 4096. A sum
        // that rounds to 4096 becomes 0, and a non-finite phase restarts at 0, so the index stays
        // in 0..4095.
        if (!(phase >= 0.0f && phase < static_cast<float>(kTableSize))) {
            phase = std::isfinite(phase) ? std::fmod(phase, static_cast<float>(kTableSize)) : 0.0f;
            if (phase < 0.0f)
                phase += static_cast<float>(kTableSize);
            if (phase >= static_cast<float>(kTableSize))
                phase = 0.0f;
        }
        // Truncation picks the entry below the phase; no interpolation.
        out[i] = table[static_cast<std::size_t>(phase)];
    }
    s.phase = phase;
}

float fineOf(float v)
{
    // Example: v = 127 gives 63 steps, (63 · 0.036375)^1.3 ≈ 2.94, and dividing by 12 gives about
    // 0.245 octave; v = 0 gives the same negated.
    const float steps = v >= 64.0f ? v - 64.0f : 64.0f - v;
    const float octaves = std::pow(steps * 0.036375f, 1.3f) / 12.0f;
    return v >= 64.0f ? octaves : -octaves;
}

std::int32_t fineReport(float fine)
{
    // Inverts fineOf: 0.7692 undoes the 1.3 power, and 64 · 0.4295… equals 1/0.036375, so a is the
    // step count away from 64.
    const double a = std::pow(12.0 * std::fabs(static_cast<double>(fine)), 0.7692) * 64.0 * 0.429553264604811;
    return platform::saturatingCast<std::int32_t>(fine >= 0.0f ? a + 64.4 : 64.4 - a);
}

// Audio or control thread.
int apply(module_record* record, parameter_event* event)
{
    VcsState& s = stateOf(record);
    float v = 0.0f;
    if (!parameter_event_midi(event, v))
        return 0;
    v = v > 0.0f ? (v < 127.0f ? v : 127.0f) : 0.0f;  // NaN gives 0
    switch (event->parameter_id) {
    case kCoarseTuneId:
        s.coarse = vco_coarse_from_panel(v);
        updatePitch(s);
        module_report_parameter(record, kFrequencyReadoutId);
        break;
    case kFineTuneId:
        s.fine = fineOf(v);
        updatePitch(s);
        module_report_parameter(record, kFrequencyReadoutId);
        break;
    case kRangeId: {
        // Panel values fall into groups of five: 0..4 give 0.5 (one octave down), 5..9 give 1, and
        // 127 gives 25.
        const float g = std::floor(0.2f * v);
        s.range = g == 0.0f ? 0.5f : g;
        updatePitch(s);
        module_report_parameter(record, kRangeReadoutId);
        break;
    }
    case kPitchMod1Id: s.pitchDepth = v / 64.0f; break;
    // Square law: v = 127 gives 1,000,000, that is 1000 Hz per inlet unit, and v = 64 gives about
    // 254 Hz per unit.
    case kPitchMod2Id: s.fmDepth = (v / 127.0f) * (v / 127.0f) * 1000000.0f; break;
    default: break;
    }
    return 0;
}

// Audio or control thread.
int get(module_record* record, int index, parameter_event* out)
{
    const VcsState& s = stateOf(record);
    std::int32_t value = 0;
    switch (index) {
    case kCoarseTuneId: value = vco_coarse_report(s.coarse); break;
    case kFineTuneId: value = fineReport(s.fine); break;
    // 5 · range + 2 lands inside the range's group of five panel values (1 → 7), and 0.5 maps to
    // 2.
    case kRangeId: value = s.range == 0.5f ? 2 : platform::saturatingCast<std::int32_t>(5.0f * s.range + 2.0f); break;
    case kPitchMod1Id: value = platform::saturatingCast<std::int32_t>(64.0f * s.pitchDepth); break;
    case kPitchMod2Id: value = platform::saturatingCast<std::int32_t>(std::sqrt(0.000001 * s.fmDepth) * 127.0); break;
    // This readout leaves out the range multiplier, which has its own readout.
    case kFrequencyReadoutId:
        value = platform::saturatingCast<std::int32_t>(std::exp2(static_cast<double>(s.coarse + s.fine)));
        break;
    case kRangeReadoutId: value = platform::saturatingCast<std::int32_t>(s.range); break;
    // Unknown indices are still filled with 0 but return 1.
    default: module_fill_int_event(record, index, 0, out); return 1;
    }
    module_fill_int_event(record, index, value, out);
    return 0;
}

// Control thread.
int write(module_record* record, std::ostream& output, const char* prefix)
{
    const VcsState& s = stateOf(record);
    const ParameterLine lines[] = {
        {" coarse_tune  ", s.coarse},     {" fine_tune    ", s.fine},      {" range        ", s.range},
        {" pitch_mod1   ", s.pitchDepth}, {" pitch_mod2   ", s.fmDepth},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Control thread.
int read(module_record* record, std::istream& input)
{
    VcsState& s = stateOf(record);
    struct Field {
        const char* key;
        float* target;
    };
    // Saved text holds the fields themselves, range as the multiplier, and they are stored here
    // without limits.
    const Field fields[] = {{"coarse_tune", &s.coarse},    {"fine_tune", &s.fine},     {"range", &s.range},
                            {"pitch_mod1", &s.pitchDepth}, {"pitch_mod2", &s.fmDepth}};
    ParameterWord name;
    ParameterWord value;
    while (read_parameter_pair(input, name, value))
        for (const Field& field : fields)
            if (std::strcmp(name.text, field.key) == 0)
                *field.target = static_cast<float>(platform::parseDouble(value.text));
    // Recomputed because process reads only pitch, not coarse, fine or range.
    updatePitch(s);
    static constexpr int kReported[] = {kCoarseTuneId, kFineTuneId,         kRangeId,       kPitchMod1Id,
                                        kPitchMod2Id,  kFrequencyReadoutId, kRangeReadoutId};
    module_report_parameters(record, kReported);
    return 0;
}

// Two inlets and one outlet; only a block process is given, no tick.
constexpr RecordType kVcsType{vcs::kTypeId, 2, 1,
    {.process = process, .apply_parameter_event = apply, .write_parameters = write, .read_parameters = read,
     .get_parameter_event = get, .set_sample_rate = record_store_sample_rate<VcsState>}};

} // namespace

module_record* create_vcs(const char* line)
{
    VcsState* state = nullptr;
    module_record* record = record_type_read(kVcsType, line, state);
    // Building the table here keeps its first-call initialisation on the control thread instead of
    // in the first process call.
    if (record)
        sineTable();
    return record;
}

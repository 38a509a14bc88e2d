#include "modules/electric_piano/tone_wheel.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/ports.h"
#include "engine/record_type.h"
#include "engine/record_module.h"
#include "platform/convert.h"
#include "platform/random.h"
#include "platform/text.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

using namespace tone_wheel;

constexpr int kTableLength = 4096;
constexpr int kCurveLength = 512;
constexpr int kLastCurvePosition = kCurveLength - 1;
constexpr int kSets = 4;
constexpr int kFootages = 9;
static_assert(kLastButtonId == kFirstButtonId + kFootages - 1, "one button per footage");
constexpr float kMiddleCLog2 = 8.03133f;  // log2 of 261.6256 Hz, the frequency at pitch 0
// The increment is refreshed from the pitch inlet on the first phase advance of a block and then on
// every 201st.
constexpr int kPitchRefreshCountdown = 200;
// Key travel and release hold: 0 to 1023 samples, rand() / 32.
constexpr float kTravelPerRandomStep = 0.03125f;
// The highest phase increment: one table length a sample. Keeps a runaway pitch from making the
// phase wrap loop long (or endless for an infinite increment).
constexpr float kMaxIncrement = static_cast<float>(kTableLength);

enum State : std::int32_t {
    kSounding = 0,
    kIdle = 1,
    kSwitching = 2,
};

// 16', 5' 1/3, 8', 4', 2' 2/3, 2', 1' 2/3, 1' 1/3, 1' relative to 8'.
constexpr float kFootageRatio[kFootages] = {0.5f, 1.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 8.0f};

struct Tables {
    float wave[kSets][kTableLength];
    float attack[kSets][kCurveLength];
    float release[kSets][kCurveLength];
};

// A sine with harmonics 2..n at x/k, scaled to a peak of about 0.25.
void fillWaveTable(float* table, float x, int n)
{
    double sum = 1.0;
    for (int k = 2; k <= n; ++k)
        sum += (x / k) * (x / k);
    const double scale = 0.25 / std::sqrt(sum);
    for (int j = 0; j < kTableLength; ++j) {
        const double theta = static_cast<double>(static_cast<float>(j) * 0.0015339808f);
        double y = std::sin(theta);
        for (int k = 2; k <= n; ++k)
            y += (x / k) * std::sin(k * theta);
        table[j] = static_cast<float>(scale * y);
    }
}

// A bouncing contact: closed runs of 2..b + 1 samples near 1 alternate with bouncing runs of
// 2..a + 1 samples whose values move from bouncing towards settled over `count` samples; the rest of
// the curve is settled; then a one-pole low-pass at `cutoff` Hz (at 44.1 kHz) from `start`.
void fillContactCurve(float* curve, float cutoff, int count, int a, int b, bool attack)
{
    int i = 0;
    while (i < count) {
        const int closed = platform::saturatingCast<int>(platform::random15() * (b / 32768.0f) + 1.0f) + 1;
        for (int k = 0; k < closed && i < count; ++k, ++i)
            curve[i] = 1.0f - static_cast<float>(platform::random15()) * 1.5258789e-7f;
        if (i >= count)
            break;
        const int bouncing = platform::saturatingCast<int>(platform::random15() * (a / 32768.0f) + 1.0f) + 1;
        for (int k = 0; k < bouncing && i < count; ++k, ++i) {
            const float r = static_cast<float>(platform::random15()) / 32768.0f;
            const float along = static_cast<float>(i) / static_cast<float>(count);
            curve[i] = attack ? r * (1.0f - along) + along : (r - 1.0f) * along + 1.0f;
        }
    }
    for (; i < kCurveLength; ++i)
        curve[i] = attack ? 1.0f : 0.0f;
    float y = attack ? 0.0f : 1.0f;
    const float g = cutoff * 0.00014247574f;
    for (int k = 0; k < kCurveLength; ++k) {
        y += g * (curve[k] - y);
        curve[k] = y;
    }
}

// Shared by every instance; made by the first construction in the process. Control thread.
const Tables& tables()
{
    static const Tables* const shared = [] {
        auto* t = new Tables;
        const struct {
            float x;
            int n;
        } waves[kSets] = {{0.02f, 2}, {0.3f, 2}, {0.8f, 4}, {1.0f, 5}};
        for (int k = 0; k < kSets; ++k)
            fillWaveTable(t->wave[k], waves[k].x, waves[k].n);
        const struct {
            float cutoff;
            int count;
        } attacks[kSets] = {{60, 60}, {500, 314}, {1000, 511}, {1700, 511}},
          releases[kSets] = {{60, 48}, {200, 164}, {300, 300}, {400, 350}};
        const int a[kSets] = {83, 113, 133, 153};
        const int b[kSets] = {153, 113, 93, 73};
        for (int k = 0; k < kSets; ++k) {
            fillContactCurve(t->attack[k], attacks[k].cutoff, attacks[k].count, a[k], b[k], true);
            fillContactCurve(t->release[k], releases[k].cutoff, releases[k].count, a[k], b[k], false);
        }
        return t;
    }();
    return *shared;
}

struct ToneWheel {
    float sampleRate;
    std::int32_t state;
    float fineTune;  // octaves
    float base;      // log2 of the frequency at pitch 0
    float footage;   // log2 of the footage ratio
    std::int32_t rangeId;  // footage number 1..9, or button id 10..18
    float noise;
    float pitchMod;
    float phase;  // 0..4096
    const float* wave;
    std::int32_t sinQuality;
    std::int32_t contactSet;
    std::int32_t position;  // into the attack or release curve, 0..512
    const float* attack;
    const float* release;
    std::int32_t delay;  // key-travel samples still to wait
    std::int32_t hold;   // samples still at full level after a key-up
};

ToneWheel& state(module_record* record)
{
    return *module_state_as<ToneWheel>(record);
}

void updateBase(ToneWheel& s)
{
    s.base = kMiddleCLog2 + s.fineTune + s.footage;
}

// A footage number 1..9 or button id 10..18 selects the footage; false, with nothing changed, for
// anything else.
bool selectRange(ToneWheel& s, std::int32_t id)
{
    int index = -1;
    if (id >= 1 && id <= kFootages)
        index = id - 1;
    else if (id >= kFirstButtonId && id <= kLastButtonId)
        index = id - kFirstButtonId;
    if (index < 0)
        return false;
    s.rangeId = id;
    s.footage = std::log2(kFootageRatio[index]);
    updateBase(s);
    return true;
}

void selectContact(ToneWheel& s)
{
    if (s.contactSet >= 0 && s.contactSet < kSets) {
        s.attack = tables().attack[s.contactSet];
        s.release = tables().release[s.contactSet];
    }
}

void selectWave(ToneWheel& s)
{
    if (s.sinQuality >= 0 && s.sinQuality < kSets)
        s.wave = tables().wave[s.sinQuality];
}

// Block process. Audio thread; real-time safe.
void tone_wheel_process(module_record* record, int n)
{
    ToneWheel& s = state(record);
    const float* gate = module_get_input_buffer(record, 1);
    const float* pitch = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    if (!gate || !pitch || !out)
        return;
    float increment = 0.0f;
    int countdown = 0;
    const auto advance = [&](int i) {
        if (countdown <= 0) {
            const float inc = fast_exp2(pitch[i] * s.pitchMod + s.base) * static_cast<float>(kTableLength) / s.sampleRate;
            increment = limit_or_low(inc, 0.0f, kMaxIncrement);
            countdown = kPitchRefreshCountdown;
        } else {
            --countdown;
        }
        s.phase += increment;
        if (s.phase > static_cast<float>(kTableLength)) {
            float before = 0.0f;
            do {
                before = s.phase;
                s.phase -= static_cast<float>(kTableLength);
            } while (before > 2.0f * kTableLength);
        }
    };
    const auto wave = [&] {
        const int index = static_cast<int>(s.phase);
        return s.wave[index >= kTableLength ? 0 : index];
    };
    for (int i = 0; i < n; ++i) {
        float y = 0.0f;
        if (static_cast<double>(gate[i]) > 0.1) {
            advance(i);
            if (s.state == kIdle) {
                s.delay = static_cast<int>(static_cast<float>(platform::random15()) * kTravelPerRandomStep);
                s.state = kSwitching;
                s.position = 0;
            } else if (s.state == kSwitching) {
                if (s.delay > 0) {
                    --s.delay;
                } else if (s.position <= kLastCurvePosition) {
                    y = wave() * s.attack[s.position++];
                } else {
                    y = wave();
                    s.state = kSounding;
                }
            } else {
                y = wave();
            }
        } else if (s.state == kSounding) {
            s.hold = static_cast<int>(static_cast<float>(platform::random15()) * kTravelPerRandomStep);
            advance(i);
            y = wave();
            s.state = kSwitching;
            s.position = 0;
        } else if (s.state == kSwitching) {
            if (s.hold > 0) {
                --s.hold;
                advance(i);
                y = wave();
            } else if (s.position > kLastCurvePosition || s.delay > 0) {
                s.state = kIdle;  // released before the attack began, or the release is over
            } else {
                advance(i);
                y = wave() * s.release[s.position++];
                s.delay = 0;
            }
        }
        out[i] = y;
    }
}

// Audio thread (parameter events between blocks); real-time safe.
int tone_wheel_set_parameter(module_record* record, parameter_event* event)
{
    if (!event)
        return 0;
    float v = 0.0f;
    parameter_event_midi(event, v);
    ToneWheel& s = state(record);
    const std::int32_t whole = platform::saturatingCast<std::int32_t>(v);
    const int id = event->parameter_id;
    switch (id) {
    case kFineTuneId: {
        // Panel values beyond 0..127 (or not a number) are held to the panel's ends.
        const float panel = limit_or_low(v, 0.0f, 127.0f);
        const float fine = std::pow(std::fabs(panel - 64.0f) * 0.036375f, 1.3f) / 12.0f;
        s.fineTune = panel < 64.0f ? -fine : fine;
        updateBase(s);
        break;
    }
    case kRangeIdId: selectRange(s, whole); break;
    case kSwitchId:
        s.contactSet = whole;
        selectContact(s);
        break;
    case kSinQualityId:
        s.sinQuality = whole;
        selectWave(s);
        break;
    case kPitchModId:
        if (std::isfinite(v))
            s.pitchMod = v;
        break;
    case kNoiseId:
        if (std::isfinite(v))
            s.noise = v;
        break;
    default:
        if (id >= kFirstButtonId && id <= kLastButtonId) {
            if (id == s.rangeId)
                module_report_indicator(record, id, 1);
            else
                module_report_indicator(record, s.rangeId, 0);
            selectRange(s, id);
        }
        break;
    }
    return 0;
}

// Audio or control thread; real-time safe. Other ids leave the value unset and answer 1.
int tone_wheel_get_parameter(module_record* record, int id, parameter_event* out)
{
    if (!out)
        return 1;
    const ToneWheel& s = state(record);
    std::int32_t value = 0;
    switch (id) {
    case kFineTuneId: {
        const double twelfths = 12.0 * static_cast<double>(s.fineTune);
        const double reach = 64.0 * 0.429553264604811;
        value = platform::saturatingCast<std::int32_t>(s.fineTune >= 0.0f ? reach * std::pow(twelfths, 0.7692) + 64.4
                                                                           : 64.4 - reach * std::pow(-twelfths, 0.7692));
        break;
    }
    case kRangeIdId: value = s.rangeId; break;
    case kSwitchId: value = s.contactSet; break;
    case kSinQualityId: value = s.sinQuality; break;
    case kPitchModId:
    case kNoiseId: value = 1; break;
    default:
        if (id < kFirstButtonId || id > kLastButtonId) {
            out->kind = kParameterEventMidiValue;
            out->parameter_id = id;
            out->module_id = static_cast<std::int32_t>(record->module_id);
            return 1;
        }
        value = id == s.rangeId ? 1 : 0;
        break;
    }
    module_fill_int_event(record, id, value, out);
    return 0;
}

// Control thread.
int tone_wheel_write_parameters(module_record* record, std::ostream& output, const char* prefix)
{
    const ToneWheel& s = state(record);
    const ParameterLine lines[] = {
        {" fine_tune       ", s.fineTune},
        {" range_id        ", static_cast<double>(s.rangeId)},
        {" switch          ", static_cast<double>(s.contactSet)},
        {" sin_quality     ", static_cast<double>(s.sinQuality)},
        {" noise           ", s.noise},
        {" pitch_mod       ", s.pitchMod},
    };
    module_write_parameter_lines(output, prefix, lines);
    return 0;
}

// Control thread. A range_id outside 1..18 is not taken; the footage stays.
int tone_wheel_load_parameters(module_record* record, std::istream& input)
{
    ToneWheel& s = state(record);
    ParameterWord word;
    ParameterWord text;
    std::int32_t range = s.rangeId;
    while (read_parameter_pair(input, word, text)) {
        const char* name = word.text;
        if (std::strcmp(name, "fine_tune") == 0)
            s.fineTune = static_cast<float>(platform::parseDouble(text.text));
        else if (std::strcmp(name, "range_id") == 0)
            range = platform::parseInt(text.text);
        else if (std::strcmp(name, "switch") == 0)
            s.contactSet = platform::parseInt(text.text);
        else if (std::strcmp(name, "sin_quality") == 0)
            s.sinQuality = platform::parseInt(text.text);
        else if (std::strcmp(name, "noise") == 0)
            s.noise = static_cast<float>(platform::parseDouble(text.text));
        else if (std::strcmp(name, "pitch_mod") == 0)
            s.pitchMod = static_cast<float>(platform::parseDouble(text.text));
    }
    // Values a text cannot mean (not numbers, infinities) leave the sound finite.
    if (!std::isfinite(s.fineTune))
        s.fineTune = 0.0f;
    if (!std::isfinite(s.pitchMod))
        s.pitchMod = 1.0f;
    if (!std::isfinite(s.noise))
        s.noise = 0.0f;
    if (!selectRange(s, range))
        updateBase(s);
    selectContact(s);
    selectWave(s);
    module_report_parameters(record, {kFineTuneId, kRangeIdId});
    for (int button = kFirstButtonId; button <= kLastButtonId; ++button)
        module_report_parameter(record, button);
    module_report_parameters(record, {kSwitchId, kSinQualityId, kNoiseId, kPitchModId});
    return 0;
}

// Control thread. Rates that are not above 0 are not taken.
void tone_wheel_set_sample_rate(module_record* record, int rate)
{
    if (rate > 0)
        state(record).sampleRate = static_cast<float>(rate);
}

constexpr RecordType kToneWheelType{tone_wheel::kTypeId, 2, 1,
    {.process = tone_wheel_process, .apply_parameter_event = tone_wheel_set_parameter,
     .write_parameters = tone_wheel_write_parameters, .read_parameters = tone_wheel_load_parameters,
     .get_parameter_event = tone_wheel_get_parameter, .set_sample_rate = tone_wheel_set_sample_rate}};

} // namespace

module_record* create_tone_wheel(const char* line)
{
    ToneWheel* made = nullptr;
    module_record* record = record_type_new(kToneWheelType, line, made);
    if (!record)
        return nullptr;
    const Tables& shared = tables();
    ToneWheel& s = *made;
    s.state = kIdle;
    s.fineTune = 0.0f;
    s.footage = 0.0f;
    s.rangeId = 12;
    s.noise = 0.0f;
    s.pitchMod = 1.0f;
    s.phase = 0.0f;
    s.wave = shared.wave[0];
    s.sinQuality = 0;
    s.contactSet = 0;
    s.position = 0;
    s.attack = shared.attack[0];
    s.release = shared.release[0];
    s.delay = 0;
    s.hold = 0;
    updateBase(s);
    return record;
}

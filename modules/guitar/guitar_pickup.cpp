/*
 * Reads the two travelling waves of a string through delay-line taps placed at two pickup
 * positions, filters each pickup with its own resonant low-pass and mixes them by the switch.
 * Parameter notifications only raise the changed and jump flags. The next process block turns them
 * into ramp targets in takeChanges. A control tick every ten samples advances the ramps, redesigns
 * any filter whose smoothed values moved, and recomputes the taps when type, switch or a position
 * changed. Tap delays are measured back from the write index in units of half the string period at
 * the base frequency f0. While the module is off, the third input is copied to the output.
 */
#include "modules/guitar/guitar_pickup.h"

#include "engine/dsp/constants.h"
#include "engine/dsp/linear_ramp.h"
#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"
#include "engine/vocabulary.h"
#include "modules/guitar/string_common.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"

#include <cmath>
#include <cstring>

namespace {

using namespace guitar;

// A power of two, so masking with kLineMask wraps every write and tap index into the line.
constexpr std::int32_t kLineLength = 4096;
constexpr std::int32_t kLineMask = kLineLength - 1;
// Ramp length given to every ramp when values jump; the ramps advance once per control tick, that
// is every ten samples.
constexpr std::int32_t kRampTicks = 400;
constexpr std::int32_t kTickInterval = 9;  // samples skipped between control ticks
// Half the spacing of a humbucker's two coils, in the same relative string-position units as
// position1 and position2.
constexpr float kHumbuckerHalfWidth = 0.016f;
// Weight of each pickup when the switch selects both.
constexpr float kBothGain = 0.7072136f;

enum Smoothed : int { kFrequency1, kQ1, kFrequency2, kQ2, kTrim2, kSmoothedCount };
enum Switch : std::int32_t { kNeck = 0, kBoth = 1, kBridge = 2 };

// Second-order low-pass in direct form II, with numerator g·(1 + 2z⁻¹ + z⁻²) and denominator 1 +
// a1·z⁻¹ + a2·z⁻². The coefficients come from designLowPass; s1 and s2 hold the two delayed
// intermediate values, which reset clears.
struct LowPass {
    float g = 1.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float s1 = 0.0f;
    float s2 = 0.0f;

    float run(float x)
    {
        const float v = x - a1 * s1 - a2 * s2;
        const float y = g * (v + 2.0f * s1 + s2);
        s2 = s1;
        s1 = v;
        return y;
    }
};

struct Pickup {
    EnumParameter onOff;
    EnumParameter type;
    EnumParameter pickupSwitch;
    Exponential frequency1;
    Square q1;
    Linear position1;
    Square volume1;
    Exponential frequency2;
    Square q2;
    Linear position2;
    Linear trim2;
    DirectParameter semitoneOffset;

    float sampleRate = 0.0f;
    float f0 = kPitchReference;
    std::int32_t typeIndex = 0;
    std::int32_t switchIndex = 0;
    float pos1 = 0.0f;
    float pos2 = 0.0f;
    LinearRamp ramps[kSmoothedCount];
    // Last applied values; they decide what a control tick recomputes.
    std::int32_t lastType = 0;
    std::int32_t lastSwitch = 0;
    float lastPos1 = 0.0f;
    float lastPos2 = 0.0f;
    float lastSmoothed[kSmoothedCount] = {};
    // changed makes the next block call takeChanges, and jump makes that call snap the ramps
    // instead of gliding. Both start set, so the first block applies every parameter.
    std::uint8_t changed = 1;
    std::uint8_t jump = 1;
    std::int32_t counter = 0;
    float lineA[kLineLength] = {};
    float lineB[kLineLength] = {};
    std::int32_t write = 0;
    std::int32_t taps[8] = {};  // tapA1 tapB1 tapA1h tapB1h tapA2 tapB2 tapA2h tapB2h
    LowPass filter[2];
    // Linear gain applied to the bridge pickup, derived from trim2 in dB.
    float trimGain = 1.0f;
};

Pickup& stateOf(module_record* record)
{
    return *module_state_as<Pickup>(record);
}

// Clamps the offset to ±1000 semitones, then sets f0 = reference · 2^(semitones/12); +12 doubles
// f0 and -12 halves it.
void updateBaseFrequency(Pickup& s)
{
    const double semitones = limit_or_low(s.semitoneOffset.value, -1000.0f, 1000.0f);
    s.f0 = static_cast<float>(kPitchReference * std::pow(2.0, semitones / 12.0));
}

void designLowPass(LowPass& f, float sampleRate, float frequency, float q)
{
    // Below 17.8 kHz of sample rate the resonance range would reach past the Nyquist frequency,
    // where the design turns unstable: it stays below 0.45 of the rate.
    const float w = dsp::kTwoPiF / sampleRate * std::fmin(frequency, 0.45f * sampleRate);
    const float alpha = std::sin(w) / (2.0f * q);
    const float c = std::cos(w);
    f.g = (1.0f - c) / (2.0f * (1.0f + alpha));
    f.a1 = -2.0f * c / (1.0f + alpha);
    f.a2 = (1.0f - alpha) / (1.0f + alpha);
}

// X is half the string period in samples at f0; rate 48000 and f0 200 Hz give X = 120. Each pickup
// gets four taps behind the write index: A at (L1+L2)·X, B at (L2−L1)·X, A at 2·L2·X and B at zero
// delay. A single coil has L1 = L2 = position, so position 0.1 puts its A tap 24 samples back and
// its B tap at the write index.
void computeTaps(Pickup& s)
{
    const float X = s.sampleRate * (0.5f / s.f0);
    const bool humbucker = s.typeIndex == 1;
    const float half = humbucker ? kHumbuckerHalfWidth : 0.0f;
    const float positions[2] = {s.pos1, s.pos2};
    for (int k = 0; k < 2; ++k) {
        const float L1 = positions[k] - half;
        const float L2 = positions[k] + half;
        std::int32_t* t = s.taps + 4 * k;
        // The mask keeps each index inside the line, so a delay of 4096 samples or more wraps
        // around.
        t[0] = (s.write - platform::saturatingCast<std::int32_t>((L1 + L2) * X)) & kLineMask;
        t[1] = (s.write - platform::saturatingCast<std::int32_t>((L2 - L1) * X)) & kLineMask;
        t[2] = (s.write - platform::saturatingCast<std::int32_t>(L2 * 2.0f * X)) & kLineMask;
        t[3] = s.write & kLineMask;
    }
}

float smoothedValue(const Pickup& s, int k)
{
    switch (k) {
    case kFrequency1: return limited(s.frequency1);
    case kQ1: return limited(s.q1);
    case kFrequency2: return limited(s.frequency2);
    case kQ2: return limited(s.q2);
    default: return limited(s.trim2);
    }
}

// Copies type, switch and positions straight into state, unsmoothed, and hands each smoothed value
// to its ramp. On a jump the ramp snaps to the value and the counter is zeroed, so the first
// sample of this block runs a control tick.
void takeChanges(Pickup& s)
{
    s.typeIndex = getValueAsInt(s.type);
    s.switchIndex = getValueAsInt(s.pickupSwitch);
    s.pos1 = limited(s.position1);
    s.pos2 = limited(s.position2);
    for (int k = 0; k < kSmoothedCount; ++k) {
        LinearRamp& ramp = s.ramps[k];
        const float v = smoothedValue(s, k);
        if (s.jump) {
            ramp.length = kRampTicks;
            ramp.jumpTo(v);
        } else {
            ramp.setTarget(v);
        }
    }
    if (s.jump)
        s.counter = 0;
    s.changed = 0;
    s.jump = 0;
}

// lastSmoothed starts at zero, so any nonzero ramp value makes the first tick design the filter.
// lastPos likewise starts at zero, so the first tick computes the taps.
void controlTick(Pickup& s)
{
    for (LinearRamp& ramp : s.ramps)
        ramp.advance();
    for (int k = 0; k < 2; ++k) {
        const int f = k == 0 ? kFrequency1 : kFrequency2;
        const int q = k == 0 ? kQ1 : kQ2;
        if (s.ramps[f].current != s.lastSmoothed[f] || s.ramps[q].current != s.lastSmoothed[q]) {
            designLowPass(s.filter[k], s.sampleRate, s.ramps[f].current, s.ramps[q].current);
            s.lastSmoothed[f] = s.ramps[f].current;
            s.lastSmoothed[q] = s.ramps[q].current;
        }
    }
    // Trim is in dB and gain = 10^(dB/20): +6 dB gives about 2.0, and the range ends -10 and +10
    // give about 0.32 and 3.16.
    if (s.ramps[kTrim2].current != s.lastSmoothed[kTrim2]) {
        s.trimGain = std::pow(10.0f, 0.05f * s.ramps[kTrim2].current);
        s.lastSmoothed[kTrim2] = s.ramps[kTrim2].current;
    }
    // The switch is part of this test because a pickup that is not read does not advance its taps.
    // Recomputing the taps on a switch change realigns them with the write index.
    if (s.typeIndex != s.lastType || s.switchIndex != s.lastSwitch || s.pos1 != s.lastPos1 || s.pos2 != s.lastPos2) {
        computeTaps(s);
        s.lastType = s.typeIndex;
        s.lastSwitch = s.switchIndex;
        s.lastPos1 = s.pos1;
        s.lastPos2 = s.pos2;
    }
}

// Sums A and B at the first two taps, or at all four for a humbucker, and filters the sum. It then
// moves every tap one step, the same step the write index takes each sample.
float readPickup(Pickup& s, int k)
{
    std::int32_t* t = s.taps + 4 * k;
    float x = s.lineA[t[0]] + s.lineB[t[1]];
    if (s.typeIndex == 1)
        x += s.lineA[t[2]] + s.lineB[t[3]];
    const float y = s.filter[k].run(x);
    for (int i = 0; i < 4; ++i)
        t[i] = (t[i] + 1) & kLineMask;
    return y;
}

// Audio thread; real-time safe.
void guitar_pickup_process(module_record* record, int n)
{
    Pickup& s = stateOf(record);
    const float* inA = module_get_input_buffer(record, 1);
    const float* inB = module_get_input_buffer(record, 2);
    const float* through = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    if (!inA || !inB || !through || !out)
        return;
    // Off: the third input passes to the output. memmove allows the buffers to overlap, and a
    // negative n copies nothing.
    if (getValueAsInt(s.onOff) == 0) {
        std::memmove(out, through, sizeof(float) * static_cast<std::size_t>(n > 0 ? n : 0));
        return;
    }
    if (s.changed)
        takeChanges(s);
    for (int i = 0; i < n; ++i) {
        // A counter of 0 runs a tick and reloads 9, which then counts down once per sample, so
        // ticks fall on every tenth sample.
        if (s.counter <= 0) {
            controlTick(s);
            s.counter = kTickInterval;
        } else {
            --s.counter;
        }
        s.lineA[s.write] = inA[i];
        s.lineB[s.write] = inB[i];
        const bool first = s.switchIndex == kNeck || s.switchIndex == kBoth;
        const bool second = s.switchIndex == kBoth || s.switchIndex == kBridge;
        // Only the selected pickups are read, so only their taps advance this sample.
        const float y1 = first ? readPickup(s, 0) : 0.0f;
        s.write = (s.write + 1) & kLineMask;
        const float y2 = second ? readPickup(s, 1) : 0.0f;
        // Trim applies to the bridge pickup alone; a switch index outside the three choices gives
        // silence.
        switch (s.switchIndex) {
        case kNeck: out[i] = y1; break;
        case kBridge: out[i] = y2 * s.trimGain; break;
        case kBoth: out[i] = kBothGain * y1 + kBothGain * s.trimGain * y2; break;
        default: out[i] = 0.0f; break;
        }
    }
}

// Engine thread (events, loads); raises the flags the next block start reads.
void guitar_pickup_notify(module_record* record, int id, int reason)
{
    // Every notification marks the state changed, but only text-driven ones also make the next
    // takeChanges jump. The semitone offset alone is applied at once, to f0.
    Pickup& s = stateOf(record);
    s.changed = 1;
    if (reason == kNotifyFromText)
        s.jump = 1;
    if (id == guitar_pickup::kSemitoneOffsetId)
        updateBaseFrequency(s);
}

void guitar_pickup_reset(module_record* record)
{
    // Clears the filter states and both lines and forces a jumping update with a tick on the next
    // sample; the taps and the write index keep their places.
    Pickup& s = stateOf(record);
    s.changed = 1;
    s.jump = 1;
    s.counter = 0;
    for (LowPass& f : s.filter)
        f.s1 = f.s2 = 0.0f;
    std::memset(s.lineA, 0, sizeof s.lineA);
    std::memset(s.lineB, 0, sizeof s.lineB);
}

constexpr RecordType kPickupType{guitar_pickup::kTypeId, 3, 1,
    {.process = guitar_pickup_process, .reset = guitar_pickup_reset, .notify = guitar_pickup_notify}};

} // namespace

module_record* create_guitar_pickup(const char* line)
{
    // Returns null when the init line can't be read or the record can't be made. Reset runs only
    // after all parameters exist, and updateBaseFrequency runs after the semitone offset has its
    // init value.
    StringInitLine init;
    if (!read_string_init_line(kPickupType.typeId, line, false, init))
        return nullptr;
    module_record* record = record_type_make<Pickup>(kPickupType, init.name);
    if (!record)
        return nullptr;
    Pickup& s = stateOf(record);
    s.sampleRate = init.sampleRate;

    using namespace guitar_pickup;
    // On/off starts at item 1, On; type and switch start at their first items.
    s.onOff.initWithItems(kOnOffId, 1, "on_off", "Off", "On", nullptr);
    s.type.initWithItems(kPickupTypeId, 0, "type", "Single Coil", "Humbucker", nullptr);
    s.pickupSwitch.initWithItems(kSwitchId, 0, "switch", "Neck", "Both", "Bridge", nullptr);
    init_direct(s.semitoneOffset, kSemitoneOffsetId, "semitone_offset", init.semitones);
    Parameter* const choices[] = {&s.onOff, &s.type, &s.pickupSwitch};
    for (Parameter* p : choices)
        module_add_parameter(record, p, 0);
    module_add_parameter_table(record, {
        {s.frequency1, kFrequency1Id, 2000.0f, 8000.0f, 5000.0f, "frequency1", UnitNumber},
        {s.q1, kQ1Id, 0.5f, 2.0f, 0.9f, "Q1", UnitNumber},
        {s.position1, kPosition1Id, 0.03f, 0.27f, 0.063f, "position1", UnitNumber},
        {s.volume1, kVolume1Id, 0.0f, 1.0f, 1.0f, "volume1", UnitNumber},
        {s.frequency2, kFrequency2Id, 2000.0f, 8000.0f, 5000.0f, "frequency2", UnitNumber},
        {s.q2, kQ2Id, 0.5f, 2.0f, 0.9f, "Q2", UnitNumber},
        {s.position2, kPosition2Id, 0.03f, 0.27f, 0.23f, "position2", UnitNumber},
        {s.trim2, kTrim2Id, -10.0f, 10.0f, 0.0f, "trim2", UnitNumber},
    });
    module_add_parameter(record, &s.semitoneOffset, kParameterNotRead);

    s.changed = 1;
    s.jump = 1;
    guitar_pickup_reset(record);
    updateBaseFrequency(s);
    return record;
}

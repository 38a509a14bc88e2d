#pragma once
// The controls the acoustic and the electric guitar string share: their line and finger constants,
// their parameter objects and their set-up from one table (each string names its edition's ranges
// and the parameters of its own), the effective values that the offset parameters move, the
// polarisation balance, the offset messages, the finger's touch changes, the stored text of name
// and value lines, and the record callbacks that write, read, rate and reset a string.
//
// Events and the audio path use these on the audio thread (allocation-free); the text routines
// run on the control thread.

#include "engine/dsp/linear_ramp.h"
#include "engine/module.h"
#include "engine/record_module.h"
#include "modules/guitar/guitar_string.h"
#include "modules/guitar/string_common.h"
#include "parameters/direct_parameter.h"
#include "platform/convert.h"

#include <cmath>
#include <cstdint>
#include <iosfwd>
#include <span>

struct module_record;

namespace guitar {

// The lines' wave impedance at the plucking point, and the finger's impedances at the fret
// junction: pressing the string to the fret and letting go of it.
constexpr float kZ0 = 0.2f;
constexpr float kPress = 1000.0f;
constexpr float kRelease = 0.001f;
// What the second polarisation takes each sample beside the pluck, so that it never rests at 0.
constexpr float kSmallest = 1e-6f;
// The half period is held between these (samples), so that the loop, the bend and the palm
// points stay inside the lines.
constexpr float kShortestHalf = 8.0f;
constexpr float kLongestHalf = 1990.0f;

// The half period (samples) of a fundamental, held to the lines.
inline float half_period(float sampleRate, float frequency)
{
    return limit_or_low(sampleRate / (2.0f * frequency), kShortestHalf, kLongestHalf);
}

// Whole samples of `seconds` at the rate fs, for the finger's and the pluck's countdowns.
inline std::int32_t countdown_samples(float fs, float seconds)
{
    return platform::saturatingCast<std::int32_t>(std::floor(fs * seconds));
}

struct StringControls {
    Linear gammaOffset, inharmonicityOffset, couplingOffset, hamAmplitudeOffset, nutFrequencyOffset,
        pmFrequencyOffset, stiffnessOffset, velocityModOffset, softHardOffset, positionOffset;
    Exponential delta0S1, gammaS1, inharmonicityS1, delta0S2, gammaS2, inharmonicityS2;
    Linear balance;
    Exponential switchingTime, mutingTime, zMute, protrusion, stiffness;
    Linear stiffnessMod;
    Exponential speed;
    Linear speedMod;  // the electric string's only
    Exponential damping;
    Linear dampingMod;
    Integer plectrumType;
    Linear position;
    Exponential softHard, coupling;
    Linear nutAmplitude;
    Exponential nutFrequency, hamAmplitude, hamFrequency;
    Linear hamAmplitudeMod, pmAmplitude;
    Exponential pmFrequency;
    Linear pmFrequencyMod;
    DirectParameter semitoneOffset;
    bool hasSpeedMod = false;

    // Effective values of the offset groups.
    float eGammaS1 = 0, eGammaS2 = 0, eInharmS1 = 0, eInharmS2 = 0, eCoupling = 0, eHamAmplitude = 0,
          eNutFrequency = 0, ePmFrequency = 0, eStiffness = 0, eSoftHard = 0, ePosition = 0, eStiffnessMod = 0,
          eDampingMod = 0, eSpeedMod = 0, eHamAmplitudeMod = 0;

    LinearRamp g1, g2;            // polarisation gains
    float cosC = 1.0f, sinC = 0.0f;  // coupling rotation at the bridge
};

// A parameter's range and initial value.
struct ParameterRange {
    float minimum;
    float maximum;
    float initial;
};

// Where the shared parameters of the acoustic and the electric string differ.
struct StringEdition {
    float offsetReach;      // the offsets run from -reach to +reach,
    float wideOffsetReach;  // the hammer amplitude's and the soft/hard cut-off's from -wide to +wide
    ParameterRange gamma, inharmonicity, protrusion, speed, damping, dampingMod;
    float position;        // the plucking position's initial value
    bool speedModulation;  // plectrum_speed_mod is listed (and followed)
    bool palmModulation;   // pm_frequency_mod is listed
};

// Sets the shared parameters up with the edition's ranges, the semitone offset to `semitones`
// and the balance gains, then lists them in the record: `lead` first, the shared ones, `tail`,
// and last the semitone offset, which texts do not set. Control thread (construction).
void string_parameters(module_record* record, StringControls& c, const StringEdition& edition, float semitones,
                       std::span<Parameter* const> lead, std::span<Parameter* const> tail);

// The open string's pitch in semitones, held to a usable range.
float string_semitones(const StringControls& c);
// The plectrum type 0..3.
int string_plectrum_type(const StringControls& c);

void effective_gamma(StringControls& c);
void effective_inharmonicity(StringControls& c);
void effective_coupling(StringControls& c);  // and the rotation
void effective_velocity_mods(StringControls& c);
void effective_ham_amplitude(StringControls& c);
void effective_nut_frequency(StringControls& c);
void effective_pm_frequency(StringControls& c);
void effective_stiffness(StringControls& c);
void effective_soft_hard(StringControls& c);
void effective_position(StringControls& c);
void effective_all(StringControls& c);

// g1 and g2 from the balance: ramped over 500 samples, or at once.
void balance_targets(StringControls& c, bool jump);

// Offset messages 91 to 96: the effective values become the base values, the offsets 0, and the
// ids are reported to the listener.
void apply_offset_message(module_record* record, StringControls& c, int id);

// The first listed parameter with that id that takes events; null when none.
Parameter* settable_parameter(module_record* record, int id);

// Sets `p` (of id `id`) from the MIDI value v as the strings take it: plectrum_type counts from 1,
// an `inverted` parameter runs down from 127 (v held to +-1000 first). False, setting nothing,
// when the nut's or the palm mute's frequency already has the value v: nothing depends on the
// event then. Audio thread.
bool string_midi_value(Parameter& p, int id, std::int32_t v, bool inverted);

// Sets the listed parameter of that id (if there is one) to a plain value. False when the nut's or
// the palm mute's frequency kept its value: nothing depends on the event then. Audio thread.
bool string_plain_value(module_record* record, int id, float value);

// A line of stored text: a parameter's plain value, or the effective value of the line before.
struct TextLine {
    const char* name;
    Parameter* parameter;
    const float* effective;
    int width;  // of the name field after its leading blank
};

// The lines in their order. The acoustic string writes its body lines after the offsets and
// ends with `last`; the electric string has the speed modulation lines and ends with `last` too.
// Answers the number of lines written into `out` (room for 64).
std::size_t string_text_lines(StringControls& c, Parameter* const* body, std::size_t bodyCount, Parameter* last,
                              TextLine* out);

void write_string_text(std::ostream& output, const char* indent, std::span<const TextLine> lines);
// Reads name and value pairs up to the block's "}" into the plain values of `lines`;
// "plectrum_frequency" is the older name of the soft/hard cut-off. The balance gains jump.
void read_string_text(std::istream& input, StringControls& c, std::span<const TextLine> lines);

// The record callbacks both strings share, over a string state `String` (a StringControls with a
// `sampleRate`) that supplies, found by argument-dependent lookup, textLines(String&, TextLine*)
// (its stored text's lines, room for 64) and resetString(String&). Reading a text back reports the
// ids of `kReports` to the listener and resets the string. Control thread, but for the tick (audio
// thread; it does nothing).
template <typename String, const auto& kReports>
struct StringRecord {
    static String& of(module_record* record) { return *module_state_as<String>(record); }

    static int write(module_record* record, std::ostream& output, const char* indent)
    {
        String& s = of(record);
        TextLine lines[64];
        write_string_text(output, indent, std::span(lines, textLines(s, lines)));
        return 0;
    }
    static int read(module_record* record, std::istream& input)
    {
        String& s = of(record);
        TextLine lines[64];
        read_string_text(input, s, std::span(lines, textLines(s, lines)));
        module_report_parameters(record, kReports);
        resetString(s);
        return 0;
    }
    static void setSampleRate(module_record* record, int rate)
    {
        if (rate > 0)
            of(record).sampleRate = static_cast<float>(rate);
    }
    static void reset(module_record* record) { resetString(of(record)); }
    static void tick(module_record*) {}
};

// The finger starts pressing the string to the fret (over the switching time) or only touching it
// (impedance Z_mute, over the muting time). The string supplies sampleRate, switchingTime,
// mutingTime, kSwitch, kMute and the finger's members of junction_progress. Audio thread.
template <typename String>
void start_touch_change(String& s, bool pressing, float zMute)
{
    if (pressing) {
        s.countdown = countdown_samples(s.sampleRate, limited(s.switchingTime));
        s.k = s.kSwitch;
        s.Zt = kPress;
        s.touching = false;
    } else {
        s.countdown = countdown_samples(s.sampleRate, limited(s.mutingTime));
        s.k = s.kMute;
        s.Zt = zMute;
        s.touching = true;
    }
    s.touchRequest = false;
    s.fretState = kTouchChange;
}

// The finger's smoothing coefficients: pressing (over the switching time), touching (over the muting
// time), and the quick one of a pluck that comes during a change. The string supplies sampleRate,
// kSwitch, kMute and kPluck.
template <typename String>
void smoothing_coefficients(String& s)
{
    s.kSwitch = 21.99115f / (limited(s.switchingTime) * s.sampleRate);
    s.kMute = 21.99115f / (limited(s.mutingTime) * s.sampleRate);
    s.kPluck = 4398.23f / s.sampleRate;
}

// The hammer-on pulse's low-pass at the hammer frequency. The string supplies sampleRate and hammer.
template <typename String>
void hammer_lowpass(String& s)
{
    s.hammer.design(limited(s.hamFrequency), s.sampleRate);
}

// What an event for `id` recomputes among the rows both strings share, once the value is set.
// The string type supplies (found by argument-dependent lookup) resetString, plectrumLowpass,
// and nutLowpass, and the members lossFlag, dispersionFlag,
// positionFlag, touching, Z and Zt. False for an id that is not a shared row. Audio thread except
// id 110, whose reset clears the lines (no allocation).
template <typename String>
bool string_event_rows(module_record* record, String& s, int id)
{
    using namespace guitar_string;
    switch (id) {
    case kGammaOffsetId:
    case kGammaS1Id:
    case kGammaS2Id:
        effective_gamma(s);
        s.lossFlag = 1;
        return true;
    case kDelta0S1Id:
    case kDelta0S2Id: s.lossFlag = 1; return true;
    case kInharmonicityOffsetId:
    case kInharmonicityS1Id:
    case kInharmonicityS2Id:
        effective_inharmonicity(s);
        s.dispersionFlag = 1;
        return true;
    case kModeCouplingOffsetId:
    case kModeCouplingId: effective_coupling(s); return true;
    case kVelocityModOffsetId:
    case kPlectrumDampingModId:
    case kPlectrumStiffnessModId:
    case kPlectrumSpeedModId:
    case kHamAmplitudeModId: effective_velocity_mods(s); return true;
    case kBalanceS1S2Id: balance_targets(s, false); return true;
    case kSwitchingTimeId:
    case kMutingTimeId: smoothing_coefficients(s); return true;
    case kZMuteId:
        if (s.touching)
            s.Z = s.Zt = limited(s.zMute);
        return true;
    case kPlectrumStiffnessOffsetId:
    case kPlectrumStiffnessId: effective_stiffness(s); return true;
    case kPlectrumSoftHardOffsetId:
    case kPlectrumSoftHardId:
        effective_soft_hard(s);
        plectrumLowpass(s);
        return true;
    case kPlectrumPositionOffsetId:
    case kPlectrumPositionId:
        effective_position(s);
        s.positionFlag = 1;
        return true;
    case kNutFrequencyOffsetId:
    case kNutFrequencyId:
        effective_nut_frequency(s);
        nutLowpass(s);
        return true;
    case kHamAmplitudeOffsetId:
    case kHamAmplitudeId: effective_ham_amplitude(s); return true;
    case kHamFrequencyId: hammer_lowpass(s); return true;
    case kPmFrequencyOffsetId:
    case kPmFrequencyId: effective_pm_frequency(s); return true;
    case kApplyAllOffsetsId:
        for (int message = kApplyVelocityModOffsetId; message <= kApplyPmFrequencyOffsetId; ++message)
            apply_offset_message(record, s, message);
        return true;
    case kApplyVelocityModOffsetId:
    case kApplyPlectrumOffsetsId:
    case kApplyStringOffsetsId:
    case kApplyHamAmplitudeOffsetId:
    case kApplyNutFrequencyOffsetId:
    case kApplyPmFrequencyOffsetId: apply_offset_message(record, s, id); return true;
    case kSemitoneOffsetId: resetString(s); return true;
    default: return false;
    }
}

} // namespace guitar

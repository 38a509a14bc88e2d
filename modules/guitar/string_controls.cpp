/*
 * Registers and serves a guitar string's controls. string_parameters builds each control from a
 * table of ranges and defaults, some taken from the edition, then registers them with the module
 * record. The effective_* functions combine each base control with its offset into an e* field in
 * StringControls. apply_offset_message later folds those e* values back into the base controls and
 * zeroes the offsets. string_text_lines builds one shared list of text lines that both
 * write_string_text and read_string_text use for saving and loading.
 */
#include "modules/guitar/string_controls.h"

#include "engine/dsp/constants.h"
#include "engine/module.h"
#include "engine/parameter_table.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "platform/text.h"

#include <cstring>

namespace guitar {

// Every row is initialised, even the speed and palm modulation rows. The later filter only decides
// which rows the record exposes, so skipped controls still exist with their defaults.
void string_parameters(module_record* record, StringControls& c, const StringEdition& e, float semitones,
                       std::span<Parameter* const> lead, std::span<Parameter* const> tail)
{
    using namespace guitar_string;
    const float reach = e.offsetReach;
    const float wide = e.wideOffsetReach;
    // Offset rows come first and are symmetric around 0. Ham amplitude and plectrum soft/hard use
    // the wider reach, and position is fixed at ±127. The base rows that follow take their limits
    // from the edition where it provides them.
    const std::initializer_list<ParameterSetup> rows = {
        {c.gammaOffset, kGammaOffsetId, -reach, reach, 0.0f, "Gamma_offset", UnitNumber},
        {c.inharmonicityOffset, kInharmonicityOffsetId, -reach, reach, 0.0f, "inharmonicity_offset", UnitNumber},
        {c.couplingOffset, kModeCouplingOffsetId, -reach, reach, 0.0f, "mode_coupling_offset", UnitNumber},
        {c.hamAmplitudeOffset, kHamAmplitudeOffsetId, -wide, wide, 0.0f, "ham_amplitude_offset", UnitNumber},
        {c.nutFrequencyOffset, kNutFrequencyOffsetId, -reach, reach, 0.0f, "nut_frequency_offset", UnitNumber},
        {c.pmFrequencyOffset, kPmFrequencyOffsetId, -reach, reach, 0.0f, "pm_frequency_offset", UnitNumber},
        {c.stiffnessOffset, kPlectrumStiffnessOffsetId, -reach, reach, 0.0f, "plectrum_stiffness_offset", UnitNumber},
        {c.velocityModOffset, kVelocityModOffsetId, -reach, reach, 0.0f, "velocity_mod_offset", UnitNumber},
        {c.softHardOffset, kPlectrumSoftHardOffsetId, -wide, wide, 0.0f, "plectrum_soft_hard_offset", UnitNumber},
        {c.positionOffset, kPlectrumPositionOffsetId, -127.0f, 127.0f, 0.0f, "plectrum_position_offset", UnitNumber},
        {c.delta0S1, kDelta0S1Id, 0.05f, 32.0f, 0.05f, "delta0_s1", UnitNumber},
        {c.gammaS1, kGammaS1Id, e.gamma.minimum, e.gamma.maximum, e.gamma.initial, "Gamma_s1", UnitNumber},
        {c.inharmonicityS1, kInharmonicityS1Id, e.inharmonicity.minimum, e.inharmonicity.maximum,
         e.inharmonicity.initial, "inharmonicity_s1", UnitNumber},
        {c.delta0S2, kDelta0S2Id, 0.05f, 32.0f, 0.05f, "delta0_s2", UnitNumber},
        {c.gammaS2, kGammaS2Id, e.gamma.minimum, e.gamma.maximum, e.gamma.initial, "Gamma_s2", UnitNumber},
        {c.inharmonicityS2, kInharmonicityS2Id, e.inharmonicity.minimum, e.inharmonicity.maximum,
         e.inharmonicity.initial, "inharmonicity_s2", UnitNumber},
        {c.balance, kBalanceS1S2Id, 0.0f, 1.0f, 0.0f, "balance_s1_s2", UnitNumber},
        {c.switchingTime, kSwitchingTimeId, 0.005f, 0.04f, 0.01f, "switching_time", UnitNumber},
        {c.mutingTime, kMutingTimeId, 0.02f, 0.6f, 0.1f, "muting_time", UnitNumber},
        {c.zMute, kZMuteId, 0.01f, 100.0f, 1.0f, "Z_mute", UnitNumber},
        {c.protrusion, kPlectrumProtrusionId, e.protrusion.minimum, e.protrusion.maximum, e.protrusion.initial,
         "plectrum_protrusion", UnitNumber},
        {c.stiffness, kPlectrumStiffnessId, 0.5f, 500.0f, 1.0f, "plectrum_stiffness", UnitNumber},
        {c.stiffnessMod, kPlectrumStiffnessModId, 0.0f, 6.0f, 0.0f, "plectrum_stiffness_mod", UnitNumber},
        {c.speed, kPlectrumSpeedId, e.speed.minimum, e.speed.maximum, e.speed.initial, "plectrum_speed", UnitNumber},
        {c.speedMod, kPlectrumSpeedModId, -6.0f, 6.0f, 0.0f, "plectrum_speed_mod", UnitNumber},
        {c.damping, kPlectrumDampingId, e.damping.minimum, e.damping.maximum, e.damping.initial, "plectrum_damping",
         UnitNumber},
        {c.dampingMod, kPlectrumDampingModId, e.dampingMod.minimum, e.dampingMod.maximum, e.dampingMod.initial,
         "plectrum_damping_mod", UnitNumber},
        {c.plectrumType, kPlectrumTypeId, 0.0f, 3.0f, 0.0f, "plectrum_type", UnitMidiValue},
        {c.position, kPlectrumPositionId, 0.05f, 0.3f, e.position, "plectrum_position", UnitNumber},
        {c.softHard, kPlectrumSoftHardId, 100.0f, 18000.0f, 5000.0f, "plectrum_soft_hard", UnitNumber},
        {c.coupling, kModeCouplingId, 0.01f, 7.0f, 1.0f, "mode_coupling", UnitNumber},
        {c.nutAmplitude, kNutAmplitudeId, 0.5f, 0.98f, 0.9f, "nut_amplitude", UnitNumber},
        {c.nutFrequency, kNutFrequencyId, 0.1f, 200.0f, 1.0f, "nut_frequency", UnitNumber},
        {c.hamAmplitude, kHamAmplitudeId, 0.1f, 80.0f, 2.5f, "ham_amplitude", UnitNumber},
        {c.hamFrequency, kHamFrequencyId, 50.0f, 2000.0f, 200.0f, "ham_frequency", UnitNumber},
        {c.hamAmplitudeMod, kHamAmplitudeModId, 0.0f, 8.0f, 4.3f, "ham_amplitude_mod", UnitNumber},
        {c.pmAmplitude, kPmAmplitudeId, 0.8f, 0.999f, 0.97f, "pm_amplitude", UnitNumber},
        {c.pmFrequency, kPmFrequencyId, 3.0f, 40.0f, 16.0f, "pm_frequency", UnitNumber},
        {c.pmFrequencyMod, kPmFrequencyModId, -1.0f, 1.0f, 0.0f, "pm_frequency_mod", UnitNumber},
    };
    parameters_init(rows);
    init_direct(c.semitoneOffset, kSemitoneOffsetId, "semitone_offset", semitones);
    // This must be set before balance_targets and the effective_* calls, because
    // effective_velocity_mods and apply_offset_message read it to decide whether speedMod takes
    // part.
    c.hasSpeedMod = e.speedModulation;
    // Jumping rather than gliding makes the gains match the initial balance from the first sample.
    balance_targets(c, true);

    // Registration order is lead, then the table rows in table order, then tail, then the semitone
    // offset last. The semitone offset is added with kParameterNotRead.
    for (Parameter* p : lead)
        module_add_parameter(record, p, 0);
    // A row is skipped only when it is speedMod and the edition lacks speed modulation, or it is
    // pmFrequencyMod and the edition lacks palm modulation.
    for (const ParameterSetup& row : rows)
        if ((row.object != &c.speedMod || e.speedModulation) && (row.object != &c.pmFrequencyMod || e.palmModulation))
            module_add_parameter(record, row.object, 0);
    for (Parameter* p : tail)
        module_add_parameter(record, p, 0);
    module_add_parameter(record, &c.semitoneOffset, kParameterNotRead);
}

float string_semitones(const StringControls& c)
{
    // The stored semitone offset is passed with the bounds -200 to 200.
    return limit_or_low(c.semitoneOffset.value, -200.0f, 200.0f);
}

int string_plectrum_type(const StringControls& c)
{
    // The raw stored integer is clamped to the four plectrum types 0..3. For example, 5 gives 3
    // and -2 gives 0.
    const std::int32_t t = c.plectrumType.store.value;
    return t < 0 ? 0 : t > 3 ? 3 : t;
}

// Both strings share one gamma offset, so s1 and s2 move together while keeping their own base
// values.
void effective_gamma(StringControls& c)
{
    c.eGammaS1 = offset_parameter_value(c.gammaS1, c.gammaOffset.value());
    c.eGammaS2 = offset_parameter_value(c.gammaS2, c.gammaOffset.value());
}
void effective_inharmonicity(StringControls& c)
{
    c.eInharmS1 = offset_parameter_value(c.inharmonicityS1, c.inharmonicityOffset.value());
    c.eInharmS2 = offset_parameter_value(c.inharmonicityS2, c.inharmonicityOffset.value());
}
void effective_coupling(StringControls& c)
{
    c.eCoupling = offset_parameter_value(c.coupling, c.couplingOffset.value());
    // The factor is about pi/180, so eCoupling is treated as degrees. For example, eCoupling = 1
    // gives cosC ≈ 0.99985 and sinC ≈ 0.01745.
    c.cosC = std::cos(0.01745328f * c.eCoupling);
    c.sinC = std::sin(0.01745328f * c.eCoupling);
}
void effective_velocity_mods(StringControls& c)
{
    // One offset shifts all four velocity modulation depths at once.
    const float o = c.velocityModOffset.value();
    c.eStiffnessMod = offset_parameter_value(c.stiffnessMod, o);
    c.eDampingMod = offset_parameter_value(c.dampingMod, o);
    // Without speed modulation, eSpeedMod is left untouched and keeps whatever it held before.
    if (c.hasSpeedMod)
        c.eSpeedMod = offset_parameter_value(c.speedMod, o);
    c.eHamAmplitudeMod = offset_parameter_value(c.hamAmplitudeMod, o);
}
void effective_ham_amplitude(StringControls& c)
{
    c.eHamAmplitude = offset_parameter_value(c.hamAmplitude, c.hamAmplitudeOffset.value());
}
void effective_nut_frequency(StringControls& c)
{
    c.eNutFrequency = offset_parameter_value(c.nutFrequency, c.nutFrequencyOffset.value());
}
void effective_pm_frequency(StringControls& c)
{
    c.ePmFrequency = offset_parameter_value(c.pmFrequency, c.pmFrequencyOffset.value());
}
void effective_stiffness(StringControls& c)
{
    c.eStiffness = offset_parameter_value(c.stiffness, c.stiffnessOffset.value());
}
void effective_soft_hard(StringControls& c)
{
    c.eSoftHard = offset_parameter_value(c.softHard, c.softHardOffset.value());
}
void effective_position(StringControls& c)
{
    c.ePosition = offset_parameter_value(c.position, c.positionOffset.value());
}
// Recomputes every effective value. This is needed after bulk changes such as loading text,
// because each effective_* function covers only its own offset.
void effective_all(StringControls& c)
{
    effective_gamma(c);
    effective_inharmonicity(c);
    effective_coupling(c);
    effective_velocity_mods(c);
    effective_ham_amplitude(c);
    effective_nut_frequency(c);
    effective_pm_frequency(c);
    effective_stiffness(c);
    effective_soft_hard(c);
    effective_position(c);
}

// This is an equal-power crossfade scaled by sqrt(2), so t1² + t2² = 2. For example, b = 0 gives
// t1 ≈ 1.414 and t2 = 0, and b = 0.5 gives t1 = t2 = 1.
void balance_targets(StringControls& c, bool jump)
{
    const float b = limited(c.balance);
    const float t1 = 1.4142135f * std::cos(dsp::kHalfPiF * b);
    const float t2 = 1.4142135f * std::sin(dsp::kHalfPiF * b);
    // The ramp length is reset to 500 on every call, before either jumpTo or setTarget runs.
    c.g1.length = c.g2.length = 500;
    if (jump) {
        c.g1.jumpTo(t1);
        c.g2.jumpTo(t2);
    } else {
        c.g1.setTarget(t1);
        c.g2.setTarget(t2);
    }
}

namespace {

// Writes an effective value into its base control. Callers then zero the matching offset, so the
// base alone carries the value the offset had produced.
template <typename Base>
void fold(Base& base, float effective)
{
    base.setValue(effective);
}

} // namespace

// Each case folds the current effective values into their base controls, zeroes the offset, and
// reports the changed ids. The e* fields must already be current, which is the effective_*
// functions' job. Unknown ids do nothing.
void apply_offset_message(module_record* record, StringControls& c, int id)
{
    using namespace guitar_string;
    switch (id) {
    case kApplyVelocityModOffsetId:
        fold(c.stiffnessMod, c.eStiffnessMod);
        fold(c.dampingMod, c.eDampingMod);
        // speedMod is folded and reported only when it exists. That is why there are two report
        // lists, one of which omits kPlectrumSpeedModId.
        if (c.hasSpeedMod)
            fold(c.speedMod, c.eSpeedMod);
        fold(c.hamAmplitudeMod, c.eHamAmplitudeMod);
        c.velocityModOffset.setValue(0.0f);
        if (c.hasSpeedMod)
            module_report_parameters(record, {kPlectrumStiffnessModId, kPlectrumDampingModId, kPlectrumSpeedModId,
                                              kHamAmplitudeModId, kVelocityModOffsetId});
        else
            module_report_parameters(record, {kPlectrumStiffnessModId, kPlectrumDampingModId, kHamAmplitudeModId,
                                              kVelocityModOffsetId});
        break;
    case kApplyPlectrumOffsetsId:
        fold(c.stiffness, c.eStiffness);
        c.stiffnessOffset.setValue(0.0f);
        module_report_parameters(record, {kPlectrumStiffnessId, kPlectrumStiffnessOffsetId});
        fold(c.softHard, c.eSoftHard);
        c.softHardOffset.setValue(0.0f);
        module_report_parameters(record, {kPlectrumSoftHardId, kPlectrumSoftHardOffsetId});
        fold(c.position, c.ePosition);
        c.positionOffset.setValue(0.0f);
        module_report_parameters(record, {kPlectrumPositionId, kPlectrumPositionOffsetId});
        break;
    case kApplyStringOffsetsId:
        fold(c.gammaS1, c.eGammaS1);
        fold(c.gammaS2, c.eGammaS2);
        c.gammaOffset.setValue(0.0f);
        module_report_parameters(record, {kGammaS1Id, kGammaS2Id, kGammaOffsetId});
        fold(c.inharmonicityS1, c.eInharmS1);
        fold(c.inharmonicityS2, c.eInharmS2);
        c.inharmonicityOffset.setValue(0.0f);
        module_report_parameters(record, {kInharmonicityS1Id, kInharmonicityS2Id, kInharmonicityOffsetId});
        fold(c.coupling, c.eCoupling);
        c.couplingOffset.setValue(0.0f);
        module_report_parameters(record, {kModeCouplingId, kModeCouplingOffsetId});
        break;
    case kApplyHamAmplitudeOffsetId:
        fold(c.hamAmplitude, c.eHamAmplitude);
        c.hamAmplitudeOffset.setValue(0.0f);
        module_report_parameters(record, {kHamAmplitudeId, kHamAmplitudeOffsetId});
        break;
    case kApplyNutFrequencyOffsetId:
        fold(c.nutFrequency, c.eNutFrequency);
        c.nutFrequencyOffset.setValue(0.0f);
        module_report_parameters(record, {kNutFrequencyId, kNutFrequencyOffsetId});
        break;
    case kApplyPmFrequencyOffsetId:
        fold(c.pmFrequency, c.ePmFrequency);
        c.pmFrequencyOffset.setValue(0.0f);
        module_report_parameters(record, {kPmFrequencyId, kPmFrequencyOffsetId});
        break;
    default: break;
    }
}

Parameter* settable_parameter(module_record* record, int id)
{
    // Walks the record's parameter list and returns the first entry with the matching id that is
    // not flagged kParameterIgnoresEvents. It returns null when the record has no list or nothing
    // matches.
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        if (node->parameter && node->parameter->getId() == id && !(node->flags & kParameterIgnoresEvents))
            return node->parameter;
    return nullptr;
}

bool string_midi_value(Parameter& p, int id, std::int32_t v, bool inverted)
{
    using namespace guitar_string;
    // For the two frequency controls, an unchanged MIDI value returns false without setting
    // anything, so callers can skip redundant work.
    if (id == kNutFrequencyId || id == kPmFrequencyId) {
        if (v == p.getMidiValue())
            return false;
        p.setMidiValue(v);
    } else if (id == kPlectrumTypeId) {
        // The incoming value is shifted up by one and capped at 127. For example, 0 gives 1, 126
        // gives 127 and 200 gives 127.
        p.setMidiValue(v < 126 ? v + 1 : 127);
    } else {
        // When inverted, v is first clamped to ±1000 and then subtracted from 127. For example, 27
        // gives 100 and 2000 gives -873. Without inversion, v is passed through as is.
        p.setMidiValue(inverted ? 127 - (v < -1000 ? -1000 : v > 1000 ? 1000 : v) : v);
    }
    return true;
}

bool string_plain_value(module_record* record, int id, float value)
{
    using namespace guitar_string;
    Parameter* p = settable_parameter(record, id);
    // The sentinel stands in when the parameter is missing. The result is then decided by the null
    // check and not by this value.
    const float before = p ? p->getValue() : -1e17f;
    if (p)
        p->setValue(value);
    // The comparison happens after setValue, so it sees whatever setValue stored. It returns false
    // only for the nut or PM frequency control when that stored value equals the old one. A
    // missing parameter returns true with nothing set.
    return !((id == kNutFrequencyId || id == kPmFrequencyId) && p && p->getValue() == before);
}

// Fills out with 52 + bodyCount lines, or 54 + bodyCount when hasSpeedMod is set, so out must hold
// at least that many. Plain lines point at a Parameter and real lines point at an effective float.
// The order here defines the saved text layout and differs from registration order.
std::size_t string_text_lines(StringControls& c, Parameter* const* body, std::size_t bodyCount, Parameter* last,
                              TextLine* out)
{
    std::size_t n = 0;
    // The default width of 28 pads every label to the same column. n counts the lines written and
    // is the return value.
    const auto plain = [&](const char* name, Parameter* p, int width = 28) { out[n++] = {name, p, nullptr, width}; };
    const auto real = [&](const char* name, const float* e, int width = 28) { out[n++] = {name, nullptr, e, width}; };
    plain("Gamma_offset", &c.gammaOffset);
    plain("inharmonicity_offset", &c.inharmonicityOffset);
    plain("mode_coupling_offset", &c.couplingOffset);
    plain("ham_amplitude_offset", &c.hamAmplitudeOffset);
    plain("nut_frequency_offset", &c.nutFrequencyOffset);
    plain("pm_frequency_offset", &c.pmFrequencyOffset);
    plain("plectrum_stiffness_offset", &c.stiffnessOffset);
    plain("plectrum_soft_hard_offset", &c.softHardOffset);
    plain("plectrum_position_offset", &c.positionOffset);
    plain("velocity_mod_offset", &c.velocityModOffset);
    // The caller's body parameters go between the offsets and the delta0_s1 line, labelled with
    // their own names.
    for (std::size_t k = 0; k < bodyCount; ++k)
        plain(body[k]->getName(), body[k]);
    plain("delta0_s1", &c.delta0S1);
    plain("Gamma_s1", &c.gammaS1);
    real("Gamma_s1_real", &c.eGammaS1);
    plain("inharmonicity_s1", &c.inharmonicityS1);
    real("inharmonicity_s1_real", &c.eInharmS1);
    plain("delta0_s2", &c.delta0S2);
    plain("Gamma_s2", &c.gammaS2);
    real("Gamma_s2_real", &c.eGammaS2);
    plain("inharmonicity_s2", &c.inharmonicityS2);
    real("inharmonicity_s2_real", &c.eInharmS2);
    plain("balance_s1_s2", &c.balance);
    plain("switching_time", &c.switchingTime);
    plain("muting_time", &c.mutingTime);
    plain("Z_mute", &c.zMute);
    plain("plectrum_protrusion", &c.protrusion);
    plain("plectrum_stiffness", &c.stiffness);
    real("plectrum_stiffness_real", &c.eStiffness);
    plain("plectrum_speed", &c.speed);
    plain("plectrum_damping", &c.damping);
    plain("plectrum_type", &c.plectrumType);
    plain("plectrum_position", &c.position);
    real("plectrum_position_real", &c.ePosition);
    plain("plectrum_soft_hard", &c.softHard);
    real("plectrum_soft_hard_real", &c.eSoftHard);
    plain("mode_coupling", &c.coupling);
    real("mode_coupling_real", &c.eCoupling);
    plain("nut_amplitude", &c.nutAmplitude);
    plain("nut_frequency", &c.nutFrequency);
    real("nut_frequency_real", &c.eNutFrequency);
    plain("plectrum_stiffness_mod", &c.stiffnessMod);
    real("plectrum_stiffness_mod_real", &c.eStiffnessMod);
    plain("plectrum_damping_mod", &c.dampingMod);
    real("plectrum_damping_mod_real", &c.eDampingMod);
    if (c.hasSpeedMod) {
        // Two older names keep the narrower fields they have always been written with.
        plain("plectrum_speed_mod", &c.speedMod, 26);
        real("plectrum_speed_mod_real", &c.eSpeedMod, 26);
    }
    plain("ham_amplitude", &c.hamAmplitude);
    real("ham_amplitude_real", &c.eHamAmplitude);
    plain("ham_frequency", &c.hamFrequency);
    plain("ham_amplitude_mod", &c.hamAmplitudeMod);
    real("ham_amplitude_mod_real", &c.eHamAmplitudeMod);
    plain("pm_amplitude", &c.pmAmplitude);
    plain("pm_frequency", &c.pmFrequency);
    real("pm_frequency_real", &c.ePmFrequency);
    // The closing parameter uses width 27 only when it is pmFrequencyMod.
    plain(last->getName(), last, last == &c.pmFrequencyMod ? 27 : 28);
    return n;
}

void write_string_text(std::ostream& output, const char* indent, std::span<const TextLine> lines)
{
    for (const TextLine& line : lines) {
        char label[64];
        // The label starts with a space and is left-justified to the line's width. For example,
        // "Z_mute" at width 28 becomes a 29-character label.
        platform::formatC(label, sizeof label, " %-*s", line.width, line.name);
        // Real lines have no parameter, so the effective value they point at is written instead.
        module_write_parameter_line(output, indent, label, line.parameter ? line.parameter->getValue() : *line.effective);
    }
}

void read_string_text(std::istream& input, StringControls& c, std::span<const TextLine> lines)
{
    ParameterWord name;
    ParameterWord text;
    // Reads name/value pairs until read_parameter_pair fails. Names that match no plain line are
    // ignored.
    while (read_parameter_pair(input, name, text)) {
        const float value = static_cast<float>(platform::parseDouble(text.text));
        // "plectrum_frequency" is accepted as another name for the soft/hard control.
        if (std::strcmp(name.text, "plectrum_frequency") == 0) {
            c.softHard.setValue(value);
            continue;
        }
        // Only plain lines are loaded. Real lines have a null parameter, so effective values are
        // never read back and must be recomputed from the loaded bases and offsets.
        for (const TextLine& line : lines)
            if (line.parameter && std::strcmp(name.text, line.name) == 0)
                line.parameter->setValue(value);
    }
    // Jumping applies the loaded balance immediately instead of gliding from the old gains.
    balance_targets(c, true);
}

} // namespace guitar

// What every guitar and string module type must do, as one table over the types: creation by its
// type id in a graph, blocks of any length up to 1024 giving the same signal, parameter text that
// survives a round trip under a comma locale, parameter sweeps and values that are not numbers
// leaving the output finite, and init lines that cannot be used refused with a message.

#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"
#include "string_signals.h"

#include "lua/lua_synth_interface.h"
#include "engine/modulatable_parameter.h"
#include "engine/module_tree.h"
#include "modules/guitar/electric_guitar_string.h"
#include "modules/guitar/guitar_pickup.h"
#include "modules/guitar/guitar_soundboard.h"
#include "modules/guitar/guitar_string.h"
#include "modules/guitar/string_machine.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

enum class Kind { String, Pickup, Soundboard, Machine };

struct FamilyType {
    const char* id;
    Creator create;
    const char* fields;    // the type's own init fields between the block size and the name
    const char* typeName;  // the record's type name
    int inputs;
    int outputs;
    Kind kind;
    std::vector<int> parameters;  // ids the sweep drives
    std::vector<const char*> badLines;
};

// A failing case names its type.
void PrintTo(const FamilyType& type, std::ostream* out)
{
    *out << type.id;
}

// The ids the sweep drives on the acoustic strings and on the electric string.
std::vector<int> stringIds()
{
    using namespace guitar_string;
    return {kGammaOffsetId, kInharmonicityOffsetId, kModeCouplingOffsetId, kVelocityModOffsetId, kDelta0S1Id,
            kGammaS1Id, kInharmonicityS1Id, kDelta0S2Id, kGammaS2Id, kInharmonicityS2Id, kBalanceS1S2Id,
            kDryWetBalanceId, kSwitchingTimeId, kMutingTimeId, kZMuteId, kPlectrumStiffnessOffsetId,
            kPlectrumSoftHardOffsetId, kPlectrumPositionOffsetId, kPlectrumTypeId, kPlectrumProtrusionId,
            kPlectrumStiffnessId, kPlectrumSpeedId, kPlectrumDampingId, kPlectrumDampingModId, kPlectrumStiffnessModId,
            kPlectrumPositionId, kPlectrumSoftHardId, kModeCouplingId, kNutFrequencyOffsetId, kNutAmplitudeId,
            kNutFrequencyId, kHamAmplitudeOffsetId, kHamAmplitudeId, kHamFrequencyId, kHamAmplitudeModId,
            kPmFrequencyOffsetId, kPmAmplitudeId, kPmFrequencyId, kPmFrequencyModId, kApplyAllOffsetsId,
            kBodyAttenuationDbId, kBodyQId, kBodySizeId, kBodyOnId, kVariableInharmonicityOnId, kBodyFilterAmp1Id,
            kBodyFilterAmp2Id, kBodyFilterQ1Id, kBodyFilterQ2Id, kSemitoneOffsetId};
}

std::vector<int> electricIds()
{
    using namespace guitar_string;
    return {kGammaOffsetId, kInharmonicityOffsetId, kModeCouplingOffsetId, kVelocityModOffsetId, kDelta0S1Id,
            kGammaS1Id, kInharmonicityS1Id, kDelta0S2Id, kGammaS2Id, kInharmonicityS2Id, kBalanceS1S2Id,
            kSwitchingTimeId, kMutingTimeId, kZMuteId, kPlectrumStiffnessOffsetId, kPlectrumSoftHardOffsetId,
            kPlectrumPositionOffsetId, kPlectrumTypeId, kPlectrumProtrusionId, kPlectrumStiffnessId, kPlectrumSpeedId,
            kPlectrumDampingId, kPlectrumDampingModId, kPlectrumStiffnessModId, kPlectrumPositionId,
            kPlectrumSoftHardId, kPlectrumSpeedModId, kModeCouplingId, kNutFrequencyOffsetId, kNutAmplitudeId,
            kNutFrequencyId, kHamAmplitudeOffsetId, kHamAmplitudeId, kHamFrequencyId, kHamAmplitudeModId,
            kPmFrequencyOffsetId, kPmAmplitudeId, kPmFrequencyId, kPmFrequencyModId, kApplyAllOffsetsId,
            kSemitoneOffsetId};
}

std::vector<int> pickupIds()
{
    using namespace guitar_pickup;
    return {kOnOffId, kPickupTypeId, kSwitchId, kFrequency1Id, kQ1Id, kPosition1Id, kVolume1Id, kFrequency2Id, kQ2Id,
            kPosition2Id, kTrim2Id, kSemitoneOffsetId};
}

std::vector<int> soundboardIds()
{
    using namespace guitar_soundboard;
    return {kSoundboardSizeId, kBodyDecayId, kPlateToneId, kPlateDecayId, kDecayOffsetId, kApplyDecayOffsetId,
            kBodyAmp1Id, kBodyAmp2Id};
}

std::vector<int> machineIds()
{
    using namespace string_machine;
    return {kStringDecayUpId, kStringDecayFactorId, kStringDecayKbdId, kStringDecayKbdInvId, kStringCutoffId,
            kStringCutoffKbdId, kStringCutoffKbdInvId, kInharmonicityId, kExcitatorTypeId, kExcitatorOnId,
            kExcitatorFirstPropertyId, kExcitatorSecondPropertyId, kExcitatorThirdPropertyId, kHammerMassId,
            kHammerStiffnessId, kHammerVelocityId, kHammerUnusedId, kHammerDampingId, kDamperMassId, kDamperMassKbdId,
            kDamperMassKbdInvId, kDamperStiffnessId, kDamperStiffnessKbdId, kDamperStiffnessKbdInvId,
            kDamperVelocityId, kDamperVelocityKbdId, kDamperVelocityKbdInvId, kDamperDampingId, kDamperUnusedId,
            kDamperOnId, kDamperGatedId, kPlectrumVelocityId, kPlectrumProtrusionId, kPlectrumStiffnessId,
            kPlectrumDampingId, kBowForceId, kBowVelocityId, kBowVcId, kTerminationOnId, kFingerMassId,
            kFingerMassKbdId, kFingerMassKbdInvId, kFingerMassVelId, kFingerMassVelInvId, kFingerStiffnessId,
            kFingerOffsetId, kAnvilStiffnessId, kAnvilOffsetId, kExcitatorPositionId, kExcitatorPositionAbsId,
            kExcitatorPositionKbdId, kExcitatorPositionKbdInvId, kExcitatorPositionVelId, kExcitatorPositionVelInvId,
            kDamperPositionId, kDamperPositionAbsId, kDamperPositionKbdId, kDamperPositionKbdInvId,
            kDamperPositionVelId, kDamperPositionVelInvId, kPickupPositionId, kPickupOnId, kFxKbdId, kFxVelId,
            kSxKbdId, kSxVelId, kVxKbdId, kVxVelId, kStringDecayUpId + kAutoModulatorIdOffset};
}

const std::vector<const char*> kStringBadLines = {"", "s", "0 1024 0 s", "-44100 1024 0 s", "nan 1024 0 s",
                                                  "inf 1024 0 s"};

const std::vector<FamilyType>& familyTypes()
{
    static const std::vector<FamilyType> types = {
        {"guitar_string", create_guitar_string, "-5", "guitar_string", 8, 4, Kind::String, stringIds(),
         kStringBadLines},
        {"guitar_string_qx1", create_guitar_string_qx1, "-5", "guitar_string", 7, 2, Kind::String, stringIds(),
         kStringBadLines},
        {"electric_guitar_string", create_electric_guitar_string, "-5", "electric_guitar_string", 8, 2, Kind::String,
         electricIds(), kStringBadLines},
        {"string_machine", create_string_machine, "", "string_machine", 4, 3, Kind::Machine, machineIds(),
         {"", "m", "0 1024 m", "nan 1024 m"}},
        {"guitar_pickup", create_guitar_pickup, "-5", "guitar_pickup", 3, 1, Kind::Pickup,
         pickupIds(),
         {"", "p", "0 1024 0 p", "44100 1024 nan p"}},
        {"guitar_soundboard", create_guitar_soundboard, "", "guitar_soundboard", 8, 1, Kind::Soundboard,
         soundboardIds(),
         {"", "b", "0 1024 b", "-1 1024 b"}},
        {"guitar_soundboard_qx1", create_guitar_soundboard_qx1, "", "guitar_soundboard", 8, 1, Kind::Soundboard,
         soundboardIds(),
         {"", "b", "0 1024 b"}},
    };
    return types;
}

std::string initLine(const FamilyType& type)
{
    return std::string("44100 1024 ") + type.fields + (*type.fields ? " " : "") + "m";
}

// Strings: plucks every 3000 samples over changing frets, a palm mute now and then, a bend and a
// hammer-on. Pickup and soundboard: two detuned tones and a click train.
float feed(const FamilyType& type, long n, int input)
{
    const double t = static_cast<double>(n) / 44100.0;
    if (type.kind == Kind::String) {
        switch (input) {
        case 1: return (n / 7000) % 3 == 2 ? 0.0f : 1.0f;
        case 2: return (n / 5000) % 4 == 3 ? 0.0f : 1.0f;
        case 3: return n % 3000 < 1500 ? 1.0f : 0.0f;
        case 4: return n % 4500 > 4000 ? 1.0f : 0.0f;
        case 5: return -5.0f / 12.0f + static_cast<float>((n / 3000) % 5) / 12.0f;
        case 6: return (n / 9000) % 2 == 1 ? static_cast<float>(0.05 * std::sin(9.0 * t)) : 0.0f;
        case 7: return 0.3f + 0.1f * static_cast<float>((n / 3000) % 5);
        default: return 0.3f;  // the palm cut-off modulation is read once a block
        }
    }
    if (type.kind == Kind::Machine) {
        switch (input) {
        case 1: return n % 4000 < 2500 ? 1.0f : 0.0f;
        case 2: return 0.2f + 0.1f * static_cast<float>((n / 4000) % 5);
        default: return static_cast<float>((n / 4000) % 4) / 12.0f + static_cast<float>(0.01 * std::sin(3.0 * t));
        }
    }
    switch (input) {
    case 1: return static_cast<float>(0.3 * std::sin(2.0 * 3.14159 * 196.0 * t)) + (n % 2205 == 0 ? 0.8f : 0.0f);
    case 2: return static_cast<float>(0.2 * std::sin(2.0 * 3.14159 * 197.5 * t));
    default: return input == 3 ? 0.1f : 0.01f * static_cast<float>(input);
    }
}

std::vector<float> renderAlone(const FamilyType& type, int block, long total)
{
    return module_checks::render_in_blocks(type.create(initLine(type).c_str()), block, total,
                                           [&](long n, int k) { return feed(type, n, k); });
}

class GuitarFamily : public graph_script_test::GraphScript, public ::testing::WithParamInterface<FamilyType> {
protected:
    static void SetUpTestSuite() { graph_script_test::sharedRepositoryWithFactories(); }
};

TEST_P(GuitarFamily, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const FamilyType& type = GetParam();
    expectAddedByTypeIdAndRunning(type.id, type.fields, type.typeName, type.inputs, type.outputs);
    for (float x : left)
        ASSERT_TRUE(std::isfinite(x));
    // Without fields the catalogue's or the line's defaults make a module too.
    build(std::string("g.add('plain', '") + type.id + "')");
    EXPECT_EQ(buildError(), "nil");
    EXPECT_NE(module("plain"), nullptr);
}

TEST_P(GuitarFamily, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const FamilyType& type = GetParam();
    const long total = 20000;
    const std::vector<float> reference = renderAlone(type, 1024, total);
    double loudest = 0.0;
    for (float x : reference)
        loudest = std::fmax(loudest, std::fabs(x));
    EXPECT_GT(loudest, 1e-3) << "no sound";
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, total); });
}

TEST_P(GuitarFamily, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const FamilyType& type = GetParam();
    module_checks::RoundTripOptions options;
    // The "_real" lines show effective values that the load recomputes from six-digit plain values.
    options.compared = [](const std::string& text) {
        std::string kept;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.find("_real") == std::string::npos)
                kept += line + "\n";
        return kept;
    };
    module_checks::expect_text_round_trip(
        [&] { return std::make_unique<ModuleHarness>(type.create(initLine(type).c_str())); },
        [&](ModuleHarness& first) {
            // The soundboards load their plate tone held to 0.2 (a sweep value below it here).
            for (int id : type.parameters)
                if (id != 110 && id != 50 && id != 90 && id != 30)
                    first.applyMidiFloat(id, type.kind == Kind::Soundboard && id == 4 ? 100.0f : 42.5f);
        },
        options);
}

TEST_P(GuitarFamily, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const FamilyType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    module_checks::SweepOptions options;
    options.inputs = type.inputs;
    options.outputs = type.outputs;
    options.signal = [&](long n, int k) { return feed(type, n, k); };
    options.texts = {"nan", "inf", "-inf", "-5", "0", "1e30"};
    options.runsPerText = 30;
    module_checks::sweep_keeps_outputs_finite(h, type.parameters, options);
}

// Every driven parameter at the bottom, then the top of its panel, the family's excitation for two
// seconds and then silent inputs for two: at the module's own output, finite, below +24 dBFS, no DC
// above 0.1, and falling once the excitation stops.
TEST_P(GuitarFamily, AtItsExtremesTheOutputStaysBelow24dBFSWithoutOffsetAndFallsAfterTheExcitation)
{
    const FamilyType& type = GetParam();
    for (float panel : {0.0f, 127.0f}) {
        const std::string what = "every parameter at " + std::to_string(static_cast<int>(panel));
        ModuleHarness h(type.create(initLine(type).c_str()), 512);
        ASSERT_TRUE(h);
        for (int id : type.parameters)
            h.applyMidiFloat(id, panel);
        module_checks::ExtremesAtTheOutput extremes(type.outputs, 22050);
        const float peak = module_checks::render_extremes(
            h, type.inputs, type.outputs,
            [&](long n, int k) {
                // The pickup passes input 3 through while off: here it carries no offset of its own.
                if (type.kind == Kind::Pickup && k == 3)
                    return 0.1f * std::sin(0.01f * static_cast<float>(n));
                return feed(type, n, k);
            },
            2L * 44100, 2L * 44100, 22050, extremes);
        ASSERT_GE(peak, 0.0f) << what;
        EXPECT_LT(peak, 15.848932f) << what;
        extremes.check(what);
    }
}

TEST_P(GuitarFamily, InitLinesThatCannotBeUsedAreRefusedWithAMessage)
{
    const FamilyType& type = GetParam();
    for (const char* line : type.badLines)
        module_checks::expect_init_lines_refused(type.create, {line}, type.id);
}

// One string, pickup or body per voice: each voice copy is a module of its own.
TEST_P(GuitarFamily, ServesAsAPolyphonicVoice)
{
    const FamilyType& type = GetParam();
    build(std::string("g.setPolyphony(3)\ng.addPoly('m', '") + type.id + "', '" + type.fields + "')");
    ASSERT_EQ(buildError(), "nil");
    EXPECT_EQ(module_count_voices(module("m")), 3);
    ASSERT_NE(module("m_3"), nullptr);
    EXPECT_STREQ(module("m_3")->type_name, type.typeName);
    render(256);
}

INSTANTIATE_TEST_SUITE_P(Types, GuitarFamily, ::testing::ValuesIn(familyTypes()),
                         [](const ::testing::TestParamInfo<FamilyType>& info) { return std::string(info.param.id); });

} // namespace

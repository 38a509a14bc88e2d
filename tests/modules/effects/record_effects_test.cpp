// What every record-based filter and effect type of this family must do, as one table over the
// types: creation by type id through a graph script, blocks of any length up to 1024 giving the
// same signal, parameter text that survives a round trip under a foreign locale, parameter sweeps
// and values that are not numbers leaving the output finite, and init lines that cannot be read
// refused with a message.

#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"

#include "lua/lua_synth_interface.h"
#include "engine/modulatable_parameter.h"
#include "engine/module.h"
#include "modules/effects/choruses.h"
#include "modules/filters/comb.h"
#include "modules/effects/distortion.h"
#include "modules/effects/dynamics.h"
#include "modules/filters/equalisers.h"
#include "modules/effects/flangers.h"
#include "modules/filters/fixed_filters.h"
#include "modules/effects/gliding_delay.h"
#include "modules/effects/guitar_amp.h"
#include "modules/filters/modulated_filters.h"
#include "modules/filters/multimode_filter.h"
#include "modules/effects/phaser.h"
#include "modules/effects/ping_pong_delay.h"
#include "modules/effects/reverberator.h"
#include "modules/effects/shifter.h"
#include "modules/effects/soundboard.h"
#include "modules/effects/sync_chorus.h"
#include "modules/effects/tempo_delay.h"
#include "modules/effects/wah.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

// One row of the table that every test here runs over. Its id also becomes the instance's test
// name, so ids must stay unique and usable as gtest names.
struct EffectType {
    const char* id;          // type id as scripts name it
    // Takes the whole init line and returns the new record. The refusal test expects null for
    // lines it cannot read.
    Creator create;
    // An empty string means the type has no fields of its own. In that case initLine leaves them
    // out, and the refusal test skips its checks for non-numeric words.
    const char* fields;      // the module's own init fields
    // This can differ from id when several ids share one record type. For example, sync_phaser
    // carries "phaser" and auto_wah_minus_20_db carries "auto_wah".
    const char* typeName;    // the type name the record carries
    // These are checked against the record's input_count. The sweep test also fills inputs 1 to
    // this count.
    int inputs;
    // These are checked against output_count. renderAlone's result holds total times this many
    // samples, and the sweep test checks outputs 1 to this count.
    int outputs;
    // Each id is moved to 42.5 before the text round trip, and is also swept and fed non-numbers.
    // An empty list, as for orv_limiter, skips both per-parameter steps.
    std::vector<int> parameters;  // ids of its events
    // Re-derives a value from a six-digit text line, so its text settles after one load instead of
    // reading back unchanged at once.
    bool textSettlesAfterOneLoad = false;
};

// Every id of pm_multimode_filter: on_off, then cutoff to env_cutoff_modulator.
std::vector<int> multimodeFilterIds()
{
    using namespace pm_multimode_filter;
    std::vector<int> ids = {kOnOffId};
    // Takes every integer from kCutoffId through kEnvCutoffModulatorId inclusive, so any id
    // between the two is included.
    for (int id = kCutoffId; id <= kEnvCutoffModulatorId; ++id)
        ids.push_back(id);
    return ids;
}

std::vector<int> pingPongIds()
{
    using namespace sync_ping_pong_delay;
    return {kSteps, kAngle, kCutoff, kDelay, kFeedback, kMix, kSync, kDry, kWet, kPanModulator, kCutoffModulator,
            kFeedbackModulator, kDryModulator, kWetModulator, kOn};
}

// The four parameters and their auto-modulators.
std::vector<int> orvFlangerIds()
{
    using namespace orv_flanger;
    std::vector<int> ids = {kDelayId, kFeedbackId, kDepthId, kMixId};
    // Appends each of the four ids raised by the offset, giving eight entries with the modulators
    // after the parameters.
    for (int id : {kDelayId, kFeedbackId, kDepthId, kMixId})
        ids.push_back(id + kAutoModulatorIdOffset);
    return ids;
}

// The stereo-in types add the auto-modulators of depth, spread and mix.
std::vector<int> stereoChorusIds(bool stereoIn)
{
    using namespace orv_stereo_chorus;
    std::vector<int> ids = {kDelayId, kTwoFourId, kDepthId, kSpreadId, kMixId};
    // Without stereoIn the list keeps its five ids; with it, three modulators follow, giving
    // eight.
    if (stereoIn)
        for (int id : {kDepthId, kSpreadId, kMixId})
            ids.push_back(id + kAutoModulatorIdOffset);
    return ids;
}

std::vector<int> eq3BandIds()
{
    using namespace eq_3band;
    return {kOnOffId, kLowCutoffId, kLowGainId, kPeakCutoffId, kPeakGainId, kPeakQId, kHighCutoffId, kHighGainId,
            kAmplitudeId};
}

// Bands 0, 1, 2 and 5, the main controls, and a type button of bands 0 and 1 and a memory button.
std::vector<int> bigEqIds()
{
    using namespace orv_big_eq;
    std::vector<int> ids;
    // Bands 0 and 1 get all five controls. Band 2 then gets only gain, frequency and Q, and band 5
    // gets all five again.
    for (int band : {0, 1})
        ids.insert(ids.end(), {bandGainId(band), bandFreqId(band), bandQId(band), bandOnId(band), bandTypeId(band)});
    ids.insert(ids.end(), {bandGainId(2), bandFreqId(2), bandQId(2)});
    ids.insert(ids.end(), {bandGainId(5), bandFreqId(5), bandQId(5), bandOnId(5), bandTypeId(5)});
    // The buttons are addressed as offsets from band 0's and band 1's first type button and from
    // the first memory button.
    ids.insert(ids.end(), {kMainGainId, kMainMemId, bandFirstTypeButtonId(0) + 2, bandFirstTypeButtonId(1) + 4,
                           kFirstMemoryButtonId + 3});
    return ids;
}

std::vector<int> orvEqualizerIds()
{
    using namespace orv_equalizer;
    // Twenty-two plain ids, followed by the auto-modulators of lowpass frequency, mid 1 Q and
    // gain.
    return {kLowpassOnId,
            kLowpassFreqId,
            kLowpassQId,
            kLowGainId,
            kLowFreqId,
            kLowQId,
            kHighGainId,
            kHighFreqId,
            kHighQId,
            kMid1GainId,
            kMid1FreqId,
            kMid1QId,
            kMid2GainId,
            kMid2FreqId,
            kMid2QId,
            kHighpassOnId,
            kHighpassFreqId,
            kHighpassQId,
            kRmsOnId,
            kSoftKneeOnId,
            kOnOffId,
            kGainId,
            kLowpassFreqId + kAutoModulatorIdOffset,
            kMid1QId + kAutoModulatorIdOffset,
            kGainId + kAutoModulatorIdOffset};
}

std::vector<int> bowlaneEqualizerIds()
{
    using namespace bowlane_equalizer;
    return {kLowGainId,  kLowFreqId,  kHighGainId, kHighFreqId, kMid1GainId,   kMid1FreqId, kMid1QId,
            kMid2GainId, kMid2FreqId, kMid2QId,    kRmsOnId,    kSoftKneeOnId, kOnOffId,    kBw1CompatId};
}

// Some of the equaliser stage's parameters (orv_equalizer's, raised by the offset), the
// compressor's, the routing switches and the compressor mix's auto-modulator.
std::vector<int> eqCompIds()
{
    using namespace orv_eq_comp;
    return {kEqLowpassOnId,
            orv_equalizer::kLowpassFreqId + kEqIdOffset,
            orv_equalizer::kLowGainId + kEqIdOffset,
            orv_equalizer::kMid1GainId + kEqIdOffset,
            orv_equalizer::kMid1FreqId + kEqIdOffset,
            orv_equalizer::kMid1QId + kEqIdOffset,
            kEqHighpassOnId,
            orv_equalizer::kHighpassFreqId + kEqIdOffset,
            kEqOnOffId,
            kEqGainId,
            kCompSideChainGainId,
            kCompThresholdId,
            kCompRatioId,
            kCompAttackId,
            kCompReleaseId,
            kCompOutputGainId,
            kCompRmsOnId,
            kCompSoftKneeOnId,
            kCompMixId,
            kCompOnOffId,
            kPreId,
            kSideChainId,
            kCompMixId + kAutoModulatorIdOffset};
}

// The modulated filters' five parameters.
std::vector<int> modulatedFilterIds()
{
    using namespace modulated_filter;
    return {kCutoff, kResonance, kDepth1, kDepth2, kInverter};
}

// The phaser's parameters (the frequency reading is none).
std::vector<int> phaserIds()
{
    using namespace phaser;
    return {kOnOff, kFrequency, kFeedback, kModulation, kDepth, kInverter, kSyncIndex, kSpeed, kExternalLfo,
            kVolumeCompensation};
}

std::vector<int> syncChorusIds()
{
    using namespace pm_sync_chorus;
    return {kClockSource, kTempoCoarse, kTempoFine, kSteps, kAltTempo, kDelay, kMix, kSpread, kMode, kDepth, kFeedback,
            kLevelCompensation};
}

std::vector<int> tempoDelayIds()
{
    using namespace tempo_delay;
    return {kDelay, kFeedback, kOn, kSyncOnOff};
}

// The compressor's parameters (its LEDs are none).
std::vector<int> compressorIds()
{
    using namespace compressor;
    return {kInGain, kOutGain, kThreshold, kRatio, kBypass, kAttack, kRelease, kLevelInOut};
}

// The side-chain compressors' parameters; the stereo one adds mix, on_off and the auto-modulators
// of its first six.
std::vector<int> sideChainCompressorIds(bool stereo)
{
    using namespace orv_compressor;
    // Eight ids in the mono list. The stereo list adds two switches and six modulators, giving
    // sixteen.
    std::vector<int> ids = {kSideChainGainId, kThresholdId, kRatioId,  kAttackId,
                            kReleaseId,       kOutputGainId, kRmsOnId, kSoftKneeOnId};
    if (stereo) {
        ids.insert(ids.end(), {kMixId, kOnOffId});
        for (int id : {kSideChainGainId, kThresholdId, kRatioId, kAttackId, kReleaseId, kOutputGainId})
            ids.push_back(id + kAutoModulatorIdOffset);
    }
    return ids;
}

std::vector<int> flangerIds()
{
    using namespace flanger;
    return {kDelay, kFeedback, kModulation, kDepth};
}

// The stereo chorus's settable parameters (the delays in milliseconds are read only).
std::vector<int> stereoChorusParameterIds()
{
    using namespace stereo_chorus;
    return {kDelayL, kDelayR, kFeedbackL, kFeedbackR, kFeedbackC, kModulation, kDepth, kInvert};
}

// The ids of the wah, the auto wahs and the distortions, with the wahs' auto-modulators.
std::vector<int> wahIds()
{
    using namespace wah;
    return {kOnOffId,
            kCutoffId,
            kResonanceId,
            kDepthId,
            kSyncIndexId,
            kSpeedId,
            kFilterSelectorId,
            kCutoffId + kAutoModulatorIdOffset,
            kDepthId + kAutoModulatorIdOffset,
            kSpeedId + kAutoModulatorIdOffset};
}

std::vector<int> autoWahIds()
{
    using namespace auto_wah;
    return {kOnOffId,
            kCutoffId,
            kResonanceId,
            kDepthId,
            kEnvFollowFreqId,
            kFilterSelectorId,
            kCutoffId + kAutoModulatorIdOffset,
            kDepthId + kAutoModulatorIdOffset,
            kEnvFollowFreqId + kAutoModulatorIdOffset};
}

std::vector<int> distortionIds()
{
    using namespace distortion;
    return {kOnOffId, kDriveId, kToneId, kLevelId, kDistortionTypeId, kBankId};
}

// Function-local static, built on first call. The id helpers above therefore run once, when the
// test instantiation first reads the table.
const std::vector<EffectType>& effectTypes()
{
    // Only flanger and stereo_chorus pass the last field, textSettlesAfterOneLoad, as true; every
    // other row leaves it false.
    static const std::vector<EffectType> types = {
        {"lowpass1", create_lowpass1, "1000", "lowpass1", 1, 1, {1}},
        {"highpass1", create_highpass1, "1000", "highpass1", 1, 1, {1}},
        {"lowpass2", create_lowpass2, "1000 4", "lowpass2", 1, 1, {1, 2}},
        {"bandpass2", create_bandpass2, "1000 4", "bandpass2", 1, 1, {1, 2}},
        {"sbandpass2", create_sbandpass2, "1000 0.1", "sbandpass2", 1, 1, {1, 2}},
        {"vlowpass2", create_vlowpass2, "1000 4", "vlowpass2", 3, 1, modulatedFilterIds()},
        {"vhighpass2", create_vhighpass2, "1000 4", "vhighpass2", 3, 1, modulatedFilterIds()},
        {"vlowpass4", create_vlowpass4, "1000 4", "vlowpass4", 3, 1, modulatedFilterIds()},
        {"vbandpass2", create_vbandpass2, "1000 4", "vbandpass2", 3, 1, modulatedFilterIds()},
        {"phaser", create_phaser, "550 0.5 1 0.5", "phaser", 2, 1, phaserIds()},
        {"sync_phaser", create_sync_phaser, "", "phaser", 4, 1, phaserIds()},
        {"pm_sync_chorus", create_pm_sync_chorus, "", "pm_sync_chorus", 3, 2, syncChorusIds()},
        {"reverberator", create_reverberator, "", "reverberator", 2, 2,
         {reverberator::kSizeId, reverberator::kDecayId, reverberator::kLowFreqCutoffId, reverberator::kCutoffId,
          reverberator::kDiffusionId, reverberator::kMixId, reverberator::kOnId, reverberator::kSizeRatioId}},
        {"soundboard", create_soundboard, "", "soundboard", 1, 2,
         {soundboard::kSize, soundboard::kDecay, soundboard::kLowCut, soundboard::kCutoff, soundboard::kDiffusion,
          soundboard::kMix, soundboard::kOn, soundboard::kPreset, soundboard::kStereo}},
        {"static_delay", create_static_delay, "", "static_delay", 1, 1, {1}},
        {"sync_delay", create_sync_delay, "", "sync_delay", 2, 1, {1}},
        {"sync_ping_pong_delay", create_sync_ping_pong_delay, "", "sync_ping_pong_delay", 3, 2, pingPongIds()},
        {"delay", create_delay, "0.5 0.5", "delay", 1, 1, tempoDelayIds()},
        {"comb", create_comb, "", "comb", 3, 1,
         {comb::kCoarse, comb::kFine, comb::kRange, comb::kModulation1, comb::kModulation2, comb::kFeedback}},
        {"pm_multimode_filter", create_pm_multimode_filter, "", "pm_multimode_filter", 7, 1, multimodeFilterIds()},
        {"wah", create_wah, "", "wah", 3, 1, wahIds()},
        {"auto_wah", create_auto_wah, "", "auto_wah", 1, 1, autoWahIds()},
        {"auto_wah_minus_20_db", create_auto_wah_minus_20_db, "", "auto_wah", 1, 1, autoWahIds()},
        // Dynamics and equalisers
        {"compressor", create_compressor, "", "compressor", 2, 1, compressorIds()},
        {"orv_compressor", create_orv_compressor, "", "orv_compressor", 2, 1, sideChainCompressorIds(false)},
        {"orv_st_compressor", create_orv_st_compressor, "", "orv_st_compressor", 4, 2,
         sideChainCompressorIds(true)},
        {"orv_limiter", create_orv_limiter, "", "orv_limiter", 2, 2, {}},
        {"eq_3band", create_eq_3band, "", "eq_3band", 1, 1, eq3BandIds()},
        {"orv_big_eq", create_orv_big_eq, "", "orv_big_eq", 1, 1, bigEqIds()},
        {"orv_equalizer", create_orv_equalizer, "", "orv_equalizer", 2, 1, orvEqualizerIds()},
        {"bowlane_equalizer", create_bowlane_equalizer, "", "bowlane_equalizer", 1, 1, bowlaneEqualizerIds()},
        {"gtr_amp", create_gtr_amp, "", "gtr_amp", 1, 1,
         {gtr_amp::kOnOffId, gtr_amp::kFrequencyIntId, gtr_amp::kHighpassAmpId, gtr_amp::kDryAmpId,
          gtr_amp::kToneOnOffId, gtr_amp::kSpkrLowFreqId, gtr_amp::kSpkrHighFreqId, gtr_amp::kSpkrHighQId,
          gtr_amp::kSpkrOnOffId, gtr_amp::kAmpAmpDbId}},
        {"tone_stack", create_tone_stack, "", "tone_stack", 1, 1,
         {gtr_amp::kOnOffId, gtr_amp::kFrequencyIntId, gtr_amp::kHighpassAmpId, gtr_amp::kDryAmpId}},
        {"distortion", create_distortion, "", "distortion", 1, 1, distortionIds()},
        {"bowlane_distortion", create_bowlane_distortion, "", "distortion", 1, 1, distortionIds()},
        // Flangers, choruses
        {"flanger", create_flanger, "0.001 0.5 0.5 0.5", "flanger", 2, 1, flangerIds(), true},
        {"orv_flanger", create_orv_flanger, "", "orv_flanger", 2, 1, orvFlangerIds()},
        {"shifter", create_shifter, "", "shifter", 4, 1,
         {shifter::kCoarse, shifter::kFine, shifter::kRange, shifter::kModulation1, shifter::kModulation2}},
        {"stereo_chorus", create_stereo_chorus, "0.01 0.3 0.5 0.5", "stereo_chorus", 3, 2, stereoChorusParameterIds(),
         true},
        {"orv_chorus", create_orv_chorus, "", "orv_chorus", 2, 1,
         {orv_chorus::kDelayId, orv_chorus::kTwoFourId, orv_chorus::kDepthId, orv_chorus::kMixId}},
        {"orv_stereo_chorus", create_orv_stereo_chorus, "", "orv_stereo_chorus", 2, 2, stereoChorusIds(false)},
        {"orv_stst_chorus", create_orv_stst_chorus, "", "orv_stereo_chorus", 3, 2, stereoChorusIds(true)},
        {"orv_stst_chorus_unity_gain", create_orv_stst_chorus_unity_gain, "", "orv_stereo_chorus", 3, 2,
         stereoChorusIds(true)},
        {"orv_eq_comp", create_orv_eq_comp, "", "orv_eq_comp", 2, 2, eqCompIds()},
    };
    return types;
}

std::string initLine(const EffectType& type, int rate = 44100)
{
    // At the default rate, lowpass2 gives "44100 1024 1000 4 fx" and a type without fields gives
    // "44100 1024 fx".
    std::string line = std::to_string(rate) + " 1024 ";
    // Dereferencing the pointer tests for a non-empty string without building a std::string.
    if (*type.fields)
        line += std::string(type.fields) + " ";
    return line + "fx";
}

// A reproducible test signal: a decaying chirp with a little noise-like wobble.
float signal(long n, int channel)
{
    // Time in seconds at 44100 samples per second, matching the default rate of initLine.
    const double t = static_cast<double>(n) / 44100.0;
    // The phase is 2π(110 + 400t)t, so the instantaneous frequency is 110 + 800t Hz: 110 Hz at the
    // start, 910 Hz after one second. The two terms bound the magnitude by 0.6, and adding the
    // channel index shifts the phase so each channel differs.
    return static_cast<float>(0.5 * std::sin(2.0 * 3.14159265 * (110.0 + 400.0 * t) * t + channel) +
                              0.1 * std::sin(n * 0.731 + channel * 1.3));
}

// Renders `total` samples of the test signal in blocks of `block`; returns every output,
// output-major.
std::vector<float> renderAlone(const EffectType& type, int block, long total, module_record* record = nullptr)
{
    // A record passed in is rendered as given. Otherwise each call creates a fresh record from the
    // default init line, so every block length starts from the same state.
    return module_checks::render_in_blocks(record ? record : type.create(initLine(type).c_str()), block, total, signal);
}

// The graph's repository also holds the types registered by name in the factory table.
class RecordEffects : public graph_script_test::GraphScript, public ::testing::WithParamInterface<EffectType> {
protected:
    // Runs once before any test of the suite, so each graph script can add the types by their id.
    static void SetUpTestSuite() { graph_script_test::sharedRepositoryWithFactories(); }
};

TEST_P(RecordEffects, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const EffectType& type = GetParam();
    // For lowpass2 this builds g.add('fx', 'lowpass2', '1000 4'). Types without fields pass ''.
    build(std::string("g.add('fx', '") + type.id + "', '" + type.fields + "')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('fx', 1, 'out', 1)\n");
    // buildError yields the text "nil" after a successful build, so it is compared as a string.
    ASSERT_EQ(buildError(), "nil");
    module_record* fx = module("fx");
    ASSERT_NE(fx, nullptr);
    EXPECT_STREQ(fx->type_name, type.typeName);
    EXPECT_STREQ(fx->instance_name, "fx");
    EXPECT_EQ(fx->input_count, type.inputs);
    EXPECT_EQ(fx->output_count, type.outputs);
    // Eight blocks of 256 frames, each checked on its own, so a value that blows up after a few
    // blocks fails at that block.
    for (int block = 0; block < 8; ++block) {
        render(256);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_P(RecordEffects, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const EffectType& type = GetParam();
    const long total = 6000;
    // Output-major, so soundboard's two outputs give 12000 floats. Since 6000 = 5 · 1024 + 880,
    // the last 1024-sample block is partial.
    ASSERT_EQ(renderAlone(type, 1024, total).size(), static_cast<std::size_t>(total * type.outputs));
    // The callback renders a new record for each block length, so the signals compared all start
    // from identical state.
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, total); });
}

// The text a module writes reads back into a fresh module as the same text, with streams and the C
// library set to a locale whose decimal point is a comma.
TEST_P(RecordEffects, ParameterTextRoundTripsUnderACommaLocale)
{
    // Constructed before anything else, so creation, writing and reading all happen under the
    // comma locale.
    const module_checks::CommaLocale comma;

    const EffectType& type = GetParam();
    ModuleHarness first(type.create(initLine(type).c_str()));
    // The harness converts to false when the factory returned null.
    ASSERT_TRUE(first);
    // Move every parameter off its default (a third of the panel range) and let glides settle.
    for (int id : type.parameters)
        if (id != pm_sync_chorus::kMode || std::string(type.id) != "pm_sync_chorus")
            first.applyMidiFloat(id, 42.5f);
    for (int i = 0; i < 100; ++i)
        first.process();
    const std::string written = first.write("  ");
    // Loads the text into a fresh module, processes as the first one did, and writes again.
    const auto reload = [&](const std::string& text) {
        ModuleHarness again(type.create(initLine(type).c_str()));
        EXPECT_TRUE(again);
        // The appended "}\nrest" checks that reading stops right after the closing brace and
        // returns the unread remainder "\nrest".
        EXPECT_EQ(again.read(text + "}\nrest"), "\nrest");
        for (int i = 0; i < 100; ++i)
            again.process();
        return again.write("  ");
    };
    std::string settled = written;
    // For these types the text after the first load becomes the reference. Every type must then
    // read back its reference unchanged.
    if (type.textSettlesAfterOneLoad)
        settled = reload(written);
    EXPECT_EQ(reload(settled), settled);
    // A comma anywhere means a number was written with the locale's decimal point.
    EXPECT_EQ(written.find(','), std::string::npos) << written;
}

TEST_P(RecordEffects, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const EffectType& type = GetParam();
    // A block of 64 frames, refilled on every run call.
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    long n = 0;
    // Input 1 carries the signal at unit gain; every other input carries it tripled, up to 1.8 in
    // magnitude.
    auto run = [&](const std::string& what) {
        for (int k = 1; k <= type.inputs; ++k)
            for (int i = 0; i < 64; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = signal(n + i, k) * (k == 1 ? 1.0f : 3.0f);
        // Advances the sample index so the signal continues across calls instead of restarting.
        n += 64;
        h.process();
        for (int k = 1; k <= type.outputs; ++k)
            for (float x : h.out(k))
                ASSERT_TRUE(std::isfinite(x)) << what;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int id : type.parameters) {
        // Steps 0, 7, …, 126: nineteen values, since the next step, 133, exceeds 127.
        for (float v = 0.0f; v <= 127.0f; v += 7.0f) {
            h.applyMidiFloat(id, v);
            run("parameter " + std::to_string(id) + " at " + std::to_string(v));
        }
        // Each extreme goes in three ways: as a panel float, as a plain value, and as the integer
        // extreme of its sign.
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            h.applyMidiFloat(id, v);
            run("parameter " + std::to_string(id) + " panel value " + std::to_string(v));
            h.applyValue(id, v);
            run("parameter " + std::to_string(id) + " value " + std::to_string(v));
            // NaN compares false here, so it takes -2147483647 like the negative values.
            h.applyMidi(id, v > 0 ? 2147483647 : -2147483647);
            run("parameter " + std::to_string(id) + " integer extreme");
        }
        // Returns the parameter to a mid panel value, so the next id is swept with this one not
        // held at its last extreme.
        h.applyMidiFloat(id, 64.0f);
    }
    // Every line of its text with a value that is not a number, or far out of range.
    for (const char* bad : {"nan", "inf", "-inf", "1e30", "-1e30", "0"}) {
        // everyValueAs builds the module's text with each value replaced by bad, and read loads
        // it.
        h.read(h.everyValueAs(bad));
        // Twenty blocks, 1280 samples, so a fault that only grows over time still shows.
        for (int i = 0; i < 20; ++i)
            run(std::string("text values ") + bad);
    }
}

TEST_P(RecordEffects, InitLinesThatCannotBeReadAreRefusedWithAMessage)
{
    const EffectType& type = GetParam();
    // Empty, no numbers, and a zero, negative, NaN or infinite rate must each be refused. The
    // message must name sync_phaser by its id, since that id is the only one whose expected name
    // is not its record type name.
    module_checks::expect_init_lines_refused(type.create,
                                             {"", "fx", "0 1024 1000 4 1 1 fx", "-44100 1024 1000 4 1 1 fx",
                                              "nan 1024 1000 4 1 1 fx", "inf 1024 1000 4 1 1 fx"},
                                             type.id == std::string("sync_phaser") ? "sync_phaser" : type.typeName);
    // Only types with fields of their own are checked with two words that are not numbers in place
    // of those fields.
    if (*type.fields) {
        const std::string words = std::string("44100 1024 ") + "abc def fx";
        EXPECT_EQ(type.create(words.c_str()), nullptr);
    }
    // The three words are given to every type. A build error is checked only for types that take
    // fields.
    build(std::string("g.add('fx', '") + type.id + "', 'x y z')");
    if (*type.fields) {
        // The message must carry this prefix and the type id it was asked for.
        EXPECT_NE(buildError().find("Could not create module fx: "), std::string::npos) << buildError();
        EXPECT_NE(buildError().find(type.id), std::string::npos) << buildError();
    }
}

// Each row becomes one instance, named by its id, e.g.
// Types/RecordEffects.AnyBlockLengthUpTo1024GivesTheSameSignal/lowpass1.
INSTANTIATE_TEST_SUITE_P(Types, RecordEffects, ::testing::ValuesIn(effectTypes()),
                         [](const ::testing::TestParamInfo<EffectType>& info) { return std::string(info.param.id); });

} // namespace

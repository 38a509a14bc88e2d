// The exact output of the voice modules, sample for sample, over phrases that reach their rarer
// paths inside a block: key edges and strikes mid-block, a pitch that moves every sample
// (vibrato, so that the resonators are recomputed while they ring), damper noise from a seeded
// generator, the sustain pedal, both pickup models and a switch between them, the envelope's
// shapes, stages and loops, and the amplifier's control updates. Each phrase is rendered in blocks
// of several sizes.
//
// Work on the voices' speed must not change a single bit of these renders. The fingerprints are of
// the renders as they stood before such work; a change meant to alter the sound updates them with
// the values the failures print.

#include "modules/electric_piano/electric_piano.h"
#include "modules/electric_piano/pm_amp.h"
#include "modules/electric_piano/pm_vadsr.h"

#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "platform/random.h"
#include "tests/modules/electric_piano/voice_fixture.h"
#include "tests/support/fingerprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace {

using test_support::ModuleDriver;

constexpr int kFrames = 20000;
constexpr int kBlockSizes[] = {1, 13, 64};
// Changes between blocks happen at multiples of this, a block start at every block size.
constexpr int kCommonBlock = 13 * 64;

using test_support::fingerprint;
using test_support::fingerprintText;

// A gate that goes down at `on` and up at `off` samples within every `period`.
float gateAt(int i, int period, int on, int off)
{
    const int t = i % period;
    return t >= on && t < off ? 1.0f : 0.0f;
}

// What a case does to its module: sets it up, then gives the inlets for sample i and may change
// things between blocks (at the block starting at sample i).
struct Phrase {
    const char* name;
    module_record* (*create)();
    std::function<void(ModuleDriver&)> setUp;
    std::function<void(ModuleDriver&, int i, int k)> inputs;  // sample i into index k of the inlets
    std::function<void(ModuleDriver&, int i)> atBlock;
    int outlets;
    // One per entry of kBlockSizes: the amplifier reads its parameters' smoothing once per block,
    // so its render depends on the block size; the others are the same at every size.
    std::array<std::uint64_t, 3> fingerprints;
};

constexpr std::array<std::uint64_t, 3> same(std::uint64_t fingerprint)
{
    return {fingerprint, fingerprint, fingerprint};
}

module_record* newPiano()
{
    return create_electric_piano("44100 1024 voice");
}
module_record* newEnvelope()
{
    return create_pm_vadsr("44100 1024 0.01 0.05 0.6 0.03 0 env");
}
module_record* newAmp()
{
    return create_pm_amp("44100 1024 amp");
}

// The piano's inlets: a gate pattern, a pitch with vibrato, a velocity level.
std::function<void(ModuleDriver&, int, int)> pianoInputs(int period, int on, int off, float vibrato)
{
    return [=](ModuleDriver& d, int i, int k) {
        d.input(1)[k] = gateAt(i, period, on, off);
        d.input(2)[k] = 0.25f * static_cast<float>((i / period) % 5) - 0.5f +
                        vibrato * std::sin(0.0015f * static_cast<float>(i));
        d.input(3)[k] = 0.2f * static_cast<float>((i / period) % 4) - 0.3f;
    };
}

std::function<void(ModuleDriver&, int, int)> envelopeInputs(int period, int on, int off)
{
    return [=](ModuleDriver& d, int i, int k) {
        d.input(1)[k] = gateAt(i, period, on, off);
        d.input(2)[k] = 0.25f * static_cast<float>((i / period) % 4);
    };
}

void nothing(ModuleDriver&) {}
void noChange(ModuleDriver&, int) {}

const std::vector<Phrase>& phrases()
{
    static midi_input_state* midi = midi_state_new();
    static const std::vector<Phrase> list = {
        {"PianoModel0Vibrato", newPiano, nothing, pianoInputs(3000, 200, 2400, 0.02f), noChange, 1,
         same(0xb952ac730f685aa5ULL)},
        {"PianoModel1DamperNoise", newPiano,
         [](ModuleDriver& d) {
             d.set("pick_up_model_param", 1.0f);
             d.set("noise_damper_strength_param", 0.7f);
             d.set("noise_damper_balance_param", 0.3f);
         },
         pianoInputs(2500, 100, 1700, 0.0f), noChange, 1, same(0x7c11becd99ed2733ULL)},
        {"PianoModelSwitchAndPedal", newPiano,
         [](ModuleDriver& d) {
             d.set("noise_damper_strength_param", 0.4f);
             d.record->dispatch(d.record, kCapabilityMidiInput, midi);
         },
         pianoInputs(4000, 300, 2600, 0.01f),
         [](ModuleDriver& d, int i) {
             if (i == 6 * kCommonBlock)
                 d.set("pick_up_model_param", 1.0f);
             if (i == 14 * kCommonBlock)
                 d.set("pick_up_model_param", 0.0f);
             midi_state_get_channel_state(midi, 0)->damper_on = i >= 10 * kCommonBlock && i < 17 * kCommonBlock ? 1 : 0;
         },
         1, same(0xbd93aa12e7724a39ULL)},
        {"EnvelopeCurve", newEnvelope, nothing, envelopeInputs(5000, 100, 3000), noChange, 1,
         same(0xee66f49c7e906c2bULL)},
        {"EnvelopeLineSustainTime", newEnvelope,
         [](ModuleDriver& d) {
             d.set("lin_exp", 0.0f);
             d.set("sustain_time", 0.02f);
         },
         envelopeInputs(4000, 50, 2500), noChange, 1, same(0x2afd8da77b11b54eULL)},
        {"EnvelopeFreeRunLoop", newEnvelope,
         [](ModuleDriver& d) {
             d.set("free_run", 1.0f);
             d.set("loop", 2.0f);
         },
         envelopeInputs(3000, 10, 60), noChange, 1, same(0x8e315f88b567ea4eULL)},
        {"EnvelopeReleaseAttackLoop", newEnvelope,
         [](ModuleDriver& d) {
             d.set("loop", 3.0f);
             d.set("amp_mod", 2.0f);
             d.set("attack_mod", 1.0f);
         },
         envelopeInputs(2000, 10, 900), noChange, 1, same(0xc4945b9969ca7e14ULL)},
        {"EnvelopeLegato", newEnvelope, [](ModuleDriver& d) { d.set("legato", 1.0f); },
         envelopeInputs(1500, 30, 1200), noChange, 1, same(0x586bbcda76faa6beULL)},
        {"AmpControlUpdates", newAmp,
         [](ModuleDriver& d) {
             d.set("level", 0.8f);
             d.set("amp_mod_env", 1.0f);
             d.set("pan_mod_env", 0.5f);
         },
         [](ModuleDriver& d, int i, int k) {
             d.input(1)[k] = std::sin(0.05f * static_cast<float>(i));
             d.input(3)[k] = 0.5f + 0.5f * std::sin(0.0007f * static_cast<float>(i));
             d.input(6)[k] = std::sin(0.0003f * static_cast<float>(i));
         },
         [](ModuleDriver& d, int i) {
             if (i == 11 * kCommonBlock)
                 d.set("level", 0.3f);
         },
         2, {0x89a9f8b74ac87a9bULL, 0x397bced34bdc3d83ULL, 0x5f313f86277e673fULL}},
    };
    return list;
}

std::vector<float> render(const Phrase& phrase, int block)
{
    platform::seedRandom(1);
    ModuleDriver driver(phrase.create());
    if (!driver.record) {
        ADD_FAILURE() << "not created";
        return {};
    }
    phrase.setUp(driver);
    std::vector<float> out;
    for (int start = 0; start < kFrames; start += block) {
        const int n = kFrames - start < block ? kFrames - start : block;
        phrase.atBlock(driver, start);
        for (int i = start; i < start + n; ++i)
            phrase.inputs(driver, i, i - start);
        driver.record->process(driver.record, n);
        for (int o = 1; o <= phrase.outlets; ++o)
            out.insert(out.end(), driver.output(o).begin(), driver.output(o).begin() + n);
    }
    driver.record->dispatch(driver.record, kCapabilityMidiInput, nullptr);
    return out;
}

class VoiceFingerprint : public ::testing::TestWithParam<int> {};

TEST_P(VoiceFingerprint, StaysBitForBitAtEveryBlockSize)
{
    const Phrase& phrase = phrases()[static_cast<std::size_t>(GetParam())];
    for (std::size_t size = 0; size < std::size(kBlockSizes); ++size) {
        const int block = kBlockSizes[size];
        ASSERT_LE(block, test_support::kBlock) << "the fixture's buffers hold one block of at most this";
        const std::vector<float> out = render(phrase, block);
        float peak = 0.0f;
        for (float x : out)
            peak = std::max(peak, std::fabs(x));
        EXPECT_GT(peak, 1e-6f) << "the phrase sounds";
        EXPECT_EQ(fingerprintText(fingerprint(out)), fingerprintText(phrase.fingerprints[size])) << "blocks of " << block;
    }
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceFingerprint, ::testing::Range(0, static_cast<int>(phrases().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(phrases()[static_cast<std::size_t>(info.param)].name);
                         });

} // namespace

// What every type of the drum engine must do, as one table over the types: creation by type id
// through a graph script; blocks of 1 to 1024 frames, each writing exactly its frames and giving the
// same sound; parameter text that round-trips in the C locale whatever the global locale; every
// parameter swept over its range and set to values that are not numbers leaving the output finite;
// full-scale noise on every input with each parameter at either end of its range staying below
// +24 dBFS; a pitched type sounding at the note asked; and creation texts that cannot be read still
// making a working module (the drum types take no arguments of their own).

#include "tests/modules/drums/drum_sound_files.h"
#include "tests/support/case_names.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include "engine/module.h"
#include "engine/module_adapter.h"
#include "modules/drums/drum_noise_generator.h"
#include "modules/drums/drum_noise_source.h"
#include "modules/drums/drum_sound_player.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);
using graph_script_test::GraphScript;

constexpr int kRate = 44100;
constexpr float kPlus24dBFS = 15.848932f;  // 10^(24/20)

void setValue(module_record* record, int id, float value)
{
    parameter_event e{};
    e.kind = kParameterEventValue;
    e.parameter_id = id;
    e.value = value;
    record->apply_parameter_event(record, &e);
}

// The pitch a pitched type sounds at: with `parameter` at each of `settings` (semitones), the
// output's frequency is hzAtZero × 2^(setting / 12).
struct Pitch {
    int parameter = -1;
    double hzAtZero = 0.0;
    std::vector<float> settings = {};
};

struct DrumType {
    const char* id;
    Creator create;
    int inputs;
    int outputs;
    int gateInput;  // 0: none
    // Parameters whose value is by definition a gain on the output (a volume, a velocity or LFO
    // depth of the level): at the ends of their ranges they scale the output as asked, so the
    // level bound is checked with them at their defaults.
    std::vector<int> levelParameters;
    // Makes a fresh module sound in the checks and fixes its random seed; null: nothing to do.
    void (*prepare)(module_record*);
    // Largest difference allowed between renders in blocks of different lengths, relative to the
    // peak, after the first `settleFrames` frames: 0 for types whose controls do not depend on where
    // a block starts. A type that aims its glides at the start of each call (level and filter
    // glides from their start values) follows a slower curve in short blocks until they arrive,
    // and lands a few float steps apart.
    double blockTolerance;
    long settleFrames;
    // Steady values of the inputs other than the gate in the block checks, input 1 first.
    std::vector<float> steady;
    Pitch pitch = {};
};

void PrintTo(const DrumType& type, std::ostream* os)
{
    *os << type.id;
}

template <typename Module>
Module& objectOf(module_record* record)
{
    return *static_cast<Module*>(module_state(record));
}

void prepareNoiseSource(module_record* record)
{
    objectOf<pellavin::NoiseSource>(record).seed = 12345u;
    setValue(record, pellavin::NoiseSource::kDelay, 0.002f);
    setValue(record, pellavin::NoiseSource::kAttack, 0.002f);
    setValue(record, pellavin::NoiseSource::kDensity, 20000.0f);
}

void prepareNoise(module_record* record)
{
    objectOf<pellavin::Noise>(record).generator.seed(12345u);
    setValue(record, pellavin::Noise::kDensity, 30000.0f);
}

// The sample player's sound: one second of a 441 Hz sine at full scale, in the samples folder of
// the suite's scratch user data folder.
const char* const kToneFile = "checklist/tone.wav";

void preparePlayer(module_record* record)
{
    ASSERT_EQ(drum_test::loadPath(record, kToneFile).accepted, 1);
    setValue(record, pellavin::SoundPlayer::kLength, 1.0f);
    setValue(record, pellavin::SoundPlayer::kAttack, 0.001f);
    setValue(record, pellavin::SoundPlayer::kRelease, 0.01f);
    setValue(record, pellavin::SoundPlayer::kVoiceCount, 6.0f);
}

const DrumType kDrumTypes[] = {
    {"pellavin_noise_source", &ModuleAdapter<pellavin::NoiseSource>::create, 5, 1, 1,
     {pellavin::NoiseSource::kVolumePitchMod, pellavin::NoiseSource::kVolumeVelMod,
      pellavin::NoiseSource::kVolumeLfoMod, pellavin::NoiseSource::kMixVolume},
     prepareNoiseSource, 1e-4, 1000, {0.0f, 0.3f, 0.8f, 0.2f, 0.5f}},
    {"pellavin_noise", &ModuleAdapter<pellavin::Noise>::create, 3, 1, 0,
     {pellavin::Noise::kVolumeVelMod, pellavin::Noise::kVolumeLfoMod}, prepareNoise, 0.0, 0,
     {0.9f, 0.5f, 0.3f}},
    {"pellavin_sound_player", &ModuleAdapter<pellavin::SoundPlayer>::create, 3, 2, 1,
     {pellavin::SoundPlayer::kVolume1, pellavin::SoundPlayer::kVolume2, pellavin::SoundPlayer::kVelocity},
     preparePlayer, 0.0, 0, {0.0f, 0.5f, 0.0f}, Pitch{pellavin::SoundPlayer::kPitch, 441.0, {-24.0f, -12.0f, -7.0f, -1.0f, 0.0f, 3.0f, 12.0f, 24.0f}}},
};

std::string caseName(const ::testing::TestParamInfo<DrumType>& info)
{
    return case_names::fromText(info.param.id, info.index);
}

std::string creationText(int rate = kRate)
{
    return std::to_string(rate) + " 1024 m";
}

// A level or depth parameter, or the auto-modulator of one.
bool isLevel(const DrumType& type, int id)
{
    for (int level : type.levelParameters)
        if (id == level || id == level + kAutoModulatorIdOffset)
            return true;
    return false;
}

// Ids of the registered parameters (auto-modulators included), in list order.
std::vector<int> parameterIds(module_record* record)
{
    std::vector<int> ids;
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        ids.push_back(node->parameter->getId());
    return ids;
}

Parameter* parameterOf(module_record* record, int id)
{
    for (parameter_node* node = record->parameters ? record->parameters->first : nullptr; node; node = node->next)
        if (node->parameter->getId() == id)
            return node->parameter;
    return nullptr;
}

// The two ends of a parameter's range.
std::pair<float, float> rangeOf(Parameter* p)
{
    if (auto* direct = dynamic_cast<DirectParameter*>(p))
        return {direct->min, direct->max};
    if (auto* smooth = dynamic_cast<DirectSmoothParameter*>(p))
        return {smooth->min, smooth->max};
    return {0.0f, 127.0f};
}

// Full-scale white noise, the same for a given frame and input whatever the block length.
float fullScaleNoise(long n, int inlet)
{
    std::uint32_t x = static_cast<std::uint32_t>(n) * 2654435761u + static_cast<std::uint32_t>(inlet) * 40503u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return static_cast<float>(x) / 2147483648.0f - 1.0f;
}

// The test signal of the block checks: the gate high for 300 of every 1000 frames, the other
// inputs steady (controls that a type reads at block starts then do not depend on them).
float blockSignal(const DrumType& type, long n, int inlet)
{
    if (inlet == type.gateInput)
        return n % 1000 < 300 ? 1.0f : 0.0f;
    return type.steady[static_cast<std::size_t>(inlet - 1)];
}

class DrumSourcesChecklist : public GraphScript, public ::testing::WithParamInterface<DrumType> {
protected:
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<drum_test::ScratchFolder>();
        drum_test::writeSample(*scratch, kToneFile, drum_test::floatWav(drum_test::sine(441.0, kRate, kRate)));
    }
    static void TearDownTestSuite() { scratch.reset(); }

    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
    }

    // A fresh module of the row's type, prepared, on a harness of `block` frames.
    std::unique_ptr<ModuleHarness> fresh(int block = 1024, const std::string& text = creationText())
    {
        auto h = std::make_unique<ModuleHarness>(GetParam().create(text.c_str()), block);
        if (*h && GetParam().prepare)
            GetParam().prepare(h->record());
        return h;
    }

    // Every output of `total` frames rendered in blocks of `block`.
    std::vector<float> renderInBlocks(int block, long total)
    {
        const std::unique_ptr<ModuleHarness> h = fresh(block);
        return h->renderInBlocks(total, [&](long n, int inlet) { return blockSignal(GetParam(), n, inlet); });
    }

    static std::unique_ptr<drum_test::ScratchFolder> scratch;
};

std::unique_ptr<drum_test::ScratchFolder> DrumSourcesChecklist::scratch;

TEST_P(DrumSourcesChecklist, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const DrumType& type = GetParam();
    build(std::string("g.add('src', 'constant', '1')\n"
                      "g.add('m', '") + type.id + "')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('src', 1, 'm', 1)\n"
          "g.connect('m', 1, 'out', 1)\n");
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, type.id);
    EXPECT_STREQ(m->instance_name, "m");
    EXPECT_EQ(m->input_count, type.inputs);
    EXPECT_EQ(m->output_count, type.outputs);
    for (int frames : {1, 2, 100, 513, 1024}) {
        render(frames);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x)) << frames;
    }
}

TEST_P(DrumSourcesChecklist, EveryBlockLengthFromOneTo1024WritesItsFramesAndGivesTheSameSound)
{
    constexpr float kSentinel = 7.0f;
    const std::unique_ptr<ModuleHarness> h = fresh();
    ASSERT_TRUE(*h);
    long done = 0;
    for (int n : {1, 2, 3, 64, 257, 511, 512, 1000, 1023, 1024}) {
        for (int k = 1; k <= GetParam().outputs; ++k)
            h->fillOut(k, kSentinel);
        for (int k = 1; k <= GetParam().inputs; ++k)
            for (int i = 0; i < n; ++i)
                h->in(k)[static_cast<std::size_t>(i)] = blockSignal(GetParam(), done + i, k);
        h->process(n);
        done += n;
        for (int k = 1; k <= GetParam().outputs; ++k)
            for (int i = 0; i < 1024; ++i) {
                const float x = h->out(k)[static_cast<std::size_t>(i)];
                ASSERT_TRUE(i < n ? std::isfinite(x) : x == kSentinel) << n << " frames, output " << k << " frame " << i;
            }
    }

    const long total = 6000;
    const std::vector<float> reference = renderInBlocks(1024, total);
    float peak = 0.0f;
    for (float x : reference)
        peak = std::max(peak, std::fabs(x));
    ASSERT_GT(peak, 0.01f) << "the test signal makes the module sound";
    for (int block : {1, 7, 64, 333, 1000}) {
        const std::vector<float> other = renderInBlocks(block, total);
        ASSERT_EQ(other.size(), reference.size());
        for (std::size_t i = 0; i < reference.size(); ++i)
            if (static_cast<long>(i) % total >= GetParam().settleFrames)
                ASSERT_LE(std::fabs(other[i] - reference[i]), GetParam().blockTolerance * peak)
                << "blocks of " << block << ", sample " << i;
    }
}

// Written under a global locale with a decimal comma, the text has points and reads back into a
// fresh module as the same text.
TEST_P(DrumSourcesChecklist, ParameterTextRoundTripsInTheCLocale)
{
    const module_checks::CommaLocale comma;
    const std::unique_ptr<ModuleHarness> first = fresh();
    ASSERT_TRUE(*first);
    // A fraction inside every range: 0.37 where the range holds it, else 37 % of the way up.
    for (int id : parameterIds(first->record())) {
        const auto [low, high] = rangeOf(parameterOf(first->record(), id));
        first->applyValue(id, low <= 0.37f && 0.37f <= high ? 0.37f : low + 0.37f * (high - low));
    }
    const std::string written = first->write("  ");
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    const std::unique_ptr<ModuleHarness> again = fresh();
    EXPECT_EQ(again->read(written + "}\nrest"), "\nrest");
    EXPECT_EQ(again->write("  "), written);
}

TEST_P(DrumSourcesChecklist, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const DrumType& type = GetParam();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<int> ids;
    {
        const std::unique_ptr<ModuleHarness> probe = fresh();
        ids = parameterIds(probe->record());
    }
    ASSERT_FALSE(ids.empty());
    for (int id : ids) {
        const std::unique_ptr<ModuleHarness> h = fresh(128);
        long n = 0;
        auto run = [&](const std::string& what) {
            for (int k = 1; k <= type.inputs; ++k)
                for (int i = 0; i < 128; ++i)
                    h->in(k)[static_cast<std::size_t>(i)] = fullScaleNoise(n + i, k);
            n += 128;
            h->process();
            for (int k = 1; k <= type.outputs; ++k)
                for (float x : h->out(k))
                    ASSERT_TRUE(std::isfinite(x)) << "parameter " << id << " " << what;
        };
        const auto [low, high] = rangeOf(parameterOf(h->record(), id));
        for (int step = 0; step <= 16; ++step) {
            const float t = static_cast<float>(step) / 16.0f;
            h->applyValue(id, low + (high - low) * t);
            run("swept to " + std::to_string(low + (high - low) * t));
        }
        for (float v : {-1.0f, 0.0f, 0.5f, 1.0f, 100.0f, nan, inf, -inf, 1e30f, -1e30f}) {
            h->applyValue(id, v);
            run("at " + std::to_string(v));
            h->record()->reset(h->record());
            run("at " + std::to_string(v) + " after a reset");
        }
        const std::string name = parameterOf(h->record(), id)->getName();
        for (const char* text : {"nan", "inf", "-inf", "1e39", "-1e39"}) {
            h->read(name + " " + text + "\n}");
            run(std::string("loaded as ") + text);
        }
    }
}

// Each parameter alone at either end of its range (the others at their defaults), with full-scale
// noise on every input, for half a second.
TEST_P(DrumSourcesChecklist, FullScaleNoiseWithAnyParameterAtEitherEndStaysBelowPlus24dBFS)
{
    const DrumType& type = GetParam();
    std::vector<int> ids;
    {
        const std::unique_ptr<ModuleHarness> probe = fresh();
        ids = parameterIds(probe->record());
    }
    for (int id : ids) {
        if (isLevel(type, id))
            continue;
        for (int end = 0; end < 2; ++end) {
            const std::unique_ptr<ModuleHarness> h = fresh(512);
            const auto [low, high] = rangeOf(parameterOf(h->record(), id));
            h->applyValue(id, end == 0 ? low : high);
            float peak = 0.0f;
            for (long done = 0; done < kRate / 2; done += 512) {
                for (int k = 1; k <= type.inputs; ++k)
                    for (int i = 0; i < 512; ++i)
                        h->in(k)[static_cast<std::size_t>(i)] = fullScaleNoise(done + i, k);
                h->process();
                for (int k = 1; k <= type.outputs; ++k)
                    for (float x : h->out(k)) {
                        ASSERT_TRUE(std::isfinite(x)) << "parameter " << id;
                        peak = std::max(peak, std::fabs(x));
                    }
            }
            EXPECT_LT(peak, kPlus24dBFS) << "parameter " << id << " at " << (end == 0 ? low : high);
        }
    }
}

TEST_P(DrumSourcesChecklist, SoundsAtTheNoteAskedAcrossItsRange)
{
    const DrumType& type = GetParam();
    if (type.pitch.parameter < 0)
        GTEST_SKIP() << type.id << " has no pitch";
    for (float setting : type.pitch.settings) {
        const std::unique_ptr<ModuleHarness> h = fresh(1024);
        h->applyValue(type.pitch.parameter, setting);
        std::vector<float> out;
        for (int block = 0; block < 12; ++block) {
            h->setIn(type.gateInput, block == 0 ? 0.0f : 1.0f);
            h->process();
            if (block > 0)
                out.insert(out.end(), h->out(1).begin(), h->out(1).end());
        }
        const double expected = type.pitch.hzAtZero * std::pow(2.0, setting / 12.0);
        // The first 8192 frames of the note (shorter at the highest pitch: the sound ends).
        const std::size_t span = static_cast<std::size_t>(std::min(8192.0, 0.9 * kRate / std::pow(2.0, setting / 12.0)));
        const double measured = test_support::risingCrossingFrequency(out, 64, span, kRate);
        EXPECT_NEAR(test_support::cents(measured, expected), 0.0, 5.0)
            << "pitch " << setting << ": " << measured << " Hz, asked " << expected << " Hz";
    }
}

TEST_P(DrumSourcesChecklist, CreationTextsThatCannotBeReadStillMakeAWorkingModule)
{
    for (const char* text : {"", "nonsense", "44100", "0 1024 m", "-44100 1024 m", "1e12 x m", "4294967295 1024 m",
                             "44100 1024 stray words m"}) {
        ModuleHarness h(GetParam().create(text), 256);
        ASSERT_TRUE(h) << text;
        for (int k = 1; k <= GetParam().inputs; ++k)
            for (int i = 0; i < 256; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = fullScaleNoise(i, k);
        for (int block = 0; block < 4; ++block) {
            h.process();
            for (int k = 1; k <= GetParam().outputs; ++k)
                for (float x : h.out(k))
                    ASSERT_TRUE(std::isfinite(x)) << "\"" << text << "\"";
        }
    }
    build(std::string("g.add('m', '") + GetParam().id + "', 'stray words 3')");
    EXPECT_EQ(buildError(), "nil");
}

INSTANTIATE_TEST_SUITE_P(Types, DrumSourcesChecklist, ::testing::ValuesIn(kDrumTypes), caseName);

} // namespace

// The wave-guide module types (tube, tube4, reverb, organ, flute_resonator): one table over the
// types for what every module type must do: creation by type id in a scripted graph (with its
// fields and with the catalogue's defaults), blocks of 1 to 1024 frames, parameter text that
// round-trips under a comma locale, parameter sweeps and values that are not numbers leaving the
// output finite, and init lines that cannot be used refused with a message.

#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"

#include "engine/module.h"
#include "engine/module_tree.h"
#include "modules/wave_guide/jet_instruments.h"
#include "modules/wave_guide/jet_pipe.h"
#include "modules/wave_guide/resonator_module.h"
#include "modules/wave_guide/tubes.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

struct WaveGuideType {
    const char* id;
    Creator create;
    const char* fields;  // the type's own init fields
    int inputs;
    std::vector<int> parameters;
    // The tubes give the same signal whatever the block length; the jet-driven instruments pace
    // their jet filter, noise filter and jet delay growth by blocks, as they always have.
    bool sameAtEveryBlockLength;
    std::vector<const char*> badLines;
};

const std::vector<int> kJetParameters = {jet_pipe::kVortexAmpliId,    jet_pipe::kNoiseAmpliId,
                                         jet_pipe::kCanalLengthId,    jet_pipe::kLabiumPositionId,
                                         jet_pipe::kDeltaDId,         jet_pipe::kJetWidthId,
                                         jet_pipe::kJetAmpliCstId,    jet_pipe::kFlueLabiumDistId};

const std::vector<WaveGuideType>& waveGuideTypes()
{
    static const std::vector<WaveGuideType> types = {
        {"tube", create_tube, "0.01 1 1", 1, {resonator_module::kDampingCoefId}, true,
         {"", "tube", "44100 1024 0.01 1", "0 1024 0.01 1 1 t", "-44100 1024 0.01 1 1 t", "44100 1024 0 1 1 t",
          "44100 1024 -0.01 1 1 t", "44100 1024 nan 1 1 t", "44100 1024 0.01 -1 1 t", "44100 1024 0.01 inf 1 t",
          "44100 1024 0.01 1e9 1 t", "1e9 1024 0.01 1 1 t"}},
        {"tube4", create_tube4, "0.01 0.5 0.02 0.3 0.005 0.2 0.01 0.4 0", 1, {resonator_module::kDampingCoefId}, true,
         {"", "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 0.5", "44100 1024 0.01 0.5 0.01 0.5 0 0.5 0.01 0.5 1 t",
          "44100 1024 0.01 0.5 0.01 nan 0.01 0.5 0.01 0.5 1 t", "44100 1024 0.01 0.5 0.01 0.5 0.01 0.5 0.01 1e12 1 t"}},
        {"reverb", create_reverb, "0.01 3 0.01 5 0.01 7", 1, {resonator_module::kDampingCoefId}, true,
         {"", "44100 1024 0.01 3 0.01 5 0.01", "44100 1024 0.01 3 -0.01 5 0.01 7 r",
          "44100 1024 0.01 3 0.01 5 0.01 -7 r", "x 1024 0.01 3 0.01 5 0.01 7 r"}},
        {"organ", create_organ, "", 3, kJetParameters, false,
         {"", "organ", "0 1024 o", "-1 1024 o", "nan 1024 o", "1e9 1024 o"}},
        {"flute_resonator", create_flute_resonator, "", 3, kJetParameters, false,
         {"", "0 1024 f", "inf 1024 f", "1e9 1024 f"}},
    };
    return types;
}

std::string initLine(const WaveGuideType& type)
{
    return std::string("44100 1024 ") + type.fields + (type.fields[0] ? " " : "") + "m";
}

// Tubes: a few clicks and a slow sine. Jet instruments: filter updates on, a blowing pressure with
// a gentle swell, and a pitch that walks over a few notes.
float feed(const WaveGuideType& type, long n, int input)
{
    const double t = static_cast<double>(n) / 44100.0;
    if (type.inputs == 1)
        return static_cast<float>((n % 3000 == 0 ? 1.0 : 0.0) + 0.1 * std::sin(2.0 * 3.14159 * 220.0 * t));
    switch (input) {
    case 1: return 1.0f;
    case 2: return static_cast<float>(0.8 + 0.2 * std::sin(4.0 * t));
    default: return static_cast<float>((n / 4000) % 4) / 12.0f;
    }
}

// Sets the tubes ringing (they start with no damping coefficient, i.e. no resonance).
void setPlaying(ModuleHarness& h, const WaveGuideType& type)
{
    if (type.inputs == 1)
        h.applyMidi(resonator_module::kDampingCoefId, 120);
}

std::vector<float> renderAlone(const WaveGuideType& type, int block, long total)
{
    platform::seedRandom(1);
    return module_checks::render_in_blocks(
        type.create(initLine(type).c_str()), block, total, [&](long n, int k) { return feed(type, n, k); },
        [&](ModuleHarness& h) { setPlaying(h, type); });
}

class WaveGuideTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<WaveGuideType> {};

TEST_P(WaveGuideTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const WaveGuideType& type = GetParam();
    expectAddedByTypeIdAndRunning(type.id, type.fields, type.id, type.inputs, 1);
    for (float x : left)
        ASSERT_TRUE(std::isfinite(x));
}

TEST_P(WaveGuideTypes, CatalogueDefaultsMakeAModule)
{
    const WaveGuideType& type = GetParam();
    build(std::string("g.add('m', '") + type.id + "')");
    ASSERT_EQ(buildError(), "nil");
    ASSERT_NE(module("m"), nullptr);
    render(256);
}

// Every voice of a polyphonic module builds a network of its own.
TEST_P(WaveGuideTypes, ServesAsAPolyphonicVoice)
{
    const WaveGuideType& type = GetParam();
    build(std::string("g.setPolyphony(3)\ng.addPoly('m', '") + type.id + "', '" + type.fields + "')");
    ASSERT_EQ(buildError(), "nil");
    ASSERT_NE(module("m"), nullptr);
    EXPECT_EQ(module_count_voices(module("m")), 3);
    ASSERT_NE(module("m_3"), nullptr);
    EXPECT_STREQ(module("m_3")->type_name, type.id);
    render(256);
}

TEST_P(WaveGuideTypes, BlocksOfAnyLengthUpTo1024)
{
    const WaveGuideType& type = GetParam();
    const long total = 9000;
    if (type.sameAtEveryBlockLength) {
        module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, total); });
    } else {
        for (int block : {1, 7, 64, 333, 1000, 1024}) {
            const std::vector<float> out = renderAlone(type, block, total);
            ASSERT_EQ(out.size(), static_cast<std::size_t>(total));
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(std::isfinite(out[i])) << "block " << block << " sample " << i;
        }
    }
    const std::vector<float> out = renderAlone(type, 256, total);
    float loudest = 0.0f;
    for (float x : out)
        loudest = std::max(loudest, std::fabs(x));
    EXPECT_GT(loudest, 1e-5f) << "no sound";
}

// Lines, tables and filters are sized from the rate: every host rate from 8 to 384 kHz makes a
// module that sounds and stays finite.
TEST_P(WaveGuideTypes, SoundsAtEveryHostRate)
{
    const WaveGuideType& type = GetParam();
    for (const char* rate : {"8000", "22050", "48000", "96000", "192000", "384000"}) {
        const std::string line = std::string(rate) + " 1024 " + type.fields + (type.fields[0] ? " " : "") + "m";
        ModuleHarness h(type.create(line.c_str()), 512);
        ASSERT_TRUE(h) << rate << ": " << engine_message();
        setPlaying(h, type);
        const std::vector<float> out = h.renderInBlocks(40000, [&](long n, int k) { return feed(type, n, k); });
        float loudest = 0.0f;
        for (float x : out) {
            ASSERT_TRUE(std::isfinite(x)) << rate;
            loudest = std::max(loudest, std::fabs(x));
        }
        EXPECT_GT(loudest, 1e-4f) << rate;
    }
}

TEST_P(WaveGuideTypes, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const WaveGuideType& type = GetParam();
    ModuleHarness first(type.create(initLine(type).c_str()));
    ASSERT_TRUE(first);
    for (int id : type.parameters)
        first.applyMidi(id, 42);
    const std::string written = first.write("  ");
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    ModuleHarness again(type.create(initLine(type).c_str()));
    ASSERT_TRUE(again);
    first.listener.reports.clear();
    EXPECT_EQ(again.read(written + "}\nrest"), "\nrest");
    EXPECT_EQ(again.write("  "), written);
    EXPECT_FALSE(again.listener.reports.empty()) << "a load tells the listener";
    for (int id : type.parameters) {
        parameter_event a{};
        parameter_event b{};
        EXPECT_EQ(first.get(id, a), 0) << id;
        EXPECT_EQ(again.get(id, b), 0) << id;
        EXPECT_EQ(a.kind, kParameterEventMidiValue);
        EXPECT_NEAR(a.midi_value, b.midi_value, 1) << "parameter " << id;
    }
}

TEST_P(WaveGuideTypes, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const WaveGuideType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    setPlaying(h, type);
    module_checks::SweepOptions options;
    options.inputs = type.inputs;
    options.signal = [&](long n, int k) { return feed(type, n, k); };
    options.texts = {"nan", "inf", "-inf", "-5", "0", "1e30", "-1e30", "1e-30"};
    module_checks::sweep_keeps_outputs_finite(h, type.parameters, options);
}

TEST_P(WaveGuideTypes, InitLinesThatCannotBeUsedAreRefusedWithAMessage)
{
    const WaveGuideType& type = GetParam();
    for (const char* line : type.badLines)
        module_checks::expect_init_lines_refused(type.create, {line}, type.id);
}

INSTANTIATE_TEST_SUITE_P(Types, WaveGuideTypes, ::testing::ValuesIn(waveGuideTypes()),
                         [](const ::testing::TestParamInfo<WaveGuideType>& info) { return std::string(info.param.id); });

} // namespace

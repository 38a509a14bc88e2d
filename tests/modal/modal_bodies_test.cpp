// The modal bodies: what every struck and bowed body type and the two modal modules behind them
// must do (one table over the types: creation by type id through a graph script, blocks of any
// length up to 1024 giving the same signal, parameter text that survives a round trip under a
// foreign locale, parameter sweeps and values that are not numbers leaving the output finite,
// init lines that cannot be used refused with a message), then what the bodies do: tuning, the
// mode sets handed over by handle, the bow's friction, and the closed-form mode sets of the
// resonators.

#include "../generic/module_harness.h"
#include "../graph_script/graph_script_fixture.h"

#include "modular/module.h"
#include "modules/modal/analytic_modes.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_bodies.h"
#include "modules/modal/mode_set.h"
#include "modules/modal/mode_set_handles.h"
#include "modules/modal/multi_mode.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <numbers>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

// A string set of nine modes waiting under a fresh handle, as the modal modules' own fields
// (modes, handle, excitation point, pickup point, 0).
std::string depositedStringFields()
{
    const std::string handle = mode_set_deposit(ModeSetPtr(string_modes(9, 50.0f / 440.0f, 100.0f, 0.01f, 1.0f, 0.0f)));
    return "9 " + handle + " 2 6 0";
}

struct BodyType {
    const char* id;
    Creator create;
    std::function<std::string()> fields;  // the type's own init fields
    bool bowed;
    bool twoDimensional;
    std::vector<int> parameters;
};

const std::vector<int> kStruckParameters = {1, 3, 4, 6, 7, 8, 9};
const std::vector<int> kBowedParameters = {1, 3, 4, 6, 7, 8, 9, 10, 32};

const std::vector<BodyType>& bodyTypes()
{
    const auto fixed = [](const char* text) { return [text] { return std::string(text); }; };
    static const std::vector<BodyType> types = {
        {"beam", create_beam, fixed("1 440 1 9 0.3 0.7"), false, false, kStruckParameters},
        {"marimba", create_marimba, fixed("1 440 1 9 0.3 0.7"), false, false, kStruckParameters},
        {"string", create_string, fixed("1 440 1 0.01 9 0.3 0.7"), false, false, kStruckParameters},
        {"membrane", create_membrane, fixed("1 1.3 440 1 16 0.3 0.5 0.6 0.4"), false, true, kStruckParameters},
        {"plate", create_plate, fixed("1 1.3 440 1 16 0.3 0.5 0.6 0.4"), false, true, kStruckParameters},
        {"multi_mode", create_multi_mode, depositedStringFields, false, false, kStruckParameters},
        {"bowed_beam", create_bowed_beam, fixed("1 440 1 9 0.3 0.7"), true, false, kBowedParameters},
        {"bowed_marimba", create_bowed_marimba, fixed("1 440 1 9 0.3 0.7"), true, false, kBowedParameters},
        {"bowed_string", create_bowed_string, fixed("1 440 1 0.01 9 0.3 0.7"), true, false, kBowedParameters},
        {"bowed_membrane", create_bowed_membrane, fixed("1 1.3 440 1 16 0.3 0.5 0.6 0.4"), true, true,
         kBowedParameters},
        {"bowed_plate", create_bowed_plate, fixed("1 1.3 440 1 16 0.3 0.5 0.6 0.4"), true, true, kBowedParameters},
        {"bowed_multi_mode", create_bowed_multi_mode, depositedStringFields, true, false, kBowedParameters},
    };
    return types;
}

std::string initLine(const BodyType& type)
{
    return "44100 1024 " + type.fields() + " body";
}

// Struck bodies: a gate that opens and closes, a mallet-like pulse train and a slow pitch wobble.
// Bowed bodies: a bow velocity with a slow swell, a steady pressure and the same wobble.
float feed(const BodyType& type, long n, int input)
{
    const double t = static_cast<double>(n) / 44100.0;
    switch (input) {
    case 1:
        if (type.bowed)
            return static_cast<float>(0.8 + 0.2 * std::sin(3.0 * t));
        return (n / 2500) % 3 == 2 ? 0.0f : 1.0f;
    case 2:
        if (type.bowed)
            return 0.7f;
        return n % 1500 < 8 ? 0.5f : 0.0f;
    default: return static_cast<float>(0.2 * std::sin(5.0 * t));
    }
}

// The bow moves and presses, with some noise, so that the bowed bodies sound in every test.
void setPlayingParameters(ModuleHarness& h, const BodyType& type)
{
    if (type.bowed) {
        h.applyMidi(7, 40);
        h.applyMidi(8, 64);
        h.applyMidi(9, 10);
    } else {
        h.applyMidi(9, 64);  // the amp high-pass at 1
    }
}

std::vector<float> renderAlone(const BodyType& type, int block, long total)
{
    platform::seedRandom(1);
    ModuleHarness h(type.create(initLine(type).c_str()), block);
    if (!h)
        return {};
    setPlayingParameters(h, type);
    return h.renderInBlocks(total, [&](long n, int k) { return feed(type, n, k); });
}

class BodyTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<BodyType> {};

TEST_P(BodyTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const BodyType& type = GetParam();
    build(std::string("g.add('body', '") + type.id + "', '" + type.fields() + "')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('body', 1, 'out', 1)\n");
    ASSERT_EQ(buildError(), "nil");
    module_record* body = module("body");
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body->type_name, type.bowed ? "bowed_multi_mode" : "multi_mode");
    EXPECT_STREQ(body->instance_name, "body");
    EXPECT_EQ(body->input_count, 3);
    EXPECT_EQ(body->output_count, 1);
    for (int block = 0; block < 8; ++block) {
        render(256);
        for (float x : left)
            ASSERT_TRUE(std::isfinite(x));
    }
}

TEST_P(BodyTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const BodyType& type = GetParam();
    const long total = 12000;
    const std::vector<float> reference = renderAlone(type, 1024, total);
    ASSERT_EQ(reference.size(), static_cast<std::size_t>(total));
    float loudest = 0.0f;
    for (float x : reference) {
        ASSERT_TRUE(std::isfinite(x));
        loudest = std::max(loudest, std::fabs(x));
    }
    EXPECT_GT(loudest, 1e-6f) << "the body makes no sound";
    for (int block : {1, 7, 64, 333, 1000})
        EXPECT_EQ(renderAlone(type, block, total), reference) << "block " << block;
}

// The text a module writes reads back into a fresh module as the same text, with streams and the C
// library set to a locale whose decimal point is a comma.
TEST_P(BodyTypes, ParameterTextRoundTripsUnderACommaLocale)
{
    struct CommaPunct : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;

    const BodyType& type = GetParam();
    ModuleHarness first(type.create(initLine(type).c_str()));
    ASSERT_TRUE(first);
    for (int id : type.parameters)
        first.applyMidiFloat(id, 42.5f);
    const std::string written = first.write("  ");
    ModuleHarness again(type.create(initLine(type).c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again.read(written + "}\nrest"), "\nrest");
    EXPECT_EQ(again.write("  "), written);
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    for (int id : type.parameters) {
        parameter_event a{};
        parameter_event b{};
        first.get(id, a);
        again.get(id, b);
        // Six digits of text may move a report that lies on a half step by one.
        if (id != 9 || type.bowed) {  // the struck amp high-pass has no text line
            EXPECT_NEAR(a.midi_value, b.midi_value, 1) << "parameter " << id;
        }
    }

    std::locale::global(previous);
    std::setlocale(LC_ALL, "C");
}

TEST_P(BodyTypes, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const BodyType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    setPlayingParameters(h, type);
    long n = 0;
    auto run = [&](const std::string& what) {
        for (int k = 1; k <= 3; ++k)
            for (int i = 0; i < 64; ++i)
                h.in(k)[static_cast<std::size_t>(i)] = feed(type, n + i, k);
        n += 64;
        h.process();
        for (float x : h.out(1))
            ASSERT_TRUE(std::isfinite(x)) << what;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int id : type.parameters) {
        for (float v = 0.0f; v <= 127.0f; v += 7.0f) {
            h.applyMidiFloat(id, v);
            run("parameter " + std::to_string(id) + " at " + std::to_string(v));
        }
        for (float v : {nan, inf, -inf, 1e30f, -1e30f}) {
            h.applyMidiFloat(id, v);
            run("parameter " + std::to_string(id) + " panel value " + std::to_string(v));
            h.applyValue(id, v);
            run("parameter " + std::to_string(id) + " value " + std::to_string(v));
            h.applyMidi(id, v > 0 ? 2147483647 : -2147483647);
            run("parameter " + std::to_string(id) + " integer extreme");
        }
        h.applyMidiFloat(id, 64.0f);
    }
    for (const char* bad : {"nan", "inf", "-inf", "-5", "0"}) {
        h.read(h.everyValueAs(bad));
        for (int i = 0; i < 20; ++i)
            run(std::string("text values ") + bad);
    }
}

TEST_P(BodyTypes, InitLinesThatCannotBeUsedAreRefusedWithAMessage)
{
    const BodyType& type = GetParam();
    const std::string id = type.id;
    if (std::string(type.id).ends_with("multi_mode")) {
        expectInitLinesRefused(type.create,
                               {"", "body", "44100 1024 9 0x7ffd12345678 2 6 0 body", "44100 1024 9 mode_set:0 2 6 0 body",
                                "44100 1024 9 mode_set: 2 6 0 body", "44100 1024 9 mode_set:12x 2 6 0 body",
                                "44100 1024 9 mode_set:99999999999999999999999 2 6 0 body"},
                               id);
        // A set is handed over once: a second module cannot claim it.
        const std::string fields = depositedStringFields();
        module_record* first = type.create(("44100 1024 " + fields + " a").c_str());
        ASSERT_NE(first, nullptr);
        module_free_tree(first);
        expectInitLinesRefused(type.create, {("44100 1024 " + fields + " b").c_str()}, "no mode set");
        // A waiting set is kept for a line whose other fields are wrong.
        const std::string handle = mode_set_deposit(ModeSetPtr(string_modes(3, 0.1f, 100.0f, 0.01f, 1.0f, 0.0f)));
        expectInitLinesRefused(type.create, {("0 1024 3 " + handle + " 0 0 0 c").c_str(),
                                             ("44100 1024 0 " + handle + " 0 0 0 c").c_str()});
        EXPECT_NE(mode_set_claim(handle.c_str()), nullptr);
        return;
    }
    if (type.twoDimensional) {
        expectInitLinesRefused(type.create,
                               {"", "body", "44100 1024 1 1.3 440 1 16 0.3 0.5 0.6", "0 1024 1 1.3 440 1 16 0.3 0.5 0.6 0.4 b",
                                "44100 1024 0 1.3 440 1 16 0.3 0.5 0.6 0.4 b", "44100 1024 1 nan 440 1 16 0.3 0.5 0.6 0.4 b",
                                "44100 1024 1 1.3 0 1 16 0.3 0.5 0.6 0.4 b", "44100 1024 1 1.3 440 -1 16 0.3 0.5 0.6 0.4 b",
                                "44100 1024 1 1.3 440 1 0 0.3 0.5 0.6 0.4 b", "44100 1024 1 1.3 440 1 100000 0.3 0.5 0.6 0.4 b"},
                               id);
    } else if (std::string(type.id).ends_with("string")) {
        expectInitLinesRefused(type.create,
                               {"", "body", "44100 1024 1 440 1 0 9 0.3", "0 1024 1 440 1 0 9 0.3 0.7 b",
                                "44100 1024 0 440 1 0 9 0.3 0.7 b", "44100 1024 1 -440 1 0 9 0.3 0.7 b",
                                "44100 1024 1 inf 1 0 9 0.3 0.7 b", "44100 1024 1 440 nan 0 9 0.3 0.7 b",
                                "44100 1024 1 440 1 nan 9 0.3 0.7 b", "44100 1024 1 440 1 0 0 0.3 0.7 b",
                                "44100 1024 1 440 1 0 257 0.3 0.7 b"},
                               id);
    } else {
        expectInitLinesRefused(type.create,
                               {"", "body", "44100 1024 1 440 1 9 0.3", "-1 1024 1 440 1 9 0.3 0.7 b",
                                "44100 1024 -1 440 1 9 0.3 0.7 b", "44100 1024 1 0 1 9 0.3 0.7 b",
                                "44100 1024 1 440 -0.5 9 0.3 0.7 b", "44100 1024 1 440 1 -3 0.3 0.7 b",
                                "44100 1024 1 440 1 2000000000 0.3 0.7 b"},
                               id);
    }
    build(std::string("g.add('body', '") + type.id + "', 'x y z')");
    EXPECT_NE(buildError().find("Could not create module body: "), std::string::npos) << buildError();
    EXPECT_NE(buildError().find(id), std::string::npos) << buildError();
}

INSTANTIATE_TEST_SUITE_P(Types, BodyTypes, ::testing::ValuesIn(bodyTypes()),
                         [](const ::testing::TestParamInfo<BodyType>& info) { return std::string(info.param.id); });

} // namespace

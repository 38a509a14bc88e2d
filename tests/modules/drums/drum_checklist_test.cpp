// What every type of the drum family must do, as one table over the types: creation by type id
// through synthGraph.add, runs of any length from 1 to 1024 frames giving the same result, parameter
// text that survives a round trip under a foreign locale, parameter sweeps and values that are not
// numbers keeping the output finite, full-scale noise with every parameter at an extreme staying
// below +24 dBFS, and creation texts the module cannot use refused or still making a working module.

#include "tests/modules/drums/drum_module_rig.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"

#include "engine/vocabulary.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

using drum_test::Event;
using drum_test::Rendered;
using drum_test::Rig;

struct DrumType {
    const char* id;
    const char* fields;  // the module's own creation fields: port counts where they come from the text
    int inputs;
    int outputs;
    bool midiIn;         // input 1 carries MIDI
    bool audioOut;       // output 1 and up carry audio (not MIDI, not control signals)
    bool portsFromText;  // the port counts are the two numbers of `fields`
    int hostChannels;    // the host output channels it fills (dispatch code 3)
};

// Failure messages name the case, not its bytes.
void PrintTo(const DrumType& type, std::ostream* os)
{
    *os << type.id;
}

const DrumType kDrumTypes[] = {
    {"pellavin_dispatcher", "1 8", 1, 8, true, false, true, 0},
    {"pellavin_midi_polyphony_manager", "", 1, 4, true, false, false, 0},
    {"pellavin_midi_to_cv", "", 1, 6, true, false, false, 0},
    {"pellavin_envelope", "", 3, 1, false, true, false, 0},
    {"pellavin_mixer", "3 8", 3, 8, false, true, true, 0},
    {"pellavin_resonator_mixer", "", 3, 1, false, true, false, 0},
    {"pellavin_mono_limiter", "", 1, 1, false, true, false, 0},
    {"pellavin_mono_vu_meter", "", 1, 0, false, false, false, 0},
    {"pellavin_multi_output", "2 0", 2, 0, false, false, true, 2},
    {"pellavin_mono_time_saver", "4 0", 4, 0, false, false, true, 0},
};

// Notes, releases, retriggers, a bend, a controller, a pressure and a tuning, on channels 1 and 10.
std::vector<Event> playedEvents()
{
    return {
        {3, 0x90, 36, 100},   {40, 0x90, 38, 127},  {41, 0xB0, 7, 90},   {200, 0xE0, 127, 127},
        {333, 0x80, 36, 0},   {334, 0x90, 36, 64},  {500, 0xA0, 60, 80}, {700, 0x90, 37, 20},
        {701, 0x99, 40, 90},  {1000, 0x90, 38, 0},  {1024, 0x90, 60, 90}, {1030, 0x90, 60, 91},
        {1500, 0xF0, 0x80, 60, 0.25f}, {2047, 0xE0, 0, 32}, {2048, 0x89, 40, 0}, {3000, 0x90, 61, 127},
        {3100, 0x80, 61, 100}, {4000, 0x90, 36, 5},
    };
}

// Deterministic signals: input 1 of the envelope a gate high for 300 of every 1000 frames, its
// choke a short pulse now and then; every other input a loud, changing tone.
float signalFor(const DrumType& type, long n, int inlet)
{
    if (std::string(type.id) == "pellavin_envelope") {
        if (inlet == 1)
            return n % 1000 < 300 ? 1.0f : 0.0f;
        if (inlet == 3)
            return n % 2500 == 2400 ? 1.0f : 0.0f;
        return static_cast<float>(std::sin(0.001 * static_cast<double>(n)));
    }
    return static_cast<float>(1.3 * std::sin(0.002 * static_cast<double>(n) * static_cast<double>(n % 997 + inlet)) *
                              std::exp(-0.0003 * static_cast<double>(n % 4000)));
}

// Full-scale white noise from the family's random stream, different on every input.
float noiseFor(long, int)
{
    return static_cast<float>(platform::random15()) / 16383.5f - 1.0f;
}

// Renders `total` frames in runs of `block` from a fresh module; a module that fills host channels
// gets two of `total` frames, which join the result.
Rendered renderAlone(const DrumType& type, int block, long total)
{
    Rig rig(type.id, type.fields, block);
    if (!rig)
        return {};
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(type.hostChannels),
                                             std::vector<float>(static_cast<std::size_t>(total), 9.0f));
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back(c.data());
    if (type.hostChannels > 0)
        rig.record()->dispatch(rig.record(), kCapabilityAudioOutput, pointers.data(),
                               static_cast<std::uint32_t>(pointers.size()));
    Rendered result = rig.render(total, block, playedEvents(), [&](long n, int inlet) { return signalFor(type, n, inlet); });
    for (auto& c : channels)
        result.audio.push_back(c);
    return result;
}

bool allFinite(const Rendered& r)
{
    for (const auto& channel : r.audio)
        for (float x : channel)
            if (!std::isfinite(x))
                return false;
    return true;
}

// Runs one block of `frames` with full-scale noise on every audio input and the played events on
// MIDI input 1; true when every audio output is finite.
bool noisyRunIsFinite(Rig& rig, int frames = 64)
{
    for (int k = 1; k <= rig.inputs(); ++k)
        if (!rig.midiIn(k))
            for (int i = 0; i < frames; ++i)
                rig.in(k)[static_cast<std::size_t>(i)] = noiseFor(i, k);
    if (rig.midiIn(1))
        for (const Event& e : playedEvents())
            if (e.time < static_cast<std::uint32_t>(frames))
                rig.send(e);
    rig.run(frames);
    for (int k = 1; k <= rig.outputs(); ++k)
        if (!rig.midiOut(k))
            for (int i = 0; i < frames; ++i)
                if (!std::isfinite(rig.out(k)[static_cast<std::size_t>(i)]))
                    return false;
    return true;
}

class DrumChecklist : public graph_script_test::GraphScript, public ::testing::WithParamInterface<DrumType> {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
    }
};

TEST_P(DrumChecklist, SynthGraphAddCreatesItByTypeIdAndTheGraphRendersIt)
{
    const DrumType& type = GetParam();
    std::string body = std::string("g.add('m', '") + type.id + "', '" + type.fields + "')\n" +
                       "g.add('out', 'stereo_audio_out')\n";
    if (type.audioOut)
        body += "g.connect('m', 1, 'out', 1)\n";
    build(body);
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, type.id);
    EXPECT_STREQ(m->instance_name, "m");
    EXPECT_EQ(m->input_count, type.inputs);
    EXPECT_EQ(m->output_count, type.outputs);
    for (int frames : {1, 2, 100, 513, 1024}) {
        render(frames);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

TEST_P(DrumChecklist, RunsOfAnyLengthFromOneTo1024GiveTheSameResult)
{
    const DrumType& type = GetParam();
    const long total = 5000;
    const Rendered reference = renderAlone(type, 1024, total);
    ASSERT_EQ(reference.audio.size(), static_cast<std::size_t>(type.outputs + type.hostChannels));
    ASSERT_TRUE(allFinite(reference));
    for (int block : {1, 2, 7, 64, 333, 1000, 1023}) {
        const Rendered other = renderAlone(type, block, total);
        ASSERT_EQ(other.audio, reference.audio) << "runs of " << block;
        ASSERT_EQ(other.events, reference.events) << "runs of " << block;
    }
}

TEST_P(DrumChecklist, ParameterTextRoundTripsUnderACommaLocale)
{
    const module_checks::CommaLocale comma;
    const DrumType& type = GetParam();
    Rig first(type.id, type.fields);
    ASSERT_TRUE(first);
    for (const auto& [id, name] : first.parameters())
        first.setMidiFloat(id, 0.373f);
    const std::string written = first.text();
    EXPECT_EQ(written.find(','), std::string::npos) << written;
    Rig again(type.id, type.fields);
    again.load(written + "}");
    EXPECT_EQ(again.text(), written);
    EXPECT_TRUE(noisyRunIsFinite(again));
}

TEST_P(DrumChecklist, SweepsAndValuesThatAreNotNumbersKeepTheOutputFinite)
{
    const DrumType& type = GetParam();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float values[] = {-1.7e38f, -1.0f, 0.0f, 0.5f, 1.0f, 100.0f, 1.7e38f,
                            std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
    const std::vector<std::pair<int, std::string>> parameters = Rig(type.id, type.fields).parameters();
    for (const auto& [id, name] : parameters) {
        Rig rig(type.id, type.fields);
        for (int midi = 0; midi <= 128; midi += 8) {
            rig.setMidiFloat(id, static_cast<float>(midi > 127 ? 127 : midi));
            ASSERT_TRUE(noisyRunIsFinite(rig)) << name << " at " << midi;
        }
        for (float v : values) {
            rig.set(id, v);
            ASSERT_TRUE(noisyRunIsFinite(rig)) << name << " = " << v;
            rig.record()->reset(rig.record());
            ASSERT_TRUE(noisyRunIsFinite(rig)) << name << " = " << v << " after a reset";
            rig.rest(64);
        }
        for (const char* text : {"nan", "inf", "-inf", "1e39"}) {
            rig.load(name + " " + text + " }");
            ASSERT_TRUE(noisyRunIsFinite(rig)) << name << " loaded as " << text;
            rig.record()->reset(rig.record());
            ASSERT_TRUE(noisyRunIsFinite(rig)) << name << " loaded as " << text << " after a reset";
        }
    }
}

// Each parameter at the bottom, then at the top of its range; a range that is unbounded (a gain up
// to 1.7e38, a modulation offset, a tuning) is taken to +-1 there, since a factor of 1e38 is not a
// level any signal can keep below a bound.
TEST_P(DrumChecklist, FullScaleNoiseWithEveryParameterAtAnExtremeStaysBelow24DecibelsFullScale)
{
    const DrumType& type = GetParam();
    const float bound = std::pow(10.0f, 24.0f / 20.0f);
    for (float extreme : {-1.7e38f, 1.7e38f}) {
        Rig rig(type.id, type.fields, 512);
        for (const auto& [id, name] : rig.parameters()) {
            rig.set(id, extreme);
            if (std::fabs(rig.value(id)) >= 1e30f)
                rig.set(id, extreme < 0.0f ? -1.0f : 1.0f);
        }
        for (int block = 0; block < 40; ++block) {
            ASSERT_TRUE(noisyRunIsFinite(rig, 512)) << extreme;
            if (!type.audioOut)
                continue;
            for (int k = 1; k <= rig.outputs(); ++k)
                for (float x : rig.out(k))
                    ASSERT_LT(std::fabs(x), bound) << "output " << k << " with every parameter at " << extreme;
        }
    }
}

TEST_P(DrumChecklist, CreationTextsItCannotUseAreRefusedOrStillMakeAWorkingModule)
{
    const DrumType& type = GetParam();
    const ModuleCreator create = drum_test::creatorOf(type.id);
    ASSERT_NE(create, nullptr);
    if (type.portsFromText) {
        // Port counts it cannot have are refused.
        for (const char* text : {"44100 1024 -1 2 m", "44100 1024 2 -5 m", "44100 1024 5000 2 m", "44100 1024 2 1025 m"})
            EXPECT_EQ(create(text), nullptr) << text;
        build(std::string("g.add('m', '") + type.id + "', '-3 2')");
        EXPECT_NE(buildError().find("Could not create module m"), std::string::npos) << buildError();
        EXPECT_EQ(module("m"), nullptr);
    }
    // A sample rate or counts that cannot be read leave defaults (no ports where the counts are
    // missing); an absurd sample rate is used as given without breaking the arithmetic.
    for (const std::string& text : {std::string(""), std::string("nonsense"), std::string("44100"),
                                    std::string("0 1024 ") + type.fields + " m",
                                    std::string("-44100 1024 ") + type.fields + " m",
                                    std::string("4294967295 1024 ") + type.fields + " m",
                                    std::string("1e12 x ") + type.fields + " m"}) {
        Rig rig(create, text, 256);
        ASSERT_TRUE(rig) << text;
        EXPECT_TRUE(noisyRunIsFinite(rig, 256)) << text;
        rig.rest(256);
        EXPECT_TRUE(noisyRunIsFinite(rig, 256)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, DrumChecklist, ::testing::ValuesIn(kDrumTypes),
                         [](const ::testing::TestParamInfo<DrumType>& info) { return std::string(info.param.id); });

} // namespace

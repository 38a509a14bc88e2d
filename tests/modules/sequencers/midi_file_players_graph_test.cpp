// The MIDI file players in a scripted graph: the module checklist for both types (created by type
// id, blocks of 1 to 1024 frames, parameter text in the C locale, sweeps and non-finite values,
// unreadable creation texts), and a graph that plays a file: its notes sound at the file's times.

#include "modules/sequencers/midi_file_players.h"

#include "tests/support/graph_script_fixture.h"
#include "tests/modules/sequencers/smf_bytes.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace smf;
using graph_script_test::GraphScript;
using graph_script_test::interfaceRepository;

constexpr int kRate = 44100;

// A song of four quarter notes at 96 ticks per quarter, 120 beats per minute: notes 60, 64, 67, 72
// at ticks 0, 96, 192, 288 (0, 0.5, 1 and 1.5 s), each a sixteenth long.
const Bytes kSong = file(0, 96, {cat({ev(0, {0x90, 60, 100}), ev(24, {0x80, 60, 0}), ev(72, {0x90, 64, 100}),
                                      ev(24, {0x80, 64, 0}), ev(72, {0x90, 67, 100}), ev(24, {0x80, 67, 0}),
                                      ev(72, {0x90, 72, 100}), ev(24, {0x80, 72, 0})})});

// Any MIDI a player wrote is well formed: a time within reach and valid bytes.
bool wellFormed(const CMidiEventBuffer& out, std::uint32_t frames)
{
    for (std::uint64_t i = 0; i < out.count(); ++i) {
        const MidiEvent& e = out.getEvent(i);
        if (e.time > frames + 64 || e.status < 0x80 || e.status >= 0xF0 || e.data1 > 0x7F || e.data2 > 0x7F)
            return false;
    }
    return true;
}

// --- The checklist over both types ---

struct PlayerType {
    const char* id;
    bool multi;
};

void PrintTo(const PlayerType& t, std::ostream* os)
{
    *os << t.id;
}

class PlayerChecklist : public GraphScript, public ::testing::WithParamInterface<PlayerType> {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &interfaceRepository();
    }

    // A player of the type with a song loaded and running on its own clock.
    template <typename Module>
    void playing(MidiRig<Module>& rig)
    {
        Bytes payload;
        if (GetParam().multi)
            payload.push_back(0);
        append(payload, kSong);
        ASSERT_EQ(rig.dispatch(19, reinterpret_cast<const char*>(payload.data()), static_cast<std::uint32_t>(payload.size())), 1);
        rig.set(Module::kClockSourceId, 0.0f);
        if (GetParam().multi)
            rig.in(2).addEvent(0, 0xFA, 0, 0);
        else
            rig.set(MidiFilePlayer2Module::kPlayId, 1.0f);
    }

    template <typename Module>
    void checklist();
};

template <typename Module>
void PlayerChecklist::checklist()
{
    // Blocks of 1 to 1024 frames.
    {
        MidiRig<Module> rig("", kRate, 1024);
        playing(rig);
        for (int n : {1, 2, 3, 64, 257, 511, 512, 1000, 1023, 1024}) {
            rig.run(n);
            EXPECT_TRUE(wellFormed(rig.out(), static_cast<std::uint32_t>(n))) << n << " frames";
        }
    }
    // Parameter text round-trips in the C locale whatever the global locale.
    {
        struct Comma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
        MidiRig<Module> rig("", kRate, 256);
        playing(rig);
        for (int id : {int{Module::kClockSourceId}, int{MultiMidiFilePlayerModule::kSpeedMultiplierId},
                       int{MultiMidiFilePlayerModule::kIntensityId}})
            rig.set(id, 0.37f);
        std::ostringstream text;
        rig.record()->write_parameters(rig.record(), text, "");
        EXPECT_EQ(text.str().find(','), std::string::npos) << text.str();
        MidiRig<Module> copy("", kRate, 256);
        std::istringstream in(text.str() + "}");
        copy.record()->read_parameters(copy.record(), in);
        std::ostringstream again;
        copy.record()->write_parameters(copy.record(), again, "");
        EXPECT_EQ(again.str(), text.str());
        std::locale::global(previous);
    }
    // Every registered parameter swept and set to non-finite values: the output stays well formed.
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float values[] = {-1.7e38f, -1.0f, 0.0f, 0.5f, 1.0f, 2.0f, 7.0f, 100.0f, 1.7e38f,
                            std::numeric_limits<float>::quiet_NaN(), kInf, -kInf};
    MidiRig<Module> probe("", kRate, 256);
    std::vector<int> ids;
    for (parameter_node* node = probe.record()->parameters->first; node; node = node->next)
        ids.push_back(node->parameter->getId());
    for (int id : ids) {
        MidiRig<Module> rig("", kRate, 256);
        playing(rig);
        for (float v : values) {
            rig.set(id, v);
            for (int b = 0; b < 4; ++b) {
                rig.run(256);
                ASSERT_TRUE(wellFormed(rig.out(), 256)) << "parameter " << id << " = " << v;
            }
        }
    }
    // Creation texts it cannot read or that are absurd still make a working module.
    for (const char* text : {"", "nonsense", "44100", "0 1024 m", "-44100 1024 m", "4294967295 1024 m",
                             "44100 1024 stray words m"}) {
        RecordPtr record(standard_module_create<Module>(text));
        ASSERT_NE(record, nullptr) << text;
    }
}

TEST_P(PlayerChecklist, SynthGraphAddCreatesItByTypeIdAndTheGraphRendersIt)
{
    build(std::string("g.add('m', '") + GetParam().id +
          "')\ng.add('out', 'stereo_audio_out')\ng.connect('m', 1, 'out', 1)\n");
    ASSERT_EQ(buildError(), "nil");
    module_record* m = module("m");
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->type_name, GetParam().id);
    EXPECT_EQ(m->input_count, 2);
    EXPECT_EQ(m->output_count, 1);
    for (int frames : {1, 2, 100, 513, 1024}) {
        render(frames);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

TEST_P(PlayerChecklist, BlocksTextSweepsAndCreationTexts)
{
    if (GetParam().multi)
        checklist<MultiMidiFilePlayerModule>();
    else
        checklist<MidiFilePlayer2Module>();
}

INSTANTIATE_TEST_SUITE_P(Types, PlayerChecklist,
                         ::testing::Values(PlayerType{"midi_file_player_2", false},
                                           PlayerType{"multi_midi_file_player", true}),
                         [](const ::testing::TestParamInfo<PlayerType>& info) { return std::string(info.param.id); });

// --- A graph played from a file ---

class PlayedGraph : public GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &interfaceRepository();
    }
};

TEST_F(PlayedGraph, RendersTheFilesNotesAtTheFilesTimes)
{
    lua_pushlstring(L, reinterpret_cast<const char*>(kSong.data()), kSong.size());
    lua_setglobal(L, "SONG");
    build(R"(
        g.add('player', 'midi_file_player_2')
        g.add('cv', 'midi_to_cv_basic')
        g.add('out', 'stereo_audio_out')
        g.connect('player', 1, 'cv', 1)
        g.connect('cv', 1, 'out', 1)
        g.connect('cv', 4, 'out', 2)
        g.setInternalValue('player', 'clock_source', 0)
        assert(g.setCapability('player', 'data_buffer', SONG))
        assert(g.setCapability('player', 'data_buffer', 'play'))
    )");
    ASSERT_EQ(buildError(), "nil");
    // Gate (left) and pitch in octaves from middle C (right) over two seconds.
    std::vector<float> gate;
    std::vector<float> pitch;
    for (int b = 0; b < 2 * kRate / 512; ++b) {
        render(512);
        gate.insert(gate.end(), left.begin(), left.end());
        pitch.insert(pitch.end(), right.begin(), right.end());
    }
    std::vector<std::size_t> onsets;
    for (std::size_t i = 0; i < gate.size(); ++i)
        if (gate[i] > 0.5f && (i == 0 || gate[i - 1] <= 0.5f))
            onsets.push_back(i);
    ASSERT_EQ(onsets.size(), 4u);
    constexpr double kPulse = 91.875 + 1.0;
    const int notes[] = {60, 64, 67, 72};
    for (std::size_t k = 0; k < onsets.size(); ++k) {
        // The file's time of note k is k half seconds; the player's clock counts 0.4 tick a pulse
        // (a pulse every 91.875 samples) from the load, so a note may come up to a pulse early.
        const double fileTime = 0.5 * static_cast<double>(k) * kRate;
        EXPECT_NEAR(static_cast<double>(onsets[k]), fileTime, kPulse) << "note " << k;
        EXPECT_NEAR(pitch[onsets[k] + 10], (notes[k] - 60) / 12.0f, 1e-4f) << "note " << k;
        // Each is a sixteenth note long: the gate falls an eighth of a second later.
        std::size_t end = onsets[k];
        while (end < gate.size() && gate[end] > 0.5f)
            ++end;
        EXPECT_NEAR(static_cast<double>(end - onsets[k]), kRate / 8.0, kPulse) << "note " << k;
    }
}

} // namespace

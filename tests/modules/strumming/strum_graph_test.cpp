// The strum engine's MIDI types in a scripted graph: created by their type ids, wired strummer to
// MIDI-to-CV to string mixer, rendered at every block length.

#include "tests/support/graph_script_fixture.h"

#include "engine/midi_input_state.h"

#include <algorithm>

#include <cmath>

namespace graph_script_test {
namespace {

class StrumGraph : public GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &interfaceRepository();
    }
};

TEST_F(StrumGraph, EveryStrummerTypeIsCreatedByItsId)
{
    for (const char* id : {"pluckett_strummer", "pluckett_strummer_qx2", "pluckett_strummer_qx2_varik",
                           "pluckett_strummer_qx2_lomenor", "pluckett_2_strummer"})
        expectAddedByTypeIdAndRunning(id, "", id, 1, 1);
}

// A chord and a down strum from the synth's MIDI input through each strummer, the MIDI-to-CV module
// and the string mixer: the strings sound, at every block length.
TEST_F(StrumGraph, AStrummerDrivesTheMidiToCvModuleAndTheStringMixer)
{
    for (const char* strummer : {"pluckett_strummer", "pluckett_2_strummer"}) {
        for (int frames : {1, 64, 100, 513, 1024}) {
            std::string body = std::string("g.add('in', 'midi_raw_input')\n"
                                           "g.add('s', '") + strummer + "')\n"
                               "g.add('cv', 'pluckett_midi_to_cv')\n"
                               "g.add('mix', 'pluckett_string_mixer')\n"
                               "g.add('out', 'stereo_audio_out')\n"
                               "g.connect('in', 1, 's', 1)\n"
                               "g.connect('s', 1, 'cv', 1)\n";
            for (int i = 0; i < 6; ++i)
                body += "g.connect('cv', " + std::to_string(7 * i + 5) + ", 'mix', " + std::to_string(i + 1) + ")\n";
            body += "g.connect('mix', 1, 'out', 1)\n";
            build(body);
            ASSERT_EQ(buildError(), "nil");
            midi_input_state* midi = midi_state_new();
            ASSERT_NE(midi, nullptr);
            const int notes[6] = {64, 59, 55, 50, 45, 40};
            for (int i = 0; i < 6; ++i)
                midi->events.addEvent(0, static_cast<std::uint8_t>(0x90 + i), static_cast<std::uint8_t>(notes[i]), 100);
            midi->events.addEvent(0, 0xB6, 16, 110);  // down strum
            float peak = 0.0f;
            for (int done = 0; done < 22050; done += frames) {
                left.assign(static_cast<std::size_t>(frames), 7.0f);
                right.assign(static_cast<std::size_t>(frames), 7.0f);
                float* outputs[2] = {left.data(), right.data()};
                graph->processBlock(midi, outputs, frames, nullptr, 2);
                for (float v : left) {
                    ASSERT_TRUE(std::isfinite(v)) << strummer << " at " << frames;
                    peak = std::max(peak, std::fabs(v));
                }
            }
            midi_state_free(midi);
            EXPECT_GT(peak, 0.01f) << strummer << " at " << frames << " frames a block";
        }
    }
}

} // namespace
} // namespace graph_script_test

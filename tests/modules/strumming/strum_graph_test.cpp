// The strum engine's MIDI types in a scripted graph: created by their type ids, wired strummer to
// MIDI-to-CV to string mixer, rendered at every block length.

#include "tests/support/graph_script_fixture.h"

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
                           "pluckett_strummer_qx2_lomenor"})
        expectAddedByTypeIdAndRunning(id, "", id, 1, 1);
}

TEST_F(StrumGraph, AStrummerDrivesTheMidiToCvModuleAndTheStringMixer)
{
    std::string body = "g.add('s', 'pluckett_strummer')\n"
                       "g.add('cv', 'pluckett_midi_to_cv')\n"
                       "g.add('mix', 'pluckett_string_mixer')\n"
                       "g.add('out', 'stereo_audio_out')\n"
                       "g.connect('s', 1, 'cv', 1)\n";
    for (int i = 0; i < 6; ++i)
        body += "g.connect('cv', " + std::to_string(7 * i + 5) + ", 'mix', " + std::to_string(i + 1) + ")\n";
    body += "g.connect('mix', 1, 'out', 1)\n";
    build(body);
    ASSERT_EQ(buildError(), "nil");
    for (int frames : {1, 2, 100, 513, 1024}) {
        render(frames);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

} // namespace
} // namespace graph_script_test

// The keyswitch types in a scripted graph: created by their type ids and wired in front of a
// strummer, rendered at every block length.

#include "tests/support/graph_script_fixture.h"

#include <cmath>

namespace graph_script_test {
namespace {

class KeyswitchGraph : public GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        // The base SetUp runs first, and then the graph owner is given the fixture's interface
        // repository, so every test here builds its graph against that repository.
        owner.repository = &interfaceRepository();
    }
};

TEST_F(KeyswitchGraph, EveryKeyswitchTypeIsCreatedByItsId)
{
    struct Type {
        const char* id;
        int inputs;
        int outputs;
    };
    // Each row gives a type id and the input and output counts expected of it. The id is passed
    // twice, with an empty string between, so it serves both for creating the module and for the
    // check made of it.
    for (const Type& t : {Type{"pluckett_keyswitch", 1, 2}, Type{"pluckett_2_keyswitch", 1, 2},
                          Type{"pluckett_mode_keyswitch", 2, 3}, Type{"pluckett_sort_keyswitch", 1, 1}})
        expectAddedByTypeIdAndRunning(t.id, "", t.id, t.inputs, t.outputs);
}

TEST_F(KeyswitchGraph, AKeyswitchChainFeedsTheStrummer)
{
    // Playing-mode output 1 goes through the sorter into the first keyswitch. Playing-mode output
    // 2 feeds the second keyswitch, whose outputs stay unconnected. Both outputs of the first
    // keyswitch are merged into the strummer, and the CV module's output 5 drives the left audio
    // input.
    build("g.add('mode', 'pluckett_mode_keyswitch')\n"
          "g.add('sort', 'pluckett_sort_keyswitch')\n"
          "g.add('k', 'pluckett_keyswitch')\n"
          "g.add('k2', 'pluckett_2_keyswitch')\n"
          "g.add('merge', 'midi_merger')\n"
          "g.add('s', 'pluckett_strummer')\n"
          "g.add('cv', 'pluckett_midi_to_cv')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('mode', 1, 'sort', 1)\n"
          "g.connect('sort', 1, 'k', 1)\n"
          "g.connect('mode', 2, 'k2', 1)\n"
          "g.connect('k', 1, 'merge', 1)\n"
          "g.connect('k', 2, 'merge', 2)\n"
          "g.connect('merge', 1, 's', 1)\n"
          "g.connect('s', 1, 'cv', 1)\n"
          "g.connect('cv', 5, 'out', 1)\n");
    // The script's error comes back as text, and "nil" is what a build without an error reports.
    ASSERT_EQ(buildError(), "nil");
    // The lengths include a single frame, an odd 513 and a full 1024, so partial and uneven blocks
    // are both run. Each sample of the left channel must be finite, and the block length is
    // streamed into the failure message.
    for (int frames : {1, 2, 100, 513, 1024}) {
        render(frames);
        for (float v : left)
            ASSERT_TRUE(std::isfinite(v)) << frames;
    }
}

} // namespace
} // namespace graph_script_test

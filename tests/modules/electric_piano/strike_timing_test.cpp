// The strike of a voice played by the keyboard through the graph host: trunc(111 / 2^pitch) samples
// after the keyboard raises the gate (16 samples after the note-on), for keys across the keyboard,
// wherever the note falls in a chunk and whatever size the chunks are.

#include "engine/fast_math.h"
#include "engine/midi_input_state.h"
#include "engine/ports.h"
#include "modules/electric_piano/electric_piano.h"
#include "modules/electric_piano/tinewood_pm_polyvkey.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace synth_test;

struct Timing {
    int gate = -1;    // frames after the note-on where the gate rose
    int strike = -1;  // ... and where the voice's output first rose above the guards' traces
    float pitch = 0.0f;  // the pitch outlet at the gate
};

// One keyboard voice into one electric_piano, a note-on at frame `at`, rendered in chunks of
// `chunk` frames (at most the host's 512 per call, as the plug-in cuts them).
Timing play(int key, int at, int chunk)
{
    MidiStatePtr midi(midi_state_new());
    module_record* keyboard = nullptr;
    module_record* piano = nullptr;
    SynthPtr synth = makeSynth(
        [&](ScriptedSynth& s) {
            keyboard = s.add("keyboard", tinewood_pm_polyvkey_new, true, "0.16666667 0 1");
            piano = s.add("piano", create_electric_piano, true, nullptr);
            for (int port = 1; port <= 3; ++port)
                s.connect(keyboard, port, piano, port, true);
            return true;
        },
        midi.get());
    Timing timing;
    if (!synth)
        return timing;
    const int total = at + 1200;  // the lowest key strikes 888 samples after its gate
    for (int start = 0; start < total; start += chunk) {
        const int n = std::min(chunk, total - start);
        midi_state_reset(midi.get());
        if (at >= start && at < start + n)
            midi_state_add_event(midi.get(), MidiEvent{static_cast<std::uint32_t>(at - start), 0x90,
                                                        static_cast<std::uint8_t>(key), 100, 0, 0.0f});
        synth->processBlock(midi.get(), nullptr, n, nullptr, 0);
        const float* gate = module_get_output_buffer(keyboard, 1);
        const float* pitch = module_get_output_buffer(keyboard, 2);
        const float* out = module_get_output_buffer(piano, 1);
        for (int i = 0; i < n; ++i) {
            if (timing.gate < 0 && gate[i] > 0.1f) {
                timing.gate = start + i - at;
                timing.pitch = pitch[i];
            }
            if (timing.strike < 0 && std::fabs(out[i]) > 1e-9f)  // above the denormal guards' traces
                timing.strike = start + i - at;
        }
    }
    return timing;
}

struct Case {
    int key;
    int chunk;
    int offset;  // where in a 512-frame chunk the note falls
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << "key " << c.key << " in chunks of " << c.chunk << " at " << c.offset;
}

class StrikeTiming : public ::testing::TestWithParam<Case> {};

TEST_P(StrikeTiming, StrikesTheRuleAfterTheGate)
{
    const Case c = GetParam();
    const Timing t = play(c.key, 1024 + c.offset, c.chunk);
    ASSERT_EQ(t.gate, 16);
    const int delay = static_cast<int>(111.0f / fast_exp2(t.pitch));
    EXPECT_EQ(t.strike, t.gate + delay) << "pitch " << t.pitch;
}

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (int key : {24, 48, 60, 64, 65, 69, 72, 84, 96, 108})
        for (int chunk : {1, 7, 64, 512})
            for (int offset : {0, 300})
                all.push_back({key, chunk, offset});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Keys, StrikeTiming, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return "key" + std::to_string(info.param.key) + "_chunk" +
                                    std::to_string(info.param.chunk) + "_at" + std::to_string(info.param.offset);
                         });

} // namespace

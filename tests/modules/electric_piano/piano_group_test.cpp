// The electric piano's group pass runs many voices in one call, several to a vector: each voice's
// output must be bit for bit what its own process call gives, the damper noise drawn voice by
// voice in the same order. Voices of one group here play different phrases and settings, so that
// in most samples some lane leaves the steady path (strikes, releases, recomputes under vibrato,
// the pedal, a pickup model switch, a bad parameter value and its recovery) while the others go on.
// The pickups run as lanes only while every voice of a vector plays on one pickup model, so the
// voices play on mixed models, or all on one with a few switching away and back.

#include "modules/electric_piano/electric_piano.h"

#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "parameters/parameter.h"
#include "platform/random.h"
#include "tests/support/bit_compare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int kLongest = 1024;  // the longest block rendered

// Which pickup models the voices play on: -1 mixed (every fourth voice from the second on model 1),
// else the model every voice starts on.
using PickupModels = int;
constexpr int kFrames = 12000;

// One voice with buffers of its own.
struct Voice {
    Voice(int index, PickupModels pickups)
        : k(index), models(pickups), record(create_electric_piano("44100 1024 voice"))
    {
        const int ports = record->input_count + record->output_count;
        buffers.assign(static_cast<std::size_t>(ports), std::vector<float>(kLongest, 0.0f));
        auto** table = static_cast<float**>(std::calloc(static_cast<std::size_t>(ports), sizeof(float*)));
        for (int i = 0; i < ports; ++i)
            table[i] = buffers[static_cast<std::size_t>(i)].data();
        record->buffer_table = table;
    }
    ~Voice() { module_free_tree(record); }

    void set(const char* name, float value)
    {
        parameter_node* node = module_find_parameter_by_name(record, name);
        ASSERT_TRUE(node) << name;
        parameter_event event{};
        event.kind = kParameterEventValue;
        event.parameter_id = node->parameter->getId();
        event.value = value;
        record->apply_parameter_event(record, &event);
    }

    // Voice k's phrase: its own gate period and timing, pitch steps (with vibrato on every third
    // voice) and velocities.
    void fillInputs(int first, int n)
    {
        const int period = 1500 + 211 * k;
        const int on = (50 + 37 * k) % period;
        const int off = on + 600 + 53 * k;
        for (int j = 0; j < n; ++j) {
            const int i = first + j;
            const int t = i % period;
            buffers[0][j] = t >= on && t < off ? 1.0f : 0.0f;
            float pitch = 0.3f * static_cast<float>(k % 7) - 1.0f + 0.25f * static_cast<float>((i / period) % 3);
            if (k % 3 == 0)
                pitch += 0.01f * std::sin(0.002f * static_cast<float>(i * (k + 1)));
            buffers[1][j] = pitch;
            buffers[2][j] = 0.2f * static_cast<float>((i / period + k) % 5) - 0.4f;
        }
    }

    // Settings at the start and changes between blocks (at the block starting at sample i).
    void setUp(midi_input_state* pedal)
    {
        if (k % 2 == 0) {
            set("noise_damper_strength_param", 0.5f);
            set("noise_damper_balance_param", 0.2f);
        }
        if (models < 0 ? k % 4 == 1 : models == 1)
            set("pick_up_model_param", 1.0f);
        if (k == 5)
            set("pick_up_distance_param", 0.0f);
        if (k == 7)
            set("fork_noise_pitch_param", 22000.0f);  // the noise mode above its angle limit: off
        if (k % 3 == 2)
            record->dispatch(record, kCapabilityMidiInput, pedal);
    }
    void atBlock(int i)
    {
        const float other = models == 1 ? 0.0f : 1.0f;
        if (k % 4 == 2 && i >= 4000 && i < 8000)
            set("pick_up_model_param", other);
        if (k % 4 == 2 && i >= 8000)
            set("pick_up_model_param", 1.0f - other);
        if (k == 6)
            set("fork_tine_damping_param", i >= 3000 && i < 6000 ? std::numeric_limits<float>::quiet_NaN() : 30.0f);
    }

    int k;
    PickupModels models;
    module_record* record;
    std::vector<std::vector<float>> buffers;
};

// Both outlets of every voice, voice by voice and block by block.
using Render = std::vector<std::vector<float>>;

Render render(int voices, int block, PickupModels models, bool grouped)
{
    platform::seedRandom(1);
    midi_input_state* midi = midi_state_new();
    std::vector<std::unique_ptr<Voice>> group;
    std::vector<module_record*> records;
    for (int k = 0; k < voices; ++k) {
        group.push_back(std::make_unique<Voice>(k, models));
        group.back()->setUp(midi);
        records.push_back(group.back()->record);
    }
    Render out(static_cast<std::size_t>(voices));
    for (int start = 0; start < kFrames; start += block) {
        const int n = kFrames - start < block ? kFrames - start : block;
        midi_state_get_channel_state(midi, 0)->damper_on = start >= 5000 && start < 9000 ? 1 : 0;
        for (auto& voice : group) {
            voice->atBlock(start);
            voice->fillInputs(start, n);
        }
        if (grouped) {
            records.front()->group_process(records.data(), voices, n);
        } else {
            for (module_record* record : records)
                record->process(record, n);
        }
        for (int k = 0; k < voices; ++k) {
            const Voice& voice = *group[static_cast<std::size_t>(k)];
            for (int outlet = 0; outlet < 2; ++outlet) {
                const std::vector<float>& buffer = voice.buffers[static_cast<std::size_t>(5 + outlet)];
                out[static_cast<std::size_t>(k)].insert(out[static_cast<std::size_t>(k)].end(), buffer.begin(),
                                                        buffer.begin() + n);
            }
        }
    }
    for (auto& voice : group)
        voice->record->dispatch(voice->record, kCapabilityMidiInput, nullptr);
    group.clear();
    midi_state_free(midi);
    return out;
}

struct GroupCase {
    int voices;
    int block;
    PickupModels models;
};

std::string caseName(const GroupCase& c)
{
    return std::to_string(c.voices) + "_voices_blocks_of_" + std::to_string(c.block) + "_pickups_" +
           (c.models < 0 ? std::string("mixed") : "on_model_" + std::to_string(c.models));
}

void PrintTo(const GroupCase& c, std::ostream* os)
{
    *os << caseName(c);
}

class PianoGroup : public ::testing::TestWithParam<GroupCase> {};

// 13 voices run as 8 lanes (where the processor has AVX 2), 4 lanes and one alone; 29 as 16 lanes
// (with AVX-512), 8, 4 and one; blocks of 300 cross the 256-frame pieces, and blocks of 1024 run
// voice by voice.
TEST_P(PianoGroup, EveryVoiceMatchesItsOwnProcessBitForBit)
{
    const GroupCase c = GetParam();
    const Render alone = render(c.voices, c.block, c.models, false);
    const Render together = render(c.voices, c.block, c.models, true);
    ASSERT_EQ(alone.size(), together.size());
    for (std::size_t k = 0; k < alone.size(); ++k) {
        ASSERT_EQ(alone[k].size(), together[k].size());
        const std::size_t first = test_support::firstBitDifference(alone[k], together[k]);
        EXPECT_EQ(first, alone[k].size()) << "voice " << k << " first differs at output sample " << first << ": "
                                          << alone[k][first % alone[k].size()] << " alone, "
                                          << together[k][first % alone[k].size()] << " in the group";
    }
    float peak = 0.0f;
    for (const std::vector<float>& voice : alone)
        for (float x : voice)
            peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 1e-4f) << "the voices sound";
}

INSTANTIATE_TEST_SUITE_P(Blocks, PianoGroup,
                         ::testing::Values(GroupCase{13, 1, -1}, GroupCase{13, 37, -1}, GroupCase{13, 300, -1},
                                           GroupCase{13, 512, -1}, GroupCase{13, 1024, -1}, GroupCase{29, 37, -1},
                                           GroupCase{29, 300, -1}, GroupCase{29, 512, -1}, GroupCase{4, 256, -1},
                                           GroupCase{3, 64, -1}, GroupCase{13, 37, 0}, GroupCase{29, 300, 0},
                                           GroupCase{29, 512, 0}, GroupCase{13, 300, 1}, GroupCase{29, 37, 1},
                                           GroupCase{29, 512, 1}),
                         [](const ::testing::TestParamInfo<GroupCase>& info) { return caseName(info.param); });

} // namespace

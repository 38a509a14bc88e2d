// A drum kit built by a graph script the way an instrument script builds one: the note dispatcher
// feeds five pads, each through its own polyphony manager and MIDI-to-control module, into the
// sound modules (envelope, noise, resonator and resonator mixer; or the sample player), the channel
// mixer and the stereo output. The sound modules sleep in the graph's mono time saver, which the
// time-saver trigger wakes from the pads' gates. The kit plays each pad on its own note, the closed
// hat chokes the open one, it renders the same whatever the host's block length, stays finite and
// below full scale under a busy pattern, and falls silent and asleep after it.

#include "tests/modules/drums/drum_sound_files.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/signals.h"

#include "engine/midi_input_state.h"
#include "engine/module.h"
#include "engine/ports.h"
#include "modules/drums/drum_noise_generator.h"
#include "platform/random.h"
#include "synth/host_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using graph_script_test::GraphScript;
using test_support::peak;

constexpr int kRate = 44100;
// The longest run the plug-in hands the graph at once.
constexpr int kChunkFrames = 512;

// The kit's pads in dispatcher order, with the note that plays each (the dispatcher's defaults) and
// the module whose output 1 is the pad's sound.
struct Pad {
    const char* name;
    int note;
    const char* sound;
};

const Pad kPads[] = {
    {"kick", 36, "kick_mix"},
    {"snare", 37, "snare_mix"},
    {"closed_hat", 38, "closed_hat_noise"},
    {"open_hat", 39, "open_hat_noise"},
    {"sampled", 40, "sampled_player"},
};
constexpr int kPadCount = static_cast<int>(std::size(kPads));

// The graph script. Pad i of the dispatcher drives a polyphony manager and a MIDI-to-control
// module; the kick and the snare strike a membrane resonator with an enveloped noise burst (the
// snare also mixes the noise in), the hats are enveloped high-passed noise in choke group 1, and the
// last pad plays a sample. The MIDI path stays awake; the sound modules sleep in the mono time
// saver once the mix has been silent for 0.1 s, and the trigger wakes them when a gate opens.
const char* const kKitScript = R"lua(
    local pads = {'kick', 'snare', 'closed_hat', 'open_hat', 'sampled'}
    g.add('midi', 'midi_raw_input')
    g.add('pads', 'pellavin_dispatcher', '1 5')
    g.connect('midi', 1, 'pads', 1)
    g.setInternalValue('pads', 'group_3', 1)
    g.setInternalValue('pads', 'group_4', 1)
    for i, pad in ipairs(pads) do
        g.add(pad .. '_voices', 'pellavin_midi_polyphony_manager')
        g.connect('pads', i, pad .. '_voices', 1)
        g.add(pad .. '_cv', 'pellavin_midi_to_cv')
        g.connect(pad .. '_voices', 1, pad .. '_cv', 1)
    end
    g.add('wake', 'pellavin_mono_time_saver', '5 0')
    for i, pad in ipairs(pads) do
        g.connect(pad .. '_cv', 1, 'wake', i)
    end
    g.attachTimeSaver('wake')
    g.setTimeSaverDelay(0.1)

    g.beginTimeSaver()
    -- An envelope on a pad's gate (In 1), velocity (In 2) and choke (In 3).
    local function envelope(pad, name, decay)
        g.add(name, 'pellavin_envelope')
        g.connect(pad .. '_cv', 1, name, 1)
        g.connect(pad .. '_cv', 3, name, 2)
        g.connect(pad .. '_cv', 6, name, 3)
        g.setInternalValue(name, 'attack', 0.0005)
        g.setInternalValue(name, 'decay', decay)
    end
    -- Continuous noise scaled by an envelope, at the pad's velocity.
    local function noise(pad, name, env)
        g.add(name, 'pellavin_noise')
        g.connect(env, 1, name, 1)
        g.connect(pad .. '_cv', 3, name, 2)
        g.setInternalValue(name, 'density', 40000)
    end
    -- A membrane resonator (resonator B, circular membrane) struck by the pad's gate with the noise
    -- as excitation, at the pad's pitch and velocity, damped by its choke; then its mixer.
    local function membrane(pad, octaves, decay, noiseGain)
        local r = pad .. '_resonator'
        g.add(r, 'pellavin_resonator')
        g.connect(pad .. '_cv', 1, r, 1)
        g.connect(pad .. '_noise', 1, r, 2)
        g.connect(pad .. '_cv', 4, r, 3)
        g.connect(pad .. '_cv', 3, r, 5)
        g.connect(pad .. '_cv', 4, r, 6)
        g.connect(pad .. '_cv', 6, r, 7)
        g.setInternalValue(r, 'type_b', 3)
        g.setInternalValue(r, 'quality_b', 2)
        g.setInternalValue(r, 'frequency_b', octaves)
        g.setInternalValue(r, 'decay_b', decay)
        local m = pad .. '_mix'
        g.add(m, 'pellavin_resonator_mixer')
        g.connect(r, 1, m, 1)
        g.connect(pad .. '_noise', 1, m, 3)
        g.setInternalValue(m, 'NoiseGain', noiseGain)
    end

    envelope('kick', 'kick_env', 0.01)
    noise('kick', 'kick_noise', 'kick_env')
    membrane('kick', -2, 0.4, 0)

    envelope('snare', 'snare_env', 0.15)
    noise('snare', 'snare_noise', 'snare_env')
    membrane('snare', -0.5, 0.2, 0.4)

    envelope('closed_hat', 'closed_hat_env', 0.06)
    noise('closed_hat', 'closed_hat_noise', 'closed_hat_env')
    envelope('open_hat', 'open_hat_env', 0.5)
    noise('open_hat', 'open_hat_noise', 'open_hat_env')
    for _, hat in ipairs({'closed_hat_noise', 'open_hat_noise'}) do
        g.setInternalValue(hat, 'filter_type', 2)
        g.setInternalValue(hat, 'filter_freq', 7000)
    end

    g.add('sampled_player', 'pellavin_sound_player')
    g.connect('sampled_cv', 1, 'sampled_player', 1)
    g.connect('sampled_cv', 3, 'sampled_player', 2)
    g.connect('sampled_cv', 6, 'sampled_player', 3)
    g.setInternalValue('sampled_player', 'length', 1)
    g.setInternalValue('sampled_player', 'attack', 0.001)
    g.setInternalValue('sampled_player', 'release', 0.01)

    g.add('desk', 'pellavin_mixer', '5 12')
    g.connect('kick_mix', 1, 'desk', 1)
    g.connect('snare_mix', 1, 'desk', 2)
    g.connect('closed_hat_noise', 1, 'desk', 3)
    g.connect('open_hat_noise', 1, 'desk', 4)
    g.connect('sampled_player', 1, 'desk', 5)
    for i = 1, 5 do
        g.setInternalValue('desk', 'Gain' .. i, 0.3)
    end
    g.endTimeSaver()

    g.add('out', 'stereo_audio_out')
    g.connect('desk', 1, 'out', 1)
    g.connect('desk', 2, 'out', 2)
    g.timeSaverCheck('desk', 1)
    g.timeSaverCheck('desk', 2)
)lua";

// A note at an absolute frame.
struct Hit {
    long frame;
    int note;
    int velocity;  // 0: a note-off
};

// What a rendering gave: the stereo mix and each pad's sound.
struct Played {
    std::vector<float> left;
    std::vector<float> right;
    // Each pad's sound.
    std::vector<std::vector<float>> pads = std::vector<std::vector<float>>(kPadCount);
    // The end of the first block after which the time saver's mono record slept; -1: it never did.
    long asleepFrom = -1;
};

// The first frame at or after `from` whose magnitude exceeds `level`; -1 when none.
long onsetOf(const std::vector<float>& x, float level, std::size_t from = 0)
{
    for (std::size_t i = from; i < x.size(); ++i)
        if (std::fabs(x[i]) > level)
            return static_cast<long>(i);
    return -1;
}

// Level below which a pad counts as silent (the filters' guards against denormal numbers leave
// traces far below it) and above which it counts as sounding.
constexpr float kSilent = 1e-6f;
constexpr float kSounding = 1e-2f;

class DrumKit : public GraphScript {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &graph_script_test::interfaceRepository();
        drum_test::writeSample(scratch, "kit/pad.wav",
                               drum_test::floatWav(drum_test::sine(330.0, kRate, kRate / 2, 0.8f)));
        midi.reset(midi_state_new());
        ASSERT_NE(midi, nullptr);
    }

    // Builds the kit, loads the sampled pad's sound through the scripts' data request and fixes the
    // noise generators' and the resonators' random streams, so that two kits play alike.
    void buildKit()
    {
        build(kKitScript);
        ASSERT_EQ(buildError(), "nil");
        for (const Pad& pad : kPads)
            ASSERT_NE(module(pad.sound), nullptr) << pad.sound;
        std::string error;
        ASSERT_EQ(module_path_request(module("sampled_player"), "path", "kit/pad.wav", &error), 1) << error;
        for (const char* name : {"kick_noise", "snare_noise", "closed_hat_noise", "open_hat_noise"})
            module_state_as<pellavin::Noise>(module(name))->generator.seed(2024u);
        platform::seedRandom(1);
    }

    // Plays `hits` (in frame order) over `total` frames in host blocks of `block` frames, each handed
    // to the graph the way the plug-in hands it: in chunks of at most 512 frames, each with its own
    // MIDI.
    Played play(const std::vector<Hit>& hits, long total, int block)
    {
        Played result;
        std::size_t next = 0;
        for (long start = 0; start < total; start += block) {
            const long end = std::min<long>(start + block, total);
            for (long done = start; done < end; done += kChunkFrames) {
                const int n = static_cast<int>(std::min<long>(kChunkFrames, end - done));
                midi_state_reset(midi.get());
                for (; next < hits.size() && hits[next].frame < done + n; ++next)
                    midi_state_add_event(midi.get(),
                                         MidiEvent{static_cast<std::uint32_t>(hits[next].frame - done),
                                                   static_cast<std::uint8_t>(hits[next].velocity > 0 ? 0x90 : 0x80),
                                                   static_cast<std::uint8_t>(hits[next].note),
                                                   static_cast<std::uint8_t>(hits[next].velocity), 0, 0.0f});
                left.assign(static_cast<std::size_t>(n), 7.0f);
                right.assign(static_cast<std::size_t>(n), 7.0f);
                float* outputs[2] = {left.data(), right.data()};
                graph->processBlock(midi.get(), outputs, n, nullptr, 2);
                result.left.insert(result.left.end(), left.begin(), left.end());
                result.right.insert(result.right.end(), right.begin(), right.end());
                if (result.asleepFrom < 0 && graph->monoRecord().awake == 0)
                    result.asleepFrom = done + n;
                for (int p = 0; p < kPadCount; ++p) {
                    const float* sound = module_get_output_buffer(module(kPads[p].sound), 1);
                    std::vector<float>& pad = result.pads[static_cast<std::size_t>(p)];
                    pad.insert(pad.end(), sound, sound + n);
                }
            }
        }
        return result;
    }

    // Every pad struck at velocity 127 on sixteenths at 150 beats a minute for two seconds, the hats
    // alternating, held for a twelfth of a second each.
    static std::vector<Hit> busyPattern()
    {
        std::vector<Hit> hits;
        const long step = kRate / 10;
        for (long k = 0; k < 20; ++k) {
            const long at = 200 + k * step;
            std::vector<int> notes = {k % 2 == 0 ? 38 : 39};
            if (k % 4 == 0)
                notes.push_back(36);
            if (k % 4 == 2)
                notes.push_back(37);
            if (k % 8 == 5)
                notes.push_back(40);
            for (int note : notes)
                hits.push_back({at, note, 127});
            for (int note : notes)
                hits.push_back({at + kRate / 12, note, 0});
        }
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.frame < b.frame; });
        return hits;
    }

    drum_test::ScratchFolder scratch;
    struct MidiFree {
        void operator()(midi_input_state* state) const { midi_state_free(state); }
    };
    std::unique_ptr<midi_input_state, MidiFree> midi;
};

// Each pad struck alone at frame 1000 and released at frame 5000: until the note the kit is silent;
// from it, that pad sounds within a few milliseconds and no other pad makes a sound. A note that no
// pad plays leaves the kit silent.
TEST_F(DrumKit, EachPadSoundsOnItsNoteAndOnlyOnIt)
{
    constexpr long kNoteFrame = 1000;
    for (int struck = 0; struck < kPadCount; ++struck) {
        buildKit();
        const Played played = play({{kNoteFrame, kPads[struck].note, 100}, {5000, kPads[struck].note, 0}}, kRate / 2, 64);
        for (int p = 0; p < kPadCount; ++p) {
            const std::vector<float>& sound = played.pads[static_cast<std::size_t>(p)];
            EXPECT_LT(peak(sound, 0, kNoteFrame), kSilent) << kPads[p].name << " before the note";
            if (p != struck) {
                EXPECT_LT(peak(sound), kSilent) << kPads[p].name << " on the note of " << kPads[struck].name;
                continue;
            }
            EXPECT_GT(peak(sound), kSounding) << kPads[p].name;
            const long onset = onsetOf(sound, kSounding * 0.1f, kNoteFrame);
            EXPECT_GE(onset, kNoteFrame) << kPads[p].name;
            EXPECT_LT(onset, kNoteFrame + kRate / 100) << kPads[p].name << " starts 10 ms after its note at most";
        }
        EXPECT_GT(peak(played.left), kSounding * 0.3f) << kPads[struck].name << " reaches the mix";
    }
    buildKit();
    const Played none = play({{kNoteFrame, 41, 100}, {5000, 41, 0}}, kRate / 4, 64);
    EXPECT_LT(peak(none.left), kSilent);
    EXPECT_LT(peak(none.right), kSilent);
}

// The open hat rings for about half a second; struck a quarter of a second in, the closed hat (in the
// same choke group) silences it within a millisecond while the closed hat itself sounds.
TEST_F(DrumKit, TheClosedHatChokesTheOpenOne)
{
    constexpr long kClosedFrame = kRate / 4;
    constexpr std::size_t kOpen = 3;
    constexpr std::size_t kClosed = 2;
    buildKit();
    const Played alone = play({{0, 39, 100}, {2000, 39, 0}}, kRate / 2, 64);
    buildKit();
    const Played choked = play({{0, 39, 100}, {2000, 39, 0}, {kClosedFrame, 38, 100}, {kClosedFrame + 2000, 38, 0}},
                               kRate / 2, 64);
    EXPECT_GT(peak(alone.pads[kOpen], kClosedFrame + kRate / 1000, SIZE_MAX), 0.05f) << "the open hat still rings";
    EXPECT_GT(peak(choked.pads[kOpen], kClosedFrame - 1000, kClosedFrame), 0.05f)
        << "the open hat rings until the closed one";
    EXPECT_LT(peak(choked.pads[kOpen], kClosedFrame + kRate / 1000, SIZE_MAX), kSilent) << "and stops when it plays";
    EXPECT_GT(peak(choked.pads[kClosed], kClosedFrame, SIZE_MAX), kSounding);
}

// The busy pattern rendered in host blocks of 1, 64 and 1024 frames gives the same mix and the same
// pad sounds, frame for frame.
TEST_F(DrumKit, RendersTheSameAtEveryBlockLength)
{
    const long total = 2 * kRate + kRate / 2;
    std::vector<Played> played;
    for (int block : {64, 1, 1024}) {
        buildKit();
        played.push_back(play(busyPattern(), total, block));
    }
    const Played& reference = played[0];
    EXPECT_GT(peak(reference.left), kSounding);
    for (std::size_t k : {1u, 2u}) {
        const int block = k == 1 ? 1 : 1024;
        for (int p = 0; p < kPadCount; ++p)
            for (std::size_t i = 0; i < reference.left.size(); ++i)
                ASSERT_EQ(played[k].pads[static_cast<std::size_t>(p)][i], reference.pads[static_cast<std::size_t>(p)][i])
                    << kPads[p].name << " in blocks of " << block << ", frame " << i;
        ASSERT_EQ(played[k].left, reference.left) << "blocks of " << block;
        ASSERT_EQ(played[k].right, reference.right) << "blocks of " << block;
    }
}

// Velocity 127 on every pad of the busy pattern: the mix stays finite and below 0 dBFS.
TEST_F(DrumKit, ABusyPatternAtFullVelocityStaysFiniteAndBelowFullScale)
{
    for (int block : {1, 64, 1024}) {
        buildKit();
        const Played played = play(busyPattern(), 2 * kRate + kRate / 2, block);
        for (const std::vector<float>* channel : {&played.left, &played.right})
            for (std::size_t i = 0; i < channel->size(); ++i)
                ASSERT_TRUE(std::isfinite((*channel)[i])) << "blocks of " << block << ", frame " << i;
        EXPECT_LT(peak(played.left), 1.0f) << "blocks of " << block;
        EXPECT_LT(peak(played.right), 1.0f) << "blocks of " << block;
        EXPECT_GT(peak(played.left), 0.05f) << "blocks of " << block;
    }
}

// After the pattern every voice dies away: the mix falls below the time saver's threshold, and
// after a tenth of a second of that the time saver puts the sound modules to sleep; from then on the
// kit is silent. A new note wakes them through the trigger and sounds at once.
TEST_F(DrumKit, AfterThePatternTheVoicesFallSilentAndTheTimeSaverLetsThemSleep)
{
    buildKit();
    const long patternEnd = 2 * kRate + 200;
    const long total = patternEnd + 4 * kRate;
    const Played played = play(busyPattern(), total, 64);
    ASSERT_GT(played.asleepFrom, patternEnd) << "awake while the pattern plays";
    EXPECT_EQ(graph->monoRecord().awake, 0) << "asleep four seconds after the pattern";
    const std::size_t sleep = static_cast<std::size_t>(played.asleepFrom);
    const std::size_t quiet = sleep - static_cast<std::size_t>(kRate / 20);
    // The last to ring is the open hat's tail, near -80 dBFS in the mix when the analyzer's
    // follower finds the mix quiet.
    for (int p = 0; p < kPadCount; ++p)
        EXPECT_LT(peak(played.pads[static_cast<std::size_t>(p)], quiet, sleep), 1e-2f)
            << kPads[p].name << " has died away before the kit sleeps";
    EXPECT_LT(peak(played.left, quiet, sleep), 1e-3f);
    EXPECT_LT(peak(played.right, quiet, sleep), 1e-3f);
    EXPECT_LT(peak(played.left, sleep, SIZE_MAX), kSilent) << "silent while asleep";
    EXPECT_LT(peak(played.right, sleep, SIZE_MAX), kSilent) << "silent while asleep";

    const Played again = play({{100, 36, 100}, {3000, 36, 0}}, kRate / 4, 64);
    EXPECT_EQ(graph->monoRecord().awake, 1);
    EXPECT_GT(peak(again.pads[0]), kSounding) << "the kick wakes the kit";
    EXPECT_LT(onsetOf(again.pads[0], kSounding * 0.1f), 100 + kRate / 100);
    EXPECT_GT(peak(again.left), kSounding * 0.3f);
}

} // namespace

// The MIDI file players: loading payloads, the clock and its pulse spacing, ticks per beat and the
// tempo text, looping and single passes, starting and stopping, and for the multi player the beat
// switching of sequences, the transport rate, velocity intensity and restoring saved sequences.

#include "modules/sequencers/midi_file_players.h"

#include "engine/family_support.h"
#include "engine/text_blocks.h"
#include "modules/generic/transport.h"
#include "tests/modules/sequencers/smf_bytes.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace smf;
using Player = MidiFilePlayer2Module;
using Multi = MultiMidiFilePlayerModule;

constexpr int kRate = 44100;
constexpr int kBlock = 256;

int loadFile(MidiRig<Player>& rig, const Bytes& bytes)
{
    return rig.dispatch(19, reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()));
}

int loadSequence(MidiRig<Multi>& rig, int k, const Bytes& bytes)
{
    Bytes payload{static_cast<std::uint8_t>(k)};
    append(payload, bytes);
    return rig.dispatch(19, reinterpret_cast<const char*>(payload.data()), static_cast<std::uint32_t>(payload.size()));
}

// An external clock on input 1: a pulse at every odd sample (blocks have an even length).
template <typename Module>
void externalClock(MidiRig<Module>& rig)
{
    rig.set(Module::kClockSourceId, 1.0f);
    std::vector<float>& clock = rig.audioIn(1);
    for (std::size_t i = 0; i < clock.size(); ++i)
        clock[i] = i % 2 ? 1.0f : 0.0f;
}

// Events with absolute sample times over `blocks` blocks.
template <typename Module>
std::vector<Ev> runBlocks(MidiRig<Module>& rig, int blocks, std::uint32_t& clockTime)
{
    std::vector<Ev> all;
    for (int b = 0; b < blocks; ++b) {
        rig.run(kBlock);
        for (Ev e : rig.outEvents()) {
            e.time += clockTime;
            all.push_back(e);
        }
        clockTime += kBlock;
    }
    return all;
}

std::vector<Ev> notesOn(const std::vector<Ev>& events)
{
    std::vector<Ev> out;
    for (const Ev& e : events)
        if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
            out.push_back(e);
    return out;
}

int countStatus(const std::vector<Ev>& events, int status, int data1 = -1)
{
    int n = 0;
    for (const Ev& e : events)
        n += e.status == status && (data1 < 0 || e.data1 == data1);
    return n;
}

// Notes 60 + k at the ticks given, each a note-on with velocity 100.
Bytes notesAt(std::initializer_list<std::uint32_t> ticks, std::uint32_t end = 0)
{
    Bytes body;
    std::uint32_t at = 0;
    int k = 0;
    for (std::uint32_t t : ticks) {
        append(body, ev(t - at, {0x90, 60 + k++, 100}));
        at = t;
    }
    if (end > at)
        append(body, ev(end - at, {0xFF, 0x01, 0x00}));
    return body;
}

// --- midi_file_player_2 ---

TEST(MidiFilePlayer2, TicksPerBeatBeatsPerBarAndTheTempoText)
{
    struct Case {
        const char* name;
        Bytes file;
        int result;
        float ticksPerBeat;
        std::uint32_t beatsPerBar;
        const char* text;
        float tempo;
    };
    const Case cases[] = {
        {"6/8 at 480 without a tempo", file(0, 480, {meter(0, 6, 3)}), 1, 240.0f, 6, "6/8, (120 BPM)", 120.0f},
        {"4/4 at 96 by default", file(0, 96, {ev(0, {0x90, 60, 1})}), 1, 96.0f, 4, "4/4, (120 BPM)", 120.0f},
        {"3/4 at 100.5 BPM", file(1, 96, {cat({tempo(0, 597015), meter(0, 3, 2)})}), 1, 96.0f, 3, "3/4, (100 BPM)",
         100.5f},
        {"7/16 at 960", file(0, 960, {meter(0, 7, 4)}), 1, 240.0f, 7, "7/16, (120 BPM)", 120.0f},
        {"unreadable file", Bytes{'M', 'T', 'h', 'd', 0, 0}, 0, 384.0f, 4, "4/4, (120 BPM)", 120.0f},
    };
    for (const Case& c : cases) {
        MidiRig<Player> rig("", kRate, kBlock);
        EXPECT_EQ(rig.module().tempoText.value, "120 BPM, 4/4") << c.name;
        EXPECT_EQ(loadFile(rig, c.file), c.result) << c.name;
        EXPECT_FLOAT_EQ(rig.module().ticksPerBeat, c.ticksPerBeat) << c.name;
        EXPECT_EQ(rig.module().beatsPerBar, c.beatsPerBar) << c.name;
        EXPECT_EQ(rig.module().tempoText.value, c.text) << c.name;
        EXPECT_NEAR(rig.module().display.tempo.value, c.tempo, 0.01f) << c.name;
        EXPECT_FLOAT_EQ(rig.module().display.denominator.value, rig.module().ticksPerBeat > 0 ?
                        4.0f * rig.module().resolution / rig.module().ticksPerBeat : 0.0f) << c.name;
    }
}

TEST(MidiFilePlayer2, TheInternalClockRunsAtTheFilesStartingTempo)
{
    struct Case {
        const char* name;
        std::uint16_t resolution;
        std::uint32_t microsecondsPerQuarter;  // 0: no tempo event
        double samplesPerQuarter;
    };
    const Case cases[] = {
        {"120 BPM at 96 ticks: a pulse every 91.875 samples", 96, 0, 22050.0},
        {"100 BPM at 480 ticks", 480, 600000, 26460.0},
        {"150 BPM at 24 ticks", 24, 400000, 17640.0},
    };
    for (const Case& c : cases) {
        MidiRig<Player> rig("", kRate, kBlock);
        const std::uint32_t q = c.resolution;
        Bytes body = c.microsecondsPerQuarter ? tempo(0, c.microsecondsPerQuarter) : Bytes{};
        append(body, notesAt({0, q, 2 * q, 3 * q}));
        ASSERT_EQ(loadFile(rig, file(0, c.resolution, {body})), 1) << c.name;
        rig.set(Player::kClockSourceId, 0.0f);  // internal clock
        std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), 1.0f);  // gate high
        std::uint32_t time = 0;
        const std::vector<Ev> on = notesOn(runBlocks(rig, static_cast<int>(3.2 * c.samplesPerQuarter / kBlock), time));
        ASSERT_EQ(on.size(), 4u) << c.name;
        for (std::size_t k = 2; k < on.size(); ++k)
            EXPECT_NEAR(on[k].time - on[k - 1].time, c.samplesPerQuarter, 2.0) << c.name << " note " << k;
    }
}

TEST(MidiFilePlayer2, TheGateStartsAtTickOneLoopsExactlyAndStopsWithAllNotesOff)
{
    MidiRig<Player> rig("", kRate, kBlock);
    // 1536 ticks: four bars at 96 ticks per quarter; notes at ticks 0, 1 and 1536.
    ASSERT_EQ(loadFile(rig, file(0, 96, {notesAt({0, 1, 1536})})), 1);
    ASSERT_EQ(rig.module().length, 1536u);
    externalClock(rig);
    std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), 1.0f);
    std::uint32_t time = 0;
    std::vector<Ev> all = runBlocks(rig, 2 * 7680 / kBlock + 1, time);
    const std::vector<Ev> on = notesOn(all);
    // The first pulse (sample 1) reaches tick 1: ticks 0 and 1 together. Each pass is 1536 ticks,
    // 3840 pulses of 0.4 tick, 7680 samples: tick 1536 comes at the pulse of sample 7677, the pass
    // ends at tick 1537 (sample 7681) with the restart's ticks 0 and 1.
    ASSERT_GE(on.size(), 7u);
    EXPECT_EQ(on[0], (Ev{1, 0x90, 60, 100}));
    EXPECT_EQ(on[1], (Ev{1, 0x90, 61, 100}));
    EXPECT_EQ(on[2], (Ev{7677, 0x90, 62, 100}));
    EXPECT_EQ(on[3], (Ev{7681, 0x90, 60, 100}));
    EXPECT_EQ(on[4], (Ev{7681, 0x90, 61, 100}));
    EXPECT_EQ(on[5], (Ev{7677 + 7680, 0x90, 62, 100}));
    EXPECT_EQ(on[6], (Ev{7681 + 7680, 0x90, 60, 100}));
    // The pass's reset burst sits between the last note and the restart, without the sustain pedal.
    EXPECT_EQ(countStatus(all, 0xE0), 2);
    EXPECT_EQ(countStatus(all, 0xB0, 64), 0);
    EXPECT_EQ(countStatus(all, 0xA0), 2 * 128);

    // The gate falls: stopped, rewound, the all-notes-off control change next block.
    std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), 0.0f);
    rig.run(kBlock);
    EXPECT_EQ(getValueAsInt(rig.module().play), 0);
    EXPECT_EQ(rig.module().tick, 0u);
    EXPECT_EQ(rig.module().barText.value, "1");
    rig.run(kBlock);
    EXPECT_EQ(rig.outEvents(), (std::vector<Ev>{{0, 0xB0, 123, 0}}));
}

TEST(MidiFilePlayer2, ThePlayCommandPlaysOnceAndLoadingWhilePlayingStartsTheNewFile)
{
    MidiRig<Player> rig("", kRate, kBlock);
    ASSERT_EQ(loadFile(rig, file(0, 240, {notesAt({0, 100}, 960)})), 1);  // 240 ticks: one tick a pulse
    ASSERT_EQ(rig.module().length, 960u);
    externalClock(rig);
    rig.run(kBlock);  // the load's all-notes-off
    const char play[] = {'p', 'l', 'a', 'y'};
    EXPECT_EQ(rig.dispatch(19, play, 4u), 1);
    EXPECT_EQ(getValueAsInt(rig.module().play), 1);
    const char other[] = {'s', 't', 'o', 'p'};
    EXPECT_EQ(rig.dispatch(19, other, 4u), 1);  // ignored
    std::uint32_t time = 0;
    std::vector<Ev> all = runBlocks(rig, 3 * 1920 / kBlock, time);
    // Without a tickPhase restart the first pulse still makes a whole tick at 240 ticks per quarter.
    const std::vector<Ev> on = notesOn(all);
    ASSERT_EQ(on.size(), 2u);
    EXPECT_EQ(on[0].time, 1u);
    EXPECT_EQ(on[1].time, 199u);
    EXPECT_EQ(getValueAsInt(rig.module().play), 0);
    // The end: tick 961 at the pulse of sample 1921; the burst one sample later, the all-notes-off
    // at the start of the next block.
    std::size_t burst = 0;
    while (burst < all.size() && all[burst].status != 0xE0)
        ++burst;
    ASSERT_LT(burst, all.size());
    EXPECT_EQ(all[burst].time, 1922u);
    EXPECT_EQ(countStatus(all, 0xB0, 123), 1);

    // Loading while playing: the burst with the sustain pedal, then the new file from tick 0.
    std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), 1.0f);
    rig.run(kBlock);
    ASSERT_GT(rig.module().tick, 0u);
    ASSERT_EQ(loadFile(rig, file(0, 240, {notesAt({0}, 960)})), 1);
    EXPECT_EQ(rig.module().tick, 0u);
    rig.run(kBlock);
    const std::vector<Ev> next = rig.outEvents();
    EXPECT_EQ(countStatus(next, 0xB0, 64), 1);
    EXPECT_EQ(countStatus(next, 0xB0, 123), 1);
    ASSERT_EQ(notesOn(next).size(), 1u);
    EXPECT_EQ(notesOn(next)[0], (Ev{1, 0x90, 60, 100}));
}

TEST(MidiFilePlayer2, ThePlayParameterStartsAndStopsAndAnEmptyPlayerForcesItOff)
{
    MidiRig<Player> rig("", kRate, kBlock);
    rig.set(Player::kPlayId, 1.0f);
    rig.run(kBlock);
    EXPECT_EQ(getValueAsInt(rig.module().play), 0);  // nothing loaded
    ASSERT_EQ(loadFile(rig, file(0, 96, {notesAt({0, 96})})), 1);
    externalClock(rig);
    rig.set(Player::kPlayId, 1.0f);
    rig.run(kBlock);
    EXPECT_EQ(notesOn(rig.outEvents()).size(), 1u);
    EXPECT_GT(rig.module().tick, 0u);
    rig.set(Player::kPlayId, 0.0f);
    rig.run(kBlock);
    EXPECT_EQ(rig.module().tick, 0u);
    EXPECT_EQ(countStatus(rig.outEvents(), 0xB0, 123), 1);
}

TEST(MidiFilePlayer2, PlaysTheChannelMessagesOfSlotZeroOnly)
{
    MidiRig<Player> rig("", kRate, kBlock);
    // Format 1: the conductor and track 1 feed slot 0, track 2 is slot 1.
    const Bytes conductor = cat({tempo(0, 500000), ev(0, {0xF0, 0x01, 0xF7}), ev(0, {0xF8})});
    // Data bytes with bit 7 set (not allowed by the standard) leave with seven bits.
    const Bytes first = cat({ev(0, {0x90, 60, 100}), ev(2, {0xB0, 7, 90}), ev(1, {0xE0, 0x85, 0xC0}),
                             ev(480, {0xFF, 0x01, 0x00})});
    const Bytes second = cat({ev(0, {0x91, 70, 100}), ev(1, {0x81, 70, 0})});
    ASSERT_EQ(loadFile(rig, file(1, 240, {conductor, first, second})), 1);
    externalClock(rig);
    std::fill(rig.audioIn(2).begin(), rig.audioIn(2).end(), 1.0f);
    std::uint32_t time = 0;
    std::vector<Ev> played;
    for (const Ev& e : runBlocks(rig, 1, time))
        if (e.status != 0xB0 || e.data1 != 123)
            played.push_back(e);
    EXPECT_EQ(played, (std::vector<Ev>{{1, 0x90, 60, 100}, {3, 0xB0, 7, 90}, {5, 0xE0, 0x05, 0x40}}));
}

// --- multi_midi_file_player ---

struct MultiRig {
    MidiRig<Multi> rig{"", kRate, kBlock};
    std::uint32_t time = 0;
    Multi& m() { return rig.module(); }
    void midiIn(std::uint32_t at, int status, int data1 = 0) { rig.in(2).addEvent(at, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(data1), 0); }
    std::vector<Ev> blocks(int n) { return runBlocks(rig, n, time); }
};

TEST(MultiMidiFilePlayer, SongSelectSwitchesOnTheNextBeatOrAtOnceEarlyInABeat)
{
    struct Case {
        const char* name;
        std::uint32_t selectAtPulse;  // the Song Select arrives at this pulse's sample
        std::uint32_t switchTick;     // tick of sequence 0 at which sequence 3 starts
    };
    // 240 ticks per quarter: one tick a pulse, a pulse every two samples; beats every 240 ticks.
    const Case cases[] = {
        {"at beat 2 of a 4/4 bar: on the next beat", 300, 480},
        {"early in a beat: at once", 243, 243},
    };
    for (const Case& c : cases) {
        MultiRig r;
        ASSERT_EQ(loadSequence(r.rig, 0, file(0, 240, {notesAt({0, 240, 480, 720}, 960)})), 1);
        ASSERT_EQ(loadSequence(r.rig, 3, file(0, 240, {ev(0, {0x90, 90, 80})})), 1);
        externalClock(r.rig);
        r.midiIn(0, 0xFA);
        std::vector<Ev> all = r.blocks(static_cast<int>(2 * c.selectAtPulse / kBlock));
        const std::uint32_t at = 2 * c.selectAtPulse - 1 - r.time;
        r.midiIn(at, 0xF3, 3);
        const std::vector<Ev> rest = r.blocks(6);
        all.insert(all.end(), rest.begin(), rest.end());
        std::vector<Ev> on = notesOn(all);
        std::vector<Ev> seq3;
        for (const Ev& e : on)
            if (e.data1 == 90)
                seq3.push_back(e);
        ASSERT_EQ(seq3.size(), 1u) << c.name;
        // Output is 1 ms (44 samples) late; tick t is reached at sample 2t − 1.
        EXPECT_EQ(seq3[0].time, 2 * c.switchTick - 1 + 44) << c.name;
        // The old sequence's all-notes-off follows in the same sample.
        bool allOffAfter = false;
        for (const Ev& e : all)
            allOffAfter |= e.status == 0xB0 && e.data1 == 123 && e.time == seq3[0].time;
        EXPECT_TRUE(allOffAfter) << c.name;
        EXPECT_EQ(r.m().selected, 3) << c.name;
        EXPECT_FLOAT_EQ(r.m().currentSequence.value, 3.0f) << c.name;
    }
}

// The switch early in a beat keeps everything the old sequence sent before it: its output runs
// 1 ms late, so the events of the last 44 samples still lie ahead of the switching sample's index.
TEST(MultiMidiFilePlayer, ASwitchEarlyInABeatKeepsEveryEventSentBeforeIt)
{
    MultiRig r;
    Bytes everyTick;
    for (int t = 1; t <= 300; ++t)
        append(everyTick, ev(1, {0x90, 60, 100}));
    ASSERT_EQ(loadSequence(r.rig, 0, file(0, 240, {everyTick})), 1);
    ASSERT_EQ(loadSequence(r.rig, 3, file(0, 240, {ev(0, {0x90, 90, 80})})), 1);
    externalClock(r.rig);
    r.midiIn(0, 0xFA);
    const std::uint32_t switchTick = 243;  // 3 ticks into the second beat
    std::vector<Ev> all = r.blocks(static_cast<int>(2 * switchTick / kBlock));
    r.midiIn(2 * switchTick - 1 - r.time, 0xF3, 3);
    const std::vector<Ev> rest = r.blocks(2);
    all.insert(all.end(), rest.begin(), rest.end());

    std::vector<std::uint32_t> old;
    for (const Ev& e : notesOn(all))
        if (e.data1 == 60)
            old.push_back(e.time);
    // Tick t is reached at sample 2t − 1 and sent 44 samples later; the switch comes before tick
    // 243's events, so ticks 1 to 242 of the old sequence are all there, once each.
    std::vector<std::uint32_t> expected;
    for (std::uint32_t t = 1; t < switchTick; ++t)
        expected.push_back(2 * t - 1 + 44);
    EXPECT_EQ(old, expected);
    EXPECT_EQ(r.m().selected, 3);
}

TEST(MultiMidiFilePlayer, SongSelectSevenIsIgnoredAndEventsAtOneTimeTakeConsecutiveSamples)
{
    MultiRig r;
    ASSERT_EQ(loadSequence(r.rig, 0, file(0, 240, {notesAt({0}, 960)})), 1);
    externalClock(r.rig);
    r.midiIn(10, 0xF3, 7);
    r.blocks(1);
    EXPECT_EQ(r.m().requested, 0);
    EXPECT_FALSE(r.m().changePending);
    // Start and Stop at one time: Start at sample 0, Stop at sample 1; nothing plays.
    r.midiIn(0, 0xFA);
    r.midiIn(0, 0xFC);
    const std::vector<Ev> out = r.blocks(2);
    EXPECT_FALSE(r.m().running);
    EXPECT_TRUE(notesOn(out).empty());
}

TEST(MultiMidiFilePlayer, TicksPerSecondFollowTheTransportOrTheClockTimesTheSpeed)
{
    struct Case {
        const char* name;
        bool withTransport;
        float bpm;            // the transport's tempo, or the file's
        std::uint16_t resolution;
        float speed;
        double ticksPerSecond;
    };
    const Case cases[] = {
        {"transport 90 BPM, 480 ticks, speed 2", true, 90.0f, 480, 2.0f, 1440.0},
        {"transport 120 BPM, 96 ticks", true, 120.0f, 96, 1.0f, 192.0},
        {"transport 60 BPM, 480 ticks, half speed", true, 60.0f, 480, 0.5f, 240.0},
        {"own clock 120 BPM, 96 ticks", false, 120.0f, 96, 1.0f, 192.0},
        {"own clock 100 BPM, 480 ticks, speed 1.5", false, 100.0f, 480, 1.5f, 1200.0},
    };
    for (const Case& c : cases) {
        MultiRig r;
        RecordPtr transport(create_transport("44100 1024 t"));
        ASSERT_NE(transport, nullptr);
        module_state_as<transport_module_state>(transport.get())->effective_tempo = c.bpm;
        if (c.withTransport) {
            EXPECT_EQ(r.rig.dispatch(17, static_cast<void*>(transport.get())), 0);
        }
        const Bytes body = cat({tempo(0, static_cast<std::uint32_t>(60000000.0 / c.bpm)), notesAt({0}, 100000)});
        ASSERT_EQ(loadSequence(r.rig, 0, file(0, c.resolution, {body})), 1);
        r.rig.set(Multi::kClockSourceId, 0.0f);
        r.rig.set(Multi::kSpeedMultiplierId, c.speed);
        r.midiIn(0, 0xFA);
        r.blocks(kRate / kBlock);
        const double seconds = static_cast<double>(r.time) / kRate;
        EXPECT_NEAR(r.m().tick / seconds, c.ticksPerSecond, c.ticksPerSecond * 0.01) << c.name;
    }
    // Only a transport module is taken as one.
    MultiRig r;
    RecordPtr other(create_transport("44100 1024 t"));
    module_set_type_name(other.get(), "not_transport");
    r.rig.dispatch(17, static_cast<void*>(other.get()));
    EXPECT_EQ(r.m().transport.record(), nullptr);
}

TEST(MultiMidiFilePlayer, IntensityScalesNoteOnVelocities)
{
    struct Case {
        float intensity;
        int velocity;
        int sent;  // 0: dropped
    };
    const Case cases[] = {{1.0f, 100, 100}, {0.5f, 100, 50}, {0.5f, 9, 0},   {0.5f, 1, 0},
                          {0.8f, 5, 4},     {2.0f, 100, 127}, {0.9f, 1, 0}};
    for (const Case& c : cases) {
        MultiRig r;
        ASSERT_EQ(loadSequence(r.rig, 0, file(0, 240, {cat({ev(0, {0x90, 60, c.velocity}), ev(0, {0x80, 60, 7}), ev(960, {0xFF, 0x01, 0x00})})})), 1);
        externalClock(r.rig);
        r.rig.set(Multi::kIntensityId, c.intensity);
        r.midiIn(0, 0xFA);
        const std::vector<Ev> out = r.blocks(1);
        const std::vector<Ev> on = notesOn(out);
        if (c.sent == 0) {
            EXPECT_TRUE(on.empty()) << c.intensity << " x " << c.velocity;
        } else {
            ASSERT_EQ(on.size(), 1u) << c.intensity << " x " << c.velocity;
            EXPECT_EQ(on[0].data2, c.sent) << c.intensity << " x " << c.velocity;
        }
        EXPECT_EQ(countStatus(out, 0x80, 60), 1) << "note-offs pass unchanged";
    }
}

TEST(MultiMidiFilePlayer, PayloadsLoadClearAndRestoreSequences)
{
    MultiRig r;
    const Bytes song = file(0, 96, {notesAt({0, 96})});
    EXPECT_EQ(loadSequence(r.rig, 2, song), 1);
    EXPECT_EQ(loadSequence(r.rig, 4, song), 1);
    EXPECT_EQ(loadSequence(r.rig, 7, song), 0);
    EXPECT_EQ(loadSequence(r.rig, -1, song), 0);
    EXPECT_EQ(r.m().loadedSequence[2].value.size(), song.size() + 1);
    // A file that cannot be read keeps the parameter's earlier payload and empties the sequence.
    EXPECT_EQ(loadSequence(r.rig, 2, Bytes{'M', 'T', 'h', 'd'}), 0);
    EXPECT_EQ(r.m().loadedSequence[2].value.size(), song.size() + 1);
    EXPECT_EQ(r.m().loaded[2].slotCount, 0);
    ASSERT_EQ(loadSequence(r.rig, 2, song), 1);

    // Saved with the state, restored by reloading.
    r.m().currentSequence.setValue(4.0f);
    std::ostringstream text;
    r.rig.record()->write_parameters(r.rig.record(), text, "  ");
    MultiRig restored;
    std::istringstream in(text.str() + "}");
    restored.rig.record()->read_parameters(restored.rig.record(), in);
    EXPECT_EQ(restored.m().loaded[2].slotCount, 1);
    EXPECT_EQ(restored.m().loaded[4].slotCount, 1);
    EXPECT_EQ(restored.m().loaded[0].slotCount, 0);
    EXPECT_EQ(restored.m().requested, 4);
    EXPECT_EQ(restored.m().loadedSequence[4].value, r.m().loadedSequence[4].value);

    // One byte clears one sequence, an empty payload all of them.
    const char four = 4;
    EXPECT_EQ(r.rig.dispatch(19, &four, 1u), 1);
    EXPECT_TRUE(r.m().loadedSequence[4].value.empty());
    EXPECT_EQ(r.m().loaded[4].slotCount, 0);
    EXPECT_EQ(r.m().loaded[2].slotCount, 1);
    EXPECT_EQ(r.rig.dispatch(19, &four, 0u), 1);
    EXPECT_TRUE(r.m().loadedSequence[2].value.empty());
    EXPECT_EQ(r.m().loaded[2].slotCount, 0);
}

TEST(MultiMidiFilePlayer, ReloadingTheRunningSequenceSendsTheBurstAndRestartsIt)
{
    MultiRig r;
    const Bytes song = file(0, 240, {notesAt({0, 100}, 960)});
    ASSERT_EQ(loadSequence(r.rig, 0, song), 1);
    externalClock(r.rig);
    r.midiIn(0, 0xFA);
    r.blocks(2);
    ASSERT_GT(r.m().tick, 200u);
    ASSERT_EQ(loadSequence(r.rig, 0, song), 1);
    EXPECT_EQ(r.m().tick, 0u);
    const std::vector<Ev> out = r.blocks(1);
    EXPECT_EQ(countStatus(out, 0xB0, 64), 1);   // the burst with the sustain pedal, 1 ms late
    EXPECT_EQ(countStatus(out, 0xB0, 123), 0);  // the old copy was freed, not stopped
    ASSERT_FALSE(notesOn(out).empty());
    EXPECT_EQ(notesOn(out)[0].data1, 60);
}

} // namespace

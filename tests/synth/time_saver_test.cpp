// The CPU time saver: the analyzer that puts records to sleep, the rule by which the graph host
// runs modules under it, waking by MIDI and by parameter changes, and its reset.

#include "engine/buffer_pool.h"
#include "engine/midi_input_state.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "synth/cpu_time_saver_analyzer.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace synth_test;
using stand_in::probeOf;

// --- The analyzer on its own ---

struct TreeDeleter {
    void operator()(module_record* record) const { module_free_tree(record); }
};
struct PoolDeleter {
    void operator()(buffer_pool* pool) const { buffer_pool_free(pool); }
};

// An analyzer with one inlet fed by a probe whose output buffer the test writes.
class Analyzer : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.reset(parse_module_line("44100 1024 0 0 main_synth t"));
        source = stand_in::probe_new("44100 1024 src");
        analyzer = cpu_time_saver_analyzer_new("44100 1024 1 watch");
        ASSERT_TRUE(root && source && analyzer);
        module_append_child(root.get(), source);
        module_append_child(root.get(), analyzer);
        ASSERT_EQ(connect_output_to_input(source, 1, analyzer, 1), 1);
        pool.reset(buffer_pool_new(Synth::kBlockSize));
        ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
        input = module_get_output_buffer(source, 1);

        group.count = 1;
        group.limit = 4;
        group.state = &above;
        above.hold = 10;
        record.hold = 4000;
        record.threshold = 1e-5f;
        record.countdown = 4000;
        record.awake = 1;
        record.parent = &group;
        EXPECT_EQ(analyzer->can_do(analyzer, 7), 1);
        EXPECT_EQ(analyzer->can_do(analyzer, 6), 0);
        EXPECT_EQ(analyzer->dispatch(analyzer, 7, &record), 1);
        EXPECT_EQ(analyzer->dispatch(analyzer, 6, &record), 0);
    }

    void feed(const std::vector<float>& samples)
    {
        std::fill(input, input + Synth::kBlockSize, 0.0f);
        std::copy(samples.begin(), samples.end(), input);
        analyzer->process(analyzer, static_cast<int>(samples.size()));
    }

    std::unique_ptr<module_record, TreeDeleter> root;
    std::unique_ptr<buffer_pool, PoolDeleter> pool;
    module_record* source = nullptr;
    module_record* analyzer = nullptr;
    float* input = nullptr;
    wake_counter group{};
    time_saver_state above{};
    time_saver_state record{};
};

TEST_F(Analyzer, SleepsOnTheSampleAfterTheHoldRunsOutAndSilencesItsInlet)
{
    for (int block = 0; block < 8; ++block)
        feed(std::vector<float>(500, 0.0f));
    EXPECT_EQ(record.countdown, 0);
    EXPECT_EQ(record.awake, 1);
    input[300] = 0.25f;  // stale data beyond the block: zeroed too once asleep
    input[Synth::kBlockSize - 1] = 0.25f;
    std::fill(input, input + 1, 0.0f);
    analyzer->process(analyzer, 1);
    EXPECT_EQ(record.awake, 0);
    EXPECT_EQ(group.count, 0);  // the group counts one awake record less
    EXPECT_EQ(input[300], 0.0f);
    EXPECT_EQ(input[Synth::kBlockSize - 1], 0.0f);
}

TEST(AnalyzerBuffers, ABlockLongerThanTheHostBufferIsSilencedWhole)
{
    // A caller with buffers of twice the host's length runs one block over all of them; what the
    // silenced modules left at its end (too quiet to wake the record) is cleared as well.
    const int frames = 2 * Synth::kBlockSize;
    std::unique_ptr<module_record, TreeDeleter> root(parse_module_line("44100 1024 0 0 main_synth t"));
    module_record* source = stand_in::probe_new("44100 1024 src");
    module_record* analyzer = cpu_time_saver_analyzer_new("44100 1024 1 watch");
    ASSERT_TRUE(root && source && analyzer);
    module_append_child(root.get(), source);
    module_append_child(root.get(), analyzer);
    ASSERT_EQ(connect_output_to_input(source, 1, analyzer, 1), 1);
    std::unique_ptr<buffer_pool, PoolDeleter> pool(buffer_pool_new(frames));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    time_saver_state record{};
    record.hold = 4000;
    record.threshold = 1e-5f;
    record.awake = 1;
    analyzer->dispatch(analyzer, 7, &record);
    float* samples = module_get_output_buffer(source, 1);
    std::fill(samples, samples + frames, 0.0f);
    samples[frames - 1] = 1e-9f;
    analyzer->process(analyzer, frames);
    EXPECT_EQ(record.awake, 0);
    EXPECT_EQ(samples[frames - 1], 0.0f);
}

TEST_F(Analyzer, SignalReturningInTheSameBlockWakesTheRecordAndItsChain)
{
    record.countdown = 0;
    feed({0.0f, 0.0f, 1.0f, 1.0f});
    EXPECT_EQ(record.awake, 1);
    EXPECT_EQ(record.countdown, 4000);
    EXPECT_EQ(group.count, 1);    // down at the sleep, up again at the wake
    EXPECT_EQ(above.awake, 1);    // the walk woke the state above
    EXPECT_EQ(above.countdown, 10);
    EXPECT_EQ(input[2], 1.0f);    // awake at the end: the inlet is left alone
}

TEST_F(Analyzer, AnAsleepRecordOrAnAwakeVoiceBelowStopsTheAnalysis)
{
    record.awake = 0;
    feed({1.0f, 1.0f});
    EXPECT_EQ(record.awake, 0);
    EXPECT_EQ(input[0], 1.0f);

    wake_counter voices{1, 128, nullptr};
    record.awake = 1;
    record.countdown = 0;
    record.child_group = &voices;
    feed({0.0f, 0.0f});
    EXPECT_EQ(record.awake, 1);
    EXPECT_EQ(record.countdown, 0);
}

TEST_F(Analyzer, FollowsTheSignedSignal)
{
    struct Case {
        float a;
        float b;
        bool awakeAfter;
    };
    // A constant 0.5 keeps the envelope up; so does +1/-1 alternating (the follower swings about
    // 0 by 0.05/1.95, far above the threshold). Both stay awake.
    for (const Case& c : {Case{0.5f, 0.5f, true}, Case{1.0f, -1.0f, true}}) {
        record.awake = 1;
        record.countdown = 0;
        record.envelope = 0.0f;
        for (int block = 0; block < 20; ++block) {
            std::vector<float> samples(512);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = i % 2 ? c.b : c.a;
            feed(samples);
        }
        EXPECT_EQ(record.awake != 0, c.awakeAfter) << c.a << " " << c.b;
    }
}

// The silence is counted from the last loud sample however the signal is cut into blocks, so a
// record falls asleep on the same sample at any host block size.
TEST_F(Analyzer, SleepsOnTheSameSampleAtEveryBlockSize)
{
    record.hold = 300;
    int asleepAt[4] = {};
    const int sizes[] = {1, 7, 64, 512};
    for (int k = 0; k < 4; ++k) {
        record.awake = 1;
        record.countdown = 0;
        record.envelope = 0.0f;
        group.count = 1;
        int t = 0;
        while (record.awake && t < 20000) {
            std::vector<float> samples(static_cast<std::size_t>(sizes[k]));
            for (int i = 0; i < sizes[k]; ++i, ++t)
                samples[static_cast<std::size_t>(i)] = t < 1000 ? (t % 2 ? -0.5f : 0.5f) : 0.0f;
            feed(samples);
        }
        asleepAt[k] = t;  // the end of the block in which it fell asleep
        ASSERT_EQ(record.awake, 0) << "block " << sizes[k];
    }
    // With blocks of one sample the block ends on the sample of the sleep; larger blocks end within
    // one block after that same sample.
    for (int k = 1; k < 4; ++k) {
        EXPECT_GE(asleepAt[k], asleepAt[0]) << "block " << sizes[k];
        EXPECT_LT(asleepAt[k], asleepAt[0] + sizes[k]) << "block " << sizes[k];
    }
}

TEST_F(Analyzer, BlocksOfAnyLengthLeaveTheSameFollowerAndCountdownWhileAwake)
{
    // Blocks longer than the hold always take the sample-by-sample countdown; shorter ones skip it
    // while it cannot run out. Both must leave the record exactly alike at every common boundary.
    // Bursts come just before the countdown would run out, so the record stays awake (a record that
    // falls asleep and wakes within one block does depend on the block length) and the countdown
    // comes near 0 in every stretch between bursts.
    struct Snapshot {
        float envelope;
        std::int32_t countdown;
        std::uint8_t awake;
        bool operator==(const Snapshot&) const = default;
    };
    record.threshold = 0.05f;
    const int sizes[] = {512, 1, 7, 64, 100};
    constexpr int kCommonBoundary = 512 * 7 * 25;  // a multiple of every block length
    for (const auto& [hold, period] : {std::pair{300, 290}, std::pair{500, 480}}) {
        const auto signal = [period](int t) { return t % period < 10 ? -0.5f : 1e-4f; };
        std::vector<std::vector<Snapshot>> runs;
        for (int size : sizes) {
            record.hold = hold;
            record.awake = 1;
            record.countdown = hold;
            record.envelope = 0.0f;
            group.count = 1;
            std::vector<Snapshot> boundaries;
            for (int t = 0; t < 4 * kCommonBoundary;) {
                std::vector<float> samples(static_cast<std::size_t>(size));
                for (float& sample : samples)
                    sample = signal(t++);
                feed(samples);
                if (t % kCommonBoundary == 0)
                    boundaries.push_back({record.envelope, record.countdown, record.awake});
            }
            ASSERT_EQ(record.awake, 1) << "hold " << hold << ", blocks of " << size;
            runs.push_back(boundaries);
        }
        for (std::size_t k = 1; k < runs.size(); ++k)
            EXPECT_TRUE(runs[k] == runs[0]) << "hold " << hold << ", blocks of " << sizes[k];
    }
}

// The voices' analyzers run together through the group pass, several to a vector and up to four
// vectors to a pass (of 4, 8 or 16 lanes, as the processor offers): every record and every inlet
// must end each block exactly as the analyzers' own process calls leave them. The analyzers follow
// signals that decay at their own rates, some to silence and sleep, and some come back; in each
// sixteen one starts asleep, one has a voice below it sounding, and one has a hold shorter than
// the blocks, so that whole-block members and the others alternate in every pass. The counts fill
// one lane, parts and wholes of vectors and of passes, and more than one pass.
class AnalyzerGroup : public ::testing::TestWithParam<int> {};

TEST_P(AnalyzerGroup, EveryRecordAndInletMatchesItsOwnProcessCallsBitForBit)
{
    const int count = GetParam();
    struct Set {
        std::unique_ptr<module_record, TreeDeleter> root{parse_module_line("44100 1024 0 0 main_synth t")};
        std::unique_ptr<buffer_pool, PoolDeleter> pool;
        std::vector<module_record*> analyzers;
        std::vector<float*> inlets;
        wake_counter group{};
        time_saver_state above{};
        wake_counter below{};
        std::vector<time_saver_state> records;
    };
    std::unique_ptr<Set> sets[2] = {std::make_unique<Set>(), std::make_unique<Set>()};
    for (auto& set : sets) {
        ASSERT_TRUE(set->root);
        set->analyzers.resize(count);
        set->inlets.resize(count);
        set->records.resize(count);
        std::vector<module_record*> sources(count);
        for (int k = 0; k < count; ++k) {
            sources[k] = stand_in::probe_new("44100 1024 src");
            set->analyzers[k] = cpu_time_saver_analyzer_new("44100 1024 1 watch");
            ASSERT_TRUE(sources[k] && set->analyzers[k]);
            module_append_child(set->root.get(), sources[k]);
            module_append_child(set->root.get(), set->analyzers[k]);
            ASSERT_EQ(connect_output_to_input(sources[k], 1, set->analyzers[k], 1), 1);
        }
        set->pool.reset(buffer_pool_new(Synth::kBlockSize));
        ASSERT_EQ(buffer_pool_bind_module_tree(set->pool.get(), set->root.get()), 0);
        set->group = {1, count + 1, &set->above};
        set->above.hold = 10;
        set->below.count = 1;
        for (int k = 0; k < count; ++k) {
            set->inlets[k] = module_get_output_buffer(sources[k], 1);
            time_saver_state& record = set->records[k];
            record.hold = k % 16 == 5 ? 300 : 2000;
            record.threshold = 1e-5f;
            record.countdown = record.hold;
            record.awake = k % 16 == 3 ? 0 : 1;
            record.parent = &set->group;
            record.child_group = k % 16 == 7 ? &set->below : nullptr;
            ASSERT_EQ(set->analyzers[k]->dispatch(set->analyzers[k], 7, &record), 1);
        }
    }
    ASSERT_NE(sets[0]->analyzers[0]->group_process, nullptr);

    const int sizes[] = {512, 100, 1, 37, 512, 256, 3};
    std::uint32_t noise = 12345u;
    int t = 0;
    for (int block = 0; block < 700; ++block) {
        const int frames = sizes[block % 7];
        for (int k = 0; k < count; ++k) {
            for (int i = 0; i < frames; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const float white = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
                // Lane k decays by 60 dB in (k % 11 + 1) thousand samples, and every seventh from
                // the third comes back.
                float level =
                    std::exp(-6.9f * static_cast<float>(t + i) / (1000.0f * static_cast<float>(k % 11 + 1)));
                if (k % 7 == 2 && (t + i) % 20000 < 50)
                    level = 0.5f;
                const float sample = white * level;
                sets[0]->inlets[k][i] = sample;
                sets[1]->inlets[k][i] = sample;
            }
        }
        t += frames;
        for (module_record* analyzer : sets[0]->analyzers)
            analyzer->process(analyzer, frames);
        sets[1]->analyzers[0]->group_process(sets[1]->analyzers.data(), count, frames);
        for (int k = 0; k < count; ++k) {
            const time_saver_state& own = sets[0]->records[k];
            const time_saver_state& grouped = sets[1]->records[k];
            ASSERT_EQ(std::memcmp(&own.envelope, &grouped.envelope, sizeof own.envelope), 0)
                << "analyzer " << k << ", block " << block << ": " << own.envelope << " " << grouped.envelope;
            ASSERT_EQ(own.countdown, grouped.countdown) << "analyzer " << k << ", block " << block;
            ASSERT_EQ(own.awake, grouped.awake) << "analyzer " << k << ", block " << block;
            ASSERT_TRUE(std::equal(sets[0]->inlets[k], sets[0]->inlets[k] + Synth::kBlockSize, sets[1]->inlets[k]))
                << "analyzer " << k << ", block " << block;
        }
        ASSERT_EQ(sets[0]->group.count, sets[1]->group.count) << "block " << block;
        ASSERT_EQ(sets[0]->above.countdown, sets[1]->above.countdown) << "block " << block;
    }
    // The records did fall asleep and wake again along the way.
    EXPECT_EQ(sets[1]->records[0].awake, 0);
}

INSTANTIATE_TEST_SUITE_P(Counts, AnalyzerGroup, ::testing::Values(1, 3, 4, 5, 8, 11, 13, 16, 17, 31, 33, 64, 65, 70),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "_analyzers";
                         });

// --- The graph host under the time saver ---

class TimeSaverGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        midi.reset(midi_state_new());
        ASSERT_TRUE(midi);
    }

    void run(int frames, bool withNote = false)
    {
        midi_state_reset(midi.get());
        if (withNote)
            midi_state_add_event(midi.get(), MidiEvent{0, 0x90, 60, 100, 0, 0.0f});
        synth->processBlock(midi.get(), nullptr, frames, nullptr, 0);
    }

    MidiStatePtr midi;
    SynthPtr synth;
};

TEST_F(TimeSaverGraph, AModulePutToSleepByTheTimeSaverWakesOnInput)
{
    module_record* keys = nullptr;
    module_record* voice = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            keys = s.add("keys", stand_in::midi_probe_new, true, nullptr);
            s.attachTimeSaver(keys);  // the keyboard wakes the mono record on notes
            s.beginTimeSaver();
            voice = s.add("voice", stand_in::probe_new, true, "0.5");
            s.endTimeSaver();
            s.timeSaverCheck(nullptr, 1);  // the last added: voice
            s.monoRecord().hold = 100;
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    ASSERT_TRUE(synth->timeSaverActive());
    module_record* analyzer = synth->findModuleByName("MonoTimeSaverAnalyzer");
    ASSERT_TRUE(analyzer);
    EXPECT_STREQ(analyzer->type_name, "cpu_time_saver_analyzer");
    EXPECT_EQ(voice->time_saver_state, &synth->monoRecord());
    EXPECT_EQ(keys->time_saver_state, nullptr);
    EXPECT_TRUE(module_is_input_connected(analyzer, 1));

    // The record starts asleep: the voice is skipped until something wakes it.
    run(64);
    EXPECT_TRUE(probeOf(voice).frames.empty());
    EXPECT_EQ(probeOf(keys).frames.size(), 1u);

    // A note: the keyboard (listed before the voice) wakes the record within the same sub-block.
    run(64, true);
    EXPECT_EQ(probeOf(voice).frames, (std::vector<int>{64}));
    EXPECT_EQ(synth->monoRecord().awake, 1);

    // The voice goes silent: once the envelope has decayed and the hold has run out, the record
    // sleeps, the voice is no longer run and its output reads as silence.
    synth->setParameterValue(static_cast<std::int32_t>(voice->module_id), 1, 0.0f);
    int blocks = 0;
    while (synth->monoRecord().awake && blocks < 1000) {
        run(64);
        ++blocks;
    }
    ASSERT_EQ(synth->monoRecord().awake, 0) << "the record never fell asleep";
    EXPECT_GT(blocks, 1);
    const std::size_t runsWhenAsleep = probeOf(voice).frames.size();
    run(64);
    run(64);
    EXPECT_EQ(probeOf(voice).frames.size(), runsWhenAsleep);
    EXPECT_EQ(module_get_input_buffer(analyzer, 1)[0], 0.0f);

    // Input again: the next note wakes it and the voice runs once more.
    run(64, true);
    EXPECT_EQ(probeOf(voice).frames.size(), runsWhenAsleep + 1);
    EXPECT_EQ(synth->monoRecord().awake, 1);
}

TEST_F(TimeSaverGraph, TheHostRunsProcessOrIdleProcessByTheRecord)
{
    time_saver_state awake{};
    awake.awake = 1;
    time_saver_state asleep{};
    struct Row {
        const char* name;
        bool idle;          // the module has an idle_process
        bool process;       // ... and a process
        time_saver_state* record;
        int processCalls;
        int idleCalls;
    };
    const Row rows[] = {
        {"no_record", true, true, nullptr, 1, 0},
        {"awake", true, true, &awake, 1, 0},
        {"awake_idle_only", true, false, &awake, 0, 1},
        {"asleep_with_idle", true, true, &asleep, 0, 1},
        {"asleep_without_idle", false, true, &asleep, 0, 0},
    };
    std::vector<module_record*> made;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            for (const Row& row : rows) {
                module_record* m = s.add(row.name, row.idle ? stand_in::sleeper_new : stand_in::probe_new, true,
                                         nullptr);
                if (!row.process)
                    m->process = nullptr;
                made.push_back(m);
            }
            s.attachTimeSaver(made.front());  // the graph uses the time saver
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    for (std::size_t i = 0; i < made.size(); ++i)
        made[i]->time_saver_state = rows[i].record;
    run(32);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(static_cast<int>(probeOf(made[i]).frames.size()), rows[i].processCalls) << rows[i].name;
        EXPECT_EQ(static_cast<int>(probeOf(made[i]).idleFrames.size()), rows[i].idleCalls) << rows[i].name;
    }
}

// A module without a silence callback stands still while its record sleeps; when the record wakes
// it starts again from its reset state, once. A module with a silence callback keeps its state.
TEST_F(TimeSaverGraph, AWokenModuleWithoutASilenceCallbackStartsFromItsResetState)
{
    module_record* still = nullptr;
    module_record* idler = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            s.beginTimeSaver();
            still = s.add("still", stand_in::probe_new, true, nullptr);
            idler = s.add("idler", stand_in::sleeper_new, true, nullptr);
            s.endTimeSaver();
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    time_saver_state& record = synth->monoRecord();
    const int stillResets = probeOf(still).resets;
    const int idlerResets = probeOf(idler).resets;
    record.awake = 1;
    run(16);  // awake from the start of the graph: nothing to restart
    EXPECT_EQ(probeOf(still).resets, stillResets);
    record.awake = 0;
    run(16);
    run(16);
    record.awake = 1;
    run(16);
    run(16);
    EXPECT_EQ(probeOf(still).resets, stillResets + 1);
    EXPECT_EQ(probeOf(idler).resets, idlerResets);
    EXPECT_EQ(probeOf(still).frames.size(), 3u);
}

TEST_F(TimeSaverGraph, WithoutTheTimeSaverInUseRecordsChangeNothing)
{
    time_saver_state asleep{};
    module_record* m = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            m = s.add("m", stand_in::sleeper_new, true, nullptr);
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    ASSERT_FALSE(synth->timeSaverActive());
    m->time_saver_state = &asleep;
    run(32);
    EXPECT_EQ(probeOf(m).frames.size(), 1u);
    EXPECT_TRUE(probeOf(m).idleFrames.empty());
}

TEST_F(TimeSaverGraph, ParameterChangesQueueASleepingModuleOnceAndTheNextBlockResetsIt)
{
    module_record* a = nullptr;
    module_record* b = nullptr;
    module_record* idler = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            s.beginTimeSaver();
            a = s.add("a", stand_in::probe_new, true, nullptr);
            s.setPolyphony(2);
            b = s.addPoly("b", stand_in::probe_new, true, nullptr);
            idler = s.add("idler", stand_in::sleeper_new, true, nullptr);
            s.endTimeSaver();
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    module_record* bCopy = module_get_voice(b, 1);
    const auto id = [](module_record* m) { return static_cast<std::int32_t>(m->module_id); };

    synth->setParameterValue(id(a), 1, 0.1f);
    synth->setParameterMidiFloat(id(a), 1, 64.0f);
    synth->setParameterMidiValue(id(b), 1, 3);
    synth->setParameterValue(id(idler), 1, 0.2f);                            // has an idle_process
    synth->setParameterValue(static_cast<std::int32_t>(0x80000000u | a->module_id), 1, 0.3f);  // external
    EXPECT_EQ(synth->wakeList(), (std::vector<module_record*>{a, b, bCopy}));
    // The external change still reached the module, without waking anything.
    EXPECT_FLOAT_EQ(probeOf(a).level.getValue(), 0.3f);

    // One reset per block, from the end of the list.
    const int resetsA = probeOf(a).resets;
    run(16);
    EXPECT_EQ(probeOf(bCopy).resets, 1);
    EXPECT_EQ(probeOf(b).resets, 0);
    EXPECT_EQ(synth->wakeList().size(), 2u);
    EXPECT_TRUE(synth->inBlock());
    run(16);
    run(16);
    EXPECT_EQ(probeOf(b).resets, 1);
    EXPECT_EQ(probeOf(a).resets, resetsA + 1);
    EXPECT_TRUE(synth->wakeList().empty());

    // An awake module is dropped from the list without a reset. (Waking its record restarts the
    // module once from its reset state, before the change.)
    synth->monoRecord().awake = 1;
    run(16);
    const int resetsAwake = probeOf(a).resets;
    EXPECT_EQ(resetsAwake, resetsA + 2);
    synth->setParameterValue(id(a), 1, 0.4f);
    run(16);
    EXPECT_EQ(probeOf(a).resets, resetsAwake);
    EXPECT_TRUE(synth->wakeList().empty());
}

TEST_F(TimeSaverGraph, ResetPutsEveryRecordToSleepAndEmptiesTheWakeList)
{
    module_record* v = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            s.beginTimeSaver();
            s.add("m", stand_in::probe_new, true, nullptr);
            s.endTimeSaver();
            s.beginPolyTimeSaver();
            s.setPolyphony(3);
            v = s.addPoly("v", stand_in::probe_new, true, nullptr);
            s.endPolyTimeSaver();
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    time_saver_voice_group& group = synth->voiceGroup();
    EXPECT_EQ(v->time_saver_state, &group.records[0]);
    EXPECT_EQ(module_get_voice(v, 2)->time_saver_state, &group.records[2]);
    EXPECT_EQ(group.counter.state, &synth->monoRecord());
    EXPECT_EQ(synth->monoRecord().child_group, &group.counter);

    time_saver_wake(&group.counter);  // wakes the mono record through the group
    group.records[1].awake = 1;
    group.records[1].countdown = 7;
    group.counter.count = 2;
    synth->setParameterValue(static_cast<std::int32_t>(v->module_id), 1, 0.5f);
    run(8);
    ASSERT_FALSE(synth->wakeList().empty());

    synth->reset();
    EXPECT_EQ(synth->monoRecord().awake, 0);
    EXPECT_EQ(synth->monoRecord().countdown, 0);
    for (const time_saver_state& record : group.records) {
        EXPECT_EQ(record.awake, 0);
        EXPECT_EQ(record.countdown, 0);
    }
    EXPECT_EQ(group.counter.count, 1);  // one awake voice went to sleep
    EXPECT_TRUE(synth->wakeList().empty());
    EXPECT_FALSE(synth->inBlock());
}

TEST_F(TimeSaverGraph, VoicesBeyondTheGroupsRecordsGetNone)
{
    module_record* v = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            s.beginPolyTimeSaver();
            s.setPolyphony(130);
            v = s.addPoly("v", stand_in::probe_new, true, nullptr);
            s.endPolyTimeSaver();
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    ASSERT_EQ(module_count_voices(v), 130);
    EXPECT_EQ(module_get_voice(v, 127)->time_saver_state, &synth->voiceGroup().records[127]);
    EXPECT_EQ(module_get_voice(v, 128)->time_saver_state, nullptr);
    EXPECT_EQ(module_get_voice(v, 129)->time_saver_state, nullptr);
}

TEST_F(TimeSaverGraph, PolyChecksGetAnAnalyzerVoicePerVoiceWithItsRecord)
{
    module_record* v = nullptr;
    module_record* keys = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            keys = s.add("keys", stand_in::midi_probe_new, true, nullptr);
            s.attachPolyTimeSaver(static_cast<const char*>(nullptr));
            s.beginPolyTimeSaver();
            s.setPolyphony(2);
            v = s.addPoly("v", stand_in::probe_new, true, "0.5");
            s.endPolyTimeSaver();
            s.polyTimeSaverCheck("v", 1);
            s.setPolyphony(5);  // the analyzer follows the checked module's voices, not this
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    EXPECT_EQ(probeOf(keys).voiceGroup, &synth->voiceGroup());
    module_record* analyzer = synth->findModuleByName("PolyTimeSaverAnalyzer");
    ASSERT_TRUE(analyzer);
    ASSERT_EQ(module_count_voices(analyzer), 2);
    EXPECT_EQ(synth->polyphony(), 2);

    // Voice 0 sounds, voice 1 is silenced: only record 1 falls asleep.
    time_saver_voice_group& group = synth->voiceGroup();
    for (time_saver_state& record : group.records)
        record.hold = 10;
    group.records[0].awake = group.records[1].awake = 1;
    group.counter.count = 2;
    synth->setParameterValue(static_cast<std::int32_t>(module_get_voice(v, 1)->module_id), 1, 0.0f);
    for (int block = 0; block < 10; ++block)
        run(64);
    EXPECT_EQ(group.records[0].awake, 1);
    EXPECT_EQ(group.records[1].awake, 0);
    EXPECT_EQ(group.counter.count, 1);
}

// Voices that sleep cost the host nothing, their analyzers included, yet a voice woken later is
// watched again from its first block and falls back asleep once it is silent.
TEST_F(TimeSaverGraph, SleepingVoicesAndTheirAnalyzersRestUntilAVoiceIsWoken)
{
    module_record* v = nullptr;
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            s.add("keys", stand_in::midi_probe_new, true, nullptr);
            s.attachPolyTimeSaver(static_cast<const char*>(nullptr));
            s.beginPolyTimeSaver();
            s.setPolyphony(3);
            v = s.addPoly("v", stand_in::probe_new, true, "0.5");
            s.endPolyTimeSaver();
            s.polyTimeSaverCheck("v", 1);
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    time_saver_voice_group& group = synth->voiceGroup();
    for (time_saver_state& record : group.records)
        record.hold = 10;
    for (int block = 0; block < 5; ++block)
        run(64);
    for (int voice = 0; voice < 3; ++voice)
        EXPECT_TRUE(probeOf(module_get_voice(v, voice)).frames.empty()) << "voice " << voice;

    time_saver_wake_voice(&group, 1);
    run(64);
    EXPECT_EQ(probeOf(module_get_voice(v, 1)).frames, (std::vector<int>{64}));
    EXPECT_EQ(group.records[1].awake, 1) << "the voice sounds, so its analyzer keeps it awake";

    synth->setParameterValue(static_cast<std::int32_t>(module_get_voice(v, 1)->module_id), 1, 0.0f);
    for (int block = 0; block < 10; ++block)
        run(64);
    EXPECT_EQ(group.records[1].awake, 0) << "the silent voice fell asleep again";
    EXPECT_EQ(group.counter.count, 0);
    EXPECT_TRUE(probeOf(module_get_voice(v, 0)).frames.empty());
    EXPECT_TRUE(probeOf(module_get_voice(v, 2)).frames.empty());
}

TEST_F(TimeSaverGraph, PolyChecksOnAOneVoiceModuleAreReportedAndLeftUnwatched)
{
    synth = makeSynth(
        [&](ScriptedSynth& s) {
            s.add("mono", stand_in::probe_new, true, nullptr);
            s.polyTimeSaverCheck("mono", 1);
            return true;
        },
        midi.get());
    ASSERT_TRUE(synth);
    EXPECT_EQ(synth->findModuleByName("PolyTimeSaverAnalyzer"), nullptr);
    EXPECT_NE(std::string(engine_message()).find("not watched"), std::string::npos) << engine_message();
    EXPECT_TRUE(synth->timeSaverActive());
    run(64);
}

TEST(TimeSaverSettings, DelaysAndThresholdsFromTheScripts)
{
    SynthPtr synth = makeSynth([](ScriptedSynth& s) {
        s.setTimeSaverDelay(0.5f);
        EXPECT_EQ(s.monoRecord().hold, 22050);
        s.setTimeSaverDelay(0.0f);
        EXPECT_EQ(s.monoRecord().hold, 4000);
        s.setPolyTimeSaverDelay(0.0f);
        EXPECT_EQ(s.voiceGroup().default_hold, 0);
        EXPECT_EQ(s.voiceGroup().records[5].hold, 4000);
        s.setPolyTimeSaverDelay(0.25f);
        EXPECT_EQ(s.voiceGroup().default_hold, 11025);
        EXPECT_EQ(s.voiceGroup().records[127].hold, 11025);
        s.setTimeSaverThreshold(0.001f);
        s.setPolyTimeSaverThreshold(0.002f);
        EXPECT_EQ(s.monoRecord().threshold, 0.001f);
        EXPECT_EQ(s.voiceGroup().records[0].threshold, 0.002f);
        // Records start asleep with the defaults.
        EXPECT_EQ(s.monoRecord().awake, 0);
        EXPECT_EQ(s.voiceGroup().counter.limit, 128);
        return true;
    });
    ASSERT_TRUE(synth);
    EXPECT_FALSE(synth->timeSaverActive());
}

} // namespace

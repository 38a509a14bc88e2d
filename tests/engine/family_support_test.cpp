// Tempo-following updates of the transport, synced delay and synced LFO, and the resonator
// network's name lookups.

#include <gtest/gtest.h>

#include <cmath>

#include "engine/family_support.h"
#include "engine/fast_math.h"
#include "engine/module.h"
#include "text_test_support.h"

namespace {

using namespace text_test;

int reportsOf(const RecordingListener& listener, int id)
{
    int n = 0;
    for (const Report& r : listener.reports)
        n += r.kind == "changed" && r.id == id;
    return n;
}

class TempoFollowers : public ::testing::Test {
protected:
    TempoFollowers() : module(knob_new("follower", "f"))
    {
        module->listener = &listener;
        listener.reports.clear();
    }
    master_transport_record transport{0, 120.0f, 0.0};
    RecordingListener listener;
    Tree module;
};

// --- Synced delay --------------------------------------------------------------------------------

TEST_F(TempoFollowers, DelayHalvesItsFactorUntilTheLengthFitsTheRing)
{
    transport.tempo = 60.0f;
    synced_delay_state d{};
    d.note_value = 4.0f;
    d.write_position = 1000;
    d.transport = &transport;
    d.sync = 1;
    d.factor = 44100.0f;
    delay_update_sync_time(module.get(), &d);
    // 4 beats at 60 BPM are 4 s: 176400 samples do not fit, 88200 do.
    EXPECT_FLOAT_EQ(d.factor, 22050.0f);
    EXPECT_EQ(d.read_position, 1000 - 88200 + kSyncedDelayRingLength);
    EXPECT_EQ(d.last_tempo, 60.0f);
    EXPECT_EQ(d.pending, 0);
    EXPECT_EQ(reportsOf(listener, 5), 1);

    // No tempo change: nothing is recomputed.
    d.read_position = 7;
    delay_update_sync_time(module.get(), &d);
    EXPECT_EQ(d.read_position, 7);

    // A length that fits needs no halving and reports nothing; an unlisted module never reports.
    module_set_listed(module.get(), 0);
    transport.tempo = 120.0f;
    delay_update_sync_time(module.get(), &d);
    EXPECT_FLOAT_EQ(d.factor, 22050.0f);
    EXPECT_EQ(d.read_position, 1000 - 44100 + kSyncedDelayRingLength);
    transport.tempo = 30.0f;  // 8 s at 22050 Hz are 176400 samples: halved once more
    delay_update_sync_time(module.get(), &d);
    EXPECT_FLOAT_EQ(d.factor, 11025.0f);
    EXPECT_EQ(d.read_position, 1000 - 88200 + kSyncedDelayRingLength);
    EXPECT_EQ(reportsOf(listener, 5), 1);

    // A free-running delay keeps its read position but still learns the tempo.
    d.sync = 0;
    d.read_position = 3;
    transport.tempo = 90.0f;
    delay_update_sync_time(module.get(), &d);
    EXPECT_EQ(d.read_position, 3);
    EXPECT_EQ(d.last_tempo, 90.0f);
}

TEST_F(TempoFollowers, DelayWaitsOutAnUnusableTempo)
{
    synced_delay_state d{};
    d.note_value = 1.0f;
    d.transport = &transport;
    d.sync = 1;
    d.factor = 48000.0f;
    d.last_tempo = 120.0f;
    for (float tempo : {0.0f, -10.0f, std::nanf("")}) {
        transport.tempo = tempo;
        d.read_position = 11;
        delay_update_sync_time(module.get(), &d);
        EXPECT_FLOAT_EQ(d.factor, 48000.0f) << tempo;
        EXPECT_EQ(d.read_position, 11) << tempo;
    }
    transport.tempo = 120.0f;  // back to the old tempo: the pending update still happens
    delay_update_sync_time(module.get(), &d);
    EXPECT_EQ(d.read_position, -24000 + kSyncedDelayRingLength);
    EXPECT_EQ(d.pending, 0);
}

// --- Transport -----------------------------------------------------------------------------------

TEST_F(TempoFollowers, TransportUpdatesOncePerChange)
{
    transport_module_state t{};
    t.transport = &transport;
    t.sample_rate = 48000.0f;
    t.tempo_modulation = 1.0f;  // one octave up: twice the tempo
    for (int block = 0; block < 5; ++block)
        transport_update_tempo(module.get(), &t);
    EXPECT_FLOAT_EQ(t.effective_tempo, 240.0f);
    EXPECT_FLOAT_EQ(t.period, 30.0f * 48000.0f / (240.0f * 240.0f));
    ASSERT_EQ(listener.reports.size(), 5u);  // parameters 4, 9, 2, 3, 5 once
    const int order[] = {4, 9, 2, 3, 5};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(listener.reports[static_cast<std::size_t>(i)].id, order[i]);
    EXPECT_EQ(t.started, 0);

    transport.running = 1;  // start: one more update, and the start is noted
    transport.position = 8.5;
    transport_update_tempo(module.get(), &t);
    transport_update_tempo(module.get(), &t);
    EXPECT_EQ(t.started, 1);
    EXPECT_EQ(listener.reports.size(), 10u);
    EXPECT_EQ(t.last_position, 8.5);

    t.tempo_modulation = -0.5f;
    t.pending = 1;  // a modulation change asks for the update itself
    transport_update_tempo(module.get(), &t);
    EXPECT_FLOAT_EQ(t.effective_tempo, fast_exp2(-0.5f) * 120.0f);

    transport.running = 0;
    transport_update_tempo(module.get(), &t);
    EXPECT_EQ(t.last_running, 0);
    module_set_listed(module.get(), 0);
    transport.tempo = 100.0f;
    const std::size_t before = listener.reports.size();
    transport_update_tempo(module.get(), &t);
    EXPECT_EQ(listener.reports.size(), before);
    EXPECT_FLOAT_EQ(t.last_tempo, 100.0f);
}

// --- Synced LFO ----------------------------------------------------------------------------------

TEST(SyncedLfo, StartResynchronisesThePhaseWithTheSongPosition)
{
    master_transport_record transport{0, 120.0f, 0.0};
    const struct {
        int waveform;
        double position;
        float phase, output;
    } cases[] = {
        {0, 0.5, 0.125f, 0.5f},   // triangle falls from 1 over the first half
        {0, 7.0, 0.75f, 2.0f},    // and rises as 4·phase − 1 over the second
        {1, 0.5, 0.125f, 1.0f},   // square
        {1, 6.0, 0.5f, -1.0f},
    };
    for (const auto& c : cases) {
        synced_lfo_state s{};
        s.cycle_value = 2.0f;
        s.cycle_length = 4.0f;
        s.waveform = c.waveform;
        s.transport = &transport;
        s.last_tempo = 120.0f;
        transport.running = 1;
        transport.position = c.position;
        lfo_update_sync(&s);
        EXPECT_FLOAT_EQ(s.phase, c.phase);
        EXPECT_FLOAT_EQ(s.waveform_output, c.output);
        EXPECT_FLOAT_EQ(s.phase_increment, 1.0f / ((2.0f * 60.0f / 120.0f) * 4.0f));
        EXPECT_EQ(s.last_running, 1);
        EXPECT_EQ(s.last_position, c.position);
    }
}

TEST(SyncedLfo, OnlyTempoChangesAndStartsUpdate)
{
    master_transport_record transport{1, 120.0f, 3.0};
    synced_lfo_state s{};
    s.cycle_value = 1.0f;
    s.cycle_length = 2.0f;
    s.transport = &transport;
    s.last_tempo = 120.0f;
    s.last_running = 1;
    s.phase = 0.3f;
    lfo_update_sync(&s);  // running, same tempo: nothing
    EXPECT_EQ(s.phase_increment, 0.0f);

    transport.tempo = 60.0f;  // a tempo change while running keeps the phase
    lfo_update_sync(&s);
    EXPECT_FLOAT_EQ(s.phase_increment, 1.0f / ((1.0f * 60.0f / 60.0f) * 2.0f));
    EXPECT_FLOAT_EQ(s.phase, 0.3f);

    transport.running = 0;  // stopping with the same tempo only clears the run state
    lfo_update_sync(&s);
    EXPECT_EQ(s.last_running, 0);
    EXPECT_FLOAT_EQ(s.phase, 0.3f);

    transport.running = 1;  // and the next start resynchronises
    lfo_update_sync(&s);
    EXPECT_FLOAT_EQ(s.phase, 0.5f);
}

} // namespace

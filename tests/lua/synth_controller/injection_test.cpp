// MIDI that scripts inject with a time stamp: packing, timing at the block's rate, skipping, and a
// full ring that refuses instead of overwriting.

#include "controller_harness.h"
#include "lua/synth_controller_injection.h"

namespace {

using controllertest::Harness;
using controllertest::SeenEvent;

class Injection : public ::testing::Test {
protected:
    void SetUp() override
    {
        h.start();
        h.controller->resume(48000.0f);
        h.block(512);
    }
    // Lua text for the harness's current time plus `seconds`.
    std::string at(double seconds) { return std::to_string(h.now + seconds); }

    Harness h;
};

TEST_F(Injection, EachGroupIsPackedFromItsOwnThreeValues)
{
    h.run("synth.injectMIDI(0x90, 60, 100, " + at(0) + ", 0x80, 60, 0, " + at(0) + ")");
    h.run("synth.injectMIDI(0xB0, 7, 90, " + at(0) + ", 1, 2, 3)");  // seven arguments: one entry
    h.run("synth.injectMIDISpecial(5, 6, 0.25, " + at(-1) + ")");
    h.run("synth.injectMIDI(0x190, 300, -1, " + at(0) + ")");        // each value mod 256
    h.block(512);
    EXPECT_EQ(h.dsp.lastEvents, (std::vector<SeenEvent>{{0, 0x90, 60, 100, 0.0f},
                                                         {0, 0x80, 60, 0, 0.0f},
                                                         {0, 0xB0, 7, 90, 0.0f},
                                                         {0, 0xF0, 5, 6, 0.25f},
                                                         {0, 0x90, 44, 255, 0.0f}}));
    EXPECT_EQ(h.errorOf("synth.injectMIDI(0x90, 60, 'x', 1)").find("number expected") != std::string::npos, true);
}

TEST_F(Injection, EntryHalfASecondAheadAt48kHzArrivesAtFrame24000)
{
    h.run("synth.injectMIDI(0x90, 64, 1, " + at(0.5) + ", 0x90, 65, 1, " + at(-0.5) + ")");
    h.block(512);
    // The past entry plays at once; the future one is held with its offset.
    ASSERT_EQ(h.dsp.lastEvents.size(), 2u);
    EXPECT_EQ(h.dsp.lastEvents[0], (SeenEvent{0, 0x90, 65, 1, 0.0f}));
    EXPECT_EQ(h.dsp.lastEvents[1], (SeenEvent{24000, 0x90, 64, 1, 0.0f}));
    EXPECT_EQ(h.controller->getDSPAtomicSlot(150), 1.0f);  // the past note-on only
    for (int k = 1; k < 46; ++k)
        h.block(512);
    ASSERT_EQ(h.dsp.lastEvents.size(), 1u);
    EXPECT_EQ(h.dsp.lastEvents[0].time, 24000u - 45 * 512);
    h.block(512);
    EXPECT_EQ(h.dsp.lastEvents[0].time, 24000u - 46 * 512);  // 448: played in this block
    EXPECT_EQ(static_cast<std::uint32_t>(h.controller->getDSPAtomicSlot(146)) & (1u << 16), 1u << 16);
    h.block(512);
    EXPECT_TRUE(h.dsp.lastEvents.empty());
}

TEST_F(Injection, SkipDropsEarlierEntriesAndHeldMidiAndStartsWithAllNotesOff)
{
    h.run("synth.injectMIDI(0x90, 60, 1, " + at(0.1) + ")");  // held for later
    h.block(512);
    h.run("synth.injectMIDI(0x90, 61, 1, " + at(0) + ")");
    h.run("synth.skipInjectedMIDI()");
    h.run("synth.injectMIDI(0x90, 62, 1, " + at(0) + ")");
    h.block(512);
    EXPECT_EQ(h.dsp.lastEvents, (std::vector<SeenEvent>{{0, 0xB0, 123, 0, 0.0f}, {0, 0x90, 62, 1, 0.0f}}));
    for (int k = 0; k < 12; ++k) {
        h.block(512);
        EXPECT_TRUE(h.dsp.lastEvents.empty());
    }
}

TEST_F(Injection, EntriesInjectedWhileParkedArriveWithTheNextBlock)
{
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(512);  // fades out and parks
    h.run("synth.injectMIDI(0xB1, 10, 20, " + at(0) + ")");
    h.block(512);
    EXPECT_EQ(h.left[0], 0.0f);
    h.controller->idle();
    h.block(512);
    EXPECT_EQ(h.dsp.lastEvents, (std::vector<SeenEvent>{{0, 0xB1, 10, 20, 0.0f}}));
}

TEST(InjectionRing, FullRingRefusesAndCountsInsteadOfOverwriting)
{
    MidiInjectionRing ring;
    std::vector<MidiInjectionRing::Entry> entries(MidiInjectionRing::kEntries - 1);
    for (std::size_t i = 0; i < entries.size(); ++i)
        entries[i].status = 0x90u | ((i % 128) << 8) | (1u << 16);
    entries[0].status = 0xB0u | (7u << 8) | (99u << 16);
    EXPECT_EQ(ring.inject(entries.data(), static_cast<int>(entries.size())), static_cast<int>(entries.size()));
    EXPECT_EQ(ring.refusedCount(), 0u);

    // Room for one of these three, none for a skip.
    const MidiInjectionRing::Entry more[3] = {{0x80u | (1u << 8), 0.0, 0.0f}, {}, {}};
    EXPECT_EQ(ring.inject(more, 3), 1);
    EXPECT_EQ(ring.refusedCount(), 2u);
    EXPECT_FALSE(ring.skip());
    EXPECT_EQ(ring.refusedCount(), 4u);
    EXPECT_EQ(ring.pending(), MidiInjectionRing::kEntries);

    // The oldest entry is intact: nothing was overwritten.
    CMidiEventBuffer held;
    ring.drain(held, 0.0, 48000.0f);
    ASSERT_EQ(held.count(), MidiInjectionRing::kEntries);
    EXPECT_EQ(held.getEvent(0).status, 0xB0);
    EXPECT_EQ(held.getEvent(0).data1, 7);
    EXPECT_EQ(held.getEvent(0).data2, 99);
    EXPECT_EQ(held.getEvent(MidiInjectionRing::kEntries - 1).status, 0x80);
    EXPECT_EQ(ring.pending(), 0u);

    // Drained, it takes entries again.
    EXPECT_EQ(ring.inject(more, 1), 1);
    EXPECT_TRUE(ring.skip());
    EXPECT_EQ(ring.refusedCount(), 4u);
}

TEST_F(Injection, ScriptsOverflowingAParkedSynthLoseOnlyTheNewestEntries)
{
    h.controller->suspend();
    h.run("for i = 1, 65536 + 10 do synth.injectMIDI(0xB0, 1, i % 128, 0) end");
    EXPECT_EQ(h.controller->injectionRing().refusedCount(), 10u);
    h.block(16);  // held by the control side: everything is moved into the held buffer
    h.controller->resume(48000.0f);
    // The held buffer takes what it has room for each block; the rest waits in the ring, in order.
    std::vector<SeenEvent> delivered;
    for (int b = 0; b < 64 && delivered.size() < 65536u; ++b) {
        h.block(16);
        delivered.insert(delivered.end(), h.dsp.lastEvents.begin(), h.dsp.lastEvents.end());
    }
    ASSERT_EQ(delivered.size(), 65536u);
    EXPECT_EQ(delivered.front().data2, 1);
    EXPECT_EQ(delivered.back().data2, 65536 % 128);
    for (std::size_t i = 1; i < delivered.size(); ++i)
        ASSERT_EQ(delivered[i].data2, (i + 1) % 128) << i;
    EXPECT_EQ(h.controller->droppedMidiEvents(), 0u);
}

TEST_F(Injection, HostMidiHeldWhileParkedIsBoundedAndTheOverflowCounted)
{
    h.controller->suspend();
    CMidiEventBuffer flood;
    for (int i = 0; i < 5000; ++i)
        flood.addEvent(0, 0xB0, 1, static_cast<std::uint8_t>(i % 128));
    h.block(16, &flood);  // held by the control side: the block's MIDI waits
    const std::uint64_t room = CMidiEventBuffer::capacityForBlock(OrvSynthController::kLargestChunkFrames);
    EXPECT_EQ(h.controller->droppedMidiEvents(), 5000u - room);
    h.controller->resume(48000.0f);
    h.block(16);
    ASSERT_EQ(h.dsp.lastEvents.size(), room);
    EXPECT_EQ(h.dsp.lastEvents.back().data2, (room - 1) % 128);
}

} // namespace

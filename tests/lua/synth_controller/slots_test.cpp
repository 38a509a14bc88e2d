// The DSP atomic slots as the scripts and the audio thread share them: MIDI into the slots, the
// packed last controller, meters, clipping and the processing load.

#include "controller_harness.h"
#include "lua/dsp_slots.h"

#include <cmath>

namespace {

using controllertest::Harness;

// Builds a MidiEvent from a status and two data bytes; the remaining fields are zero, so tests can
// feed scanEvent and trackController without a buffer.
MidiEvent event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return MidiEvent{0, status, data1, data2, 0, 0.0f};
}

// softClip passes small magnitudes through unchanged and bends larger ones toward, but never onto,
// plus or minus one. hardLimit instead clamps to plus or minus 0.99999.
TEST(DspSlotsClipping, SoftCurveContinuesTheLineAndApproachesOne)
{
    struct Case {
        float in;
        float out;
    };
    // Inputs up to 0.7 come back as they are. Negative inputs mirror the positive ones, e.g. -1
    // gives -0.873437. Even 100 stays just under 1.
    const Case cases[] = {{0.0f, 0.0f},         {0.5f, 0.5f},        {0.7f, 0.7f},         {-0.7f, -0.7f},
                          {1.0f, 0.873437f},    {2.0f, 0.979462f},   {-1.0f, -0.873437f},  {-2.0f, -0.979462f},
                          {100.0f, 0.9999998f}};
    // The 2e-6 tolerance absorbs float rounding, and the streamed input names the case that
    // failed.
    for (const Case& c : cases)
        EXPECT_NEAR(dsp_slots::softClip(c.in), c.out, 2e-6f) << c.in;
    EXPECT_EQ(dsp_slots::hardLimit(1.5f), 0.99999f);
    EXPECT_EQ(dsp_slots::hardLimit(-1.5f), -0.99999f);
    EXPECT_EQ(dsp_slots::hardLimit(0.25f), 0.25f);
}

TEST(DspSlotsClipping, EveryBlockEndsClippedOnTheFirstTwoChannels)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.dsp.level = 1.0f;
    // The first block after resume is a fade-in, so only the second block shows the steady clipped
    // level.
    h.block(4);  // fades in
    h.block(4);
    // A level of 1 comes out as softClip(1), the same 0.873437 as in the curve test, on both
    // channels.
    EXPECT_NEAR(h.left[0], 0.873437f, 2e-6f);
    EXPECT_NEAR(h.right[3], 0.873437f, 2e-6f);
    h.dsp.level = 2.0f;
    h.block(4);
    EXPECT_NEAR(h.left[2], 0.979462f, 2e-6f);

    // With soft clipping off, the level of 2 is cut by the hard limit instead, to exactly 0.99999.
    h.run("synth.setSoftClipping()");  // no argument switches it off
    EXPECT_FALSE(h.controller->softClipping());
    h.block(4);
    EXPECT_EQ(h.left[0], 0.99999f);
    h.run("synth.setSoftClipping(1)");
    EXPECT_TRUE(h.controller->softClipping());
}

TEST(DspSlotsMidi, PitchBendMapsBothHalvesToMinusOneAndOne)
{
    struct Case {
        std::uint8_t lsb, msb;
        float bend;
    };
    // The 14-bit value is msb * 128 + lsb, with centre 0x40 * 128 = 8192. For msb 0x20 that is
    // 4096, halfway to 0, so -0.5. The lower half is scaled separately from the upper half, so
    // 16383 lands exactly on 1.
    const Case cases[] = {{0x7F, 0x7F, 1.0f}, {0x00, 0x00, -1.0f}, {0x00, 0x40, 0.0f}, {0x00, 0x20, -0.5f}};
    for (const Case& c : cases) {
        // Each case gets fresh slots so the activity flag from one case cannot leak into the next.
        dsp_slots::AtomicSlots slots;
        dsp_slots::scanEvent(slots, event(0xE3, c.lsb, c.msb));
        EXPECT_EQ(slots.get(dsp_slots::kPitchBend), c.bend) << int(c.lsb) << " " << int(c.msb);
        EXPECT_EQ(slots.get(dsp_slots::kMidiActivity), 1.0f);
        EXPECT_EQ(slots.get(dsp_slots::kNoteOnSeen), 0.0f);
    }
}

TEST(DspSlotsMidi, ScanKeepsControllersProgramPressureAndHeldNotes)
{
    dsp_slots::AtomicSlots slots;
    // Slots 0 to 128 start at -1, meaning nothing received yet. Slot 137 starts at 120, and
    // indexes outside the table (151, -1) read 0.
    EXPECT_EQ(slots.get(0), -1.0f);
    EXPECT_EQ(slots.get(128), -1.0f);
    EXPECT_EQ(slots.get(129), 0.0f);
    EXPECT_EQ(slots.get(137), 120.0f);
    EXPECT_EQ(slots.get(151), 0.0f);
    EXPECT_EQ(slots.get(-1), 0.0f);

    // A controller writes its value to the slot numbered after the controller, whatever the
    // channel. Program change lands in 128 and channel pressure in 141.
    dsp_slots::scanEvent(slots, event(0xB5, 7, 99));
    dsp_slots::scanEvent(slots, event(0xC0, 12, 0));
    dsp_slots::scanEvent(slots, event(0xD0, 44, 0));
    EXPECT_EQ(slots.get(7), 99.0f);
    EXPECT_EQ(slots.get(128), 12.0f);
    EXPECT_EQ(slots.get(141), 44.0f);

    // Held notes are packed 24 to a slot: note n sets bit n % 24 of slot 144 + n / 24. So 60 gives
    // slot 146, bit 12 (4096), and 127 gives slot 149, bit 7. The channel does not matter.
    dsp_slots::scanEvent(slots, event(0x90, 60, 100));   // slot 146, bit 12
    dsp_slots::scanEvent(slots, event(0x91, 0, 1));      // slot 144, bit 0
    dsp_slots::scanEvent(slots, event(0x90, 127, 1));    // slot 149, bit 7
    EXPECT_EQ(slots.get(146), 4096.0f);
    EXPECT_EQ(slots.get(144), 1.0f);
    EXPECT_EQ(slots.get(149), 128.0f);
    EXPECT_EQ(slots.get(dsp_slots::kNoteOnSeen), 1.0f);
    dsp_slots::scanEvent(slots, event(0x90, 60, 0));     // velocity 0 is a note-off
    EXPECT_EQ(slots.get(146), 0.0f);
    // Controller 123 clears every held-note slot, and its own value 0 is also stored in slot 123.
    dsp_slots::scanEvent(slots, event(0xB0, 123, 0));    // all notes off clears every held note
    EXPECT_EQ(slots.get(144), 0.0f);
    EXPECT_EQ(slots.get(149), 0.0f);
    EXPECT_EQ(slots.get(123), 0.0f);
}

TEST(DspSlotsMidi, PairBitMarksTheFineHalfOfACoarseController)
{
    struct Case {
        MidiEvent first, second;
        bool pair;
    };
    // The pair flag is set only when controller n + 32 follows controller n on the same channel as
    // the immediately preceding controller event.
    const Case cases[] = {
        {event(0xB2, 7, 10), event(0xB2, 39, 20), true},    // 39 = 7 + 32, same channel
        {event(0xB2, 8, 10), event(0xB2, 39, 20), false},   // not its coarse half
        {event(0xB2, 7, 10), event(0xB3, 39, 20), false},   // other channel
        {event(0xB2, 7, 10), event(0xB2, 7, 20), false},    // a repeat keeps the bit (clear here)
    };
    for (const Case& c : cases) {
        dsp_slots::AtomicSlots slots;
        dsp_slots::trackController(slots, c.first);
        dsp_slots::trackController(slots, c.second);
        // The slot holds the packed integer as a float: controller in bits 0 to 7, value in 8 to
        // 15, channel in 16 to 19, plus valid and pair flags.
        const auto packed = static_cast<std::uint32_t>(slots.get(dsp_slots::kLastController));
        EXPECT_EQ((packed & dsp_slots::kPackedPair) != 0, c.pair) << int(c.first.data1) << " " << int(c.second.data1);
        EXPECT_EQ(packed & 0xFF, c.second.data1);
        EXPECT_EQ((packed >> 8) & 0xFF, c.second.data2);
        EXPECT_EQ((packed >> 16) & 0x0F, c.second.status & 0x0Fu);
        EXPECT_TRUE(packed & dsp_slots::kPackedValid);
    }
    // A repeat of the fine half keeps its bit; pressure and bend are controls 128 and 129.
    dsp_slots::AtomicSlots slots;
    dsp_slots::trackController(slots, event(0xB0, 7, 1));
    dsp_slots::trackController(slots, event(0xB0, 39, 1));
    // The third event repeats fine controller 39 after 39. The flag stays set because the
    // preceding controller is the same one.
    dsp_slots::trackController(slots, event(0xB0, 39, 2));
    EXPECT_TRUE(static_cast<std::uint32_t>(slots.get(139)) & dsp_slots::kPackedPair);
    // Pitch bend is packed as control number 129, so the low byte reads 129 rather than a
    // controller number.
    dsp_slots::trackController(slots, event(0xE0, 0, 64));
    EXPECT_EQ(static_cast<std::uint32_t>(slots.get(139)) & 0xFF, 129u);
    dsp_slots::trackController(slots, event(0x90, 60, 1));  // not a controller: unchanged
    EXPECT_EQ(static_cast<std::uint32_t>(slots.get(139)) & 0xFF, 129u);
}

TEST(DspSlotsScripts, SlotFunctionsNeedTheirExactArgumentCounts)
{
    Harness h;
    h.start();
    // getDSPAtomicSlot needs exactly one argument: with none, or with two, it returns 0 instead of
    // reading a slot.
    EXPECT_EQ(h.number("synth.getDSPAtomicSlot(137)"), 120.0);
    EXPECT_EQ(h.number("synth.getDSPAtomicSlot(151)"), 0.0);
    EXPECT_EQ(h.number("synth.getDSPAtomicSlot()"), 0.0);
    EXPECT_EQ(h.number("synth.getDSPAtomicSlot(137, 1)"), 0.0);
    // setDSPAtomicSlot needs exactly two arguments: with one or three, slot 3 keeps its initial
    // -1.
    h.run("synth.setDSPAtomicSlot(3)");
    EXPECT_EQ(h.controller->getDSPAtomicSlot(3), -1.0f);
    h.run("synth.setDSPAtomicSlot(3, 42, 1)");
    EXPECT_EQ(h.controller->getDSPAtomicSlot(3), -1.0f);
    h.run("synth.setDSPAtomicSlot(3, 42)");
    EXPECT_EQ(h.controller->getDSPAtomicSlot(3), 42.0f);
    // A write past the table is ignored; the index still reads 0.
    h.run("synth.setDSPAtomicSlot(151, 42)");
    EXPECT_EQ(h.number("synth.getDSPAtomicSlot(151)"), 0.0);
}

TEST(DspSlotsAudio, BlocksFillMidiTransportMeterAndLoadSlots)
{
    Harness h;
    h.start();
    h.controller->resume(48000.0f);
    CMidiEventBuffer host;
    // Controller 1 at frame 0 is applied in this block, so slot 1 reads 77.
    host.addEvent(0, 0xB0, 1, 77);
    host.addEvent(600, 0xB0, 2, 55);  // beyond the block: not this block's
    // Slot 136 takes the playing flag and slot 137 the tempo, both from the transport passed with
    // the block.
    const TransportInfo playing{1, 4.0, 96.0};
    h.block(512, &host, true, &playing);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(1), 77.0f);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(2), -1.0f);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(136), 1.0f);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(137), 96.0f);
    EXPECT_EQ(h.dsp.lastTransport.tempo, 96.0);
    // A block without transport info uses the default, not playing at 120, and also passes it to
    // the synth.
    h.block(512);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(136), 0.0f);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(137), 120.0f);  // the default transport
    EXPECT_EQ(h.dsp.lastTransport.playing, 0);

    // Meters see the level before clipping; the peak only rises.
    EXPECT_EQ(h.controller->getDSPAtomicSlot(131), 0.5f);
    // After the previous blocks, slots 129 and 142 are both positive, and 129 is the larger.
    EXPECT_GT(h.controller->getDSPAtomicSlot(129), 0.0f);
    EXPECT_GT(h.controller->getDSPAtomicSlot(142), 0.0f);
    EXPECT_GT(h.controller->getDSPAtomicSlot(129), h.controller->getDSPAtomicSlot(142));
    h.dsp.level = 0.25f;
    h.block(512);
    // The level has dropped to 0.25, yet slot 131 keeps the earlier 0.5.
    EXPECT_EQ(h.controller->getDSPAtomicSlot(131), 0.5f);

    // Load: the block took 512 frames' worth of (fake) time... and a 0-frame block reports none.
    h.dsp.onProcess = [&] { h.now += 512.0 / 48000.0; };
    // The fake clock advances by exactly one block's duration, 512 / 48000 s, during processing.
    // Time spent therefore equals the real-time budget, and the load slot reads about 1.
    h.block(512);
    EXPECT_NEAR(h.controller->getDSPAtomicSlot(138), 1.0f, 1e-3f);
    h.dsp.onProcess = nullptr;
    // A block of zero frames has no budget to divide by. The load stays finite and keeps its
    // previous value of about 1.
    EXPECT_EQ(h.block(0), 7);
    EXPECT_TRUE(std::isfinite(h.controller->getDSPAtomicSlot(138)));
    EXPECT_NEAR(h.controller->getDSPAtomicSlot(138), 1.0f, 1e-3f);
    // Also while parked.
    h.controller->suspend();
    // The same holds while suspended: a zero-frame block must not turn slot 138 into a non-finite
    // value.
    EXPECT_EQ(h.block(0), 1);
    EXPECT_TRUE(std::isfinite(h.controller->getDSPAtomicSlot(138)));
}

} // namespace

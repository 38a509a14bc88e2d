// Rendering: MIDI packets into VST 2 events, the transport into time information, stereo and mono
// output, and bypass.

#include "tests/aax/aax_fixture.h"

namespace aaxtest {
namespace {

using namespace vst2;

// One 128-frame block carries three packets: a note-on at frame 0, an immediate note-off at frame
// 17 (the fifth argument of add), and a hand-built one-byte packet at frame 40 whose other bytes
// are filled to show what the event copies.
TEST_F(AaxTest, PacketsBecomeMidiEventsWithTheirTimeStampsAndFlags)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    midi.add(0, 0x90, 60, 100);
    midi.add(17, 0x80, 60, 0, true);
    aax::MidiPacket oneByte{};
    oneByte.timestamp = 40;
    oneByte.length = 1;
    oneByte.data[0] = 0xF8;
    oneByte.data[1] = 0x12; // whatever the packet holds travels with it
    oneByte.data[2] = 0x34;
    oneByte.data[3] = 0x56; // the fourth byte is not copied
    midi.packets_.push_back(oneByte);

    Block block(128, 2);
    block.render(wrapper, &midi, &transport);
    // Every packet of the block reaches the instance in a single effProcessEvents call, not in one
    // call per packet.
    ASSERT_EQ(log()->count(effProcessEvents), 1);
    const auto& events = log()->events;
    ASSERT_EQ(events.size(), 3u);
    // The wrapper sets the fields a packet does not supply to the same values in every event: size
    // 32, no note length or offset, no detune, note-off velocity 64, and a zero fourth MIDI byte
    // even when the packet had one.
    for (const auto& e : events) {
        EXPECT_EQ(e.type, kVstMidiType);
        EXPECT_EQ(e.byteSize, 32);
        EXPECT_EQ(e.noteLength, 0);
        EXPECT_EQ(e.noteOffset, 0);
        EXPECT_EQ(e.midiData[3], 0);
        EXPECT_EQ(e.detune, 0);
        EXPECT_EQ(e.noteOffVelocity, 64);
        EXPECT_EQ(e.reserved1, 0);
        EXPECT_EQ(e.reserved2, 0);
    }
    EXPECT_EQ(events[0].deltaFrames, 0);
    EXPECT_EQ(events[0].flags, 0);
    EXPECT_EQ(events[0].midiData[0], 0x90);
    EXPECT_EQ(events[0].midiData[1], 60);
    EXPECT_EQ(events[0].midiData[2], 100);
    EXPECT_EQ(events[1].deltaFrames, 17) << "an immediate packet keeps its time stamp";
    EXPECT_EQ(events[1].flags, kVstMidiEventIsRealtime);
    // The one-byte packet keeps its time stamp of 40 and its second and third bytes, even though
    // its length is 1.
    EXPECT_EQ(events[2].deltaFrames, 40);
    EXPECT_EQ(events[2].midiData[1], 0x12);
    EXPECT_EQ(events[2].midiData[2], 0x34);

    // A block without packets sends no event list.
    midi.packets_.clear();
    Block quiet(128, 2);
    quiet.render(wrapper, &midi, &transport);
    // The quiet block and the block with a null MIDI node add no effProcessEvents call, but both
    // are still rendered, so the -2 count reaches 3, one for each block.
    EXPECT_EQ(log()->count(effProcessEvents), 1);
    quiet.render(wrapper, nullptr, &transport);
    EXPECT_EQ(log()->count(effProcessEvents), 1);
    EXPECT_EQ(log()->count(-2), 3);
}

// 10005 controller packets in one 256-frame block, with values cycling through 0 to 127, but only
// the first 10000 reach the instance.
TEST_F(AaxTest, PacketsBeyondTheTenThousandthAreDropped)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    for (int i = 0; i < 10005; ++i)
        midi.add(static_cast<std::uint32_t>(i % 256), 0xB0, 1, static_cast<unsigned char>(i % 128));
    Block block(256, 2);
    block.render(wrapper, &midi, &transport);
    ASSERT_EQ(log()->events.size(), 10000u);
    // The extra packets are cut from the end, so the last event delivered is packet 9999, with
    // value 9999 % 128 = 15.
    EXPECT_EQ(log()->events.back().midiData[2], 9999 % 128);
}

TEST_F(AaxTest, BypassSilencesTheOutputAndKeepsTheBlocksMidiFromTheInstance)
{
    VSTAAXWrapper* wrapper = makeWrapper();
    // MasterBypassID is the wrapper's own bypass parameter, and 1.0 turns bypass on.
    wrapper->updateParameterNormalizedValue("MasterBypassID", 1.0);
    midi.add(0, 0x90, 60, 100);
    Block block(64, 2);
    block.render(wrapper, &midi, &transport);
    for (const auto& channel : block.outputs)
        for (float x : channel)
            ASSERT_EQ(x, 0.0f);
    // While bypassed, neither the block's audio nor its MIDI reaches the instance.
    EXPECT_EQ(log()->count(-2), 0) << "the instance is not called";
    EXPECT_EQ(log()->count(effProcessEvents), 0);

    // Back on: the next block renders, and the bypassed note is gone.
    wrapper->updateParameterNormalizedValue("MasterBypassID", 0.0);
    midi.packets_.clear();
    Block next(64, 2);
    next.render(wrapper, &midi, &transport);
    // 0.25 in the output shows the instance rendered again. The event log accumulates across
    // blocks, so an empty log means the note-on sent during bypass was never delivered later.
    EXPECT_EQ(next.outputs[0][0], 0.25f);
    EXPECT_TRUE(log()->events.empty());
}

TEST_F(AaxTest, MonoBypassWritesOnlyTheOneChannel)
{
    // A mono stem gives one output channel, so bypass may zero only outputs[0], the only channel
    // the block has.
    controller.stemFormat = aax::kStemFormatMono;
    VSTAAXWrapper* wrapper = makeWrapper("synth=0");
    wrapper->updateParameterNormalizedValue("MasterBypassID", 1.0);
    Block block(64, 1);
    block.render(wrapper, &midi, &transport);
    for (float x : block.outputs[0])
        ASSERT_EQ(x, 0.0f);
}

TEST_F(AaxTest, ASynthGetsNoInputsAndAStereoEffectGetsBothChannels)
{
    VSTAAXWrapper* synth = makeWrapper();
    // The third Block argument fills the inputs with 0.5, yet a synth still receives null input
    // pointers.
    Block block(32, 2, 0.5f);
    block.render(synth, &midi, &transport);
    EXPECT_TRUE(log()->lastInputsNull);
    EXPECT_EQ(block.outputs[0][31], 0.25f);
    EXPECT_EQ(block.outputs[1][31], 0.25f);

    // With right=0.75 the two output channels differ (0.25 left, 0.75 right), which shows each
    // channel lands in its own place.
    VSTAAXWrapper* effect = makeWrapper("synth=0,right=0.75");
    Block stereo(32, 2, 0.5f);
    stereo.render(effect, &midi, &transport);
    EXPECT_FALSE(log()->lastInputsNull);
    EXPECT_EQ(log()->lastInputs[0], stereo.inputPointers[0]);
    EXPECT_EQ(log()->lastInputs[1], stereo.inputPointers[1]);
    EXPECT_EQ(stereo.outputs[0][0], 0.25f);
    EXPECT_EQ(stereo.outputs[1][0], 0.75f);
}

TEST_F(AaxTest, AMonoEffectHearsItsInputTwiceAndOutputsTheAverageOfBothChannels)
{
    // In mono, both input pointers given to the instance are the block's single input channel.
    controller.stemFormat = aax::kStemFormatMono;
    VSTAAXWrapper* wrapper = makeWrapper("synth=0,right=0.75");
    Block block(512, 1, 0.5f);
    block.render(wrapper, &midi, &transport);
    EXPECT_EQ(log()->lastInputs[0], block.inputPointers[0]);
    EXPECT_EQ(log()->lastInputs[1], block.inputPointers[0]);
    // The single output is the average of the instance's two channels: (0.25 + 0.75) / 2 = 0.5.
    for (float x : block.outputs[0])
        ASSERT_EQ(x, 0.5f);
}

// A 10000-frame mono block is processed in pieces of at most 4096 frames: 4096, 4096, then 10000 -
// 8192 = 1808.
TEST_F(AaxTest, AMonoBlockLongerThanTheScratchBufferIsRenderedInPiecesWithItsEvents)
{
    controller.stemFormat = aax::kStemFormatMono;
    VSTAAXWrapper* wrapper = makeWrapper("synth=0,right=0.75");
    midi.add(10, 0x90, 60, 100);
    midi.add(5000, 0x80, 60, 0);
    midi.add(9000, 0x90, 62, 100);
    Block block(10000, 1, 0.5f);
    block.render(wrapper, &midi, &transport);
    const auto processed = callsOf(-2);
    ASSERT_EQ(processed.size(), 3u);
    EXPECT_EQ(processed[0].value, 4096);
    EXPECT_EQ(processed[1].value, 4096);
    EXPECT_EQ(processed[2].value, 10000 - 8192);
    for (float x : block.outputs[0])
        ASSERT_EQ(x, 0.5f);
    // Each event goes with the piece it falls into, at its offset there.
    const auto& events = log()->events;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].deltaFrames, 10);
    EXPECT_EQ(events[1].deltaFrames, 5000 - 4096);
    EXPECT_EQ(events[2].deltaFrames, 9000 - 8192);
    // Each piece that holds an event sends its own effProcessEvents call, so this block makes
    // three.
    EXPECT_EQ(log()->count(effProcessEvents), 3);

    // The records are all still there for the next block.
    midi.packets_.clear();
    // After the events were split across three pieces, a following block of 10000 packets, the
    // full limit, is still delivered whole, and the accumulated log holds 3 + 10000 events.
    for (int i = 0; i < 10000; ++i)
        midi.add(0, 0xB0, 7, 1);
    Block full(64, 1);
    full.render(wrapper, &midi, &transport);
    EXPECT_EQ(log()->events.size(), 3u + 10000u);
}

// The time information the instance sees during each block's processReplacing.
struct TimeSeen {
    // The position at the block's start: the ppqPos read after rendering, minus the block's own
    // length in quarter notes.
    double ppq;
    double tempo;
    VstInt32 flags;
};

TEST_F(AaxTest, TheTransportSetsTempoQuarterNotePositionAndFlagsBlockByBlock)
{
    controller.rate = 48000.0f;
    VSTAAXWrapper* wrapper = makeWrapper();
    // The block's length in quarter notes is frames × tempo / (60 × 48000), so 480 frames at 120
    // BPM span 0.02.
    auto renderOne = [&](int frames) {
        Block block(frames, 2);
        block.render(wrapper, &midi, &transport);
        const VstTimeInfo* time = wrapper->timeInfo();
        return TimeSeen{time->ppqPos - frames * time->tempo / (60.0 * 48000.0), time->tempo, time->flags};
    };

    transport.state.playing = false;
    for (int i = 0; i < 2; ++i) {
        // While stopped, the position stays at 0 over repeated blocks and the flags read 0x400.
        const TimeSeen stopped = renderOne(480);
        EXPECT_EQ(stopped.ppq, 0.0);
        EXPECT_EQ(stopped.flags, 0x400);
    }
    transport.state.playing = true;
    // The first block after the transport starts begins at 0, with flags 0x602.
    const TimeSeen first = renderOne(480);
    EXPECT_EQ(first.ppq, 0.0);
    EXPECT_EQ(first.flags, 0x602);
    transport.state.tempo = 90.0;
    // The new tempo of 90 applies within this block, but the block starts where the previous one
    // ended, at 0.02 quarter notes.
    const TimeSeen second = renderOne(960);
    EXPECT_DOUBLE_EQ(second.ppq, 480 * 120.0 / (60.0 * 48000.0)) << "the previous block in quarter notes";
    EXPECT_EQ(second.tempo, 90.0) << "a tempo change shows in the same block";
    EXPECT_EQ(second.flags, 0x602);
    const TimeSeen third = renderOne(100);
    // 0.02 + 960 × 90 / 2880000 = 0.02 + 0.03 = 0.05.
    EXPECT_DOUBLE_EQ(third.ppq, 480 * 120.0 / (60.0 * 48000.0) + 960 * 90.0 / (60.0 * 48000.0));

    // Bypassed blocks move the position too.
    wrapper->updateParameterNormalizedValue("MasterBypassID", 1.0);
    const double before = wrapper->timeInfo()->ppqPos;
    // 4800 frames at 90 BPM move the position by 0.15 quarter notes, even though a bypassed block
    // does not call the instance.
    renderOne(4800);
    EXPECT_DOUBLE_EQ(wrapper->timeInfo()->ppqPos, before + 4800 * 90.0 / (60.0 * 48000.0));

    transport.state.playing = false;
    // Stopping the transport resets the position to 0.
    EXPECT_EQ(renderOne(64).ppq, 0.0);

    // No transport object: not playing.
    transport.present = false;
    transport.state.playing = true;
    // With no transport object, playing = true is ignored: the flags read 0x400, and both the
    // position and the sample position read 0.
    const TimeSeen none = renderOne(64);
    EXPECT_EQ(none.flags, 0x400);
    EXPECT_EQ(none.ppq, 0.0);
    EXPECT_EQ(wrapper->timeInfo()->samplePos, 0.0);
}

TEST_F(AaxTest, AFreshWrapperWhoseTransportIsAlreadyPlayingStartsAtZero)
{
    transport.state.playing = true;
    VSTAAXWrapper* wrapper = makeWrapper();
    Block block(256, 2);
    block.render(wrapper, &midi, &transport);
    EXPECT_EQ(wrapper->timeInfo()->flags, 0x602);
    // The first block of a wrapper made while the transport plays starts at 0, so after it the
    // position is 256 × 120 / 2880000 ≈ 0.0107.
    EXPECT_DOUBLE_EQ(wrapper->timeInfo()->ppqPos, 256 * 120.0 / (60.0 * 48000.0));
    EXPECT_EQ(block.outputs[0][0], 0.25f) << "the instance found the time information";
}

TEST_F(AaxTest, TheProcessProcedureRendersEveryInstanceOfTheBatch)
{
    VSTAAXWrapper* a = makeWrapper();
    VSTAAXWrapper* b = makeWrapper();
    Block first(16, 2), second(16, 2), orphan(16, 2);
    first.context.effect = a;
    second.context.effect = b;
    orphan.context.effect = nullptr;
    aax::RenderContext* batch[] = {&first.context, &orphan.context, &second.context};
    // processProcedure goes through the batch from begin to end and renders each context that has
    // an object. It skips the null one in the middle and still renders the one after it.
    aax::AAX_CInstrumentParameters::processProcedure(batch, batch + 3);
    EXPECT_EQ(first.outputs[0][0], 0.25f);
    EXPECT_EQ(second.outputs[1][15], 0.25f);
    // The orphan's output keeps the 7.0 the Block started with.
    EXPECT_EQ(orphan.outputs[0][0], 7.0f) << "a context without an object is left alone";
    // The two -2 records are one for each instance that was rendered.
    EXPECT_EQ(log()->count(-2), 2);
}

} // namespace
} // namespace aaxtest

// The audio thread's path: host MIDI collected for the next block, blocks cut into chunks of at most
// 512 frames with the MIDI and the song position of each chunk, and suspend/resume around them.

#include "plugin_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace plugintest;
using namespace vst2;

// Each test starts from an instance that was created, opened, given 48000 Hz and a block size of
// 1300, and resumed, backed by the fake synth set up with useFakeSynth(4). The synth's recorded
// calls are cleared afterwards, so a test sees only the process calls it causes itself.
struct Audio : ::testing::Test {
    Audio()
    {
        useFakeSynth(4);
        EXPECT_NE(host.create(), nullptr);
        synth = lastFakeSynth();
        host.dispatch(effOpen);
        host.dispatch(effSetSampleRate, 0, 0, nullptr, 48000.0f);
        host.dispatch(effSetBlockSize, 0, 1300);
        host.dispatch(effMainsChanged, 0, 1);
        synth->calls.clear();
    }

    void send(std::vector<VstEvent*> list)
    {
        // The words are laid out as a VstEvents record. Two words hold the count and the reserved
        // field, then one slot per event, then two spare zero words. The spare words cover the
        // declared two-slot array even when fewer events are sent: three events take 7 words.
        std::vector<std::uintptr_t> words(2 + list.size() + 2, 0);
        auto* events = reinterpret_cast<VstEvents*>(words.data());
        events->numEvents = static_cast<VstInt32>(list.size());
        VstEvent** slots = events->events; // the list runs on past its two declared slots
        for (std::size_t i = 0; i < list.size(); ++i)
            slots[i] = list[i];
        EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, events), 1);
    }

    void render(int frames, bool leftOnly = false)
    {
        // The buffers start at -1 so any sample the plug-in leaves unwritten stands out; the
        // suspended test relies on this to see that silence really overwrote the buffer.
        left.assign(static_cast<std::size_t>(frames), -1.0f);
        right.assign(static_cast<std::size_t>(frames), -1.0f);
        // With leftOnly the right channel is null, and the plug-in then hands the synth no outputs
        // at all.
        float* outputs[2] = {left.data(), leftOnly ? nullptr : right.data()};
        host.effect->processReplacing(host.effect, nullptr, outputs, frames);
    }

    static VstMidiEvent note(int offset, unsigned char status, unsigned char key, unsigned char velocity)
    {
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.byteSize = sizeof event;
        event.deltaFrames = offset;
        event.midiData[0] = status;
        event.midiData[1] = key;
        event.midiData[2] = velocity;
        return event;
    }

    ScriptTree tree{defaultScripts()};
    TestHost host;
    FakeSynth* synth = nullptr;
    std::vector<float> left;
    std::vector<float> right;
};

TEST_F(Audio, ABlockOf1300FramesRunsAsChunksOf512And512And276WithTheSongPositionAdvancing)
{
    VstTimeInfo time{};
    time.sampleRate = 48000.0;
    time.ppqPos = 10.0;
    time.tempo = 120.0;
    time.flags = kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid;
    host.time = time;
    render(1300);
    ASSERT_EQ(synth->calls.size(), 3u);
    const int frames[] = {512, 512, 276};
    for (std::size_t i = 0; i < 3; ++i) {
        const ProcessCall& call = synth->calls[i];
        EXPECT_EQ(call.frames, frames[i]);
        EXPECT_TRUE(call.hasOutputs);
        EXPECT_FALSE(call.hasInputs);
        EXPECT_EQ(call.inputCount, 0);
        EXPECT_EQ(call.outputCount, 2);
        EXPECT_EQ(call.transport.playing, 1);
        EXPECT_EQ(call.transport.tempo, 120.0);
        // The position is counted in quarter notes and grows by chunk seconds times beats per
        // second. At 120 BPM that is 512 / 48000 × 2 ≈ 0.0213 per chunk, so the third chunk starts
        // at about 10.0427.
        EXPECT_DOUBLE_EQ(call.transport.position, 10.0 + static_cast<double>(i) * 512.0 / 48000.0 * 2.0);
    }
}

TEST_F(Audio, MidiReachesTheChunkItFallsInAtItsOffsetThere)
{
    VstMidiEvent on = note(700, 0x90, 60, 100);
    VstMidiEvent early = note(3, 0x90, 64, 90);
    send({reinterpret_cast<VstEvent*>(&on), reinterpret_cast<VstEvent*>(&early)});
    render(1300);
    ASSERT_EQ(synth->calls.size(), 3u);
    const auto find = [](const ProcessCall& call, unsigned char key) -> const MidiEvent* {
        // Only events inside the chunk's frame count match, so an entry at or past the chunk's end
        // is never taken for the note.
        for (const MidiEvent& event : call.events)
            if (event.data1 == key && event.time < static_cast<std::uint32_t>(call.frames))
                return &event;
        return nullptr;
    };
    ASSERT_NE(find(synth->calls[0], 64), nullptr);
    EXPECT_EQ(find(synth->calls[0], 64)->time, 3u);
    EXPECT_EQ(find(synth->calls[0], 60), nullptr);
    ASSERT_NE(find(synth->calls[1], 60), nullptr);
    // The note sent at offset 700 falls in the second chunk, which starts at frame 512, so its
    // offset within that chunk is 700 − 512 = 188.
    EXPECT_EQ(find(synth->calls[1], 60)->time, 188u);
    EXPECT_EQ(find(synth->calls[1], 60)->status, 0x90);
    EXPECT_EQ(find(synth->calls[1], 60)->data2, 100);
    EXPECT_TRUE(synth->calls[2].events.empty());
}

TEST_F(Audio, SystemExclusiveIsDroppedAndANegativeOffsetPlaysAtTheStart)
{
    char dump[3] = {'\xF0', 0x7E, '\xF7'};
    VstMidiSysexEvent sysex{};
    sysex.type = kVstSysExType;
    sysex.byteSize = sizeof sysex;
    sysex.dumpBytes = 3;
    sysex.sysexDump = dump;
    VstMidiEvent late = note(-5, 0x80, 61, 0);
    send({reinterpret_cast<VstEvent*>(&sysex), reinterpret_cast<VstEvent*>(&late)});
    // A null event list still answers 1 and adds nothing, since the following block carries only
    // the one note.
    EXPECT_EQ(host.dispatch(effProcessEvents, 0, 0, nullptr), 1);
    render(64);
    ASSERT_EQ(synth->calls.size(), 1u);
    ASSERT_EQ(synth->calls[0].events.size(), 1u);
    EXPECT_EQ(synth->calls[0].events[0].status, 0x80);
    // The offset of −5 is raised to 0, so the note plays at the start of the first chunk.
    EXPECT_EQ(synth->calls[0].events[0].time, 0u);
}

TEST_F(Audio, WithoutTimeInformationEveryChunkGetsTheDefaultTransport)
{
    host.time.reset();
    render(1300);
    ASSERT_EQ(synth->calls.size(), 3u);
    for (const ProcessCall& call : synth->calls) {
        EXPECT_EQ(call.transport.playing, 0);
        EXPECT_EQ(call.transport.position, 0.0);
        EXPECT_EQ(call.transport.tempo, 120.0);
    }
}

TEST_F(Audio, AMissingOutputChannelMeansNoOutputs)
{
    render(100, true);
    ASSERT_EQ(synth->calls.size(), 1u);
    EXPECT_FALSE(synth->calls[0].hasOutputs);
}

// An instrument declares no inputs, so a host may hand an empty channel array: it is never read
// (the sanitizer build catches a read).
TEST_F(Audio, AnInstrumentNeverReadsTheInputArray)
{
    // The array has zero length, so any read through it is out of bounds.
    std::unique_ptr<float*[]> noInputs(new float*[0]);
    std::vector<float> out(64);
    float* outputs[2] = {out.data(), out.data()};
    host.effect->processReplacing(host.effect, noInputs.get(), outputs, 64);
    ASSERT_EQ(synth->calls.size(), 1u);
    EXPECT_FALSE(synth->calls[0].hasInputs);
}

TEST_F(Audio, SuspendedBlocksAreSilentAndDoNotReachTheSynth)
{
    // Turning mains off suspends the instance: the block is zero-filled without calling the synth,
    // and turning mains back on lets blocks reach it again.
    host.dispatch(effMainsChanged, 0, 0);
    render(256);
    EXPECT_TRUE(synth->calls.empty());
    for (float sample : left)
        ASSERT_EQ(sample, 0.0f);
    host.dispatch(effMainsChanged, 0, 1);
    render(256);
    EXPECT_EQ(synth->calls.size(), 1u);
}

TEST_F(Audio, AnEmptyBlockDoesNothing)
{
    float* outputs[2] = {nullptr, nullptr};
    host.effect->processReplacing(host.effect, nullptr, outputs, 0);
    // Zero and negative frame counts return before the null output pointers are touched.
    host.effect->processReplacing(host.effect, nullptr, outputs, -3);
    EXPECT_TRUE(synth->calls.empty());
}

} // namespace

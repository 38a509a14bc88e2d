// Processing: note events and parameter changes become VST 2 events and parameter calls, the time
// information follows the host's process context, and the instance renders into the host's buffers.
#include "tests/vst3/vst3_fixture.h"

namespace vst3test {
namespace {

using ProcessTest = WrapperTest;

// Builds a VST 3 note-on event. Length and flags default to 0, and flags is narrowed to 16 bits.
Event noteOn(int16 channel, int16 pitch, float velocity, int32 offset, int32 length = 0, int32 flags = 0)
{
    Event e{};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = offset;
    e.flags = static_cast<uint16>(flags);
    e.noteOn.channel = channel;
    e.noteOn.pitch = pitch;
    e.noteOn.velocity = velocity;
    e.noteOn.length = length;
    return e;
}

// Builds the note-off counterpart, which takes no length or flags.
Event noteOff(int16 channel, int16 pitch, float velocity, int32 offset)
{
    Event e{};
    e.type = Event::kNoteOffEvent;
    e.sampleOffset = offset;
    e.noteOff.channel = channel;
    e.noteOff.pitch = pitch;
    e.noteOff.velocity = velocity;
    return e;
}

// Describes one 32-bit block with a single stereo output bus over 512-sample arrays, so frames
// must not exceed 512. Inputs, events and parameter changes start empty, and each test fills in
// what it needs. ProcessData points into the Block's own members, so a copy would still point at
// the original's arrays.
struct Block {
    float left[512] = {};
    float right[512] = {};
    float* channels[2] = {left, right};
    AudioBusBuffers output{};
    ProcessData data{};
    Block(int32 frames)
    {
        output.numChannels = 2;
        output.channelBuffers32 = channels;
        data.numSamples = frames;
        data.numOutputs = 1;
        data.outputs = &output;
        data.symbolicSampleSize = kSample32;
    }
};

// Returns the four MIDI bytes of a logged VST 2 event, so that whole messages compare as one
// vector.
std::vector<unsigned char> bytes(const vst2::VstMidiEvent& e)
{
    return {e.midiData[0], e.midiData[1], e.midiData[2], e.midiData[3]};
}

TEST_F(ProcessTest, NoteEventsBecomeMidiEvents)
{
    // Velocity is scaled by 127 and rounded: 1.0 gives 127, 0.5 gives 63.5 → 64, 0.001 gives 0.127
    // → 0, and 0.25 gives 31.75 → 32. Channel 20 comes out as channel 15, so the status bytes are
    // 0x9F and 0x8F. Note-ons carry a note-off velocity of 64 and their length, and kIsLive
    // becomes flag 1. Note-offs send velocity 0 both in the data byte and in noteOffVelocity.
    struct Case {
        const char* name;
        Event in;
        std::vector<unsigned char> midi;
        int delta, length, noteOffVelocity, flags;
    } cases[] = {
        {"note-on velocity 1", noteOn(0, 60, 1.0f, 10, 300, Event::kIsLive), {0x90, 60, 127, 0}, 10, 300, 64, 1},
        {"note-on velocity 0.5", noteOn(3, 61, 0.5f, 0), {0x93, 61, 64, 0}, 0, 0, 64, 0},
        {"note-on small velocity", noteOn(0, 62, 0.001f, 0), {0x90, 62, 0, 0}, 0, 0, 64, 0},
        {"note-on channel 20", noteOn(20, 64, 0.25f, 5), {0x9F, 64, 32, 0}, 5, 0, 64, 0},
        {"note-off drops its velocity", noteOff(0, 60, 0.8f, 7), {0x80, 60, 0, 0}, 7, 0, 0, 0},
        {"note-off channel 20", noteOff(20, 60, 0.8f, 7), {0x8F, 60, 0, 0}, 7, 0, 0, 0},
    };
    auto* plugin = makePlugin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared before each block so that only the one translated event is checked.
        log()->events.clear();
        EventList events;
        events.events.push_back(c.in);
        Block block(64);
        block.data.inputEvents = &events;
        ASSERT_EQ(plugin->process(block.data), kResultOk);
        ASSERT_EQ(log()->events.size(), 1u);
        const auto& e = log()->events[0];
        // Each event is a 32-byte MIDI event with zero detune and zero note offset, and its delta
        // is the VST 3 sample offset.
        EXPECT_EQ(e.type, vst2::kVstMidiType);
        EXPECT_EQ(e.byteSize, 32);
        EXPECT_EQ(bytes(e), c.midi);
        EXPECT_EQ(e.deltaFrames, c.delta);
        EXPECT_EQ(e.noteLength, c.length);
        EXPECT_EQ(e.noteOffVelocity, c.noteOffVelocity);
        EXPECT_EQ(e.flags, c.flags);
        EXPECT_EQ(e.detune, 0);
        EXPECT_EQ(e.noteOffset, 0);
    }
}

TEST_F(ProcessTest, ParameterChangesBecomeParameterCallsAndControllerEvents)
{
    const int P = 3;
    // Values scale by 127 and round, so 0.5 gives 64 and 0.3 gives 38.1 → 38. Pitch bend uses 14
    // bits, sent low byte first: 1.0 gives 0x7F 0x7F, 0.5 gives 0x00 0x40, and 0 gives 0 0. Slot
    // 128 becomes channel pressure. Ids beyond the program change and empty queues produce no
    // event. Only a queue's last point counts, at its own offset, such as 9 for the three-point
    // queue.
    struct Case {
        const char* name;
        ParamID id;
        std::vector<std::pair<int32, ParamValue>> points;
        std::vector<unsigned char> midi; // empty: no event
        int delta;
    } cases[] = {
        {"program change 1.0", P + 2080, {{4, 1.0}}, {0xC0, 127, 0, 0}, 4},
        {"program change 0.5", P + 2080, {{0, 0.5}}, {0xC0, 64, 0, 0}, 0},
        {"control change 7 on channel 2", static_cast<ParamID>(P + 130 * 2 + 7), {{9, 1.0}}, {0xB2, 7, 127, 0}, 9},
        {"channel pressure", static_cast<ParamID>(P + 128), {{0, 0.5}}, {0xD0, 64, 0, 0}, 0},
        {"pitch bend 1.0", static_cast<ParamID>(P + 129), {{0, 1.0}}, {0xE0, 0x7F, 0x7F, 0}, 0},
        {"pitch bend centre", static_cast<ParamID>(P + 130 * 15 + 129), {{0, 0.5}}, {0xEF, 0x00, 0x40, 0}, 0},
        {"pitch bend 0", static_cast<ParamID>(P + 129), {{0, 0.0}}, {0xE0, 0, 0, 0}, 0},
        {"only the last point counts", static_cast<ParamID>(P + 1), {{0, 0.1}, {5, 0.2}, {9, 0.3}}, {0xB0, 1, 38, 0}, 9},
        {"beyond the program change", P + 2081, {{0, 1.0}}, {}, 0},
        {"empty queue", P + 1, {}, {}, 0},
    };
    auto* plugin = makePlugin("params=3");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log()->events.clear();
        ParameterChanges changes;
        changes.add(c.id, c.points);
        Block block(64);
        block.data.inputParameterChanges = &changes;
        ASSERT_EQ(plugin->process(block.data), kResultOk);
        if (c.midi.empty()) {
            EXPECT_TRUE(log()->events.empty());
            continue;
        }
        ASSERT_EQ(log()->events.size(), 1u);
        EXPECT_EQ(bytes(log()->events[0]), c.midi);
        EXPECT_EQ(log()->events[0].deltaFrames, c.delta);
        EXPECT_EQ(log()->events[0].noteOffVelocity, 0);
    }

    // A plain parameter's queue of three points sets the instance once, to the last value.
    const size_t before = log()->calls.size();
    ParameterChanges changes;
    changes.add(1, {{0, 0.1}, {10, 0.4}, {20, 0.9}});
    Block block(64);
    block.data.inputParameterChanges = &changes;
    plugin->process(block.data);
    std::vector<float> set;
    for (size_t i = before; i < log()->calls.size(); ++i)
        if (log()->calls[i].opcode == -1)
            set.push_back(log()->calls[i].opt);
    EXPECT_EQ(set, std::vector<float>{0.9f});
    // The ten cases minus the two that send nothing leave 8 blocks with events. The final block,
    // which holds only a plain parameter change, adds no effProcessEvents call.
    EXPECT_EQ(log()->count(vst2::effProcessEvents), 8) << "no event list for blocks without events";
}

TEST_F(ProcessTest, EventsAreDeliveredInTimeOrderAndNeverBeyondTheList)
{
    auto* plugin = makePlugin("params=1");
    // The poly pressure event at 5 is dropped, and the program change sits at 0. Controller 7 at
    // 35 falls between the notes at 30 and 40, which gives the order 0, 30, 35, 40.
    EventList events;
    events.events.push_back(noteOn(0, 60, 1.0f, 30));
    events.events.push_back(noteOn(0, 62, 1.0f, 40));
    Event pressure{};
    pressure.sampleOffset = 5;
    pressure.type = Event::kPolyPressureEvent;
    events.events.push_back(pressure);
    ParameterChanges changes;
    changes.add(1 + 7, {{35, 1.0}});
    changes.add(1 + 2080, {{0, 0.0}});
    Block block(64);
    block.data.inputEvents = &events;
    block.data.inputParameterChanges = &changes;
    plugin->process(block.data);
    std::vector<int> order;
    for (const auto& e : log()->events)
        order.push_back(e.deltaFrames);
    EXPECT_EQ(order, (std::vector<int>{0, 30, 35, 40})) << "poly pressure is ignored";

    log()->events.clear();
    // 10050 notes plus 20 controller changes make 10070 candidates; with P=1, ids 1 to 20 are
    // controllers 0 to 19 on channel 0. Delivery stops at 10000, both in the logged events and in
    // the list's numEvents.
    EventList flood;
    for (int i = 0; i < 10050; ++i)
        flood.events.push_back(noteOn(0, 60, 1.0f, 0));
    ParameterChanges more;
    for (int k = 0; k < 20; ++k)
        more.add(static_cast<ParamID>(1 + k), {{0, 0.5}});
    block.data.inputEvents = &flood;
    block.data.inputParameterChanges = &more;
    plugin->process(block.data);
    EXPECT_EQ(log()->events.size(), 10000u);
    EXPECT_EQ(plugin->eventList()->numEvents, 10000);
}

// A full list given in reverse order of time, with runs of equal times: ordered by time, and within a
// time in the order the host gave (notes before the block's parameter events).
TEST_F(ProcessTest, AReversedListIsOrderedByTimeKeepingTheOrderOfEqualTimes)
{
    auto* plugin = makePlugin("params=1");
    EventList events;
    // Note i gets pitch i % 3 and time (9998 − i) / 3. The first three notes therefore share time
    // 3332, and i = 9996, 9997, 9998 (pitches 0, 1, 2) share time 0. After ordering, event i has
    // time i / 3 and pitch i % 3. The 9999 notes plus the controller fill exactly 10000 places.
    constexpr int kNotes = 9999;
    for (int i = 0; i < kNotes; ++i)
        events.events.push_back(noteOn(0, static_cast<int16>(i % 3), 1.0f, (kNotes - 1 - i) / 3));
    ParameterChanges changes;
    constexpr int kLast = (kNotes - 1) / 3;
    changes.add(1 + 7, {{kLast, 1.0}}); // controller 7 at the time of the first three notes
    Block block(64);
    block.data.inputEvents = &events;
    block.data.inputParameterChanges = &changes;
    plugin->process(block.data);
    ASSERT_EQ(log()->events.size(), static_cast<size_t>(kNotes + 1));
    for (size_t i = 0; i < static_cast<size_t>(kNotes); ++i) {
        const vst2::VstMidiEvent& e = log()->events[i];
        ASSERT_EQ(e.deltaFrames, static_cast<int>(i / 3)) << "event " << i;
        ASSERT_EQ(bytes(e), (std::vector<unsigned char>{0x90, static_cast<unsigned char>(i % 3), 127, 0}))
            << "event " << i << ": equal times keep the host's order";
    }
    // The controller at 3332 comes last, after the three notes of its own time.
    EXPECT_EQ(log()->events.back().deltaFrames, kLast);
    EXPECT_EQ(bytes(log()->events.back()), (std::vector<unsigned char>{0xB0, 7, 127, 0}))
        << "the controller follows the notes of its time";
}

TEST_F(ProcessTest, RendersIntoTheHostBuffersOnlyWhenThereAreSamples)
{
    auto* plugin = makePlugin("synth=1");
    EventList events;
    events.events.push_back(noteOn(0, 60, 1.0f, 0));
    // A zero-sample block still hands its events to the instance but renders nothing, so no entry
    // is logged under -2.
    Block empty(0);
    empty.data.inputEvents = &events;
    EXPECT_EQ(plugin->process(empty.data), kResultOk);
    EXPECT_EQ(log()->count(vst2::effProcessEvents), 1);
    EXPECT_EQ(log()->count(-2), 0);

    // A 128-sample block without events adds no effProcessEvents call but one entry under -2. The
    // synth is given null inputs.
    Block block(128);
    EXPECT_EQ(plugin->process(block.data), kResultOk);
    EXPECT_EQ(log()->count(vst2::effProcessEvents), 1);
    EXPECT_EQ(log()->count(-2), 1);
    EXPECT_TRUE(log()->lastInputsNull);
    EXPECT_EQ(block.left[127], 0.25f) << "the instance found the time information";

    // A block with no output bus is refused with kInvalidArgument.
    Block noOutput(128);
    noOutput.data.numOutputs = 0;
    EXPECT_EQ(plugin->process(noOutput.data), kInvalidArgument);

    // The effect configuration receives the host's input buffers, so its inputs are non-null.
    // Without an input bus its block is refused as well.
    auto* effect = makePlugin("synth=0");
    float inLeft[128] = {}, inRight[128] = {};
    float* inChannels[2] = {inLeft, inRight};
    AudioBusBuffers input{};
    input.numChannels = 2;
    input.channelBuffers32 = inChannels;
    Block effectBlock(128);
    effectBlock.data.numInputs = 1;
    effectBlock.data.inputs = &input;
    EXPECT_EQ(effect->process(effectBlock.data), kResultOk);
    EXPECT_FALSE(log()->lastInputsNull);
    effectBlock.data.numInputs = 0;
    EXPECT_EQ(effect->process(effectBlock.data), kInvalidArgument);
}

TEST_F(ProcessTest, TimeInformationFollowsTheHost)
{
    // Before any context, the time information holds tempo 120, 44100 Hz, a 4/4 signature and
    // flags 0x600.
    auto* plugin = makePlugin();
    const vst2::VstTimeInfo& time = *plugin->timeInfo();
    EXPECT_EQ(time.tempo, 120.0);
    EXPECT_EQ(time.sampleRate, 44100.0);
    EXPECT_EQ(time.flags, 0x600);
    EXPECT_EQ(time.timeSigNumerator, 4);

    // At 48000 Hz, 480 samples are 0.01 s, and at 120 beats per minute (2 per second) that is 0.02
    // quarter notes, so ppqPos advances by 0.02 per block. The sample position, bar start and 3/8
    // signature are copied straight from the context.
    ProcessContext context{};
    context.sampleRate = 48000.0;
    context.tempo = 120.0;
    context.projectTimeSamples = 4800;
    context.barPositionMusic = 4.0;
    context.timeSigNumerator = 3;
    context.timeSigDenominator = 8;
    context.state = ProcessContext::kTempoValid; // stopped
    plugin->updateTimeInfo(&context, 480);
    EXPECT_NEAR(time.ppqPos, 0.02, 1e-12) << "counted on while stopped";
    EXPECT_EQ(time.flags, 0x600);
    EXPECT_EQ(time.samplePos, 4800.0);
    EXPECT_EQ(time.barStartPos, 4.0);
    EXPECT_EQ(time.timeSigNumerator, 3);
    EXPECT_EQ(time.timeSigDenominator, 8);

    // The first playing block resets ppqPos to 0 and reports 0x402. The next playing block adds
    // 0.02 and reports 0x602. Setting cycle and recording raises the mask to 0x60E.
    context.state = ProcessContext::kPlaying | ProcessContext::kTempoValid;
    plugin->updateTimeInfo(&context, 480);
    EXPECT_EQ(time.ppqPos, 0.0) << "starting the transport restarts the count";
    EXPECT_EQ(time.flags, 0x402);
    plugin->updateTimeInfo(&context, 480);
    EXPECT_NEAR(time.ppqPos, 0.02, 1e-12);
    EXPECT_EQ(time.flags, 0x602);
    context.state |= ProcessContext::kCycleActive | ProcessContext::kRecording;
    plugin->updateTimeInfo(&context, 480);
    EXPECT_EQ(time.flags, 0x60E);

    const double before = time.ppqPos;
    plugin->updateTimeInfo(nullptr, 480);
    EXPECT_EQ(time.ppqPos, before) << "no context leaves the time information as it was";
}

} // namespace
} // namespace vst3test

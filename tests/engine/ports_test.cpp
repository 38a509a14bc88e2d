/*
 * Tests how module ports are joined into nets and bound to buffers, and how polyphonic voice
 * copies are wired and woken. Modules are built from lines giving input count, output count and
 * name, and appended under one lazily created root; the wires functions keep each net as a linked
 * list of port nodes and report refusals through a trace sink or engine_message. After wiring,
 * buffer_pool_bind_module_tree gives each net one buffer and points free ports at the pool's
 * silence or scratch buffers, which the accessor tests then read back. The last tests drive the
 * time-saver wake chain directly, without modules.
 */
#include "engine/buffer_pool.h"
#include "engine/midi_event_buffer.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "engine/time_saver.h"
#include "tests/engine/test_modules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_modules::Tree;

// Lets a unique_ptr release the pool with buffer_pool_free when the test ends.
struct PoolDeleter {
    void operator()(buffer_pool* pool) const { buffer_pool_free(pool); }
};
using Pool = std::unique_ptr<buffer_pool, PoolDeleter>;

// Captures what the wires code passes to its trace hook.
struct Trace {
    std::string file;
    int line = 0;
    std::string text;
};
// Last call received by the trace sink; reset in SetUp so a refusal in one test cannot satisfy
// another test's checks.
Trace lastTrace;

void captureTrace(const char* file, int line, const char* text)
{
    lastTrace = Trace{file, line, text};
}

class Wires : public ::testing::Test {
protected:
    void SetUp() override
    {
        lastTrace = Trace{};
        // Installed for each test and removed in TearDown so no later test writes into lastTrace.
        set_debug_trace_sink(captureTrace);
    }
    void TearDown() override { set_debug_trace_sink(nullptr); }

    // A root container with the given modules appended, so one tree frees them all.
    module_record* add(const char* line)
    {
        // The root is made on first use, so a test that never calls add, such as the freeing test,
        // owns no root.
        if (!root)
            root.reset(create_module_from_line("0 0 root"));
        module_record* module = create_module_from_line(line);
        module_append_child(root.get(), module);
        return module;
    }

    // Counts the nodes in the port's net list; a port joined to nothing counts 1, since its net
    // points at its own node.
    int netSize(module_port* port)
    {
        int size = 0;
        for (net_node* node = port->net; node; node = node->next)
            ++size;
        return size;
    }

    Tree root;
};

// One output joined to two inputs puts all three ports in one net of size 3, and binding gives
// that net a single audio buffer that the output writes and both inputs read.
TEST_F(Wires, AnOutputFeedsAnyNumberOfInputsThroughOneNetAndOneBuffer)
{
    module_record* a = add("0 1 a");
    module_record* b = add("1 0 b");
    module_record* c = add("1 0 c");
    ASSERT_EQ(connect_output_to_input(a, 1, b, 1), 1);
    ASSERT_EQ(connect_output_to_input(a, 1, c, 1), 1);
    EXPECT_EQ(a->outputs[0]->state, kPortConnectedOutput);
    EXPECT_EQ(b->inputs[0]->state, kPortConnectedInput);
    EXPECT_EQ(c->inputs[0]->state, kPortConnectedInput);
    EXPECT_EQ(netSize(a->outputs[0]), 3);
    EXPECT_EQ(b->inputs[0]->net, a->outputs[0]->net);
    EXPECT_EQ(c->inputs[0]->net, a->outputs[0]->net);

    Pool pool(buffer_pool_new(512));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    EXPECT_EQ(pool->audio.count, 1);
    EXPECT_EQ(module_get_output_buffer(a, 1), module_get_input_buffer(b, 1));
    EXPECT_EQ(module_get_output_buffer(a, 1), module_get_input_buffer(c, 1));
    EXPECT_EQ(module_is_input_connected(b, 1), 1);
    // b has no input 2, which reads as not connected.
    EXPECT_EQ(module_is_input_connected(b, 2), 0);
}

// Each refused join leaves the ports as they were: the free output keeps its state and one-node
// net, and the fed net keeps its two nodes. The trace checks fix the file, line and wording
// reported for each kind of source.
TEST_F(Wires, AnInputFedByANetRefusesASecondSourceWithTheWordsOfTheSourceState)
{
    module_record* a = add("0 1 a");
    module_record* b = add("1 0 b");
    module_record* free1 = add("0 1 f1");
    module_record* fed = add("0 1 fed");
    module_record* other = add("1 0 other");
    ASSERT_EQ(connect_output_to_input(a, 1, b, 1), 1);
    ASSERT_EQ(connect_output_to_input(fed, 1, other, 1), 1);

    // From a free output.
    EXPECT_EQ(connect_output_to_input(free1, 1, b, 1), -1);
    EXPECT_EQ(lastTrace.file, "../modular/wires");
    EXPECT_EQ(lastTrace.line, 170);
    EXPECT_EQ(lastTrace.text, "can't connect output 1 to slot 1 :\n slot 1 already recive signal \n");
    EXPECT_EQ(free1->outputs[0]->state, kPortFreeOutput);
    EXPECT_EQ(netSize(free1->outputs[0]), 1);

    // From an output that already feeds another input.
    EXPECT_EQ(connect_output_to_input(fed, 1, b, 1), -1);
    EXPECT_EQ(lastTrace.line, 242);
    EXPECT_EQ(lastTrace.text, "can't connect out 1 to input 1:\nslot 1 already recives signal \n");
    EXPECT_EQ(netSize(fed->outputs[0]), 2);
    EXPECT_EQ(netSize(b->inputs[0]), 2);

    // From a free input (an inlet) and from a connected input.
    module_record* container = add("1 0 box");
    EXPECT_EQ(wires_connect_slot(container->inputs[0], b->inputs[0]), -1);
    EXPECT_EQ(lastTrace.line, 207);
    EXPECT_EQ(lastTrace.text, "can't connect input 1 to output 1:\nslot 1 already recives signal \n");
    EXPECT_EQ(wires_connect_slot(other->inputs[0], b->inputs[0]), -1);
    EXPECT_EQ(lastTrace.line, 266);
    EXPECT_EQ(lastTrace.text, "can't connect inlet 1 to input 1:\nslot 1 already recives signal \n");
}

// Sets port states directly and checks each pairing: every row with a connected destination is
// refused, as is a connected input joined to a free output; a free input used as source stays free
// while its destination becomes connected, and two free outputs both become connected outputs.
TEST_F(Wires, TheJoinTableDecidesTheStatesOnBothSides)
{
    struct Case {
        PortState source, destination;
        int result;
        PortState sourceAfter, destinationAfter;
    } cases[] = {
        {kPortFreeOutput, kPortFreeInput, 1, kPortConnectedOutput, kPortConnectedInput},
        {kPortFreeOutput, kPortFreeOutput, 1, kPortConnectedOutput, kPortConnectedOutput},
        {kPortFreeInput, kPortFreeInput, 1, kPortFreeInput, kPortConnectedInput},
        {kPortFreeInput, kPortFreeOutput, 1, kPortConnectedInput, kPortConnectedOutput},
        {kPortConnectedOutput, kPortFreeInput, 1, kPortConnectedOutput, kPortConnectedInput},
        {kPortConnectedOutput, kPortFreeOutput, 1, kPortConnectedOutput, kPortConnectedOutput},
        {kPortConnectedInput, kPortFreeInput, 1, kPortConnectedInput, kPortConnectedInput},
        {kPortFreeOutput, kPortConnectedInput, -1, kPortFreeOutput, kPortConnectedInput},
        {kPortConnectedOutput, kPortConnectedOutput, -1, kPortConnectedOutput, kPortConnectedOutput},
        {kPortConnectedInput, kPortFreeOutput, -1, kPortConnectedInput, kPortFreeOutput},
        {kPortFreeInput, kPortConnectedOutput, -1, kPortFreeInput, kPortConnectedOutput},
    };
    for (const Case& c : cases) {
        // New modules for each row so states and nets from earlier rows do not carry over.
        module_record* m = add("1 1 m");
        module_record* n = add("1 1 n");
        module_port* source = c.source == kPortFreeInput || c.source == kPortConnectedInput ? m->inputs[0] : m->outputs[0];
        module_port* destination =
            c.destination == kPortFreeInput || c.destination == kPortConnectedInput ? n->inputs[0] : n->outputs[0];
        source->state = c.source;
        destination->state = c.destination;
        EXPECT_EQ(wires_connect_slot(source, destination), c.result) << c.source << " " << c.destination;
        EXPECT_EQ(source->state, c.sourceAfter) << c.source << " " << c.destination;
        EXPECT_EQ(destination->state, c.destinationAfter) << c.source << " " << c.destination;
        // The two ports share a net exactly when the join succeeds.
        EXPECT_EQ(source->net == destination->net, c.result == 1);
    }
}

TEST_F(Wires, TwoFreeOutputsJoinedShareOneBuffer)
{
    module_record* a = add("0 1 a");
    module_record* b = add("0 1 b");
    ASSERT_EQ(wires_connect_slot(a->outputs[0], b->outputs[0]), 1);
    EXPECT_EQ(a->outputs[0]->state, kPortConnectedOutput);
    EXPECT_EQ(b->outputs[0]->state, kPortConnectedOutput);
    Pool pool(buffer_pool_new(64));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    EXPECT_EQ(module_get_output_buffer(a, 1), module_get_output_buffer(b, 1));
    // Joined outputs form a real net, so binding gives them an audio buffer rather than the
    // scratch buffer an unconnected output writes into.
    EXPECT_NE(module_get_output_buffer(a, 1), pool->scratch.samples);
}

TEST_F(Wires, PortsAlreadyInOneNetAreNotJoinedAgain)
{
    // Joining a net to itself would turn its list into a loop that every later walk follows.
    module_record* box = add("2 0 box");
    module_record* a = add("1 0 a");
    ASSERT_EQ(wires_connect_slot(box->inputs[0], a->inputs[0]), 1);
    // Joining a port to itself is refused.
    EXPECT_EQ(wires_connect_slot(box->inputs[0], box->inputs[0]), -1);
    module_record* b = add("0 1 b");
    ASSERT_EQ(wires_connect_slot(b->outputs[0], box->inputs[1]), 1);
    // The reverse of a join already made is refused, so both nets keep two nodes.
    EXPECT_EQ(wires_connect_slot(box->inputs[1], b->outputs[0]), -1);
    EXPECT_EQ(netSize(box->inputs[0]), 2);
    EXPECT_EQ(netSize(box->inputs[1]), 2);
}

// Port numbers count from 1, so 0 and any number above the module's count are refused; the message
// names both modules and the count that was exceeded, the ports keep their free states, and a null
// module is refused as well.
TEST_F(Wires, OutOfRangePortNumbersAreRefusedWithTheModuleNames)
{
    module_record* a = add("0 2 osc");
    module_record* b = add("1 0 amp");
    EXPECT_EQ(connect_output_to_input(a, 3, b, 1), -1);
    EXPECT_STREQ(engine_message(), "can't connect osc output 3 to amp input 1\nosc has only 2 output\n");
    EXPECT_EQ(connect_output_to_input(a, 0, b, 1), -1);
    EXPECT_EQ(connect_output_to_input(a, 1, b, 2), -1);
    EXPECT_STREQ(engine_message(), "can't connect osc output 1 to amp input 2\namp has only 1 input\n");
    EXPECT_EQ(a->outputs[0]->state, kPortFreeOutput);
    EXPECT_EQ(b->inputs[0]->state, kPortFreeInput);
    EXPECT_EQ(connect_output_to_input(nullptr, 1, b, 1), -1);
}

// Inlets are the container's inputs and outlets its outputs, checked against the container's own
// counts; a successful join writes a message too.
TEST_F(Wires, ContainerInletsAndOutletsJoinTheirOwnPorts)
{
    module_record* box = add("1 1 box");
    module_record* inner = add("1 1 inner");
    EXPECT_EQ(connect_inlet_to_input(box, 2, inner, 1), -1);
    EXPECT_STREQ(engine_message(), "can't connect box inlet 2 to inner input 1\nbox has only 1 inlet\n");
    EXPECT_EQ(connect_inlet_to_input(box, 1, inner, 2), -1);
    EXPECT_STREQ(engine_message(), "can't connect box inlet 1 to inner input 2\ninner has only 1 input\n");
    EXPECT_EQ(connect_inlet_to_input(box, 1, inner, 1), 1);
    EXPECT_STREQ(engine_message(), "connect box inlet 1 to inner input 1 \n");
    EXPECT_EQ(connect_output_to_outlet(inner, 1, box, 2), -1);
    EXPECT_STREQ(engine_message(), "can't connect inner output 1 to box outlet 2\nbox has only 1 outlet\n");
    EXPECT_EQ(connect_output_to_outlet(inner, 1, box, 1), 1);
    EXPECT_STREQ(engine_message(), "connect inner output 1 to box outlet 1\n");
    // A refused join is reported as such, not as a connection.
    module_record* other = add("1 0 other");
    EXPECT_EQ(connect_inlet_to_input(box, 1, other, 1), 1);
    // Repeating the same join is refused because both ports already share a net.
    EXPECT_EQ(connect_inlet_to_input(box, 1, other, 1), -1);
}

// Adds polyphony helpers to the Wires fixture; voices are numbered as module_get_voice does, 0 for
// the master and then copies oldest first.
class Polyphony : public Wires {
protected:
    // A master with `copies` voice copies, all children of the root.
    module_record* poly(const char* line, int copies)
    {
        // Copies are built from the master's own line so their ports match, and each is enslaved
        // as soon as it exists, which sets the oldest-first voice order.
        module_record* master = add(line);
        for (int i = 0; i < copies; ++i)
            module_enslave(master, add(line));
        return master;
    }
};

// With 4 copies against 3, the masters are joined and copies pair from the newest: for k from 0 to
// 2, voice 4-k of a feeds voice 3-k of b, that is 4 to 3, 3 to 2 and 2 to 1. Voice 1 of a has no
// partner, so its output stays free, and the call returns -1.
TEST_F(Polyphony, SourceAndDestinationOfDifferentPolyphonyJoinThePairsTheyHaveThenFail)
{
    module_record* a = poly("0 1 a", 4);
    module_record* b = poly("1 0 b", 3);
    EXPECT_EQ(module_connect_polyphonic(a, 1, b, 1), -1);
    EXPECT_STREQ(engine_message(), "Module connection failed: polyphony of source differs from destination.\n");
    EXPECT_EQ(a->outputs[0]->net, b->inputs[0]->net);
    // Copies pair newest with newest: copy k of a (counted from the newest) feeds copy k of b.
    for (int k = 0; k < 3; ++k) {
        module_record* from = module_get_voice(a, 4 - k);
        module_record* to = module_get_voice(b, 3 - k);
        EXPECT_EQ(from->outputs[0]->net, to->inputs[0]->net) << k;
    }
    EXPECT_EQ(module_get_voice(a, 1)->outputs[0]->state, kPortFreeOutput);
}

// Equal counts join voice v to voice v for v from 0 to 2, and a mono source feeds the input of
// every voice of c.
TEST_F(Polyphony, PolyToPolyOfEqualCountsAndMonoToPolyJoinEveryVoice)
{
    module_record* a = poly("0 1 a", 2);
    module_record* b = poly("1 0 b", 2);
    EXPECT_EQ(module_connect_polyphonic(a, 1, b, 1), 1);
    module_record* mono = add("0 1 mono");
    module_record* c = poly("1 0 c", 2);
    EXPECT_EQ(module_connect_polyphonic(mono, 1, c, 1), 1);
    for (int v = 0; v < 3; ++v) {
        EXPECT_EQ(module_get_voice(a, v)->outputs[0]->net, module_get_voice(b, v)->inputs[0]->net);
        EXPECT_EQ(module_get_voice(c, v)->inputs[0]->net, mono->outputs[0]->net);
    }
    // Poly to mono joins only the masters.
    module_record* d = add("1 0 d");
    module_record* e = poly("0 1 e", 2);
    EXPECT_EQ(module_connect_polyphonic(e, 1, d, 1), 1);
    // The copy's output stays free because only the masters were joined.
    EXPECT_EQ(module_get_voice(e, 1)->outputs[0]->state, kPortFreeOutput);
}

// module_connect_to_voices starts at source output 1 and steps by 2, giving outputs 1, 3 and 5 to
// input 2 of the master, voice 1 and voice 2; module_connect_voices_to sends output 1 of each
// voice to mixer inputs 1, 2 and 3 with step 1.
TEST_F(Polyphony, SteppedConnectionsGoToTheVoicesInTheOrderTheyWereAdded)
{
    module_record* keys = add("0 6 keys");
    module_record* voice = poly("2 1 voice", 2);
    ASSERT_EQ(module_connect_to_voices(keys, 1, 2, voice, 2), 1);
    EXPECT_EQ(keys->outputs[0]->net, voice->inputs[1]->net);
    EXPECT_EQ(keys->outputs[2]->net, module_get_voice(voice, 1)->inputs[1]->net);
    EXPECT_EQ(keys->outputs[4]->net, module_get_voice(voice, 2)->inputs[1]->net);

    module_record* mixer = add("3 0 mixer");
    ASSERT_EQ(module_connect_voices_to(voice, 1, mixer, 1, 1), 1);
    EXPECT_EQ(voice->outputs[0]->net, mixer->inputs[0]->net);
    EXPECT_EQ(module_get_voice(voice, 1)->outputs[0]->net, mixer->inputs[1]->net);
    EXPECT_EQ(module_get_voice(voice, 2)->outputs[0]->net, mixer->inputs[2]->net);

    // Running out of ports stops at the first failure.
    module_record* small = add("0 3 small");
    module_record* voice2 = poly("1 0 v2", 2);
    // small has 3 outputs: output 1 reaches the master and 3 reaches voice 1, but 5 is out of
    // range, so voice 2's input stays free and the call returns -1.
    EXPECT_EQ(module_connect_to_voices(small, 1, 2, voice2, 1), -1);
    EXPECT_EQ(small->outputs[2]->net, module_get_voice(voice2, 1)->inputs[0]->net);
    EXPECT_EQ(module_get_voice(voice2, 2)->inputs[0]->state, kPortFreeInput);
}

// With two inputs and two outputs, buffer_table holds inputs 1 and 2 at slots 0 and 1 and outputs
// 1 and 2 at slots 2 and 3; a port number of 0 or past the count returns null.
TEST_F(Wires, BufferTableHoldsInputsFirstThenOutputs)
{
    module_record* m = add("2 2 m");
    module_record* source = add("0 2 s");
    module_record* sink = add("2 0 t");
    ASSERT_EQ(connect_output_to_input(source, 1, m, 1), 1);
    ASSERT_EQ(connect_output_to_input(source, 2, m, 2), 1);
    ASSERT_EQ(connect_output_to_input(m, 1, sink, 1), 1);
    ASSERT_EQ(connect_output_to_input(m, 2, sink, 2), 1);
    Pool pool(buffer_pool_new(32));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    ASSERT_NE(m->buffer_table, nullptr);
    EXPECT_EQ(module_get_input_buffer(m, 1), m->buffer_table[0]);
    EXPECT_EQ(module_get_input_buffer(m, 2), m->buffer_table[1]);
    EXPECT_EQ(module_get_output_buffer(m, 1), m->buffer_table[2]);
    EXPECT_EQ(module_get_output_buffer(m, 2), m->buffer_table[3]);
    EXPECT_EQ(module_get_output_buffer(m, 1), module_get_input_buffer(sink, 1));
    EXPECT_EQ(module_get_input_buffer(m, 3), nullptr);
    EXPECT_EQ(module_get_output_buffer(m, 0), nullptr);
    EXPECT_EQ(module_get_output_buffer(m, 3), nullptr);
}

// An unconnected module gets no audio buffer of its own: its input reads the pool's silence
// buffer, zero over the whole 16-sample block, and its output writes the scratch buffer.
TEST_F(Wires, FreeInputsReadSilenceAndFreeOutputsWriteIntoTheScratchPair)
{
    module_record* m = add("1 1 m");
    Pool pool(buffer_pool_new(16));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    EXPECT_EQ(module_get_input_buffer(m, 1), pool->silence.samples);
    EXPECT_EQ(module_get_output_buffer(m, 1), pool->scratch.samples);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(module_get_input_buffer(m, 1)[i], 0.0f);
    EXPECT_EQ(pool->audio.count, 0);
    EXPECT_EQ(pool->events.count, 1);  // the scratch pair's events
}

// Marking the ports as event ports gives their net one MIDI event buffer shared by both ends,
// which with the scratch pair's makes 2 event buffers.
TEST_F(Wires, MidiNetsGetEventBuffersThatLoseTheirConsumedEventsAfterEachSubBlock)
{
    module_record* keys = add("0 1 keys");
    module_record* synth = add("1 0 synth");
    module_set_event_input(synth, 1);
    // synth has one input, so input 2 is ignored.
    module_set_event_input(synth, 2);  // out of range: nothing
    module_set_event_output(keys, 1);
    ASSERT_EQ(connect_output_to_input(keys, 1, synth, 1), 1);
    Pool pool(buffer_pool_new(512));
    ASSERT_EQ(buffer_pool_bind_module_tree(pool.get(), root.get()), 0);
    CMidiEventBuffer* events = module_get_midi_output_buffer(keys, 1);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events, port_get_event_buffer(synth->inputs[0]));
    EXPECT_EQ(pool->events.count, 2);

    events->addEvent(10, 0x90, 60, 100);
    events->addEvent(70, 0x80, 60, 0);
    // Dropping events before 64 removes the event at 10 and shifts the one at 70 back by 64, to 6,
    // so the next sub-block's times start from 0.
    buffer_pool_drop_events_before(pool.get(), 64);
    ASSERT_EQ(events->count(), 1u);
    EXPECT_EQ(events->getEvent(0).time, 6u);

    // Clearing the pool empties the event buffers.
    buffer_pool_clear(pool.get());
    EXPECT_EQ(events->count(), 0u);
}

// The modules are made outside any root so each can be freed alone.
TEST_F(Wires, FreeingAModuleLeavesThePortsItWasJoinedToIntact)
{
    module_record* a = create_module_from_line("0 1 a");
    module_record* b = create_module_from_line("1 0 b");
    module_record* c = create_module_from_line("1 0 c");
    ASSERT_EQ(connect_output_to_input(a, 1, b, 1), 1);
    ASSERT_EQ(connect_output_to_input(a, 1, c, 1), 1);
    // a's node heads the net, so freeing it moves the head to b's node while b and c stay joined.
    module_free_tree(a);  // the first port of the net goes
    EXPECT_EQ(netSize(b->inputs[0]), 2);
    EXPECT_EQ(b->inputs[0]->net, c->inputs[0]->net);
    EXPECT_EQ(b->inputs[0]->net->port, b->inputs[0]);
    module_free_tree(c);  // the last one
    EXPECT_EQ(netSize(b->inputs[0]), 1);
    EXPECT_EQ(b->inputs[0]->net, &b->inputs[0]->node);
    module_free_tree(b);
}

// Each wake_counter holds a count, a limit and the state it wakes. Waking toVoice counts it, wakes
// the sleeping voice with its countdown set to its hold of 100, then climbs to toGroup; group was
// already awake, so its countdown is refreshed to 200 and the climb stops, leaving toTop and top
// untouched.
TEST(TimeSaver, WakingAChainStopsAtTheFirstStateThatWasAwake)
{
    time_saver_state voice{}, group{}, top{};
    wake_counter toTop{0, 4, &top};
    wake_counter toGroup{0, 1, &group};
    wake_counter toVoice{0, 8, &voice};
    voice.hold = 100;
    voice.parent = &toGroup;
    group.hold = 200;
    group.awake = 1;
    group.countdown = 3;
    group.parent = &toTop;
    top.hold = 300;

    time_saver_wake(&toVoice);
    EXPECT_EQ(voice.awake, 1);
    EXPECT_EQ(voice.countdown, 100);
    EXPECT_EQ(group.countdown, 200);  // refreshed, and the walk ends there
    EXPECT_EQ(top.awake, 0);
    EXPECT_EQ(toTop.count, 0);
    EXPECT_EQ(toVoice.count, 1);
    EXPECT_EQ(toGroup.count, 1);

    time_saver_wake(&toVoice);
    EXPECT_EQ(toGroup.count, 1);  // the voice was awake: the walk ended before its parent
    EXPECT_EQ(toVoice.count, 2);
    // A null counter is accepted.
    time_saver_wake(nullptr);
}

// The count stays at its limit of 2 even after 5 wakes.
TEST(TimeSaver, CountersStopAtTheirLimit)
{
    time_saver_state state{};
    state.awake = 1;
    wake_counter counter{0, 2, &state};
    for (int i = 0; i < 5; ++i)
        time_saver_wake(&counter);
    EXPECT_EQ(counter.count, 2);
}

} // namespace

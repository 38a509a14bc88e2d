/*
 * These tests drive the mallet through its module record, exactly as the engine would. The fixture
 * builds a record from an init line and a quadratic flag, binds its four inputs and one output to
 * buffers the test owns, and runs blocks through the record's process hook. Parameters go in as
 * MIDI-value events and are read back through get_parameter_event. They also round-trip through
 * the text written by write_parameters and read by read_parameters, and the internal state is
 * inspected through mallet_state. A test that builds more than one record frees each finished one
 * itself, so that TearDown frees only the last.
 */
#include "modules/modal/mallet.h"

#include "engine/host_listener.h"
#include "engine/module.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace mallet;

// The block length of every buffer; process() runs a whole block by default.
constexpr int kBlock = 512;

// A mallet with its four inputs and its output bound to buffers the test owns.
class MalletFixture : public testing::Test {
protected:
    // The buffer table holds the four inputs in slots 0–3 and the output in slot 4. It must be set
    // before the first process call.
    void create(const char* init, int quadratic)
    {
        record = newMalletModule(init, quadratic);
        ASSERT_NE(record, nullptr);
        for (auto& input : inputs)
            input.assign(kBlock, 0.0f);
        output.assign(kBlock, 0.0f);
        // The engine frees the table with the record.
        auto** table = static_cast<float**>(std::calloc(5, sizeof(float*)));
        for (int i = 0; i < 4; ++i)
            table[i] = inputs[i].data();
        table[4] = output.data();
        record->buffer_table = table;
    }

    void TearDown() override { module_free_tree(record); }

    void process(int n = kBlock) { record->process(record, n); }

    // Index of the first output sample that carries a strike (the stages idle at about 1e-22).
    int firstStrike() const
    {
        for (int i = 0; i < kBlock; ++i)
            if (std::fabs(output[i]) > 1e-6f)
                return i;
        return -1;
    }

    // Sends a MIDI value from 0 to 127 and returns the record's answer, which is 0 when the event
    // is applied.
    int setParameter(int id, int midi)
    {
        parameter_event event{};
        event.kind = kParameterEventMidiValue;
        event.parameter_id = id;
        event.midi_value = midi;
        return record->apply_parameter_event(record, &event);
    }

    // The event starts zeroed, so an id the record does not answer reads back a midi_value of 0.
    parameter_event getParameter(int id, int* answer = nullptr)
    {
        parameter_event event{};
        const int result = record->get_parameter_event(record, id, &event);
        if (answer)
            *answer = result;
        return event;
    }

    module_record* record = nullptr;
    std::vector<float> inputs[4];
    std::vector<float> output;
};

TEST_F(MalletFixture, StrikeFollowsTheTriggerByTheDelayOfInputTwo)
{
    const struct {
        float input2;
        int delay;
    } cases[] = {{0.0f, 111}, {1.0f, 55}, {-1.0f, 222}, {7.0f, 0}, {8.0f, 0}};
    for (const auto& c : cases) {
        create("44100 1024 500 1 m", 1);
        std::fill(inputs[1].begin(), inputs[1].end(), c.input2);
        std::fill(inputs[0].begin() + 10, inputs[0].end(), 1.0f);
        process();
        EXPECT_EQ(firstStrike(), 10 + c.delay) << "input 2 at " << c.input2;
        // Nulling the record after freeing it keeps TearDown from freeing it a second time.
        module_free_tree(record);
        record = nullptr;
    }
}

TEST_F(MalletFixture, HeldTriggerStrikesOnceAndThresholdIsStrict)
{
    create("44100 1024 500 1 m", 1);
    std::fill(inputs[1].begin(), inputs[1].end(), 7.0f);  // strike on the trigger sample
    // A pulse dies out well within one block, so a block whose peak is large holds a strike.
    auto blockWith = [&](float trigger) {
        std::fill(inputs[0].begin(), inputs[0].end(), trigger);
        process();
        float peak = 0.0f;
        for (float x : output)
            peak = std::max(peak, std::fabs(x));
        return peak > 1e-3f;
    };
    // Input 2 at 7 puts each strike in the block of its trigger. A held trigger strikes once.
    // Dropping to exactly 0.1 does not re-arm, so a new 1 stays silent. Only a fall below 0.1,
    // here to 0, lets the next rise strike.
    EXPECT_TRUE(blockWith(1.0f));
    EXPECT_FALSE(blockWith(1.0f)) << "held: no second strike";
    EXPECT_FALSE(blockWith(0.1f)) << "exactly 0.1 does not re-arm";
    EXPECT_FALSE(blockWith(1.0f));
    EXPECT_FALSE(blockWith(0.0f));
    EXPECT_TRUE(blockWith(1.0f)) << "below 0.1, then above: a new strike";
}

TEST_F(MalletFixture, ForcedTriggerStrikesOnceWithoutWritingItsInput)
{
    create("44100 1024 500 1 m", 1);
    // Input 1 is another module's buffer (here: a read-only page, as the shared silence should be
    // treated); writing to it would fault.
    const long page = sysconf(_SC_PAGESIZE);
    void* memory = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(memory, static_cast<size_t>(page), PROT_READ), 0);
    record->buffer_table[0] = static_cast<float*>(memory);
    const int n = static_cast<int>(page / static_cast<long>(sizeof(float)));
    // At least 256 floats fit in the page, so the 200-frame blocks read only mapped memory.
    ASSERT_GE(n, 256);

    EXPECT_EQ(setParameter(kForceTriggerId, 0), 0);
    process(200);
    EXPECT_EQ(firstStrike(), -1) << "a zero value does nothing";

    setParameter(kForceTriggerId, 127);
    process(200);
    // With input 2 at 0, the forced strike lands after the default delay of 111. The force flag is
    // cleared, and the read-only input is left untouched.
    EXPECT_EQ(firstStrike(), 111);
    EXPECT_EQ(mallet_state(record)->force_trigger, 0);
    EXPECT_EQ(static_cast<float*>(memory)[0], 0.0f);

    std::fill(output.begin(), output.end(), 0.0f);
    // The block's last stage value bounds the next block's first sample. A smaller value there
    // shows decay rather than a second strike.
    const float tail = mallet_state(record)->stage4;
    process(200);
    EXPECT_LT(std::fabs(output[0]), std::fabs(tail) + 1e-9f) << "one strike only";

    // The table is pointed back at the fixture's buffer before the page is unmapped.
    record->buffer_table[0] = inputs[0].data();
    munmap(memory, static_cast<size_t>(page));
}

TEST_F(MalletFixture, ForcedTriggerInAnEmptyBlockIsConsumed)
{
    create("44100 1024 500 1 m", 0);
    // Even a zero-frame block consumes a pending forced trigger and leaves the gate low.
    setParameter(kForceTriggerId, 1);
    process(0);
    EXPECT_EQ(mallet_state(record)->force_trigger, 0);
    EXPECT_EQ(mallet_state(record)->gate_high, 0);
}

TEST_F(MalletFixture, ParameterEventsRoundTripThroughGetParameter)
{
    // Every MIDI value for all five ids is checked, in both mapping modes. The tolerance assumes
    // the modulation ids are numbered at or above kMod1Id and that cutoff and strength are
    // numbered below it.
    for (const int quadratic : {0, 1}) {
        create("44100 1024 500 1 m", quadratic);
        for (const int id : {kCutoffId, kStrengthId, kMod1Id, kMod2Id, kMod3Id})
            for (int v = 0; v <= 127; ++v) {
                setParameter(id, v);
                int answer = -1;
                const parameter_event event = getParameter(id, &answer);
                EXPECT_EQ(answer, 0);
                EXPECT_EQ(event.kind, kParameterEventMidiValue);
                EXPECT_EQ(event.parameter_id, id);
                // The modulation depths read back truncated, so rounding may lose one step there.
                const int tolerance = id >= kMod1Id ? 1 : 0;
                EXPECT_NEAR(event.midi_value, v, tolerance) << "id " << id << " quadratic " << quadratic;
            }
        module_free_tree(record);
        record = nullptr;
    }
}

TEST_F(MalletFixture, ModulationMappings)
{
    create("44100 1024 500 1 m", 1);
    // Under quadratic mapping, MIDI 64 gives mod1 exactly 1 and reads back as 64, and mod2 grows
    // with the square of the value. Under linear mapping, cutoff 0 is 10 and strength 127 is
    // 127/128 + 1/64. The force-trigger command and unknown ids answer 1 and leave the event
    // zeroed.
    setParameter(kMod1Id, 64);
    EXPECT_EQ(mallet_state(record)->mod1, 1.0f);
    EXPECT_EQ(getParameter(kMod1Id).midi_value, 64);
    setParameter(kMod2Id, 127);
    EXPECT_FLOAT_EQ(mallet_state(record)->mod2, 127.0f * 127.0f * 0.00024800049f);
    module_free_tree(record);

    create("44100 1024 500 1 m", 0);
    setParameter(kMod3Id, 127);
    EXPECT_NEAR(mallet_state(record)->mod3, 4.89, 0.01);
    setParameter(kCutoffId, 0);
    EXPECT_EQ(mallet_state(record)->cutoff, 10.0f);
    setParameter(kStrengthId, 127);
    EXPECT_EQ(mallet_state(record)->strength, 127.0f / 128.0f + 1.0f / 64.0f);
    const int unanswered[] = {0, kForceTriggerId, 7, -1};  // the trigger command and ids the mallet lacks
    for (const int id : unanswered) {
        int answer = 0;
        const parameter_event event = getParameter(id, &answer);
        EXPECT_EQ(answer, 1) << id;
        EXPECT_EQ(event.midi_value, 0) << id;
    }
}

class RecordingListener : public OrvGuiQueueWriter {
public:
    void postMessage(const OrvGuiMessage&) override {}
    // Keeps the ids of parameterChanged calls in the order they arrive.
    void parameterChanged(module_record*, std::int32_t id) override { ids.push_back(id); }
    std::vector<int> ids;
};

TEST_F(MalletFixture, ParameterTextRoundTrip)
{
    create("44100 1024 500 1 m", 0);
    setParameter(kCutoffId, 90);
    setParameter(kStrengthId, 33);
    setParameter(kMod1Id, 10);
    setParameter(kMod2Id, 20);
    setParameter(kMod3Id, 30);
    std::ostringstream text;
    // The block is written with a two-space indent and read into a second mallet built from
    // different init values. The unknown key is skipped, and reading stops at the closing brace,
    // which leaves "after" in the stream.
    record->write_parameters(record, text, "  ");
    const MalletState written = *mallet_state(record);
    const std::string block = text.str();
    EXPECT_EQ(block.substr(0, 16), "   cutoff       ");
    EXPECT_NE(block.find("   mod3         "), std::string::npos);

    module_record* source = record;
    create("44100 1024 1000 0.5 other", 0);
    RecordingListener listener;
    record->listener = &listener;
    std::istringstream input(block + "  unknown 12\n}\nafter");
    EXPECT_EQ(record->read_parameters(record, input), 0);
    const MalletState& loaded = *mallet_state(record);
    // The text keeps six significant digits.
    EXPECT_NEAR(loaded.cutoff, written.cutoff, 1e-5f * written.cutoff);
    EXPECT_NEAR(loaded.strength, written.strength, 1e-5f * written.strength);
    EXPECT_NEAR(loaded.mod1, written.mod1, 1e-5f * written.mod1);
    EXPECT_NEAR(loaded.mod2, written.mod2, 1e-5f * written.mod2);
    EXPECT_NEAR(loaded.mod3, written.mod3, 1e-5f * written.mod3);
    std::string rest;
    input >> rest;
    EXPECT_EQ(rest, "after") << "reading stops at the block's closing brace";
    EXPECT_TRUE(listener.ids.empty()) << "not listed: nobody is told";

    // Once the record is listed, reading a block notifies all five ids in order, even though the
    // text sets only cutoff.
    record->listed = 1;
    std::istringstream again("cutoff 100 }");
    record->read_parameters(record, again);
    EXPECT_EQ(listener.ids, (std::vector<int>{kCutoffId, kStrengthId, kMod1Id, kMod2Id, kMod3Id}));
    record->listener = nullptr;
    module_free_tree(source);
}

TEST_F(MalletFixture, SampleRateChangeReachesTheNextStrike)
{
    // A mallet created at 22050 serves as the reference for one moved to 22050 by set_sample_rate.
    // The 1e-12 added to the tolerance covers samples near zero.
    create("22050 1024 500 1 fresh", 1);
    std::fill(inputs[1].begin(), inputs[1].end(), 7.0f);
    std::fill(inputs[0].begin(), inputs[0].end(), 1.0f);
    process();
    const std::vector<float> reference = output;
    module_record* fresh = record;

    create("44100 1024 500 1 changed", 1);
    record->set_sample_rate(record, 22050);
    EXPECT_EQ(mallet_state(record)->sample_rate, 22050.0f);
    std::fill(inputs[1].begin(), inputs[1].end(), 7.0f);
    std::fill(inputs[0].begin(), inputs[0].end(), 1.0f);
    process();
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(output[i], reference[i], 1e-5f * std::fabs(reference[i]) + 1e-12f) << i;
    module_free_tree(fresh);
}

TEST_F(MalletFixture, ResetClearsTheStrikeButKeepsParameters)
{
    create("44100 1024 500 1 m", 1);
    setParameter(kStrengthId, 100);
    std::fill(inputs[0].begin(), inputs[0].end(), 1.0f);
    // Fifty samples fall short of the 111-sample delay, so the strike is still pending. Reset
    // brings the countdown back to 111 and the last stage to 0, and keeps the strength at 100/128
    // + 1/64.
    process(50);  // waiting for the strike
    EXPECT_EQ(mallet_state(record)->waiting, 1);
    record->reset(record);
    const MalletState& s = *mallet_state(record);
    EXPECT_EQ(s.waiting, 0);
    EXPECT_EQ(s.gate_high, 0);
    EXPECT_EQ(s.countdown, 111);
    EXPECT_EQ(s.stage4, 0.0f);
    EXPECT_EQ(s.strength, 100.0f / 128.0f + 1.0f / 64.0f);
}

TEST(MalletCreation, InitLineAndNames)
{
    // The init line is rate, block size, cutoff, strength and name. create_mallet leaves the
    // modulation mapping linear, and delay_base is 111 at 48000.
    module_record* record = create_mallet("48000 1024 700 0.25 hammer");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "mallet");
    EXPECT_STREQ(record->instance_name, "hammer");
    EXPECT_EQ(record->input_count, 4);
    EXPECT_EQ(record->output_count, 1);
    const MalletState& s = *mallet_state(record);
    EXPECT_EQ(s.sample_rate, 48000.0f);
    EXPECT_EQ(s.cutoff, 700.0f);
    EXPECT_EQ(s.strength, 0.25f);
    EXPECT_EQ(s.quadratic_mods, 0);
    EXPECT_EQ(s.delay_base, 111);
    module_free_tree(record);

    // Lines without the four numbers, or with a rate that is not positive, build nothing.
    for (const char* line : {"", "44100 1024 anonymous", "0 1024 500 1 x", "-44100 1024 500 1 x"})
        EXPECT_EQ(create_mallet(line), nullptr) << line;
    EXPECT_EQ(create_mallet(nullptr), nullptr);
}

} // namespace

// The keyboards, MIDI controllers, portamento, transport and repeater: one table of the checks
// every module type passes (created by type id in a graph, any block length, text round trip,
// parameters swept and not-a-number values, refused init lines), then what each kind does.

#include "tests/support/graph_script_fixture.h"
#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"

#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "modules/generic/keyboards.h"
#include "modules/generic/midi_controllers.h"
#include "modules/generic/portamento.h"
#include "modules/generic/repeater.h"
#include "modules/generic/transport.h"
#include "engine/sync_port.h"
#include "modules/module_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Creator = module_record* (*)(const char*);

// One row per module type: how to build its init line, its expected type name and port counts, the
// parameters swept, and which comparisons it can take.
struct KeysType {
    const char* id;
    Creator create;
    const char* fields;  // between the block size and the instance name
    const char* typeName;
    int inputs;
    int outputs;
    // Parameter ids set to panel value 100 before rendering and swept with odd values later.
    std::vector<int> parameters;
    bool blockRateMidi = false;  // reads MIDI once per block: the messages then all come at sample 0
    // Parameter 3 draws a random error per note: kept at 0 to compare. The wheel and all-notes-off
    // are read from the block's channel state (the value after the whole block): they are left out
    // of the comparison.
    bool randomPitchError = false;
    // The repeater restarts its window and reads its arm state at block starts: its output depends
    // on the block length by design; only finiteness is compared.
    bool blockStartBookkeeping = false;
};

// Test listings show a case by its type id.
void PrintTo(const KeysType& type, std::ostream* out)
{
    *out << type.id;
}

const std::vector<KeysType>& keysTypes()
{
    // Built once on first use and returned by reference to both parameter lists.
    static const std::vector<KeysType> types = {
        {"damper", create_damper, "C", "damper", 0, 1, {}, true},
        {"mod_wheel", create_mod_wheel, "C", "mod_wheel", 0, 1, {}, true},
        {"breath_ctrl", create_breath_ctrl, "C", "breath_ctrl", 0, 1, {}, true},
        {"after_touch", create_after_touch, "C", "after_touch", 0, 1, {}, true},
        {"pitch_wheel", create_pitch_wheel, "C", "pitch_wheel", 0, 1, {}, true},
        {"keyboard", create_keyboard, "2 C", "keyboard", 0, 2, {2, 3}, false, true},
        {"vkeyboard", create_vkeyboard, "2 C", "vkeyboard", 0, 3, {2, 3, 4}, false, true},
        {"polykey", create_polykey, "2 C 3", "polykey", 0, 9, {2, 3}, false, true},
        {"polyvkey", create_polyvkey, "2 C 4", "polyvkey", 0, 12, {2, 3, 4}, false, true},
        // Its vibrato and tuning-error draws follow the voice order of each block: finiteness only.
        {"itpolyvkey", create_itpolyvkey, "2 C 4", "itpolyvkey", 0, 12, {10, 11, 12, 13, 20, 21, 30, 31, 32, 33, 34, 40},
         false, true, true},
        {"portamento", create_portamento, "0.05", "portamento", 3, 1,
         {portamento::kOnOff, portamento::kGlide, portamento::kPropCst, portamento::kLegato, portamento::kSeconds}},
        {"transport", create_transport, "", "transport", 0, 3, {2, 3, 4, 5, 6, 8, 9, 10}},
        {"repeater", create_repeater, "", "repeater", 2, 2,
         {repeater::kOnOffId, repeater::kArmId, repeater::kSourceId, repeater::kLevelId, repeater::kLevelInvId,
          repeater::kSlopeId, repeater::kLengthId, repeater::kOffsetId},
         false, false, true},
        {"master_sync_input", create_master_sync_input, "", "transport_slave", 0, 3, {}},
        {"master_recorder_trig", create_master_recorder_trig, "", "start_stop_send", 3, 0, {}},
    };
    return types;
}

// The init line; a "C" in the fields marks the MIDI channel field, 0 (follow) here.
std::string initLine(const KeysType& type)
{
    std::string fields = type.fields;
    // The first 'C' becomes 0, the follow setting: fields "2 C 3" give "44100 1024 2 0 3 m", and
    // empty fields give "44100 1024 m".
    if (fields.find('C') != std::string::npos)
        fields[fields.find('C')] = '0';
    return std::string("44100 1024 ") + (fields.empty() ? "" : fields + " ") + "m";
}

// A MIDI input state fed like the engine feeds it: the module's slot acquired from its capability
// answer, and the state handed over with dispatch code 0 before every block.
class MidiFeed {
public:
    // The feed owns one MIDI input state for its whole lifetime.
    MidiFeed() : state_(midi_state_new()) {}
    ~MidiFeed()
    {
        // Each slot that attach acquired is released before the state is freed.
        for (int slot : acquired_)
            midi_state_release_channel(state_, slot);
        midi_state_free(state_);
    }
    // A copy would free the same state twice.
    MidiFeed(const MidiFeed&) = delete;
    MidiFeed& operator=(const MidiFeed&) = delete;

    midi_input_state* state() { return state_; }

    void attach(module_record* record)
    {
        // A positive answer names a channel slot plus one; 0 or less acquires nothing.
        const int answer = record->can_do(record, kCapabilityMidiInput);
        if (answer > 0) {
            midi_state_acquire_channel(state_, answer - 1);
            acquired_.push_back(answer - 1);
        }
        // The state is handed over whatever the answer.
        record->dispatch(record, kCapabilityMidiInput, state_, 0);
    }
    // Status and data of one message at frame `time` of the next block.
    void send(int time, int status, int d1, int d2)
    {
        MidiEvent e{};
        // Each field is narrowed to its width: status and data keep only their low 8 bits.
        e.time = static_cast<std::uint32_t>(time);
        e.status = static_cast<std::uint8_t>(status);
        e.data1 = static_cast<std::uint8_t>(d1);
        e.data2 = static_cast<std::uint8_t>(d2);
        midi_state_add_event(state_, e);
    }
    // One block: the module gets the state, processes, and the state forgets the block's events.
    void process(ModuleHarness& h, int frames)
    {
        // The state is handed over again before each block, and reset after it so a block's events
        // are not seen twice.
        h.record()->dispatch(h.record(), kCapabilityMidiInput, state_, 0);
        h.process(frames);
        midi_state_reset(state_);
    }

private:
    midi_input_state* state_;
    std::vector<int> acquired_;
};

float signal(long n, int input)
{
    // A fixed sine per inlet, frequency scaled by input + 1 and offset by 0.05·input, so inlets
    // differ and every rendering sees the same signal.
    return static_cast<float>(0.6 * std::sin(0.01 * n * (input + 1)) + 0.05 * input);
}

// A fixed performance: notes, wheel, controllers and pressure at fixed sample times.
void performance(MidiFeed& midi, long from, int n, bool allAtStart = false, bool notesOnly = false)
{
    // Note on and off, controllers 1, 2, 64 and 123, pitch wheel and channel pressure, all on
    // channel 1, spread over 8000 samples.
    struct Step {
        long at;
        int status, d1, d2;
    };
    static const Step steps[] = {
        {10, 0x90, 60, 100}, {300, 0x90, 64, 90},   {500, 0xB0, 1, 127}, {700, 0xE0, 0, 127},
        {900, 0xB0, 64, 100}, {1500, 0x80, 64, 0},  {2000, 0xD0, 80, 0}, {2100, 0x90, 67, 40},
        {3000, 0xB0, 2, 64},  {4000, 0xE0, 0, 20},  {5000, 0x80, 60, 0}, {5500, 0xB0, 64, 0},
        {6000, 0x80, 67, 0},  {7000, 0x90, 72, 127}, {8000, 0xB0, 123, 0},
    };
    // notesOnly drops the wheel and every message whose first data byte is 123; allAtStart sends
    // the whole list at frame 0 of the first block; otherwise a step goes to the block holding its
    // time, at offset at − from, so CC 1 at 500 lands on frame 0 of a block starting at 500.
    for (const Step& s : steps)
        if (notesOnly && (s.status == 0xE0 || s.d1 == 123))
            continue;
        else if (allAtStart ? from == 0 : s.at >= from && s.at < from + n)
            midi.send(allAtStart ? 0 : static_cast<int>(s.at - from), s.status, s.d1, s.d2);
}

std::vector<float> renderAlone(const KeysType& type, int block, long total)
{
    // A fresh feed per rendering, so no stored controller value carries over between block
    // lengths.
    MidiFeed midi;
    return module_checks::render_in_blocks(
        type.create(initLine(type).c_str()), block, total, signal,
        [&](ModuleHarness& h) {
            // Setup runs once: attach, every listed parameter to 100, then parameter 3 back to 0
            // for types drawing a random pitch error.
            midi.attach(h.record());
            for (int id : type.parameters)
                h.applyMidi(id, 100);
            if (type.randomPitchError)
                h.applyMidi(3, 0);
        },
        [&](ModuleHarness& h, long start, int n) {
            // Each block gets only its slice of the performance, in the variant the row's flags
            // choose.
            performance(midi, start, n, type.blockRateMidi, type.randomPitchError);
            midi.process(h, n);
        });
}

class KeysTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<KeysType> {};

// The transport is one of the types the synth interface registers beside the catalogue.
void registerSynthInterfaceTypes()
{
    // The static initialiser runs once per process, so the transport is registered a single time
    // whatever order the cases run in; if the catalogue has no transport row nothing is
    // registered.
    static const bool done = [] {
        if (const ModuleTypeRow* row = module_types::findById("transport"))
            registerCustomType(graph_script_test::sharedRepository(), *row);
        return true;
    }();
    (void)done;
}

TEST_P(KeysTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const KeysType& type = GetParam();
    registerSynthInterfaceTypes();
    const std::string line = initLine(type);
    // Strips the 11 characters of "44100 1024 " and the final "m": "44100 1024 2 0 m" gives "2 0
    // ", and empty fields give "".
    const std::string fields = line.substr(11, line.size() - 11 - 1);  // between "44100 1024 " and "m"
    expectAddedByTypeIdAndRunning(type.id, fields, type.typeName, type.inputs, type.outputs);
}

TEST_P(KeysTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const KeysType& type = GetParam();
    // 9000 samples cover the whole performance, whose last message is at 8000.
    const auto render = [&](int block) { return renderAlone(type, block, 9000); };
    if (!type.blockStartBookkeeping) {
        // Block lengths from 1 to 1000 must all give the same samples.
        module_checks::expect_same_signal_at_every_block_length(render, {1, 7, 64, 500, 1000});
        return;
    }
    // Types with block-start bookkeeping need only the right count, 9000 samples per outlet, each
    // finite.
    for (int block : {1024, 1, 7, 64, 500, 1000}) {
        const std::vector<float> other = render(block);
        ASSERT_EQ(other.size(), static_cast<std::size_t>(9000 * type.outputs));
        for (float x : other)
            ASSERT_TRUE(std::isfinite(x)) << "block " << block;
    }
}

TEST_P(KeysTypes, TextRoundTripsAndOddValuesKeepTheOutputFinite)
{
    const KeysType& type = GetParam();
    ModuleHarness h(type.create(initLine(type).c_str()), 64);
    ASSERT_TRUE(h);
    MidiFeed midi;
    // Attach before setting parameters, as the rendering does.
    midi.attach(h.record());
    for (int id : type.parameters)
        h.applyMidi(id, 100);
    // Text written after setting every parameter to 100 must come back unchanged through a second
    // module; the brace ends its read.
    const std::string written = h.write("  ");
    ModuleHarness other(type.create(initLine(type).c_str()), 64);
    other.read(written + "}");
    EXPECT_EQ(other.write("  "), written);

    long t = 0;
    auto run = [&](const std::string& what) {
        for (int k = 1; k <= type.inputs; ++k)
            h.setIn(k, 0.3f);
        // The performance wraps every 9000 samples so a long sweep keeps sending messages.
        performance(midi, t % 9000, 64);
        t += 64;
        midi.process(h, 64);
        for (int k = 1; k <= type.outputs; ++k)
            for (float x : h.out(k))
                ASSERT_TRUE(std::isfinite(x)) << what;
    };
    // run is handed to the sweep with the odd texts NaN, infinity, −1e30 and 7, and fails on any
    // non-finite outlet sample.
    module_checks::sweep_parameters_and_odd_values(h, type.parameters, {"nan", "inf", "-1e30", "7"}, 80, run);
}

TEST_P(KeysTypes, InitLinesThatCannotBeReadAreRefusedWithAMessage)
{
    const KeysType& type = GetParam();
    // An empty line, a name alone, and sample rates of 0, −1 and NaN must each be refused.
    module_checks::expect_init_lines_refused(type.create, {"", "m", "0 1024 2 m", "-1 1024 2 m", "nan 1024 2 m"}, "");
}

// The types whose init text has a MIDI channel field ('C'). The portamento, the transport, the
// repeater, the master sync input and the recorder trigger have none: their init texts carry no
// channel, so there is nothing to bound.
std::vector<KeysType> channelKeysTypes()
{
    // Only rows whose fields hold a 'C' have a channel field to bound.
    std::vector<KeysType> types;
    for (const KeysType& type : keysTypes())
        if (std::string(type.fields).find('C') != std::string::npos)
            types.push_back(type);
    return types;
}

class KeysChannelTypes : public ::testing::TestWithParam<KeysType> {};

// The channel field is held to the 17 slots, and channel 1 is channel 1 whatever the block size.
TEST_P(KeysChannelTypes, ChannelFieldIsBoundedAndChannelOneIsHonoured)
{
    const KeysType& type = GetParam();
    const std::string fields = type.fields;
    const std::size_t at = fields.find('C');
    ASSERT_NE(at, std::string::npos);
    // Builds a line with the field text in place of 'C' at a chosen block size; −99 marks a
    // refused line.
    auto channelOf = [&](const char* field, const char* block) {
        const std::string line = std::string("44100 ") + block + " " + fields.substr(0, at) + field +
                                 fields.substr(at + 1) + " m";
        ModuleHarness h(type.create(line.c_str()));
        return h ? h.record()->get_midi_channel(h.record()) : -99;
    };
    EXPECT_EQ(channelOf("1", "1024"), 1);
    // A block size of 1 must not change the channel read back.
    EXPECT_EQ(channelOf("1", "1"), 1);
    EXPECT_EQ(channelOf("16", "1024"), 16);
    EXPECT_EQ(channelOf("17", "1024"), 17);
    // Values above 17 are held to 17, the last slot.
    EXPECT_EQ(channelOf("99999", "1024"), 17);
    EXPECT_EQ(channelOf("-5", "1024"), 1);  // held to 0: follows, slot 0 until the state says
}

INSTANTIATE_TEST_SUITE_P(Types, KeysTypes, ::testing::ValuesIn(keysTypes()),
                         [](const ::testing::TestParamInfo<KeysType>& info) { return std::string(info.param.id); });
INSTANTIATE_TEST_SUITE_P(Types, KeysChannelTypes, ::testing::ValuesIn(channelKeysTypes()),
                         [](const ::testing::TestParamInfo<KeysType>& info) { return std::string(info.param.id); });

// --- MIDI controllers ---

TEST(MidiControllers, ScaledValuesAndRampsAsATable)
{
    struct Row {
        const char* what;
        Creator create;
        int status, d1, d2;
        int sample;     // sample of a 2048-sample block, the message at sample 0
        float expected;
    };
    // 8191·8193 = 8192² − 1, so top is 1 − 2⁻²⁶, which rounds to exactly 1.0f, as the final check
    // confirms.
    const float top = 8191.0f * 8193.0f / 67108864.0f;
    // The mod wheel holds 0 at sample 0 and climbs 1/1000 per sample, 0.5 at 500 and 1.0 at 1000;
    // the damper switches at data 64; the pitch wheel takes 882 steps, the first at sample 0, and
    // data (0, 64) is its centre.
    const Row rows[] = {
        {"mod wheel holds for one sample", create_mod_wheel, 0xB0, 1, 127, 0, 0.0f},
        {"mod wheel halfway", create_mod_wheel, 0xB0, 1, 127, 500, 0.5f},
        {"mod wheel lands after 1000", create_mod_wheel, 0xB0, 1, 127, 1000, 1.0f},
        {"mod wheel still 999/1000", create_mod_wheel, 0xB0, 1, 127, 999, 0.999f},
        {"breath", create_breath_ctrl, 0xB0, 2, 127, 1500, 1.0f},
        {"pressure", create_after_touch, 0xD0, 127, 0, 1500, 1.0f},
        {"damper at 63", create_damper, 0xB0, 64, 63, 0, 0.0f},
        {"damper at 64", create_damper, 0xB0, 64, 64, 0, 1.0f},
        {"wheel down", create_pitch_wheel, 0xE0, 0, 0, 881, -1.0f},
        {"wheel up", create_pitch_wheel, 0xE0, 127, 127, 881, top},
        {"wheel up, first step at once", create_pitch_wheel, 0xE0, 127, 127, 0, top / 882.0f},
        {"wheel centre", create_pitch_wheel, 0xE0, 0, 64, 881, 0.0f},
    };
    for (const Row& row : rows) {
        // Channel 1 fixed, one 2048-sample block with the message at frame 0.
        ModuleHarness h(row.create("44100 1024 1 c"), 2048);
        MidiFeed midi;
        midi.attach(h.record());
        midi.send(0, row.status, row.d1, row.d2);
        midi.process(h, 2048);
        EXPECT_NEAR(h.out(1)[static_cast<std::size_t>(row.sample)], row.expected, 1e-3f) << row.what;
        // Exact equality is checked only at a ramp's start or end with a value a float holds
        // exactly.
        const bool exactSample = row.sample == 1000 || row.sample == 881 || row.sample == 0;
        const bool exactValue = row.expected == 1.0f || row.expected == -1.0f || row.expected == 0.0f;
        if (exactSample && exactValue) {
            EXPECT_EQ(h.out(1)[static_cast<std::size_t>(row.sample)], row.expected) << row.what << " exactly";
        }
    }
    EXPECT_EQ(top, 1.0f);
}

TEST(MidiControllers, StoredValuesPersistAndOtherChannelsAreIgnored)
{
    MidiFeed midi;
    // Slot 2 is channel 3, the channel of status 0xB2; it is acquired here because attach acquires
    // slots only for the modules.
    midi_state_acquire_channel(midi.state(), 2);
    midi.send(0, 0xB2, 1, 127);  // channel 3
    // Reset drops the event list before any block, but the controller value already stored for the
    // channel stays.
    midi_state_reset(midi.state());  // the value stays after the block
    ModuleHarness listening(create_mod_wheel("44100 1024 3 c"), 1100);
    ModuleHarness other(create_mod_wheel("44100 1024 4 c"), 1100);
    midi.attach(listening.record());
    midi.attach(other.record());
    midi.process(listening, 1100);
    midi.process(other, 1100);
    // The channel-3 module ramps to the stored 127 by sample 1000; the channel-4 module sees
    // nothing.
    EXPECT_EQ(listening.out(1)[1000], 1.0f);
    EXPECT_EQ(other.out(1)[1000], 0.0f);
    // This slot was acquired by hand, so it is released by hand.
    midi_state_release_channel(midi.state(), 2);
}

TEST(MidiControllers, FollowingModulesTakeTheStateChannelAndMoveOnRequest)
{
    MidiFeed midi;
    // The state's channel 5 is a 0-based slot; a following module reports it one-based, as 6.
    midi_state_set_channel(midi.state(), 5);
    ModuleHarness h(create_damper("44100 1024 0 d"), 8);
    midi.attach(h.record());
    EXPECT_EQ(h.record()->get_midi_channel(h.record()), 6);
    // Omni is reported as 17 once a block hands the state over.
    midi_state_set_omni(midi.state(), true);
    midi.process(h, 8);
    EXPECT_EQ(h.record()->get_midi_channel(h.record()), 17);

    ModuleHarness fixed(create_damper("44100 1024 2 d"), 8);
    midi.attach(fixed.record());
    fixed.record()->set_midi_channel(fixed.record(), 9);
    EXPECT_EQ(fixed.record()->get_midi_channel(fixed.record()), 9);
    // Only 1 to 17 fit the slots, so 40 leaves the channel at 9.
    fixed.record()->set_midi_channel(fixed.record(), 40);  // outside the slots: ignored
    EXPECT_EQ(fixed.record()->get_midi_channel(fixed.record()), 9);
    // 0xB8 is channel 9; damper data 127 is above 64, so the outlet is 1 from sample 0.
    midi.send(0, 0xB8, 64, 127);
    midi.process(fixed, 8);
    EXPECT_EQ(fixed.out(1)[0], 1.0f);
    midi_state_release_channel(midi.state(), 8);
}

TEST(MidiControllers, WithoutAnInputStateTheOutletIsZero)
{
    ModuleHarness h(create_pitch_wheel("44100 1024 1 p"), 16);
    // The prefilled 5 is overwritten: with no state handed over, a controller outputs 0.
    h.fillOut(1, 5.0f);
    h.process(16);
    for (float x : h.out(1))
        EXPECT_EQ(x, 0.0f);
}

// --- Monophonic keyboards ---

// Gate and pitch of a mono keyboard over one block with the given messages (time, status, d1, d2).
struct MonoRun {
    // The vkeyboard's three outlets: gate, pitch and velocity, one sample per frame.
    std::vector<float> gate, pitch, velocity;
};

MonoRun playMono(const char* line, const std::vector<std::vector<int>>& messages, int frames,
                 std::vector<std::pair<int, int>> settings = {})
{
    // One block of `frames` samples; settings are applied after attach.
    ModuleHarness h(create_vkeyboard(line), frames);
    MidiFeed midi;
    midi.attach(h.record());
    for (auto [id, v] : settings)
        h.applyMidi(id, v);
    for (const auto& m : messages)
        midi.send(m[0], m[1], m[2], m[3]);
    midi.process(h, frames);
    return {h.out(1), h.out(2), h.out(3)};
}

TEST(MonoKeyboard, HighNotePriorityWithGapsAsATable)
{
    // Key 60 at 0, key 64 at 100, 64 released at 200, 60 released at 300, 60 again at 400.
    const MonoRun r = playMono("44100 1024 2 1 k",
                               {{0, 0x90, 60, 64}, {100, 0x90, 64, 100}, {200, 0x80, 64, 0}, {300, 0x80, 60, 0},
                                {400, 0x90, 60, 127}},
                               512);
    struct Row {
        int sample;
        float gate;
        float pitch;
    };
    // Each new pitch opens a 16-sample gap in the gate while the pitch moves at once; high-note
    // priority takes 64 over 60 and falls back to 60 on release; pitch is (key − 60)/12.
    const Row rows[] = {
        {0, 0.0f, 0.0f},     {15, 0.0f, 0.0f},      {16, 1.0f, 0.0f},   {100, 0.0f, 4.0f / 12}, {115, 0.0f, 4.0f / 12},
        {116, 1.0f, 4.0f / 12}, {200, 0.0f, 0.0f},  {216, 1.0f, 0.0f},  {300, 0.0f, 0.0f},      {399, 0.0f, 0.0f},
        {400, 1.0f, 0.0f},  // the same note again: no gap, no new draw
    };
    for (const Row& row : rows) {
        EXPECT_EQ(r.gate[static_cast<std::size_t>(row.sample)], row.gate) << row.sample;
        EXPECT_NEAR(r.pitch[static_cast<std::size_t>(row.sample)], row.pitch, 1e-6f) << row.sample;
    }
    // Velocity is data/128: 64 gives 0.5 and 127 gives 127/128.
    EXPECT_NEAR(r.velocity[50], 0.5f, 1e-6f);
    EXPECT_NEAR(r.velocity[450], 127.0f / 128.0f, 1e-6f);
}

TEST(MonoKeyboard, AFifthKeyIsIgnoredAndAllNotesOffClearsEveryKey)
{
    // Four keys are held; the fifth, 80, would be highest but is dropped, so the pitch stays key
    // 43's: (43 − 60)/12.
    MonoRun r = playMono("44100 1024 2 1 k",
                         {{0, 0x90, 40, 64}, {0, 0x90, 41, 64}, {0, 0x90, 42, 64}, {0, 0x90, 43, 64},
                          {0, 0x90, 80, 64}},
                         64);
    EXPECT_NEAR(r.pitch[63], (43 - 60) / 12.0f, 1e-6f);
    // All-notes-off at 10 leaves the gate shut at 40 though key 62 came at 20.
    r = playMono("44100 1024 2 1 k", {{0, 0x90, 60, 64}, {10, 0xB0, 123, 0}, {20, 0x90, 62, 64}}, 64);
    EXPECT_EQ(r.gate[40], 0.0f);
}

TEST(MonoKeyboard, WheelStretchAndError)
{
    // A full-up wheel reaches 2·8191/8192 only at sample 499, 500 samples after it was read.
    MonoRun r = playMono("44100 1024 2 1 k", {{0, 0xE0, 127, 127}}, 600);
    EXPECT_LT(r.pitch[498], 2.0f * 8191.0f / 8192.0f);
    EXPECT_EQ(r.pitch[499], 2.0f * 8191.0f / 8192.0f);  // 500 samples after the move was seen
    // Parameter 2 at 127 stretches key 72 from 1.0 to 1.0196875.
    r = playMono("44100 1024 2 1 k", {{0, 0x90, 72, 64}}, 4, {{2, 127}});
    EXPECT_NEAR(r.pitch[3], 1.0196875f, 1e-6f);
    // Parameter 3 at 127 gives key 60 an error between 0 and 0.02.
    r = playMono("44100 1024 2 1 k", {{0, 0x90, 60, 64}}, 4, {{3, 127}});
    EXPECT_GE(r.pitch[3], 0.0f);
    EXPECT_LT(r.pitch[3], 0.02f);
}

// --- Polyphonic keyboards ---

TEST(PolyKeyboard, VoiceAssignmentAndGateGapsAsATable)
{
    // Two voices; polyvkey gives each voice gate, pitch and velocity outlets from 3·voice + 1.
    ModuleHarness h(create_polyvkey("44100 1024 2 1 2 p"), 256);
    MidiFeed midi;
    midi.attach(h.record());
    midi.send(0, 0x90, 60, 64);
    midi.send(50, 0x90, 62, 64);
    midi.send(100, 0x90, 64, 64);
    midi.process(h, 256);
    struct Row {
        int voice;
        int sample;
        float gate;
        float pitch;
    };
    // Each voice's gate opens 16 samples after its note; with both voices busy, key 64 at 100
    // takes voice 0, whose note 60 came first, and its gate closes for the gap.
    const Row rows[] = {
        {0, 15, 0.0f, 0.0f},           {0, 16, 1.0f, 0.0f},          {1, 49, 0.0f, 0.0f},
        {1, 65, 0.0f, 2.0f / 12},      {1, 66, 1.0f, 2.0f / 12},      {0, 99, 1.0f, 0.0f},
        {0, 100, 0.0f, 4.0f / 12},     {0, 115, 0.0f, 4.0f / 12},     {0, 116, 1.0f, 4.0f / 12},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(h.out(3 * r.voice + 1)[static_cast<std::size_t>(r.sample)], r.gate) << r.voice << "@" << r.sample;
        EXPECT_NEAR(h.out(3 * r.voice + 2)[static_cast<std::size_t>(r.sample)], r.pitch, 1e-6f)
            << r.voice << "@" << r.sample;
    }
    // Voice 0's velocity: 64/128.
    EXPECT_NEAR(h.out(3)[200], 0.5f, 1e-6f);

    // 62 released and pressed again after voice 0 sounded since: back to voice 1.
    midi.send(0, 0x80, 62, 0);
    midi.send(10, 0x80, 64, 0);
    midi.send(20, 0x90, 62, 64);
    midi.process(h, 256);
    // Key 62 goes back to voice 1, the voice it had, though voice 0 sounded more recently.
    EXPECT_EQ(h.out(4)[100], 1.0f);
    EXPECT_EQ(h.out(1)[100], 0.0f);
}

TEST(PolyKeyboard, AllNotesOffClosesEveryGateAndKeysKeepTheirVoices)
{
    // polykey uses two outlets per voice: outlet 1 is voice 0's gate and outlet 3 is voice 1's.
    ModuleHarness h(create_polykey("44100 1024 2 1 2 p"), 64);
    MidiFeed midi;
    midi.attach(h.record());
    midi.send(0, 0x90, 60, 64);
    midi.send(0, 0x90, 62, 64);
    midi.process(h, 64);
    // All-notes-off at frame 0 of the next block closes both gates from its first sample.
    midi.send(0, 0xB0, 123, 0);
    midi.process(h, 64);
    EXPECT_EQ(h.out(1)[0], 0.0f);
    EXPECT_EQ(h.out(3)[0], 0.0f);
    midi.send(0, 0x90, 62, 64);
    midi.process(h, 64);
    EXPECT_EQ(h.out(3)[20], 1.0f);  // 62 returns to voice 1
    EXPECT_EQ(h.out(1)[20], 0.0f);
}

TEST(PolyKeyboard, VoiceCountsAreHeldToTheVoiceRecordsAndPolykeyLeavesItsSpareOutletsAlone)
{
    struct Row {
        const char* line;
        int outputs;
    };
    // 99 and 32 voices give 96 outlets, three each for 32 voices; 0 and −7 give one voice.
    for (const Row& r : {Row{"44100 1024 2 1 99 p", 96}, Row{"44100 1024 2 1 0 p", 3}, Row{"44100 1024 2 1 -7 p", 3},
                         Row{"44100 1024 2 1 32 p", 96}}) {
        ModuleHarness h(create_polyvkey(r.line), 8);
        ASSERT_TRUE(h) << r.line;
        EXPECT_EQ(h.record()->output_count, r.outputs) << r.line;
        MidiFeed midi;
        midi.attach(h.record());
        // Sixty note-ons, most timed past the 8-frame block, must be taken whatever the voice
        // count.
        for (int key = 30; key < 90; ++key)
            midi.send(key - 30, 0x90, key, 100);
        midi.process(h, 8);
    }
    ModuleHarness h(create_polykey("44100 1024 2 1 2 p"), 8);
    MidiFeed midi;
    midi.attach(h.record());
    // polykey with two voices writes outlets 1 to 4; the 9s prefilled in 5 and 6 must stay.
    h.fillOut(5, 9.0f);
    h.fillOut(6, 9.0f);
    midi.process(h, 8);
    EXPECT_EQ(h.out(5)[0], 9.0f);
    EXPECT_EQ(h.out(6)[7], 9.0f);
}

TEST(PolyKeyboard, WithoutAnInputStateEveryOutletIsSilent)
{
    for (Creator create : {create_polykey, create_polyvkey, create_itpolyvkey}) {
        ModuleHarness h(create("44100 1024 2 1 3 p"), 16);
        ASSERT_TRUE(h);
        for (int k = 1; k <= h.record()->output_count; ++k)
            h.fillOut(k, 5.0f);
        h.process(16);
        // With no state handed over every outlet is zero, the prefilled 5s overwritten.
        for (int k = 1; k <= h.record()->output_count; ++k)
            EXPECT_EQ(h.out(k), std::vector<float>(16, 0.0f)) << h.record()->type_name << " outlet " << k;
    }
}

TEST(PolyKeyboard, TheWheelApproachesItsPositionBlockByBlockAndReturnsToRest)
{
    ModuleHarness h(create_polykey("44100 1024 2 1 2 p"), 800);
    MidiFeed midi;
    midi.attach(h.record());
    midi.send(0, 0xE0, 127, 127);
    // One 800-sample block with the wheel fully up.
    midi.process(h, 800);
    EXPECT_LT(h.out(2)[799], 2.0f * 8191.0f / 8192.0f);  // one step short: the bend is added, then advanced
    midi.process(h, 800);
    // The next block starts on the target, 2·8191/8192.
    EXPECT_EQ(h.out(2)[0], 2.0f * 8191.0f / 8192.0f);
    midi.send(0, 0xE0, 0, 64);
    // With the wheel centred, three blocks bring the pitch back to exactly 0.
    for (int i = 0; i < 3; ++i)
        midi.process(h, 800);
    EXPECT_EQ(h.out(2)[799], 0.0f);
}

// --- In-tune keyboard ---

// Pitches of the voices after the glide settled, relative to equal temperament, for chords held
// from sample 0 (tuning on, 1 ms glide).
std::vector<float> tunedOffsets(const std::vector<int>& keys, bool temperedLowest)
{
    ModuleHarness h(create_itpolyvkey("44100 1024 2 1 4 t"), 512);
    MidiFeed midi;
    midi.attach(h.record());
    h.applyMidi(13, 1);
    h.applyMidi(11, 0);
    // Parameter 20 chooses whether the lowest note keeps its tempered pitch.
    h.applyMidi(20, temperedLowest ? 1 : 0);
    for (std::size_t i = 0; i < keys.size(); ++i)
        midi.send(static_cast<int>(i), 0x90, keys[i], 100);
    midi.process(h, 512);
    std::vector<float> offsets;
    for (std::size_t k = 0; k < keys.size(); ++k)
        offsets.push_back(h.out(3 * static_cast<int>(k) + 2)[511] - (keys[k] - 60) / 12.0f);
    return offsets;
}

TEST(InTuneKeyboard, RetuneOffsetsAsATable)
{
    struct Row {
        const char* what;
        std::vector<int> keys;
        bool tempered;
        std::vector<float> offsets;
    };
    // In octaves, fifth = log2(3/2) − 7/12 ≈ 0.0016290 and third = 4/12 − log2(5/4) ≈ 0.0114076:
    // how far the just intervals sit from the tempered ones.
    const float fifth = 0.0016290f;
    const float third = 0.0114076f;
    // Without the lowest held, the top note keeps its tempered pitch and the rest move relative to
    // it; with it, 60 stays and 67 rises by the fifth's difference; keys 49 semitones apart are
    // not retuned.
    const Row rows[] = {
        {"fifth", {60, 67}, false, {-fifth, 0.0f}},
        {"fifth, lowest tempered", {60, 67}, true, {0.0f, fifth}},
        {"major triad", {60, 64, 67}, false, {-fifth, -fifth - third, 0.0f}},
        {"major triad, lowest tempered", {60, 64, 67}, true, {0.0f, -third, fifth}},
        {"49 semitones apart", {30, 79}, false, {0.0f, 0.0f}},
    };
    for (const Row& r : rows) {
        const std::vector<float> got = tunedOffsets(r.keys, r.tempered);
        for (std::size_t k = 0; k < r.offsets.size(); ++k)
            EXPECT_NEAR(got[k], r.offsets[k], 2e-6f) << r.what << " voice " << k;
    }
}

TEST(InTuneKeyboard, StartErrorGlidesAwayAndVibratoWaitsForItsDelay)
{
    ModuleHarness h(create_itpolyvkey("44100 1024 2 1 2 t"), 8192);
    MidiFeed midi;
    midi.attach(h.record());
    // 50 cents of start error, a 100 ms glide and a 100 ms vibrato delay, loaded as named text on
    // one line.
    h.read("tuning_on_off 1 tuning_time 100 tuning_error 50 vibrato_on_off 1 vibrato_delay 100 vibrato_error 0.001 }");
    midi.send(0, 0x90, 60, 100);
    midi.process(h, 8192);
    const std::vector<float>& pitch = h.out(2);
    // The start error is at most 50 cents, 50/1200 octaves.
    EXPECT_LE(std::fabs(pitch[0]), 50.0f / 1200.0f + 1e-6f);
    // Vibrato error 0.001 and whole milliseconds: the delay is 99 or 100 ms.
    // Before the delay ends the pitch only glides, in one direction, toward the tuned target.
    const float direction = pitch[0] < 0.0f ? 1.0f : -1.0f;
    // 4360 is 50 samples short of the 4410 samples in 100 ms at 44100 Hz.
    for (int i = 1; i < 4360; ++i)
        ASSERT_GE((pitch[static_cast<std::size_t>(i)] - pitch[static_cast<std::size_t>(i - 1)]) * direction, -1e-9f) << i;
    EXPECT_NEAR(pitch[4360], 0.0f, 6e-4f);  // 50 steps before the 4410-sample glide ends on target
    float swing = 0.0f;
    // From 4420 the vibrato must swing more than 0.5/120 octaves, 5 cents.
    for (int i = 4420; i < 8192; ++i)
        swing = std::max(swing, std::fabs(pitch[static_cast<std::size_t>(i)]));
    EXPECT_GT(swing, 0.5f / 120.0f);  // the vibrato has started
    // Two voices, three outlets each.
    EXPECT_EQ(h.record()->output_count, 6);
    ModuleHarness many(create_itpolyvkey("44100 1024 2 1 500 t"));
    // 500 voices are held to 64: 192 outlets.
    EXPECT_EQ(many.record()->output_count, 192);
}

// --- Portamento ---

// One run of the glide over gate and input patterns; answers the outputs.
std::vector<float> glide(const char* line, std::vector<std::pair<int, int>> settings, const std::vector<float>& trig,
                         const std::vector<float>& input, const std::vector<float>& legato)
{
    // One block as long as the input; outlet 1 is returned.
    ModuleHarness h(create_portamento(line), static_cast<int>(input.size()));
    for (auto [id, v] : settings)
        h.applyMidi(id, v);
    h.in(1) = trig;
    h.in(2) = input;
    h.in(3) = legato;
    h.process();
    return h.out(1);
}

TEST(Portamento, ConstantTimeStepResponseAndSwitchOffPassesThrough)
{
    const int n = 8000;
    const std::vector<float> zeros(n, 0.0f);
    const std::vector<float> ones(n, 1.0f);
    std::vector<float> y = glide("44100 1024 1 p", {{portamento::kOnOff, 1}}, zeros, ones, zeros);
    // With time 1 the first step covers k = 2π/44100 of a unit jump.
    const float k = 6.2831855f / 44100.0f;
    EXPECT_NEAR(y[0], k, 1e-7f);
    // 1/k ≈ 7018.7, truncated to 7018; after that many samples a first-order glide has covered 1 −
    // e⁻¹ ≈ 0.632.
    const int tau = static_cast<int>(1.0f / k);  // about 7019 samples: 63 % of the jump
    EXPECT_NEAR(tau, 7019, 1);
    EXPECT_NEAR(y[static_cast<std::size_t>(tau)], 1.0f - std::exp(-1.0f), 2e-3f);

    // Switched off with the trigger low, the output follows the input exactly.
    EXPECT_EQ(glide("44100 1024 1 p", {}, zeros, ones, zeros), ones);  // off, trigger low: follows
    y = glide("44100 1024 1 p", {}, ones, ones, zeros);                 // off, trigger high: glides
    EXPECT_NEAR(y[0], k, 1e-7f);
    // Time 0 follows at once even when switched on.
    y = glide("44100 1024 0 p", {{portamento::kOnOff, 1}}, ones, ones, zeros);  // time 0: follows
    EXPECT_EQ(y, ones);
}

TEST(Portamento, ProportionalTimeGrowsWithTheSquareRootOfTheJump)
{
    const std::vector<float> zeros(4, 0.0f);
    const std::vector<float> semitone(4, 1.0f / 12.0f);
    const std::vector<float> y =
        glide("44100 1024 1 p", {{portamento::kOnOff, 1}, {portamento::kPropCst, 0}}, zeros, semitone, zeros);
    // Proportional time scales the rate by 1/√jump: a 1/12 jump gives k = 2π/(44100·√(1/12)), and
    // the first step covers k·(1/12).
    const float k = 6.2831855f / (44100.0f * std::sqrt(1.0f / 12.0f));
    EXPECT_NEAR(y[0], k / 12.0f, 1e-8f);
}

TEST(Portamento, LegatoGlidesOnlyBetweenConnectedNotes)
{
    // A keyboard gate: a note, a 16-sample gap, a legato note; then 400 samples of silence and a
    // detached note.
    std::vector<float> gate(2000, 0.0f);
    std::vector<float> pitch(2000, 0.0f);
    // Gate high over 0–499 and 516–999 and low elsewhere; pitch 1 from 500 and 2 from 1400.
    for (int i = 0; i < 1000; ++i)
        gate[static_cast<std::size_t>(i)] = (i < 500 || i >= 516) && i < 1000 ? 1.0f : 0.0f;
    for (int i = 500; i < 2000; ++i)
        pitch[static_cast<std::size_t>(i)] = i < 1400 ? 1.0f : 2.0f;
    const std::vector<float> zeros(2000, 0.0f);
    // The legato inlet takes the gate; the trigger inlet stays low.
    const std::vector<float> y =
        glide("44100 1024 0.1 p", {{portamento::kOnOff, 1}, {portamento::kLegato, 1}}, zeros, pitch, gate);
    // The note at 516 joins the one before across the 16-sample gap, so sample 520 is part way
    // from 0 to 1.
    EXPECT_GT(y[520], 0.0f);
    EXPECT_LT(y[520], 0.5f);   // glides into the legato note
    // The note at 1400 follows 400 silent samples, so by 1500 the output sits exactly on 2.
    EXPECT_EQ(y[1500], 2.0f);  // jumps to the detached one
}

TEST(Portamento, OldSavedTextLoadsWithConstantTimeAndNoLegatoAndReportsInOrder)
{
    ModuleHarness h(create_portamento("44100 1024 1 p"), 8);
    h.applyMidi(portamento::kPropCst, 0);
    h.applyMidi(portamento::kLegato, 1);
    h.listener.reports.clear();
    // This text names only time, on_off and legato, and the legato 1 it holds is not kept.
    h.read("time 0.25 on_off 1 legato 1 }");
    // prop_cst goes back to 1 and legato to 0, though both were set otherwise before loading.
    EXPECT_EQ(h.write(""), " time       0.25\n on_off     1\n prop_cst   1\n legato     0\n");
    std::vector<int> ids;
    for (const auto& r : h.listener.reports)
        ids.push_back(r.id);
    // Reports go out in parameter order, not text order.
    EXPECT_EQ(ids,
              (std::vector<int>{portamento::kGlide, portamento::kOnOff, portamento::kPropCst, portamento::kLegato}));
    parameter_event e{};
    // Panel 86 reads back as 86.
    h.applyMidi(portamento::kGlide, 86);
    ASSERT_EQ(h.get(portamento::kGlide, e), 0);
    EXPECT_EQ(e.midi_value, 86);
    EXPECT_EQ(h.get(9, e), 1);  // no such parameter
}

// --- Transport ---

TEST(Transport, HalfPeriodAndClockAt120BeatsPerMinute)
{
    // 22050 samples are one beat at 120 beats per minute and 44100 Hz.
    ModuleHarness h(create_transport("44100 1024 t"), 22050);
    parameter_event e{};
    // Parameter 8 reads the tempo as a plain value.
    ASSERT_EQ(h.get(8, e), 0);
    EXPECT_EQ(e.value, 120.0f);
    h.process();
    int edges = 0;
    for (std::size_t i = 1; i < h.out(1).size(); ++i)
        edges += h.out(1)[i] != h.out(1)[i - 1];
    // 480 edges in 22050 samples: one every 45.9375.
    EXPECT_NEAR(edges, 480, 1);  // 240 full cycles per 22050-sample beat: 45.9375 samples per edge
    EXPECT_EQ(h.out(2)[0], 0.0f);
}

TEST(Transport, TempoParametersModulatorAndRunStop)
{
    ModuleHarness h(create_transport("44100 1024 t"), 16);
    parameter_event e{};
    struct Row {
        const char* what;
        int id;
        int kind;
        float v;
        float tempo;
    };
    // Rows apply in order, each from the tempo the row before left: whole part 119 keeps 120.5,
    // digit 7 gives 120.7, and the modulator scales it by 2^m: 241.4 for 1, 60.35 for −1, ×√2 for
    // 0.5.
    const Row rows[] = {
        {"bpm", 8, kParameterEventValue, 120.5f, 120.5f},
        {"whole part", 2, kParameterEventMidiValue, 119, 120.5f},
        {"decimal digit", 3, kParameterEventMidiValue, 7, 120.7f},
        {"modulator +1", 10, kParameterEventValue, 1.0f, 241.4f},
        {"modulator -1", 10, kParameterEventValue, -1.0f, 60.35f},
        {"modulator 0.5", 10, kParameterEventValue, 0.5f, 120.7f * 1.4142f},
    };
    for (const Row& r : rows) {
        if (r.kind == kParameterEventValue)
            h.applyValue(r.id, r.v);
        else
            h.applyMidi(r.id, static_cast<int>(r.v));
        ASSERT_EQ(h.get(8, e), 0);
        EXPECT_NEAR(e.value, r.tempo, r.tempo * 1e-3f) << r.what;
    }
    // Parameter 5 starts: outlet 2 stays high through the block while outlet 3 stays 0.
    h.applyMidi(5, 1);
    h.process();
    EXPECT_EQ(h.out(2)[15], 1.0f);
    EXPECT_EQ(h.out(3)[0], 0.0f);
    // Parameter 6 stops: outlet 2 falls and outlet 3 gives a one-sample pulse.
    h.applyMidi(6, 1);
    h.process();
    EXPECT_EQ(h.out(2)[0], 0.0f);
    EXPECT_EQ(h.out(3)[0], 1.0f);
    EXPECT_EQ(h.out(3)[1], 0.0f);
}

TEST(Transport, ATempoOfZeroOrBelowStopsTheClockAndAPositiveOneRestartsIt)
{
    ModuleHarness h(create_transport("44100 1024 t"), 4096);
    // Zero, negative and NaN tempos each leave the clock outlet flat for a whole block.
    for (float bad : {0.0f, -30.0f, std::numeric_limits<float>::quiet_NaN()}) {
        h.applyValue(8, bad);
        h.process();
        for (float x : h.out(1))
            ASSERT_EQ(x, h.out(1)[0]) << bad;
    }
    h.applyValue(8, 120.0f);
    h.process();
    int edges = 0;
    for (std::size_t i = 1; i < h.out(1).size(); ++i)
        edges += h.out(1)[i] != h.out(1)[i - 1];
    // About 4096/45.9375 ≈ 89 edges once 120 is set again.
    EXPECT_NEAR(edges, 4096 / 45.9375, 2);
}

TEST(Transport, FollowsTheHostAndFiresTheResetPulseWhenPlayStarts)
{
    OrvSyncInputPort port;
    port.current.tempo = 90.0f;
    ModuleHarness h(create_transport("44100 1024 t"), 8);
    ASSERT_EQ(h.record()->can_do(h.record(), kCapabilitySyncInput), 1);
    // A sync request made before the port arrives still takes effect once the port is dispatched.
    h.applyMidi(9, 1);  // requested before the port is known
    h.record()->dispatch(h.record(), kCapabilitySyncInput, static_cast<CSyncInputPort*>(&port));
    h.process();
    parameter_event e{};
    h.get(8, e);
    EXPECT_EQ(e.value, 90.0f);
    EXPECT_EQ(h.out(2)[0], 0.0f);
    // Play starting on the host fires outlet 3's reset pulse and raises outlet 2.
    port.current.playing = 1;
    h.process();
    EXPECT_EQ(h.out(3)[0], 1.0f);
    EXPECT_EQ(h.out(2)[0], 1.0f);
    // The saved tempo is the host's 90.
    EXPECT_EQ(h.write(""), " tempo       90\n sync_on_off 1\n");
}

TEST(Transport, SyncInputCopiesItsSourcesAndRecorderTriggerFillsItsTarget)
{
    ModuleHarness sync(create_master_sync_input("44100 1024 s"), 4);
    // No sources dispatched yet: the outlets are zero, the 9s overwritten.
    sync.fillOut(1, 9.0f);
    sync.process();
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(sync.out(k), std::vector<float>(4, 0.0f));
    const float clock[4] = {1, 0, 1, 0};
    const float gate[4] = {1, 1, 1, 1};
    const float reset[4] = {1, 0, 0, 0};
    // The dispatch hands over clock, gate and reset arrays, which the next block copies to outlets
    // 1 to 3.
    sync.record()->dispatch(sync.record(), kCapabilityMasterSync, clock, gate, reset);
    sync.process();
    EXPECT_EQ(sync.out(1), (std::vector<float>{1, 0, 1, 0}));
    EXPECT_EQ(sync.out(3), (std::vector<float>{1, 0, 0, 0}));

    ModuleHarness trig(create_master_recorder_trig("44100 1024 r"), 4);
    float target[4] = {};
    trig.setIn(1, 1.0f);
    trig.process();
    // Only after the target array is handed over does a block write into it; a high input 1 leaves
    // 1 at its end.
    trig.record()->dispatch(trig.record(), kCapabilityRecorderTrigger, target);
    trig.process();
    EXPECT_EQ(target[3], 1.0f);
}

// --- Repeater ---

TEST(Repeater, TriggersOnTheRisingCrossingAndRepeatsTheWindowWithMarkers)
{
    const int n = 8192;
    ModuleHarness h(create_repeater("44100 1024 r"), n);
    for (int i = 0; i < n; ++i) {
        // A sine with a 1000-sample period on inlet 1; inlet 2 is a constant 0.25.
        h.in(1)[static_cast<std::size_t>(i)] = std::sin(6.2831853f * static_cast<float>(i) / 1000.0f);
        h.in(2)[static_cast<std::size_t>(i)] = 0.25f;
    }
    h.process();  // not armed: passes through
    EXPECT_EQ(h.out(1), h.in(1));
    h.applyMidi(repeater::kArmId, 127);  // arm
    h.listener.reports.clear();
    h.process();
    // First upward crossing of 0.5: sin reaches 0.5 at i = 1000/12 (about 83.3).
    std::vector<int> markers;
    for (int i = 0; i < n; ++i)
        if (h.out(1)[static_cast<std::size_t>(i)] == 2.0f)
            markers.push_back(i);
    ASSERT_GE(markers.size(), 3u);
    // sin crosses 0.5 at 1000/12 ≈ 83.3, so 84 is the first sample above it and holds the first
    // marker.
    EXPECT_EQ(markers[0], 84);
    EXPECT_EQ(markers[1] - markers[0], 2205);  // a 0.05 s window at 44100 Hz
    EXPECT_EQ(markers[2] - markers[1], 2205);
    // On the marker sample both outlets agree.
    EXPECT_EQ(h.out(1)[84], h.out(2)[84]);
    EXPECT_LT(h.out(1)[83], 0.5f);
    // Triggering sends arm back to 0 and lights the lamp.
    std::vector<RecordingListener::Report> expected = {{'i', repeater::kArmId, 0},
                                                       {'i', repeater::kRepeatingLightId, 1}};
    EXPECT_EQ(h.listener.reports, expected);
    parameter_event e{};
    h.get(repeater::kArmId, e);
    EXPECT_EQ(e.midi_float, 0.0f);  // arm went back to 0

    h.applyMidi(repeater::kArmId, 127);  // re-arming clears the lamp at the next block
    h.listener.reports.clear();
    // With a zero input there is no new crossing; the block only clears the lamp.
    h.setIn(1, 0.0f);
    h.process();
    expected = {{'i', repeater::kRepeatingLightId, 0}};
    EXPECT_EQ(h.listener.reports, expected);
}

TEST(Repeater, SwitchedOffPassesThroughAndSourceZeroTriggersAtOnce)
{
    ModuleHarness h(create_repeater("44100 1024 r"), 64);
    h.setIn(1, 0.3f);
    h.setIn(2, -0.3f);
    // Switched off, both inlets pass through even when armed.
    h.applyMidi(repeater::kOnOffId, 0);
    h.applyMidi(repeater::kArmId, 127);
    h.process();
    EXPECT_EQ(h.out(1), h.in(1));
    EXPECT_EQ(h.out(2), h.in(2));
    h.applyMidi(repeater::kOnOffId, 127);
    // Source 0 fires at once: the marker value 2 is on sample 0.
    h.applyMidi(repeater::kSourceId, 0);
    h.process();
    EXPECT_EQ(h.out(1)[0], 2.0f);
}

} // namespace

// The keyboards that run the electric piano keyboard's engine in other flavours (pm_polyvkey,
// honest_polyvkey, the MIDI-wire keyboard, poly_keyboard and its MIDI-inlet twin) and the organ
// tone wheel: one table of the checks every module type passes (created by type id in a graph, any
// block length, text round trip, parameters swept and not-a-number values, refused init lines),
// then what each one does.

#include "tests/support/module_checks.h"
#include "tests/support/module_harness.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/signals.h"

#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "modules/electric_piano/keyboard_variants.h"
#include "modules/electric_piano/polyvkey_arpeggiator.h"
#include "modules/electric_piano/tinewood_pm_polyvkey.h"
#include "modules/electric_piano/tone_wheel.h"
#include "parameters/parameter.h"
#include "platform/deferred_block.h"
#include "platform/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace key = tinewood_pm_polyvkey;
namespace wheel = tone_wheel;

using Creator = module_record* (*)(const char*);
using test_support::risingCrossingFrequency;

// --- Driving a keyboard ---

// One MIDI message at an absolute sample time.
struct Midi {
    int time;
    int status;
    int d1;
    int d2;
};

Midi on(int time, int note, int velocity = 100, int channel = 0)
{
    return {time, 0x90 | channel, note, velocity};
}
Midi off(int time, int note, int channel = 0)
{
    return {time, 0x80 | channel, note, 0};
}
Midi cc(int time, int controller, int value)
{
    return {time, 0xB0, controller, value};
}

// A gate change of one voice: (voice, sample, new gate).
using GateEdge = std::tuple<int, int, float>;

// A note event a general keyboard put on a voice's note outlet, at its absolute time.
struct NoteOut {
    int voice;
    int time;
    int status;
    int note;
    int velocity;
    bool operator==(const NoteOut&) const = default;
};

void PrintTo(const NoteOut& e, std::ostream* out)
{
    *out << "{voice " << e.voice << " at " << e.time << ": " << e.status << " " << e.note << " " << e.velocity << "}";
}

// Drives a keyboard the way the graph does, block by block: its MIDI either reaches a MIDI input
// state handed over with dispatch code 0 or, for the keyboards with a MIDI inlet, inlet 2's event
// buffer; a general keyboard's note outlets get event buffers of their own. The gate, pitch and
// level outlets are recorded sample by sample and the note outlets' events with absolute times.
class KeyRig {
public:
    KeyRig(module_record* record, int block = 64) : h(record, block), block_(block), midi_(midi_state_new())
    {
        if (!h)
            return;
        module_record* r = h.record();
        const std::string type = r->type_name;
        if (type != "pm_polyvkey" && type != "poly_keyboard" && type != "tinewood_pm_polyvkey")
            return;  // not a keyboard: the rig only holds the harness
        wire_ = r->input_count == 2;
        general_ = type == "poly_keyboard";
        stride_ = general_ ? 4 : 3;
        voices = r->output_count / stride_;
        if (wire_)
            r->inputs[1]->buffer = &inletPair_;
        if (general_) {
            noteBuffers_.resize(static_cast<std::size_t>(voices));
            notePairs_.resize(static_cast<std::size_t>(voices));
            for (int v = 0; v < voices; ++v) {
                noteBuffers_[v] = std::make_unique<CMidiEventBuffer>();
                notePairs_[v] = {nullptr, noteBuffers_[v].get()};
                r->outputs[stride_ * v + 3]->buffer = &notePairs_[v];
            }
        }
        traces_.assign(static_cast<std::size_t>(3 * voices), {});
        const int answer = r->can_do(r, kCapabilityMidiInput);
        if (answer > 1 && answer - 1 != kMidiOmniSlot)
            midi_state_acquire_channel(midi_, answer - 1);
    }
    ~KeyRig()
    {
        if (h) {
            for (int i = 0; i < h.record()->input_count; ++i)
                h.record()->inputs[i]->buffer = nullptr;
            for (int i = 0; i < h.record()->output_count; ++i)
                h.record()->outputs[i]->buffer = nullptr;
        }
        midi_state_free(midi_);
    }
    KeyRig(const KeyRig&) = delete;
    KeyRig& operator=(const KeyRig&) = delete;

    // Sets a parameter in its own units; fails the test when the keyboard has none of that name.
    void set(const char* name, float value)
    {
        parameter_node* node = module_find_parameter_by_name(h.record(), name);
        ASSERT_NE(node, nullptr) << name;
        h.applyValue(node->parameter->getId(), value);
        platform::DeferredBlock::serviceRequests();  // the unison rings, when the change asks for them
    }
    float get(const char* name)
    {
        parameter_node* node = module_find_parameter_by_name(h.record(), name);
        return node ? node->parameter->getValue() : -1000.0f;
    }

    // Renders `samples` more samples, feeding each block the events whose times fall inside it.
    void run(int samples, const std::vector<Midi>& events = {})
    {
        module_record* r = h.record();
        for (int done = 0; done < samples;) {
            const int n = std::min(block_, samples - done);
            if (wire_) {
                inlet_.clear();
                for (const Midi& m : events)
                    if (m.time >= now && m.time < now + n)
                        inlet_.addEvent(static_cast<std::uint32_t>(m.time - now), static_cast<std::uint8_t>(m.status),
                                        static_cast<std::uint8_t>(m.d1), static_cast<std::uint8_t>(m.d2));
            } else {
                midi_state_reset(midi_);
                for (const Midi& m : events) {
                    if (m.time >= now && m.time < now + n) {
                        MidiEvent e{};
                        e.time = static_cast<std::uint32_t>(m.time - now);
                        e.status = static_cast<std::uint8_t>(m.status);
                        e.data1 = static_cast<std::uint8_t>(m.d1);
                        e.data2 = static_cast<std::uint8_t>(m.d2);
                        midi_state_add_event(midi_, e);
                    }
                }
                r->dispatch(r, kCapabilityMidiInput, midi_, 0);
            }
            for (auto& buffer : noteBuffers_)
                buffer->clear();
            h.process(n);
            for (int v = 0; v < voices; ++v) {
                for (int k = 0; k < 3; ++k) {
                    const std::vector<float>& out = h.out(stride_ * v + k + 1);
                    traces_[3 * v + k].insert(traces_[3 * v + k].end(), out.begin(), out.begin() + n);
                }
                if (general_) {
                    const CMidiEventBuffer& b = *noteBuffers_[v];
                    for (std::uint64_t i = 0; i < b.count(); ++i) {
                        const MidiEvent& e = b.getEvent(i);
                        notes.push_back({v, now + static_cast<int>(e.time), e.status, e.data1, e.data2});
                    }
                }
            }
            now += n;
            done += n;
        }
    }

    const std::vector<float>& gate(int v) const { return traces_[static_cast<std::size_t>(3 * v)]; }
    const std::vector<float>& pitch(int v) const { return traces_[static_cast<std::size_t>(3 * v + 1)]; }
    const std::vector<float>& level(int v) const { return traces_[static_cast<std::size_t>(3 * v + 2)]; }

    // Every gate change, in time order (voices in order within a sample), from a gate of 0.
    std::vector<GateEdge> gateEdges() const
    {
        std::vector<GateEdge> edges;
        std::vector<float> previous(static_cast<std::size_t>(voices), 0.0f);
        for (int i = 0; i < now; ++i) {
            for (int v = 0; v < voices; ++v) {
                const float g = gate(v)[static_cast<std::size_t>(i)];
                if (g != previous[static_cast<std::size_t>(v)])
                    edges.emplace_back(v, i, g);
                previous[static_cast<std::size_t>(v)] = g;
            }
        }
        return edges;
    }

    // Everything the keyboard put out, voice by voice: gate, pitch and level traces.
    std::vector<float> everything() const
    {
        std::vector<float> all;
        for (const auto& trace : traces_)
            all.insert(all.end(), trace.begin(), trace.end());
        return all;
    }

    ModuleHarness h;
    int voices = 0;
    int now = 0;
    std::vector<NoteOut> notes;

private:
    int block_;
    midi_input_state* midi_;
    bool wire_ = false;
    bool general_ = false;
    int stride_ = 3;
    CMidiEventBuffer inlet_;
    buffer_pair inletPair_{nullptr, &inlet_};
    std::vector<std::unique_ptr<CMidiEventBuffer>> noteBuffers_;
    std::vector<buffer_pair> notePairs_;
    std::vector<std::vector<float>> traces_;
};

// --- The checks every type passes ---

struct VariantType {
    const char* id;
    Creator create;
    // Between the block size and the instance name; for the keyboards the block size stands in their
    // channel-handling field, so these are the bend range, the MIDI channel and the voices.
    const char* fields;
    const char* typeName;
    int inputs;
    int outputs;
    std::vector<int> parameters;
};

void PrintTo(const VariantType& type, std::ostream* out)
{
    *out << type.id;
}

std::vector<int> keyboardParameters(bool general)
{
    std::vector<int> ids = {
        key::kStretchId, key::kErrorId, key::kVelocityCurveId, key::kMonoPolyId,
        key::kVoiceModeId, key::kUnisonModeId, key::kUnisonDetuneId, key::kUnisonDelayId,
        key::kOctaveDetuneId, key::kSemitoneDetuneId, key::kDoHoldPedalId, key::kTuningNoteRefId,
        key::kTuningFineId, key::kTuningTypeId, key::kBendRangeId, key::kPolyphonyId,
        key::kAltUnisonOnId, key::kAltUnisonModeId, key::kArpActiveId};
    for (int id = PolyvkeyArpeggiator::kStep0; id <= PolyvkeyArpeggiator::kLongStep; ++id)
        ids.push_back(id);
    if (general)
        ids.insert(ids.end(), {key::kBendSourceId, key::kBendSourceDirectionId, key::kBendActiveId,
                               key::kMixerTuningFineId, key::kMasterTuningFineId, key::kMasterTuningRefId});
    return ids;
}

const std::vector<VariantType>& variantTypes()
{
    static const std::vector<VariantType> types = {
        {"tone_wheel", create_tone_wheel, "", "tone_wheel", 2, 1,
         {wheel::kFineTuneId, wheel::kRangeIdId, wheel::kSwitchId, wheel::kSinQualityId, wheel::kPitchModId,
          wheel::kNoiseId, wheel::kFootage16Id, wheel::kFootage5_1_3Id, wheel::kFootage8Id, wheel::kFootage4Id,
          wheel::kFootage2_2_3Id, wheel::kFootage2Id, wheel::kFootage1_2_3Id, wheel::kFootage1_1_3Id,
          wheel::kFootage1Id}},
        {"pm_polyvkey", pm_polyvkey_new, "1 1 4", "pm_polyvkey", 1, 12, keyboardParameters(false)},
        {"honest_polyvkey", honest_polyvkey_new, "1 1 4", "pm_polyvkey", 1, 12, keyboardParameters(false)},
        {"pm_polyvkey_with_midi_input_wire", pm_polyvkey_with_midi_input_wire_new, "1 1 4", "pm_polyvkey", 2, 12,
         keyboardParameters(false)},
        {"poly_keyboard", poly_keyboard_new, "1 1 4", "poly_keyboard", 1, 16, keyboardParameters(true)},
        {"poly_keyboard_with_midi_input", poly_keyboard_with_midi_input_new, "1 1 4", "poly_keyboard", 2, 16,
         keyboardParameters(true)},
    };
    return types;
}

std::string initLine(const VariantType& type)
{
    const std::string fields = type.fields;
    return "44100 1024 " + (fields.empty() ? "" : fields + " ") + "m";
}

bool isKeyboard(const VariantType& type)
{
    return std::string(type.id) != "tone_wheel";
}

// A fixed performance of notes (the keyboards read the pedal and the wheel once per block, so
// only notes keep the signal independent of the block length).
std::vector<Midi> notePerformance()
{
    return {on(10, 60), on(300, 64, 90), on(700, 67, 40), off(1500, 64), on(2100, 72, 127), on(2100, 48),
            off(3000, 60), on(3001, 62), off(4000, 67), off(5000, 72), on(5000, 72, 10), off(6000, 48)};
}

// The tone wheel's key: down for stretches of different lengths; its pitch input stays put.
float wheelGate(long n)
{
    return (n >= 100 && n < 3000) || (n >= 3400 && n < 3450) || (n >= 4000 && n < 7000) ? 1.0f : 0.0f;
}

std::vector<float> renderAlone(const VariantType& type, int block, int total)
{
    if (isKeyboard(type)) {
        KeyRig rig(type.create(initLine(type).c_str()), block);
        if (!rig.h)
            return {};
        rig.set("unisson_mode", 1);  // the copies come from the delay rings
        rig.run(total, notePerformance());
        return rig.everything();
    }
    ModuleHarness h(type.create(initLine(type).c_str()), block);
    if (!h)
        return {};
    h.applyMidi(wheel::kSwitchId, 2);
    h.applyMidi(wheel::kSinQualityId, 3);
    platform::seedRandom(11);  // the same key travel and hold at every block length
    std::vector<float> out;
    for (long done = 0; done < total; done += block) {
        const int n = static_cast<int>(std::min<long>(block, total - done));
        for (int i = 0; i < n; ++i) {
            h.in(1)[static_cast<std::size_t>(i)] = wheelGate(done + i);
            h.in(2)[static_cast<std::size_t>(i)] = 0.3f;
        }
        h.process(n);
        out.insert(out.end(), h.out(1).begin(), h.out(1).begin() + n);
    }
    return out;
}

class VariantTypes : public graph_script_test::GraphScript, public ::testing::WithParamInterface<VariantType> {};

TEST_P(VariantTypes, IsCreatedByItsTypeIdInAGraphAndRuns)
{
    const VariantType& type = GetParam();
    owner.repository = &graph_script_test::interfaceRepository();
    expectAddedByTypeIdAndRunning(type.id, type.fields, type.typeName, type.inputs, type.outputs);
}

TEST_P(VariantTypes, AnyBlockLengthUpTo1024GivesTheSameSignal)
{
    const VariantType& type = GetParam();
    module_checks::expect_same_signal_at_every_block_length([&](int block) { return renderAlone(type, block, 8000); });
}

TEST_P(VariantTypes, TextRoundTripsAndOddValuesKeepTheOutputFinite)
{
    const VariantType& type = GetParam();
    KeyRig rig(type.create(initLine(type).c_str()), 64);
    ModuleHarness& h = rig.h;
    ASSERT_TRUE(h);
    for (int id : type.parameters)
        h.applyMidi(id, 100);
    const std::string written = h.write("  ");
    ModuleHarness other(type.create(initLine(type).c_str()), 64);
    other.read(written + "}");
    EXPECT_EQ(other.write("  "), written);

    const std::vector<Midi> performance = notePerformance();
    auto run = [&](const std::string& what) {
        if (isKeyboard(type)) {
            std::vector<Midi> shifted;
            for (Midi m : performance) {
                m.time += rig.now - rig.now % 8000;
                shifted.push_back(m);
            }
            shifted.push_back({rig.now, 0xE0, 0x7F, 0x7F});
            rig.run(64, shifted);
        } else {
            h.setIn(1, (rig.now / 640) % 2 ? 1.0f : 0.0f);
            h.setIn(2, 0.3f);
            h.process(64);
            rig.now += 64;
        }
        for (int k = 1; k <= type.outputs; ++k)
            for (float x : h.out(k))
                ASSERT_TRUE(std::isfinite(x)) << what;
    };
    module_checks::sweep_parameters_and_odd_values(h, type.parameters, {"nan", "inf", "-inf", "1e30", "-1e30", "7"}, 40, run);
}

TEST_P(VariantTypes, InitLinesThatCannotBeReadAreRefusedWithAMessage)
{
    const VariantType& type = GetParam();
    module_checks::expect_init_lines_refused(type.create,
                           {"", "m", "0 1024 1 1 1 4 m", "-44100 1024 1 1 1 4 m", "nan 1024 1 1 1 4 m",
                            "inf 1024 1 1 1 4 m"},
                           type.typeName);
}

INSTANTIATE_TEST_SUITE_P(Types, VariantTypes, ::testing::ValuesIn(variantTypes()),
                         [](const ::testing::TestParamInfo<VariantType>& info) { return std::string(info.param.id); });

// --- The keyboard flavours ---

constexpr float kSemitone = 1.0f / 12.0f;

// 48 kHz, channel handling 1, bend range 1 octave, channel 1, N voices.
std::string keys(int voices)
{
    return "48000 1 1 1 " + std::to_string(voices) + " kb";
}

TEST(HonestPolyvkey, GateRisesInTheNotesOwnSampleWithItsPitch)
{
    KeyRig rig(honest_polyvkey_new(keys(4).c_str()));
    rig.run(128, {on(10, 72)});
    EXPECT_EQ(rig.gateEdges(), (std::vector<GateEdge>{{0, 10, 1.0f}}));
    for (int i = 10; i < 64; ++i)
        ASSERT_FLOAT_EQ(rig.pitch(0)[i], 1.0f) << i;  // in the block of the note
    EXPECT_FLOAT_EQ(rig.level(0)[10], 100.0f / 128.0f);
}

// A sounding voice taken by another note closes for 16 samples (never the 400 of the other
// keyboards) and shows its previous pitch until the new gate rises.
TEST(HonestPolyvkey, SoundingVoiceStruckAgainClosesForSixteenSamplesHoldingItsPitch)
{
    KeyRig rig(honest_polyvkey_new(keys(1).c_str()));
    rig.run(384, {on(10, 72), on(200, 74)});
    EXPECT_EQ(rig.gateEdges(), (std::vector<GateEdge>{{0, 10, 1.0f}, {0, 200, 0.0f}, {0, 216, 1.0f}}));
    EXPECT_FLOAT_EQ(rig.pitch(0)[215], 1.0f);
    EXPECT_FLOAT_EQ(rig.pitch(0)[216], 14.0f * kSemitone);

    KeyRig plain(pm_polyvkey_new(keys(1).c_str()));
    plain.run(768, {on(10, 72), on(200, 74)});
    EXPECT_EQ(plain.gateEdges(), (std::vector<GateEdge>{{0, 26, 1.0f}, {0, 200, 0.0f}, {0, 600, 1.0f}}));
}

// The keyboards without the piano's re-strike switches: a key struck again while the pedal holds
// it keeps its voice, which closes for 16 samples after the note-off and note-on of one sample.
struct RestrikeCase {
    const char* name;
    Creator create;
    std::vector<GateEdge> expected;
};

class PedalRestrike : public ::testing::TestWithParam<RestrikeCase> {};

TEST_P(PedalRestrike, GatesFollowTheKeyboardsSwitches)
{
    KeyRig rig(GetParam().create(keys(4).c_str()));
    rig.run(512, {cc(0, 64, 127), on(0, 60), off(100, 60), on(300, 60)});
    EXPECT_EQ(rig.gateEdges(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, PedalRestrike,
    ::testing::Values(RestrikeCase{"pm_polyvkey", pm_polyvkey_new, {{0, 16, 1.0f}, {0, 300, 0.0f}, {0, 316, 1.0f}}},
                      RestrikeCase{"pm_polyvkey_with_midi_input_wire", pm_polyvkey_with_midi_input_wire_new,
                                   {{0, 16, 1.0f}, {0, 300, 0.0f}, {0, 316, 1.0f}}},
                      RestrikeCase{"poly_keyboard", poly_keyboard_new, {{0, 16, 1.0f}, {0, 300, 0.0f}, {0, 316, 1.0f}}},
                      // On time: the first gate rises at the note; the re-strike still closes it.
                      RestrikeCase{"honest_polyvkey", honest_polyvkey_new, {{0, 0, 1.0f}, {0, 300, 0.0f}, {0, 316, 1.0f}}},
                      // The piano's keyboard moves the note to another voice and lets the old one ring.
                      RestrikeCase{"tinewood_pm_polyvkey", tinewood_pm_polyvkey_new,
                                   {{0, 16, 1.0f}, {0, 300, 0.0f}, {1, 316, 1.0f}}}),
    [](const ::testing::TestParamInfo<RestrikeCase>& info) { return std::string(info.param.name); });

TEST(MidiInletKeyboards, HearOnlyTheirInletWithinTheBlockOnEveryChannel)
{
    for (Creator create : {pm_polyvkey_with_midi_input_wire_new, poly_keyboard_with_midi_input_new}) {
        ModuleHarness h(create(keys(2).c_str()), 64);
        ASSERT_TRUE(h);
        module_record* r = h.record();
        CMidiEventBuffer inlet;
        buffer_pair pair{nullptr, &inlet};
        r->inputs[1]->buffer = &pair;
        EXPECT_EQ(r->can_do(r, kCapabilityMidiInput), 0);
        midi_input_state* graphMidi = midi_state_new();
        EXPECT_EQ(r->dispatch(r, kCapabilityMidiInput, graphMidi, 0), 0);
        MidiEvent graphNote{0, 0x90, 60, 100, 0, 0.0f};
        midi_state_add_event(graphMidi, graphNote);  // the graph's MIDI is not heard

        inlet.addEvent(70, 0x90, 62, 100);  // beyond the 64-sample block
        h.process(64);
        for (float g : h.out(1))
            EXPECT_EQ(g, 0.0f);
        inlet.clear();
        inlet.addEvent(3, 0x95, 64, 100);  // channel 6
        h.process(64);
        EXPECT_EQ(h.out(1)[18], 0.0f);
        EXPECT_EQ(h.out(1)[19], 1.0f);
        EXPECT_FLOAT_EQ(h.out(2)[19], 4.0f * kSemitone);
        r->inputs[1]->buffer = nullptr;
        midi_state_free(graphMidi);
    }
}

TEST(KeyboardVariants, HoldSixtyFourVoicesAndPolyphonySixtyTwoAtMost)
{
    for (Creator create : {pm_polyvkey_new, honest_polyvkey_new, poly_keyboard_new}) {
        KeyRig rig(create("44100 1 1 1 100 kb"));
        ASSERT_TRUE(rig.h);
        EXPECT_EQ(rig.voices, 64);
        rig.set("polyphony", 100.0f);
        EXPECT_EQ(rig.get("polyphony"), 62.0f);
    }
}

TEST(PolyKeyboard, NoteOutletsCarryEachVoicesNotes)
{
    KeyRig rig(poly_keyboard_new(keys(8).c_str()));
    ASSERT_EQ(rig.h.record()->output_count, 32);
    rig.run(512, {on(5, 60, 90), on(5, 64, 80), on(5, 67, 70), off(300, 64)});
    // The event buffer keeps a velocity-0 note-on as a note-off (0x80, velocity 64).
    EXPECT_EQ(rig.notes, (std::vector<NoteOut>{
                             {0, 5, 0x90, 60, 90}, {1, 5, 0x90, 64, 80}, {2, 5, 0x90, 67, 70}, {1, 300, 0x80, 64, 64}}));
    EXPECT_EQ(rig.gateEdges(),
              (std::vector<GateEdge>{{0, 21, 1.0f}, {1, 21, 1.0f}, {2, 21, 1.0f}, {1, 300, 0.0f}}));
}

// Where the general keyboard takes its bend from, and how a 7-bit source maps to it (bend range
// 1 octave: the pitch of note 60 once the glide has settled).
struct BendCase {
    const char* name;
    float source;
    float direction;
    float active;
    Midi message;
    float pitch;
};

class PolyKeyboardBend : public ::testing::TestWithParam<BendCase> {};

TEST_P(PolyKeyboardBend, SourceAndDirectionGiveTheBend)
{
    const BendCase& c = GetParam();
    KeyRig rig(poly_keyboard_new(keys(2).c_str()));
    rig.set("pitch_wheel_midi_source", c.source);
    rig.set("pitch_wheel_midi_source_direction", c.direction);
    rig.set("pitch_bend_active", c.active);
    rig.run(2048, {on(0, 60), c.message});
    EXPECT_NEAR(rig.pitch(0).back(), c.pitch, 1e-6f);
}

constexpr float kFullUp = 8191.0f / 8192.0f;  // 16383, the highest 14-bit value

INSTANTIATE_TEST_SUITE_P(
    Sources, PolyKeyboardBend,
    ::testing::Values(BendCase{"WheelUp", 1, 1, 1, {0, 0xE0, 0x7F, 0x7F}, kFullUp},
                      BendCase{"InactiveUnlessExactlyOne", 1, 1, 0.5f, {0, 0xE0, 0x7F, 0x7F}, 0.0f},
                      BendCase{"CentredControllerAt64IsNoBend", 3, 2, 1, {0, 0xB0, 0, 64}, 0.0f},
                      BendCase{"CentredControllerAt0IsFullDown", 3, 2, 1, {0, 0xB0, 0, 0}, -1.0f},
                      BendCase{"CentredControllerAt127IsHeldToTheTop", 3, 2, 1, {0, 0xB0, 0, 127}, kFullUp},
                      BendCase{"PressureUpwards", 2, 0, 1, {0, 0xD0, 127, 0}, kFullUp},
                      BendCase{"PressureDownwards", 2, 1, 1, {0, 0xD0, 127, 0}, -1.0f},
                      BendCase{"ControllerTenUpwards", 13, 0, 1, {0, 0xB0, 10, 127}, kFullUp},
                      BendCase{"SourceBeyondTheControllersIsNoBend", 200, 0, 1, {0, 0xB0, 10, 127}, 0.0f}),
    [](const ::testing::TestParamInfo<BendCase>& info) { return std::string(info.param.name); });

TEST(PolyKeyboard, FineTuningsAndTheirModulationAddUp)
{
    KeyRig rig(poly_keyboard_new(keys(2).c_str()));
    rig.set("mixer_tuning_fine", 0.02f);
    rig.set("master_tuning_fine", 0.01f);
    rig.set("master_tuning_ref", 0.005f);
    rig.set("tuning_fine_auto_modulator", 0.25f);
    rig.run(256, {on(0, 60)});
    EXPECT_NEAR(rig.pitch(0).back(), 0.02f + 0.01f - 0.005f + 0.25f, 1e-6f);
    // A modulation that is not a number counts as none.
    rig.h.read("tuning_fine_auto_modulator nan\n}");
    rig.run(128);
    EXPECT_NEAR(rig.pitch(0).back(), 0.02f + 0.01f - 0.005f, 1e-6f);
}

TEST(PolyKeyboard, UnisonCopiesAreDetunedByTheModulatedDetune)
{
    KeyRig rig(poly_keyboard_new(keys(4).c_str()));
    rig.set("unisson_mode", 1);  // two primaries, copies on voices 2 and 3
    rig.run(1024, {on(0, 60)});
    const int delay = static_cast<int>(0.005f * 48000.0f);
    EXPECT_EQ(rig.gate(2)[15 + delay], 0.0f);
    EXPECT_EQ(rig.gate(2)[16 + delay], 1.0f);
    EXPECT_FLOAT_EQ(rig.pitch(2).back() - rig.pitch(0).back(), 0.005f);
    rig.set("unisson_detune_auto_modulator", 1.0f);
    rig.run(128);
    EXPECT_FLOAT_EQ(rig.pitch(2).back() - rig.pitch(0).back(), 1.0f);  // held to an octave
}

// --- The tone wheel ---

// The first values of the engine's random generator after seedRandom(seed).
std::vector<int> randomAfterSeed(std::uint32_t seed, int count)
{
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
        seed = seed * 214013u + 2531011u;
        values.push_back(static_cast<int>((seed >> 16) & 0x7FFF));
    }
    return values;
}

// Renders the wheel at 48 kHz with a fixed pitch and the gate given per sample.
std::vector<float> renderWheel(ModuleHarness& h, int samples, float pitch, float (*gate)(int))
{
    std::vector<float> out;
    for (int done = 0; done < samples; done += 64) {
        for (int i = 0; i < 64; ++i) {
            h.in(1)[static_cast<std::size_t>(i)] = gate(done + i);
            h.in(2)[static_cast<std::size_t>(i)] = pitch;
        }
        h.process(64);
        out.insert(out.end(), h.out(1).begin(), h.out(1).end());
    }
    return out;
}

float alwaysDown(int)
{
    return 1.0f;
}

struct FootageCase {
    const char* name;
    int id;     // the event's parameter id
    int value;  // its panel value
    double factor;  // of 261.6256 Hz
};

class ToneWheelFootage : public ::testing::TestWithParam<FootageCase> {};

TEST_P(ToneWheelFootage, PitchZeroSoundsMiddleCTimesTheFootage)
{
    const FootageCase& c = GetParam();
    ModuleHarness h(create_tone_wheel("48000 1024 tw"), 64);
    h.applyMidi(c.id, c.value);
    const std::vector<float> out = renderWheel(h, 48000, 0.0f, alwaysDown);
    EXPECT_NEAR(risingCrossingFrequency<float>(out, 4096, out.size(), 48000.0) / (261.6256 * c.factor), 1.0, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(Footages, ToneWheelFootage,
                         ::testing::Values(FootageCase{"EightFeetAtStart", 1, 64, 1.0},
                                           FootageCase{"SixteenFeetButton", 10, 0, 0.5},
                                           FootageCase{"OneFootButton", 18, 0, 8.0},
                                           FootageCase{"FootageNumberFiveIsTwoAndTwoThirdsFeet", 2, 5, 3.0},
                                           FootageCase{"FootageNumberOneIsSixteenFeet", 2, 1, 0.5},
                                           FootageCase{"FineAtTheTopIsAlmostAQuarterOctaveUp", 1, 127, 1.18510}),
                         [](const ::testing::TestParamInfo<FootageCase>& info) { return std::string(info.param.name); });

// Key down: 1 + key travel silent samples, then the attack; key up: 1 + hold samples at full level,
// the 512-sample release, then silence. Travel and hold are the generator's next two draws / 32.
TEST(ToneWheel, KeyContactClosesAfterTheTravelAndOpensAfterTheHold)
{
    ModuleHarness held(create_tone_wheel("48000 1024 tw"), 64);
    ModuleHarness released(create_tone_wheel("48000 1024 tw"), 64);
    const std::vector<int> draws = randomAfterSeed(5, 2);
    const int travel = static_cast<int>(static_cast<float>(draws[0]) * 0.03125f);
    const int hold = static_cast<int>(static_cast<float>(draws[1]) * 0.03125f);
    constexpr int kUp = 3000;

    platform::seedRandom(5);
    const std::vector<float> reference = renderWheel(held, 6000, 0.0f, alwaysDown);
    platform::seedRandom(5);
    const std::vector<float> out = renderWheel(released, 6000, 0.0f, [](int i) { return i < kUp ? 1.0f : 0.0f; });

    for (int i = 0; i <= travel; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_NE(out[travel + 2], 0.0f);
    for (int i = 0; i < kUp + 1 + hold; ++i)
        ASSERT_EQ(out[i], reference[i]) << i;
    for (int i = kUp + 1 + hold; i < kUp + 1 + hold + 512; ++i)
        ASSERT_LE(std::fabs(out[i]), std::fabs(reference[i]) + 1e-6f) << i;
    for (std::size_t i = kUp + 1 + hold + 512; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

// Footage ids without a ratio, from events or from loaded text, leave the footage as it was.
TEST(ToneWheel, RangeIdsWithoutAFootageAreIgnored)
{
    ModuleHarness h(create_tone_wheel("48000 1024 tw"), 64);
    h.applyMidi(wheel::kFootage2_2_3Id, 0);  // 2' 2/3 by its button
    parameter_event answer{};
    for (int value : {0, 10, 18, 19, -4, 127, 1000000}) {
        h.applyMidi(wheel::kRangeIdId, value);
        if (value == 10 || value == 18)
            h.applyMidi(wheel::kFootage2_2_3Id, 0);  // button ids are taken in either numbering; back to 2' 2/3
        ASSERT_EQ(h.get(wheel::kRangeIdId, answer), 0);
        EXPECT_EQ(answer.midi_value, wheel::kFootage2_2_3Id) << value;
    }
    h.applyMidiFloat(wheel::kRangeIdId, std::numeric_limits<float>::quiet_NaN());
    for (const char* text : {"range_id 0\n}", "range_id 99\n}", "range_id -1\n}", "range_id nan\n}"}) {
        h.read(text);
        ASSERT_EQ(h.get(wheel::kRangeIdId, answer), 0);
        EXPECT_EQ(answer.midi_value, wheel::kFootage2_2_3Id) << text;
    }
    const std::vector<float> out = renderWheel(h, 48000, 0.0f, alwaysDown);
    EXPECT_NEAR(risingCrossingFrequency<float>(out, 4096, out.size(), 48000.0) / (261.6256 * 3.0), 1.0, 2e-3);
}

TEST(ToneWheel, FootageButtonsReportTheirLampsAndReadBack)
{
    ModuleHarness h(create_tone_wheel("48000 1024 tw"), 64);
    h.applyMidi(wheel::kFootage2Id, 0);  // range 12 (8') was on: its lamp goes off
    h.applyMidi(wheel::kFootage2Id, 0);  // pressed again: its own lamp
    EXPECT_EQ(h.listener.reports, (std::vector<RecordingListener::Report>{{'i', wheel::kFootage8Id, 0},
                                                                          {'i', wheel::kFootage2Id, 1}}));
    parameter_event answer{};
    for (int id = wheel::kFirstButtonId; id <= wheel::kLastButtonId; ++id) {
        ASSERT_EQ(h.get(id, answer), 0);
        EXPECT_EQ(answer.midi_value, id == wheel::kFootage2Id ? 1 : 0) << id;
    }
    EXPECT_EQ(h.get(7, answer), 1);  // no parameter 7
}

TEST(ToneWheel, SavedTextReproducesEveryValueInEitherNumbering)
{
    ModuleHarness h(create_tone_wheel("48000 1024 tw"), 64);
    h.applyMidi(wheel::kFineTuneId, 100);
    h.applyMidi(wheel::kFootage1_2_3Id, 0);
    h.applyMidi(wheel::kSwitchId, 2);
    h.applyMidi(wheel::kSinQualityId, 9);  // no such table: stored and saved, the table stays
    h.applyMidiFloat(wheel::kPitchModId, 0.5f);
    h.applyMidi(wheel::kNoiseId, 7);
    const std::string written = h.write("  ");
    EXPECT_NE(written.find("  range_id        16\n"), std::string::npos) << written;
    EXPECT_NE(written.find("  sin_quality     9\n"), std::string::npos) << written;
    ModuleHarness other(create_tone_wheel("48000 1024 tw"), 64);
    other.read(written + "}");
    EXPECT_EQ(other.write("  "), written);
    for (int id : {wheel::kFineTuneId, wheel::kRangeIdId, wheel::kSwitchId, wheel::kSinQualityId}) {
        parameter_event a{};
        parameter_event b{};
        h.get(id, a);
        other.get(id, b);
        EXPECT_EQ(a.midi_value, b.midi_value) << id;
    }
    other.read("range_id 5\n}");  // the footage numbering: 2' 2/3, with the fine tune of panel 100
    const std::vector<float> out = renderWheel(other, 24000, 0.0f, alwaysDown);
    const double fine = std::pow(36.0 * 0.036375, 1.3) / 12.0;
    EXPECT_NEAR(risingCrossingFrequency<float>(out, 4096, out.size(), 48000.0) / (261.6256 * 3.0 * std::exp2(fine)), 1.0, 2e-3);
}

} // namespace

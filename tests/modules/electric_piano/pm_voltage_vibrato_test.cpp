// pm_voltage_vibrato: the mod-wheel and automatic depths, the delay and fade at each note, the
// free-running LFO, the bypass, the random rate deviation and the MIDI channel slot.

#include "engine/dsp/poly_sine.h"
#include "engine/midi_input_state.h"
#include "modules/electric_piano/pm_voltage_vibrato.h"
#include "platform/random.h"
#include "tests/support/module_harness.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using pm_voltage_vibrato::kAmountId, pm_voltage_vibrato::kDelayId, pm_voltage_vibrato::kErrorId,
    pm_voltage_vibrato::kFadeId, pm_voltage_vibrato::kModwheelDepthId, pm_voltage_vibrato::kOnOffId,
    pm_voltage_vibrato::kRateId;
using test_support::peak;
// 1000 Hz with a 10 Hz LFO: 100 samples per cycle, phase 0.01 per sample.
constexpr const char* kInit = "1000 1024 0 vib";
constexpr float kSixth = 0.16666667f;

struct MidiState {
    std::unique_ptr<midi_input_state, void (*)(midi_input_state*)> state{midi_state_new(), midi_state_free};
    void modWheel(int value)
    {
        midi_state_add_event(state.get(), MidiEvent{0, 0xB0, 1, static_cast<std::uint8_t>(value), 0, 0.0f});
    }
};

// The vibrato (outlet minus pitch) for a gate run, one block.
std::vector<float> vibrato(ModuleHarness& m, const std::vector<float>& gate)
{
    m.resize(static_cast<int>(gate.size()));
    m.in(1) = gate;
    for (std::size_t i = 0; i < gate.size(); ++i)
        m.in(2)[i] = 0.25f * static_cast<float>(i % 7);
    m.process();
    std::vector<float> v(gate.size());
    for (std::size_t i = 0; i < gate.size(); ++i)
        v[i] = m.out(1)[i] - m.in(2)[i];
    return v;
}

std::vector<float> held(int n, float level = 1.0f)
{
    return std::vector<float>(static_cast<std::size_t>(n), level);
}

ModuleHarness* automatic(ModuleHarness& m)
{
    m.applyValue(kRateId, 10.0f);
    m.applyMidi(kAmountId, 127);
    return &m;
}

TEST(PmVoltageVibrato, LowestDepthsPassThePitchThrough)
{
    ModuleHarness m(create_pm_voltage_vibrato(kInit));
    MidiState midi;
    midi.modWheel(127);
    m.record()->dispatch(m.record(), 0, midi.state.get(), 0);
    std::vector<float> gate = held(200, 0.0f);
    gate[50] = 1.0f;
    EXPECT_EQ(vibrato(m, gate), held(200, 0.0f));
}

TEST(PmVoltageVibrato, FullModWheelSwingsASixthOfAnOctaveAtOnce)
{
    ModuleHarness m(create_pm_voltage_vibrato(kInit));
    m.applyValue(kRateId, 10.0f);
    m.applyMidi(kModwheelDepthId, 127);
    MidiState midi;
    midi.modWheel(127);
    m.record()->dispatch(m.record(), 0, midi.state.get(), 0);
    const std::vector<float> v = vibrato(m, held(100, 0.0f));
    for (std::size_t i = 0; i < v.size(); ++i)
        ASSERT_NEAR(v[i], kSixth * poly_sine(0.01f * static_cast<float>(i + 1) - std::floor(0.01f * static_cast<float>(i + 1))), 2e-4f) << i;
    EXPECT_NEAR(*std::max_element(v.begin(), v.end()), kSixth, 1e-4f);
    EXPECT_NEAR(*std::min_element(v.begin(), v.end()), -kSixth, 1e-4f);
}

TEST(PmVoltageVibrato, EachNoteWaitsFadesInAndKeepsTheLfoRunning)
{
    ModuleHarness m(create_pm_voltage_vibrato(kInit));
    automatic(m);
    m.applyValue(kFadeId, 0.1f);  // 100 samples; at its lowest position the fade is off
    std::vector<float> gate = held(37, 0.0f);
    gate.resize(400, 1.0f);
    const std::vector<float> v = vibrato(m, gate);
    for (std::size_t i = 37; i < 37 + 50; ++i)
        ASSERT_EQ(v[i], 0.0f) << "delay of 0.05 s, sample " << i;
    EXPECT_LT(peak(v, 87, 112), 0.3f * kSixth) << "fading in";
    EXPECT_GT(peak(v, 150, 188), 0.6f * kSixth) << "fading in";
    // Running: the LFO phase went on from sample 0, the note did not reset it.
    for (std::size_t i = 200; i < 400; ++i) {
        const float phase = 0.01f * static_cast<float>(i + 1);
        ASSERT_NEAR(v[i], kSixth * poly_sine(phase - std::floor(phase)), 2e-3f) << i;
    }
}

TEST(PmVoltageVibrato, AHeldGateStartsOneNote)
{
    ModuleHarness m(create_pm_voltage_vibrato(kInit));
    automatic(m);
    std::vector<float> gate = held(300);
    gate[150] = 0.5f;   // still at least 0.1: the same note
    gate[200] = 0.05f;  // below 0.1: the next sample starts a note
    const std::vector<float> v = vibrato(m, gate);
    EXPECT_GT(peak(v, 140, 200), 0.9f * kSixth);
    EXPECT_EQ(peak(v, 201, 251), 0.0f);
}

TEST(PmVoltageVibrato, SwitchedOffBypassesAndFreezes)
{
    ModuleHarness a(create_pm_voltage_vibrato(kInit));
    ModuleHarness b(create_pm_voltage_vibrato(kInit));
    automatic(a);
    automatic(b);
    const std::vector<float> first = vibrato(a, held(130));
    EXPECT_EQ(vibrato(b, held(130)), first);
    b.applyMidi(kOnOffId, 0);
    EXPECT_EQ(vibrato(b, held(77, 0.0f)), held(77, 0.0f));
    b.applyMidi(kOnOffId, 1);
    EXPECT_EQ(vibrato(b, held(100)), vibrato(a, held(100))) << "continues where it stopped";
}

TEST(PmVoltageVibrato, ErrorDeviatesEachNotesRateAndDepth)
{
    ModuleHarness m(create_pm_voltage_vibrato(kInit));
    automatic(m);
    m.applyValue(kErrorId, 0.2f);
    m.applyValue(kDelayId, 0.0f);  // no delay, and the fade at its lowest position is off:
    m.applyMidi(kFadeId, 0);       // the depth is there at once
    platform::seedRandom(7);
    const float factor = 1.0f + 0.2f * (1.0f - static_cast<float>(platform::random15()) * 0.00006103702f);
    platform::seedRandom(7);
    vibrato(m, held(10));  // the note picks its rate factor
    ASSERT_GE(factor, 0.8f);
    ASSERT_LE(factor, 1.2f);
    // From the next block on the depth is (2 - factor) x amount and the rate factor x 10 Hz.
    const std::vector<float> v = vibrato(m, held(400));
    EXPECT_NEAR(peak(v, 0, 400), (2.0f - factor) * kSixth, 1e-3f);
    int crossings = 0;
    for (std::size_t i = 1; i < v.size(); ++i)
        crossings += (v[i - 1] < 0.0f) != (v[i] < 0.0f);
    EXPECT_NEAR(crossings, 2.0f * 400.0f * factor * 0.01f, 1.0f);
}

TEST(PmVoltageVibrato, ListensOnItsChannelSlot)
{
    ModuleHarness fixed(create_pm_voltage_vibrato("1000 1024 5 vib"));
    ModuleHarness follow(create_pm_voltage_vibrato(kInit));
    EXPECT_EQ(fixed.record()->can_do(fixed.record(), 0), 5);
    EXPECT_EQ(follow.record()->can_do(follow.record(), 0), 1);
    MidiState midi;
    midi_state_set_omni(midi.state.get(), true);
    EXPECT_EQ(fixed.record()->dispatch(fixed.record(), 0, midi.state.get(), 0), 1);
    EXPECT_EQ(follow.record()->dispatch(follow.record(), 0, midi.state.get(), 0), 1);
    EXPECT_EQ(fixed.record()->can_do(fixed.record(), 0), 5);
    EXPECT_EQ(follow.record()->can_do(follow.record(), 0), 17);
    EXPECT_EQ(follow.record()->can_do(follow.record(), 2), 0);
    EXPECT_EQ(follow.record()->dispatch(follow.record(), 3, nullptr, 0), 0);
}

} // namespace

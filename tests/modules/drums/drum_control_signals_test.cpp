// The drum engine's control signals: MIDI to gate, pitch, velocity, bend and trigger signals, and the
// one-shot envelope.

#include "tests/modules/drums/drum_module_rig.h"

#include "engine/modulatable_parameter.h"
#include "modules/drums/drum_envelope.h"
#include "modules/drums/drum_midi_to_cv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using drum_test::Event;
using drum_test::Rendered;
using drum_test::Rig;
using CV = pellavin::MidiToCV;
using Envelope = pellavin::Envelope;

// --- MIDI to control signals ---

// Output `k` of a rendering.
const std::vector<float>& signal(const Rendered& r, int k)
{
    // Outputs are numbered from 1, so output k is stored at audio index k - 1.
    return r.audio[static_cast<std::size_t>(k - 1)];
}

// Each parameter is a run length, given both to the rig and to render, so every expectation must
// hold however the frames are split into runs.
class MidiToCvRuns : public ::testing::TestWithParam<int> {
protected:
    Rendered play(const std::vector<Event>& events, long total = 1200)
    {
        Rig rig("pellavin_midi_to_cv", "", GetParam());
        return rig.render(total, GetParam(), events);
    }
};

// Velocity 127 gives 1.0, so velocity maps as (v - 64) / 63. The release of key 60 at frame 100
// ends the gate, but velocity keeps its value. The release of key 61 at frame 150 is for a key
// that isn't held, so it changes nothing.
TEST_P(MidiToCvRuns, GateAndVelocityFollowTheLatestKeyToTheFrame)
{
    const Rendered r = play({{10, 0x90, 60, 127}, {100, 0x80, 60, 64}, {150, 0x80, 61, 0}});
    for (int f = 0; f < 300; ++f) {
        EXPECT_EQ(signal(r, CV::kGate)[f], f >= 10 && f < 100 ? 1.0f : 0.0f) << f;
        EXPECT_EQ(signal(r, CV::kVelocity)[f], f >= 10 ? 1.0f : 0.0f) << f;
        EXPECT_EQ(signal(r, CV::kTrigger)[f], 0.0f) << f;
    }
}

// Key 72 is one octave above 60, so with detune 0.5 and fine tune 0.01 both pitches read 1 + 0.5 +
// 0.01 = 1.51. Key 48 gives -1 + 0.51 = -0.49, and velocity 1 gives (1 - 64) / 63 = -1.
TEST_P(MidiToCvRuns, BothPitchesAreOctavesFromKey60WithTheTuneAdded)
{
    Rig rig("pellavin_midi_to_cv", "", GetParam());
    rig.set(CV::kDetuneId, 0.5f);
    rig.set(CV::kFineTuneId, 0.01f);
    const Rendered r = rig.render(400, GetParam(), {{0, 0x90, 72, 100}, {200, 0x80, 72, 0}, {300, 0x90, 48, 1}});
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[100], 1.51f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitchWithoutBend)[100], 1.51f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[250], 1.51f);  // the pitch stays after the release
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[399], -0.49f);
    EXPECT_FLOAT_EQ(signal(r, CV::kVelocity)[399], -63.0f / 63.0f);
    EXPECT_EQ(signal(r, CV::kBend)[399], 0.0f);
}

// A new note-on while a key is held drops the gate for 16 frames (100 to 115). Pitch switches only
// at frame 116. Velocity 64 gives 0, and it shows from frame 108, halfway through the drop.
TEST_P(MidiToCvRuns, ARetriggerDropsTheGateWhilePitchAndVelocityHold)
{
    const Rendered r = play({{0, 0x90, 60, 127}, {100, 0x90, 72, 64}, {400, 0x80, 72, 0}, {400, 0x90, 67, 127}});
    for (int f = 90; f < 140; ++f) {
        EXPECT_EQ(signal(r, CV::kGate)[f], f >= 100 && f < 116 ? 0.0f : 1.0f) << f;
        EXPECT_EQ(signal(r, CV::kPitch)[f], f < 116 ? 0.0f : 1.0f) << f;
        EXPECT_EQ(signal(r, CV::kPitchWithoutBend)[f], f < 116 ? 0.0f : 1.0f) << f;
        EXPECT_EQ(signal(r, CV::kVelocity)[f], f < 108 ? 1.0f : 0.0f) << f;
    }
    // A note-on in the frame of a release is a retrigger too.
    for (int f = 395; f < 430; ++f)
        EXPECT_EQ(signal(r, CV::kGate)[f], f >= 400 && f < 416 ? 0.0f : 1.0f) << f;
}

// Bend bytes 127, 127 are full up. With the default range this gives 5/12, reached in 44 equal
// steps after frame 10, since 1 ms at 44100 Hz is about 44 frames. The later bytes 0, 64 are the
// centre, and the glide back lands on exactly 0 at frame 644. Pitch adds the bend, pitch without
// bend does not, and the note-on of key 62 gives 2/12.
TEST_P(MidiToCvRuns, ABendGlidesOverOneMillisecondInEqualSteps)
{
    const Rendered r = play({{10, 0xE0, 127, 127}, {600, 0xE0, 0, 64}, {900, 0x90, 62, 100}});
    const std::vector<float>& bend = signal(r, CV::kBend);
    const float full = 5.0f / 12.0f;
    EXPECT_EQ(bend[10], 0.0f);
    EXPECT_NEAR(bend[11] - bend[10], full / 44.0f, 1e-6f);
    EXPECT_NEAR(bend[40] - bend[39], full / 44.0f, 1e-6f);
    EXPECT_LT(bend[53], bend[54]);
    EXPECT_NEAR(bend[54], full, 1e-6f);
    EXPECT_EQ(bend[54], bend[500]);
    EXPECT_EQ(signal(r, CV::kPitch)[500], bend[500]);
    EXPECT_EQ(signal(r, CV::kPitchWithoutBend)[500], 0.0f);
    EXPECT_EQ(bend[644], 0.0f);  // the centre is exactly no bend
    EXPECT_NE(bend[643], 0.0f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[1000], 2.0f / 12.0f);
}

// Pressure events on two different channels (0xA0 and 0xA9) each give a trigger of exactly one
// frame. Neither one opens the gate.
TEST_P(MidiToCvRuns, KeyPressureIsATriggerOfOneFrame)
{
    const Rendered r = play({{7, 0xA0, 60, 80}, {700, 0xA9, 60, 80}});
    for (int f = 0; f < 1200; ++f)
        EXPECT_EQ(signal(r, CV::kTrigger)[f], f == 7 || f == 700 ? 1.0f : 0.0f) << f;
    EXPECT_EQ(signal(r, CV::kGate)[20], 0.0f);
}

// A tuning event for key 60 in channel byte 0x80 adds 0.1 to that key's pitch at once. The value
// for key 62 is stored and shows only when 62 is played (2/12 + 0.5). The other channel byte, key
// 200 and the NaN value all leave the pitch at 0.1.
TEST_P(MidiToCvRuns, RetuningTheSoundingKeyMovesItsPitchAtTheEvent)
{
    const Rendered r = play({{0, 0x90, 60, 100},
                             {30, 0xF0, 0x80, 60, 0.1f},
                             {40, 0xF0, 0x80, 62, 0.5f},   // another key: kept for later
                             {50, 0xF0, 0x81, 60, 0.3f},   // channel 2: not a tuning
                             {60, 0xF0, 0x80, 200, 1.0f},  // no such key
                             {70, 0xF0, 0x80, 60, std::numeric_limits<float>::quiet_NaN()},
                             {500, 0x90, 62, 100}});
    EXPECT_EQ(signal(r, CV::kPitch)[29], 0.0f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[30], 0.1f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitchWithoutBend)[30], 0.1f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[499], 0.1f);
    EXPECT_FLOAT_EQ(signal(r, CV::kPitch)[600], 2.0f / 12.0f + 0.5f);
}

// Run lengths of 1, 7, 64 and 1024 frames cover single frames, odd splits, a run shorter than one
// bend glide, and a run longer than the whole rendering.
INSTANTIATE_TEST_SUITE_P(RunLengths, MidiToCvRuns, ::testing::Values(1, 7, 64, 1024),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "RunsOf" + std::to_string(info.param);
                         });

// The outputs of the second run, which has no events, still hold the values set by the note-on:
// key 64 gives 4/12, and velocity 100 gives 36/63.
TEST(MidiToCv, WithoutEventsTheSignalsKeepTheirValues)
{
    Rig rig("pellavin_midi_to_cv");
    rig.send({0, 0x90, 64, 100});
    rig.run(64);
    rig.run(64);
    for (int f = 0; f < 64; ++f) {
        EXPECT_EQ(rig.out(CV::kGate)[f], 1.0f);
        EXPECT_FLOAT_EQ(rig.out(CV::kPitch)[f], 4.0f / 12.0f);
        EXPECT_FLOAT_EQ(rig.out(CV::kVelocity)[f], 36.0f / 63.0f);
        EXPECT_EQ(rig.out(CV::kTrigger)[f], 0.0f);
    }
}

// The outputs are first filled with 7 so that any frame written during the rest can be spotted.
// Gate and pitch still read 7 afterwards, and only the trigger outlet shows the pressure at frame
// 5. The MIDI input is cleared before the next run, so that run's values come only from state kept
// during the rest. Its bend is already at full from frame 0, with no glide.
TEST(MidiToCv, WhileRestingItReadsMidiWithoutWritingAndThenSnapsTheBend)
{
    Rig rig("pellavin_midi_to_cv");
    for (int k = 1; k <= 6; ++k)
        std::fill(rig.out(k).begin(), rig.out(k).end(), 7.0f);
    rig.send({3, 0x90, 72, 127});
    rig.send({4, 0xE0, 127, 127});
    rig.send({5, 0xA0, 72, 1});
    rig.rest(64);
    rig.midiIn(1)->clear();
    EXPECT_EQ(rig.out(CV::kGate)[10], 7.0f);
    EXPECT_EQ(rig.out(CV::kPitch)[10], 7.0f);
    EXPECT_EQ(rig.out(CV::kTrigger)[5], 1.0f);
    EXPECT_EQ(rig.out(CV::kTrigger)[6], 0.0f);
    rig.run(64);
    EXPECT_EQ(rig.out(CV::kGate)[0], 1.0f);
    EXPECT_NEAR(rig.out(CV::kBend)[0], 5.0f / 12.0f, 1e-6f);
    EXPECT_NEAR(rig.out(CV::kPitch)[0], 1.0f + 5.0f / 12.0f, 1e-6f);
}

// Raising the range to 12 makes the held full-down bend glide from -5/12 to -1, arriving at frame
// 44. After that, NaN and infinite parameter values must still leave all six outputs finite.
TEST(MidiToCv, ANewBendRangeGlidesTheBendThere)
{
    Rig rig("pellavin_midi_to_cv");
    rig.send({0, 0xE0, 0, 0});  // full down
    rig.run(64);
    EXPECT_FLOAT_EQ(rig.out(CV::kBend)[63], -5.0f / 12.0f);
    rig.set(CV::kPitchBendRangeId, 12.0f);
    rig.run(64);
    EXPECT_GT(rig.out(CV::kBend)[0], -1.0f);
    EXPECT_FLOAT_EQ(rig.out(CV::kBend)[44], -1.0f);
    rig.set(CV::kPitchBendRangeId, std::numeric_limits<float>::quiet_NaN());
    rig.set(CV::kDetuneId, std::numeric_limits<float>::infinity());
    rig.set(CV::kFineTuneId, std::numeric_limits<float>::infinity());
    rig.run(64);
    for (int k = 1; k <= 6; ++k)
        for (float x : rig.out(k))
            ASSERT_TRUE(std::isfinite(x)) << k;
}

// --- The envelope ---

// Renders `total` frames with the gate from `gate(n)`, velocity `velocity` and the choke from
// `choke(n)`, in runs of 256.
std::vector<float> envelope(Rig& rig, long total, const std::function<float(long)>& gate, float velocity = 0.0f,
                            const std::function<float(long)>& choke = {})
{
    // Inlet 1 is fed from the gate callback and inlet 2 from the constant velocity. Any other
    // inlet is the choke, which reads 0 when no choke callback is given. Only output 1 is
    // returned.
    return rig
        .render(total, 256, {},
                [&](long n, int inlet) {
                    if (inlet == 1)
                        return gate(n);
                    if (inlet == 2)
                        return velocity;
                    return choke ? choke(n) : 0.0f;
                })
        .audio[0];
}

// The test looks for an exact 1.0 because the attack is cut at one. It returns -1 if no frame
// reaches it.
long firstFrameAtOne(const std::vector<float>& out)
{
    for (std::size_t i = 0; i < out.size(); ++i)
        if (out[i] == 1.0f)
            return static_cast<long>(i);
    return -1;
}

// The gate is held high for the whole rendering, so there is a single rising edge, at frame 0.
auto gateOn = [](long) { return 1.0f; };

// The default attack of 0.2 s gives a rate of 1/8820 per frame. Each frame charges toward 1.582,
// so frame 0 reads 1.582 × rate. Since 1.582 × (1 - e^-1) ≈ 1, the output crosses one after about
// 8820 frames, the attack time. The very next frame is already falling.
TEST(DrumEnvelope, TheAttackChargesTowardOnePointFiveEightTwoAndIsCutAtOne)
{
    Rig rig("pellavin_envelope", "", 256);
    const std::vector<float> out = envelope(rig, 10000, gateOn);
    const double rate = 1.0 / (0.2 * 44100.0);
    EXPECT_NEAR(out[0], 1.582 * rate, 1e-7);
    EXPECT_NEAR(out[4409], 1.582 * (1.0 - std::pow(1.0 - rate, 4410.0)), 1e-4);
    EXPECT_NEAR(static_cast<double>(firstFrameAtOne(out)), 8820.0, 3.0);
    EXPECT_LT(out[firstFrameAtOne(out) + 1], 1.0f);
}

// Each case gives a linear share and the levels expected 22050 and 44099 frames after the peak,
// which means the default decay lasts 44100 frames.
struct DecayCase {
    const char* name;
    float linearAmount;
    double afterHalf;  // the output half the decay time after the peak
    double afterWhole; // and the whole decay time after it
};

// This lets gtest print each case by its name.
void PrintTo(const DecayCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrumEnvelopeDecay : public ::testing::TestWithParam<DecayCase> {};

// A pure exponential decay falls to e^-2 at half the decay time and e^-4 at the whole time. A
// linear decay falls to 0.5 and then 0. A mix of 0.5 gives half of each. Past the decay time, any
// linear share brings the output to exactly 0.
TEST_P(DrumEnvelopeDecay, MixesAnExponentialAndALinearFall)
{
    Rig rig("pellavin_envelope", "", 256);
    rig.set(Envelope::kAttackId, 0.01f);
    rig.set(Envelope::kDecayLinearAmountId, GetParam().linearAmount);
    const std::vector<float> out = envelope(rig, 60000, gateOn);
    const long peak = firstFrameAtOne(out);
    ASSERT_GT(peak, 0);
    EXPECT_NEAR(out[static_cast<std::size_t>(peak + 22050)], GetParam().afterHalf, 0.003);
    EXPECT_NEAR(out[static_cast<std::size_t>(peak + 44099)], GetParam().afterWhole, 0.003);
    EXPECT_EQ(out[static_cast<std::size_t>(peak + 50000)], GetParam().linearAmount == 0.0f ? out[peak + 50000] : 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Mixes, DrumEnvelopeDecay,
                         ::testing::Values(DecayCase{"Exponential", 0.0f, std::exp(-2.0), std::exp(-4.0)},
                                           DecayCase{"Linear", 1.0f, 0.5, 0.0},
                                           DecayCase{"Half", 0.5f, 0.5 * std::exp(-2.0) + 0.25, 0.5 * std::exp(-4.0)}),
                         [](const ::testing::TestParamInfo<DecayCase>& info) { return std::string(info.param.name); });

// Each case sets one parameter to a value and drives velocity. The expected peak frame is 8820
// (the default attack) times 2 raised to the velocity-and-modulation amount.
struct TimeCase {
    const char* name;
    int parameter;
    float value;
    float velocity;
    double peakFrame;
};

void PrintTo(const TimeCase& c, std::ostream* os)
{
    *os << c.name;
}

class DrumEnvelopeTimes : public ::testing::TestWithParam<TimeCase> {};

// The tolerance is 0.1 % of the expected frame plus two frames. For example, velocity-mod -2 with
// velocity 0.5 gives 2^-1, so 8820 becomes 4410. An attack of 0.05 s with velocity 1 gives 2205,
// which shows the velocity mod is 0 by default.
TEST_P(DrumEnvelopeTimes, VelocityAndModulationScaleTheAttackOnABaseTwoScale)
{
    Rig rig("pellavin_envelope", "", 256);
    rig.set(GetParam().parameter, GetParam().value);
    const std::vector<float> out = envelope(rig, 30000, gateOn, GetParam().velocity);
    EXPECT_NEAR(static_cast<double>(firstFrameAtOne(out)), GetParam().peakFrame, GetParam().peakFrame * 0.001 + 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrumEnvelopeTimes,
    ::testing::Values(TimeCase{"VelocityOneDoubles", Envelope::kAttackVelocityModId, 1.0f, 1.0f, 17640.0},
                      TimeCase{"VelocityMinusOneHalves", Envelope::kAttackVelocityModId, 1.0f, -1.0f, 4410.0},
                      TimeCase{"NegativeModulationAmountInverts", Envelope::kAttackVelocityModId, -2.0f, 0.5f, 4410.0},
                      TimeCase{"ModulationOfOneOctaveDoubles", Envelope::kAttackId + kAutoModulatorIdOffset, 1.0f, 0.0f,
                               17640.0},
                      TimeCase{"ModulationOfMinusTwoOctavesQuarters", Envelope::kAttackId + kAutoModulatorIdOffset,
                               -2.0f, 0.0f, 2205.0},
                      TimeCase{"AttackTimeItself", Envelope::kAttackId, 0.05f, 1.0f, 2205.0}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// A decay velocity mod of -1 at velocity 1 halves the 1 s decay to 22050 frames. So the linear
// fall is at 0.5 after 11025 frames and has reached 0 by frame 22060 after the peak.
TEST(DrumEnvelope, TheDecayTimeScalesWithVelocityToo)
{
    Rig rig("pellavin_envelope", "", 256);
    rig.set(Envelope::kAttackId, 0.01f);
    rig.set(Envelope::kDecayLinearAmountId, 1.0f);
    rig.set(Envelope::kDecayVelocityModId, -1.0f);
    const std::vector<float> out = envelope(rig, 40000, gateOn, 1.0f);  // 1 s · 2^-1
    const long peak = firstFrameAtOne(out);
    EXPECT_NEAR(out[static_cast<std::size_t>(peak + 11025)], 0.5, 0.003);
    EXPECT_EQ(out[static_cast<std::size_t>(peak + 22060)], 0.0f);
}

// The gate falls at 1000 and rises again at 2000, which is the second hit. During its delay, the
// first hit keeps decaying and is still above 0.5 at 2439. At 2440 the attack restarts from zero,
// as it also does after the first delay, where the output stays 0 until frame 440.
TEST(DrumEnvelope, TheDelayLetsThePreviousHitRunOnThenStartsTheAttack)
{
    Rig rig("pellavin_envelope", "", 256);
    rig.set(Envelope::kAttackId, 0.01f);
    rig.set(Envelope::kDelayTimeId, 0.01f);
    // Hits at 0 and 2000 (the gate falls in between).
    const std::vector<float> out = envelope(rig, 4000, [](long n) { return n < 1000 || n >= 2000 ? 1.0f : 0.0f; });
    EXPECT_EQ(out[439], 0.0f);
    EXPECT_GT(out[440], 0.0f);
    EXPECT_LT(out[2439], out[2438]);  // the first hit still decays
    EXPECT_GT(out[2439], 0.5f);
    EXPECT_LT(out[2440], 0.01f);      // reset amount 1: the attack starts from 0
}

// With the gate falling at frame 100, the peak still comes near 8820, the same as with a held
// gate.
TEST(DrumEnvelope, TheFallOfTheGateDoesNothing)
{
    Rig rig("pellavin_envelope", "", 256);
    const std::vector<float> out = envelope(rig, 10000, [](long n) { return n < 100 ? 1.0f : 0.0f; });
    EXPECT_NEAR(static_cast<double>(firstFrameAtOne(out)), 8820.0, 3.0);
}

// Choke is high for frames 1000 to 1002. By frame 1000 the level is under a tenth of its value
// before, and by 1010 it is at most single-precision epsilon. From then on it is exactly 0, even
// though the gate stays high and no new rising edge comes.
TEST(DrumEnvelope, AChokeFadesItOutWithinAFewFramesAndItStaysSilent)
{
    Rig rig("pellavin_envelope", "", 256);
    rig.set(Envelope::kAttackId, 0.01f);
    const std::vector<float> out = envelope(rig, 5000, gateOn, 0.0f, [](long n) { return n >= 1000 && n < 1003 ? 1.0f : 0.0f; });
    EXPECT_GT(out[999], 0.5f);
    EXPECT_LT(out[1000], out[999] * 0.1f);
    EXPECT_LE(out[1010], 1.1920929e-7f);
    for (std::size_t i = 1010; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
}

// A new hit starts its attack from (1 - amount) × the level before it, with rate 1/441 for the
// 0.01 s attack. At amount 0.5, for example, the level halves before the first charging step. At
// amount 0 the envelope rises straight from where it was.
TEST(DrumEnvelope, TheResetAmountChoosesWhereASecondHitStarts)
{
    for (float amount : {0.0f, 0.5f, 1.0f}) {
        Rig rig("pellavin_envelope", "", 256);
        rig.set(Envelope::kAttackId, 0.01f);
        rig.set(Envelope::kResetAmountId, amount);
        const std::vector<float> out = envelope(rig, 4000, [](long n) { return n < 1000 || n >= 3000 ? 1.0f : 0.0f; });
        const float before = out[2999];
        const double rate = 1.0 / (0.01 * 44100.0);
        const double start = (1.0 - amount) * before;
        EXPECT_NEAR(out[3000], start + (1.582 - start) * rate, 1e-5) << amount;
        if (amount == 0.0f) {
            EXPECT_GT(out[3000], before);  // no drop
        }
    }
}

// Attack and decay of 0.01 s end the first hit long before the last run, which reads 0 at frame
// 100. A rest with the gate high makes the gate that follows count as a rising edge, so a new hit
// is above 0.5 within 300 frames.
TEST(DrumEnvelope, RestingWithTheGateOnMakesTheNextGateOnAHit)
{
    Rig rig("pellavin_envelope", "", 256);
    rig.set(Envelope::kAttackId, 0.01f);
    rig.set(Envelope::kDecayId, 0.01f);
    envelope(rig, 3000, gateOn);
    EXPECT_EQ(rig.out(1)[100], 0.0f);  // over
    rig.rest(256);
    const std::vector<float> out = envelope(rig, 300, gateOn);
    EXPECT_GT(out[299], 0.5f);
}

} // namespace

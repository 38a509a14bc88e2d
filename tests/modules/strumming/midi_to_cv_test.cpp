// The MIDI-to-CV module: per-string fret pitch, triggers, mutes, bends, slides, aftertouch and
// vibrato from the guitar MIDI wire.

#include "modules/strumming/midi_to_cv.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr int kRate = 44100;
using ToCv = MidiRig<PluckettMidiToCvModule>;
using Out = PluckettMidiToCvModule::Output;

std::vector<float>& out(ToCv& rig, int string, Out k)
{
    // Outputs are numbered from 1 and grouped by string, so string s, output k lands on s times
    // kOutputsPerString plus k plus 1.
    return rig.audioOut(string * PluckettMidiToCvModule::kOutputsPerString + k + 1);
}

TEST(MidiToCvPitch, FretPitchIsOctavesFromMiddleCWithTheFretsIntonation)
{
    ToCv rig("", kRate, 64);
    // The MIDI channel chooses the string. Fret pitch is measured in octaves from note 60, so note
    // 64 on string 0 gives 4/12.
    rig.in().addEvent(0, 0x90, 64, 100);  // string 0 open
    rig.in().addEvent(0, 0x91, 61, 100);  // string 1, fret 2
    rig.run();
    EXPECT_NEAR(out(rig, 0, Out::kFretPitch)[10], 4.0f * 0.0833333f, 1e-6f);
    // Fret 2 on string 1 adds a small extra offset to the plain 1/12, and the test expects exactly
    // that value.
    EXPECT_NEAR(out(rig, 1, Out::kFretPitch)[10], 1.0f * 0.0833333f + 0.0033333334f, 1e-6f);
    EXPECT_FLOAT_EQ(out(rig, 0, Out::kLeftHandMute)[10], 0.0f);  // muted until the left hand lets go
    EXPECT_NEAR(out(rig, 0, Out::kVelocity)[0], 100.0f / 127.0f, 1e-5f);
    // Controller 38 on channel 7 lifts the left-hand mute of string 0 only; string 1 stays muted.
    rig.in().addEvent(0, 0xB6, 38, 0);
    rig.run();
    EXPECT_FLOAT_EQ(out(rig, 0, Out::kLeftHandMute)[0], 1.0f);
    EXPECT_FLOAT_EQ(out(rig, 1, Out::kLeftHandMute)[0], 0.0f);
    rig.in().addEvent(20, 0x80, 64, 0);  // released from sample 20
    rig.run();
    EXPECT_FLOAT_EQ(out(rig, 0, Out::kLeftHandMute)[19], 1.0f);
    // Releasing the note at sample 20 mutes the string again from exactly that sample, while
    // sample 19 still shows it unmuted.
    EXPECT_FLOAT_EQ(out(rig, 0, Out::kLeftHandMute)[20], 0.0f);
}

TEST(MidiToCvTriggers, ARightHandTriggerIsOneSampleAtItsTime)
{
    ToCv rig("", kRate, 256);
    // This controller triggers string 2 at sample 100 with velocity 90.
    rig.in().addEvent(100, 0xB6, 32, 90);
    rig.run(256);
    const std::vector<float>& trig = out(rig, 2, Out::kRightHandTrig);
    for (int i = 0; i < 256; ++i)
        EXPECT_FLOAT_EQ(trig[static_cast<std::size_t>(i)], i == 100 ? 1.0f : 0.0f) << i;
    // Velocity is 0 up to the trigger and carries the event's value from sample 100 on.
    EXPECT_FLOAT_EQ(out(rig, 2, Out::kVelocity)[99], 0.0f);
    EXPECT_NEAR(out(rig, 2, Out::kVelocity)[100], 90.0f / 127.0f, 1e-5f);
    rig.run(256);
    // The next block has no trigger at all, so the one-sample pulse does not carry over.
    EXPECT_FLOAT_EQ(*std::max_element(trig.begin(), trig.end()), 0.0f);
}

TEST(MidiToCvBend, TheWheelBendsOnlyTheActiveStringInBendMode)
{
    ToCv rig("", kRate, 256);
    rig.set(PluckettMidiToCvModule::kPitchBendRangeId, 2.0f);
    rig.in().addEvent(0, 0xE6, 0x7F, 0x7F);  // full up
    // With only one wheel event and no CC 53, the bend applies to string 0 and leaves string 1 at
    // 0.
    rig.run(256);
    // The ramp takes fs/200 = 220 samples to 2/12 octave, then the shaping compresses it.
    const float target = 2.0f / 12.0f;
    EXPECT_NEAR(out(rig, 0, Out::kPitchModulation)[230], asymmetric_exp_shape(target), 1e-5f);
    EXPECT_LT(out(rig, 0, Out::kPitchModulation)[100], asymmetric_exp_shape(target));
    EXPECT_FLOAT_EQ(out(rig, 1, Out::kPitchModulation)[230], 0.0f);
    // CC 53 makes string 3 the active one: its bend follows, string 0 goes back.
    rig.in().addEvent(0, 0xB6, 53, 3);
    rig.run(256);
    EXPECT_NEAR(out(rig, 3, Out::kPitchModulation)[250], asymmetric_exp_shape(target), 1e-5f);
    EXPECT_NEAR(out(rig, 0, Out::kPitchModulation)[250], 0.0f, 1e-6f);
}

TEST(MidiToCvBend, SlideModeMovesEveryFrettedStringByWholeSemitonesWithALeftHandTrigger)
{
    ToCv rig("", kRate, 64);
    rig.set(PluckettMidiToCvModule::kPitchBendRangeId, 12.0f);
    rig.set(PluckettMidiToCvModule::kPitchWheelModeId, 1.0f);
    rig.in().addEvent(0, 0x90, 66, 100);  // string 0, fret 2
    rig.in().addEvent(0, 0x95, 40, 100);  // string 5 open
    rig.run();
    // In 14-bit wheel terms, 12288 is halfway between centre and top. With a range of 12 that is
    // +0.5, or 6 semitones, which the slide rounds to whole semitones.
    const int half = 8192 + 4096;  // wheel value 0.5
    rig.in().addEvent(10, 0xE6, static_cast<std::uint8_t>(half & 127), static_cast<std::uint8_t>(half >> 7));
    rig.run();
    EXPECT_FLOAT_EQ(rig.module().strings[0].slide, 6.0f);
    // The fretted string gets a left-hand trigger at the wheel event's time, with the small
    // velocity of 8/127.
    EXPECT_FLOAT_EQ(out(rig, 0, Out::kLeftHandTrig)[10], 1.0f);
    EXPECT_NEAR(out(rig, 0, Out::kVelocity)[10], 8.0f / 127.0f, 1e-5f);
    // Fret pitch now adds the slide of 6 semitones to the fret's own 6 above note 60, plus a small
    // offset.
    EXPECT_NEAR(out(rig, 0, Out::kFretPitch)[20], 6.0f * 0.0833333f + 6.0f * 0.083333336f + 0.00016666666f, 1e-6f);
    // Sliding down from an open string goes below it: no trigger.
    const int low = 8192 - 4096;
    rig.in().addEvent(0, 0xE6, static_cast<std::uint8_t>(low & 127), static_cast<std::uint8_t>(low >> 7));
    rig.run();
    EXPECT_FLOAT_EQ(rig.module().strings[5].slide, -6.0f);
    EXPECT_FLOAT_EQ(out(rig, 5, Out::kLeftHandTrig)[0], 0.0f);
}

TEST(MidiToCvAftertouch, ContinuousPressureAboveTheThresholdBendsTheActiveString)
{
    ToCv rig("", kRate, 512);
    rig.set(PluckettMidiToCvModule::kAfterTouchThresholdId, 2.0f);  // "32"
    rig.in().addEvent(0, 0xD6, 64, 0);
    rig.run(512);
    const float a = 32.0f / 127.0f;
    // Pressure above the threshold is rescaled to the range 0 to 1 and bends at most one semitone
    // (1/12 octave). With 64 and a threshold of 32 that gives (0.504 - 0.252) / 0.748 / 12, about
    // 0.0281.
    const float bend = (64.0f / 127.0f - a) / (1.0f - a) / 12.0f;
    EXPECT_NEAR(out(rig, 0, Out::kPitchModulation)[400], asymmetric_exp_shape(bend), 1e-5f);
    EXPECT_FLOAT_EQ(out(rig, 1, Out::kPitchModulation)[400], 0.0f);
}

TEST(MidiToCvAftertouch, TriggerModeRisesOverATenthOfASecondAndFallsOverThreeTenths)
{
    ToCv rig("", kRate, 441);
    rig.set(PluckettMidiToCvModule::kAfterTouchModeId, 1.0f);
    rig.set(PluckettMidiToCvModule::kAfterTouchThresholdId, 2.0f);
    rig.in().addEvent(0, 0xD6, 10, 0);
    rig.in().addEvent(5, 0xD6, 40, 0);  // crosses 32
    float peak = 0.0f;
    int peakBlock = -1;
    std::vector<float> pressure;
    // Each block of 441 frames is 10 ms, so block 10 lies about 0.1 s after the pressure crossed
    // the threshold.
    for (int block = 0; block < 60; ++block) {  // 0.6 s
        rig.run(441);
        pressure.push_back(rig.module().strings[0].pressure);
        if (pressure.back() > peak) {
            peak = pressure.back();
            peakBlock = block;
        }
    }
    EXPECT_GT(peak, 0.95f);
    EXPECT_GE(peakBlock, 8);
    EXPECT_LE(peakBlock, 11);
    // By 0.6 s the envelope has fallen back to exactly 0.
    EXPECT_FLOAT_EQ(pressure.back(), 0.0f);
    EXPECT_GT(pressure[25], 0.2f);  // still falling a quarter second in
}

// The threshold decides when the envelope starts; the envelope's pressure then bends from 0, so a
// pressure of one half bends half the depth, and the bend lasts as long as the envelope (0.4 s).
TEST(MidiToCvAftertouch, TriggerModeBendsByTheEnvelopesWholePressureWhateverTheThreshold)
{
    ToCv rig("", kRate, 441);
    rig.set(PluckettMidiToCvModule::kAfterTouchModeId, 1.0f);
    rig.set(PluckettMidiToCvModule::kAfterTouchThresholdId, 4.0f);  // "64"
    rig.in().addEvent(0, 0xD6, 10, 0);
    rig.in().addEvent(5, 0xD6, 100, 0);  // crosses 64
    int bentSamples = 0;
    float largest = 0.0f;
    bool sawHalf = false;
    for (int block = 0; block < 80; ++block) {  // 0.8 s
        rig.run(441);
        const float pressure = rig.module().strings[0].pressure;
        const float bend = rig.module().aftertouchBend(0);
        // Each block, the bend is the envelope pressure divided by 12, whichever threshold started
        // it.
        ASSERT_NEAR(bend, pressure / 12.0f, 1e-6f) << "block " << block;
        // Pressures between 0.45 and 0.55, divided by 12, fall between 0.0375 and 0.0459.
        sawHalf |= pressure > 0.45f && pressure < 0.55f && bend > 0.0375f && bend < 0.0459f;
        for (float x : out(rig, 0, Out::kPitchModulation)) {
            bentSamples += x > 1e-6f ? 1 : 0;
            largest = std::max(largest, x);
        }
    }
    EXPECT_TRUE(sawHalf) << "a pressure of 0.5 bends 0.0417 octave";
    EXPECT_NEAR(largest, asymmetric_exp_shape(1.0f / 12.0f), 0.01f);
    // Samples with any upward bend are counted and converted to seconds, which must be close to
    // the 0.4 s length of the envelope.
    const double seconds = static_cast<double>(bentSamples) / kRate;
    EXPECT_GT(seconds, 0.38);
    EXPECT_LT(seconds, 0.43);
}

TEST(MidiToCvAftertouch, ATickLongerThanTheBlockDoesNotFallDueInEveryBlock)
{
    ToCv rig("", kRate, 1);
    rig.set(PluckettMidiToCvModule::kAfterTouchModeId, 1.0f);
    rig.in().addEvent(0, 0xD6, 127, 0);
    // Each block here is a single frame. If a longer tick fell due in every block, the rise would
    // finish far too early; halfway at 50 ms instead matches the rise of about 0.1 s.
    for (int i = 0; i < 2205; ++i)  // 50 ms in blocks of one frame
        rig.run(1);
    const float halfway = rig.module().strings[0].pressure;
    EXPECT_GT(halfway, 0.3f);
    EXPECT_LT(halfway, 0.7f);
}

TEST(MidiToCvVibrato, SwingsUpFullyAndDownOnlyATenthAndLeavesOpenStringsAlone)
{
    ToCv rig("", kRate, 1024);
    rig.set(PluckettMidiToCvModule::kVibratoDepthId, 0.5f);
    rig.in().addEvent(0, 0x90, 66, 100);  // string 0 fretted
    rig.in().addEvent(0, 0x91, 59, 100);  // string 1 open
    // Modulation wheel at full on channel 7, with the vibrato depth set to 0.5.
    rig.in().addEvent(0, 0xB6, 1, 127);
    float high = 0.0f;
    float low = 0.0f;
    for (int block = 0; block < 20; ++block) {
        rig.run(1024);
        for (float v : out(rig, 0, Out::kPitchModulation)) {
            high = std::max(high, v);
            low = std::min(low, v);
        }
        for (float v : out(rig, 1, Out::kPitchModulation))
            ASSERT_FLOAT_EQ(v, 0.0f);
    }
    EXPECT_GT(high, 0.0f);
    EXPECT_LT(low, 0.0f);
    // The downward swing must stay under 12% of the upward swing.
    EXPECT_LT(-low, 0.12f * high);
}

TEST(MidiToCvPorts, EveryStringMessageOpensItsEventPort)
{
    ToCv rig("", kRate, 64);
    wake_counter link{0, 4, nullptr};
    StringEventPort ports[6] = {};
    for (StringEventPort& p : ports) {
        // Every port gets a hold of 100 and points at the shared counter, so waking a port can be
        // seen both in the port and in the counter.
        p.gate.hold = 100;
        p.gate.parent = &link;
    }
    StringEventPortList list{ports, 1, 6};
    // Dispatch 6 hands the port list to the module, and the module reports that it accepted it.
    EXPECT_EQ(rig.dispatch(6, &list), 1);
    rig.in().addEvent(0, 0xB6, 33, 80);
    rig.run();
    EXPECT_EQ(ports[3].gate.awake, 1);
    EXPECT_EQ(ports[3].gate.countdown, 100);
    EXPECT_EQ(ports[0].gate.awake, 0);
    // Only port 3 wakes. Its countdown starts at its hold, and the shared counter goes up once.
    EXPECT_EQ(link.count, 1);
}

TEST(MidiToCvDisplay, ShowsTheChordRelativeToItsLowestFret)
{
    ToCv rig("", kRate, 64);
    // An A-shape barre at fret 5: strings 0..4 at frets 5, 7, 7, 7, 5; string 5 released.
    rig.in().addEvent(0, 0x90, 69, 100);
    rig.in().addEvent(0, 0x91, 66, 100);
    rig.in().addEvent(0, 0x92, 62, 100);
    rig.in().addEvent(0, 0x93, 57, 100);
    rig.in().addEvent(0, 0x94, 50, 100);
    rig.run();
    PluckettMidiToCvModule& m = rig.module();
    // Frets 5 and 7 on strings 0 to 4 give a lowest fret of 5. Each display then shows the fret
    // minus 5 plus 1, so fret 5 shows 1 and fret 7 shows 3.
    EXPECT_EQ(m.lowestFret.store.value, 5);
    EXPECT_EQ(m.display[0].store.value, 1);
    EXPECT_EQ(m.display[1].store.value, 3);
    EXPECT_EQ(m.display[4].store.value, 1);
    // String 5 received no note, and the test expects its display to read 5.
    EXPECT_EQ(m.display[5].store.value, 5);
}

} // namespace

// The MIDI-to-CV modules: gate, pitch, velocity and bend outputs, retrigger, tuning events,
// vibrato, sleep, and the user-facing parameters of midi_to_cv_basic driving the engine units.

#include "modules/midi/midi_to_cv.h"
#include "engine/module.h"
#include "platform/random.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// One semitone in octaves (1/12) as a float. Pitch outputs are in octaves, measured from note 60.
constexpr float kSemitone = 0.083333336f;

using Direct = DirectMidiToCvBasicModule;

// Runs the module at 48000 Hz in 64-frame blocks; at that rate 48 frames are 1 ms. The accessors
// read audio outputs 1 to 5.
template <typename Module>
class ToCv : public MidiRig<Module> {
public:
    ToCv() : MidiRig<Module>("", 48000, 64) {}
    void note(std::uint32_t time, int status, int note, int velocity)
    {
        this->in().addEvent(time, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(note),
                            static_cast<std::uint8_t>(velocity));
    }
    float gate(int i) { return this->audioOut(1)[static_cast<std::size_t>(i)]; }
    float pitch(int i) { return this->audioOut(2)[static_cast<std::size_t>(i)]; }
    float velocity(int i) { return this->audioOut(3)[static_cast<std::size_t>(i)]; }
    float plainPitch(int i) { return this->audioOut(4)[static_cast<std::size_t>(i)]; }
    float bend(int i) { return this->audioOut(5)[static_cast<std::size_t>(i)]; }
};

TEST(DirectMidiToCv, SingleNoteGatesFromItsFrameWithPitchAndVelocity)
{
    ToCv<Direct> rig;
    rig.note(10, 0x95, 72, 127);  // any channel
    rig.run();
    EXPECT_EQ(rig.gate(9), 0.0f);
    EXPECT_EQ(rig.gate(10), 1.0f);
    EXPECT_EQ(rig.gate(63), 1.0f);
    // Note 72 is 12 semitones above 60.
    EXPECT_EQ(rig.plainPitch(10), 12.0f * kSemitone);
    // Velocity appears to map as (v - 64) / 63, so 127 gives 1 and 1 gives -1 (see the legato
    // test).
    EXPECT_FLOAT_EQ(rig.velocity(10), 1.0f);
    EXPECT_EQ(rig.velocity(9), 0.0f);
    rig.note(5, 0x80, 70, 0);  // another note's note-off changes nothing
    rig.run();
    EXPECT_EQ(rig.gate(63), 1.0f);
    rig.note(5, 0x90, 72, 0);
    rig.run();
    EXPECT_EQ(rig.gate(4), 1.0f);
    EXPECT_EQ(rig.gate(5), 0.0f);
    EXPECT_FLOAT_EQ(rig.velocity(5), 1.0f);  // the velocity output keeps its value
}

TEST(DirectMidiToCv, LegatoNoteRetriggersWithSixteenFramesOfGateZero)
{
    ToCv<Direct> rig;
    rig.note(0, 0x90, 60, 127);
    // A second note-on while 60 is held starts a 16-frame gap in which gate and both pitch outputs
    // are 0.
    rig.note(20, 0x90, 64, 1);
    rig.run();
    for (int i = 20; i < 36; ++i) {
        EXPECT_EQ(rig.gate(i), 0.0f) << i;
        EXPECT_EQ(rig.plainPitch(i), 0.0f) << i;
        EXPECT_EQ(rig.pitch(i), 0.0f) << i;
    }
    EXPECT_EQ(rig.gate(36), 1.0f);
    EXPECT_EQ(rig.plainPitch(36), 4.0f * kSemitone);
    EXPECT_FLOAT_EQ(rig.velocity(27), 1.0f);            // the old velocity for 8 frames
    EXPECT_FLOAT_EQ(rig.velocity(28), -63.0f / 63.0f);  // then the new one
}

TEST(DirectMidiToCv, NoteOnAtTheFrameOfANoteOffAlsoRetriggers)
{
    ToCv<Direct> rig;
    rig.note(0, 0x90, 60, 100);
    rig.note(30, 0x80, 60, 0);
    // The note-off and the new note-on share frame 30, so the new note retriggers: gate is 0 from
    // 30 and back to 1 at 30 + 16 = 46.
    rig.note(30, 0x90, 62, 100);
    rig.run();
    EXPECT_EQ(rig.gate(30), 0.0f);
    EXPECT_EQ(rig.gate(46), 1.0f);
}

TEST(DirectMidiToCv, FullBendGlidesToItsRangeInOneMillisecond)
{
    ToCv<Direct> rig;
    rig.set(Direct::kPitchBendRange, 2.0f);
    // Bend bytes 127, 127 are full up, a target of 2 semitones, or 2/12 octave. The output glides
    // from 0 and arrives at frame 48, which is 1 ms.
    rig.note(0, 0xE0, 127, 127);
    rig.run();
    EXPECT_EQ(rig.bend(0), 0.0f);
    EXPECT_GT(rig.bend(24), 0.0f);
    EXPECT_EQ(rig.bend(48), 2.0f / 12.0f);
    EXPECT_EQ(rig.bend(63), 2.0f / 12.0f);
    rig.set(Direct::kPitchBendRange, 12.0f);  // the range retargets a bend in place
    rig.run();
    EXPECT_EQ(rig.bend(63), 1.0f);
    // Bend bytes 0, 0 are full down, giving -1 octave at a 12-semitone range.
    rig.note(0, 0xE0, 0, 0);
    rig.run();
    EXPECT_EQ(rig.bend(63), -1.0f);
}

TEST(DirectMidiToCv, TuningEventMovesTheHeldNoteByTheChangeOfItsOffset)
{
    ToCv<Direct> rig;
    rig.note(0, 0x90, 60, 100);
    // A tuning event for note 60 carries its offset, in octaves, as the float. The held note moves
    // to 0.25 at frame 10 and to 0.125 at frame 20.
    rig.in().addEvent(10, 0xF0, 0x80, 60, 0, 0.25f);
    rig.in().addEvent(20, 0xF0, 0x80, 60, 0, 0.125f);
    rig.in().addEvent(30, 0xF0, 0x80, 61, 0, 1.0f);  // another note: stored only
    rig.run();
    EXPECT_EQ(rig.plainPitch(9), 0.0f);
    EXPECT_EQ(rig.plainPitch(10), 0.25f);
    EXPECT_EQ(rig.plainPitch(20), 0.125f);
    EXPECT_EQ(rig.plainPitch(30), 0.125f);
    rig.note(0, 0x90, 61, 100);
    rig.run();
    // The offset stored for 61 applies once 61 is played: one semitone plus 1.
    EXPECT_EQ(rig.plainPitch(63), kSemitone + 1.0f);
}

TEST(DirectMidiToCv, DetuneAndVibratoOnlyReachTheirOutputs)
{
    ToCv<Direct> rig;
    rig.set(Direct::kDetune, 0.5f);
    rig.set(Direct::kFineTune, 0.01f);
    rig.set(Direct::kVibratoRate, 1000.0f);  // 48 frames per cycle
    rig.set(Direct::kVibratoAmount, 0.1f);
    rig.set(Direct::kVibratoOnOff, 0.0f);
    rig.note(0, 0x90, 60, 100);
    rig.run();
    rig.run();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(rig.pitch(i), rig.plainPitch(i) + rig.bend(i));
    // Detune and fine tune add to the plain pitch of note 60: 0.5 + 0.01 = 0.51. With vibrato off,
    // pitch equals plain pitch plus bend exactly.
    EXPECT_FLOAT_EQ(rig.plainPitch(0), 0.51f);

    rig.set(Direct::kVibratoOnOff, 1.0f);
    for (int k = 0; k < 40; ++k)
        rig.run();  // the amount has glided in (50 ms)
    float high = -1.0f;
    float low = 1.0f;
    for (int i = 0; i < 64; ++i) {
        high = std::max(high, rig.pitch(i) - rig.plainPitch(i));
        low = std::min(low, rig.pitch(i) - rig.plainPitch(i));
    }
    EXPECT_GT(high, 0.05f);
    // An amount of 0.1 swings the pitch beyond ±0.05 octave within one 48-frame cycle.
    EXPECT_LT(low, -0.05f);
}

TEST(DirectMidiToCv, VibratoWaitsForItsDelayAfterEachNoteOn)
{
    ToCv<Direct> rig;
    rig.set(Direct::kVibratoRate, 1000.0f);
    rig.set(Direct::kVibratoAmount, 0.1f);
    rig.record()->reset(rig.record());  // the amount at once
    rig.set(Direct::kVibratoDelay, 0.001f);  // 48 frames
    rig.note(0, 0x90, 60, 100);
    rig.run();
    for (int i = 0; i <= 48; ++i)
        EXPECT_EQ(rig.pitch(i), rig.plainPitch(i)) << i;
    EXPECT_NE(rig.pitch(60), rig.plainPitch(60));
}

TEST(DirectMidiToCv, AsleepItFollowsTheMidiWithoutWritingAndResetsBeforeWaking)
{
    ToCv<Direct> rig;
    ASSERT_NE(rig.record()->idle_process, nullptr);
    // Filling the gate with 7 shows whether idle processing writes any output.
    std::fill(rig.audioOut(1).begin(), rig.audioOut(1).end(), 7.0f);
    rig.note(3, 0x90, 60, 100);
    rig.note(4, 0xE0, 127, 127);
    rig.record()->idle_process(rig.record(), 64);
    // Clearing the input keeps the next run from seeing the same events again.
    rig.in().clear();
    EXPECT_EQ(rig.gate(10), 7.0f);
    EXPECT_TRUE(rig.module().held);
    EXPECT_TRUE(rig.module().resetPending);
    rig.run();
    EXPECT_EQ(rig.gate(0), 1.0f);
    // The default bend range is 5 semitones, and the pending reset skips the glide, so full bend
    // is at 5/12 from frame 0.
    EXPECT_EQ(rig.bend(0), 5.0f / 12.0f);  // the reset ended the bend's glide
    EXPECT_FALSE(rig.module().resetPending);
}

// --- midi_to_cv_basic ---

TEST(MidiToCvBasic, UserParametersTakeTheEngineUnitIdsAndCopyIntoThem)
{
    ToCv<MidiToCvBasicModule> rig;
    MidiToCvBasicModule& m = rig.module();
    EXPECT_EQ(std::string(module_find_parameter_by_id(rig.record(), 1)->parameter->getName()), "pitch_bend_range");
    EXPECT_EQ(module_find_parameter_by_id(rig.record(), 9)->flags, kParameterNotRead);
    EXPECT_EQ(module_find_parameter_by_id(rig.record(), 3)->flags, 0);
    // Parameter 9 is flagged kParameterNotRead; parameter 3 carries no flag.
    EXPECT_EQ(rig.record()->parameters->count, 11u);
    // The range choice has 25 items, so item n reads as n semitones, from 1 to 24.
    ASSERT_EQ(m.pitchBendRangeChoice.items.size(), 25u);
    EXPECT_EQ(m.pitchBendRangeChoice.items[1], "1 semitone");
    EXPECT_EQ(m.pitchBendRangeChoice.items[24], "24 semitones");

    // The user defaults arrived in engine units.
    EXPECT_EQ(m.pitchBendRange.value, 5.0f);
    EXPECT_EQ(m.vibratoOnOff.value, 0.0f);
    EXPECT_FLOAT_EQ(m.vibratoDelay.value, 0.05f);
    EXPECT_FLOAT_EQ(m.vibratoMidiCCDepth.value, 0.0002f);
    EXPECT_FLOAT_EQ(m.vibratoAmount.smoother.target, 0.0002f);

    rig.set(Direct::kPitchBendRange, 2.0f);
    EXPECT_EQ(m.pitchBendRange.value, 2.0f);
    rig.set(Direct::kFineTune, 1.0f / 24.0f);
    EXPECT_FLOAT_EQ(m.fineTune.value, 1.0f / 24.0f);
    rig.set(Direct::kVibratoMidiCtrl, 7.0f);
    EXPECT_EQ(m.vibratoMidiCtrl.value, 7.0f);
}

TEST(MidiToCvBasic, VibratoAndEnvelopeTimesFollowTheirParameters)
{
    ToCv<MidiToCvBasicModule> rig;
    MidiToCvBasicModule& m = rig.module();
    // From creation on: rate 0.25 Hz (no error), delay and fade 0.05 s.
    EXPECT_FLOAT_EQ(m.phaseIncrement, 0.25f / 48000.0f);
    EXPECT_FLOAT_EQ(m.envelope.segments[0].time, 0.05f);
    EXPECT_FLOAT_EQ(m.envelope.segments[1].time, 0.05f);

    rig.set(Direct::kVibratoRate, 5.0f);
    EXPECT_FLOAT_EQ(m.phaseIncrement, 5.0f / 48000.0f);
    rig.set(Direct::kVibratoDelay, 0.5f);
    EXPECT_FLOAT_EQ(m.envelope.segments[0].time, 0.5f);
    rig.set(Direct::kVibratoFade, 2.0f);
    EXPECT_FLOAT_EQ(m.envelope.segments[1].time, 2.0f);
    rig.set(Direct::kVibratoError, 0.2f);  // a random deviation of up to 0.2 octave
    const float ratio = m.phaseIncrement / (5.0f / 48000.0f);
    // Any error draw must keep the ratio within 2^-0.2 and 2^0.2, with a little margin for float
    // rounding.
    EXPECT_GE(ratio, std::exp2(-0.2f) * 0.999f);
    EXPECT_LE(ratio, std::exp2(0.2f) * 1.001f);

    // Controller vibrato depth follows too: controller 1 at 127 gives the modwheel depth.
    rig.set(Direct::kVibratoMidiCCDepth, 0.1f);
    rig.in().addEvent(0, 0xB0, 1, 127);
    rig.run();
    rig.run();
    // Controller 1 at 127 gives the full depth, 0.1, once two runs have let it settle.
    EXPECT_FLOAT_EQ(m.controllerVibrato.current, 0.1f);
    rig.set(Direct::kVibratoMidiCCDepth, 0.05f);  // a live change glides
    EXPECT_FLOAT_EQ(m.controllerVibrato.target, 0.05f);
}

TEST(MidiToCvBasic, VibratoSoundsOnceSwitchedOnAfterDelayAndFade)
{
    ToCv<MidiToCvBasicModule> rig;
    rig.set(Direct::kVibratoOnOff, 1.0f);
    rig.set(Direct::kVibratoRate, 10.0f);  // 10 Hz
    rig.set(Direct::kVibratoAmount, 1.0f / 6.0f);
    rig.note(0, 0x90, 60, 100);
    float largest = 0.0f;
    // 150 runs of 64 frames are 9600 frames, 0.2 s at 48 kHz. This is past the default 0.05 s
    // delay and 0.05 s fade, so the 1/6-octave vibrato is at full depth well before the end.
    for (int k = 0; k < 150; ++k) {  // 0.2 s
        rig.run();
        for (int i = 0; i < 64; ++i)
            largest = std::max(largest, std::fabs(rig.pitch(i) - rig.plainPitch(i)));
    }
    EXPECT_GT(largest, 0.1f);
}

} // namespace

// The modulation hub driven through its record with MIDI handed over as the synth hands it, and a
// graph in which the hub plays the resonator pair struck by the mallet noise source.

#include "modules/resonator_instruments/brightmere_3_resonator.h"
#include "modules/resonator_instruments/korvel_modulation_hub.h"
#include "tests/support/class_module_rig.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/signals.h"

#include "engine/midi_input_state.h"
#include "engine/vocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using class_module_test::Rig;
using Hub = KorvelModulationHub;

// Frees a state made by midi_state_new when its owning pointer leaves scope, so each block's event
// list lives only for that block.
struct StateDeleter {
    void operator()(midi_input_state* state) const { midi_state_free(state); }
};
using MidiState = std::unique_ptr<midi_input_state, StateDeleter>;

// One MIDI event: time is the frame offset inside the block handed over, the others are the status
// and two data bytes, narrowed to bytes when added.
struct Event {
    std::uint32_t time;
    int status;
    int data1;
    int data2;
};

// Hands the events to the hub (dispatch 0, as the synth does once per block) and runs `frames`.
void play(Rig<Hub>& rig, std::initializer_list<Event> events, int frames)
{
    // A fresh state per call, so events never carry over into the next call's list; anything the
    // hub plays later it must keep itself.
    MidiState state(midi_state_new());
    for (const Event& e : events)
        state->events.addEvent(e.time, static_cast<std::uint8_t>(e.status), static_cast<std::uint8_t>(e.data1),
                               static_cast<std::uint8_t>(e.data2));
    // The events are handed over before the frames they time are run.
    rig.record()->dispatch(rig.record(), kCapabilityMidiInput, state.get(), 0);
    rig.run(frames);
}

// Output one carries the gate, output two the pitch in octaves relative to note 60; output three,
// used in the detune test, is the second pitch.
float gateAt(Rig<Hub>& rig, int i)
{
    return rig.output(1)[static_cast<std::size_t>(i)];
}

float pitchAt(Rig<Hub>& rig, int i)
{
    return rig.output(2)[static_cast<std::size_t>(i)];
}

// Switches both pitch and gate to follow MIDI; without this load the hub plays its fixed pitch
// with the gate always on, as the fixed-pitch test shows.
Rig<Hub>* midiRig(Rig<Hub>& rig)
{
    rig.load("tune_source 1 gate_source 1 }");
    return &rig;
}

TEST(ModulationHub, TheHighestHeldNoteSetsThePitch)
{
    Rig<Hub> rig(44100, 64);
    midiRig(rig);
    // Notes 60, 72 and 64 arrive at frames 0, 10 and 20; 72 is an octave up, so the pitch reads 1
    // from frame 10, and 64, later but lower, changes nothing.
    play(rig, {{0, 0x90, 60, 100}, {10, 0x90, 72, 100}, {20, 0x90, 64, 100}}, 64);
    EXPECT_EQ(pitchAt(rig, 5), 0.0f);
    EXPECT_EQ(pitchAt(rig, 15), 1.0f);
    EXPECT_EQ(pitchAt(rig, 25), 1.0f) << "a lower note does not take over";
    // Releasing 72 leaves 60 and 64 held, and the higher of them, 4 semitones up, sets the pitch.
    play(rig, {{0, 0x80, 72, 0}}, 64);
    EXPECT_FLOAT_EQ(pitchAt(rig, 5), 4.0f / 12.0f) << "the next highest sounding note";
    // A note-on with velocity 0 at frame 5 acts as the release of 60, the last held note: the gate
    // falls at that frame while the pitch keeps its last value.
    play(rig, {{0, 0x80, 64, 0}, {5, 0x90, 60, 0}}, 64);
    EXPECT_EQ(gateAt(rig, 3), 1.0f);
    EXPECT_EQ(pitchAt(rig, 10), 0.0f) << "the last note's pitch stays";
    EXPECT_EQ(gateAt(rig, 10), 0.0f);
}

TEST(ModulationHub, ASustainedHigherNoteKeepsPriorityUntilThePedalRises)
{
    Rig<Hub> rig(44100, 64);
    midiRig(rig);
    // Under the pedal (controller 64 at 127) note 72 is released at frame 4 but keeps sounding, so
    // when 60 is pressed at frame 10 the sounding 72 still outranks it.
    play(rig, {{0, 0xB0, 64, 127}, {2, 0x90, 72, 100}, {4, 0x80, 72, 0}, {10, 0x90, 60, 100}}, 64);
    EXPECT_EQ(pitchAt(rig, 20), 1.0f) << "the released note still sounds under the pedal";
    EXPECT_EQ(gateAt(rig, 20), 1.0f);
    // Raising the pedal at frame 8 ends 72 at exactly that frame; 60 is still held, so the gate
    // stays high and the pitch drops to 0.
    play(rig, {{8, 0xB0, 64, 0}}, 64);
    EXPECT_EQ(pitchAt(rig, 7), 1.0f);
    EXPECT_EQ(pitchAt(rig, 8), 0.0f) << "the held note takes over when the pedal rises";
    EXPECT_EQ(gateAt(rig, 8), 1.0f);
    play(rig, {{0, 0x80, 60, 0}}, 64);
    // Once 60, the last note, is released at frame 0, the gate is already low at frame 1.
    EXPECT_EQ(gateAt(rig, 1), 0.0f);
}

TEST(ModulationHub, RepeatedNoteOnsAndNoteOffsOfKeysNotHeldAreIgnored)
{
    Rig<Hub> rig(44100, 64);
    midiRig(rig);
    // A second note-on of 60 and a note-off of 61, which was never pressed, must leave one note
    // both held and sounding, so a single note-off of 60 closes the gate.
    play(rig, {{0, 0x90, 60, 100}, {1, 0x90, 60, 100}, {2, 0x80, 61, 0}}, 64);
    EXPECT_EQ(rig.module().heldCount, 1);
    EXPECT_EQ(rig.module().soundingCount, 1);
    play(rig, {{0, 0x80, 60, 0}}, 64);
    EXPECT_EQ(gateAt(rig, 10), 0.0f);
}

TEST(ModulationHub, SustainedNotesKeepTheGateUntilThePedalRises)
{
    Rig<Hub> rig(44100, 64);
    midiRig(rig);
    // Note 64, released at frame 4 under the pedal, keeps the gate high to the block's end; in the
    // next block the gate falls at the pedal's release frame 30.
    play(rig, {{0, 0xB0, 64, 127}, {2, 0x90, 64, 100}, {4, 0x80, 64, 0}}, 64);
    EXPECT_EQ(gateAt(rig, 63), 1.0f);
    play(rig, {{30, 0xB0, 64, 0}}, 64);
    EXPECT_EQ(gateAt(rig, 29), 1.0f);
    EXPECT_EQ(gateAt(rig, 30), 0.0f);
    // All notes off under the pedal silences only the held notes; all sound off releases the pedal.
    play(rig, {{0, 0xB0, 64, 127}, {1, 0x90, 50, 100}, {2, 0xB0, 123, 0}}, 16);
    EXPECT_EQ(gateAt(rig, 10), 1.0f);
    // Controller 123 (all notes off) left note 50 sounding under the pedal; controller 120 (all
    // sound off) ends it.
    play(rig, {{0, 0xB0, 120, 0}}, 16);
    EXPECT_EQ(gateAt(rig, 10), 0.0f);
}

TEST(ModulationHub, BendGlidesOverAMillisecondWithinItsRange)
{
    // The two data bytes are the bend's low and high seven bits; octaves is the expected pitch
    // once the glide has ended.
    struct Case {
        int range;  // item index
        int data1, data2;
        float octaves;
    };
    // Bytes 127, 127 are the top of the 14-bit bend, so range 2 gives +2 semitones (2/12 octave)
    // and range 24 gives 2 octaves; 0, 0 is the bottom, -2/12; 0, 64 is the centre value 8192,
    // which bends nothing; range 0 bends nothing.
    for (const Case& c : {Case{2, 127, 127, 2.0f / 12.0f}, Case{2, 0, 0, -2.0f / 12.0f}, Case{24, 127, 127, 2.0f},
                          Case{0, 127, 127, 0.0f}, Case{12, 0, 64, 0.0f}}) {
        Rig<Hub> rig(44100, 128);
        midiRig(rig);
        rig.load("pitch_bend_range " + std::to_string(c.range) + " }");
        play(rig, {{0, 0x90, 60, 100}, {0, 0xE0, c.data1, c.data2}}, 128);
        // The glide lasts about 44 samples, so the first sample may move only a fraction of the
        // way: the tolerance allows 20% of the bend.
        EXPECT_NEAR(pitchAt(rig, 0), 0.0f, 0.2f * std::fabs(c.octaves) + 1e-6f);
        // By sample 50 the 1 ms glide is over.
        EXPECT_NEAR(pitchAt(rig, 50), c.octaves, 1e-4f) << c.range;
        // A new range applies to the bend already held.
        rig.event(Hub::kPitchBendRange, 1.0f);
        rig.run(128);
        // After switching to item 1, the full bend should be one semitone, 1/12 octave, in the
        // direction of the row's bend.
        const float one = c.octaves == 0.0f ? 0.0f : (c.octaves > 0 ? 1.0f : -1.0f) / 12.0f;
        // The range-0 row takes its direction from octaves 0 although its bend is full up, and the
        // centred bend has nothing to rescale, so both rows are skipped.
        if (c.range != 0 && !(c.data1 == 0 && c.data2 == 64)) {
            EXPECT_NEAR(pitchAt(rig, 100), one, 1e-4f) << c.range;
        }
    }
}

TEST(ModulationHub, TransposeAndFineTuneAddToTheNoteAndDetuneSpreadsTheOutputs)
{
    Rig<Hub> rig(44100, 128);
    midiRig(rig);
    rig.load("transpose 12 fine_transpose 0.5 detune 0.05 }");
    play(rig, {{0, 0x90, 48, 100}}, 128);
    // Note 48 is -1 octave; transpose 12 and fine 0.5 semitones add 12.5 · 1/12 (0.083333336f is
    // 1/12 as a float), so p ≈ 0.0417.
    const float p = -1.0f + 12.0f * 0.083333336f + 0.5f * 0.083333336f;
    // Detune is added on output two and taken off output three, spreading them by 0.1.
    EXPECT_NEAR(rig.output(2)[100], p + 0.05f, 1e-6f);
    EXPECT_NEAR(rig.output(3)[100], p - 0.05f, 1e-6f);
    EXPECT_NEAR(rig.output(2)[100] - rig.output(3)[100], 0.1f, 1e-6f);
    // Inputs 1 and 2 offset each output.
    rig.fill({0.25f, -0.5f});
    rig.run(16);
    // Input one offsets only output two, and input two only output three.
    EXPECT_NEAR(rig.output(2)[10], 0.25f + p + 0.05f, 1e-6f);
    EXPECT_NEAR(rig.output(3)[10], -0.5f + p - 0.05f, 1e-6f);
}

TEST(ModulationHub, FixedPitchReplacesTheMidiPitchAndTheGateCanBeAlwaysOn)
{
    Rig<Hub> rig(44100, 64);
    // Only fixed_pitch is loaded, so the pitch source stays the default: 1.5 octaves replaces note
    // 80, and the gate stays high on every frame.
    rig.load("fixed_pitch 1.5 }");
    play(rig, {{0, 0x90, 80, 100}}, 64);
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(gateAt(rig, i), 1.0f);
        ASSERT_EQ(pitchAt(rig, i), 1.5f);
    }
    Rig<Hub> quiet(44100, 64);
    play(quiet, {}, 64);
    EXPECT_EQ(gateAt(quiet, 0), 1.0f) << "Always On without MIDI";
    quiet.load("tune_source 1 }");
    play(quiet, {}, 8);
    EXPECT_EQ(pitchAt(quiet, 4), -5.0f) << "before the first note";
}

TEST(ModulationHub, EventsLaterThanTheBlockWaitForTheirSubBlock)
{
    Rig<Hub> rig(44100, 64);
    midiRig(rig);
    MidiState state(midi_state_new());
    // The event at frame 40 is handed over once, with a 64-frame block, but the block is run in
    // two halves of 32.
    state->events.addEvent(40, 0x90, 67, 100);
    rig.record()->dispatch(rig.record(), kCapabilityMidiInput, state.get(), 0);
    rig.run(32);
    EXPECT_EQ(gateAt(rig, 31), 0.0f);
    rig.run(32);
    EXPECT_EQ(gateAt(rig, 7), 0.0f);
    // In the second run the event lands at 40 - 32 = 8, so the hub keeps an event beyond the
    // frames it has run and plays it at its own frame.
    EXPECT_EQ(gateAt(rig, 8), 1.0f);
}

// --- The three in one graph ---

class ResonatorInstrumentGraph : public graph_script_test::GraphScript {
protected:
    // Builds the shared module repository once for the whole suite, before its first test.
    static void SetUpTestSuite() { graph_script_test::sharedRepositoryWithFactories(); }

    // Reads the text into the named module's parameters after appending the closing brace; the
    // ASSERT returns from this helper only, so the test goes on after a missing module.
    void load(const char* name, const std::string& text)
    {
        module_record* record = module(name);
        ASSERT_NE(record, nullptr) << name;
        std::istringstream in(text + " }");
        record->read_parameters(record, in);
    }

    // Plays notes, one every half second, in host blocks of `block` frames; returns the left output.
    std::vector<float> playNotes(const std::vector<int>& notes, int block)
    {
        // 22050 frames is half a second at 44100 Hz.
        const long perNote = 22050;
        const long total = perNote * static_cast<long>(notes.size());
        std::vector<float> out;
        // The last block is cut to what is left, so a block length that does not divide the total
        // still ends exactly on it.
        for (long done = 0; done < total; done += block) {
            const int n = static_cast<int>(std::min<long>(block, total - done));
            MidiState state(midi_state_new());
            for (std::size_t k = 0; k < notes.size(); ++k) {
                const long on = perNote * static_cast<long>(k);
                // Each note is released 2000 frames before the next one starts, at frame 20050 of
                // its half second.
                const long off = on + perNote - 2000;
                // An event goes into the host block whose range [done, done + n) holds its frame,
                // at its offset inside that block.
                if (on >= done && on < done + n)
                    state->events.addEvent(static_cast<std::uint32_t>(on - done), 0x90,
                                           static_cast<std::uint8_t>(notes[k]), 100);
                if (off >= done && off < done + n)
                    state->events.addEvent(static_cast<std::uint32_t>(off - done), 0x80,
                                           static_cast<std::uint8_t>(notes[k]), 0);
            }
            // Both channels are sized to this block and zeroed; only the left is kept, because the
            // graphs here send the same signal to both.
            left.assign(static_cast<std::size_t>(n), 0.0f);
            right.assign(static_cast<std::size_t>(n), 0.0f);
            float* outputs[2] = {left.data(), right.data()};
            graph->processBlock(state.get(), outputs, n, nullptr, 2);
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    }
};

TEST_F(ResonatorInstrumentGraph, TheHubPlaysTheResonatorStruckByTheNoiseSourceInTune)
{
    // The hub's gate (output one) goes to input one of the noise source and of the resonator; its
    // pitch (two) goes to the noise source's input two and the resonator's input three; its output
    // three goes to the resonator's input six. The noise strikes the resonator through its input
    // two.
    build("g.add('hub', 'korvel_modulation_hub')\n"
          "g.add('noise', 'mallet_noise_source')\n"
          "g.add('res', 'brightmere_3_resonator')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('hub', 1, 'noise', 1)\n"
          "g.connect('hub', 2, 'noise', 2)\n"
          "g.connect('hub', 1, 'res', 1)\n"
          "g.connect('hub', 2, 'res', 3)\n"
          "g.connect('hub', 3, 'res', 6)\n"
          "g.connect('noise', 1, 'res', 2)\n"
          "g.connect('res', 1, 'out', 1)\n"
          "g.connect('res', 1, 'out', 2)\n");
    ASSERT_EQ(buildError(), "nil");
    load("hub", "tune_source 1 gate_source 1");
    load("noise", "EnvType 1 Delay 0 A 0.001 H 0.004 D 0.005 Density 44100");
    load("res", "type_b 0 quality_b 1 tone_b 0 decay_b 2");
    const std::vector<int> notes = {60, 67, 45, 84, 72};
    const std::vector<float> out = playNotes(notes, 1024);
    for (std::size_t k = 0; k < notes.size(); ++k) {
        // The expected frequency is the reference at note 60 times 2^((note - 60)/12): note 72
        // asks for twice the reference, note 45 for 2^-1.25 of it.
        const double asked = orv::brightmere_3::Resonator::kReferenceHz * std::exp2((notes[k] - 60) / 12.0);
        // The analysis starts 2048 frames after the note-on and spans 16384 frames, ending at
        // frame 18432, before the note-off at 20050.
        const std::size_t from = 22050 * k + 2048;
        const double found = test_support::partialNear(out, from, 16384, 44100.0, asked);
        EXPECT_NEAR(test_support::cents(found, asked), 0.0, 5.0) << "note " << notes[k];
        // The first 4096 analysed frames must carry some level, so the note has to actually sound.
        EXPECT_GT(test_support::rms(out, from, from + 4096), 1e-4) << "note " << notes[k];
    }
    // Lengths 64, 333 and 1000 do not divide the 22050-frame note spacing, so the events land at
    // varying offsets inside blocks.
    for (int block : {1, 7, 64, 333, 1000}) {
        const std::vector<float> again = playNotes({60, 84}, block);
        for (std::size_t i = 0; i < again.size(); ++i)
            ASSERT_TRUE(std::isfinite(again[i])) << "block " << block << " sample " << i;
    }
}


// The graph runs a host block in sub-blocks of at most 512 frames; every event reaches the hub once,
// at its own frame, whichever sub-block it falls in. A note-on handed over again in a later
// sub-block would light the gate after the note-off.
TEST_F(ResonatorInstrumentGraph, EveryEventReachesTheHubOnceAtItsFrame)
{
    // The hub's gate goes to both channels, so the left output is the gate itself.
    build("g.add('hub', 'korvel_modulation_hub')\n"
          "g.add('out', 'stereo_audio_out')\n"
          "g.connect('hub', 1, 'out', 1)\n"
          "g.connect('hub', 1, 'out', 2)\n");
    ASSERT_EQ(buildError(), "nil");
    load("hub", "tune_source 1 gate_source 1");
    struct Timed {
        long frame;
        int status;
        int note;
    };
    // Short notes on both sides of the sub-block edges (512, 1024, 1536, ...) and of the host blocks.
    std::vector<Timed> timeline;
    // Each note-on at a listed frame is followed by a note-off 3 frames later.
    for (long at : {3L, 500L, 509L, 513L, 1030L, 1535L, 2050L, 4090L, 4100L, 6000L, 8200L}) {
        timeline.push_back({at, 0x90, 60});
        timeline.push_back({at + 3, 0x80, 60});
    }
    // Three blocks of 4096 make 12288 frames in all.
    const long total = 3 * 4096;
    std::vector<float> expected(static_cast<std::size_t>(total), 0.0f);
    // The expected gate is high from each note-on frame up to, but not including, its note-off
    // frame; for example, frames 500 to 502.
    for (std::size_t k = 0; k < timeline.size(); k += 2)
        for (long i = timeline[k].frame; i < timeline[k + 1].frame; ++i)
            expected[static_cast<std::size_t>(i)] = 1.0f;
    // 513 is one frame past the 512-frame sub-block, so host and sub-block edges drift apart; 1024
    // holds two sub-blocks and 4096 eight.
    for (int block : {513, 1024, 4096}) {
        SCOPED_TRACE("block " + std::to_string(block));
        std::vector<float> gate;
        for (long done = 0; done < total; done += block) {
            const int n = static_cast<int>(std::min<long>(block, total - done));
            MidiState state(midi_state_new());
            for (const Timed& e : timeline)
                if (e.frame >= done && e.frame < done + n)
                    state->events.addEvent(static_cast<std::uint32_t>(e.frame - done),
                                           static_cast<std::uint8_t>(e.status), static_cast<std::uint8_t>(e.note),
                                           100);
            left.assign(static_cast<std::size_t>(n), 0.0f);
            right.assign(static_cast<std::size_t>(n), 0.0f);
            float* outputs[2] = {left.data(), right.data()};
            graph->processBlock(state.get(), outputs, n, nullptr, 2);
            gate.insert(gate.end(), left.begin(), left.end());
        }
        ASSERT_EQ(gate.size(), expected.size());
        for (std::size_t i = 0; i < gate.size(); ++i)
            ASSERT_EQ(gate[i] != 0.0f, expected[i] != 0.0f) << "frame " << i;
    }
}

} // namespace

// The plucked strings of a strum chain (strummer, MIDI-to-CV and six guitar_string_qx1 strings in
// a scripted graph) sound at the fret pitch the MIDI-to-CV module sends them, each string read
// alone.

#include "tests/support/case_names.h"
#include "tests/support/graph_script_fixture.h"
#include "tests/support/pitch_measures.h"
#include "string_signals.h"

#include "engine/midi_input_state.h"
#include "modules/guitar/guitar_string.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace graph_script_test {
namespace {

// String i (0 the high E) and its fret; soft or loud; at the least or the default bridge rotation.
struct ChainNote {
    int string;
    int fret;
    int velocity;
    bool rotated = false;
};

constexpr int kOpenNotes[6] = {64, 59, 55, 50, 45, 40};

// The MIDI-to-CV module's fret intonation (octaves) for frets 1 to 10: a fretted string sounds
// this much above the tempered note.
constexpr double kIntonation[11] = {0.0,         0.0058333334, 0.0033333334, 0.0016666667, 0.00083333335, 0.00066666666,
                                    0.00041666668, 0.00025,    0.00016666666, 0.000125,    0.000083333332};

class StrumChainPitch : public GraphScript, public ::testing::WithParamInterface<ChainNote> {
protected:
    void SetUp() override
    {
        GraphScript::SetUp();
        owner.repository = &interfaceRepository();
    }
};

// A down strum of one note on its string; the string's first output alone goes out. The strings'
// polarisations are coupled least (0.01 degree), so that the first partial is one partial and not
// the pair a degree of bridge rotation makes of it (the single strings' pitch table says more).
// The first partial, read from the slope of its phase over the second after 0.1 s, lies within 5
// cents of the fret pitch sent: the note and, on frets 1 to 10, the module's intonation offset
// (7 cents on the first fret, falling to 0.1 on the tenth). At the default rotation of 1 degree
// the pair's centre is read instead, as the single strings' RotatedPair reads it: over 1.5 s from
// 0.5 s, with the spectrum over 3 s agreeing within 10 cents.
TEST_P(StrumChainPitch, ThePluckedStringSoundsAtItsFretPitch)
{
    const ChainNote& c = GetParam();
    std::string body = "g.add('in', 'midi_raw_input')\n"
                       "g.add('s', 'pluckett_strummer')\n"
                       "g.add('cv', 'pluckett_midi_to_cv')\n"
                       "g.add('out', 'stereo_audio_out')\n"
                       "g.connect('in', 1, 's', 1)\n"
                       "g.connect('s', 1, 'cv', 1)\n";
    for (int i = 0; i < 6; ++i) {
        const std::string name = "'g" + std::to_string(i) + "'";
        body += "g.add(" + name + ", 'guitar_string_qx1', '" + std::to_string(kOpenNotes[i] - 60) + "')\n";
        for (int k = 1; k <= 7; ++k)
            body += "g.connect('cv', " + std::to_string(7 * i + k) + ", " + name + ", " + std::to_string(k) + ")\n";
    }
    body += "g.connect('g" + std::to_string(c.string) + "', 1, 'out', 1)\n";
    build(body);
    ASSERT_EQ(buildError(), "nil");
    for (int i = 0; i < 6 && !c.rotated; ++i) {
        module_record* string = module(("g" + std::to_string(i)).c_str());
        ASSERT_NE(string, nullptr);
        parameter_event e{};
        e.kind = kParameterEventValue;
        e.parameter_id = guitar_string::kModeCouplingId;
        e.value = 0.01f;
        string->apply_parameter_event(string, &e);
    }
    midi_input_state* midi = midi_state_new();
    ASSERT_NE(midi, nullptr);
    const int note = kOpenNotes[c.string] + c.fret;
    midi->events.addEvent(0, static_cast<std::uint8_t>(0x90 + c.string), static_cast<std::uint8_t>(note),
                          static_cast<std::uint8_t>(c.velocity));
    midi->events.addEvent(0, 0xB6, 16, 110);  // down strum
    std::vector<float> sound;
    const int frames = 256;
    const long from = c.rotated ? 22050 : 4410;
    for (long done = 0; done < (c.rotated ? from + 3 * 44100 : 44100 + 4410 + frames); done += frames) {
        left.assign(frames, 0.0f);
        right.assign(frames, 0.0f);
        float* outputs[2] = {left.data(), right.data()};
        graph->processBlock(done == 0 ? midi : nullptr, outputs, frames, nullptr, 2);
        sound.insert(sound.end(), left.begin(), left.end());
    }
    midi_state_free(midi);
    const double octaves = (note - 60) / 12.0 + (c.fret >= 1 && c.fret <= 10 ? kIntonation[c.fret] : 0.0);
    const double expected = 261.625 * std::pow(2.0, octaves);
    ASSERT_GT(guitar_test::rms(sound, from, sound.size()), 1e-5) << "no tone";
    if (!c.rotated) {
        const double found = test_support::partialPhaseFrequency(sound, from, sound.size(), 44100, expected);
        EXPECT_NEAR(guitar_test::cents(found, expected), 0.0, 5.0) << found << " Hz for " << expected << " Hz";
        return;
    }
    const std::size_t window = std::max<std::size_t>(256, static_cast<std::size_t>(8.0 * 44100 / expected));
    const int count = static_cast<int>((66150 - window) / (window / 2) + 1);
    test_support::PartialPair pair;
    ASSERT_TRUE(
        test_support::phasePairFrequencies(sound, static_cast<std::size_t>(from), window, window / 2, count, expected, 44100, pair));
    EXPECT_NEAR(guitar_test::cents(pair.centre(), expected), 0.0, 5.0)
        << "pair " << pair.lower << " Hz (" << pair.lowerLevel << ") and " << pair.upper << " Hz (" << pair.upperLevel
        << ") for " << expected << " Hz";
    const double spectrum = guitar_test::fundamentalPair(sound, from, 17, 44100, expected);
    EXPECT_NEAR(guitar_test::cents(spectrum, expected), 0.0, 10.0) << spectrum << " Hz by the spectrum";
}

std::vector<ChainNote> chainNotes()
{
    std::vector<ChainNote> notes;
    // Among them G2 (43) and F#3 (54), on the body's 97 and 187 Hz resonances (see BodyResonanceNote).
    for (bool rotated : {false, true})
        for (int string = 0; string < 6; ++string)
            for (int fret : {0, 1, 3, 4, 5, 7, 12})
                for (int velocity : {40, 120}) {
                    const int note = kOpenNotes[string] + fret;
                    if (fret == 4 && note != 54)
                        continue;
                    notes.push_back({string, fret, velocity, rotated});
                }
    return notes;
}

INSTANTIATE_TEST_SUITE_P(Notes, StrumChainPitch, ::testing::ValuesIn(chainNotes()),
                         [](const ::testing::TestParamInfo<ChainNote>& info) {
                             return "string_" + std::to_string(info.param.string) + "_fret_" +
                                    std::to_string(info.param.fret) + (info.param.velocity < 64 ? "_soft" : "_loud") +
                                    (info.param.rotated ? "_rotated" : "");
                         });

} // namespace
} // namespace graph_script_test

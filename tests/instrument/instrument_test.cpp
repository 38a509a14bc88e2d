// The electric piano end to end: the built plug-in loaded through VSTPluginMain by the test host, with
// the installation's graph and parameter scripts, played with MIDI and measured at its outputs.

#include "tests/instrument/instrument_rig.h"
#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace instrument_test;
using namespace test_support;

const std::vector<int> kCMajor = {60, 64, 67};

double keyFrequency(int key)
{
    return 261.6255653 * std::exp2((key - 60) / 12.0);
}

// Seconds after `from` until the outputs stay below -100 dBFS up to `to`, in 10 ms steps; -1 when
// they never get there.
double secondsToSilence(const Instrument& piano, const AudioBuffer& audio, std::size_t from, std::size_t to)
{
    const std::size_t step = static_cast<std::size_t>(piano.frames(0.01));
    std::size_t quiet = to;
    for (std::size_t end = to; end >= from + step; end -= step) {
        if (levelDecibels(stereoPeak(audio, end - step, end)) >= -100.0)
            break;
        quiet = end - step;
    }
    return quiet < to ? static_cast<double>(quiet - from) / piano.rate() : -1.0;
}

class ChordAtRate : public ::testing::TestWithParam<double> {};

TEST_P(ChordAtRate, PlaysInTuneDiesAwayAfterTheKeysAndSpeaksAgain)
{
    Instrument piano(GetParam());
    ASSERT_TRUE(piano.loaded());
    // Three voices, so that the second chord is played by the voices that fell asleep after the first.
    piano.set("Keyboard: Polyphony", 1.0f / 62.0f);
    ASSERT_EQ(piano.display("Keyboard: Polyphony"), "3");

    const int held = piano.frames(1.0);
    const int again = piano.frames(4.0);
    const AudioBuffer audio = piano.play(chord(kCMajor, 90, 0, held) + chord(kCMajor, 90, again, held), 5.0);
    const std::vector<float> mono = monoSum(audio);
    const double rate = piano.rate();

    const std::size_t begin = static_cast<std::size_t>(piano.frames(0.1));
    const std::size_t length = static_cast<std::size_t>(piano.frames(0.8));
    for (int key : kCMajor) {
        const double expected = keyFrequency(key);
        const double found = partialNear(mono, begin, length, rate, expected);
        EXPECT_NEAR(cents(found, expected), 0.0, 5.0) << "key " << key << " at " << found << " Hz";
        EXPECT_GT(levelDecibels(magnitudeAt(mono, begin, length, rate, found)), -50.0) << "key " << key;
    }

    const double whileHeld = levelDecibels(rms(mono, static_cast<std::size_t>(held - piano.frames(0.2)), held));
    const double afterRelease = levelDecibels(rms(mono, static_cast<std::size_t>(held + piano.frames(0.05)),
                                             static_cast<std::size_t>(held + piano.frames(0.15))));
    EXPECT_LT(afterRelease, whileHeld - 20.0);
    const double silence =
        secondsToSilence(piano, audio, static_cast<std::size_t>(held), static_cast<std::size_t>(again));
    EXPECT_GE(silence, 0.0);
    EXPECT_LT(silence, 2.0);

    const double first = levelDecibels(rms(mono, 0, static_cast<std::size_t>(piano.frames(0.5))));
    const double second =
        levelDecibels(rms(mono, static_cast<std::size_t>(again), static_cast<std::size_t>(again + piano.frames(0.5))));
    EXPECT_NEAR(second, first, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Instrument, ChordAtRate, ::testing::Values(44100.0, 48000.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

TEST(Touch, HarderStrikesAreLouderAndBrighter)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    const int velocities[] = {30, 70, 110};
    const int spacing = piano.frames(2.0);
    std::vector<TimedMidi> events;
    for (int n = 0; n < 3; ++n)
        events = events + chord({60}, velocities[n], n * spacing, piano.frames(0.5));
    const std::vector<float> mono = monoSum(piano.play(events, 6.0));

    double lastLevel = -400.0, lastCentroid = 0.0;
    for (int n = 0; n < 3; ++n) {
        const auto start = static_cast<std::size_t>(n * spacing);
        const double level = levelDecibels(rms(mono, start, start + static_cast<std::size_t>(piano.frames(0.4))));
        const double centroid = spectralCentroid(mono, start, 8192, piano.rate());
        if (n > 0) {
            EXPECT_GT(level, lastLevel + 4.0) << "velocity " << velocities[n];
            EXPECT_GT(centroid, lastCentroid * 1.1) << "velocity " << velocities[n];
        }
        lastLevel = level;
        lastCentroid = centroid;
    }
}

// The voicing at the default settings, from the deep bass to the top: at every key the fundamental
// grows with velocity and leads the first second (no partial more than 12 dB above it), the pickup's
// growl (its 2nd harmonic) grows with velocity too, one note at velocity 127 peaks below -6 dBFS and a
// four-note chord at 127 stays below the output's soft clip (from 0.7). The bass keys, whose hardest
// strikes swing the tine past the top of the pickup's field curve, are played densely.
TEST(Voicing, FundamentalAndGrowlGrowWithVelocityWithinTheHeadroom)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    piano.play({}, 0.5);  // past the output's fade-in, so that peaks are read at full level
    const int velocities[] = {30, 64, 100, 127};
    const std::size_t second = static_cast<std::size_t>(piano.frames(1.0));
    const std::size_t size = 65536;
    const double binHz = piano.rate() / static_cast<double>(size);
    const auto strongest = [&](const std::vector<double>& spectrum, double from, double to) {
        double best = 0.0;
        const auto last = std::min(spectrum.size() - 1, static_cast<std::size_t>(to / binHz));
        for (auto k = static_cast<std::size_t>(from / binHz); k <= last; ++k)
            best = std::max(best, spectrum[k]);
        return levelDecibels(best);
    };
    for (int key : {21, 28, 31, 34, 37, 40, 45, 60, 84, 100}) {
        const double f0 = keyFrequency(key);
        double lastFundamental = -400.0, lastGrowl = -400.0;
        for (int velocity : velocities) {
            SCOPED_TRACE("key " + std::to_string(key) + " velocity " + std::to_string(velocity));
            const AudioBuffer audio = piano.play(chord({key}, velocity, 0, piano.frames(1.0)), 1.2);
            const std::vector<double> spectrum = magnitudeSpectrum(monoSum(audio), 0, second, size);
            const double fundamental = strongest(spectrum, f0 * 0.97, f0 * 1.03);
            const double growl = strongest(spectrum, 2 * f0 * 0.97, 2 * f0 * 1.03) - fundamental;
            EXPECT_GT(fundamental, lastFundamental + 1.0);
            EXPECT_GT(growl, lastGrowl + 1.0);
            EXPECT_LT(strongest(spectrum, f0 * 0.5, piano.rate() / 2) - fundamental, 12.0);
            if (velocity == 127) {
                EXPECT_LT(levelDecibels(stereoPeak(audio, 0, audio.frames())), -6.0);
            }
            lastFundamental = fundamental;
            lastGrowl = growl;
        }
    }
    for (const std::vector<int>& keys : {std::vector<int>{28, 35, 40, 44}, std::vector<int>{60, 64, 67, 72}}) {
        const AudioBuffer audio = piano.play(chord(keys, 127, 0, piano.frames(1.0)), 1.2);
        EXPECT_LT(stereoPeak(audio, 0, audio.frames()), 0.7) << "chord from key " << keys[0];
    }
}

// Hammer Hardness moves the brightness over its range and the level by a few dB at most.
TEST(Voicing, HammerHardnessChangesTheBrightnessNotTheLevel)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    const int hardness = piano.index("Piano: Hammer Hardness");
    ASSERT_GE(hardness, 0);
    const float middle = piano.host.getParameter(hardness);
    for (int key : {40, 72}) {
        double level[3], brightness[3];
        const float settings[] = {0.0f, middle, 1.0f};
        for (int n = 0; n < 3; ++n) {
            piano.host.setParameter(hardness, settings[n]);
            const std::vector<float> mono = monoSum(piano.play(chord({key}, 100, 0, piano.frames(1.0)), 1.2));
            level[n] = levelDecibels(rms(mono, 0, static_cast<std::size_t>(piano.frames(1.0))));
            brightness[n] = spectralCentroid(mono, static_cast<std::size_t>(piano.frames(0.05)) - 1024, 2048, piano.rate());
        }
        for (int n : {0, 2}) {
            EXPECT_NEAR(level[n], level[1], 4.0) << "key " << key << (n == 0 ? ", softest" : ", hardest");
        }
        EXPECT_GT(brightness[1], brightness[0] * 1.5) << "key " << key;
        EXPECT_GT(brightness[2], brightness[1] * 1.5) << "key " << key;
    }
}

TEST(Touch, TheSustainPedalHoldsReleasedKeysUntilItComesUp)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    const int keysUp = piano.frames(0.5);
    const int pedalUp = piano.frames(1.5);
    const std::vector<TimedMidi> events =
        std::vector<TimedMidi>{controller(0, 64, 127), controller(pedalUp, 64, 0)} + chord(kCMajor, 90, 0, keysUp);
    const std::vector<float> mono = monoSum(piano.play(events, 2.0));
    const auto level = [&](int from) {
        return levelDecibels(rms(mono, static_cast<std::size_t>(from), static_cast<std::size_t>(from + piano.frames(0.1))));
    };
    // Held by the pedal, the chord only loses its slow decay; released, it is gone at once.
    EXPECT_GT(level(pedalUp - piano.frames(0.1)), level(keysUp - piano.frames(0.1)) - 12.0);
    EXPECT_LT(level(pedalUp + piano.frames(0.2)), level(pedalUp - piano.frames(0.1)) - 40.0);
}

// What a parameter test plays: a chord held for 0.6 s, in a render of 1 s, with an optional wheel or
// bend gesture during it.
enum class Gesture { None, ModWheel, BendUp };

std::vector<TimedMidi> probe(const Instrument& piano, Gesture gesture)
{
    std::vector<TimedMidi> events = chord(kCMajor, 90, 0, piano.frames(0.6));
    if (gesture == Gesture::ModWheel)
        events.push_back(controller(0, 1, 127));
    if (gesture == Gesture::BendUp)
        events.push_back(pitchBend(piano.frames(0.2), 8191));
    return events;
}

struct Change {
    const char* parameter;  // as the host names it
    float value;            // normalized
    const char* shown;      // the host's display text afterwards
    Gesture gesture;
    std::vector<std::pair<const char*, float>> setup;  // set before both renders
    // What the change must move at least: the energy of the difference it makes, relative to the
    // sound's (-20 dB: a tenth of the amplitude).
    double audibleAbove = -20.0;
};

void PrintTo(const Change& change, std::ostream* os)
{
    *os << change.parameter << " = " << change.value;
}

// The damper noise draws on the process-wide random generator, so a render in this process repeats
// sample for sample only without it; every case but its own switches it off.
const Change kChanges[] = {
    {"Output: Volume", 0.5f, "-27.0dB", Gesture::None, {}},
    {"Piano: Hammer Hardness", 1.0f, "2000Hz", Gesture::None, {}},
    {"Piano: Bell", 1.0f, "12.0dB", Gesture::None, {}},
    {"Piano: Tone Decay", 0.0f, "1.00s", Gesture::None, {}},
    {"Piano: Bell Decay", 1.0f, "3.00s", Gesture::None, {}},
    {"Piano: Release", 1.0f, "2.00s", Gesture::None, {}},
    // A burst of noise at each key edge: little energy, but noise is heard well below the tone.
    {"Piano: Damper Noise", 1.0f, "100.0%", Gesture::None, {}, -30.0},
    {"Piano: Pickup Distance", 0.0f, "50.0%", Gesture::None, {}},
    {"Piano: Pickup Offset", 0.0f, "0.00", Gesture::None, {}},
    {"Keyboard: Polyphony", 0.0f, "2", Gesture::None, {}},
    {"Keyboard: Velocity Curve", 1.0f, "2.00", Gesture::None, {}},
    {"Keyboard: Fine Tune", 1.0f, "50.00ct", Gesture::None, {}},
    {"Keyboard: Transpose", 1.0f, "12.00st", Gesture::None, {}},
    {"Keyboard: Bend Range", 1.0f, "12.00st", Gesture::BendUp, {}},
    {"Keyboard: Mod Wheel Vibrato", 1.0f, "On", Gesture::ModWheel, {}},
    {"Tremolo: Tremolo Depth", 1.0f, "100.0%", Gesture::None, {{"Tremolo: Tremolo Depth", 0.0f}}},
    {"Tremolo: Tremolo Rate", 1.0f, "15.0Hz", Gesture::None, {}},
    {"Tremolo: Tremolo Mode", 0.0f, "Mono", Gesture::None, {}},
    {"Tremolo: Tremolo Shape", 1.0f, "Square", Gesture::None, {{"Tremolo: Tremolo Depth", 1.0f}}},
};

AudioBuffer playWith(const Change& change, bool changed)
{
    Instrument piano;
    EXPECT_TRUE(piano.loaded());
    if (!piano.loaded())
        return {};
    piano.set("Piano: Damper Noise", 0.0f);
    for (const auto& [name, value] : change.setup)
        piano.set(name, value);
    if (changed) {
        const int i = piano.index(change.parameter);
        piano.set(change.parameter, change.value);
        EXPECT_EQ(piano.host.getParameter(i), change.value);
        EXPECT_EQ(piano.host.parameterDisplay(i), change.shown);
    }
    return piano.play(probe(piano, change.gesture), 1.0);
}

class HostParameter : public ::testing::TestWithParam<Change> {};

TEST_P(HostParameter, ReadsBackAndAudiblyChangesTheSound)
{
    const Change& change = GetParam();
    const AudioBuffer before = playWith(change, false);
    const AudioBuffer after = playWith(change, true);
    ASSERT_EQ(before.frames(), after.frames());
    EXPECT_GT(levelDecibels(peak(before.channels[0], 0, before.frames())), -40.0);
    EXPECT_GT(differenceDecibels(before, after), change.audibleAbove);
}

INSTANTIATE_TEST_SUITE_P(Instrument, HostParameter, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) {
                             std::string name;
                             for (const char* c = info.param.parameter; *c; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             }
                             return name;
                         });

TEST(HostParameters, EveryParameterHasAChangeCaseAndUnchangedRendersRepeat)
{
    {
        Instrument piano;
        ASSERT_TRUE(piano.loaded());
        for (int i = 0; i < piano.host.numParams(); ++i) {
            const std::string name = piano.host.parameterName(i);
            bool covered = false;
            for (const Change& change : kChanges)
                covered = covered || name == change.parameter;
            EXPECT_TRUE(covered) << name << " has no case in kChanges";
        }
    }
    // Each render loads the library afresh (no instance keeps it loaded in between), so both start
    // the process-wide random generator from the same seed: with the damper noise off a voice still
    // carries a floor of it near 1e-23 (its filters' anti-denormal pulse times the noise), which
    // the first samples of a note pass while the tine's own sound is smaller still.
    const Change unchanged{"Output: Volume", 0.0f, "", Gesture::None, {}};
    EXPECT_EQ(differenceDecibels(playWith(unchanged, false), playWith(unchanged, false)), -400.0);
}

TEST(State, ASavedStateRestoredIntoANewInstanceRendersIdentically)
{
    // Each instance comes with a fresh load of the library, so both start the process-wide random
    // generator (the damper noise) from the same seed.
    std::vector<unsigned char> chunk;
    std::vector<std::string> shown;
    AudioBuffer original;
    const std::vector<TimedMidi> phrase = vsthost::demoPhrase(44100.0);
    {
        Instrument piano;
        ASSERT_TRUE(piano.loaded());
        for (int i = 0; i < piano.host.numParams(); ++i) {
            // Values away from every default, and apart from one another.
            const float value = 0.15f + 0.7f * static_cast<float>((i * 7) % 11) / 10.0f;
            piano.host.setParameter(i, value);
            shown.push_back(piano.host.parameterDisplay(i));
        }
        chunk = piano.host.getChunk();
        ASSERT_FALSE(chunk.empty());
        original = piano.play(phrase, 4.0);
    }
    Instrument restored;
    ASSERT_TRUE(restored.loaded());
    EXPECT_EQ(restored.host.setChunk(chunk), static_cast<vst2::VstIntPtr>(chunk.size()));
    // The state lists every parameter's value: the restored instance saves the same bytes.
    EXPECT_EQ(restored.host.getChunk(), chunk);
    ASSERT_EQ(restored.host.numParams(), static_cast<int>(shown.size()));
    for (int i = 0; i < restored.host.numParams(); ++i)
        EXPECT_EQ(restored.host.parameterDisplay(i), shown[static_cast<std::size_t>(i)]) << i;
    const AudioBuffer copy = restored.play(phrase, 4.0);
    EXPECT_GT(levelDecibels(stereoPeak(original, 0, original.frames())), -60.0);
    ASSERT_EQ(copy.frames(), original.frames());
    EXPECT_EQ(copy.channels, original.channels);
}

TEST(Demo, ThePhraseOfTheRendererIsAudibleUnclippedAndEndsInSilence)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    const std::vector<TimedMidi> phrase = vsthost::demoPhrase(44100.0);
    std::int64_t last = 0;
    for (const TimedMidi& event : phrase)
        last = std::max(last, event.frame);
    const AudioBuffer audio = piano.play(phrase, static_cast<double>(last) / 44100.0 + 1.5);
    const double loudest = levelDecibels(stereoPeak(audio, 0, audio.frames()));
    EXPECT_GT(loudest, -20.0);
    EXPECT_LT(loudest, -1.0);
    EXPECT_LT(levelDecibels(stereoPeak(audio, audio.frames() - static_cast<std::size_t>(piano.frames(0.3)), audio.frames())),
              -100.0);
}

} // namespace

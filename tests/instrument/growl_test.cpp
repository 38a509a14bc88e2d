// The pickup's growl as the voicing sets it, measured through the built plug-in as tw_voicing measures
// it: the bass growls at forte like a real tine piano and stays mellow when played softly, the growl
// dies faster than the tone on every key, a closer pickup barks more, and the headroom and sustain
// hold across the keyboard.

#include "tests/instrument/instrument_rig.h"
#include "tests/support/signals.h"
#include "tools/voicing/measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace instrument_test;
using namespace test_support;

double keyFrequency(int key)
{
    return 261.6255653 * std::exp2((key - 60) / 12.0);
}

// A real tine piano's F1 over its first second, harmonics 1 to 10 in dB re the strongest.
const std::vector<double> kRealF1 = {-10.5, 0.0, -2.7, -3.6, -1.5, -12.9, -3.6, -22.6, -6.7, -13.1};
constexpr int kF1 = 29;

// One note held through a render of `hold` seconds, both outputs summed; it is released on the last
// frame and left to die away unheard.
std::vector<float> note(Instrument& piano, int key, int velocity, double hold)
{
    const std::vector<float> mono = monoSum(piano.play(chord({key}, velocity, 0, piano.frames(hold) - 1), hold));
    piano.play({}, 1.0);
    return mono;
}

// Harmonics 1 .. count of a key over its first second (dBFS).
std::vector<double> firstSecond(const Instrument& piano, const std::vector<float>& mono, int key, int count)
{
    return voicing::harmonicLevels(mono, 0, static_cast<std::size_t>(piano.frames(1.0)), piano.rate(),
                                   keyFrequency(key), count);
}

TEST(Growl, TheBassGrowlsAtForteLikeARealInstrumentAndStaysMellowSoftly)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    const std::vector<double> forte = firstSecond(piano, note(piano, kF1, 127, 1.0), kF1, 10);
    const std::vector<double> table = voicing::relativeToStrongest(forte);
    EXPECT_GE(forte[1] - forte[0], 5.0) << "the 2nd harmonic over the fundamental";
    for (int h : {3, 4, 5, 7})
        EXPECT_GE(table[static_cast<std::size_t>(h - 1)], -10.0) << "H" << h << " re the strongest";
    EXPECT_LE(voicing::meanDistance(table, kRealF1), 10.0);

    const std::vector<double> soft = firstSecond(piano, note(piano, kF1, 30, 1.0), kF1, 2);
    EXPECT_LE(soft[1] - soft[0], -10.0) << "the 2nd harmonic at velocity 30";
}

// The growl is the pickup's: a product of the tine's swing with itself, it dies at least half again
// as fast as the fundamental (as -60 dB times over the held note), from the lowest key to the top.
// On the same notes: one note at velocity 127 peaks at -12 dBFS or below.
TEST(Growl, TheSecondHarmonicDiesFasterThanTheFundamentalOnEveryKey)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    piano.play({}, 0.5);  // past the output's fade-in, so that peaks are read at full level
    for (int key = 21; key <= 108; key += 3) {
        SCOPED_TRACE("key " + std::to_string(key));
        const AudioBuffer audio = piano.play(chord({key}, 127, 0, piano.frames(4.0) - 1), 4.0);
        piano.play({}, 1.0);
        const std::vector<float> mono = monoSum(audio);
        const double fundamental = voicing::partialDecayTime(mono, piano.rate(), keyFrequency(key));
        const double growl = voicing::partialDecayTime(mono, piano.rate(), 2 * keyFrequency(key));
        EXPECT_GT(growl, 0.0);
        EXPECT_LE(growl, 0.6 * fundamental);
        EXPECT_LE(levelDecibels(stereoPeak(audio, 0, audio.frames())), -12.0);
    }
}

// Half the usual distance against the usual one, at C3 and velocity 127: brighter over the attack
// and more of the 2nd and 3rd harmonics against the fundamental.
TEST(Growl, ACloserPickupBarksMore)
{
    constexpr int kC3 = 48;
    const auto measure = [](bool closer, double* centroid, double* growl) {
        Instrument piano;
        ASSERT_TRUE(piano.loaded());
        if (closer) {
            piano.set("Piano: Pickup Distance", 0.0f);
            ASSERT_EQ(piano.display("Piano: Pickup Distance"), "50.0%");
        }
        const std::vector<float> mono = note(piano, kC3, 127, 1.0);
        *centroid = voicing::centroidOver(mono, 0, static_cast<std::size_t>(piano.frames(0.3)), piano.rate());
        const std::vector<double> levels = firstSecond(piano, mono, kC3, 3);
        *growl = voicing::powerSum({levels[1], levels[2]}) - levels[0];
    };
    double usualCentroid = 0.0, usualGrowl = 0.0, closeCentroid = 0.0, closeGrowl = 0.0;
    measure(false, &usualCentroid, &usualGrowl);
    measure(true, &closeCentroid, &closeGrowl);
    EXPECT_GE(closeCentroid, 1.1 * usualCentroid);
    EXPECT_GE(closeGrowl, usualGrowl + 3.0);
}

// A held note rings about 20 s in the bass and about 2 s at the top.
TEST(Voicing, SustainRunsFromAboutTwentySecondsInTheBassToTwoAtTheTop)
{
    Instrument piano;
    ASSERT_TRUE(piano.loaded());
    struct Sustain {
        int key;
        double low, high;
    };
    for (const Sustain& s : {Sustain{28, 15.0, 28.0}, Sustain{108, 1.5, 3.0}}) {
        const double t60 = voicing::decayTime(note(piano, s.key, 64, 4.0), piano.rate());
        EXPECT_GE(t60, s.low) << "key " << s.key;
        EXPECT_LE(t60, s.high) << "key " << s.key;
    }
}

} // namespace

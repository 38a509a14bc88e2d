// The automatic chord module: one or two keys become a triad, clusters pass, the voicing moves into
// a guitar register, keyswitch-range keys make the chord sound, the pedal holds a released chord.

#include "modules/strumming/auto_chord.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using Rig = MidiRig<PluckettAutoChordModule>;

// The channel-1 notes sounding after the events so far.
struct Sounding {
    std::map<int, int> notes;
    void apply(const std::vector<Ev>& events)
    {
        for (const Ev& e : events) {
            // Only channel 1 (status low nibble 0) and keys 40 to 71 are tracked, so a keyswitch
            // key such as 76, which the module passes through, never counts as sounding.
            if ((e.status & 0x0F) != 0 || e.data1 < 40 || e.data1 > 71)
                continue;
            // A note-on with velocity 0 is treated as a release, the same as a 0x80 note-off.
            if ((e.status & 0xF0) == 0x90 && e.data2 > 0)
                notes[e.data1] = e.data2;
            else if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80)
                notes.erase(e.data1);
        }
    }
    // std::map iterates in ascending key order, so the result is sorted and can be compared with
    // literal vectors such as {48, 52, 55}.
    std::vector<int> keys() const
    {
        std::vector<int> k;
        for (const auto& [n, v] : notes)
            k.push_back(n);
        return k;
    }
};

struct AutoChord : ::testing::Test {
    Rig rig{"", 44100, 256};
    Sounding sounding;
    std::vector<Ev> last;
    // Sets playing mode 1 and the auto-strum switch, then runs one block so the changes are
    // processed before any key is queued.
    void guitarist(bool strum)
    {
        rig.set(PluckettAutoChordModule::kPlayingModeId, 1);
        rig.set(PluckettAutoChordModule::kAutoStrumId, strum ? 1.0f : 0.0f);
        step();
    }
    void step()
    {
        // One 256-sample block at 44100 Hz is about 5.8 ms, so the 20 steps in the wait below come
        // to about 116 ms.
        rig.run(256);
        // last holds only this block's output, while sounding accumulates across every step.
        last = rig.outEvents();
        sounding.apply(last);
    }
    void key(int note, int velocity, std::uint32_t time = 0)
    {
        // A velocity of 0 is sent as a 0x80 note-off with velocity 0 on channel 1.
        rig.in().addEvent(time, velocity ? 0x90 : 0x80, static_cast<std::uint8_t>(note),
                          static_cast<std::uint8_t>(velocity));
    }
};

TEST_F(AutoChord, OneKeyIsAMajorTriadAndTheKeyBelowMakesItMinor)
{
    guitarist(true);
    // Key 60 (C4) sounds as 48, 52, 55, a C major triad one octave lower, struck at the key's
    // velocity 100.
    key(60, 100);
    step();
    EXPECT_EQ(sounding.keys(), (std::vector<int>{48, 52, 55}));
    EXPECT_EQ(sounding.notes[48], 100);
    // Adding 58 two semitones below turns the chord minor: the third 52 drops to 51 while 48 and
    // 55 stay.
    key(58, 90);
    step();
    EXPECT_EQ(sounding.keys(), (std::vector<int>{48, 51, 55}));
}

TEST_F(AutoChord, AMinorThirdPairIsAMinorTriadMovedIntoTheGuitarRegister)
{
    guitarist(true);
    // 57 and 60 are a minor third apart, so they give A minor; the result 45, 48, 52 is one octave
    // below the held A.
    key(57, 100);
    key(60, 100);
    step();
    EXPECT_EQ(sounding.keys(), (std::vector<int>{45, 48, 52}));
}

TEST_F(AutoChord, WithoutAutoStrumTheChordWaitsForAKeyOutsideTheChordRange)
{
    guitarist(false);
    for (int i = 0; i < 20; ++i)  // past the 75 ms in which a new key joins the chord sent last
        step();
    key(60, 100);
    step();
    step();
    EXPECT_TRUE(sounding.keys().empty());
    // Key 76 lies outside the tracked 40 to 71 range; it makes the waiting chord sound, and the
    // check below requires the key event itself to come out unchanged at time 10.
    key(76, 80, 10);
    step();
    EXPECT_EQ(sounding.keys(), (std::vector<int>{48, 52, 55}));
    EXPECT_NE(std::find(last.begin(), last.end(), Ev{10, 0x90, 76, 80}), last.end());
    // Pressed again: the lowest note is struck once more.
    key(76, 0, 0);
    key(77, 80, 5);  // the same velocity: nothing changes but the strike
    step();
    // Counts note-ons of the lowest chord note 48 in this block only, so a re-strike shows up as
    // exactly one event.
    int strikes = 0;
    for (const Ev& e : last)
        if (e.data1 == 48 && (e.status & 0xF0) == 0x90 && e.data2 > 0)
            ++strikes;
    EXPECT_EQ(strikes, 1) << ::testing::PrintToString(last);
}

TEST_F(AutoChord, ThePedalKeepsAReleasedChordUntilTheNextChordKey)
{
    guitarist(true);
    // The pedal goes down at time 0, one sample before the chord key at time 1, so it is already
    // held when the key is later released.
    rig.in().addEvent(0, 0xB0, 64, 127);
    key(60, 100, 1);
    step();
    // After the release and ten blocks (about 58 ms), the held chord must still sound.
    key(60, 0);
    for (int i = 0; i < 10; ++i)
        step();
    EXPECT_EQ(sounding.keys(), (std::vector<int>{48, 52, 55}));
    rig.in().addEvent(0, 0xB0, 123, 0);  // held back while the pedal is down
    step();
    // With the pedal down, the all-notes-off controller produces no output at all in its block.
    EXPECT_TRUE(last.empty());
    // A new chord key, D, replaces the held C chord with D major 50, 54, 57.
    key(62, 100);
    step();
    EXPECT_EQ(sounding.keys(), (std::vector<int>{50, 54, 57}));
}

TEST_F(AutoChord, LeavingKeyboardModeSilencesAndResets)
{
    rig.set(PluckettAutoChordModule::kPlayingModeId, 1);
    // A 64-sample block after a mode change from the default keyboard mode must start with
    // all-sound-off (CC120) and pedal-up (CC64 0), followed by at least 26 more events, every one
    // at time 0.
    rig.run(64);
    const std::vector<Ev> events = rig.outEvents();
    ASSERT_GE(events.size(), 2u + 26u);
    EXPECT_EQ(events[0], (Ev{0, 0xB0, 120, 0}));
    EXPECT_EQ(events[1], (Ev{0, 0xB0, 64, 0}));
    for (const Ev& e : events)
        EXPECT_EQ(e.time, 0u);
}

TEST_F(AutoChord, KeyboardModePassesEverything)
{
    key(60, 100, 3);
    rig.in().addEvent(4, 0xB0, 64, 127);
    step();
    // In the default keyboard mode, events come out unchanged and keep their sample times.
    EXPECT_EQ(last, (std::vector<Ev>{{3, 0x90, 60, 100}, {4, 0xB0, 64, 127}}));
}

TEST(AutoChordImmediate, EveryChangeIsSentAtOnce)
{
    MidiRig<PluckettAutoChordImmediateRefreshModule> rig{"", 44100, 256};
    rig.set(PluckettAutoChordModule::kPlayingModeId, 1);
    rig.run(256);
    // The immediate-refresh variant reports immediate, and a single key yields the full C triad in
    // the same block it arrives in.
    EXPECT_TRUE(rig.module().immediate);
    rig.in().addEvent(0, 0x90, 60, 100);
    rig.run(256);
    Sounding s;
    s.apply(rig.outEvents());
    EXPECT_EQ(s.keys(), (std::vector<int>{48, 52, 55}));
}

} // namespace

// The polyphony manager: voice choice by allocation type, release and restart timing, the mono
// mode, channel filtering, polyphony changes and the waking of voices.

#include "modules/midi/polyphony_manager.h"
#include "engine/time_saver.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Manager = MidiPolyphonyManagerModule;

// Fixture whose one Player backs every TEST_F; `rig` is bound to player.rig, and the forwarders
// let test bodies call the Player's helpers without naming it.
class Polyphony : public ::testing::Test {
public:
    // The manager in its rig with helpers to play it block by block.
    struct Player {
        MidiRig<Manager> rig;

        // Both parameters are set as floats, so type and voice count are passed through
        // static_cast<float>.
        void configure(int type, int voices)
        {
            rig.set(Manager::kVoiceAllocationTypeId, static_cast<float>(type));
            rig.set(Manager::kPolyphonyId, static_cast<float>(voices));
            rig.run();  // the polyphony change is applied at the next block
        }
        void add(std::uint32_t time, int status, int note, int velocity)
        {
            rig.in().addEvent(time, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(note),
                              static_cast<std::uint8_t>(velocity));
        }
        // The voice whose output received a note-on of `note` in the last block; -1 none.
        int voiceOf(int note)
        {
            // Outputs are 1-based and voices 0-based, hence the v - 1; outputs are scanned in
            // order and the first match wins, and a note-on with velocity 0 is skipped because
            // MIDI counts it as a release.
            for (int v = 1; v <= 128; ++v)
                for (const Ev& e : rig.outEvents(v))
                    if (e.status == 0x90 && e.data1 == note && e.data2 > 0)
                        return v - 1;
            return -1;
        }
        // One event per block; the voices that the note-ons went to.
        std::vector<int> voicesFor(const std::vector<std::pair<int, int>>& events)
        {
            std::vector<int> chosen;
            for (const auto& [status, note] : events) {
                // Each event gets its own block at frame 0, so their order comes from the block
                // order; note-ons carry velocity 100 and everything else 0.
                add(0, status, note, status == 0x90 ? 100 : 0);
                rig.run();
                // Only note-ons add an entry, so the result has one voice per note-on in play
                // order, with -1 for a note that reached no output.
                if (status == 0x90)
                    chosen.push_back(voiceOf(note));
            }
            return chosen;
        }
    };

protected:
    Player player;
    // Members are initialised in declaration order, so player already exists when this reference
    // binds to its rig.
    MidiRig<Manager>& rig = player.rig;

    void configure(int type, int voices) { player.configure(type, voices); }
    void add(std::uint32_t time, int status, int note, int velocity) { player.add(time, status, note, velocity); }
    int voiceOf(int note) { return player.voiceOf(note); }
    std::vector<int> voicesFor(const std::vector<std::pair<int, int>>& events) { return player.voicesFor(events); }
};

// Each case uses a fresh Player with four voices, so no voice state carries over between
// allocation types.
TEST(PolyphonyAllocation, ChoosesVoicesByType)
{
    struct Case {
        int type;
        std::vector<std::pair<int, int>> events;
        std::vector<int> voices;
    };
    // Round robin moves on even for a repeated 60; smart sends 62 to the free voice 1 and the
    // struck-again 60 back to voice 0, which last played it.
    const Case cases[] = {
        {Manager::kRoundRobin, {{0x90, 60}, {0x90, 62}, {0x90, 60}}, {0, 1, 2}},
        {Manager::kSmart, {{0x90, 60}, {0x80, 60}, {0x90, 62}, {0x90, 60}}, {0, 1, 0}},
        // Two voices played 60; of the two, the one released first is reused.
        {Manager::kGlitchAvoider, {{0x90, 60}, {0x90, 60}, {0x80, 60}, {0x90, 61}, {0x90, 60}}, {0, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        Polyphony::Player player;
        player.configure(c.type, 4);
        EXPECT_EQ(player.voicesFor(c.events), c.voices) << "type " << c.type;
    }
}

TEST_F(Polyphony, SmartFallsBackToTheOldestVoiceWhenAllAreBusy)
{
    configure(Manager::kSmart, 2);
    // With both voices busy, 62 steals voice 0, the one whose note started first.
    EXPECT_EQ(voicesFor({{0x90, 60}, {0x90, 61}, {0x90, 62}}), (std::vector<int>{0, 1, 0}));
    // The stolen voice is released silently before the new note, one frame apart.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x80, 60, 0}, {1, 0x90, 62, 100}}));
}

TEST_F(Polyphony, ReleasesAreNoteOffsAndANoteOnAfterAReleaseMovesOneFrame)
{
    configure(Manager::kSmart, 4);
    add(0, 0x90, 60, 100);
    add(10, 0x90, 60, 0);     // velocity 64 release: stored as note-off 64
    add(10, 0x90, 60, 90);    // the same voice again: one frame later
    add(20, 0x80, 60, 0);     // note-off with the silent velocity: 64
    add(30, 0x90, 61, 100);
    add(40, 0x80, 61, 33);    // a velocity of its own is kept
    // All six events run in one block; the note-on at frame 10 on the voice just released there is
    // moved to frame 11, so the voice sees the release first.
    rig.run();
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x90, 60, 100},
                                                 {10, 0x80, 60, 64},
                                                 {11, 0x90, 60, 90},
                                                 {20, 0x80, 60, 64}}));
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{30, 0x90, 61, 100}, {40, 0x80, 61, 33}}));
}

TEST_F(Polyphony, OtherChannelsAndSystemMessagesProduceNothing)
{
    configure(Manager::kSmart, 4);
    // A note-on on the second MIDI channel and a system clock byte must leave all 128 outputs
    // empty.
    add(0, 0x91, 60, 100);
    add(1, 0xF8, 0, 0);
    rig.run();
    for (int v = 1; v <= 128; ++v)
        EXPECT_EQ(rig.out(v).count(), 0u);
}

TEST_F(Polyphony, ControllersReachEveryVoiceAndKeyPressureOnlyItsNote)
{
    // With polyphony 3 the controller reaches output 3 but not output 4, so "every voice" means
    // the configured voices only.
    configure(Manager::kSmart, 3);
    add(0, 0x90, 60, 100);
    add(1, 0xB0, 1, 20);
    add(2, 0xA0, 60, 50);
    add(3, 0xA0, 61, 50);  // no voice plays 61
    rig.run();
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x90, 60, 100}, {1, 0xB0, 1, 20}, {2, 0xA0, 60, 50}}));
    EXPECT_EQ(rig.outEvents(3), (std::vector<Ev>{{1, 0xB0, 1, 20}}));
    EXPECT_EQ(rig.out(4).count(), 0u);
}

TEST_F(Polyphony, MonoModeReturnsToTheLatestHeldKey)
{
    configure(Manager::kSmart, 1);
    add(0, 0x90, 60, 100);
    add(5, 0x90, 64, 70);
    add(9, 0x80, 64, 0);
    rig.run();
    // Key 64 displaces 60 one frame later, at 6; releasing 64 at 9 goes back to the still-held 60
    // on the same frame 9, with velocity 70 from the latest note-on rather than 60's own 100.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x90, 60, 100},
                                                 {5, 0x80, 60, 64},
                                                 {6, 0x90, 64, 70},
                                                 {9, 0x80, 64, 64},
                                                 {9, 0x90, 60, 70}}));
    add(3, 0x80, 60, 0);
    rig.run();
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{3, 0x80, 60, 64}}));
    // With no key left held, the module's monoNote reads -1.
    EXPECT_EQ(rig.module().monoNote, -1);
}

TEST_F(Polyphony, AChangeOfPolyphonyReleasesEverythingAtTheNextBlock)
{
    configure(Manager::kSmart, 4);
    add(0, 0x90, 60, 100);
    add(0, 0x90, 62, 100);
    rig.run();
    rig.set(Manager::kPolyphonyId, 8.0f);
    add(5, 0x90, 64, 100);
    rig.run();
    // Both held notes get a note-off at frame 0 of the block after the change, and note 64 lands
    // on neither output 1 nor output 2.
    EXPECT_EQ(rig.outEvents(1), (std::vector<Ev>{{0, 0x80, 60, 64}}));
    EXPECT_EQ(rig.outEvents(2), (std::vector<Ev>{{0, 0x80, 62, 64}}));
    // After the release, the new note 64 is the only active voice.
    EXPECT_EQ(rig.module().slots.activeCount, 1);
}

TEST_F(Polyphony, AnAllocationTypeOutOfRangeDropsNotes)
{
    configure(Manager::kSmart, 4);
    // Writing the stored value directly skips rig.set, leaving the type at 5, which matches no
    // allocation type.
    rig.module().voiceAllocationType.store.value = 5;
    add(0, 0x90, 60, 100);
    rig.run();
    EXPECT_EQ(voiceOf(60), -1);
}

TEST_F(Polyphony, NewNotesWakeTheirVoiceRecords)
{
    static time_saver_voice_group group{};
    time_saver_state mono{};
    // Every record's parent points at the shared counter, which in turn points at the mono state
    // checked below.
    group.counter = {0, 4, &mono};
    for (auto& record : group.records) {
        record = time_saver_state{};
        record.hold = 100;
        record.parent = &group.counter;
    }
    EXPECT_EQ(rig.canDo(6), 1);
    // Dispatch code 6 hands the group to the module, while code 7 with the same group is answered
    // with 0 at the end.
    EXPECT_EQ(rig.dispatch(6, &group), 1);
    configure(Manager::kRoundRobin, 4);
    add(0, 0x90, 60, 100);
    add(0, 0x90, 61, 100);
    rig.run();
    EXPECT_EQ(group.records[0].awake, 1);
    EXPECT_EQ(group.records[1].awake, 1);
    // On waking, a record's countdown is loaded from its hold of 100.
    EXPECT_EQ(group.records[1].countdown, 100);
    EXPECT_EQ(group.records[2].awake, 0);
    // Two note-ons woke two records, so the counter reads 2 and record 2 stays asleep.
    EXPECT_EQ(group.counter.count, 2);
    EXPECT_EQ(mono.awake, 1);
    EXPECT_EQ(rig.dispatch(7, &group), 0);
}

} // namespace

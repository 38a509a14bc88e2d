// The drum engine's note routing: the dispatcher that spreads notes over pads with group chokes, and
// the polyphony manager that spreads them over up to four voices.

#include "tests/modules/drums/drum_module_rig.h"

#include "engine/time_saver.h"
#include "engine/vocabulary.h"
#include "modules/drums/drum_dispatcher.h"
#include "modules/drums/drum_polyphony_manager.h"
#include "tests/support/case_names.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using drum_test::Event;
using drum_test::Rig;
using Dispatcher = pellavin::Dispatcher;
using Manager = pellavin::MidiPolyphonyManagerModule;

// --- The dispatcher ---

struct PadSetting {
    int id;
    float value;
};

// One table row: settings are applied in order, then every input event is queued; pads must hold
// exactly four vectors, since the test reads pads[pad - 1] for pads 1 to 4.
struct DispatchCase {
    const char* name;
    std::vector<PadSetting> settings;
    std::vector<Event> in;
    std::vector<std::vector<Event>> pads;  // what pads 1 to 4 receive
};

// Lets gtest print a failing case by its name rather than dumping the struct.
void PrintTo(const DispatchCase& c, std::ostream* os)
{
    *os << c.name;
}

// Ids come from the dispatcher's own noteId and groupId, so the table follows whatever numbering
// it uses.
constexpr int kNote1 = Dispatcher::noteId(1);
constexpr int kNote2 = Dispatcher::noteId(2);
constexpr int kGroup1 = Dispatcher::groupId(1);
constexpr int kGroup2 = Dispatcher::groupId(2);
constexpr int kGroup3 = Dispatcher::groupId(3);

// Traced from the rows: pad p plays note 35 + p by default, so 36 and 38 reach pads 1 and 3, while
// 40 and 35 match no pad of four. A played note leaves as note 60 on channel 1 with its time,
// velocity and fifth field kept. Note-offs keep their channel but go to every pad with velocity 0.
// A choke reaches the other pads of the group as key pressure 80 on note 60 at the same frame. A
// group of 1.5 plays as group 1 and so chokes a pad set to exactly 1, but not one set to 1.5.
const DispatchCase kDispatchCases[] = {
    {"DefaultNotesPlayPadsAsNote60OnChannel1",
     {},
     {{1, 0x90, 36, 100, 0.5f}, {2, 0x90, 38, 90}, {3, 0x90, 40, 80}, {4, 0x90, 35, 70}},
     {{{1, 0x90, 60, 100, 0.5f}}, {}, {{2, 0x90, 60, 90}}, {}}},
    {"ANoteOnOtherChannelsComesOutOnChannel1", {}, {{5, 0x99, 37, 64}}, {{}, {{5, 0x90, 60, 64}}, {}, {}}},
    {"NoteOffsReachEveryPadOnTheirChannelAsNote60",
     {},
     {{6, 0x89, 50, 33}},
     {{{6, 0x89, 60, 0}}, {{6, 0x89, 60, 0}}, {{6, 0x89, 60, 0}}, {{6, 0x89, 60, 0}}}},
    {"AVelocityZeroNoteOnReachesEveryPadAsARelease",
     {},
     {{7, 0x91, 36, 0}},
     {{{7, 0x91, 60, 0}}, {{7, 0x91, 60, 0}}, {{7, 0x91, 60, 0}}, {{7, 0x91, 60, 0}}}},
    {"OtherMessagesReachEveryPadUnchanged",
     {},
     {{8, 0xB3, 7, 90}, {9, 0xE0, 1, 2}},
     {{{8, 0xB3, 7, 90}, {9, 0xE0, 1, 2}},
      {{8, 0xB3, 7, 90}, {9, 0xE0, 1, 2}},
      {{8, 0xB3, 7, 90}, {9, 0xE0, 1, 2}},
      {{8, 0xB3, 7, 90}, {9, 0xE0, 1, 2}}}},
    {"KeyPressureNeverReachesAPad", {}, {{3, 0xA0, 36, 100}}, {{}, {}, {}, {}}},
    {"APadInAGroupChokesTheOtherPadsOfItsGroup",
     {{kGroup1, 1}, {kGroup2, 1}, {kGroup3, 2}},
     {{10, 0x90, 36, 100}},
     {{{10, 0x90, 60, 100}}, {{10, 0xA0, 60, 80}}, {}, {}}},
    {"PadsSharingANoteAllPlayAndDoNotChokeEachOther",
     {{kNote2, 36}, {kGroup1, 1}, {kGroup2, 1}},
     {{11, 0x90, 36, 100}},
     {{{11, 0x90, 60, 100}}, {{11, 0x90, 60, 100}}, {}, {}}},
    {"GroupValuesAreTruncatedForThePlayingPadAndComparedExactlyForTheOthers",
     {{kGroup1, 1.5f}, {kGroup2, 1}, {kGroup3, 1.5f}},
     {{12, 0x90, 36, 100}},
     {{{12, 0x90, 60, 100}}, {{12, 0xA0, 60, 80}}, {}, {}}},
};

class DispatcherRouting : public ::testing::TestWithParam<DispatchCase> {};

TEST_P(DispatcherRouting, SendsEachPadWhatItPlays)
{
    // The second number of the creation string is the pad count: "1 8" gives sixteen parameters
    // below and "1 0" gives none.
    Rig rig("pellavin_dispatcher", "1 4");
    // Ends the case before any set or send if the rig tests false.
    ASSERT_TRUE(rig);
    for (const PadSetting& s : GetParam().settings)
        rig.set(s.id, s.value);
    for (const Event& e : GetParam().in)
        rig.send(e);
    // One 64-frame run reads every queued event, because each case's times lie below 64.
    rig.run(64);
    // eventsOut counts pads from 1, while the expected vectors count from 0.
    for (int pad = 1; pad <= 4; ++pad)
        EXPECT_EQ(rig.eventsOut(pad), GetParam().pads[static_cast<std::size_t>(pad - 1)]) << "pad " << pad;
}

// Each case's name becomes its test name, so names must be unique and made only of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DispatcherRouting, ::testing::ValuesIn(kDispatchCases),
                         [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

TEST(Dispatcher, EightPadsPlayNotes36To43AndHaveTheirParametersInPadOrder)
{
    Rig rig("pellavin_dispatcher", "1 8");
    const auto parameters = rig.parameters();
    // Sixteen parameters for eight pads: a note and then a group per pad, in pad order.
    ASSERT_EQ(parameters.size(), 16u);
    EXPECT_EQ(parameters[0], (std::pair<int, std::string>{1, "note_1"}));
    EXPECT_EQ(parameters[1], (std::pair<int, std::string>{2, "group_1"}));
    EXPECT_EQ(parameters[15], (std::pair<int, std::string>{16, "group_8"}));
    // Note 44 would belong to a ninth pad, so each of the eight pads receives exactly one note-on,
    // at frame pad - 1.
    for (int note = 36; note <= 44; ++note)
        rig.send({static_cast<std::uint32_t>(note - 36), 0x90, note, 100});
    rig.run(64);
    for (int pad = 1; pad <= 8; ++pad)
        EXPECT_EQ(rig.eventsOut(pad), (std::vector<Event>{{static_cast<std::uint32_t>(pad - 1), 0x90, 60, 100}})) << pad;
}

TEST(Dispatcher, EventsAtOrAfterTheEndOfTheRunStayUnread)
{
    Rig rig("pellavin_dispatcher", "1 2");
    // With a run of 32 frames, frame 31 is the last one read; the event at frame 32 produces
    // nothing on pad 2.
    rig.send({31, 0x90, 36, 100});
    rig.send({32, 0x90, 37, 100});
    rig.run(32);
    EXPECT_EQ(rig.eventsOut(1), (std::vector<Event>{{31, 0x90, 60, 100}}));
    EXPECT_TRUE(rig.eventsOut(2).empty());
}

TEST(Dispatcher, BadPadIndicesAndValuesAreHarmless)
{
    // A dispatcher with no pads is still created, has no parameters, and takes a note-on and a run
    // without failing.
    Rig none("pellavin_dispatcher", "1 0");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.parameters().empty());
    none.send({0, 0x90, 36, 100});
    none.run(16);

    Rig rig("pellavin_dispatcher", "1 2");
    rig.set(Dispatcher::noteId(3), 40.0f);  // no third pad
    rig.set(kNote1, 300.0f);                // held to 127
    EXPECT_EQ(rig.value(kNote1), 127.0f);
    // Values that are no number change nothing: pad 1 stays in no group, pad 2 on its note 37.
    rig.set(kGroup1, std::numeric_limits<float>::quiet_NaN());
    rig.set(kNote2, std::numeric_limits<float>::quiet_NaN());
    // Note 127 plays pad 1 only because 300 was held to 127; if the NaN on pad 2's note had taken
    // effect, note 37 would not reach pad 2.
    rig.send({0, 0x90, 127, 100});
    rig.send({1, 0x90, 37, 100});
    rig.run(16);
    EXPECT_EQ(rig.eventsOut(1), (std::vector<Event>{{0, 0x90, 60, 100}}));
    EXPECT_EQ(rig.eventsOut(2), (std::vector<Event>{{1, 0x90, 60, 100}}));
}

// --- The polyphony manager ---

// Plays one event per block and notes which output each note-on went to, and every release of a
// sounding voice that a new note caused (a note-off of velocity 0).
struct Player {
    // Created without a creation string; configure then sets the allocation type and polyphony.
    Rig rig{"pellavin_midi_polyphony_manager"};

    void configure(int type, float voices)
    {
        // The allocation type is passed as a parameter value, so it goes through float.
        rig.set(Manager::kAllocationTypeId, static_cast<float>(type));
        rig.set(Manager::kPolyphonyId, voices);
        rig.run(64);  // the polyphony change applies at the next block
    }
    // Voices of the note-ons, and "s<voice>" for each voice stolen on the way.
    std::vector<std::string> play(const std::vector<std::pair<int, int>>& events)
    {
        std::vector<std::string> result;
        for (const auto& [status, key] : events) {
            // Every event sits at frame 5, and each is followed by its own 64-frame run, so each
            // run's outputs belong to one event; note-ons carry velocity 100 and note-offs
            // velocity 0.
            rig.send({5, status, key, status == 0x90 ? 100 : 0});
            rig.run(64);
            for (int v = 1; v <= 4; ++v)
                for (const Event& e : rig.eventsOut(v)) {
                    // A steal is a velocity-0 note-off at frame 5 that follows a sent note-on.
                    // Forwarded releases are excluded by the status check, and they come out with
                    // velocity 64 anyway, as the release test shows.
                    if (e.status == 0x80 && e.data2 == 0 && e.time == 5 && status == 0x90)
                        result.push_back("s" + std::to_string(v - 1));
                    // Voices are scanned in order and each voice's events in time order, so on a
                    // stolen voice "s<v>" comes before the voice's new note, which arrives one
                    // frame after the steal.
                    if (e.status == 0x90 && e.data2 > 0)
                        result.push_back(std::to_string(v - 1));
                }
        }
        return result;
    }
};

struct AllocationCase {
    const char* name;
    int type;
    int voices;
    std::vector<std::pair<int, int>> events;  // status, key
    // The strings Player::play returns: zero-based voice indices, with "s" marking a steal.
    std::vector<std::string> outputs;
};

void PrintTo(const AllocationCase& c, std::ostream* os)
{
    *os << c.name;
}

// In the Smart row, 60 takes voice 0 and is released, then 62 takes voice 1, the one never used.
// Key 60 returns to its own voice 0, 63 and 64 fill voices 2 and 3, and 65 steals voice 1, because
// 62 has sounded longest. In the round-robin rows, stealing continues from the rotation's
// position, voice 0 and then voice 1.
const AllocationCase kAllocationCases[] = {
    {"RoundRobinGoesRoundThenStealsAtItsPosition", Manager::kRoundRobin, 4,
     {{0x90, 60}, {0x90, 61}, {0x90, 62}, {0x90, 63}, {0x90, 64}, {0x90, 65}},
     {"0", "1", "2", "3", "s0", "0", "s1", "1"}},
    {"RoundRobinSkipsVoicesThatSound", Manager::kRoundRobin, 3,
     {{0x90, 60}, {0x90, 61}, {0x80, 60}, {0x90, 62}, {0x90, 63}, {0x90, 64}},
     {"0", "1", "2", "0", "s1", "1"}},
    {"SmartReusesTheKeysVoiceElseTheLongestFreeElseTheOldest", Manager::kSmart, 4,
     {{0x90, 60}, {0x80, 60}, {0x90, 62}, {0x90, 60}, {0x90, 63}, {0x90, 64}, {0x90, 65}},
     {"0", "1", "0", "2", "3", "s1", "1"}},
    {"SmartRestrikesASoundingKeyOnItsOwnVoice", Manager::kSmart, 4,
     {{0x90, 60}, {0x90, 60}}, {"0", "s0", "0"}},
    {"GlitchAvoiderAlternatesTwoVoicesForOneKey", Manager::kGlitchAvoider, 4,
     {{0x90, 60}, {0x90, 60}, {0x90, 60}, {0x90, 60}}, {"0", "1", "s0", "0", "s1", "1"}},
    {"GlitchAvoiderTakesTheOneReleasedLongerAgo", Manager::kGlitchAvoider, 4,
     {{0x90, 60}, {0x90, 60}, {0x80, 60}, {0x90, 61}, {0x90, 60}}, {"0", "1", "2", "0"}},
    {"TwoVoicesStealTheOldest", Manager::kSmart, 2,
     {{0x90, 60}, {0x90, 61}, {0x90, 62}, {0x90, 63}}, {"0", "1", "s0", "0", "s1", "1"}},
};

class PolyphonyAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(PolyphonyAllocation, ChoosesAndStealsVoices)
{
    Player player;
    ASSERT_TRUE(player.rig);
    // Polyphony is also a parameter value, hence the float.
    player.configure(GetParam().type, static_cast<float>(GetParam().voices));
    EXPECT_EQ(player.play(GetParam().events), GetParam().outputs);
}

INSTANTIATE_TEST_SUITE_P(Cases, PolyphonyAllocation, ::testing::ValuesIn(kAllocationCases),
                         [](const ::testing::TestParamInfo<AllocationCase>& info) { return std::string(info.param.name); });

TEST(PolyphonyManager, AStolenVoiceGetsANoteOffAtTheEventAndItsNewNoteOneFrameLater)
{
    Player player;
    player.configure(Manager::kSmart, 4);
    player.rig.send({9, 0x90, 60, 100});
    player.rig.run(64);
    // The first note-on went out in the previous run, so this run shows only the restrike: a
    // velocity-0 note-off at frame 20 and the new note with velocity 110 one frame later, both on
    // voice 1.
    player.rig.send({20, 0x90, 60, 110});
    player.rig.run(64);
    EXPECT_EQ(player.rig.eventsOut(1), (std::vector<Event>{{20, 0x80, 60, 0}, {21, 0x90, 60, 110}}));
}

TEST(PolyphonyManager, PolyphonyOneIsAMonophonicLastNotePriorityLine)
{
    // With no configuration the manager keeps to one voice, the case this test traces.
    Rig rig("pellavin_midi_polyphony_manager");
    rig.send({0, 0x90, 60, 100});
    rig.send({10, 0x90, 64, 90});
    rig.send({20, 0x80, 64, 0});
    rig.send({30, 0x90, 67, 70});
    rig.send({40, 0x80, 60, 0});  // held but not sounding: only forgotten
    rig.send({50, 0x80, 67, 0});
    rig.run(64);
    // Releasing 64 at frame 20 brings back the still-held 60 at that same frame, with velocity 90,
    // the most recent note-on's, not its own 100. Releases leave with velocity 64 even though 0
    // was sent. The release of 67 at frame 50 brings nothing back, because 60 was already
    // forgotten at frame 40.
    EXPECT_EQ(rig.eventsOut(1), (std::vector<Event>{{0, 0x90, 60, 100},
                                                    {10, 0x80, 60, 64},
                                                    {11, 0x90, 64, 90},
                                                    {20, 0x80, 64, 64},
                                                    {20, 0x90, 60, 90},
                                                    {30, 0x80, 60, 64},
                                                    {31, 0x90, 67, 70},
                                                    {50, 0x80, 67, 64}}));
    for (int v = 2; v <= 4; ++v)
        EXPECT_TRUE(rig.eventsOut(v).empty()) << v;
}

TEST(PolyphonyManager, ReleaseVelocitiesAndTheMessagesPassedOn)
{
    Player player;
    // Three voices, so voice 4 must stay silent; voices 1 to 3 still take the controller and
    // pressure at frames 20 and 23, after their notes were released.
    player.configure(Manager::kRoundRobin, 3);
    Rig& rig = player.rig;
    rig.send({0, 0x90, 60, 100});
    rig.send({1, 0x90, 61, 100});
    rig.send({2, 0x90, 62, 100});
    rig.send({10, 0x80, 60, 64});   // the default release
    rig.send({11, 0x80, 61, 0});    // the release velocity constant: also the default
    rig.send({12, 0x80, 62, 100});  // its own velocity
    rig.send({20, 0xB0, 1, 64});    // to every voice in use
    rig.send({21, 0xB1, 1, 64});    // channel 2: nothing
    rig.send({22, 0xF8, 0, 0});     // system: nothing
    rig.send({23, 0xA0, 60, 5});    // pressure: to every voice in use
    rig.run(64);
    EXPECT_EQ(rig.eventsOut(1), (std::vector<Event>{{0, 0x90, 60, 100}, {10, 0x80, 60, 64}, {20, 0xB0, 1, 64},
                                                    {23, 0xA0, 60, 5}}));
    EXPECT_EQ(rig.eventsOut(2), (std::vector<Event>{{1, 0x90, 61, 100}, {11, 0x80, 61, 64}, {20, 0xB0, 1, 64},
                                                    {23, 0xA0, 60, 5}}));
    EXPECT_EQ(rig.eventsOut(3), (std::vector<Event>{{2, 0x90, 62, 100}, {12, 0x80, 62, 100}, {20, 0xB0, 1, 64},
                                                    {23, 0xA0, 60, 5}}));
    EXPECT_TRUE(rig.eventsOut(4).empty());
}

TEST(PolyphonyManager, OtherChannelsAndLateEventsProduceNothing)
{
    Player player;
    player.configure(Manager::kSmart, 4);
    Rig& rig = player.rig;
    for (int channel = 1; channel < 16; ++channel)
        rig.send({static_cast<std::uint32_t>(channel), 0x90 | channel, 60, 100});
    rig.send({20, 0xF0, 0x85, 60, 0.5f});  // a system message for channel 6
    rig.send({64, 0x90, 60, 100});          // at the block length
    rig.run(64);
    for (int v = 1; v <= 4; ++v)
        EXPECT_TRUE(rig.eventsOut(v).empty()) << v;
}

TEST(PolyphonyManager, AChangeOfPolyphonyReleasesEverySoundingVoiceAtTheNextBlock)
{
    Player player;
    player.configure(Manager::kSmart, 4);
    Rig& rig = player.rig;
    rig.send({0, 0x90, 60, 100});
    rig.send({1, 0x90, 62, 100});
    rig.run(64);
    rig.set(Manager::kPolyphonyId, 3.0f);
    rig.run(64);
    // Dropping from four to three voices releases both sounding voices at frame 0 of the next
    // block, with velocity 64.
    EXPECT_EQ(rig.eventsOut(1), (std::vector<Event>{{0, 0x80, 60, 64}}));
    EXPECT_EQ(rig.eventsOut(2), (std::vector<Event>{{0, 0x80, 62, 64}}));
    // The allocation type releases nothing.
    rig.send({0, 0x90, 64, 100});
    rig.run(64);
    rig.set(Manager::kAllocationTypeId, Manager::kRoundRobin);
    rig.run(64);
    // After the type change, the run sends nothing on any voice, so the note 64 played on the
    // previous run is not released.
    for (int v = 1; v <= 4; ++v)
        EXPECT_TRUE(rig.eventsOut(v).empty()) << v;
}

TEST(PolyphonyManager, StartingAVoiceWakesItsChainOnceTheGraphHasAttachedIt)
{
    // Voice i's record reports to the group counter, which reports up to mono; waking a record is
    // expected to set mono.awake as well.
    time_saver_state mono{2000, 1e-5f, 0, 0, nullptr, 0.0f, nullptr};
    time_saver_voice_group group{};
    group.counter = {0, 4, &mono};
    for (time_saver_state& r : group.records) {
        r.hold = 2000;
        r.parent = &group.counter;
    }
    Player player;
    ASSERT_EQ(player.rig.record()->can_do(player.rig.record(), kCapabilityVoiceTimeSaver), 1);
    player.configure(Manager::kRoundRobin, 3);
    player.play({{0x90, 60}});  // not attached yet: nothing to wake, nothing breaks
    // Attaching returns 1 but wakes nothing itself: record 0 is still asleep afterwards, since
    // note 60 was played before the group was attached.
    EXPECT_EQ(player.rig.record()->dispatch(player.rig.record(), kCapabilityVoiceTimeSaver, &group), 1);
    player.play({{0x90, 61}});
    // Round robin sends 61 to voice 1, whose record wakes with its countdown set to its hold of
    // 2000.
    EXPECT_EQ(group.records[1].awake, 1);
    EXPECT_EQ(group.records[1].countdown, 2000);
    EXPECT_EQ(group.records[0].awake, 0);
    EXPECT_EQ(mono.awake, 1);
    // Mono mode wakes voice 0.
    player.configure(Manager::kSmart, 1);
    player.play({{0x90, 70}});
    EXPECT_EQ(group.records[0].awake, 1);
}

TEST(PolyphonyManager, PolyphonyOutsideOneToFourAndVoiceIndicesOutOfRangeAreHeldOrIgnored)
{
    Player player;
    // Nine is held to four voices, so the fifth note steals voice 0 just as with four.
    player.configure(Manager::kRoundRobin, 9);
    EXPECT_EQ(player.rig.module<Manager>().voiceCount(), 4);
    EXPECT_EQ(player.play({{0x90, 60}, {0x90, 61}, {0x90, 62}, {0x90, 63}, {0x90, 64}}),
              (std::vector<std::string>{"0", "1", "2", "3", "s0", "0"}));
    player.configure(Manager::kRoundRobin, 0);
    EXPECT_EQ(player.rig.module<Manager>().voiceCount(), 1);
    player.configure(Manager::kRoundRobin, std::numeric_limits<float>::quiet_NaN());
    EXPECT_GE(player.rig.module<Manager>().voiceCount(), 1);
    EXPECT_LE(player.rig.module<Manager>().voiceCount(), 4);

    // Calls the module directly: voice 7 and voices -1 and 4 lie outside the four slots and must
    // leave the active count as it was.
    Manager& m = player.rig.module<Manager>();
    const int active = m.slots.activeCount;
    m.startVoice(7, 60, 100, 0);
    m.releaseVoice(-1, 0, 64);
    m.releaseVoice(4, 0, 64);
    EXPECT_EQ(m.slots.activeCount, active);
}

} // namespace

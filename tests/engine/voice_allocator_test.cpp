// Voice allocators: note sequences and the voices they get under each voice-age manager, the
// all-in-one allocator's free and steal rules, and the adaptive tuning of ITVoiceAllocator.

#include "engine/voice_allocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The kinds of step in a scripted note sequence that is played against one allocator.
enum class Op { On, Off, OnAvoiding, ReleaseAll, VoiceOf, Active };

struct Step {
    Op op;
    std::int32_t note;
    // The avoided voice is read only by OnAvoiding steps.
    std::int32_t expected;  // voice, or 0/1 for Active; ignored for ReleaseAll
    std::int32_t avoid = -1;
};

// on(60, 0) means that noteOn(60) must answer voice 0; off works the same way for noteOff.
Step on(std::int32_t note, std::int32_t voice) { return {Op::On, note, voice}; }
Step off(std::int32_t note, std::int32_t voice) { return {Op::Off, note, voice}; }
Step onAvoiding(std::int32_t note, std::int32_t avoid, std::int32_t voice)
{
    return {Op::OnAvoiding, note, voice, avoid};
}
Step releaseAll() { return {Op::ReleaseAll, 0, 0}; }
Step voiceOf(std::int32_t note, std::int32_t voice) { return {Op::VoiceOf, note, voice}; }
// The flag is kept as 0 or 1 in expected and compared as a bool by play.
Step active(std::int32_t note, bool isActive) { return {Op::Active, note, isActive ? 1 : 0}; }

// Runs the steps in order against the same allocator, so each step sees the state the earlier ones
// left behind. The trace labels any failure with the step's index and note.
void play(VoiceAllocator& allocator, const std::vector<Step>& steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", note " + std::to_string(s.note));
        switch (s.op) {
        case Op::On:
            EXPECT_EQ(allocator.noteOn(s.note), s.expected);
            break;
        case Op::Off:
            EXPECT_EQ(allocator.noteOff(s.note), s.expected);
            break;
        case Op::OnAvoiding:
            EXPECT_EQ(allocator.noteOnAvoiding(s.note, s.avoid), s.expected);
            break;
        case Op::ReleaseAll:
            allocator.releaseAll();
            break;
        case Op::VoiceOf:
            EXPECT_EQ(allocator.voiceOfNote(s.note), s.expected);
            break;
        case Op::Active:
            EXPECT_EQ(allocator.isNoteActive(s.note), s.expected != 0);
            break;
        }
    }
}

struct SequenceCase {
    const char* name;
    // Builds a fresh allocator for each run, so the cases share no state.
    std::function<std::shared_ptr<VoiceAllocator>()> make;
    std::vector<Step> steps;
};

// Owners destroy the concrete class (the interface has no virtual destructor): the allocator is
// held by value in a plain holder, as a keyboard holds it in its state.
template <typename Allocator>
struct Holder {
    template <typename... Args>
    explicit Holder(Args... args) : allocator(args...)
    {
    }
    Allocator allocator;
};

template <typename Allocator, typename... Args>
std::shared_ptr<VoiceAllocator> make(Args... args)
{
    auto holder = std::make_shared<Holder<Allocator>>(args...);
    // An aliasing shared_ptr: it owns the holder, so the concrete allocator is destroyed through
    // its own type, while it points at the allocator through the interface.
    return std::shared_ptr<VoiceAllocator>(holder, &holder->allocator);
}

using Optimal = t_VoiceAllocator<OptimalVoiceAgeManager>;
using LowNote = t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
using HighNote = t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;
using AllInOne = AllInOneVoiceAllocator;

class NoteSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(NoteSequences, GiveTheseVoices)
{
    auto allocator = GetParam().make();
    play(*allocator, GetParam().steps);
}

const SequenceCase kSequences[] = {
    // --- Optimal: least recently started first ---
    {"OptimalStealsTheLeastRecentlyStarted", [] { return make<Optimal>(4, 4); },
     {on(60, 0), on(62, 1), on(64, 2), on(65, 3), on(67, 0), voiceOf(60, -1), active(62, true)}},
    {"OptimalTakesFreeVoicesFromTheOldestStartAndKeepsANotesVoice", [] { return make<Optimal>(4, 8); },
     {on(60, 0), off(60, 0), on(62, 1), on(60, 0), active(60, true), off(61, -1)}},
    {"OptimalRetriggerMakesTheVoiceTheNewest", [] { return make<Optimal>(4, 4); },
     {on(60, 0), on(62, 1), on(64, 2), on(65, 3), on(60, 0), on(67, 1), on(69, 2)}},
    {"OptimalTakeoverOfNoteZeroLeavesItWithoutAVoice", [] { return make<Optimal>(2, 2); },
     {on(0, 0), on(1, 1), on(2, 0), voiceOf(0, -1), voiceOf(2, 0), off(0, -1)}},
    {"OptimalReleasedVoicesKeepTheirNotes", [] { return make<Optimal>(3, 3); },
     {on(60, 0), on(62, 1), releaseAll(), active(60, false), voiceOf(62, 1), on(64, 2), on(66, 0), on(62, 1)}},
    {"OptimalAvoidingNeverGivesTheAvoidedVoiceWhileAnotherIsFree", [] { return make<Optimal>(3, 3); },
     {on(60, 0), off(60, 0), onAvoiding(60, 0, 1), voiceOf(60, 1), onAvoiding(62, 2, 0), onAvoiding(64, 1, 2)}},
    {"OptimalAvoidingWithAllBusyTakesTheVoiceAfterTheOldest", [] { return make<Optimal>(3, 3); },
     {on(60, 0), on(62, 1), on(64, 2), onAvoiding(65, 0, 1), voiceOf(62, -1)}},
    {"OptimalRefusesNotesOutsideTheMidiRange", [] { return make<Optimal>(2, 2); },
     {on(-1, -1), on(128, -1), off(128, -1), voiceOf(-5, -1), active(200, false), on(60, 0)}},
    {"OptimalWithoutNodesServesNothing", [] { return make<Optimal>(4, 2); }, {on(60, -1), off(60, -1)}},

    // --- Low-note priority: keeps low notes ---
    {"LowNoteStealsTheHighestNote", [] { return make<LowNote>(2, 2); },
     {on(60, 0), on(72, 1), on(65, 1), voiceOf(72, -1), voiceOf(60, 0)}},
    {"LowNoteReusesTheFreeVoiceWithTheHighestNote", [] { return make<LowNote>(3, 3); },
     {on(60, 0), on(72, 1), off(60, 0), off(72, 1), on(50, 1), on(52, 0), on(54, 2)}},
    // --- High-note priority: keeps high notes ---
    {"HighNoteStealsTheLowestNote", [] { return make<HighNote>(2, 2); },
     {on(60, 0), on(72, 1), on(65, 0), voiceOf(60, -1), voiceOf(72, 1)}},
    {"HighNoteTakesVoicesThatNeverPlayedFirst", [] { return make<HighNote>(3, 3); },
     {on(60, 0), off(60, 0), on(72, 1), on(74, 2), on(76, 0)}},

    // --- All-in-one: stamps and rules ---
    {"AllInOneOldestStampTakesTheLaterIndexOnTiesAndStealsTheOldest",
     [] { return make<AllInOne>(3, 3, AllInOne::kOldestStamp, AllInOne::kFreeByRule); },
     {on(60, 2), on(62, 1), on(64, 0), on(65, 2), off(62, 1), on(67, 1), voiceOf(60, -1)}},
    {"AllInOneFreeRuleZeroGivesARepeatedNoteItsLastVoice",
     [] { return make<AllInOne>(2, 2, AllInOne::kNewestStamp, AllInOne::kFreeByRule); },
     {on(60, 1), off(60, 1), on(60, 1)}},
    {"AllInOneFreeRuleTwoGivesARepeatedNoteAnotherFreeVoice",
     [] { return make<AllInOne>(2, 2, AllInOne::kNewestStamp, AllInOne::kFreeAvoidSameNote); },
     {on(60, 1), off(60, 1), on(60, 0), off(60, 0), voiceOf(60, 0)}},
    {"AllInOneFreeRuleOnePrefersTheVoiceThatLastPlayedTheNote",
     [] { return make<AllInOne>(2, 2, AllInOne::kOldestStamp, AllInOne::kFreeSameNote); },
     {on(60, 1), on(62, 0), off(62, 0), off(60, 1), on(60, 1), on(64, 0)}},
    {"AllInOneHighestNoteRuleStealsTheHighest",
     [] { return make<AllInOne>(3, 3, AllInOne::kHighestNote, AllInOne::kFreeByRule); },
     {on(60, 0), on(72, 1), on(65, 2), on(50, 1), voiceOf(72, -1)}},
    {"AllInOneLowestNoteRuleStealsTheLowest",
     [] { return make<AllInOne>(3, 3, AllInOne::kLowestNote, AllInOne::kFreeByRule); },
     {on(60, 0), on(72, 1), on(65, 2), on(80, 0), voiceOf(60, -1)}},
    {"AllInOneUnknownRuleFindsNothing", [] { return make<AllInOne>(2, 2, 7, AllInOne::kFreeByRule); },
     {on(60, -1)}},
    {"AllInOneAvoidingPassesTheChosenVoiceOnToTheNextFree",
     [] { return make<AllInOne>(3, 3, AllInOne::kOldestStamp, AllInOne::kFreeByRule); },
     {onAvoiding(60, 2, 0), on(62, 2)}},
    {"AllInOneAvoidingStealsWhenTheOnlyFreeVoiceIsTheAvoidedOne",
     [] { return make<AllInOne>(2, 2, AllInOne::kOldestStamp, AllInOne::kFreeByRule); },
     {on(60, 1), onAvoiding(62, 0, 1), voiceOf(60, -1), on(64, 0)}},
    {"AllInOneAvoidingWithFreeRuleOneLooksForAnotherVoiceOfTheSameNote",
     [] { return make<AllInOne>(3, 3, AllInOne::kOldestStamp, AllInOne::kFreeSameNote); },
     {on(60, 2), on(62, 1), on(60, 0), off(60, 0), off(60, 2), off(62, 1), onAvoiding(60, 0, 2)}},
    {"AllInOneVoiceOfNotePrefersBusyVoices",
     [] { return make<AllInOne>(2, 2, AllInOne::kOldestStamp, AllInOne::kFreeByRule); },
     {on(60, 1), off(60, 1), voiceOf(60, 1), active(60, false), on(60, 0), voiceOf(60, 0), active(60, true),
      releaseAll(), active(60, false), on(61, 1)}},
};

INSTANTIATE_TEST_SUITE_P(Allocators, NoteSequences, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VoiceAllocator, SetVoiceCountForgetsNotesAndRebuildsTheOrderOnlyWithinTheCapacity)
{
    Optimal optimal(2, 4);
    optimal.noteOn(60);
    optimal.noteOn(62);
    // Changing the voice count forgets every note-to-voice mapping.
    optimal.setVoiceCount(4);
    EXPECT_EQ(optimal.voiceOfNote(60), -1);
    play(optimal, {on(70, 0), on(71, 1), on(72, 2), on(73, 3), on(74, 0)});
    optimal.setVoiceCount(9);  // above the capacity: the table is cleared, the order kept
    EXPECT_EQ(optimal.voiceOfNote(74), -1);
    EXPECT_EQ(optimal.noteOn(75), 1);

    LowNote low(2, 2);
    // A voice count of 0 is not applied: the manager keeps 2 voices and still serves notes.
    low.setVoiceCount(0);
    EXPECT_EQ(low.manager.count(), 2);
    EXPECT_EQ(low.noteOn(60), 0);
}

TEST(VoiceAllocator, AllInOneKeepsItsBusyCountWithinTheVoiceCount)
{
    AllInOne allocator(3, 3, AllInOne::kOldestStamp, AllInOne::kFreeByRule);
    for (int note = 60; note < 70; ++note)
        allocator.noteOn(note);
    // Ten notes on three voices keep the busy count at 3; every extra note steals instead of
    // adding to it.
    EXPECT_EQ(allocator.busyCount(), 3);
    const std::int32_t voice = allocator.voiceOfNote(69);
    EXPECT_EQ(allocator.noteOff(69), voice);
    EXPECT_EQ(allocator.busyCount(), 2);
    allocator.releaseAll();
    EXPECT_EQ(allocator.busyCount(), 0);
    // Releasing a note that has already been released answers -1 and leaves the count at 0.
    EXPECT_EQ(allocator.noteOff(60), -1);
    EXPECT_EQ(allocator.busyCount(), 0);
    // A voice count beyond the records is limited to them.
    allocator.setVoiceCount(10);
    EXPECT_EQ(allocator.voiceCount(), 3);
    EXPECT_EQ(allocator.clock(), 1u);
    allocator.configure(6, 6, AllInOne::kOldestStamp, AllInOne::kFreeByRule);
    // After reconfiguring to 6 voices, the tie rule under kOldestStamp gives the first note the
    // last index, 5.
    EXPECT_EQ(allocator.noteOn(60), 5);
}

// --- Adaptive tuning ---

const float kFifth = 1.955f / 1200.0f;

TEST(AdaptiveTuning, TheIntervalTableRanksAndOffsets)
{
    // The entries are indexed by the distance between two notes in semitones, as far as index 48;
    // the test pins ranks and offsets at chosen indexes.
    const JustInterval* table = just_interval_table();
    EXPECT_EQ(table[0].rank, 0);
    EXPECT_EQ(table[7].rank, 19);
    EXPECT_FLOAT_EQ(table[7].offset, kFifth);
    EXPECT_FLOAT_EQ(table[4].offset, -13.69f / 1200.0f);
    EXPECT_EQ(table[32].rank, 100002);
    EXPECT_FLOAT_EQ(table[44].offset, 13.69f / 1200.0f);
    EXPECT_EQ(table[48].rank, 48);
}

TEST(AdaptiveTuning, AFifthTunesTheLowerNoteAgainstTheUpperOrAnchorsTheLowest)
{
    ITVoiceAllocator allocator(4, 8);
    EXPECT_EQ(allocator.noteOn(60), 0);
    EXPECT_EQ(allocator.noteOn(67), 1);
    float values[8];
    std::fill(std::begin(values), std::end(values), 9.0f);
    // The three fields are the changed flag, the array of offsets per voice and its length. The
    // values are filled with 9 beforehand so that every entry computeTuning writes can be seen.
    VoiceTuningOffsets offsets{0, values, 8};
    allocator.computeTuning(&offsets);
    EXPECT_EQ(offsets.changed, 1);
    EXPECT_EQ(allocator.tuningRecord(0)->reference, allocator.tuningRecord(1));
    EXPECT_TRUE(allocator.tuningRecord(1)->root);
    // 60 and 67 are a fifth apart: the lower note references the upper one, which becomes the
    // root, and the lower note is lowered by kFifth. Every other slot is reset to 0.
    EXPECT_FLOAT_EQ(values[0], -kFifth);
    EXPECT_EQ(values[1], 0.0f);
    EXPECT_EQ(values[5], 0.0f);

    // With anchorLowest set, the lowest note is kept at 0, and the same +kFifth shift is added to
    // every entry, as far as index 7.
    allocator.anchorLowest = 1;
    allocator.computeTuning(&offsets);
    EXPECT_EQ(allocator.lowestIndex, 0);
    EXPECT_FLOAT_EQ(values[0], 0.0f);
    EXPECT_FLOAT_EQ(values[1], kFifth);
    EXPECT_FLOAT_EQ(values[7], kFifth);  // every record gets the shift
}

TEST(AdaptiveTuning, NotesMoreThanFortyEightSemitonesApartNeverPair)
{
    ITVoiceAllocator allocator(4, 8);
    // 30 and 79 are 49 semitones apart, beyond the last table index, so each note stays a root
    // without a reference.
    allocator.noteOn(30);
    allocator.noteOn(79);
    allocator.computeTuning(nullptr);
    EXPECT_TRUE(allocator.tuningRecord(0)->root);
    EXPECT_TRUE(allocator.tuningRecord(1)->root);
    EXPECT_EQ(allocator.tuningRecord(0)->reference, nullptr);
}

TEST(AdaptiveTuning, ASemitonePairsOnlyWhenNoBetterPartnerExists)
{
    ITVoiceAllocator allocator(4, 8);
    allocator.noteOn(60);  // voice 0
    allocator.noteOn(61);  // voice 1
    allocator.computeTuning(nullptr);
    // With only 60 and 61 sounding, the semitone is the only partner available, so 60 references
    // 61.
    EXPECT_EQ(allocator.tuningRecord(0)->reference, allocator.tuningRecord(1));

    allocator.noteOn(67);  // voice 2: 60's fifth
    allocator.computeTuning(nullptr);
    // The fifth 67 replaces the semitone as 60's partner, and 67 becomes the root.
    EXPECT_EQ(allocator.tuningRecord(0)->reference, allocator.tuningRecord(2));
    EXPECT_TRUE(allocator.tuningRecord(2)->root);
    // 61's best partner is still 60 (the semitone), reached through 60's own link.
    EXPECT_EQ(allocator.tuningRecord(1)->reference, allocator.tuningRecord(0));
    EXPECT_FLOAT_EQ(allocator.tuningRecord(1)->offset, -kFifth);
}

TEST(AdaptiveTuning, NoteOffDeactivatesTheRecordButReleaseAllDoesNot)
{
    ITVoiceAllocator allocator(4, 8);
    allocator.noteOn(60);
    allocator.noteOn(64);
    // noteOff answers the voice and marks that voice's tuning record inactive; a note that is not
    // sounding answers -1.
    EXPECT_EQ(allocator.noteOff(64), 1);
    EXPECT_FALSE(allocator.tuningRecord(1)->active);
    EXPECT_EQ(allocator.noteOff(65), -1);
    allocator.releaseAll();
    // releaseAll leaves the tuning records active even though the notes themselves are no longer
    // active.
    EXPECT_TRUE(allocator.tuningRecord(0)->active);
    EXPECT_FALSE(allocator.isNoteActive(60));
}

TEST(AdaptiveTuning, WithoutRoomForRecordsNothingIsTunedAndShortOffsetArraysAreRespected)
{
    ITVoiceAllocator full(4, 4);
    // When the capacity equals the voice count there is no room for tuning records, so record 0 is
    // null and computeTuning reports no change.
    EXPECT_EQ(full.tuningRecord(0), nullptr);
    EXPECT_EQ(full.noteOn(60), 0);
    VoiceTuningOffsets offsets;
    full.computeTuning(&offsets);
    EXPECT_EQ(offsets.changed, 0);

    ITVoiceAllocator allocator(2, 8);
    allocator.anchorLowest = 1;
    allocator.noteOn(60);
    allocator.noteOn(67);
    float values[3] = {5.0f, 5.0f, 5.0f};
    // The array length of 2 limits the writes to values[0] and values[1]; values[2] keeps its 5.
    VoiceTuningOffsets shortOffsets{0, values, 2};
    allocator.computeTuning(&shortOffsets);
    EXPECT_FLOAT_EQ(values[1], kFifth);
    EXPECT_EQ(values[2], 5.0f);
}

} // namespace

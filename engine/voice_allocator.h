#pragma once
// Voice allocators: which of a fixed number of voices a polyphonic keyboard gives each note, which
// voice a released note frees, and which sounding voice is taken when every voice is busy. Voices
// are numbered from 0; notes are MIDI note numbers 0..127 (other numbers get no voice: -1).
//
// t_VoiceAllocator<Manager> keeps a table from note to voice node and lets a voice-age manager
// choose voices:
//   OptimalVoiceAgeManager           least recently started voice first
//   LowNotePriorityVoiceAgeManager   keeps low notes, gives up the highest
//   HighNotePriorityVoiceAgeManager  keeps high notes, gives up the lowest
// ITVoiceAllocator adds adaptive just-intonation tuning to the optimal allocator, and
// AllInOneVoiceAllocator is a self-contained allocator with time stamps and selectable rules.
//
// Owners (the keyboard modules) create them with a voice count and a capacity and destroy the
// concrete class. Threads: construction and AllInOneVoiceAllocator::configure with a new capacity
// allocate (control thread); every other operation is a bounded scan, allocation- and lock-free,
// run on the audio thread by the owning module.

#include <cstdint>
#include <memory>

class VoiceAllocator {
public:
    // Gives the note a voice (possibly a busy one, stolen) and marks it busy; -1 when none.
    virtual std::int32_t noteOn(std::int32_t note) = 0;
    // As noteOn, preferring a voice other than avoidVoice.
    virtual std::int32_t noteOnAvoiding(std::int32_t note, std::int32_t avoidVoice) = 0;
    // Frees the note's voice and returns it; -1 when the note has none.
    virtual std::int32_t noteOff(std::int32_t note) = 0;
    // Every voice becomes free; voices keep the note they last played.
    virtual void releaseAll() = 0;
    // Forgets every note and rebuilds the voice order for `count` voices.
    virtual void setVoiceCount(std::int32_t count) = 0;
    // The voice the note last got; -1 when none.
    virtual std::int32_t voiceOfNote(std::int32_t note) = 0;
    // The note's voice is busy.
    virtual bool isNoteActive(std::int32_t note) = 0;

protected:
    VoiceAllocator() = default;
    ~VoiceAllocator() = default;
};

// A voice as the age managers keep it.
struct VoiceNode {
    std::int32_t voice = -1;
    std::int32_t note = -1;  // -1: none
    std::uint8_t busy = 0;
    VoiceNode* previous = nullptr;
    VoiceNode* next = nullptr;
};

// The nodes an age manager keeps: `capacity` of them, made only when 0 < voices <= capacity (else
// none, and the manager serves no note).
class VoiceNodePool {
public:
    std::int32_t capacity() const { return capacity_; }

protected:
    VoiceNodePool(std::int32_t voices, std::int32_t capacity);
    ~VoiceNodePool() = default;

    // Nodes 0..n-1 become voices 0..n-1, free, with no note; false, and nothing changes, without
    // nodes or unless 0 < n <= capacity.
    bool clearNodes(std::int32_t n);

    std::unique_ptr<VoiceNode[]> nodes_;
    std::int32_t capacity_ = 0;
};

class OptimalVoiceAgeManager : public VoiceNodePool {
public:
    OptimalVoiceAgeManager(std::int32_t voices, std::int32_t capacity);
    virtual ~OptimalVoiceAgeManager() = default;

    // Voices 0..n-1, free, no note, ordered 0 (oldest) to n-1 (newest). Only for 0 < n <= capacity.
    void reset(std::int32_t n);
    // The oldest free voice other than avoidVoice; when none is free, the oldest voice (or the one
    // after it when the oldest is avoidVoice). Null without nodes.
    VoiceNode* findVoice(std::int32_t avoidVoice);
    // Marks the node busy and makes it the newest; any other node holding its note is cleared.
    void touch(VoiceNode* node);
    void releaseAll();

    VoiceNode* oldest() const { return oldest_; }
    VoiceNode* newest() const { return newest_; }

private:
    VoiceNode* newest_ = nullptr;
    VoiceNode* oldest_ = nullptr;
};

class LowNotePriorityVoiceAgeManager : public VoiceNodePool {
public:
    LowNotePriorityVoiceAgeManager(std::int32_t voices, std::int32_t capacity);
    virtual ~LowNotePriorityVoiceAgeManager() = default;

    void reset(std::int32_t n);
    // The free voice with the highest note (voices that never played come last); when none is
    // free, the voice with the highest note of all. Ties go to the lowest index. The argument is
    // not used.
    VoiceNode* findVoice(std::int32_t avoidVoice);
    void touch(VoiceNode* node);
    void releaseAll();

    std::int32_t count() const { return count_; }

protected:
    // Among nodes 0..count-1: prefers free nodes; picks the node whose note `better` prefers,
    // replacing the choice only on a strict preference.
    template <typename Better>
    VoiceNode* choose(Better better);

    std::int32_t count_ = 0;
};

class HighNotePriorityVoiceAgeManager : public LowNotePriorityVoiceAgeManager {
public:
    using LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager;
    // The free voice with the lowest note (voices that never played come first); when none is
    // free, the voice with the lowest note of all. Ties go to the lowest index.
    VoiceNode* findVoice(std::int32_t avoidVoice);
};

template <typename Manager>
class t_VoiceAllocator : public VoiceAllocator {
public:
    static constexpr std::int32_t kNoteCount = 128;

    t_VoiceAllocator(std::int32_t voices, std::int32_t capacity) : manager(voices, capacity) {}

    std::int32_t noteOn(std::int32_t note) override;
    std::int32_t noteOnAvoiding(std::int32_t note, std::int32_t avoidVoice) override;
    // The node becomes free but keeps its note, so a repeated note finds its old voice.
    std::int32_t noteOff(std::int32_t note) override;
    void releaseAll() override;
    // Clears the note table; the voice order is rebuilt only for 0 < count <= capacity.
    void setVoiceCount(std::int32_t count) override;
    std::int32_t voiceOfNote(std::int32_t note) override;
    bool isNoteActive(std::int32_t note) override;

    Manager manager;
    VoiceNode* noteTable[kNoteCount] = {};

protected:
    std::int32_t assign(std::int32_t note, std::int32_t avoidVoice);
    static bool validNote(std::int32_t note) { return note >= 0 && note < kNoteCount; }
};

extern template class t_VoiceAllocator<OptimalVoiceAgeManager>;
extern template class t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
extern template class t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;

// An interval of 0..48 semitones in just intonation: a lower rank is more consonant (100000 and
// above only when nothing better exists); offset is its deviation from equal temperament in octaves.
struct JustInterval {
    std::int32_t rank;
    float offset;
};
constexpr std::int32_t kJustIntervalCount = 49;
const JustInterval* just_interval_table();

// The adaptive-tuning keyboard's record of per-voice tuning offsets (octaves).
struct VoiceTuningOffsets {
    std::uint8_t changed = 0;  // set by computeTuning
    float* values = nullptr;   // one entry per voice
    std::int32_t count = 0;    // entries of `values`
};

class ITVoiceAllocator : private t_VoiceAllocator<OptimalVoiceAgeManager> {
    using Base = t_VoiceAllocator<OptimalVoiceAgeManager>;

public:
    struct TuningRecord {
        std::uint8_t active = 0;
        std::int32_t note = 0;
        float offset = 0.0f;        // octaves relative to equal temperament
        std::uint8_t linked = 0;    // has a reference
        std::uint8_t root = 0;      // keeps its own pitch
        TuningRecord* reference = nullptr;
    };

    // Tuning records exist only when 0 < voices < capacity.
    ITVoiceAllocator(std::int32_t voices, std::int32_t capacity);
    virtual ~ITVoiceAllocator() = default;

    std::int32_t noteOn(std::int32_t note) override;
    std::int32_t noteOff(std::int32_t note) override;
    void releaseAll() override;
    using Base::isNoteActive;
    using Base::noteOnAvoiding;
    using Base::setVoiceCount;
    using Base::voiceOfNote;

    // Pairs every sounding note with its most consonant partner and tunes it just against it; with
    // anchorLowest the lowest sounding note keeps equal temperament. Writes record i's offset into
    // values[i] (for the records that fit) and sets `changed`. Null offsets: only the records.
    void computeTuning(VoiceTuningOffsets* offsets);

    const TuningRecord* tuningRecord(std::int32_t index) const;
    const OptimalVoiceAgeManager& ageManager() const { return manager; }

    std::int32_t anchorLowest = 0;   // non-zero: the lowest sounding note stays at 0
    std::int32_t lowestIndex = 0;    // record of the lowest sounding note (set with anchorLowest)

private:
    void pitchFromReference(TuningRecord* record, std::int32_t depth);

    std::int32_t voiceCount_ = 0;
    std::int32_t capacity_ = 0;
    std::unique_ptr<TuningRecord[]> records_;
};

class AllInOneVoiceAllocator : public VoiceAllocator {
public:
    // Rules for choosing among a set of voices (stealRule; also among free voices).
    enum Rule : std::int32_t {
        kHighestNote = 0,   // ties: older stamp
        kLowestNote = 1,    // ties: older stamp
        kOldestStamp = 2,   // ties: later index
        kNewestStamp = 3,   // ties: later index
    };
    // Rules for free voices (freeRule).
    enum FreeRule : std::int32_t {
        kFreeByRule = 0,          // the steal rule over the free voices
        kFreeSameNote = 1,        // a free voice that last played the note first
        kFreeAvoidSameNote = 2,   // a repeated note avoids the voice that last played it
    };

    struct VoiceRecord {
        std::uint8_t busy = 0;
        std::int32_t note = -1;
        std::uint32_t stamp = 0;  // clock at the last note-on or note-off; 0 = never
    };

    // As configure. Control thread.
    AllInOneVoiceAllocator(std::int32_t voiceCount, std::int32_t capacity, std::int32_t stealRule,
                           std::int32_t freeRule);
    virtual ~AllInOneVoiceAllocator() = default;

    // (Re)allocates the records when the capacity changed, else clears them; busy count 0, clock 1.
    // A voice count above the capacity is limited to it. Control thread when the capacity changes.
    void configure(std::int32_t voiceCount, std::int32_t capacity, std::int32_t stealRule, std::int32_t freeRule);

    std::int32_t noteOn(std::int32_t note) override;
    std::int32_t noteOnAvoiding(std::int32_t note, std::int32_t avoidVoice) override;
    std::int32_t noteOff(std::int32_t note) override;
    void releaseAll() override;
    void setVoiceCount(std::int32_t count) override;
    std::int32_t voiceOfNote(std::int32_t note) override;
    bool isNoteActive(std::int32_t note) override;

    std::int32_t voiceCount() const { return voiceCount_; }
    std::int32_t busyCount() const { return busyCount_; }
    std::uint32_t clock() const { return clock_; }
    const VoiceRecord& voice(std::int32_t index) const { return records_[index]; }

private:
    // The voice that `rule` picks among the busy (or free) voices; -1 when none.
    std::int32_t search(bool busy, std::int32_t rule) const;
    // The first free voice after `voice`, cyclically, for which `accept` holds; -1 when none.
    template <typename Accept>
    std::int32_t nextFreeAfter(std::int32_t voice, Accept accept) const;
    std::int32_t allocate(std::int32_t note, std::int32_t avoidVoice);
    bool isFree(std::int32_t voice) const;

    std::int32_t capacity_ = 0;
    std::int32_t voiceCount_ = 0;
    std::int32_t busyCount_ = 0;
    std::int32_t freeRule_ = kFreeByRule;
    std::int32_t stealRule_ = kOldestStamp;
    std::uint32_t clock_ = 1;
    std::unique_ptr<VoiceRecord[]> records_;
};

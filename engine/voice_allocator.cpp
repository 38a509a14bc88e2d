/*
 * Assigns synth voices to MIDI notes and derives per-voice just-intonation tuning offsets. The
 * t_VoiceAllocator template keeps a note table of VoiceNode pointers and leaves the choice of
 * voice to a manager. OptimalVoiceAgeManager chains its nodes into a list ordered from least to
 * most recently touched, while the low- and high-note priority managers scan a flat array and
 * compare notes. ITVoiceAllocator adds one tuning record per voice, which computeTuning links into
 * chains of intervals to get pitch offsets. AllInOneVoiceAllocator stands alone: flat records
 * holding a busy flag, a note and a clock stamp, searched by the steal and free rules that
 * configure sets.
 */
#include "engine/voice_allocator.h"

#include <cstdlib>

// --- VoiceNodePool ---

VoiceNodePool::VoiceNodePool(std::int32_t voices, std::int32_t capacity) : capacity_(capacity)
{
    // Nodes are allocated only when 0 < voices <= capacity. Otherwise nodes_ stays empty, and
    // every later clearNodes, and so every reset, fails. The full capacity is allocated so that
    // later resets can grow the voice count up to it.
    if (voices > 0 && voices <= capacity)
        nodes_ = std::make_unique<VoiceNode[]>(static_cast<std::size_t>(capacity));
}

// Sets each of the first n nodes to voice i, with no note (-1) and not busy; nodes past n keep
// their old contents. It returns false when there is no storage or n lies outside 1..capacity, so
// callers can leave their own state unchanged.
bool VoiceNodePool::clearNodes(std::int32_t n)
{
    if (!nodes_ || n <= 0 || n > capacity_)
        return false;
    for (std::int32_t i = 0; i < n; ++i) {
        VoiceNode& node = nodes_[i];
        node.voice = i;
        node.note = -1;
        node.busy = 0;
    }
    return true;
}

// --- OptimalVoiceAgeManager ---

OptimalVoiceAgeManager::OptimalVoiceAgeManager(std::int32_t voices, std::int32_t capacity)
    : VoiceNodePool(voices, capacity)
{
    reset(voices);
}

// Rebuilds the age list in voice order. For n = 3 the list is 0 <-> 1 <-> 2, with oldest_ at node
// 0 and newest_ at node 2. When the clear fails, the previous list and its ends stay in place.
void OptimalVoiceAgeManager::reset(std::int32_t n)
{
    if (!clearNodes(n))
        return;
    for (std::int32_t i = 0; i < n; ++i) {
        nodes_[i].previous = i > 0 ? &nodes_[i - 1] : nullptr;
        nodes_[i].next = i + 1 < n ? &nodes_[i + 1] : nullptr;
    }
    oldest_ = &nodes_[0];
    newest_ = &nodes_[n - 1];
}

// Takes the first free node in age order that is not the avoided voice, so the longest-unused free
// voice wins. When none is free it steals the oldest node, or the second oldest if the oldest is
// the avoided voice. A lone avoided voice is still returned.
VoiceNode* OptimalVoiceAgeManager::findVoice(std::int32_t avoidVoice)
{
    if (!oldest_)
        return nullptr;
    for (VoiceNode* node = oldest_; node; node = node->next)
        if (!node->busy && node->voice != avoidVoice)
            return node;
    if (oldest_->voice == avoidVoice && oldest_->next)
        return oldest_->next;
    return oldest_;
}

// Marks the node busy and moves it to the newest end. Touching node 0 in 0,1,2 makes node 1 the
// oldest, links 2 -> 0 and gives the order 1,2,0. Any other node holding the same note is then
// freed and cleared, so one note sounds on only one voice.
void OptimalVoiceAgeManager::touch(VoiceNode* node)
{
    if (!node)
        return;
    node->busy = 1;
    // Nothing moves when the node is already newest or the list has a single node.
    if (node != newest_ && oldest_ != newest_) {
        if (node->previous)
            node->previous->next = node->next;
        else
            oldest_ = node->next;
        node->next->previous = node->previous;  // not the newest, so a next node exists
        node->previous = newest_;
        node->next = nullptr;
        newest_->next = node;
        newest_ = node;
    }
    if (node->note < 0)
        return;
    for (VoiceNode* other = oldest_; other; other = other->next) {
        if (other != node && other->note == node->note) {
            other->note = -1;
            other->busy = 0;
        }
    }
}

// Only the busy flags change; notes and age order stay, so findVoice still prefers the voices
// released longest ago.
void OptimalVoiceAgeManager::releaseAll()
{
    for (VoiceNode* node = oldest_; node; node = node->next)
        node->busy = 0;
}

// --- Low- and high-note priority managers ---

LowNotePriorityVoiceAgeManager::LowNotePriorityVoiceAgeManager(std::int32_t voices, std::int32_t capacity)
    : VoiceNodePool(voices, capacity), count_(voices)
{
    reset(voices);
}

// count_ changes only on a successful clear, because it bounds every scan in choose and
// releaseAll.
void LowNotePriorityVoiceAgeManager::reset(std::int32_t n)
{
    if (clearNodes(n))
        count_ = n;
}

// better must be strict: on a tie the earlier index keeps the choice. Free nodes are compared
// first, and only when all are busy are all nodes compared. With better = note > best, free nodes
// holding -1, 60 and 64 give the node holding 64.
template <typename Better>
VoiceNode* LowNotePriorityVoiceAgeManager::choose(Better better)
{
    if (!nodes_)
        return nullptr;
    VoiceNode* chosen = nullptr;
    for (std::int32_t i = 0; i < count_; ++i) {
        VoiceNode& node = nodes_[i];
        if (!node.busy && (!chosen || better(node.note, chosen->note)))
            chosen = &node;
    }
    if (chosen)
        return chosen;
    for (std::int32_t i = 0; i < count_; ++i) {
        VoiceNode& node = nodes_[i];
        if (!chosen || better(node.note, chosen->note))
            chosen = &node;
    }
    return chosen;
}

// The node with the highest note gives up its voice, so lower notes keep theirs; the avoided voice
// is ignored.
VoiceNode* LowNotePriorityVoiceAgeManager::findVoice(std::int32_t)
{
    return choose([](std::int32_t note, std::int32_t best) { return note > best; });
}

// Only marks the node busy: there is no reordering and no clearing of duplicate notes.
void LowNotePriorityVoiceAgeManager::touch(VoiceNode* node)
{
    if (node)
        node->busy = 1;
}

void LowNotePriorityVoiceAgeManager::releaseAll()
{
    if (!nodes_)
        return;
    for (std::int32_t i = 0; i < count_; ++i)
        nodes_[i].busy = 0;
}

// The mirror case: the lowest note gives up its voice, so higher notes keep theirs.
VoiceNode* HighNotePriorityVoiceAgeManager::findVoice(std::int32_t)
{
    return choose([](std::int32_t note, std::int32_t best) { return note < best; });
}

// --- t_VoiceAllocator ---

template <typename Manager>
std::int32_t t_VoiceAllocator<Manager>::assign(std::int32_t note, std::int32_t avoidVoice)
{
    // Notes that validNote rejects give -1.
    if (!validNote(note))
        return -1;
    // A note already in the table gets its old voice back, unless that voice is the one to avoid;
    // then a new voice is found.
    VoiceNode* node = noteTable[note];
    if (node && node->voice == avoidVoice)
        node = nullptr;
    if (!node) {
        node = manager.findVoice(avoidVoice);
        if (!node)
            return -1;
        // The note the voice gives up loses its voice (unless the table already sends that note
        // elsewhere).
        if (validNote(node->note) && noteTable[node->note] == node)
            noteTable[node->note] = nullptr;
        node->note = note;
        noteTable[note] = node;
    }
    // The voice is touched even when the note kept its old voice, so it becomes busy again and,
    // under the age manager, newest.
    manager.touch(node);
    return node->voice;
}

template <typename Manager>
std::int32_t t_VoiceAllocator<Manager>::noteOn(std::int32_t note)
{
    // Voices are never numbered -1, so a table hit is always used.
    return assign(note, -1);
}

template <typename Manager>
std::int32_t t_VoiceAllocator<Manager>::noteOnAvoiding(std::int32_t note, std::int32_t avoidVoice)
{
    return assign(note, avoidVoice);
}

// Frees the voice but keeps the table entry, so voiceOfNote still reports the voice and a repeated
// noteOn of that note reuses it.
template <typename Manager>
std::int32_t t_VoiceAllocator<Manager>::noteOff(std::int32_t note)
{
    if (!validNote(note) || !noteTable[note])
        return -1;
    noteTable[note]->busy = 0;
    return noteTable[note]->voice;
}

template <typename Manager>
void t_VoiceAllocator<Manager>::releaseAll()
{
    manager.releaseAll();
}

// The table is cleared first, so no entry points to a node past the new count; this happens even
// when the manager's reset fails.
template <typename Manager>
void t_VoiceAllocator<Manager>::setVoiceCount(std::int32_t count)
{
    for (VoiceNode*& entry : noteTable)
        entry = nullptr;
    manager.reset(count);
}

template <typename Manager>
std::int32_t t_VoiceAllocator<Manager>::voiceOfNote(std::int32_t note)
{
    return validNote(note) && noteTable[note] ? noteTable[note]->voice : -1;
}

template <typename Manager>
bool t_VoiceAllocator<Manager>::isNoteActive(std::int32_t note)
{
    return validNote(note) && noteTable[note] && noteTable[note]->busy;
}

// The member definitions live only in this file, so these three managers are the ones that link.
template class t_VoiceAllocator<OptimalVoiceAgeManager>;
template class t_VoiceAllocator<LowNotePriorityVoiceAgeManager>;
template class t_VoiceAllocator<HighNotePriorityVoiceAgeManager>;

// --- Just intonation ---

namespace {

// Rank and deviation in cents of every interval from 0 to 48 semitones.
constexpr JustInterval justInterval(std::int32_t rank, float cents)
{
    // Cents become a fraction of an octave: 3.91 cents gives 3.91 / 1200, about 0.00326.
    return {rank, cents / 1200.0f};
}

// The index is the distance in semitones. computeTuning adds the rank to a note number and prefers
// the smallest sum, and pitchFromReference adds or subtracts the offset.
constexpr JustInterval kJustIntervals[kJustIntervalCount] = {
    justInterval(0, 0.0f),          justInterval(100000, 0.0f),   justInterval(38, 3.91f),
    justInterval(100000, 0.0f),     justInterval(28, -13.69f),    justInterval(24, -1.955f),
    justInterval(100000, 0.0f),     justInterval(19, 1.955f),     justInterval(36, 13.69f),
    justInterval(100000, 0.0f),     justInterval(100000, 0.0f),   justInterval(100000, 0.0f),
    justInterval(12, 0.0f),         justInterval(100000, 0.0f),   justInterval(38, 3.91f),
    justInterval(100000, 0.0f),     justInterval(28, -13.69f),    justInterval(36, -1.955f),
    justInterval(100000, 0.0f),     justInterval(31, 1.955f),     justInterval(48, 13.69f),
    justInterval(100000, 0.0f),     justInterval(100000, 0.0f),   justInterval(100000, 0.0f),
    justInterval(24, 0.0f),         justInterval(100000, 0.0f),   justInterval(38, 3.91f),
    justInterval(100000, 0.0f),     justInterval(28, -13.69f),    justInterval(48, -1.955f),
    justInterval(100000, 0.0f),     justInterval(31, 1.955f),     justInterval(100002, 13.69f),
    justInterval(100003, 0.0f),     justInterval(100004, 0.0f),   justInterval(100005, 0.0f),
    justInterval(36, 0.0f),         justInterval(100006, 0.0f),   justInterval(100007, 3.91f),
    justInterval(100008, 0.0f),     justInterval(100009, -13.69f), justInterval(100010, -1.955f),
    justInterval(100011, 0.0f),     justInterval(100012, 1.955f), justInterval(100013, 13.69f),
    justInterval(100014, 0.0f),     justInterval(100015, 0.0f),   justInterval(100016, 0.0f),
    justInterval(48, 0.0f),
};

// The last index of the table; computeTuning never pairs notes that lie further apart.
constexpr std::int32_t kWidestPairing = kJustIntervalCount - 1;

} // namespace

const JustInterval* just_interval_table()
{
    return kJustIntervals;
}

// --- ITVoiceAllocator ---

ITVoiceAllocator::ITVoiceAllocator(std::int32_t voices, std::int32_t capacity)
    : Base(voices, capacity), voiceCount_(voices), capacity_(capacity)
{
    // Records exist only when voices < capacity. Without them, noteOn, noteOff and computeTuning
    // leave tuning untouched.
    if (voices > 0 && voices < capacity)
        records_ = std::make_unique<TuningRecord[]>(static_cast<std::size_t>(capacity));
}

// The record is indexed by voice and holds the note last started there; computeTuning reads only
// active records.
std::int32_t ITVoiceAllocator::noteOn(std::int32_t note)
{
    const std::int32_t voice = Base::noteOn(note);
    if (records_ && voice >= 0 && voice < capacity_) {
        records_[voice].active = 1;
        records_[voice].note = note;
    }
    return voice;
}

// Same as the base noteOff, but it also deactivates the voice's record so tuning no longer counts
// that voice.
std::int32_t ITVoiceAllocator::noteOff(std::int32_t note)
{
    if (!validNote(note) || !noteTable[note])
        return -1;
    VoiceNode* node = noteTable[note];
    node->busy = 0;
    if (records_ && node->voice >= 0 && node->voice < capacity_)
        records_[node->voice].active = 0;
    return node->voice;
}

void ITVoiceAllocator::releaseAll()
{
    manager.releaseAll();
}

// Null when there are no records or the index lies outside 0..capacity-1.
const ITVoiceAllocator::TuningRecord* ITVoiceAllocator::tuningRecord(std::int32_t index) const
{
    return records_ && index >= 0 && index < capacity_ ? &records_[index] : nullptr;
}

// The offset is the reference's offset plus the table offset for their distance, taken negative
// when the record lies below. If the reference at note 60 has offset 0, a record at 67 gets
// +1.955/1200 and a record at 53 gets -1.955/1200. A linked, non-root reference is resolved first.
void ITVoiceAllocator::pitchFromReference(TuningRecord* record, std::int32_t depth)
{
    TuningRecord* reference = record->reference;
    if (!reference)
        return;
    // Links never form a loop (a record links only to a chain that does not come back to it), so
    // the depth bound is only a guard.
    if (reference->linked && !reference->root && depth < capacity_)
        pitchFromReference(reference, depth + 1);
    const std::int32_t distance = record->note - reference->note;
    const float interval = kJustIntervals[std::abs(distance)].offset;
    record->offset = reference->offset + (distance < 0 ? -interval : interval);
}

void ITVoiceAllocator::computeTuning(VoiceTuningOffsets* offsets)
{
    if (!records_)
        return;
    // Clears everything derived on the last call; only active and note survive.
    for (std::int32_t i = 0; i < capacity_; ++i) {
        TuningRecord& record = records_[i];
        record.offset = 0.0f;
        record.linked = 0;
        record.root = 0;
        record.reference = nullptr;
    }

    // Pairs each active record with the active partner whose lower note plus interval rank is
    // smallest; ties keep the first partner found. For a record at 60 with partners at 64 and 67,
    // the scores are 60+28 = 88 and 60+19 = 79, so 67 becomes the reference.
    for (std::int32_t i = 0; i < capacity_; ++i) {
        TuningRecord& record = records_[i];
        if (!record.active || record.linked)
            continue;
        TuningRecord* partner = nullptr;
        std::int32_t bestScore = 0;
        for (std::int32_t j = 0; j < capacity_; ++j) {
            const TuningRecord& other = records_[j];
            if (j == i || !other.active)
                continue;
            const std::int32_t distance = std::abs(record.note - other.note);
            if (distance > kWidestPairing)
                continue;
            const std::int32_t lower = record.note < other.note ? record.note : other.note;
            const std::int32_t score = lower + kJustIntervals[distance].rank;
            if (!partner || score < bestScore) {
                partner = &records_[j];
                bestScore = score;
            }
        }
        // With no active partner within range, the record becomes a root and keeps offset 0.
        if (!partner) {
            record.root = 1;
            continue;
        }
        // Follows the partner's reference chain, at most capacity+1 steps. If the chain reaches
        // this record, linking would close a loop, so the record becomes a root instead.
        bool chainReachesRecord = false;
        if (partner->linked) {
            const TuningRecord* step = partner;
            for (std::int32_t steps = 0; step && steps <= capacity_; ++steps) {
                if (step == &record) {
                    chainReachesRecord = true;
                    break;
                }
                step = step->linked ? step->reference : nullptr;
            }
        }
        if (chainReachesRecord) {
            record.root = 1;
        } else {
            record.linked = 1;
            record.reference = partner;
        }
    }

    // Roots and unlinked records keep offset 0; every other active record takes its offset from
    // its chain.
    for (std::int32_t i = 0; i < capacity_; ++i) {
        TuningRecord& record = records_[i];
        if (record.active && record.linked && !record.root)
            pitchFromReference(&record, 0);
    }

    float shift = 0.0f;
    // Shifts every output so the lowest active note sounds at offset 0; lowestIndex keeps that
    // note's slot.
    if (anchorLowest) {
        std::int32_t lowest = -1;
        for (std::int32_t i = 0; i < capacity_; ++i)
            if (records_[i].active && (lowest < 0 || records_[i].note < records_[lowest].note))
                lowest = i;
        if (lowest >= 0) {
            lowestIndex = lowest;
            if (records_[lowest].offset != 0.0f)
                shift = -records_[lowest].offset;
        }
    }

    // Without an offsets struct, only the records are updated. changed is set even when there is
    // no values array.
    if (!offsets)
        return;
    offsets->changed = 1;
    if (!offsets->values)
        return;
    // Writes at most capacity values. Inactive records were reset to 0, so those voices receive
    // just the shift.
    const std::int32_t count = offsets->count < capacity_ ? offsets->count : capacity_;
    for (std::int32_t i = 0; i < count; ++i)
        offsets->values[i] = records_[i].offset + shift;
}

// --- AllInOneVoiceAllocator ---

AllInOneVoiceAllocator::AllInOneVoiceAllocator(std::int32_t voiceCount, std::int32_t capacity,
                                               std::int32_t stealRule, std::int32_t freeRule)
{
    configure(voiceCount, capacity, stealRule, freeRule);
}

void AllInOneVoiceAllocator::configure(std::int32_t voiceCount, std::int32_t capacity, std::int32_t stealRule,
                                       std::int32_t freeRule)
{
    // A negative capacity becomes 0. A new size reallocates the records; the same size resets them
    // in place.
    if (capacity < 0)
        capacity = 0;
    if (!records_ || capacity != capacity_) {
        records_ = std::make_unique<VoiceRecord[]>(static_cast<std::size_t>(capacity));
        capacity_ = capacity;
    } else {
        for (std::int32_t i = 0; i < capacity_; ++i)
            records_[i] = VoiceRecord{};
    }
    // The searches walk voices 0..voiceCount-1, which must all have a record.
    voiceCount_ = voiceCount < 0 ? 0 : (voiceCount > capacity_ ? capacity_ : voiceCount);
    stealRule_ = stealRule;
    freeRule_ = freeRule;
    busyCount_ = 0;
    clock_ = 1;
}

// Indices outside 0..voiceCount-1, -1 among them, count as not free, so isFree(avoidVoice) is
// false when no voice is avoided.
bool AllInOneVoiceAllocator::isFree(std::int32_t voice) const
{
    return voice >= 0 && voice < voiceCount_ && !records_[voice].busy;
}

// Considers only records whose busy state matches. It returns -1 when nothing matches, or on an
// unknown rule once a candidate exists. Note rules break ties by the older stamp. The stamp rules
// use <= and >=, so ties go to the later index: stamps 3, 1, 1 with kOldestStamp give index 2.
std::int32_t AllInOneVoiceAllocator::search(bool busy, std::int32_t rule) const
{
    std::int32_t chosen = -1;
    for (std::int32_t i = 0; i < voiceCount_; ++i) {
        const VoiceRecord& record = records_[i];
        if ((record.busy != 0) != busy)
            continue;
        if (chosen < 0) {
            if (rule < kHighestNote || rule > kNewestStamp)
                return -1;
            chosen = i;
            continue;
        }
        const VoiceRecord& best = records_[chosen];
        bool better = false;
        switch (rule) {
        case kHighestNote:
            better = record.note > best.note || (record.note == best.note && record.stamp < best.stamp);
            break;
        case kLowestNote:
            better = record.note < best.note || (record.note == best.note && record.stamp < best.stamp);
            break;
        case kOldestStamp:
            better = record.stamp <= best.stamp;
            break;
        case kNewestStamp:
            better = record.stamp >= best.stamp;
            break;
        default:
            break;
        }
        if (better)
            chosen = i;
    }
    return chosen;
}

// Walks circularly from the voice after the given one and never rechecks that voice. With 4 voices
// and voice 2, the order is 3, 0, 1.
template <typename Accept>
std::int32_t AllInOneVoiceAllocator::nextFreeAfter(std::int32_t voice, Accept accept) const
{
    for (std::int32_t step = 1; step < voiceCount_; ++step) {
        const std::int32_t candidate = (voice + step) % voiceCount_;
        if (isFree(candidate) && accept(candidate))
            return candidate;
    }
    return -1;
}

std::int32_t AllInOneVoiceAllocator::allocate(std::int32_t note, std::int32_t avoidVoice)
{
    // Only notes 0..127 are allocated.
    if (note < 0 || note > 127 || voiceCount_ <= 0)
        return -1;
    const auto anyVoice = [](std::int32_t) { return true; };
    // When the only free voice is the avoided one, the voices count as full and a busy voice is
    // stolen.
    const bool onlyAvoidIsFree = voiceCount_ - busyCount_ == 1 && isFree(avoidVoice);
    std::int32_t chosen = -1;
    if (busyCount_ < voiceCount_ && !onlyAvoidIsFree) {
        // Prefers the lowest free voice that last played this note. If that is the avoided voice,
        // it takes the next free voice with the same note, or failing that any next free voice.
        if (freeRule_ == kFreeSameNote) {
            std::int32_t first = -1;
            for (std::int32_t i = 0; i < voiceCount_ && first < 0; ++i)
                if (isFree(i) && records_[i].note == note)
                    first = i;
            if (first >= 0 && first == avoidVoice) {
                chosen = nextFreeAfter(avoidVoice, [&](std::int32_t v) { return records_[v].note == note; });
                if (chosen < 0)
                    chosen = nextFreeAfter(avoidVoice, anyVoice);
            } else {
                chosen = first;
            }
        }
        // Otherwise the steal rule picks among the free voices.
        if (chosen < 0) {
            chosen = search(false, stealRule_);
            if (chosen < 0)
                return -1;
            // A pick that last played this note moves on to the next free voice that has a
            // different note and is not avoided, if one exists.
            if (freeRule_ == kFreeAvoidSameNote && records_[chosen].note == note) {
                const std::int32_t other = nextFreeAfter(
                    chosen, [&](std::int32_t v) { return records_[v].note != note && v != avoidVoice; });
                if (other >= 0)
                    chosen = other;
            }
            if (chosen == avoidVoice) {
                const std::int32_t other = nextFreeAfter(avoidVoice, anyVoice);
                if (other >= 0)
                    chosen = other;
            }
        }
        if (chosen < 0)
            return -1;
        // Only a voice that was free is counted; the steal branch reuses a voice that is already
        // busy.
        ++busyCount_;
    } else {
        chosen = search(true, stealRule_);
        if (chosen < 0)
            return -1;
    }
    VoiceRecord& record = records_[chosen];
    record.busy = 1;
    record.note = note;
    // The stamp grows with every allocation and release, so the stamp rules can order voices by
    // their last change.
    record.stamp = clock_++;
    if (busyCount_ > voiceCount_)
        busyCount_ = voiceCount_;
    return chosen;
}

std::int32_t AllInOneVoiceAllocator::noteOn(std::int32_t note)
{
    return allocate(note, -1);
}

std::int32_t AllInOneVoiceAllocator::noteOnAvoiding(std::int32_t note, std::int32_t avoidVoice)
{
    return allocate(note, avoidVoice);
}

// Frees the lowest busy voice holding the note and stamps the release, so the stamp rules order
// free voices by release time. Notes above 127 never match.
std::int32_t AllInOneVoiceAllocator::noteOff(std::int32_t note)
{
    if (note < 0)
        return -1;
    for (std::int32_t i = 0; i < voiceCount_; ++i) {
        VoiceRecord& record = records_[i];
        if (record.busy && record.note == note) {
            record.busy = 0;
            record.stamp = clock_++;
            if (busyCount_ > 0)
                --busyCount_;
            return i;
        }
    }
    return -1;
}

// Clears the busy flags over the whole capacity but keeps notes and stamps, so kFreeSameNote can
// still find a voice's last note.
void AllInOneVoiceAllocator::releaseAll()
{
    for (std::int32_t i = 0; i < capacity_; ++i)
        records_[i].busy = 0;
    busyCount_ = 0;
}

// Reconfiguring wipes every record and restarts the clock, even when the count is unchanged.
void AllInOneVoiceAllocator::setVoiceCount(std::int32_t count)
{
    configure(count, capacity_, stealRule_, freeRule_);
}

// A busy voice holding the note wins; otherwise it falls back to the lowest free voice still
// holding it.
std::int32_t AllInOneVoiceAllocator::voiceOfNote(std::int32_t note)
{
    if (note < 0)
        return -1;
    for (std::int32_t i = 0; i < voiceCount_; ++i)
        if (records_[i].busy && records_[i].note == note)
            return i;
    for (std::int32_t i = 0; i < voiceCount_; ++i)
        if (!records_[i].busy && records_[i].note == note)
            return i;
    return -1;
}

bool AllInOneVoiceAllocator::isNoteActive(std::int32_t note)
{
    if (note < 0)
        return false;
    for (std::int32_t i = 0; i < voiceCount_; ++i)
        if (records_[i].busy && records_[i].note == note)
            return true;
    return false;
}

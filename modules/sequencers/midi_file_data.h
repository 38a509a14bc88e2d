#pragma once
// MidiFileData: the contents of one Standard MIDI File (formats 0, 1 and 2) as the MIDI file players
// play it: the events of each track slot with delta times, the tempo and time-signature entries of
// slot 0, the resolution and a playing length rounded up to whole bars. A playing copy (copy) adds
// cursors that hand out the events of all slots merged in time order (nextTrackEvent).
//
// The bytes come from outside (a file a user picked, sent by the scripts): the reader treats them as
// hostile. Every read is bounded by the bytes given, no allocation is sized by a length the file
// declares beyond those bytes, and no arithmetic on file values divides by zero or shifts out of
// range. Reading is lenient the way players are: a damaged track keeps the events read before the
// damage and the other tracks are still read. The first departure from the standard is reported in
// a MidiFileReadReport, so that a stricter caller (the renderer) can refuse such a file.
//
// Threads: reading, clear and copy allocate and run on the control side; rewind, nextTrackEvent and
// getTempoAndMeter allocate nothing and may run on the audio thread. The owner serialises them (the
// players hold their module lock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One event of a track slot. A system-exclusive event keeps its bytes (without the leading 0xF0 or
// 0xF7) in payload; copying an event copies them.
struct MidiFileEvent {
    std::uint32_t delta = 0;   // ticks since the previous event of the same slot list
    std::uint8_t status = 0;   // channel, system common, real-time, 0xF0 or 0xF7
    std::uint8_t data1 = 0;    // 0 when the message has none
    std::uint8_t data2 = 0;
    std::vector<std::uint8_t> payload;
};

// A tempo or time-signature event of slot 0.
struct TempoMapEntry {
    enum Kind : std::int32_t { kTempo = 0, kTimeSignature = 1 };
    std::uint32_t delta = 0;     // ticks since the previous entry of the same track (or its start)
    std::int32_t kind = kTempo;
    std::uint32_t microsecondsPerQuarter = 0;  // tempo entries; 0 for time signatures
    std::uint8_t numerator = 4;                // nn
    std::uint8_t denominatorPower = 2;         // dd: the denominator is 2 to this power
    std::uint8_t clocksPerClick = 24;          // cc, kept, not used
    std::uint8_t thirtySecondsPerQuarter = 8;  // bb, kept, not used
    std::uint32_t tick = 0;      // ticks from the start of its track (all tracks start together)
};

// What went wrong first while reading, if anything. Track faults leave the reading going (the
// damaged track keeps what was read before); header faults and a missing track end it.
enum class MidiFileFault {
    None,
    NotAMidiFile,       // no "MThd" chunk
    ShortHeader,        // the header chunk is shorter than 6 bytes
    NoTimeDivision,     // a division of 0 ticks per quarter note: nothing could ever play
    MissingTrack,       // fewer "MTrk" chunks than the header declares
    TruncatedChunk,     // a track chunk declares more bytes than the file holds
    DataWithoutStatus,  // a data byte where no running status is in force (also after a meta or
                        // system-exclusive event, which cancel running status in the standard)
    LongQuantity,       // a variable-length quantity of more than four bytes
    EventPastTrackEnd,  // a channel or system-exclusive event runs past its chunk's end
    MetaPastTrackEnd,   // a meta event's declared length runs past its chunk's end
    NoEndOfTrack,       // a track reaches its chunk's end (or the file's) without end of track
};

struct MidiFileReadReport {
    std::uint16_t format = 0;
    std::uint16_t declaredTracks = 0;
    std::uint16_t division = 0;        // as in the header, top bit included
    MidiFileFault fault = MidiFileFault::None;
    std::int32_t track = -1;           // track chunk (from 0) of a track fault, else -1

    // A sentence naming the fault and, for a track fault, its track (from 1); "" for none.
    std::string text() const;
};

// Bounded reading over bytes held elsewhere. A read, peek or seek past the end fails the stream;
// a failed stream reads nothing until a seek within the bytes.
class MidiByteStream {
public:
    MidiByteStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}

    bool failed() const { return failed_; }
    std::size_t position() const { return position_; }
    std::size_t size() const { return size_; }
    bool atEnd() const { return position_ >= size_; }

    // The next byte without taking it; -1 (and failed) at the end or on a failed stream.
    int peek();
    // The next byte, or -1 (and failed).
    int get();
    // `count` bytes into out (may be null to skip them); false and failed when they are not there,
    // the position then stays where it was.
    bool read(std::uint8_t* out, std::uint64_t count);
    bool skip(std::uint64_t count) { return read(nullptr, count); }
    // Moves to an absolute position at most size(); clears the failure. Past the end: failed.
    bool seek(std::uint64_t position);

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// A cursor over one slot's event list.
class MidiTrackCursor {
public:
    explicit MidiTrackCursor(const std::vector<MidiFileEvent>* list = nullptr) : list_(list) {}

    // The current event (null at the list's end) and whether one is left.
    const MidiFileEvent* current() const { return list_ && index_ < list_->size() ? &(*list_)[index_] : nullptr; }
    // Hands out the current event and moves on; false at the list's end.
    bool next(const MidiFileEvent*& event);
    // The same, but also false when the current event's delta is not below `limit`.
    bool nextBefore(std::uint32_t limit, const MidiFileEvent*& event);
    void reset() { index_ = 0; }

private:
    const std::vector<MidiFileEvent>* list_;
    std::size_t index_ = 0;
};

class MidiFileData {
public:
    static constexpr std::uint32_t kNoEvent = 0xFFFFFFFFu;
    static constexpr std::uint16_t kDefaultResolution = 384;

    MidiFileData() = default;
    MidiFileData(const MidiFileData&) = delete;
    MidiFileData& operator=(const MidiFileData&) = delete;

    // Clears the data and reads a whole file from `bytes`. True when the header (with a division
    // above 0) and every declared track chunk were found; what was read stays either way. Control side.
    bool read(const std::uint8_t* bytes, std::size_t length, MidiFileReadReport* report = nullptr);
    // Empty tables, slotCount, multiTrack and length 0, resolution 384. Control side.
    void clear();
    // A playing copy: every table copied (payloads too), every cursor on its slot's first event,
    // position 0. With a slot limit only the first `slots` slots are copied: a player that plays
    // slot 0 alone hands out the same events without walking every other slot on the audio thread.
    // Control side.
    std::unique_ptr<MidiFileData> copy(std::size_t slots = static_cast<std::size_t>(-1)) const;
    // On a playing copy: back to the start. Allocation-free.
    void rewind();
    // On a playing copy: the next event, in time order across slots (the lower slot first at equal
    // ticks, file order within a slot), whose tick is below `until`; false when there is none. The
    // event stays owned by this copy. Allocation-free.
    bool nextTrackEvent(std::uint32_t until, const MidiFileEvent*& event, std::int32_t& slot);
    // Tempo (beats per minute) and meter in force at tick 0; 120 and 4/4 unless the file says
    // otherwise. A tempo of 0 microseconds per quarter and a denominator beyond 2^31 are passed over.
    void getTempoAndMeter(float& tempo, std::uint32_t& numerator, std::uint32_t& denominator) const;

    // Smaller operations of the unit (the reader uses them). A slot outside the tables is ignored.
    std::size_t setTrackLength(std::int32_t slot, std::uint32_t ticks);
    void appendEvent(const MidiFileEvent& event, std::int32_t slot);
    void appendTempoEntry(const TempoMapEntry& entry) { tempoMap.push_back(entry); }
    std::uint32_t maxTrackLength() const;

    std::vector<TempoMapEntry> tempoMap;
    std::vector<std::vector<MidiFileEvent>> tracks;  // one list per slot
    std::vector<std::uint32_t> trackLengths;         // one entry per declared track chunk
    std::int16_t multiTrack = 0;                     // 1 when the format is not 0
    std::uint16_t slotCount = 0;
    std::uint16_t resolution = kDefaultResolution;   // ticks per quarter note
    std::uint32_t length = 0;                        // playing length in ticks, whole bars

    // Playing copies only.
    std::vector<MidiTrackCursor> cursors;
    std::uint32_t position = 0;                      // ticks handed out so far
    std::vector<std::uint32_t> pending;              // ticks from position to each slot's next event
};

// A system-exclusive event: status 0xF7 for a continuation packet, else 0xF0, and a copy of the bytes.
MidiFileEvent makeSysexEvent(std::uint32_t delta, const std::uint8_t* bytes, std::uint32_t length, bool continuation);

// Appends `value` as a variable-length quantity: seven bits a byte, most significant group first,
// bit 7 set on every byte but the last.
void writeVarLen(std::vector<std::uint8_t>& out, std::uint32_t value);

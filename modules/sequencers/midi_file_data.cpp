/*
 * Reads a Standard MIDI File from a bounded byte stream into MidiFileData, and serves a playing
 * copy's events in time order. MidiFileData::read finds the header chunk and sizes the slot tables
 * from the header and from the bytes left. Then, for each declared track, it finds the next track
 * chunk and lets MidiFileReader::readTrack decode it. Channel, real-time and system-exclusive
 * events go into tracks through appendEvent; tempo and meter events of slot 0 go into tempoMap.
 * The reader resets its running status and tick counters for each track, and its fault setter
 * keeps only the first fault in the shared report. copy builds cursors over the copy's own lists,
 * and rewind and nextTrackEvent merge them.
 */
#include "modules/sequencers/midi_file_data.h"

#include <algorithm>
#include <cstring>

namespace {

// Chunk identifiers, compared with the first four bytes of a chunk header read big-endian: kMThd
// marks the header chunk and kMTrk a track chunk.
constexpr std::uint32_t kMThd = 0x4D546864;
constexpr std::uint32_t kMTrk = 0x4D54726B;

// Assembles `count` bytes with the most significant first: {0x01, 0xE0} gives 480. Callers pass at
// most four bytes, so the value fits.
std::uint32_t bigEndian(const std::uint8_t* bytes, int count)
{
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The state of one reading. Positions are absolute offsets into the file; a track's `end` is the
// offset of its last byte (one before its first for an empty chunk), kept signed and wide so that
// neither an empty chunk nor a declared length near 4 GiB wraps.
class MidiFileReader {
public:
    MidiFileReader(MidiByteStream& in, MidiFileData& target, MidiFileReadReport& report)
        : in_(in), target_(target), report_(report)
    {
    }

    // Finds the next chunk with this identifier, skipping others; the stream then stands at its
    // first data byte. False (length 0) when the data ends first.
    bool findChunk(std::uint32_t identifier, std::uint32_t& length);
    // Reads one track chunk into `slot`; false when it stopped before a proper end of track.
    bool readTrack(std::int32_t slot, std::int64_t end);
    // Only the first fault is kept, together with the track index in force at that moment, so
    // text() names the earliest departure from the standard.
    void fault(MidiFileFault kind)
    {
        if (report_.fault == MidiFileFault::None) {
            report_.fault = kind;
            report_.track = trackIndex_;
        }
    }
    // read sets the index before each track chunk and sets it back to -1 afterwards, so faults in
    // the header report track -1.
    void setTrackIndex(std::int32_t index) { trackIndex_ = index; }

    // Starts as 4/4 at tick 0 (numerator 4, denominator power 2). A file without a time signature
    // is therefore rounded to 4/4 bars when read computes the length.
    TempoMapEntry lastTimeSignature{0, TempoMapEntry::kTimeSignature, 0, 4, 2, 24, 8, 0};
    std::uint32_t lastTimeSignatureTick = 0;

private:
    std::int64_t pos() const { return static_cast<std::int64_t>(in_.position()); }
    std::uint32_t readVarLen(std::int64_t limit);
    bool consumeRealTime(std::int32_t slot, std::int64_t end);
    bool readChannelEvent(std::int32_t slot, std::int64_t end);
    void readMetaEvent(std::int32_t slot, std::int64_t end);
    bool readSysexEvent(std::int32_t slot, std::int64_t end, bool continuation);
    void store(const MidiFileEvent& event, std::int32_t slot);

    MidiByteStream& in_;
    MidiFileData& target_;
    MidiFileReadReport& report_;
    std::int32_t trackIndex_ = -1;
    // Lenient running status: it survives meta and system-exclusive events, so a data byte after
    // one of them still plays with the last channel status.
    std::uint8_t runningStatus_ = 0;
    // Running status as the standard has it: cancelled by meta and system-exclusive events. Only
    // used to report files that lean on the lenient reading.
    std::uint8_t standardRunningStatus_ = 0;
    // Set by an end-of-track meta event; readTrack stops at the top of its next pass.
    bool endOfTrack_ = false;
    // Ticks since the last stored event of this track. This is the delta each stored event
    // receives, and store resets it.
    std::uint32_t sinceEvent_ = 0;
    // Ticks since this track's last tempo-map entry, the delta such an entry receives.
    std::uint32_t sinceTempoEntry_ = 0;
    // Ticks from the track's start; it gives the tick of each tempo-map entry and the track's
    // length.
    std::uint32_t trackTick_ = 0;
};

// Reads 8-byte headers: four identifier bytes, then a big-endian length. A chunk that doesn't
// match is skipped whole. If a header read or skip runs out of bytes, the stream fails and the
// search ends, so a truncated foreign chunk hides every chunk after it.
bool MidiFileReader::findChunk(std::uint32_t identifier, std::uint32_t& length)
{
    length = 0;
    while (!in_.failed()) {
        std::uint8_t header[8];
        if (!in_.read(header, 8))
            break;
        const std::uint32_t chunkLength = bigEndian(header + 4, 4);
        if (bigEndian(header, 4) == identifier) {
            length = chunkLength;
            return true;
        }
        if (!in_.skip(chunkLength))
            break;
    }
    return false;
}

// Seven bits per byte, with bit 7 meaning another byte follows: 0x81 0x48 gives 1·128 + 72 = 200.
// Returns 0 when it starts past limit, when the bytes run out, or when a continued quantity would
// cross limit, so a damaged length reads as empty. A fifth byte is reported as LongQuantity, but
// reading goes on.
std::uint32_t MidiFileReader::readVarLen(std::int64_t limit)
{
    if (pos() > limit)
        return 0;
    std::uint32_t value = 0;
    for (int count = 1;; ++count) {
        const int byte = in_.get();
        if (byte < 0)
            return 0;
        if (count == 5)
            fault(MidiFileFault::LongQuantity);
        value = value << 7 | static_cast<std::uint32_t>(byte & 0x7F);
        if (!(byte & 0x80))
            return value;
        // A continuation bit on the chunk's last byte would pull the quantity past the chunk's
        // end.
        if (pos() > limit || in_.failed() || in_.atEnd())
            return 0;
    }
}

void MidiFileReader::store(const MidiFileEvent& event, std::int32_t slot)
{
    target_.appendEvent(event, slot);
    sinceEvent_ = 0;
}

// Bytes 0xF8–0xFE are one-byte real-time messages that may appear anywhere, even between a channel
// event's data bytes. Each is stored as its own event with the current delta. 0xFF is excluded
// because in a file it opens a meta event.
bool MidiFileReader::consumeRealTime(std::int32_t slot, std::int64_t end)
{
    if (pos() > end || in_.atEnd())
        return false;
    const int next = in_.peek();
    if (next < 0xF8 || next > 0xFE)
        return false;
    in_.get();
    MidiFileEvent event;
    event.delta = sinceEvent_;
    event.status = static_cast<std::uint8_t>(next);
    store(event, slot);
    return true;
}

// A status byte (0x80 or above) is taken and becomes both running statuses, while a data byte
// reuses the lenient one. With no status in force at all, the track stops with DataWithoutStatus.
// If only the standard status was cancelled, the event is kept and the same fault is noted.
bool MidiFileReader::readChannelEvent(std::int32_t slot, std::int64_t end)
{
    if (consumeRealTime(slot, end))
        return true;
    std::uint8_t status = runningStatus_;
    const int next = in_.peek();
    if (next >= 0x80) {
        status = static_cast<std::uint8_t>(in_.get());
        runningStatus_ = status;
        standardRunningStatus_ = status;
    } else if (!in_.failed()) {
        if (!(runningStatus_ & 0x80)) {
            fault(MidiFileFault::DataWithoutStatus);
            return false;
        }
        if (!(standardRunningStatus_ & 0x80))
            fault(MidiFileFault::DataWithoutStatus);
    }
    // A peek at the end has failed the stream. Returning true lets the top of readTrack's loop see
    // the failure and report a missing end of track.
    if (in_.failed())
        return true;
    int dataBytes = 0;
    // Two data bytes for note off, note on, polyphonic pressure, control change, pitch bend and
    // song position. One for program change, channel pressure, time code quarter frame and song
    // select. None for the rest, such as 0xF6.
    if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF) || status == 0xF2)
        dataBytes = 2;
    else if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3)
        dataBytes = 1;
    std::uint8_t data[2] = {0, 0};
    for (int i = 0; i < dataBytes; ++i) {
        // Real-time bytes between data bytes are stored first, so they come out before the channel
        // event they interrupted. That event then gets delta 0, because store reset the count.
        consumeRealTime(slot, end);
        const int byte = in_.get();
        // A missing byte reads as 0; the check below then rejects the whole event.
        data[i] = static_cast<std::uint8_t>(byte < 0 ? 0 : byte);
    }
    // A byte read from beyond the chunk's last byte: the event runs past the end.
    if (pos() > end + 1 || in_.failed()) {
        fault(MidiFileFault::EventPastTrackEnd);
        return false;
    }
    MidiFileEvent event;
    event.delta = sinceEvent_;
    event.status = status;
    event.data1 = data[0];
    event.data2 = data[1];
    store(event, slot);
    return true;
}

// Reads the type, the length and the body that follow the 0xFF byte. Only a 3-byte tempo, a 4-byte
// time signature and a 0-byte end of track are acted on; any other length falls through to the
// skip. In slots other than 0, tempo and meter bytes are read but not stored; in format 1, slot 0
// holds tracks 0 and 1. MetaPastTrackEnd is only reported, and the read or skip that follows fails
// the stream if the bytes are missing.
void MidiFileReader::readMetaEvent(std::int32_t slot, std::int64_t end)
{
    // In the standard reading a meta event cancels running status; the lenient runningStatus_ is
    // kept.
    standardRunningStatus_ = 0;
    if (in_.failed() || pos() > end)
        return;
    const int type = in_.get();
    const std::uint32_t length = readVarLen(end);
    if (type < 0 || in_.failed())
        return;
    if (pos() + static_cast<std::int64_t>(length) > end + 1)
        fault(MidiFileFault::MetaPastTrackEnd);
    std::uint8_t bytes[5] = {};
    if (type == 0x51 && length == 3) {
        if (!in_.read(bytes, 3) || slot != 0)
            return;
        TempoMapEntry entry;
        entry.delta = sinceTempoEntry_;
        entry.kind = TempoMapEntry::kTempo;
        // Microseconds per quarter note, for example 500000 for 120 beats per minute.
        entry.microsecondsPerQuarter = bigEndian(bytes, 3);
        entry.numerator = 0;
        entry.denominatorPower = 0;
        entry.clocksPerClick = 0;
        entry.thirtySecondsPerQuarter = 0;
        entry.tick = trackTick_;
        target_.appendTempoEntry(entry);
        sinceTempoEntry_ = 0;
    } else if (type == 0x58 && length == 4) {
        if (!in_.read(bytes, 4) || slot != 0)
            return;
        TempoMapEntry entry;
        entry.delta = sinceTempoEntry_;
        entry.kind = TempoMapEntry::kTimeSignature;
        entry.numerator = bytes[0];
        entry.denominatorPower = bytes[1];
        entry.clocksPerClick = bytes[2];
        entry.thirtySecondsPerQuarter = bytes[3];
        entry.tick = trackTick_;
        target_.appendTempoEntry(entry);
        sinceTempoEntry_ = 0;
        // Remembered so that read can round the playing length to bars counted from here.
        lastTimeSignatureTick = trackTick_;
        lastTimeSignature = entry;
    } else if (type == 0x2F && length == 0) {
        endOfTrack_ = true;
    } else {
        // Texts, key signatures, sequencer data and unknown types: passed over, never held.
        in_.skip(length);
    }
}

// Called after the 0xF0 or 0xF7 byte; `continuation` marks 0xF7. The body must end by the chunk's
// last byte, or the track stops with EventPastTrackEnd. An empty body stores nothing, and its
// delta carries over to the next stored event.
bool MidiFileReader::readSysexEvent(std::int32_t slot, std::int64_t end, bool continuation)
{
    standardRunningStatus_ = 0;
    const std::uint32_t length = readVarLen(end);
    if (in_.failed() || pos() + static_cast<std::int64_t>(length) > end + 1) {
        fault(MidiFileFault::EventPastTrackEnd);
        return false;
    }
    if (length == 0)
        return true;
    // Bounded by the track's end, which lies within the bytes: the allocation is no larger than the file.
    std::vector<std::uint8_t> bytes(length);
    if (!in_.read(bytes.data(), length)) {
        fault(MidiFileFault::EventPastTrackEnd);
        return false;
    }
    store(makeSysexEvent(sinceEvent_, bytes.data(), length, continuation), slot);
    return true;
}

// Resets the per-track state, then reads a delta and one event per pass until an end-of-track meta
// event. If it reaches the chunk's last byte, or the stream fails, without an end of track, it
// reports NoEndOfTrack. It then returns false without setting the track length and without
// seeking; read seeks past the chunk instead.
bool MidiFileReader::readTrack(std::int32_t slot, std::int64_t end)
{
    endOfTrack_ = false;
    sinceEvent_ = 0;
    sinceTempoEntry_ = 0;
    trackTick_ = 0;
    runningStatus_ = 0;
    standardRunningStatus_ = 0;
    bool outcome = true;
    for (;;) {
        // pos() >= end leaves at most one byte, which is too few for a delta and an event.
        if (in_.failed() || pos() >= end) {
            if (endOfTrack_)
                break;
            fault(MidiFileFault::NoEndOfTrack);
            return false;
        }
        if (endOfTrack_)
            break;
        const std::uint32_t delta = readVarLen(end);
        // The delta advances all three counters. When the event after it isn't stored (most meta
        // events), sinceEvent_ keeps the ticks, so they add to the next stored event's delta.
        sinceEvent_ += delta;
        sinceTempoEntry_ += delta;
        trackTick_ += delta;
        // A delta with nothing after it: the top of the loop then decides between a proper end and
        // a fault.
        if (in_.failed() || pos() >= end)
            continue;
        const int next = in_.peek();
        bool handled = true;
        // 0xFF opens a meta event, and 0xF0 or 0xF7 a system-exclusive event. Any other byte is a
        // status byte or running-status data for readChannelEvent.
        if (next == 0xFF) {
            in_.get();
            readMetaEvent(slot, end);
        } else if (next == 0xF0 || next == 0xF7) {
            in_.get();
            handled = readSysexEvent(slot, end, next == 0xF7);
        } else {
            handled = readChannelEvent(slot, end);
        }
        if (!handled) {
            if (!endOfTrack_)
                return false;
            outcome = false;
            break;
        }
    }
    // Finish: bytes after the end of track are passed over.
    if (pos() <= end)
        in_.seek(static_cast<std::uint64_t>(end + 1));
    // The tick of the end-of-track event, counted from the track's start.
    target_.setTrackLength(slot, trackTick_);
    return outcome;
}

} // namespace

// --- MidiByteStream ---

int MidiByteStream::peek()
{
    // position_ never exceeds size_, so data_[position_] stays inside the bytes. A failed stream
    // keeps returning -1 until a seek clears it.
    if (failed_ || position_ >= size_) {
        failed_ = true;
        return -1;
    }
    return data_[position_];
}

int MidiByteStream::get()
{
    const int byte = peek();
    if (byte >= 0)
        ++position_;
    return byte;
}

bool MidiByteStream::read(std::uint8_t* out, std::uint64_t count)
{
    // Compared as count > size_ - position_ rather than as a sum, so a count near 2^64 can't wrap
    // past the check.
    if (failed_ || count > size_ - position_) {
        failed_ = true;
        return false;
    }
    if (out && count > 0)
        std::memcpy(out, data_ + position_, static_cast<std::size_t>(count));
    position_ += static_cast<std::size_t>(count);
    return true;
}

bool MidiByteStream::seek(std::uint64_t position)
{
    if (position > size_) {
        failed_ = true;
        return false;
    }
    position_ = static_cast<std::size_t>(position);
    // Clearing the failure is what lets read resume at the next chunk after a damaged track.
    failed_ = false;
    return true;
}

// --- MidiTrackCursor ---

bool MidiTrackCursor::next(const MidiFileEvent*& event)
{
    event = current();
    if (!event)
        return false;
    ++index_;
    return true;
}

bool MidiTrackCursor::nextBefore(std::uint32_t limit, const MidiFileEvent*& event)
{
    const MidiFileEvent* candidate = current();
    // Example: a current delta of 30 with limit 30 gives false; with limit 31 the event is handed
    // out.
    if (!candidate || candidate->delta >= limit)
        return false;
    return next(event);
}

// --- MidiFileReadReport ---

std::string MidiFileReadReport::text() const
{
    // track counts from 0 and the text counts from 1, so track 0 reads as "in track 1".
    const std::string where = " in track " + std::to_string(track + 1);
    switch (fault) {
    case MidiFileFault::None:
        return "";
    case MidiFileFault::NotAMidiFile:
        return "not a standard MIDI file";
    case MidiFileFault::ShortHeader:
        return "bad MIDI file header";
    case MidiFileFault::NoTimeDivision:
        return "MIDI file has no time division";
    case MidiFileFault::MissingTrack:
        return "MIDI file has fewer tracks than its header says";
    case MidiFileFault::TruncatedChunk:
        return "MIDI file is truncated";
    case MidiFileFault::DataWithoutStatus:
        return "data byte without a status" + where;
    case MidiFileFault::LongQuantity:
        return "variable-length number longer than four bytes" + where;
    case MidiFileFault::EventPastTrackEnd:
        return "event runs past the end of its chunk" + where;
    case MidiFileFault::MetaPastTrackEnd:
        return "meta event runs past the end of its chunk" + where;
    case MidiFileFault::NoEndOfTrack:
        return "no end of track" + where;
    }
    // Reached only for a value outside the enumerators.
    return "";
}

// --- MidiFileData ---

bool MidiFileData::read(const std::uint8_t* bytes, std::size_t size, MidiFileReadReport* report)
{
    MidiFileReadReport local;
    // Without a caller's report, a local one collects the faults. Either way it is reset first, so
    // only this reading's first fault shows.
    MidiFileReadReport& out = report ? *report : local;
    out = MidiFileReadReport{};
    // The previous contents are dropped even when the header turns out to be bad.
    clear();
    MidiByteStream in(bytes, size);
    MidiFileReader reader(in, *this, out);

    std::uint32_t headerLength = 0;
    if (!reader.findChunk(kMThd, headerLength)) {
        reader.fault(MidiFileFault::NotAMidiFile);
        return false;
    }
    std::uint8_t header[6];
    // The header body holds the format, the declared track count and the division, two big-endian
    // bytes each.
    if (headerLength < 6 || !in.read(header, 6)) {
        reader.fault(MidiFileFault::ShortHeader);
        return false;
    }
    // A skip that runs out of bytes fails the stream, so the track search below finds nothing and
    // only this first fault is kept.
    if (!in.skip(headerLength - 6))
        reader.fault(MidiFileFault::TruncatedChunk);
    const std::uint16_t format = static_cast<std::uint16_t>(bigEndian(header, 2));
    const std::uint16_t declared = static_cast<std::uint16_t>(bigEndian(header + 2, 2));
    const std::uint16_t division = static_cast<std::uint16_t>(bigEndian(header + 4, 2));
    out.format = format;
    out.declaredTracks = declared;
    out.division = division;
    // A division with its top bit set (time code) is taken as a tick count like any other.
    if (division == 0) {
        reader.fault(MidiFileFault::NoTimeDivision);
        return false;
    }

    // Every track chunk takes at least its 8-byte header, so the tables are no larger than the rest
    // of the file can fill: a declared count beyond that is a file whose tracks can't all be found.
    const std::size_t room = (in.size() - in.position()) / 8;
    // Format 1 plays its first track together with the second in slot 0. For example, declared 3
    // gives 2 slots: tracks 0 and 1 go to slot 0, track 2 to slot 1. Formats 0 and 2 give one slot
    // per track.
    const std::uint16_t slots = format == 1 && declared > 1 ? static_cast<std::uint16_t>(declared - 1) : declared;
    // Example: 100 bytes left after the header allow at most 12 slots, whatever the header
    // declares.
    slotCount = static_cast<std::uint16_t>(std::min<std::size_t>(slots, room));
    multiTrack = format != 0 ? 1 : 0;
    tracks.assign(slotCount, {});
    trackLengths.assign(std::min<std::size_t>(declared, room), 0);
    resolution = division;

    bool found = true;
    // The loop runs over the declared count, not the slot count. A track whose slot lies beyond
    // the tables is still read through, but appendEvent drops its events.
    for (std::int32_t i = 0; i < declared; ++i) {
        reader.setTrackIndex(i);
        std::uint32_t chunkLength = 0;
        if (!reader.findChunk(kMTrk, chunkLength)) {
            reader.fault(MidiFileFault::MissingTrack);
            found = false;
            break;
        }
        const std::int64_t start = static_cast<std::int64_t>(in.position());
        // Reported only; the chunk is still read as far as the file goes.
        if (static_cast<std::uint64_t>(start) + chunkLength > in.size())
            reader.fault(MidiFileFault::TruncatedChunk);
        const std::int32_t slot = format == 1 ? (i == 0 ? 0 : i - 1) : i;
        // A chunk declared longer than the file ends with the file: no length read inside it can
        // then ask for more than the bytes that are there.
        const std::int64_t end = std::min(start + static_cast<std::int64_t>(chunkLength),
                                          static_cast<std::int64_t>(in.size())) - 1;
        if (!reader.readTrack(slot, end)) {
            // The next chunk is looked for behind the damaged one.
            in.seek(static_cast<std::uint64_t>(end + 1));
        }
    }
    reader.setTrackIndex(-1);

    // The length: the end of the bar that holds the longest track's end, bars counted from the last
    // time signature.
    const TempoMapEntry& meter = reader.lastTimeSignature;
    std::uint32_t barTicks = 0;
    // A denominator power of 32 or more would shift out of range; barTicks then stays 0 and the
    // length isn't rounded. Example: resolution 480 in 4/4 gives 4·4·480 >> 2 = 1920 ticks per
    // bar; in 6/8 it gives 6·4·480 >> 3 = 1440.
    if (meter.denominatorPower < 32)
        barTicks = (static_cast<std::uint32_t>(meter.numerator) * 4u * resolution) >> meter.denominatorPower;
    const std::uint32_t longest = maxTrackLength();
    length = longest;
    if (barTicks > 0) {
        // Example: longest 5000, signature at tick 0 and a 1920-tick bar leave 1160, so the length
        // becomes 5000 + 1920 − 1160 = 5760, three whole bars. If the sum passes 32 bits, the
        // unrounded length stays.
        const std::uint32_t rem = (longest - reader.lastTimeSignatureTick) % barTicks;
        if (rem != 0) {
            const std::uint64_t sum = static_cast<std::uint64_t>(longest) + barTicks - rem;
            if (sum <= 0xFFFFFFFFull)
                length = static_cast<std::uint32_t>(sum);
        }
    }
    // True only when every declared track chunk was found; faults inside tracks don't change it.
    return found;
}

// Also drops cursors and pending, so a cleared object hands out no events until a new copy is
// made.
void MidiFileData::clear()
{
    tempoMap.clear();
    tracks.clear();
    trackLengths.clear();
    multiTrack = 0;
    slotCount = 0;
    resolution = kDefaultResolution;
    length = 0;
    cursors.clear();
    pending.clear();
    position = 0;
}

// The cursors point into playing->tracks, so the copy's track lists are fully in place before the
// cursors are made and must not be resized afterwards. slotCount follows the copied slots, while
// trackLengths and tempoMap are copied whole.
std::unique_ptr<MidiFileData> MidiFileData::copy(std::size_t slots) const
{
    auto playing = std::make_unique<MidiFileData>();
    playing->tempoMap = tempoMap;
    playing->tracks.assign(tracks.begin(), tracks.begin() + static_cast<std::ptrdiff_t>(std::min(slots, tracks.size())));
    playing->trackLengths = trackLengths;
    playing->multiTrack = multiTrack;
    playing->slotCount = static_cast<std::uint16_t>(playing->tracks.size());
    playing->resolution = resolution;
    playing->length = length;
    playing->cursors.reserve(playing->tracks.size());
    for (const std::vector<MidiFileEvent>& list : playing->tracks)
        playing->cursors.emplace_back(&list);
    playing->pending.assign(playing->tracks.size(), kNoEvent);
    playing->rewind();
    return playing;
}

void MidiFileData::rewind()
{
    position = 0;
    for (std::size_t s = 0; s < cursors.size() && s < pending.size(); ++s) {
        cursors[s].reset();
        const MidiFileEvent* first = cursors[s].current();
        // pending starts as each slot's first delta, the tick that event is due at. An empty slot
        // gets kNoEvent and is never chosen.
        pending[s] = first ? first->delta : kNoEvent;
    }
}

// pending holds each slot's distance from position to its next event. The smallest distance wins,
// with ties going to the lower slot because only a strictly smaller value replaces the choice.
// Example: position 100, until 200, pending {30, 10}: slot 1 is chosen with advance 10, slot 0
// keeps 20, slot 1 takes its next event's delta, and position becomes 110.
bool MidiFileData::nextTrackEvent(std::uint32_t until, const MidiFileEvent*& event, std::int32_t& slot)
{
    if (position > until)
        return false;
    // When position equals until, the budget is 0 and no event qualifies.
    const std::uint32_t budget = until - position;
    std::size_t chosen = pending.size();
    for (std::size_t s = 0; s < pending.size(); ++s)
        if (pending[s] != kNoEvent && (chosen == pending.size() || pending[s] < pending[chosen]))
            chosen = s;
    // With no slot left, or the next event at or after until, position stays where it is, so a
    // later call with a larger until carries on from here.
    if (chosen == pending.size() || pending[chosen] >= budget)
        return false;
    const std::uint32_t advance = pending[chosen];
    if (!cursors[chosen].next(event))
        return false;
    slot = static_cast<std::int32_t>(chosen);
    const MidiFileEvent* following = cursors[chosen].current();
    for (std::size_t s = 0; s < pending.size(); ++s)
        if (s != chosen && pending[s] != kNoEvent)
            pending[s] -= advance;
    pending[chosen] = following ? following->delta : kNoEvent;
    position += advance;
    return true;
}

// Only entries at the very start count: the loop stops at the first entry with a nonzero delta.
// Example: 500000 microseconds per quarter gives 60000000 / 500000 = 120 beats per minute.
void MidiFileData::getTempoAndMeter(float& tempo, std::uint32_t& numerator, std::uint32_t& denominator) const
{
    tempo = 120.0f;
    numerator = 4;
    denominator = 4;
    for (const TempoMapEntry& entry : tempoMap) {
        if (entry.delta != 0)
            break;
        if (entry.kind == TempoMapEntry::kTempo) {
            if (entry.microsecondsPerQuarter > 0)
                tempo = static_cast<float>(60000000.0 / entry.microsecondsPerQuarter);
        } else if (entry.denominatorPower < 32) {
            numerator = entry.numerator;
            // A denominator power of 3 gives 1 << 3 = 8.
            denominator = 1u << entry.denominatorPower;
        }
    }
}

std::size_t MidiFileData::setTrackLength(std::int32_t slot, std::uint32_t ticks)
{
    if (slot >= 0 && static_cast<std::size_t>(slot) < trackLengths.size())
        trackLengths[static_cast<std::size_t>(slot)] = ticks;
    // Returns the table's size whether or not the slot fit.
    return trackLengths.size();
}

void MidiFileData::appendEvent(const MidiFileEvent& event, std::int32_t slot)
{
    if (slot >= 0 && static_cast<std::size_t>(slot) < tracks.size())
        tracks[static_cast<std::size_t>(slot)].push_back(event);
}

std::uint32_t MidiFileData::maxTrackLength() const
{
    // An empty table gives 0.
    return trackLengths.empty() ? 0 : *std::max_element(trackLengths.begin(), trackLengths.end());
}

MidiFileEvent makeSysexEvent(std::uint32_t delta, const std::uint8_t* bytes, std::uint32_t length, bool continuation)
{
    MidiFileEvent event;
    event.delta = delta;
    event.status = continuation ? 0xF7 : 0xF0;
    if (bytes && length > 0)
        event.payload.assign(bytes, bytes + length);
    return event;
}

// Groups are collected least significant first and written out in reverse. Example: 200 gives
// groups 72 and 1, written as 0x81 0x48, and 0 gives the single byte 0x00. A 32-bit value needs at
// most five groups, the size of the array.
void writeVarLen(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value);
    while (count-- > 0)
        out.push_back(static_cast<std::uint8_t>(groups[count] | (count > 0 ? 0x80 : 0)));
}

/*
 * Turns the bytes of a standard MIDI file into channel messages timed in seconds. parseMidiFile
 * lets MidiFileData read and check the bytes, then walks a copy of it event by event, tracking
 * elapsed seconds through the sorted tempo changes, and keeps only channel messages with their
 * data bytes masked to 7 bits. readMidiFile loads a whole file into memory and hands it to
 * parseMidiFile.
 */
#include "tools/midi_file.h"

#include "modules/sequencers/midi_file_data.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>

namespace vsthost {

namespace {

constexpr double defaultQuarterSeconds = 0.5; // 120 beats per minute until the file says otherwise

// Stores the message only when the caller asked for one; the false result lets callers return it
// directly.
bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

// The renderer's wording of the reader's faults; any fault refuses the file.
std::string messageOf(const MidiFileReadReport& report)
{
    // The report counts tracks from 0; messages count them from 1.
    const std::string track = std::to_string(report.track + 1);
    switch (report.fault) {
    case MidiFileFault::DataWithoutStatus:
        return "data byte without a status in track " + track;
    case MidiFileFault::LongQuantity:
    // All four of these faults are reported with the same words.
    case MidiFileFault::EventPastTrackEnd:
    case MidiFileFault::MetaPastTrackEnd:
    case MidiFileFault::NoEndOfTrack:
        return "track " + track + " runs past its end";
    default:
        return report.text();
    }
}

} // namespace

std::optional<MidiFile> parseMidiFile(const std::vector<unsigned char>& bytes, std::string* error)
{
    MidiFileData data;
    MidiFileReadReport report;
    const bool found = data.read(bytes.data(), bytes.size(), &report);
    const bool headerRead = report.fault != MidiFileFault::NotAMidiFile && report.fault != MidiFileFault::ShortHeader;
    // Checked before the faults, so a format 2 file is refused for its format even if a track also
    // has a fault; without a header there is no format to check.
    if (headerRead && report.format > 1) {
        fail(error, "MIDI file format " + std::to_string(report.format) + " is not read");
        return std::nullopt;
    }
    if (!found || report.fault != MidiFileFault::None) {
        fail(error, messageOf(report));
        return std::nullopt;
    }
    MidiFile result;
    result.format = report.format;
    result.tracks = report.declaredTracks;

    // Seconds per tick: from the tempo for metrical time, fixed for SMPTE time.
    const std::uint32_t division = report.division;
    // The top bit marks SMPTE time, where the high byte holds minus the frames per second. For
    // example, 0xE728 gives a high byte of -25, so 25 frames and 40 ticks per frame, which is 1 ms
    // per tick.
    const bool smpte = division & 0x8000;
    double smpteTickSeconds = 0.0;
    if (smpte) {
        const int framesPerSecond = -static_cast<std::int8_t>(division >> 8);
        const int ticksPerFrame = static_cast<int>(division & 0xFF);
        if (framesPerSecond <= 0 || ticksPerFrame == 0) {
            fail(error, "bad SMPTE time division");
            return std::nullopt;
        }
        // The SMPTE code 29 stands for 29.97 frames per second (drop frame).
        smpteTickSeconds = 1.0 / ((framesPerSecond == 29 ? 29.97 : framesPerSecond) * ticksPerFrame);
    }

    // Tempo changes at their ticks (all tracks start together), in time order.
    std::vector<TempoMapEntry> tempos;
    for (const TempoMapEntry& entry : data.tempoMap)
        if (entry.kind == TempoMapEntry::kTempo && entry.microsecondsPerQuarter > 0)
            tempos.push_back(entry);
    // Stable, so tempo changes at the same tick stay in the reader's order, and the last one
    // applied wins.
    std::stable_sort(tempos.begin(), tempos.end(),
                     [](const TempoMapEntry& a, const TempoMapEntry& b) { return a.tick < b.tick; });

    std::unique_ptr<MidiFileData> playing = data.copy();
    double seconds = 0.0;
    std::uint64_t lastTick = 0;
    // Until a tempo change, a quarter note lasts 0.5 s. With division 480, a tick is then about
    // 1.04 ms; a tempo of 600000 µs makes it 1.25 ms.
    double tickSeconds = smpte ? smpteTickSeconds : defaultQuarterSeconds / division;
    std::size_t nextTempo = 0;
    auto advanceTo = [&](std::uint64_t tick) {
        // Seconds build up piece by piece, each stretch at the tick length that held during it.
        seconds += static_cast<double>(tick - lastTick) * tickSeconds;
        lastTick = tick;
    };
    const ::MidiFileEvent* event = nullptr;
    std::int32_t slot = 0;
    while (playing->nextTrackEvent(MidiFileData::kNoEvent, event, slot)) {
        // The copy's position holds the tick of the event just returned.
        const std::uint64_t tick = playing->position;
        // Tempo changes up to and including this tick are applied first. Each one closes the time
        // that ran before it at the old rate, so an event at the same tick as a tempo change gets
        // no time from the new rate.
        for (; nextTempo < tempos.size() && tempos[nextTempo].tick <= tick; ++nextTempo) {
            advanceTo(tempos[nextTempo].tick);
            if (!smpte)
                tickSeconds = tempos[nextTempo].microsecondsPerQuarter * 1e-6 / division;
        }
        advanceTo(tick);
        if (event->status < 0x80 || event->status >= 0xF0)
            continue; // system messages are not played
        const std::uint32_t kind = event->status & 0xF0;
        // Program change and channel pressure carry one data byte, so they are two bytes long and
        // their third byte is 0.
        MidiFileEvent played{seconds,
                                      {event->status, static_cast<unsigned char>(event->data1 & 0x7F),
                                       static_cast<unsigned char>(event->data2 & 0x7F)},
                                      kind == 0xC0 || kind == 0xD0 ? 2 : 3};
        if (played.size == 2)
            played.bytes[2] = 0;
        result.events.push_back(played);
    }
    return result;
}

std::optional<MidiFile> readMidiFile(const std::string& path, std::string* error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fail(error, "cannot open " + path);
        return std::nullopt;
    }
    // Binary mode keeps the bytes unchanged; the whole file is read before parsing.
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return parseMidiFile(bytes, error);
}

} // namespace vsthost

#include "tools/midi_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace vsthost {

namespace {

constexpr double defaultQuarterSeconds = 0.5; // 120 beats per minute until the file says otherwise

// A bounded reader over one span of the file; every read past the end sets failed.
struct Reader {
    const unsigned char* p;
    const unsigned char* end;
    bool failed = false;

    bool atEnd() const { return p >= end; }
    std::uint32_t byte()
    {
        if (p >= end) {
            failed = true;
            return 0;
        }
        return *p++;
    }
    std::uint32_t bigEndian(int count)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | byte();
        return value;
    }
    // A variable-length quantity: at most four bytes of seven bits.
    std::uint32_t variable()
    {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint32_t b = byte();
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80))
                return value;
        }
        failed = true;
        return 0;
    }
    void skip(std::uint32_t count)
    {
        if (count > static_cast<std::size_t>(end - p)) {
            failed = true;
            p = end;
        } else {
            p += count;
        }
    }
};

struct TrackEvent {
    std::uint64_t tick;
    int track;
    bool tempo; // a tempo change: microseconds per quarter note in value
    std::uint32_t value;
    unsigned char bytes[3];
    int size;
};

bool fail(std::string* error, const std::string& message)
{
    if (error)
        *error = message;
    return false;
}

bool readTrack(Reader track, int trackIndex, std::vector<TrackEvent>& out, std::string* error)
{
    std::uint64_t tick = 0;
    unsigned char running = 0;
    while (!track.atEnd()) {
        tick += track.variable();
        std::uint32_t status = track.byte();
        if (track.failed)
            break;
        if (status == 0xFF) { // meta event
            const std::uint32_t type = track.byte();
            const std::uint32_t length = track.variable();
            if (type == 0x51 && length == 3) {
                const std::uint32_t microseconds = track.bigEndian(3);
                out.push_back({tick, trackIndex, true, microseconds, {}, 0});
            } else {
                track.skip(length);
            }
            running = 0;
            if (type == 0x2F)
                break;
            continue;
        }
        if (status == 0xF0 || status == 0xF7) { // system exclusive: skipped
            track.skip(track.variable());
            running = 0;
            continue;
        }
        TrackEvent event{tick, trackIndex, false, 0, {}, 0};
        if (status < 0x80) { // running status: this byte is the first data byte
            if (!running)
                return fail(error, "data byte without a status in track " + std::to_string(trackIndex + 1));
            event.bytes[1] = static_cast<unsigned char>(status);
            status = running;
        } else {
            if (status >= 0xF0)
                return fail(error, "unexpected system message in track " + std::to_string(trackIndex + 1));
            event.bytes[1] = static_cast<unsigned char>(track.byte() & 0x7F);
            running = static_cast<unsigned char>(status);
        }
        event.bytes[0] = static_cast<unsigned char>(status);
        const std::uint32_t kind = status & 0xF0;
        event.size = kind == 0xC0 || kind == 0xD0 ? 2 : 3;
        if (event.size == 3)
            event.bytes[2] = static_cast<unsigned char>(track.byte() & 0x7F);
        out.push_back(event);
    }
    if (track.failed)
        return fail(error, "track " + std::to_string(trackIndex + 1) + " runs past its end");
    return true;
}

} // namespace

std::optional<MidiFile> parseMidiFile(const std::vector<unsigned char>& bytes, std::string* error)
{
    Reader file{bytes.data(), bytes.data() + bytes.size()};
    if (bytes.size() < 14 || file.bigEndian(4) != 0x4D546864) { // "MThd"
        fail(error, "not a standard MIDI file");
        return std::nullopt;
    }
    const std::uint32_t headerLength = file.bigEndian(4);
    if (headerLength < 6 || headerLength > bytes.size() - 8) {
        fail(error, "bad MIDI file header");
        return std::nullopt;
    }
    MidiFile result;
    result.format = static_cast<int>(file.bigEndian(2));
    result.tracks = static_cast<int>(file.bigEndian(2));
    const std::uint32_t division = file.bigEndian(2);
    file.skip(headerLength - 6);
    if (result.format > 1) {
        fail(error, "MIDI file format " + std::to_string(result.format) + " is not read");
        return std::nullopt;
    }
    if (division == 0) {
        fail(error, "MIDI file has no time division");
        return std::nullopt;
    }
    // Seconds per tick: from the tempo for metrical time, fixed for SMPTE time.
    const bool smpte = division & 0x8000;
    double smpteTickSeconds = 0.0;
    if (smpte) {
        const int framesPerSecond = -static_cast<std::int8_t>(division >> 8);
        const int ticksPerFrame = static_cast<int>(division & 0xFF);
        if (framesPerSecond <= 0 || ticksPerFrame == 0) {
            fail(error, "bad SMPTE time division");
            return std::nullopt;
        }
        smpteTickSeconds = 1.0 / ((framesPerSecond == 29 ? 29.97 : framesPerSecond) * ticksPerFrame);
    }

    std::vector<TrackEvent> events;
    int trackIndex = 0;
    while (!file.atEnd() && trackIndex < result.tracks) {
        const std::uint32_t tag = file.bigEndian(4);
        const std::uint32_t length = file.bigEndian(4);
        if (file.failed || length > static_cast<std::size_t>(file.end - file.p)) {
            fail(error, "MIDI file is truncated");
            return std::nullopt;
        }
        if (tag == 0x4D54726B) { // "MTrk"
            if (!readTrack(Reader{file.p, file.p + length}, trackIndex, events, error))
                return std::nullopt;
            ++trackIndex;
        }
        file.skip(length); // other chunks are skipped
    }
    if (trackIndex < result.tracks) {
        fail(error, "MIDI file has fewer tracks than its header says");
        return std::nullopt;
    }

    std::stable_sort(events.begin(), events.end(), [](const TrackEvent& a, const TrackEvent& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });
    double seconds = 0.0;
    std::uint64_t lastTick = 0;
    double tickSeconds = smpte ? smpteTickSeconds : defaultQuarterSeconds / division;
    for (const TrackEvent& event : events) {
        seconds += static_cast<double>(event.tick - lastTick) * tickSeconds;
        lastTick = event.tick;
        if (event.tempo) {
            if (!smpte && event.value > 0)
                tickSeconds = event.value * 1e-6 / division;
            continue;
        }
        MidiFileEvent out{seconds, {event.bytes[0], event.bytes[1], event.bytes[2]}, event.size};
        result.events.push_back(out);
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
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    return parseMidiFile(bytes, error);
}

} // namespace vsthost

#pragma once
// Standard MIDI files built byte by byte for the tests: chunks with any declared length, track
// events with their delta times, and whole files whose tracks end properly.

#include "modules/sequencers/midi_file_data.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace smf {

using Bytes = std::vector<std::uint8_t>;

inline void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

inline void putBigEndian(Bytes& out, std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A chunk: identifier, declared length (the body's own unless given), body.
inline Bytes chunk(const char* id, const Bytes& body, std::int64_t declared = -1)
{
    Bytes out(id, id + 4);
    putBigEndian(out, declared < 0 ? static_cast<std::uint32_t>(body.size()) : static_cast<std::uint32_t>(declared), 4);
    append(out, body);
    return out;
}

inline Bytes header(int format, int tracks, std::uint16_t division)
{
    Bytes body;
    putBigEndian(body, static_cast<std::uint32_t>(format), 2);
    putBigEndian(body, static_cast<std::uint32_t>(tracks), 2);
    putBigEndian(body, division, 2);
    return chunk("MThd", body);
}

// One event: its delta time, then its bytes.
inline Bytes ev(std::uint32_t delta, std::initializer_list<int> bytes)
{
    Bytes out;
    writeVarLen(out, delta);
    for (int b : bytes)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        append(out, part);
    return out;
}

inline Bytes endOfTrack(std::uint32_t delta = 0)
{
    return ev(delta, {0xFF, 0x2F, 0x00});
}

inline Bytes tempo(std::uint32_t delta, std::uint32_t microsecondsPerQuarter)
{
    return ev(delta, {0xFF, 0x51, 0x03, static_cast<int>(microsecondsPerQuarter >> 16 & 0xFF),
                      static_cast<int>(microsecondsPerQuarter >> 8 & 0xFF), static_cast<int>(microsecondsPerQuarter & 0xFF)});
}

inline Bytes meter(std::uint32_t delta, int numerator, int denominatorPower)
{
    return ev(delta, {0xFF, 0x58, 0x04, numerator, denominatorPower, 24, 8});
}

// A whole file; each track body gets an end of track appended.
inline Bytes file(int format, std::uint16_t division, std::initializer_list<Bytes> tracks)
{
    Bytes out = header(format, static_cast<int>(tracks.size()), division);
    for (const Bytes& body : tracks)
        append(out, chunk("MTrk", cat({body, endOfTrack()})));
    return out;
}

inline bool read(MidiFileData& data, const Bytes& bytes, MidiFileReadReport* report = nullptr)
{
    return data.read(bytes.data(), bytes.size(), report);
}

} // namespace smf

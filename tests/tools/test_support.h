#pragma once
// Helpers shared by the tool tests: scratch file names and building standard MIDI files byte by
// byte. The pitch of a rendered sine is measured with tests/support/signals.h.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

namespace tooltest {

// A file name in the test's scratch folder, unique per process and test.
inline std::string scratchPath(const std::string& name)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "tw_tools_" + std::to_string(getpid()) + "_" +
           (test ? std::string(test->name()) : std::string("global")) + "_" + name;
}

using Bytes = std::vector<unsigned char>;

inline Bytes variableLength(std::uint32_t value)
{
    Bytes out{static_cast<unsigned char>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<unsigned char>(0x80 | (value & 0x7F)));
    return out;
}

// One track event: delta ticks followed by the event's bytes.
inline Bytes event(std::uint32_t delta, Bytes bytes)
{
    Bytes out = variableLength(delta);
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

inline Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline void putBigEndian(Bytes& out, std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// A whole file; each track's events get an end-of-track event appended.
inline Bytes midiFile(int format, std::uint16_t division, const std::vector<Bytes>& tracks)
{
    Bytes out{'M', 'T', 'h', 'd'};
    putBigEndian(out, 6, 4);
    putBigEndian(out, static_cast<std::uint32_t>(format), 2);
    putBigEndian(out, static_cast<std::uint32_t>(tracks.size()), 2);
    putBigEndian(out, division, 2);
    for (const Bytes& track : tracks) {
        const Bytes body = concat({track, event(0, {0xFF, 0x2F, 0x00})});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(out, static_cast<std::uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

} // namespace tooltest

#pragma once
// Helpers shared by the tool tests: scratch file names, building standard MIDI files byte by byte,
// and measuring the pitch of a rendered sine.

#include <gtest/gtest.h>

#include <cmath>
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

// The frequency of a steady sine between two frames, from the times of its rising zero crossings
// (interpolated between samples); 0 when there are fewer than two.
inline double sineFrequency(const std::vector<float>& samples, std::size_t from, std::size_t to, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to && i < samples.size(); ++i) {
        const double a = samples[i - 1], b = samples[i];
        if (a < 0.0 && b >= 0.0) {
            const double t = (i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

inline double centsBetween(double frequency, double reference)
{
    return 1200.0 * std::log2(frequency / reference);
}

} // namespace tooltest

/*
 * Drives one instance of the built plug-in through the test host and supplies helpers for MIDI
 * events and audio measurement. Instrument loads the library, opens it, sets the rate and
 * 512-frame blocks, then resumes; set and display find parameters through index by their shown
 * name. chord, controller, pitchBend and operator+ build event lists that play hands to
 * vsthost::render, and monoSum, stereoPeak and differenceDecibels read the two returned channels.
 */
#include "tests/instrument/instrument_rig.h"

#include "tests/support/signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace instrument_test {

Instrument::Instrument(double rate)
{
    // On a failed load the constructor returns before open, so loaded() reports false and tests
    // assert on that.
    if (!host.load(TW_PLUGIN_PATH)) {
        ADD_FAILURE() << host.error();
        return;
    }
    host.open();
    host.setSampleRate(rate);
    host.setBlockSize(kBlockFrames);
    host.resume();
}

int Instrument::index(const std::string& name)
{
    for (int i = 0; i < host.numParams(); ++i) {
        if (host.parameterName(i) == name)
            return i;
    }
    return -1;
}

void Instrument::set(const std::string& name, float normalized)
{
    const int i = index(name);
    // The failed assertion returns from set only, not from the calling test; the parameter stays
    // as it was.
    ASSERT_GE(i, 0) << "no parameter " << name;
    host.setParameter(i, normalized);
}

std::string Instrument::display(const std::string& name)
{
    const int i = index(name);
    return i >= 0 ? host.parameterDisplay(i) : "(no parameter " + name + ")";
}

AudioBuffer Instrument::play(const std::vector<TimedMidi>& events, double seconds)
{
    return vsthost::render(host, events, frames(seconds));
}

std::vector<TimedMidi> chord(const std::vector<int>& keys, int velocity, int start, int length)
{
    std::vector<TimedMidi> events;
    for (int key : keys) {
        events.push_back({start, {0x90, static_cast<unsigned char>(key), static_cast<unsigned char>(velocity)}});
        // Each note-off follows its note-on by length frames; the list is in key order, not time
        // order.
        events.push_back({start + length, {0x80, static_cast<unsigned char>(key), 0}});
    }
    return events;
}

TimedMidi controller(int frame, int number, int value)
{
    return {frame, {0xB0, static_cast<unsigned char>(number), static_cast<unsigned char>(value)}};
}

TimedMidi pitchBend(int frame, int bend)
{
    // Centre 0 maps to 8192, clamped to 14 bits: 8191 becomes 16383, sent as low 7 bits 127 and
    // high 7 bits 127.
    const int value = std::clamp(bend + 8192, 0, 16383);
    return {frame, {0xE0, static_cast<unsigned char>(value & 0x7F), static_cast<unsigned char>(value >> 7)}};
}

std::vector<TimedMidi> operator+(std::vector<TimedMidi> a, const std::vector<TimedMidi>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<float> monoSum(const AudioBuffer& audio)
{
    std::vector<float> sum(audio.frames());
    for (std::size_t i = 0; i < sum.size(); ++i)
        sum[i] = audio.channels[0][i] + audio.channels[1][i];
    return sum;
}

double stereoPeak(const AudioBuffer& audio, std::size_t begin, std::size_t end)
{
    return std::max(test_support::peak(audio.channels[0], begin, end), test_support::peak(audio.channels[1], begin, end));
}

double differenceDecibels(const AudioBuffer& a, const AudioBuffer& b)
{
    double difference = 0.0, energy = 0.0;
    for (std::size_t c = 0; c < 2; ++c) {
        // Only the frames both buffers share count, and the reference energy comes from a alone.
        const std::size_t n = std::min(a.channels[c].size(), b.channels[c].size());
        for (std::size_t i = 0; i < n; ++i) {
            const double d = static_cast<double>(a.channels[c][i]) - b.channels[c][i];
            difference += d * d;
            energy += static_cast<double>(a.channels[c][i]) * a.channels[c][i];
        }
    }
    // Identical buffers give -400 before any logarithm; a silent a with any difference gives +400.
    if (difference == 0.0)
        return -400.0;
    return energy > 0.0 ? 10.0 * std::log10(difference / energy) : 400.0;
}

} // namespace instrument_test

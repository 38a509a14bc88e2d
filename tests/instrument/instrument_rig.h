#pragma once
// One instance of the built plug-in as a host drives it: loaded through the test host, switched on at
// a sample rate with 512-frame blocks, its parameters found by the names the host shows ("Piano:
// Bell"), and MIDI rendered into audio. Test thread only.

#include "tools/render.h"
#include "tools/vst_host.h"

#include <string>
#include <vector>

namespace instrument_test {

using vsthost::AudioBuffer;
using vsthost::TimedMidi;

constexpr int kBlockFrames = 512;

class Instrument {
public:
    // Loads TW_PLUGIN_PATH and resumes at rate; loaded() tells whether that worked.
    explicit Instrument(double rate = 44100.0);

    bool loaded() const { return host.loaded(); }
    double rate() const { return host.sampleRate(); }
    int frames(double seconds) const { return static_cast<int>(seconds * host.sampleRate() + 0.5); }

    // The host index of the parameter shown as name; -1 when there is none.
    int index(const std::string& name);
    // Sets the parameter shown as name to a normalized value; fails the test when there is none.
    void set(const std::string& name, float normalized);
    std::string display(const std::string& name);

    // Plays the events (frames from the start of this call) for seconds and returns both outputs.
    AudioBuffer play(const std::vector<TimedMidi>& events, double seconds);

    vsthost::PluginHost host;
};

// Note-ons of every key at frame start with velocity, note-offs length frames later.
std::vector<TimedMidi> chord(const std::vector<int>& keys, int velocity, int start, int length);
// A controller change and a pitch bend (-8192 .. 8191 around the centre) at a frame.
TimedMidi controller(int frame, int number, int value);
TimedMidi pitchBend(int frame, int bend);
std::vector<TimedMidi> operator+(std::vector<TimedMidi> a, const std::vector<TimedMidi>& b);

// Left plus right: a stereo tremolo swings the two in opposite directions, so their sum is the
// voices' own sound.
std::vector<float> monoSum(const AudioBuffer& audio);
// The larger of the channels' peaks over the frames [begin, end).
double stereoPeak(const AudioBuffer& audio, std::size_t begin, std::size_t end);
// Energy of a - b relative to the energy of a, in dB over both channels (-400 when equal).
double differenceDecibels(const AudioBuffer& a, const AudioBuffer& b);

} // namespace instrument_test

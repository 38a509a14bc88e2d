#pragma once
// Rendering MIDI through a hosted plug-in into audio, and the command line of tw_render around it.
// Control threads only.

#include "tools/midi_file.h"
#include "tools/vst_host.h"
#include "tools/wav_file.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace vsthost {

// A MIDI message at an absolute frame from the start of the render.
struct TimedMidi {
    std::int64_t frame;
    unsigned char bytes[3];
};

// Renders frames frames in blocks of the host's block size; each event goes to the plug-in before the
// block it falls in, at its offset there (events before frame 0 at offset 0, events at or after the
// end are not sent). Returns the first two outputs at the host's sample rate.
AudioBuffer render(PluginHost& host, std::vector<TimedMidi> events, std::int64_t frames);

// "note@start:length[:velocity]" items separated by commas, in frames: "60@0:44100,64@22050:44100:90".
// Velocity 1..127, 100 when left out. Note-ons and note-offs on channel 1, a note-off before a
// note-on at the same frame.
std::optional<std::vector<TimedMidi>> parseNoteList(const std::string& text, std::string* error = nullptr);

// A few seconds of chords and a short melody.
std::vector<TimedMidi> demoPhrase(double sampleRate);

std::vector<TimedMidi> midiFileEvents(const MidiFile& file, double sampleRate);

// The whole of tw_render: args without the program name; answers the exit status (0 done, 1 failed,
// 2 bad command line).
int renderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace vsthost

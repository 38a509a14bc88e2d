#pragma once
// Reading standard MIDI files (formats 0 and 1) for the renderer: the channel messages of every track,
// merged and timed in seconds through the file's tempo changes. The bytes are read by the engine's
// reader (modules/sequencers/midi_file_data.h); the renderer refuses any file that reader reports a
// fault in. Control threads only.

#include <optional>
#include <string>
#include <vector>

namespace vsthost {

struct MidiFileEvent {
    double seconds; // from the start of the file
    unsigned char bytes[3]; // status and data; unused bytes 0
    int size; // 2 or 3
};

struct MidiFile {
    int format = 0;
    int tracks = 0;
    std::vector<MidiFileEvent> events; // in time order; equal times keep track order, then file order
};

// Every length in the file is checked against the bytes there are; a file that runs short, a missing
// header, an unsupported format or a data byte without a status gives nothing and *error.
std::optional<MidiFile> parseMidiFile(const std::vector<unsigned char>& bytes, std::string* error = nullptr);
std::optional<MidiFile> readMidiFile(const std::string& path, std::string* error = nullptr);

} // namespace vsthost

#pragma once
// "Standalone Settings.json": the standalone program's audio and MIDI device choices, read once at
// start and written when the program ends. The file lives in
//   <user settings folder>/Quillory/<program name>/Settings/Standalone Settings.json
// where the user settings folder is $XDG_CONFIG_HOME (else ~/.config) and the program name is the
// executable's file name without its extension. Message thread.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orv {

struct StandaloneSettings {
    std::string deviceType;      // the framework's name of the device type ("JACK", "ALSA")
    std::string outputDevice;    // output device name within that type
    std::int32_t outputPairIndex = 0; // output channels 2k and 2k + 1
    double sampleRate = 0.0;     // Hz; 0 keeps the device's rate
    std::int32_t bufferSize = 0; // frames; 0 keeps the device's size
    std::vector<std::pair<std::string, bool>> midiInputs; // name, enabled; in key order
};

// The outcome of reading a settings text.
struct SettingsReading {
    StandaloneSettings settings; // the defaults unless loaded
    bool loaded = false;         // read without a rejecting error
    // The lines reported while reading ("Error in standalone settings : ..."), in order. A rejected
    // text has exactly one; an accepted one at most the midi walk's.
    std::vector<std::string> messages;
};

// Checks and reads a settings text (a leading UTF-8 byte-order mark is skipped).
SettingsReading parseStandaloneSettings(const std::string& text);

// The settings as the file stores them: 4-space indent, keys in ascending order, non-ASCII names as
// UTF-8, one line feed at the end.
std::string standaloneSettingsText(const StandaloneSettings& settings);

// The executable's file name without directory and extension: the application's name.
std::string getExecutableBaseName();
// <user settings folder>/Quillory/<getExecutableBaseName()>, without a trailing separator.
std::string getAppDataFolder();
// getAppDataFolder() + "/Settings/Standalone Settings.json".
std::string standaloneSettingsPath(const std::string& appDataFolder);

// The file at `path`. A missing or unreadable file gives the defaults silently; a rejected one the
// defaults, with its messages printed on standard output. `rejectedFile` tells which case it was.
SettingsReading readStandaloneSettingsFile(const std::string& path, bool* rejectedFile = nullptr);

// Writes the text to `path`, creating its folder. When `keepRejected` is set, a file already there
// (one that was read and rejected) is first moved aside to `path` + ".rejected" and the move is said
// on standard output, so that a hand-edited file with a mistake is never lost without a word.
// Failures are silent; answers whether the text was written.
bool writeStandaloneSettingsFile(const std::string& path, const std::string& text, bool keepRejected);

} // namespace orv

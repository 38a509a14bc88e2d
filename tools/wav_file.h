#pragma once
// WAV files of the renderer: written as 32-bit float, read back as float from 32-bit float or 16-bit
// integer files. Control threads only.

#include <optional>
#include <string>
#include <vector>

namespace vsthost {

// Channels of equal length, and their rate.
struct AudioBuffer {
    int sampleRate = 44100;
    std::vector<std::vector<float>> channels;
    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// false, with *error, when the file cannot be written or the channels differ in length.
bool writeWav(const std::string& path, const AudioBuffer& audio, std::string* error = nullptr);
std::optional<AudioBuffer> readWav(const std::string& path, std::string* error = nullptr);

} // namespace vsthost

#pragma once
// The sound player's WAV reader: decodes a RIFF WAVE file already in memory into a SampleStore.
// Integer PCM of 8, 16, 24 and 32 bits and IEEE float of 32 and 64 bits, any positive channel
// count. Problems are result codes; nothing is printed or thrown. The bytes are outside input:
// every field is checked against the buffer and nothing outside it is read. A data chunk that
// claims more frames than the bytes behind it hold decodes the complete frames present. A float
// sample that is no number, an infinity or a double beyond a float's range refuses the data
// (kWavInvalidDataSection): no such sample reaches the player.
//
// Also the player's loading step (the file read, the code turned into the text it shows), and the
// test host's WAV reading goes through the same reader. Control threads only: the reader allocates.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio_files {

// The sound player's decoded sound.
struct SampleStore {
    std::vector<std::vector<float>> channels;
    std::int64_t sampleRate = 0;
};

enum WavReadResult : int {
    kWavDecoded = 0,
    kWavUnableToOpen = 1,  // the player's own: the reader never returns it
    kWavNotAWavFile = 2,
    kWavInvalidFormatSection = 3,
    kWavInvalidDataSection = 4,
    kWavUnsupportedCompression = 5,
    kWavUnsupportedChannelCount = 6,
    kWavUnsupportedBitDepth = 7,
    kWavUnsupportedFormat = 8,
    kWavInconsistentHeader = 9,
};

// What the header of a WAV file says, as the reader found it.
struct WavLayout {
    int audioFormat = 0;              // 1 integer PCM, 3 IEEE float
    int channels = 0;
    std::int64_t sampleRate = 0;
    int bits = 0;
    std::size_t dataOffset = 0;       // where the first frame starts
    std::uint32_t declaredBytes = 0;  // the data chunk's size field
    std::size_t frames = 0;           // the complete frames present, at most the declared ones
};

// Checks the header and finds the data (no samples decoded); kWavDecoded when the file can be read.
int inspectWavFile(const std::uint8_t* bytes, std::size_t size, WavLayout& layout);

// On kWavDecoded the target's channels are replaced by the decoded ones and its rate set; on any
// other code the target is untouched. `layout`, when given, receives the header's values.
int readWavFile(const std::uint8_t* bytes, std::size_t size, SampleStore& target, WavLayout* layout = nullptr);
int readWavFile(const std::vector<std::uint8_t>& bytes, SampleStore& target);

// The text the sound player shows for a result: empty for kWavDecoded.
const char* wavReadResultText(int result);

// The player's loading step for a file in the user's samples folder (see user_folders.h): a path
// that leaves the folder is refused; otherwise the file's bytes go through readWavFile. Returns
// the text to show: empty on success, else the refusal or wavReadResultText. The target keeps its
// sound on failure.
std::string loadSampleFile(const std::string& path, SampleStore& target);

} // namespace audio_files

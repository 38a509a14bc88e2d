#pragma once
// AudioSampleFile<Sample>: audio held as separate channels, read from and written to uncompressed
// RIFF WAVE (little-endian) and AIFF (big-endian) files of 8, 16 or 24 bits, mono or stereo. Given
// for float and double. Loading reads the whole file into a byte image and decodes it; saving
// builds the whole image, then writes it. Results are booleans; each diagnostic is one line on
// standard output. Nothing throws.
//
// The file is outside input: the readers check every field they use against the image (chunk
// positions, channel counts, rates, frame counts) and never read past it. A data chunk that claims
// more frames than the bytes behind it hold loads the complete frames present. A failed load leaves
// the channels as they were.
//
// An object takes no lock and is used by one thread at a time; it is a control-side object (file
// input and output, allocation), never used on the audio thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace audio_files {

enum class AudioFileType : std::int32_t {
    Error = 0,      // the last load found neither a RIFF nor a FORM header
    NotLoaded = 1,  // nothing loaded yet
    Wave = 2,
    Aiff = 3,
};

// The AIFF rates this class reads and writes, with their 10-byte encoding (IEEE 754 80-bit
// extended precision, big-endian). Constant data; any thread.
struct AiffSampleRate {
    std::uint32_t rate;
    std::uint8_t bytes[10];
};
extern const AiffSampleRate kAiffSampleRates[19];

template <typename Sample>
class AudioSampleFile {
public:
    using Channels = std::vector<std::vector<Sample>>;

    // One empty channel, 44100 Hz, 16 bits, NotLoaded.
    AudioSampleFile();

    // Reads and decodes a WAV or AIFF file (by its first four bytes).
    bool load(const std::string& path);
    // What load does once the file's bytes are in memory (the image need not outlive the call).
    bool loadFromBytes(const std::uint8_t* image, std::size_t size);
    // Wave writes a WAV file, Aiff an AIFF file; any other type returns false at once.
    bool save(const std::string& path, AudioFileType type);

    std::uint32_t getSampleRate() const { return sampleRate; }
    int getNumChannels() const { return static_cast<int>(channels.size()); }
    bool isMono() const { return channels.size() == 1; }
    bool isStereo() const { return channels.size() == 2; }
    int getBitDepth() const { return bitDepth; }
    // Length of channel 0; 0 without channels.
    int getNumSamplesPerChannel() const;
    double getLengthInSeconds() const;
    // Seven lines: a bar, channels, samples per channel, rate, bits, seconds, the bar.
    void printDetails() const;

    // false, nothing changed, for a list without channels; otherwise the channels become copies of
    // the first n samples of the list's channels, n the length of its channel 0 (a shorter channel
    // is padded with silence).
    bool setAudioBuffer(const Channels& buffer);
    // Channel count (added channels empty, surplus dropped), then setNumSamplesPerChannel.
    void setChannelsAndLength(int channelCount, int samplesPerChannel);
    // Added channels receive as many zero samples as channel 0 held. A negative count is 0.
    void setNumChannels(int channelCount);
    // Every channel cut or extended (with zeros) to that length. A negative length is 0.
    void setNumSamplesPerChannel(int samplesPerChannel);
    void setBitDepth(int bits) { bitDepth = bits; }
    void setSampleRate(std::uint32_t rate) { sampleRate = rate; }

    Channels channels;
    AudioFileType fileType = AudioFileType::NotLoaded;
    std::uint32_t sampleRate = 44100;
    std::int32_t bitDepth = 16;

private:
    bool readWave(const std::uint8_t* image, std::size_t size);
    bool readAiff(const std::uint8_t* image, std::size_t size);
    bool writeImage(const std::string& path, AudioFileType type, std::vector<std::uint8_t>& image) const;
};

extern template class AudioSampleFile<float>;
extern template class AudioSampleFile<double>;

// Writes a diagnostic line on standard output, then a line break, and flushes.
void printDiagnostic(const std::string& line);

} // namespace audio_files

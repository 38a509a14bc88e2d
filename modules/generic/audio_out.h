#pragma once
// The audio output modules: `stereo_audio_out`, through which a graph's sound leaves for the host,
// and the mono output (ids `audio_out` with one inlet sent to both sides, `audio_send` with a left
// and a right inlet; type name "audio_send" for both).
//
// Before each host block the graph host hands `stereo_audio_out` its output channels with dispatch
// code 3 (capability 3); the module writes each sub-block after the previous one, advancing its
// own destinations, so the host buffers fill in order. The mono output takes its channel pair with
// code 4 (capability 4), which no graph host collects, and writes from the start every block.
//
// Dispatch payload of codes 3 and 4: (float** channels, int count). The first two channels are the
// left and right destinations; a channel beyond `count` counts as absent, and a module with an
// absent destination writes nothing.
//
// Init line "%f %d %63s": sample rate, an integer (ignored), instance name.
//
// Parameters: index 1 "on" (0 or 1), reported for indexes 1 and 2 as an integer. `stereo_audio_out`
// keeps it as a registered parameter (saved by the default text callbacks); the mono output saves
// it as the line "<prefix> on     <0|1>".

struct module_record;

namespace stereo_audio_out {

inline constexpr const char* kTypeId = "stereo_audio_out";

// The ids of `stereo_audio_out` and the mono output: "on", and its light, which reads the same.
// Scripts and stored texts use the numbers.
enum ParameterId : int {
    kOnId = 1,
    kOnLightId = 2,
};

} // namespace stereo_audio_out

// The mono output's records carry the type name "audio_send" whichever id made them.
namespace audio_out { inline constexpr const char* kTypeId = "audio_out"; }
namespace audio_send { inline constexpr const char* kTypeId = "audio_send"; }

// Constructors, called by the graph host with the init line; null on failure. Control thread.
module_record* create_stereo_audio_out(const char* line);
module_record* create_audio_out(const char* line);
module_record* create_audio_send(const char* line);
// The mono output with one inlet (`audio_out`) or two (`audio_send`); null for other counts.
module_record* create_mono_audio_out(const char* line, int inlets);

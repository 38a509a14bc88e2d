#pragma once
// The audio input modules `audio_in` (one outlet: the host's input channel 0) and
// `stereo_audio_in` (outlet 1 channel 0, outlet 2 channel 1, or channel 0 again when the host has
// no second channel). Before each host block that has input channels the graph host hands them the
// block's AudioInSource with dispatch code 2; they answer capability code 2.
//
// Init line "%f %d %63s": sample rate, an integer (ignored), instance name.
//
// The source belongs to the host and lives for one host block. A module therefore keeps it only
// until it has read the block's last frame (or the host hands over another source, or null): a
// later block without input channels finds no source and reads silence instead of a stale block.

struct module_record;

namespace audio_in { inline constexpr const char* kTypeId = "audio_in"; }
namespace stereo_audio_in { inline constexpr const char* kTypeId = "stereo_audio_in"; }

// Constructors, called by the graph host with the init line; null on failure. Control thread.
module_record* create_audio_in(const char* line);
module_record* create_stereo_audio_in(const char* line);

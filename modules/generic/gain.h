#pragma once
// The gain modules `gain` (one channel) and `gain2`, `gain3`, `gain4` (two to four independent
// channels): outlet k = inlet k x the gain of channel k + 1e-22 (the offset keeps the output out of
// the denormal range). Every gain change ramps linearly over 4000 samples; a loaded value applies at
// once. Gains run from 0 to 2 (+6 dB): panel position v (0..127) gives 2 (v/127)^2.
//
// Init line "%f %d %d %63s" (sample rate, block size, the panel's smooth flag, instance name), or
// "%f %d %63s" when the first form does not match all four fields; only the rate and the name are
// kept. A new module is silent (gain 0) until a gain is set or loaded.
//
// Parameters of channel k: index 2k - 1 "amplitude" (k = 1) or "amplitudeK" sets the gain from the
// panel position and is reported back as a position; index 2k ramps to unity and is not reported.
// Saved text: "<prefix>amplitude    <gain>" per channel (key padded to 13 characters). The loader
// also takes the older form of bare numbers, one per channel in order, which ramp in.

struct module_record;

namespace gain {

inline constexpr const char* kTypeId = "gain";

// The parameter ids: two per channel, channel k's "amplitude" (k = 1) or "amplitude<k>" at
// 2k - 1 and its unity switch at 2k. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kAmplitudeId = 1,
    kUnityId = 2,
    kAmplitude2Id = 3,
    kUnity2Id = 4,
    kAmplitude3Id = 5,
    kUnity3Id = 6,
    kAmplitude4Id = 7,
    kUnity4Id = 8,
};
constexpr int kIdsPerChannel = 2;

// Channel k's (0-based) amplitude id.
constexpr int amplitudeId(int k)
{
    return kAmplitudeId + kIdsPerChannel * k;
}

} // namespace gain

namespace gain2 { inline constexpr const char* kTypeId = "gain2"; }
namespace gain3 { inline constexpr const char* kTypeId = "gain3"; }
namespace gain4 { inline constexpr const char* kTypeId = "gain4"; }

// Constructors, called by the graph host with the init line; null on failure. Control thread.
module_record* create_gain(const char* line);
module_record* create_gain2(const char* line);
module_record* create_gain3(const char* line);
module_record* create_gain4(const char* line);
// `channels` 1..4.
module_record* create_gain_channels(const char* line, int channels);

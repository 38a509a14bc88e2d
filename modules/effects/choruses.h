#pragma once
// stereo_chorus: two channels, each on its own line with its own feedback, a cross-feedback and a
// dry/wet mix; the delays follow input 3 (the right one inverted when "inv" is set). Init
// "<rate> <block> <delay s> <feedback> <modulation> <depth> <name>"; hand-written parameters
// 1/2 delays (0..4096 samples, cubic), 3/4 feedbacks, 5 cross-feedback, 6 modulation, 7 depth,
// 8/9 the delays in milliseconds (read only), 10 inv.
//
// The multi-voice choruses: two or four voices read one delay line (two in the stereo-in types)
// with the tracking taps of modulated_delay.h. The voices' base delays are 1, 1.3, 1.7 and 2.2
// times the delay parameter, their excursions fixed multiples of the modulation input with
// alternating signs. Controls glide over 400 control steps of 10 samples; a text load or a reset
// settles them at once.
//
// orv_chorus: inputs audio, modulation; one output; parameters 1 delay (7..30 ms), 2 two_four,
//   3 depth, 4 mix; reports the delay in whole milliseconds as value 5.
// orv_stereo_chorus: the same with 4 spread, 5 mix and two outputs; reports as value 10.
// orv_stst_chorus: inputs left, right, modulation; two lines; depth, spread and mix modulatable.
// orv_stst_chorus_unity_gain: orv_stst_chorus whose voices pass at unity gain.
// All take the init line "<rate> <block> <name>"; a line without a positive rate creates nothing
// and leaves the reason in the engine message. Block processing only (audio thread); the
// creators run on the control thread.

struct module_record;

namespace stereo_chorus {

inline constexpr const char* kTypeId = "stereo_chorus";

// The parameter ids of `stereo_chorus`. Scripts and stored texts use the numbers.
enum StereoIndex : int {
    kDelayL = 1,
    kDelayR = 2,
    kFeedbackL = 3,
    kFeedbackR = 4,
    kFeedbackC = 5,
    kModulation = 6,
    kDepth = 7,
    kDelayMsL = 8,
    kDelayMsR = 9,
    kInvert = 10,
};

} // namespace stereo_chorus

namespace orv_chorus {

inline constexpr const char* kTypeId = "orv_chorus";

// The parameter ids of `orv_chorus`. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kDelayId = 1,
    kTwoFourId = 2,
    kDepthId = 3,
    kMixId = 4,
};

} // namespace orv_chorus

// The stereo-in types make records of the type `orv_stereo_chorus`, under their own row ids.
namespace orv_stereo_chorus {

inline constexpr const char* kTypeId = "orv_stereo_chorus";

// The parameter ids of `orv_stereo_chorus` and the stereo-in types.
enum ParameterId : int {
    kDelayId = 1,
    kTwoFourId = 2,
    kDepthId = 3,
    kSpreadId = 4,
    kMixId = 5,
};

} // namespace orv_stereo_chorus

namespace orv_stst_chorus { inline constexpr const char* kTypeId = "orv_stst_chorus"; }
namespace orv_stst_chorus_unity_gain { inline constexpr const char* kTypeId = "orv_stst_chorus_unity_gain"; }

module_record* create_stereo_chorus(const char* line);
module_record* create_orv_chorus(const char* line);
module_record* create_orv_stereo_chorus(const char* line);
module_record* create_orv_stst_chorus(const char* line);
module_record* create_orv_stst_chorus_unity_gain(const char* line);

#pragma once
// Stereo selectors and a crossfade of the class-based family.
//
//   StereoMultiSelector    "stereo_multi_selector"    2 · n in (pairs) / 2 out
//       Copies the pair "choice" (truncated; 0 is the first) to the output; a choice naming no
//       pair gives silence. n comes from the creation text: "<rate> <block> <n> <name>".
//   SmoothStereoSelector   "smooth_stereo_selector"   20 in (ten pairs) / 2 out
//       Plays the pair "Selector" names (0 .. 9), fading between pairs over 10 ms; any other value
//       fades every pair out.
//   KorvelStereoCrossfade  "korvel_stereo_crossfade"  2 in / 2 out
//       Blends the two channels into each other: "crossfade" 0 gives (left + right) / 2 on both
//       sides, 1 passes the pair unchanged; glides over 10 ms.
//
// process runs on the audio thread (no allocation, no lock); creation on the control thread.

#include "engine/dsp/smooth_var.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

class StereoMultiSelector : public StandardModule {
public:
    static constexpr const char* typeId = "stereo_multi_selector";
    enum ParameterId : std::int32_t { kChoiceId = 1 };

    // Inputs 2 · n, outputs 2; says so on standard output ("DSKKkk <inputs> <outputs>"). An n that
    // is negative or needs more ports than a module may have is refused with the engine's message.
    void readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs) override;
    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    DirectParameter choice;
};

class SmoothStereoSelector : public StandardModule {
public:
    static constexpr const char* typeId = "smooth_stereo_selector";
    static constexpr std::int32_t numInputs = 20;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr int kPairs = 10;
    enum ParameterId : std::int32_t { kSelectorId = 1 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Any change of "Selector" sets new fade targets.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // Snaps the fades.
    void reset() override;

    DirectParameter selector;
    SmoothVar fades[kPairs];
};

class KorvelStereoCrossfade : public StandardModule {
public:
    static constexpr const char* typeId = "korvel_stereo_crossfade";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;
    enum ParameterId : std::int32_t { kCrossfadeId = 1 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    SmoothParameter_T<LinearDriver> crossfade;  // 0 .. 1
};

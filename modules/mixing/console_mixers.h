#pragma once
// Two-channel console mixers: per stereo channel a gain, a balance (the side turned away from is
// folded into the other side), a mute and a solo selector; a master gain; meters on each channel's
// signal before the mute, solo and master, so a muted channel still shows its level.
//
//   DoubleStereoMixer             "double_stereo_mixer"                4 in / 2 out
//       Gain1, Gain2, Pan1, Pan2, Master (ids 0-4, 10 ms glides), Mute1, Mute2, SoloBusState
//       (ids 5-7); meters Chan1LeftDB .. Chan2RightDB (RMS, ids 9-12) and Chan1PeakLeftDB ..
//       Chan2PeakRightDB (ids 13-16), measured on the balanced, gained channel signals.
//   DoubleStereoMixerWithVuMeter  "double_stereo_mixer_with_vu_meter"  4 in / 2 out
//       The same controls; meters Channel1LeftRMS .. Channel2RightRMS (ids 8-11) and clip
//       indicators Channel1LeftClip .. Channel2RightClip (ids 12-15).
//
// SoloBusState (truncated): 1 plays channel 1 only, 2 channel 2 only, anything else lets the mutes
// act (any mute value but 0 mutes). Mute and solo changes fade over 50 ms.
//
// process and processAsleep run on the audio thread (no allocation, no lock); initParameters on the
// control thread.

#include "modules/mixing/meters.h"
#include "engine/dsp/smooth_var.h"
#include "engine/dsp/power_follower.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>
#include <iosfwd>

// The controls both consoles share, registered in id order 0 .. 7.
struct ConsoleControls {
    DirectSmoothParameter gain1;
    DirectSmoothParameter gain2;
    DirectSmoothParameter pan1;
    DirectSmoothParameter pan2;
    DirectSmoothParameter master;
    DirectParameter mute1;
    DirectParameter mute2;
    DirectParameter solo;
    SmoothVar switch1;   // channel 1 on (1) or off (0), gliding over 50 ms
    SmoothVar switch2;

    void init(std::uint32_t sampleRate);
    void registerWith(StandardModule& module);
    // New switch targets from the mutes and the solo selector, where they changed.
    void updateSwitches();
    // Both switches on their targets (reset).
    void snapSwitches()
    {
        switch1.snap();
        switch2.snap();
    }
};

class DoubleStereoMixer : public StandardModule {
public:
    static constexpr const char* typeId = "double_stereo_mixer";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override;
    // Snaps every glide and both switches; the meters fall again when the graph sleeps.
    void reset() override;

    ConsoleControls controls;
    PowerFollower followers[4];  // channel 1 left, right, channel 2 left, right
    FallingMeterBank<4> meters;
};

class DoubleStereoMixerWithVuMeter : public StandardModule {
public:
    static constexpr const char* typeId = "double_stereo_mixer_with_vu_meter";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr std::uint32_t kBusLength = 512;

    void initParameters(std::istream& input) override;
    // Blocks longer than the buses run in parts of kBusLength frames.
    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override;
    // Snaps every glide and both switches, readings -100, clips clear; the meters fall again when
    // the graph sleeps.
    void reset() override;

    ConsoleControls controls;
    ClipMeterBank<4> meters;
    float buses[4][kBusLength];  // channel 1 left, right, channel 2 left, right

private:
    void processPart(std::uint32_t offset, std::uint32_t frames);
};

#pragma once
// The drum engine's two mixers.
//
//   pellavin::Mixer  "pellavin_mixer"  N in / 2N + 2 out (both counts from the creation text:
//       "<rate> <block> <inputs> <outputs> <name>"): the mixing desk. Channel i (input i) has a
//       smoothed "Gain<i>" (0..1.7e38), "Pan<i>" (-1..1, linear law), "Send1<i>", "Send2<i>" (0..1),
//       "Mute<i>" and two meters it reports as parameters, "Channel<i>RMS" (dB + 20, at most 20) and
//       "Channel<i>Clip" (1 once the clip follower reaches 1). "SoloBusState" 0 solos nothing, i solos
//       channel i. Outputs 1 and 2 are the left and right mix; outputs 2i + 1 and 2i + 2 carry the
//       channel's two sends, taken after gain and mute. Gains, pans and sends glide over 10 ms, mute
//       and solo fade over 50 ms. While the engine rests the module its meters fall and then rest.
//       Parameter ids: channel i's seven from 7(i - 1) + 1 (the order above), "SoloBusState" 7N + 1.
//       Outputs the creation text leaves out are not written.
//
//   pellavin::ResonatorMixer  "pellavin_resonator_mixer"  3 in / 1 out: a drum voice's resonator,
//       mallet and noise summed as resonator·"ResonatorGain" + mallet·"MalletGain"·2^m1 +
//       noise·"NoiseGain"·2^m2, m1 and m2 the modulation offsets (octaves) of the last two gains.
//       Each gain and modulation glides over 10 ms.
//
// Smoothed values read as not a number (set so through parameter text) count as the lowest of their
// range, and a gain after its modulation is held to 0..1.7e38.
//
// process and processAsleep run on the audio thread (no allocation, no lock); initParameters on the
// control thread.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "modules/mixing/meters.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"
#include "parameters/smooth_value.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace pellavin {

class Mixer : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_mixer";
    static constexpr std::int32_t kParametersPerChannel = 7;

    // Offsets of a channel's parameters from its first id.
    enum ChannelParameter : std::int32_t {
        kGain = 0, kPan = 1, kSend1 = 2, kSend2 = 3, kMute = 4, kRmsMeter = 5, kClipMeter = 6
    };
    // The id of channel `channel`'s parameter (channels count from 1).
    static constexpr std::int32_t parameterId(std::int32_t channel, ChannelParameter which)
    {
        return kParametersPerChannel * (channel - 1) + 1 + which;
    }
    static constexpr std::int32_t soloBusStateId(std::int32_t channels) { return kParametersPerChannel * channels + 1; }

    struct Channel {
        DirectSmoothParameter gain;
        DirectSmoothParameter pan;
        DirectSmoothParameter send1;
        DirectSmoothParameter send2;
        DirectParameter mute;
        DirectParameter rms;
        DirectParameter clip;
        ParameterSmoothValue muteGain;
        VuMeterChannel meter;
        float reading = -100.0f;
        bool clipped = false;
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // The meters fall while the engine rests the module.
    void processAsleep(std::uint32_t frames) override;
    void reset() override;

    std::vector<Channel> channels;  // one per input, sized once by initParameters
    DirectParameter soloBusState;
    bool idleActive = false;
    bool firstIdleCall = false;

private:
    void publish(Channel& channel);
};

class ResonatorMixer : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_resonator_mixer";
    static constexpr std::int32_t numInputs = 3;
    static constexpr std::int32_t numOutputs = 1;

    enum ParameterId : std::int32_t { kResonatorGainId = 0, kMalletGainId = 1, kNoiseGainId = 2 };
    enum Input : std::int32_t { kResonator = 1, kMallet = 2, kNoise = 3 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    DirectSmoothParameter resonatorGain;                      // id 0
    ModulatableParameter<DirectSmoothParameter> malletGain;   // id 1
    ModulatableParameter<DirectSmoothParameter> noiseGain;    // id 2
};

} // namespace pellavin

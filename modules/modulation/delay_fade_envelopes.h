#pragma once
// Delay-fade envelopes: every gate start sets the level to 0, waits a delay at 0 and then fades
// linearly to 1, where the level stays until the next gate start. Both run one SegmentEnvelope of
// two linear segments (the delay at level 0, the fade to 1, which is the sustain segment).
//
//   DirectDelayFadeEnvelope    "direct_delay_fade_envelope"    11 in / 11 out
//       input 1 gate (on above 0.5), inputs 2..11 audio; output 1 the envelope, outputs 2..11 the
//       input of the same number times the envelope (a pair is computed only when both its input
//       and its output are connected; otherwise that output is left untouched).
//       "Delay" (id 1) and "Fade" (id 2), seconds.
//   CombinedDelayFadeEnvelope  "combined_delay_fade_envelope"  2 in / 1 out
//       input 1 gate, input 2 signal; output 1 = signal × envelope. "Time" (id 1), seconds: half
//       of it delay, half fade.
//
// A fade of at least one sample runs free: once started, delay and fade complete even if the gate
// ends. A shorter fade holds 1 while the gate is on and keeps the level it has when the gate ends
// (1 after the delay, 0 during it).
//
// process and reset run on the audio thread (no allocation, no lock); initParameters and notify on
// the thread of the change (notify is real-time safe).

#include "engine/dsp/segment_envelope.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>

class DirectDelayFadeEnvelope : public StandardModule {
public:
    static constexpr const char* typeId = "direct_delay_fade_envelope";
    static constexpr std::int32_t numInputs = 11;
    static constexpr std::int32_t numOutputs = 11;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    DirectParameter delay;
    DirectParameter fade;
    SegmentEnvelope envelope;
};

class CombinedDelayFadeEnvelope : public StandardModule {
public:
    static constexpr const char* typeId = "combined_delay_fade_envelope";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;

    DirectParameter time;
    SegmentEnvelope envelope;
};

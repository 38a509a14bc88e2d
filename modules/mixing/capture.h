#pragma once
// Modules that connect a graph to the world outside it.
//
//   MultichannelAudioIn  "multichannel_audio_in"  0 in / 16 out
//       Output i carries the host's input channel i - 1 (silence where the host has none). The
//       graph hands the block's audio input source over with dispatch code 2; outputs that nothing
//       is connected to are left alone.
//   RepeatingGateSignal  "repeating_gate_signal"  0 in / 1 out
//       A single 1.0 at the start of every block, zeros after it; also while the graph sleeps.
//   Waveform             "waveform"               4 in (1 and 3 are read) / 0 out
//       Condenses input 1 into capture slot 0 and input 3 into slot 1: every 50 ms of signal
//       becomes one (maximum, minimum) pair, appended at the end of the slot's display buffer, the
//       oldest pair dropping off its start. An editor view hands each slot its buffer with dispatch
//       code 25 (buffer, slot index); a view reading it meanwhile sees whole frames only.
//
// process runs on the audio thread (no allocation, no lock); dispatch 2 on the audio thread before a
// block, dispatch 25 on a control thread while the graph runs.

#include "modules/mixing/display_buffer_slot.h"
#include "engine/standard_module.h"

#include <cstdint>
#include <iosfwd>
#include <limits>

class AudioInSource;

class MultichannelAudioIn : public StandardModule {
public:
    static constexpr const char* typeId = "multichannel_audio_in";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 16;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    std::int32_t canDo(std::int32_t code) override;
    // Code 2 with an AudioInSource* (null detaches): reads the source from its start; true.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // The host's, for the current host block only: let go once its last frame has been read.
    AudioInSource* source = nullptr;
    float* cursor = nullptr;
};

class RepeatingGateSignal : public StandardModule {
public:
    static constexpr const char* typeId = "repeating_gate_signal";
    static constexpr std::int32_t numInputs = 0;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override { process(frames); }

    // Leading frames of the output buffer known to hold the pattern (1.0, then zeros).
    std::uint32_t patternLength = 0;
};

class Waveform : public StandardModule {
public:
    static constexpr const char* typeId = "waveform";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 0;

    struct Capture {
        DisplayBufferSlot display;
        std::int32_t counter = 0;  // frames of the present display period
        float minimum = std::numeric_limits<float>::max();
        float maximum = -std::numeric_limits<float>::max();
    };

    // Lets both buffers go; 50 ms per display point.
    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    std::int32_t canDo(std::int32_t code) override;
    // Code 25 with a SharedBuffer* (null detaches) and a slot index 0 or 1: the slot takes the
    // buffer over at its next block; true. Another index, or another code: false, nothing changes.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    Capture captures[2];
    std::int32_t period = 2000;  // frames per display point

private:
    void capture(Capture& slot, const float* in, std::uint32_t frames);
};

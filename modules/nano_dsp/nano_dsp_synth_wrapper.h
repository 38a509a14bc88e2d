#pragma once
// NanoDSPSynthWrapper<Processor>: a flat nano-DSP processor (NanoObject) as a synth interface.
// Twelve parameters mirror the processor's first twelve controls (kTonkelType … kSyncReset); the
// first eight are the host's, pushed onto their controls at every process call (an index control,
// mode 1, takes the parameter minus 1, so choices count from 1; every value is clamped into the
// control's range). The host transport drives kSyncTempo, kSyncPlaying and kSyncPlayingPosition,
// and kSyncReset reads 1 during the first sub-block after the transport starts or jumps back.
// A host block is cut into equal sub-blocks of about one millisecond (the sample rate / 1000
// frames, rounded so that they share the block evenly). Output floats 0 and 1 are the limiter's
// activity and clip indicators.
//
// The processor type offers: controls[12] (nano controls), input1/input2, output1/output2
// (kBlockCapacity samples each), limiterActiveOut/limiterClipOut, reset(), snapControls(),
// process(n), and a free function tonkelPrepare(processor, rate) found by argument lookup.
//
// initialize, terminate and a sample-rate change to a new rate run on the control side (they
// allocate); process, and setSampleRate with the present rate, on the audio thread.

#include "modules/nano_dsp/nano_blocks.h"
#include "synth/orv_dsp_interface.h"
#include "engine/sync_port.h"

#include <cstdint>
#include <cstring>
#include <memory>

template <typename Processor>
class NanoDSPSynthWrapper : public OrvDSPInterface {
public:
    static constexpr int kParameterCount = 12;
    static constexpr int kHostParameterCount = 8;
    static constexpr int kOutputFloatCount = 2;
    // The transport's controls.
    static constexpr int kTempoControl = 8;
    static constexpr int kPlayingControl = 9;
    static constexpr int kPositionControl = 10;
    static constexpr int kRestartControl = 11;

    ~NanoDSPSynthWrapper() override = default;

    int initialize(float rate) override
    {
        sampleRate = rate;
        createProcessor();
        for (int i = 0; i < kParameterCount; ++i) {
            nano::NanoControl& c = object->controls[i];
            nano::nanoLink(c, c.source ? *c.source : c.target);
            params[i] = c.target;
        }
        return 1;
    }

    void terminate() override { object.reset(); }

    std::uint64_t getParameterCount() override { return kParameterCount; }
    std::uint64_t getAutomatableParameterCount() override { return kHostParameterCount; }

    float getParameter(std::uint64_t index) override { return index < kParameterCount ? params[index] : 0.0f; }

    void setParameter(std::uint64_t index, float value) override
    {
        if (index < kParameterCount)
            params[index] = value;
    }

    std::uint64_t getOutputFloatCount() override { return kOutputFloatCount; }

    float getOutputFloat(std::uint64_t index) override
    {
        if (!object || index >= kOutputFloatCount)
            return 0.0f;
        return index == 0 ? object->limiterActiveOut.value : object->limiterClipOut.value;
    }

    void setSampleRate(float rate) override
    {
        const bool same = rate == sampleRate;
        sampleRate = rate;
        if (!object)
            return;
        if (same) {
            for (int i = 0; i < kParameterCount; ++i)
                nano::nanoSnap(object->controls[i]);
            object->snapControls();
            return;
        }
        createProcessor();
        for (int i = 0; i < kParameterCount; ++i)
            nano::nanoLink(object->controls[i], params[i]);
    }

    int process(CMidiEventBuffer*, CMidiEventBuffer*, float** inputs, float** outputs, int frames, int,
                int outputCount, const TransportInfo* transport) override
    {
        if (!inputs || !outputs || !object)
            return 0;
        Processor& o = *object;
        bool restart = false;
        if (transport) {
            const bool playing = transport->playing != 0;
            restart = (!lastPlaying && playing) || (playing && transport->position < lastPosition);
            nano::nanoLink(o.controls[kTempoControl], static_cast<float>(transport->tempo));
            nano::nanoLink(o.controls[kPlayingControl], playing ? 1.0f : 0.0f);
            nano::nanoLink(o.controls[kPositionControl], static_cast<float>(transport->position));
            lastPlaying = playing ? 1 : 0;
            lastPosition = transport->position;
        }
        pushHostParameters();
        if (frames <= 0)
            return 1;
        const std::uint32_t total = static_cast<std::uint32_t>(frames);
        const std::uint32_t length = subBlockLength(total);
        const float* inLeft = inputs[0] ? inputs[0] : nano::nanoDefaultBuffer();
        const float* inRight = inputs[1] ? inputs[1] : nano::nanoDefaultBuffer();
        float* outLeft = outputCount > 0 ? outputs[0] : nullptr;
        float* outRight = outputCount > 1 ? outputs[1] : nullptr;
        for (std::uint32_t done = 0; done < total;) {
            const std::uint32_t n = total - done < length ? total - done : length;
            if (restart)
                nano::nanoLink(o.controls[kRestartControl], 1.0f);
            // An unconnected input reads silence for the whole sub-block.
            o.input1 = inputs[0] ? inLeft + done : inLeft;
            o.input2 = inputs[1] ? inRight + done : inRight;
            o.process(n);
            if (outLeft)
                std::memcpy(outLeft + done, o.output1, sizeof(float) * n);
            if (outRight)
                std::memcpy(outRight + done, o.output2, sizeof(float) * n);
            done += n;
            if (restart) {
                nano::nanoLink(o.controls[kRestartControl], 0.0f);
                restart = false;
            }
        }
        return 1;
    }

    // Frames per sub-block of a block of `frames`: the block shared evenly into sub-blocks of at
    // most one millisecond. A rate below 1000 Hz counts as one frame per millisecond and a rate
    // whose millisecond exceeds the processor's buffers as that buffer length.
    std::uint32_t subBlockLength(std::uint32_t frames) const
    {
        std::uint32_t perMillisecond = sampleRate >= 1.0f && sampleRate < 4.0e9f
                                           ? static_cast<std::uint32_t>(sampleRate) / 1000
                                           : 0;
        if (perMillisecond < 1)
            perMillisecond = 1;
        if (perMillisecond > nano::kBlockCapacity)
            perMillisecond = nano::kBlockCapacity;
        const std::uint32_t count = (frames + perMillisecond - 1) / perMillisecond;
        return count == 0 ? 0 : (frames + count - 1) / count;
    }

    float sampleRate = 44100.0f;
    std::unique_ptr<Processor> object;
    std::uint8_t lastPlaying = 0;
    double lastPosition = 0.0;
    float params[kParameterCount] = {};

private:
    void createProcessor()
    {
        object = std::make_unique<Processor>();
        object->reset();
        tonkelPrepare(*object, sampleRate);
    }

    void pushHostParameters()
    {
        for (int i = 0; i < kHostParameterCount; ++i) {
            nano::NanoControl& c = object->controls[i];
            nano::nanoLink(c, c.mode == 1 ? params[i] - 1.0f : params[i]);
        }
    }
};

#pragma once
// The synth interface: what the plug-in layer and the synth controller see as "the synth". The Lua
// synth interface (a graph built by scripts), the plug-in's wrappers and NopSynth implement it.
// The operations keep this order; each default below is what an implementation inherits.
//
// Parameters are 0-based. The first getAutomatableParameterCount() parameters are the host-visible
// ones; the rest up to getParameterCount() are internal.
//
// Threads: process runs on the audio thread and must not allocate, lock or wait. initialize,
// terminate, setSampleRate and the special requests that rebuild or reset a graph run on the
// control side while process is not running (the synth controller sees to that).

#include "engine/sync_port.h"

#include <cstdint>

class CMidiEventBuffer;

class OrvDSPInterface {
public:
    virtual ~OrvDSPInterface() = default;

    // Prepares the synth for `sampleRate` Hz; 1 when it is ready. Default 1.
    virtual int initialize(float sampleRate);
    // Releases what initialize made. Default nothing.
    virtual void terminate();
    // Default 0.
    virtual std::uint64_t getParameterCount();
    // Default: getParameterCount().
    virtual std::uint64_t getAutomatableParameterCount();
    // Default 0.
    virtual float getParameter(std::uint64_t index);
    // Default nothing.
    virtual void setParameter(std::uint64_t index, float value);
    // Values the synth reports back (meters, displays). Defaults 0 and 0.
    virtual std::uint64_t getOutputFloatCount();
    virtual float getOutputFloat(std::uint64_t index);
    // Default nothing.
    virtual void setSampleRate(float sampleRate);
    // One host block of `frames` frames. `events` (may be null) holds the block's MIDI; `midiOutput`
    // is reserved and always null in this system; `inputs` (may be null) and `outputs` are arrays
    // of `inputCount` and `outputCount` channel pointers; `transport` may be null. Audio thread.
    virtual int process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs, float** outputs,
                        int frames, int inputCount, int outputCount, const TransportInfo* transport) = 0;
    // Numbered requests whose meaning is the implementation's; `data` and `extra` per code.
    // Default 0.
    virtual int specialRequest(int code, void* data, void* extra);

    // initialize(sampleRate) and its result; terminate().
    int initDSP(float sampleRate) { return initialize(sampleRate); }
    void releaseDSP() { terminate(); }
};

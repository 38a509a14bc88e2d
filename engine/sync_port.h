#pragma once
// Tempo and song position for class-based modules that follow the tempo: the sync input port,
// which advances its own position at its own tempo, and its transport-bound variant, which takes
// tempo, run state and position from the host's transport record of each block. Also the
// tempo-sync division helpers of the panel texts and the handle on a graph's transport module.
//
// Threads: the ports are advanced on the audio thread (allocation-free, no lock); the synth
// interface attaches the transport record before it advances them.

#include <cstdint>

struct module_record;

// The host's transport for one block, as the synth interface receives it.
struct TransportInfo {
    std::uint8_t playing;    // 1 while the transport runs
    double position;         // song position in quarter notes
    double tempo;            // beats per minute
};

// One reading of tempo and position.
struct SyncTimingState {
    std::uint8_t playing = 0;
    float tempo = 120.0f;    // beats per minute
    double position = 0.0;   // beats
};

class CSyncInputPort {
public:
    CSyncInputPort() = default;
    virtual ~CSyncInputPort() = default;

    // True for a port that takes its timing from the host's transport.
    virtual bool followsTransport() const;
    virtual bool isSynced() const;
    // Moves on by `frames` frames at `sampleRate` Hz: the previous state takes the current one,
    // then the position grows by frames / (sampleRate / tempo * 60) beats (computed in single
    // precision). Returns the new position in beats. Audio thread.
    virtual double advance(std::int32_t frames, float sampleRate);

    SyncTimingState previous;
    SyncTimingState current;
};

class OrvSyncInputPort : public CSyncInputPort {
public:
    // True whether a transport record is attached or not.
    bool followsTransport() const override;
    // Unbound: as CSyncInputPort. Bound: both states take the transport's tempo and run state, the
    // position is the transport's while it plays (else the port keeps its own), then the position
    // advances as in CSyncInputPort. Audio thread.
    double advance(std::int32_t frames, float sampleRate) override;

    const TransportInfo* transport = nullptr;  // the block's transport record; null while unbound
};

// Number of tempo-sync divisions, 25 (index 0 is "Off", free running).
float get_sync_division_count();
// The 25 division labels, four characters each, between double-quote characters that belong to
// the text; shared, lives as long as the program.
const char* get_sync_division_text();

// A handle on a graph's transport module: holds the record only when its type name is exactly
// "transport". The transport module keeps its transport_module_state at the start of its state.
class TransportModuleHandle {
public:
    explicit TransportModuleHandle(module_record* transport = nullptr) : record_(transport) {}

    // The transport's effective tempo in beats per minute; 120 for an empty handle. Any thread
    // that may read the transport module's state.
    float presetTempoOrDefault() const;
    module_record* record() const { return record_; }

private:
    module_record* record_;
};

TransportModuleHandle findTransportModule(module_record* record);

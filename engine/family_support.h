#pragma once
// Routines the engine keeps for particular record-based module families: the tempo-following
// transport, synced LFO and synced delay (they read the synth's master transport record). The state
// records below are embedded by those modules in their own state; the routines touch only the fields
// declared here. The wave-guide resonator network's name lookups live with the network
// (modules/wave_guide/resonator_network.h).
//
// The modal families' mode set and its modes_free live with the mode solvers (modules/modal).

#include <cstdint>
#include <cstring>

struct module_record;

// The synth's master transport, read by every tempo-following module (the transport module
// writes it; the modules keep a pointer to it, handed over by dispatch code 8).
struct master_transport_record {
    std::uint8_t running;   // non-zero while the transport runs
    float tempo;            // beats per minute
    double position;        // song position in beats
};

struct transport_module_state {
    master_transport_record* transport;
    float tempo_modulation;   // octaves
    float sample_rate;        // Hz
    float effective_tempo;    // beats per minute after modulation
    float period;             // 30·rate/(240·effective tempo), in samples
    std::int32_t last_running;
    float last_tempo;
    double last_position;
    std::int32_t started;     // set when the transport went from stopped to running
    std::int32_t pending;     // forces the next update
};

// Ring length of the synced delay line; positions are kept modulo this by the delay itself.
constexpr std::int32_t kSyncedDelayRingLength = 131072;

struct synced_delay_state {
    float note_value;          // delay length in beats
    std::int32_t read_position;
    std::int32_t write_position;
    master_transport_record* transport;
    std::uint8_t sync;         // the delay follows the tempo
    float factor;              // samples per second of delay; halved while the delay would not fit
    std::uint8_t pending;      // forces the next update
    float last_tempo;
};

struct synced_lfo_state {
    float cycle_value;         // cycle length in beats
    float phase_increment;     // per sample
    float phase;               // 0..1
    std::int32_t waveform;     // 0 triangle, 1 square
    float waveform_output;
    float cycle_length;
    master_transport_record* transport;
    std::int32_t pending;      // forces the next update
    std::int32_t last_running;
    float last_tempo;
    double last_position;
};

// Reports parameters 4, 9, 2, 3 and 5 of the transport module to its host listener.
// Audio thread (from the module's process); the listener must not block.
void transport_notify_parameters(module_record* module);

// Follows the master transport's run state and tempo: on a change (or when pending) recomputes the
// effective tempo (tempo·2^modulation) and the period, notes a start, and reports the transport's
// parameters when the module is listed. Nothing when neither changed. Audio thread, real-time safe.
void transport_update_tempo(module_record* module, transport_module_state* state);

// On a tempo change (or when pending) recomputes the synced delay length, note value·60/tempo
// seconds at `factor` samples per second, halving the factor until the length fits the ring
// (reporting parameter 5 of a listed module when it had to), and moves the read position behind
// the write position when the delay follows the tempo. A tempo that is not positive leaves the
// delay as it is. Audio thread, real-time safe.
void delay_update_sync_time(module_record* module, synced_delay_state* delay);

// On a tempo change, a transport start (or when pending) recomputes the LFO's phase increment; on
// a start it also puts the phase where the song position says. Audio thread, real-time safe.
void lfo_update_sync(synced_lfo_state* lfo);

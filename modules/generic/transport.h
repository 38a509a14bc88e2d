#pragma once
// Tempo and play state through a patch.
// - transport: the patch's tempo clock: outlet 1 a square wave of 240 cycles per beat, outlet 2 a
//   run gate, outlet 3 a one-sample reset pulse. Runs from its own tempo, run and stop parameters
//   or, with sync on and a host-bound sync input port, from the host's tempo and play state. A
//   tempo modulator (octaves) scales the tempo; a tap control measures tap intervals (reported as
//   parameter 101, not applied). A tempo of 0 or below stops the clock.
// - master_sync_input: outlets copy the clock, start/stop and reset buffers the engine hands over.
// - master_recorder_trig: copies inlet 1 (a start/stop gate) into the buffer the engine hands over.
// Init "<rate> <block> <name>"; a line without a sample rate above 0 creates nothing and leaves the
// reason in the engine message. Creators: control thread; callbacks: audio thread.

struct module_record;

namespace transport { inline constexpr const char* kTypeId = "transport"; }
// The sync input's and the recorder trigger's records carry the type names "transport_slave" and
// "start_stop_send".
namespace master_sync_input {
inline constexpr const char* kTypeId = "master_sync_input";
inline constexpr const char* kTypeName = "transport_slave";
} // namespace master_sync_input
namespace master_recorder_trig {
inline constexpr const char* kTypeId = "master_recorder_trig";
inline constexpr const char* kTypeName = "start_stop_send";
} // namespace master_recorder_trig

module_record* create_transport(const char* line);
module_record* create_master_sync_input(const char* line);
module_record* create_master_recorder_trig(const char* line);

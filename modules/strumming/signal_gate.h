#pragma once
// The per-string event ports of the guitar engine and the signal-level gate that closes them.
//
// An event port is a time_saver_state of the CPU time saver (hold = samples the port stays open
// after its string was last loud, threshold, countdown, awake = open, parent = the link it raises
// while open, envelope = the gate's smoothed level). The graph builder owns a StringEventPortList
// and hands it to the MIDI-to-CV module (which opens a string's port on every event of the
// string) and to the string mixers (which mix only open strings and let the gate close a port once
// its string has been quiet), both through dispatch code 6.
//
// Audio thread only, inside the owning module's block: no allocation, no lock.

#include "engine/time_saver.h"

#include <cstdint>

// One string's port and the link that feeds it from upstream (null when nothing does).
struct StringEventPort {
    time_saver_state gate;
    wake_counter* upstream;
};

// The graph's list of string ports: `count` ports at `ports`; `active` 0 silences the mixers.
struct StringEventPortList {
    StringEventPort* ports;
    std::int32_t active;
    std::int32_t count;
};

// Opens port `index` of the list for an event of its string: its countdown is reloaded, and a
// closed port is marked open and wakes the chain behind its link. Nothing for a null list or an
// index outside it.
void string_port_open(StringEventPortList* list, int index);

// The signal-level gate over one port: watches a block of samples, keeps the port open while the
// signal is present and closes it after `hold` quiet samples.
class SignalGate {
public:
    explicit SignalGate(time_saver_state& port) : port_(port) {}

    // The level follows the signed signal (0.95 old + 0.05 new, per sample). The first sample whose
    // |level| reaches the threshold opens a closed port (raising its link and the chain behind it),
    // reloads the countdown and ends the scan with true. A quiet sample counts the countdown down,
    // and at 0 closes an open port and lowers its link's count (never below 0). False when the
    // whole block was quiet or n is 0 or less.
    bool process(const float* samples, int n);

private:
    time_saver_state& port_;
};

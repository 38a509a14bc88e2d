/*
 * Opens a string's event port on its events, and runs the level gate that holds the port open
 * while the signal is loud and closes it after hold quiet samples.
 */
#include "modules/strumming/signal_gate.h"

#include <cmath>

void string_port_open(StringEventPortList* list, int index)
{
    if (!list || !list->ports || index < 0 || index >= list->count)
        return;
    time_saver_state& port = list->ports[index].gate;
    port.countdown = port.hold;
    if (!port.awake) {
        port.awake = 1;
        time_saver_wake(port.parent);
    }
}

bool SignalGate::process(const float* samples, int n)
{
    if (!samples)
        return false;
    for (int i = 0; i < n; ++i) {
        port_.envelope = 0.95f * port_.envelope + 0.05f * samples[i];
        if (std::fabs(port_.envelope) >= port_.threshold) {
            if (!port_.awake) {
                port_.awake = 1;
                time_saver_wake(port_.parent);
            }
            port_.countdown = port_.hold;
            // The scan stops at the first loud sample, so the level is not followed through the
            // rest of the block.
            return true;
        }
        if (port_.countdown > 0) {
            --port_.countdown;
        } else if (port_.awake) {
            port_.awake = 0;
            if (port_.parent && port_.parent->count > 0)
                --port_.parent->count;
        }
    }
    return false;
}

#pragma once

#include <cstdint>

// A four-state tracker of a control value used as a gate: it tells a rising edge and a falling edge
// apart from a gate that stays high or low. A value above 0.1 counts as high.
struct GateEdgeState {
    enum : std::int32_t { Rising = 0, High = 1, Falling = 2, Low = 3 };
    std::int32_t state = Low;
};

// Advances the tracker by one control value: high turns a rising edge into high and a falling edge or
// low into a rising edge; otherwise a rising edge or high becomes a falling edge, and a falling edge
// becomes low.
inline void updateGateEdgeState(GateEdgeState& gate, float value)
{
    if (value > 0.1f) {
        if (gate.state == GateEdgeState::Rising)
            gate.state = GateEdgeState::High;
        else if (gate.state != GateEdgeState::High)
            gate.state = GateEdgeState::Rising;
    } else {
        if (gate.state == GateEdgeState::Rising || gate.state == GateEdgeState::High)
            gate.state = GateEdgeState::Falling;
        else
            gate.state = GateEdgeState::Low;
    }
}

inline std::int32_t getGateEdgeState(const GateEdgeState& gate)
{
    return gate.state;
}

inline void resetGateEdgeState(GateEdgeState& gate)
{
    gate.state = GateEdgeState::Low;
}

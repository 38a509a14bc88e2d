#pragma once
// Two utility modules of the class-based family.
//
//   ImpulseDelay   "impulse_delay"    1 in / 1 out
//       out = in + up to three echoes of the input, "Count" (0 .. 3, truncated) of them, spaced
//       "Delay" seconds: taps at int(d), int(2d), int(3d) frames, d = sample rate · "Delay", read
//       after the input is stored (a tap of 0 frames adds the present input). A ring of 65535
//       frames; longer distances wrap around it. Tap distances are taken once per block.
//   MonoTimeSaver  "mono_time_saver"  4 in / no output
//       Keeps the CPU time saver state it is attached to (dispatch code 7) awake while any input
//       reaches the state's threshold: at the first such frame it reloads the state's countdown,
//       wakes it and the chain above it, and does no further work until the graph lets the state
//       fall asleep. Attaching wakes the state at once; attaching null detaches.
//
// process runs on the audio thread (no allocation, no lock); dispatch on the thread building the
// graph.

#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>

struct time_saver_state;

class ImpulseDelay : public StandardModule {
public:
    static constexpr const char* typeId = "impulse_delay";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kRingLength = 65535;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Clears the ring; the write position stays.
    void reset() override;

    DirectParameter count;
    DirectParameter delay;
    float ring[kRingLength];
    std::int32_t writePosition = 0;
};

class MonoTimeSaver : public StandardModule {
public:
    static constexpr const char* typeId = "mono_time_saver";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 0;

    void process(std::uint32_t frames) override;
    // 1 for code 7, else 0.
    std::int32_t canDo(std::int32_t code) override;
    // Code 7: keeps the time_saver_state* argument (null detaches), copies its threshold and wakes
    // it; true. Any other code: false, nothing changes.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    time_saver_state* node = nullptr;
    float threshold = 0.0f;

private:
    void wake();
};

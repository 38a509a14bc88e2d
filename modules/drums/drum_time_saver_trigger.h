#pragma once
// pellavin::MonoTimeSaver ("pellavin_mono_time_saver", N in, no outputs; the counts come from the
// creation text: "<rate> <block> <inputs> <outputs> <name>"): wakes the graph's monophonic time-saver
// state as soon as any input reaches the state's threshold, so that the modules put to rest start
// processing again when a drum signal arrives.
//
// The graph attaches its state with dispatch code 7 (null detaches); attaching takes over the state's
// threshold and wakes it at once. Waking reloads the state's countdown and, when it was asleep, wakes
// it and the chain above it. Until a state is attached, and while it is awake, the inputs are not
// read; otherwise the first frame whose magnitude on any input reaches the threshold wakes it and
// ends the block's watch.
//
// process runs on the audio thread (no allocation, no lock); dispatch on the thread of the graph.

#include "engine/standard_module.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <vector>

struct time_saver_state;

namespace pellavin {

class MonoTimeSaver : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_mono_time_saver";

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // 1 for code 7, else 0.
    std::int32_t canDo(std::int32_t code) override;
    // Code 7 with a time_saver_state*: kept; true. Other codes: false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    time_saver_state* entry = nullptr;  // owned by the graph
    float threshold = 0.0f;
    std::vector<const float*> inputs;   // one per input port, refreshed every block

private:
    void wake();
};

} // namespace pellavin

#pragma once
// MultiEffectController ("module_reorderer", 12 in / 4 out): runs five modules of its graph as a
// serial stereo chain in the order "topology" gives, and reorders them at run time by rewriting
// their first two input buffer pointers. A script hands it the five modules with the "pointer"
// capability (code 17), which also stops the graph from running them itself; the script wires
// each module's two outputs back into inputs 3/4 (module 0) .. 11/12 (module 4). Inputs 1 and 2
// feed the chain, outputs 1 and 2 carry its end; outputs 3 and 4 are not written.
//
// "topology": the integer part read as five octal digits, the lowest digit naming (1..5) the
// module at the head of the chain. The default 22737 (octal 54321) runs modules 0, 1, 2, 3, 4; a
// digit 0, 6, 7 or a repeated digit falls back to that order. A position whose module was never
// handed over, or whose input locations are unknown (no "synth_created" yet), is skipped.
//
// Threads: dispatch and onMessage while the graph is built (control thread); process, reset and
// parameter events on the audio thread (real-time safe: decoding and rewiring happen only when
// "topology" changes, nothing allocates).

#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdint>
#include <iosfwd>
#include <vector>

class MultiEffectController : public StandardModule {
public:
    static constexpr const char* typeId = "module_reorderer";
    static constexpr std::int32_t numInputs = 12;
    static constexpr std::int32_t numOutputs = 4;
    static constexpr int kChainLength = 5;
    static constexpr float kDefaultTopology = 22737.0f;  // octal 54321
    enum Id : std::int32_t { kTopologyId = 0 };

    struct Entry {
        module_record* record = nullptr;
        float** input1 = nullptr;  // locations of the record's input 1 and 2 buffer pointers
        float** input2 = nullptr;
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;
    std::int32_t canDo(std::int32_t code) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;
    std::int32_t onMessage(const char* text, std::int32_t argument) override;

    // The chain order for a topology value; false (and 0, 1, 2, 3, 4) when the code is not valid.
    static bool decode(float topology, std::int32_t (&order)[kChainLength]);

    DirectParameter topology;
    std::int32_t order[kChainLength] = {0, 1, 2, 3, 4};
    float lastTopology = -1.0f;
    std::vector<Entry> modules;

private:
    void rewire();

    // The return pair that feeds the chain's end: -1 for inputs 1 and 2, else a module index.
    std::int32_t lastPair_ = -1;
};

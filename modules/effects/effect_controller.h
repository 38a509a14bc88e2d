#pragma once
// EffectController, the module type "multi_module_proxy": hosts other modules of the graph. It
// takes them out of the graph's own processing (their `processable` is cleared) and runs them
// itself, in the order it was given, between copying its inputs to its send outputs and copying
// its return inputs to its outputs. A script thus places a whole chain of effects at one point of
// the signal flow, run in one piece within the sub-block, wherever the chain's modules stand in
// the module list.
//
// Ports, two channels each: inputs 1-2 signal in, 3-4 return from the hosted chain; outputs 1-2
// signal out, 3-4 send to the hosted chain. No parameters. Created by
// standard_module_create<EffectController>.

#include "engine/standard_module.h"

#include <cstdint>
#include <vector>

class EffectController : public StandardModule {
public:
    static constexpr const char* typeId = "multi_module_proxy";
    static constexpr std::int32_t numInputs = 4;
    static constexpr std::int32_t numOutputs = 4;

    void initParameters(std::istream& input) override;
    // Send copy, every hosted module's process(frames), return copy. Audio thread.
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // 1 for code 24 only.
    std::int32_t canDo(std::int32_t code) override;
    // Code 24 with one argument, a heap-allocated std::vector<module_record*> whose ownership
    // passes to the controller: the hosted modules become a copy of its elements, each of them
    // stops being run by the graph (processable 0), and the vector is freed; true. A null vector
    // leaves the hosted list empty. Other codes: false. Control thread.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    const std::vector<module_record*>& hostedModules() const { return hosted_; }

private:
    std::vector<module_record*> hosted_;  // not owned
};

#pragma once
// DirectParamProxy ("direct_param_proxy", 1 input, no output): drives one parameter of another
// module from a signal. Once bound (dispatch 16 with the target's record and a parameter id) it
// sends the target
//     input × "InputFactor" + ("ParamValue" + the auto-modulator of "ParamValue")
// whenever the first sample of its input block changes and whenever one of its own parameters
// changes. The input is sampled once per block, so the target follows it at block rate; an input
// that holds still sends nothing. Binding a polyphonic proxy binds its voice copy k to the
// target's voice copy k. Nothing unbinds a proxy: the target must outlive it (both live in one
// graph, which frees them together).
//
// The value reaches the target as a kind-7 parameter event through its apply-parameter-event
// callback, followed by its notify callback with the proxy's reason (1 while the proxy sleeps).
//
// Threads: process, processAsleep and notify run where the graph runs the proxy (the audio thread,
// or the graph-building thread for bindings and text loads); no allocation, no lock.

#include "engine/modulatable_parameter.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

struct module_record;

class DirectParamProxy : public StandardModule {
public:
    static constexpr const char* typeId = "direct_param_proxy";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 0;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void processAsleep(std::uint32_t frames) override;
    // Any change of the proxy's own parameters (or of its input) sends the value when bound.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // 16: true.
    std::int32_t canDo(std::int32_t code) override;
    // 16 with (module_record* target, int parameter id): binds, sends the present value (reason 1),
    // then binds the voice copies pairwise. Other codes false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    module_record* targetModule = nullptr;
    std::int32_t targetParameterId = 0;
    ModulatableParameter<DirectParameter> paramValue;  // id 1, "ParamValue"
    DirectParameter inputFactor;                       // id 2, "InputFactor"
    float lastInput = 0.0f;
    bool processing = false;  // true while processed, false while processed asleep

private:
    void pollInput(bool fromProcess);
};

#pragma once
// OrvDSPInterfaceModule ("orv_dsp_interface_module"): a module that hosts a whole synth behind the
// synth interface, as a graph script's addSubSynth makes it. The synth comes from a factory handed
// over with dispatch code 17 (SubSynthSetup: create, destroy, init text, Lua state, registry); its
// parameters then appear as "Param1", "Param2", ... (unbounded DirectParameters, ids from 1), and
// its output floats go to the host listener as messages 10000 + index.
//
// Ports: inputs 1 and 2 audio, 3 MIDI, 4 to 16 further audio inputs handed to the synth when
// connected; outputs 1 and 2 audio, 3 MIDI. "Volume" (1 at start) fades the synth over 100 ms;
// at 0 the module bypasses it: silence ("silent_bypass", the default, dispatch 18) or the inputs
// passed through ("passthrough_bypass"), and the synth is reset once on entering the bypass.
// A bypassed module clears (or passes through) every block's frames.
// Dispatch 8 takes the graph's sync port for the synth's transport (not playing, beat 0, 120 per
// minute without one).
//
// Threads: process and notify on the outer graph's audio thread (nothing allocates there);
// dispatch 17 and destruction on the control thread that builds the graph.

#include "synth/sub_synth.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/direct_smooth_parameter.h"

#include <cstdint>
#include <memory>
#include <vector>

class CSyncInputPort;
class OrvDSPInterface;

class OrvDSPInterfaceModule : public StandardModule {
public:
    static constexpr const char* typeId = "orv_dsp_interface_module";
    static constexpr std::int32_t numInputs = 16;
    static constexpr std::int32_t numOutputs = 3;
    static constexpr std::int32_t kMidiPort = 3;

    void initParameters(std::istream& input) override;
    void onDestroy() override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    void reset() override;
    // 17, 18 and 8.
    std::int32_t canDo(std::int32_t code) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    SubSynthCreateFn createFunction = nullptr;
    SubSynthDestroyFn destroyFunction = nullptr;
    OrvDSPInterface* dsp = nullptr;
    CSyncInputPort* hostInfo = nullptr;
    bool outputsCleared = false;
    bool sampleRatePending = true;
    bool silentBypass = true;
    DirectSmoothParameter volume;
    std::vector<std::unique_ptr<DirectParameter>> params;
};

#pragma once
// MultiEffectModuleBase ("multi_effect", 2 in / 2 out): a stereo effect slot that owns a private
// graph of 25 ready-made effects and runs the one "Effect" chooses. "Param1" .. "Param3" (-1 .. 1)
// move three parameters of the chosen effect from 0 through their preset value (at 0) to the top
// of their range; "Sync" hands a tempo division to the effects that follow the host tempo; three
// read-only texts ("param 1" .. "param 3") name the macros for the editor. "OnOff" Off passes the
// audio through and freezes the inner graph.
//
// The inner graph is built by the scripting layer, which installs the factory
// (setMultiEffectGraphFactory) when it registers its module types; without a factory the module
// passes its audio through unchanged.
//
// Threads: initParameters and onDestroy on the control thread; process, reset and the parameter
// reactions on the audio thread (real-time safe: nothing allocates there).

#include "engine/vocabulary.h"
#include "synth/synth_wrapper_module.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

#include <cstdint>
#include <iosfwd>
#include <memory>

class Synth;
class OrvGuiQueueWriter;
class OrvSynthQueue;

// The operations of the inner effect graph that the module uses.
class MultiEffectGraph {
public:
    virtual ~MultiEffectGraph() = default;
    // The graph the wrapper runs.
    virtual Synth* synth() = 0;
    // Points the output selector at the slot.
    virtual void selectSlot(int slot) = 0;
    // Macro `control` (1..3) of the slot at `value` (0..2, 1 = the preset).
    virtual void applyControl(int control, int slot, float value) = 0;
    // The slot's tempo-sync parameter := division index (nothing when it has none).
    virtual void applySync(int slot, float division) = 0;
    // Resets the slot's effect and its right-channel copy.
    virtual void resetSlot(int slot) = 0;
    // Tears the graph down (control thread).
    virtual void shutdown() = 0;
};

using MultiEffectGraphFactory = std::unique_ptr<MultiEffectGraph> (*)(OrvGuiQueueWriter* guiWriter,
                                                                     OrvSynthQueue* synthQueue, int sampleRate);
// Installed once at start-up by the layer that can build graphs; null removes it. Control thread.
void setMultiEffectGraphFactory(MultiEffectGraphFactory factory);

struct MultiEffectTableEntry {
    std::int32_t slot;
    const char* name;
};

class MultiEffectModuleBase : public SynthWrapperModule {
public:
    static constexpr const char* typeId = "multi_effect";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr int kSlotCount = 25;
    static constexpr unsigned kLabelCapacity = 50;
    enum Id : std::int32_t {
        kOnOffId = kOnOffParameterId,
        kEffectId = 1,
        kSyncId = 2,
        kParam1Id = 3,
        kParam2Id = 4,
        kParam3Id = 5,
        kLabel1Id = 6,
        kLabel2Id = 7,
        kLabel3Id = 8,
    };

    void initParameters(std::istream& input) override;
    void onDestroy() override;
    void process(std::uint32_t frames) override;
    void reset() override;
    void onUnboundParameterChanged(std::int32_t parameterId, Parameter* parameter, bool fromText) override;

    // The built-in table of the 25 effects, choice index = slot number.
    static const MultiEffectTableEntry* builtInTable(std::int32_t& count);
    // The effects the "Effect" choice offers, in choice order, each naming its slot: the built-in
    // table here. A derived slot module may offer another (fewer effects, another order, other
    // names); the label texts belong to the slot, whatever its name. Asked once, at set-up.
    virtual const MultiEffectTableEntry* getEffectTable(std::int32_t& count);
    // The slot of the current "Effect" choice.
    int currentSlot() const;
    // Writes the slot's macro names into the labels (slots without names keep the old texts) and
    // reports all three labels.
    void updateParamLabels();

    EnumParameter onOff;
    EnumParameter effect;
    EnumParameter sync;
    Parameter_T<LinearDriver, ParameterFloatValue> param[3];
    StringParameter label[3];
    std::unique_ptr<MultiEffectGraph> graph;
    const MultiEffectTableEntry* table = nullptr;
    std::int32_t tableCount = 0;

private:
    void applyMacro(int control);
    void applySync();
};

#pragma once
// MultiEffectImp: the fixed graph of the multi-effect module. Twenty-five stereo effects sit
// between a stereo audio input and a stereo audio output, each built from a preset; a two-voice
// selector picks the one whose output reaches the audio output. Only the selected chain runs
// (processModules): audio in, clock, the selected effect and its second voice, both selector
// voices, audio out. The owner drives it with three macro controls per effect (applyEffectParam1
// to 3, each 0..2 around the effect's preset value), a tempo-sync value and an effect reset.
//
// The graph holds no Lua: its module constructors come from the owner (MultiEffectCreators; the
// engine's graph takes them from the families' type rows, multi_effect_graph_factory.h). The three delays share one pair of delay memories
// that the graph allocates at build time and hands to their constructor through a typed call.
//
// Threads: construction (which builds), shutdown and destruction on the control thread;
// processModules and the parameter operations on the processing thread (real-time safe).

#include "synth/simple_synth.h"

#include <cstdint>
#include <memory>

class OrvGuiQueueWriter;
class OrvSynthQueue;

// The constructors the chain is made of; a missing one leaves its modules out (the slot stays
// empty and the operations on it do nothing).
struct MultiEffectCreators {
    ModuleCreator stereoAudioIn = nullptr;
    ModuleCreator transport = nullptr;
    ModuleCreator pmSyncChorus = nullptr;
    // sync_ping_pong_delay on external memory: both channels' rings of `length` samples, owned by
    // the graph and valid until its shutdown.
    module_record* (*syncPingPongDelay)(const char* line, float* left, float* right, std::int32_t length) = nullptr;
    ModuleCreator phaser = nullptr;
    ModuleCreator autoWah = nullptr;
    ModuleCreator autoWahMinus20Db = nullptr;  // the second auto-wah set-up
    ModuleCreator wah = nullptr;
    ModuleCreator distortion = nullptr;
    ModuleCreator tremoloWithWaveMix = nullptr;
    ModuleCreator effectEq3 = nullptr;
    ModuleCreator distWaveshaperWithTone = nullptr;
    ModuleCreator reverberator = nullptr;
    ModuleCreator selector = nullptr;          // extra init argument: the input count
    ModuleCreator stereoAudioOut = nullptr;
};

class MultiEffectImp final : public SimpleSynth {
public:
    static constexpr int kSlotCount = 25;

    // Graph name "MultiEffect"; builds at once through init with the owner's GUI queue writer and
    // synth queue (both borrowed), the sample rate, no MIDI state, no sync input. built() tells
    // whether that succeeded.
    MultiEffectImp(const MultiEffectCreators& creators, OrvGuiQueueWriter* guiWriter, OrvSynthQueue* synthQueue,
                   int sampleRate);
    ~MultiEffectImp() override;

    // The fixed chain, its presets and the base values of the controls; true.
    bool build() override;
    // Runs the selected chain for one sub-block; true. Audio thread.
    bool processModules(int frames) override;
    // Synth::shutdown, then the delay memory is freed.
    void shutdown() override;

    // --- Owner operations (processing thread, real-time safe) ---

    // A kind-2 event (MIDI value) to the module's apply_parameter_event and to its newest voice
    // copy's. Nothing for a null module.
    void sendModuleParameter(module_record* module, int parameterId, float value);
    // sendModuleParameter with control × base for control <= 1, else base + (control − 1) ×
    // (127 − base). control runs 0..2.
    void sendModuleParameterScaled(module_record* module, int parameterId, float control, float base);
    // The module's get_parameter_event as a float (kind 1 or 2); 0 otherwise.
    float getModuleParameter(module_record* module, int parameterId);
    // The slot's control 1..3 parameter scaled around its base; nothing for a slot out of 0..24,
    // without a module or without that control.
    void applyEffectParam1(int slot, float control);
    void applyEffectParam2(int slot, float control);
    void applyEffectParam3(int slot, float control);
    // The slot's sync parameter := value; nothing without a module or a sync parameter.
    void applyEffectSync(int slot, float value);
    // reset of the slot's module and of its newest voice copy.
    void resetEffect(int slot);

    // --- State ---

    bool built() const { return built_; }
    module_record* effectSlot(int slot) const;
    module_record* selector() const { return selector_[0]; }
    module_record* audioIn() const { return audioIn_; }
    module_record* audioOut() const { return audioOut_; }
    module_record* clock() const { return clock_; }
    int controlParameter(int control, int slot) const;  // control 1..3; 0 when none
    int syncParameter(int slot) const;
    float controlBase(int control, int slot) const;
    // Samples of each delay memory (0 before build and after shutdown).
    std::int32_t delayMemoryLength() const { return delayLength_; }
    // The delay memory length for a sample rate.
    static std::int32_t delayMemoryLengthFor(int sampleRate);

private:
    void applyControl(int control, int slot, float value);

    MultiEffectCreators creators_;
    module_record* slots_[kSlotCount] = {};
    std::int32_t control1_[kSlotCount] = {};
    std::int32_t control2_[kSlotCount] = {};
    std::int32_t control3_[kSlotCount] = {};
    std::int32_t sync_[kSlotCount] = {};
    float base1_[kSlotCount] = {};
    float base2_[kSlotCount] = {};
    float base3_[kSlotCount] = {};
    module_record* audioIn_ = nullptr;
    module_record* clock_ = nullptr;
    module_record* selector_[2] = {};
    module_record* audioOut_ = nullptr;
    std::unique_ptr<float[]> delayLeft_;
    std::unique_ptr<float[]> delayRight_;
    std::int32_t delayLength_ = 0;
    bool built_ = false;
};

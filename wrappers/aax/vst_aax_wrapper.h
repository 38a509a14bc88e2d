#pragma once
// The AAX wrapper plug-in: every AAX instance is a VSTAAXWrapper that owns one VST 2 instance of the
// instrument's library (created through the process-wide SharedLibraryLoader) and translates the AAX
// platform's calls (parameters, rendering, state chunks, editor) into VST 2 calls on it. The instance's
// own requests come back through aaxWrapperHostCallback, which finds the wrapper in the instance's
// resvd1 field.

#include "sdk/aax/aax.h"
#include "sdk/vst2/abi.h"

#include <string>
#include <vector>

namespace wrappers {
class SharedLibraryLoader;
}

namespace aaxwrap {

class VSTAAXWrapperGUI;
class VSTAAXWrapper;

// The loader createPluginEffect uses; set by the library's entry (and by tests). Null: no instances.
void setPluginLibraryLoader(wrappers::SharedLibraryLoader* loader);
// A new VST 2 instance (not yet opened) from the loader, or null.
vst2::AEffect* createPluginEffect();

// The host callback of every VST 2 instance the wrapper library creates.
vst2::VstIntPtr aaxWrapperHostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                       vst2::VstIntPtr value, void* ptr, float opt);

// A parameter that forwards every value the platform sets to the instance's parameter `index`.
class ORV_AAX_CParameter : public aax::AAX_CParameter<float> {
public:
    ORV_AAX_CParameter(std::string identifier, std::string name, float defaultValue, VSTAAXWrapper* owner,
                       int index);
    void updateNormalizedValue(double value) override;
    // Takes the instance's current value (after the instance changed it itself, as a restored state
    // does) without sending it back; the platform hears of a change.
    void takeInstanceValue();
    int index() const { return index_; }

private:
    VSTAAXWrapper* owner_;
    int index_;
};

class VSTAAXWrapper : public aax::AAX_CInstrumentParameters {
public:
    static constexpr int kMaxEvents = 10000;
    static constexpr int kMonoScratchFrames = 4096;
    static constexpr aax::CTypeID kChunkID = aax::fourCC('V', 'S', 'T', ' ');
    static constexpr aax::CTypeID kManufacturerID = aax::fourCC('O', 'R', 'V', ' ');
    static constexpr aax::CTypeID kStereoPlugInID = aax::fourCC('O', 'R', 'V', 'N');
    static constexpr aax::CTypeID kMonoPlugInID = aax::fourCC('O', 'R', 'V', 'T');
    static constexpr const char* kBypassID = "MasterBypassID";

    VSTAAXWrapper();
    ~VSTAAXWrapper() override;

    aax::AAX_Result GetChunkIDFromIndex(std::int32_t index, aax::CTypeID* chunkID) override;
    aax::AAX_Result GetChunkSize(aax::CTypeID chunkID, std::uint32_t* size) override;
    aax::AAX_Result GetChunk(aax::CTypeID chunkID, aax::PlugInChunk* chunk) override;
    aax::AAX_Result SetChunk(aax::CTypeID chunkID, const aax::PlugInChunk* chunk) override;
    aax::AAX_Result createParameters() override;
    void renderAudio(aax::RenderContext* context) override;

    vst2::AEffect* effect() const { return effect_; }
    bool isSynth() const { return synth_; }
    bool hasEditor() const { return hasEditor_; }
    bool resumed() const { return resumed_; }
    double sampleRate() const { return sampleRate_; }
    vst2::VstTimeInfo* timeInfo() { return &timeInfo_; }
    const std::vector<ORV_AAX_CParameter*>& parameters() const { return parameters_; }
    const std::vector<std::string>& parameterIdentifiers() const { return identifiers_; }
    const std::vector<std::string>& parameterNames() const { return names_; }
    VSTAAXWrapperGUI* editor() const { return editor_; }
    void setEditor(VSTAAXWrapperGUI* editor) { editor_ = editor; }

    // The identifier of the parameter that stands for instance parameter `index`; null when none does.
    const char* identifierOf(vst2::VstInt32 index) const;

private:
    // The body of createParameters, which answers a failure when it throws.
    aax::AAX_Result addParameters();
    vst2::VstIntPtr dispatch(vst2::VstInt32 opcode, vst2::VstInt32 index = 0, vst2::VstIntPtr value = 0,
                             void* ptr = nullptr, float opt = 0.0f);

    vst2::AEffect* effect_ = nullptr;
    bool synth_ = false;
    bool hasEditor_ = false;
    bool resumed_ = false;
    vst2::VstEvents* events_ = nullptr; // header and kMaxEvents pointers, one heap block
    aax::AAX_CParameter<bool>* bypass_ = nullptr;
    std::vector<ORV_AAX_CParameter*> parameters_;
    std::vector<std::string> identifiers_;
    std::vector<std::string> names_;
    vst2::VstTimeInfo timeInfo_{};
    double sampleRate_ = 44100.0;
    std::int32_t rememberedChunkSize_ = 0;
    float monoScratch_[kMonoScratchFrames] = {};
    VSTAAXWrapperGUI* editor_ = nullptr;
};

// The effect-parameters create procedure of every component; null when allocation fails.
aax::AAX_CEffectParameters* createVSTAAXWrapper();

// Describes the library's effects to the platform; see describe_effects.cpp.
aax::AAX_Result describeEffects(aax::Collection* collection);

// The effect name under which hosts list a product (the last part of the bundle identifier).
std::string effectNameOf(const std::string& product);
extern const char* const kBundleIdentifierPrefix;

} // namespace aaxwrap

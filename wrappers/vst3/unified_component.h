#pragma once
// One object that is at once the VST 3 audio processor and edit controller: the SDK's EditController
// plus IComponent, IAudioProcessor, IMidiMapping and IUnitInfo, with the bus lists, the process setup
// and a unit list. What concerns the VST 2 instance is GenericVst3Plugin's.

#include "wrappers/vst3/vst3_sdk.h"

namespace vst3wrap {

using namespace Steinberg;
using namespace Steinberg::Vst;

// IComponent's state calls under their own names, so that they do not override IEditController's
// setState/getState, which have the same signature and mean the controller's (absent) state.
class ComponentStateBridge : public IComponent {
public:
    tresult PLUGIN_API setState(IBStream* state) final { return setComponentStream(state); }
    tresult PLUGIN_API getState(IBStream* state) final { return getComponentStream(state); }

protected:
    virtual tresult setComponentStream(IBStream* state) { return kNotImplemented; }
    virtual tresult getComponentStream(IBStream* state) { return kNotImplemented; }
};

class UnifiedComponent : public EditController,
                         public ComponentStateBridge,
                         public IAudioProcessor,
                         public IMidiMapping,
                         public IUnitInfo {
public:
    UnifiedComponent();
    ~UnifiedComponent() override;

    // Buses, for the subclass (host main thread).
    AudioBus* addAudioInput(const TChar* name, SpeakerArrangement arrangement,
                            BusType type = kMain, int32 flags = BusInfo::kDefaultActive);
    AudioBus* addAudioOutput(const TChar* name, SpeakerArrangement arrangement,
                             BusType type = kMain, int32 flags = BusInfo::kDefaultActive);
    EventBus* addEventInput(const TChar* name, int32 channels, BusType type = kMain,
                            int32 flags = BusInfo::kDefaultActive);
    void removeAudioBusses();
    void removeEventBusses();
    void removeAllBusses();
    BusList* getBusList(MediaType type, BusDirection direction);
    tresult addUnit(Unit* unit);

    // IPluginBase
    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;

    // IComponent
    tresult PLUGIN_API getControllerClassId(TUID classId) override { return kNotImplemented; }
    tresult PLUGIN_API setIoMode(IoMode mode) override { return kNotImplemented; }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override;
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) override;
    tresult PLUGIN_API getRoutingInfo(RoutingInfo& in, RoutingInfo& out) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType type, BusDirection dir, int32 index, TBool state) override;
    tresult PLUGIN_API setActive(TBool state) override { return kResultOk; }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) override;
    tresult PLUGIN_API getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) override;
    tresult PLUGIN_API canProcessSampleSize(int32 symbolicSampleSize) override;
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override;
    tresult PLUGIN_API setProcessing(TBool state) override { return kNotImplemented; }
    tresult PLUGIN_API process(ProcessData& data) override { return kNotImplemented; }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    // IUnitInfo: one fixed root unit.
    int32 PLUGIN_API getUnitCount() override { return 1; }
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override { return 0; }
    tresult PLUGIN_API getProgramListInfo(int32, ProgramListInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API getProgramName(ProgramListID, int32, String128) override { return kNotImplemented; }
    tresult PLUGIN_API getProgramInfo(ProgramListID, int32, Steinberg::Vst::CString, String128) override { return kNotImplemented; }
    tresult PLUGIN_API hasProgramPitchNames(ProgramListID, int32) override { return kNotImplemented; }
    tresult PLUGIN_API getProgramPitchName(ProgramListID, int32, int16, String128) override { return kNotImplemented; }
    UnitID PLUGIN_API getSelectedUnit() override { return selectedUnit_; }
    tresult PLUGIN_API selectUnit(UnitID unitId) override;
    tresult PLUGIN_API getUnitByBus(MediaType type, BusDirection dir, int32 busIndex, int32 channel,
                                    UnitID& unitId) override;
    tresult PLUGIN_API setUnitProgramData(int32, int32, IBStream*) override { return kNotImplemented; }

    // IEditController: no view of the base; its setComponentState, setState and getState stay
    // EditController's (no controller state). IComponent's state calls come through
    // setComponentStream/getComponentStream.
    IPlugView* PLUGIN_API createView(FIDString name) override { return nullptr; }

    // The same answer through every interface; IConnectionPoint is refused (the processor and the
    // controller are one object and have nothing to tell each other).
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override;
    uint32 PLUGIN_API addRef() override { return EditController::addRef(); }
    uint32 PLUGIN_API release() override { return EditController::release(); }
    OBJ_METHODS(UnifiedComponent, EditController)

protected:
    int32 processMode_ = 0;
    int32 symbolicSampleSize_ = kSample32;
    int32 maxSamplesPerBlock_ = 1024;
    double sampleRate_ = 44100.0;
    BusList audioInputs_{kAudio, kInput};
    BusList audioOutputs_{kAudio, kOutput};
    BusList eventInputs_{kEvent, kInput};
    BusList eventOutputs_{kEvent, kOutput};
    std::vector<IPtr<Unit>> units_;
    UnitID selectedUnit_ = kRootUnitId;
};

} // namespace vst3wrap

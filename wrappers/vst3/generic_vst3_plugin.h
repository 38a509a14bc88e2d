#pragma once
// The VST 3 plug-in: a combined processor and controller that owns one VST 2 instance of the
// instrument, made by the shared library loader at initialize and closed at terminate, and turns the
// VST 3 calls of the host into that instance's VST 2 calls.
//
// Parameter ids: 0 .. P-1 are the instance's own parameters (P = its numParams); P + 130*channel +
// controller (channel 0..15, controller 0..127 control change, 128 channel pressure, 129 pitch bend)
// stand for MIDI controllers so that hosts can deliver them through IMidiMapping; P + 2080 is the
// program change, and also the id of the program list of the instance's programs.

#include "sdk/vst2/abi.h"
#include "wrappers/vst3/unified_component.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace wrappers {
class SharedLibraryLoader;
}

namespace vst3wrap {

class View;

// The loader createPluginEffect uses; set once by the library's static initialisation (or a test).
void setPluginLibraryLoader(wrappers::SharedLibraryLoader* loader);
// A new VST 2 instance from the loaded library with vst3WrapperHostCallback, or null. Main thread.
vst2::AEffect* createPluginEffect();

// The host callback of every instance the wrapper creates.
vst2::VstIntPtr vst3WrapperHostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                        vst2::VstIntPtr value, void* ptr, float opt);

inline constexpr int32 kMidiChannels = 16;
inline constexpr int32 kMidiControllersPerChannel = 130; // 128 control changes, pressure, bend
inline constexpr int32 kMaxEvents = 10000;

// A parameter of the VST 2 instance, shown under its own name and display text.
class GenericParameter : public Parameter {
public:
    GenericParameter(vst2::AEffect* effect, int32 flags, ParamID id, const char* name, ParamValue defaultValue);
    bool setNormalized(ParamValue value) override;
    void toString(ParamValue valueNormalized, String128 string) const override;
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    OBJ_METHODS(GenericParameter, Parameter)

private:
    vst2::AEffect* effect_; // not owned; valid from initialize to terminate
};

// A parameter of the wrapper's own (the MIDI stand-ins and the program change), whose value is the
// normalized value itself: its text is that number (four decimals, C locale), and a typed text reads
// when it is one number in 0..1.
class NumberParameter : public Parameter {
public:
    using Parameter::Parameter;
    void toString(ParamValue valueNormalized, String128 string) const override;
    bool fromString(const TChar* string, ParamValue& valueNormalized) const override;
    OBJ_METHODS(NumberParameter, Parameter)
};

// A read-only stand-in for one MIDI controller of one channel.
class MidiParameter : public NumberParameter {
public:
    MidiParameter(vst2::AEffect* effect, ParamID id, int32 controller);
    OBJ_METHODS(MidiParameter, NumberParameter)

private:
    vst2::AEffect* effect_;
    int32 controller_;
};

class GenericVst3Plugin : public UnifiedComponent {
public:
    GenericVst3Plugin();
    ~GenericVst3Plugin() override;

    tresult PLUGIN_API initialize(FUnknown* context) override;
    tresult PLUGIN_API terminate() override;
    tresult PLUGIN_API setActive(TBool state) override;
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                          SpeakerArrangement* outputs, int32 numOuts) override;
    // Audio thread.
    tresult PLUGIN_API process(ProcessData& data) override;

    ParamValue PLUGIN_API getParamNormalized(ParamID id) override;
    // The parameter's texts, as EditController answers them, with a null text or value refused.
    tresult PLUGIN_API getParamStringByValue(ParamID id, ParamValue valueNormalized, String128 string) override;
    tresult PLUGIN_API getParamValueByString(ParamID id, TChar* string, ParamValue& valueNormalized) override;
    IPlugView* PLUGIN_API createView(FIDString name) override;
    tresult PLUGIN_API getMidiControllerAssignment(int32 busIndex, int16 channel, CtrlNumber controller,
                                                   ParamID& id) override;

    // IUnitInfo: the root unit carries the instance's programs as one program list, whose id is the
    // program change parameter's, so that hosts list the programs there are under their names.
    tresult PLUGIN_API getUnitInfo(int32 unitIndex, UnitInfo& info) override;
    int32 PLUGIN_API getProgramListCount() override;
    tresult PLUGIN_API getProgramListInfo(int32 listIndex, ProgramListInfo& info) override;
    tresult PLUGIN_API getProgramName(ProgramListID listId, int32 programIndex, String128 name) override;

    int32 midiParamIdOf(int32 channel, int32 controller) const;
    int32 midiControllerOf(int32 id) const;
    int32 midiChannelOf(int32 id) const;

    // Host callback support.
    vst2::VstTimeInfo* timeInfo() { return &timeInfo_; }
    const std::string& hostName() const { return hostName_; }
    View* view() const { return view_; }
    vst2::AEffect* effect() const { return effect_; }
    int32 programChangeId() const { return programChangeId_; }

    // The bank loader: a VST 2 bank ("FBCh" or "FxBk") of `size` bytes hands its chunk to the instance.
    tresult loadFxChunk(const unsigned char* bank, size_t size);
    // effSetChunk with the chunk; kResultFalse when the instance refused it.
    tresult handChunkToInstance(const unsigned char* chunk, size_t size);

    // Audio-thread steps of process, public for tests.
    void updateTimeInfo(const ProcessContext* context, int32 samples);
    void convertInputEvents(IEventList* events);
    void applyParameterChanges(IParameterChanges* changes);
    // Orders the event list by delta frames, keeping the order of equal times. No allocation.
    void sortEventsByTime();
    // The controls that learned MIDI controllers moved, as output parameter changes at the block's
    // start (nothing without the host's list, nor while a view idles on the host's UI thread).
    void reportLearnedMoves(IParameterChanges* outputs);
    // A view's idle work starts or stops on the host's run loop (UI thread).
    void viewIdles(bool idling) { idlingViews_.fetch_add(idling ? 1 : -1, std::memory_order_relaxed); }
    // Empties the event list, as each block begins.
    void clearEvents() { events_.numEvents = 0; }
    const vst2::VstEvents* eventList() const { return reinterpret_cast<const vst2::VstEvents*>(&events_); }

protected:
    tresult setComponentStream(IBStream* state) override;
    tresult getComponentStream(IBStream* state) override;

private:
    // The bodies of the host's calls of the same names, which answer a failure when they throw.
    tresult startInstance(FUnknown* context);
    tresult readComponentStream(IBStream* state);
    IPlugView* makeView(FIDString name);
    void buildParameters();
    vst2::VstMidiEvent* nextEvent();

    // The VST 2 event list with room for kMaxEvents events (and two spare slots, as hosts allocate).
    struct EventList {
        vst2::VstInt32 numEvents;
        vst2::VstIntPtr reserved;
        vst2::VstEvent* events[kMaxEvents + 2];
    };

    vst2::AEffect* effect_ = nullptr;
    vst2::VstTimeInfo timeInfo_{};
    EventList events_{};
    std::unique_ptr<vst2::VstMidiEvent[]> eventStorage_;
    // Room to order kMaxEvents events by (time, arrival), made with the plug-in.
    struct SortKey {
        vst2::VstInt32 deltaFrames;
        int32 arrival;
        vst2::VstEvent* event;
    };
    std::unique_ptr<SortKey[]> sortKeys_;
    std::string hostName_;
    View* view_ = nullptr; // latest view made by createView
    std::atomic<int> idlingViews_{0}; // views whose idle runs on the host's run loop
    std::vector<std::unique_ptr<View>> views_; // every view made, freed with the plug-in
    bool isSynth_ = false;
    bool receivesMidi_ = false;
    int32 plainParameterCount_ = 0;
    int32 programChangeId_ = 0;
};

} // namespace vst3wrap

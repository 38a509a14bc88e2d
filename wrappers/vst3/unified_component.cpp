/*
 * Holds the bus lists, the unit list and the process setup for one object that acts as both
 * processor and controller, and answers IComponent, IAudioProcessor and IUnitInfo calls from that
 * state. The subclass adds buses through the add methods. Each new bus goes into an IPtr that
 * adopts its reference, and every lookup goes through getBusList, which maps a media type and a
 * direction to one list or to null. terminate clears the parameters and the buses before the
 * base's terminate, and the destructor clears the units and the buses. Only 32-bit samples are
 * accepted, and the unit information always describes one root unit whatever units_ holds.
 */
#include "wrappers/vst3/unified_component.h"

#include <cstring>

namespace vst3wrap {

UnifiedComponent::UnifiedComponent() = default;

UnifiedComponent::~UnifiedComponent()
{
    // Clearing the lists drops the references the IPtrs hold.
    units_.clear();
    removeAllBusses();
}

AudioBus* UnifiedComponent::addAudioInput(const TChar* name, SpeakerArrangement arrangement,
                                          BusType type, int32 flags)
{
    // IPtr with false adopts the reference that new created without adding one, so clearing the
    // list releases the bus. The returned raw pointer holds no reference of its own.
    auto* bus = new AudioBus(name, type, flags, arrangement);
    audioInputs_.push_back(IPtr<Bus>(bus, false));
    return bus;
}

AudioBus* UnifiedComponent::addAudioOutput(const TChar* name, SpeakerArrangement arrangement,
                                           BusType type, int32 flags)
{
    auto* bus = new AudioBus(name, type, flags, arrangement);
    audioOutputs_.push_back(IPtr<Bus>(bus, false));
    return bus;
}

EventBus* UnifiedComponent::addEventInput(const TChar* name, int32 channels, BusType type, int32 flags)
{
    auto* bus = new EventBus(name, type, flags, channels);
    eventInputs_.push_back(IPtr<Bus>(bus, false));
    return bus;
}

void UnifiedComponent::removeAudioBusses()
{
    audioInputs_.clear();
    audioOutputs_.clear();
}

void UnifiedComponent::removeEventBusses()
{
    eventInputs_.clear();
    eventOutputs_.clear();
}

void UnifiedComponent::removeAllBusses()
{
    removeAudioBusses();
    removeEventBusses();
}

BusList* UnifiedComponent::getBusList(MediaType type, BusDirection direction)
{
    if (type == kAudio)
        return direction == kInput ? &audioInputs_ : direction == kOutput ? &audioOutputs_ : nullptr;
    if (type == kEvent)
        return direction == kInput ? &eventInputs_ : direction == kOutput ? &eventOutputs_ : nullptr;
    return nullptr;
}

tresult UnifiedComponent::addUnit(Unit* unit)
{
    // Adopts the caller's reference instead of adding one, so the unit must arrive with a
    // reference that the list now owns.
    units_.push_back(IPtr<Unit>(unit, false));
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::initialize(FUnknown* context)
{
    return EditController::initialize(context);
}

tresult PLUGIN_API UnifiedComponent::terminate()
{
    // Parameters and buses are cleared before the base's terminate, so a later initialize starts
    // with none.
    parameters.removeAll();
    removeAllBusses();
    return EditController::terminate();
}

int32 PLUGIN_API UnifiedComponent::getBusCount(MediaType type, BusDirection dir)
{
    BusList* list = getBusList(type, dir);
    // No list, for example an unknown media type, counts as zero buses.
    return list != nullptr ? static_cast<int32>(list->size()) : 0;
}

tresult PLUGIN_API UnifiedComponent::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info)
{
    BusList* list = getBusList(type, dir);
    if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    // Type and direction come from the request; the bus's getInfo fills in the rest.
    info.mediaType = type;
    info.direction = dir;
    (*list)[static_cast<size_t>(index)]->getInfo(info);
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::activateBus(MediaType type, BusDirection dir, int32 index, TBool state)
{
    BusList* list = getBusList(type, dir);
    // An unknown list or an out-of-range index returns kResultFalse here, where getBusInfo returns
    // kInvalidArgument.
    if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
        return kResultFalse;
    (*list)[static_cast<size_t>(index)]->setActive(state);
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                        SpeakerArrangement* outputs, int32 numOuts)
{
    if (numIns < 0 || numOuts < 0)
        return kInvalidArgument;
    // More arrangements than buses changes nothing. For example, two outputs against one output
    // bus returns kResultFalse before any bus is touched.
    if (static_cast<size_t>(numIns) > audioInputs_.size() ||
        static_cast<size_t>(numOuts) > audioOutputs_.size())
        return kResultFalse;
    // Arrangements go in order to the first numIns and numOuts buses, and list entries that are
    // not AudioBus are skipped.
    for (int32 i = 0; i < numIns; ++i)
        if (auto* bus = FCast<AudioBus>(audioInputs_[static_cast<size_t>(i)].get()))
            bus->setArrangement(inputs[i]);
    for (int32 i = 0; i < numOuts; ++i)
        if (auto* bus = FCast<AudioBus>(audioOutputs_[static_cast<size_t>(i)].get()))
            bus->setArrangement(outputs[i]);
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr)
{
    // Only the audio lists are searched, since arrangements belong to audio buses alone.
    BusList* list = getBusList(kAudio, dir);
    if (list == nullptr || index < 0 || index >= static_cast<int32>(list->size()))
        return kInvalidArgument;
    auto* bus = FCast<AudioBus>((*list)[static_cast<size_t>(index)].get());
    if (bus == nullptr)
        return kResultFalse;
    arr = bus->getArrangement();
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::canProcessSampleSize(int32 symbolicSampleSize)
{
    // Any other size, such as kSample64, is refused, and setupProcessing relies on this.
    return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API UnifiedComponent::setupProcessing(ProcessSetup& setup)
{
    // An unsupported sample size leaves the whole earlier setup in place.
    if (canProcessSampleSize(setup.symbolicSampleSize) != kResultOk)
        return kResultFalse;
    processMode_ = setup.processMode;
    symbolicSampleSize_ = setup.symbolicSampleSize;
    maxSamplesPerBlock_ = setup.maxSamplesPerBlock;
    sampleRate_ = setup.sampleRate;
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::getUnitInfo(int32 unitIndex, UnitInfo& info)
{
    // Any index other than 0 gets zeroed info and kResultFalse, matching getUnitCount's count of
    // one.
    if (unitIndex != 0) {
        std::memset(&info, 0, sizeof info);
        return kResultFalse;
    }
    info.id = kRootUnitId;
    info.parentUnitId = kNoParentUnitId;
    UString(info.name, 128).fromAscii("Root");
    info.programListId = kNoProgramListId;
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::selectUnit(UnitID unitId)
{
    // Any id is stored unchecked and reported back by getSelectedUnit.
    selectedUnit_ = unitId;
    return kResultOk;
}

tresult PLUGIN_API UnifiedComponent::getUnitByBus(MediaType type, BusDirection dir, int32 busIndex,
                                                  int32 channel, UnitID& unitId)
{
    // Only channel 0 of the first event input maps to the root unit; any other bus or channel gets
    // kResultFalse.
    if (type == kEvent && dir == kInput && busIndex == 0 && channel == 0) {
        unitId = kRootUnitId;
        return kResultOk;
    }
    return kResultFalse;
}

tresult PLUGIN_API UnifiedComponent::queryInterface(const TUID iid, void** obj)
{
    // Checked before the base's queryInterface, so the base's answer for IConnectionPoint is never
    // reached.
    if (FUnknownPrivate::iidEqual(iid, IConnectionPoint::iid)) {
        *obj = nullptr;
        return kNoInterface;
    }
    QUERY_INTERFACE(iid, obj, IComponent::iid, IComponent)
    QUERY_INTERFACE(iid, obj, IAudioProcessor::iid, IAudioProcessor)
    QUERY_INTERFACE(iid, obj, IMidiMapping::iid, IMidiMapping)
    QUERY_INTERFACE(iid, obj, IUnitInfo::iid, IUnitInfo)
    return EditController::queryInterface(iid, obj);
}

} // namespace vst3wrap

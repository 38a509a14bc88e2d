/*
 * Implements the parameter store's resizing and the controller through which scripts and the
 * editor read and write that store. Each controller keeps a lastSeen copy of the values, sized
 * once at construction. Its own reads and writes update that copy, and syncParameters compares the
 * store against it so the listener hears only of changes made elsewhere. Writes and edit brackets
 * that pass reportsToHost reach the host, writes as automation carrying the plug-in's normalized
 * value.
 */
#include "plugin/parameter_controllers.h"

#include "lua/script_objects.h"
#include "sdk/vst2/audio_effect.h"

#include <cmath>
#include <cstdio>

void SimpleParameterStorage::resize(std::uint64_t count)
{
    // A count of 0 keeps the current arrays and count as they are.
    if (count == 0)
        return;
    auto values = std::make_unique<std::atomic<float>[]>(count);
    for (std::uint64_t i = 0; i < count; ++i)
        values[i].store(0.0f, std::memory_order_relaxed);
    values_ = std::move(values);
    // make_unique of an array value-initializes, so every report flag starts at 0, meaning not
    // reported.
    reportFlags_ = std::make_unique<std::uint8_t[]>(count);
    count_ = count;
}

// lastSeenCount_ is fixed here. A store resized later is compared and remembered only over this
// many entries.
OrvVSTParameterController::OrvVSTParameterController(vst2::AudioEffectX* plugin, SimpleParameterStorage* storage,
                                                     bool automate)
    : plugin_(plugin), storage_(storage), lastSeenCount_(storage ? storage->count() : 0), automate_(automate)
{
    // One element even for an empty store, so the array always exists.
    lastSeen_ = std::make_unique<std::atomic<float>[]>(lastSeenCount_ ? lastSeenCount_ : 1);
    lastSeen_[0].store(0.0f, std::memory_order_relaxed);
    for (std::uint64_t i = 0; i < lastSeenCount_; ++i)
        lastSeen_[i].store(storage_->getValue(i), std::memory_order_relaxed);
    // The destructor removes the same interface pointer, so add and remove see one address.
    ScriptObjectRegistry::add(static_cast<OrvParameterControllerInterface*>(this));
}

OrvVSTParameterController::~OrvVSTParameterController()
{
    ScriptObjectRegistry::remove(static_cast<OrvParameterControllerInterface*>(this));
}

bool OrvVSTParameterController::hasStorage() const
{
    if (storage_)
        return true;
    std::fputs("ERROR: NO PARAMETERS!", stdout);
    std::fflush(stdout);
    return false;
}

bool OrvVSTParameterController::reportsToHost(int index) const
{
    // Any non-zero suppressionCount holds back every host report, begin and end edits and
    // automation alike.
    return suppressionCount.load() == 0 && automate_ && storage_ && index >= 0 &&
           static_cast<std::uint64_t>(index) < storage_->count() &&
           storage_->reportFlag(static_cast<std::uint64_t>(index)) != 0;
}

float OrvVSTParameterController::getParameter(int index)
{
    if (!hasStorage())
        return 0.0f;
    if (index < 0 || static_cast<std::uint64_t>(index) >= storage_->count())
        return 0.0f;
    const float value = storage_->getValue(static_cast<std::uint64_t>(index));
    // Only indexes the array was made for: the store may have grown after construction.
    if (static_cast<std::uint64_t>(index) < lastSeenCount_)
        lastSeen_[index].store(value, std::memory_order_relaxed);
    return value;
}

void OrvVSTParameterController::setParameter(int index, float value)
{
    if (!hasStorage())
        return;
    if (index < 0 || static_cast<std::uint64_t>(index) >= storage_->count())
        return;
    const auto at = static_cast<std::uint64_t>(index);
    // A NaN is never stored; a stored NaN (from wherever) gives way to the next number, so that it
    // cannot stick.
    const float current = storage_->getValue(at);
    if (std::isnan(value) || current == value)
        return;
    // Remembered as seen, so that syncParameters does not report this write back to the listener.
    if (at < lastSeenCount_)
        lastSeen_[at].store(value, std::memory_order_relaxed);
    storage_->setValue(at, value);
    // A plug-in without an audio master still gets the value stored, but no automation call is
    // made.
    if (plugin_ && plugin_->getAudioMaster() && reportsToHost(index)) {
        // The host automates normalized values: the plug-in converts the new plain value.
        const float normalized = plugin_->getParameter(index);
        plugin_->callHost(vst2::audioMasterAutomate, index, 0, nullptr, normalized);
    }
}

void OrvVSTParameterController::beginParameterChange(int index)
{
    if (plugin_ && reportsToHost(index))
        plugin_->beginEdit(index);
}

void OrvVSTParameterController::endParameterChange(int index)
{
    if (plugin_ && reportsToHost(index))
        plugin_->endEdit(index);
}

void OrvVSTParameterController::syncParameters()
{
    if (!listener || !storage_)
        return;
    // Only indexes present both in the store and in lastSeen are compared. For example, with 8
    // seen at construction and 10 in the store now, indexes 0 to 7 are compared.
    const std::uint64_t count = storage_->count() < lastSeenCount_ ? storage_->count() : lastSeenCount_;
    for (std::uint64_t i = 0; i < count; ++i) {
        const float value = storage_->getValue(i);
        // A float compare: a NaN in the store never equals the seen value, so it is reported on
        // every sync.
        if (value != lastSeen_[i].load(std::memory_order_relaxed)) {
            lastSeen_[i].store(value, std::memory_order_relaxed);
            listener->parameterChanged(static_cast<int>(i), value);
        }
    }
}

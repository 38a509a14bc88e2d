#pragma once
// The plug-in's parameter store and the controller through which scripts, the synth controller and
// the editor read and write it, and through which changes reach the host (automation, begin and end
// of an edit) and the editor (change notifications).
//
// Values are plain values (the parameter's unit, or a 1-based choice number). They are written by
// the host path and the controllers and read by the synth controller on the audio thread without a
// lock: each value is a lock-free atomic float, read and written relaxed.

#include "lua/synth_controller_services.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vst2 {
class AudioEffectX;
}

class SimpleParameterStorage {
public:
    SimpleParameterStorage() = default;
    virtual ~SimpleParameterStorage() = default;
    SimpleParameterStorage(const SimpleParameterStorage&) = delete;
    SimpleParameterStorage& operator=(const SimpleParameterStorage&) = delete;

    // The value of parameter index; index must be below count(). Any thread, real-time safe.
    virtual float getValue(std::uint64_t index) const { return values_[index].load(std::memory_order_relaxed); }
    // Stores the value of parameter index (index below count()); report flags are untouched.
    virtual void setValue(std::uint64_t index, float value) { values_[index].store(value, std::memory_order_relaxed); }

    // A count of 0 changes nothing. Otherwise new arrays of count values (0) and report flags (0,
    // the owner sets them). Construction thread only: nothing may read the store meanwhile.
    void resize(std::uint64_t count);
    std::uint64_t count() const { return count_; }
    // 1 when changes of the parameter are reported to the host. index below count().
    std::uint8_t reportFlag(std::uint64_t index) const { return reportFlags_[index]; }
    void setReportFlag(std::uint64_t index, std::uint8_t flag) { reportFlags_[index] = flag; }

private:
    std::uint64_t count_ = 0;
    std::unique_ptr<std::atomic<float>[]> values_;
    std::unique_ptr<std::uint8_t[]> reportFlags_;
};

// A controller over the plug-in's store. The synth side's has automation off and never calls the
// host; the editor side's has it on. Index arguments are 0-based.
class OrvVSTParameterController final : public OrvParameterControllerInterface {
public:
    // plugin is used only for its host calls (automation, begin and end of an edit) and may be null;
    // lastSeen starts as a copy of the store's values.
    // Listed as a live object for the scripts' tables while it exists.
    OrvVSTParameterController(vst2::AudioEffectX* plugin, SimpleParameterStorage* storage, bool automate);
    ~OrvVSTParameterController() override;

    // When suppression is 0, automation is on, index is in range and its report flag is set: the
    // host's begin / end edit. Editor thread.
    void beginParameterChange(int index) override;
    void endParameterChange(int index) override;
    // Stores a changed value (an equal value, NaN or an out-of-range index does nothing; a stored
    // NaN is replaced by any number) and, when
    // suppression is 0, automation is on and the report flag is set, sends the host the automation
    // call with the parameter's normalized value. Control threads (the host call may convert
    // through the plug-in's scripts).
    void setParameter(int index, float value) override;
    // The stored value (0 out of range), remembered as seen. Any thread, real-time safe.
    float getParameter(int index) override;
    // Reports every value that differs from the one last seen to the listener, in index order.
    // Editor thread.
    void syncParameters() override;

    bool automates() const { return automate_; }

private:
    bool hasStorage() const;
    bool reportsToHost(int index) const;

    vst2::AudioEffectX* plugin_;
    SimpleParameterStorage* storage_;
    std::unique_ptr<std::atomic<float>[]> lastSeen_;
    std::uint64_t lastSeenCount_;
    bool automate_;
};

#pragma once
// What the synth controller uses of the plug-in layer, as the interfaces that layer implements:
// the parameter controller over the plug-in's parameter storage, the synth end of the editor
// message channel, the wrapper's bulk parameter extension, and the few set-up steps that live in
// the plug-in layer (attaching the channel to a Lua state, the multi-parameter class binding).
// The plug-in layer derives its controllers, channel ends and wrapper from these classes and fills
// the hooks once at start-up; nothing here includes the plug-in layer.

#include "platform/lock.h"

#include <lua.hpp>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Receives parameter changes found by a controller's syncParameters (editor side).
class OrvParameterListener {
public:
    virtual ~OrvParameterListener() = default;
    virtual void parameterChanged(int index, float value) = 0;
};

// The plug-in's parameters as the synth controller and the scripts reach them. Indexes are 0-based.
// The synth controller calls these under its lock on control threads, and getParameter and
// setParameter also from the audio thread's parameter push and MIDI links: an implementation used
// by the synth controller must not lock or allocate in those two.
class OrvParameterControllerInterface {
public:
    virtual ~OrvParameterControllerInterface() = default;
    // A host edit gesture around a change; only where the controller reports to the host.
    virtual void beginParameterChange(int index) {}
    virtual void endParameterChange(int index) {}
    virtual void setParameter(int index, float value) = 0;
    virtual float getParameter(int index) = 0;
    // Reports every value that changed since the last call to the listener.
    virtual void syncParameters() {}

    OrvParameterListener* listener = nullptr;
    // While above 0, no change reaches the host as automation. Changed only by
    // AutomationSuppression, atomically, from any thread.
    std::atomic<std::int32_t> suppressionCount{0};
};

// Holds host automation off on one controller for a scope; a null controller is allowed.
class AutomationSuppression {
public:
    explicit AutomationSuppression(OrvParameterControllerInterface* controller) : controller_(controller)
    {
        if (controller_)
            controller_->suppressionCount.fetch_add(1);
    }
    ~AutomationSuppression()
    {
        if (controller_)
            controller_->suppressionCount.fetch_sub(1);
    }
    AutomationSuppression(const AutomationSuppression&) = delete;
    AutomationSuppression& operator=(const AutomationSuppression&) = delete;

private:
    OrvParameterControllerInterface* controller_;
};

// Receives the messages of one end of the editor message channel, on the thread that calls receive.
class OrvGUIMessageListener {
public:
    virtual ~OrvGUIMessageListener() = default;
    virtual void dispatchGUIMessage(const char* bytes, std::size_t length) = 0;
};

// One end of the editor message channel. The synth controller's worker calls receive on the synth
// end every pass; scripts send through it.
// A signal a thread sleeps on until another raises it.
struct WakeSignal {
    // A semaphore: posting one takes no lock, so the audio thread may wake the worker too.
    sem_t semaphore;

    WakeSignal() { ::sem_init(&semaphore, 0, 0); }
    ~WakeSignal() { ::sem_destroy(&semaphore); }
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // Any thread, the audio thread included: real-time safe.
    void raise()
    {
        int value = 0;
        if (::sem_getvalue(&semaphore, &value) == 0 && value > 0)
            return;  // already raised
        ::sem_post(&semaphore);
    }
    // Sleeps until raised or `until` answers true, at most `milliseconds` (negative: until raised);
    // clears the signal.
    template <typename Until>
    void wait(int milliseconds, Until until)
    {
        if (!until() && milliseconds < 0) {
            while (::sem_wait(&semaphore) != 0 && errno == EINTR)
                continue;
        } else if (!until()) {
            timespec deadline{};
            ::clock_gettime(CLOCK_MONOTONIC, &deadline);
            deadline.tv_sec += milliseconds / 1000;
            deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
            if (deadline.tv_nsec >= 1000000000L) {
                deadline.tv_nsec -= 1000000000L;
                ++deadline.tv_sec;
            }
            while (::sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
                continue;
        }
        while (::sem_trywait(&semaphore) == 0)
            continue;  // one pass answers every raise so far
    }
};

class OrvGUICommunicationInterface {
public:
    virtual ~OrvGUICommunicationInterface() = default;
    virtual void send(const char* bytes, std::size_t length) = 0;
    // Hands every pending message, in order, to the listener.
    virtual void receive() {}
    virtual bool hasMessages() { return false; }

    OrvGUIMessageListener* listener = nullptr;
    // Raised by the channel when a message arrives for this end (the synth controller's worker
    // sleeps on it). Set once before messages flow; shared, so it outlives whichever side goes first.
    std::shared_ptr<WakeSignal> arrival;
};

// The bulk parameter push that a synth may offer beside OrvDSPInterface (the old-school wrapper
// does). Audio thread, or the control side while it holds the synth.
class SetParametersExtension {
public:
    virtual ~SetParametersExtension() = default;
    // For each i in [first, first + count): x = controller->getParameter(i); when x differs from
    // lastValues[i], store it there and set it on the synth.
    virtual void setParametersFromController(std::uint64_t first, std::uint64_t count,
                                             OrvParameterControllerInterface* controller, float* lastValues) = 0;
    // For each i in [first, first + count) whose changed flag is set: clear it, set values[i].
    virtual void setChangedParameters(std::uint64_t first, std::uint64_t count, float* values,
                                      std::uint8_t* changed) = 0;
};

// Set-up steps of the plug-in layer that the synth controller runs. Filled once at start-up, before
// any controller is initialised; an empty hook skips its step.
struct SynthControllerHooks {
    // Makes the channel end deliver its messages to callbacks.dispatchGUIMessage of the state under
    // the lock, stores it in the registry and registers the table orvGUICommunicationInterface.
    void (*attachGuiChannel)(OrvGUICommunicationInterface* channel, lua_State* state, orv_mutex lock) = nullptr;
    // Undoes attachGuiChannel: the channel's listener is removed and freed, the registry cleared.
    void (*detachGuiChannel)(OrvGUICommunicationInterface* channel, lua_State* state) = nullptr;
    // When the controller is an OrvMultiParameterController, registers its class binding in the
    // state; may throw a standard exception.
    void (*registerParameterControllerBinding)(lua_State* state, OrvParameterControllerInterface* controller) = nullptr;
};
void setSynthControllerHooks(const SynthControllerHooks& hooks);
SynthControllerHooks synthControllerHooks();

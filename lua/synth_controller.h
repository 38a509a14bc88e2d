#pragma once
// OrvSynthController: one per plug-in instance, between the plug-in layer and the synth
// (OrvDSPInterface). It owns the Lua state that runs the control script "synth_controller", a worker
// thread that feeds editor messages to that script and runs its idle pass, and the hand-over that
// lets the control side take the synth away from the audio thread without locks on the audio path.
// It keeps the parameter cache pushed into the synth every block, the state chunks, the 151 DSP
// atomic slots, the MIDI injection ring and the MIDI links.
//
// The state word says who may touch the synth:
//   0 free; 1 held (by the audio thread inside processBlock, or by the control side while suspended,
//   closing or resetting); 2 parked by a faded-out block until idle() runs callbacks.safe().
// The audio thread touches the synth only after moving the word from 0 to 1; the control side only
// while the word is 2 inside idle(), or while it holds the word at 1 itself.
//
// Threads: processBlock on the audio thread (and idle() there too when the host renders offline);
// the worker thread; the plug-in's control threads for the rest. Every call into the Lua state runs
// under the controller lock.

#include "lua/dsp_slots.h"
#include "lua/synth_controller_injection.h"
#include "lua/synth_controller_services.h"
#include "engine/midi_event_buffer.h"
#include "engine/dsp/power_follower.h"
#include "engine/sync_port.h"
#include "platform/lock.h"
#include "platform/thread.h"

#include <lua.hpp>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OrvDSPInterface;
struct MidiMap;

class OrvSynthController {
public:
    // The state word's values.
    static constexpr std::int32_t kFree = 0;
    static constexpr std::int32_t kHeld = 1;
    static constexpr std::int32_t kParked = 2;
    // The request word while an exclusive-access request is being served.
    static constexpr std::int32_t kServingExclusiveAccess = 0x2000000;

    // Constructed suspended: safe count 1, not running. Nothing runs yet. `globals` are string
    // values set on the Lua state before its prologue and support script run (the host's name,
    // say): values, never Lua source.
    using StringGlobals = std::vector<std::pair<std::string, std::string>>;
    OrvSynthController(std::string supportPath, std::string prologue, StringGlobals globals = {});
    // Stops the worker and closes the Lua state if instanceWillClose did not.
    ~OrvSynthController();
    OrvSynthController(const OrvSynthController&) = delete;
    OrvSynthController& operator=(const OrvSynthController&) = delete;

    // ---- Plug-in layer (control threads) ----

    // Created on first use: owner = this controller, set up with the support path and the prologue,
    // then "require 'synth_controller'" (errors dropped; scriptProblem keeps the text).
    lua_State* getLuaState();
    // Why the control script did not load ("" when it did, or before getLuaState). Control threads.
    std::string scriptProblem() const;
    // The lock that guards the Lua state; the plug-in takes it around its own calls into the state.
    orv_mutex lock() const { return lock_; }
    // Mirrors the synth's parameters, sets up the scripts and starts the worker. Returns the worker.
    platform::Thread* initialize(OrvDSPInterface* dsp, OrvParameterControllerInterface* parameterController,
                                 OrvGUICommunicationInterface* guiChannel);
    // Starts (or restarts) processing at `sampleRate`; the scripts' state passes through saveState and
    // restoreState when the rate changes. Returns 1.
    int resume(float sampleRate);
    // Takes the synth from the audio thread when running; processBlock is silent until resume.
    void suspend();
    // The length of callbacks.saveState()'s string, 0 when there is none. With a buffer the bytes are
    // copied when `size` is at least the length, else nothing is copied and the result is 0. A call
    // without a buffer keeps the string for the next call with one, so the script runs once for the
    // pair of calls and the size and the bytes come from the same string.
    std::int64_t saveState(char* buffer, std::int64_t size);
    // The longest state restoreState reads: the instrument writes a few hundred bytes, so anything
    // beyond a mebibyte is not one of its states, and is refused before the scripts spend time on it.
    static constexpr std::int64_t kLargestState = 1 << 20;

    // Hands the bytes to callbacks.restoreState as one string; nothing for null data or length 0,
    // nor for more than kLargestState bytes. The callback reads and checks the whole state and
    // changes nothing; it answers false and the reason to refuse it, or true and (optionally) a
    // function that applies what it read, which runs next under an instruction budget of its own,
    // so that a state is applied whole or not at all. True when the scripts took the state; false
    // when it is too long, when there is no callback, when either step raised an error or when the
    // callback answered false. `error`, when given, receives the reason: the error or the callback's
    // second result.
    bool restoreState(const char* data, std::int64_t length, std::string* error = nullptr);
    // Takes the synth, calls callbacks.instanceWillClose, stops and joins the worker, and tears down;
    // the owner frees the object afterwards.
    void instanceWillClose();
    // The synth's specialRequest; exceptions of the synth are reported and give 0.
    int DoSpecialRequest(int code, void* data, void* extra);
    // callbacks.getAutomationParameterDisplay(index + 1, value, flag); throws LuaIntf::LuaException
    // with the Lua message when it fails; empty without the callback.
    std::string getAutomationParameterDisplay(int index, float value, int flag);

    // Work of the owner that the worker does on every round, before the scripts' idle pass (the
    // plug-in converts the host's parameter values there). Set before initialize; worker thread.
    void setControlPass(std::function<void()> pass) { controlPass_ = std::move(pass); }
    // The host-visible parameters that MIDI links (learned controllers) moved since they were last
    // taken: at most `capacity` 0-based indexes into `indexes`, each moved parameter taken once
    // however often it moved; the count taken. The owner tells the host of them on a thread the host
    // names for it (the editor's idle, a wrapper's block); the controller calls nobody. Any thread,
    // the audio thread included: no lock, no allocation.
    int takeLinkedMoves(int* indexes, int capacity);

    // ---- Audio thread ----

    // One chunk of at most 512 frames. `realtime` false (offline or user thread rendering) runs idle()
    // here after the chunk. Returns the synth's result, 1 while parked or held by the control side.
    // Real-time: no lock, no wait, no allocation; MIDI beyond the held buffer's room (kLargestChunkFrames
    // times CMidiEventBuffer::kEventsPerFrame events) is dropped and counted in droppedMidiEvents().
    static constexpr int kLargestChunkFrames = 512;
    int processBlock(CMidiEventBuffer* events, CMidiEventBuffer* reserved, float** inputs, float** outputs, int frames,
                     bool realtime, int inputCount, int outputCount, const TransportInfo* transport);

    // ---- Control side ----

    // The control-side pass: callbacks.idle(), then, when a script asked for exclusive access and the
    // synth is parked (or the host has not rendered for 0.5 s), callbacks.safe(), the parameter push,
    // a pending sample-rate change, and the release with a fade-in. Worker, plug-in threads, or the
    // audio thread when rendering offline; takes the controller lock.
    void idle();

    // ---- Operations of the scripts' `synth` table (the thread that holds the Lua state) ----

    bool isInSafeContext() const { return safeCount_.load() > 0; }
    void doSynthMonitor() { idle(); }
    // Switching the monitor on wakes the worker, which may be sleeping until woken.
    void enableAutomaticSynthMonitor()
    {
        automaticMonitor_.store(1);
        wakeWorker();
    }
    void disableAutomaticSynthMonitor() { automaticMonitor_.store(0); }

    float getDSPAtomicSlot(int index) const { return slots_.get(index); }
    // An exclusive-access request wakes the worker, which serves it.
    void setDSPAtomicSlot(int index, float value)
    {
        slots_.set(index, value);
        if (index == dsp_slots::kExclusiveRequest && value == 1.0f)
            wakeWorker();
    }
    // Wakes the worker for a pass now. Any thread, the audio thread included: it takes no lock.
    void wakeWorker();
    MidiInjectionRing& injectionRing() { return ring_; }
    void skipInjectedMIDI() { ring_.skip(); }

    std::uint64_t parameterCount() const { return parameterCount_; }
    std::uint64_t automatableCount() const { return automatableCount_; }
    // Parameter indexes below are 1-based as the scripts count; 0 means parameter 1.
    // Automatable parameters from the parameter controller, internal ones from the cache; nothing
    // beyond the parameter count.
    std::optional<float> getParameter(std::int64_t index);
    void setParameter(std::int64_t index, float value, bool applyNow);
    void setParameterWithoutAutomation(std::int64_t index, float value, bool applyNow);
    void beginParameterChange(std::int64_t index);
    void endParameterChange(std::int64_t index);
    // Pushes the parameters, then takes back every value of first..last (1-based) that the synth
    // reports differently.
    void refreshParameters(std::int64_t first, std::int64_t last);

    std::uint64_t outputFloatCount() const { return outputFloats_.size(); }
    // Output float i (0-based; 0.0 at or beyond the count), clearing its changed flag.
    float getSynthOutputFloat(std::uint64_t index);
    bool outputFloatsChanged();
    // Every output float, clearing every changed flag.
    std::vector<float> getAllOutputFloats();

    float getSamplingRate() const { return sampleRate_.load(); }
    // The high-resolution time in seconds that injected MIDI is stamped with.
    double now() const { return clock_.now(); }
    void setSoftClipping(bool on) { softClipping_.store(on ? 1 : 0); }
    bool softClipping() const { return softClipping_.load() != 0; }
    // Creates the MIDI link table on the first call.
    MidiMap* enableMIDILinks();
    MidiMap* midiLinks() const { return midiLinks_.load(std::memory_order_acquire); }
    // Rebuilds the synth at the current rate: after callbacks.safe() when called in a safe context or
    // while the synth is parked; otherwise at once, holding the synth away from the audio thread.
    void reset();

    // ---- Observation, for the plug-in layer and tests ----

    std::int32_t stateWord() const { return state_.load(); }
    // MIDI events dropped because the held buffer was full. Any thread.
    std::uint64_t droppedMidiEvents() const { return held_.overflowCount(); }
    bool running() const { return running_.load() != 0; }
    bool closing() const { return closing_.load() != 0; }
    std::uint8_t automaticMonitor() const { return automaticMonitor_.load(); }

    // Where the controller reads the high-resolution time (seconds) and how it waits between tries
    // while the audio thread holds the synth. Tests replace them before initialize.
    struct Clock {
        std::function<double()> now;
        std::function<void(unsigned milliseconds)> wait;
    };
    void setClock(Clock clock);

private:
    void workerLoop(platform::Thread& thread);
    // Whether the worker has something to finish soon (a hand-over, a rate change, messages).
    bool workPending();
    static constexpr int kBusyIdlePeriodMs = 2;
    static constexpr int kQuietIdlePeriodMs = 100;
    // Runs callbacks[name] with the arguments on top of the stack; the stack ends as it was below
    // them. False when the callback is missing or failed. Under the controller lock.
    bool callCallback(const char* name, int argumentCount = 0);
    bool runSaveStateCallback(std::string& text);
    void pushParameters();
    // Takes the word to 1 for the control side, waiting while the audio thread is inside a block.
    void acquireSynth();
    // Gives the synth back to the audio thread with a fade-in.
    void releaseSynth();
    void applyMidiLinks(const CMidiEventBuffer& events, int frames);
    void meterAndClip(float** outputs, int outputCount, int frames);
    void storeLoad(double start, int frames);
    void setParameterAs(std::int64_t index, float value, bool applyNow);
    std::int64_t toZeroBased(std::int64_t index) const { return index > 0 ? index - 1 : 0; }

    lua_State* lua_ = nullptr;
    OrvDSPInterface* dsp_ = nullptr;
    SetParametersExtension* bulkParameters_ = nullptr;
    std::atomic<std::uint8_t> running_{0};
    OrvParameterControllerInterface* parameterController_ = nullptr;
    std::uint64_t parameterCount_ = 0;
    std::uint64_t automatableCount_ = 0;
    // Written by the scripts and read by the parameter push on the audio thread: every access goes
    // through std::atomic_ref (the bulk extension gets the plain arrays on the audio thread).
    std::vector<float> values_;
    std::vector<std::uint8_t> dirty_;
    OrvGUICommunicationInterface* guiChannel_ = nullptr;
    bool guiAttached_ = false;
    std::atomic<std::int32_t> state_{kFree};
    std::atomic<std::int32_t> request_{0};
    std::atomic<std::int32_t> closing_{0};
    dsp_slots::AtomicSlots slots_;
    MidiInjectionRing ring_;
    std::unique_ptr<platform::Thread> worker_;
    orv_mutex lock_ = nullptr;
    std::atomic<float> sampleRate_{44100.0f};
    PowerFollower meters_[4];  // fast left, fast right, slow left, slow right
    std::atomic<double> lastProcessTime_{0.0};
    std::atomic<std::int32_t> safeCount_{1};
    std::atomic<std::uint8_t> sampleRateChangePending_{0};
    std::atomic<std::uint8_t> fadeInPending_{1};
    CMidiEventBuffer held_;
    std::atomic<MidiMap*> midiLinks_{nullptr};
    // Written by the audio thread, read and cleared by the scripts: std::atomic_ref on both sides.
    std::vector<float> outputFloats_;
    std::vector<std::uint8_t> outputChanged_;
    std::atomic<std::uint8_t> softClipping_{1};
    std::time_t lastIdleTime_ = 0;
    TransportInfo defaultTransport_{0, 0.0, 120.0};
    std::string supportPath_;
    std::string prologue_;
    std::string scriptProblem_;  // under the lock
    StringGlobals globals_;
    std::atomic<std::uint8_t> automaticMonitor_{1};
    std::shared_ptr<WakeSignal> wake_ = std::make_shared<WakeSignal>();  // the worker sleeps on it
    std::function<void()> controlPass_;
    // Host-visible parameters that MIDI links moved: set on the audio thread, taken by
    // takeLinkedMoves (std::atomic_ref on both sides); linkedMovesPending_ says that one is set.
    std::vector<std::uint8_t> linkedMoves_;
    std::atomic<std::uint8_t> linkedMovesPending_{0};

    // Control side only, under the lock.
    bool controlHoldsSynth_ = false;  // the word is 1 on the control side's behalf
    bool closed_ = false;
    std::optional<std::string> pendingChunk_;  // kept by a size query for the following copy
    Clock clock_;
};

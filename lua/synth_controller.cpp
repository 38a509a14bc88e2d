/*
 * Runs a synth's control side. It owns the Lua state of the synth controller script, a worker
 * thread that serves editor messages and idle callbacks, and the hand-over that lets the control
 * side and the audio thread take turns on the DSP. The atomic state_ moves between kFree, kHeld
 * and kParked. processBlock takes it from kFree by compare-exchange and leaves it kFree, or
 * kParked after a fade-out requested through the exclusive-access slot; acquireSynth, releaseSynth
 * and idle() work it from the control side. Parameter values live in values_ and dirty_, which
 * both threads reach through atomic_ref, and the host's parameter controller holds the current
 * value of the first automatableCount_ parameters. instanceWillClose tears everything down once
 * and sets closed_; the destructor repeats the core of that only when it never ran.
 */
#include "lua/synth_controller.h"

#include "engine/vocabulary.h"
#include "lua/binding/lua_exception.h"
#include "lua/lua_state.h"
#include "lua/midi_map.h"
#include "lua/script_objects.h"
#include "lua/synth_context.h"
#include "platform/clock.h"
#include "synth/orv_dsp_interface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

// ---- Hooks of the plug-in layer ----

namespace {

// The hooks are copied in and out under this mutex, so callers invoke a copy without holding it.
std::mutex hooksMutex;
SynthControllerHooks installedHooks;


// Looks callbacks[name] up with metamethods, inside the protected call of pushCallback.
int lookupCallback(lua_State* state)
{
    // `name` is null when the argument is not a string or number; that case and a non-table
    // `callbacks` both give nil.
    const char* name = lua_tostring(state, 1);
    lua_getglobal(state, "callbacks");
    if (!lua_istable(state, -1) || !name) {
        lua_pushnil(state);
        return 1;
    }
    lua_getfield(state, -1, name);
    return 1;
}

// Pushes callbacks[name] and answers true when it is a function; otherwise leaves the stack as it
// was. The look-up runs protected: a strict-globals metatable may raise on a missing name.
bool pushCallback(lua_State* state, const char* name)
{
    if (!state)
        return false;
    lua_pushcfunction(state, lookupCallback);
    lua_pushstring(state, name);
    // No error handler is set. On error the message is popped, and on a non-function result the
    // value is popped, so a false answer leaves the stack as it was.
    if (lua_pcall(state, 1, 1, 0) != 0 || !lua_isfunction(state, -1)) {
        lua_pop(state, 1);
        return false;
    }
    return true;
}

// The text of the value at `index`; empty for a value that is neither a string nor a number.
std::string luaText(lua_State* state, int index)
{
    std::size_t length = 0;
    // lua_tolstring turns a number into text in place on the stack.
    const char* text = lua_tolstring(state, index, &length);
    return text ? std::string(text, length) : std::string();
}

void setRegistryPointer(lua_State* state, const char* key, void* pointer)
{
    // A null pointer is still stored as a light userdata holding null. The registry readers then
    // get null and find no live object.
    lua_pushlightuserdata(state, pointer);
    lua_setfield(state, LUA_REGISTRYINDEX, key);
}

} // namespace

void setSynthControllerHooks(const SynthControllerHooks& hooks)
{
    std::lock_guard<std::mutex> guard(hooksMutex);
    installedHooks = hooks;
}

SynthControllerHooks synthControllerHooks()
{
    std::lock_guard<std::mutex> guard(hooksMutex);
    return installedHooks;
}

// ---- Construction and the Lua state ----

OrvSynthController::OrvSynthController(std::string supportPath, std::string prologue, StringGlobals globals)
    : lastProcessTime_(secondsNow()),
      supportPath_(std::move(supportPath)),
      prologue_(std::move(prologue)),
      globals_(std::move(globals)),
      clock_{secondsNow, sleep_ms}
{
    lock_ = mutex_create();
    // Held MIDI (parked blocks, injected events, a block's events while some are held) never grows
    // on the audio thread: beyond this it is dropped and counted.
    held_.init(CMidiEventBuffer::capacityForBlock(kLargestChunkFrames));
    // Bounded: once full, further held events are dropped and counted rather than making the
    // buffer grow.
    held_.setBounded(true);
}

OrvSynthController::~OrvSynthController()
{
    // closed_ is set only by instanceWillClose, which has already stopped the worker, closed the
    // state and freed the links.
    if (!closed_) {
        // closing_ is set before waking, so the worker loop's condition and wait predicate both
        // see it.
        closing_.store(1);
        if (worker_) {
            worker_->requestStop();
            // Wakes a worker that may be sleeping with no timeout (period -1), so join() returns.
            wakeWorker();
            worker_->join(-1);
            worker_.reset();
        }
        if (lua_) {
            const SynthControllerHooks hooks = synthControllerHooks();
            if (guiAttached_ && hooks.detachGuiChannel)
                hooks.detachGuiChannel(guiChannel_, lua_);
            closeLuaState(lua_);
            lua_ = nullptr;
        }
        midi_links_free(midiLinks_.exchange(nullptr));
    }
    mutex_destroy(lock_);
}

void OrvSynthController::setClock(Clock clock)
{
    // A missing callback falls back to the real clock or sleep. lastProcessTime_ is re-based so
    // idle()'s half-second test compares times from a single clock.
    if (!clock.now)
        clock.now = secondsNow;
    if (!clock.wait)
        clock.wait = sleep_ms;
    clock_ = std::move(clock);
    lastProcessTime_.store(clock_.now());
}

lua_State* OrvSynthController::getLuaState()
{
    platform::ScopedLock guard(lock_);
    // The state is created once, lazily, and never again after closing. If creation fails, null is
    // returned and a later call tries again.
    if (!lua_ && !closed_) {
        lua_ = createLuaState(this);
        if (!lua_)
            return nullptr;
        // The state is marked before any script runs, so the `synth` functions recognise it from
        // the first line.
        markSynthControllerState(lua_, this);
        // The string globals exist before setupLuaState and the require run.
        for (const auto& [name, value] : globals_) {
            lua_pushlstring(lua_, value.data(), value.size());
            lua_setglobal(lua_, name.c_str());
        }
        setupLuaState(lua_, supportPath_.empty() ? nullptr : supportPath_.c_str(),
                      prologue_.empty() ? nullptr : prologue_.c_str());
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        LuaStackGuard stack(lua_);
        if (luaL_loadstring(lua_, "require 'synth_controller'") != 0 || lua_pcall(lua_, 0, 0, 0) != 0) {
            const char* message = lua_tostring(lua_, -1);
            std::string text = message ? message : "failed";
            // Drop the position inside the one-line require itself.
            const std::string chunk = "[string \"require 'synth_controller'\"]:1: ";
            // Example: "[string \"require 'synth_controller'\"]:1: module not found" becomes
            // "module not found".
            if (text.rfind(chunk, 0) == 0)
                text.erase(0, chunk.size());
            // The state is kept even when loading failed; scriptProblem() reports the text
            // afterwards.
            scriptProblem_ = "the synth controller script: " + text;
        }
    }
    return lua_;
}

std::string OrvSynthController::scriptProblem() const
{
    platform::ScopedLock guard(lock_);
    return scriptProblem_;
}

// ---- Initialisation ----

platform::Thread* OrvSynthController::initialize(OrvDSPInterface* dsp,
                                                 OrvParameterControllerInterface* parameterController,
                                                 OrvGUICommunicationInterface* guiChannel)
{
    // getLuaState takes the lock itself, so it runs before this function takes its own. `state`
    // may be null.
    lua_State* state = getLuaState();
    platform::ScopedLock guard(lock_);
    // A second call, or a call after closing, returns the existing worker (or null) without
    // initialising again.
    if (worker_ || closed_)
        return worker_.get();
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    dsp_ = dsp;
    parameterController_ = parameterController;
    guiChannel_ = guiChannel;
    // This is null when the DSP lacks the bulk extension; pushParameters then uses the
    // per-parameter path.
    bulkParameters_ = dynamic_cast<SetParametersExtension*>(dsp);

    if (dsp_) {
        // The DSP receives the parameter controller before its counts are read.
        dsp_->specialRequest(kRequestParameterController, parameterController_, nullptr);
        parameterCount_ = dsp_->getParameterCount();
        // The host-visible parameters are the first ones of the list; never more than the list.
        automatableCount_ = std::min(dsp_->getAutomatableParameterCount(), parameterCount_);
        values_.assign(parameterCount_, 0.0f);
        dirty_.assign(parameterCount_, 0);
        // Flags for MIDI-link moves exist only for automatable parameters, the only ones
        // applyMidiLinks sends to the host.
        linkedMoves_.assign(automatableCount_, 0);
        const std::uint64_t outputs = dsp_->getOutputFloatCount();
        outputFloats_.assign(outputs, 0.0f);
        outputChanged_.assign(outputs, 0);
        dsp_->initialize(sampleRate_.load());
    }

    const SynthControllerHooks hooks = synthControllerHooks();
    if (state) {
        LuaStackGuard stack(state);
        // These keys are the ones the editor's `controller` table reads. A null member is stored
        // as a null light userdata.
        setRegistryPointer(state, "OrvDSPInterfaceInstance", dsp_);
        setRegistryPointer(state, "OrvParameterControllerInterfaceInstance", parameterController_);
        setRegistryPointer(state, "OrvGUICommunicationInterfaceInstance", guiChannel_);
        // guiAttached_ records the attach, so the close paths detach only what was attached.
        if (guiChannel_ && hooks.attachGuiChannel) {
            hooks.attachGuiChannel(guiChannel_, state, lock_);
            guiAttached_ = true;
        }
        registerSynthContext(state);
        lua_getglobal(state, "synth");
        // parameterCount is added to the `synth` table only after registerSynthContext has created
        // it.
        lua_pushnumber(state, static_cast<lua_Number>(parameterCount_));
        lua_setfield(state, -2, "parameterCount");
        if (parameterController_ && hooks.registerParameterControllerBinding) {
            // A C++ exception from the binding hook is logged, and initialisation goes on.
            try {
                hooks.registerParameterControllerBinding(state, parameterController_);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "Caught exception calling Lua from OrvMultiParameterControllerLua::Init(): %s\n",
                             error.what());
            }
        }
    }

    // Seeds values_ from the DSP and clears every dirty flag. Each automatable value is also
    // copied to the host controller, with an AutomationSuppression in place for each step.
    for (std::uint64_t i = 0; i < parameterCount_; ++i) {
        AutomationSuppression suppression(parameterController_);
        const float value = dsp_->getParameter(i);
        if (i < automatableCount_ && parameterController_)
            parameterController_->setParameter(static_cast<int>(i), value);
        values_[i] = value;
        dirty_[i] = 0;
    }

    if (state) {
        LuaStackGuard stack(state);
        // The script's initialize callback runs only after the parameter values are seeded; an
        // error in it is left on the stack and cleared by the guard.
        if (pushCallback(state, "initialize"))
            lua_pcall(state, 0, 0, 0);
    }

    if (guiChannel_)
        guiChannel_->arrival = wake_;
    worker_ = std::make_unique<platform::Thread>();
    // If the thread fails to start, the worker is dropped and null is returned.
    if (!worker_->start([this](platform::Thread& thread) { workerLoop(thread); }))
        worker_.reset();
    return worker_.get();
}

bool OrvSynthController::workPending()
{
    // Each clause is a reason for the worker to keep its short period: an exclusive-access
    // request, a parked synth, a request in progress, a pending sample-rate change, or queued
    // editor messages.
    return slots_.get(dsp_slots::kExclusiveRequest) == 1.0f || state_.load() == kParked || request_.load() != 0 ||
           sampleRateChangePending_.load() != 0 || (guiChannel_ && guiChannel_->hasMessages());
}

void OrvSynthController::wakeWorker()
{
    wake_->raise();
}

void OrvSynthController::workerLoop(platform::Thread& thread)
{
    // Passes every 2 ms while there is work (a hand-over in progress, editor messages, a second after
    // the last message); otherwise the worker sleeps until woken (a message, an exclusive-access
    // request, a host value to convert, the automatic monitor switched on, closing) or, while the
    // automatic monitor is on, for the scripts' idle callback, kQuietIdlePeriodMs. With the monitor
    // off and nothing to do it sleeps until woken: an idle instance costs no passes at all.
    double lastActivity = -1.0;
    while (!closing_.load() && !thread.stopRequested()) {
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        if (guiChannel_) {
            if (guiChannel_->hasMessages())
                lastActivity = secondsNow();
            guiChannel_->receive();
        }
        if (controlPass_)
            controlPass_();
        if (automaticMonitor_.load())
            idle();
        const bool busy = workPending() || (lastActivity >= 0.0 && secondsNow() - lastActivity < 1.0);
        // Example: after a message the worker passes every kBusyIdlePeriodMs for one second. It
        // then passes every kQuietIdlePeriodMs if the automatic monitor is on, and otherwise waits
        // with no timeout (-1).
        const int period = busy ? kBusyIdlePeriodMs : automaticMonitor_.load() ? kQuietIdlePeriodMs : -1;
        // The predicate lets a close or stop request end the wait early.
        wake_->wait(period,
                    [&] { return closing_.load() != 0 || thread.stopRequested(); });
    }
}

// ---- Hand-over ----

void OrvSynthController::acquireSynth()
{
    for (;;) {
        {
            platform::ScopedLock guard(lock_);
            // While the control side already holds the synth, a further acquire returns without
            // waiting.
            if (controlHoldsSynth_)
                return;
            std::int32_t expected = kFree;
            bool taken = state_.compare_exchange_strong(expected, kHeld);
            if (!taken) {
                // Parked: the control side may take it (idle() cannot be inside its release now).
                expected = kParked;
                taken = state_.compare_exchange_strong(expected, kHeld);
            }
            if (taken) {
                controlHoldsSynth_ = true;
                return;
            }
        }
        // The audio thread is inside a block; it leaves within one block, however long that takes.
        clock_.wait(5);
    }
}

void OrvSynthController::releaseSynth()
{
    platform::ScopedLock guard(lock_);
    if (!controlHoldsSynth_)
        return;
    controlHoldsSynth_ = false;
    // The next block fades in, and any exclusive-access request marker is cleared before the audio
    // thread can take the synth.
    fadeInPending_.store(1);
    request_.store(0);
    state_.store(kFree);
}

int OrvSynthController::resume(float sampleRate)
{
    // Reports success when already running or after closing, without doing anything.
    if (running_.load() || closed_)
        return 1;
    acquireSynth();
    std::string saved;
    bool haveSaved = false;
    // The script state is saved only when the rate changes, so it can be restored after
    // setSampleRate rebuilds the DSP.
    if (sampleRate != sampleRate_.load())
        haveSaved = runSaveStateCallback(saved) && !saved.empty();
    sampleRate_.store(sampleRate);
    meters_[0].init(sampleRate, 0.01f);
    meters_[1].init(sampleRate, 0.01f);
    // meters_[0] and meters_[1] are the fast left and right followers; meters_[2] and meters_[3]
    // are the slow ones, as meterAndClip reads them.
    meters_[2].init(sampleRate, 4.0f);
    meters_[3].init(sampleRate, 4.0f);
    // idle() runs while the control side holds the synth: the state is kHeld, so only the script's
    // idle callback and link collection take effect.
    idle();
    if (dsp_) {
        for (std::uint64_t i = 0; i < parameterCount_; ++i) {
            // The host's values win for automatable parameters; every parameter, cached or host,
            // is then written to the DSP.
            std::atomic_ref<float> cached(values_[i]);
            if (i < automatableCount_ && parameterController_)
                cached.store(parameterController_->getParameter(static_cast<int>(i)));
            dsp_->setParameter(i, cached.load());
        }
    }
    {
        platform::ScopedLock guard(lock_);
        if (dsp_)
            dsp_->setSampleRate(sampleRate);
        sampleRateChangePending_.store(0);
        if (haveSaved)
            restoreState(saved.data(), static_cast<std::int64_t>(saved.size()));
        // Undoes the count that suspend() adds while the synth is stopped.
        safeCount_.fetch_sub(1);
    }
    running_.store(1);
    releaseSynth();
    return 1;
}

void OrvSynthController::suspend()
{
    if (!running_.load())
        return;
    acquireSynth();
    platform::ScopedLock guard(lock_);
    // suspend() never releases: the synth stays held, so blocks output silence until resume()'s
    // releaseSynth. resume's own acquire then returns at once.
    running_.store(0);
    safeCount_.fetch_add(1);
}

void OrvSynthController::reset()
{
    platform::ScopedLock guard(lock_);
    // When the synth is already out of the audio thread's hands, or the call is in a safe context,
    // the change is only flagged; idle() in its parked branch or resume() applies it later.
    if (isInSafeContext() || state_.load() == kParked || controlHoldsSynth_) {
        sampleRateChangePending_.store(1);
        return;
    }
    // Rebuilding while the audio thread runs a block would pull the graph from under it.
    acquireSynth();
    if (dsp_)
        dsp_->setSampleRate(sampleRate_.load());
    releaseSynth();
}

void OrvSynthController::idle()
{
    platform::ScopedLock guard(lock_);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    lastIdleTime_ = std::time(nullptr);
    if (lua_) {
        LuaStackGuard stack(lua_);
        if (pushCallback(lua_, "idle"))
            lua_pcall(lua_, 0, 0, 0);
    }

    // Parks the synth from the control side when exclusive access is requested but no block has
    // run for over half a second, so no fade-out from processBlock is coming.
    if (slots_.get(dsp_slots::kExclusiveRequest) == 1.0f && state_.load() != kParked &&
        clock_.now() - lastProcessTime_.load() > 0.5) {
        std::int32_t expected = kFree;
        // Parking succeeds only from kFree; if the audio thread holds the synth, a later idle pass
        // retries.
        if (state_.compare_exchange_strong(expected, kParked))
            request_.store(kServingExclusiveAccess);
    }

    // The synth may have been parked here or by processBlock after its fade-out block.
    if (state_.load() == kParked) {
        safeCount_.fetch_add(1);
        // The slot is cleared before the script's safe callback, so the next block does not fade
        // out and park again.
        if (request_.load() == kServingExclusiveAccess) {
            slots_.set(dsp_slots::kExclusiveRequest, 0.0f);
            if (lua_) {
                LuaStackGuard stack(lua_);
                if (pushCallback(lua_, "safe"))
                    lua_pcall(lua_, 0, 0, 0);
            }
        }
        safeCount_.fetch_sub(1);
        // Changes the scripts made while parked reach the DSP before it is handed back.
        pushParameters();
        if (sampleRateChangePending_.load()) {
            if (dsp_)
                dsp_->setSampleRate(sampleRate_.load());
            sampleRateChangePending_.store(0);
        }
        fadeInPending_.store(1);
        request_.store(0);
        // Hands the synth back; the next block that runs fades in.
        state_.store(kFree);
    }
    midi_links_collect(midiLinks_.load());
}

// ---- Parameters ----

void OrvSynthController::pushParameters()
{
    if (!parameterController_ || !dsp_)
        return;
    // The bulk path makes two calls: the automatable range read from the controller, and the
    // remaining range selected by the dirty flags.
    if (bulkParameters_) {
        bulkParameters_->setParametersFromController(0, automatableCount_, parameterController_, values_.data());
        bulkParameters_->setChangedParameters(automatableCount_, parameterCount_ - automatableCount_, values_.data(),
                                              dirty_.data());
        return;
    }
    // Only values that differ from the cache are written, and the cache is updated first.
    for (std::uint64_t i = 0; i < automatableCount_; ++i) {
        const float value = parameterController_->getParameter(static_cast<int>(i));
        std::atomic_ref<float> cached(values_[i]);
        if (value != cached.load()) {
            cached.store(value);
            dsp_->setParameter(i, value);
        }
    }
    for (std::uint64_t i = automatableCount_; i < parameterCount_; ++i) {
        // exchange() clears each flag atomically, so a value marked dirty after this read stays
        // flagged for the next push.
        if (std::atomic_ref<std::uint8_t>(dirty_[i]).exchange(0))
            dsp_->setParameter(i, std::atomic_ref<float>(values_[i]).load());
    }
}

std::optional<float> OrvSynthController::getParameter(std::int64_t index)
{
    const auto i = static_cast<std::uint64_t>(toZeroBased(index));
    if (i >= parameterCount_)
        return std::nullopt;
    // The host controller holds the current value of an automatable parameter; the others are read
    // from the cache.
    if (i < automatableCount_ && parameterController_)
        return parameterController_->getParameter(static_cast<int>(i));
    return std::atomic_ref<float>(values_[i]).load();
}

void OrvSynthController::setParameterAs(std::int64_t index, float value, bool applyNow)
{
    const auto i = static_cast<std::uint64_t>(toZeroBased(index));
    if (i >= parameterCount_)
        return;
    if (i < automatableCount_) {
        if (parameterController_)
            parameterController_->setParameter(static_cast<int>(i), value);
    } else {
        std::atomic_ref<float>(values_[i]).store(value);
        // A value is marked dirty only while running, because when stopped the DSP receives it
        // directly below.
        std::atomic_ref<std::uint8_t>(dirty_[i]).store(running_.load() ? 1 : 0);
    }
    // While running, the DSP is written directly only when applyNow is set in a safe context;
    // otherwise the value waits for the next push. When not running, it is always written.
    if (running_.load() && (!applyNow || !isInSafeContext()))
        return;
    if (dsp_)
        dsp_->setParameter(i, value);
}

void OrvSynthController::setParameter(std::int64_t index, float value, bool applyNow)
{
    setParameterAs(index, value, applyNow);
}

void OrvSynthController::setParameterWithoutAutomation(std::int64_t index, float value, bool applyNow)
{
    AutomationSuppression suppression(parameterController_);
    setParameterAs(index, value, applyNow);
}

void OrvSynthController::beginParameterChange(std::int64_t index)
{
    const auto i = static_cast<std::uint64_t>(toZeroBased(index));
    if (i < automatableCount_ && parameterController_)
        parameterController_->beginParameterChange(static_cast<int>(i));
}

void OrvSynthController::endParameterChange(std::int64_t index)
{
    const auto i = static_cast<std::uint64_t>(toZeroBased(index));
    if (i < automatableCount_ && parameterController_)
        parameterController_->endParameterChange(static_cast<int>(i));
}

void OrvSynthController::refreshParameters(std::int64_t first, std::int64_t last)
{
    // Pending changes reach the DSP before its values are read back.
    pushParameters();
    if (!dsp_)
        return;
    // Example: first=0 and last=100 with 10 parameters reads 1 to 10.
    first = std::max<std::int64_t>(first, 1);
    last = std::min<std::int64_t>(last, static_cast<std::int64_t>(parameterCount_));
    for (std::int64_t p = first; p <= last; ++p) {
        const auto i = static_cast<std::uint64_t>(p - 1);
        const float value = dsp_->getParameter(i);
        std::atomic_ref<float> cached(values_[i]);
        if (value != cached.load()) {
            cached.store(value);
            if (i < automatableCount_ && parameterController_)
                parameterController_->setParameter(static_cast<int>(i), value);
            // A value read back from the DSP replaces any dirty one, so it is not pushed again.
            std::atomic_ref<std::uint8_t>(dirty_[i]).store(0);
        }
    }
}

// ---- Output floats and links ----

float OrvSynthController::getSynthOutputFloat(std::uint64_t index)
{
    if (index >= outputFloats_.size())
        return 0.0f;
    // Reading a value clears its changed flag, so outputFloatsChanged() reports only values not
    // yet read.
    std::atomic_ref<std::uint8_t>(outputChanged_[index]).store(0);
    return std::atomic_ref<float>(outputFloats_[index]).load();
}

bool OrvSynthController::outputFloatsChanged()
{
    for (std::uint8_t& changed : outputChanged_)
        if (std::atomic_ref<std::uint8_t>(changed).load())
            return true;
    return false;
}

std::vector<float> OrvSynthController::getAllOutputFloats()
{
    std::vector<float> values(outputFloats_.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = getSynthOutputFloat(i);
    return values;
}

MidiMap* OrvSynthController::enableMIDILinks()
{
    // This acquire pairs with the release below and with the audio thread's acquire load in
    // applyMidiLinks.
    MidiMap* map = midiLinks_.load(std::memory_order_acquire);
    if (!map && !closed_) {
        // The map is created at most once, and never after closing.
        map = midi_links_new();
        midiLinks_.store(map, std::memory_order_release);
    }
    return map;
}

// ---- State chunks and requests ----

bool OrvSynthController::runSaveStateCallback(std::string& text)
{
    platform::ScopedLock guard(lock_);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    if (!lua_)
        return false;
    LuaStackGuard stack(lua_);
    // Only a string result counts as a saved state.
    if (!pushCallback(lua_, "saveState") || lua_pcall(lua_, 0, 1, 0) != 0 || lua_type(lua_, -1) != LUA_TSTRING)
        return false;
    std::size_t length = 0;
    const char* bytes = lua_tolstring(lua_, -1, &length);
    text.assign(bytes, length);
    return true;
}

std::int64_t OrvSynthController::saveState(char* buffer, std::int64_t size)
{
    platform::ScopedLock guard(lock_);
    // A query (null buffer or size 0) caches the text and returns its length. The next real call
    // copies that cached text, so both calls see the same bytes.
    const bool query = !buffer || size == 0;
    std::string text;
    if (!query && pendingChunk_) {
        text = std::move(*pendingChunk_);
    } else if (!runSaveStateCallback(text)) {
        pendingChunk_.reset();
        return 0;
    }
    pendingChunk_.reset();
    const auto length = static_cast<std::int64_t>(text.size());
    if (length == 0)
        return 0;
    if (query) {
        pendingChunk_ = std::move(text);
        return length;
    }
    // A buffer that is too small gets 0; the cached chunk was already dropped above.
    if (size < length)
        return 0;
    std::memcpy(buffer, text.data(), text.size());
    return length;
}

bool OrvSynthController::restoreState(const char* data, std::int64_t length, std::string* error)
{
    auto fail = [&](std::string reason) {
        if (error)
            *error = std::move(reason);
        return false;
    };
    if (!data || length <= 0)
        return fail("empty state");
    // The size limit is checked before the lock is taken.
    if (length > kLargestState)
        return fail("a state of " + std::to_string(length) + " bytes is larger than any this instrument writes (at most " +
                    std::to_string(kLargestState) + " bytes are read)");
    platform::ScopedLock guard(lock_);
    // Any restore drops a chunk cached by a query.
    pendingChunk_.reset();
    if (!lua_)
        return fail("no scripts");
    LuaStackGuard stack(lua_);
    {
        // Reading and checking: the scripts change nothing yet.
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        if (!pushCallback(lua_, "restoreState"))
            return fail("no restoreState callback");
        lua_pushlstring(lua_, data, static_cast<std::size_t>(length));
        if (lua_pcall(lua_, 1, 2, 0) != 0)
            return fail(luaText(lua_, -1));
        // The callback returns (ok, message) or (anything, apply). A false first result fails with
        // the second as its reason.
        if (lua_type(lua_, -2) == LUA_TBOOLEAN && !lua_toboolean(lua_, -2))
            return fail(luaText(lua_, -1));
    }
    // Without an apply function, nothing remains to do and the restore has succeeded.
    if (lua_type(lua_, -1) != LUA_TFUNCTION)
        return true;
    // Applying what was read, under a budget of its own: however much of the first one the reading
    // took, the values go in together.
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    if (lua_pcall(lua_, 0, 0, 0) != 0)
        return fail(luaText(lua_, -1));
    return true;
}

int OrvSynthController::DoSpecialRequest(int code, void* data, void* extra)
{
    try {
        // Without a DSP the request answers 0.
        return dsp_ ? dsp_->specialRequest(code, data, extra) : 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Exception in OrvSynthController - DoSpecialRequest: %s\n", error.what());
    } catch (...) {
        // Lua is built as C++: a Lua error raised for the script that made this request travels as
        // an exception of Lua's own and must reach that script's protected call.
        if (currentScriptRequest())
            throw;
        std::fprintf(stderr, "Unknown exception in OrvSynthController - DoSpecialRequest.\n");
    }
    return 0;
}

std::string OrvSynthController::getAutomationParameterDisplay(int index, float value, int flag)
{
    platform::ScopedLock guard(lock_);
    if (!lua_)
        return {};
    LuaStackGuard stack(lua_);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    if (!pushCallback(lua_, "getAutomationParameterDisplay"))
        return {};
    // The 0-based index is passed to the script 1-based.
    lua_pushinteger(lua_, static_cast<lua_Integer>(index) + 1);
    lua_pushnumber(lua_, value);
    lua_pushinteger(lua_, flag);
    LuaIntf::callProtected(lua_, 3, 1);
    std::size_t length = 0;
    // Any non-string result gives an empty text.
    const char* text = lua_type(lua_, -1) == LUA_TSTRING ? lua_tolstring(lua_, -1, &length) : nullptr;
    return text ? std::string(text, length) : std::string();
}

// ---- Close ----

void OrvSynthController::instanceWillClose()
{
    if (closed_)
        return;
    // Whether or not the host resumed, nothing below may run beside a block.
    if (running_.load())
        suspend();
    else
        acquireSynth();
    {
        platform::ScopedLock guard(lock_);
        if (lua_) {
            LuaInstructionBudget budget(LuaInstructionBudget::kControl);
            LuaStackGuard stack(lua_);
            if (pushCallback(lua_, "instanceWillClose"))
                lua_pcall(lua_, 0, 0, 0);
        }
    }
    // The worker's loop condition and wait predicate see closing_ after it wakes.
    closing_.store(1);
    if (worker_) {
        // The worker finishes its pass (an idle() or a message) and returns; it is never killed.
        worker_->requestStop();
        wakeWorker();
        worker_->join(-1);
        worker_.reset();
    }
    {
        platform::ScopedLock guard(lock_);
        const SynthControllerHooks hooks = synthControllerHooks();
        if (guiAttached_ && hooks.detachGuiChannel)
            hooks.detachGuiChannel(guiChannel_, lua_);
        guiAttached_ = false;
        closeLuaState(lua_);
        lua_ = nullptr;
        pendingChunk_.reset();
        // closed_ is set under the lock, so getLuaState never creates a new state after this.
        closed_ = true;
    }
    mutex_destroy(lock_);
    // The lock is nulled after being destroyed.
    lock_ = nullptr;
    values_.clear();
    values_.shrink_to_fit();
    dirty_.clear();
    dirty_.shrink_to_fit();
    linkedMoves_.clear();
    parameterCount_ = 0;
    automatableCount_ = 0;
    // The DSP is released only after the worker has stopped and the Lua state is closed.
    if (dsp_)
        dsp_->releaseDSP();
    held_.destroy();
    midi_links_free(midiLinks_.exchange(nullptr));
    outputFloats_.clear();
    outputFloats_.shrink_to_fit();
    outputChanged_.clear();
    outputChanged_.shrink_to_fit();
    supportPath_.clear();
    prologue_.clear();
}

// ---- Audio thread ----

void OrvSynthController::storeLoad(double start, int frames)
{
    // A 0-frame block lasts no time: there is no load to report.
    if (frames <= 0)
        return;
    // Load is the elapsed time over the block's duration. Example: 64 frames at 48000 Hz last
    // about 1.333 ms, so a block that took 0.667 ms gives 0.5.
    slots_.set(dsp_slots::kProcessingLoad,
               static_cast<float>((clock_.now() - start) / frames * static_cast<double>(sampleRate_.load())));
}

void OrvSynthController::applyMidiLinks(const CMidiEventBuffer& events, int frames)
{
    MidiMap* map = midiLinks_.load(std::memory_order_acquire);
    // Controller tracking runs for every event; links are applied only when a map exists and is
    // enabled.
    const bool linksOn = map && map->enabled.load() != 0;
    bool moved = false;
    if (linksOn)
        midi_links_begin_walk(map);
    for (std::uint64_t e = 0; e < events.count(); ++e) {
        const MidiEvent& event = events.getEvent(e);
        // Events beyond the block are left for the block in which they fall.
        if (event.time >= static_cast<std::uint32_t>(frames))
            continue;
        dsp_slots::trackController(slots_, event);
        const int control = dsp_slots::controlOf(event);
        if (!linksOn || control < 0)
            continue;
        const int channel = event.status & 0x0F;
        // Channel pressure carries its value in data1; the other controls carry it in data2.
        const int data = control == dsp_slots::kControlChannelPressure ? event.data1 : event.data2;
        for (MidiLink* link = midi_links_first(map, control); link; link = midi_link_next(link)) {
            // Link parameters are 1-based; any outside 1..parameterCount_ are skipped.
            if (link->parameter < 1 || static_cast<std::uint64_t>(link->parameter) > parameterCount_)
                continue;
            if (link->removed.load(std::memory_order_acquire) || !link->ready.load(std::memory_order_acquire))
                continue;
            if (link->channel != channel && link->channel != kMidiMapAnyChannel)
                continue;
            // Data above 127 uses the last table entry: 200 reads values[127].
            const float value = link->values[std::min(data, 127)];
            const auto i = static_cast<std::uint64_t>(link->parameter - 1);
            std::atomic_ref<float> cached(values_[i]);
            if (value == cached.load())
                continue;
            // Automatable targets go to the host controller and are flagged for takeLinkedMoves;
            // the others update the cache and are marked dirty for pushParameters.
            if (i < automatableCount_) {
                if (parameterController_) {
                    parameterController_->setParameter(static_cast<int>(i), value);
                    std::atomic_ref<std::uint8_t>(linkedMoves_[i]).store(1, std::memory_order_release);
                    moved = true;
                }
            } else {
                cached.store(value);
                std::atomic_ref<std::uint8_t>(dirty_[i]).store(1);
            }
        }
    }
    if (linksOn)
        midi_links_end_walk(map);
    // A single release store after the walk publishes every linkedMoves_ flag set during it.
    if (moved)
        linkedMovesPending_.store(1, std::memory_order_release);
}

int OrvSynthController::takeLinkedMoves(int* indexes, int capacity)
{
    // The pending flag is cleared first, and raised again below when capacity runs out.
    if (capacity <= 0 || linkedMovesPending_.exchange(0, std::memory_order_acq_rel) == 0)
        return 0;
    int taken = 0;
    for (std::size_t i = 0; i < linkedMoves_.size(); ++i) {
        std::atomic_ref<std::uint8_t> moved(linkedMoves_[i]);
        if (moved.load(std::memory_order_acquire) == 0)
            continue;
        // Example: 5 moved with capacity 3 returns the first 3 and re-raises the flag; the next
        // call returns the other 2.
        if (taken == capacity) {
            // More than fit: the rest waits for the next call.
            linkedMovesPending_.store(1, std::memory_order_release);
            break;
        }
        if (moved.exchange(0, std::memory_order_acq_rel) != 0)
            indexes[taken++] = static_cast<int>(i);
    }
    return taken;
}

void OrvSynthController::meterAndClip(float** outputs, int outputCount, int frames)
{
    if (!outputs)
        return;
    const bool soft = softClipping_.load() != 0;
    // Both channels' meters, fast and slow, step side by side when both channels are there, apart.
    float powers[4] = {};
    float peaks[4] = {};
    // Both channels are metered together only when they are two distinct, non-null buffers.
    const bool together = outputCount >= 2 && outputs[0] && outputs[1] && outputs[0] != outputs[1];
    if (together) {
        // The meters are interleaved fast/slow per channel: powers[2c] is fast, powers[2c+1] is
        // slow, and peaks[2c] is the fast peak.
        PowerFollower* const meters[4] = {&meters_[0], &meters_[2], &meters_[1], &meters_[3]};
        const float* const channels[4] = {outputs[0], outputs[0], outputs[1], outputs[1]};
        PowerFollower::processTogether(meters, channels, 4, frames, powers, peaks);
    }
    for (int c = 0; c < 2 && c < outputCount; ++c) {
        float* channel = outputs[c];
        if (!channel)
            continue;
        float power = powers[2 * c];
        float slowPower = powers[2 * c + 1];
        float peak = peaks[2 * c];
        if (!together) {
            meters_[c].process(channel, frames, &power, &peak);
            meters_[c + 2].process(channel, frames, &slowPower, nullptr);
        }
        slots_.set(dsp_slots::kMeanSquareLeft + c, power);
        slots_.set(dsp_slots::kSlowMeanSquareLeft + c, slowPower);
        // This block can only raise the peak slot, never lower it.
        if (peak > slots_.get(dsp_slots::kPeakLeft + c))
            slots_.set(dsp_slots::kPeakLeft + c, peak);
        // Clipping happens after metering, so the meters see the unclipped signal.
        for (int j = 0; j < frames; ++j)
            channel[j] = soft ? dsp_slots::softClip(channel[j]) : dsp_slots::hardLimit(channel[j]);
    }
}

int OrvSynthController::processBlock(CMidiEventBuffer* events, CMidiEventBuffer* reserved, float** inputs,
                                     float** outputs, int frames, bool realtime, int inputCount, int outputCount,
                                     const TransportInfo* transport)
{
    const TransportInfo* timing = transport ? transport : &defaultTransport_;
    const double start = clock_.now();
    lastProcessTime_.store(start);
    // A negative frame count is treated as 0.
    const int n = std::max(frames, 0);
    const auto end = static_cast<std::uint32_t>(n);
    auto forEachChannel = [&](auto&& apply) {
        if (!outputs)
            return;
        for (int c = 0; c < outputCount; ++c)
            if (outputs[c])
                apply(outputs[c]);
    };

    std::int32_t expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld)) {
        // Parked or held by the control side: silence, and the MIDI waits for the next block.
        forEachChannel([&](float* channel) { std::fill(channel, channel + n, 0.0f); });
        if (events) {
            for (std::uint64_t e = 0; e < events->count(); ++e) {
                MidiEvent event = events->getEvent(e);
                if (event.time < end) {
                    // Held events move to time 0, so they play at the start of the next block that
                    // runs.
                    event.time = 0;
                    held_.addEventCopy(event);
                }
            }
        }
        // Injected MIDI is drained into the held buffer even during silence.
        ring_.drain(held_, start, sampleRate_.load());
        storeLoad(start, n);
        return 1;
    }

    ring_.drain(held_, start, sampleRate_.load());
    CMidiEventBuffer* blockEvents = events;
    // Once anything is held, this block's events are appended and the DSP receives the held buffer
    // instead of the host's.
    if (held_.count() > 0) {
        if (events)
            for (std::uint64_t e = 0; e < events->count(); ++e)
                if (events->getEvent(e).time < end)
                    held_.addEventCopy(events->getEvent(e));
        blockEvents = &held_;
    }
    const bool haveEvents = blockEvents && blockEvents->count() > 0;
    if (haveEvents)
        applyMidiLinks(*blockEvents, n);

    pushParameters();

    int result = 1;
    if (dsp_)
        result = dsp_->process(blockEvents, reserved, inputs, outputs, n, inputCount, outputCount, timing);
    else
        forEachChannel([&](float* channel) { std::fill(channel, channel + n, 0.0f); });

    for (std::uint64_t i = 0; i < outputFloats_.size(); ++i) {
        const float value = dsp_->getOutputFloat(i);
        std::atomic_ref<float> stored(outputFloats_[i]);
        if (value != stored.load()) {
            stored.store(value);
            std::atomic_ref<std::uint8_t>(outputChanged_[i]).store(1);
        }
    }

    // Fades last exactly one block: out before the synth parks, in after every release.
    const bool fadeOut = slots_.get(dsp_slots::kExclusiveRequest) == 1.0f;
    // The fade-out gain is (n-j)/n; for n=4 that is 1, 0.75, 0.5, 0.25. The synth parks after this
    // block.
    if (fadeOut) {
        request_.store(kServingExclusiveAccess);
        forEachChannel([&](float* channel) {
            for (int j = 0; j < n; ++j)
                channel[j] *= static_cast<float>(n - j) / static_cast<float>(n);
        });
    }
    // The fade-in gain is j/n; for n=4 that is 0, 0.25, 0.5, 0.75. The flag is cleared so it lasts
    // one block.
    if (fadeInPending_.load()) {
        forEachChannel([&](float* channel) {
            for (int j = 0; j < n; ++j)
                channel[j] *= static_cast<float>(j) / static_cast<float>(n);
        });
        fadeInPending_.store(0);
    }

    if (haveEvents) {
        for (std::uint64_t e = 0; e < blockEvents->count(); ++e) {
            const MidiEvent& event = blockEvents->getEvent(e);
            if (event.time < end)
                dsp_slots::scanEvent(slots_, event);
        }
    }
    slots_.set(dsp_slots::kTransportPlaying, timing->playing ? 1.0f : 0.0f);
    slots_.set(dsp_slots::kTempo, static_cast<float>(timing->tempo));
    // Held events inside the block are consumed; later ones stay for their own block.
    held_.removeEventsBefore(end);

    // Meters before the release: the control side initialises them once it holds the synth.
    meterAndClip(outputs, outputCount, n);
    // After a fade-out the synth is left parked, so the next idle() runs the safe callback and
    // then frees it.
    state_.store(fadeOut ? kParked : kFree);
    // When not rendering in real time, idle() runs inline after each block.
    if (!realtime)
        idle();
    storeLoad(start, n);
    return result;
}

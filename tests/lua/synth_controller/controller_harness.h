#pragma once
// A synth controller over stand-ins: a synth that writes a constant level and records what reaches
// it, a parameter controller over a plain array, and a control script given as Lua text. The script
// switches the worker's automatic idle off in callbacks.initialize, so the test drives both sides
// itself: processBlock as the audio thread, idle() as the control side, with a clock it sets.

#include "lua/synth_controller.h"
#include "engine/midi_event_buffer.h"
#include "synth/orv_dsp_interface.h"
#include "tests/lua/lua_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace controllertest {

// What a synth saw of one event.
struct SeenEvent {
    std::uint32_t time;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    float value;
    bool operator==(const SeenEvent&) const = default;
};

// A synth with `parameters` parameters (the first `automatable` host-visible) and `outputFloats`
// output values; every output sample is `level`. Records its calls; `log` is shared with the test.
class StandInDsp : public OrvDSPInterface {
public:
    StandInDsp(std::uint64_t parameters = 4, std::uint64_t automatable = 2, std::uint64_t outputFloats = 2)
        : parameterValues(parameters, 0.0f), automatable(automatable), outputs(outputFloats, 0.0f)
    {
        for (std::uint64_t i = 0; i < parameters; ++i)
            parameterValues[i] = 0.1f * static_cast<float>(i + 1);
    }

    int initialize(float rate) override
    {
        note("initialize");
        initializedRate = rate;
        return 1;
    }
    void terminate() override { note("terminate"); }
    std::uint64_t getParameterCount() override { return parameterValues.size(); }
    std::uint64_t getAutomatableParameterCount() override { return automatable; }
    float getParameter(std::uint64_t index) override
    {
        return index < parameterValues.size() ? parameterValues[index] : 0.0f;
    }
    void setParameter(std::uint64_t index, float value) override
    {
        sets.push_back({index, value});
        if (index < parameterValues.size())
            parameterValues[index] = value;
    }
    std::uint64_t getOutputFloatCount() override { return outputs.size(); }
    float getOutputFloat(std::uint64_t index) override { return index < outputs.size() ? outputs[index] : 0.0f; }
    void setSampleRate(float rate) override
    {
        note("setSampleRate");
        rates.push_back(rate);
    }
    int process(CMidiEventBuffer* events, CMidiEventBuffer*, float**, float** out, int frames, int, int outputCount,
                const TransportInfo* transport) override
    {
        if (onProcess)
            onProcess();
        ++processCount;
        lastEvents.clear();
        if (events)
            for (std::uint64_t e = 0; e < events->count(); ++e) {
                const MidiEvent& event = events->getEvent(e);
                lastEvents.push_back({event.time, event.status, event.data1, event.data2, event.value});
            }
        lastTransport = *transport;
        for (int c = 0; c < outputCount; ++c)
            for (int j = 0; j < frames; ++j)
                out[c][j] = level;
        return 7;
    }
    int specialRequest(int code, void* data, void* extra) override
    {
        if (onRequest)
            return onRequest(code, data, extra);
        return 0;
    }

    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(logMutex);
        log.push_back(what);
    }
    std::vector<std::string> logCopy()
    {
        std::lock_guard<std::mutex> guard(logMutex);
        return log;
    }

    struct Set {
        std::uint64_t index;
        float value;
        bool operator==(const Set&) const = default;
    };

    std::vector<float> parameterValues;
    std::uint64_t automatable;
    std::vector<float> outputs;
    float level = 0.5f;
    float initializedRate = 0.0f;
    int processCount = 0;
    std::vector<SeenEvent> lastEvents;
    TransportInfo lastTransport{};
    std::vector<Set> sets;
    std::vector<float> rates;
    std::function<void()> onProcess;
    std::function<int(int, void*, void*)> onRequest;
    std::mutex logMutex;
    std::vector<std::string> log;
};

// The plug-in's parameter storage as the synth controller sees it. Records every call with the
// suppression count at that moment.
class FakeParameters : public OrvParameterControllerInterface {
public:
    explicit FakeParameters(std::size_t count = 2) : values(count, 0.0f) {}

    struct Call {
        std::string what;
        int index;
        float value;
        int suppression;
        bool operator==(const Call&) const = default;
    };

    void beginParameterChange(int index) override { calls.push_back({"begin", index, 0.0f, suppressionCount.load()}); }
    void endParameterChange(int index) override { calls.push_back({"end", index, 0.0f, suppressionCount.load()}); }
    void setParameter(int index, float value) override
    {
        calls.push_back({"set", index, value, suppressionCount.load()});
        if (index >= 0 && static_cast<std::size_t>(index) < values.size())
            values[static_cast<std::size_t>(index)] = value;
    }
    float getParameter(int index) override
    {
        return index >= 0 && static_cast<std::size_t>(index) < values.size() ? values[static_cast<std::size_t>(index)]
                                                                             : 0.0f;
    }

    std::vector<float> values;
    std::vector<Call> calls;
};

// The control script's start: records idle and safe calls in globals and stops the automatic idle.
inline const char* kBaseScript = R"lua(
callbacks = {}
idleCount = 0
safeCount = 0
function callbacks.initialize() synth.disableAutomaticSynthMonitor() end
function callbacks.idle() idleCount = idleCount + 1 end
function callbacks.safe()
  safeCount = safeCount + 1
  safeWasSafe = synth.isInSafeContext()
end
)lua";

// The prologue that makes `script` the module "synth_controller".
inline std::string prologueFor(const std::string& script)
{
    return "package.preload['synth_controller'] = function()\n" + std::string(kBaseScript) + script + "\nend\n";
}

class Harness {
public:
    static constexpr int kChannels = 2;

    explicit Harness(const std::string& script = "", std::uint64_t parameters = 4, std::uint64_t automatable = 2,
                     std::uint64_t outputFloats = 2)
        : dsp(parameters, automatable, outputFloats), parameters(automatable),
          controller(std::make_unique<OrvSynthController>("", prologueFor(script)))
    {
        controller->setClock({[this] { return now; }, [this](unsigned ms) { onWait(ms); }});
    }
    ~Harness()
    {
        if (controller)
            controller->instanceWillClose();
    }

    // initialize with the stand-ins (and the GUI channel when given).
    void start(OrvGUICommunicationInterface* channel = nullptr)
    {
        controller->initialize(&dsp, &parameters, channel);
    }

    lua_State* lua() { return controller->getLuaState(); }
    // Runs Lua in the controller's state under its lock; returns the results.
    std::vector<LuaValue> run(const std::string& code)
    {
        platform::ScopedLock guard(controller->lock());
        return luatest::run(lua(), code);
    }
    std::string eval(const std::string& expression)
    {
        platform::ScopedLock guard(controller->lock());
        return luatest::eval(lua(), expression);
    }
    double number(const std::string& expression)
    {
        const std::vector<LuaValue> results = run("return " + expression);
        return results.empty() ? -12345.0 : results[0].number;
    }
    int top()
    {
        platform::ScopedLock guard(controller->lock());
        return lua_gettop(lua());
    }
    std::string errorOf(const std::string& code)
    {
        platform::ScopedLock guard(controller->lock());
        return luatest::errorOf(lua(), code);
    }

    // One block of `frames` frames into left and right; returns processBlock's result.
    int block(int frames, CMidiEventBuffer* events = nullptr, bool realtime = true,
              const TransportInfo* transport = nullptr)
    {
        left.assign(static_cast<std::size_t>(frames), -9.0f);
        right.assign(static_cast<std::size_t>(frames), -9.0f);
        float* outputs[kChannels] = {left.data(), right.data()};
        return controller->processBlock(events, nullptr, nullptr, outputs, frames, realtime, 0, kChannels, transport);
    }

    double now = 1000.0;
    std::function<void(unsigned)> onWait = [](unsigned) {};
    StandInDsp dsp;
    FakeParameters parameters;
    std::unique_ptr<OrvSynthController> controller;
    std::vector<float> left;
    std::vector<float> right;
};

// A level of `level` faded over n frames: in (j/n) or out ((n - j)/n).
inline std::vector<float> fadeIn(float level, int n)
{
    std::vector<float> samples;
    for (int j = 0; j < n; ++j)
        samples.push_back(level * static_cast<float>(j) / static_cast<float>(n));
    return samples;
}
inline std::vector<float> fadeOut(float level, int n)
{
    std::vector<float> samples;
    for (int j = 0; j < n; ++j)
        samples.push_back(level * static_cast<float>(n - j) / static_cast<float>(n));
    return samples;
}

} // namespace controllertest

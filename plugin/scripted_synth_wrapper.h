#pragma once
// ScriptedSynthWrapper: the synth as the plug-in and the synth controller see it. It wraps the
// module graph built by the instrument's scripts (a LuaSynthInterface, used through its
// OrvDSPInterface operations) and translates the plug-in's flat 0-based parameter list into calls of
// the instrument's parameter converter script (the global table multiParameterConverter of the
// converter's Lua state), which knows which module parameters each plug-in parameter drives. It
// also keeps the output values (meters, displays) that the scripts ask the graph to report.
//
// The parameter-access functions the converter receives reach a graph that is a synth-graph owner
// (every Lua synth interface) only while it exists: a script may keep them past the graph, and once
// it is gone they raise "The synth this function belongs to no longer exists.". Any other graph must
// outlive the converter's state.
//
// Threads: process, getOutputFloat and the two bulk parameter operations run on the audio thread
// (called by the synth controller); the counts, getParameter and setParameter on the controller's
// threads under its lock; initialize, terminate and setSampleRate while the synth controller keeps
// the audio thread away. The wrapper takes no lock. Every operation that uses the converter's state
// leaves its stack as it found it.

#include "lua/script_limits.h"
#include "lua/synth_controller_services.h"
#include "synth/orv_dsp_interface.h"

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

class ScriptedSynthWrapper final : public OrvDSPInterface, public SetParametersExtension {
public:
    static constexpr std::size_t kPresetBufferSize = 0x400000;  // 4 MiB

    // Initialises luaSynth at 44100 Hz (which builds the graph), hands the converter script its
    // parameter-access functions and reads the output values it asks for. Neither luaSynth nor
    // converterState is owned. Control thread.
    ScriptedSynthWrapper(OrvDSPInterface* luaSynth, lua_State* converterState, std::string productName);
    // Runs terminate.
    ~ScriptedSynthWrapper() override;

    int initialize(float sampleRate) override;
    void terminate() override;
    std::uint64_t getParameterCount() override;
    std::uint64_t getAutomatableParameterCount() override;
    float getParameter(std::uint64_t index) override;
    void setParameter(std::uint64_t index, float value) override;
    std::uint64_t getOutputFloatCount() override { return outputValues_.size(); }
    // Audio thread.
    float getOutputFloat(std::uint64_t index) override;
    void setSampleRate(float sampleRate) override;
    // Runs the graph, then copies the values it reported into the kept output values. Audio thread.
    int process(CMidiEventBuffer* events, CMidiEventBuffer* midiOutput, float** inputs, float** outputs, int frames,
                int inputCount, int outputCount, const TransportInfo* transport) override;
    // Request 10 with a Lua state registers the wrapper there (and the dspController table); a
    // script's request 10 is answered without following its pointer. Every other request goes to
    // the graph.
    int specialRequest(int code, void* data, void* extra) override;

    // Audio thread (Lua calls into the converter's state).
    void setParametersFromController(std::uint64_t first, std::uint64_t count,
                                     OrvParameterControllerInterface* controller, float* lastValues) override;
    void setChangedParameters(std::uint64_t first, std::uint64_t count, float* values,
                              std::uint8_t* changed) override;

    // The dspController table's operations (the calling state's thread).
    static int loadInternalPreset(lua_State* state);
    static int saveInternalPreset(lua_State* state);
    static int softReset(lua_State* state);
    static int type(lua_State* state);

    // One full collection of the converter's state, whose collector stays stopped otherwise (the
    // audio thread calls into it, and collects there only what the blocks' scripts leave):
    // protected and under a control budget, stopped again afterwards. Only while nothing else uses
    // the state: the synth controller keeps the audio thread away and its lock keeps the scripts out.
    void collectGarbage();

    OrvDSPInterface* luaSynth() const { return luaSynth_; }
    lua_State* converterState() const { return converterState_; }
    float sampleRate() const { return sampleRate_; }
    const std::string& productName() const { return productName_; }
    std::int32_t outputModule(std::size_t i) const { return outputModules_[i]; }
    std::int32_t outputId(std::size_t i) const { return outputIds_[i]; }

private:
    // Pushes multiParameterConverter[name]; false (nothing pushed) when it is not a function.
    bool pushConverterFunction(const char* name);
    // Calls multiParameterConverter[name](luaSynth, extra arguments...) with one result and answers
    // it as a number; fallback when missing, failing or not a number.
    double callConverterForNumber(const char* name, int extraArguments, const double* arguments, double fallback);
    void initOldSchoolParameters();
    void collectOutputFloats();

    OrvDSPInterface* luaSynth_;
    lua_State* converterState_;
    float sampleRate_ = 44100.0f;
    std::vector<float> outputValues_;
    std::vector<std::int32_t> outputModules_;
    std::vector<std::int32_t> outputIds_;
    std::string productName_;
    script_limits::BlockCollector collector_;  // of the converter's state, which the graph's scripts share
};

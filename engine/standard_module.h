#pragma once
// StandardModule: the base of every class-based module. An instance never stands alone: it is
// constructed in the state area of a module_record (right behind the header, in the same
// allocation), and the record's callbacks are pointed at the object's virtual operations, so the
// record engine runs class-based and record-based modules side by side in one graph.
//
// A concrete class derives from StandardModule as its first (primary) base, so that the object's
// StandardModule part starts the record's state area; implements process; creates and registers
// its parameters in initParameters; and, to be created by type name, declares
//     static constexpr const char* typeId = "...";
//     static constexpr std::int32_t numInputs = ..., numOutputs = ...;
// (a class whose port counts come from its creation text leaves out the two counts and overrides
// readPortCounts). standard_module_create<Class> builds a record from a creation text; its
// family's row registers the class under typeId (engine/module_type_row.h).
//
// Creation text: "<sample rate as integer> 1024 <the module's own arguments> <instance name>".
//
// There is no virtual destructor: the record's destroy callback (standard_module_destroy<Class>)
// calls onDestroy and then the class's destructor in place; module_free_tree frees the storage.
// Registered parameters are members of the class; the record's list refers to them without owning
// them.
//
// Threads: process, processAsleep, reset and the buffer and MIDI accessors run on the audio thread
// and never allocate or lock. Creation, initParameters, addParameter and destruction run on the
// control thread that builds the graph; notify, dispatch and onMessage run wherever the graph host
// calls them (graph building, or the audio thread for parameter events).

#include "engine/module.h"

#include <concepts>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

class CMidiEventBuffer;
class Parameter;
struct ParameterSmoothValue;

// An empty base that every class-based module shares with StandardModule.
class ModuleInterface {};

class StandardModule : public ModuleInterface {
public:
    StandardModule() = default;
    StandardModule(const StandardModule&) = delete;
    StandardModule& operator=(const StandardModule&) = delete;

    // --- Virtual operations, in slot order ---

    // Port counts of a class whose counts depend on its arguments, read from the creation text
    // behind the sample rate and block length. Default: two integers, inputs first. Runs before the
    // module has a record; it only reads. Control thread.
    virtual void readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs);
    // Creates and registers the parameters; may read the module's own creation arguments from the
    // stream (positioned behind the block length). `record` and `sampleRate` are set. Control thread.
    virtual void initParameters(std::istream& input);
    // Runs before the class's destructor when the record is freed. The record's ports, names and
    // parameter list are already gone. Control thread.
    virtual void onDestroy();
    // Processes `frames` frames from the buffers at the current block offset. Audio thread.
    virtual void process(std::uint32_t frames) = 0;
    // A registered parameter changed: reason 0 registered, 1 set from parameter text, 2 changed by
    // a parameter event (ModuleNotifyReason). Thread of the change.
    virtual void notify(std::int32_t parameterId, std::int32_t reason);
    // Runs once after the record's parameter text was read. Control thread.
    virtual void afterLoadParameters();
    // Default: every glide of the registered parameters jumps to its target. A class that
    // overrides reset and keeps this calls it first. Audio or control thread; real-time safe.
    virtual void reset();
    // Capability test by code (ModuleCapability and family codes). Default 0.
    virtual std::int32_t canDo(std::int32_t code);
    // Command by code; `arguments` are the rest of the record's dispatch call, in the caller's
    // order, read with va_arg. Default false.
    virtual bool dispatch(std::int32_t code, std::va_list arguments);
    // The deferred call asked for with requestIdle, run by the host (context is null).
    virtual void idle(void* pointer, std::int32_t number, void* context);
    // A text message such as "synth_created". Default 0.
    virtual std::int32_t onMessage(const char* text, std::int32_t argument);
    // Replaces process while idle processing is on and the time saver lets the module sleep.
    // Default: nothing. Audio thread.
    virtual void processAsleep(std::uint32_t frames);

    // --- Parameters (control thread unless said) ---

    // Enters the parameter in the record's list (module_add_parameter: notify(id, 0) follows, and a
    // modulatable parameter brings its auto-modulator), then collects every glide it reports so
    // that reset can end them. Nothing without a record.
    void addParameter(Parameter* parameter, std::int32_t flags);
    // The registered parameter with that id, or null. Any thread.
    Parameter* getParameter(std::int32_t id) const;
    // Reports the parameter's value to the record's listener (parameterValueChanged); nothing for
    // a text parameter or without a listener. Thread of the change; the listener must not block.
    void notifyParameterChanged(Parameter* parameter);
    // notifyParameterChanged for every parameter of the record's list, in list order.
    void notifyAllParametersChanged();
    // One step of every glide the registered parameters reported (a module's per-sample tick of its
    // smoothed values). Audio thread; real-time safe.
    void advanceSmoothers();

    // --- Messages to the host listener (nothing without a record or a listener) ---

    // A kind-1 message {code, module id, int payload}.
    void sendHostIntMessage(std::int32_t code, std::int32_t value);
    // A kind-2 message {code, module id, value}; the value travels as the float payload that every
    // reader of kind-2 messages expects.
    void sendHostMessage(std::int32_t code, double value);
    // Only for a listed record: keeps both arguments and posts a kind-6 message whose call runs
    // idle(pointer, number, null) when the host gets to it.
    void requestIdle(void* pointer, std::int32_t number);

    // --- Buffers and ports (audio thread, real-time safe; ports are 1-based) ---

    // The samples of input / output `port` advanced by blockOffset; null when the port does not
    // exist or is not bound.
    float* getInputBuffer(std::int32_t port) const;
    float* getOutputBuffer(std::int32_t port) const;
    // The event buffer of a MIDI input / output; null when out of range or not a MIDI net.
    CMidiEventBuffer* getMidiInput(std::int32_t port) const;
    CMidiEventBuffer* getMidiOutput(std::int32_t port) const;
    bool isMidiInputConnected(std::int32_t port) const;
    bool isOutputConnected(std::int32_t port) const;
    // Marks a port as a MIDI event port, so that its net gets an event buffer (cleared every
    // sub-block by the pool) when the buffers are bound. Control thread, from initParameters.
    void setMidiInput(std::int32_t port);
    void setMidiOutput(std::int32_t port);
    void setAllMidiPorts();

    // Installs (on) or removes the record's idle_process callback; while installed, the time saver
    // runs processAsleep instead of process. Control thread.
    void setIdleCallbackEnabled(bool on);

    // The record's parameter text format version (setting it sets the loaded version too) and the
    // version of the block last read; 0 without a record.
    void setVersion(std::int32_t version);
    std::int32_t getVersion() const;
    std::int32_t getLoadedVersion() const;

    // Runs one block: process (or, with force false and idle processing on, processAsleep) once
    // per run of the gate input that stays on one side of 0.5 (0.5 counts as high), or once for the
    // whole block without a gate. blockOffset advances by each run's length, so each call sees its
    // own part of the buffers. Any number of side changes in a block is handled. Audio thread.
    void processGatedBlock(std::uint32_t frames, bool force);

    // --- Creation (what every adapter does; see standard_module_create) ---

    // Reads sample rate and block length from the creation text and then readPortCounts. Both
    // counts stay as given when the text does not supply them. Control thread.
    void readPortCountsFromText(const char* creationText, std::int32_t& inputs, std::int32_t& outputs);
    // Binds the module to its record and sets it up from the creation text: sample rate into
    // sampleRate, block length skipped, record set, idle state cleared, initParameters(stream), then
    // one word as the record's instance name (empty when none can be read). Control thread.
    void attach(module_record* owner, const char* creationText);

    // --- Fields ---

    module_record* record = nullptr;  // the record holding this module; never null once created
    void* idleArgument = nullptr;     // kept for the next idle call
    std::int32_t idleNumber = 0;
    std::uint32_t sampleRate = 44100; // Hz; the creation text's first number
    std::vector<ParameterSmoothValue*> smoothers;  // glides of the registered parameters
    std::int32_t smootherCount = 0;                // == smoothers.size()
    module_read_parameters_fn savedReadCallback = nullptr;  // record's reader before the adapter's
    std::uint8_t idleEnabled = 0;
    std::int64_t gatePort = 0;        // 1-based gate input; 0 = no gate. Set by the class.
    std::int32_t blockOffset = 0;     // frames of the current block already processed

protected:
    // Not virtual: the destroy callback runs the concrete class's destructor.
    ~StandardModule() = default;

private:
    void runSegment(std::uint32_t frames, bool asleep);
};

// The StandardModule living in a record's state area (the record must hold one).
StandardModule* standard_module_of(module_record* record);

// --- Record callbacks that every class-based module installs ---

// process -> processGatedBlock(frames, true). Audio thread.
void standard_module_process(module_record* record, int frames);
// idle_process while idle processing is on -> processGatedBlock(frames, false). Audio thread.
void standard_module_sleep_callback(module_record* record, int frames);
void standard_module_reset(module_record* record);
void standard_module_notify(module_record* record, int parameterId, int reason);
// dispatch(code, rest of the arguments); 1 or 0.
int standard_module_dispatch(module_record* record, int code, ...);
int standard_module_can_do(module_record* record, int code);
// The saved reader (when set), then afterLoadParameters; the saved reader's result.
int standard_module_read_parameters(module_record* record, std::istream& input);
int standard_module_message(module_record* record, const char* text, int argument);
// The call-back of requestIdle's kind-6 message. Host idle thread.
void standard_module_idle_callback(module_record* record);

// Points process, reset, notify, dispatch, can_do, read_parameters and message at the module in
// the record's state, keeping module_init's reader as the module's savedReadCallback. Control thread.
void standard_module_install_callbacks(module_record* record);

template <typename Class>
concept StandardModuleWithFixedPorts = requires {
    { Class::numInputs } -> std::convertible_to<std::int32_t>;
    { Class::numOutputs } -> std::convertible_to<std::int32_t>;
};

// The record's destroy callback for Class: onDestroy, then the class's destructor in place.
template <typename Class>
void standard_module_destroy(module_record* record)
{
    if (!record)
        return;
    Class* object = static_cast<Class*>(module_state(record));
    object->onDestroy();
    object->~Class();
}

// Creates a record holding a Class from a creation text: one zeroed allocation for record and
// object, the class's fixed port counts (or readPortCounts over the text), module_init, the
// callbacks, the type name Class::typeId, then attach. Null when memory is exhausted or the port
// counts are out of range. Control thread.
template <typename Class>
module_record* standard_module_create(const char* creationText)
{
    static_assert(std::is_base_of_v<StandardModule, Class>);
    const char* text = creationText ? creationText : "";
    module_record* record = module_allocate(sizeof(Class));
    if (!record)
        return nullptr;
    Class* object = new (module_state(record)) Class();
    // The record callbacks find the module at the start of the state area.
    if (static_cast<void*>(static_cast<StandardModule*>(object)) != module_state(record)) {
        object->~Class();
        module_free_tree(record);
        return nullptr;
    }
    std::int32_t inputs = 0;
    std::int32_t outputs = 0;
    if constexpr (StandardModuleWithFixedPorts<Class>) {
        inputs = Class::numInputs;
        outputs = Class::numOutputs;
    } else {
        object->readPortCountsFromText(text, inputs, outputs);
    }
    if (!module_init(record, inputs, outputs)) {
        object->~Class();
        module_free_tree(record);
        return nullptr;
    }
    record->destroy = &standard_module_destroy<Class>;
    standard_module_install_callbacks(record);
    module_set_type_name(record, Class::typeId);
    object->attach(record, text);
    return record;
}

// Type names of the two generic modulation matrices: "generic_param_modulation_matrix_<A>_<B>",
// built once and kept for the program's lifetime. Any thread.
template <unsigned First, unsigned Second>
const char* generic_param_modulation_matrix_type_id()
{
    static const std::string name = "generic_param_modulation_matrix_" + std::to_string(First) + "_" +
                                    std::to_string(Second);
    return name.c_str();
}

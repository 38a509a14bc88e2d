/*
 * Bridges the C-style module_record to the StandardModule class, whose object lives in the
 * record's state. attach reads the creation text (rate and block, then fields through the virtual
 * initParameters, then the instance name), and addParameter registers parameters and collects
 * their smoothers. standard_module_install_callbacks points the record's slots at trampolines that
 * recover the object and call its virtual methods; it keeps the previous read_parameters so
 * loading still runs it before afterLoadParameters. Each block goes through processGatedBlock,
 * which cuts it into runs at gate crossings and advances blockOffset so the buffer getters point
 * at the current run.
 */
#include "engine/standard_module.h"

#include "engine/host_listener.h"
#include "engine/ports.h"
#include "engine/text_blocks.h"
#include "parameters/parameter.h"

#include <istream>
#include <locale>
#include <sstream>
#include <string>

namespace {

// A text stream over the creation text that reads numbers in the C locale whatever the host's
// locale is.
std::istringstream creationStream(const char* text)
{
    // A null text gives an empty stream, so every read from it fails.
    std::istringstream input{std::string(text ? text : "")};
    // The classic locale keeps the decimal point and digit grouping of numbers independent of the
    // host's locale.
    input.imbue(std::locale::classic());
    return input;
}

// Sample rate (unsigned) and block length (read, not kept). A rate that cannot be read leaves
// `rate` as it was.
void readRateAndBlock(std::istream& input, std::uint32_t& rate)
{
    std::uint32_t value = 0;
    // A failed read leaves the stream failed, so every later read from it fails too, including the
    // block length, port counts and instance name.
    if (input >> value)
        rate = value;
    std::int32_t blockLength = 0;
    // Read only to move past it; the value is dropped.
    input >> blockLength;
}

} // namespace

// --- Virtual operations: defaults ---

void StandardModule::readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs)
{
    input >> inputs >> outputs;
}

void StandardModule::initParameters(std::istream&) {}

void StandardModule::onDestroy() {}

void StandardModule::notify(std::int32_t, std::int32_t) {}

void StandardModule::afterLoadParameters() {}

void StandardModule::reset()
{
    // The default reset snaps every collected smoother to its target.
    for (std::int32_t i = 0; i < smootherCount; ++i)
        smoothers[static_cast<std::size_t>(i)]->snap();
}

std::int32_t StandardModule::canDo(std::int32_t)
{
    return 0;
}

bool StandardModule::dispatch(std::int32_t, std::va_list)
{
    return false;
}

void StandardModule::idle(void*, std::int32_t, void*) {}

std::int32_t StandardModule::onMessage(const char*, std::int32_t)
{
    return 0;
}

void StandardModule::processAsleep(std::uint32_t) {}

// --- Parameters ---

void StandardModule::addParameter(Parameter* parameter, std::int32_t flags)
{
    // Does nothing before attach has set record, so parameters must be added from initParameters
    // or later.
    if (!record || !parameter)
        return;
    module_add_parameter(record, parameter, flags);
    const int count = parameter->getSmootherCount();
    for (int i = 0; i < count; ++i) {
        if (ParameterSmoothValue* smoother = parameter->getSmoother(i))
            smoothers.push_back(smoother);
    }
    // The count is cached for the per-sample loops in advanceSmoothers and reset.
    smootherCount = static_cast<std::int32_t>(smoothers.size());
}

void StandardModule::advanceSmoothers()
{
    for (std::int32_t i = 0; i < smootherCount; ++i)
        smoothers[static_cast<std::size_t>(i)]->tick();
}

Parameter* StandardModule::getParameter(std::int32_t id) const
{
    parameter_node* node = module_find_parameter_by_id(record, id);
    return node ? node->parameter : nullptr;
}

void StandardModule::notifyParameterChanged(Parameter* parameter)
{
    // String parameters are never reported; unlike requestIdle, a listener is enough and the
    // module need not be listed.
    if (!record || !record->listener || !parameter || parameter->isString())
        return;
    record->listener->parameterValueChanged(record, parameter->getId(), parameter->getValue());
}

void StandardModule::notifyAllParametersChanged()
{
    if (!record || !record->parameters)
        return;
    // Reports in the order of the record's parameter list.
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        notifyParameterChanged(node->parameter);
}

// --- Host messages ---

void StandardModule::sendHostIntMessage(std::int32_t code, std::int32_t value)
{
    if (!record || !record->listener)
        return;
    // Value-initialised so that fields not set below are zero.
    OrvGuiMessage message{};
    message.kind = kGuiMessageInt;
    message.code = code;
    message.module_id = static_cast<std::int32_t>(record->module_id);
    message.int_value = value;
    record->listener->postMessage(message);
}

void StandardModule::sendHostMessage(std::int32_t code, double value)
{
    if (!record || !record->listener)
        return;
    OrvGuiMessage message{};
    message.kind = kGuiMessageFloat;
    message.code = code;
    message.module_id = static_cast<std::int32_t>(record->module_id);
    // The double is narrowed to float for the message.
    message.float_value = static_cast<float>(value);
    record->listener->postMessage(message);
}

void StandardModule::requestIdle(void* pointer, std::int32_t number)
{
    // Only a listed module with a listener can ask for an idle call.
    if (!record || !record->listed || !record->listener)
        return;
    // Stored before posting; the idle callback reads these fields when it runs, so a later request
    // overwrites what an earlier one will pass.
    idleArgument = pointer;
    idleNumber = number;
    OrvGuiMessage message{};
    message.kind = kGuiMessageIdleCall;
    message.module_id = static_cast<std::int32_t>(record->module_id);
    message.call.function = standard_module_idle_callback;
    message.call.record = record;
    record->listener->postMessage(message);
}

// --- Buffers and ports ---

float* StandardModule::getInputBuffer(std::int32_t port) const
{
    float* samples = module_get_input_buffer(record, port);
    // Offset by blockOffset so that index 0 is the first sample of the current run; after a
    // 10-frame run the pointer is 10 samples into the block.
    return samples ? samples + blockOffset : nullptr;
}

float* StandardModule::getOutputBuffer(std::int32_t port) const
{
    float* samples = module_get_output_buffer(record, port);
    return samples ? samples + blockOffset : nullptr;
}

CMidiEventBuffer* StandardModule::getMidiInput(std::int32_t port) const
{
    // Ports are 1-based here: port 1 is inputs[0].
    if (!record || !record->inputs || port < 1 || port > record->input_count)
        return nullptr;
    return port_get_event_buffer(record->inputs[port - 1]);
}

CMidiEventBuffer* StandardModule::getMidiOutput(std::int32_t port) const
{
    return module_get_midi_output_buffer(record, port);
}

bool StandardModule::isMidiInputConnected(std::int32_t port) const
{
    return module_is_input_connected(record, port) != 0;
}

bool StandardModule::isOutputConnected(std::int32_t port) const
{
    return module_is_output_connected(record, port) != 0;
}

void StandardModule::setMidiInput(std::int32_t port)
{
    module_set_event_input(record, port);
}

void StandardModule::setMidiOutput(std::int32_t port)
{
    module_set_event_output(record, port);
}

void StandardModule::setAllMidiPorts()
{
    if (!record)
        return;
    // Marks every input and every output as an event port.
    for (std::int32_t port = 1; port <= record->input_count; ++port)
        module_set_event_input(record, port);
    for (std::int32_t port = 1; port <= record->output_count; ++port)
        module_set_event_output(record, port);
}

void StandardModule::setIdleCallbackEnabled(bool on)
{
    if (!record)
        return;
    // Turning it on installs the sleep callback, and idleEnabled then makes processGatedBlock call
    // processAsleep instead of process.
    record->idle_process = on ? standard_module_sleep_callback : nullptr;
    idleEnabled = on ? 1 : 0;
}

// --- Versions ---

void StandardModule::setVersion(std::int32_t version)
{
    module_set_version(record, version);
}

std::int32_t StandardModule::getVersion() const
{
    return record ? record->state_version : 0;
}

std::int32_t StandardModule::getLoadedVersion() const
{
    return record ? record->loaded_version : 0;
}

// --- Block processing ---

void StandardModule::runSegment(std::uint32_t frames, bool asleep)
{
    // The virtual runs first, then the offset moves past the frames it handled, ready for the next
    // run.
    if (asleep)
        processAsleep(frames);
    else
        process(frames);
    blockOffset += static_cast<std::int32_t>(frames);
}

void StandardModule::processGatedBlock(std::uint32_t frames, bool force)
{
    // Every block starts at offset 0.
    blockOffset = 0;
    // The process callback passes force true, so it always processes; the sleep callback passes
    // false, and then only idleEnabled decides.
    const bool asleep = !force && idleEnabled;
    const float* gate = nullptr;
    // A gatePort of 0 or outside 1..kModuleMaxPorts means no gate.
    if (gatePort > 0 && gatePort <= kModuleMaxPorts)
        gate = module_get_input_buffer(record, static_cast<int>(gatePort));
    // Without a gate, or for an empty block, the block is one run.
    if (!gate || frames == 0) {
        runSegment(frames, asleep);
        return;
    }
    // Runs are found while the block goes: each run ends at the first sample on the other side of
    // 0.5, so no table of runs is kept and any number of changes fits. The gate is an input, which
    // the module itself never writes.
    std::uint32_t start = 0;
    // Example: gate 0,0,0.7,0.9,1,0.2 over 6 frames gives runs of 2, 3 and 1 frames.
    bool high = gate[0] >= 0.5f;
    for (std::uint32_t i = 1; i < frames; ++i) {
        const bool sampleHigh = gate[i] >= 0.5f;
        if (sampleHigh != high) {
            runSegment(i - start, asleep);
            start = i;
            high = sampleHigh;
        }
    }
    // The last run, from the final crossing to the end, always runs and is at least one frame
    // long.
    runSegment(frames - start, asleep);
}

// --- Creation ---

void StandardModule::readPortCountsFromText(const char* creationText, std::int32_t& inputs,
                                            std::int32_t& outputs)
{
    // A stream of its own, read before attach: the rate is read and thrown away, then the virtual
    // readPortCounts reads the counts.
    std::istringstream input = creationStream(creationText);
    std::uint32_t rate = 0;
    readRateAndBlock(input, rate);
    readPortCounts(input, inputs, outputs);
}

void StandardModule::attach(module_record* owner, const char* creationText)
{
    std::istringstream input = creationStream(creationText);
    // An unreadable rate leaves sampleRate as it was.
    readRateAndBlock(input, sampleRate);
    // Set before initParameters so that addParameter calls made there register with this record.
    record = owner;
    idleArgument = nullptr;
    idleNumber = 0;
    idleEnabled = 0;
    // initParameters reads whatever follows the rate and block; the next word after its fields is
    // taken as the instance name.
    initParameters(input);
    std::string instanceName;
    // Reads one whitespace-delimited word; empty when nothing is left or the stream has failed.
    input >> instanceName;
    module_set_instance_name(owner, instanceName.c_str());
}

// --- Record callbacks ---

StandardModule* standard_module_of(module_record* record)
{
    // The record's state area holds the StandardModule object.
    return static_cast<StandardModule*>(module_state(record));
}

void standard_module_process(module_record* record, int frames)
{
    // A negative frame count is treated as 0.
    if (record)
        standard_module_of(record)->processGatedBlock(frames > 0 ? static_cast<std::uint32_t>(frames) : 0u, true);
}

void standard_module_sleep_callback(module_record* record, int frames)
{
    if (record)
        standard_module_of(record)->processGatedBlock(frames > 0 ? static_cast<std::uint32_t>(frames) : 0u, false);
}

void standard_module_reset(module_record* record)
{
    if (record)
        standard_module_of(record)->reset();
}

void standard_module_notify(module_record* record, int parameterId, int reason)
{
    if (record)
        standard_module_of(record)->notify(parameterId, reason);
}

int standard_module_dispatch(module_record* record, int code, ...)
{
    if (!record)
        return 0;
    std::va_list arguments;
    va_start(arguments, code);
    // The argument list is passed on to the virtual, and its bool answer becomes 1 or 0.
    const bool answer = standard_module_of(record)->dispatch(code, arguments);
    va_end(arguments);
    return answer ? 1 : 0;
}

int standard_module_can_do(module_record* record, int code)
{
    return record ? standard_module_of(record)->canDo(code) : 0;
}

int standard_module_read_parameters(module_record* record, std::istream& input)
{
    if (!record)
        return 0;
    StandardModule* module = standard_module_of(record);
    // Runs the reader saved at install time, if any, and then always runs the afterLoadParameters
    // hook.
    const int result = module->savedReadCallback ? module->savedReadCallback(record, input) : 0;
    module->afterLoadParameters();
    return result;
}

int standard_module_message(module_record* record, const char* text, int argument)
{
    return record ? standard_module_of(record)->onMessage(text, argument) : 0;
}

void standard_module_idle_callback(module_record* record)
{
    if (!record)
        return;
    StandardModule* module = standard_module_of(record);
    // The third argument is always null here.
    module->idle(module->idleArgument, module->idleNumber, nullptr);
}

void standard_module_install_callbacks(module_record* record)
{
    if (!record)
        return;
    StandardModule* module = standard_module_of(record);
    module->savedReadCallback = record->read_parameters;
    // idle_process is not set here; only setIdleCallbackEnabled sets or clears it.
    record->process = standard_module_process;
    record->reset = standard_module_reset;
    record->notify = standard_module_notify;
    record->dispatch = standard_module_dispatch;
    record->can_do = standard_module_can_do;
    record->read_parameters = standard_module_read_parameters;
    record->message = standard_module_message;
}

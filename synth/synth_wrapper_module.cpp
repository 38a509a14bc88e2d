/*
 * Implements the wrapper module's two directions of parameter traffic and its audio pass-through.
 * The construction calls create own parameters: adopt keeps each one in ownedParameters_ and adds
 * it to the module's list. bind then records the parameter in bindingsById_, and under targetKey
 * in bindingsByTarget_, so an inner report can find its own parameter. notify sends an own change
 * inward through forward, and onInnerParameterEvent, reached through postMessage, runs the
 * opposite path and then reports the own id. process hands the inner synth either the port buffers
 * or the buffers received through dispatch. ReportBufferWriter is a separate fixed-size collector
 * of integer and float reports.
 */
#include "synth/synth_wrapper_module.h"

#include "engine/audio_in_source.h"
#include "engine/record_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/octal_inverter_parameter.h"
#include "parameters/parameter_t.h"
#include "synth/synth.h"

#include <cstdlib>
#include <cstring>

// --- ReportBufferWriter ---

void ReportBufferWriter::postMessage(const OrvGuiMessage& message)
{
    // The writer is the last holder of a text report's text, so it is freed here whether or not
    // there would have been room.
    if (message.kind == kGuiMessageText) {
        std::free(message.text);  // texts are not kept
        return;
    }
    // Other kinds are ignored, and once count_ reaches 1024 every further report is dropped until
    // clear sets count_ back to 0.
    if ((message.kind != kGuiMessageInt && message.kind != kGuiMessageFloat) || count_ >= kCapacity)
        return;
    Entry& e = entries_[count_++];
    e.moduleId = message.module_id;
    e.parameterId = message.code;
    // memcpy moves the four bytes without any numeric conversion, so the reader decides how to
    // interpret them.
    std::memcpy(&e.bits, &message.int_value, sizeof e.bits);
}

// --- SynthWrapperModule ---

std::int32_t SynthWrapperModule::targetKey(std::int32_t moduleId, std::int32_t innerId)
{
    // The 32-bit key of module id × 65536 + parameter id, wrapping as the unsigned product does.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(moduleId) * 65536u + static_cast<std::uint32_t>(innerId));
}

Parameter* SynthWrapperModule::adopt(std::unique_ptr<Parameter> parameter, std::int32_t flags)
{
    // The raw pointer is taken before the move because the unique_ptr is empty afterwards;
    // ownedParameters_ keeps the object alive while the module's list refers to it by raw pointer.
    Parameter* raw = parameter.get();
    ownedParameters_.push_back(std::move(parameter));
    addParameter(raw, flags);
    return raw;
}

void SynthWrapperModule::bind(Parameter* own, module_record* innerModule, std::int32_t innerId, bool reverse)
{
    Binding b;
    b.ownId = own->getId();
    b.own = own;
    b.reverse = reverse;
    b.innerId = innerId;
    // Active for any parameter index above 0: modules with hand-written parameters list none.
    if (innerModule) {
        b.moduleId = static_cast<std::int32_t>(innerModule->module_id);
        if (innerId > 0) {
            b.innerModule = innerModule;
            b.bound = true;
        }
    }
    // Binding the same own id again replaces its entry. An unbound binding still gets a target
    // entry, with module id 0 when there is no inner module.
    bindingsById_[b.ownId] = b;
    // Example: module 3 with inner id 7 gives key 3 × 65536 + 7 = 196615. A later binding to the
    // same target overwrites the own id stored under that key.
    bindingsByTarget_[targetKey(b.moduleId, innerId)] = b.ownId;
    // If the inner synth is already installed, the own value is sent now; otherwise
    // installInnerSynth sends it later, so either call order gives the inner parameter the same
    // value.
    if (innerSynth && b.bound)
        innerSynth->setParameterMidiFloat(b.moduleId, innerId, own->getMidiFloat());
}

void SynthWrapperModule::installInnerSynth(Synth* synth)
{
    // A null synth only detaches; each use of innerSynth in this file checks it first.
    innerSynth = synth;
    if (!innerSynth)
        return;
    // std::map iterates in ascending own-id order, sending each bound parameter's current MIDI
    // value.
    for (const auto& [id, b] : bindingsById_)
        if (b.bound)
            innerSynth->setParameterMidiFloat(b.moduleId, b.innerId, b.own->getMidiFloat());
}

const SynthWrapperModule::Binding* SynthWrapperModule::bindingOf(std::int32_t ownId) const
{
    const auto found = bindingsById_.find(ownId);
    // The pointer stays valid across later inserts, because std::map does not move its elements;
    // onDestroy's clear ends it.
    return found == bindingsById_.end() ? nullptr : &found->second;
}

Parameter* SynthWrapperModule::addMirroredParameter(std::int32_t id, const char* name, module_record* innerModule,
                                                    std::int32_t innerId, std::int32_t kind, float minimum,
                                                    float maximum, float, std::int32_t unit, std::int32_t addFlags,
                                                    bool reverse)
{
    std::unique_ptr<Parameter> made;
    // A generic lambda, so each Parameter_T instantiation runs its own typed init before it is
    // stored through the base pointer.
    auto build = [&](auto* typed) {
        typed->init(id, minimum, maximum, minimum, name, unit);
        typed->setMidiValue(64);
        made.reset(typed);
    };
    switch (kind) {
    case kLinear: build(new Parameter_T<LinearDriver, ParameterFloatValue>()); break;
    case kExponential: build(new Parameter_T<ExponentialDriver, ParameterFloatValue>()); break;
    case kSquare: build(new Parameter_T<SquareDriver, ParameterFloatValue>()); break;
    case kCube: build(new Parameter_T<CubeDriver, ParameterFloatValue>()); break;
    case kQuad: build(new Parameter_T<QuadDriver, ParameterFloatValue>()); break;
    // An unknown kind returns before adopt, so nothing is added, owned or bound.
    default: return nullptr;
    }
    Parameter* own = adopt(std::move(made), addFlags);
    bind(own, innerModule, innerId, reverse);
    return own;
}

Parameter* SynthWrapperModule::addChoiceParameter(std::int32_t id, const char* const* items,
                                                  module_record* innerModule, std::int32_t innerId)
{
    auto choice = std::make_unique<EnumParameter>();
    choice->initWithItemList(id, 0, "", items);
    Parameter* own = adopt(std::move(choice), 0);
    bind(own, innerModule, innerId, true);
    return own;
}

Parameter* SynthWrapperModule::adoptClone(std::int32_t id, module_record* innerModule, std::int32_t innerId,
                                          std::int32_t flags)
{
    // A missing inner id gives null, and no parameter is made or added.
    parameter_node* inner = module_find_parameter_by_id(innerModule, innerId);
    if (!inner)
        return nullptr;
    // cloneAs gives the copy the new id but keeps the inner parameter's name.
    return adopt(inner->parameter->cloneAs(id, inner->parameter->getName()), flags < 0 ? inner->flags : flags);
}

Parameter* SynthWrapperModule::cloneInnerParameter(std::int32_t id, module_record* innerModule, std::int32_t innerId)
{
    // Left unbound: changes to this clone never go inward and reach onUnboundParameterChanged
    // instead, through notify.
    return adoptClone(id, innerModule, innerId, -1);
}

Parameter* SynthWrapperModule::cloneInnerParameter(std::int32_t id, module_record* innerModule,
                                                   std::int32_t innerId, bool reverse)
{
    // The clone is bound only when it was made, so a missing inner parameter adds nothing.
    Parameter* own = cloneInnerParameter(id, innerModule, innerId);
    if (own)
        bind(own, innerModule, innerId, reverse);
    return own;
}

Parameter* SynthWrapperModule::mirrorInnerParameter(std::int32_t id, module_record* innerModule, std::int32_t innerId)
{
    // kParameterDisplayOnly replaces the inner entry's flags. The binding has no reverse flag, so
    // inner reports keep this copy up to date.
    Parameter* own =
        adoptClone(id, innerModule, innerId, kParameterDisplayOnly);
    if (own)
        bind(own, innerModule, innerId, false);
    return own;
}

Parameter* SynthWrapperModule::addInvertedParameter(Parameter* parameter)
{
    if (!parameter)
        return nullptr;
    // When the module owns the parameter, its slot is released and reused for the inverter built
    // with true. The inverter then becomes the single owner, the slot keeps its position, and the
    // parameter is not deleted twice.
    for (std::unique_ptr<Parameter>& owned : ownedParameters_)
        if (owned.get() == parameter) {
            owned.release();
            owned = std::make_unique<OctalInverterParameter>(parameter, true);
            return owned.get();
        }
    // A parameter the module doesn't own is wrapped with false, and its deletion stays with its
    // owner.
    ownedParameters_.push_back(std::make_unique<OctalInverterParameter>(parameter, false));
    return ownedParameters_.back().get();
}

void SynthWrapperModule::setBindingUserPointer(std::int32_t id, void* pointer)
{
    const auto found = bindingsById_.find(id);
    // An id without a binding is ignored.
    if (found != bindingsById_.end())
        found->second.user = pointer;
}

void SynthWrapperModule::sendValueToInner(float value, module_record* innerModule, std::int32_t innerId)
{
    if (innerSynth && innerModule)
        innerSynth->setParameterMidiFloat(static_cast<std::int32_t>(innerModule->module_id), innerId, value);
}

void SynthWrapperModule::setListFlags(std::int32_t id, std::int32_t flags, bool on)
{
    // Edits the flags of this module's own list entry, not the parameter itself; an unknown id
    // does nothing. Example: flags 0x05 with 0x20 turned on becomes 0x25, and turning it off gives
    // 0x05 again.
    if (parameter_node* node = module_find_parameter_by_id(record, id))
        node->flags = on ? (node->flags | flags) : (node->flags & ~flags);
}

void SynthWrapperModule::markSaved(std::int32_t id, bool on)
{
    setListFlags(id, kParameterMarked, on);
}

void SynthWrapperModule::markFlagSet(std::int32_t id, bool on)
{
    setListFlags(id, kParameterDisplayOnly, on);
}

// The inner graph runs only inside this module's process, so a value set here reaches its module
// between two of its blocks, as a queued one would.
void SynthWrapperModule::forward(const Binding& b)
{
    // Nothing goes inward before an inner synth is installed or for an unbound parameter;
    // installInnerSynth sends the current values later.
    if (!innerSynth || !b.bound)
        return;
    // A string parameter goes inward as text, with an absent string sent as empty text; any other
    // parameter goes as its MIDI float value.
    if (b.own->isString()) {
        const std::string* text = b.own->getString();
        innerSynth->setParameterText(b.moduleId, b.innerId, text ? text->c_str() : "");
    } else {
        innerSynth->setParameterMidiFloat(b.moduleId, b.innerId, b.own->getMidiFloat());
    }
}

void SynthWrapperModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    // A bound own id is forwarded whatever the reason. Only unbound ids reach the hook, with the
    // flag true unless the change came from a parameter event.
    const auto found = bindingsById_.find(parameterId);
    if (found != bindingsById_.end()) {
        forward(found->second);
        return;
    }
    if (parameter_node* node = module_find_parameter_by_id(record, parameterId))
        onUnboundParameterChanged(parameterId, node->parameter, reason != kNotifyFromEvent);
}

void SynthWrapperModule::onUnboundParameterChanged(std::int32_t, Parameter*, bool) {}

void SynthWrapperModule::onInnerParameterEvent(const OrvGuiMessage& message)
{
    // Looks up the own parameter bound to the reporting module's parameter, for example module 3,
    // parameter 7 → key 196615. Reverse and unbound bindings are skipped, so such reports change
    // nothing.
    const auto target = bindingsByTarget_.find(targetKey(message.module_id, message.code));
    const Binding* b = nullptr;
    if (target != bindingsByTarget_.end()) {
        const auto found = bindingsById_.find(target->second);
        if (found != bindingsById_.end() && found->second.bound && !found->second.reverse)
            b = &found->second;
    }
    bool changed = false;
    if (b) {
        switch (message.kind) {
        case kGuiMessageInt:
            b->own->setMidiValue(message.int_value);
            changed = true;
            break;
        case kGuiMessageFloat:
            b->own->setMidiFloat(message.float_value);
            changed = true;
            break;
        case kGuiMessageText:
            if (b->own->isString()) {
                b->own->setCString(message.text ? message.text : "");
                changed = true;
            }
            break;
        default: break;
        }
    }
    // The text is freed whatever happened above, including when no binding matched or the own
    // parameter is not a string, because this handler is its last holder.
    if (message.kind == kGuiMessageText)
        std::free(message.text);
    // The report goes out only after an actual change, so unknown targets and unhandled kinds
    // report nothing; b is non-null whenever changed is set.
    if (changed)
        module_report_parameter(record, b->ownId);
}

void SynthWrapperModule::process(std::uint32_t frames)
{
    if (!innerSynth)
        return;
    const int n = static_cast<int>(frames);
    // Dispatch mode uses the outer graph's buffers directly, and auxInput serves as the audio
    // input.
    if (!useAudioPorts) {
        float* outputs[2] = {outputLeft, outputRight};
        innerSynth->processBlock(midiInput, outputs, n, auxInput, 2);
        // The pointers move forward by the block length, so consecutive calls write consecutive
        // parts of the handed-over buffers until dispatch code 3 sets them again.
        if (outputLeft)
            outputLeft += frames;
        if (outputRight)
            outputRight += frames;
        return;
    }
    // A port number below 1 turns that side off; otherwise the block's buffer for that port is
    // fetched.
    float* left = inLeft >= 1 ? getInputBuffer(inLeft) : nullptr;
    float* right = inRight >= 1 ? getInputBuffer(inRight) : nullptr;
    float* outputs[2] = {outLeft >= 1 ? getOutputBuffer(outLeft) : nullptr,
                         outRight >= 1 ? getOutputBuffer(outRight) : nullptr};
    if (left) {
        // A missing right input is fed from the left, so a mono input reaches both channels of the
        // source.
        float* channels[2] = {left, right ? right : left};
        FloatBufferAudioInSource source(channels, 2, n);
        innerSynth->processBlock(midiInput, outputs, n, &source, 2);
    } else {
        // Without a left input no source is passed, even when a right port exists.
        innerSynth->processBlock(midiInput, outputs, n, nullptr, 2);
    }
}

void SynthWrapperModule::reset()
{
    // The base module resets first, then the inner graph.
    StandardModule::reset();
    if (innerSynth)
        innerSynth->reset();
}

std::int32_t SynthWrapperModule::canDo(std::int32_t code)
{
    if (code == kCapabilityMidiInput || code == kCapabilitySyncInput)
        return 1;
    if (code == kCapabilityAudioInput || code == kCapabilityAudioOutput)
        return useAudioPorts ? 0 : 1;
    return 0;
}

bool SynthWrapperModule::dispatch(std::int32_t code, std::va_list arguments)
{
    switch (code) {
    case kCapabilityMidiInput:
        midiInput = va_arg(arguments, midi_input_state*);
        return true;
    case kCapabilityAudioInput:
        // While ports are in use, the argument is not read.
        if (!useAudioPorts)
            auxInput = va_arg(arguments, AudioInSource*);
        return false;
    case kCapabilityAudioOutput:
        if (!useAudioPorts) {
            float** pair = va_arg(arguments, float**);
            // A null pair leaves the previous output pointers in place.
            if (pair) {
                outputLeft = pair[0];
                outputRight = pair[1];
            }
        }
        return false;
    case kCapabilitySyncInput:
        // Without an inner synth the sync port argument is not read, and it is not kept for a
        // later install.
        if (innerSynth)
            innerSynth->setSyncInput(va_arg(arguments, CSyncInputPort*));
        return false;
    default: return false;
    }
}

void SynthWrapperModule::onDestroy()
{
    // The bindings hold raw pointers into the owned parameters, so they are cleared together with
    // them and no Binding::own is left dangling.
    ownedParameters_.clear();
    bindingsById_.clear();
    bindingsByTarget_.clear();
}

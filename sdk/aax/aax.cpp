/*
 * Implements the plug-in side of the AAX-style interface: text for numeric displays, parameter
 * ownership and lookup, the effect-parameters object that forwards the plug-in's requests and
 * gestures to its controller, the instrument's batch render loop and the editor's container
 * switching. A parameter reaches the host only through its manager, whose controller is set by
 * initialize, so a change before initialize is announced to nobody.
 */
#include "sdk/aax/aax.h"

#include "platform/text.h"

namespace aax {

// Precision comes from the argument, e.g. formatFixed(0.5, 2) gives "0.50".
std::string formatFixed(double value, int decimals)
{
    return platform::formatToString("%.*f", decimals, value);
}

void Parameter::announce(double normalized) const
{
    // Silent while the parameter belongs to no manager or the manager has no controller yet.
    if (manager_ != nullptr && manager_->controller_ != nullptr)
        manager_->controller_->parameterChanged(identifier_.c_str(), normalized);
}

AAX_Result AAX_CParameterManager::addParameter(Parameter* parameter)
{
    if (parameter == nullptr)
        return kResultNoSuchParameter;
    // Ownership is taken before the duplicate check, so a refused duplicate is deleted here and
    // the caller must not touch it after a failure.
    std::unique_ptr<Parameter> owned(parameter);
    if (find(parameter->identifier()) != nullptr)
        return kResultNoSuchParameter;
    parameter->manager_ = this;
    parameters_.push_back(std::move(owned));
    return kResultSuccess;
}

Parameter* AAX_CParameterManager::find(const std::string& identifier) const
{
    // Linear search in insertion order.
    for (const auto& parameter : parameters_)
        if (parameter->identifier() == identifier)
            return parameter.get();
    return nullptr;
}

Parameter* AAX_CParameterManager::at(int index) const
{
    // Negative or too-large indexes answer null instead of reading past the vector.
    return index >= 0 && index < count() ? parameters_[static_cast<std::size_t>(index)].get() : nullptr;
}

AAX_Result AAX_CEffectParameters::initialize(Controller* controller)
{
    manager_.controller_ = controller;
    return createParameters();
}

AAX_Result AAX_CEffectParameters::setParameterNormalizedValue(const char* identifier, double value)
{
    if (identifier == nullptr || manager_.find(identifier) == nullptr)
        return kResultNoSuchParameter;
    // The value is not stored here; it arrives later through updateParameterNormalizedValue, and
    // without a controller the request is dropped but still reports success.
    if (controller() != nullptr)
        controller()->postSetValue(*this, identifier, value);
    return kResultSuccess;
}

AAX_Result AAX_CEffectParameters::gesture(const char* identifier, void (Controller::*tell)(const char*))
{
    if (identifier == nullptr || manager_.find(identifier) == nullptr)
        return kResultNoSuchParameter;
    if (controller() != nullptr)
        (controller()->*tell)(identifier);
    return kResultSuccess;
}

AAX_Result AAX_CEffectParameters::touchParameter(const char* identifier)
{
    return gesture(identifier, &Controller::touched);
}

AAX_Result AAX_CEffectParameters::releaseParameter(const char* identifier)
{
    return gesture(identifier, &Controller::released);
}

AAX_Result AAX_CEffectParameters::updateParameterNormalizedValue(const char* identifier, double value)
{
    Parameter* parameter = identifier != nullptr ? manager_.find(identifier) : nullptr;
    if (parameter == nullptr)
        return kResultNoSuchParameter;
    parameter->updateNormalizedValue(value);
    return kResultSuccess;
}

// No chunk is published, so each chunk call fails with a chunk error.
AAX_Result AAX_CEffectParameters::GetChunkIDFromIndex(std::int32_t, CTypeID*) { return kResultInvalidChunkIndex; }
AAX_Result AAX_CEffectParameters::GetChunkSize(CTypeID, std::uint32_t*) { return kResultInvalidChunkID; }
AAX_Result AAX_CEffectParameters::GetChunk(CTypeID, PlugInChunk*) { return kResultInvalidChunkID; }
AAX_Result AAX_CEffectParameters::SetChunk(CTypeID, const PlugInChunk*) { return kResultInvalidChunkID; }

AAX_Result AAX_CInstrumentParameters::describe(EffectDescriptor& descriptor, const AlgorithmDescription& description)
{
    return descriptor.addComponent(description, &AAX_CInstrumentParameters::processProcedure);
}

void AAX_CInstrumentParameters::processProcedure(RenderContext* const* begin, RenderContext* const* end)
{
    // Null contexts and contexts without an effect are skipped so the rest of the batch still
    // renders.
    for (RenderContext* const* context = begin; context != end; ++context)
        if (*context != nullptr && (*context)->effect != nullptr)
            (*context)->effect->renderAudio(*context);
}

void AAX_CEffectGUI::initialize(AAX_CEffectParameters* effect)
{
    effect_ = effect;
    createViewContents();
}

void AAX_CEffectGUI::setViewContainer(ViewContainer* container)
{
    // The old editor is closed before the new one opens; passing the current container again
    // closes and reopens it.
    if (container_ != nullptr) {
        closeEditor();
        container_ = nullptr;
    }
    if (container != nullptr) {
        container_ = container;
        openEditor();
    }
}

} // namespace aax

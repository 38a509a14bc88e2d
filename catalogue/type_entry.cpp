/*
 * Turns TypeEntry rows into registry calls. For each new type, registerEntries writes the texts,
 * ports, leading parameters, own parameters, messages and creator, in that order. addParameter
 * maps one ParameterEntry to either the integer or the float call.
 */
#include "catalogue/type_entry.h"

#include "modules/module_types.h"

namespace catalogue {

void addParameter(ORVModuleTypeFill& type, const ParameterEntry& parameter)
{
    // Any kind other than kInteger is registered from the float fields.
    if (parameter.kind == CParameter::kInteger)
        type.addIntParameter(parameter.name, parameter.intDefault, parameter.intMinimum, parameter.intMaximum, 0);
    else
        type.addFloatParameter(parameter.name, parameter.realDefault, parameter.realMinimum, parameter.realMaximum,
                               0);
}

void addStandardPair(ORVModuleTypeFill& type)
{
    addParameter(type, kSamplingRate);
    addParameter(type, kBufferSize);
}

void registerEntries(ORVCategoryFill& category, std::span<const TypeEntry> entries)
{
    for (const TypeEntry& entry : entries) {
        ORVModuleTypeFill* type = category.addModuleType(entry.id);
        if (!type)
            continue;
        // Texts are set when either the name or the help is non-null, and the name fills both of
        // the first two text slots.
        if (entry.name || entry.help)
            type->setTexts(entry.name, entry.name, entry.help);
        for (const char* input : entry.inputs)
            type->addInput(input);
        for (const char* output : entry.outputs)
            type->addOutput(output);
        // The leading pair goes in before the row's own parameters, so a row's first own parameter
        // becomes the third init number.
        if (entry.leading == Leading::StandardPair)
            addStandardPair(*type);
        for (const ParameterEntry& parameter : entry.parameters)
            addParameter(*type, parameter);
        for (const MessageEntry& message : entry.messages)
            type->addMessage(message.index, message.name, message.help ? message.help : message.name);
        if (entry.creator)
            type->setCreator(module_types::findCreator(entry.creator));
    }
}

} // namespace catalogue

#pragma once
// One module type of the catalogue as data: what a category registration gives the registry for a
// type id. Every category keeps its types in tables of these entries, in registration order, and
// registers them with registerEntries. Control thread (start-up).

#include "engine/type_registry.h"

#include <cstdint>
#include <initializer_list>
#include <span>

namespace catalogue {

// A creation parameter: one number of the init text line.
struct ParameterEntry {
    const char* name;
    CParameter::Kind kind;
    std::int32_t intDefault, intMinimum, intMaximum;
    float realDefault, realMinimum, realMaximum;
};

constexpr ParameterEntry intParameter(const char* name, std::int32_t defaultValue, std::int32_t minimum,
                                      std::int32_t maximum)
{
    return {name, CParameter::kInteger, defaultValue, minimum, maximum, 0.0f, 0.0f, 0.0f};
}

constexpr ParameterEntry floatParameter(const char* name, float defaultValue, float minimum, float maximum)
{
    return {name, CParameter::kReal, 0, 0, 0, defaultValue, minimum, maximum};
}

// The two numbers the script layer puts first on every init line.
constexpr ParameterEntry kSamplingRate = intParameter("Sampling Rate", 44100, 4000, 44100);
constexpr ParameterEntry kBufferSize = intParameter("Buffer Size", 1024, 256, 4096);

// A message: the index under which a module value is addressed, its name and its help text.
struct MessageEntry {
    std::int32_t index;
    const char* name;
    const char* help = nullptr;  // null: the help text is the name
};

// What comes before an entry's own parameters.
enum class Leading {
    StandardPair,  // "Sampling Rate", then "Buffer Size"
    Nothing,       // the entry's parameters are the whole list
};

struct TypeEntry {
    const char* id;
    // Null name and help: the registration sets no texts at all (the type has neither).
    const char* name = nullptr;
    // The creator's key, which one module type row answers to (modules/module_types.h): the id of
    // the record type whose creator it is, or "ModuleAdapter<Class>" for a class. Null: the type
    // has no creator.
    const char* creator = nullptr;
    std::initializer_list<const char*> inputs = {};
    std::initializer_list<const char*> outputs = {};
    Leading leading = Leading::StandardPair;
    std::initializer_list<ParameterEntry> parameters = {};
    std::initializer_list<MessageEntry> messages = {};
    // RTF: "{{\b Title} \par text \par} ".
    const char* help = nullptr;
};

// Appends one creation parameter to a type; addStandardPair appends "Sampling Rate" and "Buffer Size".
void addParameter(ORVModuleTypeFill& type, const ParameterEntry& parameter);
void addStandardPair(ORVModuleTypeFill& type);

// Registers each entry in order as a new type of the category; an id already in the registry, in
// any category, is skipped whole and the existing type is left as it is. The creator is looked up
// by its key when the type is registered.
void registerEntries(ORVCategoryFill& category, std::span<const TypeEntry> entries);

} // namespace catalogue

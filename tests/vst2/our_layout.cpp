// Facts read from our description of the interface (sdk/vst2). Compiled apart from fst's header.

#include "tests/vst2/layout_facts.h"

#include "sdk/vst2/abi.h"

namespace layout {

Facts ourFacts()
{
    using namespace vst2;
    Facts facts;
#define TW_FIELD(record, field) addField(facts, #record "." #field, offsetof(record, field), sizeof(record::field));
#define TW_RENAMED_FIELD(record, ours, fsts) TW_FIELD(record, ours)
#define TW_ELEMENT(record, array) \
    facts[#record "." #array " element"] = std::to_string(sizeof(static_cast<record*>(nullptr)->array[0]));
#define TW_SIGNATURE(record, field) \
    facts[#record "." #field " signature"] = Signature<decltype(record::field)>::text();
#define TW_TYPE_SIGNATURE(type) facts[#type " signature"] = Signature<type>::text();
#define TW_TYPE(type) facts[#type] = typeCode<type>();
#define TW_SIZE(record) facts[#record " size"] = std::to_string(sizeof(record));
#define TW_CONST(name) facts[#name] = std::to_string(static_cast<long long>(name));
#include "tests/vst2/layout_facts.inc"
    // The flags are a 32-bit word followed by four zero bytes, so hosts that read them as one
    // pointer-sized word (fst declares them so) see the same value.
    facts["AEffect.flags offset"] = std::to_string(offsetof(AEffect, flags));
    facts["AEffect.flags word"] = std::to_string(sizeof(AEffect::flags) + sizeof(AEffect::flagsPadding));
    return facts;
}

Facts ourDeliberateDifferences()
{
    using namespace vst2;
    return {{"AEffect", std::to_string(sizeof(AEffect))},
            {"VstEvents", std::to_string(sizeof(VstEvents))},
            {"VstTimeInfo", std::to_string(sizeof(VstTimeInfo))},
            {"kVstMaxProgNameLen", std::to_string(kVstMaxProgNameLen)},
            {"kVstMaxVendorStrLen", std::to_string(kVstMaxVendorStrLen)},
            {"kVstMaxProductStrLen", std::to_string(kVstMaxProductStrLen)},
            {"VstPinProperties", std::to_string(sizeof(VstPinProperties))}};
}

} // namespace layout

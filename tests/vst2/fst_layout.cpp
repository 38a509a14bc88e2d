// Facts read from the reverse-engineered VST 2 header of Debian's fst-dev (GPL). It is compiled here
// only, inside a namespace of its own, and never reaches shipped code.

#include "tests/vst2/layout_facts.h"

#define FST_DONT_DEPRECATE_UNKNOWN 1
namespace fst_header {
#include <pluginterfaces/fst/aeffectx.h>
}

namespace layout {

Facts fstFacts()
{
    using namespace fst_header;
    Facts facts;
#define TW_FIELD(record, field) addField(facts, #record "." #field, offsetof(record, field), sizeof(record::field));
#define TW_RENAMED_FIELD(record, ours, fsts) \
    addField(facts, #record "." #ours, offsetof(record, fsts), sizeof(record::fsts));
#define TW_ELEMENT(record, array) \
    facts[#record "." #array " element"] = std::to_string(sizeof(static_cast<record*>(nullptr)->array[0]));
#define TW_SIGNATURE(record, field) \
    facts[#record "." #field " signature"] = Signature<decltype(record::field)>::text();
#define TW_TYPE_SIGNATURE(type) facts[#type " signature"] = Signature<type>::text();
#define TW_TYPE(type) facts[#type] = typeCode<type>();
#define TW_SIZE(record) facts[#record " size"] = std::to_string(sizeof(record));
#define TW_CONST(name) facts[#name] = std::to_string(static_cast<long long>(name));
#include "tests/vst2/layout_facts.inc"
    facts["AEffect.flags offset"] = std::to_string(offsetof(AEffect, flags));
    facts["AEffect.flags word"] = std::to_string(sizeof(AEffect::flags));
    return facts;
}

Facts fstDeliberateDifferences()
{
    using namespace fst_header;
    return {{"AEffect", std::to_string(sizeof(AEffect))},
            {"VstEvents", std::to_string(sizeof(VstEvents))},
            {"VstTimeInfo", std::to_string(sizeof(VstTimeInfo))},
            {"kVstMaxProgNameLen", std::to_string(kVstMaxProgNameLen)},
            {"kVstMaxVendorStrLen", std::to_string(kVstMaxVendorStrLen)},
            {"kVstMaxProductStrLen", std::to_string(kVstMaxProductStrLen)},
            {"VstPinProperties", std::to_string(sizeof(VstPinProperties))}};
}

} // namespace layout

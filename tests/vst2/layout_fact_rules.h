#pragma once
// How each side turns an entry of layout_facts.inc into facts, the same for both so that the two
// descriptions are measured alike: expanded inside a function that has a `Facts facts` and one side's
// names in scope. Each side defines TW_RENAMED_FIELD itself (the name differs) before including the
// list.

#define TW_FIELD(record, field) addField(facts, #record "." #field, offsetof(record, field), sizeof(record::field));
#define TW_ELEMENT(record, array) \
    facts[#record "." #array " element"] = std::to_string(sizeof(static_cast<record*>(nullptr)->array[0]));
#define TW_SIGNATURE(record, field) \
    facts[#record "." #field " signature"] = Signature<decltype(record::field)>::text();
#define TW_TYPE_SIGNATURE(type) facts[#type " signature"] = Signature<type>::text();
#define TW_TYPE(type) facts[#type] = typeCode<type>();
#define TW_SIZE(record) facts[#record " size"] = std::to_string(sizeof(record));
#define TW_CONST(name) facts[#name] = std::to_string(static_cast<long long>(name));

// The whole-record sizes and text limits that differ by design, as Facts, read with one side's names
// in scope.
#define TW_DELIBERATE_DIFFERENCES                                                \
    (Facts{{"AEffect", std::to_string(sizeof(AEffect))},                         \
           {"VstEvents", std::to_string(sizeof(VstEvents))},                     \
           {"VstTimeInfo", std::to_string(sizeof(VstTimeInfo))},                 \
           {"kVstMaxProgNameLen", std::to_string(kVstMaxProgNameLen)},           \
           {"kVstMaxVendorStrLen", std::to_string(kVstMaxVendorStrLen)},         \
           {"kVstMaxProductStrLen", std::to_string(kVstMaxProductStrLen)},       \
           {"VstPinProperties", std::to_string(sizeof(VstPinProperties))}})

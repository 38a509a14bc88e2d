// Facts read from our description of the interface (sdk/vst2). Compiled apart from fst's header.

#include "tests/vst2/layout_fact_rules.h"
#include "tests/vst2/layout_facts.h"

#include "sdk/vst2/abi.h"

namespace layout {

Facts ourFacts()
{
    using namespace vst2;
    Facts facts;
#define TW_RENAMED_FIELD(record, ours, fsts) TW_FIELD(record, ours)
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
    return TW_DELIBERATE_DIFFERENCES;
}

} // namespace layout

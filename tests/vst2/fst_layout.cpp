// Facts read from the reverse-engineered VST 2 header of Debian's fst-dev (GPL). It is compiled here
// only, inside a namespace of its own, and never reaches shipped code.

#include "tests/vst2/layout_fact_rules.h"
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
#define TW_RENAMED_FIELD(record, ours, fsts) \
    addField(facts, #record "." #ours, offsetof(record, fsts), sizeof(record::fsts));
#include "tests/vst2/layout_facts.inc"
    facts["AEffect.flags offset"] = std::to_string(offsetof(AEffect, flags));
    facts["AEffect.flags word"] = std::to_string(sizeof(AEffect::flags));
    return facts;
}

Facts fstDeliberateDifferences()
{
    using namespace fst_header;
    return TW_DELIBERATE_DIFFERENCES;
}

} // namespace layout

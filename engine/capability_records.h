#pragma once
// The target descriptions that the scripts' setCapability builds and hands to a module with the
// dispatch codes 21 to 24 (proxy poly, multi and mixed modulators; multi pointer). Each is a new
// heap object whose ownership passes to the receiver when it accepts it (dispatch answers non-zero);
// a receiver that refuses leaves it to the sender, which frees it. Receivers free them with delete.
//
// The module records listed are modules of the sending graph, resolved from the script's names.
// Only module_record is needed, so receivers at any layer can include this header.

#include "engine/module.h"

#include <cstdint>
#include <vector>

// Code 21: the voices of one target and one parameter id; dispatched as (PolyTargetSpec*, double
// amount).
struct PolyTargetSpec {
    std::vector<module_record*> modules;
    std::int32_t parameterId = 0;
};

// Code 22: parallel lists, one entry per target: module i, parameter id i, range i. Dispatched as
// (MultiTargetSpec*).
struct MultiTargetSpec {
    std::vector<module_record*> modules;
    std::vector<std::int32_t> parameterIds;
    std::vector<float> ranges;
};

// Code 23: one group per target: its voice modules, the parameter id and the range. Dispatched as
// (MixedTargetList*).
struct MixedTargetGroup {
    std::vector<module_record*> modules;
    std::int32_t parameterId = 0;
    float range = 0.0f;
};
using MixedTargetList = std::vector<MixedTargetGroup>;

// Code 24: the modules a script names, in its order. Dispatched as (ModulePointerList*).
using ModulePointerList = std::vector<module_record*>;

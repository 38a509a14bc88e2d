/*
 * Every logic type is one instantiation of the process and tick templates. logicType binds a
 * two-argument float operation and an inlet count into a RecordType. Its process applies the
 * operation sample by sample, from inlet 1 (and inlet 2) to outlet 1. Its tick runs the same loop
 * for one frame. The creators only hand their type and the init line to record_type_new with
 * LogicState as the state, so there are no parameters or saved state.
 */
#include "modules/generic/logic.h"

#include "engine/ports.h"
#include "engine/record_module.h"
#include "engine/record_type.h"

#include <cmath>

namespace {

constexpr float kTrue = 0.1f;  // strictly above: true; strictly below: false

// Nothing in this file reads the sample rate.
struct LogicState {
    float sampleRate = 0.0f;
};

// 0.1 itself is neither true nor false: xor then answers 1.
float logicAnd(float a, float b) { return a > kTrue && b > kTrue ? 1.0f : 0.0f; }
float logicOr(float a, float b) { return a > kTrue || b > kTrue ? 1.0f : 0.0f; }
float logicNand(float a, float b) { return a > kTrue && b > kTrue ? 0.0f : 1.0f; }
float logicNor(float a, float b) { return a > kTrue || b > kTrue ? 0.0f : 1.0f; }
// The second argument is ignored; for one-inlet types it is the same sample as the first.
float logicNot(float a, float) { return a > kTrue ? 0.0f : 1.0f; }
// For example, a = 0.5 and b = 0.0 are neither both true nor both false, so the result is 1.
float logicXor(float a, float b)
{
    const bool bothTrue = a > kTrue && b > kTrue;
    const bool bothFalse = a < kTrue && b < kTrue;
    return bothTrue || bothFalse ? 0.0f : 1.0f;
}
// Unordered inputs (not a number) give 0.
float logicLess(float a, float b) { return b > a ? 1.0f : 0.0f; }
// The sign bit flipped: 0 becomes -0.
float invert(float a, float) { return -a; }

using Operation = float (*)(float, float);

template <Operation op, int Inlets>
void process(module_record* record, int frames)
{
    const float* a = module_get_input_buffer(record, 1);
    // One-inlet types reuse inlet 1 as the second operand, so no second input buffer is fetched;
    // Inlets is a template constant.
    const float* b = Inlets > 1 ? module_get_input_buffer(record, 2) : a;
    float* out = module_get_output_buffer(record, 1);
    for (int i = 0; i < frames; ++i)
        out[i] = op(a[i], b[i]);
}

template <Operation op, int Inlets>
void tick(module_record* record)
{
    process<op, Inlets>(record, 1);
}

template <Operation op, int Inlets>
constexpr RecordType logicType(const char* typeId)
{
    // Only tick and process are set; every other callback keeps the RecordType default.
    return {typeId, Inlets, 1, {.tick = tick<op, Inlets>, .process = process<op, Inlets>}};
}

constexpr RecordType kAndType = logicType<logicAnd, 2>(logical_and::kTypeId);
constexpr RecordType kOrType = logicType<logicOr, 2>(logical_or::kTypeId);
constexpr RecordType kNandType = logicType<logicNand, 2>(logical_nand::kTypeId);
constexpr RecordType kNorType = logicType<logicNor, 2>(logical_nor::kTypeId);
constexpr RecordType kNotType = logicType<logicNot, 1>(logical_not::kTypeId);
constexpr RecordType kXorType = logicType<logicXor, 2>(logical_xor::kTypeId);
constexpr RecordType kLessType = logicType<logicLess, 2>(logical_less::kTypeId);
constexpr RecordType kInverterType = logicType<invert, 1>(inverter::kTypeId);

module_record* newLogic(const RecordType& type, const char* line)
{
    // Returns whatever record_type_new makes, null when the init line is refused.
    LogicState* state = nullptr;
    return record_type_new(type, line, state);
}

} // namespace

module_record* create_logical_and(const char* line)
{
    return newLogic(kAndType, line);
}

module_record* create_logical_or(const char* line)
{
    return newLogic(kOrType, line);
}

module_record* create_logical_nand(const char* line)
{
    return newLogic(kNandType, line);
}

module_record* create_logical_nor(const char* line)
{
    return newLogic(kNorType, line);
}

module_record* create_logical_not(const char* line)
{
    return newLogic(kNotType, line);
}

module_record* create_logical_xor(const char* line)
{
    return newLogic(kXorType, line);
}

module_record* create_logical_less(const char* line)
{
    return newLogic(kLessType, line);
}

module_record* create_inverter(const char* line)
{
    return newLogic(kInverterType, line);
}

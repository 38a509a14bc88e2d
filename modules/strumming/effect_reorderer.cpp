/*
 * Runs registered modules in an order chosen by the topology parameter, feeding each one from the
 * previous module's outputs. dispatch turns off a module's own processing and appends it in
 * arrival order. onMessage, on "synth_created", records where each module's first two input
 * pointers live. process decodes the topology when its value changes, rewires, calls each wired
 * module, then copies the last module's pair to the controller's two outputs. Module m's outputs
 * are read back through the controller's input buffers 2m + 3 and 2m + 4.
 */
#include "modules/strumming/effect_reorderer.h"

#include "engine/module.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <cstring>

void MultiEffectController::initParameters(std::istream&)
{
    topology.id = kTopologyId;
    topology.value = kDefaultTopology;
    topology.min = -1.7e38f;
    topology.max = 1.7e38f;
    topology.name = "topology";
    topology.changed = true;
    // −1 differs from every valid code, whose digits are all at least 1, so the next process
    // decodes and rewires.
    lastTopology = -1.0f;
    addParameter(&topology, 0);
    modules.reserve(kChainLength);
}

void MultiEffectController::notify(std::int32_t, std::int32_t) {}

void MultiEffectController::reset()
{
    StandardModule::reset();
    lastTopology = -1.0f;
}

std::int32_t MultiEffectController::canDo(std::int32_t code)
{
    return code == kCapabilityPointer ? 1 : 0;
}

bool MultiEffectController::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityPointer)
        return false;
    auto* module = static_cast<module_record*>(va_arg(arguments, void*));
    // The controller itself and null pointers are refused.
    if (!module || module == record)
        return false;
    // The controller calls this module's process itself from its own process.
    module->processable = 0;
    modules.push_back(Entry{module, nullptr, nullptr});
    return true;
}

std::int32_t MultiEffectController::onMessage(const char* text, std::int32_t)
{
    // Thirteen characters is the whole of "synth_created", so any text starting with it matches.
    if (!text || std::strncmp(text, "synth_created", 13) != 0)
        return 0;
    for (Entry& entry : modules) {
        module_record* m = entry.record;
        const bool bound = m->buffer_table != nullptr;
        // These point at the module's buffer-table slots, so rewire can change which buffer the
        // module reads. An unbound module gets null and is skipped.
        entry.input1 = bound && m->input_count >= 1 ? &m->buffer_table[0] : nullptr;
        entry.input2 = bound && m->input_count >= 2 ? &m->buffer_table[1] : nullptr;
    }
    return 0;
}

bool MultiEffectController::decode(float value, std::int32_t (&chain)[kChainLength])
{
    const auto code = platform::saturatingCast<std::int32_t>(value);
    bool seen[kChainLength + 1] = {};
    bool valid = true;
    for (int k = 0; k < kChainLength; ++k) {
        // Position k reads bits 3k to 3k + 2. For example, 202 gives the digits 2, 1, 3 and so the
        // order 1, 0, 2. A zero, an out-of-range or a repeated digit falls back to the identity
        // order.
        const std::int32_t digit = (code >> (3 * k)) & 7;
        if (digit < 1 || digit > kChainLength || seen[digit]) {
            valid = false;
            break;
        }
        seen[digit] = true;
        chain[k] = digit - 1;
    }
    if (!valid)
        for (int k = 0; k < kChainLength; ++k)
            chain[k] = k;
    return valid;
}

void MultiEffectController::rewire()
{
    std::int32_t source = -1;
    for (const std::int32_t m : order) {
        if (m >= static_cast<std::int32_t>(modules.size()))
            continue;
        const Entry& entry = modules[static_cast<std::size_t>(m)];
        if (!entry.input1)
            continue;
        // With no source yet, the chain starts from the controller's inputs 1 and 2. Source 0
        // feeds from buffers 3 and 4, and source 1 from 5 and 6.
        float* left = source < 0 ? getInputBuffer(1) : getInputBuffer(2 * source + 3);
        float* right = source < 0 ? getInputBuffer(2) : getInputBuffer(2 * source + 4);
        if (left)
            *entry.input1 = left;
        if (entry.input2 && right)
            *entry.input2 = right;
        source = m;
    }
    // lastPair_ is the last module that was wired, or −1 when none was, in which case the outputs
    // copy the controller's inputs.
    lastPair_ = source;
}

void MultiEffectController::process(std::uint32_t frames)
{
    if (topology.value != lastTopology) {
        lastTopology = topology.value;
        decode(topology.value, order);
        rewire();
    }
    for (const std::int32_t m : order) {
        if (m >= static_cast<std::int32_t>(modules.size()))
            continue;
        const Entry& entry = modules[static_cast<std::size_t>(m)];
        // Unwired modules, and modules without a process function, are skipped.
        if (entry.input1 && entry.record->process)
            entry.record->process(entry.record, static_cast<int>(frames));
    }
    if (frames == 0)
        return;
    const float* left = lastPair_ < 0 ? getInputBuffer(1) : getInputBuffer(2 * lastPair_ + 3);
    const float* right = lastPair_ < 0 ? getInputBuffer(2) : getInputBuffer(2 * lastPair_ + 4);
    float* out1 = getOutputBuffer(1);
    float* out2 = getOutputBuffer(2);
    if (left && out1)
        std::memcpy(out1, left, frames * sizeof(float));
    if (right && out2)
        std::memcpy(out2, right, frames * sizeof(float));
}

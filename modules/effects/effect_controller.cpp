/*
 * Runs the modules hosted by a multi_module_proxy inside its own process call, between two sets of
 * plain buffer copies.
 */
#include "modules/effects/effect_controller.h"
#include "engine/vocabulary.h"

#include <cstring>
#include <memory>

namespace {

// The send and return copies; a port wired back onto itself may share one buffer.
void copyChannel(const float* from, float* to, std::uint32_t frames)
{
    // Null buffers, and a buffer copied onto itself, are skipped.
    if (from && to && from != to)
        std::memmove(to, from, frames * sizeof(float));
}

} // namespace

void EffectController::initParameters(std::istream&) {}

void EffectController::notify(std::int32_t, std::int32_t) {}

void EffectController::process(std::uint32_t frames)
{
    // Sends are written before the hosted chain runs, so the chain reads this block's input;
    // returns are copied only after it finishes.
    copyChannel(getInputBuffer(1), getOutputBuffer(3), frames);
    copyChannel(getInputBuffer(2), getOutputBuffer(4), frames);
    // Null entries and modules without a process function are skipped.
    for (module_record* module : hosted_) {
        if (module && module->process)
            module->process(module, static_cast<int>(frames));
    }
    copyChannel(getInputBuffer(3), getOutputBuffer(1), frames);
    copyChannel(getInputBuffer(4), getOutputBuffer(2), frames);
}

std::int32_t EffectController::canDo(std::int32_t code)
{
    return code == kCapabilityMultiPointer ? 1 : 0;
}

bool EffectController::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityMultiPointer)
        return false;
    // The unique_ptr frees the passed vector on every return path; hosted_ keeps a copy of its
    // elements.
    std::unique_ptr<std::vector<module_record*>> passed(va_arg(arguments, std::vector<module_record*>*));
    // The list is replaced rather than appended to, even when the vector is null.
    hosted_.clear();
    if (passed)
        hosted_ = *passed;
    for (module_record* module : hosted_) {
        if (module)
            module->processable = 0;
    }
    return true;
}

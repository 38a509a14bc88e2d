/*
 * Wraps an effect graph, built by a registered factory, as a module with a table of effect slots,
 * three macro controls, a sync division and an on/off switch. initParameters builds the graph once
 * and fills the effect list from the graph's table, or from the built-in one when that table is
 * unusable. Parameter changes reach the graph only through onUnboundParameterChanged, and only
 * while a graph exists. The chosen effect index maps through the table to a slot number, so list
 * order and slot numbers may differ. Without a graph, or while switched off, process copies input
 * to output unchanged.
 */
#include "modules/strumming/multi_effect.h"

#include "modules/strumming/sync_division_labels.h"
#include "engine/dsp/limit.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <atomic>
#include <string>
#include <vector>

namespace {

// Read once in each initParameters, so a factory stored later only affects modules initialised
// afterwards.
std::atomic<MultiEffectGraphFactory> graphFactory{nullptr};

// In this fallback table each entry's slot number equals its position.
constexpr MultiEffectTableEntry kTable[MultiEffectModuleBase::kSlotCount] = {
    {0, "Chorus (Mono)"},     {1, "Chorus (Stereo)"},   {2, "Flanger (Mono)"},    {3, "Flanger (Stereo)"},
    {4, "Vibrato"},           {5, "Ping Pong Delay"},   {6, "Digital Delay"},     {7, "Tape Delay"},
    {8, "Phaser"},            {9, "Auto Wah"},          {10, "Wah Wah"},          {11, "Notch Filter"},
    {12, "Distortion"},       {13, "Tremolo (Mono)"},   {14, "Tremolo (Stereo)"}, {15, "Auto Wah 2"},
    {16, "Wah Wah 2"},        {17, "Auto Wah 3"},       {18, "3 Band Eq"},        {19, "Distortion 2"},
    {20, "Distortion 3"},     {21, "Distortion 4"},     {22, "Club Reverb"},      {23, "Hall Reverb"},
    {24, "Large Hall Reverb"},
};

// The macro names of a slot; null for the slots that have none.
const char* const* labelsOf(int slot)
{
    static constexpr const char* kModulation[] = {"mix", "depth", "rate"};
    static constexpr const char* kDelay[] = {"wet", "feedback", "time"};
    static constexpr const char* kFilter[] = {"freq", "depth", "rate"};
    static constexpr const char* kDrive[] = {"pre", "tone", "post"};
    static constexpr const char* kTremolo[] = {"unused", "depth", "rate"};
    // Slots without a case (18, 20 to 24) return null, and updateParamLabels then keeps whatever
    // texts the labels already showed.
    switch (slot) {
    case 0: case 1: case 2: case 3: case 4: case 8: return kModulation;
    case 5: case 6: case 7: return kDelay;
    case 9: case 10: case 11: case 15: case 16: case 17: return kFilter;
    case 12: case 19: return kDrive;
    case 13: case 14: return kTremolo;
    default: return nullptr;
    }
}

} // namespace

void setMultiEffectGraphFactory(MultiEffectGraphFactory factory)
{
    graphFactory.store(factory);
}

const MultiEffectTableEntry* MultiEffectModuleBase::builtInTable(std::int32_t& count)
{
    count = kSlotCount;
    return kTable;
}

const MultiEffectTableEntry* MultiEffectModuleBase::getEffectTable(std::int32_t& count)
{
    return builtInTable(count);
}

void MultiEffectModuleBase::initParameters(std::istream&)
{
    if (const MultiEffectGraphFactory factory = graphFactory.load()) {
        // The sample rate is truncated to an integer. installInnerSynth is only called when the
        // factory returned a graph.
        graph = factory(this, &noOpQueue, static_cast<int>(sampleRate));
        if (graph)
            installInnerSynth(graph->synth());
    }
    table = getEffectTable(tableCount);
    // A table that names no effect, or a slot the graph does not have, is not one to offer.
    bool usable = table && tableCount > 0;
    for (std::int32_t i = 0; usable && i < tableCount; ++i)
        usable = table[i].slot >= 0 && table[i].slot < kSlotCount && table[i].name;
    if (!usable)
        table = builtInTable(tableCount);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(tableCount));
    for (std::int32_t i = 0; i < tableCount; ++i)
        names.emplace_back(table[i].name);
    std::vector<std::string> divisions;
    fill_sync_division_labels(divisions);

    onOff.initWithItems(kOnOffId, 1, "OnOff", "Off", "On", nullptr);
    effect.initWithItemVector(kEffectId, 0, "Effect", names);
    sync.initWithItemVector(kSyncId, 0, "Sync", divisions);
    static constexpr const char* kParamNames[] = {"Param1", "Param2", "Param3"};
    static constexpr const char* kLabelNames[] = {"param 1", "param 2", "param 3"};
    for (int i = 0; i < 3; ++i) {
        param[i].init(kParam1Id + i, -1.0f, 1.0f, 0.0f, kParamNames[i], 0);
        label[i].init(kLabel1Id + i, kLabelCapacity, "", kLabelNames[i]);
    }
    addParameter(&onOff, 0);
    addParameter(&effect, 0);
    addParameter(&sync, 0);
    for (auto& p : param)
        addParameter(&p, 0);
    for (auto& l : label)
        addParameter(&l, kParameterDisplayOnly);
}

int MultiEffectModuleBase::currentSlot() const
{
    if (!table || tableCount <= 0)
        return 0;
    // The stored index is clamped into the table. With 25 entries, −3 becomes 0 and 30 becomes 24.
    std::int32_t index = effect.store.value;
    if (index < 0)
        index = 0;
    if (index >= tableCount)
        index = tableCount - 1;
    return table[index].slot;
}

void MultiEffectModuleBase::applyMacro(int control)
{
    // The macro is clamped to −1..1 and sent offset by one, so the graph sees 0..2 (for example
    // 0.5 becomes 1.5). Control numbers are 1-based, and callers must have checked that graph is
    // set.
    const float macro = limit_or_low(param[control - 1].store.value, -1.0f, 1.0f);
    graph->applyControl(control, currentSlot(), 1.0f + macro);
}

void MultiEffectModuleBase::applySync()
{
    // The sync division index is passed as a float, not as a time value.
    graph->applySync(currentSlot(), static_cast<float>(sync.store.value));
}

void MultiEffectModuleBase::onUnboundParameterChanged(std::int32_t parameterId, Parameter*, bool)
{
    if (!graph)
        return;
    switch (parameterId) {
    case kEffectId: {
        const int slot = currentSlot();
        // The order matters. The new slot is selected first, then it receives all three macros and
        // the sync value, then it is reset, and finally the labels follow it.
        graph->selectSlot(slot);
        for (int control = 1; control <= 3; ++control)
            applyMacro(control);
        applySync();
        graph->resetSlot(slot);
        updateParamLabels();
        break;
    }
    case kSyncId:
        applySync();
        break;
    case kParam1Id:
    case kParam2Id:
    case kParam3Id:
        applyMacro(parameterId - kParam1Id + 1);
        break;
    default:
        break;
    }
}

void MultiEffectModuleBase::updateParamLabels()
{
    if (const char* const* texts = labelsOf(currentSlot()))
        for (int i = 0; i < 3; ++i)
            label[i].setCString(texts[i]);
    for (auto& l : label)
        notifyParameterChanged(&l);
}

void MultiEffectModuleBase::process(std::uint32_t frames)
{
    // Bypass copies input channels 1 and 2 to output channels 1 and 2 sample for sample.
    if (onOff.store.value == 0 || !graph) {
        const float* inLeftBuffer = getInputBuffer(1);
        const float* inRightBuffer = getInputBuffer(2);
        float* left = getOutputBuffer(1);
        float* right = getOutputBuffer(2);
        for (std::uint32_t i = 0; i < frames; ++i) {
            left[i] = inLeftBuffer[i];
            right[i] = inRightBuffer[i];
        }
        return;
    }
    SynthWrapperModule::process(frames);
}

void MultiEffectModuleBase::reset()
{
    SynthWrapperModule::reset();
    if (!graph)
        return;
    // Every slot is reset, not only the current one, so a later effect switch starts from a
    // cleared state.
    for (int slot = 0; slot < kSlotCount; ++slot)
        graph->resetSlot(slot);
}

void MultiEffectModuleBase::onDestroy()
{
    if (graph) {
        // The graph is shut down before it is released, and innerSynth is cleared before the base
        // class's own teardown runs.
        graph->shutdown();
        graph.reset();
    }
    innerSynth = nullptr;
    SynthWrapperModule::onDestroy();
}

/*
 * Turns MIDI control changes and channel pressure into modulation values, and mixes audio inputs
 * into outputs through a gain grid. Each matrix gets its targets through dispatch, which hands
 * them to ModulatorTargets, and a target's 1-based destination number is its position in the order
 * they were added. On each block, process picks the last matching event per source, adds the slot
 * contributions into per-target sums and sends only the targets that received one. The latest
 * value of each source is kept in lastSourceValues, so notify can recompute and resend every
 * target when a slot, switch or knob changes between blocks.
 */
#include "modules/modulation/modulation_matrices.h"

#include "engine/capability_records.h"
#include "engine/creation_text.h"
#include "engine/dsp/limit.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "parameters/direct_setup.h"

#include <istream>
#include <string>

namespace {

// Maps a 7-bit MIDI byte onto 0 .. 1: 127 gives 1.0 and 64 gives about 0.504.
constexpr float kPerMidiStep = 0.007874016f;  // 1 / 127

// Passes the stored value through limit_or_low with the parameter's own bounds before route and
// recompute use it.
float valueOf(const DirectParameter& p)
{
    return limit_or_low(p.value, p.min, p.max);
}

// Comparisons with NaN are false, so a NaN product comes back unchanged.
float clampUnit(float x)
{
    return x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
}

// Builds parameter names, e.g. numbered("s", 2, "_dest_") gives "s2_dest_", to which build appends
// the slot number to get "s2_dest_3".
std::string numbered(const char* before, std::int32_t n, const char* after = "")
{
    return before + std::to_string(n) + after;
}

// The highest destination from N in the creation text: slots range over 0 .. N - 1, and without a
// number (or with N below 1) only over 0, which addresses nothing.
float readHighestDestination(std::istream& input)
{
    // A creation text starting with 8 gives a highest destination of 7, so a slot picks 1 .. 7 or
    // 0 for none.
    float n = 0.0f;
    if (!readNumber(input, n))
        n = 0.0f;
    return limit_or_low(n - 1.0f, 0.0f, kDirectUnbounded);
}

} // namespace

// --- ModulatorTargets ---

namespace {

// A target built from a description handed over by a dispatch, which is freed afterwards; null for a
// null description.
template <typename Kind, typename Description>
std::shared_ptr<orv::Modulators> fromDescription(Description* handedOver)
{
    // The unique_ptr takes ownership first, so the description is deleted on every path, including
    // after Kind's constructor has read it; Kind must keep what it needs.
    const std::unique_ptr<Description> description(handedOver);
    if (!description)
        return nullptr;
    return std::make_shared<Kind>(description.get());
}

} // namespace

// Reads the variadic arguments in the order each code passes them; a float weight arrives promoted
// to double. Multi and mixed targets keep weight 1. An unknown code or a null description adds
// nothing and answers false.
bool ModulatorTargets::add(std::int32_t code, std::va_list arguments)
{
    std::shared_ptr<orv::Modulators> made;
    float weight = 1.0f;
    switch (code) {
    case kCapabilityProxyModulator: {
        module_record* target = va_arg(arguments, module_record*);
        const std::int32_t id = va_arg(arguments, std::int32_t);
        weight = static_cast<float>(va_arg(arguments, double));
        made = std::make_shared<orv::SingleModulator>(target, id);
        break;
    }
    case kCapabilityProxyPolyModulator:
        made = fromDescription<orv::PolyModulator>(va_arg(arguments, PolyTargetSpec*));
        weight = static_cast<float>(va_arg(arguments, double));
        break;
    case kCapabilityProxyMultiModulator:
        made = fromDescription<orv::MultiModulator>(va_arg(arguments, MultiTargetSpec*));
        break;
    case kCapabilityProxyMixedModulator:
        made = fromDescription<orv::MultiMixedModulator>(va_arg(arguments, MixedTargetList*));
        break;
    default: return false;
    }
    if (!made)
        return false;
    // The three vectors grow together, so index j holds the target, sum and weight of destination
    // j + 1.
    modulators.push_back(std::move(made));
    modulationSums.push_back({});
    modulatorWeights.push_back(weight);
    return true;
}

// Called at the start of each routed block so that only this block's contributions are sent.
void ModulatorTargets::clearSums()
{
    for (ModulationSum& sum : modulationSums)
        sum = {};
}

// The destination d is 1-based and is not range-checked here; both routes test
// targets.addresses(d) before calling.
void ModulatorTargets::accumulate(std::int32_t d, float contribution)
{
    ModulationSum& sum = modulationSums[static_cast<std::size_t>(d - 1)];
    sum.pending = true;
    sum.sum += contribution;
}

// A target that got no contribution this block is not sent and keeps whatever it was last given.
void ModulatorTargets::sendPending()
{
    for (std::size_t j = 0; j < modulators.size(); ++j)
        if (modulationSums[j].pending)
            send(j, modulationSums[j].sum);
}

void ModulatorTargets::send(std::size_t j, float value)
{
    // Holds the value to plus or minus kDirectUnbounded before handing it to the target.
    modulators[j]->set(limit_or_low(value, -kDirectUnbounded, kDirectUnbounded));
}

// The channel nibble is masked away, so every channel counts. A control change maps to controller
// + 2 (CC 0 gives 2, CC 127 gives 129), channel pressure maps to 1, and any other event gives 0,
// meaning none. These numbers match the 0 .. 129 range of the source selectors.
std::int32_t modulation_source_number_of(const MidiEvent& event)
{
    switch (event.status & 0xF0) {
    case 0xB0: return static_cast<std::int32_t>(event.data1) + 2;
    case 0xD0: return 1;
    default: return 0;
    }
}

float modulation_source_value_of(const MidiEvent& event)
{
    // Channel pressure carries its value in the first data byte, a control change in the second.
    const std::uint8_t byte = (event.status & 0xF0) == 0xD0 ? event.data1 : event.data2;
    return static_cast<float>(byte) * kPerMidiStep;
}

// --- ClampedModulationMatrix ---

void ClampedModulationMatrix::build(std::istream& input, std::int32_t sources, std::int32_t slots,
                                    const Layout& layout, bool interleaved, IdRange first, IdRange second)
{
    // The recompute ranges are kept for notify; all vectors are sized here, before addParameter
    // takes pointers into them, and they must not be resized afterwards.
    sourceCount = sources;
    slotCount = slots;
    recomputeIds[0] = first;
    recomputeIds[1] = second;
    const float highest = readHighestDestination(input);
    const auto s = static_cast<std::size_t>(sources);
    const auto sd = static_cast<std::size_t>(sources * slots);
    sourceSelectors.assign(s, {});
    destinations.assign(sd, {});
    amounts.assign(sd, {});
    activeSwitches.assign(s, {});
    knobs.assign(s, {});
    masterKnobs.assign(s, {});
    valueOutputs.assign(s, {});
    combinedOutputs.assign(s, {});
    lastSourceValues.assign(s, 0.0f);
    matchedEvents.assign(s, -1);
    sourceNumbers.assign(s, 0);

    for (std::int32_t a = 1; a <= sources; ++a) {
        const auto i = static_cast<std::size_t>(a - 1);
        setUpDirect(sourceSelectors[i], layout.selector(a), numbered("midi_source", a).c_str(), 0.0f, 129.0f, 0.0f);
        for (std::int32_t k = 1; k <= slots; ++k) {
            // Slots are stored row by row: with 4 slots, source 2 slot 3 is index (2 − 1)·4 + 2 =
            // 6.
            const auto j = static_cast<std::size_t>((a - 1) * slots + (k - 1));
            setUpDirect(destinations[j], layout.destination(a, k),
                        (numbered("s", a, "_dest_") + std::to_string(k)).c_str(), 0.0f, highest, 0.0f);
            setUpDirect(amounts[j], layout.amount(a, k), (numbered("s", a, "_amount_") + std::to_string(k)).c_str(),
                        -1.0f, 1.0f, 0.0f);
        }
        setUpDirect(activeSwitches[i], layout.active(a), numbered("modulator", a, "_active").c_str(), 0.0f, 1.0f, 1.0f);
        setUpDirect(knobs[i], layout.knob(a), numbered("modulator", a, "_knob").c_str(), -1.0f, 1.0f, 0.0f);
        setUpDirect(masterKnobs[i], layout.master(a), numbered("modulator", a, "_master_knob").c_str(), -1.0f, 1.0f,
                    0.0f);
        setUpDirect(valueOutputs[i], layout.valueOutput(a), numbered("midi_source_", a, "_value_output").c_str(), 0.0f,
                    1.0f, 0.0f);
        setUpDirect(combinedOutputs[i], layout.combined(a), numbered("combined_amount_", a, "_output").c_str(),
                    -kDirectUnbounded, kDirectUnbounded, 0.0f);
    }
    // Registration order sets the order of the module's parameter list: per source, the selector,
    // then the slots, then the switch, both knobs and the two display-only outputs.
    for (std::int32_t a = 1; a <= sources; ++a) {
        const auto i = static_cast<std::size_t>(a - 1);
        const auto row = static_cast<std::size_t>((a - 1) * slots);
        addParameter(&sourceSelectors[i], 0);
        // Interleaved gives dest 1, amount 1, dest 2, and so on; otherwise all destinations come
        // before all amounts.
        if (interleaved) {
            for (std::size_t k = 0; k < static_cast<std::size_t>(slots); ++k) {
                addParameter(&destinations[row + k], 0);
                addParameter(&amounts[row + k], 0);
            }
        } else {
            for (std::size_t k = 0; k < static_cast<std::size_t>(slots); ++k)
                addParameter(&destinations[row + k], 0);
            for (std::size_t k = 0; k < static_cast<std::size_t>(slots); ++k)
                addParameter(&amounts[row + k], 0);
        }
        addParameter(&activeSwitches[i], 0);
        addParameter(&knobs[i], 0);
        addParameter(&masterKnobs[i], 0);
        addParameter(&valueOutputs[i], kParameterDisplayOnly);
        addParameter(&combinedOutputs[i], kParameterDisplayOnly);
    }
    setMidiInput(1);
    for (float& v : lastSourceValues)
        v = 0.0f;
}

// Adds the contributions of source a's slots with multiplier m.
void ClampedModulationMatrix::route(std::int32_t a, float m)
{
    // Unlike build, a is 0-based here.
    const auto row = static_cast<std::size_t>(a * slotCount);
    for (std::size_t k = 0; k < static_cast<std::size_t>(slotCount); ++k) {
        const std::int32_t d = destinations[row + k].getMidiValue();
        if (d == 0 || !targets.addresses(d))
            continue;
        // The product is clamped before the weight is applied: amount 0.5 with m = 1.6 gives 0.8,
        // while amount 1 with m = 1.6 gives 1.0, times the target's weight.
        targets.accumulate(d, clampUnit(valueOf(amounts[row + k]) * m) * targets.weight(d));
    }
}

void ClampedModulationMatrix::process(std::uint32_t frames)
{
    const auto s = static_cast<std::size_t>(sourceCount);
    bool anyOn = false;
    for (std::size_t a = 0; a < s; ++a) {
        sourceNumbers[a] = sourceSelectors[a].getMidiValue();
        anyOn = anyOn || sourceNumbers[a] != 0;
    }
    // With every selector at 0, the value outputs drop to 0 and nothing is sent, so targets keep
    // their last values and the combined outputs are left as they were.
    if (!anyOn) {
        for (std::size_t a = 0; a < s; ++a) {
            valueOutputs[a].setValue(0.0f);
            notifyParameterChanged(&valueOutputs[a]);
        }
        return;
    }
    targets.clearSums();
    for (std::int64_t& m : matchedEvents)
        m = -1;
    const CMidiEventBuffer* events = getMidiInput(1);
    if (events) {
        // The break at the block's end relies on events being in time order; a later match
        // overwrites an earlier one, so only the last value of the block counts.
        for (std::uint64_t i = 0; i < events->count(); ++i) {
            const MidiEvent& e = events->getEvent(i);
            if (e.time >= frames)
                break;
            const std::int32_t number = modulation_source_number_of(e);
            if (number == 0)
                continue;
            for (std::size_t a = 0; a < s; ++a)
                if (sourceNumbers[a] == number)
                    matchedEvents[a] = static_cast<std::int64_t>(i);
        }
    }
    for (std::size_t a = 0; a < s; ++a) {
        const float knob = valueOf(knobs[a]);
        const float master = valueOf(masterKnobs[a]);
        const bool active = valueOf(activeSwitches[a]) != 0.0f;
        float c;
        // A fresh event routes with value + knob + master; the combined output shows value +
        // master without the knob.
        if (matchedEvents[a] >= 0) {
            const float v = modulation_source_value_of(events->getEvent(static_cast<std::uint64_t>(matchedEvents[a])));
            if (active)
                route(static_cast<std::int32_t>(a), v + knob + master);
            lastSourceValues[a] = v;
            valueOutputs[a].setValue(v);
            c = v + master;
        } else {
            // Without an event, the stored value keeps routing with the current knobs, but only
            // when the sum is nonzero. An inactive source adds nothing, so a target addressed only
            // by it keeps its last value.
            const float m = knob + master + lastSourceValues[a];
            if (active && m != 0.0f)
                route(static_cast<std::int32_t>(a), m);
            c = lastSourceValues[a] + master;
        }
        combinedOutputs[a].setValue(c);
    }
    targets.sendPending();
    for (std::size_t a = 0; a < s; ++a) {
        notifyParameterChanged(&valueOutputs[a]);
        notifyParameterChanged(&combinedOutputs[a]);
    }
}

// Unlike process, every target is sent, including those that no active slot names, which get 0.
void ClampedModulationMatrix::recompute()
{
    for (std::size_t j = 0; j < targets.count(); ++j) {
        // Target j is destination j + 1, the same numbering the slots store.
        const auto d = static_cast<std::int32_t>(j + 1);
        float sum = 0.0f;
        for (std::int32_t a = 0; a < sourceCount; ++a) {
            const auto i = static_cast<std::size_t>(a);
            if (valueOf(activeSwitches[i]) == 0.0f)
                continue;
            const float m = lastSourceValues[i] + valueOf(knobs[i]) + valueOf(masterKnobs[i]);
            const auto row = static_cast<std::size_t>(a * slotCount);
            for (std::size_t k = 0; k < static_cast<std::size_t>(slotCount); ++k)
                if (destinations[row + k].getMidiValue() == d)
                    sum += clampUnit(valueOf(amounts[row + k]) * m) * targets.weight(d);
        }
        targets.send(j, sum);
    }
}

// Changing a source's selector forgets its value before recomputing, so a new controller starts
// from 0 rather than the old controller's last value.
void ClampedModulationMatrix::notify(std::int32_t parameterId, std::int32_t)
{
    for (std::size_t a = 0; a < sourceSelectors.size(); ++a) {
        if (sourceSelectors[a].id == parameterId) {
            lastSourceValues[a] = 0.0f;
            valueOutputs[a].setValue(0.0f);
            recompute();
            return;
        }
    }
    // Both ranges are inclusive; ids outside them, like the display-only outputs, cause no
    // recompute.
    for (const IdRange& range : recomputeIds) {
        if (parameterId >= range.first && parameterId <= range.last) {
            recompute();
            return;
        }
    }
}

std::int32_t ClampedModulationMatrix::canDo(std::int32_t code)
{
    const bool modulator = code == kCapabilityProxyModulator || code == kCapabilityProxyPolyModulator ||
                           code == kCapabilityProxyMultiModulator;
    // Answers 1 only for the three codes listed here.
    return modulator ? 1 : 0;
}

bool ClampedModulationMatrix::dispatch(std::int32_t code, std::va_list arguments)
{
    // Answers true only when a target was added.
    return targets.add(code, arguments);
}

// --- ParamModulationMatrix ---

void ParamModulationMatrix::initParameters(std::istream& input)
{
    // Each lambda maps a 1-based source a and slot k to a parameter id. For example, 4·a + k − 1
    // gives 4 for a = 1, k = 1 and 19 for a = 4, k = 4.
    static constexpr Layout layout{
        [](std::int32_t a) { return a - 1; },
        [](std::int32_t a, std::int32_t k) { return 4 * a + k - 1; },
        [](std::int32_t a, std::int32_t k) { return 16 + 4 * a + k - 1; },
        [](std::int32_t a) { return 39 + a; },
        [](std::int32_t a) { return 43 + a; },
        [](std::int32_t a) { return 47 + a; },
        [](std::int32_t a) { return 35 + a; },
        [](std::int32_t a) { return 51 + a; },
    };
    // Four sources of four slots, destinations and amounts registered in separate runs; ids 4 ..
    // 35 and 40 .. 51 trigger a recompute.
    build(input, 4, 4, layout, false, {4, 35}, {40, 51});
}

// --- BW3ParamModulationMatrix ---

void BW3ParamModulationMatrix::initParameters(std::istream& input)
{
    // Unlike ClampedModulationMatrix, the parameters live in one array indexed by their ids, and
    // there are no knobs or combined outputs.
    const float highest = readHighestDestination(input);
    setUpDirect(parameters[kSource1], kSource1, "midi_source", 0.0f, 129.0f, 0.0f);
    setUpDirect(parameters[kSource2], kSource2, "midi_source2", 0.0f, 129.0f, 0.0f);
    for (std::int32_t k = 1; k <= 4; ++k) {
        const std::string slot = std::to_string(k);
        setUpDirect(parameters[kDest1 + k - 1], kDest1 + k - 1, ("dest_" + slot).c_str(), 0.0f, highest, 0.0f);
        setUpDirect(parameters[kAmount1 + k - 1], kAmount1 + k - 1, ("amount_" + slot).c_str(), -1.0f, 1.0f, 0.0f);
        setUpDirect(parameters[kDest2 + k - 1], kDest2 + k - 1, ("s2_dest_" + slot).c_str(), 0.0f, highest, 0.0f);
        setUpDirect(parameters[kAmount2 + k - 1], kAmount2 + k - 1, ("s2_amount_" + slot).c_str(), -1.0f, 1.0f,
                    0.0f);
    }
    setUpDirect(parameters[kValueOutput1], kValueOutput1, "midi_source_1_value_output", 0.0f, 1.0f, 0.0f);
    setUpDirect(parameters[kValueOutput2], kValueOutput2, "midi_source_2_value_output", 0.0f, 1.0f, 0.0f);
    setUpDirect(parameters[kActive1], kActive1, "modulator1_active", 0.0f, 1.0f, 1.0f);
    setUpDirect(parameters[kActive2], kActive2, "modulator2_active", 0.0f, 1.0f, 1.0f);
    // Every id from 0 to kParameterCount − 1 is registered in order; only the two value outputs
    // are display-only.
    for (std::int32_t id = 0; id < kParameterCount; ++id)
        addParameter(&parameters[id], id == kValueOutput1 || id == kValueOutput2 ? kParameterDisplayOnly : 0);
    setMidiInput(1);
    lastSourceValues[0] = lastSourceValues[1] = 0.0f;
}

// Adds weight × v × amount for each slot of source 0 or 1 that names a target.
void BW3ParamModulationMatrix::route(std::int32_t source, float v)
{
    const std::int32_t dest = source == 0 ? kDest1 : kDest2;
    const std::int32_t amount = source == 0 ? kAmount1 : kAmount2;
    for (std::int32_t k = 0; k < 4; ++k) {
        const std::int32_t d = parameters[dest + k].getMidiValue();
        if (d == 0 || !targets.addresses(d))
            continue;
        // No clamp here: with v in 0 .. 1 and the amount in −1 .. 1, each contribution stays
        // within plus or minus the weight.
        targets.accumulate(d, targets.weight(d) * v * valueOf(parameters[amount + k]));
    }
}

void BW3ParamModulationMatrix::process(std::uint32_t frames)
{
    const std::int32_t numbers[2] = {parameters[kSource1].getMidiValue(), parameters[kSource2].getMidiValue()};
    DirectParameter* outputs[2] = {&parameters[kValueOutput1], &parameters[kValueOutput2]};
    // With both sources off, the value outputs drop to 0 and targets keep their last values.
    if (numbers[0] == 0 && numbers[1] == 0) {
        for (DirectParameter* output : outputs) {
            output->setValue(0.0f);
            notifyParameterChanged(output);
        }
        return;
    }
    // Checks whether any slot of either source names a destination, which decides whether events
    // are routed or only tracked.
    bool anySlot = false;
    for (std::int32_t k = 0; k < 4; ++k)
        anySlot = anySlot || parameters[kDest1 + k].getMidiValue() != 0 || parameters[kDest2 + k].getMidiValue() != 0;
    const CMidiEventBuffer* events = getMidiInput(1);
    std::int64_t matched[2] = {-1, -1};
    if (events) {
        for (std::uint64_t i = 0; i < events->count(); ++i) {
            const MidiEvent& e = events->getEvent(i);
            if (e.time >= frames)
                break;
            const std::int32_t number = modulation_source_number_of(e);
            if (number == 0)
                continue;
            for (int s = 0; s < 2; ++s) {
                if (numbers[s] != number)
                    continue;
                if (anySlot) {
                    matched[s] = static_cast<std::int64_t>(i);
                } else {
                    // Following: only the values move.
                    lastSourceValues[s] = modulation_source_value_of(e);
                    outputs[s]->setValue(lastSourceValues[s]);
                }
            }
        }
    }
    // Returns before clearing, sending or notifying, so the values moved above are not announced
    // from this block.
    if (!anySlot)
        return;
    targets.clearSums();
    const std::int32_t actives[2] = {kActive1, kActive2};
    for (int s = 0; s < 2; ++s) {
        const bool active = valueOf(parameters[actives[s]]) != 0.0f;
        if (matched[s] >= 0) {
            const float x = modulation_source_value_of(events->getEvent(static_cast<std::uint64_t>(matched[s])));
            if (active)
                route(s, x);
            lastSourceValues[s] = x;
            outputs[s]->setValue(x);
        } else if (active && lastSourceValues[s] != 0.0f) {
            route(s, lastSourceValues[s]);
        }
    }
    targets.sendPending();
    notifyParameterChanged(outputs[0]);
    notifyParameterChanged(outputs[1]);
}

// Same scheme as ClampedModulationMatrix::recompute without knobs or clamping: every target is
// sent, unnamed ones with 0.
void BW3ParamModulationMatrix::recompute()
{
    const std::int32_t dests[2] = {kDest1, kDest2};
    const std::int32_t amounts[2] = {kAmount1, kAmount2};
    const std::int32_t actives[2] = {kActive1, kActive2};
    for (std::size_t j = 0; j < targets.count(); ++j) {
        const auto d = static_cast<std::int32_t>(j + 1);
        float sum = 0.0f;
        for (int s = 0; s < 2; ++s) {
            if (valueOf(parameters[actives[s]]) == 0.0f)
                continue;
            for (std::int32_t k = 0; k < 4; ++k)
                if (parameters[dests[s] + k].getMidiValue() == d)
                    sum += targets.weight(d) * lastSourceValues[s] * valueOf(parameters[amounts[s] + k]);
        }
        targets.send(j, sum);
    }
}

void BW3ParamModulationMatrix::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == kSource1 || parameterId == kSource2) {
        const int s = parameterId == kSource1 ? 0 : 1;
        lastSourceValues[s] = 0.0f;
        parameters[s == 0 ? kValueOutput1 : kValueOutput2].setValue(0.0f);
        recompute();
        return;
    }
    // Treats every id from kDest1 through kAmount2 + 3 as a slot parameter, plus the two active
    // switches.
    if ((parameterId >= kDest1 && parameterId <= kAmount2 + 3) || parameterId == kActive1 || parameterId == kActive2)
        recompute();
}

std::int32_t BW3ParamModulationMatrix::canDo(std::int32_t code)
{
    const bool modulator = code == kCapabilityProxyModulator || code == kCapabilityProxyPolyModulator ||
                           code == kCapabilityProxyMultiModulator;
    return modulator ? 1 : 0;
}

bool BW3ParamModulationMatrix::dispatch(std::int32_t code, std::va_list arguments)
{
    return targets.add(code, arguments);
}

// --- DirectModulationMatrixModule ---

namespace {

// A negative or unreadable count reads as 0.
std::int32_t readCount(std::istream& input)
{
    std::int32_t n = 0;
    if (!readNumber(input, n))
        return 0;
    return n < 0 ? 0 : n;
}

} // namespace

// Over-large counts are only reported through engine_message_format; the counts are returned as
// read.
void DirectModulationMatrixModule::readPortCounts(std::istream& input, std::int32_t& inputs, std::int32_t& outputs)
{
    inputs = readCount(input);
    outputs = readCount(input);
    if (inputs > kModuleMaxPorts || outputs > kModuleMaxPorts)
        engine_message_format("can't create module %s: %d inputs and %d outputs, each must lie within 0..%d\n",
                              typeId, inputs, outputs, kModuleMaxPorts);
}

void DirectModulationMatrixModule::initParameters(std::istream& input)
{
    // Reads the same two numbers again from the creation text.
    inputCount = readCount(input);
    outputCount = readCount(input);
    // The record was made with the counts readPortCounts took from the same text.
    if (inputCount != record->input_count || outputCount != record->output_count)
        inputCount = outputCount = 0;
    gains.clear();
    if (inputCount <= 0 || outputCount <= 0)
        return;
    gains.assign(static_cast<std::size_t>(inputCount) * static_cast<std::size_t>(outputCount), {});
    for (std::int32_t i = 1; i <= inputCount; ++i) {
        for (std::int32_t o = 1; o <= outputCount; ++o) {
            // Ids run output-fastest: with 2 outputs, input 2 to output 1 is id 2, named
            // "mod_2_to_1".
            const std::int32_t id = (i - 1) * outputCount + (o - 1);
            setUpDirect(gains[static_cast<std::size_t>(id)], id,
                        ("mod_" + std::to_string(i) + "_to_" + std::to_string(o)).c_str(), -kDirectUnbounded,
                        kDirectUnbounded, 0.0f);
        }
    }
    for (DirectParameter& gain : gains)
        addParameter(&gain, 0);
}

void DirectModulationMatrixModule::onDestroy()
{
    // shrink_to_fit releases the storage as well as the elements.
    gains.clear();
    gains.shrink_to_fit();
}

void DirectModulationMatrixModule::process(std::uint32_t frames)
{
    for (std::int32_t o = 1; o <= outputCount; ++o) {
        // A missing output buffer is skipped, and so is a missing input buffer below.
        float* out = getOutputBuffer(o);
        if (!out)
            continue;
        for (std::uint32_t k = 0; k < frames; ++k)
            out[k] = 0.0f;
        for (std::int32_t i = 1; i <= inputCount; ++i) {
            // A gain set to NaN counts as 0; the setters hold the others to the range.
            const float g = gains[static_cast<std::size_t>((i - 1) * outputCount + (o - 1))].value;
            // g != g is true only for NaN.
            if (g == 0.0f || g != g)
                continue;
            const float* in = getInputBuffer(i);
            if (!in)
                continue;
            for (std::uint32_t k = 0; k < frames; ++k)
                out[k] += in[k] * g;
        }
        // Gains near the ends of their range can sum past the largest float: hold the sum there.
        for (std::uint32_t k = 0; k < frames; ++k)
            out[k] = out[k] > kDirectUnbounded ? kDirectUnbounded : (out[k] < -kDirectUnbounded ? -kDirectUnbounded : out[k]);
    }
}

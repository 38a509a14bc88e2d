/*
 * Implements the MIDI routing modules declared in the header. Every process call walks one event
 * source in order with forEachInBlock (the own copied buffer, the attached input state or MIDI
 * input port 1..n) and writes passed or generated events to its output ports. The note-pairing
 * modules keep per-key tables (on flags, key and sounding flags, counts) from block to block;
 * initParameters clears them. Parameter notifications only set flags, and the next process call
 * acts on them before it reads any event. For the input modules, dispatch refills the own buffer
 * once per synth block and beginBlock trims it at the start of each sub-block.
 */
#include "modules/midi/midi_routing.h"

#include "engine/midi_event_helpers.h"
#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "engine/midi_status.h"
#include "engine/module.h"
#include "parameters/direct_setup.h"

#include <istream>

namespace {

using namespace midi_status;
constexpr std::uint8_t kDamperController = 64;
constexpr std::uint8_t kAllSoundOffController = 120;
constexpr std::uint8_t kAllNotesOffController = 123;
constexpr std::uint8_t kMarkRetrigger = 1;  // data byte 3 of retrigger and held-damper notes
constexpr std::uint8_t kMarkReset = 2;      // data byte 3 of controller 120/123 consequences
// Range limit for the pitch-source parameters; it stays finite and below the float maximum.
constexpr float kUnbounded = 1.7e38f;

// Keeps the message nibble and drops the channel, e.g. 0x93 gives 0x90.
int messageOf(const MidiEvent& e)
{
    return e.status & 0xF0;
}

// Any kind other than a plain channel message counts as system here, so the channel-system kind
// also passes unfiltered in the modules that use this.
bool isSystem(const MidiEvent& e)
{
    return midi_event::getKind(e) != midi_event::kKindChannel;
}

bool isNoteOnWithVelocity(const MidiEvent& e)
{
    return messageOf(e) == kNoteOn && e.data2 > 0;
}

bool isNoteOff(const MidiEvent& e)
{
    return messageOf(e) == kNoteOff || (messageOf(e) == kNoteOn && e.data2 == 0);
}

bool isControlChange(const MidiEvent& e, std::uint8_t controller)
{
    return messageOf(e) == kControlChange && e.data1 == controller;
}

// Channel voice messages 0xA0..0xEF (after notes, before system messages).
bool isOtherChannelMessage(const MidiEvent& e)
{
    return e.status >= 0xA0 && e.status <= 0xEF;
}

// A null output (an unconnected port) makes passing and adding do nothing, so callers need not
// check ports.
void pass(CMidiEventBuffer* output, const MidiEvent& e)
{
    if (output)
        output->addEventCopy(e);
}

void add(CMidiEventBuffer* output, std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
         std::uint8_t data3 = 0)
{
    if (output)
        output->addEvent(time, status, data1, data2, data3, 0.0f);
}

// The events of a block in order, stopping at the first at or beyond the block's length.
template <typename Handler>
void forEachInBlock(const CMidiEventBuffer* input, std::uint32_t frames, Handler&& handle)
{
    if (!input)
        return;
    for (std::uint64_t i = 0; i < input->count(); ++i) {
        const MidiEvent& e = input->getEvent(i);
        // Uses break rather than continue: events after the first out-of-block one are never
        // visited, even if their frame is lower.
        if (e.time >= frames)
            break;
        handle(e);
    }
}

std::int32_t intValue(const DirectParameter& p)
{
    // Saturates instead of wrapping, so a huge stored value such as 1e30 reads as the int32
    // maximum.
    return platform::saturatingCast<std::int32_t>(p.getValue());
}

bool isOn(const DirectParameter& p)
{
    return intValue(p) != 0;
}

} // namespace

// --- MidiInModule ---

std::int32_t MidiInModule::canDo(std::int32_t code)
{
    return code == kCapabilityMidiInput ? 1 : 0;
}

bool MidiInModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityMidiInput)
        return false;
    midi_input_state* state = va_arg(arguments, midi_input_state*);
    // The events are copied so that they outlive the state and can be handed out sub-block by
    // sub-block.
    events.clear();
    if (state) {
        for (std::uint64_t i = 0; i < state->events.count(); ++i)
            events.addEventCopy(state->events.getEvent(i));
    }
    // Zero makes the first beginBlock after a refill remove nothing, so frame 0 of the new copy is
    // kept.
    previousBlockLength = 0;
    return true;
}

CMidiEventBuffer& MidiInModule::beginBlock(std::uint32_t frames)
{
    // Example: after a 64-frame sub-block, an event at frame 70 stays and sits at frame 6 for the
    // next one.
    if (previousBlockLength != 0)
        events.removeEventsBefore(previousBlockLength);
    previousBlockLength = frames;
    return events;
}

// --- MidiRawInputModule ---

void MidiRawInputModule::initParameters(std::istream&)
{
    previousBlockLength = 0;
    setAllMidiPorts();
}

void MidiRawInputModule::process(std::uint32_t frames)
{
    const CMidiEventBuffer& own = beginBlock(frames);
    CMidiEventBuffer* output = getMidiOutput(1);
    forEachInBlock(&own, frames, [&](const MidiEvent& e) { pass(output, e); });
}

// --- MidiPreparedInput ---

void MidiPreparedInput::initParameters(std::istream&)
{
    previousBlockLength = 0;
    for (auto& channel : noteOn)
        channel.fill(false);
    setAllMidiPorts();
}

void MidiPreparedInput::process(std::uint32_t frames)
{
    const CMidiEventBuffer& own = beginBlock(frames);
    CMidiEventBuffer* output = getMidiOutput(1);
    forEachInBlock(&own, frames, [&](const MidiEvent& e) {
        // The channel is kept from the raw status; events pass on their own channel.
        const int c = e.status & 0x0F;
        if (isNoteOnWithVelocity(e)) {
            // Masking keeps the key index in 0..127 whatever data byte 1 holds.
            bool& on = noteOn[static_cast<std::size_t>(c)][e.data1 & 0x7F];
            if (on)
                add(output, e.time, static_cast<std::uint8_t>(kNoteOff | c), e.data1, 64, kMarkRetrigger);
            pass(output, e);
            on = true;
        } else if (isNoteOff(e)) {
            bool& on = noteOn[static_cast<std::size_t>(c)][e.data1 & 0x7F];
            if (on) {
                on = false;
                pass(output, e);
            }
        } else if (e.status >= 0xA0) {
            pass(output, e);
        }
    });
}

// --- MidiInputModule ---

void MidiInputModule::initParameters(std::istream& input)
{
    std::int32_t k = 0;
    // A failed read leaves k at 0, so an empty creation argument follows the state's channel.
    input >> k;
    state = nullptr;
    follow = k == 0;
    channel = 0;
    if (!follow) {
        // Wide: a number beyond the int range reads as its limit, which k - 1 would overflow.
        const std::int64_t c = static_cast<std::int64_t>(k) - 1;
        // Examples: k = 3 gives channel 2, k = 20 gives 15, k = -5 gives 0.
        channel = static_cast<std::int32_t>(c < 0 ? 0 : (c > 15 ? 15 : c));
    }
    setAllMidiPorts();
}

std::int32_t MidiInputModule::canDo(std::int32_t code)
{
    return code == kCapabilityMidiInput ? channel + 1 : 0;
}

bool MidiInputModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityMidiInput)
        return false;
    // Only the pointer is kept; process reads the state's events directly each sub-block.
    state = va_arg(arguments, midi_input_state*);
    blockOffset = 0;
    // With a null state the channel stays as before; without following it never changes.
    if (follow && state)
        channel = midi_state_is_omni(state) ? kAllChannels : midi_state_get_channel(state);
    return true;
}

void MidiInputModule::process(std::uint32_t frames)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    if (!state || !output)
        return;
    forEachInBlock(&state->events, frames, [&](const MidiEvent& e) {
        if (isSystem(e)) {
            pass(output, e);
        } else if (channel == kAllChannels || (e.status & 0x0F) == channel) {
            // The status nibble is cleared, so the event leaves on channel 1; data byte 3 and the
            // value are not copied.
            add(output, e.time, static_cast<std::uint8_t>(e.status & 0xF0), e.data1, e.data2);
        }
    });
}

// --- MidiRawToCleanModule ---

void MidiRawToCleanModule::initParameters(std::istream&)
{
    // 17 items so that every channel can be chosen: "all", then the sixteen channels.
    channelChoice.initWithItems(kOmniId, 0, "Omni", "all", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                "12", "13", "14", "15", "16", nullptr);
    channelChanged = false;
    keyDown.fill(false);
    sounding.fill(false);
    pedalDown = false;
    addParameter(&channelChoice, 0);
    setAllMidiPorts();
}

void MidiRawToCleanModule::notify(std::int32_t parameterId, std::int32_t)
{
    // Only marks the change; process releases the notes at the start of its next block.
    if (parameterId == kOmniId)
        channelChanged = true;
}

void MidiRawToCleanModule::releaseAll(std::uint32_t frame, bool force)
{
    // The sounding flags stay set, so the later pedal release still ends those notes.
    if (pedalDown && !force) {
        keyDown.fill(false);
        return;
    }
    CMidiEventBuffer* output = getMidiOutput(1);
    for (std::size_t n = 0; n < 128; ++n) {
        // Velocity 0 with status exactly 0x90 is stored as a note-off.
        if (keyDown[n] || sounding[n])
            add(output, frame, kNoteOn, static_cast<std::uint8_t>(n), 0);
        keyDown[n] = false;
        sounding[n] = false;
    }
}

void MidiRawToCleanModule::process(std::uint32_t frames)
{
    const std::int32_t selected = static_cast<std::int32_t>(channelChoice.getValue());
    // While "all" is chosen the flag stays set, so the release happens once a single channel is
    // picked.
    if (channelChanged && selected != 0) {
        channelChanged = false;
        releaseAll(0, true);
        pedalDown = false;
    }
    CMidiEventBuffer* output = getMidiOutput(1);
    forEachInBlock(getMidiInput(1), frames, [&](const MidiEvent& in) {
        if (isSystem(in)) {
            pass(output, in);
            return;
        }
        // Item k matches status nibble k - 1, e.g. item 2 takes nibble 1.
        if (selected != 0 && (in.status & 0x0F) + 1 != selected)
            return;
        MidiEvent e = in;
        e.status = static_cast<std::uint8_t>(e.status & 0xF0);
        const std::size_t n = e.data1 & 0x7F;
        if (isNoteOnWithVelocity(e)) {
            // A repeated key first ends its earlier note at the same frame.
            if (keyDown[n] || sounding[n])
                add(output, e.time, kNoteOn, e.data1, 0);
            pass(output, e);
            keyDown[n] = true;
            sounding[n] = true;
        } else if (isNoteOff(e)) {
            // Under the pedal only the key is released; the note keeps sounding and nothing is
            // passed. A note-off for a key that is not down is dropped.
            if (pedalDown) {
                keyDown[n] = false;
            } else if (keyDown[n]) {
                keyDown[n] = false;
                sounding[n] = false;
                pass(output, e);
            }
        } else if (isControlChange(e, kAllNotesOffController)) {
            // Controller 123 respects the pedal; controller 120 forces the release and lifts the
            // pedal. Neither controller is passed on.
            releaseAll(e.time, false);
        } else if (isControlChange(e, kAllSoundOffController)) {
            releaseAll(e.time, true);
            pedalDown = false;
        } else if (isControlChange(e, kDamperController)) {
            const bool down = e.data2 >= 64;
            // Only the down-to-up transition ends notes, and only those whose key is already
            // released.
            if (pedalDown && !down) {
                for (std::size_t k = 0; k < 128; ++k) {
                    if (sounding[k] && !keyDown[k]) {
                        add(output, e.time, kNoteOn, static_cast<std::uint8_t>(k), 0);
                        sounding[k] = false;
                    }
                }
            }
            pedalDown = down;
        } else {
            // Everything else, including other controllers, passes on channel 1.
            pass(output, e);
        }
    });
}

// --- MidiChannelSelector ---

void MidiChannelSelector::initParameters(std::istream&)
{
    // Range 0..16 with default 0, all channels.
    setUpDirect(channel, kChannelId, "Channel", 0.0f, 16.0f, 0.0f);
    channelChanged = false;
    noteCount.fill(0);
    addParameter(&channel, 0);
    setAllMidiPorts();
}

void MidiChannelSelector::notify(std::int32_t parameterId, std::int32_t)
{
    if (parameterId == kChannelId)
        channelChanged = true;
}

void MidiChannelSelector::process(std::uint32_t frames)
{
    const std::int32_t selected = intValue(channel);
    CMidiEventBuffer* output = getMidiOutput(1);
    // As in MidiRawToCleanModule, choosing 0 defers the reset until a single channel is chosen.
    if (channelChanged && selected != 0) {
        channelChanged = false;
        // Controller 123 on channel 1 at frame 0, ahead of the block's events.
        add(output, 0, kControlChange, kAllNotesOffController, 0, kMarkReset);
    }
    forEachInBlock(getMidiInput(1), frames, [&](const MidiEvent& in) {
        const int kind = midi_event::getKind(in);
        // Kinds other than channel and channel-system pass unchanged on their own channel.
        if (kind != midi_event::kKindChannel && kind != midi_event::kKindChannelSystem) {
            pass(output, in);
            return;
        }
        if (selected != 0 && midi_event::getChannel(in) + 1 != selected)
            return;
        MidiEvent e = in;
        // A channel message moves to channel 1 by its status; for the channel-system kind the low
        // nibble of data byte 1 is cleared instead.
        if (kind == midi_event::kKindChannel)
            e.status = static_cast<std::uint8_t>(e.status & 0xF0);
        else
            e.data1 = static_cast<std::uint8_t>(e.data1 & 0xF0);
        if (kind != midi_event::kKindChannel) {
            pass(output, e);
            return;
        }
        // With all channels selected, the same key on different input channels shares one count,
        // since all leave on channel 1.
        const std::size_t n = e.data1 & 0x7F;
        if (isNoteOnWithVelocity(e)) {
            // Repeated key: a velocity-0 note-on (stored as a note-off) with mark 1 precedes the
            // new note-on, which also gets mark 1.
            if (noteCount[n] > 0) {
                e.data3 |= kMarkRetrigger;
                add(output, e.time, kNoteOn, e.data1, 0, kMarkRetrigger);
            }
            pass(output, e);
            ++noteCount[n];
        } else if (isNoteOff(e)) {
            // Unmatched note-offs are dropped; only the last one passes. Example: two note-ons of
            // key 60 give count 2; the first note-off leaves 1 and is dropped, the second reaches
            // 0 and passes.
            if (noteCount[n] <= 0)
                return;
            if (--noteCount[n] == 0)
                pass(output, e);
        } else {
            pass(output, e);
        }
    });
}

// --- MidiSplitModule ---

void MidiSplitModule::initParameters(std::istream&)
{
    setUpDirect(noteSplit, kNoteSplitId, "note_split", 25.0f, 108.0f, 36.0f);
    setUpDirect(noteSplitOn, kNoteSplitOnId, "note_split_on", 0.0f, 1.0f, 0.0f);
    setUpDirect(pitchbendA, kPitchbendAId, "pitchbend_a", 0.0f, 1.0f, 0.0f);
    setUpDirect(pitchbendB, kPitchbendBId, "pitchbend_b", 0.0f, 1.0f, 0.0f);
    setUpDirect(damperA, kDamperAId, "damper_a", 0.0f, 1.0f, 0.0f);
    setUpDirect(damperB, kDamperBId, "damper_b", 0.0f, 1.0f, 0.0f);
    setUpDirect(layerAOn, kLayerAOnId, "layer_a_on", 0.0f, 1.0f, 1.0f);
    setUpDirect(layerBOn, kLayerBOnId, "layer_b_on", 0.0f, 1.0f, 1.0f);
    // Default 1 selects pitch bend.
    setUpDirect(pitchSource, kPitchBendMidiInputId, "pitch_bend_midi_input", -kUnbounded, kUnbounded, 1.0f);
    setUpDirect(pitchSourceDirection, kPitchBendMidiInputDirectionId, "pitch_bend_midi_input_direction", -kUnbounded,
                kUnbounded, 0.0f);
    DirectParameter* const registered[] = {&noteSplit, &noteSplitOn, &pitchbendA, &pitchbendB, &damperA,
                                           &damperB,   &layerAOn,    &layerBOn,   &pitchSource, &pitchSourceDirection};
    for (DirectParameter* p : registered)
        addParameter(p, 0);
    // Registration notified the routes with their "off" defaults; nothing is pending at the start.
    pending.fill(false);
    setAllMidiPorts();
}

void MidiSplitModule::notify(std::int32_t parameterId, std::int32_t)
{
    const DirectParameter* routes[] = {&pitchbendA, &pitchbendB, &damperA, &damperB};
    if (parameterId >= kPitchbendAId && parameterId <= kDamperBId) {
        // The routes array and the pending array share one order, so id 5 maps to 0 (pitch A) and
        // id 8 to 3 (damper B).
        const std::size_t k = static_cast<std::size_t>(parameterId - kPitchbendAId);
        // Pending only when the route was switched off (value 0); switching it on clears a pending
        // message.
        pending[k] = intValue(*routes[k]) == 0;
    }
}

void MidiSplitModule::reset()
{
    StandardModule::reset();
    pending.fill(false);
}

bool MidiSplitModule::isPitchSourceEvent(const MidiEvent& e) const
{
    const std::int32_t selection = intValue(pitchSource);
    if (selection == 1)
        return messageOf(e) == kPitchBend;
    if (selection == 2)
        return messageOf(e) == kChannelPressure;
    // Selection 3 means controller 0, 122 means controller 119.
    if (selection >= 3 && selection <= 122)
        return messageOf(e) == kControlChange && e.data1 == selection - 3;
    return false;
}

void MidiSplitModule::addNeutralEvent(CMidiEventBuffer& output) const
{
    const std::int32_t selection = intValue(pitchSource);
    const std::uint8_t rest = intValue(pitchSourceDirection) == 2 ? 64 : 0;
    if (selection == 1)
        output.addEvent(0, kPitchBend, 0, 64);
    else if (selection == 2)
        output.addEvent(0, kChannelPressure, rest, 0);
    else if (selection >= 3 && selection <= 122)
        output.addEvent(0, kControlChange, static_cast<std::uint8_t>(selection - 3), rest);
}

void MidiSplitModule::process(std::uint32_t frames)
{
    CMidiEventBuffer* layerA = getMidiOutput(1);
    CMidiEventBuffer* layerB = getMidiOutput(2);
    // Neutral messages go out at frame 0, before this block's events.
    if (pending[0] && layerA)
        addNeutralEvent(*layerA);
    if (pending[1] && layerB)
        addNeutralEvent(*layerB);
    if (pending[2])
        add(layerA, 0, kControlChange, kDamperController, 0);
    if (pending[3])
        add(layerB, 0, kControlChange, kDamperController, 0);
    // Cleared even for an unconnected layer, so a message is never kept for later.
    pending.fill(false);

    // The split needs all three switches on; otherwise every note-on goes to both layers.
    const bool split = isOn(noteSplitOn) && isOn(layerAOn) && isOn(layerBOn);
    const std::int32_t splitNote = intValue(noteSplit);
    forEachInBlock(getMidiInput(1), frames, [&](const MidiEvent& e) {
        // Tested before the damper branch, so selection 67 (controller 64) takes the pitch routes
        // and never the damper ones.
        if (isPitchSourceEvent(e)) {
            if (isOn(pitchbendA))
                pass(layerA, e);
            if (isOn(pitchbendB))
                pass(layerB, e);
        } else if (isControlChange(e, kDamperController)) {
            if (isOn(damperA))
                pass(layerA, e);
            if (isOn(damperB))
                pass(layerB, e);
        } else if (split && isNoteOnWithVelocity(e)) {
            // A note-on at or above the split note goes to B. Note-offs fall to the last branch
            // and reach both layers.
            pass(e.data1 >= splitNote ? layerB : layerA, e);
        } else {
            pass(layerA, e);
            pass(layerB, e);
        }
    });
}

// --- MidiMergerBase ---

template <std::int32_t Inputs>
void MidiMergerBase<Inputs>::initParameters(std::istream&)
{
    this->setAllMidiPorts();
}

template <std::int32_t Inputs>
void MidiMergerBase<Inputs>::process(std::uint32_t frames)
{
    CMidiEventBuffer* output = this->getMidiOutput(1);
    // Input by input: all of input 1's events are added before input 2's, so the output is not
    // ordered by frame across inputs.
    for (std::int32_t port = 1; port <= Inputs; ++port) {
        forEachInBlock(this->getMidiInput(port), frames,
                       [&](const MidiEvent& e) { add(output, e.time, e.status, e.data1, e.data2); });
    }
}

// Explicit instantiations that match the header's extern declarations for the two merger sizes.
template class MidiMergerBase<2>;
template class MidiMergerBase<4>;

// --- MidiAllNotesOff / MidiAllSoundOff ---

void MidiAllNotesOff::initParameters(std::istream&)
{
    soundOff = false;
    for (auto& channel : noteOn)
        channel.fill(false);
    setAllMidiPorts();
}

void MidiAllSoundOff::initParameters(std::istream& input)
{
    // Reuses the notes-off setup and then switches the controller to 120.
    MidiAllNotesOff::initParameters(input);
    soundOff = true;
}

void MidiAllNotesOff::process(std::uint32_t frames)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    const std::uint8_t controller = soundOff ? kAllSoundOffController : kAllNotesOffController;
    // Only the sound-off form marks its generated note-offs.
    const std::uint8_t mark = soundOff ? kMarkReset : 0;
    forEachInBlock(getMidiInput(1), frames, [&](const MidiEvent& e) {
        if (isSystem(e)) {
            pass(output, e);
            return;
        }
        const int c = e.status & 0x0F;
        auto& marks = noteOn[static_cast<std::size_t>(c)];
        if (isNoteOnWithVelocity(e)) {
            pass(output, e);
            marks[e.data1 & 0x7F] = true;
        } else if (isOtherChannelMessage(e)) {
            // Only the form's own controller generates note-offs; the controller itself passes
            // after them. The on flags are left set by this loop.
            if (isControlChange(e, controller)) {
                for (std::size_t n = 0; n < 128; ++n)
                    if (marks[n])
                        add(output, e.time, static_cast<std::uint8_t>(kNoteOff | c), static_cast<std::uint8_t>(n),
                            64, mark);
            }
            pass(output, e);
        } else if (isNoteOff(e)) {
            // Note-offs are below 0xA0, so the branch order keeps them out of the preceding
            // branch.
            bool& on = marks[e.data1 & 0x7F];
            if (on) {
                on = false;
                pass(output, e);
            }
        }
    });
}

// --- MidiDamperPedal ---

void MidiDamperPedal::initParameters(std::istream&)
{
    for (auto& channel : keyDown)
        channel.fill(false);
    for (auto& channel : sounding)
        channel.fill(false);
    pedalDown.fill(false);
    setAllMidiPorts();
}

void MidiDamperPedal::process(std::uint32_t frames)
{
    CMidiEventBuffer* output = getMidiOutput(1);
    forEachInBlock(getMidiInput(1), frames, [&](const MidiEvent& in) {
        if (isSystem(in)) {
            pass(output, in);
            return;
        }
        const int c = in.status & 0x0F;
        const std::size_t cs = static_cast<std::size_t>(c);
        const std::size_t n = in.data1 & 0x7F;
        if (isNoteOnWithVelocity(in)) {
            MidiEvent e = in;
            // A repeated key that is still sounding, held by the pedal or not, is ended first with
            // mark 1.
            if (sounding[cs][n])
                add(output, e.time, static_cast<std::uint8_t>(kNoteOff | c), e.data1, 64, kMarkRetrigger);
            // The pedal state is per channel; a note-on under a held pedal is marked 1.
            if (pedalDown[cs])
                e.data3 |= kMarkRetrigger;
            pass(output, e);
            keyDown[cs][n] = true;
            sounding[cs][n] = true;
        } else if (isControlChange(in, kDamperController)) {
            // Values 64..127 mean down, the same threshold as MidiRawToCleanModule.
            const bool down = in.data2 > 63;
            if (pedalDown[cs] && !down) {
                for (std::size_t j = 0; j < 128; ++j) {
                    // Only notes with a released key end; keys still held keep sounding.
                    if (sounding[cs][j] && !keyDown[cs][j]) {
                        sounding[cs][j] = false;
                        add(output, in.time, static_cast<std::uint8_t>(kNoteOff | c), static_cast<std::uint8_t>(j), 64);
                    }
                }
            }
            pedalDown[cs] = down;
        } else if (isOtherChannelMessage(in)) {
            pass(output, in);
        } else if (isNoteOff(in)) {
            if (!keyDown[cs][n])
                return;
            keyDown[cs][n] = false;
            // Under the pedal the key is released but the note keeps sounding until the pedal goes
            // up.
            if (pedalDown[cs])
                return;
            sounding[cs][n] = false;
            pass(output, in);
        }
    });
}

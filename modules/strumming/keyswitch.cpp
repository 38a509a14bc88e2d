/*
 * Two MIDI keyswitch modules copy and time-sort each block's input, then route every event up to
 * the block's end. Channel pressure, pitch bend and some controllers move to channel 7 even while
 * the module is off. While it is on, channel-1 notes in the key range are consumed and become
 * kCommandStatus events: strums, cancels, and the bass, hold and mute flags. Channel-1 notes below
 * 23 move to channel 8, and other note messages below 40 are dropped. The held keys, the strum
 * state and the flags last across blocks, and a flag is sent only when it changes. The second
 * module collects forwarded events and commands separately, writes the commands last, and can
 * disable its keys through a chord detector passed to dispatch.
 */
#include "modules/strumming/keyswitch.h"

#include "engine/midi_event_helpers.h"
#include "engine/midi_status.h"
#include "engine/module.h"
#include "engine/parameter_table.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <cstring>
#include <initializer_list>

namespace {

using namespace midi_status;
// Controller 64 is the sustain pedal.
constexpr std::uint8_t kSustainPedal = 64;
// Channel 1 messages moved to channel 7 and low keys moved to channel 8.
constexpr std::uint8_t kToChannel7 = 6;
// These are added to the status byte, for example 0xD0 + 6 = 0xD6 and 0x90 + 7 = 0x97.
constexpr std::uint8_t kToChannel8 = 7;

bool isChannel1Note(const MidiEvent& e)
{
    // The whole status byte is compared, channel included, so notes on other channels fall through
    // to the general note rule.
    return e.status == kNoteOn || e.status == kNoteOff;
}

bool isPress(const MidiEvent& e)
{
    // A note-on with velocity 0 counts as a release.
    return e.status == kNoteOn && e.data2 > 0;
}

// Note-on, note-off or polyphonic pressure on any channel.
bool isNoteMessage(const MidiEvent& e)
{
    // The range 0x80 to 0xAF covers note-off (0x8n), note-on (0x9n) and polyphonic pressure
    // (0xAn).
    return e.status >= 0x80 && e.status <= 0xAF;
}

bool isReset(const MidiEvent& e)
{
    // Controllers 120 (all sound off) and 123 (all notes off) are matched on any channel.
    return (e.status & 0xF0) == kControlChange && (e.data1 == 120 || e.data1 == 123);
}

bool anyHeld(const std::uint8_t (&held)[128], std::initializer_list<int> keys)
{
    for (int k : keys)
        if (held[k])
            return true;
    return false;
}

bool startsWith(const char* text, const char* prefix)
{
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void add(CMidiEventBuffer* out, std::uint32_t t, std::uint8_t status, int data1, int data2)
{
    // A missing output buffer makes every add a no-op, so callers need no checks of their own.
    if (out)
        out->addEvent(t, status, static_cast<std::uint8_t>(data1), static_cast<std::uint8_t>(data2));
}

void addCopy(CMidiEventBuffer* out, const MidiEvent& e)
{
    if (out)
        out->addEventCopy(e);
}

// A reset controller is repeated seven channels higher so that the keyswitch table of channel 8
// hears it too. Controllers of channels 10 to 16 have no such channel: status + 7 would make them
// program changes, so they are not repeated.
void repeatResetOnChannel8(CMidiEventBuffer* out, const MidiEvent& e)
{
    // For example, 0xB2 becomes 0xB9, while 0xB9 is skipped because 9 + 7 = 16.
    if ((e.status & 0x0F) + kToChannel8 <= 0x0F)
        add(out, e.time, static_cast<std::uint8_t>(e.status + kToChannel8), e.data1, e.data2);
}

} // namespace

// --- What both modules share ---

void KeyswitchModuleBase::setUp(std::int32_t holdId)
{
    std::memset(held, 0, sizeof held);
    // Key 72 is the starting strum key until a strum key is pressed.
    lastStrumKey = 72;
    strumKeyHeld = sustain = bassFlag = 0;
    parameters_init({{onOff, kOnOffId, 0.0f, 1.0f, 1.0f, "on_off", UnitOnOff}});
    // The default item 0 is "Hold Chord".
    holdPedalBehaviour.initWithItems(holdId, 0, "hold_pedal_behaviour", "Hold Chord", "Alt Strum", nullptr);
}

bool KeyswitchModuleBase::altStrum() const
{
    return holdPedalBehaviour.store.value == 1;
}

bool KeyswitchModuleBase::isOn() const
{
    return onOff.store.value > 0;
}

void KeyswitchModuleBase::clearKeys()
{
    std::memset(held, 0, sizeof held);
}

void KeyswitchModuleBase::updateBassFlag(CMidiEventBuffer* out, std::uint32_t t, std::initializer_list<int> keys)
{
    const std::uint8_t on = anyHeld(held, keys) ? 1 : 0;
    // The command is sent only when the flag changes, so repeated calls cost nothing.
    if (on == bassFlag)
        return;
    bassFlag = on;
    add(out, t, kCommandStatus, kBassFlag, on);
}

const CMidiEventBuffer& KeyswitchModuleBase::sortedInput()
{
    sorted_.clear();
    if (const CMidiEventBuffer* in = getMidiInput(1))
        for (std::uint64_t i = 0; i < in->count(); ++i)
            sorted_.addEventCopy(in->getEvent(i));
    // The event loops stop at the first event at or past the block end, which only works on
    // time-ordered input.
    midi_event::sortEvents(sorted_);
    return sorted_;
}

// --- First module ---

int PluckettKeyswitchModule::commandOf(int key)
{
    // Key 71, the hold key, is handled outside this table, and key 24 gets no command here.
    switch (key) {
    case 72: return 16;
    case 74: return 17;
    case 73: return 18;
    case 75: return 19;
    case 78: return 20;
    case 80: return 21;
    case 76: return 22;
    case 77: return 23;
    case 79: return 25;
    case 81: return 26;
    case 83: return 27;
    case 84: return 28;
    case 82: return 29;
    default: return kNoCommand;
    }
}

bool PluckettKeyswitchModule::isStrumKey(int key)
{
    return key == 72 || key == 73 || key == 74 || key == 75 || key == 78 || key == 80;
}

void PluckettKeyswitchModule::initParameters(std::istream&)
{
    setUp(kHoldPedalBehaviourId);
    hold = releaseAll = 0;
    is8va.initWithItems(kIs8vaId, 0, "is_8va", "Std", "8va", nullptr);
    addParameter(&onOff, 0);
    addParameter(&is8va, 0);
    addParameter(&holdPedalBehaviour, 0);
    setAllMidiPorts();
}

void PluckettKeyswitchModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Notes forwarded before an octave change would later be released at the other octave, so the
    // next block starts with all notes off.
    if (parameterId == kIs8vaId && reason == kNotifyFromEvent) {
        releaseAll = 1;
    } else if (parameterId == kHoldPedalBehaviourId && reason != kNotifyAdded) {
        CMidiEventBuffer* out = getMidiOutput(1);
        if (!altStrum())
            add(out, 0, kControlChange, kSustainPedal, holdChordPedalValue());
        else if (sustain)
            add(out, 0, kControlChange, kSustainPedal, 0);
        // Hold depends on the behaviour in use, so it is worked out again.
        updateHold(0);
    }
}

void PluckettKeyswitchModule::updateHold(std::uint32_t t)
{
    // Hold is on while key 71 is down, or while the pedal is down in Alt Strum mode.
    const std::uint8_t on = ((sustain && altStrum()) || held[71]) ? 1 : 0;
    if (on == hold)
        return;
    hold = on;
    add(commands(), t, kCommandStatus, kHold, on);
}

void PluckettKeyswitchModule::updateBassFlag(std::uint32_t t)
{
    KeyswitchModuleBase::updateBassFlag(commands(), t, {76, 77});
}

void PluckettKeyswitchModule::key(const MidiEvent& e)
{
    const int k = e.data1;
    const std::uint32_t t = e.time;
    if (isPress(e)) {
        held[k] = 1;
        if (k == 71) {
            updateHold(t);
            // A hold press ends any held strum without cancelling it.
            strumKeyHeld = 0;
            return;
        }
        const int command = commandOf(k);
        if (command == kNoCommand) {
            strumKeyHeld = 0;
            return;
        }
        if (isStrumKey(k))
            lastStrumKey = k;
        if (k == 76 || k == 77)
            updateBassFlag(t);
        // A new command cancels the strum whose key is still down; for example, 72 then 76 sends
        // 16, a cancel and then 22.
        if (strumKeyHeld)
            add(commands(), t, kCommandStatus, kCancelStrum, 0);
        add(commands(), t, kCommandStatus, command, e.data2);
        strumKeyHeld = isStrumKey(k) ? 1 : 0;
        return;
    }
    held[k] = 0;
    // Releasing the last strum key while it is still marked held cancels that strum.
    if (k == lastStrumKey && strumKeyHeld) {
        add(commands(), t, kCommandStatus, kCancelStrum, 0);
    } else if (k == 76 || k == 77) {
        updateBassFlag(t);
    } else if (k == 71) {
        updateHold(t);
    }
    strumKeyHeld = 0;
}

void PluckettKeyswitchModule::process(std::uint32_t frames)
{
    const CMidiEventBuffer& in = sortedInput();
    CMidiEventBuffer* out = getMidiOutput(1);
    const bool on = isOn();
    if (releaseAll) {
        // The all-notes-off goes out at frame 0, ahead of this block's events.
        add(out, 0, kControlChange, 123, 0);
        clearKeys();
        releaseAll = 0;
    }
    for (std::uint64_t i = 0; i < in.count(); ++i) {
        MidiEvent e = in.getEvent(i);
        if (e.time >= frames)
            break;
        // These exact statuses are channel-1 pressure, channel-1 pitch bend and modulation wheel
        // controller 1, for example 0xE0 becoming 0xE6.
        if (e.status == 0xD0 || e.status == 0xE0 || (e.status == kControlChange && e.data1 == 1)) {
            e.status = static_cast<std::uint8_t>(e.status + kToChannel7);
            addCopy(out, e);
        } else if (!on) {
            addCopy(out, e);
        } else if (isChannel1Note(e) && e.data1 >= 71) {
            key(e);
        } else if (isChannel1Note(e) && e.data1 < 23) {
            e.status = static_cast<std::uint8_t>(e.status + kToChannel8);
            addCopy(out, e);
        } else if (isNoteMessage(e)) {
            // Below 116 the shifted key stays at or under 127; higher keys keep their pitch.
            if (is8va.store.value == 1 && e.data1 < 116)
                e.data1 = static_cast<std::uint8_t>(e.data1 + 12);
            // The check comes after the shift, so with 8va on, key 30 becomes 42 and passes.
            if (e.data1 >= 40)
                addCopy(out, e);
        } else if (e.status == kControlChange && e.data1 == kSustainPedal) {
            sustain = e.data2 != 0 ? 1 : 0;
            // In Alt Strum mode the pedal is consumed and drives the hold command instead.
            if (altStrum())
                updateHold(e.time);
            else
                addCopy(out, e);
        } else {
            addCopy(out, e);
            // The reset is forwarded first; then the held keys are cleared, a held strum is
            // cancelled, and the hold and bass flags fall back to what remains held.
            if (isReset(e)) {
                clearKeys();
                if (strumKeyHeld)
                    add(commands(), e.time, kCommandStatus, kCancelStrum, 0);
                updateHold(e.time);
                updateBassFlag(e.time);
                repeatResetOnChannel8(out, e);
            }
        }
    }
}

// --- Second module ---

int Pluckett2KeyswitchModule::commandOf(int key)
{
    switch (key) {
    // Each low key from 24 mirrors the high key 48 above it, and key 29/77 reaches command 24,
    // which the first module has no key for.
    case 24: case 72: return 16;
    case 26: case 74: return 17;
    case 25: case 73: return 18;
    case 30: case 78: return 20;
    case 32: case 80: return 21;
    case 28: case 76: return 22;
    case 27: case 75: return 23;
    case 29: case 77: return 24;
    case 31: case 79: return 25;
    case 33: case 81: return 26;
    case 35: case 83: return 27;
    case 36: case 84: return 28;
    case 34: case 37: case 38: case 39: case 82: return 29;
    default: return kNoCommand;
    }
}

bool Pluckett2KeyswitchModule::isStrumKey(int key)
{
    switch (key) {
    case 24: case 25: case 26: case 30: case 32:
    case 72: case 73: case 74: case 78: case 80:
        return true;
    default:
        return false;
    }
}

bool Pluckett2KeyswitchModule::isMuteKey(int key)
{
    // The mute keys are exactly those that map to command 29.
    return key == 34 || key == 37 || key == 38 || key == 39 || key == 82;
}

void Pluckett2KeyswitchModule::initParameters(std::istream&)
{
    setUp(kHoldPedalBehaviourId);
    muteMode = 0;
    detector = nullptr;
    detectorPlayingMode = nullptr;
    addParameter(&onOff, 0);
    addParameter(&holdPedalBehaviour, 0);
    setAllMidiPorts();
}

void Pluckett2KeyswitchModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    // Only changes of the pedal behaviour after registration matter; this module sends no hold
    // command.
    if (parameterId != kHoldPedalBehaviourId || reason == kNotifyAdded)
        return;
    CMidiEventBuffer* out = getMidiOutput(1);
    if (!altStrum())
        add(out, 0, kControlChange, kSustainPedal, holdChordPedalValue());
    else if (sustain)
        add(out, 0, kControlChange, kSustainPedal, 0);
}

bool Pluckett2KeyswitchModule::dispatch(std::int32_t code, std::va_list arguments)
{
    if (code != kCapabilityPointer)
        return false;
    // The pointer capability carries one module_record*.
    module_record* instance = va_arg(arguments, module_record*);
    // Returning false leaves any other module for the graph to handle.
    if (!instance || !startsWith(instance->type_name, "pluckett_2_chord_detector"))
        return false;
    detector = instance;
    parameter_node* mode = module_find_parameter_by_name(instance, "playing_mode");
    // The detector may lack "playing_mode"; a null parameter then leaves the keys active.
    detectorPlayingMode = mode ? mode->parameter : nullptr;
    return true;
}

bool Pluckett2KeyswitchModule::keysActive() const
{
    if (!detector)
        return true;
    // A playing_mode of 0 sends channel-1 key notes on to the remaining routing rules instead of
    // key().
    return !detectorPlayingMode || platform::saturatingCast<int>(detectorPlayingMode->getValue()) != 0;
}

void Pluckett2KeyswitchModule::updateBassFlag(std::uint32_t t)
{
    // Keys 27, 28, 75 and 76 are the bass keys.
    KeyswitchModuleBase::updateBassFlag(&commands_, t, {27, 28, 75, 76});
}

void Pluckett2KeyswitchModule::updateMuteMode(std::uint32_t t)
{
    // Mute mode stays on while any mute key is down.
    const std::uint8_t on = anyHeld(held, {34, 37, 38, 39, 82}) ? 1 : 0;
    if (on == muteMode)
        return;
    muteMode = on;
    add(&commands_, t, kCommandStatus, kMuteMode, on);
}

void Pluckett2KeyswitchModule::key(const MidiEvent& e)
{
    const int k = e.data1;
    const std::uint32_t t = e.time;
    const bool bassKey = k == 27 || k == 28 || k == 75 || k == 76;
    if (isPress(e)) {
        held[k] = 1;
        const int command = commandOf(k);
        if (command == kNoCommand) {
            strumKeyHeld = 0;
            return;
        }
        const bool plainStrum = k == 24 || k == 72 || k == 26 || k == 74;
        // Plain strums also recompute the bass flag from the bass keys that are held.
        if (plainStrum || bassKey)
            updateBassFlag(t);
        if (isMuteKey(k))
            updateMuteMode(t);
        if (isStrumKey(k))
            lastStrumKey = k;
        // Unlike the first module, a plain strum does not cancel a strum that is still held.
        if (!plainStrum && strumKeyHeld)
            add(&commands_, t, kCommandStatus, kCancelStrum, 0);
        add(&commands_, t, kCommandStatus, command, e.data2);
        strumKeyHeld = isStrumKey(k) ? 1 : 0;
        return;
    }
    held[k] = 0;
    if (k == lastStrumKey && strumKeyHeld)
        add(&commands_, t, kCommandStatus, kCancelStrum, 0);
    if (bassKey)
        updateBassFlag(t);
    if (isMuteKey(k))
        updateMuteMode(t);
    strumKeyHeld = 0;
}

void Pluckett2KeyswitchModule::process(std::uint32_t frames)
{
    const CMidiEventBuffer& in = sortedInput();
    filtered_.clear();
    // Both buffers are filled anew each block.
    commands_.clear();
    const bool on = isOn();
    const bool keys = keysActive();
    for (std::uint64_t i = 0; i < in.count(); ++i) {
        MidiEvent e = in.getEvent(i);
        if (e.time >= frames)
            break;
        // Controllers 0 to 15 move to channel 7, where the first module moves only controller 1.
        if (e.status == 0xD0 || e.status == 0xE0 || (e.status == kControlChange && e.data1 <= 15)) {
            e.status = static_cast<std::uint8_t>(e.status + kToChannel7);
            filtered_.addEventCopy(e);
        } else if (!on) {
            filtered_.addEventCopy(e);
        } else if (isChannel1Note(e) && keys && isKeyRange(e.data1)) {
            key(e);
        } else if (isChannel1Note(e) && e.data1 < 23) {
            e.status = static_cast<std::uint8_t>(e.status + kToChannel8);
            filtered_.addEventCopy(e);
        } else if (isNoteMessage(e)) {
            // This module has no 8va shift.
            if (e.data1 >= 40)
                filtered_.addEventCopy(e);
        } else if (e.status == kControlChange && e.data1 == kSustainPedal) {
            sustain = e.data2 != 0 ? 1 : 0;
            // In Alt Strum mode the pedal is swallowed without any hold command.
            if (!altStrum())
                filtered_.addEventCopy(e);
        } else {
            filtered_.addEventCopy(e);
            if (isReset(e)) {
                clearKeys();
                if (strumKeyHeld)
                    add(&commands_, e.time, kCommandStatus, kCancelStrum, 0);
                updateBassFlag(e.time);
                updateMuteMode(e.time);
                repeatResetOnChannel8(&filtered_, e);
            }
        }
    }
    CMidiEventBuffer* out = getMidiOutput(1);
    // Without an output the block's events are lost, but the key and flag state has already been
    // updated.
    if (!out)
        return;
    for (std::uint64_t i = 0; i < filtered_.count(); ++i)
        out->addEventCopy(filtered_.getEvent(i));
    // Commands are written after all forwarded events of the block.
    for (std::uint64_t i = 0; i < commands_.count(); ++i)
        out->addEventCopy(commands_.getEvent(i));
}

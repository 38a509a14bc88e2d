/*
 * Runs the first strummer's right hand over a MIDI stream. process reads input events in order and
 * passes most of them through. It tracks each string's held and sounding note from channels 0 .. 5
 * and keeps the keyswitch keys and modulation sources current. Control changes 16 and up on
 * channel index 6 become strums, plucks, mutes and bass-pair switches, written as channel-7
 * controllers. The output buffer is cached in out_ at the start of each process call and every
 * writer reads it. The subclasses differ only in the setBehaviour flags, which select
 * first-edition bass-pair rules, pitch-order plucks or nearest-string plucks.
 */
#include "modules/strumming/strummer.h"

#include "engine/parameter_table.h"
#include "modules/strumming/strum_rules.h"

#include "engine/dsp/limit.h"
#include "engine/fast_math.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {


int asInt(float value)
{
    return platform::saturatingCast<int>(value);
}

int clampIndex(std::int32_t index)
{
    // Keeps enum indices within the four items 0 .. 3.
    return std::clamp<std::int32_t>(index, 0, 3);
}

bool startsWith(const char* text, const char* prefix)
{
    // Null text never matches. Only the prefix's length is compared, so longer type names still
    // match.
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::uint8_t velocityByte(int v)
{
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127));
}

} // namespace

// --- Set-up ---

void PluckettStrummerModule::initParameters(std::istream&)
{
    for (int i = 0; i < kStrings; ++i) {
        held[i] = 0;
        note[i] = 60;
        sounding[i] = 0;
        // Mute states start at 1, so the first unmute is written and the first mute is suppressed.
        muteState[i] = 1;
    }
    exclusivePair = 0;
    // Both bass strings start at 5, so the pair is one string until command 51 sets it.
    bassFirst = bassSecond = 5;
    palmState = bassSeparate = alternateRange = pluckMute = pluckPalm = 0;
    strumStepSeconds = 0.0f;
    detector1 = detector2 = nullptr;
    detector1ChordMode = detector2PlayingMode = nullptr;
    clock = lastPluckTime = 0.0;
    for (float& s : sources)
        s = 0.0f;

    initHandParameters();
    // altRangeMirror has an empty name and is entered display-only. Only command 56 changes it.
    parameters_init({
        {strumRangeVeloMod, kStrumRangeVeloModId, 0.0f, 1.0f, 0.0f, "strum_range_velo_mod", UnitMidiPercent},
        {altRangeMirror, kAltRangeId, 0.0f, 1.0f, 0.0f, "", UnitMidiValue},
    });
    strumFrom.initWithItems(kStrumFromId, 0, "strum_from", "From 6", "From 5", "From 4", "From 3", nullptr);
    strumTo.initWithItems(kStrumToId, 3, "strum_to", "To 4", "To 3", "To 2", "To 1", nullptr);
    altStrumFrom.initWithItems(kAltStrumFromId, 0, "alt_strum_from", "From 6", "From 5", "From 4", "From 3", nullptr);
    altStrumTo.initWithItems(kAltStrumToId, 3, "alt_strum_to", "To 4", "To 3", "To 2", "To 1", nullptr);

    // This sequence fixes the list order, with the natural-strum and slot parameters last.
    addParameter(&strumSpeed, 0);
    addParameter(&strumVeloMod, 0);
    addParameter(&strumFrom, 0);
    addParameter(&strumTo, 0);
    addParameter(&altStrumFrom, 0);
    addParameter(&altStrumTo, 0);
    addParameter(&strumRangeVeloMod, 0);
    addParameter(&altRangeMirror, kParameterDisplayOnly);
    addParameter(&strumType, 0);
    addNaturalAndSlotParameters();
    setBehaviour(true, false, false);
    setAllMidiPorts();
}

void PluckettStrummerModule::setBehaviour(bool firstEdition, bool pitchOrder, bool nearestString)
{
    firstEditionRules = firstEdition;
    pitchOrderPlucks = pitchOrder;
    nearestStringPlucks = nearestString;
}

void PluckettStrummerModuleQX2::initParameters(std::istream& input)
{
    PluckettStrummerModule::initParameters(input);
    // Runs after the base set-up, so these flags replace the first-edition ones set there.
    setBehaviour(false, false, false);
}

void PluckettStrummerModuleQX2Varik::initParameters(std::istream& input)
{
    PluckettStrummerModule::initParameters(input);
    setBehaviour(false, true, false);
}

void PluckettStrummerModuleQX2Lomenor::initParameters(std::istream& input)
{
    PluckettStrummerModule::initParameters(input);
    setBehaviour(false, false, true);
}

// --- Notifications and links ---

void PluckettStrummerModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    switch (parameterId) {
    case kStrumSpeedId:
        recomputeStrumStep();
        break;
    case kStrumFromId:
    case kStrumToId:
    case kAltStrumFromId:
    case kAltStrumToId:
        correctRanges(parameterId);
        break;
    case kModCtrl1TypeId:
    case kModCtrl2TypeId:
        // A new slot source zeroes bend, pressure and CC1, the three sources process may hold back
        // from the output.
        sources[kPitchBend] = sources[kPressure] = sources[kCc1] = 0.0f;
        // While parameters are being added no events are written; on later changes neutral values
        // go to the output.
        if (reason != kNotifyAdded) {
            strum_rules::writeNeutralPitchControllers(getMidiOutput(1));
        }
        break;
    default:
        break;
    }
}

void PluckettStrummerModuleQX2::notify(std::int32_t parameterId, std::int32_t reason)
{
    // QX2 never corrects its range choices; strumFromIndex and altStrumFromIndex read the empty
    // pair differently instead.
    if (parameterId == kStrumFromId || parameterId == kStrumToId || parameterId == kAltStrumFromId ||
        parameterId == kAltStrumToId)
        return;
    PluckettStrummerModule::notify(parameterId, reason);
}

// "From 3" with "To 4" is an empty range: the choice just made gives way by one string.
void PluckettStrummerModule::correctRanges(std::int32_t parameterId)
{
    const bool alternate = parameterId == kAltStrumFromId || parameterId == kAltStrumToId;
    EnumParameter& from = alternate ? altStrumFrom : strumFrom;
    EnumParameter& to = alternate ? altStrumTo : strumTo;
    // Example: choosing To 4 while From 3 is set moves To to 1 (To 3). Choosing From 3 while To 4
    // is set moves From to 2 (From 4).
    if (from.store.value != 3 || to.store.value != 0)
        return;
    if (parameterId == kStrumFromId || parameterId == kAltStrumFromId) {
        from.setMidiValue(2);
        notifyParameterChanged(&from);
    } else {
        to.setMidiValue(1);
        notifyParameterChanged(&to);
    }
}

bool PluckettStrummerModule::dispatch(std::int32_t code, std::va_list arguments)
{
    // Any other code returns false.
    if (code != kCapabilityPointer)
        return false;
    module_record* instance = va_arg(arguments, module_record*);
    if (!instance)
        return false;
    // Matching is by type-name prefix. A record matching neither prefix returns false and links
    // nothing.
    if (startsWith(instance->type_name, "pluckett_chord_detector")) {
        detector1 = instance;
        detector1ChordMode = strum_rules::findParameter(instance, "chord_mode");
        return true;
    }
    if (startsWith(instance->type_name, "pluckett_2_chord_detector")) {
        detector2 = instance;
        detector2PlayingMode = strum_rules::findParameter(instance, "playing_mode");
        return true;
    }
    return false;
}

// --- Derived settings ---

int PluckettStrummerModule::playingMode() const
{
    // Without a second detector or its parameter, the playing mode reads as 0.
    return detector2PlayingMode ? asInt(detector2PlayingMode->getValue()) : 0;
}

bool PluckettStrummerModule::noteModeActive() const
{
    if (detector1 && detector1ChordMode && asInt(detector1ChordMode->getValue()) == 6)
        return true;
    return detector2 && playingMode() == 0;
}

float PluckettStrummerModule::effectiveStrumSpeed() const
{
    return strum_rules::effectiveSpeed(keys, limit_or_low(strumSpeed.store.value, 0.0f, 1.0f));
}

void PluckettStrummerModule::recomputeStrumStep()
{
    // The result is cached. It is recomputed when the speed parameter or a speed key 5 .. 9
    // changes, as notify and process arrange.
    strumStepSeconds = strum_rules::stepBaseSeconds(effectiveStrumSpeed());
}

int PluckettStrummerModule::strumFromIndex() const
{
    // Keys 10, 11 and 12 each force the main range to start at item 0, From 6.
    if (key(10) || key(11) || key(12))
        return 0;
    const int from = clampIndex(strumFrom.store.value);
    // The From 3 + To 4 pair reads as From 4, so QX2, which skips correctRanges, still gets a
    // non-empty range.
    return from == 3 && strumTo.store.value == 0 ? 2 : from;
}

int PluckettStrummerModule::altStrumFromIndex() const
{
    // Keys 10, 11 and 12 select the alternate start From 6, From 5 and From 3 in turn.
    if (key(10))
        return 0;
    if (key(11))
        return 1;
    if (key(12))
        return 3;
    const int from = clampIndex(altStrumFrom.store.value);
    return from == 3 && altStrumTo.store.value == 0 ? 2 : from;
}

float PluckettStrummerModule::modulationAmount(int target) const
{
    // Playing mode 0 on an attached second detector switches both modulation slots off.
    if (detector2 && playingMode() == 0)
        return 0.0f;
    return slotModulation(target);
}

int PluckettStrummerModule::velocityForAccent(int v) const
{
    // Target 1 is the accent: slot targets 1 raise the velocity by the source and 2 lower it.
    return strum_rules::accentVelocity(v, modulationAmount(1));
}

float PluckettStrummerModule::rangeVelocityCurve(int v) const
{
    // Maps velocity to 0 .. 1: v 0 gives 0, v 64 gives 0.5 and v 127 gives 1.
    const float q = v <= 64 ? static_cast<float>(v) / 128.0f : static_cast<float>(v - 64) / 126.0f + 0.5f;
    if (key(13))
        return 1.0f;
    if (key(14))
        return q;
    const float c = limit_or_low(strumRangeVeloMod.store.value, 0.0f, 1.0f);
    // At c ≤ 0.5, q is scaled by 1/(2c) and capped at 1. Example: at c 0.25, v 32 (q 0.25) gives
    // 0.5, and every q from 0.5 up gives 1. At c 0 every velocity gives 1.
    if (c <= 0.5f)
        return q >= 2.0f * c ? 1.0f : q / (2.0f * c);
    // Above 0.5 the curve sags below q while keeping 1 at q 1. Example: c 1 with q 0.5 gives 0.5 ×
    // (1 - 0.5) = 0.25.
    return q * (1.0f + 2.0f * (c - 0.5f) * (q - 1.0f));
}

bool PluckettStrummerModule::isPitchBendModSource() const
{
    // Pitch bend is source type 1 and pressure is type 2. Each counts only while a second detector
    // is in a playing mode other than 0.
    return detector2 && playingMode() != 0 && (asInt(modCtrl1Type.value) == 1 || asInt(modCtrl2Type.value) == 1);
}

bool PluckettStrummerModule::isPressureModSource() const
{
    return detector2 && playingMode() != 0 && (asInt(modCtrl1Type.value) == 2 || asInt(modCtrl2Type.value) == 2);
}

// --- Processing ---

void PluckettStrummerModule::process(std::uint32_t frames)
{
    CMidiEventBuffer* in = getMidiInput(1);
    // Cached for the whole block; send, trigger and the mute writers all read out_.
    out_ = getMidiOutput(1);
    noteMode_ = noteModeActive();
    if (in) {
        for (std::uint64_t i = 0; i < in->count(); ++i) {
            const MidiEvent event = in->getEvent(i);
            // Stops at the first event at or past the block end, so events after it in the buffer
            // are not read this block.
            if (event.time >= frames)
                break;
            const int channel = midi_event::getChannel(event);
            const int type = event.status & 0xF0;
            // Channel-index-6 controllers from 16 up are commands and are not passed through.
            // Lower controllers on that channel continue below.
            if (channel == 6 && type == 0xB0 && event.data1 >= 16) {
                handleCommand(event);
                continue;
            }
            bool holdBack = false;
            // With a playing second detector, CC1 is always held back, and bend or pressure only
            // when a slot uses them. Held-back events still update the sources.
            if (detector2 && playingMode() != 0) {
                holdBack = (type == 0xB0 && event.data1 == 1) || (type == 0xE0 && isPitchBendModSource()) ||
                           (type == 0xD0 && isPressureModSource());
            }
            if (!holdBack)
                send(event.time, event.status, event.data1, event.data2);
            strum_rules::updateModulationSources(sources, event);
            // Channel 6 events skip string tracking and keyswitch handling.
            if (channel != 6) {
                if (channel >= 0 && channel < kStrings)
                    trackStringNote(channel, event);
                const int changed = midi_event::updateKeyState(keys, event);
                if ((changed >= 5 && changed <= 9) || changed == midi_event::kKeyswitchKeyCount)
                    recomputeStrumStep();
            }
        }
    }
    // clock advances by the block length after all events, so nextPickTime measures frames from
    // the next block's start.
    if (sampleRate > 0)
        clock += static_cast<double>(frames) / static_cast<double>(sampleRate);
}

void PluckettStrummerModule::send(std::uint32_t t, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    if (out_)
        out_->addEvent(t, status, data1, data2);
}

void PluckettStrummerModule::trigger(int string, int velocity, std::int64_t t)
{
    // Clamped like writeHand so that pick times beyond range cannot wrap. String s triggers
    // controller 30 + s.
    const auto time = static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, 0x7FFFFFFF));
    send(time, kHandStatus, static_cast<std::uint8_t>(30 + string), velocityByte(velocity));
}

void PluckettStrummerModule::trackStringNote(int i, const MidiEvent& event)
{
    const int type = event.status & 0xF0;
    // A note-on with velocity above 0 takes over the string and sets its note.
    if (type == 0x90 && event.data2 > 0) {
        held[i] = 1;
        sounding[i] = 1;
        note[i] = event.data1;
        return;
    }
    if (type == 0x80 || type == 0x90) {
        // A note-off, or a note-on of velocity 0, releases the string only when it matches that
        // string's note. On the second bass string, the alternate note also matches.
        if (event.data1 != note[i] && !(i == bassSecond && event.data1 == alternateNote))
            return;
        held[i] = 0;
        sounding[i] = 0;
        // On an exclusive pair, releasing the first bass string also silences the second if it is
        // sounding.
        if (i == bassFirst && exclusivePair && sounding[bassSecond]) {
            sounding[bassSecond] = 0;
            send(event.time, static_cast<std::uint8_t>(0x90 + bassSecond), note[bassSecond], 0);
        }
        return;
    }
    // All-sound-off (120) and all-notes-off (123) clear every string without writing note-offs.
    if (type == 0xB0 && (event.data1 == 120 || event.data1 == 123)) {
        for (int s = 0; s < kStrings; ++s)
            held[s] = sounding[s] = 0;
    }
}

void PluckettStrummerModule::handleCommand(const MidiEvent& event)
{
    const int c = event.data1;
    const int v = event.data2;
    const std::uint32_t t = event.time;
    // Commands 16 .. 21 strum: even numbers down, odd up. 20 and 21 mute all strings, and 18 and
    // 19 set palm mute.
    if (c >= 16 && c <= 21) {
        setMuteStates(c >= 20, c == 18 || c == 19, t);
        if (c % 2 == 0)
            strumDown(t, v, c);
        else
            strumUp(t, v, c);
        return;
    }
    if (c >= 22 && c <= 28) {
        pluckCommand(t, v, c);
        return;
    }
    if (c == 29) {
        setMuteStates(true, false, t);
        return;
    }
    // Commands 30 .. 35 and 44 .. 49 address strings 0 .. 5. The pluck mute and palm flags are
    // applied, then the event passes through.
    if ((c >= 30 && c <= 35) || (c >= 44 && c <= 49)) {
        setStringMuteState(c >= 44 ? c - 44 : c - 30, pluckMute != 0, pluckPalm != 0, t);
        send(t, event.status, event.data1, event.data2);
        return;
    }
    switch (c) {
    case 51:
        // The low nibble of v is the first bass string and the high nibble the second, each capped
        // at 5. Example: v 53 (0x35) gives first 5 and second 3.
        setBassPair(std::min(v & 15, 5), std::min(v >> 4, 5), t);
        return;
    case 52:
        alternateNote = static_cast<std::uint8_t>(v);
        return;
    case 54:
        cancelPendingTriggers(t);
        return;
    case 55:
        bassSeparate = v != 0;
        return;
    case 56:
        alternateRange = v != 0;
        // Mirrored into the display-only parameter and announced only on change.
        if (altRangeMirror.store.value != alternateRange) {
            altRangeMirror.setMidiValue(alternateRange);
            notifyParameterChanged(&altRangeMirror);
        }
        return;
    case 57:
        // Commands 57 and 58 only set the flags under pitch-order or nearest-string plucks;
        // otherwise they are ignored.
        if (pitchOrderPlucks || nearestStringPlucks)
            pluckMute = v != 0;
        return;
    case 58:
        if (pitchOrderPlucks || nearestStringPlucks)
            pluckPalm = v != 0;
        return;
    default:
        // 36..43, 50, 53 and 59 and above belong to the modules downstream.
        send(t, event.status, event.data1, event.data2);
        return;
    }
}

void PluckettStrummerModule::setMuteStates(bool muted, bool palm, std::uint32_t t)
{
    for (int i = 0; i < kStrings; ++i)
        strum_rules::writeStringMute(out_, muteState[i], i, muted, t);
    strum_rules::writePalmMute(out_, palmState, palm, t);
}

void PluckettStrummerModule::setStringMuteState(int string, bool muted, bool palm, std::uint32_t t)
{
    strum_rules::writeStringMute(out_, muteState[string], string, muted, t);
    strum_rules::writePalmMute(out_, palmState, palm, t);
}

void PluckettStrummerModule::setBassPair(int first, int second, std::uint32_t t)
{
    bassFirst = first;
    bassSecond = second;
    // Under first-edition rules, the pair is exclusive only when exactly one of its two strings is
    // held.
    exclusivePair = firstEditionRules ? (held[first] ^ held[second]) : 0;
    // All six strings are realigned with their held flags after the pair changes.
    strum_rules::alignSounding(out_, held, sounding, note, t);
}

void PluckettStrummerModule::switchPairToFirst(std::uint32_t t)
{
    send(t, static_cast<std::uint8_t>(0x90 + bassSecond), note[bassSecond], 0);
    sounding[bassSecond] = 0;
    send(t, static_cast<std::uint8_t>(0x90 + bassFirst), note[bassFirst], 64);
    sounding[bassFirst] = 1;
}

void PluckettStrummerModule::switchPairToSecond(std::uint32_t t)
{
    if (exclusivePair && sounding[bassFirst]) {
        send(t, static_cast<std::uint8_t>(0x90 + bassFirst), note[bassFirst], 0);
        sounding[bassFirst] = 0;
        send(t, static_cast<std::uint8_t>(0x90 + bassSecond), note[bassSecond], 64);
        sounding[bassSecond] = 1;
        return;
    }
    if (firstEditionRules)
        return;
    // Outside the exclusive case, later editions replay the second string on alternateNote,
    // sounding only when the first string sounds.
    send(t, static_cast<std::uint8_t>(0x90 + bassSecond), alternateNote, sounding[bassFirst] ? 64 : 0);
    sounding[bassSecond] = sounding[bassFirst];
}

void PluckettStrummerModule::pluckPairString(std::uint32_t t, int string, int velocity)
{
    if (string == bassFirst && exclusivePair && sounding[bassSecond])
        switchPairToFirst(t);
    else if (string == bassSecond)
        switchPairToSecond(t);
    pluckString(t, string, velocity);
}

void PluckettStrummerModule::pluckString(std::uint32_t t, int string, int velocity)
{
    // The mute state is written before the trigger at the same time, so it precedes the trigger in
    // the buffer.
    setStringMuteState(string, pluckMute != 0, pluckPalm != 0, t);
    trigger(string, velocity, t);
}

void PluckettStrummerModule::cancelPendingTriggers(std::uint32_t t)
{
    strum_rules::cancelTriggersAfter(out_, t);
}

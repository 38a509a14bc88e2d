/*
 * Runs a guitar strummer's right hand: process reads the block's MIDI input, hands each
 * kHandStatus controller numbered 16 or above to runCommand and passes the other events on, while
 * tracking held strings, their notes and the keyswitch keys. Strums and picks go out as one
 * trigger controller per string, at sample times that may lie past the block, each preceded by the
 * left-hand and palm mute states it needs. A chord detector linked through dispatch selects
 * keyboard or guitar behaviour, which gates slot modulation and the events held back. After each
 * block, mergeCloseTriggers folds together triggers of one string that lie closer than 80 ms.
 */
#include "modules/strumming/strummer_2.h"

#include "modules/strumming/strum_rules.h"

#include "engine/fast_math.h"
#include "engine/midi_event_buffer.h"
#include "engine/module.h"
#include "engine/vocabulary.h"
#include "platform/convert.h"

#include <algorithm>
#include <cstring>

namespace {

// Window within which two triggers of one string merge, in seconds.
constexpr double kMergeWindowSeconds = 0.08;

int truncated(float value)
{
    // Every float velocity, step or parameter value becomes an int through this helper.
    return platform::saturatingCast<int>(value);
}

std::uint8_t asByte(int v)
{
    // Keeps values in the 7-bit MIDI data range, for example 140 becomes 127 and -3 becomes 0.
    return static_cast<std::uint8_t>(std::clamp(v, 0, 127));
}

bool isTrigger(const MidiEvent& e)
{
    // A trigger is a hand controller numbered from kStrikeString0 through kStrikeString0 +
    // kStrings - 1, so data1 - kStrikeString0 is its string index.
    return e.status == Pluckett2StrummerModule::kHandStatus && e.data1 >= Pluckett2StrummerModule::kStrikeString0 &&
           e.data1 < Pluckett2StrummerModule::kStrikeString0 + Pluckett2StrummerModule::kStrings;
}

} // namespace

// --- Set-up ---

void Pluckett2StrummerModule::initParameters(std::istream&)
{
    // Nothing is held or sounding, every note is 60 and every string starts muted by the left
    // hand.
    for (int s = 0; s < kStrings; ++s) {
        held[s] = 0;
        note[s] = 60;
        sounding[s] = 0;
        leftMute[s] = 1;
    }
    palmMute = 0;
    bassA = bassB = 5;
    alternateBassNote = 0;
    bassExclusion = strumMuteMode = strumPalmMode = false;
    detector = nullptr;
    detectorPlayingMode = nullptr;
    keys.fill(0);
    stepBase = 0.0f;
    lastPickTime = runningTime = 0.0;
    for (float& s : sources)
        s = 0.0f;

    initHandParameters();
    addParameter(&strumSpeed, 0);
    addParameter(&strumVeloMod, 0);
    addParameter(&strumType, 0);
    addNaturalAndSlotParameters();
    setAllMidiPorts();
}

// A speed change rebuilds stepBase, and a change of either modulation slot's type zeroes the
// pitch-bend and CC 1 sources. Neutral pitch controllers are written out only when the
// notification reason is not kNotifyAdded.
void Pluckett2StrummerModule::notify(std::int32_t parameterId, std::int32_t reason)
{
    switch (parameterId) {
    case kStrumSpeedId:
        recomputeStepBase();
        break;
    case kModCtrl1TypeId:
    case kModCtrl2TypeId:
        sources[kPitchBend] = sources[kCc1] = 0.0f;
        if (reason != kNotifyAdded)
            strum_rules::writeNeutralPitchControllers(getMidiOutput(1));
        break;
    default:
        break;
    }
}

bool Pluckett2StrummerModule::dispatch(std::int32_t code, std::va_list arguments)
{
    // Only kCapabilityPointer is handled. A record whose type name starts with the detector prefix
    // (longer names qualify too) replaces the current link; any other record leaves the old link
    // in place. The playing_mode parameter may be missing, and that counts as keyboard mode.
    if (code != kCapabilityPointer)
        return false;
    module_record* instance = va_arg(arguments, module_record*);
    constexpr const char* kDetectorType = "pluckett_2_chord_detector";
    if (!instance || !instance->type_name ||
        std::strncmp(instance->type_name, kDetectorType, std::strlen(kDetectorType)) != 0)
        return false;
    detector = instance;
    detectorPlayingMode = strum_rules::findParameter(instance, "playing_mode");
    return true;
}

// --- Rules ---

bool Pluckett2StrummerModule::keyboardMode() const
{
    // Keyboard mode needs a linked detector whose playing mode truncates to 0, or which has no
    // playing_mode parameter. Without a detector, neither this nor guitarMode is true.
    return detector && (!detectorPlayingMode || truncated(detectorPlayingMode->getValue()) == 0);
}

bool Pluckett2StrummerModule::guitarMode() const
{
    return detector && !keyboardMode();
}

float Pluckett2StrummerModule::modulationAmount(int target) const
{
    // Keyboard mode turns off slot modulation. The targets used here are 1 (accent), 3 (step), 5
    // (width) and 7 (centre).
    if (keyboardMode())
        return 0.0f;
    return slotModulation(target);
}

int Pluckett2StrummerModule::velocityForAccent(int v) const
{
    return strum_rules::accentVelocity(v, modulationAmount(1));
}

void Pluckett2StrummerModule::recomputeStepBase()
{
    // The keyswitch keys may override the speed parameter, so both key changes and parameter
    // changes call this.
    stepBase = strum_rules::stepBaseSeconds(strum_rules::effectiveSpeed(keys, strumSpeed.store.value));
}

float Pluckett2StrummerModule::stepSeconds() const
{
    // Target 3 acts in octaves: an amount of 1 halves the step and -1 doubles it, so 0.01 s
    // becomes 0.005 s or 0.02 s.
    return stepBase / fast_exp2(modulationAmount(3));
}

std::int32_t Pluckett2StrummerModule::strumStepFrames(int v) const
{
    return strum_rules::strumStepFrames(stepSeconds(), sampleRate, v, strumVeloMod.store.value);
}

void Pluckett2StrummerModule::computeStrikeRange(bool c, int& lo, int& hi) const
{
    // With one or two held strings, the range spans exactly those strings; with none, it is 0..5.
    const int n = heldCount();
    if (n == 1 || n == 2) {
        lo = lowestHeld();
        hi = highestHeld();
        return;
    }
    lo = 0;
    hi = 5;
    if (n == 0)
        return;
    int mask = 0;
    for (int s = 0; s < kStrings; ++s)
        mask |= held[s] ? 1 << s : 0;
    // Masks 7, 28 and 56 are strings 0-2, 2-4 and 3-5. For these shapes the range starts at the
    // lowest held string instead of 0.
    if (mask == 7 || mask == 28 || mask == 56)
        lo = lowestHeld();
    // Excluding the bass caps hi below bassA, or at 3 when bassA is 4 or 5. For example, held 3,
    // 4, 5 with bassA 5 gives 3..5, or 3..3 with exclusion.
    if (c)
        hi = bassA < 4 ? std::min(hi, bassA - 1) : std::min(hi, 3);
    hi = std::min(hi, bassA);
}

int Pluckett2StrummerModule::findHeldString(int p) const
{
    // When neither string 4 nor 5 is held, position 0 is the lowest-index held string (0 if none),
    // and higher positions shift down one before the nearest-held search.
    if (!held[4] && !held[5]) {
        if (p == 0) {
            for (int s = 0; s < kStrings; ++s)
                if (held[s])
                    return s;
            return 0;
        }
        --p;
    }
    return strum_rules::nearestHeld(held, p);
}

// --- Processing ---

void Pluckett2StrummerModule::process(std::uint32_t frames)
{
    CMidiEventBuffer* in = getMidiInput(1);
    out_ = getMidiOutput(1);
    if (in) {
        for (std::uint64_t i = 0; i < in->count(); ++i) {
            const MidiEvent event = in->getEvent(i);
            // Events are read in time order, and those at or after the block end stay unread.
            if (event.time >= frames)
                break;
            if (event.status == kHandStatus && event.data1 >= 16) {
                runCommand(event);
                continue;
            }
            // Held-back events still feed the modulation sources on the next line.
            if (!heldBack(event))
                send(event.time, event.status, event.data1, event.data2);
            strum_rules::updateModulationSources(sources, event);
            // Events on channel index 6 do not reach string tracking or the keyswitch state. A
            // change of keys 5..9, or a kKeyswitchKeyCount result, alters the step.
            if (midi_event::getChannel(event) != 6) {
                trackStrings(event);
                const int changed = midi_event::updateKeyState(keys, event);
                if ((changed >= 5 && changed <= 9) || changed == midi_event::kKeyswitchKeyCount)
                    recomputeStepBase();
            }
        }
    }
    // runningTime counts seconds across blocks for pick spacing, and it stays still while the
    // sample rate is 0.
    if (sampleRate > 0)
        runningTime += static_cast<double>(frames) / static_cast<double>(sampleRate);
    // The merge runs after every trigger of the block has been written.
    mergeCloseTriggers();
}

bool Pluckett2StrummerModule::heldBack(const MidiEvent& event) const
{
    // Only guitar mode holds anything back. CC 1 always is, and pressure or pitch bend are held
    // back when either slot selects them; slot values are the source index plus one.
    if (!guitarMode())
        return false;
    const int kind = event.status & 0xF0;
    const auto slotUses = [this](int source) {
        return truncated(modCtrl1Type.value) == source || truncated(modCtrl2Type.value) == source;
    };
    return (kind == 0xB0 && event.data1 == 1) || (kind == 0xD0 && slotUses(1 + kPressure)) ||
           (kind == 0xE0 && slotUses(1 + kPitchBend));
}

void Pluckett2StrummerModule::trackStrings(const MidiEvent& event)
{
    const int s = midi_event::getChannel(event);
    if (s < 0 || s >= kStrings || midi_event::getKind(event) != midi_event::kKindChannel)
        return;
    const int kind = event.status & 0xF0;
    // The MIDI channel is the string index. A release clears the string only when it matches the
    // stored note, so releasing an older note leaves a newer one held.
    if (kind == 0x90 && event.data2 > 0) {
        held[s] = sounding[s] = 1;
        note[s] = event.data1;
    } else if ((kind == 0x80 || kind == 0x90) && event.data1 == note[s]) {
        held[s] = sounding[s] = 0;
    } else if (kind == 0xB0 && (event.data1 == 120 || event.data1 == 123)) {
        for (int k = 0; k < kStrings; ++k)
            held[k] = sounding[k] = 0;
    }
}

void Pluckett2StrummerModule::send(std::int64_t t, std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    // Times are clamped to 0..0x7FFFFFFF. Without an output buffer, events are dropped.
    if (out_)
        out_->addEvent(static_cast<std::uint32_t>(std::clamp<std::int64_t>(t, 0, 0x7FFFFFFF)), status, data1, data2);
}

void Pluckett2StrummerModule::runCommand(const MidiEvent& event)
{
    const int c = event.data1;
    const int v = event.data2;
    const std::uint32_t t = event.time;
    switch (c) {
    case kDownStrum:
    case kUpStrum:
    case kPalmChug:
    case kPalmUpStrum:
    case kMutedDownStrum:
    case kMutedUpStrum:
        // Strum commands from kMutedDownStrum onward mute the left hand, and the chug and palm
        // up-strum set palm mute. These states go out at t, ahead of the strum's triggers.
        setMutes(c >= kMutedDownStrum, c == kPalmChug || c == kPalmUpStrum, t);
        strum(c, v, t);
        return;
    case kMuteAll:
        setMutes(true, false, t);
        return;
    case kSetBassStrings:
        setBassStrings(v, t);
        return;
    case kAlternateBassNote:
        setAlternateBassNote(v, t);
        return;
    case kCancelTriggers:
        strum_rules::cancelTriggersAfter(out_, t);
        return;
    case kBassExclusion:
        bassExclusion = v != 0;
        return;
    case kStrumMuteMode:
        strumMuteMode = v != 0;
        return;
    case kStrumPalmMode:
        strumPalmMode = v != 0;
        return;
    default:
        break;
    }
    if (c >= kPickBassA && c <= kPickPosition0) {
        pick(c, v, t);
        return;
    }
    // A strike or left-trigger controller first moves that string's mute state to the strum modes,
    // then falls through to be forwarded.
    if ((c >= kStrikeString0 && c < kStrikeString0 + kStrings) ||
        (c >= kLeftTriggerString0 && c < kLeftTriggerString0 + kStrings))
        setStringMutes(c >= kLeftTriggerString0 ? c - kLeftTriggerString0 : c - kStrikeString0, strumMuteMode,
                       strumPalmMode, t);
    // 30 .. 35 and 44 .. 49 after their mutes; 36 .. 43, 50, 53, 56 and 59 and above as they are.
    send(t, event.status, event.data1, event.data2);
}

void Pluckett2StrummerModule::setMutes(bool muted, bool palm, std::uint32_t t)
{
    // All six strings take the same left-hand state at t, and the palm state is written once.
    for (int s = 0; s < kStrings; ++s)
        strum_rules::writeStringMute(out_, leftMute[s], s, muted, t);
    strum_rules::writePalmMute(out_, palmMute, palm, t);
}

void Pluckett2StrummerModule::setStringMutes(int s, bool muted, bool palm, std::int64_t t)
{
    strum_rules::writeStringMute(out_, leftMute[s], s, muted, t);
    strum_rules::writePalmMute(out_, palmMute, palm, t);
}

void Pluckett2StrummerModule::strike(int s, int velocity, std::int64_t t)
{
    send(t, kHandStatus, static_cast<std::uint8_t>(kStrikeString0 + s), asByte(velocity));
}

void Pluckett2StrummerModule::triggerString(std::int64_t t, int s, int velocity)
{
    // A velocity of zero or less mutes the string (palm off) instead of striking it.
    if (velocity > 0) {
        setStringMutes(s, strumMuteMode, strumPalmMode, t);
        strike(s, velocity, t);
    } else {
        setStringMutes(s, true, false, t);
    }
}

// --- Strums ---

void Pluckett2StrummerModule::strum(int command, int v, std::uint32_t t)
{
    // The step comes from the command's velocity before any branch, and direction comes from
    // parity, so even commands strum down.
    const std::int32_t step = strumStepFrames(v);
    if (command == kPalmChug) {
        palmChug(v, step, t);
        return;
    }
    const int n = heldCount();
    const bool down = command % 2 == 0;
    // Type 0, or one to three held strings, gives a mechanical strum. A muted up-strum of the
    // other type shortens the step to 85%, for example 100 frames become 85.
    if (strumType.store.value == 0 || (n >= 1 && n <= 3)) {
        const bool shortened = command == kMutedUpStrum && strumType.store.value != 0;
        mechanicalStrum(down, v, shortened ? truncated(static_cast<float>(step) * 0.85f) : step, t);
        return;
    }
    naturalStrum(down, command, v, step, t);
}

void Pluckett2StrummerModule::mechanicalStrum(bool down, int v, std::int32_t step, std::uint32_t t)
{
    int lo = 0;
    int hi = 0;
    computeStrikeRange(bassExclusion, lo, hi);
    std::int64_t k = 0;
    // Down runs from hi to lo. For 0..5, step 100 and t 10, string 5 sounds at 10 and string 0 at
    // 510, which may lie beyond the block.
    if (down)
        for (int s = hi; s >= lo; --s, ++k)
            strike(s, v, t + k * step);
    else
        for (int s = lo; s <= hi; ++s, ++k)
            strike(s, v, t + k * step);
}

void Pluckett2StrummerModule::palmChug(int v, std::int32_t step, std::uint32_t t)
{
    const int k = highestHeld();
    int lowest = 0;            // the chug plays k, k - 1, ... down to this string
    int lastVelocity = v;      // of that last string
    int top = k;
    // The chug starts at the highest held string, or plays 4 then 3 when nothing is held. If only
    // one of the two strings below is held, it stops there.
    if (k < 0) {
        top = 4;
        lowest = 3;
    } else if (k == 0) {
        lowest = 0;
    } else if (k == 1) {
        lowest = held[0] ? 0 : 1;
    } else if (held[k - 1] != held[k - 2]) {
        lowest = held[k - 1] ? k - 1 : k - 2;
    } else if (v <= 64) {
        lowest = k - 1;
    } else {
        lowest = k - 2;
        lastVelocity = v <= 103 ? truncated(static_cast<float>(v) * static_cast<float>(v - 64) * 0.025f) : v;
    }
    std::int64_t i = 0;
    for (int s = top; s >= lowest; --s, ++i)
        strike(s, s == lowest ? lastVelocity : v, t + i * step);
}

void Pluckett2StrummerModule::naturalStrum(bool down, int command, int v, std::int32_t step, std::uint32_t t)
{
    int first = lowestHeld();
    int last = highestHeld();
    if (first < 0) {
        first = 0;
        last = 5;
    }
    // Bass exclusion drops the highest-index string unless only one is in the range.
    if (bassExclusion && first != last)
        --last;
    const float m7 = modulationAmount(7);
    const float m5 = modulationAmount(5);
    float g = 0.0f;
    float width = 0.0f;
    float widthMod = 0.0f;
    int velocity = v;
    if (down) {
        g = gaussianCenterDown.value;
        // Down strums pull the Gaussian centre toward 2 for positive target 7 and toward 5.5 for
        // negative, then clamp it to 1..6. For example, centre 4 with 0.5 becomes 3.
        if (m7 > 0.0f)
            g += m7 * (2.0f - g);
        else if (m7 < 0.0f)
            g += m7 * (g - 5.5f);
        g = std::clamp(g, 1.0f, 6.0f);
        width = gaussianWidthDown.value;
        widthMod = gaussianWidthDownMod.value;
    } else {
        const float centre = gaussianCenterUp.value;
        // Up strums mirror the centre as 5 - centre before modulation.
        g = 5.0f - centre;
        if (m7 > 0.0f)
            g += m7 * (centre + 0.5f);
        else if (m7 < 0.0f)
            g += m7 * (3.0f - centre);
        width = gaussianWidthUp.value;
        widthMod = gaussianWidthUpMod.value;
        // A muted up-strum, or one with nothing held, plays at 75% velocity with an 85% step.
        if (command == kMutedUpStrum || heldCount() == 0) {
            velocity = truncated(static_cast<float>(v) * 0.75f);
            step = truncated(static_cast<float>(step) * 0.85f);
        }
    }
    // Target 5 scales the width by 4 to the power m5. Velocity above 64 adds widthMod in steps of
    // 1/63, so 127 adds the full widthMod.
    float l = width * fast_exp2(2.0f * m5);
    if (velocity > 64)
        l += static_cast<float>(velocity - 64) * 0.015873017f * widthMod;
    bool anyOpen = false;
    for (int s = 0; s < kStrings; ++s)
        anyOpen = anyOpen || (held[s] && leftMute[s] == 0);
    // When no held string is open, the width shrinks to 67%.
    if (!anyOpen)
        l *= 0.67f;
    int profile[6];
    strum_rules::gaussianProfile(g, l, velocityForAccent(velocity), profile);
    // The i-th struck string reads profile[q - i], clamped to 0..5, and zero entries are skipped.
    // When last is 5 and nothing is excluded, the first string reads entry 5.
    const int q = last <= 3 || bassExclusion ? 4 : last;
    const auto at = [&profile](int position) { return profile[std::clamp(position, 0, 5)]; };
    std::int64_t i = 0;
    if (down)
        for (int s = last; s >= first; --s, ++i) {
            if (const int p = at(q - static_cast<int>(i)); p != 0)
                strike(s, p, t + i * step);
        }
    else
        for (int s = first; s <= last; ++s, ++i) {
            if (const int p = at(q - static_cast<int>(i)); p != 0)
                strike(s, p, t + i * step);
        }
}

// --- Single picks ---

std::int64_t Pluckett2StrummerModule::nextPickTime(std::uint32_t t)
{
    return strum_rules::nextPickTime(t, sampleRate, runningTime, lastPickTime, stepSeconds());
}

void Pluckett2StrummerModule::pick(int command, int v, std::uint32_t t)
{
    const std::int64_t when = nextPickTime(t);
    const int velocity = velocityForAccent(v);
    int s = 0;
    // Position commands pass findHeldString their distance from kPickPosition0. In keyboard mode,
    // bass picks take position 5; otherwise, including with no detector, they take bassA or bassB.
    if (command >= kPickPosition4)
        s = findHeldString(kPickPosition0 - command);
    else if (keyboardMode())
        s = findHeldString(5);
    else
        s = command == kPickBassA ? bassA : bassB;
    // Picking string B re-frets it on the alternate note at pick time, with velocity 64 only while
    // string A sounds.
    if (command <= kPickBassB && !keyboardMode() && s == bassB) {
        // Re-fret string B on its alternate note, sounding as string A does.
        send(when, static_cast<std::uint8_t>(0x90 + bassB), alternateBassNote, sounding[bassA] ? 64 : 0);
        sounding[bassB] = sounding[bassA];
    }
    triggerString(when, s, velocity);
    // The picked string is reported at the command time, not at the pick time.
    send(t, kHandStatus, kPickedString, static_cast<std::uint8_t>(s));
}

// --- Bass strings and clean-up ---

void Pluckett2StrummerModule::setBassStrings(int v, std::uint32_t t)
{
    // The low nibble is string A and the high one is B: 53 (0x35) gives A 5 and B 3. The unchanged
    // check uses the nibbles before they are clamped to 5.
    const int a = v % 16;
    const int b = v / 16;
    if (a == bassA && b == bassB)
        return;
    // The old B's alternate note is released unless B stays one of the two bass strings.
    if (a != bassB && b != bassB)
        send(t, static_cast<std::uint8_t>(0x90 + bassB), alternateBassNote, 0);
    bassA = std::min(a, 5);
    bassB = std::min(b, 5);
    strum_rules::alignSounding(out_, held, sounding, note, t);
}

void Pluckett2StrummerModule::setAlternateBassNote(int v, std::uint32_t t)
{
    alternateBassNote = static_cast<std::uint8_t>(v);
    // The previous note on B is released, and v becomes B's tracked note, so later releases must
    // match v.
    if (v != note[bassB]) {
        send(t, static_cast<std::uint8_t>(0x90 + bassB), note[bassB], 0);
        note[bassB] = static_cast<std::uint8_t>(v);
    }
}

void Pluckett2StrummerModule::mergeCloseTriggers()
{
    if (!out_)
        return;
    // The window is 80 ms in frames, for example 3840 at 48000 Hz. kept holds, per string, the
    // index of the last trigger kept.
    const auto window = static_cast<std::int64_t>(kMergeWindowSeconds * static_cast<double>(sampleRate));
    constexpr std::uint64_t kNone = ~std::uint64_t{0};
    std::uint64_t kept[kStrings];
    for (std::uint64_t& k : kept)
        k = kNone;
    for (std::uint64_t i = 0; i < out_->count();) {
        const MidiEvent e = out_->getEvent(i);
        if (!isTrigger(e)) {
            ++i;
            continue;
        }
        const int s = e.data1 - kStrikeString0;
        // A trigger at least one window after the kept one becomes the new reference.
        if (kept[s] == kNone ||
            static_cast<std::int64_t>(out_->getEvent(kept[s]).time) + window <= static_cast<std::int64_t>(e.time)) {
            kept[s] = i++;
            continue;
        }
        // The later trigger sounds, at the louder of the two velocities.
        const std::uint64_t earlier = kept[s];
        MidiEvent& later = out_->events()[i];
        // The velocity is written before removeAt, while the reference still points at the later
        // event. Removing the earlier event moves the later one to i - 1, so i already names the
        // next event.
        later.data2 = std::max(later.data2, out_->getEvent(earlier).data2);
        out_->removeAt(earlier);
        for (std::uint64_t& k : kept)
            if (k != kNone && k > earlier)
                --k;
        // The merged trigger is not a reference, so the string's next trigger starts a new
        // comparison.
        kept[s] = kNone;
    }
}

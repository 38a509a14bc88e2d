/*
 * Turns chords held on MIDI channel 0 into guitar fingerings. Note-ons and strum controllers start
 * a frame countdown; when it runs out, detectChord looks the held-note mask up in three chord
 * tables and either fits a stored ChordShape with buildVoicing or computes frets itself. playShape
 * then sends per-string note events on channels 0 to 5, plus hand controllers on status 0xB6. The
 * twin subclass adds a playing mode whose keyboard setting places each key on a string through
 * assignNote and keyboardNoteOff. held, stringNote, timer and the pending strum are shared across
 * these steps, and process must set out_ before anything emits.
 */
#include "modules/strumming/chord_detector.h"

#include "engine/dsp/limit.h"
#include "engine/module.h"
#include "engine/parameter_table.h"
#include "engine/vocabulary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Indexed by string number 1 to 6, because shapeTransposeFor clamps referenceString to that range;
// entry 0 is never read there.
constexpr int kOpenPitchClass[7] = {0, 4, 11, 7, 2, 9, 4};
constexpr int kMuted = ChordShape::kMutedString;
// Control-change status on channel index 6, the same channel process reads strum controllers from.
// Every hand message (controllers 16 or 22, 30 + string, 44 + string, 51, 52, 53) is sent with it.
constexpr std::uint8_t kHandStatus = 0xB6;

// Adding 12 before the second modulo keeps negative input in 0..11: -1 % 12 is -1 in C++, and (-1
// + 12) % 12 gives 11.
int mod12(int x)
{
    return ((x % 12) + 12) % 12;
}

// A shape that is not absolute fits any root; an absolute one fits only when its key equals the
// root's pitch class, e.g. key 0 with root 48 or 60.
bool usableFor(const ChordShape& shape, int root)
{
    return !shape.absolute || shape.key == mod12(root);
}

bool anyUsable(const std::vector<ChordShape>& shapes, int root)
{
    for (const ChordShape& s : shapes)
        if (usableFor(s, root))
            return true;
    return false;
}

} // namespace

// Gives the semitone distance of the chord's fifth above its root: 0 without a fifth, 6 for
// quality 3 or an alteration of 1, 8 for quality 4 or an alteration of 2, otherwise 7. The 6 test
// runs first, so it wins when both flag sets are present.
int chordFifth(const Chord& c)
{
    if (!c.hasFifth)
        return 0;
    if (c.quality == 3 || c.alteration1 == 1 || c.alteration2 == 1)
        return 6;
    if (c.quality == 4 || c.alteration1 == 2 || c.alteration2 == 2)
        return 8;
    return 7;
}

// Gives the shift in semitones that makes the shape's reference string sound the pitch class of
// note. Example: reference string 5 (kOpenPitchClass 9) at fret 0 with note 45 gives (9 - 9 - 0 +
// 12) % 12 = 0.
int shapeTransposeFor(const ChordShape& shape, int note)
{
    const int r = std::clamp(shape.referenceString, 1, 6);
    return (note % 12 - kOpenPitchClass[r] - shape.frets[r] + 12) % 12;
}

int shapeCountPlayedStrings(const ChordShape& shape)
{
    int n = 0;
    for (int s = 1; s <= 6; ++s)
        n += shape.frets[s] != kMuted;
    return n;
}

// Frets are indexed 1 to 6 and the scan runs from 6 downward, so the highest played index counts
// as the lowest string. When every string is muted it returns 1, so callers always get an index
// they can use.
int shapeLowestPlayedString(const ChordShape& shape)
{
    for (int s = 6; s >= 1; --s)
        if (shape.frets[s] != kMuted)
            return s;
    return 1;
}

// --- Set-up ---

PluckettChordDetectorModule::PluckettChordDetectorModule()
{
    // tables[0] serves the first lookup, rerooting and the movable modes; tables[1] is tried only
    // in the open modes; tables[2] is tried last and must match the bass exactly.
    buildChordTableA(tables[0]);
    buildChordTableB(tables[1]);
    buildChordTableC(tables[2]);
}

// Resets all per-performance state. pendingController 16 matches the reset in startTimer, and bass
// and alternate start on string index 5.
void PluckettChordDetectorModule::clearState()
{
    std::memset(held, 0, sizeof held);
    std::memset(assigned, 0, sizeof assigned);
    heldCount = 0;
    timer = timerStart = 0;
    // -1 marks a silent string; every loop over stringNote treats negative values as not sounding.
    for (int& n : stringNote)
        n = -1;
    // process shifts lastOutputTime by the block length only while it is above kNoOutput, so this
    // marker stays fixed until the first output.
    lastOutputTime = kNoOutput;
    redetect = sustain = noChange = computedShape = matched = strumSeen = false;
    pendingController = 16;
    pendingValue = 0;
    pending = false;
    hammer = pullOffCandidate = false;
    hammerString = hammerPreviousNote = hammerVelocity = pullOffVelocity = 0;
    bassString = alternateString = 5;
    bassNote = alternateNote = 0;
    overrideActive = false;
    overrideString = 0;
    computed = ChordShape{};
    keys.fill(0);
    rockG = false;
    linked = nullptr;
}

// setVariant must run first because twin selects parameter ids and decides whether playingMode is
// registered; clearState follows it. The stream argument is not read.
void PluckettChordDetectorModule::initParameters(std::istream&)
{
    setVariant();
    clearState();
    runningTime = 0.0;
    for (int i = 0; i < kStrings; ++i) {
        // Starting 1000 seconds in the past means the first assignNote on any string lies far
        // outside the 0.02 s window and counts as a fresh touch.
        lastTrigger[i] = -1000.0;
        touched[i] = retrigger[i] = hammerActive[i] = false;
        previousNote[i] = stringHammerVelocity[i] = 0;
    }
    lastPlayingMode = 0;

    static const char* const kDisplayNames[kStrings] = {"DisplayString0", "DisplayString1", "DisplayString2",
                                                        "DisplayString3", "DisplayString4", "DisplayString5"};
    for (int i = 0; i < kStrings; ++i)
        display[i].init(kFirstDisplayId + i, 0.0f, 6.0f, 5.0f, kDisplayNames[i], 0);
    parameters_init({
        {detectionTime, kDetectionTimeId, 0.001f, 0.05f, 0.025f, "chord_detection_time", UnitSeconds},
        {autoHammerOn, kAutoHammerOnId, 0.0f, 1.0f, 1.0f, "auto_hammer_on", UnitOnOff},
        {autoStrum, twin ? kTwinAutoStrumId : kAutoStrumId, 0.0f, 1.0f, 0.0f, "auto_strum", UnitOnOff},
        {lowestFret, kLowestFretId, 0.0f, 25.0f, 25.0f, "DisplayLowestFret", UnitMidiValue},
    });
    chordMode.initWithItems(twin ? kTwinChordModeId : kChordModeId, 0, "chord_mode", "Movable-Root", "Movable-Lowest",
                            "Open-Root", "Open-Lowest", "Drop-Lowest", "Powerchord", nullptr);
    rootPosition.initWithItems(twin ? kTwinRootPositionId : kRootPositionId, 0, "root_position", "1st Fret", "2nd Fret",
                               "3rd Fret", "4th Fret", "5th Fret", "6th Fret", "7th Fret", "8th Fret", nullptr);
    nameText.init(kNameId, 128, "", nullptr);
    omitInfo.initWithItems(kOmitId, 0, "chord_omit_info", "", "Omit 3", "Omit 3 & 5", "Omit 5", nullptr);
    matchingInfo.initWithItems(kMatchingId, 0, "chord_matching_info", "Match", "No Match", nullptr);
    playingMode.initWithItems(kTwinPlayingModeId, 0, "playing_mode", "Keyboard", "Guitarist", "Loops", nullptr);
    // The movable indicator starts at 0 only for the two open modes outside keyboard mode; notify
    // keeps it in step when chord_mode changes later.
    const int mode = effectiveMode();
    const bool open = (mode == kOpenRoot || mode == kOpenLowest) && !keyboardMode();
    parameters_init({
        {movableIndicator, kMovableId, 0.0f, 1.0f, open ? 0.0f : 1.0f, "", UnitMidiValue},
        {bitPattern, kBitPatternId, 0.0f, 1e8f, 0.0f, "chord_int_info", UnitMidiValue},
    });
    // This parameter is filled field by field and flagged as changed. It is registered as not
    // saved, and notify copies it into rockG.
    useRockOpenG.id = kRockGId;
    useRockOpenG.name = "use_rock_open_g";
    useRockOpenG.min = 0.0f;
    useRockOpenG.max = 1.0f;
    useRockOpenG.value = 0.0f;
    useRockOpenG.changed = true;

    // Registration order follows these calls; playingMode is added only for the twin.
    for (auto& d : display)
        addParameter(&d, kParameterDisplayOnly);
    addParameter(&detectionTime, 0);
    addParameter(&chordMode, 0);
    addParameter(&autoHammerOn, 0);
    addParameter(&autoStrum, 0);
    addParameter(&rootPosition, 0);
    if (twin)
        addParameter(&playingMode, 0);
    addParameter(&lowestFret, kParameterDisplayOnly);
    addParameter(&nameText, kParameterDisplayOnly);
    addParameter(&omitInfo, kParameterDisplayOnly);
    addParameter(&matchingInfo, kParameterDisplayOnly);
    addParameter(&movableIndicator, kParameterDisplayOnly);
    addParameter(&bitPattern, kParameterDisplayOnly);
    addParameter(&useRockOpenG, kParameterNotSaved);
    setAllMidiPorts();
}

void PluckettChordDetectorModule::notify(std::int32_t id, std::int32_t reason)
{
    // When the twin's playing mode changes, every hammer state is cleared, so a later note-off
    // cannot pull off to a note left over from the previous mode.
    if (twin && id == kTwinPlayingModeId && reason != 0) {
        for (bool& h : hammerActive)
            h = false;
        pullOffCandidate = false;
    } else if (id == chordModeId() && reason != 0) {
        // The indicator is set and announced only when it differs, so repeated notifications with
        // the same mode send nothing.
        const int m = chordMode.store.value;
        const int movable = (m == kOpenRoot || m == kOpenLowest) ? 0 : 1;
        if (movableIndicator.store.value != movable) {
            movableIndicator.setValue(static_cast<float>(movable));
            notifyParameterChanged(&movableIndicator);
        }
    } else if (id == kRockGId) {
        // Values above 0.5 count as on; rockG is read in playShape.
        rockG = useRockOpenG.value > 0.5f;
    }
}

bool PluckettChordDetectorModule::dispatch(std::int32_t code, std::va_list arguments)
{
    // Only the pointer capability is answered. The 19 compared characters are the whole literal,
    // so any type name that begins with it matches.
    if (code != kCapabilityPointer)
        return false;
    module_record* instance = va_arg(arguments, module_record*);
    if (!instance || !instance->type_name)
        return false;
    if (std::strncmp(instance->type_name, "pluckett_midi_to_cv", 19) != 0)
        return false;
    linked = standard_module_of(instance);
    return true;
}

void PluckettChordDetectorModule::setVariant()
{
    // The twin subclass overrides this with variant 2 and twin true; initParameters calls it
    // before anything reads twin.
    variant = 1;
    twin = false;
}

void Pluckett2ChordDetectorModule::setVariant()
{
    variant = 2;
    twin = true;
}

// --- Mode rules ---

bool PluckettChordDetectorModule::keyboardMode() const
{
    // Keyboard mode exists only on the twin, with playing mode 0 ("Keyboard").
    return twin && playingMode.store.value == 0;
}

bool PluckettChordDetectorModule::isActive() const
{
    // Active means strum controllers wait for the detection window. Single variant: only with auto
    // strum on. Twin: always in keyboard mode, in guitarist mode only with auto strum on, never in
    // loops mode.
    if (!twin)
        return autoStrumValue() > 0;
    return playingMode.store.value == 0 || (playingMode.store.value == 1 && autoStrumValue() > 0);
}

int PluckettChordDetectorModule::getMode() const
{
    // Keyswitch 2 forces drop-lowest over the chord_mode parameter; the clamp keeps the value
    // inside the six listed modes.
    if (keys[2])
        return kDropLowest;
    return std::clamp<int>(chordMode.store.value, 0, 5);
}

int PluckettChordDetectorModule::effectiveMode() const
{
    // Keyswitch 0 is checked before keyswitch 1, and both override getMode.
    if (keys[0])
        return kMovableLowest;
    if (keys[1])
        return kOpenLowest;
    return getMode();
}

bool PluckettChordDetectorModule::isMovable() const
{
    // Keyswitch 0 and keyboard mode force movable even when an open mode is chosen; keyswitch 1
    // forces open.
    if (keys[0] || keyboardMode())
        return true;
    const int m = getMode();
    return !keys[1] && m != kOpenRoot && m != kOpenLowest;
}

int PluckettChordDetectorModule::rootPositionCount() const
{
    // Open fingering has no root positions, so 0 is returned and callers compare frets against 0.
    if (!isMovable())
        return 0;
    // A keyswitch value of 10..89 picks its tens digit, e.g. 37 gives 3. Otherwise the parameter
    // index 0..7 plus one gives 1..8.
    if (keys[4] >= 10 && keys[4] <= 89)
        return keys[4] / 10;
    return std::clamp<int>(rootPosition.store.value, 0, 7) + 1;
}

int PluckettChordDetectorModule::getStringForNote(int note) const
{
    // Returns the first string index whose fret for the note is at least c; when none qualifies,
    // index 5.
    const int c = rootPositionCount();
    for (int i = 0; i < kStrings; ++i)
        if (note - kOpen[i] >= c)
            return i;
    return 5;
}

int PluckettChordDetectorModule::autoStrumValue() const
{
    return autoStrum.store.value;
}

std::int64_t PluckettChordDetectorModule::detectionFrames() const
{
    // The time is limited to 0.001..0.05 s and multiplied by the sample rate, then truncated, e.g.
    // 48000 Hz at 0.025 s gives 1200 frames.
    const float seconds = limit_or_low(detectionTime.store.value, 0.001f, 0.05f);
    return static_cast<std::int64_t>(static_cast<float>(sampleRate) * seconds);
}

// --- Events ---

void PluckettChordDetectorModule::emit(std::int64_t time, int status, int data1, int data2)
{
    // Drops the event when there is no output buffer, the time is negative or data1 lies outside
    // 0..127. Only data2 is clamped.
    if (!out_ || time < 0 || data1 < 0 || data1 > 127)
        return;
    out_->addEvent(static_cast<std::uint32_t>(time), static_cast<std::uint8_t>(status),
                   static_cast<std::uint8_t>(data1), static_cast<std::uint8_t>(std::clamp(data2, 0, 127)));
}

void PluckettChordDetectorModule::process(std::uint32_t frames)
{
    CMidiEventBuffer* in = getMidiInput(1);
    out_ = getMidiOutput(1);
    // Switching into or out of keyboard mode temporarily restores the old mode, so the
    // keyboardMode() checks inside releaseForModeChange follow the rules the strings were played
    // under. A switch between modes 1 and 2 does not trigger this.
    if (twin) {
        const int now = playingMode.store.value;
        if (now != lastPlayingMode && (now == 0 || lastPlayingMode == 0)) {
            playingMode.store.value = lastPlayingMode;
            releaseForModeChange();
            playingMode.store.value = now;
        }
        lastPlayingMode = now;
    }
    std::int64_t prev = 0;
    const std::int64_t n = frames;
    // A missing input buffer reads as zero events, so the loop is skipped but the timer still
    // advances below.
    const std::uint64_t count = in ? in->count() : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        const MidiEvent e = in->getEvent(i);
        // Events at or beyond the block length belong to a later block, so the loop stops there.
        if (e.time >= frames)
            break;
        // The countdown is advanced before the event is handled, so a detection that falls due
        // between the previous event and this one fires at its own frame first.
        advanceTimer(prev, static_cast<std::int64_t>(e.time) - prev);
        prev = e.time;
        const int kind = e.status & 0xF0;
        switch (midi_event::getChannel(e)) {
        case 0:
            // A note-on with velocity 0 is handled as a note-off. Notes below 40 and repeated
            // note-ons for a note already held are ignored.
            if (kind == 0x90 && e.data2 > 0) {
                if (!held[e.data1] && e.data1 >= 40)
                    noteOn(e.data1, e.data2);
            } else if (kind == 0x80 || kind == 0x90) {
                noteOff(e.data1, e.time);
            } else if (kind == 0xB0) {
                // Controllers 123 (all notes off), 120 (all sound off) and 64 (sustain pedal) are
                // the standard MIDI numbers. Only 123 also clears the twin's hammer state.
                if (e.data1 == 123) {
                    releaseAll(e.time);
                    if (twin)
                        for (bool& h : hammerActive)
                            h = false;
                } else if (e.data1 == 120) {
                    // Lifting sustain before releasing lets noteOff and setSustain end the strings
                    // instead of leaving them held by the pedal.
                    if (sustain)
                        setSustain(false, e.time);
                    releaseAll(e.time);
                } else if (e.data1 == 64) {
                    setSustain(e.data2 > 63, e.time);
                }
            }
            break;
        case 6:
            // Controllers 16..49 and 54 on channel 6 are strum events.
            if (kind == 0xB0 && ((e.data1 >= 16 && e.data1 <= 49) || e.data1 == 54)) {
                strumEvent(e);
            } else if (out_) {
                MidiEvent copy = e;
                copy.time = e.time + static_cast<std::uint32_t>(!isActive() ? 1 : detectionFrames());
                out_->addEventCopy(copy);
            }
            break;
        case midi_event::kKeyswitchChannel:
            // Keyswitches update keys only in the single variant; all keyswitch events are passed
            // through in both variants.
            if (!twin)
                midi_event::updateKeyState(keys, e);
            if (out_)
                out_->addEventCopy(e);
            break;
        default:
            break;
        }
    }
    // Runs the countdown to the end of the block, so a detection due after the last event still
    // fires in this block.
    advanceTimer(prev, n - prev);
    // Rebases the last output time onto the next block's frame 0. For example, output at frame 300
    // in a 512-frame block becomes -212, so later max(time, lastOutputTime) checks still order new
    // events after it.
    if (lastOutputTime > kNoOutput)
        lastOutputTime -= n;
    // Seconds since start, used by assignNote to measure the 0.02 s retrigger window.
    if (twin && sampleRate > 0)
        runningTime += static_cast<double>(n) / static_cast<double>(sampleRate);
    // Runs after every emit of the block, so it sees the complete output.
    reorderOutput();
}

void PluckettChordDetectorModule::strumEvent(const MidiEvent& e)
{
    // An idle countdown is restarted first; startTimer clears pending, so this strum can become
    // the pending one below.
    if (timer == 0)
        startTimer();
    // The first strum while active is held back and the window restarts, so chord notes arriving
    // just after it are still included. Controller 54 is never held back.
    if (!pending && isActive() && e.data1 != 54) {
        pendingController = e.data1;
        pendingValue = e.data2;
        pending = true;
        timer = timerStart = detectionFrames();
    } else if (out_) {
        MidiEvent copy = e;
        copy.time = e.time + static_cast<std::uint32_t>(!isActive() ? 1 : detectionFrames());
        out_->addEventCopy(copy);
    }
    // strumSeen gates pull-offs in noteOff and the single-note controller in playShape; noteOn
    // clears it when the first note of a new chord is pressed.
    strumSeen = true;
}

void PluckettChordDetectorModule::startTimer()
{
    // At least one frame, so the countdown can fire even when detectionFrames rounds to 0.
    timer = timerStart = !isActive() ? 1 : std::max<std::int64_t>(1, detectionFrames());
    pending = false;
    pendingController = 16;
}

void PluckettChordDetectorModule::advanceTimer(std::int64_t from, std::int64_t gap)
{
    const std::int64_t t = timer;
    // timer 0 means idle.
    if (t <= 0)
        return;
    // Partial progress: e.g. timer 1200 with a gap of 500 leaves 700, and the next call fires at
    // from + 700 once its gap reaches that.
    if (t > gap) {
        timer = t - gap;
        return;
    }
    const std::int64_t at = from + t;
    // A note change or a full release calls for detection; a pending strum without note changes
    // only sends the strum controller.
    if (redetect || heldCount == 0) {
        detectChord(at);
        redetect = false;
    } else if (pending) {
        emit(at, kHandStatus, pendingController, pendingValue);
        pending = false;
    } else if (!noChange && static_cast<std::uint64_t>(at - lastOutputTime) < sampleRate / 10) {
        detectChord(at);
    }
    // Back to idle, so the next note or strum starts a fresh window.
    timer = 0;
}

void PluckettChordDetectorModule::noteOn(int note, int velocity)
{
    // Only the first note-on of a detection round sets the strum velocity; later notes in the same
    // window keep it.
    if (!redetect)
        pendingValue = velocity;
    redetect = true;
    pullOffCandidate = false;
    if (timer == 0)
        startTimer();
    // held stores the velocity, which is never 0 here, so a nonzero entry means held; assigned is
    // cleared so assignNotes places the note again.
    held[note] = static_cast<std::uint8_t>(velocity);
    assigned[note] = 0;
    // The first note of a new chord clears strumSeen.
    if (++heldCount == 1)
        strumSeen = false;
}

void PluckettChordDetectorModule::noteOff(int note, std::int64_t time)
{
    // Ignores notes that are not held, so duplicate note-offs cannot decrement heldCount twice.
    if (note < 0 || note > 127 || !held[note])
        return;
    held[note] = 0;
    assigned[note] = 0;
    --heldCount;
    // Never earlier than output already emitted in this block.
    const std::int64_t t = std::max(time, lastOutputTime);
    // In keyboard mode without the pedal, each key ends its own string at once, without waiting
    // for detection.
    if (keyboardMode() && !sustain) {
        keyboardNoteOff(note, t);
        return;
    }

    // Pull-off: after a strum, releasing the hammered note restores the previous note on that
    // string with the stored velocity. Then it returns without restarting the countdown, so no new
    // detection follows.
    if (strumSeen && pullOffCandidate && stringNote[hammerString] == note) {
        const int s = hammerString;
        stringNote[s] = hammerPreviousNote;
        emit(t, 0x90 + s, note, 0);
        emit(t, 0x90 + s, hammerPreviousNote, pullOffVelocity);
        emit(t, kHandStatus, 44 + s, pullOffVelocity);
        updateDiagram();
        pullOffCandidate = false;
        return;
    }

    // Usually a new detection is scheduled. The exception is a computed shape with one key left
    // and no pedal, which is handled right here.
    if (!(computedShape && heldCount == 1 && !sustain)) {
        if (timer == 0)
            startTimer();
    } else {
        int sounding = 0;
        for (int n : stringNote)
            sounding += n >= 0;
        // With exactly two strings sounding, the released note's string stops and the remaining
        // string becomes bass and alternate at once.
        if (sounding == 2) {
            for (int i = 0; i < kStrings; ++i)
                if (stringNote[i] == note) {
                    emit(t, 0x90 + i, note, 0);
                    stringNote[i] = -1;
                }
            for (int s = 0; s < kStrings; ++s)
                if (stringNote[s] >= 0) {
                    bassString = alternateString = s;
                    bassNote = alternateNote = stringNote[s];
                    // s * 17 equals s * 16 + s, the same alternate-high, bass-low packing
                    // playShape sends as controller 51; e.g. string 4 gives 68.
                    emit(t, kHandStatus, 51, s * 17);
                    if (twin)
                        emit(t, kHandStatus, 52, stringNote[s]);
                    emit(t, kHandStatus, 53, s);
                    overrideActive = false;
                    break;
                }
            if (twin)
                updateDiagram();
        }
    }
    pullOffCandidate = false;
}

void PluckettChordDetectorModule::releaseAll(std::int64_t time)
{
    // Each noteOff decrements heldCount, so it reaches 0 after the loop.
    for (int note = 0; note < 128; ++note)
        if (held[note])
            noteOff(note, time);
}

void PluckettChordDetectorModule::setSustain(bool on, std::int64_t time)
{
    // Lifting the pedal in keyboard mode ends strings whose key is no longer held; when nothing is
    // held at all, every sounding string ends.
    if (sustain && !on) {
        if (keyboardMode()) {
            const std::int64_t t = std::max(time, lastOutputTime);
            for (int i = 0; i < kStrings; ++i)
                if (stringNote[i] >= 0 && !held[stringNote[i]]) {
                    emit(t, 0x90 + i, stringNote[i], 0);
                    stringNote[i] = -1;
                }
        }
        sustain = false;
        if (heldCount == 0) {
            const std::int64_t t = std::max(time, lastOutputTime);
            for (int i = 0; i < kStrings; ++i)
                if (stringNote[i] >= 0) {
                    emit(t, 0x90 + i, stringNote[i], 0);
                    stringNote[i] = -1;
                }
        }
        updateDiagram();
    } else if (!sustain && on) {
        // Pressing the pedal only sets the flag; repeating the current state does nothing.
        sustain = true;
    }
}

// --- Detection ---

const Chord* PluckettChordDetectorModule::reroot(NoteSet& set, const Chord* entry) const
{
    // Root below the lowest note: e.g. lowest 52 with bassOffset 10 gives 42 + 12 = 54. The root
    // is then raised by octaves to at least 40.
    int root = set.notes[0] - entry->bassOffset + (entry->bassOffset > 9 ? 12 : 0);
    while (root < 40)
        root += 12;
    // A root above the MIDI range keeps the original entry.
    if (root > 127)
        return entry;
    // The copy lets withBass read the original notes while set is overwritten; the caller checks
    // the returned entry for null.
    const NoteSet source = set;
    set.withBass(source, root);
    return tables[0].find(static_cast<std::uint32_t>(set.mask));
}

void PluckettChordDetectorModule::detectChord(std::int64_t time)
{
    // Builders set matched when they find a fingering; the fallback branches below turn false into
    // "No Match".
    matched = false;
    NoteSet h;
    h.fromHeldNotes(held);
    const int mode = effectiveMode();
    const bool keyboard = keyboardMode();
    // Anchored modes must keep the played lowest note as the bass; the root modes and power chords
    // may re-voice from the root.
    const bool lowestAnchored = keyboard || !(mode == kMovableRoot || mode == kOpenRoot || mode == kPowerchord);
    // Read by buildVoicing and fourNoteVoicing during this detection.
    dropFlag_ = twin && mode == kDropLowest;

    // Keyboard mode skips the chord tables and places keys directly.
    const Chord* e = h.count > 0 && !keyboard ? tables[0].find(static_cast<std::uint32_t>(h.mask)) : nullptr;
    // Entries with fewer than two intervals are dropped, except uninverted quality 2.
    if (e && e->intervals.size() < 2 && !(e->inversion == 0 && e->quality == 2))
        e = nullptr;
    // In the root modes, an inverted chord is looked up again with its root as bass.
    if (!lowestAnchored && (mode == kMovableRoot || mode == kOpenRoot) && e && e->inversion != 0)
        e = reroot(h, e);
    // Power chord: an inversion whose bass is not the fifth is rerooted first. The held notes are
    // then replaced by bass, fifth (or its inversion) and octave.
    if (mode == kPowerchord && e) {
        if (e->inversion != 0 && chordFifth(*e) != e->bassOffset)
            e = reroot(h, e);
        if (e) {
            const int b = h.notes[0];
            const int fifth = chordFifth(*e);
            // Example: bass 45 with fifth 7 in root position gives 45, 52, 57. An inversion with
            // fifth 7 puts the next note 5 above the bass.
            int notes[3] = {b, b + 12, 0};
            int count = 2;
            // Without a fifth, the single variant keeps bass and octave, while the twin adds a
            // note 7 semitones above the bass.
            if (twin && fifth == 0) {
                notes[1] = b + 7;
                notes[2] = b + 12;
                count = 3;
            }
            if (fifth != 0) {
                notes[1] = b + (e->inversion == 0 ? fifth : 12 - fifth);
                notes[2] = b + 12;
                count = 3;
            }
            h.count = 0;
            for (int i = 0; i < count; ++i)
                if (notes[i] <= 127)
                    h.notes[h.count++] = static_cast<std::uint8_t>(notes[i]);
            h.computeMask();
        }
    }

    // The twin adds a missing fifth in the modes below drop-lowest, if the set has room.
    if (twin && e && !e->hasFifth && mode < kDropLowest && h.count > 0 && h.count < NoteSet::kMaxNotes) {
        // The fifth lies 7 semitones above the root, measured from the bass: bassOffset 4 gives 3,
        // and bassOffset 9 gives -2 + 12 = 10.
        int interval = 7 - e->bassOffset;
        while (interval < 0)
            interval += 12;
        const int added = h.notes[0] + interval;
        bool present = false;
        for (int i = 0; i < h.count; ++i)
            present = present || h.notes[i] == added;
        // The new note is inserted by shifting larger notes up, which keeps notes ascending with
        // notes[0] as the bass.
        if (!present && added <= 127) {
            int at = h.count;
            while (at > 0 && h.notes[at - 1] > added) {
                h.notes[at] = h.notes[at - 1];
                --at;
            }
            h.notes[at] = static_cast<std::uint8_t>(added);
            ++h.count;
            h.computeMask();
        }
    }

    // The possibly rewritten set is looked up in all three tables; lowest is its bass after the
    // power-chord and fifth changes.
    const bool lookUp = h.count > 0 && !keyboard;
    const Chord* e1 = lookUp ? findChordEntry(h, tables[0]) : nullptr;
    const Chord* e2 = lookUp ? findChordEntry(h, tables[1]) : nullptr;
    const Chord* e3 = lookUp ? findChordEntry(h, tables[2]) : nullptr;
    const int lowest = h.count > 0 ? h.notes[0] : 0;

    ChordShape shape;
    int transposition = 0;
    // buildVoicing fills shape and transposition. The shape's sounding bass is then compared with
    // the played lowest note.
    auto accepts = [&](const Chord* entry, bool exactOnly) {
        if (!entry || !buildVoicing(h, *entry, lowestAnchored, shape, transposition))
            return false;
        const int low = shapeLowestPlayedString(shape);
        const int bass = transposition + shape.frets[low] + kOpenStringNotes[low];
        const int d = bass - lowest;
        // An exact bass always passes. Otherwise it passes only outside anchored modes and tables
        // requiring an exact bass, when the bass lies less than an octave below or both notes are
        // under 52. E.g. lowest 50 with bass 45 gives d = -5 and passes.
        if (d == 0)
            return true;
        if (exactOnly || lowestAnchored)
            return false;
        return (d > -12 && d < 0) || std::max(bass, lowest) < 52;
    };
    bool accepted = false;
    // Priority order: the open table in open modes, then tables[0] in modes below drop-lowest,
    // then tables[2] with exact bass.
    if ((mode == kOpenRoot || mode == kOpenLowest) && e2)
        accepted = accepts(e2, false);
    if (!accepted && mode < kDropLowest && e1)
        accepted = accepts(e1, false);
    if (!accepted && e3)
        accepted = accepts(e3, true);

    int matchValue = 0;
    if (accepted) {
        computedShape = false;
        // The name comes from e, the entry found before voicing, not from whichever table
        // accepted.
        playShape(time, h.velocity, shape, transposition, e);
        setChordName(e, lowest, h.mask);
        matched = true;
    } else if (heldCount == 0) {
        matched = true;
        const std::int64_t t = std::max(time, lastOutputTime);
        if (!sustain) {
            nameText.value.clear();
            omitInfo.setValue(0.0f);
            bitPattern.setValue(0.0f);
            notifyParameterChanged(&nameText);
            notifyParameterChanged(&omitInfo);
            notifyParameterChanged(&bitPattern);
            for (int i = 0; i < kStrings; ++i)
                if (stringNote[i] >= 0) {
                    emit(t, 0x90 + i, stringNote[i], 0);
                    stringNote[i] = -1;
                } else if (twin && i == alternateString && alternateNote >= 0) {
                    emit(t, 0x90 + i, alternateNote, 0);
                }
        }
        if (pending) {
            emit(t, kHandStatus, pendingController, pendingValue);
            pending = false;
        }
    } else if (keyboard) {
        // Keyboard mode builds computed from the strings that are already sounding plus the newly
        // placed keys.
        assignNotes(time);
        computedShape = true;
        playShape(time, h.velocity, computed, 0, nullptr);
        setChordName(nullptr, lowest, h.mask);
        matchValue = matched ? 0 : 1;
    } else {
        int root = lowest;
        // In the root modes without keyswitch overrides, the computed fingering is built from the
        // root below the bass, raised to at least 40.
        if ((mode == kMovableRoot || mode == kOpenRoot || mode == kPowerchord) && !keys[0] && !keys[1] && e) {
            root = lowest - e->bassOffset;
            while (root < 40)
                root += 12;
        }
        buildShapeFromNotes(h, root, mode == kPowerchord);
        computedShape = true;
        playShape(time, h.velocity, computed, 0, e);
        setChordName(e, lowest, h.mask);
        matchValue = matched ? 0 : 1;
    }

    // The match display is set and announced only when its value changes.
    if (matchingInfo.store.value != matchValue) {
        matchingInfo.setValue(static_cast<float>(matchValue));
        notifyParameterChanged(&matchingInfo);
    }
    updateDiagram();
    // The single variant names the chord again after the diagram update, with no entry when
    // nothing is held.
    if (!twin)
        setChordName(h.count > 0 ? e : nullptr, lowest, h.mask);
}

// Chooses one of the entry's shapes and its transposition for the held notes. The first pass keeps
// the shape whose sounding bass is highest without exceeding the played lowest note, and stops at
// an exact match. A shape moves up an octave when a played fret would fall below the minimum (0 on
// string 6, 1 elsewhere in movable mode), or when its bass fret is under the root-position count.
// If nothing fits, the second pass takes the shape with the lowest bass and only corrects negative
// frets. Finally, a non-absolute shape whose bass lies exactly 1 to 3 octaves below the played
// note moves up one octave.
bool PluckettChordDetectorModule::buildVoicing(const NoteSet& h, const Chord& entry, bool lowestAnchored,
                                               ChordShape& kept, int& keptX) const
{
    const bool movable = isMovable();
    const int m = movable ? 1 : 0;
    const int c = rootPositionCount();
    const int lowest = h.notes[0];
    const int r = lowest - entry.bassOffset;
    // The inversion shapes are used only when the bass must stay and at least one of them suits
    // this root; otherwise the root shapes are used.
    const std::vector<ChordShape>& list =
        (lowestAnchored && anyUsable(entry.shapes, r)) ? entry.shapes : entry.rootShapes;

    bool found = false;
    int keptBass = 0;
    for (const ChordShape& s : list) {
        if (!usableFor(s, r))
            continue;
        int x = shapeTransposeFor(s, r);
        bool raise = false;
        // m is 1 only when movable; string 6 accepts fret 0 in either case.
        for (int k = 1; k <= 6; ++k)
            if (s.frets[k] != kMuted && x + s.frets[k] < (k == 6 ? 0 : m))
                raise = true;
        if (raise)
            x += 12;
        const int low = shapeLowestPlayedString(s);
        // In movable mode, a bass off string 6 whose fret is below the root-position count moves
        // up an octave.
        if (movable && low != 6 && x + s.frets[low] < c)
            x += 12;
        // The twin skips relative shapes that mute both strings 5 and 6, unless drop mode is
        // active.
        if (twin && !dropFlag_ && !s.absolute && s.frets[6] == kMuted && s.frets[5] == kMuted)
            continue;
        const int bass = x + s.frets[low] + kOpenStringNotes[low];
        // Ties keep the earlier shape, because only a strictly higher bass replaces it.
        if (bass <= lowest && (!found || bass > keptBass)) {
            found = true;
            kept = s;
            keptX = x;
            keptBass = bass;
            if (bass == lowest)
                break;
        }
    }
    // The fallback pass ignores the movable and twin filters and prefers the lowest bass.
    if (!found) {
        for (const ChordShape& s : list) {
            if (!usableFor(s, r))
                continue;
            int x = shapeTransposeFor(s, r);
            for (int k = 1; k <= 6; ++k)
                if (s.frets[k] != kMuted && x + s.frets[k] < 0) {
                    x += 12;
                    break;
                }
            const int low = shapeLowestPlayedString(s);
            const int bass = x + s.frets[low] + kOpenStringNotes[low];
            if (!found || bass < keptBass) {
                found = true;
                kept = s;
                keptX = x;
                keptBass = bass;
                if (bass == lowest)
                    break;
            }
        }
    }
    if (!found)
        return false;
    // Example: lowest 57 with kept bass 45 gives 12, so the shape moves up to sound 57. A gap of
    // 24 still moves it only one octave.
    const int above = lowest - keptBass;
    if (!kept.absolute && (above == 12 || above == 24 || above == 36))
        keptX += 12;
    return true;
}

// Frets for the power-chord strings, found by trying each possible root string in turn. The root
// goes on the first string (5, 4, 3, 2, else 1) where its fret stays below the root-position
// count; the second note goes on the next string unless it is more than 11 semitones away. An
// octave on the following string is added when needed. Each fret is the note minus a per-string
// constant, e.g. r - 38 equals (r + 12) - 50. The function always returns true, and only the frets
// it writes change.
bool PluckettChordDetectorModule::powerChordVoicing(const NoteSet& h, int frets[kStrings], int& rootString) const
{
    const int r = h.notes[0];
    const int c = h.count > 1 ? h.notes[1] : r + 12;
    const int count = rootPositionCount();
    // An octave is added when the root's upper octave is held, when power-chord mode holds more
    // than two keys, or when the second note is already the octave.
    const bool octave = (r + 12 <= 127 && held[r + 12]) || (effectiveMode() == kPowerchord && heldCount > 2) ||
                        c - r == 12;
    const bool wide = c - r > 11;
    // With a count of 0 (open fingering), this needs r below 45.
    if (r - 45 < count) {
        frets[5] = r - 40;
        if (!wide)
            frets[4] = c - 45;
        if (octave)
            frets[3] = r - 38;
        rootString = 5;
    } else if (r - 50 < count || (r - 55 < count && octave)) {
        frets[4] = r - 45;
        if (!wide)
            frets[3] = c - 50;
        if (octave)
            frets[2] = r - 43;
        rootString = 4;
    } else if (r - 55 < count) {
        frets[3] = r - 50;
        if (!wide)
            frets[2] = c - 55;
        rootString = 3;
    } else if (r - 59 < count || octave) {
        frets[2] = r - 55;
        if (!wide)
            frets[1] = c - 59;
        if (octave)
            frets[0] = r - 52;
        rootString = 2;
    } else {
        frets[1] = r - 59;
        frets[0] = c - 64;
        rootString = 1;
    }
    return true;
}

bool PluckettChordDetectorModule::fourNoteVoicing(const NoteSet& reduced, int frets[kStrings]) const
{
    // Needs at least three notes. A missing fourth note is the bass an octave up.
    if (reduced.count < 3)
        return false;
    int k[4] = {reduced.notes[0], reduced.notes[1], reduced.notes[2],
                reduced.count > 3 ? reduced.notes[3] : reduced.notes[0] + 12};
    // The whole voicing moves up in octaves until the bass reaches at least 40.
    while (k[0] < 40)
        for (int& v : k)
            v += 12;
    const int m = isMovable() ? 1 : 0;
    const int count = rootPositionCount();
    // Rotates the lowest note up an octave: {48, 52, 55, 58} becomes {52, 55, 58, 60}.
    auto invert = [&k]() {
        const int low = k[0] + 12;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = low;
    };
    int bassIndex;
    int upper[3];
    // A low bass is inverted twice and played on string 5. Otherwise it is inverted once and
    // played on string 4, or on string 3 when high enough (single variant, or twin in drop mode).
    if (k[0] < count + 45) {
        invert();
        invert();
        bassIndex = 5;
        upper[0] = 3, upper[1] = 2, upper[2] = 1;
    } else {
        invert();
        if (k[0] >= count + 50 && (!twin || dropFlag_)) {
            bassIndex = 3;
            upper[0] = 2, upper[1] = 1, upper[2] = 0;
        } else {
            bassIndex = 4;
            upper[0] = 3, upper[1] = 2, upper[2] = 1;
        }
    }
    // Each upper note must reach at least fret m on its assigned string.
    auto fits = [&]() {
        for (int j = 0; j < 3; ++j)
            if (k[j + 1] < m + kOpen[upper[j]])
                return false;
        return true;
    };
    // One more inversion is tried; the string choice stays the same, and failure leaves the caller
    // to place notes one by one.
    if (!fits()) {
        invert();
        if (!fits())
            return false;
    }
    frets[bassIndex] = k[0] - kOpen[bassIndex];
    for (int j = 0; j < 3; ++j)
        frets[upper[j]] = k[j + 1] - kOpen[upper[j]];
    return true;
}

// Computes frets for notes no table shape fits. A single note goes to getStringForNote. A second
// note next to a single sounding string becomes a hammer-on or moves to a neighbour string.
// Power-chord-like sets go through powerChordVoicing, and other sets try fourNoteVoicing before
// note-by-note placement. The result lands in computed, with frets shifted to indices 1..6 and
// referenceString one above the chosen root string.
void PluckettChordDetectorModule::buildShapeFromNotes(const NoteSet& h, int root, bool power)
{
    int frets[kStrings];
    for (int& f : frets)
        f = kMuted;
    int rootString = 5;
    int notes[128];
    int n = 0;
    // Notes are collected from 40 upward, so notes[] is ascending.
    for (int note = 40; note < 128; ++note)
        if (held[note])
            notes[n++] = note;

    int soundingCount = 0;
    int k = -1;
    for (int i = 0; i < kStrings; ++i)
        if (stringNote[i] >= 0) {
            ++soundingCount;
            k = i;
        }

    // matched makes detectChord report "Match" for this computed fingering.
    if (n == 1) {
        const int s = getStringForNote(notes[0]);
        frets[s] = notes[0] - kOpen[s];
        rootString = s;
        matched = true;
    } else if (n == 2 && soundingCount == 1 && (stringNote[k] == notes[0] || stringNote[k] == notes[1])) {
        const int o = stringNote[k];
        const int nn = stringNote[k] == notes[0] ? notes[1] : notes[0];
        const int v = held[nn];
        const int d = nn - o;
        const int f = nn - kOpen[k];
        frets[k] = o - kOpen[k];
        // Within two semitones and at or above the string's open note, the new note is hammered on
        // the same string; frets of 13 and above are allowed only on string 0. The state set here
        // feeds playShape and the pull-off in noteOff.
        if ((f < 13 || k == 0) && d >= -2 && d <= 2 && nn >= kOpen[k]) {
            frets[k] = f;
            hammerString = k;
            hammerPreviousNote = o;
            hammerVelocity = pullOffVelocity = v;
            hammer = pullOffCandidate = true;
            rootString = k;
        } else {
            int target;
            // A jump of 5 to 7 up moves to the next lower index, and 5 to 7 down moves to the next
            // higher index if that string can reach it. Other jumps use getStringForNote, shifting
            // by one string when that gives the same string.
            if (d >= 5 && d <= 7 && k != 0) {
                target = k - 1;
                rootString = k;
            } else if (d >= -7 && d <= -5 && k != 5 && nn - kOpen[k + 1] > 0) {
                target = k + 1;
                rootString = k + 1;
            } else {
                const int s = getStringForNote(nn);
                if (s == k) {
                    target = k;
                    rootString = k;
                    if (nn < o) {
                        if (k < 5 && nn >= kOpen[k + 1])
                            target = rootString = k + 1;
                    } else if (nn > o) {
                        if (k >= 1 && nn >= kOpen[k - 1]) {
                            target = k - 1;
                        } else if (k < 5 && nn - kOpen[k + 1] < 21) {
                            target = rootString = k + 1;
                        }
                    }
                } else {
                    target = s;
                    rootString = std::max(k, s);
                }
            }
            frets[target] = nn - kOpen[target];
            // The neighbour-string note requests the touch controller 30 + target, unless a strum
            // is already pending.
            if (!pending) {
                pendingController = 30 + target;
                pendingValue = v;
                pending = true;
            }
            // The override makes playShape report this string as controller 53, except for the
            // twin's upward 5-to-7 case.
            if (!(twin && d >= 5 && d <= 7 && k != 0)) {
                overrideActive = true;
                overrideString = target;
            }
        }
        matched = true;
    } else {
        const int a = notes[0];
        // Power-chord test: above the bass, only a fourth (a + 5) or a fifth (a + 7), not both,
        // plus its octave. E.g. 45, 50, 57 qualifies. A bass above 115 counts as qualifying
        // outright.
        bool chordTone = a > 115;
        if (!chordTone) {
            bool fourth = false, fifth = false, other = false;
            for (int note = a + 1; note <= 126; ++note) {
                if (!held[note])
                    continue;
                if (note == a + 5)
                    fourth = true;
                else if (note == a + 7)
                    fifth = true;
                else if (note != a + 12)
                    other = true;
            }
            chordTone = !other && (fourth != fifth);
        }
        if (power || chordTone) {
            powerChordVoicing(h, frets, rootString);
            matched = true;
        } else {
            // The four-note attempt uses the chord root as bass and reduces to at most four notes.
            NoteSet reduced;
            reduced.withBass(h, std::clamp(root, 0, 127));
            reduced.reduceToFour();
            if (fourNoteVoicing(reduced, frets)) {
                for (int i = kStrings - 1; i >= 0; --i)
                    if (frets[i] != kMuted) {
                        rootString = i;
                        break;
                    }
            } else {
                // Note-by-note fallback in ascending order: the note's own string, else the next
                // lower index if free and reachable, else the next higher one. Notes with no free
                // string are left out.
                for (int j = 0; j < n; ++j) {
                    const int note = notes[j];
                    const int s = getStringForNote(note);
                    int target = -1;
                    if (frets[s] == kMuted)
                        target = s;
                    else if (s >= 1 && frets[s - 1] == kMuted && note >= kOpen[s - 1])
                        target = s - 1;
                    else if (s < 5 && frets[s + 1] == kMuted)
                        target = s + 1;
                    if (target >= 0) {
                        frets[target] = note - kOpen[target];
                        if (note == 40)
                            rootString = target;
                    }
                }
            }
        }
    }
    // Starts from a default shape so that no earlier field survives, then copies the frets in.
    computed = ChordShape{};
    computed.referenceString = rootString + 1;
    for (int i = 0; i < kStrings; ++i)
        computed.frets[i + 1] = frets[i];
}

// True when any output event at this exact frame is a controller 0..49 on any channel.
bool PluckettChordDetectorModule::outputHasStrumAt(std::int64_t time) const
{
    if (!out_)
        return false;
    for (std::uint64_t i = 0; i < out_->count(); ++i) {
        const MidiEvent& e = out_->getEvent(i);
        if (e.time == time && (e.status & 0xF0) == 0xB0 && e.data1 <= 49)
            return true;
    }
    return false;
}

// Moves the strings to the shape transposed by x. Only strings whose note changes get a note-off
// for the old note and a note-on for the new one, at no earlier than the last output. It then
// sends bass and alternate (51, and 52 on the twin outside keyboard mode) and the string
// controller 53. For a note change it also sends the strum, touch or hammer controller that fits
// the active state. Fret values or transpositions that leave 0..127 make a string silent.
void PluckettChordDetectorModule::playShape(std::int64_t time, int velocity, const ChordShape& shape, int x,
                                            const Chord* entry)
{
    const std::int64_t t0 = std::max(time, lastOutputTime);
    int next[kStrings];
    for (int i = 0; i < kStrings; ++i) {
        const int fret = shape.frets[i + 1];
        const int note = kOpen[i] + fret + x;
        next[i] = (fret == kMuted || note < 0 || note > 127) ? -1 : note;
    }
    // With rock open G on, the single variant replaces string index 1 with 62 when all six notes
    // match this pattern exactly.
    static constexpr int kPlainG[kStrings] = {67, 59, 55, 50, 47, 43};
    if (rockG && !twin && std::equal(next, next + kStrings, kPlainG))
        next[1] = 62;

    int changed = 0;
    int lastChanged = 0;
    int firstChangedSounding = -1;
    for (int i = 0; i < kStrings; ++i) {
        // Unchanged strings send nothing, so held notes keep ringing across detections.
        if (next[i] == stringNote[i])
            continue;
        ++changed;
        if (stringNote[i] >= 0)
            emit(t0, 0x90 + i, stringNote[i], 0);
        if (next[i] >= 0) {
            emit(t0, 0x90 + i, next[i], velocity);
            if (firstChangedSounding < 0)
                firstChangedSounding = i;
        }
        stringNote[i] = next[i];
        lastChanged = i;
    }
    // advanceTimer re-detects without note changes only while this stays false.
    noChange = changed == 0;

    // Must run after stringNote is updated, because computeBass reads the new notes.
    computeBass(shape, entry);
    if (!twin) {
        // Packs the alternate string in the high nibble and the bass string in the low one, e.g. 4
        // * 16 + 5 = 69.
        emit(t0, kHandStatus, 51, alternateString * 16 + bassString);
    } else if (!keyboardMode()) {
        emit(t0, kHandStatus, 51, alternateString * 16 + bassString);
        emit(t0, kHandStatus, 52, alternateNote);
    }
    // Set before the remaining emits, which share t0; noteOff and later detections use it as their
    // earliest time.
    lastOutputTime = t0;
    // The single variant sounds a silent alternate string as a note-on immediately followed by a
    // note-off at the same frame.
    if (!twin && stringNote[alternateString] < 0) {
        emit(t0, 0x90 + alternateString, alternateNote, velocity);
        emit(t0, 0x90 + alternateString, alternateNote, 0);
    }
    // Uses the smallest string index with a played fret, unless buildShapeFromNotes set an
    // override.
    int highest = 0;
    for (int i = 0; i < kStrings; ++i)
        if (shape.frets[i + 1] != kMuted) {
            highest = i;
            break;
        }
    emit(t0, kHandStatus, 53, overrideActive ? overrideString : highest);
    overrideActive = false;

    // Strum and touch controllers follow only note changes, not pending-only or timed
    // re-detections.
    if (redetect) {
        if (!isActive()) {
            // When inactive, a controller is added only after a strum has been seen and none
            // already lies at t0.
            if (!outputHasStrumAt(t0) && strumSeen) {
                int sounding = 0;
                for (int n : stringNote)
                    sounding += n >= 0;
                if (hammer) {
                    emit(t0, kHandStatus, 44 + lastChanged, hammerVelocity);
                } else if (sounding == 1 && changed == 1 && firstChangedSounding >= 0) {
                    // Only velocities of 0.9 and above give a value: 127 gives 127, 120 gives
                    // about 40, and 114 (p about 0.898) gives 0.
                    const float p = static_cast<float>(pendingValue) / 127.0f;
                    const int value = p >= 0.9f ? static_cast<int>(127.0f * std::pow(p, 20.0f)) : 0;
                    emit(t0, kHandStatus, 44 + firstChangedSounding, value);
                }
            }
        } else if (keyboardMode()) {
            if (pending) {
                emit(t0, kHandStatus, pendingController, pendingValue);
                pending = false;
            } else {
                // Keyboard mode: each string placed by assignNote sends its touch (30 + i) or
                // retrigger (44 + i) controller once, with the key's velocity.
                for (int i = 0; i < kStrings; ++i) {
                    const int v = stringNote[i] >= 0 ? held[stringNote[i]] : 0;
                    if (touched[i]) {
                        emit(t0, kHandStatus, 30 + i, v);
                        touched[i] = false;
                    } else if (retrigger[i]) {
                        emit(t0, kHandStatus, 44 + i, v);
                        retrigger[i] = false;
                    }
                }
            }
            strumSeen = true;
        } else {
            if (pending) {
                emit(t0, kHandStatus, pendingController, pendingValue);
                pending = false;
            } else if (hammer) {
                emit(t0, kHandStatus, 44 + lastChanged, hammerVelocity);
            } else {
                // Auto strum: controller 22 when the value is 2, otherwise 16, with the first
                // note's velocity.
                emit(t0, kHandStatus, autoStrumValue() == 2 ? 22 : 16, pendingValue);
            }
            strumSeen = true;
        }
    }
    // A hammer-on is reported once, then cleared for the next shape.
    hammer = false;
}

// Sets the bass to the lowest played string and the alternate to the same string. When the shape
// sits on its own root (reference string lowest, no inversion), it looks for a fifth of 6 to 8
// semitones, scanning string indices 5 down to 0. A 7 is always taken; another interval is taken
// only without an entry. Otherwise entry flags decide, but only when string 4 or 5 is silent. Bass
// on string 5 moves the alternate to string 4, or to string 3 with all six sounding. A higher bass
// string puts the fifth below it on the next string, e.g. bass 50 with f 7 gives 45.
void PluckettChordDetectorModule::computeBass(const ChordShape& shape, const Chord* entry)
{
    const int low = shapeLowestPlayedString(shape);
    const int b = low - 1;
    const int nb = stringNote[b];
    bassString = alternateString = b;
    bassNote = alternateNote = nb;
    if (nb < 0)
        return;
    const bool isRoot = low == shape.referenceString && (!entry || entry->inversion == 0);
    if (!isRoot)
        return;
    int f = -1;
    for (int i = 5; i >= 0; --i) {
        if (stringNote[i] < 0)
            continue;
        const int interval = mod12(stringNote[i] - nb);
        if (interval >= 6 && interval <= 8) {
            f = interval;
            break;
        }
    }
    if (!(f == 7 || (f >= 0 && !entry))) {
        if (entry && entry->hasFifth && (stringNote[4] < 0 || stringNote[5] < 0)) {
            if (entry->quality == 4 || entry->alteration1 == 2 || entry->alteration2 == 2)
                f = 8;
            else if (entry->quality == 3 || entry->alteration1 == 1 || entry->alteration2 == 1)
                f = 6;
            else
                f = 7;
        }
    }
    if (f < 0)
        return;
    int alt = b;
    int altNote = nb;
    if (b == 5) {
        bool allSix = true;
        for (int n : stringNote)
            allSix = allSix && n >= 0;
        if (stringNote[4] == nb + f) {
            alt = 4;
            altNote = nb + f;
        } else if (stringNote[4] < 0 && f != 8) {
            alt = 4;
            altNote = nb + f;
        } else if (allSix && stringNote[3] == nb + f) {
            alt = 3;
            altNote = nb + f;
        }
    } else {
        alt = b + 1;
        altNote = nb - 12 + f;
    }
    // An alternate below its string's open note keeps the bass string as alternate.
    if (altNote < kOpen[alt])
        return;
    alternateString = alt;
    alternateNote = altNote;
}

void PluckettChordDetectorModule::setChordName(const Chord* entry, int bass, int pattern)
{
    // Root pitch class from the bass, e.g. bass 52 with bassOffset 4 gives 0.
    const int r = entry ? mod12(bass - entry->bassOffset) : 0;
    // l is the pitch class of the highest-index sounding string, used as the slash bass.
    int l = 0;
    for (int i = kStrings - 1; i >= 0; --i)
        if (stringNote[i] >= 0) {
            l = stringNote[i] % 12;
            break;
        }
    float value = 0.0f;
    if (!entry) {
        nameText.value.clear();
        omitInfo.setValue(0.0f);
        if (twin)
            value = static_cast<float>(pattern + l * 32768);
    } else {
        // Packs the note mask, the root times 2048 and the bass times 32768: mask 145, root 2,
        // bass 9 gives 145 + 4096 + 294912 = 299153.
        value = static_cast<float>(pattern + r * 2048 + l * 32768);
        const std::string& name = entry->names[r];
        nameText.value.assign(name, 0, std::min<std::size_t>(name.size(), 123));
        // A bass differing from the root appends "/" and the bass name.
        if (l != r) {
            nameText.value.push_back('/');
            nameText.value.append(kChordRootNames[l]);
        }
        const bool third = entry->quality != 2;
        // Values follow the omit list: 1 Omit 3 (quality 2 with a fifth), 2 Omit 3 & 5, 3 Omit 5.
        int omit = 0;
        if (!third)
            omit = entry->hasFifth ? 1 : 2;
        else if (!entry->hasFifth)
            omit = 3;
        omitInfo.setValue(static_cast<float>(omit));
    }
    bitPattern.setValue(value);
    notifyParameterChanged(&nameText);
    notifyParameterChanged(&omitInfo);
    notifyParameterChanged(&bitPattern);
}

void PluckettChordDetectorModule::updateDiagram()
{
    int fret[kStrings];
    // Silent strings give negative frets, which wrap to huge unsigned values and never become the
    // minimum. With all strings silent, lowest stays 1000.
    unsigned a = 1000;
    for (int i = 0; i < kStrings; ++i) {
        fret[i] = stringNote[i] - kOpen[i];
        if (static_cast<unsigned>(fret[i]) < a)
            a = static_cast<unsigned>(fret[i]);
    }
    const int lowest = static_cast<int>(a);
    for (int i = 0; i < kStrings; ++i) {
        const int c = fret[i] - lowest;
        int cell;
        // Above the nut, cells are 1 + fret distance from the lowest fret, and 6 once that reaches
        // 5. Silent strings get 5. Example: frets 3 and 5 with lowest 3 give cells 1 and 3.
        if (c >= 0 && lowest != 0)
            cell = c + 1 >= 5 ? 6 : c + 1;
        else
            cell = c > 4 ? 6 : (c < 0 ? 5 : c);
        display[i].setValue(static_cast<float>(cell));
        notifyParameterChanged(&display[i]);
    }
    // Open shapes, and cases with nothing sounding, report 25.
    lowestFret.setValue(lowest >= 1 && lowest <= 24 ? static_cast<float>(lowest) : 25.0f);
    notifyParameterChanged(&lowestFret);
    notifyParameterChanged(&nameText);
}

// At each frame, moves note events and controllers above 50 ahead of the other events with the
// same time, such as strum controllers 16..49. Moving events keep their relative order because the
// scan stops at a moving predecessor.
void PluckettChordDetectorModule::reorderOutput()
{
    if (!out_)
        return;
    auto moves = [](const MidiEvent& e) {
        const int kind = e.status & 0xF0;
        return kind == 0x80 || kind == 0x90 || (kind == 0xB0 && e.data1 > 50);
    };
    for (std::uint64_t i = 1; i < out_->count(); ++i) {
        const MidiEvent e = out_->getEvent(i);
        if (!moves(e))
            continue;
        std::uint64_t j = i;
        while (j > 0) {
            const MidiEvent& before = out_->getEvent(j - 1);
            if (before.time != e.time || moves(before))
                break;
            --j;
        }
        if (j != i)
            out_->moveEvent(i, j);
    }
}

// --- Keyboard mode of the playing-mode twin ---

void PluckettChordDetectorModule::assignNotes(std::int64_t time)
{
    // Strings already sounding keep their frets; only held keys not yet assigned are placed, in
    // ascending order.
    int frets[kStrings];
    for (int i = 0; i < kStrings; ++i)
        frets[i] = stringNote[i] >= 0 ? stringNote[i] - kOpen[i] : kMuted;
    for (int i = 0; i < kStrings; ++i)
        touched[i] = retrigger[i] = false;
    for (int note = 40; note < 128; ++note)
        if (held[note] && !assigned[note])
            assignNote(note, held[note], time, frets);
    int rootString = 5;
    for (int i = kStrings - 1; i >= 0; --i)
        if (frets[i] != kMuted) {
            rootString = i;
            break;
        }
    computed = ChordShape{};
    computed.referenceString = rootString + 1;
    for (int i = 0; i < kStrings; ++i)
        computed.frets[i + 1] = frets[i];
}

// Places one key on a string. A string already sounding the note is reused. An unpedalled string
// one or two semitones away becomes a hammer-on; when the key is below that string's open note,
// the key moves to the next higher index instead, and the old note ends there. Otherwise the key
// goes to getStringForNote's string if free, else to the nearest free string in the direction that
// suits the note. As a last resort it replaces that string's note.
void PluckettChordDetectorModule::assignNote(int n, int velocity, std::int64_t time, int frets[kStrings])
{
    const int c = rootPositionCount();
    const int s0 = getStringForNote(n);
    int target = -1;
    bool hammerOn = false;
    int from = 0;
    // Only the first string that matches or lies within two semitones is considered.
    for (int i = 0; i < kStrings; ++i) {
        if (frets[i] == kMuted)
            continue;
        const int m = kOpen[i] + frets[i];
        if (m == n) {
            target = i;
            break;
        }
        const int distance = std::abs(m - n);
        // With the pedal down, keys never hammer and always take a string of their own.
        if (!sustain && (distance == 1 || distance == 2)) {
            // The next string is marked as hammering from the old note, so releasing the key pulls
            // off back to it in keyboardNoteOff.
            if (n < kOpen[i] && i < 5) {
                frets[i] = kMuted;
                emit(time, 0x90 + i, m, 0);
                stringNote[i] = -1;
                hammerActive[i + 1] = true;
                previousNote[i + 1] = m;
                stringHammerVelocity[i + 1] = velocity;
                target = i + 1;
            } else {
                target = i;
                hammerOn = true;
                from = m;
            }
            break;
        }
    }
    if (target < 0) {
        if (frets[s0] == kMuted) {
            target = s0;
        } else {
            const int onS0 = kOpen[s0] + frets[s0];
            auto up = [&]() {
                for (int j = s0 - 1; j >= 0; --j)
                    if (frets[j] == kMuted)
                        return kOpen[j] <= n ? j : -1;
                return -1;
            };
            auto down = [&]() {
                for (int j = s0 + 1; j < kStrings; ++j)
                    if (frets[j] == kMuted)
                        return n - kOpen[j] <= c + 12 ? j : -1;
                return -1;
            };
            // A string note at or below the key searches toward lower indices first; a higher one
            // searches toward higher indices. Lower indices need an open note at or below the key,
            // and higher ones need a fret within c + 12.
            if (onS0 <= n) {
                target = up();
                if (target < 0)
                    target = down();
            } else {
                target = down();
                if (target < 0)
                    target = up();
            }
            // With no free string, the key replaces that string's note, which stays marked
            // assigned so assignNotes does not place it again.
            if (target < 0) {
                target = s0;
                if (onS0 >= 0 && onS0 < 128)
                    assigned[onS0] = 1;
            }
        }
    }
    frets[target] = n - kOpen[target];
    // Absolute seconds: the event frame converted with the sample rate (1 when unknown) plus the
    // running time.
    const double now = static_cast<double>(time) / static_cast<double>(sampleRate > 0 ? sampleRate : 1) + runningTime;
    // Within 20 ms of the last plucked note on this string, the key is sent as a touch even for a
    // hammer-on. E.g. a pluck at 1.000 s and a key at 1.010 s give touch.
    if (now - lastTrigger[target] >= 0.02) {
        retrigger[target] = hammerOn;
        touched[target] = !hammerOn;
    } else {
        touched[target] = true;
        retrigger[target] = false;
    }
    // Only plucks reset the window, so hammer-ons do not extend it.
    if (!hammerOn) {
        lastTrigger[target] = now;
    } else {
        hammerActive[target] = true;
        previousNote[target] = from;
        stringHammerVelocity[target] = velocity;
    }
    assigned[n] = 1;
}

// Handles a key release in keyboard mode without the pedal. A string whose note was hammered one
// or two semitones from its previous note pulls off back to it with the stored velocity. Any other
// string playing the key goes silent. When no key is held, every string ends. The highest-index
// sounding string then becomes bass and alternate, and the diagram and chord name are refreshed
// from tables[0].
void PluckettChordDetectorModule::keyboardNoteOff(int note, std::int64_t t)
{
    for (int i = 0; i < kStrings; ++i) {
        if (stringNote[i] != note)
            continue;
        const int distance = std::abs(note - previousNote[i]);
        // The pull-off sends controller 44 + string along with the restored note.
        if (hammerActive[i] && (distance == 1 || distance == 2)) {
            emit(t, 0x90 + i, note, 0);
            emit(t, 0x90 + i, previousNote[i], stringHammerVelocity[i]);
            emit(t, kHandStatus, 44 + i, stringHammerVelocity[i]);
            stringNote[i] = previousNote[i];
        } else {
            emit(t, 0x90 + i, note, 0);
            stringNote[i] = -1;
            if (previousNote[i] == note)
                hammerActive[i] = false;
        }
    }
    // Hammers that would return to the released key are cancelled, since that note is no longer
    // held.
    for (int i = 0; i < kStrings; ++i)
        if (hammerActive[i] && previousNote[i] == note)
            hammerActive[i] = false;
    if (heldCount == 0)
        for (int i = 0; i < kStrings; ++i)
            if (stringNote[i] >= 0) {
                emit(t, 0x90 + i, stringNote[i], 0);
                assigned[stringNote[i]] = 0;
                stringNote[i] = -1;
            }
    // Controller 51 packs string i in both nibbles (i * 17), matching playShape's alternate-high,
    // bass-low layout.
    for (int i = kStrings - 1; i >= 0; --i)
        if (stringNote[i] >= 0) {
            bassString = alternateString = i;
            bassNote = alternateNote = stringNote[i];
            emit(t, kHandStatus, 51, i * 17);
            emit(t, kHandStatus, 52, stringNote[i]);
            emit(t, kHandStatus, 53, i);
            overrideActive = false;
            break;
        }
    pullOffCandidate = false;
    updateDiagram();
    NoteSet h;
    h.fromHeldNotes(held);
    const Chord* e = h.count > 0 ? tables[0].find(static_cast<std::uint32_t>(h.mask)) : nullptr;
    setChordName(e, h.count > 0 ? h.notes[0] : 0, h.mask);
}

void PluckettChordDetectorModule::releaseForModeChange()
{
    // With the pedal down, strings are first released under the old mode's pedal rules. After the
    // keys are let go, the flag is restored so the pedal stays down in the new mode; all events
    // fall on frame 0.
    if (sustain) {
        setSustain(false, 0);
        releaseAll(0);
        sustain = true;
    } else {
        releaseAll(0);
        // Nothing is held any more: the strings of the old mode end at once.
        for (int i = 0; i < kStrings; ++i)
            if (stringNote[i] >= 0) {
                emit(0, 0x90 + i, stringNote[i], 0);
                stringNote[i] = -1;
            }
        updateDiagram();
    }
}

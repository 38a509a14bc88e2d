#pragma once
// PluckettChordDetectorModule ("pluckett_chord_detector", 1 MIDI input, 1 MIDI output): turns the
// notes a keyboard player holds on MIDI channel 1 into a six-string guitar chord. After a short
// detection time following each change it looks the held notes up in the three chord voicing
// tables (movable, open, drop), picks a fingering for the chord mode and writes one note per string
// on MIDI channels 1 to 6 (string 0 = high E), plus channel-7 controllers for the strummer: 51
// (alternate-bass string × 16 + bass string), 53 (highest sounding string), 16/22 automatic strums
// and 44 + s single-string triggers. Channel-7 input is passed on one frame late (or the detection
// time late with automatic strumming, when a strum is also held back until the chord is out);
// channel-8 keyswitch keys 0, 1, 2 and 4 force modes and the lowest fret and are passed on.
// Chords the tables do not know get a shape built from the notes themselves (single notes,
// hammer-ons and pull-offs, power chords, four-note drop voicings).
//
// Read-only parameters publish the chord name (id 30), what it omits (31), whether a table chord
// matched (32), a movable-mode indicator (33), a bit pattern (34: interval pattern, root class
// × 2048, low-string class × 32768) and a fret diagram (20..25 per string, 26 the lowest fret).
//
// Threads: process and notify run on the audio thread and never allocate beyond the growth of the
// engine's event buffer (the name text is reserved at set-up); the tables are built at creation.

#include "modules/strumming/chord_tables.h"
#include "modules/strumming/chords.h"
#include "modules/strumming/note_set.h"
#include "engine/midi_event_helpers.h"
#include "engine/standard_module.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"
#include "parameters/string_parameter.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

// The chord tone a fifth stands for: 0 without a fifth, 6 diminished or flat five, 8 augmented or
// sharp five, else 7.
int chordFifth(const Chord& chord);
// The semitone shift that puts the shape's reference (root) string on the pitch class of `note`;
// −11..11 (truncating remainder).
int shapeTransposeFor(const ChordShape& shape, int note);
// Strings 1..6 whose fret is not muted.
int shapeCountPlayedStrings(const ChordShape& shape);
// The highest-numbered sounding string (6 = low E); 1 when every string is muted.
int shapeLowestPlayedString(const ChordShape& shape);

class PluckettChordDetectorModule : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_chord_detector";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr int kStrings = 6;
    static constexpr int kOpen[kStrings] = {64, 59, 55, 50, 45, 40};
    static constexpr std::int64_t kNoOutput = -200000;

    enum Id : std::int32_t {
        kDetectionTimeId = 1,
        kChordModeId = 4,
        kAutoHammerOnId = 5,
        kAutoStrumId = 6,
        kRootPositionId = 7,
        kFirstDisplayId = 20,
        kLowestFretId = 26,
        kNameId = 30,
        kOmitId = 31,
        kMatchingId = 32,
        kMovableId = 33,
        kBitPatternId = 34,
        kRockGId = 40,
        // The playing-mode twin's own ids: its playing mode and three of the settings above.
        kTwinPlayingModeId = 100,
        kTwinChordModeId = 101,
        kTwinRootPositionId = 102,
        kTwinAutoStrumId = 103,
    };
    enum Mode : int { kMovableRoot, kMovableLowest, kOpenRoot, kOpenLowest, kDropLowest, kPowerchord };

    PluckettChordDetectorModule();

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // Mode rules with the keyswitch overrides.
    int effectiveMode() const;
    int getMode() const;
    bool isMovable() const;
    int rootPositionCount() const;
    // First string index (from 0) on which the note sits at a fret of at least the root-position
    // count; 5 when none.
    int getStringForNote(int note) const;
    // Whether the module strums by itself: auto_strum above 0 (with playing modes: Keyboard, or
    // Guitarist with auto_strum above 0).
    bool isActive() const;
    // The playing-mode twin in Keyboard mode.
    bool keyboardMode() const;

    // The variant hook: 1 for this module, 2 for the twin with playing modes.
    virtual void setVariant();

    Parameter_T<LinearDriver, ParameterIntValue> display[kStrings];
    Parameter_T<LinearDriver, ParameterFloatValue> detectionTime;
    EnumParameter chordMode;
    Parameter_T<LinearDriver, ParameterIntValue> autoHammerOn;
    Parameter_T<LinearDriver, ParameterIntValue> autoStrum;
    EnumParameter rootPosition;
    EnumParameter playingMode;  // the twin only
    Parameter_T<LinearDriver, ParameterIntValue> lowestFret;
    StringParameter nameText;
    EnumParameter omitInfo;
    EnumParameter matchingInfo;
    Parameter_T<LinearDriver, ParameterIntValue> movableIndicator;
    Parameter_T<LinearDriver, ParameterFloatValue> bitPattern;
    DirectParameter useRockOpenG;

    ChordTable tables[3];

    std::uint8_t held[128] = {};
    std::uint8_t assigned[128] = {};
    int heldCount = 0;
    std::int64_t timer = 0;
    std::int64_t timerStart = 0;
    int stringNote[kStrings] = {-1, -1, -1, -1, -1, -1};
    std::int64_t lastOutputTime = kNoOutput;
    bool redetect = false;
    bool sustain = false;
    bool noChange = false;
    bool computedShape = false;
    bool matched = false;
    bool strumSeen = false;
    int pendingController = 16;
    int pendingValue = 0;
    bool pending = false;
    bool hammer = false;
    int hammerString = 0;
    int hammerPreviousNote = 0;
    int hammerVelocity = 0;
    int pullOffVelocity = 0;
    bool pullOffCandidate = false;
    int bassString = 5;
    int bassNote = 0;
    int alternateString = 5;
    int alternateNote = 0;
    bool overrideActive = false;
    int overrideString = 0;
    ChordShape computed;
    midi_event::KeyswitchKeyTable keys{};
    bool rockG = false;
    StandardModule* linked = nullptr;
    int variant = 0;
    bool twin = false;  // the playing-mode detector

    // The twin's per-string state for Keyboard mode.
    double runningTime = 0.0;
    double lastTrigger[kStrings] = {};
    bool touched[kStrings] = {};
    bool retrigger[kStrings] = {};
    bool hammerActive[kStrings] = {};
    int previousNote[kStrings] = {};
    int stringHammerVelocity[kStrings] = {};
    int lastPlayingMode = 0;

private:
    void clearState();
    int autoStrumValue() const;
    std::int64_t detectionFrames() const;
    void emit(std::int64_t time, int status, int data1, int data2);
    void startTimer();
    void advanceTimer(std::int64_t from, std::int64_t gap);
    void noteOn(int note, int velocity);
    void noteOff(int note, std::int64_t time);
    void releaseAll(std::int64_t time);
    void setSustain(bool on, std::int64_t time);
    void strumEvent(const MidiEvent& event);
    void detectChord(std::int64_t time);
    const Chord* reroot(NoteSet& set, const Chord* entry) const;
    bool buildVoicing(const NoteSet& set, const Chord& entry, bool lowestAnchored, ChordShape& shape,
                      int& transposition) const;
    void buildShapeFromNotes(const NoteSet& set, int root, bool power);
    bool powerChordVoicing(const NoteSet& set, int frets[kStrings], int& rootString) const;
    bool fourNoteVoicing(const NoteSet& set, int frets[kStrings]) const;
    void playShape(std::int64_t time, int velocity, const ChordShape& shape, int transposition, const Chord* entry);
    void computeBass(const ChordShape& shape, const Chord* entry);
    void setChordName(const Chord* entry, int bass, int pattern);
    void updateDiagram();
    void reorderOutput();
    void assignNotes(std::int64_t time);
    void assignNote(int note, int velocity, std::int64_t time, int frets[kStrings]);
    void keyboardNoteOff(int note, std::int64_t time);
    void releaseForModeChange();
    std::int32_t chordModeId() const { return twin ? 101 : kChordModeId; }
    bool outputHasStrumAt(std::int64_t time) const;

    CMidiEventBuffer* out_ = nullptr;
    bool dropFlag_ = false;
};

// Pluckett2ChordDetectorModule ("pluckett_2_chord_detector", "In" and "Out"): the detector of the
// second strumming engine. "playing_mode" Keyboard (0) lays held notes on strings one by one
// without chord lookup (hammer-ons and pull-offs by string, re-triggers reported as touched within
// 20 ms); Guitarist (1) and Loops (2) detect chords and send the alternate-bass note as controller
// 52 instead of a ghost note. Keyswitch keys are passed on but change nothing; chord_mode,
// root_position and auto_strum have ids 101, 102 and 103.
class Pluckett2ChordDetectorModule : public PluckettChordDetectorModule {
public:
    static constexpr const char* typeId = "pluckett_2_chord_detector";
    void setVariant() override;
};

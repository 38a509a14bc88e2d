#pragma once
// Pluckett2StrummerModule, "pluckett_2_strummer" (MIDI in / MIDI out): the right hand of the second
// guitar-strum engine. Its input carries the chord laid out on six strings (string s's note on MIDI
// channel s + 1, string 0 the highest), the strumming commands as controllers on channel 7 and the
// speed keys (keyswitch keys 5 .. 9) on channel 8. Its output carries the same chord and, on
// channel 7, right-hand triggers (CC 30 + s, velocity as value, at times that may lie beyond the
// present block), left-hand mutes (CC 38 + s), palm mute (CC 36) and the string a single pick used
// (CC 53). Every other event passes through, except the pitch controllers a linked second chord
// detector in a guitar playing mode takes as modulation sources.
//
// Commands (channel 7, controller c, value v): 16 .. 21 strums (down and up; palm-muted chug; with
// the strings muted), velocity v; 22, 23 pick bass string A / B; 24 .. 28 pick near position 4 .. 0;
// 29 mutes every string; 30 .. 35 and 44 .. 49 set a string's mutes to the pick mute modes and pass
// on; 51 bass strings (A low nibble, B high nibble); 52 alternate note of bass string B; 54 cancels
// pending triggers; 55 bass exclusion; 57, 58 mute and palm mode of picks. Triggers of one string
// less than 0.08 s apart within a block merge into the later one at the louder velocity.
//
// Dispatch code 17 links a chord detector record whose type id begins with
// "pluckett_2_chord_detector" (not owned; it must outlive the link).
//
// process, notify and dispatch run on the audio thread of the graph (dispatch also at graph
// construction) and allocate nothing beyond the growth of the engine's event buffer.

#include "modules/strumming/strum_hand.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class CMidiEventBuffer;
class Parameter;
struct module_record;

// Its parameters are exactly those of StrumHand.
class Pluckett2StrummerModule : public StrumHand {
public:
    static constexpr const char* typeId = "pluckett_2_strummer";

    // The strumming commands and string messages on MIDI channel 7, by controller number.
    enum Command : int {
        kDownStrum = 16,
        kUpStrum = 17,
        kPalmChug = 18,
        kPalmUpStrum = 19,
        kMutedDownStrum = 20,
        kMutedUpStrum = 21,
        kPickBassA = 22,
        kPickBassB = 23,
        kPickPosition4 = 24,
        kPickPosition0 = 28,
        kMuteAll = 29,
        kStrikeString0 = 30,  // 30 + s: strike string s
        kPalmMute = 36,
        kLeftMuteString0 = 38,  // 38 + s: left-hand mute of string s
        kLeftTriggerString0 = 44,
        kSetBassStrings = 51,
        kAlternateBassNote = 52,
        kPickedString = 53,
        kCancelTriggers = 54,
        kBassExclusion = 55,
        kStrumMuteMode = 57,
        kStrumPalmMode = 58,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // --- Rules other code and the tests read ---
    bool keyboardMode() const;
    bool guitarMode() const;
    float modulationAmount(int target) const;
    int velocityForAccent(int v) const;
    // Frames between two strings of a strum with velocity v.
    std::int32_t strumStepFrames(int v) const;
    // The lowest and highest string of a mechanical strum (bass flag c).
    void computeStrikeRange(bool c, int& lo, int& hi) const;
    int findHeldString(int p) const;

    // --- State (beside that of StrumHand) ---
    std::uint8_t leftMute[kStrings] = {1, 1, 1, 1, 1, 1};
    std::uint8_t palmMute = 0;
    std::int32_t bassA = 5;
    std::int32_t bassB = 5;
    std::uint8_t alternateBassNote = 0;
    bool bassExclusion = false;
    bool strumMuteMode = false;
    bool strumPalmMode = false;
    module_record* detector = nullptr;
    Parameter* detectorPlayingMode = nullptr;
    float stepBase = 0.0f;  // seconds
    double lastPickTime = 0.0;
    double runningTime = 0.0;

private:
    void recomputeStepBase();
    float stepSeconds() const;

    void send(std::int64_t t, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void runCommand(const MidiEvent& event);
    bool heldBack(const MidiEvent& event) const;
    void trackStrings(const MidiEvent& event);
    void setMutes(bool muted, bool palm, std::uint32_t t);
    void setStringMutes(int s, bool muted, bool palm, std::int64_t t);
    void strike(int s, int velocity, std::int64_t t);
    void triggerString(std::int64_t t, int s, int velocity);

    void strum(int command, int v, std::uint32_t t);
    void mechanicalStrum(bool down, int v, std::int32_t step, std::uint32_t t);
    void naturalStrum(bool down, int command, int v, std::int32_t step, std::uint32_t t);
    void palmChug(int v, std::int32_t step, std::uint32_t t);
    void pick(int command, int v, std::uint32_t t);
    std::int64_t nextPickTime(std::uint32_t t);
    void setBassStrings(int v, std::uint32_t t);
    void setAlternateBassNote(int v, std::uint32_t t);
    void mergeCloseTriggers();

    CMidiEventBuffer* out_ = nullptr;
};

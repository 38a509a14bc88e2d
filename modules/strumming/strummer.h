#pragma once
// PluckettStrummerModule: the right hand of the guitar-strum engine. Its MIDI input carries the
// chord a chord detector laid out on six strings (string i's fretted note on MIDI channel i + 1,
// string 0 the high E) and the hand commands as controllers on channel 7; its MIDI output carries
// the same chord, right-hand triggers (channel 7, CC 30 + i, velocity as value) at sample times that
// may lie beyond the present block, left-hand and palm mute states (CC 38 + i, CC 36) and the string
// last played by a single-string command (CC 53). Keyswitch keys 0..22 on channel 8 override the
// strum speed (5..9), the strum ranges (10..12) and the range velocity curve (13, 14).
//
// Commands (channel 7, control number c, value v):
//   16..21  strums (down, up; with palm mute; with the strings muted), velocity v;
//   22, 23  pluck the first / second string of the bass pair; 24..28 pluck with finger 4..0;
//   29      mute every string; 51 bass pair (low nibble first, high nibble second, each ≤ 5);
//   52      alternate note of the second bass string; 54 cancel the pending triggers;
//   55      bass strings left out of strums; 56 alternate strum range (mirrored in parameter 10);
//   57, 58  mute and palm state of single plucks (pitch-order and nearest-string variants);
//   30..35, 44..49 are passed on after the string's mute state follows the pluck state.
// Every other event is passed on, except the pitch controllers a second-generation chord
// detector in a playing mode other than "Keyboard" takes as modulation sources.
//
// Three further types share the code: "pluckett_strummer_qx2" (no first-edition rules),
// "pluckett_strummer_qx2_varik" (single plucks by pitch order) and "pluckett_strummer_qx2_lomenor"
// (single plucks on the nearest held string); their strum ranges are never corrected.
//
// Dispatch code 17 links a chord detector module (a module record whose type id begins with
// "pluckett_chord_detector" or "pluckett_2_chord_detector"); the link is not owned and must stay
// valid while linked.
//
// process and notify run on the audio thread (or the control thread that sets parameters) and
// never allocate beyond the growth of the engine's event buffer; initParameters and dispatch run
// on the control thread.

#include "modules/strumming/strum_hand.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class CMidiEventBuffer;
class Parameter;
struct module_record;

class PluckettStrummerModule : public StrumHand {
public:
    static constexpr const char* typeId = "pluckett_strummer";

    // The strum range parameters, beside the ids of StrumHand.
    enum RangeId : std::int32_t {
        kStrumFromId = 4,
        kStrumToId = 5,
        kAltStrumFromId = 7,
        kAltStrumToId = 8,
        kStrumRangeVeloModId = 9,
        kAltRangeId = 10,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // --- Operations other modules and the tests rely on ---
    float effectiveStrumSpeed() const;
    int strumFromIndex() const;
    int altStrumFromIndex() const;
    float modulationAmount(int target) const;
    int velocityForAccent(int v) const;
    float rangeVelocityCurve(int v) const;
    bool isPitchBendModSource() const;
    bool isPressureModSource() const;
    bool noteModeActive() const;
    // The lowest (first) and highest (second) string index of a mechanical strum.
    void strumRange(int v, bool bassSeparate, int& lo, int& hi) const;
    // Samples between two strings of a strum with velocity v.
    std::int32_t strumStep(int v) const;

    // --- Parameters (beside those of StrumHand) ---
    EnumParameter strumFrom;
    EnumParameter strumTo;
    EnumParameter altStrumFrom;
    EnumParameter altStrumTo;
    Parameter_T<LinearDriver, ParameterFloatValue> strumRangeVeloMod;
    Parameter_T<LinearDriver, ParameterIntValue> altRangeMirror;

    // --- State (beside that of StrumHand) ---
    std::int32_t bassFirst = 5;
    std::int32_t bassSecond = 5;
    std::uint8_t alternateNote = 0;
    std::uint8_t exclusivePair = 0;
    std::uint8_t muteState[kStrings] = {1, 1, 1, 1, 1, 1};
    std::uint8_t palmState = 0;
    std::uint8_t bassSeparate = 0;
    std::uint8_t alternateRange = 0;
    std::uint8_t pluckMute = 0;
    std::uint8_t pluckPalm = 0;
    module_record* detector1 = nullptr;  // first-generation chord detector
    module_record* detector2 = nullptr;  // second-generation chord detector
    Parameter* detector1ChordMode = nullptr;
    Parameter* detector2PlayingMode = nullptr;
    float strumStepSeconds = 0.0f;  // T
    double lastPluckTime = 0.0;
    double clock = 0.0;
    bool firstEditionRules = true;
    bool pitchOrderPlucks = false;
    bool nearestStringPlucks = false;

protected:
    // The range pairs' empty-range correction (the QX2 types skip it).
    void correctRanges(std::int32_t parameterId);
    void setBehaviour(bool firstEdition, bool pitchOrder, bool nearest);

private:
    bool key(int k) const { return keys[static_cast<std::size_t>(k)] != 0; }
    int playingMode() const;
    void recomputeStrumStep();

    void send(std::uint32_t t, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    void trigger(int string, int velocity, std::int64_t t);
    void handleCommand(const MidiEvent& event);
    void trackStringNote(int string, const MidiEvent& event);
    void setMuteStates(bool muted, bool palm, std::uint32_t t);
    void setStringMuteState(int string, bool muted, bool palm, std::uint32_t t);
    void setBassPair(int first, int second, std::uint32_t t);
    void switchPairToFirst(std::uint32_t t);
    void switchPairToSecond(std::uint32_t t);
    void pluckPairString(std::uint32_t t, int string, int velocity);
    void pluckString(std::uint32_t t, int string, int velocity);
    void cancelPendingTriggers(std::uint32_t t);

    // Strum and pluck generation.
    void strumDown(std::uint32_t t, int v, int command);
    void strumUp(std::uint32_t t, int v, int command);
    void mechanicalStrumDown(std::uint32_t t, std::int32_t n, int v, int lo, int hi);
    void mechanicalStrumUp(std::uint32_t t, std::int32_t n, int v, int lo, int hi);
    void naturalStrumDown(std::uint32_t t, std::int32_t n, int v, int first, int last, bool b);
    void naturalStrumUp(std::uint32_t t, std::int32_t n, int v, int first, int last, bool b);
    void bassStrum(std::uint32_t t, std::int32_t n, int v);
    void naturalRange(bool b, int& first, int& last) const;
    void naturalProfile(float c, float width, float widthMod, int v, int (&p)[6]) const;
    void pluckCommand(std::uint32_t t, int v, int command);
    std::uint32_t nextPluckTime(std::uint32_t t);
    int nearest(int k) const;
    int nearestHeldString(int k) const;
    int stringByPitchRank(int r) const;
    int chordPluckString(int k) const;

    CMidiEventBuffer* out_ = nullptr;
    bool noteMode_ = false;
};

class PluckettStrummerModuleQX2 : public PluckettStrummerModule {
public:
    static constexpr const char* typeId = "pluckett_strummer_qx2";
    void initParameters(std::istream& input) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
};

class PluckettStrummerModuleQX2Varik : public PluckettStrummerModuleQX2 {
public:
    static constexpr const char* typeId = "pluckett_strummer_qx2_varik";
    void initParameters(std::istream& input) override;
};

class PluckettStrummerModuleQX2Lomenor : public PluckettStrummerModuleQX2 {
public:
    static constexpr const char* typeId = "pluckett_strummer_qx2_lomenor";
    void initParameters(std::istream& input) override;
};

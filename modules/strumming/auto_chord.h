#pragma once
// PluckettAutoChordModule ("pluckett_auto_chord", 1 MIDI input, 1 MIDI output): builds a chord on
// MIDI channel 1 from what the player holds in the chord range (keys 38..71) for the chord detector
// and strummer that follow. One key is a major triad on it, with a neighbouring key below making it
// minor or adding the seventh; two keys a minor third apart a minor triad, a wider pair a major
// triad on the key pressed first; larger clusters pass as played. The result is moved into a
// guitar-friendly register for the chord mode and root position. Keys 24..84 outside the chord
// range are passed on and make the chord sound (again); the sustain pedal keeps a released chord
// until the next chord key. In "Keyboard" playing mode everything passes unchanged.
// PluckettAutoChordImmediateRefreshModule sends every change of the held keys at once.
//
// Audio thread only; no allocation beyond the growth of the engine's event buffer.

#include "engine/midi_event_buffer.h"
#include "engine/standard_module.h"
#include "parameters/enum_parameter.h"

#include <cstdint>
#include <iosfwd>

class PluckettAutoChordModule : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_auto_chord";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    // The parameter ids, named as the chord detector's playing-mode twin names the same settings.
    // Scripts and stored texts use the numbers.
    enum Id : std::int32_t {
        kPlayingModeId = 100,
        kChordModeId = 101,
        kRootPositionId = 102,
        kAutoStrumId = 103,
    };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    EnumParameter playingMode;
    EnumParameter chordMode;
    EnumParameter rootPosition;
    EnumParameter autoStrum;

    std::uint8_t held[128] = {};
    int heldCount = 0;
    std::uint8_t chord[128] = {};
    std::uint8_t sent[128] = {};
    double pressTime[128] = {};
    int pedal = 0;
    bool chordBuilt = false;
    int lastVelocity = 0;
    int lastNote = 0;
    double lastOutput = 0.0;
    double running = 0.0;
    bool releasePending = false;
    bool clearPending = false;
    bool immediate = false;
    int previousMode = 0;

protected:
    using Buffer = std::uint8_t[128];
    void clearAll();
    void buildChord(Buffer& buffer, const MidiEvent& event);
    MidiEvent applyVoicing(Buffer& buffer, const MidiEvent& event) const;
    void sendChord(const Buffer& buffer, const MidiEvent& event, double x, bool flag);
    void buildAndSend(const MidiEvent& event, double x, bool flag, bool useVoicedEvent);
    void chordKey(const MidiEvent& event, double x);
    void emit(std::uint32_t time, int status, int data1, int data2);

    CMidiEventBuffer* out_ = nullptr;
};

class PluckettAutoChordImmediateRefreshModule : public PluckettAutoChordModule {
public:
    static constexpr const char* typeId = "pluckett_auto_chord_immediate_refresh";
    void initParameters(std::istream& input) override;
};

#pragma once
// Two small MIDI modules of the strumming chain.
//
// PluckettModeKeyswitchModule ("pluckett_mode_keyswitch"; input 1 MIDI, input 2 a control signal,
// three MIDI outputs) routes the keyboard by "playing_mode": in "Keyboard" everything leaves on
// output 2 unchanged; in "Guitarist" and "Loops" it leaves on output 1 with keys 24..36 moved up
// to 72..84. In "Loops" the keys 72, 74, 76, 77, 79, 81, 83 select loops 0..6 (Song Select on
// output 3), a chord held in 40..71 starts the loop (Start), releasing it with the pedal up stops it
// (Stop), keys 82 and 84 stop it, and keys 73, 75, 78, 80 are swallowed. With the pedal down the loop
// keeps running until the pedal comes up with no key 40..83 held, and a chord played under the pedal
// restarts it on the next loop choice. A rising edge of input 2 (crossing 0.5) stops a running loop
// and writes a sustain-pedal release on output 1. Changing the mode stops the loop.
//
// PluckettSortKeyswitchModule ("pluckett_sort_keyswitch", one MIDI input and output) moves the
// keyswitch notes (notes below 40 or above 71) behind the other events of the same instant.
//
// process runs on the audio thread: no lock, no allocation beyond the growth of an event buffer
// past 1024 events. initParameters runs on the control thread.

#include "engine/midi_event_buffer.h"
#include "engine/standard_module.h"
#include "parameters/enum_parameter.h"

#include <cstdint>
#include <iosfwd>

class PluckettModeKeyswitchModule : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_mode_keyswitch";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 3;
    static constexpr std::int32_t kPlayingModeId = 100;
    enum Mode : int { kKeyboard = 0, kGuitarist = 1, kLoops = 2 };
    static constexpr std::uint8_t kSongSelect = 0xF3;
    static constexpr std::uint8_t kStart = 0xFA;
    static constexpr std::uint8_t kStop = 0xFC;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    int mode() const;
    // The loop number of a loop key (72, 74, 76, 77, 79, 81, 83 → 0..6), or -1.
    static int loopOf(int key);

    EnumParameter playingMode;  // "Keyboard", "Guitarist", "Loops"
    int previousMode = 0;
    std::uint8_t held[128] = {};
    std::uint8_t sustain = 0;
    std::uint8_t restartPending = 0;
    std::uint8_t loopRunning = 0;
    std::uint8_t controlHigh = 0;  // input 2 was above 0.5 at the last frame

private:
    void startLoop(std::uint32_t t);
    void stopLoop(std::uint32_t t);
    void selectLoop(std::uint32_t t, int loop);
    int heldBetween(int first, int last) const;
    void route(const MidiEvent& event);
    void note(MidiEvent event);
    void clearKeys();
};

class PluckettSortKeyswitchModule : public StandardModule {
public:
    static constexpr const char* typeId = "pluckett_sort_keyswitch";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 1;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;

    // A note event (any channel) whose number lies outside the played range 40..71.
    static bool isKeyswitchNote(const MidiEvent& event);

private:
    CMidiEventBuffer keyswitch_;
};

#pragma once
// The keyswitch modules between the keyboard and a strummer. They pass the played notes on, turn
// the keys of a keyswitch range on MIDI channel 1 into strumming commands (controllers on MIDI
// channel 7, value = the key's velocity), move the low keys 0..22 to MIDI channel 8 (the keyswitch
// key table of the strum modules) and move channel 1's pressure, pitch bend and low controllers to
// channel 7.
//
// PluckettKeyswitchModule ("pluckett_keyswitch", 1 MIDI input, 2 MIDI outputs): keys 71..84.
// Output 1 carries the filtered keyboard, output 2 the commands and controllers 54 (cancel the
// rest of a strum), 55 (bass flag: key 76 or 77 held) and 56 (hold: key 71, or the sustain pedal
// with "hold_pedal_behaviour" at "Alt Strum"). "is_8va" lifts played notes by an octave; notes still
// below 40 are dropped.
//
// Pluckett2KeyswitchModule ("pluckett_2_keyswitch", 1 MIDI input, 2 MIDI outputs of which only the
// first is written): keys 24..39 and 72..84, commands and filtered events on output 1, the
// filtered events first at each instant. Controller 57 tells the strum mute mode (one of the mute
// keys 34, 37, 38, 39, 82 held). Dispatch code 17 links a second-generation chord detector: while
// its "playing_mode" is "Keyboard" (0) the keys are ordinary notes.
//
// Key → command (controller on channel 7):
//   first   second        command
//   72      24, 72        16 down strum            78      30, 78        20 muted down strum
//   74      26, 74        17 up strum              80      32, 80        21 muted up strum
//   73      25, 73        18 palm-muted chug       76      28, 76        22 bass string A
//   75                    19 palm-muted up strum   77      27, 75        23 bass string B
//           29, 77        24 pick near 4           79      31, 79        25 pick near 3
//   81      33, 81        26 pick near 2           83      35, 83        27 pick near 1
//   84      36, 84        28 pick near 0           82      34, 37..39, 82  29 mute all strings
// Releasing the strum key last pressed, while no other key came after it, writes controller 54.
//
// process and notify run on the audio thread (or the thread that sets parameters): no lock, no
// allocation beyond the growth of an event buffer past 1024 events; initParameters and dispatch on
// the control thread.

#include "engine/midi_event_buffer.h"
#include "engine/standard_module.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

class Parameter;
struct module_record;

// What both keyswitch modules keep: the keyboard state and the strum key last pressed.
class KeyswitchModuleBase : public StandardModule {
public:
    static constexpr std::int32_t kOnOffId = kOnOffParameterId;
    static constexpr std::uint8_t kCommandStatus = 0xB6;  // controller on MIDI channel 7
    static constexpr int kCancelStrum = 54;
    static constexpr int kBassFlag = 55;
    static constexpr int kHold = 56;
    static constexpr int kMuteMode = 57;
    static constexpr int kNoCommand = -1;

    Parameter_T<LinearDriver, ParameterIntValue> onOff;
    EnumParameter holdPedalBehaviour;  // "Hold Chord", "Alt Strum"

    std::uint8_t held[128] = {};       // channel 1 keys, 1 while held
    std::int32_t lastStrumKey = 72;
    std::uint8_t strumKeyHeld = 0;
    std::uint8_t sustain = 0;          // channel 1 controller 64 is not 0
    std::uint8_t bassFlag = 0;         // last value written on controller 55

protected:
    // Clears the state, registers "on_off" and `holdPedalBehaviour` under `holdId`, makes every port
    // a MIDI port.
    void setUp(std::int32_t holdId);
    bool altStrum() const;
    bool isOn() const;
    // The controller 64 that reports the pedal when "Hold Chord" is chosen: 0 while it is down,
    // 127 while it is up.
    std::uint8_t holdChordPedalValue() const { return sustain ? 0 : 127; }
    void clearKeys();
    // Sets the bass flag from the keys given and writes controller 55 into `out` on a change.
    void updateBassFlag(CMidiEventBuffer* out, std::uint32_t t, std::initializer_list<int> keys);
    // The block's input events in time order with keyswitch notes ahead of played notes.
    const CMidiEventBuffer& sortedInput();

private:
    CMidiEventBuffer sorted_;
};

class PluckettKeyswitchModule : public KeyswitchModuleBase {
public:
    static constexpr const char* typeId = "pluckett_keyswitch";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr std::int32_t kIs8vaId = 1;
    static constexpr std::int32_t kHoldPedalBehaviourId = 2;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;

    // The command of a key, or kNoCommand.
    static int commandOf(int key);
    static bool isStrumKey(int key);

    EnumParameter is8va;  // "Std", "8va"
    std::uint8_t hold = 0;        // last value written on controller 56
    std::uint8_t releaseAll = 0;  // "is_8va" changed: end every held note at the next block

private:
    void key(const MidiEvent& event);
    void updateHold(std::uint32_t t);
    void updateBassFlag(std::uint32_t t);
    CMidiEventBuffer* commands() const { return getMidiOutput(2); }
};

class Pluckett2KeyswitchModule : public KeyswitchModuleBase {
public:
    static constexpr const char* typeId = "pluckett_2_keyswitch";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 2;
    static constexpr std::int32_t kHoldPedalBehaviourId = 65536;

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    static int commandOf(int key);
    static bool isStrumKey(int key);
    static bool isMuteKey(int key);
    // Channel 1 notes that are keys while no detector in "Keyboard" mode is linked.
    static bool isKeyRange(int note) { return note > 71 || (note >= 24 && note <= 39); }
    // True while the keys are taken as keys (no detector linked, or its mode is not "Keyboard").
    bool keysActive() const;

    std::uint8_t muteMode = 0;  // last value written on controller 57
    module_record* detector = nullptr;
    Parameter* detectorPlayingMode = nullptr;

private:
    void key(const MidiEvent& event);
    void updateBassFlag(std::uint32_t t);
    void updateMuteMode(std::uint32_t t);

    CMidiEventBuffer filtered_;
    CMidiEventBuffer commands_;
};

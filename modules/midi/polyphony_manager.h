#pragma once
// MidiPolyphonyManagerModule ("midi_polyphony_manager", 1 MIDI in / 128 MIDI out): turns one stream
// of MIDI notes into per-voice streams. Output k carries the notes of voice k − 1; each voice module
// of a polyphonic graph listens to one output.
//
// Only MIDI channel 1 is read; everything is written on channel 1. Voices are chosen by
// "voice_allocation_type": "Round Robin" (the next free voice from a moving position), "Smart" (the
// voice that last played the note, else the free voice released longest ago, else the oldest), or
// "Glitch Avoider" (of two voices that played the note, the better one to reuse). "polyphony" 1 is a
// monophonic mode on output 1 that returns to the most recent key still held. A voice's note-on
// never shares a frame with its preceding release: it moves one frame later. A new note wakes its
// voice's CPU time-saver record (dispatch 6 hands over the graph's voice group).
//
// Releases caused by a new note are note-offs (0x80) with velocity 0; a release with velocity 64 is
// written as a note-on with velocity 0, which the output buffer stores as a note-off with velocity
// 64. A change of "polyphony" releases everything at the start of the next block.
//
// Threads: process and dispatch(6) on the audio thread (no allocation, no lock); initParameters on
// the control thread; notify on the thread of the change.

#include "engine/standard_module.h"
#include "engine/voice_slots.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>

struct time_saver_voice_group;

// The part of a voice-starting module that the graph's time saver attaches its voice group to.
class PolyphonicVoiceActivator {
public:
    time_saver_voice_group* voiceTarget = nullptr;  // owned by the graph host; null until dispatch 6
};

class MidiPolyphonyManagerModule : public StandardModule, public PolyphonicVoiceActivator {
public:
    static constexpr const char* typeId = "midi_polyphony_manager";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 128;
    static constexpr std::int32_t kMaxVoices = 128;

    // The parameter ids. Scripts and stored texts use the numbers.
    enum Id : std::int32_t { kPolyphonyId = 1, kVoiceAllocationTypeId = 2 };
    enum AllocationType : std::int32_t { kRoundRobin = 0, kSmart = 1, kGlitchAvoider = 2 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Id 1: the polyphony changed.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // 6: true.
    std::int32_t canDo(std::int32_t code) override;
    // 6 with a time_saver_voice_group*: keeps it; true. Other codes false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // Voice operations (v is 0-based; frames are within the current block).
    void startNote(std::int32_t v, std::int32_t note, std::int32_t velocity, std::uint32_t frame);
    void releaseVoice(std::int32_t v, std::uint32_t frame, std::int32_t velocity);
    // The voice for a new note by the allocation type; a chosen voice that is still busy is released
    // first (silently). -1 drops the note (an allocation type out of range).
    std::int32_t chooseVoice(std::uint32_t frame, std::int32_t note);
    void monoNoteOn(std::int32_t note, std::int32_t velocity, std::uint32_t frame);
    void monoNoteOff(std::int32_t note, std::uint32_t frame);
    // "polyphony" as a voice count, 1 .. 128.
    std::int32_t voiceCount() const;

    std::int32_t silentReleaseVelocity = 0;
    EnumParameter voiceAllocationType;                // id 2
    Parameter_T<LinearDriver, ParameterIntValue> polyphony;  // id 1
    std::int32_t roundRobinPosition = 0;
    VoiceSlots<kMaxVoices> slots;
    bool polyphonyChanged = false;
    std::int32_t monoNote = -1;
    HeldKeys monoHeld;
    std::int32_t monoVelocity = 0;

private:
    void wakeVoice(std::int32_t v);
};

#pragma once
// pellavin::MidiPolyphonyManagerModule ("pellavin_midi_polyphony_manager", 1 MIDI in / 4 MIDI out):
// the drum engine's voice allocator. Output k carries the MIDI of voice k - 1, so that the graph can
// run up to four copies of a drum voice chain side by side.
//
// Only channel messages of MIDI channel 1 are read (and the channel-carrying system messages whose
// channel is 1, such as a per-key tuning); nothing else is passed on. "polyphony" (id 1, 1..4) is the
// voice count n; 1 is a monophonic last-note-priority line on output 1. "voice_allocation_type"
// (id 2) chooses the voice of a new note:
//   "Round Robin"    the first free voice from a moving position, else the voice at the position;
//   "Smart"          the voice that last had the key (sounding or not), else the free voice released
//                    longest ago, else the voice with the oldest start or release;
//   "Glitch Avoider" of two voices that had the key, the better one to reuse (a released one, else
//                    the one touched longer ago), else as "Smart".
// A chosen voice that still sounds is released first with a note-off of velocity 0, and a note-on
// never shares a frame with a release on the same output: it moves one frame later. A release of
// velocity 64 (also a note-off of velocity 0 and a note-on of velocity 0) is written as a note-on of
// velocity 0. Every other channel message goes to outputs 1..n. A change of "polyphony" releases
// everything at frame 0 of the next block.
//
// A started voice wakes that voice's record of the graph's polyphonic time saver, once the graph has
// handed its voice group over (dispatch code 6).
//
// process and dispatch run on the audio thread (fixed arrays, no allocation, no lock);
// initParameters on the control thread; notify on the thread of the change.

#include "engine/standard_module.h"
#include "engine/voice_slots.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter_t.h"

#include <cstdarg>
#include <cstdint>
#include <iosfwd>

struct MidiEvent;
struct time_saver_voice_group;

namespace pellavin {

class MidiPolyphonyManagerModule : public StandardModule {
public:
    static constexpr const char* typeId = "pellavin_midi_polyphony_manager";
    static constexpr std::int32_t numInputs = 1;
    static constexpr std::int32_t numOutputs = 4;
    static constexpr std::int32_t kMaxVoices = 4;
    // The release velocity that is written as a note-on of velocity 0.
    static constexpr std::int32_t kDefaultReleaseVelocity = VoiceSlots<kMaxVoices>::kPlainReleaseVelocity;

    enum ParameterId : std::int32_t { kPolyphonyId = 1, kAllocationTypeId = 2 };
    enum AllocationType : std::int32_t { kRoundRobin = 0, kSmart = 1, kGlitchAvoider = 2 };

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Id 1: the polyphony changed; everything is released at the next block.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // 1 for code 6, else 0.
    std::int32_t canDo(std::int32_t code) override;
    // Code 6 with a time_saver_voice_group* (null detaches): kept; true. Other codes: false.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // The voice count n: "polyphony" held to 1..4.
    std::int32_t voiceCount() const;
    // The voice for a new note by the allocation type, already released when it was sounding; -1
    // drops the note.
    std::int32_t allocateVoice(std::uint32_t time, std::int32_t key);
    // Sends the note-on of a voice (releasing it first when it sounds); voices above 3 are ignored.
    void startVoice(std::int32_t voice, std::int32_t key, std::int32_t velocity, std::uint32_t time);
    void releaseVoice(std::int32_t voice, std::uint32_t time, std::int32_t velocity);
    void monoNoteOn(std::int32_t key, std::int32_t velocity, std::uint32_t time);
    void monoNoteOff(std::int32_t key, std::uint32_t time);
    // A copy of the event on outputs 1..n.
    void broadcastEvent(const MidiEvent& event);

    EnumParameter voiceAllocationType;                         // id 2
    Parameter_T<LinearDriver, ParameterIntValue> polyphony;    // id 1
    VoiceSlots<kMaxVoices> slots;   // the voices live as long as the module
    std::int32_t roundRobinPosition = 0;
    std::int32_t releaseVelocityConstant = 0;
    bool resetPending = false;
    std::int32_t monoKey = -1;
    HeldKeys heldKeys;
    std::int32_t lastMonoVelocity = 0;
    time_saver_voice_group* timeSavers = nullptr;  // owned by the graph; null until dispatch 6

private:
    void wakeVoice(std::int32_t voice);
};

} // namespace pellavin

#pragma once
// The MIDI file players: class-based modules that play Standard MIDI Files (modules/sequencers/
// midi_file_data.h) into their MIDI output. The scripts send the file's bytes as dispatch code 19
// (special request 1002, "name\n" and the payload); the players never open files themselves.
//
//   MidiFilePlayer2Module      "midi_file_player_2"      in: clock, gate  out: MIDI
//       one file, looped, clocked by its own clock at the file's starting tempo or by pulses on
//       input 1; started and stopped by the gate on input 2, its `play` parameter, or the "play"
//       command (4 bytes), which plays the file once.
//   MultiMidiFilePlayerModule  "multi_midi_file_player"  in: clock, MIDI  out: MIDI
//       seven sequences (payload: the sequence number byte, then the file); MIDI Start, Stop and
//       Song Select on input 2 run it and choose the sequence, a change of sequence lands on a beat;
//       clocked like the single player or by an attached `transport` module, scaled by
//       `speed_multiplier`; note-on velocities scaled by `intensity`; output 1 ms late. The loaded
//       sequences are parameters, so they are saved and restored with the module's state.
//
// Both play slot 0 of a file (channel messages only), 240 clock pulses per quarter note, and follow
// the file's meter for their bar and beat displays.
//
// Threads: loading (dispatch 19), the multi player's state restore and transport attachment run on
// the control side and wait for the module's lock; process runs on the audio thread and only tries
// the lock, skipping the block while the loader holds it. Everything the two sides share is touched
// under the lock; a change of the single player's `play` made by a parameter event is taken up by
// the next block, so that nothing on the audio thread waits.

#include "engine/midi_event_buffer.h"
#include "engine/standard_module.h"
#include "engine/sync_port.h"
#include "modules/sequencers/midi_file_data.h"
#include "parameters/direct_parameter.h"
#include "parameters/enum_parameter.h"
#include "parameters/string_parameter.h"
#include "platform/lock.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <memory>

// The clock both players count: their own square wave at the file's starting tempo (240 pulses per
// quarter note), or the samples of an input. Audio thread.
struct MidiFilePlayerClock {
    float previousClock = 0.0f;
    float clockPhase = 0.0f;
    float halfPeriod = 44100.0f / 960.0f;
    float clockValue = 1.0f;

    // Restarts the internal clock low for `tempo` beats per minute at `sampleRate`.
    void restart(float sampleRate, float tempo);
    // One sample: true on a pulse (the clock sample rises above 0.5).
    bool pulse(bool internal, float input);
};

// The five display values both players report to the editor: tempo, meter, bar and beat (from 1).
struct MidiFilePlayerDisplay {
    // The display values' parameter ids. Scripts and stored texts use the numbers.
    enum Id : std::int32_t {
        kTempoBpmDisplayFloatId = 13,
        kTempoNumeratorDisplayFloatId = 14,
        kTempoDenominatorDisplayFloatId = 15,
        kCurrentBarFloatId = 16,
        kCurrentBeatFloatId = 17,
    };

    DirectParameter tempo;        // id 13
    DirectParameter numerator;    // id 14
    DirectParameter denominator;  // id 15
    DirectParameter bar;          // id 16
    DirectParameter beat;         // id 17

    // 120 BPM, 4/4, bar 1, beat 1, registered read-only with the module. Control thread.
    void setUp(StandardModule& module);
    void setMeter(float bpm, std::uint32_t beats, std::uint32_t unit);
    // Announces beat, bar, tempo, numerator and denominator, in this order.
    void announce(StandardModule& module);
};

class MidiFilePlayer2Module : public StandardModule {
public:
    static constexpr const char* typeId = "midi_file_player_2";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;

    // The parameter ids besides the display values'. Scripts and stored texts use the numbers.
    enum Id : std::int32_t {
        kPlayId = 2,
        kClockSourceId = 3,
        kTempoTextId = 10,
        kBarTextId = 11,
        kBeatTextId = 12,
    };

    MidiFilePlayer2Module();
    ~MidiFilePlayer2Module();

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // Id 2 (`play`): 0 stops (rewinds), anything else restarts the tick fraction so that the next
    // pulse advances one tick. Taken up by the next block.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // 19 (bytes, uint32 length): exactly "play" plays the file once from where it stands (other 4-byte
    // payloads are ignored, 1); anything else is a file: 1 when it was read, 0 when not.
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    // Control side: reads a file and makes it the one that plays; the result of the reading.
    bool load(const std::uint8_t* bytes, std::size_t length);

    MidiFileData loaded;
    MidiFilePlayerClock clock;
    std::uint32_t resolution = 96;
    std::uint32_t length = 0;
    float ticksPerBeat = 96.0f;
    std::uint32_t beatsPerBar = 4;
    std::unique_ptr<MidiFileData> playing;
    std::uint32_t tick = 0;
    std::uint32_t tickPhase = 0;        // 240ths of a tick
    bool allNotesOffPending = false;
    int resetBurstPending = 0;          // 0 none, 1 the load's burst (sustain included)
    bool previousGate = false;
    std::int32_t lastBar = 0;
    std::uint32_t lastBeat = 0;
    orv_mutex lock = nullptr;
    bool displayDirty = true;
    bool loop = true;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> startRequested{false};

    EnumParameter play;                 // id 2, "Stop" / "Play"
    EnumParameter clockSource;          // id 3, "Internal" / "External"
    StringParameter tempoText;          // id 10, "120 BPM, 4/4" until a file is loaded
    StringParameter barText;            // id 11
    StringParameter beatText;           // id 12
    MidiFilePlayerDisplay display;      // ids 13..17

private:
    void stop();
    void updateDisplay();
    void setCountText(StringParameter& text, std::uint32_t number);
};

class MultiMidiFilePlayerModule : public StandardModule {
public:
    static constexpr const char* typeId = "multi_midi_file_player";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 1;
    static constexpr std::int32_t kSequences = 7;

    // The parameter ids besides the display values'. Scripts and stored texts use the numbers.
    enum Id : std::int32_t {
        kClockSourceId = 3,
        kSpeedMultiplierId = 18,
        kIntensityId = 19,
        kCurrentSequenceId = 20,
        kLoadedSequence0Id = 50,  // ..56, one per sequence
    };
    static constexpr std::int32_t kNone = -1;

    MultiMidiFilePlayerModule();
    ~MultiMidiFilePlayerModule();

    void initParameters(std::istream& input) override;
    void process(std::uint32_t frames) override;
    // From a loaded state (reason 1): a `loaded_sequence_k` reloads sequence k, `current_sequence`
    // becomes the requested sequence. Control side.
    void notify(std::int32_t parameterId, std::int32_t reason) override;
    // 19 (payload, uint32 length): empty clears every sequence; one byte k clears sequence k; a longer
    // payload loads the file behind the number byte into sequence k. 1 when done, 0 for a number
    // outside 0..6 or a file that could not be read. 17 (module record): attaches it as the
    // transport when it is one, else detaches (0).
    bool dispatch(std::int32_t code, std::va_list arguments) override;

    std::array<MidiFileData, kSequences> loaded;
    std::int32_t selected = 0;
    std::int32_t requested = 0;
    bool changePending = false;
    std::array<std::unique_ptr<MidiFileData>, kSequences> copies;
    bool running = false;
    MidiFilePlayerClock clock;
    std::uint32_t resolution = 96;
    std::uint32_t increment = 96;       // 240ths of a tick per pulse before speed_multiplier
    std::uint32_t length = 0;
    float ticksPerBeat = 96.0f;
    std::uint32_t beatsPerBar = 4;
    MidiFileData* active = nullptr;     // copies[selected] while it plays
    std::uint32_t tick = 0;
    std::uint32_t tickPhase = 0;
    bool allNotesOffPending = false;
    int resetBurstPending = 0;          // 0 none, 1 the load's burst (sustain included)
    std::int32_t lastBar = 0;
    std::uint32_t lastBeat = 0;
    orv_mutex lock = nullptr;
    bool displayDirty = true;
    TransportModuleHandle transport;
    double transportRate = 0.0;         // transport ticks per sample
    double transportPhase = 0.0;
    std::int32_t outputDelay = 44;      // samples added to every output event (1 ms)

    DirectParameter speedMultiplier;    // id 18
    DirectParameter intensity;          // id 19
    EnumParameter clockSource;          // id 3
    MidiFilePlayerDisplay display;      // ids 13..17
    DirectParameter currentSequence;    // id 20
    std::array<StringParameter, kSequences> loadedSequence;  // ids 50..56

private:
    bool load(std::int32_t k, const std::uint8_t* bytes, std::size_t length);
    void clearSequence(std::int32_t k);
    void select(std::int32_t k, bool restart);
    void stopActive();
    double currentTransportRate() const;
    std::uint32_t pulseIncrement() const;
    void setPositionDisplay(float bar, float beat);
};

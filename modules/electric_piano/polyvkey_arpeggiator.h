#pragma once
// PolyvkeyArpeggiator: the arpeggiator embedded in the polyphonic voice keyboards. It turns the
// notes held on the keyboard into a stepped arpeggio: a 16-step on/rest pattern, six note orders,
// octave copies of the held notes, a free clock (arp_rate) or a clock counted in pulses of a sync
// signal (arp_sync), a latch, and short or legato steps. The owning keyboard feeds it the block's
// note events (already through its pedal stage) and plays the arpeggiator's output list on its
// voices instead of the keys.
//
// Also here: processInputEvents, the note-hold routine that runs a NoteHoldStage over a block of
// note events (the keyboard's pedal stage and the arpeggiator's latch stage both use it).
//
// Free clock: a tick every 30 x rate / (14400 x arp_rate) samples, a step every 241 ticks; without
// legato a step's note ends two ticks before the next step. Sync clock: a step every 60 x T rising
// edges of the sync signal (high above 0.1), T the division length in beats of entry arp_sync of
// the tempo-sync division table.
//
// Parameters live in this object and are registered on the owning module by initParameters:
//   120..135 arp_step_0..15 (0..1, 1)   137 arp_length (0..15, 15)   138 arp_octave_range (0..4, 0)
//   139 arp_octave_span (0..2, 1)       140 arp_note_order (0..5, 0: up, down, up-down, up-down
//   repeating the turning notes, chord, silent)   141 arp_sync (0..24, 17; 0 = free clock)
//   143 arp_latch (0..1, 0)   142 arp_rate (1..50, 5)   144 arp_use_long_arp_step (0..1, 0)
//   145 arp_current_step (0..16, 16; display only, list flags 0x15)
//
// Owned by value inside the keyboard's module state. Audio thread only, inside the owner's block
// (initParameters on the control thread at construction).

#include "modules/electric_piano/note_hold_stage.h"
#include "parameters/parameter_t.h"

#include <cstdint>

struct module_record;

class PolyvkeyArpeggiator {
public:
    using IntParameter = Parameter_T<LinearDriver, ParameterIntValue>;

    enum ParameterId : std::int32_t {
        kStep0 = 120,  // ..135
        kActive = 136, // the owner's arp_active
        kLength = 137,
        kOctaveRange = 138,
        kOctaveSpan = 139,
        kNoteOrder = 140,
        kSync = 141,
        kRate = 142,
        kLatch = 143,
        kLongStep = 144,
        kCurrentStep = 145,
    };

    enum NoteOrder : std::int32_t {
        kOrderUp = 0,
        kOrderDown = 1,
        kOrderUpDown = 2,
        kOrderUpDownRepeat = 3,
        kOrderChord = 4,
        kOrderSilent = 5,
    };

    static constexpr int kSteps = 16;
    static constexpr int kNoStep = 16;  // arp_current_step when no step is shown

    // --- Parameters ---
    IntParameter step[kSteps];
    IntParameter length;
    IntParameter octaveRange;
    IntParameter octaveSpan;
    IntParameter noteOrder;
    IntParameter sync;
    IntParameter latch;
    Parameter_T<ExponentialDriver, ParameterFloatValue> rate;
    IntParameter longStep;
    IntParameter currentStepDisplay;

    // --- State ---
    std::int32_t held[128];        // velocity of each held note, 0 = not held
    std::int32_t currentNote;
    std::int32_t currentVelocity;
    std::uint8_t found;            // the last step chose a note
    std::uint8_t directionUp;      // orders 2 and 3: 1 up, 0 down
    std::int32_t heldCount;
    std::int32_t lastEmitted;      // -1 none
    std::uint8_t emitted[128];     // notes sounding from the current chord step (order 4)
    std::uint8_t latchRelease;     // the last held note went while latched: a new chord continues
    NoteHoldStage latchStage;
    std::int32_t currentStep;
    std::uint8_t clockGate;        // sync: input high at the previous sample; free: a step at the last tick
    float tickLength;              // samples
    float phase;
    float countdown;
    std::int32_t outputCount;
    NoteEvent output[kNoteEventListLength];  // times relative to the block start
    float sampleRate;

    // Creates the parameters, registers them on the owner in the order of the table above, and
    // clears the state: current step 15, tick length from the rate, latch stage initialised.
    // Control thread, at the owner's construction.
    void initParameters(module_record* owner, float rate);

    // Forgets every held and latched note and the output list. The clock, the current step and the
    // last emitted note stay. Audio thread.
    void reset();

    // Fills the output list for one block of n samples starting at blockStart (the time axis of
    // the input events). `input` holds `count` events sorted by time, read from `readCursor` on;
    // `syncSignal` (n samples, may be null = low) is read only while arp_sync is not 0. Audio thread,
    // real-time safe.
    void process(const NoteEvent* input, std::int32_t& readCursor, std::int32_t count, const float* syncSignal,
                 std::int32_t blockStart, std::int32_t n, bool pedalDown);

    // The note-hold routine: runs `stage` over the events from readCursor whose time is before
    // blockStart + n, into the stage's output list (at most kNoteEventListLength events; later ones
    // are dropped). Audio thread, real-time safe.
    static void processInputEvents(NoteHoldStage& stage, bool hold, const NoteEvent* events, std::int32_t count,
                                   std::int32_t& readCursor, std::int32_t blockStart, std::int32_t n, bool flush,
                                   bool noteOffBeforeRestrike, bool smoothRestrikeVelocity);

    // The velocity of note m for the arpeggio: its own held entry, else findHeldNoteByOctave.
    std::int32_t heldVelocity(int note) const;
    // The velocity of the nearest held note an octave multiple away within arp_octave_range in the
    // direction of arp_octave_span (below first when both); 0 when none.
    std::int32_t findHeldNoteByOctave(int note) const;
    // Moves to the next note of arp_note_order; false (found stays 0) when there is none.
    bool chooseNextNote();
    void addNote(int note, int velocity);
    void releaseNote(int note);

    // The step shown in arp_current_step: the current step while a note is held, else kNoStep.
    std::int32_t displayedStep() const { return heldCount > 0 ? currentStep : kNoStep; }

private:
    void emit(std::int32_t time, std::int32_t note, std::int32_t velocity);
    void endSoundingNotes(std::int32_t time);
    void emitChord(std::int32_t time, bool onlyNew);
    void takeLatchEvent(const NoteEvent& event, std::int32_t time);
    void doStep(std::int32_t time);
};

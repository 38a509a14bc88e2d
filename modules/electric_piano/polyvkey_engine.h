#pragma once
// The keyboard engine behind `tinewood_pm_polyvkey` (tinewood_pm_polyvkey.h) and the keyboard types
// that run the same algorithm with other switches and limits (keyboard_variants.h). Everything the
// electric piano keyboard's header says holds for every flavour except what its fields below change.

#include <cstdint>

struct module_record;

struct PolyvkeyFlavour {
    const char* typeName;  // stored on the record
    int maxVoices;         // the voice table: capacities of the init line are held to 1..maxVoices
    // A note struck again while the pedal holds it moves to a new voice and the old voice rings out;
    // without it the note-hold stage sends a note-off and a note-on in the same sample and the note
    // keeps its voice (which then waits the 16-sample gap of a silent voice).
    bool newVoiceForRestrike;
    // A held note re-struck softer keeps part of its earlier velocity, and a voice taken over while
    // the pedal holds waits 50 samples at 44.1 kHz (with a tiny random pitch offset) instead of 400.
    bool smoothRestrikeVelocity;
    // Gates rise at the note event itself on a silent voice; a sounding voice struck again closes
    // its gate for 16 samples (never 400), its pitch outlet holding the previous pitch meanwhile.
    bool onTimeGates;
    enum class MidiSource : std::uint8_t {
        Graph,       // the graph's MIDI input state, handed over with dispatch code 0
        WireInlet,   // inlet 2: events decoded by their own channel into an omni state of its own
        Slot0Inlet,  // inlet 2: every event taken as channel 1 into an omni state of its own
    };
    MidiSource midiSource;
    // The general keyboard: a fourth outlet per voice carrying the voice's note events (status
    // 0x90, velocity 0 for a note-off), a choice of bend source (30..32), mixer and master fine
    // tuning (146..148), and modulatable tuning_fine and unisson_detune.
    bool general;
};

// A keyboard of the flavour from its init line "%f %d %f %d %d %63s" (sample rate, channel
// handling, bend range, channel, voices, name). Null, with the reason in the engine message, when
// the line has no sample rate above 0; null when memory is exhausted. Control thread.
module_record* newPmPolyvkeyModule(const PolyvkeyFlavour& flavour, const char* line);

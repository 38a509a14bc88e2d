#pragma once
// The 151 DSP atomic slots that the synth controller shares between the audio thread and its
// scripts, and what the audio thread writes into them: controller values, program, pressure, pitch
// bend and held notes from the block's MIDI, the packed last controller message, and the output
// meters. Also the output clipping that ends every block.
//
// Every slot is a float read and written atomically; any thread may read or write any slot without
// a lock. The routines below run on the audio thread and are real-time safe.

#include <array>
#include <atomic>
#include <cstdint>

struct MidiEvent;

namespace dsp_slots {

constexpr int kCount = 151;

// Slots the controller writes; every other slot belongs to the scripts.
enum Slot : int {
    kFirstController = 0,       // 0-127: last value of controller n, any channel; -1 until seen
    kProgram = 128,             // last program number, any channel; -1 until seen
    kMeanSquareLeft = 129,      // output mean square, time constant 0.01 s
    kMeanSquareRight = 130,
    kPeakLeft = 131,            // largest |sample| seen; only ever raised
    kPeakRight = 132,
    kMidiActivity = 133,        // 1 after a note-on, controller, program, pressure or bend
    kExclusiveRequest = 134,    // a script sets 1 to get callbacks.safe(); the controller clears it
    kTransportPlaying = 136,
    kTempo = 137,               // beats per minute
    kProcessingLoad = 138,      // 1.0 = the last block took as long as it lasts
    kLastController = 139,      // packed, see trackController
    kPitchBend = 140,           // -1 to +1
    kChannelPressure = 141,
    kSlowMeanSquareLeft = 142,  // output mean square, time constant 4 s
    kSlowMeanSquareRight = 143,
    kFirstHeldNotes = 144,      // 144-149: held notes as bit sets of 24 notes each (149: notes 120-127)
    kLastHeldNotes = 149,
    kNoteOnSeen = 150,          // 1 after a note-on
};

// Fields of the packed last controller message (slot 139).
constexpr std::uint32_t kPackedValid = 1u << 20;
constexpr std::uint32_t kPackedPair = 1u << 21;  // the fine half of a 14-bit controller pair
constexpr int kControlChannelPressure = 128;
constexpr int kControlPitchBend = 129;

class AtomicSlots {
public:
    // Slots 0-128 start at -1, the tempo at 120, every other slot at 0.
    AtomicSlots();
    // 0.0 outside 0-150.
    float get(int index) const;
    // Ignored outside 0-150.
    void set(int index, float value);

private:
    std::array<std::atomic<float>, kCount> slots_;
};

// The control id of a controller (0-127), channel-pressure (128) or pitch-bend (129) message, else -1.
int controlOf(const MidiEvent& event);

// Packs a controller, pressure or bend message into slot 139: bits 0-7 the control id, 8-15 the
// message's second data byte, 16-19 the channel, bit 20 valid, bit 21 set when the message is the
// fine half (controller 32-63) following its coarse half on the same channel, or repeats a message
// that had the bit. Other messages change nothing.
void trackController(AtomicSlots& slots, const MidiEvent& event);

// Applies one event to the controller, program, pressure, bend, activity and held-note slots.
void scanEvent(AtomicSlots& slots, const MidiEvent& event);

// The output curve with soft clipping on: the identity between -0.7 and 0.7, beyond that a curve
// that continues it with slope 1 and approaches ±1.
float softClip(float x);
// With soft clipping off: limited to ±0.99999.
float hardLimit(float x);

} // namespace dsp_slots

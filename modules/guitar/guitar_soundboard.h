#pragma once
// guitar_soundboard and guitar_soundboard_qx1: the body of an acoustic guitar for a string signal.
// A network of four delay lines with damping filters (the plate), two resonant body modes near
// 97 Hz and 187 Hz, and an output high-pass, all scaled by a size choice. Input 1 is the signal fed
// into the body; inputs 2 to 8 are compensation signals subtracted from the output; output 1 is the
// body signal. Both editions store the type name "guitar_soundboard" and read each other's text.
//
// Init "<rate> <block> <name>". Knob events for ids 3, 4, 5 and 20 run against their parameter
// (MIDI value 127 minus the knob); id 30 folds the decay offset into the two decays.
//
// The creators run on the control thread; the process callbacks on the audio thread.

#include <cstdint>

struct module_record;

namespace guitar_soundboard {

inline constexpr const char* kTypeId = "guitar_soundboard";

// The parameter ids, named after the parameters, with the message that folds the decay offset
// into the decays. Scripts and stored texts use the numbers.
enum ParameterId : int {
    kSoundboardSizeId = 1,
    kBodyToneId = 2,  // in no list and reached by no event
    kBodyDecayId = 3,
    kPlateToneId = 4,
    kPlateDecayId = 5,
    kDecayOffsetId = 20,
    kApplyDecayOffsetId = 30,
    kBodyAmp1Id = 8080,
    kBodyAmp2Id = 8081,
};

} // namespace guitar_soundboard

namespace guitar_soundboard_qx1 { inline constexpr const char* kTypeId = "guitar_soundboard_qx1"; }

module_record* create_guitar_soundboard(const char* line);
module_record* create_guitar_soundboard_qx1(const char* line);

// The four delay lengths (samples) of an edition (0 or 1 for qx1) at a size index and sample rate.
struct SoundboardLineLengths {
    std::int32_t length[4];
};
SoundboardLineLengths guitar_soundboard_lengths(int edition, int sizeIndex, float sampleRate);

#pragma once
// pick_up: a magnetic pickup coil in front of a vibrating tine or string. It turns the
// displacement signal of its inlet into the coil's voltage, given the coil's vertical offset
// (symmetry a), its distance b to the object, an input and an output gain, and one of two models:
// 0, the field of a point source (1/(b² + (x + a)²), its rest value removed) through a 70 Hz
// high-pass; 1, the object's velocity times a rational field-gradient curve.
//
// Init line "%f %d %f %f %f %f %63s": sample rate (Hz), an unused integer, symmetry a, distance b,
// input gain, output gain, instance name. Inlet 1 the displacement, outlet 1 the coil signal.
// The older parameter scheme: events carry MIDI values (ids 1 symmetry, 2 distance, 3 input gain,
// 7 output gain, 9 saturation, 20 model); the text block holds the values themselves.

struct module_record;

namespace pick_up {

inline constexpr const char* kTypeId = "pick_up";

// The parameter ids, named after what they set (the text keys of symmetry and distance are "a"
// and "b"). Scripts and stored texts use the numbers.
enum ParameterId : int {
    kSymmetryId = 1,
    kDistanceId = 2,
    kAmpInId = 3,
    kAmpOutId = 7,
    kSaturationId = 9,
    kModelId = 20,
};

} // namespace pick_up

// The factory: null when the line has no positive sample rate or memory is exhausted. Missing
// numbers after the rate count as 0. Control thread.
module_record* create_pick_up(const char* init);

#pragma once
// The struck modal module (type "multi_mode"): a mode_set turned into a bank of tuned band-pass
// resonators, all driven by one excitation signal (usually a mallet's force pulse) and summed into
// one output. The pitch control transposes every mode together; the gate switches between the
// body's own damping (high) and the dampers, 500 times faster (low); an optional high-pass path
// adds the part of the excitation above the highest mode.
//
// Normally made by a struck body type (beam, marimba, membrane, plate, string; modal_bodies.h),
// which computes the set and deposits it (mode_set_handles.h).
//
// Ports: input 1 gate, input 2 excitation, input 3 pitch control (octaves × modulation); output 1.
// Parameters (events carry panel values 0..127; the text block holds the values themselves):
// 1 "amplitude", 3 "damping", 4 "damp_freq", 6 "modulation", 7 "freq_dev", 8 "amp_freq",
// 9 amp_highpass (events only).

struct module_record;

namespace multi_mode {

inline constexpr const char* kTypeId = "multi_mode";

// The parameter ids, named after the keys of the saved text. Scripts and stored texts use the
// numbers.
enum ParameterId : int {
    kAmplitudeId = 1,
    kDampingId = 3,
    kDampFreqId = 4,
    kModulationId = 6,
    kFreqDevId = 7,
    kAmpFreqId = 8,
    kAmpHighpassId = 9,
};

} // namespace multi_mode

// Init line "%f %d %d <handle> %d %d %d %63s %63s": sample rate, block size (unused), the most
// modes to keep, the handle of a deposited mode set (claimed and freed here), excitation point,
// pickup point (rows of the set's shape matrix, held to its size), 0, instance name, and an unused
// word. Null, with the reason in the engine message, for a line it cannot use. Control thread.
module_record* create_multi_mode(const char* init);

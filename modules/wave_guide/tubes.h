#pragma once
// Tubes that colour a signal (category Resonators) and the tube reverb (category Effects). Each is a
// record whose state is a wave-guide network (resonator_network.h) with one input and one output;
// parameter 1 "decay" sets the damping of the cylinders (text name damping_coef), 0 until it is set
// or loaded, so that a fresh tube passes the signal once without resonance.

struct module_record;

namespace tube { inline constexpr const char* kTypeId = "tube"; }
namespace tube4 { inline constexpr const char* kTypeId = "tube4"; }
namespace reverb { inline constexpr const char* kTypeId = "reverb"; }

// "tube": one cylinder. Init line "%f %d %f %f %d %63s": sample rate, block size, radius (m),
// length (m), ending type (non-zero open and radiating, 0 closed and rigid), instance name. The
// input imposes the pressure at the left end; the output is the wave leaving the right end.
module_record* create_tube(const char* init);

// "tube4": four cylinders in series, joined by three two-port junctions. Init line
// "%f %d %f %f %f %f %f %f %f %f %d %63s": rate, block size, radius and length of each tube, ending
// type of the fourth, instance name. The output is three times the wave leaving the fourth tube.
module_record* create_tube4(const char* init);

// "reverb": three cylinders joined at one end; the input enters as a flow at the junction, every
// far end radiates, and the output is the negated pressure at the junction. Init line
// "%f %d %f %f %f %f %f %f %63s": rate, block size, radius and length of each tube, instance name.
module_record* create_reverb(const char* init);

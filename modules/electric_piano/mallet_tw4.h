#pragma once
// mallet_tw4: the hammer of the tine models, a `mallet` exciter (type name "mallet") created with
// the quadratic mapping of its modulation depths (exactly 1 at MIDI value 64) and with stiffness
// 500 Hz and strength 1.

struct module_record;

namespace mallet_tw4 {

inline constexpr const char* kTypeId = "mallet_tw4";

} // namespace mallet_tw4

// The factory: reads the engine's creation text "<sample rate> <block size> <name>" and builds the
// mallet from "<sample rate> <block size> 500 1 <name>". Null when the mallet cannot be built (no
// positive sample rate, no memory). Control thread.
module_record* create_mallet_tw4(const char* init);

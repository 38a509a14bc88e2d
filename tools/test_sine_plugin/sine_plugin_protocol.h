#pragma once
// What the tests know of tw_test_sine_plugin beyond plain VST 2: the vendor-specific calls through
// which a test makes the plug-in call its host, and the record in which it reports what its last block
// saw of the host.

#include "sdk/vst2/abi.h"

namespace sine_plugin {

inline constexpr vst2::VstInt32 uniqueID = vst2::fourCharCode('T', 'w', 'S', 'n');

enum Parameter : int {
    gain = 0, // normalized 0..1 = level 0..2, 0.5 at start
    tune = 1, // normalized 0..1 = -100..+100 cents, 0.5 at start
    parameterCount,
};

// effVendorSpecific indexes.
inline constexpr vst2::VstInt32 testAutomate = vst2::fourCharCode('t', 'A', 'u', 't'); // value = parameter,
    // opt = normalized value: begin edit, set and automate, end edit
inline constexpr vst2::VstInt32 testResize = vst2::fourCharCode('t', 'S', 'i', 'z'); // value = width,
    // opt = height: asks can-do "sizeWindow", then to size the window; answers the host's answer
inline constexpr vst2::VstInt32 testUpdateDisplay = vst2::fourCharCode('t', 'D', 'i', 's');
inline constexpr vst2::VstInt32 testTransport = vst2::fourCharCode('t', 'T', 'i', 'm'); // ptr = SeenTransport*

struct SeenTransport {
    vst2::VstTimeInfo time; // copy of the host's record at the last block
    vst2::VstInt32 hadTime; // the host answered audioMasterGetTime
    vst2::VstInt32 processLevel; // the host's answer at the last block
    vst2::VstInt32 blocks; // processReplacing calls so far
};

} // namespace sine_plugin

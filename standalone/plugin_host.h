#pragma once
// The VST 2 host side of the standalone program: the host callback that the in-process plug-in
// instance talks to, and the listener through which the program's content component answers the
// calls that concern its window.

#include "sdk/vst2/abi.h"

namespace orv::vst {

// Receives the plug-in's host calls before the callback's own answers; 0 means "not handled".
class AudioMasterListener {
public:
    virtual vst2::VstIntPtr handleAudioMasterCall(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                                  vst2::VstIntPtr value, void* ptr, float opt) = 0;

protected:
    ~AudioMasterListener() = default;
};

// The product string by which the plug-in knows it runs inside this program.
inline constexpr char kStandaloneProductString[] = "ORV Universal Host";

// The host callback: the listener kept in the effect's resvd1 answers first; then the version (1)
// and the product string; everything else is 0. Any thread the plug-in calls from.
vst2::VstIntPtr standaloneHostCallback(vst2::AEffect* effect, vst2::VstInt32 opcode, vst2::VstInt32 index,
                                       vst2::VstIntPtr value, void* ptr, float opt);

// Creates the instance through `entry` (the program's own VSTPluginMain) with standaloneHostCallback,
// keeps `listener` in its resvd1 and opens it (effOpen). Null only when the entry declines.
// Message thread.
vst2::AEffect* createPluginInstance(vst2::AEffect* (*entry)(vst2::audioMasterCallback), AudioMasterListener* listener);

} // namespace orv::vst

#pragma once
// The program's own VST 2 entry: the same plug-in as tinewood_vst.so, linked into the program.

#include "sdk/vst2/abi.h"

extern "C" vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback host);

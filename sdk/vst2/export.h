#pragma once
// Exporting a VST 2 library's entry function; the project builds every other symbol hidden. A plug-in
// library defines
//
//   extern "C" TW_VST2_EXPORT vst2::AEffect* VSTPluginMain(vst2::audioMasterCallback host) { ... }
//   TW_VST2_MAIN_ALIAS
//
// The second line exports the same entry under the name "main", which older hosts look for (C++ cannot
// declare a function named main, so the alias takes its symbol name from asm).

#include "sdk/vst2/abi.h"

#define TW_VST2_EXPORT __attribute__((visibility("default")))

#define TW_VST2_MAIN_ALIAS                                                                          \
    extern "C" TW_VST2_EXPORT vst2::AEffect* twVst2MainAlias(vst2::audioMasterCallback) __asm__("main"); \
    extern "C" vst2::AEffect* twVst2MainAlias(vst2::audioMasterCallback host) { return VSTPluginMain(host); }

// The second entry of the instrument's library, for the wrappers that load a private copy of it:
// called with the installed file's path before VSTPluginMain, so that the copy finds the
// installation beside the file it was copied from (platform::setOriginalLibrary).
namespace vst2 {
inline constexpr const char* kOriginalLibraryEntry = "tinewoodOriginalLibrary";
using OriginalLibraryEntry = void (*)(const char* installedPath);
} // namespace vst2

#pragma once
// The effVendorSpecific codes (the dispatcher's index) that the plug-in answers for its own wrappers
// and for hosts that know them. Arguments and answers as each line says; 0 means not answered.

#include "sdk/vst2/abi.h"

namespace vst2 {

// ptr = 16-byte buffer for the product's short display name -> 1.
inline constexpr VstInt32 kProductShortName = 0x6000;
// value = parameter, ptr = text buffer, opt = its size in bytes -> 1 with the parameter's long name.
inline constexpr VstInt32 kLongParameterName = 0x6010;
// ptr = VstInt32 that receives the file descriptor of the editor's connection to the X server -> 1
// while the editor has one (after its first effEditOpen). A host whose run loop watches descriptors
// calls effEditIdle when it becomes readable, so the editor handles its window events when they
// arrive rather than at the next idle tick.
inline constexpr VstInt32 kEditorEventDescriptor = 0x6020;

} // namespace vst2

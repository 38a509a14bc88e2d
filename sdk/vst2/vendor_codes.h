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

// The display text of a parameter at any value, and the value of a typed text, for wrappers whose
// hosts ask for texts of values other than the current one (VST 3 automation lanes, tooltips and
// typed values). value = parameter, ptr = ParameterText.
// kParameterTextOfValue: reads `normalized`, writes `text` (ASCII, terminated) -> 1.
// kParameterValueOfText: reads `text`, writes `normalized` -> 1 when the text reads as a value of the
// parameter, 0 when it does not (`normalized` untouched).
inline constexpr VstInt32 kParameterTextOfValue = 0x6011;
inline constexpr VstInt32 kParameterValueOfText = 0x6012;
struct ParameterText {
    float normalized;
    char text[256];
};

// Parameters that learned MIDI controllers moved, for a wrapper that tells its host of them itself
// (a VST 3 host hears of them as the block's output parameter changes). ptr = LearnedMoves -> 1:
// `count` indexes of parameters moved since they were last taken, each taken once, at most
// kLearnedMovesPerCall a call (call again while `count` is that many). The audio thread may call it:
// no lock, no allocation. Moves nobody takes are told from the editor's idle while it is open.
inline constexpr VstInt32 kTakeLearnedMoves = 0x6030;
inline constexpr VstInt32 kLearnedMovesPerCall = 64;
struct LearnedMoves {
    VstInt32 count;
    VstInt32 indexes[kLearnedMovesPerCall];
};

} // namespace vst2

#pragma once
// The VST 2 declarations JUCE's plug-in hosting (juce::VSTPluginFormat) includes, taken from
// Debian's fst-dev header (reverse-engineered, GPL-3.0-or-later) instead of the VST 2 SDK. Only the
// real-host test program compiles this folder; no shipped target sees it. JUCE includes this file
// and aeffectx.h inside its namespace Vst2.
//
// fst describes two records shorter than hosts and plug-ins actually exchange them; used as they are
// they corrupt memory as soon as a plug-in is loaded:
// - VstSpeakerArrangement ends in a flexible speakers[] there, while JUCE allocates the record with
//   sizeof() and writes up to eight speakers into it;
// - VstPinProperties stops after shortLabel, while plug-ins clear the whole record they are handed,
//   48 more bytes.
// Both are renamed out of the way while fst's header is read and declared again below with fst's
// field offsets and their full size.

#ifndef FST_DONT_DEPRECATE_UNKNOWN
#define FST_DONT_DEPRECATE_UNKNOWN 1
#endif

#define VstSpeakerArrangement FstShortVstSpeakerArrangement
#define VstPinProperties FstShortVstPinProperties
#include <pluginterfaces/fst/aeffectx.h>
#undef VstSpeakerArrangement
#undef VstPinProperties

// offsetof: JUCE has included the C library long before (no system header inside a namespace).
struct VstSpeakerArrangement {
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8]; // hosts allocate more behind the record for wider layouts
};

struct VstPinProperties {
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char reserved[48];
};

static_assert(offsetof(VstSpeakerArrangement, type) == offsetof(FstShortVstSpeakerArrangement, type));
static_assert(offsetof(VstSpeakerArrangement, numChannels)
              == offsetof(FstShortVstSpeakerArrangement, numChannels));
static_assert(offsetof(VstSpeakerArrangement, speakers) == offsetof(FstShortVstSpeakerArrangement, speakers));
static_assert(sizeof(VstSpeakerArrangement)
              == sizeof(FstShortVstSpeakerArrangement) + 8 * sizeof(VstSpeakerProperties));

static_assert(offsetof(VstPinProperties, label) == offsetof(FstShortVstPinProperties, label));
static_assert(offsetof(VstPinProperties, flags) == offsetof(FstShortVstPinProperties, flags));
static_assert(offsetof(VstPinProperties, arrangementType)
              == offsetof(FstShortVstPinProperties, arrangementType));
static_assert(offsetof(VstPinProperties, shortLabel) == offsetof(FstShortVstPinProperties, shortLabel));
static_assert(sizeof(VstPinProperties) == sizeof(FstShortVstPinProperties) + 48);

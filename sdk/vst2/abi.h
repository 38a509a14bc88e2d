#pragma once
// The VST 2 binary interface as 64-bit Linux hosts and plug-ins exchange it: the effect record, the
// host-to-plug-in dispatcher and the plug-in-to-host callback, the opcode numbers we send or answer,
// and the records that travel through them. Layouts are fixed by the hosts that load us, not by us:
// every offset below is checked by static_asserts here and against an independent description of
// the interface in tests/vst2.
//
// Everything lives in namespace vst2 under the names VST 2 hosts and plug-ins use (vst2::AEffect,
// vst2::VstMidiEvent, vst2::effOpen ...). Plug-in sources write `using namespace vst2;` or qualify.
// Integers that cross the interface are 32-bit except where the record says pointer-sized.

#include <cstddef>
#include <cstdint>

namespace vst2 {

using VstInt16 = std::int16_t;
using VstInt32 = std::int32_t;
using VstInt64 = std::int64_t;
using VstIntPtr = std::intptr_t; // pointer-sized: dispatcher values and answers carry pointers

struct AEffect;

// Host to plug-in: (effect, opcode, index, value, ptr, opt) -> answer. The meaning of every argument
// depends on the opcode (see DispatcherOpcode).
using AEffectDispatcherProc = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                            VstIntPtr value, void* ptr, float opt);
// Renders sampleFrames frames; inputs and outputs are arrays of channel pointers (32-bit float).
using AEffectProcessProc = void (*)(AEffect* effect, float** inputs, float** outputs,
                                    VstInt32 sampleFrames);
using AEffectProcessDoubleProc = void (*)(AEffect* effect, double** inputs, double** outputs,
                                          VstInt32 sampleFrames);
using AEffectSetParameterProc = void (*)(AEffect* effect, VstInt32 index, float value);
using AEffectGetParameterProc = float (*)(AEffect* effect, VstInt32 index);
// Plug-in to host, the same shape as the dispatcher. effect is null for calls made before the
// instance exists (the version query of the entry function).
using audioMasterCallback = VstIntPtr (*)(AEffect* effect, VstInt32 opcode, VstInt32 index,
                                          VstIntPtr value, void* ptr, float opt);

// Four characters packed big-endian into 32 bits, the first in the top byte ('T','W','D','4').
constexpr VstInt32 fourCharCode(char a, char b, char c, char d)
{
    return static_cast<VstInt32>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

inline constexpr VstInt32 kEffectMagic = fourCharCode('V', 's', 't', 'P'); // AEffect::magic
inline constexpr VstInt32 kVstVersion = 2400; // interface version a plug-in reports (effGetVstVersion)

// AEffect::flags
enum VstAEffectFlags : VstInt32 {
    effFlagsHasEditor = 1 << 0,
    effFlagsCanReplacing = 1 << 4, // processReplacing is valid
    effFlagsProgramChunks = 1 << 5, // state travels as one opaque chunk (effGetChunk / effSetChunk)
    effFlagsIsSynth = 1 << 8, // an instrument: MIDI in, audio out
    effFlagsNoSoundInStop = 1 << 9,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// The record a plug-in instance hands to its host. The plug-in owns it and fills everything except
// resvd1 and resvd2, which belong to the host: the standalone program and the wrappers keep a pointer
// to their own object in resvd1, so a plug-in never writes it.
struct AEffect {
    VstInt32 magic; // kEffectMagic
    AEffectDispatcherProc dispatcher;
    AEffectProcessProc process; // old entry; our plug-ins point it at processReplacing
    AEffectSetParameterProc setParameter; // normalized 0..1; any host thread
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs; // audio input channels
    VstInt32 numOutputs; // audio output channels
    VstInt32 flags; // VstAEffectFlags
    VstInt32 flagsPadding; // always 0: some hosts read flags as one pointer-sized word
    VstIntPtr resvd1; // host's: never written by the plug-in
    VstIntPtr resvd2; // host's
    VstInt32 initialDelay; // latency in frames
    VstInt32 realQualities; // unused, 0
    VstInt32 offQualities; // unused, 0
    float ioRatio; // unused, 1
    void* object; // the plug-in's own object behind the record
    void* user; // free for whoever created the instance
    VstInt32 uniqueID; // four-character code of the plug-in
    VstInt32 version; // plug-in version
    AEffectProcessProc processReplacing; // writes outputs, never adds to them
    AEffectProcessDoubleProc processDoubleReplacing; // null unless effFlagsCanDoubleReplacing
    char future[56]; // zero
};

static_assert(sizeof(void*) == 8, "the layouts below are those of 64-bit hosts");
static_assert(offsetof(AEffect, dispatcher) == 8);
static_assert(offsetof(AEffect, numPrograms) == 40);
static_assert(offsetof(AEffect, flags) == 56);
static_assert(offsetof(AEffect, resvd1) == 64);
static_assert(offsetof(AEffect, initialDelay) == 80);
static_assert(offsetof(AEffect, ioRatio) == 92);
static_assert(offsetof(AEffect, object) == 96);
static_assert(offsetof(AEffect, uniqueID) == 112);
static_assert(offsetof(AEffect, processReplacing) == 120);
static_assert(sizeof(AEffect) == 192);

// Calls from the host into the plug-in: AEffect::dispatcher's opcode. Comments give the arguments
// that carry something and the answer.
enum DispatcherOpcode : VstInt32 {
    effOpen = 0, // after creation, before anything else
    effClose = 1, // the instance deletes itself; the record is invalid afterwards
    effSetProgram = 2, // value = program
    effGetProgram = 3, // -> current program
    effSetProgramName = 4, // ptr = text (at most kVstMaxProgNameLen characters)
    effGetProgramName = 5, // ptr = buffer for kVstMaxProgNameLen characters and a zero
    effGetParamLabel = 6, // index, ptr = buffer (unit text, kVstMaxParamStrLen characters)
    effGetParamDisplay = 7, // index, ptr = buffer (value text, kVstMaxParamStrLen characters)
    effGetParamName = 8, // index, ptr = buffer
    effSetSampleRate = 10, // opt = rate in Hz
    effSetBlockSize = 11, // value = largest block in frames
    effMainsChanged = 12, // value 1 = resume (switch on), 0 = suspend
    effEditGetRect = 13, // ptr = ERect** that receives the editor's rectangle -> non-zero with an editor
    effEditOpen = 14, // ptr = parent native window
    effEditClose = 15,
    effEditIdle = 19,
    effGetChunk = 23, // index 0 bank / 1 program, ptr = void** that receives the data -> size in bytes
    effSetChunk = 24, // index as above, value = size, ptr = data -> answer of the plug-in
    effProcessEvents = 25, // ptr = VstEvents* for the next processReplacing
    effCanBeAutomated = 26, // index -> 1 when the host may automate the parameter
    effGetInputProperties = 33, // index, ptr = VstPinProperties* -> 1 when filled
    effGetOutputProperties = 34, // index, ptr = VstPinProperties* -> 1 when filled
    effGetPlugCategory = 35, // -> VstPlugCategory
    effGetEffectName = 45, // ptr = buffer (kVstMaxEffectNameLen characters) -> 1 when filled
    effGetVendorString = 47, // ptr = buffer (kVstMaxVendorStrLen characters) -> 1 when filled
    effGetProductString = 48, // ptr = buffer (kVstMaxProductStrLen characters) -> 1 when filled
    effGetVendorVersion = 49, // -> version
    effVendorSpecific = 50, // index, value, ptr, opt as the vendor defines
    effCanDo = 51, // ptr = capability text -> 1 yes, 0 don't know, -1 no (or a vendor's own answer)
    effGetParameterProperties = 56, // index, ptr = VstParameterProperties* -> 1 when filled
    effGetVstVersion = 58, // -> kVstVersion
    effEditKeyDown = 59, // index = character, value = virtual key, opt = modifiers -> 1 when used
    effEditKeyUp = 60, // as effEditKeyDown
    effSetEditKnobMode = 61, // value = mode
    effStartProcess = 71, // processing is about to start (after effMainsChanged 1)
    effStopProcess = 72, // processing stops (before effMainsChanged 0)
    effGetNumMidiInputChannels = 78, // -> channels
    effGetNumMidiOutputChannels = 79, // -> channels
};

// Calls from the plug-in into the host: the audioMasterCallback's opcode.
enum HostOpcode : VstInt32 {
    audioMasterAutomate = 0, // index = parameter, opt = value: the plug-in changed it itself
    audioMasterVersion = 1, // -> host's interface version; 0 means no VST 2 host
    audioMasterWantMidi = 6, // value = 1: the plug-in wants MIDI events
    audioMasterGetTime = 7, // value = VstTimeInfoFlags wanted -> VstTimeInfo* or 0
    audioMasterSizeWindow = 15, // index = width, value = height (pixels) -> 1 when done
    audioMasterGetCurrentProcessLevel = 23, // -> VstProcessLevels
    audioMasterGetVendorString = 32, // ptr = buffer (kVstMaxVendorStrLen) -> non-zero when filled
    audioMasterGetProductString = 33, // ptr = buffer (kVstMaxProductStrLen) -> non-zero when filled
    audioMasterVendorSpecific = 35, // index, value, ptr, opt as the vendor defines
    audioMasterCanDo = 37, // ptr = capability text -> 1 yes, 0 don't know, -1 no
    audioMasterUpdateDisplay = 42, // names, values or programs changed
    audioMasterBeginEdit = 43, // index = parameter: a gesture starts
    audioMasterEndEdit = 44, // index = parameter: the gesture ends
};

// Text limits of the names that cross the interface, in characters.
inline constexpr int kVstMaxProgNameLen = 24;
inline constexpr int kVstMaxParamStrLen = 8;
inline constexpr int kVstMaxVendorStrLen = 64;
inline constexpr int kVstMaxProductStrLen = 64;
inline constexpr int kVstMaxEffectNameLen = 32;
inline constexpr int kVstMaxLabelLen = 64;
inline constexpr int kVstMaxShortLabelLen = 8;

enum VstPlugCategory : VstInt32 {
    kPlugCategUnknown = 0,
    kPlugCategEffect = 1,
    kPlugCategSynth = 2,
};

// ---- Events (effProcessEvents) ----

enum VstEventTypes : VstInt32 {
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// Header shared by every event; byteSize is the size of the whole record.
struct VstEvent {
    VstInt32 type; // VstEventTypes
    VstInt32 byteSize;
    VstInt32 deltaFrames; // offset in frames from the start of the next processed block
    VstInt32 flags;
    char data[16];
};

enum VstMidiEventFlags : VstInt32 {
    kVstMidiEventIsRealtime = 1 << 0, // played live rather than from a sequencer track
};

struct VstMidiEvent {
    VstInt32 type; // kVstMidiType
    VstInt32 byteSize; // sizeof(VstMidiEvent)
    VstInt32 deltaFrames;
    VstInt32 flags; // VstMidiEventFlags
    VstInt32 noteLength; // frames, 0 when unknown
    VstInt32 noteOffset; // frames into the note, 0 when it starts here
    unsigned char midiData[4]; // status and up to two data bytes; the fourth is 0
    signed char detune; // cents, -64..63
    unsigned char noteOffVelocity; // 0..127
    unsigned char reserved1; // 0
    unsigned char reserved2; // 0
};

struct VstMidiSysexEvent {
    VstInt32 type; // kVstSysExType
    VstInt32 byteSize; // sizeof(VstMidiSysexEvent)
    VstInt32 deltaFrames;
    VstInt32 flags; // 0
    VstInt32 dumpBytes; // bytes at sysexDump
    VstIntPtr resvd1; // 0
    char* sysexDump;
    VstIntPtr resvd2; // 0
};

// A list of events for one block. Senders allocate room for more pointers than the two declared, so
// code walks the list through a pointer to the first slot (`VstEvent* const* list = block->events;`)
// and never indexes the declared array itself past its two slots.
struct VstEvents {
    VstInt32 numEvents;
    VstIntPtr reserved; // 0
    VstEvent* events[2];
};

static_assert(sizeof(VstEvent) == 32);
static_assert(sizeof(VstMidiEvent) == 32 && offsetof(VstMidiEvent, midiData) == 24);
static_assert(sizeof(VstMidiSysexEvent) == 48 && offsetof(VstMidiSysexEvent, sysexDump) == 32);
static_assert(offsetof(VstEvents, reserved) == 8 && offsetof(VstEvents, events) == 16);

// ---- Time information (audioMasterGetTime) ----

enum VstTimeInfoFlags : VstInt32 {
    kVstTransportChanged = 1 << 0,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// The host's transport at the start of the current block. Fields other than the first two are
// meaningful only when their flag is set.
struct VstTimeInfo {
    double samplePos; // frames since the song start
    double sampleRate; // Hz
    double nanoSeconds; // system time
    double ppqPos; // quarter notes since the song start
    double tempo; // beats per minute
    double barStartPos; // quarter-note position of the last bar start
    double cycleStartPos; // loop start, quarter notes
    double cycleEndPos; // loop end, quarter notes
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock; // frames to the next MIDI clock (24 per quarter note)
    VstInt32 flags; // VstTimeInfoFlags
};

static_assert(offsetof(VstTimeInfo, timeSigNumerator) == 64);
static_assert(offsetof(VstTimeInfo, flags) == 84 && sizeof(VstTimeInfo) == 88);

// audioMasterGetCurrentProcessLevel
enum VstProcessLevels : VstInt32 {
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser = 1, // called from a user-interface thread
    kVstProcessLevelRealtime = 2, // the host's audio thread
    kVstProcessLevelPrefetch = 3,
    kVstProcessLevelOffline = 4, // rendering faster or slower than real time
};

// ---- Records the plug-in fills for the host ----

enum VstParameterFlags : VstInt32 {
    kVstParameterIsSwitch = 1 << 0, // two states only
};

struct VstParameterProperties {
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags; // VstParameterFlags
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[24];
    char future[16];
};

static_assert(offsetof(VstParameterProperties, label) == 12);
static_assert(offsetof(VstParameterProperties, flags) == 76);
static_assert(offsetof(VstParameterProperties, shortLabel) == 96);
static_assert(sizeof(VstParameterProperties) == 152);

enum VstPinPropertiesFlags : VstInt32 {
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1, // first of a stereo pair
    kVstPinUseSpeaker = 1 << 2,
};

struct VstPinProperties {
    char label[kVstMaxLabelLen];
    VstInt32 flags; // VstPinPropertiesFlags
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48]; // plug-ins may clear all 128 bytes: hosts allocate the whole record
};

static_assert(offsetof(VstPinProperties, flags) == 64 && sizeof(VstPinProperties) == 128);

// The editor's rectangle in pixels.
struct ERect {
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};

static_assert(sizeof(ERect) == 8);

// A key event for the editor (effEditKeyDown / effEditKeyUp).
struct VstKeyCode {
    VstInt32 character; // the character typed, 0 when the key is described by virt alone
    unsigned char virt; // virtual key code, 0 for none
    unsigned char modifier; // modifier keys held
};

static_assert(sizeof(VstKeyCode) == 8);

// Virtual keys of VstKeyCode::virt.
enum VstVirtualKey : unsigned char {
    VKEY_BACK = 1, VKEY_TAB, VKEY_CLEAR, VKEY_RETURN, VKEY_PAUSE, VKEY_ESCAPE, VKEY_SPACE, VKEY_NEXT, VKEY_END,
    VKEY_HOME, VKEY_LEFT, VKEY_UP, VKEY_RIGHT, VKEY_DOWN, VKEY_PAGEUP, VKEY_PAGEDOWN, VKEY_SELECT, VKEY_PRINT,
    VKEY_ENTER, VKEY_SNAPSHOT, VKEY_INSERT, VKEY_DELETE, VKEY_HELP, VKEY_NUMPAD0, VKEY_NUMPAD1, VKEY_NUMPAD2,
    VKEY_NUMPAD3, VKEY_NUMPAD4, VKEY_NUMPAD5, VKEY_NUMPAD6, VKEY_NUMPAD7, VKEY_NUMPAD8, VKEY_NUMPAD9,
    VKEY_MULTIPLY, VKEY_ADD, VKEY_SEPARATOR, VKEY_SUBTRACT, VKEY_DECIMAL, VKEY_DIVIDE, VKEY_F1, VKEY_F2, VKEY_F3,
    VKEY_F4, VKEY_F5, VKEY_F6, VKEY_F7, VKEY_F8, VKEY_F9, VKEY_F10, VKEY_F11, VKEY_F12, VKEY_NUMLOCK, VKEY_SCROLL,
    VKEY_SHIFT, VKEY_CONTROL, VKEY_ALT, VKEY_EQUALS
};
static_assert(VKEY_ENTER == 19 && VKEY_NUMPAD0 == 24 && VKEY_F1 == 40 && VKEY_EQUALS == 57);

} // namespace vst2

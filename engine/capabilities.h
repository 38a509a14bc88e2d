#pragma once
// The capability vocabulary: the codes that every module's capability test (can_do) and dispatch
// understand, record-based and class-based alike, and the names by which scripts send them.
//
// A capability test answers 0 for "no"; for MidiIn a yes carries the controller slot plus 1
// (slots 0..15 are MIDI channels, 16 the omni slot). A dispatch answers non-zero when the module
// handled the request. The arguments of each code, in the order a sender passes them and a receiver
// takes them with va_arg, are given below. Ownership: texts, bytes and path data are borrowed for
// the call; the output buffers and audio source for the block; states, ports, records and module
// objects for the graph's life; the lists of codes 21..24 pass to the receiver, which frees them;
// the display buffer of code 25 is shared.
//
// The names' order is part of the scripting interface: a name's position in the list is its code.
// Everything here is constant data; any thread.

#include "engine/module.h"

#include <cstdint>
#include <string>
#include <string_view>

enum class Capability : std::int32_t {
    MidiIn = 0,                  // MIDI input state, int32 0. Asked at initialisation
    MidiOut = 1,                 // no arguments defined; no sender
    AudioIn = 2,                 // audio input source. Asked at initialisation
    AudioOut = 3,                // float** output buffers, int32 channel count. Asked at initialisation
    AudioSend = 4,               // pointer to a pair of buffer pointers
    StartStopSend = 5,           // one pointer
    PolyCpuTimeSaver = 6,        // the synth's polyphonic time-saver state
    CpuTimeSaver = 7,            // the synth's mono time-saver state
    HostSync = 8,                // the synth's sync input port. Asked at initialisation
    VirtualSyncInput = 9,        // three word-sized values
    MasterFilter = 10,           // the master module's state (a class-based module: its object)
    WrappedEffects = 11,         // no arguments defined; no sender
    CanStopVoice = 12,           // answered by some modules, never asked
    WakeUp = 13,                 // no arguments
    WrapModule = 14,             // no arguments defined; no sender
    WrapPreset = 15,             // no arguments defined; no sender
    ModuleProxyDeclaration = 16, // target module_record*, int32 parameter id
    Pointer = 17,                // one pointer: a record, a script userdata or a sub-synth description
    ModuleMode = 18,             // const char* text
    DataBuffer = 19,             // const char* bytes, uint32 byte count
    ProxyModulator = 20,         // module_record*, int32 parameter id, double amount
    ProxyPolyModulator = 21,     // list of voice records and a parameter id (passed on), double amount
    ProxyMultiModulator = 22,    // list of records, ids and ranges (passed on)
    ProxyMixedModulator = 23,    // list of entries of voice records, id and range (passed on)
    MultiPointer = 24,           // list of module records (passed on)
    DisplayBuffer = 25,          // shared display buffer, int32 display index; no name
    PathData = 26,               // generic data object of kind "path"; no name
};

// The engine's own names for the codes it uses agree with the vocabulary.
static_assert(kCapabilityMidiInput == static_cast<int>(Capability::MidiIn));
static_assert(kCapabilityAudioInput == static_cast<int>(Capability::AudioIn));
static_assert(kCapabilityAudioOutput == static_cast<int>(Capability::AudioOut));
static_assert(kCapabilityAudioSend == static_cast<int>(Capability::AudioSend));
static_assert(kCapabilityRecorderTrigger == static_cast<int>(Capability::StartStopSend));
static_assert(kCapabilityVoiceTimeSaver == static_cast<int>(Capability::PolyCpuTimeSaver));
static_assert(kCapabilityTimeSaverRecord == static_cast<int>(Capability::CpuTimeSaver));
static_assert(kCapabilitySyncInput == static_cast<int>(Capability::HostSync));
static_assert(kCapabilityMasterSync == static_cast<int>(Capability::VirtualSyncInput));
static_assert(kCapabilityMultimodeFilter == static_cast<int>(Capability::MasterFilter));

// Number of named codes (0..24).
inline constexpr int kCapabilityNameCount = 25;

// The names of codes 0..24 in code order, then a null end marker (the form an option check over a
// script argument takes).
extern const char* const kCapabilityNames[kCapabilityNameCount + 1];

// The code of a capability name, or -1 for a text that is not in the list (compared exactly).
std::int32_t capabilityCode(std::string_view name);

// The name of a code, or null for a code without one (25, 26 and every code outside 0..24).
const char* capabilityName(std::int32_t code);

// Whether the scripts' setCapability sends this code (10 and 16..24); for the other names of the
// list it raises unknownCapabilityError instead.
bool isScriptCapability(std::int32_t code);

// The code setCapability sends for a name, or -1 when it sends none: a name of the list whose code
// scripts cannot send, or a text outside the list.
std::int32_t scriptCapabilityCode(std::string_view name);

// "Unknown capability: <name>", the error setCapability raises when scriptCapabilityCode gives -1.
std::string unknownCapabilityError(std::string_view name);

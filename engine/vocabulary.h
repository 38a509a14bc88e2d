#pragma once
// The engine's vocabulary: the numbers that modules, the graph host, the synth interfaces and the
// scripts exchange, each defined here once under its name. The values are part of the outside
// interface (scripts, stored texts, saved states and the hosts use them), so none of them may
// change. Everything here is constant data; any thread.

#include <cstdint>

// --- The on/off parameter ---

// The id of the parameter that switches a module on or off ("on_off" in parameter text). Modules
// that can be switched off register it under this id; the catalogue lists it among a type's
// messages and scripts send it by number.
inline constexpr std::int32_t kOnOffParameterId = 65535;

// --- Auto-modulators ---

// A modulatable parameter's auto-modulator is a parameter of its own, with the parameter's id plus
// this offset and its name plus the suffix; scripts and stored texts reach it by that id.
inline constexpr std::int32_t kAutoModulatorIdOffset = 2743;
inline constexpr const char* kAutoModulatorSuffix = "_auto_modulator";

// --- Capability and dispatch codes ---

// The codes of a module's capability test (can_do) and of its dispatch, record-based and
// class-based modules alike. A capability test answers 0 for "no"; for the MIDI input a yes
// carries the controller slot plus 1 (slots 0..15 are MIDI channels, 16 the omni slot). A dispatch
// answers non-zero when the module handled the request. The arguments of each code, in the order
// a sender passes them and a receiver takes them with va_arg, follow each name. Ownership: texts,
// bytes and path data are borrowed for the call; the output buffers and audio source for the
// block; states, ports, records and module objects for the graph's life; the lists of codes 21..24
// pass to the receiver, which frees them; the display buffer of code 25 is shared.
//
// Senders: the graph host asks 0, 2, 3 and 8 of every module at initialisation and dispatches them
// with its MIDI input state, audio source, output buffers and sync port; the synth hands its
// time-saver states over with 6 and 7; the scripts' setCapability sends 10 and 16..24 (in the
// order of engine/capabilities.h, whose name list follows these codes); the Lua synth interface
// sends 19, 25 and 26 for its data, display-buffer and generic-data requests. 1, 11, 14 and 15 have
// no sender; 12 is answered by envelopes and never asked.
enum ModuleCapability : int {
    kCapabilityMidiInput = 0,               // MIDI input state, int32 0
    kCapabilityMidiOutput = 1,              // no arguments defined
    kCapabilityAudioInput = 2,              // audio input source
    kCapabilityAudioOutput = 3,             // float** output buffers, int32 channel count
    kCapabilityAudioSend = 4,               // pointer to a pair of buffer pointers
    kCapabilityRecorderTrigger = 5,         // one pointer (start/stop send)
    kCapabilityVoiceTimeSaver = 6,          // the synth's polyphonic time-saver state
    kCapabilityTimeSaverRecord = 7,         // the synth's mono time-saver state
    kCapabilitySyncInput = 8,               // the synth's sync input port
    kCapabilityMasterSync = 9,              // three word-sized values (virtual sync input)
    kCapabilityMultimodeFilter = 10,        // the master module's state (a class-based module: its object)
    kCapabilityWrappedEffects = 11,         // no arguments defined
    kCapabilityCanStopVoice = 12,           // answered: the voice may stop (the envelope is silent)
    kCapabilityWakeUp = 13,                 // no arguments
    kCapabilityWrapModule = 14,             // no arguments defined
    kCapabilityWrapPreset = 15,             // no arguments defined
    kCapabilityProxyDeclaration = 16,       // target module_record*, int32 parameter id
    kCapabilityPointer = 17,                // one pointer: a record, a script userdata or a sub-synth setup
    kCapabilityModuleMode = 18,             // const char* text
    kCapabilityDataBuffer = 19,             // const char* bytes, uint32 byte count
    kCapabilityProxyModulator = 20,         // module_record*, int32 parameter id, double amount
    kCapabilityProxyPolyModulator = 21,     // PolyTargetSpec* (passed on), double amount
    kCapabilityProxyMultiModulator = 22,    // MultiTargetSpec* (passed on)
    kCapabilityProxyMixedModulator = 23,    // MixedTargetList* (passed on)
    kCapabilityMultiPointer = 24,           // ModulePointerList* (passed on)
    kCapabilityDisplayBuffer = 25,          // shared display buffer, int32 display index
    kCapabilityGenericData = 26,            // GenericData* (a "path" object from the scripts)
};

// --- Special requests ---

// The codes of a synth interface's specialRequest(code, data, extra): sent by the plug-in, its
// synth wrapper, the synth controller and the scripts (synth.specialRequest); answered by the Lua
// synth interface, whose header lists each request's data and results. The synth wrapper answers
// kRequestAttachLuaState itself and passes the others on.
enum SpecialRequest : int {
    kRequestLoadState = 0,            // NUL-terminated state text, loaded into module 1
    kRequestSaveState = 1,            // buffer, size_t* size: the state text of module 1
    kRequestSetParameter = 2,         // parameter_event*, applied
    kRequestGetParameter = 3,         // parameter_event*, answered in place
    kRequestResetGraph = 4,           // no data
    kRequestModuleId = 5,             // module name: the module's id
    kRequestParameterId = 6,          // ModuleParameterName*: the parameter's id
    kRequestReports = 9,              // GuiReport** out: this block's parameter reports
    kRequestAttachLuaState = 10,      // lua_State*: the controller's state
    kRequestParameterController = 11, // the synth controller's parameter controller
    kRequestRegisterSubSynth = 1000,  // SubSynthRegistration*
    kRequestSetGraphCreation = 1001,  // lua_State*, its top value the graph's creation function
    kRequestDataBuffer = 1002,        // "name\npayload", int64_t* length: dispatched as code 19
    kRequestDisplayBuffer = 1003,     // request table: dispatched as code 25
    kRequestGenericData = 1004,       // request table: dispatched as code 26
};

// The data of kRequestParameterId, on both sides of the request.
struct ModuleParameterName {
    std::int32_t module;
    const char* name;
};

// One parameter report of the last block; kRequestReports hands out the block's array of them.
// Integer reports are stored as their float value, so a reader sees the same number whichever kind
// the module reported.
struct GuiReport {
    std::int32_t module;
    std::int32_t parameter;
    float value;
};

// --- Message kinds ---

// The kinds of a parameter_event: sent by the hosts, the scripts and the MIDI-learn controllers,
// applied by a module's apply_parameter_event and filled by its get_parameter_event. A zero-filled
// event (kind 0) carries nothing and is passed over.
enum ParameterEventKind : std::int32_t {
    kParameterEventNone = 0,       // nothing to apply
    kParameterEventMidiValue = 1,  // int32 MIDI value 0..127 -> setMidiValue
    kParameterEventMidiFloat = 2,  // float MIDI value 0..127 -> setMidiFloat
    kParameterEventText = 4,       // text of a string parameter
    kParameterEventValue = 7,      // float value in the parameter's own units -> setValue
};

// The kinds of an OrvGuiMessage: posted by modules and MIDI-learn controllers to their host
// listener, read by the listener's owner (the Lua synth interface, the plug-in's synth wrapper).
enum GuiMessageKind : std::int32_t {
    kGuiMessageInt = 1,      // int_value
    kGuiMessageFloat = 2,    // float_value
    kGuiMessageText = 3,     // text: an owned copy (malloc); the receiver frees it
    kGuiMessageIdleCall = 6, // call: a deferred call to run on the host's idle thread
};

// --- Parameter list flags ---

// The flags of a module's parameter list entry, given by the module when it registers the
// parameter and read by the text readers and writers, the event routines and the reports.
enum ParameterListFlags : std::int32_t {
    kParameterNotRead = 0x01,        // never read from parameter text
    kParameterNotWritten = 0x04,     // never written to parameter text
    kParameterHidden = 0x08,         // hidden from get_parameter_event
    kParameterIgnoresEvents = 0x10,  // passed over by parameter events
    kParameterMarked = 0x20,         // the subset a mode-1 load applies and a mode-0 load may skip
    kParameterReportsText = 0x40,    // reported to the listener with its display text
};

// Kept in the module but not in its parameter text.
inline constexpr std::int32_t kParameterNotSaved = kParameterNotRead | kParameterNotWritten;
// A read-out the module reports: not in the text and not set by events.
inline constexpr std::int32_t kParameterDisplayOnly = kParameterNotSaved | kParameterIgnoresEvents;

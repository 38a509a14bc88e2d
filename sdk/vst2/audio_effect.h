#pragma once
// The plug-in side of VST 2 as C++ classes: AudioEffect owns the AEffect record, turns the host's
// dispatcher calls into virtual methods and offers the calls back to the host; AudioEffectX adds the
// extended calls (events, pins, names, can-do, vendor calls) and their host helpers; AEffEditor is the
// editor a plug-in installs. A plug-in derives from AudioEffectX, overrides what it answers and returns
// getAeffect() from its entry function (see sdk/vst2/export.h).
//
// Threads: the host calls the dispatcher from its message thread, processReplacing and effProcessEvents
// from its audio thread, setParameter/getParameter from either. The base classes keep no state that
// two of these share beyond the numbers the host itself sets (sample rate, block size, program), and
// neither routing a call nor calling the host allocates, locks or waits.

#include "sdk/vst2/abi.h"

#include <cstddef>

namespace vst2 {

class AudioEffect;

// Copies at most maxChars characters of source into text and terminates it (maxChars + 1 bytes at most).
// Any thread; no allocation.
void copyString(char* text, const char* source, std::size_t maxChars);

// The editor of a plug-in: the host asks for its size, opens it inside a window of its own, closes it,
// and forwards key presses. The default answers are "no editor behaviour".
class AEffEditor {
public:
    explicit AEffEditor(AudioEffect* effect = nullptr) : effect(effect) {}
    virtual ~AEffEditor() = default;

    // All of these come from the host's message thread.
    virtual AudioEffect* getEffect() { return effect; }
    // Hands out the address of the editor's rectangle, which the editor owns; true when it has one.
    virtual bool getRect(ERect** rect);
    // parent is the host's native window; true when the editor is shown in it.
    virtual bool open(void* parent);
    virtual void close();
    virtual bool isOpen() { return systemWindow != nullptr; }
    virtual void idle() {}
    // true when the editor used the key.
    virtual bool onKeyDown(VstKeyCode& keyCode) { return false; }
    virtual bool onKeyUp(VstKeyCode& keyCode) { return false; }
    virtual bool onWheel(float distance) { return false; }
    virtual bool setKnobMode(VstInt32 mode) { return false; }

protected:
    AudioEffect* effect;
    void* systemWindow = nullptr; // the parent window while open
};

class AudioEffect {
public:
    // The record is filled at once; the host sees it after the entry function returns it.
    AudioEffect(audioMasterCallback audioMaster, VstInt32 numPrograms, VstInt32 numParams);
    // Deletes an editor still installed (a plug-in that deletes its own editor calls setEditor(nullptr)).
    virtual ~AudioEffect();

    AudioEffect(const AudioEffect&) = delete;
    AudioEffect& operator=(const AudioEffect&) = delete;

    // ---- Called by the host, through the record ----

    // Routes one opcode to the virtual method below; unknown opcodes answer 0. Opcodes that pass a
    // buffer or record answer 0 without calling the plug-in when the pointer is null.
    virtual VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

    virtual void open() {}
    virtual void close() {} // then the record's dispatcher deletes the object
    virtual void setProgram(VstInt32 program) { curProgram = program; }
    virtual VstInt32 getProgram() { return curProgram; }
    virtual void setProgramName(const char* name) {}
    virtual void getProgramName(char* name) { *name = 0; }
    virtual void getParameterLabel(VstInt32 index, char* label) { *label = 0; }
    virtual void getParameterDisplay(VstInt32 index, char* text) { *text = 0; }
    virtual void getParameterName(VstInt32 index, char* text) { *text = 0; }
    virtual void setSampleRate(float rate) { sampleRate = rate; }
    virtual void setBlockSize(VstInt32 frames) { blockSize = frames; }
    virtual void suspend() {}
    virtual void resume() {}
    // Sets *data to bytes the plug-in keeps until the next call and answers their size; 0 for none.
    virtual VstInt32 getChunk(void** data, bool isPreset) { return 0; }
    virtual VstInt32 setChunk(void* data, VstInt32 byteSize, bool isPreset) { return 0; }
    // Audio or message thread.
    virtual void setParameter(VstInt32 index, float value) {}
    virtual float getParameter(VstInt32 index) { return 0.0f; }
    // Audio thread: writes sampleFrames frames to every output channel.
    virtual void processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames) = 0;

    // ---- Set-up of the record (construction time) ----

    AEffect* getAeffect() { return &cEffect; }
    void setUniqueID(VstInt32 id) { cEffect.uniqueID = id; }
    void setNumInputs(VstInt32 channels) { cEffect.numInputs = channels; }
    void setNumOutputs(VstInt32 channels) { cEffect.numOutputs = channels; }
    // The parameter count, both ours and the record's.
    void setNumParams(VstInt32 count);
    void setInitialDelay(VstInt32 frames) { cEffect.initialDelay = frames; }
    void canProcessReplacing(bool state = true) { setFlag(effFlagsCanReplacing, state); }
    void programsAreChunks(bool state = true) { setFlag(effFlagsProgramChunks, state); }
    // Installs the editor (the object keeps owning it) and announces it in the record's flags.
    void setEditor(AEffEditor* newEditor);
    AEffEditor* getEditor() const { return editor; }
    float getSampleRate() const { return sampleRate; }
    VstInt32 getBlockSize() const { return blockSize; }
    audioMasterCallback getAudioMaster() const { return audioMaster; }

    // ---- Calls to the host ----

    // Any host call; 0 when there is no host callback.
    VstIntPtr callHost(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr,
                       float opt = 0.0f) const;
    // The host's interface version (audioMasterVersion).
    VstInt32 getMasterVersion() const;
    // Sets the parameter as the host would, then tells the host (audioMasterAutomate).
    void setParameterAutomated(VstInt32 index, float value);

protected:
    void setFlag(VstInt32 flag, bool state);

    audioMasterCallback audioMaster;
    AEffEditor* editor = nullptr;
    float sampleRate = 44100.0f;
    VstInt32 blockSize = 1024;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 curProgram = 0;
    AEffect cEffect{};
};

class AudioEffectX : public AudioEffect {
public:
    using AudioEffect::AudioEffect;

    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // Tells the host that the plug-in wants MIDI events, every time it is switched on.
    void resume() override;

    // ---- Called by the host ----

    // Audio thread, before the processReplacing the events belong to. events may be null.
    virtual VstInt32 processEvents(VstEvents* events) { return 0; }
    virtual bool canParameterBeAutomated(VstInt32 index) { return true; }
    virtual bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) { return false; }
    virtual bool getInputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    virtual bool getOutputProperties(VstInt32 index, VstPinProperties* properties) { return false; }
    // kPlugCategSynth for a plug-in that declared itself an instrument, else unknown.
    virtual VstPlugCategory getPlugCategory();
    virtual bool getEffectName(char* name) { return false; }
    virtual bool getVendorString(char* text) { return false; }
    virtual bool getProductString(char* text) { return false; }
    virtual VstInt32 getVendorVersion() { return 0; }
    // ptr may be null.
    virtual VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) { return 0; }
    // Answers pass to the host unchanged, so a vendor's own code such as 0xbeef0000 survives.
    virtual VstIntPtr canDo(const char* text) { return 0; }
    virtual VstInt32 getVstVersion() { return kVstVersion; }
    virtual VstInt32 getNumMidiInputChannels() { return 0; }
    virtual VstInt32 getNumMidiOutputChannels() { return 0; }
    // Around the host's processing: after resume, before suspend (hosts that send them).
    virtual void startProcess() {}
    virtual void stopProcess() {}

    // ---- Set-up ----

    void isSynth(bool state = true) { setFlag(effFlagsIsSynth, state); }

    // ---- Calls to the host ----

    bool wantEvents(VstInt32 filter = 1) const; // audioMasterWantMidi
    // The host's transport for the current block, or null. Audio thread, during processReplacing; the
    // record belongs to the host and is valid until the call returns.
    VstTimeInfo* getTimeInfo(VstInt32 filter) const;
    VstInt32 getCurrentProcessLevel() const; // VstProcessLevels
    // The host's names into text, which has room for kVstMaxVendorStrLen / kVstMaxProductStrLen bytes:
    // at most that many characters less one, and a zero. false, text untouched, when the host does not
    // answer. The host writes into a large scratch buffer of ours, never into text directly.
    bool getHostVendorString(char* text) const;
    bool getHostProductString(char* text) const;
    VstIntPtr hostVendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) const;
    VstIntPtr canHostDo(const char* text) const; // the host's answer unchanged
    bool sizeWindow(VstInt32 width, VstInt32 height) const; // pixels; true when the host resized
    bool updateDisplay() const;
    // Around a gesture on one parameter (editor thread).
    bool beginEdit(VstInt32 index) const;
    bool endEdit(VstInt32 index) const;
};

} // namespace vst2

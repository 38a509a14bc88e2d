#pragma once
// VstPlugin: the VST 2 plug-in object every host meets through VSTPluginMain. It owns three Lua
// states that convert parameter values for the host (normalized <-> plain, and display texts), the
// synth (the script-built graph behind its wrapper), the synth controller that drives it, the
// parameter store with a synth-side controller, the editor message channel with its synth end, the
// host's MIDI for the next block, the last state chunk and the editor shell.
//
// Threads: the host's audio thread runs processEvents, processReplacing and often getParameter and
// setParameter; its message thread runs everything else; the synth controller's worker thread and
// the NKS timer thread call into the scripts under the controller's lock. Each conversion state has
// its own lock, so the host may convert on several threads at once.

#include "lua/lua_state.h"
#include "engine/midi_event_buffer.h"
#include "platform/lock.h"
#include "plugin/editor_shell.h"
#include "plugin/gui_channel.h"
#include "plugin/nks_timer.h"
#include "plugin/parameter_controllers.h"
#include "plugin/value_mapping.h"
#include "sdk/vst2/audio_effect.h"
#include "sdk/vst2/vendor_codes.h"

#include <lua.hpp>

#include <atomic>
#include <bit>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class OrvDSPInterface;
class OrvSynthController;

// How the plug-in gets its synth: the instrument's graph behind its wrapper in the product; tests put
// other synths in. Set before the first instance is made.
struct SynthFactory {
    OrvDSPInterface* (*create)() = nullptr;
    void (*destroy)(OrvDSPInterface* synth) = nullptr;
    // Why a synth made by create cannot play ("" when it can); may be left empty.
    std::string (*problem)(OrvDSPInterface* synth) = nullptr;
};
void setSynthFactory(const SynthFactory& factory);
SynthFactory synthFactory();

class VstPlugin : public vst2::AudioEffectX, public SimpleParameterStorage {
public:
    static constexpr vst2::VstInt32 kUniqueId = vst2::fourCharCode('T', 'W', 'D', '4');
    static constexpr vst2::VstInt32 kVendorVersion = 0x00040302;  // 4.3.2
    static constexpr int kChunkFrames = 512;
    static constexpr bool kEffectBuild = false;  // this build is an instrument

    explicit VstPlugin(vst2::audioMasterCallback audioMaster);
    ~VstPlugin() override;

    // ---- Parameters (host's message or audio thread) ----

    // In-range indexes go to the conversions below; outside, setParameter does nothing and
    // getParameter answers 0.
    void setParameter(vst2::VstInt32 index, float value) override;
    float getParameter(vst2::VstInt32 index) override;
    // The scripts' fromNormal / toNormal conversions with their caches; an index beyond the store
    // does nothing / answers 0.
    //
    // The host's value is checked (NaN is ignored, the rest limited to 0..1), kept atomically and
    // read back exactly. A parameter whose mapping the scripts describe (every one of the
    // instrument's) is converted with that mapping at once, on whatever thread calls, without a lock
    // or a script: the value is in the store before the call returns, so the synth controller's push
    // of the next block delivers it, whatever the thread, its process level or the instance's state,
    // and a read answers at once. Any other parameter goes through the scripts: a thread that may not
    // wait (the host's real-time or prefetch thread, or, when the host does not say, a thread that
    // renders this plug-in) neither locks nor runs a script, and leaves its value to the synth
    // controller's worker; other threads convert at once.
    virtual float getParameterNormalized(vst2::VstInt32 index);
    virtual void setParameterNormalized(vst2::VstInt32 index, float value);
    // Runs the conversions that threads which may not wait left behind. Control side (the worker
    // runs it every round); locks the conversion states.
    void convertPendingValues();
    void getParameterName(vst2::VstInt32 index, char* text) override;
    void getParameterDisplay(vst2::VstInt32 index, char* text) override;
    void getParameterLabel(vst2::VstInt32 index, char* label) override;
    bool getParameterProperties(vst2::VstInt32 index, vst2::VstParameterProperties* properties) override;
    bool canParameterBeAutomated(vst2::VstInt32 index) override;

    // ---- MIDI and audio ----

    // Audio thread; always 1.
    vst2::VstInt32 processEvents(vst2::VstEvents* events) override;
    // Audio thread: chunks of at most 512 frames through the synth controller.
    void processReplacing(float** inputs, float** outputs, vst2::VstInt32 sampleFrames) override;
    void suspend() override;
    void resume() override;
    void startProcess() override;
    void stopProcess() override;
    // The host begins to close the instance (effClose, before it is deleted).
    void close() override;

    // ---- Controls moved by learned MIDI controllers ----

    // A control that a learned MIDI controller moves (on the audio thread) reaches the host only on a
    // thread the host names for such news, never from a thread of the plug-in's own: a VST 2 host
    // hears of it as of a panel edit (begin, the new value, end) from the editor's idle while the
    // editor is open; a wrapper may take the moves for its host itself (kTakeLearnedMoves, a VST 3
    // host's output parameter changes). Moves nobody took wait, one per parameter. Once the host
    // begins to suspend or stop the instance (effStopProcess, effMainsChanged 0) nothing is taken
    // until it resumes, and once it begins to close it nothing is taken again.
    //
    // Tells the host of the moves not taken yet. The editor's thread, from its idle while it is open.
    void reportLearnedMoves();

    // ---- State, capabilities, identity ----

    vst2::VstInt32 getChunk(void** data, bool isPreset) override;
    vst2::VstInt32 setChunk(void* data, vst2::VstInt32 byteSize, bool isPreset) override;
    vst2::VstIntPtr canDo(const char* text) override;
    vst2::VstIntPtr vendorSpecific(vst2::VstInt32 index, vst2::VstIntPtr value, void* ptr, float opt) override;
    void open() override;
    bool getEffectName(char* name) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    vst2::VstInt32 getVendorVersion() override { return kVendorVersion; }
    void getProgramName(char* name) override;
    void setProgramName(const char* name) override;
    bool getInputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties) override;
    bool getOutputProperties(vst2::VstInt32 index, vst2::VstPinProperties* properties) override;
    vst2::VstInt32 getNumMidiInputChannels() override { return 1; }

    // ---- Operations of the scripts' `host` table ----

    bool supportsNKS() const { return nksEnabled; }
    // Any thread.
    void requestNKSMainThreadCallback();
    // Raise Lua errors for bad arguments (the scripts' protected call reports them).
    int setNKSNoteInfo(lua_State* state);
    void setNKSNotePressed(int note, bool pressed);
    void updateProgramName() { updateDisplay(); }
    void updateParameters() { updateDisplay(); }
    bool resizeWindow(int width, int height);

    // ---- For the editor shell and tests ----

    // The prologue every Lua state of the plug-in receives; it names no host.
    const std::string& prologue() const { return prologueText; }
    // The host's product name, when the host named itself.
    const std::string* hostName() const { return hostProductKnown ? &hostProduct : nullptr; }
    const std::string& hostVendorName() const { return hostVendor; }
    bool usesLongParameterNames() const { return longParameterNames; }
    OrvSimpleGUIChannel& channel() { return guiChannel; }
    OrvSynthController* controller() const { return synthController.get(); }
    OrvDSPInterface* synth() const { return synthWrapper; }
    NksRequestRecord& nksRecord() { return nksRequests; }
    std::uint32_t nksTimerId() const { return nksTimer.id(); }
    GenericVSTPluginEditor* editorShell() const { return static_cast<GenericVSTPluginEditor*>(getEditor()); }

    // Why this instance plays silence: its installation, scripts, graph or sample rate; "" while it
    // plays. Reported once on the debug output when it arises; the editor shows it on its panel.
    // Any control thread.
    std::string problem() const;
    // Runs the code in the from-normal conversion state under its lock; its first result as text
    // ("" for none or on failure).
    std::string evalInFromNormalState(const char* code);

    // Process-wide state shared by every instance.
    static bool runningStandalone();
    static float guiScale();

    // The plug-in whose `host` table the calling state has, when it still exists.
    static VstPlugin* fromLuaState(lua_State* state);

private:
    struct LockedState {
        lua_State* state = nullptr;
        orv_mutex lock = nullptr;
    };
    using ValueList = std::vector<LuaValue>;
    struct CachedList {
        ValueList values;
        bool failed = true;
    };

    // Runs the code (which sees its arguments in the local table arg) under the lock; the results,
    // empty with failed set when it does not compile or run.
    static ValueList callLocked(const LockedState& locked, const char* code, std::initializer_list<LuaValue> arguments,
                                bool& failed);
    lua_State* newConversionState();
    // The host's product name as the global plugInHostName (a value, never Lua source).
    void setHostNameGlobal(lua_State* state) const;
    void closeConversionState(LockedState& locked);
    std::string infoText(vst2::VstInt32 index, std::size_t position) const;
    bool pinProperties(vst2::VstInt32 index, vst2::VstInt32 count, vst2::VstPinProperties* properties) const;
    // The vendor calls kParameterTextOfValue and kParameterValueOfText on parameter index (in
    // range): the text of record.normalized, or the normalized value of record.text. False when the
    // text does not read as a value. Control threads; locks the formatting state.
    bool parameterTextOrValue(vst2::VstInt32 code, vst2::VstInt32 index, vst2::ParameterText& record);

    // Under the controller's lock: runs the code in its state with the arguments.
    ValueList callInController(const char* code, std::initializer_list<LuaValue> arguments, bool& failed);
    // Finds why the instance cannot play (rateProblem, when given, comes after the installation and
    // the scripts), stores it, reports a new one once and sets whether blocks play. Control thread.
    void updateProblem(const std::string& rateProblem);
    // Whether the calling thread may take a conversion lock and run a script (see above).
    bool mayWaitHere();
    // At most `capacity` (up to kLearnedMovesPerCall) moved parameters that the host hears of into
    // `indexes`; 0 while held. Any thread, the audio thread included: no lock, no allocation.
    int takeLearnedMoves(vst2::VstInt32* indexes, int capacity);
    // Marks conversions pending for the controller's worker and wakes it. Any thread; real-time safe.
    void requestConversions();
    // The host's latest value of the parameter through fromNormal into the store (when it has not
    // been converted yet), and the cache set to read it back. Control side.
    void convertHostValue(std::uint64_t at);
    // The store's value through toNormal into the cache; answers the normalized value. Control side.
    float convertStoredValue(std::uint64_t at);
    // convertStoredValue for every parameter whose stored value differs from its cache (after a
    // state was restored). Control side.
    void convertChangedStoredValues();
    // A plain value from a script as the store may hold it: not a number counts as 0, and a value
    // beyond a float (an infinity too) becomes the end of the range the parameter's information
    // gives (results 6 and 7), or the largest float. The converter limits every value to its
    // parameter's range on its way into the graph.
    float checkedPlain(std::uint64_t at, double plain) const;

    std::unique_ptr<char[]> chunkBuffer;
    LockedState fromNormal;
    LockedState toNormal;
    LockedState format;
    // The last conversion of each parameter, its plain and its normalized value in one word, so that a
    // reader on any thread, without a lock, never pairs one conversion's plain value with another's
    // normalized one. Plain FLT_MIN: never converted.
    struct Conversion {
        float plain;
        float normalized;
    };
    static std::uint64_t packConversion(float plain, float normalized)
    {
        return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(plain)) |
               (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(normalized)) << 32);
    }
    static Conversion unpackConversion(std::uint64_t word)
    {
        return {std::bit_cast<float>(static_cast<std::uint32_t>(word)),
                std::bit_cast<float>(static_cast<std::uint32_t>(word >> 32))};
    }
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the host's threads read conversions without a lock");
    std::unique_ptr<std::atomic<std::uint64_t>[]> conversions;
    // How the scripts map each parameter (kScript: only they can convert it), read at construction.
    std::vector<ValueMapping> mappings;
    // The host's latest normalized value of each parameter and how many values it has set; the
    // value is converted into the store while `hostSetsConverted` lags behind `hostSets`.
    std::unique_ptr<std::atomic<float>[]> hostValues;
    std::unique_ptr<std::atomic<std::uint32_t>[]> hostSets;
    std::unique_ptr<std::atomic<std::uint32_t>[]> hostSetsConverted;
    // A cache miss that a thread which may not wait left for the control side.
    std::unique_ptr<std::atomic<std::uint8_t>[]> storedValueChanged;
    std::atomic<std::uint8_t> conversionsPending{0};
    // Set when the host begins to suspend, stop or close the instance: no learned move is taken.
    std::atomic<bool> learnedMovesHeld{false};
    // Range of each parameter's plain value, from its information (NaN: none given).
    std::vector<std::pair<float, float>> plainRanges;
    // The largest block the host has asked for or sent, the bound of MIDI event offsets. Audio thread.
    std::int32_t largestBlock = 0;
    std::unique_ptr<OrvVSTParameterController> hostParameterController;
    char programName[vst2::kVstMaxProgNameLen + 1] = "Default";
    OrvSimpleGUIChannel guiChannel;
    std::unique_ptr<OrvSynthController> synthController;
    std::unique_ptr<OrvSimpleGUICommunicationForSynth> synthChannelEnd;
    OrvDSPInterface* synthWrapper = nullptr;
    void (*destroySynth)(OrvDSPInterface*) = nullptr;
    std::vector<CachedList> parameterInfo;
    std::vector<CachedList> parameterLabels;
    CMidiEventBuffer midiEvents;  // the host block's MIDI; bounded, sized at resume from the largest block
    bool nksEnabled = false;
    bool longParameterNames = true;
    NksRequestRecord nksRequests;
    NksTimer nksTimer;
    std::string hostVendor = "Unknown";
    std::string hostProduct = "Unknown";
    bool hostProductKnown = false;
    std::string prologueText;
    // The synth factory's own account of the synth, taken with the synth.
    std::string (*synthProblem)(OrvDSPInterface* synth) = nullptr;
    // False while problemText says why blocks are silent; read by the audio thread.
    std::atomic<bool> playable{false};
    mutable std::mutex problemMutex;
    std::string problemText;      // under problemMutex
    std::string reportedProblem;  // the last problem written to the debug output
};

// The exported entry's work: asks the host's version and makes one instance (null when the host
// answers 0). Host's thread.
vst2::AEffect* createTinewoodPlugin(vst2::audioMasterCallback audioMaster);

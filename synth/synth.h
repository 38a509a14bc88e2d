#pragma once
// Synth: the host of one module graph of the record engine. It owns the graph's module list, the
// signal buffer pool and the controller map, takes parameter events from other threads through
// the synth queue, and runs the graph host block by host block on the audio thread, cut into
// sub-blocks of at most 512 frames. It knows nothing about how a graph is built: SimpleSynth
// derives from it and builds (simple_synth.h); the scripted and multi-effect graphs derive from
// SimpleSynth.
//
// The module list is creation order (a depth-first walk of the module tree), never signal order:
// a module listed before its source reads that source's output of the previous sub-block.
//
// Module ids: the root container is 1, added modules 600, 601, ...; bit 31 of a module id passed
// to a parameter setter marks a change from outside (the external-change marker) and is stripped.
//
// Threads: once built, a synth is touched only from the thread that processes it: processBlock,
// reset, the parameter setters and the MIDI-learn operations run there and take no lock and
// allocate nothing. Other threads reach the graph only through the synth queue. Construction,
// init, shutdown and the text, tree and controller-map operations belong on the control side
// while the synth is not processing.

#include "engine/controller_map.h"
#include "engine/module.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

class AudioInSource;
class CSyncInputPort;
class OrvGuiQueueWriter;
class OrvSynthQueue;
class Parameter;
struct buffer_pool;
struct midi_input_state;
struct module_record;
struct module_report;
struct parameter_event;
struct time_saver_state;

class Synth {
public:
    // The root container's module id.
    static constexpr std::uint32_t kRootModuleId = 1;
    // The largest sub-block, and the length of every pool buffer.
    static constexpr int kBlockSize = 512;

    Synth();
    // Frees what init made when shutdown was not called; a subclass's own state goes first.
    virtual ~Synth();
    Synth(const Synth&) = delete;
    Synth& operator=(const Synth&) = delete;

    // --- Virtual operations ---

    // Builds the graph (buildGraph) and hands every module its MIDI state, sync input and host
    // channels. hostData, hostBuffer, reserved and hostFlag are kept for the owner and change
    // nothing. midiState and syncInput may be null. False when the build fails (the controller map
    // and the buffer pool are then freed). Called once, right after construction. Control thread.
    virtual bool init(void* hostData, void* hostBuffer, OrvGuiQueueWriter* guiWriter, OrvSynthQueue* synthQueue,
                      int sampleRate, midi_input_state* midiState, CSyncInputPort* syncInput, int reserved,
                      int hostFlag);
    // Frees the graph: the lists, the module tree, the controller map, the buffer pool and the text
    // event's string. A second call does nothing. Control thread.
    virtual void shutdown();

    // processBlock with two outputs.
    virtual bool processStereoBlock(midi_input_state* midiState, float** outputs, int frames,
                                    AudioInSource* audioInput);
    // One host block: drains the synth queue, hands outputs, input and MIDI state to their
    // modules, runs the module list in sub-blocks of at most 512 frames, then the MIDI
    // controllers. `outputs` holds `outputCount` channel pointers; audioInput may be null. Always
    // true. Audio thread, real-time safe.
    virtual bool processBlock(midi_input_state* midiState, float** outputs, int frames, AudioInSource* audioInput,
                              int outputCount);
    // Hooks around the block and each sub-block; empty here. Audio thread.
    virtual void beginBlock(midi_input_state* midiState, float** outputs, int frames);
    virtual void endBlock(midi_input_state* midiState, float** outputs, int frames);
    virtual void beforeSubBlock(midi_input_state* midiState, float** outputs, int frames);
    virtual void afterSubBlock(midi_input_state* midiState, float** outputs, int frames);

    // Passes every listed module through the block reading once with an empty body (see dumpTree).
    // Control thread.
    virtual void reloadTree();

    // The module registered under the id in the controller map, or null. Any graph thread.
    virtual module_record* moduleAt(std::uint32_t moduleId);
    // Module text blocks and state blocks of one module (the whole graph for id 1). -1 when no
    // module has the id, else 0. loadModuleText resets the synth after reading when the id is 1
    // and resetAfter is set. Control thread.
    virtual int loadModuleText(std::uint32_t moduleId, std::istream& input, bool resetAfter);
    virtual int printModuleText(std::uint32_t moduleId, std::ostream& output);
    virtual int loadModuleState(std::uint32_t moduleId, std::istream& input, int kind);
    virtual int printModuleStateCompact(std::uint32_t moduleId, std::ostream& output, int kind);

    // Clears the pool's buffers and resets every module of the list, containers included.
    // Between blocks, on the processing thread.
    virtual void reset();

    // MIDI controllers of the block: pending unlearn, controller values through the map, learning.
    // Called at the end of every processBlock. Audio thread.
    virtual void processControllers(midi_input_state* midiState);
    // Every map entry of the learn target gets the parameter's current value (÷ 127) as the lower
    // / upper end of its range. Processing thread.
    virtual void setLearnRangeMin();
    virtual void setLearnRangeMax();
    virtual bool isLearnTargetMapped();
    virtual module_record* learnTargetModule();
    virtual std::uint32_t learnTargetParameter();

    // The parameter's MIDI value as its get_parameter_event reports it (kind 2 float, kind 1
    // integer); 0 for any other kind, a failed read or a missing module. Processing thread.
    virtual float getModuleParameterValue(std::uint32_t moduleId, int parameterId);
    // Parameter events to the module of the id and its voice copies: kind 2, kind 1, kind 7 and
    // kind 4 (the text is copied into the synth's reserved text event, which never owns it).
    // Processing thread; real-time safe for texts up to 16384 characters.
    virtual void setParameterMidiFloat(std::int32_t moduleId, int parameterId, float value);
    virtual void setParameterMidiValue(std::int32_t moduleId, int parameterId, std::int32_t value);
    virtual void setParameterValue(std::int32_t moduleId, int parameterId, float value);
    virtual void setParameterText(std::int32_t moduleId, int parameterId, const char* text);

    // Creates the graph: the root container and every module below it, the module list. Control
    // thread, from init.
    virtual bool buildGraph() = 0;
    // May run the graph's modules for one sub-block itself and answer true; false (the default)
    // makes processBlock run the module list. Audio thread.
    virtual bool processModules(int frames);

    // --- Module list and lifecycle (processing thread unless said) ---

    // Running flag. Module records have no start / stop notifications in this engine, so nothing
    // else happens.
    void start();
    void stop();
    // set_sample_rate of every module without children, then the synth's own rate.
    void setSampleRate(int rate);
    // Dispatches code 8 with the port to every module that accepts it.
    void setSyncInput(CSyncInputPort* syncInput);

    // --- MIDI learn (processing thread) ---

    void setLearnTarget(std::uint32_t moduleId, std::uint32_t parameterId);
    void enableControllers(bool enabled);
    // Arming holds all sixteen channel slots of the MIDI state, so that it tracks controllers on
    // every channel while learning; cancelling releases them. A learn or unlearn that completes in
    // processControllers allocates and frees nothing there: its entry is a spare made beforehand and
    // the hold is released on the control side (maintainControllerMap, or the next arm or cancel).
    void armLearn(midi_input_state* midiState);
    void armUnlearn(midi_input_state* midiState);
    void cancelLearn(midi_input_state* midiState);
    void cancelUnlearn(midi_input_state* midiState);

    // --- Controller map (control thread) ---

    // Maps (channel 1..17, controller 0..129) to the parameter of the module at `path`, holding
    // the channel's slot of the MIDI state. Nothing when the module or the channel/controller pair
    // does not exist.
    void addControllerMapping(midi_input_state* midiState, const std::vector<std::string>& path, int parameterId,
                              int controller, int channel, float minimum, float maximum);
    void removeControllerMapping(midi_input_state* midiState, const std::vector<std::string>& path, int parameterId,
                                 int channel, int controller);
    // 1 when the module was found and handed to midi_map_replace, 0 otherwise.
    int replaceControllerMapping(const std::vector<std::string>& path, int key, int oldChannel, int oldController,
                                 int newKey, int newChannel, int newController, float minimum, float maximum);
    // Drops the channel hold of a learn or unlearn the processing thread finished (which may free
    // channel states), frees the entries removals unlinked, and makes the spare entries that
    // learning on the processing thread takes. Every edit above, and arming or cancelling, runs it.
    void maintainControllerMap();
    void clearControllerMap();
    void saveControllerMap(std::ostream& output);
    void controllerMapToLists(controller_map_lists& lists);
    // Replaces the map with the text's entries and holds the channel slots they use; the result of
    // midi_map_load.
    int loadControllerMap(midi_input_state* midiState, std::istream& input);

    // --- MIDI input modules (control thread) ---

    int midiInputCount() const;
    // Steps through the MIDI input modules: instance name and get_midi_channel of the next one;
    // false (and the cursor starts over) after the last.
    bool nextMidiInput(std::string& name, int& channel);
    // set_midi_channel of the MIDI input module of that instance name; nothing for another name.
    void setMidiInputChannel(const char* name, int channel);

    // --- Tree queries (control thread) ---

    module_record* rootModule() const;
    // module_tree_walk from the root.
    void walkModules(void (*callback)(const module_report& report, void* user), void* data);
    module_record* findModuleByPath(const std::vector<std::string>& path);
    module_record* findModuleByName(const char* name);
    // Instance name of the module of the id; null when none.
    const char* moduleName(std::uint32_t moduleId);
    void modulePath(const module_record* module, std::vector<std::string>& path);
    // For every listed module without children below the root: its type name, and its and its
    // ancestors' instance names nearest first, the root left out.
    void listLeafModules(std::vector<std::string>& types, std::vector<std::vector<std::string>>& paths);
    void setSkipMarkedParameters();
    void clearSkipMarkedParameters();
    void setLoadModeAll();
    void setLoadModeMarked();
    Parameter* parameterAt(std::uint32_t moduleId, int parameterId);
    // The display texts of the parameter's choices: a choice parameter's items, otherwise the
    // display texts of MIDI values 0, 1, 2, ... of a clone until one repeats the previous one (at
    // most 128). The parameter itself is not touched.
    void parameterValueTexts(std::uint32_t moduleId, int parameterId, std::vector<std::string>& texts);
    // The skeleton of `module` and its following siblings: per listed module "<type> <instance>
    // version <N> {", its children's skeletons, "}". Unlisted modules are left out with their children.
    void dumpTree(std::ostream& output, module_record* module);
    // Appends the module, its children (recursively) and then its following siblings.
    static void collectNodes(module_record* module, std::vector<module_record*>& list);
    // Every controller-map entry of (channel slot + 1, controller) sets its module's parameter to
    // the mapped value and reports listed modules to the host listener. True when an entry existed.
    // Audio thread.
    bool applyController(int channelSlot, int controller, int value);

    // --- State (read by the owner and the tests) ---

    int sampleRate() const { return sampleRate_; }
    int blockSize() const { return blockSize_; }
    bool running() const { return running_ != 0; }
    // 1 only while an event whose module id carried bit 31 is being delivered.
    bool externalChange() const { return externalChange_ != 0; }
    bool learnArmed() const { return learnArmed_ != 0; }
    bool unlearnArmed() const { return unlearnArmed_ != 0; }
    controller_map* controllerMap() const { return map_; }
    buffer_pool* bufferPool() const { return pool_; }
    OrvGuiQueueWriter* guiWriter() const { return guiWriter_; }
    const std::vector<module_record*>& moduleList() const { return modules_; }
    bool timeSaverActive() const { return timeSaverActive_ != 0; }
    void* hostData() const { return hostData_; }
    void* hostBuffer() const { return hostBuffer_; }
    int hostFlag() const { return hostFlag_; }

protected:
    // One leaf module of the list as the sub-block loop runs it, in list order. The module's
    // callbacks, `processable` and time-saver record are read from its record as it runs (they sit
    // in the record's first cache line); only what the list itself fixes is kept here.
    struct ScheduledModule {
        module_record* module;
        // A time-saver analyzer's own record: the analyzer does nothing while it sleeps, so the
        // module is not called then. Null for every other module.
        const time_saver_state* idleWhileAsleep;
        // The module's time-saver record was found asleep since the module last ran.
        std::uint8_t slept;
        // On the first entry of a group (see buildSchedule): the number of entries, this one
        // included, that run through the first module's group_process. 0 elsewhere.
        std::int32_t groupSize;
    };

    // Runs the module list for one sub-block of `frames`: every processable leaf module in list
    // order under the time-saver rule. Audio thread.
    void runModules(int frames);
    // The time-saver rule for one entry: does the entry's bookkeeping (asleep, wake-up reset, an
    // idle_process call) and answers the block callback still to be called, or null. Audio thread.
    module_process_fn callbackFor(ScheduledModule& entry, bool timeSaver, int frames);
    // Runs the group whose first entry is `first`. Audio thread.
    void runGroup(ScheduledModule* first, bool timeSaver, int frames);
    // Builds the schedule from the module list. Control thread, once the graph is built.
    bool buildSchedule();
    // Hands the event to the module slot of its id, with the external-change marker rule.
    void deliver(parameter_event& event);
    // Everything shutdown frees, without the virtual call.
    void releaseGraph();

    // The module list: the root, then every module in depth-first pre-order. Set by buildGraph.
    std::vector<module_record*> modules_;
    // The leaf modules of the list in list order (containers are never run).
    std::vector<ScheduledModule> schedule_;
    // The members of a group that run in its pass, gathered by runGroup; sized for the largest
    // group when the schedule is built.
    std::vector<module_record*> groupMembers_;
    std::uint8_t timeSaverActive_ = 0;
    int sampleRate_ = 44100;
    int blockSize_ = 1024;
    controller_map* map_ = nullptr;
    buffer_pool* pool_ = nullptr;
    OrvGuiQueueWriter* guiWriter_ = nullptr;

private:
    void releaseAllChannels(midi_input_state* midiState);
    void holdAllChannels(midi_input_state* midiState);
    // Drops the all-channel hold a finished learn or unlearn left for the control side.
    void settleLearnHold();
    // Learning and unlearning, each `armed` by its own flag. disarm: an armed one lets go of the
    // channels it held. arm: the other one and then this one are disarmed, and every channel is held
    // for this one. cancel: the hold is dropped and this one is no longer armed.
    void disarm(midi_input_state* midiState, std::uint8_t& armed);
    void arm(midi_input_state* midiState, std::uint8_t& armed, std::uint8_t& other);
    void cancel(midi_input_state* midiState, std::uint8_t& armed);
    midi_input_state* pendingRelease_ = nullptr;

    std::uint8_t externalChange_ = 0;
    std::uint8_t learnArmed_ = 0;
    std::uint8_t unlearnArmed_ = 0;
    std::uint32_t learnModuleId_ = 0;
    std::uint32_t learnParameterId_ = 0;
    std::uint8_t running_ = 0;
    std::uint8_t controllersEnabled_ = 1;
    int midiInputCursor_ = 0;
    OrvSynthQueue* synthQueue_ = nullptr;
    // Each in reverse module-list order.
    std::vector<module_record*> midiInputs_;
    // midiInputs_ split by how often they are handed the MIDI input state: before every block, or
    // (midi_attach_only) when the state, its omni switch or its current channel changed.
    std::vector<module_record*> midiEveryBlock_;
    std::vector<module_record*> midiOnChange_;
    bool midiAttached_ = false;  // midiOnChange_ holds the state below
    const midi_input_state* attachedMidi_ = nullptr;
    int attachedOmni_ = 0;
    int attachedChannel_ = 0;
    std::vector<module_record*> audioOutputs_;
    std::vector<module_record*> audioInputs_;
    std::uint8_t skipMarked_ = 1;
    std::string eventText_;  // reserved once for 16384 characters; the text event's storage
    void* hostData_ = nullptr;
    void* hostBuffer_ = nullptr;
    int hostFlag_ = 0;
};


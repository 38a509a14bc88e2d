#pragma once
// SimpleSynth: the graph host that builds its graph. It creates the root container "main_synth",
// lets the subclass's build() add modules and wires through the operations below, then completes
// the graph: CPU time-saver analyzers, buffer binding, module list. The scripts' synth-building
// functions call these operations one to one; the multi-effect calls them from its own build().
//
// It also owns the CPU time saver: time-saver records that say whether a part of the graph is
// sounding. A mono record covers the modules added while the mono group is open; a voice group of
// 128 records covers the voices of polyphonic parts. Analyzer modules put records to sleep when
// their inputs fall silent; modules that make sound wake them (keyboards through the voice group,
// code 6; any module handed the mono record, code 7); processBlock then skips or slims the
// processing of modules whose record sleeps (see Synth::runModules). A parameter change to a
// sleeping module queues it for a reset before it runs again.
//
// Errors of the building operations (a constructor that made no module, no module added yet where
// an operation falls back on the last added one, an analyzer that could not be made) are reported
// in the engine message and on the debugger channel; the operation then does nothing.
//
// Threads: the building operations run on the control thread inside build(); wake and the
// parameter setters on the processing thread (real-time safe).

#include "engine/type_registry.h"
#include "synth/synth.h"
#include "synth/time_saver_group.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class SimpleSynth : public Synth {
public:
    // Voice copies a by-module operation reaches at most.
    static constexpr int kMaxVoiceCopies = 256;
    // Modules the wake list holds without growing.
    static constexpr std::size_t kWakeListCapacity = 12800;
    // Defaults of the records: samples of silence before sleep, and the silence threshold.
    static constexpr std::int32_t kMonoHold = 4000;
    static constexpr std::int32_t kVoiceHold = 2000;
    static constexpr float kSilenceThreshold = 1e-5f;

    // `graphName` is the root container's instance name ("ls", "MultiEffect"); one word.
    explicit SimpleSynth(const char* graphName);
    ~SimpleSynth() override;

    // --- Overrides ---

    // in block := 1, then the wake step: at most one queued module that sleeps and has no
    // idle_process is reset per block. Audio thread.
    void beginBlock(midi_input_state* midiState, float** outputs, int frames) override;
    // Synth::reset, then every record used falls asleep with its countdown at 0 and the wake list
    // is emptied.
    void reset() override;
    // While the time saver is active, wake(moduleId) first (the id as passed: an id with bit 31
    // set wakes nothing), then as Synth.
    void setParameterMidiFloat(std::int32_t moduleId, int parameterId, float value) override;
    void setParameterMidiValue(std::int32_t moduleId, int parameterId, std::int32_t value) override;
    void setParameterValue(std::int32_t moduleId, int parameterId, float value) override;
    // Root, build(), analyzers, buffers, module list, skeleton reload, "synth_created". False
    // when the root cannot be made, build() fails or the buffers cannot be bound; the modules
    // made so far are freed then.
    bool buildGraph() override;
    void shutdown() override;

    // The subclass adds its modules here. Control thread.
    virtual bool build() = 0;

    // --- Graph operations (control thread, inside build) ---
    // "Module or last": a null module or name means the last added module; a name the name index
    // does not hold makes the operation do nothing.

    // Creates one module from the init line "<rate> 1024 [args ]<name or anonymous>", gives it the
    // next id (600, 601, ...), lists it under the root, registers it by name and id, and makes it
    // the last added module. loadMarkedOnly false sets its load-all flag; while the mono group is
    // open it joins the mono record. Null when the factory makes no module.
    module_record* add(const char* name, ModuleCreator factory, bool loadMarkedOnly, const char* args);
    // add, then polyphony − 1 unlisted voice copies named name_2, name_3, ...; while the poly group
    // is open voice i gets voice record i (none from 128 on). Returns the first voice, which
    // becomes the last added module.
    module_record* addPoly(const char* name, ModuleCreator factory, bool loadMarkedOnly, const char* args);
    // As addPoly, storing voice i in slots[i] (i < slotCount) and leaving the copies listed.
    module_record* addPolyInto(module_record** slots, int slotCount, const char* name, ModuleCreator factory,
                               bool loadMarkedOnly, const char* args);

    // Output `outlet` of `from` to input `inlet` of `to`: a plain connection when `to` has one voice
    // or `plain` is set, otherwise voice by voice (module_connect_polyphonic). The connection's
    // result (1 made, -1 refused); 0 when a module is missing.
    int connect(module_record* from, int outlet, module_record* to, int inlet, bool plain);
    int connect(const char* fromName, int outlet, const char* toName, int inlet, bool plain);
    // connect into the last added module, not plain.
    int connectToLast(module_record* from, int outlet, int inlet);
    int connectToLast(const char* fromName, int outlet, int inlet);
    // module_connect_to_voices / module_connect_voices_to.
    int connectMonoToPoly(module_record* from, int outlet, int step, module_record* to, int inlet);
    int connectMonoToPoly(const char* fromName, int outlet, int step, const char* toName, int inlet);
    int connectPolyToMono(module_record* from, int outlet, module_record* to, int inlet, int step);
    int connectPolyToMono(const char* fromName, int outlet, const char* toName, int inlet, int step);
    // module_enslave(master, slave); nothing when either is missing.
    void enslave(module_record* master, module_record* slave);
    void enslave(const char* masterName, const char* slaveName);
    // module_release_voices of the module or last.
    void freeSlaves(module_record* module);
    void freeSlaves(const char* name);
    // processable of the module and each of its voice copies.
    void setProcessable(module_record* module, bool flag);

    // Output `outlet` of the named module (or last) joins the mono / poly silence checks.
    void timeSaverCheck(const char* name, int outlet);
    void polyTimeSaverCheck(const char* name, int outlet);
    // Dispatch code 7 with the mono record / code 6 with the voice group to the module or last.
    void attachTimeSaver(module_record* module);
    void attachTimeSaver(const char* name);
    void attachPolyTimeSaver(module_record* module);
    void attachPolyTimeSaver(const char* name);
    // dispatch(code, value) / dispatch(code, data) to the module or last and each of its voice
    // copies (at most 256).
    void dispatchToVoices(module_record* module, int code, int value);
    void dispatchToVoices(const char* name, int code, int value);
    void dispatchDataToVoices(module_record* module, int code, void* data);
    void dispatchDataToVoices(const char* name, int code, void* data);

    // Queues the module of the id and its voice copies (at most 256) for the wake step, unless it
    // is unknown, takes no part in the time saver, has an idle_process, or is queued already.
    // Processing thread, real-time safe.
    void wake(std::int32_t moduleId);

    // --- Settings the scripts' synth-building functions make ---

    int polyphony() const { return polyphony_; }
    void setPolyphony(int voices) { polyphony_ = voices; }
    // Open the mono / poly group (and mark that the graph uses it); close it again.
    void beginTimeSaver();
    void endTimeSaver();
    void beginPolyTimeSaver();
    void endPolyTimeSaver();
    // Seconds of silence before the mono record sleeps: truncated seconds × sample rate samples,
    // 4000 when that is not positive.
    void setTimeSaverDelay(float seconds);
    // The same for the voices: the group's default hold takes the product as computed, every voice
    // record the product or 4000 when it is not positive.
    void setPolyTimeSaverDelay(float seconds);
    void setTimeSaverThreshold(float threshold);
    void setPolyTimeSaverThreshold(float threshold);

    // --- State ---

    module_record* lastAdded() const { return lastAdded_; }
    // The module add registered under that instance name / id; null when none.
    module_record* moduleNamed(const char* name) const;
    module_record* moduleWithId(std::uint32_t moduleId) const;
    const std::string& graphName() const { return graphName_; }
    time_saver_state& monoRecord() { return mono_; }
    time_saver_voice_group& voiceGroup() { return voiceGroup_; }
    const std::vector<module_record*>& wakeList() const { return wakeList_; }
    bool inBlock() const { return inBlock_ != 0; }

private:
    struct Check {
        module_record* module;
        int outlet;
    };

    module_record* addVoices(module_record** slots, int slotCount, const char* name, ModuleCreator factory,
                             bool loadMarkedOnly, const char* args, bool listCopies);
    // The named module, or the last added one for a null name; null (reported) when neither exists.
    module_record* moduleOrLast(const char* name, const char* operation) const;
    module_record* moduleOrLast(module_record* module, const char* operation) const;
    void addCheck(std::vector<Check>& checks, std::uint8_t& used, const char* name, int outlet, const char* operation);
    void watchMonoChecks();
    void watchPolyChecks();
    void timeSaverReset();
    void forgetGraph();

    module_record* lastAdded_ = nullptr;
    time_saver_voice_group voiceGroup_{};
    time_saver_state mono_{};
    int polyphony_ = 1;
    std::map<std::string, module_record*> nameIndex_;
    std::map<std::uint32_t, module_record*> idIndex_;
    module_record* root_ = nullptr;
    std::string graphName_;
    std::uint32_t nextModuleId_ = 1;
    std::uint8_t polyGroupOpen_ = 0;
    std::uint8_t monoGroupOpen_ = 0;
    std::vector<Check> polyChecks_;
    std::vector<Check> monoChecks_;
    std::uint8_t polyUsed_ = 0;
    std::uint8_t monoUsed_ = 0;
    std::vector<module_record*> wakeList_;
    std::uint8_t inBlock_ = 0;
};

/*
 * SimpleSynth builds its module graph while its build() runs: add, addPoly and the connect helpers
 * create modules under one root container and index them by name and by id. The CPU time saver
 * keeps one mono record and a group of per-voice records. Modules join them through open groups or
 * attach calls, and check outputs collected during building are wired to an analyzer that
 * buildGraph appends after build returns. Parameter changes queue the module and its voice copies
 * on a preallocated wake list, and beginBlock drains that list. shutdown and a failed build drop
 * every pointer and index through forgetGraph.
 */
#include "synth/simple_synth.h"

#include "engine/buffer_pool.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "platform/convert.h"
#include "platform/debug.h"
#include "platform/text.h"
#include "synth/cpu_time_saver_analyzer.h"
#include "synth/host_support.h"

#include <algorithm>
#include <cstdarg>
#include <new>

namespace {

// Instance name used when a module is added without a name; such modules are not entered in the
// name index.
constexpr const char* kAnonymous = "anonymous";

// The engine message and the debugger channel: where a script author looks when a graph comes out
// wrong. Control thread.
void reportError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Each report goes to both the engine message and the debugger output, so whichever one the author
// watches shows it.
void reportError(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    platform::vformatC(text, sizeof text, format, args);
    va_end(args);
    engine_message_format("%s", text);
    platform::debugOutput(text);
}

const char* orNone(const char* text)
{
    return text ? text : "(none)";
}

bool hasText(const char* text)
{
    return text && *text;
}

// The reason a creator left in the engine message, without its closing newlines. Control thread.
std::string creatorReason()
{
    std::string reason = engine_message();
    // Strips only trailing newlines, so "bad count\n\n" becomes "bad count".
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    return reason;
}

void fallAsleep(time_saver_state& record)
{
    // The countdown is cleared even when the record is already asleep.
    record.countdown = 0;
    if (!record.awake)
        return;
    record.awake = 0;
    // Only an awake-to-asleep change lowers the parent count, and never below zero, so putting a
    // voice to sleep twice does not count twice (3 awake voices become 2, not 1).
    if (record.parent && record.parent->count > 0)
        --record.parent->count;
}

std::int32_t delaySamples(float seconds, int rate)
{
    // The product saturates instead of overflowing, so 0.5 s at 48000 Hz gives 24000 samples.
    return platform::saturatingCast<std::int32_t>(seconds * static_cast<float>(rate));
}

} // namespace

SimpleSynth::SimpleSynth(const char* graphName) : graphName_(graphName ? graphName : "")
{
    // The mono record starts with kMonoHold; each voice record starts with kVoiceHold and points
    // at the group counter, which fallAsleep lowers.
    mono_.hold = kMonoHold;
    mono_.threshold = kSilenceThreshold;
    voiceGroup_.counter.count = 0;
    voiceGroup_.counter.limit = kTimeSaverVoiceRecords;
    voiceGroup_.default_hold = kVoiceHold;
    voiceGroup_.threshold = kSilenceThreshold;
    for (time_saver_state& record : voiceGroup_.records) {
        record.hold = kVoiceHold;
        record.threshold = kSilenceThreshold;
        record.parent = &voiceGroup_.counter;
    }
    // Reserving here lets wake enqueue on the audio thread without allocating, because enqueue
    // refuses to grow past this capacity.
    wakeList_.reserve(kWakeListCapacity);
}

SimpleSynth::~SimpleSynth() = default;

// --- Overrides ---

void SimpleSynth::beginBlock(midi_input_state*, float**, int)
{
    inBlock_ = 1;
    if (!timeSaverActive_)
        return;
    // Entries are popped from the back, and the first queued module that is asleep and has no
    // idle_process is reset; that reset ends this block's draining, so the remaining entries wait
    // for later blocks.
    while (!wakeList_.empty()) {
        module_record* module = wakeList_.back();
        wakeList_.pop_back();
        const time_saver_state* record = module->time_saver_state;
        if (record && !record->awake && !module->idle_process) {
            if (module->reset)
                module->reset(module);
            return;
        }
    }
}

void SimpleSynth::reset()
{
    // The base reset runs first, then every used record is put to sleep and pending wakes are
    // dropped.
    Synth::reset();
    timeSaverReset();
}

void SimpleSynth::timeSaverReset()
{
    inBlock_ = 0;
    // Records of a mode the script never used are left as they are.
    if (monoUsed_)
        fallAsleep(mono_);
    if (polyUsed_) {
        for (time_saver_state& record : voiceGroup_.records)
            fallAsleep(record);
    }
    wakeList_.clear();
}

void SimpleSynth::setParameterMidiFloat(std::int32_t moduleId, int parameterId, float value)
{
    // The module is queued before the base class applies the value, so the next beginBlock finds
    // it.
    if (timeSaverActive_)
        wake(moduleId);
    Synth::setParameterMidiFloat(moduleId, parameterId, value);
}

void SimpleSynth::setParameterMidiValue(std::int32_t moduleId, int parameterId, std::int32_t value)
{
    if (timeSaverActive_)
        wake(moduleId);
    Synth::setParameterMidiValue(moduleId, parameterId, value);
}

void SimpleSynth::setParameterValue(std::int32_t moduleId, int parameterId, float value)
{
    if (timeSaverActive_)
        wake(moduleId);
    Synth::setParameterValue(moduleId, parameterId, value);
}

void SimpleSynth::wake(std::int32_t moduleId)
{
    // An unknown id, a module without a record, and a module with an idle_process are all ignored.
    const auto found = idIndex_.find(static_cast<std::uint32_t>(moduleId));
    if (found == idIndex_.end())
        return;
    module_record* module = found->second;
    if (!module->time_saver_state || module->idle_process)
        return;
    auto enqueue = [this](module_record* m) {
        // The linear search keeps a module from being queued twice, which matters because a master
        // and its copies may be queued together.
        if (std::find(wakeList_.begin(), wakeList_.end(), m) != wakeList_.end())
            return;
        // Never grow on the processing thread; a graph this large keeps the rest awake-less.
        if (wakeList_.size() < wakeList_.capacity())
            wakeList_.push_back(m);
    };
    enqueue(module);
    module_record* copies[kMaxVoiceCopies];
    // At most kMaxVoiceCopies copies are queued alongside the module itself.
    const int count = module_get_voices(module, copies, kMaxVoiceCopies);
    for (int i = 0; i < count; ++i)
        enqueue(copies[i]);
}

void SimpleSynth::shutdown()
{
    Synth::shutdown();
    // forgetGraph only drops pointers and indexes; it frees no module.
    forgetGraph();
}

void SimpleSynth::forgetGraph()
{
    root_ = nullptr;
    lastAdded_ = nullptr;
    nameIndex_.clear();
    idIndex_.clear();
    monoChecks_.clear();
    polyChecks_.clear();
    wakeList_.clear();
}

// --- Building ---

bool SimpleSynth::buildGraph()
{
    // Added modules get ids from 600 upward, while the root takes its id from the map's own
    // counter.
    nextModuleId_ = 600;
    // Links the mono record and the voice group counter in both directions before any module is
    // attached to either.
    voiceGroup_.counter.state = &mono_;
    mono_.child_group = &voiceGroup_.counter;

    // For example, sampleRate_ 48000 and graph name pad give "48000 1024 0 0 main_synth pad".
    const std::string rootLine = platform::formatToString("%d 1024 0 0 main_synth %s", sampleRate_, graphName_.c_str());
    root_ = parse_module_line(rootLine.c_str());
    if (!root_) {
        reportError("can't create the graph's root container from \"%s\"\n", rootLine.c_str());
        return false;
    }
    root_->module_id = static_cast<std::uint32_t>(next_module_id(map_));
    module_slot_set(map_, root_, root_->module_id);
    module_set_listed(root_, 1);

    bool ok = build();
    if (ok) {
        // The analyzers are added only after build() returns, so they come after every module the
        // script added, as the last children of the root.
        if (!monoChecks_.empty())
            watchMonoChecks();
        if (!polyChecks_.empty())
            watchPolyChecks();
        // This flag gates both wake and the wake-list draining in beginBlock, so a graph that
        // never used the time saver pays nothing for it.
        if (monoUsed_ || polyUsed_)
            timeSaverActive_ = 1;
        // Buffers are bound after the analyzers exist, so their inlets receive buffers too.
        if (buffer_pool_bind_module_tree(pool_, root_) != 0) {
            reportError("can't allocate the signal buffers of graph %s\n", graphName_.c_str());
            ok = false;
        }
    }
    if (ok) {
        // collectNodes may throw while growing modules_; the exception is turned into an ordinary
        // failed build.
        try {
            modules_.clear();
            collectNodes(root_, modules_);
        } catch (const std::bad_alloc&) {
            modules_.clear();
            ok = false;
        }
    }
    if (!ok) {
        // Nothing of a failed build stays behind: the owner frees the map and the pool.
        module_free_tree(root_);
        forgetGraph();
        return false;
    }
    reloadTree();
    // synth_created is sent only after the whole tree is complete and reloaded, so a module's
    // handler can see the entire graph.
    for (module_record* module : modules_) {
        if (module->message)
            module->message(module, "synth_created", 0);
    }
    return true;
}

void SimpleSynth::watchMonoChecks()
{
    // The analyzer's init argument is its inlet count, one per check: three checks give "3", wired
    // to inlets 1 to 3.
    const std::string count = std::to_string(monoChecks_.size());
    module_record* analyzer = add("MonoTimeSaverAnalyzer", cpu_time_saver_analyzer_new, true, count.c_str());
    if (!analyzer) {
        reportError("can't create the analyzer of the mono CPU time saver (%s inputs); its %s checks are not "
                    "watched\n",
                    count.c_str(), count.c_str());
        return;
    }
    analyzer->dispatch(analyzer, kCapabilityTimeSaverRecord, &mono_);
    // Analyzer inlets are numbered from 1, hence the i + 1.
    for (std::size_t i = 0; i < monoChecks_.size(); ++i)
        connect(monoChecks_[i].module, monoChecks_[i].outlet, analyzer, static_cast<int>(i) + 1, false);
}

void SimpleSynth::watchPolyChecks()
{
    // The voice count of the first poly check's module becomes polyphony_, so addPoly below makes
    // that many analyzer voices.
    const int voices = module_count_voices(polyChecks_.front().module);
    polyphony_ = voices;
    if (voices <= 1) {
        reportError("the polyphonic CPU time-saver checks start at module %s, which has %d voice; they are not "
                    "watched\n",
                    orNone(polyChecks_.front().module->instance_name), voices);
        return;
    }
    const std::string count = std::to_string(polyChecks_.size());
    module_record* analyzer = addPoly("PolyTimeSaverAnalyzer", cpu_time_saver_analyzer_new, true, count.c_str());
    if (!analyzer) {
        reportError("can't create the analyzer of the polyphonic CPU time saver (%s inputs); its checks are not "
                    "watched\n",
                    count.c_str());
        return;
    }
    // Voice i watches records[i]; voices beyond kTimeSaverVoiceRecords receive a null record.
    for (int i = 0; i < voices; ++i) {
        module_record* voice = module_get_voice(analyzer, i);
        if (voice && voice->dispatch)
            voice->dispatch(voice, kCapabilityTimeSaverRecord,
                            i < kTimeSaverVoiceRecords ? &voiceGroup_.records[i] : nullptr);
    }
    for (std::size_t i = 0; i < polyChecks_.size(); ++i)
        connect(polyChecks_[i].module, polyChecks_[i].outlet, analyzer, static_cast<int>(i) + 1, false);
}

module_record* SimpleSynth::add(const char* name, ModuleCreator factory, bool loadMarkedOnly, const char* args)
{
    const char* instance = hasText(name) ? name : kAnonymous;
    if (!root_) {
        reportError("can't add module %s: the graph is not being built\n", instance);
        return nullptr;
    }
    if (!factory) {
        reportError("can't add module %s: no constructor\n", instance);
        return nullptr;
    }
    // With sampleRate_ 44100, args "2" and name lfo, the line becomes "44100 1024 2 lfo".
    std::string line = platform::formatToString("%d 1024 ", sampleRate_);
    if (hasText(args)) {
        line += args;
        line += ' ';
    }
    line += instance;
    // Clearing the engine message first ensures creatorReason reads only what this constructor
    // left.
    engine_message_format("%s", "");
    module_record* module = factory(line.c_str());
    if (!module) {
        // The constructor's own reason, when it gave one, says more than the line alone.
        const std::string reason = creatorReason();
        if (reason.empty())
            reportError("can't add module %s: its constructor made no module from \"%s\"\n", instance, line.c_str());
        else
            reportError("can't add module %s: %s\n", instance, reason.c_str());
        return nullptr;
    }
    module->listener = guiWriter_;
    module->module_id = nextModuleId_++;
    module_slot_set(map_, module, module->module_id);
    module_set_listed(module, 1);
    module_append_child(root_, module);
    // Without the load-marked-only request, every parameter of the module is loaded.
    if (!loadMarkedOnly)
        module_set_load_all_flag(module, 1);
    // Inside an open mono group the module shares the mono record; addVoices may override this
    // with a voice record.
    if (monoGroupOpen_)
        module->time_saver_state = &mono_;
    lastAdded_ = module;
    // A module added without a name is not found by name.
    if (hasText(name))
        nameIndex_[name] = module;
    idIndex_[module->module_id] = module;
    return module;
}

module_record* SimpleSynth::addPoly(const char* name, ModuleCreator factory, bool loadMarkedOnly, const char* args)
{
    return addVoices(nullptr, 0, name, factory, loadMarkedOnly, args, false);
}

module_record* SimpleSynth::addPolyInto(module_record** slots, int slotCount, const char* name, ModuleCreator factory,
                                        bool loadMarkedOnly, const char* args)
{
    return addVoices(slots, slotCount, name, factory, loadMarkedOnly, args, true);
}

module_record* SimpleSynth::addVoices(module_record** slots, int slotCount, const char* name, ModuleCreator factory,
                                      bool loadMarkedOnly, const char* args, bool listCopies)
{
    // A polyphony below 1 is raised to 1, which makes only the first voice.
    if (polyphony_ < 1)
        polyphony_ = 1;
    module_record* first = add(name, factory, loadMarkedOnly, args);
    if (!first)
        return nullptr;
    if (polyGroupOpen_)
        first->time_saver_state = &voiceGroup_.records[0];
    if (slots && slotCount > 0)
        slots[0] = first;
    const std::string base = hasText(name) ? name : kAnonymous;
    for (int i = 1; i < polyphony_; ++i) {
        // Copies are named from 2 upward: osc with polyphony 4 gives osc, osc_2, osc_3 and osc_4.
        const std::string copyName = base + "_" + std::to_string(i + 1);
        module_record* copy = add(copyName.c_str(), factory, loadMarkedOnly, args);
        if (!copy) {
            // add left the copy's own reason in the engine message; it goes on after ours.
            const std::string reason = creatorReason();
            reportError("module %s has %d of its %d voices: voice %d could not be made (%s)\n", base.c_str(), i,
                        polyphony_, i + 1, reason.c_str());
            // A failed copy stops the loop; the module keeps the voices made so far and the first
            // voice is still returned.
            break;
        }
        // Only addPolyInto keeps copies listed; addPoly hides them.
        if (!listCopies)
            module_set_listed(copy, 0);
        if (polyGroupOpen_)
            copy->time_saver_state = i < kTimeSaverVoiceRecords ? &voiceGroup_.records[i] : nullptr;
        // Each copy is enslaved to the first voice, which becomes their master.
        module_enslave(first, copy);
        if (slots && i < slotCount)
            slots[i] = copy;
    }
    // add left lastAdded_ at the last copy; resetting it makes later operations that default to
    // the last module target the first voice.
    lastAdded_ = first;
    return first;
}

module_record* SimpleSynth::moduleNamed(const char* name) const
{
    if (!name)
        return nullptr;
    const auto found = nameIndex_.find(name);
    return found == nameIndex_.end() ? nullptr : found->second;
}

module_record* SimpleSynth::moduleWithId(std::uint32_t moduleId) const
{
    const auto found = idIndex_.find(moduleId);
    return found == idIndex_.end() ? nullptr : found->second;
}

module_record* SimpleSynth::moduleOrLast(module_record* module, const char* operation) const
{
    if (module)
        return module;
    // A null module falls back to the last added one; an error is reported only when there is
    // none.
    if (!lastAdded_)
        reportError("%s: no module has been added to the graph yet\n", operation);
    return lastAdded_;
}

module_record* SimpleSynth::moduleOrLast(const char* name, const char* operation) const
{
    if (!name)
        return moduleOrLast(static_cast<module_record*>(nullptr), operation);
    module_record* module = moduleNamed(name);
    // An unknown name reports an error and yields null, with no fallback to the last module.
    if (!module)
        reportError("%s: module %s does not exist\n", operation, name);
    return module;
}

// --- Wiring ---

int SimpleSynth::connect(module_record* from, int outlet, module_record* to, int inlet, bool plain)
{
    if (!from || !to) {
        // When both modules are missing, the message names the source.
        reportError("connect: missing %s module\n", from ? "destination" : "source");
        return 0;
    }
    // Plain connections, and any target with a single voice, use a direct connection; otherwise
    // the connection is made across the voices.
    if (plain || module_count_voices(to) == 1)
        return connect_output_to_input(from, outlet, to, inlet);
    return module_connect_polyphonic(from, outlet, to, inlet);
}

int SimpleSynth::connect(const char* fromName, int outlet, const char* toName, int inlet, bool plain)
{
    module_record* from = moduleNamed(fromName);
    module_record* to = moduleNamed(toName);
    if (!from || !to) {
        // The reported name is the source's when it is missing, otherwise the destination's.
        reportError("connect: module %s does not exist\n", orNone(from ? toName : fromName));
        return 0;
    }
    return connect(from, outlet, to, inlet, plain);
}

int SimpleSynth::connectToLast(module_record* from, int outlet, int inlet)
{
    module_record* to = moduleOrLast(static_cast<module_record*>(nullptr), "connect");
    return to ? connect(from, outlet, to, inlet, false) : 0;
}

int SimpleSynth::connectToLast(const char* fromName, int outlet, int inlet)
{
    module_record* from = moduleNamed(fromName);
    if (!from) {
        reportError("connect: module %s does not exist\n", orNone(fromName));
        return 0;
    }
    return connectToLast(from, outlet, inlet);
}

int SimpleSynth::connectMonoToPoly(module_record* from, int outlet, int step, module_record* to, int inlet)
{
    if (!from || !to) {
        reportError("connectMonoToPoly: missing %s module\n", from ? "polyphonic" : "mono");
        return 0;
    }
    // step is passed through unchanged to the engine's voice fan-out.
    return module_connect_to_voices(from, outlet, step, to, inlet);
}

int SimpleSynth::connectMonoToPoly(const char* fromName, int outlet, int step, const char* toName, int inlet)
{
    module_record* from = moduleNamed(fromName);
    module_record* to = moduleNamed(toName);
    if (!from || !to) {
        reportError("connectMonoToPoly: module %s does not exist\n", orNone(from ? toName : fromName));
        return 0;
    }
    return connectMonoToPoly(from, outlet, step, to, inlet);
}

int SimpleSynth::connectPolyToMono(module_record* from, int outlet, module_record* to, int inlet, int step)
{
    if (!from || !to) {
        reportError("connectPolyToMono: missing %s module\n", from ? "mono" : "polyphonic");
        return 0;
    }
    return module_connect_voices_to(from, outlet, to, inlet, step);
}

int SimpleSynth::connectPolyToMono(const char* fromName, int outlet, const char* toName, int inlet, int step)
{
    module_record* from = moduleNamed(fromName);
    module_record* to = moduleNamed(toName);
    if (!from || !to) {
        reportError("connectPolyToMono: module %s does not exist\n", orNone(from ? toName : fromName));
        return 0;
    }
    return connectPolyToMono(from, outlet, to, inlet, step);
}

void SimpleSynth::enslave(module_record* master, module_record* slave)
{
    if (!master || !slave) {
        reportError("enslave: missing %s module\n", master ? "slave" : "master");
        return;
    }
    module_enslave(master, slave);
}

void SimpleSynth::enslave(const char* masterName, const char* slaveName)
{
    module_record* master = moduleNamed(masterName);
    module_record* slave = moduleNamed(slaveName);
    if (!master || !slave) {
        reportError("enslave: module %s does not exist\n", orNone(master ? slaveName : masterName));
        return;
    }
    module_enslave(master, slave);
}

void SimpleSynth::freeSlaves(module_record* module)
{
    // A null module releases the voices of the last added module.
    module_release_voices(moduleOrLast(module, "freeSlaves"));
}

void SimpleSynth::freeSlaves(const char* name)
{
    module_release_voices(moduleOrLast(name, "freeSlaves"));
}

void SimpleSynth::setProcessable(module_record* module, bool flag)
{
    if (!module)
        return;
    // Sets the flag on the module and its voice copies only, not on its children.
    module->processable = flag ? 1 : 0;
    for (module_list_node* node = module->voice_copies; node; node = node->next)
        if (node->module)
            node->module->processable = flag ? 1 : 0;
}

// --- CPU time saver ---

void SimpleSynth::addCheck(std::vector<Check>& checks, std::uint8_t& used, const char* name, int outlet,
                           const char* operation)
{
    module_record* module = moduleOrLast(name, operation);
    if (!module)
        return;
    // The mode is marked used only when the module resolved, so a failed check leaves the time
    // saver inactive.
    used = 1;
    checks.push_back(Check{module, outlet});
}

void SimpleSynth::timeSaverCheck(const char* name, int outlet)
{
    addCheck(monoChecks_, monoUsed_, name, outlet, "timeSaverCheck");
}

void SimpleSynth::polyTimeSaverCheck(const char* name, int outlet)
{
    addCheck(polyChecks_, polyUsed_, name, outlet, "polyTimeSaverCheck");
}

void SimpleSynth::attachTimeSaver(module_record* module)
{
    // The mode is marked used before the target is resolved, so a failed attach still activates
    // the mono record.
    monoUsed_ = 1;
    module_record* target = moduleOrLast(module, "attachTimeSaver");
    if (target && target->dispatch)
        target->dispatch(target, kCapabilityTimeSaverRecord, &mono_);
}

void SimpleSynth::attachTimeSaver(const char* name)
{
    monoUsed_ = 1;
    module_record* target = moduleOrLast(name, "attachTimeSaver");
    if (target && target->dispatch)
        target->dispatch(target, kCapabilityTimeSaverRecord, &mono_);
}

void SimpleSynth::attachPolyTimeSaver(module_record* module)
{
    polyUsed_ = 1;
    module_record* target = moduleOrLast(module, "attachPolyTimeSaver");
    // Poly attachment hands the whole voice group rather than one record.
    if (target && target->dispatch)
        target->dispatch(target, kCapabilityVoiceTimeSaver, &voiceGroup_);
}

void SimpleSynth::attachPolyTimeSaver(const char* name)
{
    polyUsed_ = 1;
    module_record* target = moduleOrLast(name, "attachPolyTimeSaver");
    if (target && target->dispatch)
        target->dispatch(target, kCapabilityVoiceTimeSaver, &voiceGroup_);
}

void SimpleSynth::dispatchToVoices(module_record* module, int code, int value)
{
    module_record* target = moduleOrLast(module, "dispatchToVoices");
    if (!target)
        return;
    module_record* copies[kMaxVoiceCopies];
    // The copies are gathered first; the master is dispatched before its copies, in list order.
    const int count = module_get_voices(target, copies, kMaxVoiceCopies);
    if (target->dispatch)
        target->dispatch(target, code, value);
    for (int i = 0; i < count; ++i)
        if (copies[i]->dispatch)
            copies[i]->dispatch(copies[i], code, value);
}

void SimpleSynth::dispatchToVoices(const char* name, int code, int value)
{
    if (module_record* target = moduleOrLast(name, "dispatchToVoices"))
        dispatchToVoices(target, code, value);
}

void SimpleSynth::dispatchDataToVoices(module_record* module, int code, void* data)
{
    module_record* target = moduleOrLast(module, "dispatchDataToVoices");
    if (!target)
        return;
    module_record* copies[kMaxVoiceCopies];
    const int count = module_get_voices(target, copies, kMaxVoiceCopies);
    if (target->dispatch)
        target->dispatch(target, code, data);
    for (int i = 0; i < count; ++i)
        if (copies[i]->dispatch)
            copies[i]->dispatch(copies[i], code, data);
}

void SimpleSynth::dispatchDataToVoices(const char* name, int code, void* data)
{
    if (module_record* target = moduleOrLast(name, "dispatchDataToVoices"))
        dispatchDataToVoices(target, code, data);
}

void SimpleSynth::beginTimeSaver()
{
    // Opening a group also marks the mode used. A second begin only sets the flag again, and one
    // end closes the group.
    monoGroupOpen_ = 1;
    monoUsed_ = 1;
}

void SimpleSynth::endTimeSaver()
{
    monoGroupOpen_ = 0;
}

void SimpleSynth::beginPolyTimeSaver()
{
    polyGroupOpen_ = 1;
    polyUsed_ = 1;
}

void SimpleSynth::endPolyTimeSaver()
{
    polyGroupOpen_ = 0;
}

void SimpleSynth::setTimeSaverDelay(float seconds)
{
    // Uses the sample rate current at the call. A non-positive result, for example from zero
    // seconds, falls back to kMonoHold.
    const std::int32_t samples = delaySamples(seconds, sampleRate_);
    mono_.hold = samples > 0 ? samples : kMonoHold;
}

void SimpleSynth::setPolyTimeSaverDelay(float seconds)
{
    const std::int32_t samples = delaySamples(seconds, sampleRate_);
    // The group default keeps the raw sample count, while each record falls back to kMonoHold when
    // the count is not positive.
    voiceGroup_.default_hold = samples;
    for (time_saver_state& record : voiceGroup_.records)
        record.hold = samples > 0 ? samples : kMonoHold;
}

void SimpleSynth::setTimeSaverThreshold(float threshold)
{
    mono_.threshold = threshold;
}

void SimpleSynth::setPolyTimeSaverThreshold(float threshold)
{
    // The group value and every voice record's threshold are set together.
    voiceGroup_.threshold = threshold;
    for (time_saver_state& record : voiceGroup_.records)
        record.threshold = threshold;
}

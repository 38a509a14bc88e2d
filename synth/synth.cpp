/*
 * Runs the base synth host. init builds the graph through the subclass's buildGraph, orders the
 * leaf modules into a schedule, and sorts modules into audio-output, audio-input and MIDI lists by
 * their can_do answers. processBlock drains queued parameter events, feeds those lists, and walks
 * the schedule in sub-blocks of at most blockSize_ frames, applying the time-saver rule to each
 * module and a group pass to voice copies. Parameter setters broadcast a parameter_event through
 * the module slot map, and controllers reach parameters through the MIDI map. The channel hold
 * taken for learning is dropped on the control thread through pendingRelease_ and settleLearnHold.
 */
#include "synth/synth.h"

#include "engine/buffer_pool.h"
#include "engine/host_listener.h"
#include "engine/midi_input_state.h"
#include "engine/midi_input_state_extra.h"
#include "engine/module.h"
#include "engine/module_tree.h"
#include "engine/ports.h"
#include "engine/text_blocks.h"
#include "engine/time_saver.h"
#include "engine/vocabulary.h"
#include "parameters/enum_parameter.h"
#include "parameters/parameter.h"
#include "synth/cpu_time_saver_analyzer.h"
#include "synth/host_support.h"
#include "synth/synth_queue.h"

#include <algorithm>
#include <istream>
#include <new>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace {

// Reserved for eventText_ so that setParameterText can reuse the same storage while texts fit,
// instead of allocating on the audio thread.
constexpr std::size_t kTextEventCapacity = 16384;
constexpr int kLearnChannels = 16;  // the channel slots 0..15 held while learning
// Controller-map entries kept ready for learning on the audio thread; topped up, and the entries
// removals unlinked freed, by every control-side edit of the map.
constexpr int kLearnSpares = 8;

// A module without a dispatch slot cannot be handed anything, so it takes part in nothing.
int canDo(module_record* module, int code)
{
    // For kCapabilityMidiInput the answer is the module's MIDI channel plus one, so any nonzero
    // value means it takes MIDI; init passes channel - 1 to the MIDI state.
    return module && module->can_do && module->dispatch ? module->can_do(module, code) : 0;
}

bool isLeaf(const module_record* module)
{
    return module->first_child == nullptr;
}

// Visits only listed modules, but still descends into the children of unlisted ones, so a listed
// leaf under an unlisted group is reached.
void forEachListed(module_record* first, void (*visit)(module_record*))
{
    for (module_record* module = first; module; module = module->next_sibling) {
        if (module->listed)
            visit(module);
        forEachListed(module->first_child, visit);
    }
}

// Reports only leaves: a module with children is never reported itself, and unlisted leaves are
// skipped.
void collectLeaves(module_record* first, std::vector<std::string>& types,
                   std::vector<std::vector<std::string>>& paths, const module_record* root)
{
    for (module_record* module = first; module; module = module->next_sibling) {
        if (module->first_child) {
            collectLeaves(module->first_child, types, paths, root);
            continue;
        }
        if (!module->listed)
            continue;
        types.emplace_back(module->type_name ? module->type_name : "");
        // The path runs from the leaf up to the root, root excluded, so the innermost name comes
        // first: root > "fx" > "delay" gives {"delay", "fx"}.
        std::vector<std::string> path;
        for (const module_record* m = module; m && m != root; m = m->parent)
            path.emplace_back(m->instance_name ? m->instance_name : "");
        paths.push_back(std::move(path));
    }
}

// An event of `kind` for the module's parameter, its value still to be filled in.
parameter_event eventFor(std::int32_t kind, std::int32_t moduleId, int parameterId)
{
    // Zero-initialized, so fields the caller does not set (value, text, owns_text) start at zero.
    parameter_event event{};
    event.kind = kind;
    event.parameter_id = parameterId;
    event.module_id = moduleId;
    return event;
}

} // namespace

Synth::Synth() = default;

Synth::~Synth()
{
    releaseGraph();
}

// The unnamed int argument is ignored. The map, the pool and the graph must all exist before the
// schedule and the module lists are built.
bool Synth::init(void* hostData, void* hostBuffer, OrvGuiQueueWriter* guiWriter, OrvSynthQueue* synthQueue,
                 int sampleRate, midi_input_state* midiState, CSyncInputPort* syncInput, int, int hostFlag)
{
    hostData_ = hostData;
    hostBuffer_ = hostBuffer;
    init_denormal_noise_table();
    map_ = midi_map_new();
    midi_map_reserve_spares(map_, kLearnSpares);
    guiWriter_ = guiWriter;
    synthQueue_ = synthQueue;
    sampleRate_ = sampleRate;
    hostFlag_ = hostFlag;
    // A failed reserve is swallowed: setParameterText tries the reserve again before each use.
    try {
        eventText_.clear();
        eventText_.reserve(kTextEventCapacity);
    } catch (const std::bad_alloc&) {
    }
    blockSize_ = kBlockSize;
    pool_ = buffer_pool_new(kBlockSize);

    // Short-circuits, so buildGraph is not called when the map or the pool could not be made.
    bool ok = map_ && pool_ && buildGraph();
    if (ok)
        ok = buildSchedule();
    if (ok) {
        try {
            // Each list in reverse module-list order.
            for (module_record* module : modules_) {
                // Inserting at the front reverses list order: with modules A then B both giving
                // audio output, audioOutputs_ ends up as {B, A}.
                if (canDo(module, kCapabilityAudioOutput))
                    audioOutputs_.insert(audioOutputs_.begin(), module);
                if (canDo(module, kCapabilityAudioInput))
                    audioInputs_.insert(audioInputs_.begin(), module);
                if (const int channel = canDo(module, kCapabilityMidiInput)) {
                    midiInputs_.insert(midiInputs_.begin(), module);
                    // A module flagged midi_attach_only gets the MIDI state again only when that
                    // state, its omni flag or its current channel changes; the others get it every
                    // block.
                    std::vector<module_record*>& list = module->midi_attach_only ? midiOnChange_ : midiEveryBlock_;
                    list.insert(list.begin(), module);
                    // The channel hold and the first attach are given only when a MIDI state was
                    // passed in.
                    if (midiState) {
                        midi_state_acquire_channel(midiState, channel - 1);
                        module->dispatch(module, kCapabilityMidiInput, midiState, 0);
                    }
                }
                if (syncInput && canDo(module, kCapabilitySyncInput))
                    module->dispatch(module, kCapabilitySyncInput, syncInput);
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    // Map and pool are freed here only when no module list exists; otherwise they stay until
    // releaseGraph, together with the modules already made.
    if (!ok && modules_.empty()) {
        midi_map_free(map_);
        buffer_pool_free(pool_);
        map_ = nullptr;
        pool_ = nullptr;
    }
    return ok;
}

void Synth::shutdown()
{
    releaseGraph();
}

// The lists that point at modules are cleared before the tree is freed. The tree is freed from the
// front of the module list, the root.
void Synth::releaseGraph()
{
    midiInputs_.clear();
    midiEveryBlock_.clear();
    midiOnChange_.clear();
    midiAttached_ = false;
    audioOutputs_.clear();
    audioInputs_.clear();
    midiInputCursor_ = 0;
    if (!modules_.empty())
        module_free_tree(modules_.front());
    modules_.clear();
    schedule_.clear();
    groupMembers_.clear();
    midi_map_free(map_);
    map_ = nullptr;
    buffer_pool_free(pool_);
    pool_ = nullptr;
    // Swapping with an empty string gives its storage back; clear would keep the capacity.
    std::string().swap(eventText_);
}

bool Synth::processStereoBlock(midi_input_state* midiState, float** outputs, int frames, AudioInSource* audioInput)
{
    return processBlock(midiState, outputs, frames, audioInput, 2);
}

// Order within one call: beginBlock, queued parameter events, audio outputs, audio inputs, MIDI,
// then the sub-blocks, then controllers and endBlock. Always returns true.
bool Synth::processBlock(midi_input_state* midiState, float** outputs, int frames, AudioInSource* audioInput,
                         int outputCount)
{
    beginBlock(midiState, outputs, frames);

    if (synthQueue_) {
        parameter_event event{};
        // Events of kind None are popped and dropped.
        while (synthQueue_->pop(event)) {
            if (event.kind != kParameterEventNone)
                module_slot_broadcast(map_, &event);
        }
    }
    for (module_record* module : audioOutputs_)
        module->dispatch(module, kCapabilityAudioOutput, outputs, outputCount);
    if (audioInput) {
        for (module_record* module : audioInputs_)
            module->dispatch(module, kCapabilityAudioInput, audioInput);
    }
    for (module_record* module : midiEveryBlock_)
        module->dispatch(module, kCapabilityMidiInput, midiState, 0);
    if (!midiOnChange_.empty()) {
        // A null MIDI state counts as omni 0, channel 0, so it still attaches once and then only
        // again on a change.
        const int omni = midiState ? midiState->omni : 0;
        const int channel = midiState ? midiState->current_channel : 0;
        if (!midiAttached_ || midiState != attachedMidi_ || omni != attachedOmni_ || channel != attachedChannel_) {
            for (module_record* module : midiOnChange_)
                module->dispatch(module, kCapabilityMidiInput, midiState, 0);
            midiAttached_ = true;
            attachedMidi_ = midiState;
            attachedOmni_ = omni;
            attachedChannel_ = channel;
        }
    }

    // Example: 300 frames with blockSize_ 128 run sub-blocks of 128, 128 and 44.
    int remaining = frames;
    while (remaining > 0) {
        const int m = std::min(remaining, blockSize_);
        beforeSubBlock(midiState, outputs, m);
        if (!processModules(m))
            runModules(m);
        afterSubBlock(midiState, outputs, m);
        // Pool events are shifted after every sub-block; MIDI events are removed only when another
        // sub-block follows, so the last sub-block's events remain for processControllers.
        buffer_pool_drop_events_before(pool_, m);
        remaining -= m;
        if (remaining < 1)
            break;
        if (midiState)
            midiState->events.removeEventsBefore(static_cast<std::uint32_t>(m));
    }

    processControllers(midiState);
    endBlock(midiState, outputs, frames);
    return true;
}

namespace {

// A module may join a group when its type offers a group pass for the process it runs.
bool groupable(const module_record* module)
{
    // Both callbacks are needed: members are gathered only when their chosen callback is their
    // process.
    return module->group_process && module->process;
}

// The voice copies of one master (the master itself included) that share one group pass.
bool sameGroup(const module_record* first, const module_record* module)
{
    // A voice copy's master stands for the whole family; a module without a master is its own
    // master, so the master and its copies compare equal.
    const module_record* master = first->master ? first->master : first;
    const module_record* own = module->master ? module->master : module;
    return own == master && module->group_process == first->group_process && module->process == first->process;
}

// True when every module that writes into the nets of `module`'s inputs is a leaf scheduled
// before position `first` (an input left free reads the pool's silence).
bool inputsReadyBefore(const module_record* module, std::size_t first,
                       const std::unordered_map<const module_record*, std::size_t>& position)
{
    // Returns false for a module whose input array is missing, so such a module never groups.
    for (int i = 0; i < module->input_count; ++i) {
        const module_port* input = module->inputs ? module->inputs[i] : nullptr;
        if (!input)
            return false;
        for (const net_node* node = input->net; node; node = node->next) {
            const module_port* port = node->port;
            // The input itself and other inputs on the same net are readers, not writers, so they
            // are skipped.
            if (!port || port == input || port->state == kPortConnectedInput || port->state == kPortFreeInput)
                continue;
            const auto found = position.find(port->owner);
            // A writer that is not a scheduled leaf, or is scheduled at or after the group's first
            // member, blocks grouping.
            if (found == position.end() || found->second >= first)
                return false;
        }
    }
    return true;
}

} // namespace

// The schedule is the list of leaf modules in list order. Consecutive voice copies of one master
// whose type offers a group pass (group_process) become one group, run where its first member
// stands, when no member reads what another member (or anything after the first member) writes:
// every input of every member must be written only by modules scheduled before the first member.
// The members then see exactly the inputs they would see run one by one, and running them
// together changes no result. Within a group each member still follows the time-saver rule on
// its own (asleep, idle_process, wake-up reset); the members that are to run their process go
// through the group pass, in list order. Anything else runs one by one, as listed.
bool Synth::buildSchedule()
{
    // Example: leaves {osc, v1, v2, v3, mix} where v1..v3 are copies of one master with a group
    // pass and only osc feeds them: position of osc is 0 < 1, so v1 heads a group of 3. If v2 read
    // v1's output, v1 at position 1 is not before first 1, so v1 would stay alone.
    try {
        schedule_.clear();
        groupMembers_.clear();
        std::unordered_map<const module_record*, std::size_t> position;
        for (module_record* module : modules_) {
            if (isLeaf(module)) {
                position[module] = schedule_.size();
                // Each leaf gets its position before any grouping is tried; slept and group size
                // start at zero.
                schedule_.push_back({module, cpu_time_saver_analyzer_record(module), 0, 0});
            }
        }
        std::size_t largest = 0;
        for (std::size_t first = 0; first < schedule_.size();) {
            const module_record* head = schedule_[first].module;
            std::size_t end = first + 1;
            if (groupable(head) && inputsReadyBefore(head, first, position)) {
                while (end < schedule_.size() && sameGroup(head, schedule_[end].module) &&
                       inputsReadyBefore(schedule_[end].module, first, position))
                    ++end;
            }
            if (end - first > 1) {
                // Only the head carries the size; members keep 0, and runModules jumps past them
                // using the head's size.
                schedule_[first].groupSize = static_cast<std::int32_t>(end - first);
                largest = std::max(largest, end - first);
            }
            first = end;
        }
        // Sized to the largest group so runGroup writes into groupMembers_ without allocating on
        // the audio thread.
        groupMembers_.resize(largest);
    } catch (const std::bad_alloc&) {
        schedule_.clear();
        groupMembers_.clear();
        return false;
    }
    return true;
}

// The time-saver rule: while the time saver is active, a module whose record sleeps runs its
// idle_process (nothing when it has none), one whose record is awake its process (idle_process when
// it has no process); a module without a record, or any module while the time saver is off, runs
// its process.
[[gnu::always_inline]] inline module_process_fn Synth::callbackFor(ScheduledModule& entry, bool timeSaver, int frames)
{
    // A sleeping analyzer record on the entry stops the module completely, idle_process included,
    // and this holds even while the time saver is off.
    if (entry.idleWhileAsleep && !entry.idleWhileAsleep->awake)
        return nullptr;
    module_record* module = entry.module;
    const time_saver_state* record = module->time_saver_state;
    if (timeSaver && record) {
        if (!record->awake) {
            // Returning here leaves slept unchanged, so a module that is not processable is not
            // marked for a wake-up reset.
            if (!module->processable)
                return nullptr;
            // idle_process is called here and null returned, so the caller runs nothing more for
            // this module.
            entry.slept = 1;
            if (module->idle_process)
                module->idle_process(module, frames);
            return nullptr;
        }
        if (!module->processable)
            return nullptr;
        // A module without a silence callback stood still while its record slept: it starts
        // again from its reset state, so that what it plays after the wake-up does not depend
        // on where in the host's blocks it was stopped.
        if (entry.slept) {
            entry.slept = 0;
            if (!module->idle_process && module->reset)
                module->reset(module);
        }
        // An awake module without process falls back to idle_process.
        return module->process ? module->process : module->idle_process;
    }
    // With the time saver off or no record, idle_process is never used and a module that is not
    // processable runs nothing.
    return module->processable ? module->process : nullptr;
}

// The members that run their process are gathered in list order and handed to the group pass
// together; a member that runs another callback first gets the ones gathered before it run, so
// that the order of the calls stays the list's.
void Synth::runGroup(ScheduledModule* first, bool timeSaver, int frames)
{
    // All members share the head's pass and process callback, as sameGroup required when the
    // schedule was built.
    module_record* head = first->module;
    const module_group_process_fn pass = head->group_process;
    const module_process_fn grouped = head->process;
    ScheduledModule* const end = first + first->groupSize;
    module_record** members = groupMembers_.data();
    int gathered = 0;
    for (ScheduledModule* entry = first; entry != end; ++entry) {
        const module_process_fn run = callbackFor(*entry, timeSaver, frames);
        if (!run)
            continue;
        module_record* module = entry->module;
        // A member whose callback is its idle_process is run alone. Example: A and C run process,
        // B runs idle_process: A goes through the pass alone, then B runs, then C goes through the
        // pass at the end.
        if (run == grouped && module->group_process == pass) {
            members[gathered++] = module;
            continue;
        }
        if (gathered > 0)
            pass(members, gathered, frames);
        gathered = 0;
        run(module, frames);
    }
    if (gathered > 0)
        pass(members, gathered, frames);
}

// The time-saver flag is read once per sub-block, so every module of one sub-block sees the same
// setting.
void Synth::runModules(int frames)
{
    const bool timeSaver = timeSaverActive_ != 0;
    ScheduledModule* entry = schedule_.data();
    ScheduledModule* const end = entry + schedule_.size();
    while (entry != end) {
        if (entry->groupSize > 1) {
            runGroup(entry, timeSaver, frames);
            entry += entry->groupSize;
            continue;
        }
        if (const module_process_fn run = callbackFor(*entry, timeSaver, frames))
            run(entry->module, frames);
        ++entry;
    }
}

// The block hooks do nothing here; SimpleSynth uses beginBlock for its wake step.
void Synth::beginBlock(midi_input_state*, float**, int) {}
void Synth::endBlock(midi_input_state*, float**, int) {}
void Synth::beforeSubBlock(midi_input_state*, float**, int) {}
void Synth::afterSubBlock(midi_input_state*, float**, int) {}

// An override that returns true replaces the schedule walk for that sub-block; false lets
// runModules run.
bool Synth::processModules(int)
{
    return false;
}

// Writes a skeleton of the listed modules and reads it back into the root. The skip-marked state
// is turned off for the load and then turned back on, and no reset follows.
void Synth::reloadTree()
{
    if (modules_.empty() || !modules_.front())
        return;
    std::stringstream skeleton;
    dumpTree(skeleton, modules_.front());
    const bool skipping = skipMarked_ != 0;
    if (skipping)
        clearSkipMarkedParameters();
    loadModuleText(kRootModuleId, skeleton, false);
    if (skipping)
        setSkipMarkedParameters();
}

void Synth::dumpTree(std::ostream& output, module_record* module)
{
    // Each listed module becomes a line such as "osc o1 version 3 {" followed by its children and
    // "}". An unlisted module is skipped together with its whole subtree, unlike forEachListed.
    for (module_record* m = module; m; m = m->next_sibling) {
        if (!m->listed)
            continue;
        output << (m->type_name ? m->type_name : "unknown") << ' ' << (m->instance_name ? m->instance_name : "")
               << " version " << m->state_version << " {\n";
        dumpTree(output, m->first_child);
        output << "}\n";
    }
}

// Pre-order: each module, then its children, then its next sibling; unlisted modules are included.
void Synth::collectNodes(module_record* module, std::vector<module_record*>& list)
{
    for (module_record* m = module; m; m = m->next_sibling) {
        list.push_back(m);
        collectNodes(m->first_child, list);
    }
}

module_record* Synth::moduleAt(std::uint32_t moduleId)
{
    return module_slot_get(map_, moduleId);
}

// -1 for an unknown id. A reset follows only when the root was loaded and resetAfter is set.
int Synth::loadModuleText(std::uint32_t moduleId, std::istream& input, bool resetAfter)
{
    module_record* module = moduleAt(moduleId);
    if (!module)
        return -1;
    read_module_blocks(module, input, 0);
    if (moduleId == kRootModuleId && resetAfter)
        reset();
    return 0;
}

int Synth::printModuleText(std::uint32_t moduleId, std::ostream& output)
{
    module_record* module = moduleAt(moduleId);
    if (!module)
        return -1;
    printModuleState(module, output, "");
    return 0;
}

int Synth::loadModuleState(std::uint32_t moduleId, std::istream& input, int kind)
{
    module_record* module = moduleAt(moduleId);
    if (!module)
        return -1;
    load_module_state(module, input, kind);
    return 0;
}

int Synth::printModuleStateCompact(std::uint32_t moduleId, std::ostream& output, int kind)
{
    module_record* module = moduleAt(moduleId);
    if (!module)
        return -1;
    ::printModuleStateCompact(module, output, "", kind);
    return 0;
}

// The pool is cleared first so no buffered data survives. Then every module with a reset callback
// is reset, groups included, in list order.
void Synth::reset()
{
    buffer_pool_clear(pool_);
    for (module_record* module : modules_) {
        if (module->reset)
            module->reset(module);
    }
}

void Synth::releaseAllChannels(midi_input_state* midiState)
{
    for (int channel = 0; channel < kLearnChannels; ++channel)
        midi_state_release_channel(midiState, channel);
}

void Synth::holdAllChannels(midi_input_state* midiState)
{
    for (int channel = 0; channel < kLearnChannels; ++channel)
        midi_state_acquire_channel(midiState, channel);
}

void Synth::processControllers(midi_input_state* midiState)
{
    // Unlearning runs before controllers are read, so one armed unlearn removes all entries of the
    // learn target once.
    if (unlearnArmed_) {
        // The all-channel hold still stands, so releasing the entries' channels frees no state here.
        midi_map_remove_all(midiState, map_, learnTargetModule(), static_cast<int>(learnParameterId_));
        // Handing the state to pendingRelease_ lets the control thread drop the all-channel hold
        // in settleLearnHold.
        pendingRelease_ = midiState;
        unlearnArmed_ = 0;
    }
    int channel = 0;
    int controller = 0;
    int value = 0;
    // Controllers are drained even while disabled; with control off they neither set parameters
    // nor get learned.
    while (midi_state_next_controller(midiState, &channel, &controller, &value)) {
        if (!controllersEnabled_)
            continue;
        if (midiState->omni) {
            // In omni mode one controller is applied to every channel slot.
            for (int slot = 0; slot < kMidiChannelSlots; ++slot)
                applyController(slot, controller, value);
        } else {
            applyController(channel, controller, value);
            // Outside omni, a controller on the current channel also reaches entries kept on the
            // omni slot.
            if (channel == midiState->current_channel)
                applyController(kMidiOmniSlot, controller, value);
        }
        // Only the first controller after arming is learned, because learnArmed_ is cleared right
        // after it. Controllers on the omni slot are not learned.
        if (learnModuleId_ != 0 && channel != kMidiOmniSlot && learnArmed_) {
            if (module_record* target = learnTargetModule()) {
                // An entry made beforehand on the control side: nothing is allocated here.
                if (midi_map_add_learned(map_, target, static_cast<int>(learnParameterId_), channel + 1, controller,
                                         0.0f, 1.0f))
                    midi_state_acquire_channel(midiState, channel);
            }
            // Dropping the hold may free channel states: the control side does it.
            pendingRelease_ = midiState;
            learnArmed_ = 0;
        }
    }
}

// Map entries are looked up under channelSlot + 1. The result is true when any entry exists, even
// one whose module is gone.
bool Synth::applyController(int channelSlot, int controller, int value)
{
    bool found = false;
    for (controller_map_entry* entry = midi_map_first(map_, channelSlot + 1, controller); entry;
         entry = midi_map_entry_next(entry)) {
        found = true;
        module_record* module = midi_map_entry_module(entry);
        if (!module)
            continue;
        const int key = midi_map_entry_key(entry);
        const float y = midi_map_entry_value(entry, static_cast<float>(value));
        // Going through setParameterMidiFloat lets subclass overrides, such as SimpleSynth's wake,
        // see controller changes too.
        setParameterMidiFloat(static_cast<std::int32_t>(module->module_id), key, y);
        // The GUI hears only about listed modules, and gets the mapped value truncated to an
        // integer.
        if (module->listed && guiWriter_)
            guiWriter_->parameterIntChanged(module, key, static_cast<std::int32_t>(y));
    }
    return found;
}

void Synth::setLearnTarget(std::uint32_t moduleId, std::uint32_t parameterId)
{
    learnModuleId_ = moduleId;
    learnParameterId_ = parameterId;
}

void Synth::enableControllers(bool enabled)
{
    controllersEnabled_ = enabled ? 1 : 0;
}

// Drops a hold handed over by the audio thread, at most once, because the pointer is cleared
// afterwards.
void Synth::settleLearnHold()
{
    if (pendingRelease_)
        releaseAllChannels(pendingRelease_);
    pendingRelease_ = nullptr;
}

void Synth::disarm(midi_input_state* midiState, std::uint8_t& armed)
{
    if (armed) {
        releaseAllChannels(midiState);
        armed = 0;
    }
}

// The other mode's hold and any earlier hold of this mode are dropped first, so only one
// all-channel hold stands. Example: armLearn while unlearn is armed releases unlearn's 16
// channels, then holds 16 for learning.
void Synth::arm(midi_input_state* midiState, std::uint8_t& armed, std::uint8_t& other)
{
    settleLearnHold();
    disarm(midiState, other);
    disarm(midiState, armed);
    holdAllChannels(midiState);
    armed = 1;
}

// Releases all 16 channels even when this mode was not armed.
void Synth::cancel(midi_input_state* midiState, std::uint8_t& armed)
{
    settleLearnHold();
    releaseAllChannels(midiState);
    armed = 0;
}

void Synth::armLearn(midi_input_state* midiState)
{
    arm(midiState, learnArmed_, unlearnArmed_);
}

void Synth::armUnlearn(midi_input_state* midiState)
{
    arm(midiState, unlearnArmed_, learnArmed_);
}

void Synth::cancelLearn(midi_input_state* midiState)
{
    cancel(midiState, learnArmed_);
}

void Synth::cancelUnlearn(midi_input_state* midiState)
{
    cancel(midiState, unlearnArmed_);
}

void Synth::setLearnRangeMin()
{
    // The parameter's MIDI value is scaled to 0..1: a value of 64 gives about 0.504.
    const float v = getModuleParameterValue(learnModuleId_, static_cast<int>(learnParameterId_));
    midi_map_set_range_min(map_, learnTargetModule(), static_cast<int>(learnParameterId_), v / 127.0f);
}

void Synth::setLearnRangeMax()
{
    const float v = getModuleParameterValue(learnModuleId_, static_cast<int>(learnParameterId_));
    midi_map_set_range_max(map_, learnTargetModule(), static_cast<int>(learnParameterId_), v / 127.0f);
}

bool Synth::isLearnTargetMapped()
{
    return midi_map_contains(map_, learnTargetModule(), static_cast<int>(learnParameterId_)) != 0;
}

module_record* Synth::learnTargetModule()
{
    return moduleAt(learnModuleId_);
}

std::uint32_t Synth::learnTargetParameter()
{
    return learnParameterId_;
}

// 0 for an unknown module, a module without get_parameter_event, a failed query or an event kind
// other than the two MIDI kinds.
float Synth::getModuleParameterValue(std::uint32_t moduleId, int parameterId)
{
    module_record* module = moduleAt(moduleId);
    if (!module || !module->get_parameter_event)
        return 0.0f;
    parameter_event event{};
    if (module->get_parameter_event(module, parameterId, &event) != 0)
        return 0.0f;
    if (event.kind == kParameterEventMidiFloat)
        return event.midi_float;
    if (event.kind == kParameterEventMidiValue)
        return static_cast<float>(event.midi_value);
    return 0.0f;
}

void Synth::deliver(parameter_event& event)
{
    // Bit 31 marks a change from outside: externalChange_ is set during the broadcast and the bit
    // is cleared, so 0x80000258 reaches module 600 (0x258).
    if (event.module_id < 0) {
        externalChange_ = 1;
        event.module_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(event.module_id) & 0x7FFFFFFFu);
    }
    module_slot_broadcast(map_, &event);
    externalChange_ = 0;
}

void Synth::setParameterMidiFloat(std::int32_t moduleId, int parameterId, float value)
{
    parameter_event event = eventFor(kParameterEventMidiFloat, moduleId, parameterId);
    event.midi_float = value;
    deliver(event);
}

void Synth::setParameterMidiValue(std::int32_t moduleId, int parameterId, std::int32_t value)
{
    parameter_event event = eventFor(kParameterEventMidiValue, moduleId, parameterId);
    event.midi_value = value;
    deliver(event);
}

void Synth::setParameterValue(std::int32_t moduleId, int parameterId, float value)
{
    parameter_event event = eventFor(kParameterEventValue, moduleId, parameterId);
    event.value = value;
    deliver(event);
}

// The event only points into eventText_ and owns_text is 0, so receivers must copy the text; it is
// overwritten by the next call. A null text is sent as an empty string.
void Synth::setParameterText(std::int32_t moduleId, int parameterId, const char* text)
{
    if (eventText_.capacity() < kTextEventCapacity)
        eventText_.reserve(kTextEventCapacity);
    eventText_.assign(text ? text : "");
    parameter_event event = eventFor(kParameterEventText, moduleId, parameterId);
    event.text = eventText_.data();
    event.owns_text = 0;
    deliver(event);
}

void Synth::start()
{
    running_ = 1;
}

void Synth::stop()
{
    running_ = 0;
}

// Only leaves hear the new rate; sampleRate_ is updated after them.
void Synth::setSampleRate(int rate)
{
    for (module_record* module : modules_) {
        if (isLeaf(module) && module->set_sample_rate)
            module->set_sample_rate(module, rate);
    }
    sampleRate_ = rate;
}

void Synth::setSyncInput(CSyncInputPort* syncInput)
{
    for (module_record* module : modules_) {
        if (canDo(module, kCapabilitySyncInput))
            module->dispatch(module, kCapabilitySyncInput, syncInput);
    }
}

// Control thread: frees the entries removals unlinked and makes the spares learning takes.
void Synth::maintainControllerMap()
{
    settleLearnHold();
    midi_map_collect(map_);
    midi_map_reserve_spares(map_, kLearnSpares);
}

void Synth::addControllerMapping(midi_input_state* midiState, const std::vector<std::string>& path, int parameterId,
                                 int controller, int channel, float minimum, float maximum)
{
    // The channel range is checked here as well, so an entry the map refuses takes no channel
    // hold.
    maintainControllerMap();
    module_record* module = findModuleByPath(path);
    // An entry the map would refuse must not hold a channel slot either.
    if (!module || channel < 1 || channel > kMidiMapChannels || controller < 0 || controller >= kMidiMapControllers)
        return;
    midi_map_add_checked(map_, module, parameterId, channel, controller, minimum, maximum);
    midi_state_acquire_channel(midiState, channel - 1);
}

void Synth::removeControllerMapping(midi_input_state* midiState, const std::vector<std::string>& path,
                                    int parameterId, int channel, int controller)
{
    maintainControllerMap();
    module_record* module = findModuleByPath(path);
    // The channel is released only when an entry was actually removed.
    if (module && midi_map_remove(map_, module, parameterId, channel, controller))
        midi_state_release_channel(midiState, channel - 1);
}

int Synth::replaceControllerMapping(const std::vector<std::string>& path, int key, int oldChannel, int oldController,
                                    int newKey, int newChannel, int newController, float minimum, float maximum)
{
    maintainControllerMap();
    module_record* module = findModuleByPath(path);
    if (!module)
        return 0;
    midi_map_replace(map_, module, key, oldChannel, oldController, newKey, newChannel, newController, minimum, maximum);
    return 1;
}

void Synth::clearControllerMap()
{
    maintainControllerMap();
    midi_map_clear(map_);
}

void Synth::saveControllerMap(std::ostream& output)
{
    midi_map_save(map_, output);
}

void Synth::controllerMapToLists(controller_map_lists& lists)
{
    midi_map_to_lists(map_, lists);
}

int Synth::loadControllerMap(midi_input_state* midiState, std::istream& input)
{
    maintainControllerMap();
    // Clearing first makes the load replace the map instead of merging into it.
    midi_map_clear(map_);
    std::uint32_t mask = 0;
    const int result = midi_map_load(map_, rootModule(), input, &mask);
    // Bits 0..15 of the mask mark the channels the loaded entries use; each one gets a hold.
    for (int bit = 0; bit < kLearnChannels; ++bit) {
        if (mask & (1u << bit))
            midi_state_acquire_channel(midiState, bit);
    }
    // Entries on the omni slot hold the MIDI state's current channel instead of a fixed one.
    if ((mask & (1u << kMidiOmniSlot)) && midiState)
        midi_state_acquire_channel(midiState, midiState->current_channel);
    return result;
}

int Synth::midiInputCount() const
{
    return static_cast<int>(midiInputs_.size());
}

// A cursor over the MIDI inputs: with two inputs the calls return true, true, false, and the next
// call starts again from the first.
bool Synth::nextMidiInput(std::string& name, int& channel)
{
    if (midiInputCursor_ < 0 || midiInputCursor_ >= static_cast<int>(midiInputs_.size())) {
        midiInputCursor_ = 0;
        return false;
    }
    module_record* module = midiInputs_[static_cast<std::size_t>(midiInputCursor_++)];
    name = module->instance_name ? module->instance_name : "";
    channel = module->get_midi_channel ? module->get_midi_channel(module) : 0;
    return true;
}

void Synth::setMidiInputChannel(const char* name, int channel)
{
    if (!name)
        return;
    // Only the first input with that instance name is changed.
    for (module_record* module : midiInputs_) {
        if (module->instance_name && std::string_view(module->instance_name) == name) {
            if (module->set_midi_channel)
                module->set_midi_channel(module, channel);
            return;
        }
    }
}

module_record* Synth::rootModule() const
{
    return modules_.empty() ? nullptr : modules_.front();
}

void Synth::walkModules(void (*callback)(const module_report& report, void* user), void* data)
{
    module_tree_walk(nullptr, rootModule(), callback, data);
}

module_record* Synth::findModuleByPath(const std::vector<std::string>& path)
{
    return module_find_by_path(path, rootModule());
}

module_record* Synth::findModuleByName(const char* name)
{
    if (!name)
        return nullptr;
    // The name is searched as a one-element path from the root.
    return module_find_by_path(std::vector<std::string>{name}, rootModule());
}

const char* Synth::moduleName(std::uint32_t moduleId)
{
    module_record* module = moduleAt(moduleId);
    return module ? module->instance_name : nullptr;
}

void Synth::modulePath(const module_record* module, std::vector<std::string>& path)
{
    module_get_path(module, path);
}

void Synth::listLeafModules(std::vector<std::string>& types, std::vector<std::vector<std::string>>& paths)
{
    types.clear();
    paths.clear();
    module_record* root = rootModule();
    if (root)
        collectLeaves(root->first_child, types, paths, root);
}

void Synth::setSkipMarkedParameters()
{
    forEachListed(rootModule(), module_set_skip_marked_params);
    skipMarked_ = 1;
}

void Synth::clearSkipMarkedParameters()
{
    forEachListed(rootModule(), module_clear_skip_marked_params);
    skipMarked_ = 0;
}

void Synth::setLoadModeAll()
{
    forEachListed(rootModule(), module_set_load_mode_all);
}

void Synth::setLoadModeMarked()
{
    forEachListed(rootModule(), module_set_load_mode_marked);
}

Parameter* Synth::parameterAt(std::uint32_t moduleId, int parameterId)
{
    parameter_node* node = module_find_parameter_by_id(moduleAt(moduleId), parameterId);
    return node ? node->parameter : nullptr;
}

void Synth::parameterValueTexts(std::uint32_t moduleId, int parameterId, std::vector<std::string>& texts)
{
    texts.clear();
    Parameter* parameter = parameterAt(moduleId, parameterId);
    if (!parameter)
        return;
    // An enum parameter gives its item list directly.
    if (auto* choice = dynamic_cast<EnumParameter*>(parameter)) {
        texts = choice->items;
        return;
    }
    // A clone is stepped so the real parameter's value is left untouched.
    std::unique_ptr<Parameter> probe = parameter->clone();
    if (!probe)
        return;
    constexpr int kMostTexts = 128;
    bool first = true;
    std::string previous;
    // Steps MIDI values 0..127 and stops at the first text equal to the one before it. Example:
    // "off" at 0 and "on" from 1 gives {"off", "on"}, stopping at value 2. Only neighbouring
    // repeats stop the walk.
    for (int midi = 0; midi < kMostTexts; ++midi) {
        probe->setMidiValue(midi);
        std::string text = probe->getDisplayText();
        if (!first && text == previous)
            break;
        first = false;
        texts.push_back(text);
        previous = std::move(text);
    }
}

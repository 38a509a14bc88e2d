/*
 * Builds and runs the fixed multi-effect graph. build() allocates the shared delay memory and adds
 * an audio input and a clock. It then creates the 25 effects of kSlots in kCreationOrder, wires
 * each by its Wiring, and feeds every effect into one input of a two-voice selector. Finally it
 * loads each slot's preset text and records the preset values of the three macro parameters as
 * bases. processModules runs only the modules on the selected path, and the owner operations send
 * parameter events or resets to a slot's module and its newest voice copy. shutdown clears every
 * pointer, so those operations then do nothing.
 */
#include "modules/strumming/multi_effect_graph.h"

#include "engine/module_tree.h"

#include <new>
#include <sstream>
#include <string>

namespace {

// Picks the constructor a slot is built with, through creatorFor; slots of one kind differ in
// name, preset and wiring.
enum class EffectKind { Chorus, Delay, Phaser, AutoWah, AutoWah2, Wah, Distortion, Tremolo, Eq3, Waveshaper, Reverb };

// How a slot's inputs are fed.
enum class Wiring {
    // The numbers are output pins of AudioIn or Clock and input pins of the effect, as passed to
    // connect; the voice forms go through connectMonoToPoly.
    ClockStereo,      // Clock 1 -> 1; AudioIn 1 -> 2, 2 -> 3
    ClockPairVoices,  // Clock 1, 3 -> 1, 2; AudioIn 1 / 2 -> 3 of voice 1 / 2
    Voices,           // AudioIn 1 / 2 -> 1 of voice 1 / 2
    ClockPairStereo,  // Clock 1, 3 -> 1, 2; AudioIn 1 -> 3, 2 -> 4
    Stereo,           // AudioIn 1 -> 1, 2 -> 2
};

// One row per slot. control1..3 and sync are parameter ids of the slot's module, and 0 means none
// (sync 0 makes applyEffectSync do nothing). voices 2 builds a two-voice module wired per voice.
struct EffectSlot {
    const char* name;
    EffectKind kind;
    const char* args;  // extra init arguments, or null
    int voices;
    Wiring wiring;
    std::int32_t control1, control2, control3, sync;
    const char* presetName;  // null: no preset
    int presetVersion;
    const char* preset;      // "<parameter> <value>" pairs
};

// Named so slot 0 can use it; slot 1 differs from it only in spread.
constexpr const char* kChorusPreset =
    "clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 delay 0.00313981 mix 0.5 "
    "spread 0.5 depth 0.000554384 feedback 0.0160206 mode 1";

// The slots in slot order.
constexpr EffectSlot kSlots[MultiEffectImp::kSlotCount] = {
    {"ChorusMono", EffectKind::Chorus, nullptr, 1, Wiring::ClockStereo, 17, 20, 10, 4, "Chorus", 1, kChorusPreset},
    {"ChorusStereo", EffectKind::Chorus, nullptr, 1, Wiring::ClockStereo, 17, 20, 10, 4, "Chorus", 1,
     "clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 delay 0.00313981 mix 0.5 "
     "spread 0.826772 depth 0.000554384 feedback 0.0160206 mode 1"},
    {"FlangerMono", EffectKind::Chorus, nullptr, 1, Wiring::ClockStereo, 17, 20, 10, 4, "Chorus", 1,
     "clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 delay 0.009477 mix 0.5 "
     "spread 0.5 depth 0.0140096 feedback 0.646592 mode 2"},
    {"FlangerStereo", EffectKind::Chorus, nullptr, 1, Wiring::ClockStereo, 17, 20, 10, 4, "Chorus", 1,
     "clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 delay 0.009477 mix 0.5 "
     "spread 0.893701 depth 0.0140096 feedback 0.646592 mode 0"},
    {"Vibrato", EffectKind::Chorus, nullptr, 1, Wiring::ClockStereo, 17, 20, 10, 4, "Chorus", 1,
     "clock_source_param 0 tempo_coarse_param 160 tempo_fine_param 0 steps_param 0 delay 0.0054549 mix 1 "
     "spread 1 depth 0.000241285 feedback 0.0160206 mode 2"},
    {"PingPongDelay", EffectKind::Delay, nullptr, 1, Wiring::ClockStereo, 10, 6, 5, 1, "Delay", 1,
     "steps_param 0 delay 22050 feedback 0.390625 cutoff 3309.29 angle 0.85 dry 1.0 wet 0.5 sync 0 bypass 0"},
    {"DigitalDelay", EffectKind::Delay, nullptr, 1, Wiring::ClockStereo, 10, 6, 5, 1, "Delay", 1,
     "steps_param 0 delay 22050 feedback 0.33 cutoff 13962.1 angle 0.5 dry 1.0 wet 0.5 sync 0 bypass 0"},
    {"TapeDelay", EffectKind::Delay, nullptr, 1, Wiring::ClockStereo, 10, 6, 5, 1, "Delay", 1,
     "steps_param 0 delay 22050 feedback 0.484375 cutoff 500.0 angle 0.5 dry 1.0 wet 0.5 sync 0 bypass 0"},
    {"Phaser", EffectKind::Phaser, "550.0 0.5 0.0 0.0", 2, Wiring::ClockPairVoices, 4, 2, 8, 7, "Phaser", 2,
     "frequency 120 feedback 0.5 modulation 2 inverter 1 depth 0.503937 on_off 1 sync_index 0 speed 43 "
     "external_lfo 0"},
    {"AutoWah", EffectKind::AutoWah, nullptr, 2, Wiring::Voices, 1, 3, 4, 0, "AutoWah", 1,
     "on_off 1 cutoff 400 resonance 4.21163 depth 4 env_follow_freq 20 filter_selector 0"},
    {"LfoWah", EffectKind::Wah, nullptr, 2, Wiring::ClockPairVoices, 1, 3, 5, 4, "WahWah", 1,
     "on_off 1 cutoff 600 resonance 4.21163 depth 0.6 sync_index 0 speed 120 filter_selector 0"},
    {"LfoNotch", EffectKind::Wah, nullptr, 2, Wiring::ClockPairVoices, 1, 3, 5, 4, "WahWah", 1,
     "on_off 1 cutoff 600 resonance 0.5 depth 0.6 sync_index 0 speed 60 filter_selector 4"},
    {"BrokenDistortion", EffectKind::Distortion, nullptr, 2, Wiring::Voices, 1, 2, 3, 0, "Disto", 1,
     "on_off 1 drive 2.79574 tone 1 level 0.431645 distortion_type 6 bank 0"},
    {"TremoloMono", EffectKind::Tremolo, nullptr, 1, Wiring::ClockPairStereo, 4, 2, 9, 10, "MonoTremolo", 3,
     "on_off 1 speed 240.0 depth 0.5 mono_stereo 0 wave_mix 0.5"},
    {"TremoloStereo", EffectKind::Tremolo, nullptr, 1, Wiring::ClockPairStereo, 4, 2, 9, 10, "StereoTremolo", 3,
     "on_off 1 speed 240.0 depth 0.5 mono_stereo 1 wave_mix 0.5"},
    {"AutoWah2", EffectKind::AutoWah2, nullptr, 2, Wiring::Voices, 1, 3, 4, 0, "AutoWah", 1,
     "on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 filter_selector 5"},
    {"LfoWah2", EffectKind::Wah, nullptr, 2, Wiring::ClockPairVoices, 1, 3, 5, 4, "WahWah", 1,
     "on_off 1 cutoff 972.6 resonance 4.21163 depth 0.6 sync_index 0 speed 120 filter_selector 5"},
    {"AutoWah3", EffectKind::AutoWah2, nullptr, 2, Wiring::Voices, 1, 3, 4, 0, "AutoWah", 1,
     "on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 filter_selector 6"},
    {"ThreeBandEq", EffectKind::Eq3, nullptr, 2, Wiring::Voices, 1, 2, 3, 0, nullptr, 0, nullptr},
    {"Distortion2", EffectKind::Waveshaper, nullptr, 2, Wiring::Voices, 3, 100, 4, 0, "Distortion2", 1,
     "shape 7 tone 1 pre_gain 1 post_gain 1 bias 0 oversampling 3"},
    {"Distortion3", EffectKind::Waveshaper, nullptr, 2, Wiring::Voices, 3, 100, 4, 0, "Distortion3", 1,
     "shape 4 tone 1 pre_gain 1 post_gain 1 bias 0 oversampling 3"},
    {"Distortion4", EffectKind::Waveshaper, nullptr, 2, Wiring::Voices, 3, 100, 4, 0, "Distortion4", 1,
     "shape 3 tone 1 pre_gain 1 post_gain 1 bias 0 oversampling 3"},
    {"ClubReverb", EffectKind::Reverb, nullptr, 1, Wiring::Stereo, 6, 2, 4, 0, "ReverbClub", 1,
     "decay 1.60371 cutoff 0.187834 diffusion -0.390787 size 0.377953 size_ratio 1 low_freq_cutoff 61.0036 "
     "mix 0.346317 bypass 0"},
    {"HallReverb", EffectKind::Reverb, nullptr, 1, Wiring::Stereo, 6, 2, 4, 0, "ReverbHall", 1,
     "decay 1.75926 cutoff 0.17789 diffusion -0.512835 size 0.629921 size_ratio 1.5 low_freq_cutoff 69.2457 "
     "mix 0.346317 bypass 0"},
    {"LargeHallReverb", EffectKind::Reverb, nullptr, 1, Wiring::Stereo, 6, 2, 4, 0, "ReverbLargeHall", 1,
     "decay 2.7948 cutoff 0.135532 diffusion -0.493307 size 0.88189 size_ratio 2 low_freq_cutoff 74.7162 "
     "mix 0.346317 bypass 0"},
};

// Creation order: the slot order, except AutoWah3 (17) before LfoWah2 (16).
constexpr int kCreationOrder[MultiEffectImp::kSlotCount] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                            13, 14, 15, 17, 16, 18, 19, 20, 21, 22, 23, 24};

// Init argument of the selector, its input count; it matches kSlotCount, so slot s can land on
// input s + 1.
constexpr const char* kSelectorInputs = "25";

// The delay memory and constructor the graph's add operation hands to the delay it creates now.
struct PendingDelay {
    // The real delay constructor, or null when build could not allocate memory, in which case
    // createPendingDelay returns null.
    module_record* (*create)(const char*, float*, float*, std::int32_t);
    float* left;
    float* right;
    std::int32_t length;
};
// thread_local, so a build on one thread never sees another thread's pending delay; build sets it
// just before adding a delay and clears it right after that add.
thread_local PendingDelay pendingDelay{};

// Has the ModuleCreator shape, which has no room for the memory, and forwards the line together
// with the pending memory and length to the real constructor.
module_record* createPendingDelay(const char* line)
{
    const PendingDelay delay = pendingDelay;
    return delay.create ? delay.create(line, delay.left, delay.right, delay.length) : nullptr;
}

// Maps a kind to the owner's constructor. Delay gets createPendingDelay instead, which only works
// while build has pendingDelay set.
ModuleCreator creatorFor(const MultiEffectCreators& creators, EffectKind kind)
{
    switch (kind) {
    case EffectKind::Chorus: return creators.pmSyncChorus;
    case EffectKind::Delay: return createPendingDelay;
    case EffectKind::Phaser: return creators.phaser;
    case EffectKind::AutoWah: return creators.autoWah;
    case EffectKind::AutoWah2: return creators.autoWahMinus20Db;
    case EffectKind::Wah: return creators.wah;
    case EffectKind::Distortion: return creators.distortion;
    case EffectKind::Tremolo: return creators.tremoloWithWaveMix;
    case EffectKind::Eq3: return creators.effectEq3;
    case EffectKind::Waveshaper: return creators.distWaveshaperWithTone;
    case EffectKind::Reverb: return creators.reverberator;
    }
    // Reached only for a value outside the enumerators, giving no constructor.
    return nullptr;
}

// The module of the head entry of voice_copies, which the owner operations and processModules
// treat as the module's other voice; null for a null module or an empty list.
module_record* newestCopy(module_record* module)
{
    return (module && module->voice_copies) ? module->voice_copies->module : nullptr;
}

} // namespace

// creators_ is set in the initializer list, before the body, because the build that init runs
// reads it; init's result is kept in built_.
MultiEffectImp::MultiEffectImp(const MultiEffectCreators& creators, OrvGuiQueueWriter* guiWriter,
                               OrvSynthQueue* synthQueue, int sampleRate)
    : SimpleSynth("MultiEffect"), creators_(creators)
{
    built_ = init(nullptr, nullptr, guiWriter, synthQueue, sampleRate, nullptr, nullptr, 4, 1);
}

MultiEffectImp::~MultiEffectImp()
{
    // The modules go before the delay memory they use.
    shutdown();
}

// Samples per channel, doubling with each rate band. 44100 falls past 24000 into the 48000 band
// and gets 2097152 samples, 8 MiB per float buffer; any rate above 96000 gets 8388608.
std::int32_t MultiEffectImp::delayMemoryLengthFor(int sampleRate)
{
    if (sampleRate <= 24000)
        return 1048576;
    if (sampleRate <= 48000)
        return 2097152;
    if (sampleRate <= 96000)
        return 4194304;
    return 8388608;
}

bool MultiEffectImp::build()
{
    const std::int32_t length = delayMemoryLengthFor(sampleRate());
    // nothrow new with () gives zeroed memory or null, so a failed allocation is handled below
    // instead of throwing.
    delayLeft_.reset(new (std::nothrow) float[static_cast<std::size_t>(length)]());
    delayRight_.reset(new (std::nothrow) float[static_cast<std::size_t>(length)]());
    // Without memory the delays are left out rather than run on none.
    const bool haveMemory = delayLeft_ && delayRight_;
    // delayLength_ stays 0 when either buffer is missing, and delayMemoryLength reports that.
    delayLength_ = haveMemory ? length : 0;

    // AudioIn and Clock are added first because every effect's wiring below connects from them.
    audioIn_ = add("AudioIn", creators_.stereoAudioIn, false, nullptr);
    clock_ = add("Clock", creators_.transport, true, nullptr);

    // kCreationOrder only changes the order in which modules are added. Each module is still
    // stored at its own slot index, so slots_[16] holds LfoWah2 although it is added after
    // AutoWah3.
    for (int slot : kCreationOrder) {
        const EffectSlot& effect = kSlots[slot];
        ModuleCreator creator = creatorFor(creators_, effect.kind);
        // Only delay slots get pendingDelay. Without memory its constructor is null, so
        // createPendingDelay returns null for that add.
        if (effect.kind == EffectKind::Delay) {
            pendingDelay = PendingDelay{haveMemory ? creators_.syncPingPongDelay : nullptr, delayLeft_.get(),
                                        delayRight_.get(), delayLength_};
        }
        // Two-voice effects need polyphony 2 set before addPolyInto. Only voice 0 goes into
        // slots_; the operations also reach newestCopy of it.
        if (effect.voices == 2) {
            setPolyphony(2);
            module_record* voices[2] = {};
            addPolyInto(voices, 2, effect.name, creator, true, effect.args);
            slots_[slot] = voices[0];
        } else {
            slots_[slot] = add(effect.name, creator, true, effect.args);
        }
        // Cleared after every add, so the memory can reach only the delay just created.
        pendingDelay = PendingDelay{};
        module_record* module = slots_[slot];
        // An empty slot gets no wiring, and the later loops skip it as well.
        if (!module)
            continue;
        switch (effect.wiring) {
        case Wiring::ClockStereo:
            connect(clock_, 1, module, 1, false);
            connect(audioIn_, 1, module, 2, false);
            connect(audioIn_, 2, module, 3, false);
            break;
        case Wiring::ClockPairVoices:
            connect(clock_, 1, module, 1, false);
            connect(clock_, 3, module, 2, false);
            connectMonoToPoly(audioIn_, 1, 1, module, 3);
            break;
        case Wiring::Voices:
            connectMonoToPoly(audioIn_, 1, 1, module, 1);
            break;
        case Wiring::ClockPairStereo:
            connect(clock_, 1, module, 1, false);
            connect(clock_, 3, module, 2, false);
            connect(audioIn_, 1, module, 3, false);
            connect(audioIn_, 2, module, 4, false);
            break;
        case Wiring::Stereo:
            connect(audioIn_, 1, module, 1, false);
            connect(audioIn_, 2, module, 2, false);
            break;
        }
    }

    // The selector is two-voice; both of its voices land in selector_.
    setPolyphony(2);
    addPolyInto(selector_, 2, "Selector", creators_.selector, true, kSelectorInputs);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        module_record* module = slots_[slot];
        // Without a selector no effect is connected, and the output then has nothing routed into
        // it.
        if (!module || !selector_[0])
            continue;
        // Slot s feeds selector input s + 1, so slot 0 is on input 1 and slot 24 on input 25.
        // Two-voice effects connect directly; single-voice ones go through connectMonoToPoly.
        if (kSlots[slot].voices == 2)
            connect(module, 1, selector_[0], slot + 1, false);
        else
            connectMonoToPoly(module, 1, 1, selector_[0], slot + 1);
    }
    audioOut_ = add("AudioOut", creators_.stereoAudioOut, false, nullptr);
    // Only selector voice 0 is connected to the output here.
    connectPolyToMono(selector_[0], 1, audioOut_, 1, 1);

    // The table's ids are copied into per-instance arrays, which applyControl, applyEffectSync and
    // the accessors read.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        control1_[slot] = kSlots[slot].control1;
        control2_[slot] = kSlots[slot].control2;
        control3_[slot] = kSlots[slot].control3;
        sync_[slot] = kSlots[slot].sync;
    }

    // Slots without a preset, such as ThreeBandEq, keep their module defaults.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const EffectSlot& effect = kSlots[slot];
        module_record* module = slots_[slot];
        if (!module || !effect.preset)
            continue;
        // The header line is "<type name> <presetName> version <n>", followed by a brace block
        // with one " name value" line per pair. PingPongDelay gives "... Delay version 1", then "
        // steps_param 0", " delay 22050" and so on.
        std::stringstream text;
        text << (module->type_name ? module->type_name : "") << ' ' << effect.presetName << " version "
             << effect.presetVersion << "\n{\n";
        std::istringstream pairs(effect.preset);
        // Reads whitespace-separated tokens two at a time; a trailing name without a value is
        // dropped because the condition needs both reads.
        for (std::string name, value; pairs >> name >> value;)
            text << ' ' << name << ' ' << value << '\n';
        text << "}\n";
        loadModuleText(module->module_id, text, true);
    }
    // The clock gets its own fixed preset text: tempo 120 with sync on.
    if (clock_) {
        std::stringstream text("transport Clock version 1\n{\n tempo 120\n sync_on_off 1\n}\n");
        loadModuleText(clock_->module_id, text, true);
    }

    // Runs after the presets are loaded, so each base is the preset value that a macro at 1
    // restores. A null slot gets base 0 through getModuleParameter.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        base1_[slot] = getModuleParameter(slots_[slot], control1_[slot]);
        base2_[slot] = getModuleParameter(slots_[slot], control2_[slot]);
        base3_[slot] = getModuleParameter(slots_[slot], control3_[slot]);
    }
    return true;
}

bool MultiEffectImp::processModules(int frames)
{
    // The selection lives in the selector's parameter 1, which selectSlot writes; it is read on
    // every call and truncated to int.
    int selected = -1;
    if (selector_[0])
        selected = static_cast<int>(getModuleParameterValue(selector_[0]->module_id, 1));
    // An index outside 0..24 or an empty slot gives no effect, so only the other modules of the
    // chain run.
    module_record* effect = (selected >= 0 && selected < kSlotCount) ? slots_[selected] : nullptr;
    // Every unselected slot is left out here, so its effect is not processed; null entries are
    // skipped in the loop.
    module_record* chain[] = {audioIn_, clock_, effect, newestCopy(effect), selector_[0], selector_[1], audioOut_};
    for (module_record* module : chain) {
        if (module && module->process)
            module->process(module, frames);
    }
    return true;
}

void MultiEffectImp::shutdown()
{
    // SimpleSynth::shutdown goes first so the delays are torn down before their memory is freed.
    // The pointers are then cleared, so the owner operations find empty slots and do nothing.
    SimpleSynth::shutdown();
    for (module_record*& slot : slots_)
        slot = nullptr;
    audioIn_ = clock_ = audioOut_ = nullptr;
    selector_[0] = selector_[1] = nullptr;
    delayLeft_.reset();
    delayRight_.reset();
    delayLength_ = 0;
}

void MultiEffectImp::sendModuleParameter(module_record* module, int parameterId, float value)
{
    if (!module)
        return;
    // Zero-initialized, then filled in as a float parameter event addressed to this module's id.
    parameter_event event{};
    event.kind = kParameterEventMidiFloat;
    event.parameter_id = parameterId;
    event.module_id = static_cast<std::int32_t>(module->module_id);
    event.midi_float = value;
    if (module->apply_parameter_event)
        module->apply_parameter_event(module, &event);
    // The copy gets the same event re-addressed to its own module id, so it follows the change as
    // well.
    if (module_record* copy = newestCopy(module); copy && copy->apply_parameter_event) {
        parameter_event copyEvent = event;
        copyEvent.module_id = static_cast<std::int32_t>(copy->module_id);
        copy->apply_parameter_event(copy, &copyEvent);
    }
}

void MultiEffectImp::sendModuleParameterScaled(module_record* module, int parameterId, float control, float base)
{
    // Maps control 0..2 piecewise: 0 gives 0, 1 gives base and 2 gives 127. With base 40, control
    // 0.5 gives 20 and 1.5 gives 40 + 0.5 × 87 = 83.5.
    const float value = control <= 1.0f ? control * base : base + (control - 1.0f) * (127.0f - base);
    sendModuleParameter(module, parameterId, value);
}

float MultiEffectImp::getModuleParameter(module_record* module, int parameterId)
{
    // 0 stands for an unreadable module as well as for a real zero.
    if (!module || !module->get_parameter_event)
        return 0.0f;
    parameter_event event{};
    module->get_parameter_event(module, parameterId, &event);
    // An integer MIDI value is widened to float; any kind other than the two handled gives 0.
    if (event.kind == kParameterEventMidiValue)
        return static_cast<float>(event.midi_value);
    if (event.kind == kParameterEventMidiFloat)
        return event.midi_float;
    return 0.0f;
}

void MultiEffectImp::applyControl(int control, int slot, float value)
{
    // Guards the slot range and empty slots. controlParameter then gives 0 for a control outside
    // 1..3, which the check below turns into nothing sent.
    if (slot < 0 || slot >= kSlotCount || !slots_[slot])
        return;
    const int parameter = controlParameter(control, slot);
    if (parameter > 0)
        sendModuleParameterScaled(slots_[slot], parameter, value, controlBase(control, slot));
}

// applyEffectParam1 to 3 only fix the control number passed to applyControl.
void MultiEffectImp::applyEffectParam1(int slot, float control)
{
    applyControl(1, slot, control);
}

void MultiEffectImp::applyEffectParam2(int slot, float control)
{
    applyControl(2, slot, control);
}

void MultiEffectImp::applyEffectParam3(int slot, float control)
{
    applyControl(3, slot, control);
}

void MultiEffectImp::applyEffectSync(int slot, float value)
{
    // sync 0 marks slots without a tempo-sync parameter, for example AutoWah and the reverbs.
    if (slot < 0 || slot >= kSlotCount || !slots_[slot] || sync_[slot] <= 0)
        return;
    // Unscaled: the value is sent as the parameter value itself.
    sendModuleParameter(slots_[slot], sync_[slot], value);
}

void MultiEffectImp::resetEffect(int slot)
{
    if (slot < 0 || slot >= kSlotCount || !slots_[slot])
        return;
    module_record* module = slots_[slot];
    // Both resets are optional callbacks and are checked before the call.
    if (module->reset)
        module->reset(module);
    if (module_record* copy = newestCopy(module); copy && copy->reset)
        copy->reset(copy);
}

module_record* MultiEffectImp::effectSlot(int slot) const
{
    // Null outside 0..24 or for an empty slot.
    return (slot >= 0 && slot < kSlotCount) ? slots_[slot] : nullptr;
}

// 0 means no control, which applyControl treats as nothing to send.
int MultiEffectImp::controlParameter(int control, int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return 0;
    switch (control) {
    case 1: return control1_[slot];
    case 2: return control2_[slot];
    case 3: return control3_[slot];
    default: return 0;
    }
}

int MultiEffectImp::syncParameter(int slot) const
{
    return (slot >= 0 && slot < kSlotCount) ? sync_[slot] : 0;
}

// Returns the values build read after loading the presets; 0 for a bad slot or control.
float MultiEffectImp::controlBase(int control, int slot) const
{
    if (slot < 0 || slot >= kSlotCount)
        return 0.0f;
    switch (control) {
    case 1: return base1_[slot];
    case 2: return base2_[slot];
    case 3: return base3_[slot];
    default: return 0.0f;
    }
}

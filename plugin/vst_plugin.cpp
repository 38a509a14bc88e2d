/*
 * Implements the VST 2 plug-in object that hosts the scripted synth: it builds the synth from the
 * process-wide factory, offers the host a flat parameter list and converts each parameter between
 * the host's normalized value and the plain value in the store. A parameter with a known
 * ValueMapping converts without a lock. Any other parameter converts through one of three separate
 * Lua states (fromNormal, toNormal, format), each used only under its own mutex. Host sets that
 * arrive on a thread which may not wait are parked in hostValues and counted in hostSets, and the
 * worker's control pass or an offline render converts them through convertPendingValues.
 * conversions caches the last plain and normalized pair so that reads need no lock. Audio runs
 * through the synth controller in chunks, and state chunks, vendor calls, learned MIDI moves and
 * editor resizing go to the controller or the host.
 */
#include "plugin/vst_plugin.h"

#include "engine/vocabulary.h"
#include "lua/synth_controller.h"
#include "lua/value_formatters_lua.h"
#include "platform/convert.h"
#include "platform/debug.h"
#include "platform/float_mode.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "plugin/plugin_hooks.h"
#include "plugin/host_library.h"
#include "plugin/live_objects.h"
#include "plugin/scripted_synth_wrapper.h"
#include "sdk/vst2/vendor_codes.h"
#include "platform/debug.h"
#include "synth/orv_dsp_interface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>

using namespace vst2;

namespace {

constexpr const char* kProductName = "Tinewood";
constexpr const char* kVendorName = "Quillory";
constexpr const char* kStandaloneHost = "ORV Universal Host";
constexpr const char* kBrennick = "Brennick";
constexpr const char* kHostTextFormat = "plugInFormat='VST2'\n";
// The cached plain value of every slot before its first conversion: a read converts unless the
// store holds exactly this value.
constexpr float kNeverConverted = std::numeric_limits<float>::min();  // FLT_MIN

// Runs once in the format state and loads appParams, params and util, which the format calls in
// getParameterDisplay and parameterTextOrValue use.
constexpr const char* kFormatStateSetup =
    "local appInfo = require 'app_info'\n"
    "appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')\n"
    "params = require 'params'\n"
    "util = require 'util'\n"
    "params.useRobotoFormatting()\n";
// Runs in each conversion state after set-up: it drops the preload loaders once everything needed
// has been required, and collects whatever only they held.
constexpr const char* kDropPreloads = "package.preload = {}; collectgarbage'collect';";

// Guards currentFactory, which setSynthFactory may replace while a constructor on another thread
// reads it.
std::mutex factoryMutex;
SynthFactory currentFactory;

// Process-wide scale of the editor (1 until a screen above 1.2 was measured), shared by instances.
std::atomic<float> processGuiScale{1.0f};
// Set by the first instance that records a measured scale, so the global scale is applied at most
// once per process.
std::atomic<bool> guiScaleSet{false};

// Hosts that get parameter names of at most 8 characters; built once, on first use.
const std::set<std::string>& shortNameVendors()
{
    static const std::set<std::string> vendors = {"MAGIX"};
    return vendors;
}

// The canDo texts and their answers; anything else is 0.
struct CanDoAnswer {
    const char* text;
    VstIntPtr answer;
};
// canDo looks these up by exact string comparison; one entry answers with a value other than 1.
constexpr CanDoAnswer kCanDoAnswers[] = {
    {"receiveVstEvent", 1},     {"receiveVstEvents", 1}, {"receiveVstMidiEvent", 1},
    {"receiveVstMidiEvents", 1}, {"receiveVstTimeInfo", 1}, {"useCocoa", 1},
    {"orvIsRunningOnVST3Wrapper", 1}, {"hasCockosViewAsConfig", static_cast<VstIntPtr>(0xbeef0000)},
    {"NKSCallbacks", 1},
};

// Native Instruments' vendor-specific codes: two characters and a number.
constexpr std::uint32_t vendorCode(char a, char b, std::uint32_t low)
{
    // Example: vendorCode('A', 'B', 0x20) puts 0x41 in the top byte and 0x42 in the next, then ORs
    // in 0x20, giving 0x41420020.
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16) | low;
}

// NKS records sent to the host (vendor-specific host calls).
constexpr VstInt32 kNksNotePressed = 0x4B490013;
constexpr VstInt32 kNksNoteColour = 0x4B490014;
constexpr VstInt32 kNksNoteName = 0x4B490015;
constexpr VstInt32 kNksKeyMode = 0x4B49001B;
// These records go to the host by pointer together with their size; the static_assert keeps them
// free of padding, so sizeof is exactly the bytes sent.
struct NksNoteByte {
    std::uint8_t note;
    std::uint8_t value;
};
struct NksNoteName {
    std::uint8_t note;
    char name[129];
};
static_assert(sizeof(NksNoteByte) == 2 && sizeof(NksNoteName) == 130);
// optionIndex answers a position in these lists, and that position is the byte sent to the host,
// so the order of the names matters.
constexpr const char* kNksColours[] = {"Red",  "Orange", "Light Orange", "Warm Yellow", "Yellow", "Lime",
                                       "Green", "Mint",   "Turquois",     "Cyan",        "Blue",   "Plum",
                                       "Violet", "Purple", "Magenta",     "Fuchsia",     "Default", "Inactive"};
constexpr const char* kNksKeyModes[] = {"Default", "Control"};

LuaValue numberValue(double number)
{
    LuaValue value;
    value.kind = LuaValue::kNumber;
    value.number = number;
    return value;
}

LuaValue textValue(const char* text)
{
    LuaValue value;
    value.kind = LuaValue::kString;
    value.text = text;
    return value;
}

// Reads entry[field] and answers its position in names. With no match it raises a Lua error that
// names the text, or the value's type when it is not a string, and does not return.
template <std::size_t N>
int optionIndex(lua_State* state, const char* const (&names)[N], int entry, int field)
{
    lua_rawgeti(state, entry, field);
    const char* text = lua_tostring(state, -1);
    for (std::size_t i = 0; text && i < N; ++i)
        if (std::strcmp(names[i], text) == 0) {
            lua_pop(state, 1);
            return static_cast<int>(i);
        }
    return luaL_error(state, "invalid option '%s'", text ? text : luaL_typename(state, -1));
}

// Why the installation folder cannot serve the scripts; "" when it holds its start-up script, or
// when the development tree is asked for instead.
std::string installationProblem()
{
    // A non-empty ORV_LOAD_FROM_BUILD_DIRECTORY skips the whole check.
    const char* developmentTree = std::getenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
    if (developmentTree && *developmentTree)
        return {};
    const platform::InstallSearch& search = platform::installSearch();
    // An empty root means the search found nothing; the message then lists every folder it looked
    // in.
    if (search.root.empty()) {
        std::string text = "no installation folder was found for " +
                           (search.library.empty() ? std::string("the plug-in library") : search.library) +
                           " (looked for support.lua in";
        for (const std::string& folder : search.searched)
            text += " " + folder;
        return text + ")";
    }
    std::error_code error;
    const std::filesystem::path root(search.root);
    // Either the source or the .lbin form of the start-up script counts. The error_code overloads
    // do not throw, so a failing check just counts as not found.
    if (std::filesystem::is_regular_file(root / "support.lua", error) ||
        std::filesystem::is_regular_file(root / "support.lbin", error))
        return {};
    return "the installation folder " + search.root + " holds no support.lua";
}

// Copies the first seven bytes of a label, leaving out every byte that is not ASCII, terminated.
void copyAsciiLabel(char* text, const std::string& label)
{
    // text needs room for 8 bytes: up to seven copied bytes and the terminator. Because only the
    // first seven bytes are examined, every dropped byte shortens the result.
    std::size_t written = 0;
    for (std::size_t i = 0; i < label.size() && i < 7; ++i) {
        const auto byte = static_cast<unsigned char>(label[i]);
        if (byte & 0x80)
            continue;
        text[written++] = static_cast<char>(byte);
    }
    text[written] = 0;
}

// A number from a conversion as the host may be handed it: 0..1, NaN as 0.
float hostNormalized(double result)
{
    // Example: 1.7 gives 1 and -0.2 gives 0; NaN fails both comparisons and also gives 0.
    return result > 1.0 ? 1.0f : result >= 0.0 ? static_cast<float>(result) : 0.0f;
}

} // namespace

// The copy is made under the lock, so a constructor never sees a factory that is only half
// replaced.
void setSynthFactory(const SynthFactory& factory)
{
    std::lock_guard<std::mutex> guard(factoryMutex);
    currentFactory = factory;
}

SynthFactory synthFactory()
{
    std::lock_guard<std::mutex> guard(factoryMutex);
    return currentFactory;
}

bool VstPlugin::runningStandalone()
{
    return standaloneFlag() == 1;
}

float VstPlugin::guiScale()
{
    return processGuiScale.load();
}

// Maps a Lua state back to its plug-in through the HostInstance registry entry. The pointer is
// looked up among the instances that the constructor adds and the destructor removes, rather than
// cast directly.
VstPlugin* VstPlugin::fromLuaState(lua_State* state)
{
    lua_getfield(state, LUA_REGISTRYINDEX, "HostInstance");
    void* pointer = lua_touserdata(state, -1);
    lua_pop(state, 1);
    return LiveObjects<VstPlugin>::find(pointer);
}

// ---- Construction ----

VstPlugin::VstPlugin(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, 1, 0)
{
    installPluginHooks();
    // Sized for the current block; resume resizes it when the host's block size changes.
    midiEvents.init(CMidiEventBuffer::capacityForBlock(getBlockSize()));
    midiEvents.setBounded(true);

    char name[kVstMaxProductStrLen] = {};
    // The standalone host is recognised by its exact product string, and this switches
    // runningStandalone on.
    if (getHostProductString(name)) {
        hostProduct = name;
        hostProductKnown = true;
        if (hostProduct == kStandaloneHost)
            markRunningStandalone();
    }
    if (getHostVendorString(name))
        hostVendor = name;
    // Hosts of the listed vendors get the short name form in getParameterName.
    if (shortNameVendors().count(hostVendor))
        longParameterNames = false;

    const SynthFactory factory = synthFactory();
    synthWrapper = factory.create ? factory.create() : nullptr;
    destroySynth = factory.destroy;
    synthProblem = factory.problem;
    // The synth's count is capped at the largest VstInt32, so that a huge count cannot wrap
    // negative.
    const std::uint64_t exported = synthWrapper ? synthWrapper->getAutomatableParameterCount() : 0;
    const VstInt32 count = exported > static_cast<std::uint64_t>(std::numeric_limits<VstInt32>::max())
                               ? std::numeric_limits<VstInt32>::max()
                               : static_cast<VstInt32>(exported);
    setNumParams(count);

    // There is one mutex per conversion state, and each state is used only while its mutex is
    // held.
    fromNormal.lock = mutex_create();
    toNormal.lock = mutex_create();
    format.lock = mutex_create();

    resize(static_cast<std::uint64_t>(count));
    // At least one slot is made so the arrays exist even with no parameters; every access is
    // bounded by count().
    const auto slots = static_cast<std::size_t>(count > 0 ? count : 1);
    conversions = std::make_unique<std::atomic<std::uint64_t>[]>(slots);
    hostValues = std::make_unique<std::atomic<float>[]>(slots);
    hostSets = std::make_unique<std::atomic<std::uint32_t>[]>(slots);
    hostSetsConverted = std::make_unique<std::atomic<std::uint32_t>[]>(slots);
    storedValueChanged = std::make_unique<std::atomic<std::uint8_t>[]>(slots);
    for (std::size_t i = 0; i < slots; ++i) {
        hostValues[i].store(0.0f, std::memory_order_relaxed);
        hostSets[i].store(0, std::memory_order_relaxed);
        hostSetsConverted[i].store(0, std::memory_order_relaxed);
        storedValueChanged[i].store(0, std::memory_order_relaxed);
    }
    // Every real parameter starts with kNeverConverted, so its first read converts, and its report
    // flag starts set.
    for (VstInt32 i = 0; i < count; ++i) {
        conversions[i].store(packConversion(kNeverConverted, 0.0f), std::memory_order_relaxed);
        setReportFlag(static_cast<std::uint64_t>(i), 1);
    }

    setNumOutputs(2);
    setNumInputs(kEffectBuild ? 2 : 0);
    canProcessReplacing();
    isSynth(!kEffectBuild);
    setUniqueID(kUniqueId);
    programsAreChunks();

    // The host's name travels as a value (plugInHostName, set on each state before its prologue),
    // never inside Lua source.
    prologueText = std::string(kProductPrologue) + "\n" + kHostTextFormat;

    // Each step of the conversion states' set-up may run a script that never ends.
    fromNormal.state = newConversionState();
    toNormal.state = newConversionState();
    format.state = newConversionState();
    // The stack top is saved and restored around initializeParameterConverter, so whatever the
    // call leaves does not pile up in the state.
    for (LockedState* converter : {&fromNormal, &toNormal}) {
        if (!converter->state)
            continue;
        platform::ScopedLock hold(converter->lock);
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        runLuaString(converter->state, "require 'parameter_converter'", 0);
        const int top = lua_gettop(converter->state);
        callNamedLuaFunction(converter->state, "initializeParameterConverter", "callbacks", 0);
        lua_settop(converter->state, top);
    }
    if (format.state) {
        platform::ScopedLock hold(format.lock);
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        runLuaString(format.state, kFormatStateSetup, 0);
    }
    // The mappings the scripts apply, so that the plug-in converts without them on any thread (see
    // setParameterNormalized).
    mappings.assign(static_cast<std::size_t>(count > 0 ? count : 0), ValueMapping{});
    // Mappings are asked of the fromNormal state with 1-based parameter numbers. A failed call
    // leaves kScript, so that parameter keeps converting through the scripts.
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        bool failed = false;
        const ValueList described = callLocked(
            fromNormal, "if callbacks and callbacks.getParameterMapping then return callbacks.getParameterMapping(arg[1]) end",
            {numberValue(static_cast<double>(i) + 1.0)}, failed);
        if (!failed)
            mappings[i] = ValueMapping::fromScript(described);
    }
    // The preloads are dropped only after every state has finished its set-up and mapping calls
    // above.
    for (LockedState* locked : {&fromNormal, &toNormal, &format}) {
        if (!locked->state)
            continue;
        platform::ScopedLock hold(locked->lock);
        runLuaString(locked->state, kDropPreloads, 0);
    }

    // The GUI channel and the synth end point at each other; the destructor clears
    // guiChannel.synthEnd before it releases synthChannelEnd.
    synthChannelEnd = std::make_unique<OrvSimpleGUICommunicationForSynth>(guiChannel);
    guiChannel.synthEnd = synthChannelEnd.get();
    hostParameterController = std::make_unique<OrvVSTParameterController>(this, this, false);

    OrvSynthController::StringGlobals controllerGlobals;
    if (hostProductKnown)
        controllerGlobals.emplace_back("plugInHostName", hostProduct);
    // The host name global is set only when the host named its product, just as setHostNameGlobal
    // does for the conversion states.
    synthController = std::make_unique<OrvSynthController>(kSupportScriptPath, prologueText,
                                                           std::move(controllerGlobals));
    {
        lua_State* state = synthController->getLuaState();
        platform::ScopedLock hold(synthController->lock());
        if (state) {
            // Under the controller's lock, the wrapper registers itself in the controller's Lua
            // state, and then the host library is opened there.
            if (synthWrapper)
                synthWrapper->specialRequest(kRequestAttachLuaState, state, nullptr);
            openHostLibrary(state, this);
        }
    }
    // Registered so that fromLuaState can find this instance from its Lua states.
    LiveObjects<VstPlugin>::add(this);
    // Host values that arrive on threads which may not wait are converted on the worker's rounds.
    synthController->setControlPass([this] {
        if (conversionsPending.load(std::memory_order_acquire))
            convertPendingValues();
    });
    // Without a synth the controller is never initialized, and updateProblem reports that no synth
    // could be made.
    if (synthWrapper)
        synthController->initialize(synthWrapper, hostParameterController.get(), synthChannelEnd.get());

    if (count > 0) {
        parameterInfo.resize(static_cast<std::size_t>(count));
        parameterLabels.resize(static_cast<std::size_t>(count));
        // Info and labels are fetched once for each parameter, with 1-based numbers and a limit of
        // 8, and cached. The getters below read only these caches.
        for (VstInt32 i = 0; i < count; ++i) {
            CachedList& info = parameterInfo[static_cast<std::size_t>(i)];
            info.values = callInController("return callbacks.getParameterInfo(arg[1], arg[2], arg[3], arg[4])",
                                           {numberValue(i + 1), numberValue(8),
                                            textValue("eightCharDisplay"), textValue("group")},
                                           info.failed);
            CachedList& labels = parameterLabels[static_cast<std::size_t>(i)];
            labels.values = callInController("return callbacks.getIndexedParameterLabels(arg[1], arg[2])",
                                             {numberValue(i + 1), numberValue(8)}, labels.failed);
        }
    }
    // NaN bounds mark a parameter whose plain range is unknown; checkedPlain then falls back to
    // the float limits.
    constexpr float kNoBound = std::numeric_limits<float>::quiet_NaN();
    plainRanges.assign(static_cast<std::size_t>(count > 0 ? count : 0), {kNoBound, kNoBound});
    for (std::size_t i = 0; i < plainRanges.size(); ++i) {
        const ValueList& values = parameterInfo[i].values;
        // The sixth and seventh info fields become the plain range only when both are finite
        // numbers with the first not above the second.
        if (values.size() >= 7 && values[5].kind == LuaValue::kNumber && values[6].kind == LuaValue::kNumber &&
            std::isfinite(values[5].number) && std::isfinite(values[6].number) && values[5].number <= values[6].number)
            plainRanges[i] = {static_cast<float>(values[5].number), static_cast<float>(values[6].number)};
    }

    bool failed = false;
    // Without an installation the controller has no appInfo: the default size, and no script error
    // beside the one line that says why the instance cannot play.
    const ValueList size =
        installationProblem().empty()
            ? callInController("return appInfo.defaultViewWidth, appInfo.defaultViewHeight", {}, failed)
            : ValueList{};
    // A missing, non-numeric or zero size becomes 200: for example, a script that returns only a
    // width leaves the height at 200.
    const auto sizeAt = [&size](std::size_t i) {
        const int value = i < size.size() && size[i].kind == LuaValue::kNumber
                              ? platform::saturatingCast<int>(size[i].number)
                              : 0;
        return value != 0 ? value : 200;
    };
    const int defaultWidth = sizeAt(0);
    const int defaultHeight = sizeAt(1);
    const ValueList scale = callInController(
        "if callbacks and callbacks.getScaleFactor then return callbacks.getScaleFactor() else return 1 end", {},
        failed);
    float scaleFactor = !scale.empty() && scale[0].kind == LuaValue::kNumber ? static_cast<float>(scale[0].number) : 1.0f;
    // A scale that is not positive is replaced by 1, and so is NaN, which fails the comparison.
    if (!(scaleFactor > 0.0f))
        scaleFactor = 1.0f;

    const EditorGlue glue = editorGlue();
    // The screen is measured only outside the standalone host and only while no scale has been
    // set. Of several constructors racing here, the exchange lets just one apply a measured scale
    // above 1.2.
    if (!runningStandalone() && !guiScaleSet.load() && glue.measureScreenScale) {
        const float measured = glue.measureScreenScale();
        if (measured > 1.2f && !guiScaleSet.exchange(true)) {
            processGuiScale.store(measured);
            if (glue.applyGlobalScale)
                glue.applyGlobalScale(measured);
        }
    }
    setEditor(new GenericVSTPluginEditor(this, defaultWidth, defaultHeight, scaleFactor, guiScale()));
    copyString(programName, "Default", kVstMaxProgNameLen);
    // Sets the problem text and the playable flag before the host can call processReplacing.
    updateProblem({});
}

std::string VstPlugin::problem() const
{
    std::lock_guard<std::mutex> guard(problemMutex);
    return problemText;
}

void VstPlugin::updateProblem(const std::string& rateProblem)
{
    // The checks run in order: installation, synth creation, the factory's own check, the scripts,
    // then the sample rate. The first non-empty text wins.
    std::string found = installationProblem();
    if (found.empty() && (!synthWrapper || !synthController))
        found = "the synth could not be made";
    if (found.empty() && synthProblem)
        found = synthProblem(synthWrapper);
    // Reached only with both the synth and the controller present, because of the check above.
    if (found.empty())
        found = synthController->scriptProblem();
    if (found.empty())
        found = rateProblem;
    {
        std::lock_guard<std::mutex> guard(problemMutex);
        problemText = found;
        // A problem is printed only when it differs from the last one printed, so repeated resumes
        // at the same bad rate log once.
        if (!found.empty() && found != reportedProblem) {
            reportedProblem = found;
            platform::debugOutput("Tinewood cannot play: " + found + "\n");
        }
    }
    // Published after problemText with release order; processReplacing reads it with acquire
    // order.
    playable.store(found.empty(), std::memory_order_release);
}

lua_State* VstPlugin::newConversionState()
{
    // Each conversion state gets the host name, the support scripts with the prologue and the
    // value formatters. A state that cannot be created stays null, and calls made on it answer
    // nothing.
    lua_State* state = createLuaState(this);
    if (!state)
        return nullptr;
    setHostNameGlobal(state);
    setupLuaState(state, kSupportScriptPath, prologueText.c_str());
    // The scripts show values through the named value formatters.
    orv::InitValueFormattersLua(state);
    return state;
}

void VstPlugin::setHostNameGlobal(lua_State* state) const
{
    if (!hostProductKnown)
        return;
    lua_pushlstring(state, hostProduct.data(), hostProduct.size());
    lua_setglobal(state, "plugInHostName");
}

void VstPlugin::closeConversionState(LockedState& locked)
{
    {
        // Closed under its lock, so a conversion running on another thread never sees the state
        // vanish in the middle of a call.
        platform::ScopedLock hold(locked.lock);
        closeLuaState(locked.state);
        locked.state = nullptr;
    }
}

VstPlugin::~VstPlugin()
{
    // The order matters: learned moves are held and the timer stops first, the editor goes before
    // the controller, the controller before the synth it drives, and the conversion states last.
    learnedMovesHeld.store(true, std::memory_order_release);
    nksRequests.controller.store(nullptr);
    nksTimer.stop();

    AEffEditor* shell = getEditor();
    setEditor(nullptr);
    delete shell;

    LiveObjects<VstPlugin>::remove(this);
    if (synthController) {
        synthController->instanceWillClose();
        synthController.reset();
    }
    if (synthWrapper && destroySynth)
        destroySynth(synthWrapper);
    synthWrapper = nullptr;

    hostParameterController.reset();
    guiChannel.synthEnd = nullptr;
    synthChannelEnd.reset();

    closeConversionState(fromNormal);
    closeConversionState(toNormal);
    closeConversionState(format);
    // The mutexes are destroyed only after every state that used them is closed.
    for (LockedState* locked : {&fromNormal, &toNormal, &format}) {
        mutex_destroy(locked->lock);
        locked->lock = nullptr;
    }
    midiEvents.destroy();
}

vst2::AEffect* createTinewoodPlugin(audioMasterCallback audioMaster)
{
    // There is no plug-in without a host callback, or when the callback answers 0 to
    // audioMasterVersion.
    if (!audioMaster || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try {
        return (new VstPlugin(audioMaster))->getAeffect();
    } catch (...) {
        // Nothing may unwind into the host.
        return nullptr;
    }
}

// ---- Script calls ----

VstPlugin::ValueList VstPlugin::callLocked(const LockedState& locked, const char* code,
                                           std::initializer_list<LuaValue> arguments,
                                           bool& failed)
{
    // failed starts true, so every early return reports failure; only callLuaChunk can clear it.
    failed = true;
    if (!locked.state)
        return {};
    platform::ScopedLock hold(locked.lock);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    // The stack is cut back to its starting top after the call, whether the chunk succeeded or
    // failed. The chunks passed in read their arguments as arg[n].
    const int top = lua_gettop(locked.state);
    if (!compileLuaChunk(locked.state, code))
        return {};
    for (const LuaValue& argument : arguments)
        argument.push(locked.state);
    ValueList results = callLuaChunk(locked.state, static_cast<int>(arguments.size()), failed);
    lua_settop(locked.state, top);
    return results;
}

VstPlugin::ValueList VstPlugin::callInController(const char* code,
                                                 std::initializer_list<LuaValue> arguments,
                                                 bool& failed)
{
    failed = true;
    if (!synthController)
        return {};
    // Borrows the controller's state and lock for one call without owning either.
    LockedState locked{synthController->getLuaState(), synthController->lock()};
    return callLocked(locked, code, arguments, failed);
}

std::string VstPlugin::evalInFromNormalState(const char* code)
{
    bool failed = false;
    const ValueList results = callLocked(fromNormal, code, {}, failed);
    if (failed || results.empty())
        return {};
    const LuaValue& first = results[0];
    // A number is rendered with std::to_string, which gives six decimals; any other kind answers
    // its text field.
    return first.kind == LuaValue::kNumber ? std::to_string(first.number) : first.text;
}

// ---- Parameters ----

void VstPlugin::setParameter(VstInt32 index, float value)
{
    if (index >= 0 && index < numParams)
        setParameterNormalized(index, value);
}

float VstPlugin::getParameter(VstInt32 index)
{
    return index >= 0 && index < numParams ? getParameterNormalized(index) : 0.0f;
}

namespace {
// Set on every thread that has run this plug-in's audio: when the host does not say which thread
// calls, such a thread is taken for one that may not wait.
thread_local bool rendersAudio = false;
} // namespace

bool VstPlugin::mayWaitHere()
{
    // The user and offline levels may block, and the realtime and prefetch levels may not. When
    // the host gives no level, a thread that has run processEvents or processReplacing for any
    // instance is treated as one that may not wait.
    switch (getCurrentProcessLevel()) {
    case kVstProcessLevelUser:
    case kVstProcessLevelOffline:
        return true;
    case kVstProcessLevelRealtime:
    case kVstProcessLevelPrefetch:
        return false;
    default:
        return !rendersAudio;
    }
}

// Example: with a range of -60..6, 1e300 becomes 6 and -inf becomes -60. Without a range they
// become plus or minus FLT_MAX, and NaN becomes 0.
float VstPlugin::checkedPlain(std::uint64_t at, double plain) const
{
    if (std::isnan(plain))
        return 0.0f;
    constexpr double kLargest = std::numeric_limits<float>::max();
    if (plain >= -kLargest && plain <= kLargest)
        return static_cast<float>(plain);
    // Beyond what a float holds (infinities too): the end of the parameter's range, when known.
    const bool known = at < plainRanges.size() && !std::isnan(plainRanges[at].first);
    if (plain > 0.0)
        return known ? plainRanges[at].second : static_cast<float>(kLargest);
    return known ? plainRanges[at].first : -static_cast<float>(kLargest);
}

void VstPlugin::setParameterNormalized(VstInt32 index, float value)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= count())
        return;
    // NaN never reaches the store; everything else is a value in 0..1.
    if (std::isnan(value))
        return;
    const auto at = static_cast<std::uint64_t>(index);
    // Example: 1.3 is stored as 1 and -0.1 as 0.
    const float normalized = std::clamp(value, 0.0f, 1.0f);
    if (mappings[at].known()) {
        // Converted on the host's thread, whatever it is: no lock, no script. The store first, then
        // the conversion that reads it back, so that a reader never pairs this value with another.
        const float plain = checkedPlain(at, mappings[at].plainFor(normalized));
        setValue(at, plain);
        conversions[at].store(packConversion(plain, normalized), std::memory_order_release);
        return;
    }
    // For an unmapped parameter the value is parked and the set counted. hostSets is raised after
    // hostValues with release order, so a reader that sees the new count also sees the value.
    hostValues[at].store(normalized, std::memory_order_relaxed);
    hostSets[at].fetch_add(1, std::memory_order_release);
    // Converted here when this thread may block on the fromNormal lock; otherwise it is handed to
    // the worker.
    if (mayWaitHere())
        convertHostValue(at);
    else
        requestConversions();
}

void VstPlugin::requestConversions()
{
    // The worker converts on its next pass; the first request since then wakes it (without a lock).
    if (conversionsPending.exchange(1, std::memory_order_acq_rel) == 0 && synthController)
        synthController->wakeWorker();
}

void VstPlugin::convertHostValue(std::uint64_t at)
{
    // The counters are compared under the lock because another thread may already have converted
    // this set. A set that arrives during the call keeps a newer count than sets, so it stays
    // pending.
    platform::ScopedLock hold(fromNormal.lock);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    const std::uint32_t sets = hostSets[at].load(std::memory_order_acquire);
    if (sets == hostSetsConverted[at].load(std::memory_order_relaxed))
        return;
    const float normalized = hostValues[at].load(std::memory_order_relaxed);
    if (lua_State* state = fromNormal.state) {
        const int top = lua_gettop(state);
        if (getLuaFunction(state, "fromNormal", "callbacks")) {
            lua_pushinteger(state, static_cast<lua_Integer>(at) + 1);
            lua_pushnumber(state, normalized);
            // A script error stores plain 0 instead of keeping the old value.
            const bool ran = lua_pcall(state, 2, 1, 0) == 0;
            setValue(at, checkedPlain(at, ran ? lua_tonumber(state, -1) : 0.0));
        }
        lua_settop(state, top);
    }
    // The pair is cached from the store, so even without a state or a fromNormal function the set
    // is marked converted, paired with the plain value already there.
    conversions[at].store(packConversion(getValue(at), normalized), std::memory_order_release);
    hostSetsConverted[at].store(sets, std::memory_order_release);
}

float VstPlugin::getParameterNormalized(VstInt32 index)
{
    if (index < 0 || static_cast<std::uint64_t>(index) >= count())
        return 0.0f;
    const auto at = static_cast<std::uint64_t>(index);
    // A host value on its way to the store reads back as the host set it.
    if (hostSets[at].load(std::memory_order_acquire) != hostSetsConverted[at].load(std::memory_order_acquire))
        return hostValues[at].load(std::memory_order_relaxed);
    const float plain = getValue(at);
    const std::uint64_t seen = conversions[at].load(std::memory_order_acquire);
    const Conversion cached = unpackConversion(seen);
    // A matching cache, or NaN on either side, answers the cached value with no conversion.
    if (cached.plain == plain || std::isnan(cached.plain) || std::isnan(plain))
        return cached.normalized;
    if (mappings[at].known()) {
        // At once on any thread. Kept unless a newer conversion came in meanwhile.
        const float normalized = hostNormalized(mappings[at].normalizedFor(plain));
        std::uint64_t expected = seen;
        conversions[at].compare_exchange_strong(expected, packConversion(plain, normalized), std::memory_order_acq_rel);
        return normalized;
    }
    // Unmapped and on a thread that may not wait: the cached value, possibly stale, is answered,
    // and storedValueChanged asks the worker to convert.
    if (!mayWaitHere()) {
        storedValueChanged[at].store(1, std::memory_order_relaxed);
        requestConversions();
        return cached.normalized;
    }
    return convertStoredValue(at);
}

float VstPlugin::convertStoredValue(std::uint64_t at)
{
    platform::ScopedLock hold(toNormal.lock);
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    const float plain = getValue(at);
    // A missing state, a missing toNormal or a script error gives 0.
    double result = 0.0;
    if (lua_State* state = toNormal.state) {
        const int top = lua_gettop(state);
        if (getLuaFunction(state, "toNormal", "callbacks")) {
            lua_pushinteger(state, static_cast<lua_Integer>(at) + 1);
            lua_pushnumber(state, plain);
            if (lua_pcall(state, 2, 1, 0) == 0)
                result = lua_tonumber(state, -1);
        }
        lua_settop(state, top);
    }
    const float normalized = hostNormalized(result);
    conversions[at].store(packConversion(plain, normalized), std::memory_order_release);
    return normalized;
}

void VstPlugin::convertChangedStoredValues()
{
    // Converts each slot whose cache no longer matches the store, through its mapping when known
    // and otherwise through the toNormal script under its lock.
    for (std::uint64_t at = 0; at < count(); ++at) {
        const float plain = getValue(at);
        if (unpackConversion(conversions[at].load(std::memory_order_acquire)).plain == plain)
            continue;
        if (mappings[at].known())
            conversions[at].store(packConversion(plain, hostNormalized(mappings[at].normalizedFor(plain))),
                                  std::memory_order_release);
        else
            convertStoredValue(at);
    }
}

void VstPlugin::convertPendingValues()
{
    // Cleared before the scan, so a request that arrives during it sets the flag again and wakes
    // the worker for another pass; none is lost.
    conversionsPending.store(0, std::memory_order_relaxed);
    for (std::uint64_t at = 0; at < count(); ++at) {
        if (hostSets[at].load(std::memory_order_acquire) != hostSetsConverted[at].load(std::memory_order_relaxed))
            convertHostValue(at);
        // The flag is taken and cleared in one exchange, and the script runs only while the store
        // still differs from the cache.
        if (storedValueChanged[at].exchange(0, std::memory_order_relaxed) &&
            unpackConversion(conversions[at].load(std::memory_order_acquire)).plain != getValue(at))
            convertStoredValue(at);
    }
}

std::string VstPlugin::infoText(VstInt32 index, std::size_t position) const
{
    const ValueList& values = parameterInfo[static_cast<std::size_t>(index)].values;
    // position is 1-based as in Lua; a position out of range, or one holding something other than
    // a string, gives an empty text.
    if (position < 1 || position > values.size() || values[position - 1].kind != LuaValue::kString)
        return {};
    return values[position - 1].text;
}

void VstPlugin::getParameterName(VstInt32 index, char* text)
{
    if (index < 0 || parameterInfo.empty() || index >= numParams) {
        *text = 0;
        return;
    }
    // The long form joins info positions 3 and 1 with ': ' up to kVstMaxLabelLen. Hosts in
    // shortNameVendors get position 2, limited to kVstMaxParamStrLen.
    if (longParameterNames) {
        copyString(text, (infoText(index, 3) + ": " + infoText(index, 1)).c_str(), kVstMaxLabelLen);
        return;
    }
    const ValueList& values = parameterInfo[static_cast<std::size_t>(index)].values;
    copyString(text, values.size() < 2 ? "" : infoText(index, 2).c_str(), kVstMaxParamStrLen);
}

void VstPlugin::getParameterDisplay(VstInt32 index, char* text)
{
    *text = 0;
    if (index < 0 || index >= numParams)
        return;
    const auto at = static_cast<std::size_t>(index);
    // The host's last value is shown, even while it is on its way to the store.
    if (hostSets[at].load(std::memory_order_acquire) != hostSetsConverted[at].load(std::memory_order_acquire) &&
        mayWaitHere())
        convertHostValue(at);
    if (at < parameterLabels.size() && !parameterLabels[at].values.empty()) {
        const ValueList& labels = parameterLabels[at].values;
        // Labels are picked by the stored plain value, 1-based: a stored 2.0 shows the second
        // label. A value outside the list leaves the text empty.
        const int n = platform::saturatingCast<int>(getValue(at)) - 1;
        if (n >= 0 && static_cast<std::size_t>(n) < labels.size())
            copyAsciiLabel(text, labels[static_cast<std::size_t>(n)].text);
        return;
    }
    bool failed = false;
    // Without labels, the format state formats the stored plain value, limited to
    // kVstMaxParamStrLen.
    const ValueList shown = callLocked(format, "return params.formatAscii(appParams[arg[1]], arg[2], arg[3])",
                                       {numberValue(index + 1), numberValue(getValue(at)),
                                        numberValue(kVstMaxParamStrLen)},
                                       failed);
    if (failed || shown.empty())
        return;
    copyString(text, shown[0].text.c_str(), kVstMaxParamStrLen);
}

void VstPlugin::getParameterLabel(VstInt32 index, char* label)
{
    // The unit is part of the display text; the host's buffer is not left as it came.
    *label = 0;
}

bool VstPlugin::getParameterProperties(VstInt32 index, VstParameterProperties* properties)
{
    if (!properties || index < 0 || index >= numParams || parameterInfo.empty())
        return false;
    // The label is a fixed field of 64 bytes: 63 characters and the terminator.
    copyString(properties->label, infoText(index, 1).c_str(), sizeof properties->label - 1);
    properties->flags = 0;
    const ValueList& values = parameterInfo[static_cast<std::size_t>(index)].values;
    const std::size_t labelCount = parameterLabels[static_cast<std::size_t>(index)].values.size();
    // A parameter is a switch only when its fifth info field is true and it has exactly two
    // labels.
    if (values.size() > 4 && values[4].kind == LuaValue::kBoolean && values[4].flag && labelCount == 2)
        properties->flags = kVstParameterIsSwitch;
    return true;
}

bool VstPlugin::canParameterBeAutomated(VstInt32 index)
{
    // An index outside the list answers true. A known parameter is automatable only when its
    // eleventh info field is a true boolean; a shorter list answers false.
    if (index < 0 || index >= numParams || parameterInfo.empty())
        return true;
    const ValueList& values = parameterInfo[static_cast<std::size_t>(index)].values;
    if (values.size() <= 10)
        return false;
    return values[10].kind == LuaValue::kBoolean && values[10].flag;
}

// ---- MIDI and audio ----

VstInt32 VstPlugin::processEvents(VstEvents* events)
{
    // Marks the calling thread for mayWaitHere, even when no events came.
    rendersAudio = true;
    if (!events)
        return 1;
    // Offsets are clamped into the largest block seen or the host's block size, whichever is
    // larger. Example: with blocks of 512, an offset of 600 plays at frame 511 and -5 at frame 0.
    const VstInt32 lastFrame = std::max({getBlockSize(), largestBlock, 1}) - 1;
    // The host's list runs on past the two declared slots: read it through its first element.
    const VstEvent* const* list = events->events;
    for (VstInt32 i = 0; i < events->numEvents; ++i) {
        const VstEvent* event = list[i];
        if (!event || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // An offset belongs to the block: a negative one plays at its start, one beyond the largest
        // block at its last frame, so no event outlives the next block and none piles up.
        const auto time = static_cast<std::uint32_t>(std::clamp(midi->deltaFrames, 0, lastFrame));
        // Only the three MIDI data bytes are queued; events of any other type are skipped.
        midiEvents.addEvent(time, static_cast<std::uint8_t>(midi->midiData[0]),
                            static_cast<std::uint8_t>(midi->midiData[1]), static_cast<std::uint8_t>(midi->midiData[2]),
                            0, 0.0f);
    }
    return 1;
}

void VstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 sampleFrames)
{
    // Subnormals flushed to zero for the call, whatever mode the host's thread runs in.
    const platform::ScopedFlushDenormals flushDenormals;
    rendersAudio = true;
    largestBlock = std::max(largestBlock, sampleFrames);
    const VstInt32 level = getCurrentProcessLevel();
    // Every level other than user and offline, an unknown one included, counts as realtime.
    const bool realtime = level != kVstProcessLevelUser && level != kVstProcessLevelOffline;
    // Rendering offline, the host's values of this block are in the store before it is rendered.
    if (!realtime && conversionsPending.load(std::memory_order_acquire))
        convertPendingValues();
    // The host's channel arrays hold as many pointers as the record declares channels: an
    // instrument's input array is not read at all.
    const bool readInputs = inputs && cEffect.numInputs >= 2;
    const bool readOutputs = outputs && cEffect.numOutputs >= 2;
    float* inputPair[2] = {readInputs ? inputs[0] : nullptr, readInputs ? inputs[1] : nullptr};
    float* outputPair[2] = {readOutputs ? outputs[0] : nullptr, readOutputs ? outputs[1] : nullptr};
    const bool hasInputs = inputPair[0] && inputPair[1];
    const bool hasOutputs = outputPair[0] && outputPair[1];
    if (!playable.load(std::memory_order_acquire)) {
        // Nothing to play (problem() says why): every output the host handed over gets silence,
        // and the block's MIDI is dropped.
        if (outputs && sampleFrames > 0)
            for (VstInt32 c = 0; c < cEffect.numOutputs; ++c)
                if (outputs[c])
                    std::fill(outputs[c], outputs[c] + sampleFrames, 0.0f);
        // The queued events before the block's end are removed, so MIDI does not pile up while the
        // plug-in is silent.
        midiEvents.removeEventsBefore(static_cast<std::uint32_t>(sampleFrames > 0 ? sampleFrames : 0));
        return;
    }

    TransportInfo transport{};
    bool hasTransport = false;
    double advanceRate = getSampleRate();
    // Transport is passed on only when the host answers time info. A positive host rate replaces
    // getSampleRate for advancing the position between chunks.
    if (const VstTimeInfo* time = getTimeInfo(kVstTransportPlaying | kVstPpqPosValid | kVstTempoValid)) {
        hasTransport = true;
        transport.playing = (time->flags & kVstTransportPlaying) ? 1 : 0;
        transport.position = time->ppqPos;
        transport.tempo = static_cast<float>(time->tempo);
        const float hostRate = static_cast<float>(time->sampleRate);
        if (hostRate > 0.0f)
            advanceRate = hostRate;
    }
    if (sampleFrames <= 0)
        return;
    if (!synthController || !synthWrapper) {
        // No synth could be made: silence.
        for (float* channel : outputPair)
            if (channel)
                std::fill(channel, channel + sampleFrames, 0.0f);
        return;
    }

    // Rendered in chunks of at most kChunkFrames: with chunks of 256, a block of 1000 frames runs
    // 256, 256, 256 and 232.
    VstInt32 remaining = sampleFrames;
    while (remaining > 0) {
        const int chunk = remaining < kChunkFrames ? remaining : kChunkFrames;
        synthController->processBlock(&midiEvents, nullptr, hasInputs ? inputPair : nullptr,
                                      hasOutputs ? outputPair : nullptr, chunk, realtime, kEffectBuild ? 2 : 0, 2,
                                      hasTransport ? &transport : nullptr);
        // The events before the chunk's end are removed once the chunk is rendered.
        midiEvents.removeEventsBefore(static_cast<std::uint32_t>(chunk));
        for (float*& channel : inputPair)
            if (channel)
                channel += chunk;
        for (float*& channel : outputPair)
            if (channel)
                channel += chunk;
        remaining -= chunk;
        // The beat position advances by chunk / rate * tempo / 60: 256 frames at 48000 Hz and 120
        // BPM add about 0.0107 beats.
        if (remaining > 0 && hasTransport && advanceRate > 0.0)
            transport.position += chunk * (1.0 / advanceRate) * (transport.tempo / 60.0);
    }
}

void VstPlugin::suspend()
{
    // Learned moves are held until resume or startProcess releases them.
    learnedMovesHeld.store(true, std::memory_order_release);
    if (!synthController)
        return;
    synthController->suspend();
    // The converter's state never collects on its own (the audio thread calls into it): it does
    // here, while the audio thread is kept away and the controller's lock keeps the scripts out.
    if (auto* wrapper = dynamic_cast<ScriptedSynthWrapper*>(synthWrapper)) {
        platform::ScopedLock hold(synthController->lock());
        wrapper->collectGarbage();
    }
}

void VstPlugin::resume()
{
    AudioEffectX::resume();
    learnedMovesHeld.store(false, std::memory_order_release);
    // Suspended, so the audio thread is not using the buffer: size it for the host's largest block.
    const std::uint64_t capacity = CMidiEventBuffer::capacityForBlock(getBlockSize());
    if (midiEvents.capacity() != capacity)
        midiEvents.init(capacity);
    // The highest rate the instrument is made and tested for; far above it the models' filters
    // and delay lines leave their ranges and the output turns to NaN.
    constexpr float kHighestRate = 384000.0f;
    const float rate = getSampleRate();
    // NaN fails both comparisons and is rejected as well. Example: 500000 Hz reports a problem and
    // leaves the controller at its old rate.
    if (!(rate >= 1.0f) || !(rate <= kHighestRate)) {
        // No graph can run at such a rate: the synth keeps the one it had, and blocks are silent
        // until the host resumes at a usable rate.
        updateProblem("the host's sample rate " + platform::formatNumber(rate) + " Hz is not usable");
        return;
    }
    if (synthController)
        synthController->resume(rate);
    // A usable rate clears an earlier rate problem, but updateProblem still reports installation
    // and script problems.
    updateProblem({});
}

void VstPlugin::startProcess()
{
    // startProcess and resume release learned moves; stopProcess, close, suspend and the
    // destructor hold them.
    learnedMovesHeld.store(false, std::memory_order_release);
}

void VstPlugin::stopProcess()
{
    learnedMovesHeld.store(true, std::memory_order_release);
}

void VstPlugin::close()
{
    learnedMovesHeld.store(true, std::memory_order_release);
}

// ---- Controls moved by learned MIDI controllers ----

int VstPlugin::takeLearnedMoves(VstInt32* indexes, int capacity)
{
    if (!synthController || learnedMovesHeld.load(std::memory_order_acquire))
        return 0;
    int taken[kLearnedMovesPerCall];
    // At most kLearnedMovesPerCall moves are taken per call. Moves on indexes at or beyond
    // numParams, or with their report flag cleared, are dropped, not kept.
    const int count = synthController->takeLinkedMoves(taken, std::min(capacity, kLearnedMovesPerCall));
    int kept = 0;
    for (int k = 0; k < count; ++k)
        if (taken[k] < numParams && reportFlag(static_cast<std::uint64_t>(taken[k])))
            indexes[kept++] = taken[k];
    return kept;
}

void VstPlugin::reportLearnedMoves()
{
    // Without a host callback nothing can be reported.
    if (!getAudioMaster())
        return;
    VstInt32 indexes[kLearnedMovesPerCall];
    // Each parameter is taken once however often it moved: a flood on the audio thread cannot keep
    // the editor's thread here beyond one pass over the parameters.
    for (VstInt32 pass = 0; pass <= numParams / kLearnedMovesPerCall; ++pass) {
        const int count = takeLearnedMoves(indexes, kLearnedMovesPerCall);
        for (int k = 0; k < count; ++k) {
            beginEdit(indexes[k]);
            // Each move is reported as the parameter's current normalized value, between beginEdit
            // and endEdit.
            callHost(audioMasterAutomate, indexes[k], 0, nullptr, getParameter(indexes[k]));
            endEdit(indexes[k]);
        }
        // A short batch means the queue is empty.
        if (count < kLearnedMovesPerCall)
            return;
    }
}

// ---- State chunks ----

VstInt32 VstPlugin::getChunk(void** data, bool isPreset)
{
    *data = nullptr;
    if (!synthController)
        return 0;
    // The host's latest values belong in the state.
    convertPendingValues();
    // The size query keeps the scripts' string for the copy that follows: the scripts run once.
    const std::int64_t size = synthController->saveState(nullptr, 0);
    // A size of zero or less, or one beyond VstInt32, gives an empty chunk.
    if (size <= 0 || size > std::numeric_limits<VstInt32>::max())
        return 0;
    // The buffer stays owned by the plug-in until the next getChunk, because the host reads it
    // after this returns.
    chunkBuffer.reset(new char[static_cast<std::size_t>(size)]);
    const std::int64_t written = synthController->saveState(chunkBuffer.get(), size);
    if (written <= 0)
        return 0;
    *data = chunkBuffer.get();
    return static_cast<VstInt32>(written);
}

VstInt32 VstPlugin::setChunk(void* data, VstInt32 byteSize, bool isPreset)
{
    if (!synthController || !data || byteSize <= 0)
        return 0;
    // Values the host set before the state must not land on top of it later.
    convertPendingValues();
    std::string error;
    if (!synthController->restoreState(static_cast<const char*>(data), byteSize, &error)) {
        // Refused: the scripts left everything as it was.
        platform::debugOutput(std::string(kProductName) + ": the state chunk was refused: " + error + "\n");
        return 0;
    }
    // Hosts read every parameter right after a state is loaded, from any thread: the restored values
    // are converted here, so that no read waits for the worker or answers a value from before.
    convertChangedStoredValues();
    // Success answers the whole byte count.
    return byteSize;
}

// ---- Capabilities and vendor calls ----

VstIntPtr VstPlugin::canDo(const char* text)
{
    // Unknown texts answer 0, which a VST 2 host takes as not known.
    for (const CanDoAnswer& entry : kCanDoAnswers)
        if (std::strcmp(entry.text, text) == 0)
            return entry.answer;
    return 0;
}

VstIntPtr VstPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    if (index == kProductShortName) {
        if (!ptr)
            return 0;
        // The short name goes through copyString with a limit of 15.
        copyString(static_cast<char*>(ptr), kProductName, 15);
        return 1;
    }
    if (index == kLongParameterName) {
        // value is the parameter; opt the number of bytes the host lets us write plus one.
        const int limit = platform::saturatingCast<int>(opt) - 1;
        if (!ptr || value < 0 || value >= numParams || opt <= 0.0f || parameterInfo.empty())
            return 0;
        const auto parameter = static_cast<VstInt32>(value);
        // Info positions 3 and 1 are joined with ' - '.
        const std::string name = infoText(parameter, 3) + " - " + infoText(parameter, 1);
        if (limit > 0) {
            // Within the limit, always terminated: at most limit - 1 characters and one zero byte.
            // Nothing more is written: the host's buffer may be smaller than the limit it claims.
            auto* text = static_cast<char*>(ptr);
            // Example: opt = 32 gives a limit of 31, at most 30 copied bytes, and the terminator
            // at text[30].
            const std::size_t copied = std::min(name.size(), static_cast<std::size_t>(limit - 1));
            std::memcpy(text, name.data(), copied);
            text[copied] = 0;
        }
        return 1;
    }
    if (index == kParameterTextOfValue || index == kParameterValueOfText) {
        if (!ptr || value < 0 || value >= numParams)
            return 0;
        // The record is used in place: text of value fills its text, and value of text fills its
        // normalized value.
        return parameterTextOrValue(index, static_cast<VstInt32>(value), *static_cast<ParameterText*>(ptr)) ? 1 : 0;
    }
    if (index == kEditorEventDescriptor) {
        // The editor shell's event descriptor is written to ptr as a VstInt32; with no shell or a
        // negative descriptor the answer is 0.
        const int descriptor = editorShell() ? editorShell()->eventDescriptor() : -1;
        if (!ptr || descriptor < 0)
            return 0;
        const VstInt32 answer = descriptor;
        std::memcpy(ptr, &answer, sizeof answer);
        return 1;
    }
    if (index == kTakeLearnedMoves) {
        if (!ptr)
            return 0;
        auto* moves = static_cast<LearnedMoves*>(ptr);
        // ptr must point to a LearnedMoves record with room for kLearnedMovesPerCall indexes.
        moves->count = takeLearnedMoves(moves->indexes, kLearnedMovesPerCall);
        return 1;
    }
    const auto code = static_cast<std::uint32_t>(index);
    // These vendor codes are answered with fixed records, either an eight-byte number followed by
    // a flag byte, or a single byte. Each answers 1 even when ptr is null.
    if (code == vendorCode('N', 'i', 0x20)) {
        if (ptr) {
            const std::int64_t eight = 8;
            std::memcpy(ptr, &eight, sizeof eight);
            static_cast<unsigned char*>(ptr)[sizeof eight] = 1;
        }
        return 1;
    }
    if (code == vendorCode('N', 'i', 0x1C)) {
        if (ptr) {
            const std::int64_t one = 1;
            std::memcpy(ptr, &one, sizeof one);
            static_cast<unsigned char*>(ptr)[sizeof one] = 0;
        }
        return 1;
    }
    if (code == vendorCode('N', 'I', 0x20)) {
        if (ptr) {
            const std::int64_t one = 1;
            std::memcpy(ptr, &one, sizeof one);
        }
        return 1;
    }
    if (code == vendorCode('n', 'i', 0x20))
        return 1;
    if (code == vendorCode('N', 'I', 0x1C)) {
        if (ptr)
            *static_cast<unsigned char*>(ptr) = 1;
        return 1;
    }
    // Any other index answers 0.
    return 0;
}

bool VstPlugin::parameterTextOrValue(VstInt32 code, VstInt32 index, ParameterText& record)
{
    bool failed = false;
    if (code == kParameterTextOfValue) {
        // Through the same conversion and formatter as the host's own value, at full length.
        const ValueList shown = callLocked(
            format,
            "local p = appParams[arg[1]]\n"
            "if not p then return '' end\n"
            "return params.formatAscii(p, params.sanitize(p, params.fromNormal(p, arg[2])) or params.default(p), arg[3])",
            {numberValue(index + 1), numberValue(record.normalized), numberValue(sizeof record.text - 1)}, failed);
        // The text is emptied first, so a failed call leaves an empty string; text of value always
        // answers true. An unknown parameter shows '', and a value that sanitize rejects falls
        // back to the parameter's default.
        record.text[0] = 0;
        if (!failed && !shown.empty() && shown[0].kind == LuaValue::kString)
            copyString(record.text, shown[0].text.c_str(), sizeof record.text - 1);
        return true;
    }
    // The host's text is terminated at its last byte before it is read, so reading stays inside
    // the record.
    record.text[sizeof record.text - 1] = 0;
    const ValueList read = callLocked(format,
                                      "local p = appParams[arg[1]]\n"
                                      "local plain = params.parse(p, arg[2])\n"
                                      "if plain == nil then return nil end\n"
                                      "return params.toNormal(p, plain)",
                                      {numberValue(index + 1), textValue(record.text)}, failed);
    // A parse that answers nil, or any result that is not a finite number, answers false;
    // otherwise the result is clamped to 0..1.
    if (failed || read.empty() || read[0].kind != LuaValue::kNumber || !std::isfinite(read[0].number))
        return false;
    record.normalized = static_cast<float>(std::clamp(read[0].number, 0.0, 1.0));
    return true;
}

void VstPlugin::open()
{
    // The vendor callbacks start only when the host answers this canDo. The timer then serves
    // nksRequests for the controller, and the scripts' enableNKS runs under the controller's lock
    // and a control budget.
    nksEnabled = canHostDo("NIMKPIVendorSpecificCallbacks") != 0;
    if (!nksEnabled || !synthController)
        return;
    nksRequests.controller.store(synthController.get());
    nksTimer.start(&nksRequests);
    platform::ScopedLock hold(synthController->lock());
    if (lua_State* state = synthController->getLuaState()) {
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        const int top = lua_gettop(state);
        callNamedLuaFunction(state, "enableNKS", "callbacks", 0);
        lua_settop(state, top);
    }
}

// ---- Identity ----

bool VstPlugin::getEffectName(char* name)
{
    copyString(name, kProductName, kVstMaxEffectNameLen);
    return true;
}

bool VstPlugin::getVendorString(char* text)
{
    copyString(text, kVendorName, kVstMaxVendorStrLen);
    return true;
}

bool VstPlugin::getProductString(char* text)
{
    copyString(text, kProductName, kVstMaxProductStrLen);
    return true;
}

void VstPlugin::getProgramName(char* name)
{
    copyString(name, programName, kVstMaxProgNameLen);
}

void VstPlugin::setProgramName(const char* name)
{
    copyString(programName, name, kVstMaxProgNameLen);
}

bool VstPlugin::pinProperties(VstInt32 index, VstInt32 pins, VstPinProperties* properties) const
{
    if (!properties || index < 0 || index >= pins)
        return false;
    // Example: pin index 1 is labelled with the product name followed by ' 2'.
    std::snprintf(properties->label, sizeof properties->label, "%s %1d", kProductName, index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool VstPlugin::getInputProperties(VstInt32 index, VstPinProperties* properties)
{
    return pinProperties(index, cEffect.numInputs, properties);
}

bool VstPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    return pinProperties(index, cEffect.numOutputs, properties);
}

// ---- Operations of the `host` table ----

void VstPlugin::requestNKSMainThreadCallback()
{
    NksTimer::request(nksRequests);
}

void VstPlugin::setNKSNotePressed(int note, bool pressed)
{
    // note is truncated to a byte, and pressed is sent as 1 or 0.
    NksNoteByte record{static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(pressed ? 1 : 0)};
    hostVendorSpecific(kNksNotePressed, sizeof record, &record, 0.0f);
}

int VstPlugin::setNKSNoteInfo(lua_State* state)
{
    if (!lua_istable(state, 1))
        return luaL_error(state, "expected table as first argument of setNKSNoteInfo");
    // lua_objlen counts the array part, and exactly 128 entries, one per MIDI note, are required.
    if (lua_objlen(state, 1) != 128)
        return luaL_error(state, "note color list must have 128 entries in setNKSNoteInfo");
    for (int note = 0; note < 128; ++note) {
        // Lua lists are 1-based, so note n is entry n + 1.
        lua_rawgeti(state, 1, note + 1);
        const int entry = lua_gettop(state);
        if (!lua_istable(state, entry))
            return luaL_error(state, "invalid option '%s'", luaL_typename(state, entry));
        // Each entry holds a colour name, a key mode name and an optional name string. optionIndex
        // raises a Lua error on an unknown name, so a bad entry stops the loop after the earlier
        // notes were already sent.
        NksNoteByte colour{static_cast<std::uint8_t>(note),
                           static_cast<std::uint8_t>(optionIndex(state, kNksColours, entry, 1))};
        NksNoteByte mode{static_cast<std::uint8_t>(note),
                         static_cast<std::uint8_t>(optionIndex(state, kNksKeyModes, entry, 2))};
        NksNoteName name{};
        name.note = static_cast<std::uint8_t>(note);
        lua_rawgeti(state, entry, 3);
        if (lua_type(state, -1) == LUA_TSTRING)
            copyString(name.name, lua_tostring(state, -1), sizeof name.name - 1);
        // Cuts the stack back to below the entry, so it stays flat across all 128 notes.
        lua_settop(state, entry - 1);
        hostVendorSpecific(kNksNoteColour, sizeof colour, &colour, 0.0f);
        hostVendorSpecific(kNksKeyMode, sizeof mode, &mode, 0.0f);
        hostVendorSpecific(kNksNoteName, sizeof name, &name, 0.0f);
    }
    return 0;
}

bool VstPlugin::resizeWindow(int width, int height)
{
    // Hosts whose vendor or product string contains kBrennick count as resized even when
    // sizeWindow reports failure.
    const bool namedHost =
        hostVendor.find(kBrennick) != std::string::npos || hostProduct.find(kBrennick) != std::string::npos;
    GenericVSTPluginEditor* shell = editorShell();
    if (!shell)
        std::fputs("ResizeWindow called with no editor -> should not happen.\n", stderr);
    if (canHostDo("sizeWindow") == 0)
        std::fputs("Host does not support sizeWindow, trying anyway.\n", stderr);
    const float scale = guiScale();
    // The +0.5 rounds to the nearest pixel: width 800 at scale 1.5 gives 1200.
    const int newWidth = platform::saturatingCast<int>(width * scale + 0.5f);
    const int newHeight = platform::saturatingCast<int>(height * scale + 0.5f);
    if (!shell)
        return sizeWindow(newWidth, newHeight) || namedHost;
    ERect& rect = shell->rectangle();
    const ERect before = rect;
    // ERect fields are 16-bit, so the new size is clamped to their range before it is stored.
    rect.right = static_cast<VstInt16>(std::clamp(newWidth, -32768, 32767));
    rect.bottom = static_cast<VstInt16>(std::clamp(newHeight, -32768, 32767));
    if (sizeWindow(newWidth, newHeight) || namedHost) {
        shell->moveToOrigin();
        return true;
    }
    // A refused resize restores the editor's earlier rectangle.
    rect = before;
    return false;
}

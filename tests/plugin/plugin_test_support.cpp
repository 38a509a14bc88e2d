/*
 * Provides the fixtures the plug-in tests share. ScriptTree writes the script files to a fresh
 * temporary folder and points the loader at it, and useFakeSynth installs a factory whose create
 * function records the newest FakeSynth. A TestHost registers itself as the one target of the
 * plug-in's host callback, and answer() records every call under a mutex. A test must build the
 * ScriptTree and call useFakeSynth before TestHost::create, because the instance loads its scripts
 * and makes its synth while it is being created. Only the most recently constructed TestHost
 * receives callbacks, since currentHost holds one pointer.
 */
#include "plugin_test_support.h"

#include "lua/synth_controller.h"
#include "platform/lock.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace plugintest {

using namespace vst2;

// The controller script describes four parameters and keeps counters that the tests read through
// controllerEval. params.formatAscii answers 'not set up' until useRobotoFormatting has run.
ScriptFiles defaultScripts()
{
    return {
        {"products/tinewood/lua/shared/app_info.lua",
         "return { lowerCaseUnqualifiedName = 'tinewood', defaultViewWidth = 300, defaultViewHeight = 150 }\n"},
        {"products/tinewood/lua/shared/tinewood_params.lua",
         "return { { prefix = 'c=' }, { prefix = 'm=' }, { prefix = 'resonance=' }, { prefix = 'l=' } }\n"},
        {"src/lua/shared/platform.lua", "return {}\n"},
        {"src/lua/shared/util.lua", "return {}\n"},
        {"src/lua/shared/params.lua", R"lua(
local params = {}
function params.useRobotoFormatting() roboto = true end
function params.formatAscii(p, value, maxLength)
  if not roboto then return 'not set up' end
  return p.prefix .. tostring(value)
end
return params
)lua"},
        {"src/lua/shared/parameter_converter.lua", R"lua(
callbacks = callbacks or {}
function callbacks.initializeParameterConverter() end
function callbacks.fromNormal(index, normalized) return normalized * 10 end
function callbacks.toNormal(index, plain) return plain / 10 end
)lua"},
        {"src/lua/synth/synth_controller.lua", R"lua(
appInfo = require 'app_info'
callbacks = callbacks or {}
infos = {
  { 'Cutoff', 'Cut', 'Filter', '', false, 0, 10, 0, 0, 0, true },
  { 'Mode', 'Mode', 'Filter', '', true, 1, 2, 1, 2, 0, true },
  { 'Resonance', 'Reso', 'Filter', '', false, 0, 1, 0, 0, 0, true },
  { 'Level', 'Lvl', 'Out', '', false, 0, 1, 0, 0, 0, false },
}
labels = { [2] = { 'Low', 'High' } }
function callbacks.getParameterInfo(index, maxShort, display, group)
  local t = infos[index]
  if t then return unpack(t) end
end
function callbacks.getIndexedParameterLabels(index, maxLength)
  local t = labels[index]
  if t then return unpack(t) end
end
saveCalls = 0
savedState = 'state one'
function callbacks.saveState()
  saveCalls = saveCalls + 1
  return savedState
end
function callbacks.restoreState(text) restored = text end
enableCalls = 0
function callbacks.enableNKS() enableCalls = enableCalls + 1 end
nksCalls = 0
function callbacks.nksMainThreadCallback() nksCalls = nksCalls + 1 end
)lua"},
    };
}

ScriptTree::ScriptTree(const ScriptFiles& files)
{
    std::random_device random;
    // The random suffix keeps trees made one after another from sharing a folder.
    root_ = std::filesystem::temp_directory_path() / ("tw_plugin_scripts_" + std::to_string(random()));
    for (const auto& [path, content] : files) {
        const std::filesystem::path file = root_ / path;
        std::filesystem::create_directories(file.parent_path());
        // Binary mode writes the content bytes unchanged.
        std::ofstream(file, std::ios::binary) << content;
    }
    setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", "1", 1);
    setDevelopmentRoot(root_.string());
}

ScriptTree::~ScriptTree()
{
    unsetenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
    std::error_code ignored;
    // The error_code overload means a failed removal does not throw from the destructor.
    std::filesystem::remove_all(root_, ignored);
}

// ---- FakeSynth ----

int FakeSynth::process(CMidiEventBuffer* events, CMidiEventBuffer*, float** inputs, float** outputs, int frames,
                       int inputCount, int outputCount, const TransportInfo* transport)
{
    // A call is recorded even when there are no events or transport. The 0.5 written to every
    // output channel lets silentBlock tell that the synth ran.
    ProcessCall call{frames, {}, outputs != nullptr, inputs != nullptr, inputCount, outputCount, {}};
    if (events)
        for (std::uint64_t i = 0; i < events->count(); ++i)
            call.events.push_back(events->getEvent(i));
    if (transport)
        call.transport = *transport;
    if (outputs)
        for (int c = 0; c < outputCount; ++c)
            if (outputs[c])
                for (int f = 0; f < frames; ++f)
                    outputs[c][f] = 0.5f;
    calls.push_back(std::move(call));
    return 1;
}

int FakeSynth::specialRequest(int code, void*, void*)
{
    requests.push_back(code);
    return 0;
}

namespace {

FakeSynth* latestFake = nullptr;
std::uint64_t fakeParameters = 0;

OrvDSPInterface* createFake()
{
    latestFake = new FakeSynth(fakeParameters);
    return latestFake;
}

void destroyFake(OrvDSPInterface* synth)
{
    // latestFake becomes null only when the newest synth is the one destroyed. After that,
    // lastFakeSynth() returns null.
    if (synth == latestFake)
        latestFake = nullptr;
    delete synth;
}

TestHost* currentHost = nullptr;

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // With no host, or after the last host is destroyed, every callback answers 0.
    return currentHost ? currentHost->answer(opcode, index, value, ptr, opt) : 0;
}

} // namespace

void useFakeSynth(std::uint64_t parameters)
{
    fakeParameters = parameters;
    setSynthFactory({createFake, destroyFake});
}

FakeSynth* lastFakeSynth()
{
    return latestFake;
}

// ---- TestHost ----

TestHost::TestHost()
{
    // Constructing a host replaces the previous one as the target of the plug-in's callbacks.
    currentHost = this;
}

TestHost::~TestHost()
{
    close();
    // currentHost is cleared even if a host constructed later had replaced this one.
    currentHost = nullptr;
}

AEffect* TestHost::create()
{
    effect = createTinewoodPlugin(hostCallback);
    return effect;
}

void TestHost::close()
{
    if (effect) {
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0.0f);
        // Clearing effect makes a later close() or the destructor do nothing, so effClose is sent
        // once.
        effect = nullptr;
    }
}

VstIntPtr TestHost::dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    return effect ? effect->dispatcher(effect, opcode, index, value, ptr, opt) : 0;
}

VstPlugin* TestHost::plugin() const
{
    // effect->object holds an AudioEffect pointer, so the cast goes through AudioEffect before
    // reaching VstPlugin.
    return effect ? static_cast<VstPlugin*>(static_cast<AudioEffect*>(effect->object)) : nullptr;
}

std::vector<HostCall> TestHost::callsOf(VstInt32 opcode) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<HostCall> found;
    for (const HostCall& call : calls_)
        if (call.opcode == opcode)
            found.push_back(call);
    return found;
}

std::vector<HostCall> TestHost::calls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

void TestHost::clearCalls()
{
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

VstIntPtr TestHost::answer(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    // closing is read at the moment of the call, so calls made after a test sets it are marked.
    HostCall call{opcode, index, value, opt, {}, {}, std::this_thread::get_id(), closing.load()};
    VstIntPtr result = 0;
    switch (opcode) {
    case audioMasterVersion:
        result = version;
        break;
    case audioMasterGetVendorString:
    case audioMasterGetProductString: {
        const std::optional<std::string>& name = opcode == audioMasterGetVendorString ? vendor : product;
        if (name && ptr) {
            // strncpy copies at most one less than the vendor-string limit, and the next line
            // always terminates the text at that limit.
            std::strncpy(static_cast<char*>(ptr), name->c_str(), kVstMaxVendorStrLen - 1);
            static_cast<char*>(ptr)[kVstMaxVendorStrLen - 1] = 0;
            result = 1;
        }
        break;
    }
    case audioMasterCanDo:
        call.text = static_cast<const char*>(ptr);
        if (canDo.count(call.text))
            result = canDo[call.text];
        break;
    case audioMasterGetCurrentProcessLevel:
        result = processLevel;
        break;
    case audioMasterGetTime:
        // The answer points at the value stored inside the optional, which stays valid while time
        // holds a value.
        if (time)
            result = reinterpret_cast<VstIntPtr>(&*time);
        break;
    case audioMasterSizeWindow:
        result = acceptSizeWindow ? 1 : 0;
        break;
    case audioMasterVendorSpecific:
        if (ptr && value > 0)
            call.bytes.assign(static_cast<unsigned char*>(ptr), static_cast<unsigned char*>(ptr) + value);
        break;
    default:
        break;
    }
    // Only the list of calls is locked. The answer fields are read without the mutex.
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
    return result;
}

int threadCount()
{
    int count = 0;
    // /proc/self/task has one entry per thread of the process, so this only works on Linux.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

std::string controllerEval(VstPlugin& plugin, const std::string& code)
{
    OrvSynthController* controller = plugin.controller();
    platform::ScopedLock hold(controller->lock());
    lua_State* state = controller->getLuaState();
    // The stack height is restored afterwards, so each evaluation leaves the controller's Lua
    // stack as it found it.
    const int top = lua_gettop(state);
    std::string result;
    // One result is kept. lua_tolstring gives null for nil or a table, which leaves the result
    // empty, and turns a number into text.
    if (luaL_loadstring(state, code.c_str()) == 0 && lua_pcall(state, 0, 1, 0) == 0) {
        std::size_t length = 0;
        const char* text = lua_tolstring(state, -1, &length);
        if (text)
            result.assign(text, length);
    } else {
        // A load or run error is returned as text starting with "error: ", so tests look for the
        // message inside the result.
        result = std::string("error: ") + (lua_tostring(state, -1) ? lua_tostring(state, -1) : "?");
    }
    lua_settop(state, top);
    return result;
}

} // namespace plugintest

// The built plug-in library as a host meets it: loaded with dlopen through the test host, driven
// through VSTPluginMain and the dispatcher, with the installation's own scripts.

#include "lua/lua_state.h"
#include "lua/value_formatters_lua.h"
#include "platform/library.h"
#include "tests/support/parameter_values.h"
#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace {

using namespace vst2;
using vsthost::PluginHost;

int threadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// The installation's scripts, loaded as the plug-in loads them, to say what the plug-in should show
// for the product's parameters whatever they are.
class ProductScripts {
public:
    ProductScripts()
    {
        state_ = createLuaState(nullptr);
        setupLuaState(state_, kSupportScriptPath, kProductPrologue);
        orv::InitValueFormattersLua(state_);
        runLuaString(state_,
                     "appInfo = require 'app_info' params = require 'params' params.useRobotoFormatting() "
                     "list = require(appInfo.lowerCaseUnqualifiedName .. '_params')",
                     0);
    }
    ~ProductScripts() { closeLuaState(state_); }

    // The first result of the code as text ("nil" for none, "error: ..." when it fails).
    std::string eval(const std::string& code)
    {
        const int top = lua_gettop(state_);
        std::string result;
        if (luaL_loadstring(state_, code.c_str()) != 0 || lua_pcall(state_, 0, 1, 0) != 0)
            result = std::string("error: ") + lua_tostring(state_, -1);
        else
            result = lua_tostring(state_, -1) ? lua_tostring(state_, -1) : "nil";
        lua_settop(state_, top);
        return result;
    }
    int count() { return std::stoi(eval("return #list")); }
    // What the host shows as the name of parameter index (0-based) on a host with long names.
    std::string name(int index)
    {
        return eval("local p = list[" + std::to_string(index + 1) +
                    "] return ((p.group or '') .. ': ' .. p.name):sub(1, 64)");
    }
    // What the host shows for parameter index after it set the normalized value.
    std::string display(int index, float normalized)
    {
        return eval("local p = list[" + std::to_string(index + 1) + "] local plain = params.fromNormal(p, " +
                    std::to_string(normalized) +
                    ") if params.isChoice(p) then return (p.choices[plain]:sub(1, 7):gsub('[\\128-\\255]', '')) end "
                    "return params.formatAscii(p, plain, 8)");
    }
    bool automatable(int index) { return eval("return tostring(list[" + std::to_string(index + 1) + "].automatable ~= false)") == "true"; }
    int choices(int index) { return std::stoi(eval("return params.choiceCount(list[" + std::to_string(index + 1) + "])")); }
    std::string stateHeader() { return eval("return appInfo.stateFormat .. ' ' .. appInfo.stateVersion .. '\\n'"); }

private:
    lua_State* state_ = nullptr;
};

// The usual conversation up to the first block.
void start(PluginHost& host, double rate = 48000.0, int block = 1300)
{
    host.open();
    host.setSampleRate(rate);
    host.setBlockSize(block);
    host.resume();
}

struct Loaded : ::testing::Test {
    Loaded()
    {
        EXPECT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
        start(host);
    }
    PluginHost host;
};

TEST(PluginLibrary, ExportsOnlyItsEntryPointsAndItsCopyLoadsToo)
{
    void* library = platform::loadLibrary(TW_PLUGIN_PATH);
    ASSERT_NE(library, nullptr) << platform::lastLibraryError();
    EXPECT_NE(platform::librarySymbol(library, "VSTPluginMain"), nullptr);
    EXPECT_NE(platform::librarySymbol(library, "main"), nullptr);
    EXPECT_NE(platform::librarySymbol(library, "luaopen_liborv_mime_core"), nullptr);
    for (const char* hidden : {"luaopen_mime_core", "luaopen_socket_core", "_Z18registerLuaHelpersP9lua_State",
                               "_Z20createTinewoodPluginPFlPN4vst27AEffectEiilPvfE"})
        EXPECT_EQ(platform::librarySymbol(library, hidden), nullptr) << hidden;
    platform::unloadLibrary(library);

    PluginHost copy;
    ASSERT_TRUE(copy.load(TW_PLUGIN_COPY_PATH)) << copy.error();
    EXPECT_EQ(copy.uniqueID(), fourCharCode('T', 'W', 'D', '4'));
}

TEST(PluginLibrary, AHostWithoutAVersionGetsNoInstance)
{
    vsthost::HostSettings settings;
    settings.version = 0;
    PluginHost host(settings);
    EXPECT_FALSE(host.load(TW_PLUGIN_PATH));
    EXPECT_NE(host.error().find("made no instance"), std::string::npos);
}

TEST(PluginLibrary, ClosingAndUnloadingLeavesNoThreadBehind)
{
    const int before = threadCount();
    {
        PluginHost host;
        ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
        start(host);
        std::vector<float> left(512), right(512);
        host.process(left.data(), right.data(), 512);
        EXPECT_GT(threadCount(), before);
        host.suspend();
        host.unload();
    }
    EXPECT_EQ(threadCount(), before);
}

TEST_F(Loaded, IdentityAndCapabilities)
{
    EXPECT_EQ(host.uniqueID(), fourCharCode('T', 'W', 'D', '4'));
    EXPECT_EQ(host.effectName(), "Tinewood");
    EXPECT_EQ(host.vendorString(), "Quillory");
    EXPECT_EQ(host.productString(), "Tinewood");
    EXPECT_EQ(host.vendorVersion(), 0x00040302);
    EXPECT_EQ(host.numInputs(), 0);
    EXPECT_EQ(host.numOutputs(), 2);
    EXPECT_NE(host.flags() & effFlagsIsSynth, 0);
    EXPECT_NE(host.flags() & effFlagsProgramChunks, 0);
    EXPECT_EQ(host.canDo("receiveVstMidiEvent"), 1);
    EXPECT_EQ(host.canDo("hasCockosViewAsConfig"), static_cast<VstIntPtr>(0xbeef0000));
    EXPECT_EQ(host.canDo("offline"), 0);
    EXPECT_EQ(host.dispatch(effGetVstVersion), kVstVersion);
    // The plug-in asked the host for MIDI when it was switched on.
    EXPECT_GE(host.countRequests(audioMasterWantMidi), 1u);
}

TEST_F(Loaded, ParametersReadBackExactlyWithNamesAndDisplaysCutToTheirLengths)
{
    ProductScripts product;
    const int count = product.count();
    ASSERT_EQ(host.numParams(), count);
    ASSERT_GE(count, 4);
    host.setParameter(3, 0.25f);
    EXPECT_EQ(host.getParameter(3), 0.25f);
    EXPECT_EQ(host.getParameter(3), 0.25f);

    int twoStateChoice = -1;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(host.parameterName(i), product.name(i)) << i;
        for (float normalized : {0.0f, 0.25f, 1.0f}) {
            host.setParameter(i, normalized);
            const std::string shown = host.parameterDisplay(i);
            EXPECT_EQ(shown, product.display(i, normalized)) << i << " at " << normalized;
            EXPECT_LE(shown.size(), 8u) << i;
        }
        EXPECT_EQ(host.parameterLabel(i), "") << i;
        EXPECT_EQ(host.dispatch(effCanBeAutomated, i) != 0, product.automatable(i)) << i;
        if (twoStateChoice < 0 && product.choices(i) == 2)
            twoStateChoice = i;
    }
    EXPECT_EQ(host.parameterName(count), "");
    EXPECT_EQ(host.parameterDisplay(count), "");
    if (twoStateChoice >= 0) {
        VstParameterProperties properties{};
        ASSERT_EQ(host.dispatch(effGetParameterProperties, twoStateChoice, 0, &properties), 1);
        EXPECT_EQ(properties.flags, kVstParameterIsSwitch);
    }
}

TEST_F(Loaded, ABlockOf1300FramesWithMidiFillsEveryFrame)
{
    std::vector<float> left(1300, -1.0f), right(1300, -1.0f);
    host.sendMidi({{700, {0x90, 60, 100}}, {1200, {0x80, 60, 0}}});
    host.process(left.data(), right.data(), 1300);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_TRUE(std::isfinite(left[i]) && left[i] != -1.0f) << i;
        ASSERT_TRUE(std::isfinite(right[i]) && right[i] != -1.0f) << i;
    }
    // The song position was asked once per host block.
    EXPECT_EQ(host.countRequests(audioMasterGetTime), 1u);
}

#if defined(__x86_64__)
// The plug-in flushes subnormals for its own process call only: the host's thread gets its mode
// back, whether the host had set the flags or not. (The status bits, 0 to 5, record what the call
// computed and are left out.)
TEST_F(Loaded, ProcessGivesTheHostsFloatingPointModeBack)
{
    const unsigned original = _mm_getcsr();
    std::vector<float> left(512), right(512);
    for (const unsigned flags : {0x0000u, 0x8040u, 0x8000u}) {
        const unsigned mode = (original & ~0x8040u & ~0x3Fu) | flags;
        _mm_setcsr(mode);
        host.sendMidi({{10, {0x90, 60, 100}}});
        host.process(left.data(), right.data(), 512);
        const unsigned after = _mm_getcsr() & ~0x3Fu;
        _mm_setcsr(original);
        EXPECT_EQ(after, mode) << "host flags " << flags;
    }
}
#endif

TEST_F(Loaded, AChunkRestoresTheParametersAndCarriesTheScriptsBytes)
{
    ProductScripts product;
    host.setParameter(3, 0.25f);
    host.setParameter(1, 0.9f);
    const float second = host.getParameter(1);
    const std::vector<unsigned char> saved = host.getChunk();
    const std::string text(saved.begin(), saved.end());
    EXPECT_EQ(text.rfind(product.stateHeader(), 0), 0u) << text;

    host.setParameter(3, 0.9f);
    host.setParameter(1, 0.1f);
    EXPECT_EQ(host.setChunk(saved), static_cast<VstIntPtr>(saved.size()));
    EXPECT_NEAR(host.getParameter(3), 0.25f, 1e-6f);
    EXPECT_NEAR(host.getParameter(1), second, 1e-6f);
    EXPECT_EQ(host.getChunk(), saved);
    EXPECT_EQ(host.getChunk(true), saved);
}

// Hosts read every parameter right after they load a state (to draw and automate them), on whatever
// thread they are on. This host calls every thread a real-time one, so no parameter call converts on
// its thread: only the state calls may.
TEST(PluginLibrary, EveryParameterReadsTheRestoredStateAsSoonAsItIsLoaded)
{
    vsthost::HostSettings settings;
    settings.processLevel = kVstProcessLevelRealtime;
    PluginHost host(settings);
    ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
    start(host);
    const int count = host.numParams();
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i)
        host.setParameter(i, static_cast<float>(parameter_values::spread(i)));
    const std::vector<unsigned char> saved = host.getChunk();
    ASSERT_FALSE(saved.empty());

    // What the saved state reads as: the same bytes in a fresh instance whose host converts at once.
    PluginHost reference;
    ASSERT_TRUE(reference.load(TW_PLUGIN_PATH)) << reference.error();
    start(reference);
    ASSERT_EQ(reference.setChunk(saved), static_cast<VstIntPtr>(saved.size()));
    std::vector<float> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(reference.getParameter(i));

    for (int i = 0; i < count; ++i)
        host.setParameter(i, static_cast<float>(parameter_values::farEnd(i)));
    ASSERT_NE(host.getChunk(), saved) << "the parameters changed";
    ASSERT_EQ(host.setChunk(saved), static_cast<VstIntPtr>(saved.size()));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(host.getParameter(i), expected[static_cast<std::size_t>(i)]) << "parameter " << i;
    EXPECT_EQ(host.getChunk(), saved);
}

TEST_F(Loaded, TwoInstancesKeepTheirOwnValues)
{
    PluginHost other;
    ASSERT_TRUE(other.load(TW_PLUGIN_PATH)) << other.error();
    start(other);
    host.setParameter(3, 0.2f);
    other.setParameter(3, 0.8f);
    EXPECT_EQ(host.getParameter(3), 0.2f);
    EXPECT_EQ(other.getParameter(3), 0.8f);
    ProductScripts product;
    EXPECT_EQ(host.parameterDisplay(3), product.display(3, 0.2f));
    EXPECT_EQ(other.parameterDisplay(3), product.display(3, 0.8f));
}

// The panel's MIDI learn mappings and zoom travel in the state after the parameters: a state with
// them maps its controller again and keeps the zoom; a state written before them (parameters only)
// loads with no mapping and the default zoom. The controller is played as a host plays it.
TEST_F(Loaded, TheStateCarriesTheMidiLearnMappingsAndTheZoom)
{
    ProductScripts product;
    std::vector<float> left(1300), right(1300);
    const auto playController = [&](int controller, int value) {
        for (int block = 0; block < 3; ++block) {
            host.sendMidi({{0, {0xB0, static_cast<unsigned char>(controller), static_cast<unsigned char>(value)}}});
            host.process(left.data(), right.data(), 1300);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    const auto text = [&] {
        const std::vector<unsigned char> chunk = host.getChunk();
        return std::string(chunk.begin(), chunk.end());
    };
    const auto withState = [&](const std::string& lines) {
        const std::string state = product.stateHeader() + "volume 1\n" + lines;
        return host.setChunk(std::vector<unsigned char>(state.begin(), state.end()));
    };

    const struct {
        const char* name;
        std::string lines;
        bool mapped;
        const char* zoom;
    } cases[] = {
        {"written before the panel kept them", "", false, "zoom 1\n"},
        {"a mapping on channel 1 and 150 %", "midiLearn volume 1 20\nzoom 1.5\n", true, "zoom 1.5\n"},
        {"a mapping on any channel and 200 %", "midiLearn volume 0 20\nzoom 2\n", true, "zoom 2\n"},
        {"a foreign zoom and a mapping of no parameter", "midiLearn nothing 1 20\nzoom 3\n", false, "zoom 1\n"},
        // Numbers no zoom table holds, looked up as any other.
        {"a zoom past every integer", "zoom 5e15\n", false, "zoom 1\n"},
        {"a zoom that is not a number", "zoom nan\n", false, "zoom 1\n"},
        {"an infinite zoom", "zoom -inf\n", false, "zoom 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(withState(c.lines), 0);
        const float restored = host.getParameter(0);
        playController(20, 0);
        EXPECT_NEAR(host.getParameter(0), c.mapped ? 0.0f : restored, 1e-5f);
        playController(20, 127);
        EXPECT_NEAR(host.getParameter(0), c.mapped ? 1.0f : restored, 1e-5f);
        const std::string saved = text();
        EXPECT_EQ(saved.find("midiLearn volume ") != std::string::npos, c.mapped) << saved;
        EXPECT_NE(saved.find(c.zoom), std::string::npos) << saved;
        // The parameters' lines come first, as every reader of the state expects them.
        EXPECT_LT(saved.find("volume "), saved.find("zoom ")) << saved;
    }
}

bool isEdit(VstInt32 opcode)
{
    return opcode == audioMasterAutomate || opcode == audioMasterBeginEdit || opcode == audioMasterEndEdit;
}

std::vector<vsthost::HostRequest> editRequests(const PluginHost& host)
{
    std::vector<vsthost::HostRequest> edits;
    for (const vsthost::HostRequest& r : host.requests())
        if (isEdit(r.opcode))
            edits.push_back(r);
    return edits;
}

// The product's state with Volume (parameter 0) learned for controller 20 on channel 1.
std::vector<unsigned char> learnedVolumeState()
{
    ProductScripts product;
    const std::string state = product.stateHeader() + "volume 1\nmidiLearn volume 1 20\n";
    return std::vector<unsigned char>(state.begin(), state.end());
}

// A control moved by a learned controller follows it, and the host reads the new value. The host hears
// of the move from the editor's idle while an editor is open, as of a panel edit: without an editor no
// edit call reaches it, from no thread, however long it waits (the plug-in's own threads never call).
TEST_F(Loaded, ALearnedControllerMovesItsControlAndNoThreadOfThePluginTellsTheHost)
{
    ASSERT_GT(host.setChunk(learnedVolumeState()), 0);
    std::vector<float> left(1300), right(1300);
    for (const int value : {0, 127, 64}) {
        SCOPED_TRACE("controller 20 at " + std::to_string(value));
        host.clearRequests();
        host.sendMidi({{0, {0xB0, 20, static_cast<unsigned char>(value)}}});
        host.process(left.data(), right.data(), 1300);
        EXPECT_NEAR(host.getParameter(0), value / 127.0f, 1e-5f) << "across the control's range";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(editRequests(host).empty());
    }
    host.sendMidi({{0, {0xB0, 21, 0}}});
    host.process(left.data(), right.data(), 1300);
    EXPECT_NEAR(host.getParameter(0), 64 / 127.0f, 1e-5f) << "controller 21 is not learned";
}

// A host whose audio thread plays a flood of a learned controller, then stops the audio and at once
// stops, suspends and closes the instance (effStopProcess, effMainsChanged 0, effClose), round after
// round: no edit call reaches it, during the flood nor during or after the close.
TEST(PluginLibrary, AFloodOfALearnedControllerClosedAtOnceCallsTheHostForNoEdit)
{
    constexpr int kRounds = 50;
    const std::vector<unsigned char> state = learnedVolumeState();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        PluginHost host;
        ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
        start(host, 48000.0, 256);
        host.dispatch(effStartProcess);
        ASSERT_GT(host.setChunk(state), 0);
        std::atomic<int> blocks{0};
        std::atomic<bool> stop{false};
        std::thread audio([&] {
            std::vector<float> left(256), right(256);
            for (unsigned char value = 0; !stop.load(); value ^= 127) {
                host.sendMidi({{0, {0xB0, 20, value}}, {1, {0xB0, 20, static_cast<unsigned char>(127 - value)}},
                               {2, {0xB0, 20, value}}});
                host.process(left.data(), right.data(), 256);
                blocks.fetch_add(1);
            }
        });
        for (int waited = 0; waited < 10000 && blocks.load() < 20; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop.store(true);
        audio.join();
        EXPECT_GE(blocks.load(), 20);
        host.dispatch(effStopProcess);
        host.suspend();
        host.unload();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (const vsthost::HostRequest& edit : editRequests(host))
            ADD_FAILURE() << "edit call " << edit.opcode << " for parameter " << edit.index;
        if (::testing::Test::HasFailure())
            break;
    }
}

TEST(PluginLibrary, TheDevelopmentTreeGivesTheSameInstrument)
{
    setenv("ORV_LOAD_FROM_BUILD_DIRECTORY", "1", 1);
    {
        PluginHost host;
        ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
        start(host);
        ProductScripts product;
        EXPECT_EQ(host.numParams(), product.count());
        EXPECT_EQ(host.parameterName(1), product.name(1));
    }
    unsetenv("ORV_LOAD_FROM_BUILD_DIRECTORY");
}

} // namespace

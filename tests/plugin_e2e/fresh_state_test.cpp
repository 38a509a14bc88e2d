// A state loaded into a fresh instance of the built plug-in, on the thread that renders it in a host
// that does not answer the process-level query: every parameter reads the state's value at once,
// exactly what the installation's scripts make of the state's plain value.

#include "lua/lua_state.h"
#include "tests/support/parameter_values.h"
#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vst2;
using vsthost::PluginHost;

constexpr int kBlock = 512;

// The installation's own conversion of a state's plain values, in a Lua state of the test's own.
class StateReader {
public:
    StateReader()
    {
        state_ = createLuaState(nullptr);
        setupLuaState(state_, kSupportScriptPath, kProductPrologue);
        runLuaString(state_,
                     "appInfo = require 'app_info' params = require 'params' "
                     "list = require(appInfo.lowerCaseUnqualifiedName .. '_params') byId = params.byId(list)",
                     0);
    }
    ~StateReader() { closeLuaState(state_); }

    // The normalized value the host should read for every parameter (0-based) the state names: the
    // scripts' toNormal of the value the store holds (a float), as the host is handed it (a float).
    std::map<int, float> expected(const std::vector<unsigned char>& chunk)
    {
        std::map<int, float> result;
        std::istringstream lines(std::string(chunk.begin(), chunk.end()));
        std::string line;
        while (std::getline(lines, line)) {
            char id[64] = {};
            char value[64] = {};
            if (std::sscanf(line.c_str(), "%63s %63s", id, value) != 2)
                continue;
            const double stored = static_cast<float>(std::strtod(value, nullptr));
            char plain[64];
            std::snprintf(plain, sizeof plain, "%.17g", stored);
            const std::string code = std::string("local found = byId['") + id +
                                     "'] if not found then return nil end "
                                     "return found.index, params.toNormal(found.param, " + plain + ")";
            const int top = lua_gettop(state_);
            if (luaL_loadstring(state_, code.c_str()) == 0 && lua_pcall(state_, 0, 2, 0) == 0 &&
                lua_type(state_, -2) == LUA_TNUMBER)
                result[static_cast<int>(lua_tointeger(state_, -2)) - 1] = static_cast<float>(lua_tonumber(state_, -1));
            lua_settop(state_, top);
        }
        return result;
    }

private:
    lua_State* state_ = nullptr;
};

void start(PluginHost& host)
{
    host.open();
    host.setSampleRate(48000.0);
    host.setBlockSize(kBlock);
    host.resume();
}

TEST(FreshInstance, EveryParameterReadsALoadedStateAtOnceOnTheThreadThatRendersIt)
{
    vsthost::HostSettings settings;
    settings.processLevel = kVstProcessLevelUnknown;
    settings.recordRequests = false;
    // The states: every parameter set somewhere else than its default, and only every fourth one (the
    // rest keep their defaults, which a fresh instance holds already).
    std::vector<std::vector<unsigned char>> states;
    for (const int every : {1, 4}) {
        PluginHost source(settings);
        ASSERT_TRUE(source.load(TW_PLUGIN_PATH)) << source.error();
        start(source);
        for (int i = 0; i < source.numParams(); i += every)
            source.setParameter(i, static_cast<float>(parameter_values::spread(i)));
        states.push_back(source.getChunk());
        ASSERT_FALSE(states.back().empty());
    }
    ASSERT_NE(states[0], states[1]);
    StateReader reader;
    for (std::size_t run = 0; run < 2 * states.size(); ++run) {
        const std::vector<unsigned char>& saved = states[run / 2];
        const bool renderedFirst = run % 2 == 1;
        const std::map<int, float> expected = reader.expected(saved);
        SCOPED_TRACE(std::string(renderedFirst ? "after a block, " : "before the first block, ") +
                     (run / 2 == 0 ? "every parameter changed" : "most parameters at their defaults"));
        std::thread audio([&] {
            std::vector<float> left(kBlock), right(kBlock);
            {
                // This thread has rendered audio before, as a host's audio thread has.
                PluginHost earlier(settings);
                ASSERT_TRUE(earlier.load(TW_PLUGIN_PATH)) << earlier.error();
                start(earlier);
                earlier.process(left.data(), right.data(), kBlock);
            }
            PluginHost host(settings);
            ASSERT_TRUE(host.load(TW_PLUGIN_PATH)) << host.error();
            start(host);
            if (renderedFirst)
                host.process(left.data(), right.data(), kBlock);
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(host.numParams())) << "the state names every parameter";
            // Hosts read the parameters before they load a state too.
            for (int i = 0; i < host.numParams(); ++i)
                host.getParameter(i);
            ASSERT_EQ(host.setChunk(saved), static_cast<VstIntPtr>(saved.size()));
            for (const auto& [index, value] : expected)
                EXPECT_EQ(host.getParameter(index), value) << "parameter " << index;
            EXPECT_EQ(host.getChunk(), saved);
        });
        audio.join();
    }
}

} // namespace

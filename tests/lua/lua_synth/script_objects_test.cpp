// The editor's `controller` table and the origin marks of special requests.

#include "lua/lua_state.h"
#include "lua/script_objects.h"
#include "lua/synth_controller_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs each call as text. getParameter answers 0.75, so a read that reaches the controller can be
// told from the 0.0 returned when it does not.
struct RecordingController final : OrvParameterControllerInterface {
    std::vector<std::string> calls;
    float value = 0.75f;

    void beginParameterChange(int index) override { calls.push_back("begin " + std::to_string(index)); }
    void endParameterChange(int index) override { calls.push_back("end " + std::to_string(index)); }
    void setParameter(int index, float v) override
    {
        calls.push_back("set " + std::to_string(index) + " " + std::to_string(v));
    }
    float getParameter(int index) override
    {
        calls.push_back("get " + std::to_string(index));
        return value;
    }
    void syncParameters() override { calls.push_back("sync"); }
};

struct RecordingChannel final : OrvGUICommunicationInterface {
    std::vector<std::string> sent;
    int receives = 0;
    // The string is built from the explicit length, so embedded NUL bytes are kept.
    void send(const char* bytes, std::size_t length) override { sent.emplace_back(bytes, length); }
    void receive() override { ++receives; }
};

class ControllerTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_ = createLuaState(nullptr);
        setupLuaState(state_, nullptr, nullptr);
        // Both objects are entered in ScriptObjectRegistry. Their addresses are then stored as
        // light userdata under the registry keys the controller table reads.
        ScriptObjectRegistry::add(&controller_);
        ScriptObjectRegistry::add(&channel_);
        lua_pushlightuserdata(state_, &controller_);
        lua_setfield(state_, LUA_REGISTRYINDEX, kParameterControllerInstanceKey);
        lua_pushlightuserdata(state_, &channel_);
        lua_setfield(state_, LUA_REGISTRYINDEX, kGuiChannelInstanceKey);
        registerControllerTable(state_);
    }
    void TearDown() override
    {
        // The objects leave ScriptObjectRegistry before the state is closed, keeping each add
        // paired with a remove.
        ScriptObjectRegistry::remove(&controller_);
        ScriptObjectRegistry::remove(&channel_);
        closeLuaState(state_);
    }

    // Runs the code; the first result as a number (or -1 when it returned none).
    double run(const std::string& code)
    {
        const int top = lua_gettop(state_);
        if (luaL_dostring(state_, code.c_str()) != 0) {
            ADD_FAILURE() << lua_tostring(state_, -1);
            lua_settop(state_, top);
            return -1;
        }
        // A chunk that returns nothing gives -1. A non-numeric first result gives 0 through
        // lua_tonumber.
        const double result = lua_gettop(state_) > top ? lua_tonumber(state_, top + 1) : -1;
        lua_settop(state_, top);
        return result;
    }

    lua_State* state_ = nullptr;
    RecordingController controller_;
    RecordingChannel channel_;
};

TEST_F(ControllerTable, ParameterCallsTakeOneBasedIndexesAndExactArgumentCounts)
{
    // Lua index 3 reaches the controller as 2. A call with two arguments is not forwarded and
    // answers 0.0. Index 0 is read as index 0, the same as index 1.
    EXPECT_FLOAT_EQ(run("return controller.getParameter(3)"), 0.75);
    EXPECT_FLOAT_EQ(run("return controller.getParameter(1, 2)"), 0.0);  // two arguments: not read
    EXPECT_FLOAT_EQ(run("return controller.getParameter(0)"), 0.75);    // 0 counts as 1
    run("controller.setParameter(2, 0.5)");
    run("controller.setParameter(2)");                                   // one argument: nothing
    run("controller.beginParameterChange(4) controller.endParameterChange(4)");
    run("controller.beginParameterChange(4, 5)");                        // two arguments: nothing
    run("controller.syncParameters()");
    // std::to_string prints a float with six decimals, hence "0.500000". Begin and end for 4 both
    // arrive as 3.
    const std::vector<std::string> expected = {"get 2", "get 0", "set 1 0.500000", "begin 3", "end 3", "sync"};
    EXPECT_EQ(controller_.calls, expected);
}

TEST_F(ControllerTable, SendTakesOneNonEmptyString)
{
    // Only the first call is forwarded, and all 11 bytes arrive, the NUL included. An empty
    // string, a number and two arguments are all dropped.
    run("controller.send('hello\\0world')");
    run("controller.send('')");
    run("controller.send(12)");
    run("controller.send('a', 'b')");
    run("controller.checkForIncomingMessages()");
    ASSERT_EQ(channel_.sent.size(), 1u);
    EXPECT_EQ(channel_.sent[0], std::string("hello\0world", 11));
    // checkForIncomingMessages calls receive once.
    EXPECT_EQ(channel_.receives, 1);
}

TEST_F(ControllerTable, ARegistryEntryThatNamesNoLiveObjectIsNotFollowed)
{
    // A script rewrites the registry through the debug library: the functions then find nothing.
    run("local r = debug.getregistry() "
        "r.OrvParameterControllerInterfaceInstance = r.OrvGUICommunicationInterfaceInstance");
    // Once the controller key holds the channel's address, parameter calls reach no controller:
    // reads answer 0.0 and nothing is logged.
    EXPECT_FLOAT_EQ(run("return controller.getParameter(1)"), 0.0);
    run("controller.setParameter(1, 1)");
    EXPECT_TRUE(controller_.calls.empty());

    // With the channel out of ScriptObjectRegistry, send finds no object and sends nothing. It is
    // added back so TearDown's remove is balanced.
    ScriptObjectRegistry::remove(&channel_);
    run("controller.send('gone')");
    EXPECT_TRUE(channel_.sent.empty());
    ScriptObjectRegistry::add(&channel_);
}

TEST(ScriptRequestScope, MarksNestAndNativeCallsClearThem)
{
    // Outside any scope there is no current script request.
    EXPECT_EQ(currentScriptRequest(), nullptr);
    ScriptRequestArguments outer;
    outer.data = ScriptValueKind::Table;
    {
        ScriptRequestScope scope(outer);
        EXPECT_EQ(currentScriptRequest(), &outer);
        {
            // A native scope hides the script request while it lives. Leaving it brings the outer
            // request back, and leaving the script scope clears it.
            NativeRequestScope native;
            EXPECT_EQ(currentScriptRequest(), nullptr);
        }
        EXPECT_EQ(currentScriptRequest(), &outer);
    }
    EXPECT_EQ(currentScriptRequest(), nullptr);
}

} // namespace

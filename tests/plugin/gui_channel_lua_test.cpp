// The channel as the synth scripts see it: attaching an end to a state, the scripts' send, delivery
// to callbacks.dispatchGUIMessage and detaching.

#include "lua/lua_state.h"
#include "plugin/gui_channel.h"
#include "plugin/gui_channel_lua.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Recorder : OrvGUIMessageListener {
    std::vector<std::string> messages;
    // Each message is stored with its explicit length, so embedded nul bytes are kept.
    void dispatchGUIMessage(const char* bytes, std::size_t length) override { messages.emplace_back(bytes, length); }
};

struct ChannelScripts : ::testing::Test {
    ChannelScripts()
    {
        state = createLuaState(nullptr);
        setupLuaState(state, nullptr, nullptr);
        lock = mutex_create();
        gui.listener = &guiSide;
        // The pointer stored under this registry key is the end the scripts' send uses. The
        // detaching test replaces it to check that an end which no longer exists is not used.
        lua_pushlightuserdata(state, static_cast<OrvGUICommunicationInterface*>(&synth));
        lua_setfield(state, LUA_REGISTRYINDEX, "OrvGUICommunicationInterfaceInstance");
        // The lock passed here guards the state while messages are delivered into it.
        attachGuiChannelToLuaState(&synth, state, lock);
    }
    ~ChannelScripts() override
    {
        // Detaching comes before the state is closed. The detaching test has already detached
        // once, so a second detach has to be accepted.
        detachGuiChannelFromLuaState(&synth, state);
        closeLuaState(state);
        mutex_destroy(lock);
    }
    std::string global(const char* name)
    {
        lua_getglobal(state, name);
        std::string text = lua_tostring(state, -1) ? lua_tostring(state, -1) : "nil";
        lua_pop(state, 1);
        return text;
    }

    OrvSimpleGUIChannel channel;
    // synth and gui are the two ends of one channel. They are declared after it, so they are built
    // after it and destroyed before it.
    OrvSimpleGUICommunicationForSynth synth{channel};
    OrvSimpleGUICommunicationForGUI gui{channel};
    Recorder guiSide;
    lua_State* state = nullptr;
    orv_mutex lock = nullptr;
};

TEST_F(ChannelScripts, MessagesFromTheEditorReachTheScriptInOrderAndAFailingOneDoesNotStopTheNext)
{
    runLuaString(state,
                 "got = '' callbacks = { dispatchGUIMessage = function(m)"
                 " if m == 'bad' then error('refused') end got = got .. m .. ',' end }",
                 0);
    const int top = lua_gettop(state);
    // Sending from the editor end only queues the messages; nothing reaches the script until the
    // synth end receives.
    for (const char* message : {"one", "bad", "two"})
        gui.send(message, std::char_traits<char>::length(message));
    // One receive delivers everything pending, in order. The error thrown for "bad" is expected to
    // be contained, so "two" still arrives and the stack is unchanged.
    synth.receive();
    EXPECT_EQ(global("got"), "one,two,");
    EXPECT_EQ(lua_gettop(state), top);
}

TEST_F(ChannelScripts, TheScriptsSendThroughTheSynthEnd)
{
    // The empty message and the call with two arguments are expected to send nothing. "x\0y" must
    // arrive with its nul byte, all 3 bytes kept.
    runLuaString(state,
                 "orvGUICommunicationInterface.send('hello')"
                 " orvGUICommunicationInterface.send('')"
                 " orvGUICommunicationInterface.send('a', 'b')"
                 " orvGUICommunicationInterface.send('x\\0y')",
                 0);
    gui.receive();
    EXPECT_EQ(guiSide.messages, (std::vector<std::string>{"hello", std::string("x\0y", 3)}));
}

TEST_F(ChannelScripts, CheckForIncomingMessagesDeliversPendingOnes)
{
    runLuaString(state, "got = '' callbacks = { dispatchGUIMessage = function(m) got = got .. m end }", 0);
    gui.send("ping", 4);
    // A pending message is delivered when the script asks, without the synth end receiving first.
    runLuaString(state, "orvGUICommunicationInterface.checkForIncomingMessages()", 0);
    EXPECT_EQ(global("got"), "ping");
}

TEST_F(ChannelScripts, DetachingForgetsTheListenerAndTheRegistryEntries)
{
    detachGuiChannelFromLuaState(&synth, state);
    EXPECT_EQ(synth.listener, nullptr);
    lua_getfield(state, LUA_REGISTRYINDEX, "OrvGUICommunicationInterface");
    lua_getfield(state, LUA_REGISTRYINDEX, "OrvGUIMessageListener");
    EXPECT_TRUE(lua_isnil(state, -1));
    EXPECT_TRUE(lua_isnil(state, -2));
    lua_pop(state, 2);
    // An end the scripts still name but which no longer exists is not used.
    {
        // When the scope ends, gone is destroyed, while the registry still holds its pointer.
        OrvSimpleGUICommunicationForSynth gone(channel);
        lua_pushlightuserdata(state, static_cast<OrvGUICommunicationInterface*>(&gone));
        lua_setfield(state, LUA_REGISTRYINDEX, "OrvGUICommunicationInterfaceInstance");
    }
    // runLuaString is expected to return true, and the editor end is expected to receive nothing.
    EXPECT_TRUE(runLuaString(state, "orvGUICommunicationInterface.send('late')", 0));
    gui.receive();
    EXPECT_TRUE(guiSide.messages.empty());
}

} // namespace

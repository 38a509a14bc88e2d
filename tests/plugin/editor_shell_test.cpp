// The editor shell: failing cleanly without an editor layer, creating the editor once and keeping it
// across close and re-open, the scripts' open and close calls, and key translation.

#include "plugin/editor_shell.h"
#include "plugin_test_support.h"

#include <gtest/gtest.h>

namespace {

using namespace plugintest;
using namespace vst2;

// A stand-in editor layer: each "editor" is a bare Lua state whose scripts count the calls.
struct FakeEditors {
    // These are static counters read by the tests. install resets them all except hostName and
    // held, which the tests set themselves.
    static inline int created = 0;
    static inline int attached = 0;
    static inline int detached = 0;
    static inline int destroyed = 0;
    static inline std::string hostName;
    static inline EditorKey held = EditorKey::Space;
    static inline bool anyHeld = false;
    static inline std::vector<VstKeyCode> forwarded;
    // This stays -1 until destroy records the close count.
    static inline int willCloseAtDestroy = -1;

    // Of the arguments, only the name is used. The script defines zeroed counters and a callbacks
    // table with the open, close and initParameters hooks, each of which counts its calls.
    static void* create(const char*, const char*, const char* name, int, int, float, int, void*)
    {
        ++created;
        hostName = name ? name : "";
        lua_State* state = createLuaState(nullptr);
        setupLuaState(state, nullptr, nullptr);
        runLuaString(state,
                     "didOpen, willClose, initCalls = 0, 0, 0 callbacks = {"
                     " modulithbridgeGuiDidOpen = function() didOpen = didOpen + 1 end,"
                     " modulithbridgeGuiWillClose = function() willClose = willClose + 1 end,"
                     " initParameters = function() initCalls = initCalls + 1 end }",
                     0);
        return state;
    }
    // The editor handle is the lua_State itself, so converting it back is a cast.
    static lua_State* luaState(void* gui) { return static_cast<lua_State*>(gui); }
    static void attach(void*, void*) { ++attached; }
    static void detach(void*) { ++detached; }
    static void destroy(void* gui)
    {
        ++destroyed;
        // willClose is read before the state is closed, to show whether the close script ran
        // before the editor was destroyed.
        willCloseAtDestroy = number(gui, "willClose");
        closeLuaState(static_cast<lua_State*>(gui));
    }
    static int forward(void*, const VstKeyCode& key)
    {
        forwarded.push_back(key);
        // Returning 1 reports the key as handled, which the shell is expected to pass on to the
        // host.
        return 1;
    }
    // This is true only for the single held key, and only while anyHeld is set.
    static bool isKeyDown(EditorKey key) { return anyHeld && key == held; }

    static int number(void* gui, const char* global)
    {
        lua_State* state = static_cast<lua_State*>(gui);
        lua_getglobal(state, global);
        // lua_tointeger gives 0 for nil, so a global the script never set reads 0.
        const int value = static_cast<int>(lua_tointeger(state, -1));
        // The pop leaves the Lua stack as it was.
        lua_pop(state, 1);
        return value;
    }

    static void install()
    {
        // The statics persist across tests, so each install starts the counts again.
        created = attached = detached = destroyed = 0;
        forwarded.clear();
        anyHeld = false;
        willCloseAtDestroy = -1;
        EditorGlue glue;
        glue.create = create;
        glue.luaState = luaState;
        glue.attach = attach;
        glue.detach = detach;
        glue.destroy = destroy;
        glue.forwardToComponent = forward;
        glue.isKeyDown = isKeyDown;
        setEditorGlue(glue);
    }
};

struct Editor : ::testing::Test {
    // This runs after the members are built but before any test calls host.create.
    Editor() { useFakeSynth(2); }
    ~Editor() override
    {
        host.close(); // while the glue can still destroy the editor
        // An empty glue leaves no editor layer, so the next test starts without one.
        setEditorGlue({});
    }
    // The character travels in the index argument and the virtual key code in the value argument.
    VstIntPtr key(VstInt32 character, VstIntPtr virt) { return host.dispatch(effEditKeyDown, character, virt); }

    // tree is declared before host so it is destroyed after it; members are destroyed in reverse
    // order.
    ScriptTree tree{defaultScripts()};
    TestHost host;
    int window = 0;
};

TEST_F(Editor, WithoutAnEditorLayerOpeningFailsCleanly)
{
    ASSERT_NE(host.create(), nullptr);
    // With no glue installed, opening returns 0 and the shell stays closed. Closing and keys are
    // then refused as well.
    EXPECT_EQ(host.dispatch(effEditOpen, 0, 0, &window), 0);
    EXPECT_FALSE(host.plugin()->editorShell()->isOpen());
    EXPECT_EQ(host.dispatch(effEditClose), 0);
    EXPECT_EQ(key('a', 0), 0);
}

TEST_F(Editor, TheEditorIsMadeOnceAndKeptAcrossCloseAndReopen)
{
    FakeEditors::install();
    // The quotes in the product name check that it reaches create unchanged.
    host.product = "Stage \"Host\"";
    ASSERT_NE(host.create(), nullptr);
    GenericVSTPluginEditor* shell = host.plugin()->editorShell();
    EXPECT_EQ(host.dispatch(effEditOpen, 0, 0, &window), 1);
    EXPECT_TRUE(shell->isOpen());
    host.dispatch(effEditClose);
    EXPECT_FALSE(shell->isOpen());
    EXPECT_EQ(host.dispatch(effEditOpen, 0, 0, &window), 1);
    // Across open, close and open there is one create, one attach and one detach. initParameters
    // runs once, while the open hook runs on each open.
    EXPECT_EQ(FakeEditors::created, 1);
    EXPECT_EQ(FakeEditors::attached, 1);
    EXPECT_EQ(FakeEditors::detached, 1);
    EXPECT_EQ(FakeEditors::number(shell->gui(), "didOpen"), 2);
    EXPECT_EQ(FakeEditors::number(shell->gui(), "willClose"), 1);
    EXPECT_EQ(FakeEditors::number(shell->gui(), "initCalls"), 1);
    EXPECT_EQ(FakeEditors::hostName, "Stage \"Host\"");

    // Destroying the open editor runs the close script first.
    host.close();
    EXPECT_EQ(FakeEditors::destroyed, 1);
    // The editor was still open at destroy, so the close hook ran a second time first, giving 2.
    EXPECT_EQ(FakeEditors::willCloseAtDestroy, 2);
}

TEST_F(Editor, KeysWithoutCharacterTakeTheHeldKeyAndNegativeCharactersAreRefused)
{
    FakeEditors::install();
    ASSERT_NE(host.create(), nullptr);
    EXPECT_EQ(key('a', 0), 0); // not opened yet
    host.dispatch(effEditOpen, 0, 0, &window);

    // A negative character is refused without forwarding.
    EXPECT_EQ(key(-3, 0), 0);
    EXPECT_EQ(key(0, 0), 0); // nothing held
    FakeEditors::anyHeld = true;
    FakeEditors::held = EditorKey::Comma;
    // With character 0 the held key is used: Comma is forwarded as character 44.
    EXPECT_EQ(key(0, 0), 1);
    EXPECT_EQ(key('q', 0), 1);
    // When a virtual key is given, character 0 is forwarded as is, even though Comma is still
    // held.
    EXPECT_EQ(key(0, 12), 1);
    ASSERT_EQ(FakeEditors::forwarded.size(), 3u);
    EXPECT_EQ(FakeEditors::forwarded[0].character, 44);
    EXPECT_EQ(FakeEditors::forwarded[1].character, 'q');
    EXPECT_EQ(FakeEditors::forwarded[2].character, 0);
    EXPECT_EQ(FakeEditors::forwarded[2].virt, 12);
}

TEST(LuaGUIListenerTest, ForwardsParameterChangesWithOneBasedIndexesAndMessagesAsStrings)
{
    lua_State* state = createLuaState(nullptr);
    setupLuaState(state, nullptr, nullptr);
    runLuaString(state,
                 "seen = '' callbacks = {"
                 " parameterChanged = function(i, v) seen = seen .. i .. '=' .. v .. ';' end,"
                 " dispatchGUIMessage = function(m) seen = seen .. #m .. ';' end }",
                 0);
    LuaGUIListener listener(state, nullptr);
    const int top = lua_gettop(state);
    // Parameter index 0 reaches the script as 1. The message with an embedded nul keeps all 3
    // bytes, and the empty one arrives with length 0.
    listener.parameterChanged(0, 2.5f);
    listener.dispatchGUIMessage("a\0b", 3);
    listener.dispatchGUIMessage("", 0);
    // The listener must leave the Lua stack as it found it.
    EXPECT_EQ(lua_gettop(state), top);
    lua_getglobal(state, "seen");
    EXPECT_STREQ(lua_tostring(state, -1), "1=2.5;3;");
    closeLuaState(state);
}

} // namespace

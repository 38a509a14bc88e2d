// The editor's way to the standalone program: platformGUI.showAudioAndMidiSetup reaches the program
// when one has registered itself and does nothing otherwise; a new editor state is offered to the
// program for its own functions.

#include "editor/lua_component.h"
#include "editor/standalone_interface.h"

#include "tests/editor/script_support.h"

#include <gtest/gtest.h>

namespace {

using editor_test::eval;
using orv::StandaloneInterface::currentStandalone;

struct FakeStandalone : orv::StandaloneInterface::Standalone {
    void showAudioAndMidiSetup() override { ++setups; }
    void extendEditorLuaState(lua_State* state) override
    {
        lua_pushboolean(state, 1);
        lua_setglobal(state, "extendedByTheProgram");
    }
    int setups = 0;
};

TEST(StandaloneHook, TheSetupOpensOnlyInTheProgram)
{
    ASSERT_EQ(currentStandalone, nullptr);
    auto library = editor_test::makeEditor();
    EXPECT_EQ(eval(*library, "return select('#', platformGUI.showAudioAndMidiSetup())"), "0");
    EXPECT_EQ(eval(*library, "return extendedByTheProgram"), "nil");

    FakeStandalone program;
    currentStandalone = &program;
    auto editor = editor_test::makeEditor();
    eval(*editor, "platformGUI.showAudioAndMidiSetup() platformGUI.showAudioAndMidiSetup('ignored')");
    EXPECT_EQ(program.setups, 2);
    EXPECT_EQ(eval(*editor, "return extendedByTheProgram"), "true");
    currentStandalone = nullptr;
}

} // namespace

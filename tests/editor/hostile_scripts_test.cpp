// Hostile scripts (tests/support/hostile_scripts.h) in the editor: each runs as the editor's paint
// callback. The paint comes back within a few seconds of CPU and prints the cause; once the script
// budget stopped the scripts, the editor is inert: no callback runs any more.

#include "editor/lua_component.h"

#include "tests/editor/script_support.h"
#include "tests/support/case_names.h"
#include "tests/support/hostile_scripts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using ::testing::HasSubstr;
using hostile_scripts::HostileScript;

class HostileEditorScripts : public ::testing::TestWithParam<HostileScript> {};

TEST_P(HostileEditorScripts, APaintComesBackWithTheCauseAndAStoppedEditorIsInert)
{
    const HostileScript& script = GetParam();
    auto editor = editor_test::makeEditor(std::string("PAINTS = 0\n"
                                                      "callbacks = {onPaint = function()\n"
                                                      "  PAINTS = PAINTS + 1\n") +
                                          script.code + "\nend}");
    testing::internal::CaptureStdout();
    const double start = hostile_scripts::threadCpuSeconds();
    editor->createComponentSnapshot(editor->getLocalBounds());
    EXPECT_LT(hostile_scripts::threadCpuSeconds() - start, hostile_scripts::kMaxCpuSeconds);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, HasSubstr(script.cause));

    const std::string cause = script.cause;
    const bool stopped = cause == hostile_scripts::kBudget || cause == hostile_scripts::kMemory ||
                         cause == hostile_scripts::kSpent;
    EXPECT_EQ(orv::editorScriptsStopped(editor->luaState()), stopped);
    if (stopped)
        EXPECT_THAT(printed, HasSubstr("Editor scripts stopped: script ran out of its"));
    // A second paint: an inert editor calls nothing; otherwise the paint runs (and fails) again.
    testing::internal::CaptureStdout();
    editor->createComponentSnapshot(editor->getLocalBounds());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(editor_test::eval(*editor, "return PAINTS"), stopped ? "1" : "2");
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileEditorScripts, ::testing::ValuesIn(hostile_scripts::kHostileScripts),
                         [](const ::testing::TestParamInfo<HostileScript>& info) {
                             return case_names::fromText(info.param.name, info.index);
                         });

} // namespace

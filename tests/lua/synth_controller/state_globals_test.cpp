// Values the plug-in hands to the control scripts (the host's name) are set on the controller's
// Lua state before anything runs there, so the scripts see them while they load; a value that
// looks like Lua source stays a plain string.

#include "controller_harness.h"

#include <gtest/gtest.h>

namespace {

using controllertest::prologueFor;

TEST(SynthControllerGlobals, AreValuesSetBeforeThePrologueRuns)
{
    const std::string hostile = "x'); os.exit(1); ('";
    OrvSynthController controller("", prologueFor("seenWhileLoading = plugInHostName"),
                                  {{"plugInHostName", hostile}});
    {
        platform::ScopedLock guard(controller.lock());
        EXPECT_EQ(luatest::eval(controller.getLuaState(), "seenWhileLoading"), hostile);
    }
    controller.instanceWillClose();
}

} // namespace

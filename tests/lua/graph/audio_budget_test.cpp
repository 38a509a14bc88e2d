// What a Lua audio module may spend of the audio thread: work in Lua's core that takes a single
// instruction however large it is (two 8 MB strings compared) stops the module within its first
// blocks, and no block takes much longer than one whose module spends the budget on plain
// instructions.

#include "tests/support/graph_script_fixture.h"
#include "tests/support/hostile_scripts.h"

#include "lua/graph/lua_defined_module.h"
#include "lua/lua_state.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace graph_script_test {
namespace {

using ::testing::HasSubstr;
using hostile_scripts::threadCpuSeconds;

class AudioBudget : public GraphScript {
protected:
    void SetUp() override
    {
        L = createLuaState(nullptr);
        ASSERT_NE(L, nullptr);
        setupLuaState(L, nullptr, nullptr);
        owner.repository = &sharedRepository();
    }

    // Builds a graph of the Lua module "m", which writes 1 and then runs `work` in every call
    // (`prepare` runs once, when the graph is built).
    void buildModule(const std::string& prepare, const std::string& work)
    {
        LuaInstructionBudget budget(LuaInstructionBudget::kControl);
        build(prepare + "\ng.addLua('m', 0, 1, function(n, inputs, outputs)\n  outputs[1]:Init(1)\n" + work + "\nend)");
        ASSERT_EQ(buildError(), "nil");
    }

    // The most CPU time one of `blocks` blocks of 512 frames took, each under its audio budget; the
    // block after which the module was found stopped (0: never).
    double longestBlock(int blocks, int& stoppedAfter)
    {
        double longest = 0.0;
        stoppedAfter = 0;
        for (int block = 1; block <= blocks; ++block) {
            const double start = threadCpuSeconds();
            {
                LuaInstructionBudget budget(LuaInstructionBudget::forAudioBlock(512));
                render(512);
            }
            longest = std::max(longest, threadCpuSeconds() - start);
            if (!stoppedAfter && lua_module_stopped_by(module("m")))
                stoppedAfter = block;
        }
        return longest;
    }
};

TEST_F(AudioBudget, AModuleComparingLongStringsStopsInItsFirstBlocksAndNoBlockTakesLong)
{
    int stoppedAfter = 0;
    buildModule("", "  local n = 0 while true do n = n + 1 end");
    const double plain = longestBlock(3, stoppedAfter);
    ASSERT_EQ(stoppedAfter, 1);

    // A thousand comparisons a call took 245 ms a block on the machine where 512 frames last 11.6 ms.
    buildModule("local big = ('a'):rep(2^23) local other = big:sub(1, -2) .. 'b'",
                "  for i = 1, 1000 do if big > other then error('wrong order') end end");
    const double longest = longestBlock(10, stoppedAfter);
    EXPECT_GE(stoppedAfter, 1);
    EXPECT_LE(stoppedAfter, 3);
    const char* stoppedBy = lua_module_stopped_by(module("m"));
    ASSERT_NE(stoppedBy, nullptr);
    EXPECT_THAT(stoppedBy, HasSubstr(hostile_scripts::kBudget));
    EXPECT_LT(longest, 10 * plain + 0.005) << "a block spending its budget on plain instructions takes " << plain << " s";
    const float* out = module_get_output_buffer(module("m"), 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0.0f) << "a stopped module is silent";
}

} // namespace
} // namespace graph_script_test

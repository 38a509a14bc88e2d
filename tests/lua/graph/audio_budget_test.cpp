// What a Lua audio module may spend of the audio thread: work in Lua's core that takes a single
// instruction however large it is (two 8 MB strings compared) stops the module within its first
// blocks, and no block takes much longer than one whose module spends the budget on plain
// instructions; nor does one whose module spends it writing numbers as strings (sprintf's time,
// unseen by the instruction count) or reading the processor time (a system call).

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

class AudioBudget : public SystemStateGraphScript {
protected:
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

    // The longest block of a module that spends its budget on plain instructions, stopped in its
    // first block.
    double plainBlock()
    {
        int stoppedAfter = 0;
        buildModule("", "  local n = 0 while true do n = n + 1 end");
        const double plain = longestBlock(3, stoppedAfter);
        EXPECT_EQ(stoppedAfter, 1);
        return plain;
    }
};

TEST_F(AudioBudget, AModuleComparingLongStringsStopsInItsFirstBlocksAndNoBlockTakesLong)
{
    const double plain = plainBlock();
    ASSERT_FALSE(HasFailure());

    // A thousand comparisons a call took 245 ms a block on the machine where 512 frames last 11.6 ms.
    buildModule("local big = ('a'):rep(2^23) local other = big:sub(1, -2) .. 'b'",
                "  for i = 1, 1000 do if big > other then error('wrong order') end end");
    int stoppedAfter = 0;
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

TEST_F(AudioBudget, AModuleWritingNumbersOrReadingTheClockAtItsBudgetTakesNoLongerThanOneOfPlainInstructions)
{
    const double plain = plainBlock();
    ASSERT_FALSE(HasFailure());
    // Each call writes a short number that exists already: a block of tostring(1.5) took 14 to
    // 18 ms where 512 frames last 11.6 ms, about fifteen times the plain block.
    for (const char* work : {"local x = 1.5 while true do local _ = tostring(x) end",
                             "local x = 1.5 while true do local _ = x .. '' end",
                             "local x = 1.5 while true do local _ = string.format('%g', x) end",
                             // A system call of 1.1 us: a block of it took 80 ms.
                             "while true do local _ = os.clock() end"}) {
        buildModule("", work);
        int stoppedAfter = 0;
        const double longest = longestBlock(3, stoppedAfter);
        EXPECT_EQ(stoppedAfter, 1) << work;
        EXPECT_LT(longest, 3 * plain + 0.002) << work << ": a block spending its budget on plain instructions takes "
                                              << plain << " s";
    }
}

} // namespace
} // namespace graph_script_test

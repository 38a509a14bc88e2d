// The state chunks: the script's saveState string sized and copied, restoreState with raw bytes.

#include "controller_harness.h"
#include "tests/support/hostile_scripts.h"

namespace {

using controllertest::Harness;

TEST(SynthControllerChunks, SizeThenBufferRunTheScriptOnceAndCopyThatString)
{
    // Each call of the script returns a longer string than the one before.
    Harness h("function callbacks.saveState() calls = (calls or 0) + 1; return ('x'):rep(4 + calls) end");
    h.start();
    const std::int64_t size = h.controller->saveState(nullptr, 0);
    EXPECT_EQ(size, 5);
    std::vector<char> buffer(static_cast<std::size_t>(size), '-');
    EXPECT_EQ(h.controller->saveState(buffer.data(), size), 5);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "xxxxx");
    EXPECT_EQ(h.number("calls"), 1.0);

    // The next request runs the script again.
    EXPECT_EQ(h.controller->saveState(nullptr, 0), 6);
    EXPECT_EQ(h.number("calls"), 2.0);
}

TEST(SynthControllerChunks, ABufferOneByteShortCopiesNothingAndGivesZero)
{
    Harness h("function callbacks.saveState() return 'abcdef' end");
    h.start();
    ASSERT_EQ(h.controller->saveState(nullptr, 0), 6);
    std::vector<char> buffer(5, '-');
    EXPECT_EQ(h.controller->saveState(buffer.data(), 5), 0);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "-----");
    std::vector<char> exact(6, '-');
    EXPECT_EQ(h.controller->saveState(exact.data(), 6), 6);
    EXPECT_EQ(std::string(exact.begin(), exact.end()), "abcdef");
}

TEST(SynthControllerChunks, NoStringGivesZero)
{
    const char* scripts[] = {
        "",                                                   // no callback
        "function callbacks.saveState() error('broken') end",
        "function callbacks.saveState() return 42 end",
        "function callbacks.saveState() return nil end",
        "function callbacks.saveState() return '' end",
        "callbacks = nil",
    };
    for (const char* script : scripts) {
        Harness h(script);
        h.start();
        const int top = h.top();
        EXPECT_EQ(h.controller->saveState(nullptr, 0), 0) << script;
        char buffer[8];
        EXPECT_EQ(h.controller->saveState(buffer, 8), 0) << script;
        EXPECT_EQ(h.top(), top) << script;
    }
}

TEST(SynthControllerChunks, RestoreHandsTheBytesOverWithTheirZeros)
{
    Harness h("function callbacks.restoreState(text) restored = text; restores = (restores or 0) + 1 end");
    h.start();
    const char bytes[] = {'a', 0, 'b', 0};
    h.controller->restoreState(bytes, 4);
    EXPECT_EQ(h.number("#restored"), 4.0);
    EXPECT_EQ(h.number("restored:byte(3)"), 'b');
    h.controller->restoreState(nullptr, 4);
    h.controller->restoreState(bytes, 0);
    EXPECT_EQ(h.number("restores"), 1.0);
}

// The scripts say whether they took a state: anything but false is yes; false (with a reason), an
// error or a missing callback is a refusal, and the reason comes back.
TEST(SynthControllerChunks, RestoreAnswersWhetherTheScriptsTookTheState)
{
    struct Case {
        const char* script;
        bool taken;
        const char* reason;
    };
    for (const Case& c : {Case{"function callbacks.restoreState() end", true, ""},
                          Case{"function callbacks.restoreState() return true end", true, ""},
                          Case{"function callbacks.restoreState() return false, 'not mine' end", false, "not mine"},
                          Case{"function callbacks.restoreState() error('broken', 0) end", false, "broken"},
                          Case{"callbacks.restoreState = nil", false, "no restoreState callback"},
                          Case{"function callbacks.restoreState() while true do end end", false,
                               "script ran out of its instruction budget"},
                          Case{"function callbacks.restoreState() return true, function() error('apply fails', 0) end end",
                               false, "apply fails"},
                          Case{"function callbacks.restoreState() return true, 'not a function' end", true, ""}}) {
        SCOPED_TRACE(c.script);
        Harness h(c.script);
        h.start();
        std::string reason;
        EXPECT_EQ(h.controller->restoreState("x", 1, &reason), c.taken);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        EXPECT_EQ(h.top(), 0);
    }
}

// A state is read and checked first and applied after: a refused state never reaches the step that
// applies it, and however much of its budget the reading took, the step that applies it runs whole.
TEST(SynthControllerChunks, AStateIsAppliedWholeOrNotAtAll)
{
    Harness h(R"lua(
      local function busy(instructions) local n = 0 for i = 1, instructions do n = n + 1 end end
      function callbacks.restoreState(text)
        if text == 'refuse' then return false, 'refused' end
        -- Reading a long state: most of the budget.
        busy(70000000)
        return true, function()
          for i = 1, 19 do
            busy(3000000)
            applied = i
          end
        end
      end
    )lua");
    h.start();
    std::string reason;
    EXPECT_FALSE(h.controller->restoreState("refuse", 6, &reason));
    EXPECT_EQ(reason, "refused");
    EXPECT_EQ(h.number("applied or 0"), 0.0) << "nothing of a refused state is applied";
    EXPECT_TRUE(h.controller->restoreState("long state", 10, &reason)) << reason;
    EXPECT_EQ(h.number("applied or 0"), 19.0);
    EXPECT_EQ(h.top(), 0);
}

// A state longer than any the instrument writes is refused at once, with the reason, before the
// scripts spend any time on it.
TEST(SynthControllerChunks, AStateLongerThanAnyTheInstrumentWritesIsRefusedUnread)
{
    Harness h("function callbacks.restoreState(text) restores = (restores or 0) + 1 end");
    h.start();
    const std::string longest(static_cast<std::size_t>(OrvSynthController::kLargestState), 'x');
    std::string reason;
    EXPECT_TRUE(h.controller->restoreState(longest.data(), OrvSynthController::kLargestState, &reason)) << reason;
    EXPECT_EQ(h.number("restores"), 1.0);
    const std::string tooLong = longest + 'x';
    EXPECT_FALSE(h.controller->restoreState(tooLong.data(), static_cast<std::int64_t>(tooLong.size()), &reason));
    EXPECT_EQ(reason, "a state of 1048577 bytes is larger than any this instrument writes (at most 1048576 bytes are read)");
    EXPECT_EQ(h.number("restores"), 1.0) << "the scripts never saw it";
}

// Control scripts that never end fail their call instead of hanging the thread that made it; the
// controller goes on, and the next call runs.
TEST(SynthControllerChunks, EndlessCallbacksFailAndTheControllerGoesOn)
{
    Harness h(R"lua(
      hang = true
      local function maybeHang() while hang do end end
      function callbacks.idle() maybeHang() idles = (idles or 0) + 1 end
      function callbacks.saveState() maybeHang() return 'saved' end
      function callbacks.safe() maybeHang() end
    )lua");
    h.start();
    h.controller->resume(44100.0f);
    h.controller->idle();
    EXPECT_EQ(h.controller->saveState(nullptr, 0), 0);
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(4);
    h.controller->idle();
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);
    h.run("hang = false");
    h.controller->idle();
    EXPECT_EQ(h.number("idles"), 1.0);
    EXPECT_EQ(h.controller->saveState(nullptr, 0), 5);
    EXPECT_EQ(h.top(), 0);
}

TEST(SynthControllerChunks, AutomationDisplayComesFromTheScript)
{
    Harness h(R"lua(
      function callbacks.getAutomationParameterDisplay(index, value, flag)
        if index == 9 then error('no display') end
        return index .. ':' .. value .. ':' .. flag
      end
    )lua");
    h.start();
    EXPECT_EQ(h.controller->getAutomationParameterDisplay(0, 0.5f, 3), "1:0.5:3");
    try {
        h.controller->getAutomationParameterDisplay(8, 0.0f, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("no display"), std::string::npos);
    }
    EXPECT_EQ(h.top(), 0);
}

// A state of the largest size read, from a song or a preset, whose lines Lua 5.1's own string hash
// cannot tell apart (it reads at most 32 bytes of a long string, here the odd ones): the scripts read
// it line by line as the instrument's do, in about the time an ordinary state of that size takes.
TEST(SynthControllerChunks, AStateOfCollidingLinesLoadsAboutAsFastAsAnOrdinaryOne)
{
    constexpr int kLength = 40;
    constexpr int kLines = static_cast<int>(OrvSynthController::kLargestState / (kLength + 1));
    auto chunk = [&](bool colliding) {
        std::string text;
        for (int n = 0; n < kLines; ++n) {
            std::string line(kLength, 'x');
            const std::string number = std::to_string(n);
            for (std::size_t d = 0; d < number.size(); ++d)
                line[kLength - 1 - 2 * d - (colliding ? 1 : 0)] = number[d];
            text += line + '\n';
        }
        return text;
    };
    Harness h("function callbacks.restoreState(text)\n"
              "  local lines = {}\n"
              "  for line in (text .. '\\n'):gmatch('([^\\n]*)\\n') do lines[#lines + 1] = line:gsub('\\r$', '') end\n"
              "  read = #lines\n"
              "end");
    h.start();
    auto secondsToRestore = [&](const std::string& text) {
        const double start = hostile_scripts::threadCpuSeconds();
        EXPECT_TRUE(h.controller->restoreState(text.data(), static_cast<std::int64_t>(text.size())));
        const double seconds = hostile_scripts::threadCpuSeconds() - start;
        EXPECT_EQ(h.number("read"), kLines + 1.0);
        return seconds;
    };
    const double ordinary = secondsToRestore(chunk(false));
    const double colliding = secondsToRestore(chunk(true));
    EXPECT_LT(colliding, 4 * ordinary + 0.05) << "an ordinary state took " << ordinary << " s";
}

} // namespace

// The hand-over of the synth between the audio thread and the control side: fades, parking for the
// scripts' safe callback, MIDI held while parked, suspend and resume, offline rendering, and close.

#include "controller_harness.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using controllertest::fadeIn;
using controllertest::fadeOut;
using controllertest::Harness;
using controllertest::SeenEvent;

constexpr int kFrames = 8;

std::vector<float> flat(float level, int n)
{
    return std::vector<float>(static_cast<std::size_t>(n), level);
}

TEST(SynthControllerHandOver, FirstBlockFadesInFromSilenceThenPlaysAtFullLevel)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    EXPECT_EQ(h.block(kFrames), 7);
    EXPECT_EQ(h.left, fadeIn(0.5f, kFrames));
    EXPECT_EQ(h.right, fadeIn(0.5f, kFrames));
    h.block(kFrames);
    EXPECT_EQ(h.left, flat(0.5f, kFrames));
}

TEST(SynthControllerHandOver, ExclusiveRequestFadesOutParksHoldsMidiAndFadesInAfterSafe)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.block(kFrames);

    h.run("synth.setDSPAtomicSlot(134, 1.0)");
    h.block(kFrames);
    EXPECT_EQ(h.left, fadeOut(0.5f, kFrames));
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kParked);
    EXPECT_EQ(h.number("safeCount"), 0);

    // Parked: silence, the synth is not called, and the note waits.
    CMidiEventBuffer host;
    host.addEvent(3, 0x90, 60, 100);
    host.addEvent(kFrames + 2, 0x90, 62, 100);  // belongs to a later chunk: stays with the host
    const int processed = h.dsp.processCount;
    EXPECT_EQ(h.block(kFrames, &host), 1);
    EXPECT_EQ(h.left, flat(0.0f, kFrames));
    EXPECT_EQ(h.dsp.processCount, processed);

    h.controller->idle();
    EXPECT_EQ(h.number("safeCount"), 1);
    EXPECT_EQ(h.eval("safeWasSafe"), "true");
    EXPECT_EQ(h.controller->getDSPAtomicSlot(134), 0.0f);
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);
    EXPECT_FALSE(h.controller->isInSafeContext());

    CMidiEventBuffer none;
    h.block(kFrames, &none);
    EXPECT_EQ(h.dsp.lastEvents, (std::vector<SeenEvent>{{0, 0x90, 60, 100, 0.0f}}));
    EXPECT_EQ(h.left, fadeIn(0.5f, kFrames));
    // Delivered once only.
    h.block(kFrames, &none);
    EXPECT_TRUE(h.dsp.lastEvents.empty());
}

TEST(SynthControllerHandOver, StoppedHostGetsSafeAfterHalfASecondWithoutAudio)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.block(kFrames);
    h.run("synth.setDSPAtomicSlot(134, 1)");

    h.now += 0.4;
    h.controller->idle();
    EXPECT_EQ(h.number("safeCount"), 0);
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);

    h.now += 0.2;
    h.controller->idle();
    EXPECT_EQ(h.number("safeCount"), 1);
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);
    EXPECT_EQ(h.controller->getDSPAtomicSlot(134), 0.0f);
    h.block(kFrames);
    EXPECT_EQ(h.left, fadeIn(0.5f, kFrames));
}

TEST(SynthControllerHandOver, OfflineRenderingRunsIdleOnTheAudioThreadAfterEachChunk)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    const double idles = h.number("idleCount");
    h.block(kFrames, nullptr, true);
    EXPECT_EQ(h.number("idleCount"), idles);
    h.block(kFrames, nullptr, false);
    EXPECT_EQ(h.number("idleCount"), idles + 1);

    // Offline, a request is served within the chunk that faded out: the next one plays again.
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(kFrames, nullptr, false);
    EXPECT_EQ(h.left, fadeOut(0.5f, kFrames));
    EXPECT_EQ(h.number("safeCount"), 1);
    EXPECT_EQ(h.controller->stateWord(), OrvSynthController::kFree);
    h.block(kFrames, nullptr, false);
    EXPECT_EQ(h.left, fadeIn(0.5f, kFrames));
}

TEST(SynthControllerHandOver, FadeOutAndFadeInInOneBlockMultiply)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(4);
    EXPECT_EQ(h.left, (std::vector<float>{0.0f, 0.5f * 0.75f * 0.25f, 0.5f * 0.5f * 0.5f, 0.5f * 0.25f * 0.75f}));
}

TEST(SynthControllerHandOver, SuspendSilencesAndHoldsMidiUntilResume)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.block(kFrames);
    h.controller->suspend();
    EXPECT_FALSE(h.controller->running());
    EXPECT_TRUE(h.controller->isInSafeContext());

    CMidiEventBuffer host;
    host.addEvent(1, 0xB0, 7, 99);
    const int processed = h.dsp.processCount;
    EXPECT_EQ(h.block(kFrames, &host), 1);
    EXPECT_EQ(h.dsp.processCount, processed);
    EXPECT_EQ(h.left, flat(0.0f, kFrames));
    // The control side holds the synth: idle passes do not hand it back.
    h.now += 1.0;
    h.controller->idle();
    CMidiEventBuffer none;
    h.block(kFrames, &none);
    EXPECT_EQ(h.dsp.processCount, processed);

    h.controller->resume(44100.0f);
    EXPECT_FALSE(h.controller->isInSafeContext());
    h.block(kFrames, &none);
    EXPECT_EQ(h.dsp.lastEvents, (std::vector<SeenEvent>{{0, 0xB0, 7, 99, 0.0f}}));
    EXPECT_EQ(h.left, fadeIn(0.5f, kFrames));
}

TEST(SynthControllerHandOver, ResumeKeepsTheScriptStateUnlessTheRateChanges)
{
    Harness h(R"lua(
      function callbacks.saveState() saves = (saves or 0) + 1; return 'state' .. saves end
      function callbacks.restoreState(text) restored = text end
    )lua");
    h.start();
    h.controller->resume(44100.0f);
    EXPECT_EQ(h.eval("saves"), "nil");
    EXPECT_EQ(h.dsp.rates, (std::vector<float>{44100.0f}));
    // A second resume without suspend does nothing.
    h.controller->resume(48000.0f);
    EXPECT_EQ(h.dsp.rates.size(), 1u);

    h.controller->suspend();
    h.controller->resume(48000.0f);
    EXPECT_EQ(h.number("saves"), 1);
    EXPECT_EQ(h.eval("restored"), "state1");
    EXPECT_EQ(h.dsp.rates.back(), 48000.0f);
    EXPECT_EQ(h.controller->getSamplingRate(), 48000.0f);
}

TEST(SynthControllerHandOver, CloseCallsTheScriptAndTerminatesTheSynthOnce)
{
    Harness h("function callbacks.instanceWillClose() closedCalled = true end");
    h.start();
    h.controller->resume(44100.0f);
    h.block(kFrames);
    h.controller->instanceWillClose();
    h.controller->instanceWillClose();
    const std::vector<std::string> log = h.dsp.logCopy();
    EXPECT_EQ(std::count(log.begin(), log.end(), "terminate"), 1);
    EXPECT_TRUE(h.controller->closing());
    // Whatever a host still sends is silent and reaches no synth.
    const int processed = h.dsp.processCount;
    EXPECT_EQ(h.block(kFrames), 1);
    EXPECT_EQ(h.dsp.processCount, processed);
}

// The audio thread is inside a block (its synth call waits on the test) when the host closes the
// instance. Close must wait for the block however many tries that takes: the test lets the block end
// only after the closing thread has failed to take the synth 1500 times.
TEST(SynthControllerHandOver, CloseNeverTearsDownWhileTheAudioThreadHoldsTheSynth)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);

    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool letGo = false;
    std::atomic<bool> terminatedInside{false};
    std::atomic<bool> processing{false};
    h.dsp.onProcess = [&] {
        processing = true;
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return letGo; });
        const std::vector<std::string> log = h.dsp.logCopy();
        terminatedInside = std::find(log.begin(), log.end(), "terminate") != log.end();
        processing = false;
    };
    int waits = 0;
    h.onWait = [&](unsigned ms) {
        EXPECT_EQ(ms, 5u);
        if (++waits == 1500) {
            std::lock_guard<std::mutex> lock(mutex);
            letGo = true;
            changed.notify_all();
        }
    };

    std::thread audio([&] {
        std::vector<float> l(kFrames), r(kFrames);
        float* outputs[2] = {l.data(), r.data()};
        h.controller->processBlock(nullptr, nullptr, nullptr, outputs, kFrames, true, 0, 2, nullptr);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    h.controller->instanceWillClose();
    audio.join();

    EXPECT_GE(waits, 1500);
    EXPECT_FALSE(terminatedInside.load());
    EXPECT_FALSE(processing.load());
    const std::vector<std::string> log = h.dsp.logCopy();
    EXPECT_EQ(std::count(log.begin(), log.end(), "terminate"), 1);
}

// A synth end of the editor channel whose receive the test can hold.
class HeldChannel : public OrvGUICommunicationInterface {
public:
    void send(const char*, std::size_t) override {}
    void receive() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++receives;
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return !hold; });
        inside = false;
        if (dsp)
            dsp->note("receive returned");
    }

    std::mutex mutex;
    std::condition_variable changed;
    int receives = 0;
    bool inside = false;
    bool hold = true;
    controllertest::StandInDsp* dsp = nullptr;
};

TEST(SynthControllerWorker, FeedsTheChannelAndIsJoinedBeforeTheSynthIsTerminated)
{
    Harness h;
    HeldChannel channel;
    channel.dsp = &h.dsp;
    h.start(&channel);
    {
        std::unique_lock<std::mutex> lock(channel.mutex);
        channel.changed.wait(lock, [&] { return channel.inside; });
    }
    std::thread closer([&] { h.controller->instanceWillClose(); });
    // The closing thread asks the worker to stop; the worker is still inside its pass.
    while (!h.controller->closing())
        std::this_thread::yield();
    {
        const std::vector<std::string> log = h.dsp.logCopy();
        EXPECT_EQ(std::count(log.begin(), log.end(), "terminate"), 0);
    }
    {
        std::lock_guard<std::mutex> lock(channel.mutex);
        channel.hold = false;
        channel.changed.notify_all();
    }
    closer.join();

    const std::vector<std::string> log = h.dsp.logCopy();
    const auto returned = std::find(log.begin(), log.end(), "receive returned");
    const auto terminated = std::find(log.begin(), log.end(), "terminate");
    ASSERT_NE(returned, log.end());
    ASSERT_NE(terminated, log.end());
    EXPECT_LT(returned - log.begin(), terminated - log.begin());
    std::lock_guard<std::mutex> lock(channel.mutex);
    const int receives = channel.receives;
    EXPECT_FALSE(channel.inside);
    EXPECT_GE(receives, 1);
}

TEST(SynthControllerWorker, CallsIdleWhileTheAutomaticMonitorIsOn)
{
    // Here the script leaves the monitor on and signals the test from its idle callback.
    struct Signal {
        std::mutex mutex;
        std::condition_variable changed;
        int idles = 0;
    };
    static Signal signal;
    Harness h(R"lua(
      function callbacks.initialize() end
      function callbacks.idle() notifyIdle() end
    )lua");
    {
        platform::ScopedLock guard(h.controller->lock());
        lua_pushcfunction(h.lua(), [](lua_State*) -> int {
            std::lock_guard<std::mutex> lock(signal.mutex);
            ++signal.idles;
            signal.changed.notify_all();
            return 0;
        });
        lua_setglobal(h.lua(), "notifyIdle");
    }
    h.start();
    EXPECT_EQ(h.controller->automaticMonitor(), 1);
    std::unique_lock<std::mutex> lock(signal.mutex);
    signal.changed.wait(lock, [&] { return signal.idles >= 3; });
}

TEST(SynthControllerWorker, SleepsUntilWokenWhileTheMonitorIsOffAndNothingIsPending)
{
    // The worker's rounds are counted through the owner's control pass.
    struct Rounds {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        int get()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return count;
        }
        bool waitFor(int atLeast)
        {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= atLeast; });
        }
    };
    Rounds rounds;
    Harness h;  // its script switches the monitor off in callbacks.initialize
    h.controller->setControlPass([&] {
        std::lock_guard<std::mutex> lock(rounds.mutex);
        ++rounds.count;
        rounds.changed.notify_all();
    });
    h.start();
    ASSERT_TRUE(rounds.waitFor(1));
    EXPECT_EQ(h.controller->automaticMonitor(), 0);

    // Nothing to do: no round at all, however long it waits.
    const int settled = rounds.get();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rounds.get(), settled);

    // A wake (a message, a host value, an exclusive request) brings one round.
    h.controller->wakeWorker();
    EXPECT_TRUE(rounds.waitFor(settled + 1));

    // Switching the monitor on starts the regular idle rounds again, and idle runs in them.
    const int before = rounds.get();
    h.run("synth.enableAutomaticSynthMonitor()");
    EXPECT_TRUE(rounds.waitFor(before + 3));
    EXPECT_GE(h.number("idleCount"), 2.0);
    h.run("synth.disableAutomaticSynthMonitor()");
}

} // namespace

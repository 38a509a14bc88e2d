#include "plugin/nks_timer.h"

#include "lua/lua_state.h"
#include "lua/synth_controller.h"
#include "platform/lock.h"

#include <semaphore.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

std::mutex tableMutex;
std::map<std::uint32_t, NksRequestRecord*> nksTimerTable;
std::atomic<std::uint32_t> nextTimerId{1};
std::atomic<unsigned> timerPeriod{NksTimer::kPeriodMs};

NksRequestRecord* recordOf(std::uint32_t id)
{
    std::lock_guard<std::mutex> guard(tableMutex);
    const auto found = nksTimerTable.find(id);
    return found == nksTimerTable.end() ? nullptr : found->second;
}

// The one thread that runs every instance's ticks. It sleeps until the first tick at which some
// timer has a request pending, or until a request, a new timer or a stop wakes it; it never wakes
// for a tick that would find nothing to do.
class TickThread {
public:
    static TickThread& shared()
    {
        static TickThread* instance = new TickThread();  // never destroyed: no join at exit
        return *instance;
    }

    bool add(std::uint32_t id, NksRequestRecord* record, unsigned periodMs)
    {
        std::lock_guard<std::mutex> life(lifeMutex_);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            const auto period = std::chrono::milliseconds(periodMs > 0 ? periodMs : 1);
            timers_[id] = Timer{record, period, Clock::now() + period};
            quit_ = false;
        }
        if (!thread_.joinable()) {
            try {
                thread_ = std::thread([this] { run(); });
            } catch (const std::system_error&) {
                std::lock_guard<std::mutex> guard(mutex_);
                timers_.erase(id);
                return false;
            }
        }
        wake();
        return true;
    }

    // Afterwards no tick of `id` runs; the thread is joined when no timer is left.
    void remove(std::uint32_t id)
    {
        std::lock_guard<std::mutex> life(lifeMutex_);
        bool last = false;
        {
            std::unique_lock<std::mutex> guard(mutex_);
            timers_.erase(id);
            tickDone_.wait(guard, [&] { return ticking_ != id; });
            last = timers_.empty();
            if (last)
                quit_ = true;
        }
        if (last && thread_.joinable()) {
            wake();
            thread_.join();
        }
    }

    // Any thread, the audio thread included: posting a semaphore takes no lock, and a post that
    // comes before the thread sleeps is kept, so no wake is lost.
    void wake()
    {
        int value = 0;
        if (::sem_getvalue(&wakeUp_, &value) == 0 && value > 0)
            return;  // already woken
        ::sem_post(&wakeUp_);
    }

private:
    TickThread() { ::sem_init(&wakeUp_, 0, 0); }

    struct Timer {
        NksRequestRecord* record;
        Clock::duration period;
        Clock::time_point nextTick;
        // The thread saw a request pending at its last look: the next tick serves it. A request the
        // thread has not seen yet waits for the first tick after the thread sees it, as a timer
        // that ticks all the time would serve it, not for a tick that passed while it slept.
        bool armed = false;
    };

    static bool pending(const Timer& timer)
    {
        return timer.record->requestCount.load() > 0 && timer.record->controller.load() != nullptr;
    }

    // Moves the timer's next tick past `now`, keeping its phase.
    static void catchUp(Timer& timer, Clock::time_point now)
    {
        if (timer.nextTick <= now)
            timer.nextTick += timer.period * ((now - timer.nextTick) / timer.period + 1);
    }

    // Runs the ticks that are due for requests seen before; answers when the next tick with a
    // request pending is due (time_point::max() when none is). Under mutex_, which it leaves while
    // a tick runs.
    Clock::time_point runDueTicks(std::unique_lock<std::mutex>& guard)
    {
        bool again = true;
        while (again) {
            again = false;
            const auto now = Clock::now();
            for (auto& [id, timer] : timers_) {
                if (!timer.armed || timer.nextTick > now)
                    continue;
                timer.armed = false;
                catchUp(timer, now);
                const std::uint32_t ticked = id;
                ticking_ = ticked;
                guard.unlock();
                NksTimer::nksMainThreadCallback(ticked);
                guard.lock();
                ticking_ = 0;
                tickDone_.notify_all();
                again = true;  // the timers may have changed meanwhile: look again
                break;
            }
        }
        const auto now = Clock::now();
        Clock::time_point due = Clock::time_point::max();
        for (auto& entry : timers_) {
            Timer& timer = entry.second;
            catchUp(timer, now);
            timer.armed = pending(timer);
            if (timer.armed)
                due = std::min(due, timer.nextTick);
        }
        return due;
    }

    void run()
    {
        for (;;) {
            Clock::time_point due;
            {
                std::unique_lock<std::mutex> guard(mutex_);
                if (quit_)
                    return;
                due = runDueTicks(guard);
                if (quit_)
                    return;
            }
            if (due == Clock::time_point::max()) {
                while (::sem_wait(&wakeUp_) != 0 && errno == EINTR)
                    continue;
            } else {
                const auto sinceEpoch = due.time_since_epoch();
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
                timespec deadline{};
                deadline.tv_sec = static_cast<time_t>(seconds.count());
                deadline.tv_nsec =
                    static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
                while (::sem_clockwait(&wakeUp_, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
                    continue;
            }
            while (::sem_trywait(&wakeUp_) == 0)
                continue;  // one look answers every wake so far
        }
    }

    std::mutex lifeMutex_;  // start and join of the thread
    std::mutex mutex_;      // the timers, ticking_ and quit_
    sem_t wakeUp_;
    std::condition_variable tickDone_;
    std::map<std::uint32_t, Timer> timers_;
    std::uint32_t ticking_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace

void NksTimer::setPeriodMs(unsigned periodMs)
{
    timerPeriod.store(periodMs);
}

unsigned NksTimer::periodMs()
{
    return timerPeriod.load();
}

std::uint32_t NksTimer::start(NksRequestRecord* record, unsigned periodMs)
{
    stop();
    const std::uint32_t id = nextTimerId.fetch_add(1);
    {
        std::lock_guard<std::mutex> guard(tableMutex);
        nksTimerTable[id] = record;
    }
    if (!TickThread::shared().add(id, record, periodMs)) {
        std::lock_guard<std::mutex> guard(tableMutex);
        nksTimerTable.erase(id);
        return 0;
    }
    id_ = id;
    return id_;
}

void NksTimer::stop()
{
    if (id_) {
        TickThread::shared().remove(id_);
        std::lock_guard<std::mutex> guard(tableMutex);
        nksTimerTable.erase(id_);
        id_ = 0;
    }
}

void NksTimer::request(NksRequestRecord& record)
{
    record.requestCount.fetch_add(1);
    TickThread::shared().wake();
}

void NksTimer::nksMainThreadCallback(std::uint32_t id)
{
    NksRequestRecord* record = recordOf(id);
    if (!record)
        return;
    const std::int32_t pending = record->requestCount.load();
    OrvSynthController* controller = record->controller.load();
    if (pending <= 0 || !controller)
        return;
    // Requests made meanwhile stay counted for the next tick.
    record->requestCount.fetch_sub(pending);
    platform::ScopedLock hold(controller->lock());
    lua_State* state = controller->getLuaState();
    if (!state)
        return;
    LuaInstructionBudget budget(LuaInstructionBudget::kControl);
    const int top = lua_gettop(state);
    callNamedLuaFunction(state, "nksMainThreadCallback", "callbacks", 0);
    lua_settop(state, top);
}

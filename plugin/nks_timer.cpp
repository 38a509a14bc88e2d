#include "plugin/nks_timer.h"

#include "lua/lua_state.h"
#include "lua/synth_controller.h"
#include "platform/clock.h"
#include "platform/lock.h"

#include <map>
#include <mutex>

namespace {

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
    auto thread = std::make_unique<platform::Thread>();
    const bool started = thread->start([id, periodMs](platform::Thread& self) {
        // Sleep in short slices so that stop() never waits a whole period.
        constexpr unsigned slice = 10;
        unsigned waited = 0;
        while (!self.stopRequested()) {
            sleep_ms(slice);
            waited += slice;
            if (waited >= periodMs && !self.stopRequested()) {
                waited = 0;
                nksMainThreadCallback(id);
            }
        }
    });
    if (!started) {
        std::lock_guard<std::mutex> guard(tableMutex);
        nksTimerTable.erase(id);
        return 0;
    }
    id_ = id;
    thread_ = std::move(thread);
    return id_;
}

void NksTimer::stop()
{
    if (thread_) {
        thread_->requestStop();
        thread_->join();
        thread_.reset();
    }
    if (id_) {
        std::lock_guard<std::mutex> guard(tableMutex);
        nksTimerTable.erase(id_);
        id_ = 0;
    }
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

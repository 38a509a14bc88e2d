#pragma once
// The timer that serves the scripts' NKS main-thread callback requests. A script asks from any
// thread (the `host` table's requestNKSMainThreadCallback adds one to the instance's request count
// through request()); on the timer's ticks, every 500 ms from its start, it takes whatever is
// pending and runs callbacks.nksMainThreadCallback once in the synth controller's Lua state, under
// its lock. The host thread that opened the plug-in has no message loop of ours to borrow here, so
// the timers run on a thread of their own; the callback takes the controller's lock, so where it
// runs does not matter to the scripts.
//
// All instances' timers share that one thread, which wakes only for a tick at which a request is
// pending: a tick without requests would do nothing, so instances at rest cost no wakes. The
// thread starts with the first timer and is joined when the last one stops.
//
// Timers are listed process-wide by identifier, each pointing at one instance's request record.

#include <atomic>
#include <cstdint>

class OrvSynthController;

struct NksRequestRecord {
    std::atomic<std::int32_t> requestCount{0};           // pending requests, changed atomically
    std::atomic<OrvSynthController*> controller{nullptr};  // null while the timer must do nothing
};

class NksTimer {
public:
    static constexpr unsigned kPeriodMs = 500;

    // The period new timers get (kPeriodMs unless changed; tests make it long so that only their
    // own calls of nksMainThreadCallback run). Any thread.
    static void setPeriodMs(unsigned periodMs);
    static unsigned periodMs();

    NksTimer() = default;
    ~NksTimer() { stop(); }
    NksTimer(const NksTimer&) = delete;
    NksTimer& operator=(const NksTimer&) = delete;

    // Lists the record under a new identifier (replacing an entry of the same identifier) and
    // starts ticking every periodMs. Answers the identifier, 0 when the timers' thread cannot start.
    // Control thread.
    std::uint32_t start(NksRequestRecord* record, unsigned periodMs);
    std::uint32_t start(NksRequestRecord* record) { return start(record, periodMs()); }
    // Stops the timer: no tick of it runs after this returns (one that is running is waited for).
    // Control thread, never from a tick.
    void stop();
    std::uint32_t id() const { return id_; }

    // One more request for the record's timer: counts it and wakes the timers' thread without a
    // lock, so any thread may ask.
    static void request(NksRequestRecord& record);

    // One tick of timer `id` (what the timer thread runs; tests call it directly): when the listed
    // record has requests pending and a controller, subtracts the count it read and calls the
    // scripts once. Any thread that does not hold the controller's lock of another instance.
    static void nksMainThreadCallback(std::uint32_t id);

private:
    std::uint32_t id_ = 0;
};

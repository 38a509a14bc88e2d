#pragma once
// The synth queue: how parameter events from other threads (the editor, the controller's worker,
// a wrapping module) reach a graph. The producer pushes; the graph host pops every queued event
// at the start of each host block, on the audio thread, so an event takes effect between blocks
// and never while a module is processing.

#include "engine/module.h"

#include <atomic>
#include <cstdint>
#include <memory>

class OrvSynthQueue {
public:
    virtual ~OrvSynthQueue() = default;
    // True with the oldest queued event in `event`; false when the queue is empty.
    virtual bool pop(parameter_event& event) = 0;
    virtual void push(const parameter_event& event) = 0;
};

// A ring of 16384 events for one producer thread and one consumer thread, without locks: at most
// 16383 events are held and a push into a full ring drops the event. Events are copied whole, so
// a text event that owns its text hands that ownership on to whoever applies it; the text of a
// dropped event is not freed.
// push: producer thread; pop: consumer (audio) thread. Both real-time safe.
class DummySynthQueue final : public OrvSynthQueue {
public:
    static constexpr std::uint32_t kCapacity = 16384;

    DummySynthQueue();
    bool pop(parameter_event& event) override;
    void push(const parameter_event& event) override;

private:
    static constexpr std::uint32_t kMask = kCapacity - 1;

    std::unique_ptr<parameter_event[]> ring_;
    // Each index is written by one side only: the producer publishes an event by advancing write_
    // (release) after copying it in; the consumer frees a slot by advancing read_ (release) after
    // copying it out.
    std::atomic<std::uint32_t> write_{0};
    std::atomic<std::uint32_t> read_{0};
};


// The VST 3 wrapper's event ordering: one block of 10,000 note events that the host gives in reverse
// order of time, turned into VST 2 events and ordered as the block's process call does. The goal: well
// under a millisecond per block (a block of 512 frames at 44.1 kHz lasts 11.6 ms).

#include "wrappers/vst3/generic_vst3_plugin.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

class ReversedEvents : public IEventList {
public:
    explicit ReversedEvents(int32 count) : events_(static_cast<size_t>(count))
    {
        for (int32 i = 0; i < count; ++i) {
            Event& e = events_[static_cast<size_t>(i)];
            e.type = Event::kNoteOnEvent;
            e.sampleOffset = count - 1 - i;
            e.noteOn.channel = 0;
            e.noteOn.pitch = static_cast<int16>(i % 128);
            e.noteOn.velocity = 0.5f;
        }
    }
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(events_.size()); }
    tresult PLUGIN_API getEvent(int32 index, Event& e) override
    {
        e = events_[static_cast<size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Event&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

private:
    std::vector<Event> events_;
};

void BM_OrderReversedEvents(benchmark::State& state)
{
    const auto count = static_cast<int32>(state.range(0));
    ReversedEvents host(count);
    IPtr<vst3wrap::GenericVst3Plugin> plugin = owned(new vst3wrap::GenericVst3Plugin());
    for (auto _ : state) {
        plugin->clearEvents();
        plugin->convertInputEvents(&host);
        plugin->sortEventsByTime();
        benchmark::DoNotOptimize(plugin->eventList()->events[0]);
    }
    if (plugin->eventList()->numEvents != count || plugin->eventList()->events[0]->deltaFrames != 0)
        state.SkipWithError("the events are not in order");
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_OrderReversedEvents)->Arg(10000)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

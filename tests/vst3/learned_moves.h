#pragma once
// A learned MIDI controller as VST 3 host tests play it: the instance's own state with Volume
// (parameter 0) learned for controller 20 on channel 1, blocks that move it through the MIDI
// parameters, the host's output list, and a component handler that records each edit call with its
// thread.

#include "tests/vst3/vst3_fixture.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vst3test {

// A component handler that records every edit call with the thread it came on, and whether the host
// had begun to close the plug-in.
struct RecordingHandler : IComponentHandler {
    struct Edit {
        char kind; // 'b'egin, 'p'erform, 'e'nd
        ParamID id;
        ParamValue value;
        std::thread::id thread;
        bool whileClosing;
    };
    std::mutex mutex;
    std::vector<Edit> seen;
    std::atomic<bool> closing{false};
    void add(char kind, ParamID id, ParamValue value)
    {
        std::lock_guard<std::mutex> hold(mutex);
        seen.push_back({kind, id, value, std::this_thread::get_id(), closing.load()});
    }
    std::vector<Edit> taken()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return std::exchange(seen, {});
    }
    tresult PLUGIN_API beginEdit(ParamID id) override { add('b', id, 0.0); return kResultOk; }
    tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override { add('p', id, v); return kResultOk; }
    tresult PLUGIN_API endEdit(ParamID id) override { add('e', id, 0.0); return kResultOk; }
    tresult PLUGIN_API restartComponent(int32) override { return kResultOk; }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override { *obj = nullptr; return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The instance's own state with Volume (parameter 0) mapped to controller 20 on channel 1.
inline void learnVolume(GenericVst3Plugin* plugin)
{
    MemoryStream saved;
    ASSERT_EQ(static_cast<IComponent*>(plugin)->getState(&saved), kResultOk);
    std::string text(saved.getData(), static_cast<size_t>(saved.getSize()));
    text += "midiLearn volume 1 20\n";
    MemoryStream learned;
    learned.write(text.data(), static_cast<int32>(text.size()), nullptr);
    learned.seek(0, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(static_cast<IComponent*>(plugin)->setState(&learned), kResultOk);
}

// One block of 512 frames with controller 20 of channel 1 at each value in turn (as the host delivers
// controllers: the MIDI parameters), handing over the host's output list when there is one.
inline tresult playController(GenericVst3Plugin* plugin, std::vector<ParamValue> values, ParameterChanges* outputs)
{
    const int32 count = plugin->effect()->numParams;
    float left[512] = {}, right[512] = {};
    float* channels[2] = {left, right};
    AudioBusBuffers output{};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    ParameterChanges changes;
    std::vector<std::pair<int32, ParamValue>> points;
    for (size_t i = 0; i < values.size(); ++i)
        points.emplace_back(static_cast<int32>(i * 100), values[i]);
    if (!points.empty())
        changes.add(static_cast<ParamID>(count + 20), points);
    ProcessData data{};
    data.numSamples = 512;
    data.numOutputs = 1;
    data.outputs = &output;
    data.symbolicSampleSize = kSample32;
    data.inputParameterChanges = &changes;
    data.outputParameterChanges = outputs;
    return plugin->process(data);
}

// The points of parameter id in an output list.
inline std::vector<std::pair<int32, ParamValue>> pointsOf(ParameterChanges& list, ParamID id)
{
    for (auto& queue : list.queues)
        if (queue->id == id)
            return queue->points;
    return {};
}

} // namespace vst3test

// The real-time rule measured from outside: a host whose audio thread counts every allocation, free
// and mutex lock plays the built plug-in through what hosts do every day, and must read 0.

#include "tests/realtime/audio_thread_counters.h"
#include "tools/vst_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kBlock = 512;

struct Message {
    int frame;
    unsigned char status, data1, data2;
};

// Holds the VST event records of one block, built before the audio thread is armed.
class EventBlock {
public:
    explicit EventBlock(const std::vector<Message>& messages)
        : records(messages.size()),
          storage(sizeof(vst2::VstEvents) + messages.size() * sizeof(vst2::VstEvent*))
    {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            vst2::VstMidiEvent& e = records[i];
            std::memset(&e, 0, sizeof e);
            e.type = vst2::kVstMidiType;
            e.byteSize = sizeof e;
            e.deltaFrames = messages[i].frame;
            e.midiData[0] = messages[i].status;
            e.midiData[1] = messages[i].data1;
            e.midiData[2] = messages[i].data2;
        }
        auto* events = reinterpret_cast<vst2::VstEvents*>(storage.data());
        events->numEvents = static_cast<vst2::VstInt32>(messages.size());
        vst2::VstEvent** slots = events->events; // the list runs on past its two declared slots
        for (std::size_t i = 0; i < messages.size(); ++i)
            slots[i] = reinterpret_cast<vst2::VstEvent*>(&records[i]);
    }
    vst2::VstEvents* events() { return reinterpret_cast<vst2::VstEvents*>(storage.data()); }

private:
    std::vector<vst2::VstMidiEvent> records;
    std::vector<unsigned char> storage;
};

class AudioThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        vsthost::HostSettings settings;
        settings.processLevel = vst2::kVstProcessLevelRealtime;
        settings.recordRequests = false;
        host = std::make_unique<vsthost::PluginHost>(settings);
        ASSERT_TRUE(host->load(TW_PLUGIN_PATH)) << host->error();
        host->open();
        host->setSampleRate(kRate);
        host->setBlockSize(kBlock);
        host->resume();
        effect = host->aeffect();
        left.assign(kBlock, 0.0f);
        right.assign(kBlock, 0.0f);
        // A few blocks unarmed: first-use work of the host side is not the plug-in's.
        for (int i = 0; i < 4; ++i)
            block({});
        audio_thread::resetCounts();
    }

    // One block as the audio thread sees it: the events, then the render, armed throughout.
    void block(EventBlock events, const std::vector<std::pair<int, float>>& automation = {}, bool arm = true)
    {
        float* outputs[2] = {left.data(), right.data()};
        if (arm) {
            audio_thread::Armed counting;
            for (const auto& [index, value] : automation)
                effect->setParameter(effect, index, value);
            effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, events.events(), 0.0f);
            effect->processReplacing(effect, nullptr, outputs, kBlock);
        } else {
            effect->dispatcher(effect, vst2::effProcessEvents, 0, 0, events.events(), 0.0f);
            effect->processReplacing(effect, nullptr, outputs, kBlock);
        }
    }
    void block(const std::vector<Message>& messages) { block(EventBlock(messages)); }

    std::unique_ptr<vsthost::PluginHost> host;
    vst2::AEffect* effect = nullptr;
    std::vector<float> left, right;
};

TEST_F(AudioThread, NotesPedalWheelAndBendAllocateFreeAndLockNothing)
{
    block({{0, 0x90, 60, 100}, {10, 0x90, 64, 90}, {20, 0x90, 67, 80}});
    block({{0, 0xB0, 64, 127}, {100, 0xB0, 1, 64}, {200, 0xE0, 0, 96}});
    block({{0, 0x80, 60, 0}, {0, 0x80, 64, 0}, {5, 0x90, 72, 127}});
    for (int i = 0; i < 20; ++i)
        block({{i, 0xB0, 1, static_cast<unsigned char>(i * 6)}, {i + 1, 0xE0, 0, static_cast<unsigned char>(64 + i)}});
    block({{0, 0xB0, 64, 0}, {0, 0x80, 67, 0}, {0, 0x80, 72, 0}, {0, 0xB0, 123, 0}});
    for (int i = 0; i < 10; ++i)
        block({});
    audio_thread::expectNothingCounted();
    float peak = 0.0f;
    for (float sample : left)
        peak = std::max(peak, std::fabs(sample));
    EXPECT_LT(peak, 1.0f);
}

TEST_F(AudioThread, ABlockOfFifteenHundredEventsAllocatesNothing)
{
    std::vector<Message> flood;
    for (int i = 0; i < 750; ++i) {
        const auto key = static_cast<unsigned char>(36 + i % 48);
        flood.push_back({(i * kBlock) / 750, 0x90, key, 90});
        flood.push_back({(i * kBlock) / 750, 0x80, key, 0});
    }
    ASSERT_EQ(flood.size(), 1500u);
    block(flood);
    block({});
    audio_thread::expectNothingCounted();
}

// Hosts deliver automation on the audio thread: every parameter, every block.
TEST_F(AudioThread, EveryParameterAutomatedEveryBlockAllocatesAndLocksNothing)
{
    const int count = host->numParams();
    ASSERT_GT(count, 0);
    for (int b = 0; b < 32; ++b) {
        std::vector<std::pair<int, float>> automation;
        for (int i = 0; i < count; ++i)
            automation.emplace_back(i, static_cast<float>((b + i) % 17) / 16.0f);
        block(EventBlock({{0, 0x90, static_cast<unsigned char>(48 + b), 100}}), automation);
    }
    audio_thread::expectNothingCounted();
}

// A host that does not give its process level and renders on the thread it calls from: values set and
// read there, before and between blocks, neither allocate nor lock either, and read back at once.
TEST_F(AudioThread, ValuesSetAndReadOnAThreadThatRendersWithTheLevelUnknownAllocateAndLockNothing)
{
    host->settings().processLevel = vst2::kVstProcessLevelUnknown;
    const int count = host->numParams();
    ASSERT_GT(count, 0);
    for (int b = 0; b < 32; ++b) {
        std::vector<std::pair<int, float>> automation;
        for (int i = 0; i < count; ++i)
            automation.emplace_back(i, static_cast<float>((3 * b + i) % 13) / 12.0f);
        block(EventBlock({{0, 0x90, static_cast<unsigned char>(48 + b), 100}}), automation);
        audio_thread::Armed counting;
        for (const auto& [index, value] : automation)
            EXPECT_EQ(effect->getParameter(effect, index), value) << "parameter " << index;
    }
    audio_thread::expectNothingCounted();
}

} // namespace

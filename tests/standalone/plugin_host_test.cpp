// The standalone program's host callback and the creation of its in-process instance.

#include "standalone/plugin_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace vst2;

// One callback as the listener saw it; Recorder keeps these in arrival order, so a test can count
// how often the listener was asked and with which index and value.
struct Call {
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
};

// Listener that records every call it receives and returns whatever answer holds. A test can then
// check that the host callback consulted it, and whether a nonzero answer replaces the callback's
// own.
struct Recorder final : orv::vst::AudioMasterListener {
    VstIntPtr answer = 0;
    std::vector<Call> calls;
    VstIntPtr handleAudioMasterCall(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr value, void*, float) override
    {
        calls.push_back({opcode, index, value});
        return answer;
    }
};

TEST(StandaloneHostCallback, AnswersTheVersionAndTheProductStringOnly)
{
    EXPECT_EQ(orv::vst::standaloneHostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0), 1);
    char product[kVstMaxProductStrLen];
    // The buffer is filled with 'x' first, so the 19-byte comparison below fails unless the
    // callback also writes the terminating zero.
    std::memset(product, 'x', sizeof product);
    EXPECT_EQ(orv::vst::standaloneHostCallback(nullptr, audioMasterGetProductString, 0, 0, product, 0), 1);
    EXPECT_EQ(std::memcmp(product, "ORV Universal Host", 19), 0); // terminating zero included
    // With no buffer to fill, the product-string request answers 0 instead of 1.
    EXPECT_EQ(orv::vst::standaloneHostCallback(nullptr, audioMasterGetProductString, 0, 0, nullptr, 0), 0);
    // No vendor, no time, no automation, no can-do answers of its own.
    for (VstInt32 opcode : {0, 7, 32, 37, 43, 44})
        EXPECT_EQ(orv::vst::standaloneHostCallback(nullptr, opcode, 0, 0, nullptr, 0), 0) << opcode;
}

TEST(StandaloneHostCallback, AsksTheEffectsListenerFirst)
{
    Recorder listener;
    AEffect effect{};
    // The callback finds the listener through resvd1, which holds the AudioMasterListener base
    // pointer. createPluginInstance stores it in this same form, as the last test checks.
    effect.resvd1 = reinterpret_cast<VstIntPtr>(static_cast<orv::vst::AudioMasterListener*>(&listener));
    listener.answer = 7;
    EXPECT_EQ(orv::vst::standaloneHostCallback(&effect, audioMasterSizeWindow, 800, 500, nullptr, 0), 7);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].index, 800);
    EXPECT_EQ(listener.calls[0].value, 500);
    // Not handled: the callback's own answer.
    listener.answer = 0;
    // The listener now answers 0, so the callback gives its own answer, 1 for the version. The
    // listener was still asked, which makes two recorded calls.
    EXPECT_EQ(orv::vst::standaloneHostCallback(&effect, audioMasterVersion, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(listener.calls.size(), 2u);
}

// A stand-in plug-in entry that checks the version first, as the real one does.
std::vector<VstInt32> dispatched;
AEffect fakeEffect;

VstIntPtr fakeDispatcher(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    dispatched.push_back(opcode);
    return 0;
}

AEffect* fakeEntry(audioMasterCallback host)
{
    // Answering null when the version query returns 0 proves that createPluginInstance passes a
    // callback that already answers the version, before any listener is attached.
    if (host(nullptr, audioMasterVersion, 0, 0, nullptr, 0) == 0)
        return nullptr;
    fakeEffect = AEffect{};
    fakeEffect.dispatcher = fakeDispatcher;
    return &fakeEffect;
}

AEffect* decliningEntry(audioMasterCallback)
{
    return nullptr;
}

TEST(CreatePluginInstance, KeepsTheListenerAndOpensTheInstance)
{
    Recorder listener;
    dispatched.clear();
    AEffect* effect = orv::vst::createPluginInstance(fakeEntry, &listener);
    ASSERT_EQ(effect, &fakeEffect);
    EXPECT_EQ(effect->resvd1, reinterpret_cast<VstIntPtr>(static_cast<orv::vst::AudioMasterListener*>(&listener)));
    // Creation dispatches exactly one opcode to the new effect, effOpen.
    EXPECT_EQ(dispatched, std::vector<VstInt32>{effOpen});
    // When the entry yields no effect, createPluginInstance returns null as well.
    EXPECT_EQ(orv::vst::createPluginInstance(decliningEntry, &listener), nullptr);
}

} // namespace

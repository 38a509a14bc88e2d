// The wrapper object's life with its VST 2 instance, and the host callback the instance talks to.

#include "tests/aax/aax_fixture.h"

#include <cstring>

namespace aaxtest {
namespace {

using namespace vst2;

TEST_F(AaxTest, ConstructionOpensTheInstanceAndDestructionSwitchesItOffAndClosesIt)
{
    // With false as its second argument, the instance is opened but is given no sample rate and is
    // not switched on.
    VSTAAXWrapper* wrapper = makeWrapper("", false);
    ASSERT_NE(wrapper->effect(), nullptr);
    // The wrapper stores itself in the instance's resvd1, which is how the host callback finds the
    // wrapper for an instance.
    EXPECT_EQ(wrapper->effect()->resvd1, reinterpret_cast<VstIntPtr>(wrapper));
    EXPECT_TRUE(wrapper->isSynth());
    EXPECT_FALSE(wrapper->hasEditor());
    EXPECT_FALSE(wrapper->resumed());
    EXPECT_EQ(log()->count(effOpen), 1);
    EXPECT_EQ(log()->count(effSetSampleRate), 0) << "no rate before the initialisation hook";
    EXPECT_EQ(log()->count(effMainsChanged), 0);

    destroy(wrapper);
    EXPECT_EQ(log()->instancesClosed, 1);
    EXPECT_EQ(log()->count(effMainsChanged), 0) << "never resumed: close without a switch-off";

    // By default makeWrapper leaves the wrapper resumed, so destroying it ends with a switch-off
    // (effMainsChanged, value 0) and then effClose.
    VSTAAXWrapper* running = makeWrapper("editor=1,synth=0");
    EXPECT_TRUE(running->hasEditor());
    EXPECT_FALSE(running->isSynth());
    EXPECT_TRUE(running->resumed());
    destroy(running);
    const auto& calls = log()->calls;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].opcode, effMainsChanged);
    EXPECT_EQ(calls[calls.size() - 2].value, 0);
    EXPECT_EQ(calls.back().opcode, effClose);
    EXPECT_EQ(log()->instancesClosed, 2);
    EXPECT_EQ(log()->instancesCreated, 2) << "both instances from the one loaded library";
    EXPECT_EQ(log()->libraryLoads, 1);
}

TEST_F(AaxTest, WithoutAnInstanceTheWrapperStillWorksAsAnAaxObject)
{
    ::setenv("TW_FAKE_VST2", "decline=1", 1);
    VSTAAXWrapper* wrapper = makeWrapper("decline=1");
    EXPECT_EQ(wrapper->effect(), nullptr);
    ASSERT_EQ(wrapper->parameterManager().count(), 1);
    EXPECT_EQ(wrapper->parameterManager().at(0)->identifier(), "MasterBypassID");
    EXPECT_FALSE(wrapper->resumed());

    Block block(64, 2);
    block.render(wrapper, &midi, &transport);
    for (const auto& channel : block.outputs)
        for (float x : channel)
            ASSERT_EQ(x, 0.0f);

    std::uint32_t size = 0;
    EXPECT_EQ(wrapper->GetChunkSize(VSTAAXWrapper::kChunkID, &size), aax::kResultNullObject);
    std::vector<unsigned char> buffer(aax::kChunkHeaderSize + 64);
    auto* chunk = reinterpret_cast<aax::PlugInChunk*>(buffer.data());
    EXPECT_EQ(wrapper->GetChunk(VSTAAXWrapper::kChunkID, chunk), aax::kResultNullObject);
    EXPECT_EQ(wrapper->SetChunk(VSTAAXWrapper::kChunkID, chunk), aax::kResultNullObject);

    // Requests of an instance that has no wrapper (its resvd1 still empty).
    AEffect orphan{};
    // With an empty resvd1, time and automation requests answer 0. The version request answers 1
    // even for a null instance.
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(&orphan, audioMasterGetTime, 0, 0, nullptr, 0.0f), 0);
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(&orphan, audioMasterAutomate, 0, 0, nullptr, 0.5f), 0);
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f), 1);
}

// One host-callback request, with its arguments, and the answer expected for it.
struct CallbackCase {
    const char* name;
    VstInt32 opcode;
    VstInt32 index;
    VstIntPtr value;
    const char* text; // ptr: a copy of this text in a 64-byte buffer; null for a null pointer
    VstIntPtr answer;
};

// canDo answers 1 only for an exact "sizeWindow": another case, an extra character or a prefix all
// answer 0. The product string answers 1 when a buffer is given and 0 for a null pointer.
const CallbackCase kCallbackCases[] = {
    {"Version", audioMasterVersion, 0, 0, nullptr, 1},
    {"CanDoSizeWindow", audioMasterCanDo, 0, 0, "sizeWindow", 1},
    {"CanDoOtherCase", audioMasterCanDo, 0, 0, "SizeWindow", 0},
    {"CanDoTrailingCharacter", audioMasterCanDo, 0, 0, "sizeWindows", 0},
    {"CanDoPrefix", audioMasterCanDo, 0, 0, "sizeWindo", 0},
    {"CanDoOther", audioMasterCanDo, 0, 0, "sendVstEvents", 0},
    {"ProductString", audioMasterGetProductString, 0, 0, "", 1},
    {"ProductStringNullPointer", audioMasterGetProductString, 0, 0, nullptr, 0},
    {"VendorString", audioMasterGetVendorString, 0, 0, "", 0},
    {"SizeWindowWithoutEditor", audioMasterSizeWindow, 640, 480, nullptr, 1},
    {"BeginEdit", audioMasterBeginEdit, 1, 0, nullptr, 0},
    {"EndEdit", audioMasterEndEdit, 1, 0, nullptr, 0},
    {"AutomateOutOfRange", audioMasterAutomate, 3, 0, nullptr, 0},
    {"WantMidi", audioMasterWantMidi, 0, 1, nullptr, 0},
    {"ProcessLevel", audioMasterGetCurrentProcessLevel, 0, 0, nullptr, 0},
    {"UpdateDisplay", audioMasterUpdateDisplay, 0, 0, nullptr, 0},
};

class HostCallbackTable : public AaxTest, public ::testing::WithParamInterface<CallbackCase> {};

TEST_P(HostCallbackTable, Answers)
{
    const CallbackCase& c = GetParam();
    VSTAAXWrapper* wrapper = makeWrapper();
    char buffer[64] = {};
    void* ptr = nullptr;
    if (c.text != nullptr) {
        // Copying at most size - 1 bytes into a zeroed buffer keeps the last byte zero, so the
        // buffer always ends the string.
        std::strncpy(buffer, c.text, sizeof buffer - 1);
        ptr = buffer;
    }
    EXPECT_EQ(aaxwrap::aaxWrapperHostCallback(wrapper->effect(), c.opcode, c.index, c.value, ptr, 0.0f), c.answer);
    // For a product-string request, the callback writes the string into the 64-byte buffer it was
    // given.
    if (c.opcode == audioMasterGetProductString && ptr != nullptr) {
        EXPECT_STREQ(buffer, "ORV AAX2 Host");
    }
}

// Each case's name becomes the name of its test.
INSTANTIATE_TEST_SUITE_P(Opcodes, HostCallbackTable, ::testing::ValuesIn(kCallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AaxTest, TheInstanceAsksTheWrapperForItsProductStringWhileItIsCreated)
{
    // The callback can already answer the product string while the instance is still being created
    // inside the wrapper.
    makeWrapper();
    EXPECT_EQ(log()->hostProduct, "ORV AAX2 Host");
}

TEST_F(AaxTest, TimeInformationIsTheWrappersOwnRecordWithItsDefaults)
{
    VSTAAXWrapper* wrapper = makeWrapper("", false);
    // The value argument makes no difference: both calls return the address of the same
    // VstTimeInfo, the one the wrapper owns.
    const auto first = aaxwrap::aaxWrapperHostCallback(wrapper->effect(), audioMasterGetTime, 0, 0x602, nullptr, 0.0f);
    const auto second = aaxwrap::aaxWrapperHostCallback(wrapper->effect(), audioMasterGetTime, 0, 0, nullptr, 0.0f);
    ASSERT_NE(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, reinterpret_cast<VstIntPtr>(wrapper->timeInfo()));
    const VstTimeInfo& time = *reinterpret_cast<VstTimeInfo*>(first);
    // Before initialisation, the record reads 44100 Hz, 120 BPM, 4/4 and flags 0x600, with every
    // other field zero.
    EXPECT_EQ(time.samplePos, 0.0);
    EXPECT_EQ(time.sampleRate, 44100.0);
    EXPECT_EQ(time.nanoSeconds, 0.0);
    EXPECT_EQ(time.ppqPos, 0.0);
    EXPECT_EQ(time.tempo, 120.0);
    EXPECT_EQ(time.barStartPos, 0.0);
    EXPECT_EQ(time.cycleStartPos, 0.0);
    EXPECT_EQ(time.cycleEndPos, 0.0);
    EXPECT_EQ(time.timeSigNumerator, 4);
    EXPECT_EQ(time.timeSigDenominator, 4);
    EXPECT_EQ(time.smpteOffset, 0);
    EXPECT_EQ(time.smpteFrameRate, 0);
    EXPECT_EQ(time.samplesToNextClock, 0);
    EXPECT_EQ(time.flags, 0x600);
}

} // namespace
} // namespace aaxtest

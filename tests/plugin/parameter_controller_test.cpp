// The plug-in's parameter store and its controllers: what reaches the host, what reaches the
// editor, and when nothing does.

#include "plugin/multi_parameter_controller.h"
#include "plugin/parameter_controllers.h"
#include "sdk/vst2/audio_effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using namespace vst2;

// One host callback as the plug-in made it: its opcode, parameter index and float argument.
struct HostCall {
    VstInt32 opcode;
    VstInt32 index;
    float opt;
};

// A global because the host callback is a plain function; while it is null, calls are dropped.
std::vector<HostCall>* recordedCalls = nullptr;

VstIntPtr recordingHost(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float opt)
{
    if (recordedCalls)
        recordedCalls->push_back({opcode, index, opt});
    // Only the version query gets a nonzero answer; every other opcode answers 0.
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// A plug-in whose normalized value is its plain value divided by 10: shows that the automation
// call carries the host's normalized value, not the stored plain one.
class TenthsPlugin : public AudioEffectX {
public:
    // The AudioEffectX constructor takes the host callback, the number of programs and the number
    // of parameters, so this is one program and four parameters, matching the storage's four
    // slots.
    explicit TenthsPlugin(SimpleParameterStorage& storage) : AudioEffectX(recordingHost, 1, 4), storage(storage) {}
    // A stored plain value of 5.0 reaches the host as 0.5, which is what the automation test
    // expects in its opt argument.
    float getParameter(VstInt32 index) override { return storage.getValue(static_cast<std::uint64_t>(index)) / 10.0f; }
    void processReplacing(float**, float**, VstInt32) override {}
    SimpleParameterStorage& storage;
};

// Records each (index, value) pair the controller reports to its listener, in call order.
struct Changes : OrvParameterListener {
    std::vector<std::pair<int, float>> seen;
    void parameterChanged(int index, float value) override { seen.emplace_back(index, value); }
};

struct ControllerTest : ::testing::Test {
    ControllerTest()
    {
        // All four parameters start with their report flag set, so each would reach the host
        // unless a test clears it.
        recordedCalls = &calls;
        storage.resize(4);
        for (std::uint64_t i = 0; i < 4; ++i)
            storage.setReportFlag(i, 1);
    }
    ~ControllerTest() override { recordedCalls = nullptr; }

    std::size_t count(VstInt32 opcode) const
    {
        std::size_t n = 0;
        for (const HostCall& call : calls)
            n += call.opcode == opcode ? 1 : 0;
        return n;
    }

    std::vector<HostCall> calls;
    SimpleParameterStorage storage;
    TenthsPlugin plugin{storage};
};

TEST_F(ControllerTest, StorageResizeZeroesValuesAndZeroCountChangesNothing)
{
    storage.setValue(2, 5.0f);
    // A resize to zero is ignored, so the count stays 4 and index 2 keeps its 5. A resize to 3
    // then zeroes every value and report flag.
    storage.resize(0);
    EXPECT_EQ(storage.count(), 4u);
    EXPECT_EQ(storage.getValue(2), 5.0f);
    storage.resize(3);
    EXPECT_EQ(storage.count(), 3u);
    EXPECT_EQ(storage.getValue(2), 0.0f);
    EXPECT_EQ(storage.reportFlag(0), 0);
}

TEST_F(ControllerTest, TheSynthSideControllerNeverCallsTheHost)
{
    // With false as the third argument the controller is the synth side: it stores values, but
    // begin, set and end make no host calls.
    OrvVSTParameterController synthSide(&plugin, &storage, false);
    synthSide.beginParameterChange(1);
    synthSide.setParameter(1, 3.0f);
    synthSide.endParameterChange(1);
    EXPECT_EQ(storage.getValue(1), 3.0f);
    EXPECT_TRUE(calls.empty());
}

// NaN never enters the store through a controller, and one that got there gives way to a number.
TEST_F(ControllerTest, NaNNeverSticks)
{
    OrvVSTParameterController synthSide(&plugin, &storage, false);
    synthSide.setParameter(1, 3.0f);
    // The NaN is refused and the earlier 3 stays; a NaN written straight into storage is then
    // replaced by the next set of 2.
    synthSide.setParameter(1, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(storage.getValue(1), 3.0f);
    storage.setValue(1, std::numeric_limits<float>::quiet_NaN());
    synthSide.setParameter(1, 2.0f);
    EXPECT_EQ(storage.getValue(1), 2.0f);
}

TEST_F(ControllerTest, EditorSideAutomatesOnceWithTheNormalizedValue)
{
    OrvVSTParameterController editorSide(&plugin, &storage, true);
    editorSide.beginParameterChange(2);
    // Setting the same value twice automates only once, framed by begin and end edit: three calls
    // in all, with opt 5 / 10 = 0.5.
    editorSide.setParameter(2, 5.0f);
    editorSide.setParameter(2, 5.0f);
    editorSide.endParameterChange(2);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].opcode, audioMasterBeginEdit);
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    EXPECT_EQ(calls[1].index, 2);
    EXPECT_FLOAT_EQ(calls[1].opt, 0.5f);
    EXPECT_EQ(calls[2].opcode, audioMasterEndEdit);
}

TEST_F(ControllerTest, SuppressionStoresButDoesNotAutomateUntilReleased)
{
    OrvVSTParameterController editorSide(&plugin, &storage, true);
    {
        // While the suppression object lives, begin, set and end store values without calling the
        // host; once it is destroyed, a new set automates again.
        AutomationSuppression quiet(&editorSide);
        editorSide.beginParameterChange(0);
        editorSide.setParameter(0, 1.0f);
        editorSide.endParameterChange(0);
    }
    EXPECT_EQ(storage.getValue(0), 1.0f);
    EXPECT_TRUE(calls.empty());
    editorSide.setParameter(0, 2.0f);
    EXPECT_EQ(count(audioMasterAutomate), 1u);
}

TEST_F(ControllerTest, UnreportedParameterReachesTheEditorButNotTheHost)
{
    // With index 3's report flag cleared, neither begin nor set calls the host. The sync still
    // passes the synth side's 7 to the listener, and the later set of 8 is stored without being
    // echoed to it.
    storage.setReportFlag(3, 0);
    OrvVSTParameterController editorSide(&plugin, &storage, true);
    Changes changes;
    editorSide.listener = &changes;
    editorSide.beginParameterChange(3);
    storage.setValue(3, 7.0f); // a change from the synth side
    editorSide.syncParameters();
    editorSide.setParameter(3, 8.0f);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(changes.seen, (std::vector<std::pair<int, float>>{{3, 7.0f}}));
    EXPECT_EQ(storage.getValue(3), 8.0f);
}

TEST_F(ControllerTest, SyncReportsEachChangeOnceInIndexOrder)
{
    OrvVSTParameterController editorSide(&plugin, &storage, true);
    Changes changes;
    editorSide.listener = &changes;
    // The values are set out of index order, but the sync reports them as 0, 2, 3. The second sync
    // reports nothing because nothing changed, and the untouched index 1 is never reported.
    storage.setValue(3, 0.3f);
    storage.setValue(0, 0.1f);
    storage.setValue(2, 0.2f);
    editorSide.syncParameters();
    editorSide.syncParameters();
    EXPECT_EQ(changes.seen, (std::vector<std::pair<int, float>>{{0, 0.1f}, {2, 0.2f}, {3, 0.3f}}));
}

TEST_F(ControllerTest, OutOfRangeIndexesChangeNothing)
{
    OrvVSTParameterController editorSide(&plugin, &storage, true);
    // The indexes are one below the range, one past its last slot (4 of 0..3), and far beyond it.
    // For each, set and begin do nothing and get answers 0.
    for (int index : {-1, 4, 1000}) {
        editorSide.setParameter(index, 1.0f);
        editorSide.beginParameterChange(index);
        EXPECT_EQ(editorSide.getParameter(index), 0.0f);
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(ControllerTest, WithoutStorageItSaysSoAndAnswersZero)
{
    // With null storage, get answers 0, and get and set each print the error text with no newline,
    // giving the two copies joined.
    OrvVSTParameterController orphan(&plugin, nullptr, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(orphan.getParameter(0), 0.0f);
    orphan.setParameter(0, 1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: NO PARAMETERS!ERROR: NO PARAMETERS!");
}

// ---- The multi-parameter controller's mappings ----

MultiParameterDescriptor linear(float minimum, float maximum)
{
    MultiParameterDescriptor d;
    d.minimum = minimum;
    d.maximum = maximum;
    // Every other descriptor field keeps its default; span caches maximum - minimum for the
    // mapping functions.
    d.span = maximum - minimum;
    return d;
}

TEST(MultiParameterMapping, LinearCurvedIntegerAndBipolarRoundTrip)
{
    MultiParameterDescriptor curved = linear(20.0f, 20000.0f);
    curved.curve = 1.0f;
    curved.k = 4.0f;
    // The curve's k and its precomputed expm1(k) go together; the cases only pin the curve's end
    // points, 20 and 20000.
    curved.expm1K = std::expm1(4.0f);
    MultiParameterDescriptor choice = linear(1.0f, 4.0f);
    choice.integer = 1;
    // Worked value: 1 + 0.3 * 3 = 1.9 on the linear scale, and 2 is the expected plain value.
    MultiParameterDescriptor bipolar = linear(0.0f, 10.0f);
    // The bipolar 0..10 range covers -10..10 around 0.5: 0.75 gives 5, 0.25 gives -5, and 0.5
    // gives 0.
    bipolar.bipolar = 1;

    struct Case {
        const MultiParameterDescriptor* d;
        float normalized;
        float plain;
    };
    const Case cases[] = {
        {&curved, 0.0f, 20.0f},   {&curved, 1.0f, 20000.0f}, {&choice, 0.0f, 1.0f},   {&choice, 0.3f, 2.0f},
        {&choice, 1.0f, 4.0f},    {&bipolar, 0.5f, 0.0f},    {&bipolar, 0.0f, -10.0f}, {&bipolar, 1.0f, 10.0f},
        {&bipolar, 0.75f, 5.0f},  {&bipolar, 0.25f, -5.0f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(plainFromNormalized(*c.d, c.normalized), c.plain, 1e-3f * (1.0f + std::fabs(c.plain)));
        // The inverse mapping is checked only where it can round-trip: plain 2 cannot map back to
        // the integer case's 0.3.
        if (!c.d->integer || c.normalized == 0.0f || c.normalized == 1.0f) {
            EXPECT_NEAR(normalizedFromPlain(*c.d, c.plain), c.normalized, 1e-5f);
        }
    }
}

TEST(MultiParameterController, SetStoresNormalizedAndAutomatesOnlyAutomatableWhenOn)
{
    std::vector<HostCall> calls;
    recordedCalls = &calls;
    SimpleParameterStorage unused;
    TenthsPlugin plugin{unused};
    MultiParameterStorageVST storage(&plugin, "Someone");
    // Two parameters with 0..100 ranges; the storage keeps normalized values, so 25 and 50 are
    // stored as 0.25 and 0.5.
    storage.resize(2);
    storage.descriptors[0] = linear(0.0f, 100.0f);
    storage.descriptors[1] = linear(0.0f, 100.0f);
    storage.descriptors[1].automatable = 0;
    OrvMultiParameterController controller(&storage, true);
    controller.setParameter(0, 25.0f);
    // The repeated 25 produces one automate call. The second parameter is not automatable, so its
    // begin edit produces no call while its set still automates.
    controller.setParameter(0, 25.0f);
    controller.beginParameterChange(1);
    controller.setParameter(1, 50.0f);
    EXPECT_FLOAT_EQ(storage.getValue(0), 0.25f);
    EXPECT_FLOAT_EQ(storage.getValue(1), 0.5f);
    // Automation of the value itself goes by suppression and the automate flag; begin and end edit
    // also by the automatable flag.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].opcode, audioMasterAutomate);
    EXPECT_FLOAT_EQ(calls[0].opt, 0.25f);
    EXPECT_EQ(calls[1].opcode, audioMasterAutomate);
    // The name given to the storage sets maxNameLength: 64 here, and 8 for the name passed in the
    // next line.
    EXPECT_EQ(storage.maxNameLength, 64);
    EXPECT_EQ(MultiParameterStorageVST(nullptr, "MAGIX").maxNameLength, 8);
    // The pointer is reset because the local calls vector is about to go out of scope.
    recordedCalls = nullptr;
}

} // namespace

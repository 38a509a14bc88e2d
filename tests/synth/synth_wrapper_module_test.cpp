// A synth graph nested as one module of another: the audio it renders there, the parameters it
// mirrors in both directions, its capabilities, and the small queue objects around it.

#include "engine/standard_module.h"
#include "modules/generic/audio_out.h"
#include "modules/generic/vco.h"
#include "parameters/parameter.h"
#include "synth/synth_wrapper_module.h"
#include "tests/synth/stand_in_modules.h"
#include "tests/synth/synth_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace synth_test;

// The wrapper as a graph's own class would derive it; the test installs the inner synth.
class TestWrapper final : public SynthWrapperModule {
public:
    static constexpr const char* typeId = "test_synth_wrapper";
    static constexpr std::int32_t numInputs = 2;
    static constexpr std::int32_t numOutputs = 2;
};

module_record* createWrapper(const char* line)
{
    return standard_module_create<TestWrapper>(line);
}

TestWrapper& wrapperOf(module_record* record)
{
    return *static_cast<TestWrapper*>(standard_module_of(record));
}

// The inner graph: a sine vco on both channels of its audio output.
bool buildInner(ScriptedSynth& s, module_record** vco)
{
    module_record* osc = s.add("osc", create_vco, true, nullptr);
    module_record* out = s.add("out", create_stereo_audio_out, true, nullptr);
    if (!osc || !out)
        return false;
    s.connect(osc, 1, out, 1, true);
    s.connect(osc, 1, out, 2, true);
    parameter_event e{};
    e.kind = kParameterEventMidiValue;
    e.parameter_id = 4;
    e.midi_value = 0;
    osc->apply_parameter_event(osc, &e);
    if (vco)
        *vco = osc;
    return true;
}

struct Nested {
    SynthPtr inner;
    SynthPtr outer;
    module_record* wrapper = nullptr;
    module_record* innerVco = nullptr;
};

using InnerBuilder = std::function<bool(ScriptedSynth&, module_record**)>;

// The wrapper in an outer graph, over the inner graph `build` makes; innerVco is the module the
// builder hands back.
Nested makeNestedOver(const InnerBuilder& build, OrvGuiQueueWriter* outerWriter = nullptr)
{
    Nested n;
    n.outer = makeSynth(
        [&](ScriptedSynth& s) {
            n.wrapper = s.add("sub", createWrapper, true, nullptr);
            module_record* out = s.add("out", create_stereo_audio_out, true, nullptr);
            s.connect(n.wrapper, 1, out, 1, true);
            s.connect(n.wrapper, 2, out, 2, true);
            return n.wrapper && out;
        },
        nullptr, nullptr, outerWriter);
    TestWrapper& w = wrapperOf(n.wrapper);
    n.inner = makeSynth([&](ScriptedSynth& s) { return build(s, &n.innerVco); }, nullptr, &w.noOpQueue, &w);
    w.installInnerSynth(n.inner.get());
    return n;
}

Nested makeNested(OrvGuiQueueWriter* outerWriter = nullptr)
{
    return makeNestedOver(buildInner, outerWriter);
}

std::vector<float> renderLeft(Synth& synth, int frames, int blocks)
{
    std::vector<float> all;
    std::vector<float> left(static_cast<std::size_t>(frames));
    std::vector<float> right(static_cast<std::size_t>(frames));
    for (int b = 0; b < blocks; ++b) {
        float* outputs[2] = {left.data(), right.data()};
        synth.processBlock(nullptr, outputs, frames, nullptr, 2);
        all.insert(all.end(), left.begin(), left.end());
    }
    return all;
}

TEST(SynthWrapperModule, ANestedSynthRendersWhatItRendersAlone)
{
    SynthPtr alone = makeSynth([](ScriptedSynth& s) { return buildInner(s, nullptr); });
    ASSERT_TRUE(alone);
    const std::vector<float> reference = renderLeft(*alone, 300, 20);
    Nested n = makeNested();
    ASSERT_TRUE(n.outer && n.inner);
    const std::vector<float> nested = renderLeft(*n.outer, 300, 20);
    EXPECT_EQ(nested, reference);
    EXPECT_NE(reference[250], 0.0f);
}

TEST(SynthWrapperModule, OwnParametersReachTheInnerModuleAndInnerReportsComeBack)
{
    RecordingWriter outerWriter;
    Nested n = makeNested(&outerWriter);
    TestWrapper& w = wrapperOf(n.wrapper);
    // Own parameter 5 mirrors the inner vco's coarse pitch (its panel value 0..127).
    Parameter* coarse = w.addMirroredParameter(5, "coarse", n.innerVco, 1, SynthWrapperModule::kLinear, 0.0f, 127.0f,
                                               0.0f, 0, 0, false);
    ASSERT_NE(coarse, nullptr);
    parameter_event readBack{};
    n.innerVco->get_parameter_event(n.innerVco, 1, &readBack);
    EXPECT_EQ(readBack.midi_value, 64);  // bound: its MIDI value 64 was sent at once

    parameter_event e{};
    e.kind = kParameterEventMidiFloat;
    e.parameter_id = 5;
    e.midi_float = 100.0f;
    n.wrapper->apply_parameter_event(n.wrapper, &e);
    n.innerVco->get_parameter_event(n.innerVco, 1, &readBack);
    EXPECT_EQ(readBack.midi_value, 100);

    // The inner module reports a change of its own: the own parameter follows and the outer
    // listener hears of it.
    n.wrapper->listed = 1;
    outerWriter.messages.clear();
    w.parameterIntChanged(n.innerVco, 1, 30);
    EXPECT_EQ(coarse->getMidiValue(), 30);
    ASSERT_FALSE(outerWriter.messages.empty());
    EXPECT_EQ(outerWriter.messages.back().code, 5);

    // A choice binding goes inward only.
    const char* items[] = {"Sine", "Pulse", "Saw", nullptr};
    Parameter* wave = w.addChoiceParameter(6, items, n.innerVco, 4);
    ASSERT_NE(wave, nullptr);
    w.parameterIntChanged(n.innerVco, 4, 2);
    EXPECT_EQ(wave->getMidiValue(), 0);

    EXPECT_EQ(w.addMirroredParameter(7, "x", n.innerVco, 2, 5, 0.0f, 1.0f, 0.0f, 0, 0, false), nullptr);
    EXPECT_EQ(w.bindingOf(7), nullptr);
    EXPECT_EQ(module_find_parameter_by_id(n.wrapper, 7), nullptr);
}

// The three ways to copy an inner parameter as an own one: a plain clone stands alone, a bound
// clone follows the inner parameter both ways (or only inward with the reverse flag), and a mirror
// is a bound clone that the own parameter list keeps out of texts and parameter events.
struct CopyCase {
    const char* name;
    enum Kind { kClone, kCloneBound, kCloneBoundReverse, kMirror } kind;
    bool ownEventReachesInner;  // a parameter event on the own copy moves the inner parameter
    bool innerReportMovesOwn;   // an inner report of a change moves the own copy
};

class InnerParameterCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(InnerParameterCopies, CopyTheInnerParameterAndBindAsAsked)
{
    const CopyCase& c = GetParam();
    // The inner module: a probe whose parameter 1 ("level") is in its parameter list, marked.
    Nested n = makeNestedOver([](ScriptedSynth& s, module_record** probe) {
        *probe = s.add("p", stand_in::probe_new, true, nullptr);
        if (!*probe)
            return false;
        module_find_parameter_by_id(*probe, 1)->flags = kParameterMarked;
        return true;
    });
    ASSERT_TRUE(n.outer && n.inner);
    TestWrapper& w = wrapperOf(n.wrapper);
    // The inner level at MIDI 90 before it is copied.
    parameter_event set{};
    set.kind = kParameterEventMidiValue;
    set.parameter_id = 1;
    set.midi_value = 90;
    n.innerVco->apply_parameter_event(n.innerVco, &set);
    const parameter_node* inner = module_find_parameter_by_id(n.innerVco, 1);
    ASSERT_NE(inner, nullptr);

    Parameter* own = nullptr;
    switch (c.kind) {
    case CopyCase::kClone: own = w.cloneInnerParameter(9, n.innerVco, 1); break;
    case CopyCase::kCloneBound: own = w.cloneInnerParameter(9, n.innerVco, 1, false); break;
    case CopyCase::kCloneBoundReverse: own = w.cloneInnerParameter(9, n.innerVco, 1, true); break;
    case CopyCase::kMirror: own = w.mirrorInnerParameter(9, n.innerVco, 1); break;
    }
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getId(), 9);
    EXPECT_STREQ(own->getName(), inner->parameter->getName());
    EXPECT_EQ(own->getMidiValue(), 90);
    const parameter_node* listed = module_find_parameter_by_id(n.wrapper, 9);
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->parameter, own);
    EXPECT_EQ(listed->flags, c.kind == CopyCase::kMirror ? kParameterDisplayOnly : inner->flags);
    EXPECT_EQ(w.bindingOf(9) != nullptr, c.kind != CopyCase::kClone);
    if (const SynthWrapperModule::Binding* b = w.bindingOf(9)) {
        EXPECT_EQ(b->reverse, c.kind == CopyCase::kCloneBoundReverse);
    }

    parameter_event e{};
    e.kind = kParameterEventMidiFloat;
    e.parameter_id = 9;
    e.midi_float = 100.0f;
    n.wrapper->apply_parameter_event(n.wrapper, &e);
    EXPECT_EQ(stand_in::probeOf(n.innerVco).level.getMidiValue(), c.ownEventReachesInner ? 100 : 90);

    const int before = own->getMidiValue();
    w.parameterIntChanged(n.innerVco, 1, 30);
    EXPECT_EQ(own->getMidiValue(), c.innerReportMovesOwn ? 30 : before);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InnerParameterCopies,
    ::testing::Values(CopyCase{"clone", CopyCase::kClone, false, false},
                      CopyCase{"clone_bound", CopyCase::kCloneBound, true, true},
                      CopyCase{"clone_bound_inward_only", CopyCase::kCloneBoundReverse, true, false},
                      CopyCase{"mirror", CopyCase::kMirror, false, true}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(SynthWrapperModule, CopiesOfAMissingInnerParameterAreNotMade)
{
    Nested n = makeNested();
    ASSERT_TRUE(n.outer && n.inner);
    TestWrapper& w = wrapperOf(n.wrapper);
    EXPECT_EQ(w.cloneInnerParameter(9, n.innerVco, 999), nullptr);
    EXPECT_EQ(w.cloneInnerParameter(9, n.innerVco, 999, false), nullptr);
    EXPECT_EQ(w.mirrorInnerParameter(9, n.innerVco, 999), nullptr);
    EXPECT_EQ(module_find_parameter_by_id(n.wrapper, 9), nullptr);
    EXPECT_EQ(w.bindingOf(9), nullptr);
}

TEST(SynthWrapperModule, AudioThroughDispatchOnlyWhenItsPortsAreNotUsed)
{
    Nested n = makeNested();
    TestWrapper& w = wrapperOf(n.wrapper);
    EXPECT_EQ(n.wrapper->can_do(n.wrapper, kCapabilityMidiInput), 1);
    EXPECT_EQ(n.wrapper->can_do(n.wrapper, kCapabilitySyncInput), 1);
    EXPECT_EQ(n.wrapper->can_do(n.wrapper, kCapabilityAudioInput), 0);
    EXPECT_EQ(n.wrapper->can_do(n.wrapper, kCapabilityAudioOutput), 0);
    w.useAudioPorts = false;
    EXPECT_EQ(n.wrapper->can_do(n.wrapper, kCapabilityAudioInput), 1);

    std::vector<float> left(64, 7.0f);
    std::vector<float> right(64, 7.0f);
    float* pair[2] = {left.data(), right.data()};
    EXPECT_EQ(n.wrapper->dispatch(n.wrapper, kCapabilityAudioOutput, pair, 2), 0);
    n.wrapper->process(n.wrapper, 32);
    n.wrapper->process(n.wrapper, 32);  // each process moves on by its frames
    EXPECT_NE(left[40], 7.0f);
    EXPECT_EQ(w.outputLeft, left.data() + 64);
}

TEST(SynthQueues, TheNoOpQueueHoldsNothingAndTheBufferedWriterKeeps1024Reports)
{
    SynthWrapperModule::NoOpSynthQueue none;
    parameter_event e{};
    e.kind = kParameterEventValue;
    none.push(e);
    EXPECT_FALSE(none.pop(e));

    ReportBufferWriter writer;
    for (int i = 0; i < 1030; ++i)
        writer.parameterIntChanged(nullptr, i, i);
    writer.parameterValueChanged(nullptr, 5000, 0.5f);
    writer.parameterTextChanged(nullptr, 1, "dropped");
    ASSERT_EQ(writer.count(), 1024);
    EXPECT_EQ(writer.entry(1023).parameterId, 1023);
    EXPECT_EQ(writer.entry(1023).bits, 1023u);
    writer.clear();
    writer.parameterValueChanged(nullptr, 9, 0.5f);
    float value = 0.0f;
    std::memcpy(&value, &writer.entry(0).bits, sizeof value);
    EXPECT_EQ(value, 0.5f);
}

} // namespace

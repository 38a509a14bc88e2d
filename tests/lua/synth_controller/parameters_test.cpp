// Parameters between the plug-in's storage, the controller's cache and the synth: mirroring at
// initialisation, the push of every block, the scripts' operations, and MIDI links.

#include "controller_harness.h"
#include "lua/midi_map.h"

namespace {

using controllertest::FakeParameters;
using controllertest::Harness;
using controllertest::StandInDsp;
using Call = FakeParameters::Call;
using Set = StandInDsp::Set;

TEST(SynthControllerParameters, InitializeMirrorsTheSynthWithAutomationSuppressed)
{
    Harness h;  // 4 parameters, the first 2 automatable; values 0.1 .. 0.4
    h.start();
    EXPECT_EQ(h.parameters.calls, (std::vector<Call>{{"set", 0, 0.1f, 1}, {"set", 1, 0.2f, 1}}));
    EXPECT_EQ(h.number("synth.parameterCount"), 4.0);
    EXPECT_FLOAT_EQ(h.number("synth.getParameter(3)"), 0.3f);
    EXPECT_FLOAT_EQ(h.number("synth.getParameter(0)"), 0.1f);  // 0 reads parameter 1
    EXPECT_EQ(h.eval("synth.getParameter(5)"), "nil");
    EXPECT_FLOAT_EQ(h.number("synth.getParameter('ignored', 4)"), 0.4f);  // the last argument is the index
    EXPECT_EQ(h.dsp.initializedRate, 44100.0f);
    // Blocks before any resume already push (a host that never resumes still runs).
    h.parameters.values[1] = 0.9f;
    h.block(4);
    EXPECT_EQ(h.dsp.sets, (std::vector<Set>{{1, 0.9f}}));
}

TEST(SynthControllerParameters, EachBlockPushesChangedHostValuesAndDirtyInternalOnes)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.dsp.sets.clear();
    h.block(4);
    EXPECT_TRUE(h.dsp.sets.empty());

    h.parameters.values[0] = 0.7f;
    h.run("synth.setParameter(4, 0.25)");  // internal, running: waits for the push
    EXPECT_TRUE(h.dsp.sets.empty());
    h.block(4);
    EXPECT_EQ(h.dsp.sets, (std::vector<Set>{{0, 0.7f}, {3, 0.25f}}));
    h.block(4);
    EXPECT_EQ(h.dsp.sets.size(), 2u);

    // A host-visible parameter goes through the parameter controller.
    h.run("synth.setParameter(2, 0.125)");
    EXPECT_EQ(h.parameters.calls.back(), (Call{"set", 1, 0.125f, 0}));
    h.run("synth.setParameterWithoutAutomation(2, 0.5)");
    EXPECT_EQ(h.parameters.calls.back(), (Call{"set", 1, 0.5f, 1}));
    EXPECT_EQ(h.parameters.suppressionCount.load(), 0);
    h.run("synth.setParameter(9, 1)");  // beyond the count: ignored
    h.block(4);
    EXPECT_EQ(h.dsp.sets.back(), (Set{1, 0.5f}));
}

TEST(SynthControllerParameters, ApplyNowReachesTheSynthAtOnceOnlyInASafeContext)
{
    Harness h(R"lua(
      function callbacks.safe() synth.setParameter(3, 0.75, true) end
    )lua");
    h.start();
    h.controller->resume(44100.0f);
    h.dsp.sets.clear();
    h.run("synth.setParameter(3, 0.5, true)");  // running, not safe: next push
    EXPECT_TRUE(h.dsp.sets.empty());
    h.run("synth.setDSPAtomicSlot(134, 1)");
    h.block(4);
    EXPECT_EQ(h.dsp.sets, (std::vector<Set>{{2, 0.5f}}));
    h.controller->idle();
    EXPECT_EQ(h.dsp.sets.back(), (Set{2, 0.75f}));
}

TEST(SynthControllerParameters, EditGesturesCountIndexesLikeGetAndSet)
{
    Harness h;
    h.start();
    h.parameters.calls.clear();
    h.run("synth.beginParameterChange(1) synth.setParameter(1, 0.3) synth.endParameterChange(1)");
    h.run("synth.beginParameterChange(2) synth.endParameterChange(3)");  // 3 is internal: no gesture
    EXPECT_EQ(h.parameters.calls, (std::vector<Call>{{"begin", 0, 0.0f, 0},
                                                     {"set", 0, 0.3f, 0},
                                                     {"end", 0, 0.0f, 0},
                                                     {"begin", 1, 0.0f, 0}}));
}

TEST(SynthControllerParameters, RefreshTakesBackWhatTheSynthReports)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.dsp.parameterValues = {0.1f, 0.6f, 0.3f, 0.8f};
    h.parameters.calls.clear();
    h.run("synth.refreshParameters()");
    EXPECT_EQ(h.parameters.calls, (std::vector<Call>{{"set", 1, 0.6f, 0}}));
    EXPECT_FLOAT_EQ(h.number("synth.getParameter(4)"), 0.8f);
    h.dsp.parameterValues[2] = 0.9f;
    h.dsp.parameterValues[3] = 0.95f;
    h.run("synth.refreshParameters(0, 3)");
    EXPECT_FLOAT_EQ(h.number("synth.getParameter(3)"), 0.9f);
    EXPECT_FLOAT_EQ(h.number("synth.getParameter(4)"), 0.8f);
}

// The wrapper's bulk push replaces the one-by-one push.
class BulkDsp : public StandInDsp, public SetParametersExtension {
public:
    void setParametersFromController(std::uint64_t first, std::uint64_t count, OrvParameterControllerInterface*,
                                     float*) override
    {
        ranges.push_back({first, count});
    }
    void setChangedParameters(std::uint64_t first, std::uint64_t count, float* values, std::uint8_t* changed) override
    {
        ranges.push_back({first, count});
        for (std::uint64_t i = first; i < first + count; ++i)
            if (changed[i]) {
                changed[i] = 0;
                setParameter(i, values[i]);
            }
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
};

TEST(SynthControllerParameters, SynthsWithTheBulkExtensionGetTwoRangesPerPush)
{
    BulkDsp dsp;
    FakeParameters parameters;
    OrvSynthController controller("", controllertest::prologueFor(""));
    controller.initialize(&dsp, &parameters, nullptr);
    controller.resume(44100.0f);
    dsp.ranges.clear();
    std::vector<float> l(4), r(4);
    float* outputs[2] = {l.data(), r.data()};
    controller.setParameter(3, 0.5f, false);
    controller.processBlock(nullptr, nullptr, nullptr, outputs, 4, true, 0, 2, nullptr);
    using Range = std::pair<std::uint64_t, std::uint64_t>;
    EXPECT_EQ(dsp.ranges, (std::vector<Range>{{0, 2}, {2, 2}}));
    EXPECT_EQ(dsp.sets.back(), (Set{2, 0.5f}));
    controller.instanceWillClose();
}

TEST(SynthControllerParameters, MidiLinksDriveParametersThroughTheNextPush)
{
    Harness h;
    h.start();
    h.controller->resume(44100.0f);
    h.run(R"lua(
      synth.enableMIDILinks()
      local map = synth.midiMapController
      map:Add(7, nil, 1, {0, 1})             -- controller 7 on any channel -> parameter 1
      map:Add('Pitch Bend', 2, 4, {0.25, 0.75}) -- bend on channel 2 -> internal parameter 4
      map:Add('Channel Pressure', nil, 3, {0.5, 0.6})
    )lua");
    ASSERT_NE(h.controller->midiLinks(), nullptr);
    h.dsp.sets.clear();
    h.parameters.calls.clear();

    CMidiEventBuffer host;
    host.addEvent(0, 0xB5, 7, 100);   // value 100 -> second element
    host.addEvent(1, 0xE0, 0, 0x7F);  // channel 1: not linked
    host.addEvent(2, 0xE1, 0, 0x10);  // channel 2, coarse 16 -> first element
    host.addEvent(3, 0xD0, 70, 0);    // pressure 70 -> second element
    h.block(4, &host);
    EXPECT_EQ(h.parameters.calls, (std::vector<Call>{{"set", 0, 1.0f, 0}}));
    EXPECT_EQ(h.dsp.sets, (std::vector<Set>{{0, 1.0f}, {2, 0.6f}, {3, 0.25f}}));

    // An unchanged value is not set again; a removed link no longer acts.
    h.run("synth.midiMapController:Remove(7, nil, 1)");
    CMidiEventBuffer again;
    again.addEvent(0, 0xB5, 7, 0);
    h.block(4, &again);
    EXPECT_EQ(h.parameters.calls.size(), 1u);
}

// The audio thread may be on any link while the scripts edit the map. A link it can reach is never
// refilled in place, and an unlinked one is freed only after the walk that might be on it ended
// (under AddressSanitizer a premature free shows up as a use after free).
TEST(MidiMapSharing, EditsNeverChangeOrFreeWhatAWalkCanReach)
{
    MidiMap* map = midi_links_new();
    float ones[128];
    float twos[128];
    std::fill(std::begin(ones), std::end(ones), 1.0f);
    std::fill(std::begin(twos), std::end(twos), 2.0f);
    MidiLink* first = midi_links_fill(map, midi_links_prepare(map, 7, 16, 1), ones);
    midi_links_fill(map, midi_links_prepare(map, 7, 16, 2), ones);
    EXPECT_TRUE(map->retired.empty());  // nothing walked: freed at once

    midi_links_begin_walk(map);
    MidiLink* standing = midi_links_first(map, 7);  // parameter 2, then parameter 1
    ASSERT_EQ(standing->parameter, 2);
    ASSERT_EQ(midi_link_next(standing), first);

    // Refilling parameter 1 publishes a copy; the link under the walk keeps its values.
    MidiLink* refilled = midi_links_fill(map, midi_links_prepare(map, 7, 16, 1), twos);
    EXPECT_NE(refilled, first);
    EXPECT_EQ(first->values[5], 1.0f);
    EXPECT_EQ(midi_link_next(standing), refilled);

    // Removing and compacting unlinks parameter 2; the walk standing on it goes on.
    midi_links_remove(map, 7, 16, 2);
    midi_links_compact(map);
    EXPECT_EQ(midi_links_first(map, 7), refilled);
    EXPECT_EQ(map->retired.size(), 2u);
    EXPECT_EQ(standing->parameter, 2);
    EXPECT_EQ(midi_link_next(standing)->values[0], 2.0f);
    midi_links_collect(map);
    EXPECT_EQ(map->retired.size(), 2u);

    midi_links_end_walk(map);
    midi_links_collect(map);
    EXPECT_TRUE(map->retired.empty());
    midi_links_free(map);
}

} // namespace

// The MIDI modulation matrices and the audio gain matrix: their parameter tables, how MIDI
// controllers reach the modulation targets, what they report each block, and the re-computation
// on a parameter change.

#include "modules/modulation/modulation_matrices.h"
#include "engine/capability_records.h"
#include "engine/host_listener.h"
#include "parameters/direct_setup.h"
#include "tests/support/midi_rig.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// Exercises the MIDI-driven parameter modulation matrices and the audio gain matrix through
// MidiRig records. rowsOf reads back the parameter tables. Each Target counts the writes a matrix
// pushes into it, through the shared writeCounts map. Reports captures what a matrix sends to its
// listener in each block. Typed tests run one scenario over the three clamped kinds, and separate
// fixtures cover BW3ParamModulationMatrix and DirectModulationMatrixModule. Targets must be added
// through dispatch before slots are set, because destination numbers follow the order of addTarget
// calls; kTargetId is the parameter id that every Target registers and every routing addresses.
constexpr int kTargetId = 7;

// (id, name, flags) of every registered parameter, in registration order.
using Row = std::tuple<int, std::string, int>;
// Walks the record's linked parameter list from first until a null next, so rows come out in
// registration order; the table tests compare that order as well as the contents.
std::vector<Row> rowsOf(module_record* record)
{
    std::vector<Row> rows;
    for (parameter_node* node = record->parameters->first; node; node = node->next)
        rows.emplace_back(node->parameter->getId(), node->parameter->getName(), node->flags);
    return rows;
}

// Records the values the matrix reports.
class Reports : public OrvGuiQueueWriter {
public:
    // One pair is appended per parameterValueChanged, in call order; fixtures clear it before each
    // block so it holds only that block's reports.
    std::vector<std::pair<int, float>> values;
    void postMessage(const OrvGuiMessage&) override {}
    void parameterValueChanged(module_record*, std::int32_t id, float value) override { values.emplace_back(id, value); }
};

// Writes into each target record, counted by its notify.
std::map<const module_record*, int> writeCounts;

// A module record with one parameter that a target writes, counting the writes.
class Target {
public:
    Target() : record_(module_allocate(0))
    {
        module_init(record_.get(), 0, 0);
        setUpDirect(parameter_, kTargetId, "target", -1000.0f, 1000.0f, 123.0f);
        module_add_parameter(record_.get(), &parameter_, 0);
        // The lambda captures nothing, so it cannot reach the Target; it counts by record address
        // in the global writeCounts map instead.
        record_->notify = [](module_record* record, int, int) { ++writeCounts[record]; };
    }
    // Erasing the entry means a later record allocated at the same address starts its count from
    // zero.
    ~Target() { writeCounts.erase(record_.get()); }
    module_record* record() { return record_.get(); }
    float value() const { return parameter_.value; }
    int writes() const
    {
        const auto found = writeCounts.find(record_.get());
        // A record that no notify has reached yet counts as zero writes rather than inserting an
        // entry.
        return found == writeCounts.end() ? 0 : found->second;
    }

private:
    RecordPtr record_;
    DirectParameter parameter_;
};

template <typename Matrix>
class MatrixRig : public MidiRig<Matrix> {
public:
    // With "8", destination slots range over 0..7. The destructor body clears the listener before
    // the reports member is destroyed, and base teardown runs after that, so it never sees a dead
    // Reports.
    MatrixRig() : MidiRig<Matrix>("8", 48000, 64) { this->record()->listener = &reports; }
    ~MatrixRig() { this->record()->listener = nullptr; }

    // Adds a single target with that weight; it becomes the next destination number.
    void addTarget(Target& target, double weight = 1.0)
    {
        // ASSERT_EQ inside a void helper ends only addTarget on failure, not the calling test;
        // each successful call gives the target the next number, 1, 2, 3.
        ASSERT_EQ(this->dispatch(20, target.record(), std::int32_t{kTargetId}, weight), 1);
    }
    void cc(std::uint32_t time, int controller, int value)
    {
        // 0xB0 is a control change on the first MIDI channel; time is the frame offset within the
        // next run.
        this->in().addEvent(time, 0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value));
    }
    Reports reports;
};

// --- The parameter tables ---

TEST(ParamModulationMatrix, FourteenParametersPerSourceWithSlotsBeforeAmounts)
{
    MidiRig<ParamModulationMatrix> rig("8");
    const std::vector<Row> rows = rowsOf(rig.record());
    // 56 rows are four sources of fourteen rows each.
    ASSERT_EQ(rows.size(), 56u);
    // The ids of one source are not contiguous: source a (from 0) uses a, 4+4a.., 20+4a.., 40+a,
    // 44+a, 48+a, then 36+a and 52+a for the outputs. Source 4 therefore gives 3, 19 for s4_dest_4
    // and 55 for its combined output.
    const std::vector<Row> firstSource = {
        {0, "midi_source1", 0},      {4, "s1_dest_1", 0},     {5, "s1_dest_2", 0},
        {6, "s1_dest_3", 0},         {7, "s1_dest_4", 0},     {20, "s1_amount_1", 0},
        {21, "s1_amount_2", 0},      {22, "s1_amount_3", 0},  {23, "s1_amount_4", 0},
        {40, "modulator1_active", 0}, {44, "modulator1_knob", 0}, {48, "modulator1_master_knob", 0},
        {36, "midi_source_1_value_output", 21}, {52, "combined_amount_1_output", 21}};
    EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 14), firstSource);
    EXPECT_EQ(rows[42], (Row{3, "midi_source4", 0}));
    EXPECT_EQ(rows[46], (Row{19, "s4_dest_4", 0}));
    EXPECT_EQ(rows[55], (Row{55, "combined_amount_4_output", 21}));
    // Destinations range over 0 .. N - 1; the active switches start on.
    EXPECT_EQ(rig.module().destinations[0].max, 7.0f);
    EXPECT_EQ(rig.module().activeSwitches[3].value, 1.0f);
}

TEST(GenericParamModulationMatrix, IdsLeaveOneGapAfterEachGroupAndSlotsInterleaveWithAmounts)
{
    EXPECT_STREQ((GenericParamModulationMatrix<4, 4>::typeId), "generic_param_modulation_matrix_4_4");
    EXPECT_STREQ((GenericParamModulationMatrix<8, 4>::typeId), "generic_param_modulation_matrix_8_4");
    EXPECT_STREQ((GenericParamModulationMatrix<12, 16>::typeId), "generic_param_modulation_matrix_12_16");
    // The template helper must yield the same text as typeId.
    EXPECT_STREQ((GenericParamModulationMatrix<4, 4>::typeId), (generic_param_modulation_matrix_type_id<4, 4>()));

    MidiRig<GenericParamModulationMatrix<4, 4>> small("8");
    std::vector<Row> rows = rowsOf(small.record());
    ASSERT_EQ(rows.size(), 56u);
    // For 4x4 each group of ids is followed by one unused id: selectors 0..3, gap 4, slots 5..20,
    // gap 21, amounts 22..37, gap 38, switches 39..42, gap 43, knobs 44..47, gap 48, master knobs
    // 49..52, gap 53, value outputs 54..57, gap 58, combined outputs 59..62.
    EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 5),
              (std::vector<Row>{{0, "midi_source1", 0}, {5, "s1_dest_1", 0}, {22, "s1_amount_1", 0},
                                {6, "s1_dest_2", 0}, {23, "s1_amount_2", 0}}));
    EXPECT_EQ(std::vector<Row>(rows.begin() + 9, rows.begin() + 14),
              (std::vector<Row>{{39, "modulator1_active", 0}, {44, "modulator1_knob", 0},
                                {49, "modulator1_master_knob", 0}, {54, "midi_source_1_value_output", 21},
                                {59, "combined_amount_1_output", 21}}));

    MidiRig<GenericParamModulationMatrix<8, 4>> large("8");
    rows = rowsOf(large.record());
    // 112 rows are eight sources of fourteen rows, and rows 98 onward (7 × 14) belong to the
    // eighth source.
    ASSERT_EQ(rows.size(), 112u);
    const std::vector<Row> eighth(rows.begin() + 98, rows.end());
    // With eight selectors, slots start at 9, so s8_dest_1 is 9 + 7 × 4 = 37. Amounts start after
    // gap 41 at 42, so s8_amount_1 is 42 + 28 = 70. Each later group shifts by one more gap.
    EXPECT_EQ(eighth, (std::vector<Row>{{7, "midi_source8", 0},
                                        {37, "s8_dest_1", 0}, {70, "s8_amount_1", 0},
                                        {38, "s8_dest_2", 0}, {71, "s8_amount_2", 0},
                                        {39, "s8_dest_3", 0}, {72, "s8_amount_3", 0},
                                        {40, "s8_dest_4", 0}, {73, "s8_amount_4", 0},
                                        {82, "modulator8_active", 0}, {91, "modulator8_knob", 0},
                                        {100, "modulator8_master_knob", 0},
                                        {109, "midi_source_8_value_output", 21},
                                        {118, "combined_amount_8_output", 21}}));
}

TEST(BW3ParamModulationMatrix, SourceTwoNamesCarryTheirPrefixAndTheOutputsComeBeforeTheSwitches)
{
    MidiRig<BW3ParamModulationMatrix> rig("8");
    const std::vector<Row> rows = rowsOf(rig.record());
    // 22 rows are two sources of a selector, four slots and four amounts, plus two value outputs
    // and two switches. Here each id equals its row index, and the first source's names carry no
    // prefix.
    ASSERT_EQ(rows.size(), 22u);
    EXPECT_EQ(rows[0], (Row{0, "midi_source", 0}));
    EXPECT_EQ(rows[1], (Row{1, "dest_1", 0}));
    EXPECT_EQ(rows[8], (Row{8, "amount_4", 0}));
    EXPECT_EQ(rows[9], (Row{9, "midi_source2", 0}));
    EXPECT_EQ(rows[10], (Row{10, "s2_dest_1", 0}));
    EXPECT_EQ(rows[17], (Row{17, "s2_amount_4", 0}));
    EXPECT_EQ(rows[18], (Row{18, "midi_source_1_value_output", 21}));
    EXPECT_EQ(rows[19], (Row{19, "midi_source_2_value_output", 21}));
    EXPECT_EQ(rows[20], (Row{20, "modulator1_active", 0}));
    EXPECT_EQ(rows[21], (Row{21, "modulator2_active", 0}));
}

TEST(DirectModulationMatrixModule, TwoByThreeGainsNamedInputFirst)
{
    MidiRig<DirectModulationMatrixModule> rig("2 3");
    EXPECT_EQ(rig.record()->input_count, 2);
    EXPECT_EQ(rig.record()->output_count, 3);
    EXPECT_STREQ(rig.record()->instance_name, "rig");
    // The id for input i and output o is (i-1) × outputs + (o-1); for example, mod_2_to_1 is 1 × 3
    // + 0 = 3.
    EXPECT_EQ(rowsOf(rig.record()), (std::vector<Row>{{0, "mod_1_to_1", 0}, {1, "mod_1_to_2", 0}, {2, "mod_1_to_3", 0},
                                                      {3, "mod_2_to_1", 0}, {4, "mod_2_to_2", 0}, {5, "mod_2_to_3", 0}}));
}

// --- The clamped matrices, one behaviour at a time over the three kinds ---

using ClampedKinds = ::testing::Types<ParamModulationMatrix, GenericParamModulationMatrix<4, 4>,
                                      GenericParamModulationMatrix<8, 4>>;
// GetName indexes by the type's position in ClampedKinds, so this array must keep the same order
// and length.
class KindNames {
public:
    template <typename T>
    static std::string GetName(int i)
    {
        static const char* names[] = {"Param", "Generic4x4", "Generic8x4"};
        return names[i];
    }
};

template <typename Matrix>
class Clamped : public ::testing::Test {
protected:
    // first becomes destination 1 with weight 1.0 and second becomes destination 2 with weight
    // 0.5.
    Clamped() { rig.addTarget(first, 1.0); rig.addTarget(second, 0.5); }
    Matrix& m() { return rig.module(); }
    void set(const DirectParameter& p, float value) { rig.set(p.id, value); }
    // Each source owns four consecutive slots, so dest(2, 0) is destinations[8].
    DirectParameter& dest(std::size_t a, std::size_t k) { return m().destinations[a * 4 + k]; }
    DirectParameter& amount(std::size_t a, std::size_t k) { return m().amounts[a * 4 + k]; }
    // Reports of the last block, as (id, value).
    std::vector<std::pair<int, float>> block(int frames = 64)
    {
        rig.reports.values.clear();
        rig.run(frames);
        return rig.reports.values;
    }

    MatrixRig<Matrix> rig;
    Target first;
    Target second;
};
TYPED_TEST_SUITE(Clamped, ClampedKinds, KindNames);

TYPED_TEST(Clamped, EachRoutingIsClampedBeforeItsWeightAndTheSumIsNot)
{
    auto& m = this->m();
    // A selector value above 2 picks controller value - 2.
    this->set(m.sourceSelectors[0], 2 + 74);  // controller 74
    this->set(this->dest(0, 0), 2);           // weight 0.5
    this->set(this->amount(0, 0), 1.0f);
    this->set(m.knobs[0], 1.0f);
    // Controller value 127 gives source value 1, and with knob 1 the routing sees 2, which clamps
    // to 1 before the 0.5 weight applies.
    this->rig.cc(3, 74, 127);
    this->block();
    EXPECT_FLOAT_EQ(this->second.value(), 0.5f);  // clamp(1 × 2) × 0.5
    EXPECT_EQ(this->first.value(), 0.0f);         // the re-computes pushed 0 to the unaddressed target

    this->set(this->dest(0, 1), 1);
    this->set(this->amount(0, 1), 1.0f);
    this->set(this->dest(0, 2), 1);
    this->set(this->amount(0, 2), -0.25f);
    // Routings from slot 1 (1 × 2, clamped to 1) and slot 2 (-0.25 × 2 = -0.5) both reach first
    // and add up.
    this->rig.cc(0, 74, 127);
    this->block();
    EXPECT_FLOAT_EQ(this->first.value(), 1.0f - 0.5f);  // clamp(-0.25 × 2)
    this->set(this->amount(0, 2), 1.0f);  // re-computed at once: two full routings add to 2
    EXPECT_FLOAT_EQ(this->first.value(), 2.0f);
}

TYPED_TEST(Clamped, EveryBlockReportsTheValueAndCombinedOutputsOfEverySource)
{
    auto& m = this->m();
    // Selector 1 means channel pressure; the event below arrives on the fourth channel and still
    // counts.
    this->set(m.sourceSelectors[1], 1);  // channel pressure
    this->set(m.masterKnobs[1], 0.5f);
    this->set(m.knobs[1], 0.25f);
    this->rig.in().addEvent(5, 0xD3, 127, 0);
    auto reports = this->block();
    const std::size_t sources = m.sourceSelectors.size();
    // Every source reports every block, value output first and combined output second, so reports
    // 2 and 3 belong to source index 1.
    ASSERT_EQ(reports.size(), 2 * sources);
    for (std::size_t a = 0; a < sources; ++a) {
        EXPECT_EQ(reports[2 * a].first, m.valueOutputs[a].id);
        EXPECT_EQ(reports[2 * a + 1].first, m.combinedOutputs[a].id);
    }
    EXPECT_FLOAT_EQ(reports[2].second, 1.0f);
    // The value 1 comes from pressure data 127.
    EXPECT_FLOAT_EQ(reports[3].second, 1.5f);  // last value + master knob; the knob stays out
    reports = this->block();                   // again without MIDI
    ASSERT_EQ(reports.size(), 2 * sources);
    // The last source value is held, so a block without MIDI repeats the same combined output.
    EXPECT_FLOAT_EQ(reports[3].second, 1.5f);
}

TYPED_TEST(Clamped, WithEverySourceOffOnlyTheValueOutputsAreReported)
{
    auto& m = this->m();
    // Selector 3 is controller 1.
    this->set(m.sourceSelectors[0], 3);
    this->set(this->dest(0, 0), 1);
    this->set(this->amount(0, 0), 1.0f);
    this->rig.cc(0, 1, 64);
    this->block();
    const float before = this->first.value();
    EXPECT_GT(before, 0.0f);
    // Setting the selector to 0 turns the source off.
    this->set(m.sourceSelectors[0], 0);  // clears the value output and pushes 0
    const int writes = this->first.writes();
    this->rig.cc(0, 1, 127);
    const auto reports = this->block();
    // There is one report per source and no combined outputs, so every source starts off apart
    // from the one set above.
    ASSERT_EQ(reports.size(), m.sourceSelectors.size());
    for (std::size_t a = 0; a < reports.size(); ++a)
        EXPECT_EQ(reports[a], (std::pair<int, float>{m.valueOutputs[a].id, 0.0f}));
    // The controller-1 event no longer reaches first once its source is off.
    EXPECT_EQ(this->first.writes(), writes);
}

TYPED_TEST(Clamped, OnlyTheLastEventBeforeTheBlockEndCountsAndSourcesMayShareIt)
{
    auto& m = this->m();
    this->set(m.sourceSelectors[0], 2 + 11);
    this->set(m.sourceSelectors[1], 2 + 11);
    this->set(this->dest(0, 0), 1);
    this->set(this->amount(0, 0), 1.0f);
    this->set(this->dest(1, 0), 1);
    this->set(this->amount(1, 0), 0.5f);
    // Both sources follow controller 11. The events at frames 1 and 9 both land in this 64-frame
    // block, and the later one (0) wins. The event at frame 64 falls outside the block.
    this->rig.cc(1, 11, 127);
    this->rig.cc(9, 11, 0);
    this->rig.cc(64, 11, 127);  // at frame n: not this block's
    this->block();
    EXPECT_EQ(this->first.value(), 0.0f);
    // The second source read the same event as the first.
    EXPECT_EQ(m.lastSourceValues[1], 0.0f);
}

TYPED_TEST(Clamped, AnEventOfValueZeroStillPushesButAnIdleSourceAtZeroDoesNot)
{
    auto& m = this->m();
    this->set(m.sourceSelectors[0], 2 + 1);
    this->set(this->dest(0, 0), 1);
    this->set(this->amount(0, 0), 1.0f);
    // This first block has no MIDI; the write count is read after it.
    this->block();
    int writes = this->first.writes();
    this->block();
    // With no event, a source sitting at 0 pushes nothing.
    EXPECT_EQ(this->first.writes(), writes);
    this->rig.cc(0, 1, 0);
    this->block();
    // A new event pushes even though it leaves the value at 0.
    EXPECT_EQ(this->first.writes(), writes + 1);
    EXPECT_EQ(this->first.value(), 0.0f);
    // A source that is off still routes its knobs while another source is on.
    this->set(this->dest(2, 0), 2);
    this->set(this->amount(2, 0), 1.0f);
    this->set(m.knobs[2], 0.5f);
    this->block();
    // Source 2's knob of 0.5 with amount 1 reaches destination 2 (weight 0.5), giving 0.5 × 0.5 =
    // 0.25.
    EXPECT_FLOAT_EQ(this->second.value(), 0.25f);
}

TYPED_TEST(Clamped, ChangingASelectorClearsItsValueBeforeTheRecompute)
{
    auto& m = this->m();
    this->set(m.sourceSelectors[1], 2 + 7);
    this->set(this->dest(1, 0), 1);
    this->set(this->amount(1, 0), 1.0f);
    this->rig.cc(0, 7, 127);
    this->block();
    EXPECT_FLOAT_EQ(this->first.value(), 1.0f);
    EXPECT_EQ(m.valueOutputs[1].value, 1.0f);
    // A set with no block run already clears the value output and re-computes first to 0.
    this->set(m.sourceSelectors[1], 2 + 8);
    EXPECT_EQ(m.valueOutputs[1].value, 0.0f);
    EXPECT_EQ(this->first.value(), 0.0f);
    // A switch turned off removes the source from the re-compute too.
    this->set(m.knobs[1], 0.5f);
    // Even with its value cleared, the source's knob alone routes 0.5 × amount 1 × weight 1.
    EXPECT_FLOAT_EQ(this->first.value(), 0.5f);
    this->set(m.activeSwitches[1], 0.0f);
    EXPECT_EQ(this->first.value(), 0.0f);
}

TYPED_TEST(Clamped, TargetsAreNumberedInDispatchOrderAndOnlyTheFirstThreeCodesAreAdvertised)
{
    auto& m = this->m();
    // canDo advertises codes 20 to 22 but not 23, yet dispatch(23) below still adds a target.
    EXPECT_EQ(this->rig.canDo(20), 1);
    EXPECT_EQ(this->rig.canDo(21), 1);
    EXPECT_EQ(this->rig.canDo(22), 1);
    EXPECT_EQ(this->rig.canDo(23), 0);
    Target third;
    // The 2.0 in this list does not appear among modulatorWeights below; the expected 1.0 on third
    // is knob 0.5 × 2.
    auto* mixed = new MixedTargetList{{{third.record()}, kTargetId, 2.0f}};
    EXPECT_EQ(this->rig.dispatch(23, mixed), 1);
    // Null specs for codes 22 and 21 and the unknown code 24 return 0 and add no target, which
    // leaves the count at three.
    EXPECT_EQ(this->rig.dispatch(22, static_cast<MultiTargetSpec*>(nullptr)), 0);
    EXPECT_EQ(this->rig.dispatch(21, static_cast<PolyTargetSpec*>(nullptr), 1.0), 0);
    EXPECT_EQ(this->rig.dispatch(24, nullptr), 0);
    ASSERT_EQ(m.targets.count(), 3u);
    EXPECT_EQ(m.targets.modulatorWeights, (std::vector<float>{1.0f, 0.5f, 1.0f}));
    this->set(m.knobs[0], 0.5f);
    this->set(this->dest(0, 3), 3);
    this->set(this->amount(0, 3), 1.0f);
    EXPECT_FLOAT_EQ(third.value(), 1.0f);  // 0.5 scaled by the group's range 2
    // 7 is within the slot range 0..7, but no target has number 7, so third is re-computed back to
    // 0.
    this->set(this->dest(0, 3), 7);          // beyond the targets: addresses nothing
    EXPECT_EQ(third.value(), 0.0f);
}

TEST(GenericParamModulationMatrix, AnUnusedIdInsideTheRangeRecomputesAndIdSDoesNothing)
{
    // This rig has slots 5..20 and gaps at 4, 21, 48 and 53.
    MatrixRig<GenericParamModulationMatrix<4, 4>> rig;
    Target target;
    rig.addTarget(target);
    const int before = target.writes();
    // Unused ids 21 and 48 each cause one re-compute write.
    rig.record()->notify(rig.record(), 21, 2);
    rig.record()->notify(rig.record(), 48, 2);
    EXPECT_EQ(target.writes(), before + 2);
    // Id 4, the gap right after the four selectors, causes no write, and neither do 53 and the
    // value output 54.
    rig.record()->notify(rig.record(), 4, 2);
    rig.record()->notify(rig.record(), 53, 2);
    rig.record()->notify(rig.record(), 54, 2);
    EXPECT_EQ(target.writes(), before + 2);
}

TEST(ParamModulationMatrix, OutputIdsDoNotRecompute)
{
    MatrixRig<ParamModulationMatrix> rig;
    Target target;
    rig.addTarget(target);
    const int before = target.writes();
    // Ids 36 to 39 are value outputs, 52 to 55 combined outputs, and 56 lies past the table; none
    // of them re-computes.
    for (int id : {36, 39, 52, 55, 56})
        rig.record()->notify(rig.record(), id, 2);
    EXPECT_EQ(target.writes(), before);
    // Each id is the first or last of an input group: slot 4, amount 35, switch 40 and master knob
    // 51. Each causes one write.
    for (int id : {4, 35, 40, 51})
        rig.record()->notify(rig.record(), id, 2);
    EXPECT_EQ(target.writes(), before + 4);
}

// --- BW3ParamModulationMatrix ---

class BW3 : public ::testing::Test {
protected:
    // target becomes destination 1 with weight 1.
    BW3() { rig.addTarget(target, 1.0); }
    void set(int id, float value) { rig.set(id, value); }
    std::vector<std::pair<int, float>> block()
    {
        rig.reports.values.clear();
        rig.run(64);
        return rig.reports.values;
    }
    MatrixRig<BW3ParamModulationMatrix> rig;
    Target target;
    BW3ParamModulationMatrix& m() { return rig.module(); }
};

TEST_F(BW3, WithoutSlotsItFollowsTheControllerSilentlyAndReportsOnceASlotIsSet)
{
    set(BW3ParamModulationMatrix::kSource1, 2 + 1);
    const int writes = target.writes();
    rig.cc(0, 1, 127);
    // With no slot set, the controller moves the value output but the block reports nothing and
    // writes nothing.
    EXPECT_TRUE(block().empty());
    EXPECT_EQ(m().parameters[BW3ParamModulationMatrix::kValueOutput1].value, 1.0f);
    EXPECT_EQ(target.writes(), writes);
    set(BW3ParamModulationMatrix::kDest1, 1);
    set(BW3ParamModulationMatrix::kAmount1, -1.0f);
    // Setting the amount re-computes at once from the held value 1: 1 × -1.
    EXPECT_FLOAT_EQ(target.value(), -1.0f);  // re-computed from the followed value
    // Once a slot is set, both value outputs (ids 18 and 19) are reported every block.
    EXPECT_EQ(block(), (std::vector<std::pair<int, float>>{{18, 1.0f}, {19, 0.0f}}));
}

TEST_F(BW3, RoutingsMultiplyWithoutAClampAndAddUpToTwo)
{
    set(BW3ParamModulationMatrix::kSource1, 2 + 1);
    set(BW3ParamModulationMatrix::kDest1, 1);
    set(BW3ParamModulationMatrix::kAmount1, 1.0f);
    set(BW3ParamModulationMatrix::kDest1 + 1, 1);
    set(BW3ParamModulationMatrix::kAmount1 + 1, 1.0f);
    rig.cc(0, 1, 127);
    block();
    // Each routing gives 1 × 1 with no clamp, and the two add up to 2.
    EXPECT_FLOAT_EQ(target.value(), 2.0f);
    rig.cc(0, 1, 0);  // a new event of value 0 still pushes
    const int writes = target.writes();
    block();
    EXPECT_EQ(target.writes(), writes + 1);
    EXPECT_EQ(target.value(), 0.0f);
    block();  // a held 0 pushes nothing
    EXPECT_EQ(target.writes(), writes + 1);
}

TEST_F(BW3, AHeldSourceTwoKeepsModulatingAndItsSelectorClearsIt)
{
    set(BW3ParamModulationMatrix::kSource2, 1);  // pressure
    set(BW3ParamModulationMatrix::kDest2, 1);
    set(BW3ParamModulationMatrix::kAmount2, 0.5f);
    set(BW3ParamModulationMatrix::kActive1, 0.0f);
    rig.in().addEvent(0, 0xD0, 127, 0);
    block();
    const int writes = target.writes();
    block();
    block();
    // Source 2 pushes each block while holding its pressure value, not only when an event arrives.
    EXPECT_EQ(target.writes(), writes + 2);
    // The expected 0.5 is pressure 1 × amount 0.5.
    EXPECT_FLOAT_EQ(target.value(), 0.5f);
    set(BW3ParamModulationMatrix::kSource2, 2);
    EXPECT_EQ(m().lastSourceValues[1], 0.0f);
    EXPECT_EQ(m().parameters[BW3ParamModulationMatrix::kValueOutput2].value, 0.0f);
    EXPECT_EQ(target.value(), 0.0f);
    EXPECT_EQ(rig.canDo(23), 0);
}

TEST_F(BW3, BothSourcesOffReportZeroValues)
{
    // Even with both sources off, both value outputs are reported as 0.
    EXPECT_EQ(block(), (std::vector<std::pair<int, float>>{{18, 0.0f}, {19, 0.0f}}));
}

// --- DirectModulationMatrixModule ---

TEST(DirectModulationMatrixModule, EveryOutputSumsItsInputsTimesTheirGains)
{
    MidiRig<DirectModulationMatrixModule> rig("2 3", 48000, 4);
    rig.audioIn(1) = {1.0f, 2.0f, 3.0f, 4.0f};
    rig.audioIn(2) = {10.0f, 20.0f, 30.0f, 40.0f};
    // Outputs are pre-filled with 9 so the first run shows that all-zero gains overwrite them with
    // 0.
    for (int o = 1; o <= 3; ++o)
        rig.audioOut(o) = {9.0f, 9.0f, 9.0f, 9.0f};
    rig.run(4);
    for (int o = 1; o <= 3; ++o)
        EXPECT_EQ(rig.audioOut(o), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    rig.set(0, -1.0f);  // mod_1_to_1
    rig.set(3, 0.5f);   // mod_2_to_1
    rig.set(5, 3.0f);   // mod_2_to_3
    rig.run(4);
    // Output 1 is -1 × input 1 + 0.5 × input 2, for example -1 + 5 = 4 and -2 + 10 = 8; output 3
    // is 3 × input 2.
    EXPECT_EQ(rig.audioOut(1), (std::vector<float>{4.0f, 8.0f, 12.0f, 16.0f}));
    EXPECT_EQ(rig.audioOut(2), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(rig.audioOut(3), (std::vector<float>{30.0f, 60.0f, 90.0f, 120.0f}));
}

struct CountsCase {
    const char* arguments;
    int inputs;
    int outputs;
    const char* name;
};

class DirectMatrixCounts : public ::testing::TestWithParam<CountsCase> {};

TEST_P(DirectMatrixCounts, UnreadableOrNegativeCountsGiveNoPortsAndNoGains)
{
    const CountsCase& c = GetParam();
    RecordPtr record(standard_module_create<DirectModulationMatrixModule>(
        (std::string("44100 1024 ") + c.arguments).c_str()));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, c.inputs);
    EXPECT_EQ(record->output_count, c.outputs);
    // The gain count is always inputs × outputs, so a zero count on either side leaves no
    // parameters.
    EXPECT_EQ(rowsOf(record.get()).size(), static_cast<std::size_t>(c.inputs * c.outputs));
}

// Text that does not read as counts gives zero, and a negative count also gives zero without
// affecting the other count.
INSTANTIATE_TEST_SUITE_P(Texts, DirectMatrixCounts,
                         ::testing::Values(CountsCase{"", 0, 0, "Empty"}, CountsCase{"x y name", 0, 0, "Words"},
                                           CountsCase{"-2 3 name", 0, 3, "NegativeInputs"},
                                           CountsCase{"4 -1 name", 4, 0, "NegativeOutputs"},
                                           CountsCase{"1 1 name", 1, 1, "OneByOne"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DirectModulationMatrixModule, SumsPastTheLargestFloatAreHeldAtTheGainLimit)
{
    MidiRig<DirectModulationMatrixModule> rig("2 1", 48000, 2);
    rig.audioIn(1) = {2.0f, -2.0f};
    rig.audioIn(2) = {2.0f, -2.0f};
    // The inputs of 2 × infinity and 2 × 1.7e38 overflow a float, yet the test expects both signs
    // to be held at ±kDirectUnbounded.
    rig.set(0, std::numeric_limits<float>::infinity());
    rig.set(1, 1.7e38f);
    rig.run(2);
    EXPECT_EQ(rig.audioOut(1), (std::vector<float>{kDirectUnbounded, -kDirectUnbounded}));
}

TEST(ParamModulationMatrix, WithoutADestinationCountTheNextWordIsTheNameAndNoSlotAddressesATarget)
{
    // When the word after the two leading numbers is missing, zero or negative, it is taken as the
    // instance name, and the slot maximum drops to 0.
    for (const char* text : {"48000 1024 m", "48000 1024 0 m", "48000 1024 -3 m"}) {
        SCOPED_TRACE(text);
        RecordPtr record(standard_module_create<ParamModulationMatrix>(text));
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->instance_name, "m");
        auto& matrix = *static_cast<ParamModulationMatrix*>(module_state(record.get()));
        EXPECT_EQ(matrix.destinations[0].max, 0.0f);
    }
    // Only one count word is present, so it becomes the input count and the outputs stay at 0.
    RecordPtr record(standard_module_create<DirectModulationMatrixModule>("48000 1024 2 m"));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->instance_name, "m");
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 0);
}

TEST(DirectModulationMatrixModule, CountsBeyondThePortLimitAreRefusedWithAMessage)
{
    // Clearing the engine message first means the search below can only match text written by this
    // refusal.
    engine_message_format("%s", "");
    // A count of 2000 inputs makes creation fail with nullptr instead of a module.
    EXPECT_EQ(standard_module_create<DirectModulationMatrixModule>("44100 1024 2000 2 big"), nullptr);
    EXPECT_NE(std::string(engine_message()).find("DirectModulationMatrixModule"), std::string::npos);
}

} // namespace

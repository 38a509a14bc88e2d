// Modulation targets over plain module records: which parameters each kind binds, the values it
// writes (scaled by the ranges), the notifications it sends, the messages for missing parameters,
// and how a sleeping time-saver group takes a new value.

#include "modules/modulation/modulators.h"
#include "engine/module.h"
#include "engine/time_saver.h"
#include "parameters/smooth_parameter.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Smooth = SmoothParameter_T<LinearDriver>;
// Two distinct parameter ids: a record made with kOther has no kTarget parameter, which is how
// these tests build a record that a modulator cannot bind.
constexpr std::int32_t kTarget = 7;
constexpr std::int32_t kOther = 9;

// Each record's notifications as (id, reason) pairs in call order. recordNotify is a plain
// function stored in record->notify, so it reaches this map only as a global; the fixture
// destructor clears it so that each test starts empty.
std::map<const module_record*, std::vector<std::pair<int, int>>> notifications;

// Appends without deduplicating, so two sets on one record show up as two entries.
void recordNotify(module_record* record, int id, int reason)
{
    notifications[record].push_back({id, reason});
}

// ModulationTargets with one smoothed parameter each (id kTarget unless told otherwise), gliding over 100
// steps from 0.
class ModulationTargets : public ::testing::Test {
protected:
    // The records are freed in the destructor body, before the parameters_ member and the Smooth
    // objects the records point to are destroyed.
    ~ModulationTargets() override
    {
        for (module_record* record : records_)
            module_free_tree(record);
        notifications.clear();
    }

    // The record gets only a raw pointer to the parameter, which parameters_ owns. The range of
    // -10 to 10 leaves room for scaled values such as 3.0 and -0.4, and the start value 0 is what
    // an unbound record keeps.
    module_record* make(std::int32_t id = kTarget)
    {
        module_record* record = module_allocate(0);
        module_init(record, 0, 0);
        auto parameter = std::make_unique<Smooth>();
        parameter->init(id, -10.0f, 10.0f, 0.0f, 100, "p", 1);
        module_add_parameter(record, parameter.get(), 0);
        record->notify = recordNotify;
        parameters_[record] = std::move(parameter);
        records_.push_back(record);
        return record;
    }

    std::vector<module_record*> makeMany(int count)
    {
        std::vector<module_record*> made;
        for (int i = 0; i < count; ++i)
            made.push_back(make());
        return made;
    }

    // at() throws for a record that make() did not create.
    Smooth& parameter(module_record* record) { return *parameters_.at(record); }
    // Where the parameter is going (the value given to it last).
    float target(module_record* record) { return parameter(record).getPlainValue(); }
    // A nonzero remaining step count means the parameter is still ramping toward its target rather
    // than holding its value.
    bool gliding(module_record* record) { return parameter(record).store.remaining != 0; }

private:
    std::vector<module_record*> records_;
    std::map<module_record*, std::unique_ptr<Smooth>> parameters_;
};

using Notes = std::vector<std::pair<int, int>>;

// Multi and mixed targets multiply the value by each range: 0.4 × 0.5 = 0.2 and 0.4 × -1 = -0.4.
// In the mixed list, one range covers every module of its group.
TEST_F(ModulationTargets, EachKindWritesItsValueScaledByItsRanges)
{
    module_record* single = make();
    orv::SingleModulator singleTarget(single, kTarget);
    singleTarget.set(0.4f);
    EXPECT_FLOAT_EQ(target(single), 0.4f);

    PolyTargetSpec poly{makeMany(2), kTarget};
    orv::PolyModulator polyTarget(&poly);
    polyTarget.set(0.4f);
    for (module_record* record : poly.modules)
        EXPECT_FLOAT_EQ(target(record), 0.4f);

    MultiTargetSpec multi{makeMany(2), {kTarget, kTarget}, {0.5f, -1.0f}};
    orv::MultiModulator multiTarget(&multi);
    multiTarget.set(0.4f);
    EXPECT_FLOAT_EQ(target(multi.modules[0]), 0.2f);
    EXPECT_FLOAT_EQ(target(multi.modules[1]), -0.4f);

    MixedTargetList mixed{{makeMany(2), kTarget, 0.5f}, {makeMany(1), kTarget, -1.0f}};
    orv::MultiMixedModulator mixedTarget(&mixed);
    mixedTarget.set(0.4f);
    EXPECT_FLOAT_EQ(target(mixed[0].modules[0]), 0.2f);
    EXPECT_FLOAT_EQ(target(mixed[0].modules[1]), 0.2f);
    EXPECT_FLOAT_EQ(target(mixed[1].modules[0]), -0.4f);
}

// Two sets give each of the eight voices two identical (kTarget, 0) notifications, and the last
// value wins.
TEST_F(ModulationTargets, APolyTargetSetsEveryVoiceAndNotifiesEachOncePerSet)
{
    PolyTargetSpec poly{makeMany(8), kTarget};
    orv::PolyModulator target(&poly);
    target.set(0.25f);
    target.set(-0.5f);
    for (module_record* record : poly.modules) {
        EXPECT_FLOAT_EQ(this->target(record), -0.5f);
        EXPECT_EQ(notifications[record], (Notes{{kTarget, 0}, {kTarget, 0}}));
    }
}

// The second record only has kOther, so its notification must carry kOther, and its value is 1.5 ×
// 2 = 3.0.
TEST_F(ModulationTargets, AMultiTargetNotifiesWithEachRecordsOwnParameter)
{
    module_record* first = make(kTarget);
    module_record* second = make(kOther);
    MultiTargetSpec multi{{first, second}, {kTarget, kOther}, {1.0f, 2.0f}};
    orv::MultiModulator target(&multi);
    target.set(1.5f);
    EXPECT_EQ(notifications[first], (Notes{{kTarget, 0}}));
    EXPECT_EQ(notifications[second], (Notes{{kOther, 0}}));
    EXPECT_FLOAT_EQ(this->target(second), 3.0f);
}

// ModulationTargets lacking the parameter are left out, once reported at construction, and the rest driven.
TEST_F(ModulationTargets, MissingParametersAreReportedOnceAndTheOthersStillDriven)
{
    // The voices are two good records, the lacking one at index 2 and one more good record: four
    // voices, of which three bind.
    std::vector<module_record*> voices = makeMany(2);
    module_record* lacking = make(kOther);
    voices.insert(voices.begin() + 2, lacking);
    voices.push_back(make());

    testing::internal::CaptureStderr();
    PolyTargetSpec poly{voices, kTarget};
    orv::PolyModulator polyTarget(&poly);
    // The poly message has an empty tag, while the multi message below names MultiModulator.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : Can't find all params.\n");
    testing::internal::CaptureStderr();
    polyTarget.set(0.3f);
    // The report is made only at construction, so set() writes nothing to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(polyTarget.bindings().size(), 3u);
    for (module_record* record : voices)
        EXPECT_FLOAT_EQ(target(record), record == lacking ? 0.0f : 0.3f);
    EXPECT_TRUE(notifications[lacking].empty());

    testing::internal::CaptureStderr();
    MultiTargetSpec multi{{make(), lacking}, {kTarget, kTarget}, {1.0f, 1.0f}};
    orv::MultiModulator multiTarget(&multi);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR [MultiModulator]: Can't find all params.\n");

    // One line per incomplete group.
    testing::internal::CaptureStderr();
    // The first and third groups contain the lacking record, which gives two lines. The two
    // bindings are the bound records of the first two groups, and the third group has none.
    MixedTargetList mixed{{{lacking, make()}, kTarget, 1.0f}, {{make()}, kTarget, 1.0f}, {{lacking}, kTarget, 1.0f}};
    orv::MultiMixedModulator mixedTarget(&mixed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR : Can't find all params.\nERROR : Can't find all params.\n");
    EXPECT_EQ(mixedTarget.bindings().size(), 2u);

    // The single target says nothing and does nothing.
    testing::internal::CaptureStderr();
    // A single target on a record without the parameter, or on no record at all, stays unbound and
    // silent.
    orv::SingleModulator single(lacking, kTarget);
    single.set(1.0f);
    orv::SingleModulator none(nullptr, kTarget);
    none.set(1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(single.bound());
    EXPECT_TRUE(notifications[lacking].empty());
}

TEST_F(ModulationTargets, NullDescriptionsGiveTargetsThatDoNothing)
{
    testing::internal::CaptureStderr();
    // A null description is accepted: set() then does nothing and no message is printed.
    orv::PolyModulator poly(nullptr);
    orv::MultiModulator multi(nullptr);
    orv::MultiMixedModulator mixed(nullptr);
    poly.set(1.0f);
    multi.set(1.0f);
    mixed.set(1.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(poly.bindings().empty() && multi.bindings().empty() && mixed.bindings().empty());
}

// A record whose time-saver group sleeps takes the value at once; awake or unattached records
// glide; the single target always glides.
TEST_F(ModulationTargets, ASleepingGroupGetsTheValueWithoutARamp)
{
    // Both states are zero-initialized and differ only in their awake flag.
    time_saver_state asleep{};
    asleep.awake = 0;
    time_saver_state awake{};
    awake.awake = 1;
    struct Case {
        const char* name;
        time_saver_state* saver;
        bool glides;
    };
    const Case cases[] = {{"unattached", nullptr, true}, {"awake", &awake, true}, {"asleep", &asleep, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        module_record* poly = make();
        module_record* multi = make();
        module_record* mixed = make();
        module_record* single = make();
        // The unattached case sets the pointer to nullptr.
        for (module_record* record : {poly, multi, mixed, single})
            record->time_saver_state = c.saver;
        PolyTargetSpec polySpec{{poly}, kTarget};
        MultiTargetSpec multiSpec{{multi}, {kTarget}, {1.0f}};
        MixedTargetList mixedSpec{{{mixed}, kTarget, 1.0f}};
        // Each target is a temporary that is built, set and destroyed within one statement. The
        // value it wrote stays in the parameter.
        orv::PolyModulator(&polySpec).set(0.5f);
        orv::MultiModulator(&multiSpec).set(0.5f);
        orv::MultiMixedModulator(&mixedSpec).set(0.5f);
        orv::SingleModulator(single, kTarget).set(0.5f);
        for (module_record* record : {poly, multi, mixed}) {
            EXPECT_EQ(gliding(record), c.glides);
            // getValue() is the current value: a gliding parameter still stands at its start value
            // of 0, while a sleeping group jumps straight to 0.5.
            EXPECT_FLOAT_EQ(parameter(record).getValue(), c.glides ? 0.0f : 0.5f);
        }
        // The single target is not in the loop above because it glides even when its group is
        // asleep.
        EXPECT_TRUE(gliding(single));
    }
}

} // namespace

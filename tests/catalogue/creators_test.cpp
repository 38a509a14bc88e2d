// The creators bound to catalogue types build modules from the init line the script layer makes:
// the sample rate, "1024", the default init values and the instance name.

#include "catalogue/listing.h"
#include "catalogue_fixture.h"
#include "engine/module.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using catalogue_test::builtInRepository;

std::string initLine(const CModuleType& type, const char* instanceName)
{
    return "44100 1024 " + catalogue::defaultInitValues(type) + instanceName;
}

TEST(CatalogueCreators, EveryBoundCreatorKeepsTheInstanceNameOfTheDefaultInitLine)
{
    const std::set<std::string> kNeedModeSet = {"multi_mode", "bowed_multi_mode"};
    auto repository = builtInRepository();
    int created = 0;
    for (std::int32_t i = 0; i < repository->moduleTypeCount(); ++i) {
        const CModuleType& type = *repository->moduleTypeAt(i);
        if (!type.getCreator())
            continue;
        SCOPED_TRACE(type.getTypeName());
        engine_message_format("%s", "");
        module_record* record = type.create(initLine(type, "probe_name").c_str());
        // The two modal engines are made from a mode set that a body type hands over by handle;
        // defaults alone name none, and they refuse with a reason.
        if (kNeedModeSet.contains(type.getTypeName())) {
            EXPECT_EQ(record, nullptr);
            EXPECT_STRNE(engine_message(), "");
            module_free_tree(record);
            continue;
        }
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->instance_name, "probe_name");
        module_free_tree(record);
        ++created;
    }
    EXPECT_GT(created, 0);
}

// The creator of `hold` reads the sample rate like every other creator; one that read the block
// size first would take "1024" for the instance name.
TEST(CatalogueCreators, HoldKeepsTheGivenInstanceName)
{
    auto repository = builtInRepository();
    const CModuleType* hold = repository->findModuleType("hold");
    ASSERT_NE(hold, nullptr);
    ASSERT_NE(hold->getCreator(), nullptr);
    module_record* record = hold->create(initLine(*hold, "my_hold").c_str());
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->instance_name, "my_hold");
    EXPECT_EQ(record->input_count, 2);
    EXPECT_EQ(record->output_count, 1);
    module_free_tree(record);
}

} // namespace

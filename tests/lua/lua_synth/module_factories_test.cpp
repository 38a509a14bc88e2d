// The extra module types: registration order, first registration wins, ports as declared, and rows
// whose module this build lacks are simply absent.

#include "adapters/adapted_classes.h"
#include "catalogue/catalogue.h"
#include "lua/module_factories.h"
#include "engine/type_registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

module_record* firstCreator(const char*) { return nullptr; }
module_record* secondCreator(const char*) { return nullptr; }

constexpr const char* kCustomCategory = "Lua Synth Custom Modules";

TEST(ModuleFactoryRows, ASecondRegistrationOfANameChangesNothing)
{
    const ModuleFactoryRow rows[] = {
        {"mixer_of_six", firstCreator, 6, 1},
        {"mixer_of_six", secondCreator, 7, 1},
        {"no_ports", secondCreator},
    };
    CTypeRepository repository;
    EXPECT_EQ(registerModuleFactoryRows(repository, rows), 2);

    CModuleType* mixer = repository.findModuleType("mixer_of_six");
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->getCreator(), &firstCreator);
    EXPECT_EQ(mixer->inputCount(), 6);
    EXPECT_EQ(mixer->outputCount(), 1);
    EXPECT_STREQ(mixer->inputName(5), "In");
    EXPECT_STREQ(mixer->outputName(0), "Out");
    EXPECT_STREQ(mixer->getName(), "mixer_of_six");
    EXPECT_STREQ(mixer->getHelp(), "Extra module");
    EXPECT_STREQ(mixer->getCategory()->getName(), kCustomCategory);

    CModuleType* bare = repository.findModuleType("no_ports");
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->inputCount(), 0);
    EXPECT_EQ(bare->outputCount(), 0);

    // Registration order is row order.
    ORVCategoryUse* custom = repository.findCategory(kCustomCategory);
    ASSERT_NE(custom, nullptr);
    ASSERT_EQ(custom->moduleTypeCount(), 2);
    EXPECT_STREQ(custom->moduleTypeAt(0)->getTypeName(), "mixer_of_six");
    EXPECT_STREQ(custom->moduleTypeAt(1)->getTypeName(), "no_ports");
}

TEST(ModuleFactoryRows, ACatalogueTypeKeepsItsCreator)
{
    catalogue::install();
    CTypeRepository repository;
    repository.registerBuiltInTypes();
    // Some type the catalogue registered under its own category.
    CModuleType* existing = repository.moduleTypeAt(0);
    ASSERT_NE(existing, nullptr);
    const ModuleCreator before = existing->getCreator();
    const std::int32_t inputs = existing->inputCount();
    const ModuleFactoryRow rows[] = {{existing->getTypeName(), secondCreator, 9, 9}};
    EXPECT_EQ(registerModuleFactoryRows(repository, rows), 0);
    EXPECT_EQ(existing->getCreator(), before);
    EXPECT_EQ(existing->inputCount(), inputs);
    EXPECT_EQ(repository.findCategory(kCustomCategory), nullptr);
}

TEST(ModuleFactoryRows, ClassRowsResolveThroughTheAdapterTableOrAreAbsent)
{
    const ModuleFactoryRow rows[] = {
        {"a_class_this_build_does_not_adapt", nullptr, 1, 1},
        {"korvel_gain", nullptr, 1, 1},
    };
    EXPECT_EQ(resolveModuleFactory(rows[0]), nullptr);
    const adapters::AdaptedClass* korvel = adapters::findAdaptedClass("korvel_gain");
    ASSERT_NE(korvel, nullptr) << "the adapter table of this build lost KorvelGain";
    EXPECT_EQ(resolveModuleFactory(rows[1]), korvel->create);

    CTypeRepository repository;
    EXPECT_EQ(registerModuleFactoryRows(repository, rows), 1);
    EXPECT_EQ(repository.findModuleType("a_class_this_build_does_not_adapt"), nullptr);
    ASSERT_NE(repository.findModuleType("korvel_gain"), nullptr);
    EXPECT_EQ(repository.findModuleType("korvel_gain")->getCreator(), korvel->create);
}

TEST(ModuleFactoryRows, TheBuildsRowsAreWellFormed)
{
    // Every record row names its constructor; every row's ports are declared or absent as a pair,
    // and a name appears twice only where the second registration is meant to lose.
    std::set<std::string> seen;
    int duplicates = 0;
    for (const ModuleFactoryRow& row : moduleFactoryRows()) {
        ASSERT_NE(row.typeName, nullptr);
        EXPECT_EQ(row.inputs == ModuleFactoryRow::kNoPorts, row.outputs == ModuleFactoryRow::kNoPorts)
            << row.typeName;
        if (!seen.insert(row.typeName).second) {
            ++duplicates;
            EXPECT_STREQ(row.typeName, "pluckett_string_mixer");
        }
    }
    EXPECT_LE(duplicates, 1);
    for (const char* name : {"stereo_audio_out", "stereo_audio_in", "electric_piano", "tinewood_pm_polyvkey",
                             "mallet_tw4", "passthrough", "pm_noise", "pm_amp_fv2"})
        EXPECT_TRUE(seen.count(name)) << name;
}

} // namespace

// The extra module types: registration in row order, first registration wins, ports as declared,
// and types no family has a row for are simply absent.

#include "catalogue/catalogue.h"
#include "catalogue/registry.h"
#include "engine/module_adapter.h"
#include "engine/module_type_row.h"
#include "engine/type_registry.h"
#include "lua/graph/synth_graph_lib.h"
#include "lua/lua_synth_interface.h"
#include "modules/module_types.h"
#include "modules/resonator_instruments/korvel_gain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Both creators return nullptr. Only their addresses matter, to tell which registration won.
module_record* firstCreator(const char*) { return nullptr; }
module_record* secondCreator(const char*) { return nullptr; }

// The category every custom row lands in.
constexpr const char* kCustomCategory = "Lua Synth Custom Modules";

TEST(ModuleFactoryRows, ASecondRegistrationOfANameChangesNothing)
{
    // Two rows share an id but differ in creator and input count. A third row made by
    // customRecordType has no ports.
    const ModuleTypeRow rows[] = {
        {.id = "mixer_of_six", .create = firstCreator, .inputs = 6, .outputs = 1, .custom = true},
        {.id = "mixer_of_six", .create = secondCreator, .inputs = 7, .outputs = 1, .custom = true},
        customRecordType("no_ports", secondCreator),
    };
    CTypeRepository repository;
    // The return is the number of types actually added: the duplicate id is skipped, so three rows
    // give 2.
    EXPECT_EQ(registerCustomTypes(repository, rows), 2);

    CModuleType* mixer = repository.findModuleType("mixer_of_six");
    ASSERT_NE(mixer, nullptr);
    // The first row wins everywhere: its creator and its 6 inputs stay, and the second row's 7 are
    // ignored.
    EXPECT_EQ(mixer->getCreator(), &firstCreator);
    EXPECT_EQ(mixer->inputCount(), 6);
    EXPECT_EQ(mixer->outputCount(), 1);
    // Input 5 is the sixth port. Every input is named "In", outputs are named "Out", and the help
    // text is "Extra module".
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
    // Types appear in the category in row order, with the skipped duplicate leaving no gap.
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
    const ModuleTypeRow rows[] = {
        {.id = existing->getTypeName(), .create = secondCreator, .inputs = 9, .outputs = 9, .custom = true}};
    // A custom row for an existing name adds nothing. The type keeps its creator and port counts,
    // and the custom category is never created.
    EXPECT_EQ(registerCustomTypes(repository, rows), 0);
    EXPECT_EQ(existing->getCreator(), before);
    EXPECT_EQ(existing->inputCount(), inputs);
    EXPECT_EQ(repository.findCategory(kCustomCategory), nullptr);
}

TEST(ModuleFactoryRows, ClassTypesAreCreatedByTheirAdapterAndTypesWithoutARowAreAbsent)
{
    // A class-backed type's row has ModuleAdapter<KorvelGain>::create as its creator. An id with
    // no row gives nullptr.
    const ModuleTypeRow* korvel = module_types::findById("korvel_gain");
    ASSERT_NE(korvel, nullptr) << "the resonator instruments lost KorvelGain's row";
    EXPECT_EQ(korvel->create, &ModuleAdapter<KorvelGain>::create);
    EXPECT_EQ(module_types::findById("a_class_this_build_does_not_adapt"), nullptr);

    CTypeRepository repository;
    // The rows reach the repository with their creators unchanged, and an id without a row stays
    // absent.
    catalogue::registerCustomRows(repository);
    ASSERT_NE(repository.findModuleType("korvel_gain"), nullptr);
    EXPECT_EQ(repository.findModuleType("korvel_gain")->getCreator(), &ModuleAdapter<KorvelGain>::create);
    EXPECT_EQ(repository.findModuleType("a_class_this_build_does_not_adapt"), nullptr);
}

TEST(ModuleFactoryRows, TheInterfaceRegistersEveryCustomRowAndOffersTheDirectOnesToItsGraphs)
{
    // A registry without the catalogue: every custom row lands in the custom category, the host's
    // stereo input and output and the record types the synth interface adds among them.
    CTypeRepository repository;
    catalogue::registerCustomRows(repository);
    CTypeRepository rowsOnly;
    // Registering the rows into a second, empty repository gives the expected count to compare
    // against.
    const int custom = module_types::registerCustomTypes(rowsOnly);
    ASSERT_NE(repository.findCategory(kCustomCategory), nullptr);
    // Without the catalogue, the custom category and the whole repository both hold exactly the
    // rows registered, so no type lives outside that category.
    EXPECT_EQ(repository.findCategory(kCustomCategory)->moduleTypeCount(), custom);
    EXPECT_EQ(repository.moduleTypeCount(), custom);
    for (const char* name : {"stereo_audio_out", "stereo_audio_in", "electric_piano", "tinewood_pm_polyvkey",
                             "mallet_tw4", "passthrough", "pm_noise", "pm_amp_fv2"}) {
        const CModuleType* type = repository.findModuleType(name);
        ASSERT_NE(type, nullptr) << name;
        // Each listed type must carry the creator from its own row.
        EXPECT_EQ(type->getCreator(), module_types::findById(name)->create) << name;
    }

    // The interface hosts sub-synths in the DSP-interface module, which no registry holds.
    LuaSynthInterface synth;
    const ModuleTypeRow* host = module_types::findById("orv_dsp_interface_module");
    ASSERT_NE(host, nullptr);
    // Constructing the interface points subSynthModuleCreator at the orv_dsp_interface_module
    // row's creator, yet the interface's own repository does not hold that type.
    EXPECT_EQ(subSynthModuleCreator(), host->create);
    EXPECT_EQ(synth.typeRepository()->findModuleType("orv_dsp_interface_module"), nullptr);
}

} // namespace

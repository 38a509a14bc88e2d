// Every module type row of this build: ids and catalogue keys that name one row each, custom rows
// registered with the ports their classes declare, the families that cover every module folder,
// and every class through its adapter's whole life. Run in the sanitizer build, the last is where a
// class that leaks, or whose destroy hook touches what the engine has already freed, shows.

#include "modules/module_types.h"

#include "tests/engine/module_adapter/adapter_test_classes.h"

#include "engine/vocabulary.h"
#include "engine/module.h"
#include "engine/module_adapter.h"
#include "engine/standard_module.h"
#include "engine/type_registry.h"
#include "modules/modulation/modulation_matrices.h"
#include "modules/resonator_instruments/korvel_gain.h"
#include "modules/strumming/string_mixers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using adapter_test::Buffers;
using adapter_test::RecordPtr;

constexpr const char* kCustomCategory = "Lua Synth Custom Modules";

std::vector<const ModuleTypeRow*> classRows()
{
    std::vector<const ModuleTypeRow*> rows;
    for (const ModuleTypeRow* row : module_types::allRows())
        if (row->destroy)
            rows.push_back(row);
    return rows;
}

TEST(ModuleTypeRows, EachIdAndEachCatalogueKeyNamesOneRow)
{
    const std::vector<const ModuleTypeRow*> rows = module_types::allRows();
    ASSERT_FALSE(rows.empty());
    std::set<std::string_view> ids;
    std::set<std::string_view> keys;
    for (const ModuleTypeRow* row : rows) {
        ASSERT_NE(row->id, nullptr);
        SCOPED_TRACE(row->id);
        ASSERT_NE(row->create, nullptr);
        EXPECT_TRUE(ids.insert(row->id).second);
        EXPECT_EQ(module_types::findById(row->id), row);
        // Ports are declared as a pair, or not at all.
        EXPECT_EQ(row->inputs == ModuleTypeRow::kUndeclared, row->outputs == ModuleTypeRow::kUndeclared);
        // Every row reaches the registry, or is a class a graph builder creates itself.
        EXPECT_TRUE(row->catalogueKey || row->custom || row->destroy);
        if (!row->catalogueKey)
            continue;
        EXPECT_TRUE(keys.insert(row->catalogueKey).second) << row->catalogueKey;
        EXPECT_EQ(module_types::findCreator(row->catalogueKey), row->create);
        // A record type answers to its own id.
        if (!row->destroy) {
            EXPECT_STREQ(row->catalogueKey, row->id);
        }
    }
    EXPECT_EQ(module_types::findById("no_such_type"), nullptr);
    EXPECT_EQ(module_types::findCreator("ModuleAdapter<NoSuchClass>"), nullptr);
    EXPECT_EQ(module_types::findCreator(nullptr), nullptr);
}

TEST(ModuleTypeRows, AClassRowTakesItsIdPortsAndCallbacksFromTheClass)
{
    const ModuleTypeRow* korvel = module_types::findById(KorvelGain::typeId);
    ASSERT_NE(korvel, nullptr);
    EXPECT_EQ(korvel->create, &ModuleAdapter<KorvelGain>::create);
    EXPECT_EQ(korvel->destroy, ModuleAdapter<KorvelGain>::destroy);
    EXPECT_EQ(korvel->inputs, KorvelGain::numInputs);
    EXPECT_EQ(korvel->outputs, KorvelGain::numOutputs);

    // The two generic matrices carry the ids composed for them; the direct matrix is named by its
    // class.
    const ModuleTypeRow* fourByFour = module_types::findById(generic_param_modulation_matrix_type_id<4, 4>());
    const ModuleTypeRow* eightByFour = module_types::findById(generic_param_modulation_matrix_type_id<8, 4>());
    ASSERT_NE(fourByFour, nullptr);
    ASSERT_NE(eightByFour, nullptr);
    EXPECT_EQ(fourByFour->create, (&ModuleAdapter<GenericParamModulationMatrix<4, 4>>::create));
    EXPECT_EQ(eightByFour->create, (&ModuleAdapter<GenericParamModulationMatrix<8, 4>>::create));
    // The second string mixer has an id of its own, so that both can be created.
    ASSERT_NE(module_types::findById("pluckett_string_mixer"), nullptr);
    ASSERT_NE(module_types::findById("pluckett_2_string_mixer"), nullptr);
    EXPECT_EQ(module_types::findById("pluckett_string_mixer")->create, &ModuleAdapter<PluckettStringMixer>::create);
    EXPECT_EQ(module_types::findById("pluckett_2_string_mixer")->create, &ModuleAdapter<Pluckett2StringMixer>::create);
    const ModuleTypeRow* direct = module_types::findById("DirectModulationMatrixModule");
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(direct->create, &ModuleAdapter<DirectModulationMatrixModule>::create);
}

TEST(ModuleTypeRows, CustomRowsAreRegisteredWithThePortsTheirModulesHave)
{
    CTypeRepository repository;
    int custom = 0;
    for (const ModuleTypeRow* row : module_types::allRows())
        custom += row->custom ? 1 : 0;
    EXPECT_EQ(module_types::registerCustomTypes(repository), custom);
    // Again: every id is taken by the same creator, nothing is registered twice.
    EXPECT_EQ(module_types::registerCustomTypes(repository), 0);

    for (const ModuleTypeRow* row : module_types::allRows()) {
        SCOPED_TRACE(row->id);
        const CModuleType* type = repository.findModuleType(row->id);
        if (!row->custom) {
            EXPECT_EQ(type, nullptr);
            continue;
        }
        ASSERT_NE(type, nullptr);
        EXPECT_STREQ(type->getCategory()->getName(), kCustomCategory);
        EXPECT_EQ(type->getCreator(), row->create);
        const std::int32_t inputs = row->inputs == ModuleTypeRow::kUndeclared ? 0 : row->inputs;
        const std::int32_t outputs = row->outputs == ModuleTypeRow::kUndeclared ? 0 : row->outputs;
        ASSERT_EQ(type->inputCount(), inputs);
        ASSERT_EQ(type->outputCount(), outputs);
        for (std::int32_t i = 0; i < inputs; ++i)
            EXPECT_STREQ(type->inputName(i), "In");
        for (std::int32_t i = 0; i < outputs; ++i)
            EXPECT_STREQ(type->outputName(i), "Out");
        // A class with fixed ports makes modules with exactly the ports its type declares.
        if (row->destroy && row->inputs != ModuleTypeRow::kUndeclared) {
            RecordPtr record(row->create("44100 1024 probe"));
            ASSERT_NE(record, nullptr);
            EXPECT_EQ(record->input_count, inputs);
            EXPECT_EQ(record->output_count, outputs);
        }
    }
}

TEST(ModuleTypeFamilies, EveryModuleFolderIsAFamilyOnce)
{
    std::set<std::string> folders;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(TW_SOURCE_DIR) + "/modules"))
        if (entry.is_directory())
            folders.insert(entry.path().filename().string());
    std::set<std::string> families;
    for (const module_types::Family& family : module_types::families()) {
        EXPECT_TRUE(families.insert(family.name).second) << family.name;
        EXPECT_FALSE(family.rows().empty()) << family.name;
    }
    EXPECT_EQ(families, folders);
}

// --- Every class through its adapter ---

// Classes that read values of their own from the creation text before the instance name.
const char* ownCreationValues(std::string_view id)
{
    if (id == "midi_input")
        return "0 ";  // follow the attached state's channel
    if (id.find("modulation_matrix") != std::string_view::npos)
        return "8 ";  // destinations 0 .. 7
    return "";
}

std::string creationText(const ModuleTypeRow& row, std::uint32_t sampleRate)
{
    std::string text = std::to_string(sampleRate) + " 1024 ";
    // Port counts: inputs and outputs, or, for the selector, its number of stereo pairs.
    if (row.inputs == ModuleTypeRow::kUndeclared)
        text += std::string_view(row.id) == "stereo_multi_selector" ? "1 " : "2 2 ";
    return text + ownCreationValues(row.id) + "probe";
}

TEST(EveryClassRow, LivesThroughItsAdapterFromCreationToDestruction)
{
    ASSERT_FALSE(classRows().empty());
    for (const ModuleTypeRow* row : classRows()) {
        SCOPED_TRACE(row->id);
        for (std::uint32_t sampleRate : {44100u, 96000u}) {
            module_record* record = row->create(creationText(*row, sampleRate).c_str());
            ASSERT_NE(record, nullptr);
            EXPECT_STREQ(record->type_name, row->id);
            EXPECT_STREQ(record->instance_name, "probe");
            EXPECT_EQ(record->input_count, row->inputs < 0 ? 2 : row->inputs);
            EXPECT_EQ(record->output_count, row->outputs < 0 ? 2 : row->outputs);
            EXPECT_EQ(standard_module_of(record)->sampleRate, sampleRate);
            EXPECT_EQ(standard_module_of(record)->record, record);

            EXPECT_EQ(record->process, &standard_module_process);
            EXPECT_EQ(record->destroy, row->destroy);
            EXPECT_EQ(record->read_parameters, &standard_module_read_parameters);
            EXPECT_EQ(record->reset, &standard_module_reset);
            EXPECT_EQ(record->message, &standard_module_message);
            EXPECT_EQ(record->notify, &standard_module_notify);
            EXPECT_EQ(record->can_do, &standard_module_can_do);
            EXPECT_EQ(record->dispatch, &standard_module_dispatch);

            {
                Buffers buffers(record, 256);
                for (float& sample : buffers.input(1))
                    sample = 0.25f;
                record->process(record, 256);
                record->process(record, 0);
                record->reset(record);
                record->message(record, "synth_created", 0);
                for (std::int32_t code = 0; code <= static_cast<std::int32_t>(kCapabilityGenericData); ++code)
                    record->can_do(record, code);
                std::istringstream block("}\n");
                record->read_parameters(record, block);
                record->process(record, 64);
            }
            module_free_tree(record);
        }
    }
}

TEST(EveryClassRow, IsCreatedEvenFromAShortText)
{
    for (const ModuleTypeRow* row : classRows()) {
        SCOPED_TRACE(row->id);
        for (const char* text : {"", "44100", "x y z"}) {
            RecordPtr record(row->create(text));
            ASSERT_NE(record, nullptr) << '"' << text << '"';
            EXPECT_STREQ(record->type_name, row->id);
            EXPECT_EQ(standard_module_of(record.get())->sampleRate, 44100u);
        }
    }
}

} // namespace

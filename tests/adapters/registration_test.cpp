// Registration of adapted classes: ModuleAdapter<Class>::registerType, the table of adapted classes
// with its collision reports, the catalogue's adapter creators, and the list of type ids.

#include "tests/engine/module_adapter/adapter_test_classes.h"

#include "adapters/adapted_classes.h"
#include "adapters/adapted_type_ids.h"
#include "engine/module_adapter.h"
#include "catalogue/catalogue.h"
#include "catalogue/creators.h"
#include "modules/effects/micro_delay.h"
#include "engine/standard_module.h"
#include "engine/type_registry.h"
#include "platform/debug.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace adapter_test;
using adapters::AdaptedClass;
using adapters::Registration;

// The category that registerType files a Custom class under. The tests compare a type's category
// name with it to tell a custom registration from one the catalogue described.
constexpr const char* kCustomCategory = "Lua Synth Custom Modules";

// Collects what is written to the debug channel while it lives.
class DebugCapture {
public:
    // The sink keeps `this`, so every debug text written while the capture lives is added to lines
    // in the order it was written.
    DebugCapture()
    {
        platform::setDebugOutputSink([this](std::string_view text) { lines.emplace_back(text); });
    }
    // Hands back an empty sink, so text written after the test no longer reaches this object once
    // it is gone.
    ~DebugCapture() { platform::setDebugOutputSink({}); }
    // One entry per report written; the tests count them to know how many collisions were
    // reported.
    std::vector<std::string> lines;
};

// The port names of one side of a type as a single list: inputs when `inputs` is true, outputs
// otherwise. A test can then compare a whole side at once, and a side with zero ports gives an
// empty list.
std::vector<std::string> names(const CModuleType* type, bool inputs)
{
    std::vector<std::string> result;
    const std::int32_t count = inputs ? type->inputCount() : type->outputCount();
    for (std::int32_t i = 0; i < count; ++i)
        result.emplace_back(inputs ? type->inputName(i) : type->outputName(i));
    return result;
}

// A creator that no adapter has, so a test can tell by its address which creator a type keeps.
// Only its address is used.
module_record* otherCreator(const char*)
{
    return nullptr;
}

// Forwarder gives two inputs and three outputs. registerType names them "In" and "Out" one by one,
// files the type under its id in the custom category with the help "Extra module", and binds the
// adapter's create.
TEST(AdapterRegistration, RegisterTypeDeclaresTheClassAsAnExtraModuleWithItsPorts)
{
    CTypeRepository repository;
    CModuleType* type = ModuleAdapter<Forwarder>::registerType(repository);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(repository.findModuleType("adapter_forwarder"), type);
    ASSERT_NE(type->getCategory(), nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), kCustomCategory);
    EXPECT_STREQ(type->getName(), "adapter_forwarder");
    EXPECT_STREQ(type->getHelp(), "Extra module");
    EXPECT_EQ(names(type, true), (std::vector<std::string>{"In", "In"}));
    EXPECT_EQ(names(type, false), (std::vector<std::string>{"Out", "Out", "Out"}));
    EXPECT_EQ(type->getCreator(), &ModuleAdapter<Forwarder>::create);

    // Creation through the type reaches the same adapter create. "44100" is the sample rate,
    // "1024" the block size and "byId" the instance name.
    RecordPtr record(type->create("44100 1024 byId"));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "adapter_forwarder");
    EXPECT_STREQ(record->instance_name, "byId");
}

// For a class whose port counts come from the creation text, the type declares no ports and each
// record takes its own counts.
TEST(AdapterRegistration, PortCountsFromTheTextDeclareNoPortNames)
{
    CTypeRepository repository;
    CModuleType* type = ModuleAdapter<CountsFromText>::registerType(repository);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->inputCount(), 0);
    EXPECT_EQ(type->outputCount(), 0);
    // After rate and block, "3 2" are the input and output counts. The record gets 3 inputs and 2
    // outputs while the type keeps 0 and 0.
    RecordPtr record(type->create("44100 1024 3 2 fromText"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 3);
    EXPECT_EQ(record->output_count, 2);
}

TEST(AdapterRegistration, ATakenIdIsRefusedAndKeepsItsFirstHolder)
{
    CTypeRepository repository;
    ASSERT_NE(ModuleAdapter<Forwarder>::registerType(repository), nullptr);
    // A second registration of the same class on the same repository gives nullptr instead of a
    // second type.
    EXPECT_EQ(ModuleAdapter<Forwarder>::registerType(repository), nullptr);

    // An id the catalogue describes keeps the catalogue's description.
    CModuleType* described = repository.addCategory("Effects")->addModuleType("adapter_probe");
    ASSERT_NE(described, nullptr);
    described->setCreator(otherCreator);
    described->addInput("Signal");
    // An "Effects" type already holds Probe's id with another creator. Registration is refused,
    // and that type keeps its creator, its one input "Signal" and no outputs.
    EXPECT_EQ(ModuleAdapter<Probe>::registerType(repository), nullptr);
    EXPECT_EQ(described->getCreator(), otherCreator);
    EXPECT_EQ(names(described, true), (std::vector<std::string>{"Signal"}));
    EXPECT_EQ(described->outputCount(), 0);

    // The refusals leave the first Forwarder type with its two inputs and add nothing else to the
    // custom category.
    const CModuleType* forwarder = repository.findModuleType("adapter_forwarder");
    EXPECT_EQ(forwarder->inputCount(), 2);
    EXPECT_EQ(repository.findCategory(kCustomCategory)->moduleTypeCount(), 1);
}

TEST(AdapterRegistration, TwoClassesOnOneIdAreReportedAndTheFirstKeepsIt)
{
    // Both classes carry the id "adapter_twin". The order of the table decides, so TwinA, which
    // comes first, becomes the holder.
    const AdaptedClass twins[] = {
        adapters::adaptedClass<TwinA>("TwinA", Registration::Custom),
        adapters::adaptedClass<TwinB>("TwinB", Registration::Custom),
    };
    CTypeRepository repository;
    DebugCapture capture;
    // The count returned is of types newly registered, here TwinA's. TwinB's collision becomes one
    // debug line naming the id and the class that lost.
    EXPECT_EQ(adapters::registerAdaptedTypes(repository, twins), 1);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].find("adapter_twin"), std::string::npos) << capture.lines[0];
    EXPECT_NE(capture.lines[0].find("TwinB"), std::string::npos) << capture.lines[0];

    const CModuleType* type = repository.findModuleType("adapter_twin");
    ASSERT_NE(type, nullptr);
    // The id keeps TwinA's creator and TwinA's ports: six inputs and one output.
    EXPECT_EQ(type->getCreator(), &ModuleAdapter<TwinA>::create);
    EXPECT_EQ(type->inputCount(), 6);
    EXPECT_EQ(type->outputCount(), 1);
}

TEST(AdapterRegistration, AClassAlreadyRegisteredWithItsOwnCreatorIsNoCollision)
{
    const AdaptedClass probe[] = {adapters::adaptedClass<Probe>("Probe", Registration::Custom)};
    CTypeRepository repository;
    DebugCapture capture;
    // The first run registers Probe. The second finds the id held by Probe's own creator,
    // registers nothing and writes no report.
    EXPECT_EQ(adapters::registerAdaptedTypes(repository, probe), 1);
    EXPECT_EQ(adapters::registerAdaptedTypes(repository, probe), 0);
    EXPECT_TRUE(capture.lines.empty());

    // A catalogue type of the id with another creator is a collision, reported.
    CTypeRepository described;
    // A fresh repository where "adapter_probe" is a catalogue-style type bound to otherCreator.
    described.addCategory("Effects")->addModuleType("adapter_probe")->setCreator(otherCreator);
    // Here the holder's creator differs, so nothing registers and exactly one report is written.
    EXPECT_EQ(adapters::registerAdaptedTypes(described, probe), 0);
    EXPECT_EQ(capture.lines.size(), 1u);
}

TEST(AdapterRegistration, OnlyCustomEntriesAreRegistered)
{
    // Only Registration::Custom entries are registered by name. Catalogue and Direct entries are
    // skipped, so the count is 1 and only the Forwarder id is found.
    const AdaptedClass mixed[] = {
        adapters::adaptedClass<Probe>("Probe", Registration::Catalogue),
        adapters::adaptedClass<Gated>("Gated", Registration::Direct),
        adapters::adaptedClass<Forwarder>("Forwarder", Registration::Custom),
    };
    CTypeRepository repository;
    EXPECT_EQ(adapters::registerAdaptedTypes(repository, mixed), 1);
    EXPECT_EQ(repository.findModuleType("adapter_probe"), nullptr);
    EXPECT_EQ(repository.findModuleType("adapter_gated"), nullptr);
    EXPECT_NE(repository.findModuleType("adapter_forwarder"), nullptr);
}

// --- The classes of this build ---

TEST(AdaptedClasses, StartUpRegistersEveryClassOnceWithTheCatalogueFirst)
{
    // Start-up order: the catalogue is installed and the adapter creators are bound to its entries
    // first. Then the built-in types are registered, and the adapted classes come last, so any id
    // the catalogue describes is already held when its class is offered.
    catalogue::install();
    adapters::bindCatalogueCreators();
    CTypeRepository repository;
    DebugCapture capture;
    repository.registerBuiltInTypes();
    adapters::registerAdaptedTypes(repository);
    // Any collision would show as a line here. The message that reads front() is streamed only
    // when the check fails, which is exactly when lines is not empty.
    EXPECT_TRUE(capture.lines.empty()) << capture.lines.front();

    for (const AdaptedClass& entry : adapters::adaptedClasses()) {
        SCOPED_TRACE(entry.className);
        const CModuleType* type = repository.findModuleType(entry.typeId);
        // Direct entries have no type under their id. Every other entry's type must use the
        // entry's own creator.
        if (entry.registration == Registration::Direct) {
            // Created by the graph that holds it, never by name.
            EXPECT_EQ(type, nullptr);
            continue;
        }
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getCreator(), entry.create);
        const bool custom = std::string(type->getCategory()->getName()) == kCustomCategory;
        // A Custom entry lands in the custom category, and a Catalogue entry lands in the category
        // the catalogue gave it.
        EXPECT_EQ(custom, entry.registration == Registration::Custom);
        // A negative numInputs marks counts taken from the creation text, which declare no port
        // names. Only fixed counts are compared.
        if (custom && entry.numInputs >= 0) {
            EXPECT_EQ(names(type, true), std::vector<std::string>(static_cast<std::size_t>(entry.numInputs), "In"));
            EXPECT_EQ(names(type, false), std::vector<std::string>(static_cast<std::size_t>(entry.numOutputs), "Out"));
        }
    }
    // MicroDelay is described by the catalogue, so its type stays in "Effects". The catalogue's
    // key "ModuleAdapter<MicroDelay>" resolves to the adapter's create.
    const CModuleType* microDelay = repository.findModuleType("micro_delay");
    ASSERT_NE(microDelay, nullptr);
    EXPECT_STREQ(microDelay->getCategory()->getName(), "Effects");
    EXPECT_EQ(catalogue::findCreator("ModuleAdapter<MicroDelay>"), &ModuleAdapter<MicroDelay>::create);
}

// Each entry's id must be the one adaptedTypeIdOf gives for its class name, and no two entries may
// share an id. findAdaptedClass must return the address of that very table entry, and an unknown
// id gives nullptr.
TEST(AdaptedClasses, EveryClassCarriesTheIdTheAdapterListGivesIt)
{
    std::set<std::string_view> ids;
    for (const AdaptedClass& entry : adapters::adaptedClasses()) {
        EXPECT_EQ(adapters::adaptedTypeIdOf(entry.className), entry.typeId) << entry.className;
        EXPECT_TRUE(ids.insert(entry.typeId).second) << entry.typeId;
        EXPECT_EQ(adapters::findAdaptedClass(entry.typeId), &entry);
    }
    EXPECT_EQ(adapters::findAdaptedClass("no_such_type"), nullptr);
}

TEST(AdaptedTypeIds, EveryAdaptedClassHasAnIdOfItsOwn)
{
    std::set<std::string_view> ids;
    std::set<std::string_view> classes;
    // Neither an id nor a class name may repeat in the list.
    for (const adapters::AdaptedTypeId& entry : adapters::kAdaptedTypeIds) {
        EXPECT_TRUE(ids.insert(entry.typeId).second) << entry.typeId;
        EXPECT_TRUE(classes.insert(entry.className).second) << entry.className;
    }
    // When every insert is unique, the set's size is the number of entries: 133.
    EXPECT_EQ(ids.size(), 133u);

    // A digit in the class name becomes a word of its own: "Pluckett2StringMixer" gives
    // "pluckett_2_string_mixer".
    EXPECT_EQ(adapters::adaptedTypeIdOf("PluckettStringMixer"), "pluckett_string_mixer");
    EXPECT_EQ(adapters::adaptedTypeIdOf("Pluckett2StringMixer"), "pluckett_2_string_mixer");
    EXPECT_EQ(adapters::adaptedTypeIdOf("NoSuchClass"), "");
    // The composed ids of the two generic matrices are the ones listed.
    EXPECT_EQ(adapters::adaptedTypeIdOf("GenericParamModulationMatrix<4, 4>"),
              std::string_view(generic_param_modulation_matrix_type_id<4, 4>()));
    // Each argument pair of the template is listed under its full spelling and gets an id of its
    // own.
    EXPECT_EQ(adapters::adaptedTypeIdOf("GenericParamModulationMatrix<8, 4>"),
              std::string_view(generic_param_modulation_matrix_type_id<8, 4>()));
}

} // namespace

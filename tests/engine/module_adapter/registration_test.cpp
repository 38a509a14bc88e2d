// Registering rows: a class's custom row declares the class as an extra module with its ports, a
// taken id is refused and keeps its first holder, two rows on one id are reported, and only custom
// rows are registered.

#include "adapter_test_classes.h"

#include "engine/module_adapter.h"
#include "engine/module_type_row.h"
#include "engine/standard_module.h"
#include "engine/type_registry.h"
#include "platform/debug.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace adapter_test;

// The registry files every custom row under this category name, and the tests look it up by name.
constexpr const char* kCustomCategory = "Lua Synth Custom Modules";

// Collects what is written to the debug channel while it lives.
class DebugCapture {
public:
    // Sends everything written to the platform debug channel into lines, so a test can count its
    // warnings.
    DebugCapture()
    {
        platform::setDebugOutputSink([this](std::string_view text) { lines.emplace_back(text); });
    }
    // Putting back an empty sink means later output does not reach a capture object that no longer
    // exists.
    ~DebugCapture() { platform::setDebugOutputSink({}); }
    std::vector<std::string> lines;
};

// Returns the declared input or output port names of a type, in port order, so they can be
// compared as a whole list.
std::vector<std::string> names(const CModuleType* type, bool inputs)
{
    std::vector<std::string> result;
    const std::int32_t count = inputs ? type->inputCount() : type->outputCount();
    for (std::int32_t i = 0; i < count; ++i)
        result.emplace_back(inputs ? type->inputName(i) : type->outputName(i));
    return result;
}

// A creator that differs from every adapter's create. It makes an existing type count as held by
// something else.
module_record* otherCreator(const char*)
{
    return nullptr;
}

TEST(ClassRowRegistration, ACustomRowDeclaresTheClassAsAnExtraModuleWithItsPorts)
{
    // The row is built at compile time. A custom row carries the adapter's create and destroy and
    // has no catalogue key.
    constexpr ModuleTypeRow row = customClassType<Forwarder>();
    EXPECT_STREQ(row.id, Forwarder::typeId);
    EXPECT_EQ(row.create, &ModuleAdapter<Forwarder>::create);
    EXPECT_EQ(row.destroy, ModuleAdapter<Forwarder>::destroy);
    EXPECT_EQ(row.catalogueKey, nullptr);

    CTypeRepository repository;
    // Registering adds the type under the custom category and returns it, or returns null if its
    // id is already taken.
    CModuleType* type = registerCustomType(repository, row);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(repository.findModuleType("adapter_forwarder"), type);
    ASSERT_NE(type->getCategory(), nullptr);
    EXPECT_STREQ(type->getCategory()->getName(), kCustomCategory);
    EXPECT_STREQ(type->getName(), "adapter_forwarder");
    EXPECT_STREQ(type->getHelp(), "Extra module");
    // Forwarder has two inputs and three outputs, so its ports are named "In" twice and "Out"
    // three times.
    EXPECT_EQ(names(type, true), (std::vector<std::string>{"In", "In"}));
    EXPECT_EQ(names(type, false), (std::vector<std::string>{"Out", "Out", "Out"}));
    EXPECT_EQ(type->getCreator(), &ModuleAdapter<Forwarder>::create);

    // Creating through the registered type runs the adapter's create, so the record's type name is
    // the class id and the word after the block length is its instance name.
    RecordPtr record(type->create("44100 1024 byId"));
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "adapter_forwarder");
    EXPECT_STREQ(record->instance_name, "byId");
}

TEST(ClassRowRegistration, PortCountsFromTheTextDeclareNoPortNames)
{
    constexpr ModuleTypeRow row = customClassType<CountsFromText>();
    // A class whose port counts come from the creation text has no counts to declare, so its row
    // marks both as undeclared.
    EXPECT_EQ(row.inputs, ModuleTypeRow::kUndeclared);
    EXPECT_EQ(row.outputs, ModuleTypeRow::kUndeclared);
    CTypeRepository repository;
    CModuleType* type = registerCustomType(repository, row);
    ASSERT_NE(type, nullptr);
    // Undeclared counts register a type with no ports, but the record made from "3 2" still gets 3
    // inputs and 2 outputs.
    EXPECT_EQ(type->inputCount(), 0);
    EXPECT_EQ(type->outputCount(), 0);
    RecordPtr record(type->create("44100 1024 3 2 fromText"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->input_count, 3);
    EXPECT_EQ(record->output_count, 2);
}

TEST(ClassRowRegistration, ATakenIdIsRefusedAndKeepsItsFirstHolder)
{
    CTypeRepository repository;
    ASSERT_NE(registerCustomType(repository, customClassType<Forwarder>()), nullptr);
    // A second row with an id that is already registered returns null and adds nothing.
    EXPECT_EQ(registerCustomType(repository, customClassType<Forwarder>()), nullptr);

    // An id the catalogue describes keeps the catalogue's description.
    CModuleType* described = repository.addCategory("Effects")->addModuleType("adapter_probe");
    ASSERT_NE(described, nullptr);
    described->setCreator(otherCreator);
    described->addInput("Signal");
    // The id already exists in the Effects category with its own creator, so Probe's row is
    // refused. The existing type keeps its creator, its one input and no outputs.
    EXPECT_EQ(registerCustomType(repository, customClassType<Probe>()), nullptr);
    EXPECT_EQ(described->getCreator(), otherCreator);
    EXPECT_EQ(names(described, true), (std::vector<std::string>{"Signal"}));
    EXPECT_EQ(described->outputCount(), 0);

    const CModuleType* forwarder = repository.findModuleType("adapter_forwarder");
    EXPECT_EQ(forwarder->inputCount(), 2);
    // Only Forwarder's row succeeded, so the custom category holds a single type.
    EXPECT_EQ(repository.findCategory(kCustomCategory)->moduleTypeCount(), 1);
}

TEST(ClassRowRegistration, TwoRowsOnOneIdAreReportedAndTheFirstKeepsIt)
{
    const ModuleTypeRow twins[] = {customClassType<TwinA>(), customClassType<TwinB>()};
    CTypeRepository repository;
    DebugCapture capture;
    // registerCustomTypes returns how many rows it added. The second twin is refused, and that
    // refusal writes one debug line that names the id.
    EXPECT_EQ(registerCustomTypes(repository, twins), 1);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_NE(capture.lines[0].find("adapter_twin"), std::string::npos) << capture.lines[0];

    const CModuleType* type = repository.findModuleType("adapter_twin");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->getCreator(), &ModuleAdapter<TwinA>::create);
    // The registered type is TwinA's, with its creator and its ports of 6 inputs and 1 output.
    EXPECT_EQ(type->inputCount(), 6);
    EXPECT_EQ(type->outputCount(), 1);
}

TEST(ClassRowRegistration, ARowAlreadyRegisteredWithItsOwnCreatorIsNoCollision)
{
    const ModuleTypeRow probe[] = {customClassType<Probe>()};
    CTypeRepository repository;
    DebugCapture capture;
    EXPECT_EQ(registerCustomTypes(repository, probe), 1);
    // Registering the same rows again adds nothing. The type already there has the same creator,
    // so this is not reported as a collision.
    EXPECT_EQ(registerCustomTypes(repository, probe), 0);
    EXPECT_TRUE(capture.lines.empty());

    // A catalogue type of the id with another creator is a collision, reported.
    CTypeRepository described;
    described.addCategory("Effects")->addModuleType("adapter_probe")->setCreator(otherCreator);
    // The catalogue type has a different creator, so the row is refused and one more warning line
    // is written.
    EXPECT_EQ(registerCustomTypes(described, probe), 0);
    EXPECT_EQ(capture.lines.size(), 1u);
}

TEST(ClassRowRegistration, OnlyCustomRowsAreRegistered)
{
    // A catalogue row and a direct row have their custom flag false, so registerCustomTypes skips
    // them. It adds only Forwarder's row.
    const ModuleTypeRow mixed[] = {
        catalogueClassType<Probe>("ModuleAdapter<Probe>"),
        directClassType<Gated>(),
        customClassType<Forwarder>(),
    };
    EXPECT_STREQ(mixed[0].catalogueKey, "ModuleAdapter<Probe>");
    EXPECT_FALSE(mixed[0].custom);
    EXPECT_EQ(mixed[1].catalogueKey, nullptr);
    EXPECT_FALSE(mixed[1].custom);
    CTypeRepository repository;
    EXPECT_EQ(registerCustomTypes(repository, mixed), 1);
    EXPECT_EQ(repository.findModuleType("adapter_probe"), nullptr);
    EXPECT_EQ(repository.findModuleType("adapter_gated"), nullptr);
    EXPECT_NE(repository.findModuleType("adapter_forwarder"), nullptr);
}

} // namespace

// The module type registry: categories, unique type names (the first registration wins), exact
// lookups, the built-in order with its Logic category and the catalogue hooks, and the
// development dump texts.

#include "engine/module.h"
#include "engine/type_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Collects the names of the top-level categories by index, so that a test can compare both which
// categories exist and the order they were registered in.
std::vector<std::string> categoryNames(const CTypeRepository& repository)
{
    std::vector<std::string> names;
    for (std::int32_t i = 0; i < repository.categoryCount(); ++i)
        names.push_back(repository.categoryAt(i)->getName());
    return names;
}

// Captures what print_module_type_descriptor writes by handing it a POSIX memory stream; the
// buffer is allocated with malloc by the stream, so it is released with free once it has been
// copied into the string.
std::string dump(const CModuleType* type)
{
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    print_module_type_descriptor(type, file);
    // The buffer and size are only brought up to date when the stream is flushed or closed, so the
    // stream must be closed before they are read.
    std::fclose(file);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Builds a record from a fixed line and stores the text it was given as the record's type name, so
// a test can see which argument reached the creator.
module_record* fakeCreator(const char* text)
{
    module_record* record = create_module_from_line("0 1 created");
    module_set_type_name(record, text);
    return record;
}

// Category lookups compare names exactly, including case, and an index outside 0 .. count - 1
// answers null.
TEST(TypeRegistry, CategoriesAreFoundOrCreatedByExactName)
{
    CTypeRepository repository;
    CCategory* logic = repository.addCategory("Logic");
    EXPECT_EQ(repository.addCategory("Logic"), logic);
    // "logic" differs from "Logic" only in case, so a second category is created and the count
    // becomes 2.
    CCategory* other = repository.addCategory("logic");
    EXPECT_NE(other, logic);
    EXPECT_EQ(repository.categoryCount(), 2);
    EXPECT_EQ(repository.findCategory("Logic"), logic);
    EXPECT_EQ(repository.findCategory("Missing"), nullptr);
    // Index 2 is one past the end of the two categories.
    EXPECT_EQ(repository.categoryAt(2), nullptr);
    EXPECT_EQ(repository.categoryAt(-1), nullptr);

    // A subcategory name is deduplicated within its parent in the same way, and the subcategory
    // knows its parent.
    CCategory* midi = logic->addSubCategory("MIDI");
    EXPECT_EQ(logic->addSubCategory("MIDI"), midi);
    EXPECT_EQ(midi->parent(), logic);
    EXPECT_EQ(logic->subCategoryCount(), 1);
    EXPECT_EQ(logic->subCategoryAt(0), midi);
    // Subcategories are not top-level categories.
    EXPECT_EQ(repository.findCategory("MIDI"), nullptr);
}

TEST(TypeRegistry, ATypeNameIsRegisteredOnceInTheWholeRegistryAndLookedUpExactly)
{
    CTypeRepository repository;
    CCategory* first = repository.addCategory("First");
    CCategory* second = repository.addCategory("Second");
    CCategory* sub = second->addSubCategory("Sub");
    CModuleType* type = first->addModuleType("and");
    ASSERT_NE(type, nullptr);
    type->setTexts("And", "and gate", "help");

    // Once "and" is registered, any further registration of it fails with null: from another
    // category, from a subcategory, and from the category that already holds it. Only the first
    // category keeps an entry.
    EXPECT_EQ(second->addModuleType("and"), nullptr);
    EXPECT_EQ(sub->addModuleType("and"), nullptr);
    EXPECT_EQ(first->addModuleType("and"), nullptr);
    EXPECT_EQ(first->moduleTypeCount(), 1);
    EXPECT_EQ(second->moduleTypeCount(), 0);
    // findModuleType matches the type name "and", while getName answers the display name that
    // setTexts stored.
    EXPECT_STREQ(repository.findModuleType("and")->getName(), "And");
    EXPECT_EQ(repository.findModuleType("and")->getCategory(), first);

    // "And" differs from "and" in case, so it counts as a new name. The registry-wide list is in
    // registration order: index 0 is type, index 1 is inSub, and index 2 is past the end.
    CModuleType* inSub = sub->addModuleType("And");
    ASSERT_NE(inSub, nullptr);
    EXPECT_EQ(repository.findModuleType("And"), inSub);
    EXPECT_EQ(repository.findModuleType("AND"), nullptr);
    EXPECT_EQ(repository.findModuleType(nullptr), nullptr);
    EXPECT_EQ(repository.moduleTypeCount(), 2);
    EXPECT_EQ(repository.moduleTypeAt(0), type);
    EXPECT_EQ(repository.moduleTypeAt(1), inSub);
    EXPECT_EQ(repository.moduleTypeAt(2), nullptr);
}

// Removal only takes the type out of the category's list. The registry still finds it, and its
// name stays taken, so adding it again fails.
TEST(TypeRegistry, RemovingATypeFromACategoryKeepsItRegistered)
{
    CTypeRepository repository;
    CCategory* category = repository.addCategory("C");
    CModuleType* a = category->addModuleType("a");
    CModuleType* b = category->addModuleType("b");
    category->removeModuleType("a");
    EXPECT_EQ(category->moduleTypeCount(), 1);
    EXPECT_EQ(category->moduleTypeAt(0), b);
    EXPECT_EQ(repository.findModuleType("a"), a);
    EXPECT_EQ(category->addModuleType("a"), nullptr);
}

TEST(TypeRegistry, ModuleTypeListsGrowAndShrinkByOneAndRefuseBadIndexes)
{
    CTypeRepository repository;
    CModuleType* type = repository.addCategory("C")->addModuleType("t");
    type->addInput("In 1");
    type->addInput("In 2");
    type->addOutput("Out");
    CParameter* rate = type->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    CParameter* gain = type->addFloatParameter("Gain", 0.5f, 0.0f, 2.0f, 3);
    type->addMessage(7, "gain", "the gain");
    type->addMessage(9, "pan", "the pan");
    // Two messages share code 7, and findMessage answers the first one in list order: "gain" now,
    // and "again" once "gain" is removed.
    type->addMessage(7, "again", "second with code 7");

    EXPECT_EQ(rate->getKind(), CParameter::kInteger);
    EXPECT_EQ(rate->getIntDefault(), 44100);
    EXPECT_EQ(rate->getIntMinimum(), 4000);
    EXPECT_EQ(rate->getRealDefault(), 0.0f);
    EXPECT_EQ(gain->getKind(), CParameter::kReal);
    EXPECT_EQ(gain->getRealMaximum(), 2.0f);
    EXPECT_EQ(gain->getIntMaximum(), 0);
    EXPECT_EQ(gain->getFlags(), 3);
    EXPECT_EQ(type->parameterAt(1), gain);
    EXPECT_STREQ(type->findMessage(7)->getName(), "gain");
    EXPECT_EQ(type->findMessage(8), nullptr);

    EXPECT_EQ(type->inputName(-1), nullptr);
    EXPECT_EQ(type->inputName(2), nullptr);
    EXPECT_EQ(type->messageAt(3), nullptr);
    // Removing an entry shifts the later entries down by one; indexes 5 and -1 are out of range
    // and change nothing.
    type->removeInput(0);
    EXPECT_EQ(type->inputCount(), 1);
    EXPECT_STREQ(type->inputName(0), "In 2");
    type->removeInput(5);
    type->removeInput(-1);
    EXPECT_EQ(type->inputCount(), 1);
    // The messages are removed from the front: first "gain", then "pan", then "again", which
    // leaves the list empty.
    type->removeMessage(0);
    EXPECT_STREQ(type->findMessage(7)->getName(), "again");
    type->removeMessage(0);
    type->removeMessage(0);
    EXPECT_EQ(type->messageCount(), 0);
    EXPECT_EQ(type->messageAt(0), nullptr);
    // Removing the rate parameter moves gain from index 1 to index 0.
    type->removeParameter(0);
    EXPECT_EQ(type->parameterAt(0), gain);
}

TEST(TypeRegistry, TextsAreOwnedCopiesAndThePanelLayoutIsNotKept)
{
    CTypeRepository repository;
    CModuleType* type = repository.addCategory("C")->addModuleType("t");
    // Until setTexts is called, the texts are null.
    EXPECT_EQ(type->getName(), nullptr);
    EXPECT_EQ(type->getHelp(), nullptr);
    std::string name = "Name";
    type->setTexts(name.c_str(), "little", "help");
    // Changing the caller's string afterwards leaves the stored name as it was, which shows that
    // the type keeps its own copy.
    name[0] = 'X';
    EXPECT_STREQ(type->getName(), "Name");
    // Passing the stored text back keeps it.
    type->setTexts(type->getName(), type->getLittleHelp(), "new help");
    EXPECT_STREQ(type->getName(), "Name");
    EXPECT_STREQ(type->getLittleHelp(), "little");
    EXPECT_STREQ(type->getHelp(), "new help");
    // The layout text is accepted but not stored, so the getter still answers null.
    type->setPanelLayout("WIDTH 80");
    EXPECT_EQ(type->getPanelLayout(), nullptr);
    // Only the flag that was set reads 1; flag 4 stays 0.
    type->setFlag(3);
    EXPECT_EQ(type->getFlag(3), 1);
    EXPECT_EQ(type->getFlag(4), 0);
}

TEST(TypeRegistry, CreateCallsTheCreatorOrAnswersNull)
{
    CTypeRepository repository;
    CModuleType* type = repository.addCategory("C")->addModuleType("t");
    // With no creator set, create answers null.
    EXPECT_EQ(type->create("44100 1024 x"), nullptr);
    type->setCreator(fakeCreator);
    EXPECT_EQ(type->getCreator(), fakeCreator);
    // The text is passed unchanged to the creator. The caller owns the record it returns and frees
    // it with module_free_tree.
    module_record* record = type->create("44100 1024 x");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->type_name, "44100 1024 x");
    module_free_tree(record);
}

TEST(TypeRegistry, LuaCustomTypesGoToTheirOwnCategoryUnlessTheNameIsTaken)
{
    CTypeRepository repository;
    CModuleType* taken = repository.addCategory("Effects")->addModuleType("orv_st_compressor");
    // A Lua custom type uses its name both as its name and as its little help, has "Extra module"
    // as its help and has no ports. It goes into the "Lua Synth Custom Modules" category, which is
    // created after the existing Effects category and so sits at index 1.
    CModuleType* custom = repository.addLuaCustomModuleType("korvel_gain", fakeCreator);
    ASSERT_NE(custom, nullptr);
    EXPECT_STREQ(custom->getName(), "korvel_gain");
    EXPECT_STREQ(custom->getLittleHelp(), "korvel_gain");
    EXPECT_STREQ(custom->getHelp(), "Extra module");
    EXPECT_EQ(custom->getCreator(), fakeCreator);
    EXPECT_EQ(custom->inputCount(), 0);
    EXPECT_STREQ(repository.categoryAt(1)->getName(), "Lua Synth Custom Modules");

    // A name already registered elsewhere is refused, and the existing type keeps its null
    // creator. A second registration of korvel_gain, here with a null creator, is also refused, so
    // the custom category still holds exactly one type.
    EXPECT_EQ(repository.addLuaCustomModuleType("orv_st_compressor", fakeCreator), nullptr);
    EXPECT_EQ(repository.addLuaCustomModuleType("korvel_gain", nullptr), nullptr);
    EXPECT_EQ(taken->getCreator(), nullptr);
    EXPECT_EQ(repository.findCategory("Lua Synth Custom Modules")->moduleTypeCount(), 1);
}

// --- Built-in types ---

module_record* logicNot(const char*)
{
    return nullptr;
}

// Claims "less" in Effects before the Logic types are registered, so Logic's own "less" is
// refused.
void registerTestEffects(CTypeRepository& repository)
{
    repository.addCategory("Effects")->addModuleType("less");  // takes a Logic name first
}

// Only adds the category, so its place in the category order can be seen.
void registerTestMidi(CTypeRepository& repository)
{
    repository.addCategory("MIDI");
}

// The registrars and the Logic creators are process-wide hooks; TearDown clears the ones these
// tests set, so that later tests see only the plain built-in set.
class BuiltInTypes : public ::testing::Test {
protected:
    void TearDown() override
    {
        setBuiltInCategoryRegistrar(BuiltInCategory::Effects, nullptr);
        setBuiltInCategoryRegistrar(BuiltInCategory::Midi, nullptr);
        setLogicModuleCreator(LogicType::Not, nullptr);
    }
};

TEST_F(BuiltInTypes, WithoutTheCatalogueOnlyLogicIsRegistered)
{
    CTypeRepository repository;
    // With no registrar installed, only Logic is created, holding eight types in this fixed order.
    register_built_in_types(&repository);
    EXPECT_EQ(categoryNames(repository), std::vector<std::string>{"Logic"});
    const char* expected[] = {"not", "and", "nand", "or", "nor", "xor", "less", "toggle"};
    CCategory* logic = repository.findCategory("Logic");
    ASSERT_EQ(logic->moduleTypeCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(logic->moduleTypeAt(i)->getTypeName(), expected[i]);
}

TEST_F(BuiltInTypes, CatalogueCategoriesRunInTheirPlaceAroundLogicAndWinOverIt)
{
    setBuiltInCategoryRegistrar(BuiltInCategory::Effects, registerTestEffects);
    setBuiltInCategoryRegistrar(BuiltInCategory::Midi, registerTestMidi);
    setLogicModuleCreator(LogicType::Not, logicNot);
    CTypeRepository repository;
    repository.registerBuiltInTypes();
    // The Effects registrar runs before Logic and the MIDI registrar after it, which gives this
    // order. Because Effects took "less" first, Logic holds 7 types instead of 8.
    EXPECT_EQ(categoryNames(repository), (std::vector<std::string>{"Effects", "Logic", "MIDI"}));
    EXPECT_EQ(repository.findModuleType("less")->category(), repository.findCategory("Effects"));
    EXPECT_EQ(repository.findCategory("Logic")->moduleTypeCount(), 7);
    // Only the Not creator was installed, so "not" carries logicNot and the other Logic types such
    // as "and" keep a null creator.
    EXPECT_EQ(repository.findModuleType("not")->getCreator(), logicNot);
    EXPECT_EQ(repository.findModuleType("and")->getCreator(), nullptr);
}

TEST_F(BuiltInTypes, LogicTypesCarryTheirTextsPortsAndTheStandardPair)
{
    CTypeRepository repository;
    repository.registerBuiltInTypes();
    const CModuleType* toggle = repository.findModuleType("toggle");
    ASSERT_NE(toggle, nullptr);
    // The dump prints the name, the message count, help and little help each on its own line after
    // a leading blank, the inlet and outlet counts with one indexed line each, and each parameter
    // with its kind, default and range, followed by a separator line.
    EXPECT_EQ(dump(toggle),
              "name = Toggle\n"
              "num_msg = 0\n"
              "help : \n"
              " {{\\b Toggle} \\par The output toggles between {\\b true} (1 Volt) and {\\b false} (0 Volt) on "
              "\\par leading edges of the first input.  The second gate input is use to \\par reset the circuit. "
              "\\par This module is very useful for making a sixteen bit counter. \\par}\n"
              "little help : \n"
              " Toggle\n"
              "#inlets = 2 \n"
              "\t 0 : Input Signal\n"
              "\t 1 : Input Reset\n"
              "#outlets = 1 \n"
              "\t 0 : Output Signal\n"
              "#param = 2\n"
              "\t Sampling Rate (int): 44100 in [4000, 44100]\n"
              "\t Buffer Size (int): 1024 in [256, 4096]\n"
              "\n-------------------------------------\n");

    const CModuleType* notType = repository.findModuleType("not");
    EXPECT_EQ(notType->inputCount(), 1);
    EXPECT_STREQ(notType->getHelp(),
                 "{{\\b Not} \\par This module performs a logical {\\b NOT} on the input. \\par Input values "
                 "greater than 0.1 Volt are treated \\par as {\\b true}, and values lower than 0.1 are treated as "
                 "{\\b false}. \\par The module outputs 1 Volt when the input is false and \\par 0 Volt when the "
                 "input is true. \\par} ");
    const CModuleType* xorType = repository.findModuleType("xor");
    EXPECT_STREQ(xorType->inputName(1), "Input Signal #2");
    EXPECT_STREQ(xorType->getLittleHelp(), "Xor");
    // Every Logic help text but toggle's ends with a blank after the final brace.
    for (const char* name : {"not", "and", "nand", "or", "nor", "xor", "less"}) {
        const std::string help = repository.findModuleType(name)->getHelp();
        // The last two characters of each help text must be the closing brace followed by a blank.
        EXPECT_EQ(help.substr(help.size() - 2), "} ") << name;
    }
}

TEST(TypeRegistryDump, MessagesAndRealArgumentsAreListed)
{
    CTypeRepository repository;
    CModuleType* type = repository.addCategory("C")->addModuleType("t");
    // The "%" in the help text appears literally in the dump, and the null little help prints as
    // "(null)".
    type->setTexts("T", nullptr, "50% help");
    type->addMessage(3, "gain", "Gain in dB");
    type->addFloatParameter("Gain", 0.5f, -1.0f, 2.25f, 0);
    // Each message is listed as "code, name, help", and real parameter values are printed with six
    // decimals.
    EXPECT_EQ(dump(type),
              "name = T\n"
              "num_msg = 1\n"
              "\t 3, gain, Gain in dB\n"
              "help : \n"
              " 50% help\n"
              "little help : \n"
              " (null)\n"
              "#inlets = 0 \n"
              "#outlets = 0 \n"
              "#param = 1\n"
              "\t Gain (float): 0.500000 in [-1.000000, 2.250000]\n"
              "\n-------------------------------------\n");

    // addCategory("C") answers the existing category, so "u" joins the same category as "t".
    CModuleType* second = repository.addCategory("C")->addModuleType("u");
    second->setTexts("U", "u", "h");
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&buffer, &size);
    print_type_repository(&repository, file);
    std::fclose(file);
    const std::string whole(buffer, size);
    std::free(buffer);
    // The whole-registry print equals the dumps of the types concatenated in registration order.
    EXPECT_EQ(whole, dump(type) + dump(second));
}

} // namespace

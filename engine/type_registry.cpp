/*
 * Builds and queries the module type registry: a CTypeRepository owns its top-level CCategory
 * objects, each category owns its CModuleType records and subcategories, and every type added
 * through a category is also entered in the repository's name index and registration list. Types
 * own their texts, ports, parameters and messages as heap copies. Built-in categories other than
 * Logic are filled by registrar functions, and Logic creators come from process-wide atomic
 * tables, so both must be installed before registerBuiltInTypes runs; Logic itself is built here
 * from a fixed table. A development dump prints every type in registration order.
 */
#include "engine/type_registry.h"

#include "platform/text.h"

#include <atomic>
#include <cstring>

namespace {

// One registrar per built-in category, indexed by the enum value; as statics they start null, and
// runRegistrar skips a null slot.
std::atomic<CategoryRegistrar> categoryRegistrars[static_cast<int>(BuiltInCategory::Count)];
// One creator per LogicType, read once when the type is registered, so a creator installed
// afterwards never reaches types already registered.
std::atomic<ModuleCreator> logicCreators[static_cast<int>(LogicType::Count)];

// Atomic load, so installing a registrar from another thread is well-defined against this read; an
// uninstalled category registers nothing.
void runRegistrar(BuiltInCategory category, CTypeRepository& repository)
{
    if (CategoryRegistrar registrar = categoryRegistrars[static_cast<int>(category)].load())
        registrar(repository);
}

// Index checks of the registry: an index is valid when it is below the count taken as unsigned,
// so negative indexes are refused like large ones.
template <typename Vector>
bool validIndex(const Vector& vector, std::int32_t index)
{
    // Example: index -1 becomes 4294967295, which is never below a real size, so one comparison
    // rejects both negative and too-large indexes.
    return static_cast<std::uint32_t>(index) < vector.size();
}

// An invalid index erases nothing; a valid one frees the element and shifts the later ones down by
// one.
template <typename Vector>
void eraseAt(Vector& vector, std::int32_t index)
{
    if (validIndex(vector, index))
        vector.erase(vector.begin() + index);
}

bool sameText(const char* a, const char* b)
{
    // False when either side is null, so a null name never matches anything, not even another null
    // name.
    return a && b && std::strcmp(a, b) == 0;
}

const char* orNullText(const char* text)
{
    // Placeholder for the dump only, so a missing text prints visibly instead of passing null to
    // the formatter.
    return text ? text : "(null)";
}

// --- The Logic category ---

struct LogicTypeEntry {
    // Index into logicCreators; the table's order, not this value, decides the registration order.
    LogicType type;
    // Registry key, unique across the whole registry and compared exactly.
    const char* typeName;
    // Used as both the display name and the short help.
    const char* name;
    // Port names in order; a null second entry leaves the type with a single input.
    const char* inputs[2];
    // Long help, stored verbatim; raw string literals keep its backslashes and braces exactly as
    // written.
    const char* help;
};

// addCategory reuses an existing top-level category of this name instead of adding a second one.
constexpr const char* kLogicCategory = "Logic";

const LogicTypeEntry kLogicTypes[] = {
    {LogicType::Not, "not", "Not", {"Input Signal", nullptr},
     R"({{\b Not} \par This module performs a logical {\b NOT} on the input. \par Input values greater than 0.1 Volt are treated \par as {\b true}, and values lower than 0.1 are treated as {\b false}. \par The module outputs 1 Volt when the input is false and \par 0 Volt when the input is true. \par} )"},
    {LogicType::And, "and", "And", {"Input Signal #1", "Input Signal #2"},
     R"({{\b And} \par This module performs a logical {\b AND} between the two inputs. \par Input values greater than 0.1 Volt are treated as {\b true}, \par and values lower than 0.1 are treated as {\b false}. \par When both inputs are true, the module outputs 1 Volt, \par otherwise it outputs 0 Volt. \par} )"},
    {LogicType::Nand, "nand", "Nand", {"Input Signal #1", "Input Signal #2"},
     R"({{\b Nand} \par This module performs a logical {\b NAND} between the two inputs. \par Input values greater than 0.1 Volt are treated as {\b true}, \par and values lower than 0.1 are treated as {\b false}. \par When both inputs are true, the module outputs 0 Volt, \par otherwise it outputs 1 Volt. \par \par This module is the logical equivalent of a {\b AND} module \par followed by a {\b NOT} module. \par} )"},
    {LogicType::Or, "or", "Or", {"Input Signal #1", "Input Signal #2"},
     R"({{\b Or} \par This module performs a logical {\b OR} between the two inputs. \par Input values greater than 0.1 Volt are treated as {\b true}, \par and values lower than 0.1 are treated as {\b false}. \par When both inputs are false, the module outputs 0 Volt, \par otherwise it outputs 1 Volt. \par} )"},
    {LogicType::Nor, "nor", "Nor", {"Input Signal #1", "Input Signal #2"},
     R"({{\b Nor} \par This module performs a logical {\b NOR} between the two inputs. \par Input values greater than 0.1 Volt are treated as {\b true}, \par and values lower than 0.1 are {\b false}. \par When both inputs are false, the module outputs 1 Volt, \par otherwise it outputs 0 Volt. \par \par This module is the logical equivalent of a {\b OR} module \par followed by a {\b NOT} module. \par} )"},
    {LogicType::Xor, "xor", "Xor", {"Input Signal #1", "Input Signal #2"},
     R"({{\b Xor} \par This module performs a logical {\b XOR} (exclusive OR) between \par the two inputs.  Input values greater than 0.1 Volt are treated \par as {\b true}, and values lower than 0.1 are treated as {\b false}. \par When one input is false and the other is true, the module outputs 1 Volt, \par otherwise it outputs 0 Volt. \par} )"},
    {LogicType::Less, "less", "Less", {"Input Signal #1", "Input Signal #2"},
     R"({{\b Less} \par Perform the comparison between the two inputs. \par The output will be {\b true} (1 Volt) if the first input is \par lower than the second and {\b false} (0 Volt) otherwise. \par} )"},
    {LogicType::Toggle, "toggle", "Toggle", {"Input Signal", "Input Reset"},
     R"({{\b Toggle} \par The output toggles between {\b true} (1 Volt) and {\b false} (0 Volt) on \par leading edges of the first input.  The second gate input is use to \par reset the circuit. \par This module is very useful for making a sixteen bit counter. \par})"},
};

} // namespace

// --- RegistryText ---

void RegistryText::set(const char* text)
{
    // Besides skipping a needless copy, the new buffer is complete before text_ releases the old
    // one, so a pointer into the current text is also copied intact.
    if (text == text_.get())
        return;
    if (!text) {
        text_.reset();
        return;
    }
    // length + 1 bytes copy the terminator too, so get() always returns a complete C string.
    const std::size_t length = std::strlen(text);
    auto copy = std::make_unique<char[]>(length + 1);
    std::memcpy(copy.get(), text, length + 1);
    text_ = std::move(copy);
}

// --- CMessage, CParameter ---

CMessage::CMessage(std::int32_t code, const char* name, const char* help)
    : name_(name), help_(help), code_(code)
{
}

// The value fields keep their zero initializers; a kind set here does not fill the fields of the
// other kind.
CParameter::CParameter(const char* name, std::int32_t kind) : name_(name), kind_(kind) {}

// --- CModuleType ---

CModuleType::CModuleType(const char* typeName, CCategory* category) : typeName_(typeName), category_(category) {}

void CModuleType::setTexts(const char* name, const char* littleHelp, const char* help)
{
    name_.set(name);
    littleHelp_.set(littleHelp);
    help_.set(help);
}

// Each parameter is heap-allocated on its own, so the returned pointer stays valid when later
// additions grow the vector, until removeParameter or the type's deletion.
CParameter* CModuleType::addIntParameter(const char* name, std::int32_t defaultValue, std::int32_t minimum,
                                         std::int32_t maximum, std::int32_t flags)
{
    auto parameter = std::make_unique<CParameter>(name, CParameter::kInteger);
    parameter->setIntDefault(defaultValue);
    parameter->setIntMinimum(minimum);
    parameter->setIntMaximum(maximum);
    parameter->setFlags(flags);
    parameters_.push_back(std::move(parameter));
    return parameters_.back().get();
}

CParameter* CModuleType::addFloatParameter(const char* name, float defaultValue, float minimum, float maximum,
                                           std::int32_t flags)
{
    auto parameter = std::make_unique<CParameter>(name, CParameter::kReal);
    parameter->setRealDefault(defaultValue);
    parameter->setRealMinimum(minimum);
    parameter->setRealMaximum(maximum);
    parameter->setFlags(flags);
    parameters_.push_back(std::move(parameter));
    return parameters_.back().get();
}

void CModuleType::addMessage(std::int32_t code, const char* name, const char* help)
{
    // Codes are not checked for duplicates; findMessage returns the first message with a code, so
    // a later duplicate is only reachable by index.
    messages_.push_back(std::make_unique<CMessage>(code, name, help));
}

void CModuleType::setFlag(int k)
{
    // Indexes outside 0..kFlagCount-1 are ignored rather than written out of bounds; flags start
    // at zero.
    if (k >= 0 && k < kFlagCount)
        flags_[k] = 1;
}

std::uint8_t CModuleType::getFlag(int k) const
{
    return k >= 0 && k < kFlagCount ? flags_[k] : 0;
}

const char* CModuleType::inputName(std::int32_t index) const
{
    // The pointer refers to the RegistryText buffer, which moves with its owner on vector growth,
    // so it stays valid while that input stays.
    return validIndex(inputs_, index) ? inputs_[static_cast<std::size_t>(index)].get() : nullptr;
}

const char* CModuleType::outputName(std::int32_t index) const
{
    return validIndex(outputs_, index) ? outputs_[static_cast<std::size_t>(index)].get() : nullptr;
}

CParameter* CModuleType::parameterAt(std::int32_t index) const
{
    return validIndex(parameters_, index) ? parameters_[static_cast<std::size_t>(index)].get() : nullptr;
}

CMessage* CModuleType::messageAt(std::int32_t index) const
{
    return validIndex(messages_, index) ? messages_[static_cast<std::size_t>(index)].get() : nullptr;
}

CMessage* CModuleType::findMessage(std::int32_t code) const
{
    // Linear search in insertion order; the first match wins.
    for (const auto& message : messages_)
        if (message->getCode() == code)
            return message.get();
    return nullptr;
}

ORVCategoryUse* CModuleType::getCategory() const
{
    return category_;
}

module_record* CModuleType::create(const char* creationText) const
{
    // Null when no creator is set, for example a Logic type registered before
    // setLogicModuleCreator was called.
    return creator_ ? creator_(creationText) : nullptr;
}

void CModuleType::removeInput(std::int32_t index)
{
    eraseAt(inputs_, index);
}

void CModuleType::removeOutput(std::int32_t index)
{
    eraseAt(outputs_, index);
}

void CModuleType::removeParameter(std::int32_t index)
{
    eraseAt(parameters_, index);
}

void CModuleType::removeMessage(std::int32_t index)
{
    eraseAt(messages_, index);
}

// --- CCategory ---

CCategory::CCategory(const char* name, CTypeRepository* repository, CCategory* parent)
    : name_(name), repository_(repository), parent_(parent)
{
}

CCategory::~CCategory()
{
    // Both live and removed types are still registered, so both lists must be unregistered.
    for (auto* list : {&moduleTypes_, &removedTypes_}) {
        for (auto& type : *list) {
            // Unregister first: unregisterModuleType reads the type's name and compares its
            // pointer, so the type must still be alive. A category without a repository never
            // holds types, because addModuleType refuses them.
            if (repository_)
                repository_->unregisterModuleType(type.get());
            type.reset();
        }
        list->clear();
    }
    // Subcategories go last; each one's destructor unregisters its own types the same way.
    subCategories_.clear();
}

CModuleType* CCategory::addModuleType(const char* typeName)
{
    // The name is checked against the whole registry, not only this category: adding "and" a
    // second time anywhere answers null.
    if (!typeName || !repository_ || repository_->findModuleType(typeName))
        return nullptr;
    moduleTypes_.push_back(std::make_unique<CModuleType>(typeName, this));
    CModuleType* type = moduleTypes_.back().get();
    // Registered only after the category owns the object, so the index never points at an unowned
    // type.
    repository_->registerModuleType(type);
    return type;
}

CCategory* CCategory::addSubCategory(const char* name)
{
    // Exact byte comparison; a null name never matches, so every call with null adds a new
    // subcategory.
    for (const auto& sub : subCategories_)
        if (sameText(sub->getName(), name))
            return sub.get();
    // The subcategory shares this repository, so its types go into the same name index and
    // registration order.
    subCategories_.push_back(std::make_unique<CCategory>(name, repository_, this));
    return subCategories_.back().get();
}

CModuleType* CCategory::moduleTypeAt(std::int32_t index) const
{
    return validIndex(moduleTypes_, index) ? moduleTypes_[static_cast<std::size_t>(index)].get() : nullptr;
}

void CCategory::removeModuleType(const char* typeName)
{
    for (auto it = moduleTypes_.begin(); it != moduleTypes_.end(); ++it) {
        if (sameText((*it)->getTypeName(), typeName)) {
            // The type moves to removedTypes_ and stays registered, so findModuleType and the dump
            // still reach it; the null left behind is then erased.
            removedTypes_.push_back(std::move(*it));
            moduleTypes_.erase(it);
            // Returning right after erase means the invalidated iterator is never advanced, and
            // only the first match is taken out.
            return;
        }
    }
}

CCategory* CCategory::subCategoryAt(std::int32_t index) const
{
    return validIndex(subCategories_, index) ? subCategories_[static_cast<std::size_t>(index)].get() : nullptr;
}

// --- CTypeRepository ---

CTypeRepository::~CTypeRepository()
{
    // Categories go first, while typeIndex_ and moduleTypes_ still exist, because each category
    // destructor calls unregisterModuleType on this repository.
    categories_.clear();
    typeIndex_.clear();
    moduleTypes_.clear();
}

CCategory* CTypeRepository::addCategory(const char* name)
{
    // Lookup first keeps top-level names unique; a new name is appended, so creation order is
    // categoryAt order.
    if (CCategory* existing = findCategory(name))
        return existing;
    categories_.push_back(std::make_unique<CCategory>(name, this, nullptr));
    return categories_.back().get();
}

CModuleType* CTypeRepository::findModuleType(const char* name) const
{
    // Guard needed because building the std::string key from a null pointer is undefined.
    if (!name)
        return nullptr;
    const auto it = typeIndex_.find(name);
    return it != typeIndex_.end() ? it->second : nullptr;
}

CModuleType* CTypeRepository::moduleTypeAt(std::int32_t index) const
{
    // Stops at the end of the registration list; print_type_repository relies on the null it
    // answers there.
    return validIndex(moduleTypes_, index) ? moduleTypes_[static_cast<std::size_t>(index)] : nullptr;
}

CCategory* CTypeRepository::findCategory(const char* name) const
{
    for (const auto& category : categories_)
        if (sameText(category->getName(), name))
            return category.get();
    return nullptr;
}

CCategory* CTypeRepository::categoryAt(std::int32_t index) const
{
    return validIndex(categories_, index) ? categories_[static_cast<std::size_t>(index)].get() : nullptr;
}

void CTypeRepository::registerModuleType(CModuleType* type)
{
    // A type without a name cannot form an index key, so it is left out of both the index and the
    // order list.
    if (!type || !type->getTypeName())
        return;
    // The key is a std::string copy, so the index does not depend on the type's own name buffer.
    typeIndex_[type->getTypeName()] = type;
    moduleTypes_.push_back(type);
}

void CTypeRepository::unregisterModuleType(CModuleType* type)
{
    if (!type)
        return;
    if (const char* name = type->getTypeName()) {
        // Only this type's own entry: a later type that replaced it under the same name stays.
        const auto it = typeIndex_.find(name);
        // Comparing the stored pointer protects a different type that later took over the same
        // name.
        if (it != typeIndex_.end() && it->second == type)
            typeIndex_.erase(it);
    }
    // Only the first occurrence is removed; a type registered twice would keep its second place.
    for (auto it = moduleTypes_.begin(); it != moduleTypes_.end(); ++it) {
        if (*it == type) {
            moduleTypes_.erase(it);
            break;
        }
    }
}

void CTypeRepository::registerBuiltInTypes()
{
    // When each registrar creates its category with addCategory, this call order becomes the order
    // of categoryAt; Logic comes eighth.
    registerDefaultTypes();
    registerGeneratorTypes();
    registerResonatorTypes();
    registerFilterTypes();
    registerEnvelopeTypes();
    registerEffectTypes();
    registerInOutTypes();
    registerLogicTypes();
    registerSequencerTypes();
    registerMixerTypes();
    registerRoutingTypes();
    registerMidiTypes();
}

void CTypeRepository::registerDefaultTypes() { runRegistrar(BuiltInCategory::Default, *this); }
void CTypeRepository::registerGeneratorTypes() { runRegistrar(BuiltInCategory::Generators, *this); }
void CTypeRepository::registerResonatorTypes() { runRegistrar(BuiltInCategory::Resonators, *this); }
void CTypeRepository::registerFilterTypes() { runRegistrar(BuiltInCategory::Filters, *this); }
void CTypeRepository::registerEnvelopeTypes() { runRegistrar(BuiltInCategory::Envelopes, *this); }
void CTypeRepository::registerEffectTypes() { runRegistrar(BuiltInCategory::Effects, *this); }
void CTypeRepository::registerInOutTypes() { runRegistrar(BuiltInCategory::InOut, *this); }
void CTypeRepository::registerSequencerTypes() { runRegistrar(BuiltInCategory::Sequencers, *this); }
void CTypeRepository::registerMixerTypes() { runRegistrar(BuiltInCategory::Mixers, *this); }
void CTypeRepository::registerRoutingTypes() { runRegistrar(BuiltInCategory::Routing, *this); }
void CTypeRepository::registerMidiTypes() { runRegistrar(BuiltInCategory::Midi, *this); }

void CTypeRepository::registerLogicTypes()
{
    // Each entry's module type lands in this one category, in table order.
    CCategory* category = addCategory(kLogicCategory);
    for (const LogicTypeEntry& entry : kLogicTypes) {
        CModuleType* type = category->addModuleType(entry.typeName);
        // Null when the name is already registered, for example when this runs a second time on
        // the same registry, so existing types stay unchanged and are never duplicated.
        if (!type)
            continue;
        type->setTexts(entry.name, entry.name, entry.help);
        for (const char* input : entry.inputs)
            if (input)
                type->addInput(input);
        type->addOutput("Output Signal");
        // Every Logic type gets the same two integer creation arguments: for example, Sampling
        // Rate defaults to 44100 within [4000, 44100], and Buffer Size to 1024 within [256, 4096].
        type->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
        type->addIntParameter("Buffer Size", 1024, 256, 4096, 0);
        // Reads the creator installed right now; a null slot leaves create() answering null for
        // this type.
        type->setCreator(logicCreators[static_cast<int>(entry.type)].load());
    }
}

CModuleType* CTypeRepository::addLuaCustomModuleType(const char* name, ModuleCreator creator)
{
    // Checked before addCategory so that a refused name does not leave an empty "Lua Synth Custom
    // Modules" category behind.
    if (!name || findModuleType(name))
        return nullptr;
    CModuleType* type = addCategory("Lua Synth Custom Modules")->addModuleType(name);
    if (!type)
        return nullptr;
    type->setTexts(name, name, "Extra module");
    type->setCreator(creator);
    return type;
}

void register_built_in_types(CTypeRepository* repository)
{
    if (repository)
        repository->registerBuiltInTypes();
}

void setBuiltInCategoryRegistrar(BuiltInCategory category, CategoryRegistrar registrar)
{
    const int index = static_cast<int>(category);
    // Refuses Count and any value cast from outside the enum, so the table is never indexed out of
    // bounds.
    if (index >= 0 && index < static_cast<int>(BuiltInCategory::Count))
        categoryRegistrars[index].store(registrar);
}

void setLogicModuleCreator(LogicType type, ModuleCreator creator)
{
    const int index = static_cast<int>(type);
    // Same bound check for the Logic creator table; null is stored as given and removes the
    // creator.
    if (index >= 0 && index < static_cast<int>(LogicType::Count))
        logicCreators[index].store(creator);
}

// --- Development dump ---

void print_module_type_descriptor(const CModuleType* type, std::FILE* output)
{
    if (!type || !output)
        return;
    // Texts go through fputs and numbers through the C-locale formatter, so a help text with a
    // percent sign prints as it is and decimals always use a full stop.
    auto put = [output](const std::string& text) { std::fputs(text.c_str(), output); };
    put(platform::formatToString("name = %s\n", orNullText(type->getName())));
    put(platform::formatToString("num_msg = %d\n", type->messageCount()));
    // Indexes below messageCount always give a message, so the pointer is not checked.
    for (std::int32_t i = 0; i < type->messageCount(); ++i) {
        const CMessage* message = type->messageAt(i);
        put(platform::formatToString("\t %d, %s, %s\n", message->getCode(), orNullText(message->getName()),
                                     orNullText(message->getHelp())));
    }
    put(platform::formatToString("help : \n %s\n", orNullText(type->getHelp())));
    put(platform::formatToString("little help : \n %s\n", orNullText(type->getLittleHelp())));
    put(platform::formatToString("#inlets = %d \n", type->inputCount()));
    for (std::int32_t i = 0; i < type->inputCount(); ++i)
        put(platform::formatToString("\t %d : %s\n", i, orNullText(type->inputName(i))));
    put(platform::formatToString("#outlets = %d \n", type->outputCount()));
    for (std::int32_t i = 0; i < type->outputCount(); ++i)
        put(platform::formatToString("\t %d : %s\n", i, orNullText(type->outputName(i))));
    put(platform::formatToString("#param = %d\n", type->parameterCount()));
    for (std::int32_t i = 0; i < type->parameterCount(); ++i) {
        const CParameter* parameter = type->parameterAt(i);
        // Example line: "\t Sampling Rate (int): 44100 in [4000, 44100]". Parameters of any other
        // kind print nothing.
        if (parameter->getKind() == CParameter::kInteger) {
            put(platform::formatToString("\t %s (int): %d in [%d, %d]\n", orNullText(parameter->getName()),
                                         parameter->getIntDefault(), parameter->getIntMinimum(),
                                         parameter->getIntMaximum()));
        } else if (parameter->getKind() == CParameter::kReal) {
            // %f prints six decimals, so a default of 0.5 appears as 0.500000.
            put(platform::formatToString("\t %s (float): %f in [%f, %f]\n", orNullText(parameter->getName()),
                                         static_cast<double>(parameter->getRealDefault()),
                                         static_cast<double>(parameter->getRealMinimum()),
                                         static_cast<double>(parameter->getRealMaximum())));
        }
    }
    // Separator that ends each type's entry.
    put("\n-------------------------------------\n");
}

void print_type_repository(const CTypeRepository* repository, std::FILE* output)
{
    if (!repository)
        return;
    // The condition declares the pointer, so the loop ends at the first null from moduleTypeAt; a
    // null output is rejected inside the descriptor call.
    for (std::int32_t i = 0; const CModuleType* type = repository->moduleTypeAt(i); ++i)
        print_module_type_descriptor(type, output);
}

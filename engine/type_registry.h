#pragma once
// The module type registry: every module type the engine can create, by its type name (the name
// the scripts pass to the synth-building functions), with its display texts, port names, creation
// arguments, parameters ("messages") and the creator that builds a module record from a creation
// text. Types sit in categories; a type name is unique in the whole registry (the first
// registration wins) and is looked up exactly, case included.
//
// Each record class implements a fill interface (what builds it) and a use interface derived from
// it (what reads it). The registry is filled once while the synth interface is constructed and only
// read afterwards; nothing here locks. Control thread.
//
// The built-in categories other than "Logic" are filled by the module type catalogue, which sits
// above this layer: it installs its category functions with setBuiltInCategoryRegistrar at
// start-up, and the module families install the Logic creators with setLogicModuleCreator. Until
// then those registrations do nothing and the Logic types have no creator.

#include "engine/module.h"

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Builds a module record from a creation text; null on failure.
using ModuleCreator = module_record* (*)(const char* creationText);

class ORVCategoryUse;

// A text owned by its record: a heap copy, or null when never set.
class RegistryText {
public:
    RegistryText() = default;
    explicit RegistryText(const char* text) { set(text); }
    // Replaces the text with a copy; the very same pointer leaves it unchanged; null clears it.
    void set(const char* text);
    const char* get() const { return text_.get(); }

private:
    std::unique_ptr<char[]> text_;
};

// --- Interfaces ---

class ORVMessage {
public:
    virtual ~ORVMessage() = default;
    virtual std::int32_t getCode() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getHelp() const = 0;
    virtual void setCode(std::int32_t code) = 0;
    virtual void setName(const char* text) = 0;
    virtual void setHelp(const char* text) = 0;
};

class ORVParameter {
public:
    virtual ~ORVParameter() = default;
    virtual const char* getName() const = 0;
    virtual std::int32_t getKind() const = 0;
    virtual float getRealDefault() const = 0;
    virtual float getRealMaximum() const = 0;
    virtual float getRealMinimum() const = 0;
    virtual std::int32_t getIntDefault() const = 0;
    virtual std::int32_t getIntMaximum() const = 0;
    virtual std::int32_t getIntMinimum() const = 0;
    virtual std::int32_t getFlags() const = 0;
    virtual void setName(const char* text) = 0;
    virtual void setKind(std::int32_t kind) = 0;
    virtual void setRealDefault(float value) = 0;
    virtual void setRealMaximum(float value) = 0;
    virtual void setRealMinimum(float value) = 0;
    virtual void setIntDefault(std::int32_t value) = 0;
    virtual void setIntMaximum(std::int32_t value) = 0;
    virtual void setIntMinimum(std::int32_t value) = 0;
    virtual void setFlags(std::int32_t flags) = 0;
};

class ORVModuleTypeFill {
public:
    virtual ~ORVModuleTypeFill() = default;
    virtual void setCreator(ModuleCreator creator) = 0;
    virtual void setTexts(const char* name, const char* littleHelp, const char* help) = 0;
    // Accepts a panel layout text and keeps nothing.
    virtual void setPanelLayout(const char* text) = 0;
    virtual void addInput(const char* name) = 0;
    virtual void addOutput(const char* name) = 0;
    virtual ORVParameter* addIntParameter(const char* name, std::int32_t defaultValue, std::int32_t minimum,
                                          std::int32_t maximum, std::int32_t flags) = 0;
    virtual ORVParameter* addFloatParameter(const char* name, float defaultValue, float minimum, float maximum,
                                            std::int32_t flags) = 0;
    virtual void addMessage(std::int32_t code, const char* name, const char* help) = 0;
    // Flag k (0..9) set to 1; other k are ignored. No part of the engine reads the flags.
    virtual void setFlag(int k) = 0;
};

class ORVModuleTypeUse : public ORVModuleTypeFill {
public:
    virtual std::int32_t inputCount() const = 0;
    virtual std::int32_t outputCount() const = 0;
    virtual std::int32_t parameterCount() const = 0;
    virtual std::int32_t messageCount() const = 0;
    // Flag k (0..9); 0 for other k.
    virtual std::uint8_t getFlag(int k) const = 0;
    virtual const char* getTypeName() const = 0;
    virtual const char* getName() const = 0;
    virtual const char* getLittleHelp() const = 0;
    virtual const char* getHelp() const = 0;
    virtual const char* getPanelLayout() const = 0;  // always null
    // Null for an index not below the count (compared unsigned, so negative indexes too).
    virtual const char* inputName(std::int32_t index) const = 0;
    virtual const char* outputName(std::int32_t index) const = 0;
    virtual ORVParameter* parameterAt(std::int32_t index) const = 0;
    virtual ORVMessage* messageAt(std::int32_t index) const = 0;
    // The first message with that code, or null.
    virtual ORVMessage* findMessage(std::int32_t code) const = 0;
    virtual ORVCategoryUse* getCategory() const = 0;
    // A new module record from the creation text; null without a creator.
    virtual module_record* create(const char* creationText) const = 0;
    virtual ModuleCreator getCreator() const = 0;
    // Nothing for an index not below the count; otherwise the entry is freed and the gap closed.
    virtual void removeInput(std::int32_t index) = 0;
    virtual void removeOutput(std::int32_t index) = 0;
    virtual void removeParameter(std::int32_t index) = 0;
    virtual void removeMessage(std::int32_t index) = 0;
};

class ORVCategoryFill {
public:
    virtual ~ORVCategoryFill() = default;
    // A new module type of that name in this category; null when the name is registered anywhere
    // in the registry (or null).
    virtual ORVModuleTypeFill* addModuleType(const char* typeName) = 0;
    // The subcategory of exactly that name, created when there is none.
    virtual ORVCategoryFill* addSubCategory(const char* name) = 0;
};

class ORVCategoryUse : public ORVCategoryFill {
public:
    virtual const char* getName() const = 0;
    virtual std::int32_t moduleTypeCount() const = 0;
    virtual ORVModuleTypeUse* moduleTypeAt(std::int32_t index) const = 0;
    // Takes the first type of that name out of this category's list; it stays registered.
    virtual void removeModuleType(const char* typeName) = 0;
    virtual std::int32_t subCategoryCount() const = 0;
    virtual ORVCategoryUse* subCategoryAt(std::int32_t index) const = 0;
};

class ORVTypeRepositoryFill {
public:
    virtual ~ORVTypeRepositoryFill() = default;
    virtual std::int32_t version() const = 0;
    // The top-level category of exactly that name, created (at the end) when there is none.
    virtual ORVCategoryFill* addCategory(const char* name) = 0;
};

class ORVTypeRepositoryUse : public ORVTypeRepositoryFill {
public:
    virtual std::int32_t moduleTypeCount() const = 0;
    virtual ORVModuleTypeUse* findModuleType(const char* name) const = 0;
    virtual ORVModuleTypeUse* moduleTypeAt(std::int32_t index) const = 0;
    virtual std::int32_t categoryCount() const = 0;
    virtual ORVCategoryUse* findCategory(const char* name) const = 0;
    virtual ORVCategoryUse* categoryAt(std::int32_t index) const = 0;
};

// --- Records ---

class CTypeRepository;
class CCategory;

class CMessage : public ORVMessage {
public:
    CMessage(std::int32_t code, const char* name, const char* help);
    std::int32_t getCode() const override { return code_; }
    const char* getName() const override { return name_.get(); }
    const char* getHelp() const override { return help_.get(); }
    void setCode(std::int32_t code) override { code_ = code; }
    void setName(const char* text) override { name_.set(text); }
    void setHelp(const char* text) override { help_.set(text); }

private:
    RegistryText name_;
    RegistryText help_;
    std::int32_t code_ = 0;
};

// One argument of a module's creation text. Kind 0 integer, 1 real; the fields of the other kind
// stay 0.
class CParameter : public ORVParameter {
public:
    enum Kind : std::int32_t { kInteger = 0, kReal = 1 };

    CParameter(const char* name, std::int32_t kind);
    const char* getName() const override { return name_.get(); }
    std::int32_t getKind() const override { return kind_; }
    float getRealDefault() const override { return realDefault_; }
    float getRealMaximum() const override { return realMaximum_; }
    float getRealMinimum() const override { return realMinimum_; }
    std::int32_t getIntDefault() const override { return intDefault_; }
    std::int32_t getIntMaximum() const override { return intMaximum_; }
    std::int32_t getIntMinimum() const override { return intMinimum_; }
    std::int32_t getFlags() const override { return flags_; }
    void setName(const char* text) override { name_.set(text); }
    void setKind(std::int32_t kind) override { kind_ = kind; }
    void setRealDefault(float value) override { realDefault_ = value; }
    void setRealMaximum(float value) override { realMaximum_ = value; }
    void setRealMinimum(float value) override { realMinimum_ = value; }
    void setIntDefault(std::int32_t value) override { intDefault_ = value; }
    void setIntMaximum(std::int32_t value) override { intMaximum_ = value; }
    void setIntMinimum(std::int32_t value) override { intMinimum_ = value; }
    void setFlags(std::int32_t flags) override { flags_ = flags; }

private:
    RegistryText name_;
    std::int32_t kind_ = kInteger;
    float realDefault_ = 0.0f;
    float realMaximum_ = 0.0f;
    float realMinimum_ = 0.0f;
    std::int32_t intDefault_ = 0;
    std::int32_t intMaximum_ = 0;
    std::int32_t intMinimum_ = 0;
    std::int32_t flags_ = 0;
};

class CModuleType : public ORVModuleTypeUse {
public:
    static constexpr int kFlagCount = 10;

    // Made by CCategory::addModuleType; the category owns it.
    CModuleType(const char* typeName, CCategory* category);

    void setCreator(ModuleCreator creator) override { creator_ = creator; }
    void setTexts(const char* name, const char* littleHelp, const char* help) override;
    void setPanelLayout(const char*) override {}
    void addInput(const char* name) override { inputs_.emplace_back(name); }
    void addOutput(const char* name) override { outputs_.emplace_back(name); }
    CParameter* addIntParameter(const char* name, std::int32_t defaultValue, std::int32_t minimum,
                                std::int32_t maximum, std::int32_t flags) override;
    CParameter* addFloatParameter(const char* name, float defaultValue, float minimum, float maximum,
                                  std::int32_t flags) override;
    void addMessage(std::int32_t code, const char* name, const char* help) override;
    void setFlag(int k) override;

    std::int32_t inputCount() const override { return static_cast<std::int32_t>(inputs_.size()); }
    std::int32_t outputCount() const override { return static_cast<std::int32_t>(outputs_.size()); }
    std::int32_t parameterCount() const override { return static_cast<std::int32_t>(parameters_.size()); }
    std::int32_t messageCount() const override { return static_cast<std::int32_t>(messages_.size()); }
    std::uint8_t getFlag(int k) const override;
    const char* getTypeName() const override { return typeName_.get(); }
    const char* getName() const override { return name_.get(); }
    const char* getLittleHelp() const override { return littleHelp_.get(); }
    const char* getHelp() const override { return help_.get(); }
    const char* getPanelLayout() const override { return nullptr; }
    const char* inputName(std::int32_t index) const override;
    const char* outputName(std::int32_t index) const override;
    CParameter* parameterAt(std::int32_t index) const override;
    CMessage* messageAt(std::int32_t index) const override;
    CMessage* findMessage(std::int32_t code) const override;
    ORVCategoryUse* getCategory() const override;
    module_record* create(const char* creationText) const override;
    ModuleCreator getCreator() const override { return creator_; }
    void removeInput(std::int32_t index) override;
    void removeOutput(std::int32_t index) override;
    void removeParameter(std::int32_t index) override;
    void removeMessage(std::int32_t index) override;

    CCategory* category() const { return category_; }

private:
    RegistryText typeName_;
    RegistryText name_;
    RegistryText littleHelp_;
    RegistryText help_;
    std::vector<RegistryText> inputs_;
    std::vector<RegistryText> outputs_;
    std::vector<std::unique_ptr<CMessage>> messages_;
    std::vector<std::unique_ptr<CParameter>> parameters_;
    CCategory* category_;
    ModuleCreator creator_ = nullptr;
    std::uint8_t flags_[kFlagCount] = {};
};

class CCategory : public ORVCategoryUse {
public:
    CCategory(const char* name, CTypeRepository* repository, CCategory* parent);
    // Unregisters and deletes its module types, then deletes its subcategories.
    ~CCategory() override;
    CCategory(const CCategory&) = delete;
    CCategory& operator=(const CCategory&) = delete;

    CModuleType* addModuleType(const char* typeName) override;
    CCategory* addSubCategory(const char* name) override;
    const char* getName() const override { return name_.get(); }
    std::int32_t moduleTypeCount() const override { return static_cast<std::int32_t>(moduleTypes_.size()); }
    CModuleType* moduleTypeAt(std::int32_t index) const override;
    void removeModuleType(const char* typeName) override;
    std::int32_t subCategoryCount() const override { return static_cast<std::int32_t>(subCategories_.size()); }
    CCategory* subCategoryAt(std::int32_t index) const override;

    CTypeRepository* repository() const { return repository_; }
    CCategory* parent() const { return parent_; }

private:
    RegistryText name_;
    CTypeRepository* repository_;
    CCategory* parent_;
    std::vector<std::unique_ptr<CModuleType>> moduleTypes_;
    // Types taken out of the list by removeModuleType: still registered, so still owned here until
    // the category goes.
    std::vector<std::unique_ptr<CModuleType>> removedTypes_;
    std::vector<std::unique_ptr<CCategory>> subCategories_;
};

class CTypeRepository : public ORVTypeRepositoryUse {
public:
    CTypeRepository() = default;
    ~CTypeRepository() override;
    CTypeRepository(const CTypeRepository&) = delete;
    CTypeRepository& operator=(const CTypeRepository&) = delete;

    std::int32_t version() const override { return 1; }
    CCategory* addCategory(const char* name) override;
    // Entries of the type-name index.
    std::int32_t moduleTypeCount() const override { return static_cast<std::int32_t>(typeIndex_.size()); }
    CModuleType* findModuleType(const char* name) const override;
    // The type at `index` in registration order.
    CModuleType* moduleTypeAt(std::int32_t index) const override;
    std::int32_t categoryCount() const override { return static_cast<std::int32_t>(categories_.size()); }
    CCategory* findCategory(const char* name) const override;
    CCategory* categoryAt(std::int32_t index) const override;

    // Enters the type under its name (replacing an entry of that name) and appends it to the
    // registration order. Null is ignored. Called by CCategory::addModuleType.
    void registerModuleType(CModuleType* type);
    // Removes the type's index entry and its first place in the registration order. Called by the
    // category that deletes it.
    void unregisterModuleType(CModuleType* type);

    // Fills the built-in categories in their order: "Default", "Generators", "Resonators",
    // "Filters", "Envelopes", "Effects", "In/Out", "Logic", "Sequencers", "Mixers", "Routing",
    // "MIDI".
    void registerBuiltInTypes();
    // The catalogue's category registrations (each runs the registrar installed for it, if any).
    void registerDefaultTypes();
    void registerGeneratorTypes();
    void registerResonatorTypes();
    void registerFilterTypes();
    void registerEnvelopeTypes();
    void registerEffectTypes();
    void registerInOutTypes();
    void registerLogicTypes();
    void registerSequencerTypes();
    void registerMixerTypes();
    void registerRoutingTypes();
    void registerMidiTypes();

    // One extra type in the category "Lua Synth Custom Modules" (created at first use), with the
    // type name as display and short name, the help text "Extra module" and the creator. Null, and
    // nothing changed, when the name is already registered anywhere. The caller names its ports.
    CModuleType* addLuaCustomModuleType(const char* name, ModuleCreator creator);

private:
    std::vector<std::unique_ptr<CCategory>> categories_;
    std::vector<CModuleType*> moduleTypes_;  // registration order; owned by their categories
    std::map<std::string, CModuleType*> typeIndex_;  // byte-wise order
};

// registerBuiltInTypes on the given registry; nothing for null.
void register_built_in_types(CTypeRepository* repository);

// --- Hooks filled at start-up by the layers above ---

enum class BuiltInCategory : int {
    Default,
    Generators,
    Resonators,
    Filters,
    Envelopes,
    Effects,
    InOut,
    Sequencers,
    Mixers,
    Routing,
    Midi,
    Count
};

using CategoryRegistrar = void (*)(CTypeRepository& repository);

// Installs the function that registers one built-in category (null removes it). Call at start-up,
// before the first registry is filled.
void setBuiltInCategoryRegistrar(BuiltInCategory category, CategoryRegistrar registrar);

enum class LogicType : int { Not, And, Nand, Or, Nor, Xor, Less, Toggle, Count };

// Installs the creator of one record-based logic module type (null removes it). Call at start-up.
void setLogicModuleCreator(LogicType type, ModuleCreator creator);

// --- Development dump ---

// Writes a module type's texts, ports and creation arguments in the registry's dump format.
void print_module_type_descriptor(const CModuleType* type, std::FILE* output);
// The dump of every type of the registry, in registration order.
void print_type_repository(const CTypeRepository* repository, std::FILE* output);

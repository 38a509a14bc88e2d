// How the catalogue fills a registry: category order, the first registration of an id winning over
// every later one (another category, a second run, an extra Lua type), sub-categories that are
// creatable but not listed, and the creators its entries take from the module type rows.

#include "catalogue/catalogue.h"
#include "catalogue/listing.h"
#include "catalogue_fixture.h"
#include "engine/module.h"
#include "engine/module_adapter.h"
#include "engine/module_type_row.h"
#include "modules/effects/micro_delay.h"
#include "modules/generic/plus.h"
#include "modules/midi/midi_routing.h"
#include "modules/module_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using catalogue_test::builtInRepository;
using catalogue_test::categoryPath;

// The top-level category names in the order the listing gives them.
std::vector<std::string> listedCategoryNames(const CTypeRepository& repository)
{
    std::vector<std::string> names;
    for (const catalogue::CategoryListing& category : catalogue::listTypes(repository))
        names.push_back(category.name);
    return names;
}

// The ids of a category's own types in stored order; types of its sub-categories are not included.
std::vector<std::string> typeIds(const ORVCategoryUse& category)
{
    std::vector<std::string> ids;
    for (std::int32_t i = 0; i < category.moduleTypeCount(); ++i)
        ids.emplace_back(category.moduleTypeAt(i)->getTypeName());
    return ids;
}

// One of two distinct creators, so a test can tell by address which one a type keeps. Neither is
// ever called.
module_record* fakeCreator(const char*)
{
    return nullptr;
}

module_record* otherFakeCreator(const char*)
{
    return nullptr;
}

// The twelve built-in categories come in a fixed order. The custom category appears only once an
// extra Lua type is added, and then after all of them.
TEST(CatalogueRegistration, ListsTheCategoriesInTheirOrderWithExtraTypesLast)
{
    auto repository = builtInRepository();
    const std::vector<std::string> builtIn = {"Default", "Generators", "Resonators", "Filters",
                                              "Envelopes", "Effects", "In/Out", "Logic",
                                              "Sequencers", "Mixers", "Routing", "MIDI"};
    EXPECT_EQ(listedCategoryNames(*repository), builtIn);

    ASSERT_NE(repository->addLuaCustomModuleType("extra_probe", fakeCreator), nullptr);
    std::vector<std::string> withExtra = builtIn;
    withExtra.push_back("Lua Synth Custom Modules");
    EXPECT_EQ(listedCategoryNames(*repository), withExtra);
}

TEST(CatalogueRegistration, EveryCategoryHoldsItsTypesInRegistrationOrder)
{
    auto repository = builtInRepository();
    struct Expected {
        const char* path;
        std::vector<std::string> ids;
    };
    // For each category path, the ids in the order their rows were registered. "In/Out" holds none
    // of its own.
    const Expected table[] = {
        {"Default", {"mover", "mult", "audio_send"}},
        {"Generators", {"constant", "lfo", "sync_lfo", "pm_vco", "fk_stereo_lfo", "plectre", "noise_mallet",
                        "mallet", "noise_damper", "vco", "tone_wheel", "vcs", "brass", "noise", "flute_resonator",
                        "organ", "fk_mallet", "orv_mallet"}},
        {"Resonators", {"tube", "tube4", "spring_reverb", "multi_mode", "fork", "string", "beam", "marimba",
                        "membrane", "plate", "bowed_multi_mode", "bowed_string", "bowed_beam", "bowed_marimba",
                        "bowed_membrane", "bowed_plate", "fk_resonator", "fk_reso_brx", "orv_resonator"}},
        {"Filters", {"vlowpass2", "vhighpass2", "vlowpass4", "pm_multimode_filter", "bandpass2", "lowpass1",
                     "lowpass2", "sbandpass2", "highpass1", "vbandpass2", "comb"}},
        {"Envelopes", {"volume", "slider", "knob", "pm_amp", "lin_gain", "gain", "gain2", "gain3", "gain4", "adsr",
                       "pm_vadsr", "vadsr", "adar", "vadar", "rms", "pr", "portamento", "vca"}},
        {"Effects", {"distortion", "eq_3band", "guitar_pickup", "dist_waveshaper", "tone_stack", "repeater",
                     "reverb", "compressor", "orv_compressor", "orv_st_compressor", "orv_equalizer", "orv_big_eq",
                     "orv_limiter", "panpot", "tremolo", "pm_voltage_vibrato", "wah", "auto_wah", "multi_effect",
                     "guitar_amplifier", "guitar_cabinet", "delay", "static_delay", "micro_delay", "sync_delay",
                     "sync_ping_pong_delay", "divider", "shifter", "pick_up", "eq_band", "magic_eq", "phaser",
                     "flanger", "stereo_chorus", "pm_sync_chorus", "orv_flanger", "orv_chorus", "orv_stereo_chorus",
                     "orv_stst_chorus", "gtr_amp", "hold", "holder", "inverter", "reverberator", "soundboard",
                     "guitar_soundboard", "guitar_string", "electric_guitar_string"}},
        {"In/Out", {}},
        {"Logic", {"not", "and", "nand", "or", "nor", "xor", "less", "toggle"}},
        {"Sequencers", {"sequencer_dg_s", "sequencer_dg", "sequencer_sg_s", "sequencer_sg", "sequencer_cv_s",
                        "sequencer_cv", "sequencer"}},
        {"Mixers", {"plus", "mix2", "mix3", "mix4", "mix5", "polymixer"}},
        {"Routing", {"selector2", "selector3", "selector4", "on_off", "on_off2", "on_off3", "on_off4"}},
        {"MIDI", {"midi_input", "pluckett_string_mapper", "pluckett_midi_to_cv", "pluckett_chord_detector",
                  "pluckett_strummer", "midi_merger", "pluckett_keyswitch"}},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.path);
        const CCategory* category = repository->findCategory(expected.path);
        ASSERT_NE(category, nullptr);
        EXPECT_EQ(typeIds(*category), expected.ids);
    }
    // Effects holds 48 types, the length of its row in the table above.
    EXPECT_EQ(repository->findCategory("Effects")->moduleTypeCount(), 48);
}

// In/Out holds its types in six sub-categories in a fixed order. The listing shows In/Out as
// empty, yet each of those types is still found by id.
TEST(CatalogueRegistration, InOutKeepsItsTypesInSixSubCategoriesThatAreNotListed)
{
    auto repository = builtInRepository();
    const CCategory* inOut = repository->findCategory("In/Out");
    ASSERT_NE(inOut, nullptr);
    ASSERT_EQ(inOut->subCategoryCount(), 6);
    std::vector<std::string> inlets, outlets;
    // The Inlets and Outlets sub-categories hold inlet_1 to inlet_12 and outlet_1 to outlet_12.
    for (int n = 1; n <= 12; ++n) {
        inlets.push_back("inlet_" + std::to_string(n));
        outlets.push_back("outlet_" + std::to_string(n));
    }
    const std::pair<const char*, std::vector<std::string>> table[] = {
        {"MIDI", {"polyvkey", "polykey", "pm_polyvkey", "itpolyvkey", "keyboard", "vkeyboard", "damper",
                  "mod_wheel", "breath_ctrl", "pitch_wheel", "after_touch"}},
        {"Inputs", {"audio_in", "stereo_audio_in"}},
        {"Outputs", {"level", "audio_out", "stereo_audio_out"}},
        {"Sync", {"master_sync_input", "master_recorder_trig"}},
        {"Inlets", inlets},
        {"Outlets", outlets},
    };
    // Sub-category i must match row i, so both the order and the names are checked.
    for (std::int32_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(table[i].first);
        const CCategory* sub = inOut->subCategoryAt(i);
        EXPECT_STREQ(sub->getName(), table[i].first);
        EXPECT_EQ(typeIds(*sub), table[i].second);
    }

    // The listing shows "In/Out" empty; its types stay creatable by id.
    for (const catalogue::CategoryListing& category : catalogue::listTypes(*repository)) {
        if (category.name == "In/Out") {
            EXPECT_TRUE(category.types.empty());
        }
        // No listed category may show polyvkey, whose home is the unlisted sub-category "In/Out /
        // MIDI".
        for (const catalogue::TypeListing& type : category.types)
            EXPECT_NE(type.type, "polyvkey");
    }
    const CModuleType* keyboard = repository->findModuleType("polyvkey");
    ASSERT_NE(keyboard, nullptr);
    EXPECT_EQ(categoryPath(*keyboard), "In/Out / MIDI");
    // The top-level "MIDI" is another category with the same name.
    EXPECT_EQ(categoryPath(*repository->findModuleType("midi_input")), "MIDI");
    // The top-level "MIDI" is a different object from the sub-category of the same name.
    EXPECT_NE(repository->findCategory("MIDI"), inOut->subCategoryAt(0));
}

// Every catalogue entry id must appear once and be found in the registry. A type's name is null
// exactly when its entry's name is.
TEST(CatalogueRegistration, EveryEntryIsRegisteredOnceAndNothingIsSkippedInTheBuiltInOrder)
{
    auto repository = builtInRepository();
    const std::vector<const catalogue::TypeEntry*> entries = catalogue::allEntries();
    std::set<std::string> ids;
    for (const catalogue::TypeEntry* entry : entries) {
        SCOPED_TRACE(entry->id);
        EXPECT_TRUE(ids.insert(entry->id).second) << "registered twice";
        const CModuleType* type = repository->findModuleType(entry->id);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getName() == nullptr, entry->name == nullptr);
        if (entry->name) {
            EXPECT_STREQ(type->getName(), entry->name);
        }
    }
    // Fixed entries, mix2..mix5, 24 subpatch ports and the eight Logic types.
    EXPECT_EQ(repository->moduleTypeCount(), static_cast<std::int32_t>(entries.size()) + 4 + 24 + 8);
    // With 36 types added beyond the entries, 194 types in all means the entries number 158.
    EXPECT_EQ(repository->moduleTypeCount(), 194);

    // A second run registers nothing new and changes nothing.
    repository->registerBuiltInTypes();
    // Registering the built-in types a second time adds nothing: there are still 194 types and 48
    // in Effects.
    EXPECT_EQ(repository->moduleTypeCount(), 194);
    EXPECT_EQ(repository->findCategory("Effects")->moduleTypeCount(), 48);
}

// Registers only the Generators rows into a repository where "lfo" is already held elsewhere with
// its own texts, input and creator, and "vco" already sits in Generators with nothing set.
TEST(CatalogueRegistration, AnIdRegisteredEarlierKeepsItsTypeAndTheFollowingRowsStillRegister)
{
    // Installed before registering the generator rows, as builtInRepository does.
    catalogue::install();
    CTypeRepository repository;
    ORVModuleTypeFill* earlier = repository.addCategory("Elsewhere")->addModuleType("lfo");
    ASSERT_NE(earlier, nullptr);
    earlier->setTexts("Earlier Lfo", "Earlier Lfo", "earlier help");
    earlier->addInput("earlier input");
    earlier->setCreator(fakeCreator);
    // The same category: a type created there first keeps its place and its (absent) texts.
    ASSERT_NE(repository.addCategory("Generators")->addModuleType("vco"), nullptr);

    catalogue::registerGeneratorTypes(repository);

    const CCategory* generators = repository.findCategory("Generators");
    const std::vector<std::string> ids = typeIds(*generators);
    ASSERT_EQ(ids.size(), 17u);  // 18 rows, lfo skipped; vco is the earlier one
    // vco keeps its first place. The other 16 rows are appended after it in row order, ending with
    // orv_mallet.
    EXPECT_EQ(ids.front(), "vco");
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "lfo"), 0);
    EXPECT_EQ(ids.back(), "orv_mallet");

    // The held lfo keeps everything from its first registration: its category, name, one input, no
    // outputs or messages, and its creator. Nothing from the catalogue row is merged into it.
    const CModuleType* lfo = repository.findModuleType("lfo");
    EXPECT_EQ(categoryPath(*lfo), "Elsewhere");
    EXPECT_STREQ(lfo->getName(), "Earlier Lfo");
    EXPECT_EQ(lfo->inputCount(), 1);
    EXPECT_EQ(lfo->outputCount(), 0);
    EXPECT_EQ(lfo->messageCount(), 0);
    EXPECT_EQ(lfo->getCreator(), fakeCreator);
    // vco stays as it was created, with no name and no parameters.
    const CModuleType* vco = repository.findModuleType("vco");
    EXPECT_EQ(vco->getName(), nullptr);
    EXPECT_EQ(vco->parameterCount(), 0);
}

// An extra Lua type offered under a catalogue id gives nullptr. The existing type is left
// untouched: same object, category, name, help, creator and inputs.
TEST(CatalogueRegistration, ExtraLuaTypesNeverReplaceCatalogueTypes)
{
    auto repository = builtInRepository();
    const char* const taken[][2] = {{"stereo_audio_in", "In/Out / Inputs"},
                                    {"stereo_audio_out", "In/Out / Outputs"},
                                    {"orv_st_compressor", "Effects"}};
    for (const auto& [id, path] : taken) {
        SCOPED_TRACE(id);
        CModuleType* type = repository->findModuleType(id);
        ASSERT_NE(type, nullptr);
        const std::string nameBefore = type->getName();
        const std::string helpBefore = type->getHelp();
        const ModuleCreator creatorBefore = type->getCreator();
        const std::int32_t inputsBefore = type->inputCount();

        EXPECT_EQ(repository->addLuaCustomModuleType(id, otherFakeCreator), nullptr);
        EXPECT_EQ(repository->findModuleType(id), type);
        EXPECT_EQ(categoryPath(*type), path);
        EXPECT_EQ(type->getName(), nameBefore);
        EXPECT_EQ(type->getHelp(), helpBefore);
        EXPECT_EQ(type->getCreator(), creatorBefore);
        EXPECT_EQ(type->inputCount(), inputsBefore);
    }
    // Since every extra was refused, the custom category is never created.
    EXPECT_EQ(repository->findCategory("Lua Synth Custom Modules"), nullptr);
}

// A new extra id gets a type in the custom category, named by its id, with help "Extra module" and
// the given creator. It has no ports, parameters or messages, and its default init values are
// empty.
TEST(CatalogueRegistration, ANewExtraTypeIsNamedByItsIdWithNoPortsOrParameters)
{
    auto repository = builtInRepository();
    CModuleType* extra = repository->addLuaCustomModuleType("probe_extra", fakeCreator);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(categoryPath(*extra), "Lua Synth Custom Modules");
    EXPECT_STREQ(extra->getName(), "probe_extra");
    EXPECT_STREQ(extra->getHelp(), "Extra module");
    EXPECT_EQ(extra->getCreator(), fakeCreator);
    EXPECT_EQ(extra->inputCount(), 0);
    EXPECT_EQ(extra->outputCount(), 0);
    EXPECT_EQ(extra->parameterCount(), 0);
    EXPECT_EQ(extra->messageCount(), 0);
    EXPECT_EQ(catalogue::defaultInitValues(*extra), "");
}

// Each entry's creator key must be the catalogueKey of exactly one row and must resolve to a
// creator.
TEST(CatalogueCreators, EveryEntryNamesTheKeyOfOneRowAndSharedCreatorsShareOneKey)
{
    const std::vector<const ModuleTypeRow*> rows = module_types::allRows();
    for (const catalogue::TypeEntry* entry : catalogue::allEntries()) {
        if (!entry->creator)
            continue;
        SCOPED_TRACE(std::string(entry->id) + " names " + entry->creator);
        const auto answering = std::count_if(rows.begin(), rows.end(), [&](const ModuleTypeRow* row) {
            return row->catalogueKey && std::string(row->catalogueKey) == entry->creator;
        });
        EXPECT_EQ(answering, 1);
        EXPECT_NE(module_types::findCreator(entry->creator), nullptr);
    }
    // Ids whose entries name another row's key, so several types share that row's creator.
    const std::pair<const char*, const char*> shared[] = {
        {"slider", "volume"},       {"polymixer", "plus"},       {"selector3", "selector2"},
        {"selector4", "selector2"}, {"midi_input", "ModuleAdapter<MidiInputModule>"},
        {"micro_delay", "ModuleAdapter<MicroDelay>"},
    };
    for (const auto& [id, key] : shared) {
        bool found = false;
        for (const catalogue::TypeEntry* entry : catalogue::allEntries()) {
            if (std::string(entry->id) == id) {
                found = true;
                EXPECT_STREQ(entry->creator, key) << id;
            }
        }
        EXPECT_TRUE(found) << id;
    }
    // The sharing shows on the registered types as one creator address: mix2 to mix5 and polymixer
    // use plus's creator, and slider uses volume's.
    auto repository = builtInRepository();
    for (const char* id : {"mix2", "mix3", "mix4", "mix5", "polymixer"})
        EXPECT_EQ(repository->findModuleType(id)->getCreator(), repository->findModuleType("plus")->getCreator()) << id;
    EXPECT_EQ(repository->findModuleType("slider")->getCreator(), repository->findModuleType("volume")->getCreator());
}

// The other direction: every row with a catalogueKey must be named by an entry that has the row's
// id and that same key.
TEST(CatalogueCreators, EveryCatalogueRowIsNamedByTheEntryOfItsOwnType)
{
    std::set<std::pair<std::string, std::string>> named;  // id, creator key
    for (const catalogue::TypeEntry* entry : catalogue::allEntries())
        if (entry->creator)
            named.emplace(entry->id, entry->creator);
    for (const ModuleTypeRow* row : module_types::allRows()) {
        if (row->catalogueKey) {
            EXPECT_TRUE(named.contains({row->id, row->catalogueKey})) << row->id << " answers to " << row->catalogueKey;
        }
    }
}

// Types the catalogue only describes have no creator, and creating one through its type gives
// nullptr instead of a record.
TEST(CatalogueCreators, DescriptionOnlyTypesHaveNoCreator)
{
    auto repository = builtInRepository();
    std::vector<std::string> ids = {"mover", "mult", "audio_send", "pr", "divider"};
    for (int n = 1; n <= 12; ++n) {
        ids.push_back("inlet_" + std::to_string(n));
        ids.push_back("outlet_" + std::to_string(n));
    }
    for (const std::string& id : ids) {
        const CModuleType* type = repository->findModuleType(id.c_str());
        ASSERT_NE(type, nullptr) << id;
        EXPECT_EQ(type->getCreator(), nullptr) << id;
        EXPECT_EQ(type->create("44100 1024 anonymous"), nullptr) << id;
    }
}

// Each type carries exactly the creator that its entry's key resolves to.
TEST(CatalogueCreators, EveryTypeGetsTheCreatorOfTheRowItsKeyNames)
{
    auto repository = builtInRepository();
    for (const catalogue::TypeEntry* entry : catalogue::allEntries()) {
        if (!entry->creator)
            continue;
        SCOPED_TRACE(entry->id);
        const CModuleType* type = repository->findModuleType(entry->id);
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getCreator(), module_types::findCreator(entry->creator));
    }
    // A class type gets its adapter's creator, a record type its family's creator.
    EXPECT_EQ(repository->findModuleType("midi_input")->getCreator(), &ModuleAdapter<MidiInputModule>::create);
    EXPECT_EQ(repository->findModuleType("micro_delay")->getCreator(), &ModuleAdapter<MicroDelay>::create);
    EXPECT_EQ(repository->findModuleType("plus")->getCreator(), &create_plus);
}

// registerCustomTypes returns how many rows it registered, which must equal the number of custom
// rows without a catalogue key. Custom rows the catalogue describes keep the catalogue's type.
TEST(CatalogueCreators, StartUpRegistersEveryRowOnceWithTheCatalogueFirst)
{
    auto repository = builtInRepository();
    // Every custom row the catalogue does not describe is registered, none refused.
    const std::vector<const ModuleTypeRow*> rows = module_types::allRows();
    const auto customOnly = std::count_if(rows.begin(), rows.end(), [](const ModuleTypeRow* row) {
        return row->custom && !row->catalogueKey;
    });
    EXPECT_EQ(module_types::registerCustomTypes(*repository), customOnly);

    for (const ModuleTypeRow* row : rows) {
        SCOPED_TRACE(row->id);
        const CModuleType* type = repository->findModuleType(row->id);
        // A row that is neither described by the catalogue nor custom has no type under its id.
        if (!row->catalogueKey && !row->custom) {
            // Created by the graph that holds it, never by name.
            EXPECT_EQ(type, nullptr);
            continue;
        }
        ASSERT_NE(type, nullptr);
        EXPECT_EQ(type->getCreator(), row->create);
        // The catalogue's description wins over a custom row of the same id.
        const bool custom = categoryPath(*type) == "Lua Synth Custom Modules";
        // A type sits in the custom category exactly when its row has no catalogue key.
        EXPECT_EQ(custom, !row->catalogueKey);
        // kUndeclared marks counts read from the creation text, so only declared counts are
        // compared with the type's ports.
        if (custom && row->inputs != ModuleTypeRow::kUndeclared) {
            EXPECT_EQ(type->inputCount(), row->inputs);
            EXPECT_EQ(type->outputCount(), row->outputs);
        }
    }
    // micro_delay is both an adapted row and a catalogue type, and it stays in Effects.
    const CModuleType* microDelay = repository->findModuleType("micro_delay");
    ASSERT_NE(microDelay, nullptr);
    EXPECT_STREQ(microDelay->getCategory()->getName(), "Effects");
}

} // namespace

/*
 * Reads a type registry back out as listings and as text. listType gathers one type's name, id,
 * help, port names, parameter range texts and message texts. listTypes does this for the types of
 * top-level categories only. writeCatalogueDump walks every category recursively through
 * writeCategory and writeType, adding each message's help and defaultInitValues. Null texts from
 * the registry become empty strings through orEmpty, except name and help, which stay absent.
 */
#include "catalogue/listing.h"

#include "platform/text.h"

namespace catalogue {
namespace {

// Turns a null text into "" so it can be streamed or passed to "%s"; a null char pointer in either
// place is undefined behaviour.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

void writeType(const ORVModuleTypeUse& type, std::ostream& out)
{
    const TypeListing listing = listType(type);
    out << "-- " << listing.type << '\n';
    // An absent name prints "name (none)"; a name Tube prints "name = Tube".
    out << "name " << (listing.name ? "= " + *listing.name : std::string("(none)")) << '\n';
    out << "help " << (listing.help ? "= " + *listing.help : std::string("(none)")) << '\n';
    for (std::size_t i = 0; i < listing.inputs.size(); ++i)
        out << "input " << i + 1 << " = " << listing.inputs[i] << '\n';
    for (std::size_t i = 0; i < listing.outputs.size(); ++i)
        out << "output " << i + 1 << " = " << listing.outputs[i] << '\n';
    for (std::size_t i = 0; i < listing.init.size(); ++i)
        out << "init " << i + 1 << " = " << listing.init[i] << '\n';
    // Messages are written under the label "parameter" and creation parameters above under "init",
    // as in the TypeListing fields. Index i is valid in listing.parameters because listType stored
    // one text per message, in the same order.
    for (std::int32_t i = 0; i < type.messageCount(); ++i) {
        const ORVMessage* message = type.messageAt(i);
        out << "parameter " << i + 1 << " = " << listing.parameters[static_cast<std::size_t>(i)]
            << " | help = " << orEmpty(message->getHelp()) << '\n';
    }
    // The quotes keep the trailing blank of defaultInitValues visible.
    out << "defaults = \"" << defaultInitValues(type) << "\"\n";
}

void writeCategory(const ORVCategoryUse& category, const std::string& path, std::ostream& out)
{
    out << "== " << path << '\n';
    for (std::int32_t i = 0; i < category.moduleTypeCount(); ++i)
        writeType(*category.moduleTypeAt(i), out);
    for (std::int32_t i = 0; i < category.subCategoryCount(); ++i) {
        const ORVCategoryUse& sub = *category.subCategoryAt(i);
        // Depth-first: a sub-category MIDI under In/Out is headed "== In/Out / MIDI" and comes
        // after all of In/Out's own types.
        writeCategory(sub, path + " / " + orEmpty(sub.getName()), out);
    }
}

} // namespace

std::string defaultInitValues(const ORVModuleTypeUse& type)
{
    std::string values;
    // Starts at index 2, so the first two parameters never get a default here. With three
    // parameters only index 2 is written; with fewer, the string stays empty.
    for (std::int32_t i = 2; i < type.parameterCount(); ++i) {
        const ORVParameter& parameter = *type.parameterAt(i);
        if (parameter.getKind() == CParameter::kInteger)
            values += platform::formatToString("%d", parameter.getIntDefault());
        else
            values += platform::formatNumber(parameter.getRealDefault());
        values += ' ';
    }
    return values;
}

std::string parameterRangeText(const ORVParameter& parameter)
{
    const char* name = orEmpty(parameter.getName());
    if (parameter.getKind() == CParameter::kInteger)
        return platform::formatToString("%s (%d to %d)", name, parameter.getIntMinimum(), parameter.getIntMaximum());
    // Reals print with "%f", six decimals: a range of 0.1 to 1000 named Decay reads "Decay
    // (0.100000 to 1000.000000)".
    return platform::formatToString("%s (%f to %f)", name, static_cast<double>(parameter.getRealMinimum()),
                                    static_cast<double>(parameter.getRealMaximum()));
}

std::string messageText(const ORVMessage& message)
{
    // Uses the message's code, not its position: code 1 named decay gives "1 - decay".
    return platform::formatToString("%d - %s", message.getCode(), orEmpty(message.getName()));
}

TypeListing listType(const ORVModuleTypeUse& type)
{
    TypeListing listing;
    if (const char* name = type.getName())
        listing.name = name;
    listing.type = orEmpty(type.getTypeName());
    if (const char* help = type.getHelp())
        listing.help = help;
    for (std::int32_t i = 0; i < type.inputCount(); ++i)
        listing.inputs.emplace_back(orEmpty(type.inputName(i)));
    for (std::int32_t i = 0; i < type.outputCount(); ++i)
        listing.outputs.emplace_back(orEmpty(type.outputName(i)));
    for (std::int32_t i = 0; i < type.parameterCount(); ++i)
        listing.init.push_back(parameterRangeText(*type.parameterAt(i)));
    for (std::int32_t i = 0; i < type.messageCount(); ++i)
        listing.parameters.push_back(messageText(*type.messageAt(i)));
    return listing;
}

std::vector<CategoryListing> listTypes(const ORVTypeRepositoryUse& repository)
{
    std::vector<CategoryListing> categories;
    for (std::int32_t i = 0; i < repository.categoryCount(); ++i) {
        const ORVCategoryUse& category = *repository.categoryAt(i);
        CategoryListing listing{orEmpty(category.getName()), {}};
        for (std::int32_t t = 0; t < category.moduleTypeCount(); ++t)
            listing.types.push_back(listType(*category.moduleTypeAt(t)));
        categories.push_back(std::move(listing));
    }
    return categories;
}

void writeCatalogueDump(const ORVTypeRepositoryUse& repository, std::ostream& out)
{
    for (std::int32_t i = 0; i < repository.categoryCount(); ++i) {
        const ORVCategoryUse& category = *repository.categoryAt(i);
        // Each top-level category's own name is the root of the path that writeCategory extends.
        writeCategory(category, orEmpty(category.getName()), out);
    }
}

} // namespace catalogue
